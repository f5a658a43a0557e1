#pragma once
// Stand-ins for the macOS command-line tools the programs run (/usr/bin/pmset, ...). The
// voltaro-sim binary serves each under the tool's base name: the build links
// <build>/sim-tools/<tool> to it, beside the bundle (an install puts <prefix>/sim-tools beside
// <prefix>/Voltaro.app), where paths::tool() finds it unless VOLTARO_TOOLS_DIR points elsewhere,
// and the invocation is answered by the daemon's machine (so a setting made through a tool shows in
// `ctl state`).
//
// Adding a stand-in: write `CommandResult runXxx(Machine&, const std::vector<std::string>&)`,
// add it to the table in tool_standins.cpp, and add its name to VOLTARO_SIM_TOOLS in
// sim/CMakeLists.txt. A tool that needs no machine state (it works on files, as launchctl's
// jobs do) sets `local` instead: it then runs in the invoking process without the daemon.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/control_commands.h"
#include "sim/machine.h"

namespace sim {

struct ToolStandIn {
    std::string name;  // the base name, "pmset"
    std::function<CommandResult(Machine&, const std::vector<std::string>&)> run;
    std::function<CommandResult(const std::vector<std::string>&)> local;
};

const std::vector<ToolStandIn>& toolStandIns();
const ToolStandIn* findToolStandIn(const std::string& name);

CommandResult runPmset(Machine& machine, const std::vector<std::string>& args);
// open records what it is asked to open in the machine's "opened" list.
CommandResult runOpen(Machine& machine, const std::vector<std::string>& args);
// launchctl and osascript work on files (the launchd model, the prompt answer): local tools.
CommandResult runLaunchctl(const std::vector<std::string>& args);
CommandResult runOsascript(const std::vector<std::string>& args);
// The code-signing and archive tools work on files: local tools (codesign_tool.cpp, archive_tools.cpp).
CommandResult runCodesign(const std::vector<std::string>& args);
CommandResult runDitto(const std::vector<std::string>& args);
CommandResult runHdiutil(const std::vector<std::string>& args);
CommandResult runXattr(const std::vector<std::string>& args);
// How the next administrator password prompts end: "accept", "cancel" or "refuse".
CommandResult setAdminPrompt(const std::string& answer);

}  // namespace sim
