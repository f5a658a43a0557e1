#pragma once
// Process: runs a program from an argument vector (posix_spawn, never a shell string), with
// optional standard input, both outputs always drained (merged or apart), a time-out after
// which the program is killed, and its exit status. macOS tool paths go through
// paths::tool() first so the simulator's stand-ins can serve them. startProcess() starts a
// program of our own on descriptors the caller holds and leaves the waiting to it. It also
// reads what the system says of a running process (processStat).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

struct ProcessRequest {
    std::string executable;              // absolute path; mapped through paths::tool()
    std::vector<std::string> arguments;  // without argv[0]
    std::optional<std::string> standardInput;
    bool mergeOutput = false;  // stderr into stdout
    std::chrono::milliseconds timeout{30'000};
    std::map<std::string, std::string> extraEnvironment;
    std::optional<std::string> workingDirectory;
    // False for a program of this machine itself (/bin/sh run by a stand-in), which must
    // never be served by a stand-in of the same base name.
    bool mapToolPath = true;
};

struct ProcessResult {
    int exitCode = -1;  // the exit status; -1 when killed by a signal
    int signal = 0;     // the signal that ended it, if any
    bool timedOut = false;
    std::string standardOutput;
    std::string standardError;
    bool succeeded() const { return exitCode == 0 && !timedOut; }
};

// Fails only when the program cannot be started; a non-zero exit is a ProcessResult.
Result<ProcessResult> runProcess(const ProcessRequest& request);

struct StartRequest {
    std::string executable;              // absolute path, run as given (never a stand-in)
    std::vector<std::string> arguments;  // without argv[0]
    // The caller's descriptors that become the program's 0, 1, 2, ... in this order; -1 leaves
    // that number closed. The program inherits no other descriptor.
    std::vector<int> descriptors;
};

// Starts the program with this process's environment and returns its pid at once; the caller
// reaps it (waitpid). Fails when the program cannot be started.
Result<int> startProcess(const StartRequest& request);

// A process as /proc/<pid>/stat shows it: its state letter ('Z' ended but not yet reaped) and
// its start time in clock ticks since boot, which tells a reused pid from the process that
// had it before.
struct ProcessStat {
    char state = 0;
    unsigned long long startTicks = 0;
};
// None when there is no such process or its entry cannot be read.
std::optional<ProcessStat> processStat(int pid);

}  // namespace platform
