#pragma once
// The voltaro-sim daemon: one Machine on a PollLoop, advanced every 100 ms by the wall time
// passed times the speed factor (unless its clock is held: then only `clock advance` moves it), served to clients on a
// Unix-domain socket (frames of the helper link: a 4-byte big-endian length, one MessagePack document). The state file,
// when given, is loaded at start and written every 30 s and at exit. The daemon also launches the simulated launchd's
// jobs on demand (sim/launchd_on_demand.h).
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "sim/machine.h"

namespace sim {

struct DaemonOptions {
    std::filesystem::path socket;
    std::string preset;
    double speed = 1.0;
    ClockMode clock = ClockMode::Running;
    std::optional<std::filesystem::path> stateFile;
};

// Runs until SIGINT or SIGTERM; the exit status for main.
int runDaemon(const DaemonOptions& options);

}  // namespace sim
