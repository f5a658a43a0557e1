/*
 * Finds a tool by its exact name in a table built on first use and kept afterwards, so returned
 * pointers stay valid; each row fills either `run` or `local` and leaves the other empty.
 */
#include "sim/tool_standins.h"

namespace sim {

const std::vector<ToolStandIn>& toolStandIns() {
    static const std::vector<ToolStandIn> table = {
        {"pmset", runPmset, nullptr},     {"launchctl", nullptr, runLaunchctl}, {"osascript", nullptr, runOsascript},
        {"open", runOpen, nullptr},       {"codesign", nullptr, runCodesign},   {"ditto", nullptr, runDitto},
        {"hdiutil", nullptr, runHdiutil}, {"xattr", nullptr, runXattr},
    };
    return table;
}

const ToolStandIn* findToolStandIn(const std::string& name) {
    for (const auto& t : toolStandIns())
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace sim
