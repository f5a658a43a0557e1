// The pmset stand-in: reads ("-g", "-g live", "-g custom", "-g batt", "-g assertions") and the
// set forms ("-a|-b|-c|-u SETTING VALUE ..."), plus "sleepnow", against the machine.
#include <cmath>
#include <cstdlib>

#include "platform/format.h"
#include "sim/tool_standins.h"

namespace sim {

namespace {

const char* kUsage =
    "Usage: pmset <options>\n"
    "  pmset -g [live | custom | batt | ps | assertions]\n"
    "  pmset [-a | -b | -c | -u] <setting> <value> [<setting> <value> ...]\n"
    "  pmset sleepnow\n";

// An empty complaint prints the usage text alone, as for a call without arguments. The exit status
// is 1 either way.
CommandResult usage(const std::string& complaint) {
    return {1, {}, (complaint.empty() ? "" : "pmset: " + complaint + "\n") + kUsage};
}

std::string settingLines(const Machine::PowerSettings& settings) {
    std::string out;
    for (const auto& [name, value] : settings) out += platform::formatC(" %-20s %d\n", name.c_str(), value);
    return out;
}

// The status is chosen in order: charging, then full, then the adapter. An attached adapter under
// forced discharge therefore reads "discharging", not "AC attached".
std::string battLines(Machine& m) {
    const auto& b = m.battery();
    std::string source = m.providingPowerSource();
    std::string status =
        m.isCharging()
            ? "charging"
            : (m.fullyCharged()
                   ? "charged"
                   : (m.adapterConnected() && !m.forcedDischarge() ? "AC attached; not charging" : "discharging"));
    // -1 stands for no estimate and remains when the current is within 50 mA of zero, which also
    // keeps the divisor away from zero. Discharging 3000 mAh at 1500 mA gives 120 minutes, shown
    // as 2:00. Charging multiplies by 66 instead of 60, so 2000 mAh still to fill at 2000 mA gives
    // 66 minutes, shown as 1:06.
    int minutes = -1;
    double avg = b.state().averageCurrentMa;
    if (m.isCharging() && avg > 50)
        minutes = static_cast<int>((b.fullChargeCapacityMah() - b.state().remainingMah) / avg * 66.0);
    else if (avg < -50)
        minutes = static_cast<int>(b.state().remainingMah / -avg * 60.0);
    std::string remaining =
        minutes < 0 ? "(no estimate)" : platform::formatC("%d:%02d remaining", minutes / 60, minutes % 60);
    // Placed after the estimate so that a full battery shows zero whatever the current is.
    if (m.fullyCharged()) remaining = "0:00 remaining";
    return platform::formatC("Now drawing from '%s'\n -InternalBattery-0 (id=4653155)\t%d%%; %s; %s present: true\n",
                             source.c_str(), static_cast<int>(std::lround(b.levelPercent())), status.c_str(),
                             remaining.c_str());
}

// The rows are read from the machine's state JSON, so its "assertions" entries must keep the keys
// pid, id, type and name with the types asked for here.
std::string assertionLines(Machine& m) {
    std::string out = "Assertion status system-wide:\n";
    auto state = m.state();
    out += "Listed by owning process:\n";
    for (const auto& a : state["assertions"])
        out += platform::formatC("   pid %d: [0x%08x] %s named: \"%s\"\n", a["pid"].get<int>(), a["id"].get<unsigned>(),
                                 a["type"].get<std::string>().c_str(), a["name"].get<std::string>().c_str());
    return out;
}

CommandResult get(Machine& m, const std::vector<std::string>& args) {
    std::string what = args.size() > 1 ? args[1] : "live";
    if (args.size() > 2) return usage("too many arguments for -g");
    // True selects the battery set and false the adapter set. "live" prints just the set for the
    // source in use, while "custom" prints both.
    bool onBattery = m.providingPowerSource() == platform::kBatteryPowerSource;
    if (what == "live") {
        return {0, "System-wide power settings:\nCurrently in use:\n" + settingLines(m.powerSettings(onBattery)), {}};
    }
    if (what == "custom") {
        return {0,
                "Battery Power:\n" + settingLines(m.powerSettings(true)) + "AC Power:\n" +
                    settingLines(m.powerSettings(false)),
                {}};
    }
    if (what == "batt" || what == "ps") return {0, battLines(m), {}};
    if (what == "assertions") return {0, assertionLines(m), {}};
    return usage("unknown -g argument '" + what + "'");
}

// The scope becomes a list of setting groups to write, so -a applies each pair twice, battery
// first. A failed check returns before the first write and leaves both groups unchanged.
CommandResult set(Machine& m, const std::vector<std::string>& args) {
    const std::string& scope = args[0];
    std::vector<bool> targets;  // true: battery
    if (scope == "-a")
        targets = {true, false};
    else if (scope == "-b")
        targets = {true};
    else if (scope == "-c")
        targets = {false};
    else if (scope == "-u")
        return {0, {}, {}};  // no UPS here: accepted, nothing to set
    // args[0] is the scope, so a valid line has an odd length of at least 3: "-a NAME 1" passes,
    // and one more word is refused. The -u scope has returned by now, so its pairs are not
    // checked.
    if (args.size() < 3 || (args.size() - 1) % 2 != 0) return usage("settings come in pairs of a name and a value");
    // Check every pair before applying any, as one change.
    std::vector<std::pair<std::string, int>> pairs;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        const std::string& name = args[i];
        const std::string& text = args[i + 1];
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        // Empty text needs its own test because strtol reads it as 0 with nothing left over. A
        // number too large for long is clamped by strtol and still fails the 1000 limit, so the
        // later cast to int loses nothing.
        if (text.empty() || *end || v < 0 || v > 1000) return usage("bad value '" + text + "' for " + name);
        // Names are looked up in the battery group whatever the scope, so that group decides which
        // settings are known for the adapter as well.
        if (!m.powerSettings(true).count(name)) return usage("unrecognized setting '" + name + "'");
        if (name == "lowpowermode" && v > 1) return usage("lowpowermode takes 0 or 1");
        pairs.emplace_back(name, static_cast<int>(v));
    }
    for (bool battery : targets)
        for (const auto& [name, v] : pairs) platform::ignoreError(m.setPowerSetting(battery, name, v), "checked above");
    return {0, {}, {}};
}

}  // namespace

// The first word alone picks the action, and words after "sleepnow" are not looked at.
CommandResult runPmset(Machine& m, const std::vector<std::string>& args) {
    if (args.empty()) return usage("");
    if (args[0] == "-g") return get(m, args);
    if (args[0] == "sleepnow") {
        auto r = m.sleep("Software Sleep pid=pmset");
        if (!r) return {1, {}, "pmset: " + r.errorMessage() + "\n"};
        return {0, "Sleeping now...\n", {}};
    }
    // Keep this list in step with the scopes in set: one that set does not know would leave its
    // target list empty, and the command would report success without writing anything.
    if (args[0] == "-a" || args[0] == "-b" || args[0] == "-c" || args[0] == "-u") return set(m, args);
    return usage("unknown option '" + args[0] + "'");
}

}  // namespace sim
