// The `open` stand-in: what the system was asked to open goes to the machine's "opened" list
// (`ctl state`, under "ui"), nothing is launched. Options that choose how or with what to open
// (-a APP, -b BUNDLE_ID, -g, -j, -n, -F, -W) are taken and ignored.
#include "sim/tool_standins.h"

namespace sim {

CommandResult runOpen(Machine& machine, const std::vector<std::string>& args) {
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-a" || a == "-b") {
            if (i + 1 >= args.size()) return {1, {}, "open: option " + a + " needs an argument\n"};
            ++i;
        } else if (a == "-g" || a == "-j" || a == "-n" || a == "-F" || a == "-W") {
        } else if (!a.empty() && a[0] == '-') {
            return {1, {}, "open: unknown option " + a + "\n"};
        } else if (!a.empty()) {
            targets.push_back(a);
        }
    }
    if (targets.empty()) return {1, {}, "Usage: open [-a APPLICATION] [-b BUNDLE_ID] FILE_OR_URL...\n"};
    for (const auto& t : targets) machine.recordOpenedURL(t);
    return {0, {}, {}};
}

}  // namespace sim
