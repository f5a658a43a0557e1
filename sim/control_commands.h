#pragma once
// The commands of `voltaro-sim ctl`, run against a Machine. Parsing checks the whole command
// before anything changes: a bad command or argument changes nothing and exits 2.
#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

struct CommandResult {
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

CommandResult runControlCommand(Machine& machine, const std::vector<std::string>& args);
std::string controlUsage();

}  // namespace sim
