#pragma once
// The client side of voltaro-sim: `ctl` commands (sent to the daemon, which parses and runs
// them), `watch`, and the tool stand-ins (the binary run under a tool's name).
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

int runControl(const std::filesystem::path& socket, const std::vector<std::string>& args);
int runWatch(const std::filesystem::path& socket);
int runToolStandIn(const std::string& tool, const std::vector<std::string>& args);

}  // namespace sim
