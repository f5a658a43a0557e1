#pragma once
// The real programs of the machine in a test's sandbox: where the build put them, starting
// voltaro-sim and VoltaroHelper with their output in a log, waiting with a deadline, stopping
// them and reading their exit status, and driving the simulator with `voltaro-sim ctl`.
// Every path and socket comes from the environment the sandbox set (tests/support/sandbox.h).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/result.h"

namespace voltaro::testing {

using namespace std::chrono_literals;

// The build under test: VOLTARO_BUILD_DIR when set, else the nearest folder above the running
// program (/proc/self/exe) that holds a CMakeCache.txt, so a test or benchmark program finds the
// programs beside it when it runs alone.
std::filesystem::path buildDir();
// The nearest folder above `program` with a CMakeCache.txt; empty when there is none.
std::filesystem::path buildDirAbove(const std::filesystem::path& program);
std::filesystem::path simBinary();     // voltaro-sim
std::filesystem::path helperBinary();  // VoltaroHelper inside the bundle
std::filesystem::path appBinary();     // Voltaro inside the bundle
std::filesystem::path appBundle();     // Voltaro.app
std::filesystem::path simToolsDir();   // the simulator's launchctl, pmset, osascript stand-ins

// As root, this process becomes nobody (a root helper honours no authorised-path override and
// checks ownership). A process that changed its user is not dumpable, so it is made dumpable
// again: the helper reads its peer's executable through /proc. False if the change failed.
bool dropToNobodyWhenRoot();

// Polls the condition every `interval` until it holds. With `lookAtDeadline`, it is tried once
// more after the deadline passed, so a wait that must not succeed stays strict.
enum class AtDeadline { giveUp, lookOnceMore };
bool eventually(const std::function<bool()>& condition, platform::Duration deadline = 10s,
                platform::Duration interval = 20ms, AtDeadline last = AtDeadline::lookOnceMore);

// A program started with this process's environment, stdout and stderr in one log file.
class Process {
public:
    enum class Log { truncate, append };
    Process(const std::filesystem::path& program, std::vector<std::string> arguments, std::filesystem::path log,
            Log mode = Log::truncate);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The exit code (128 + the signal for a killed program), or none if it still runs at the
    // deadline or never started.
    std::optional<int> waitExit(std::chrono::milliseconds deadline);
    // SIGTERM, then SIGKILL once `patience` has passed: the exit code as above, -1 when it had to be
    // killed. A program that has already ended gives its exit code again, one never started -1.
    int stop(std::chrono::milliseconds patience = 10s);
    // SIGKILL, for a test that means to kill it; the status is not a failure of the program.
    void kill();
    std::string log() const;
    const std::filesystem::path& logPath() const { return m_logPath; }

private:
    pid_t m_pid = -1;
    std::optional<int> m_exit;  // none until it ended
    std::filesystem::path m_logPath;
};

// `voltaro-sim serve --socket <the sandbox's socket> extra...`.
std::unique_ptr<Process> startSimulator(const std::filesystem::path& log, std::vector<std::string> extra = {},
                                        Process::Log mode = Process::Log::truncate);
// VoltaroHelper, as the current user, answering on the sandbox's helper socket.
std::unique_ptr<Process> startHelper(const std::filesystem::path& log, Process::Log mode = Process::Log::truncate);

// The children of `parent` that run `program` (the kernel's name of it: its first 15 bytes),
// zombies included.
std::vector<pid_t> childProcesses(pid_t parent, const std::filesystem::path& program);

// Writes "--- <title> log" and the program's output to stderr (nothing for a program never started).
void showLog(const char* title, const Process* process);

// `voltaro-sim ctl --socket <the sandbox's socket> arguments...`.
platform::Result<platform::ProcessResult> simulatorControl(const std::vector<std::string>& arguments,
                                                           std::chrono::milliseconds timeout = 30s);
// The same, answered: the parsed state for `state`, an empty object for another command that
// succeeded, none when it failed or the state was no JSON.
std::optional<platform::json::Json> simulatorCtl(const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds timeout = 30s);

}  // namespace voltaro::testing
