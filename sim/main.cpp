// voltaro-sim: the simulated Mac. `serve` runs the machine, `ctl` drives it; run under a
// tool's name (a link in the tools folder) it is that tool's stand-in.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "sim/control_commands.h"
#include "sim/machine_preset.h"
#include "sim/sim_cli.h"
#include "sim/sim_daemon.h"

namespace {

const char* kUsage =
    "usage: voltaro-sim serve [--socket PATH] [--machine PRESET] [--speed N] [--clock held|running]\n"
    "                         [--state FILE]\n"
    "       voltaro-sim ctl [--socket PATH] COMMAND\n";

// Ends in exit status 2, which serve, ctl and main pass straight up as the program's result. The
// message goes out before the usage text, both on standard error.
int usageError(const std::string& message) {
    std::fprintf(stderr, "voltaro-sim: %s\n%s", message.c_str(), kUsage);
    return 2;
}

std::string presetList() {
    std::string names;
    for (const auto& p : sim::machinePresets()) names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

// Defaults are set first and overwritten by name and value pairs, so a repeated option keeps its
// last value. Nothing is started until the whole line has been accepted.
int serve(const std::vector<std::string>& args) {
    sim::DaemonOptions options;
    options.socket = platform::paths::simulatorSocket();
    options.preset = sim::kDefaultPreset;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // This guards the step to the value below. It runs before the name is looked at, so a lone
        // unknown word at the end is reported as lacking a value.
        if (i + 1 >= args.size()) return usageError("'" + a + "' needs a value");
        const std::string& v = args[++i];
        if (a == "--socket") {
            options.socket = v;
        } else if (a == "--machine") {
            if (!sim::presetNamed(v)) return usageError("unknown machine '" + v + "' (" + presetList() + ")");
            options.preset = v;
        } else if (a == "--speed") {
            std::string t = v;
            // One trailing x is dropped, so "60x" and "60" both mean 60. A bare "x" becomes empty
            // and is refused below.
            if (!t.empty() && (t.back() == 'x' || t.back() == 'X')) t.pop_back();
            char* end = nullptr;
            double speed = std::strtod(t.c_str(), &end);
            // The range test is negated so that "nan", which strtod accepts, fails it too. A
            // nonzero *end means text was left after the number, as in "10abc".
            if (t.empty() || *end || !(speed >= 1 && speed <= 600))
                return usageError("--speed takes a factor from 1 to 600");
            options.speed = speed;
        } else if (a == "--clock") {
            if (v != "held" && v != "running") return usageError("--clock takes held or running");
            options.clock = v == "held" ? sim::ClockMode::Held : sim::ClockMode::Running;
        } else if (a == "--state") {
            options.stateFile = v;
        } else {
            return usageError("unknown option '" + a + "'");
        }
    }
    return sim::runDaemon(options);
}

// The socket option counts only in front of the command. Anything later on the line goes to
// runControl untouched.
int ctl(std::vector<std::string> args) {
    std::filesystem::path socket = platform::paths::simulatorSocket();
    if (!args.empty() && args[0] == "--socket") {
        if (args.size() < 2) return usageError("--socket needs a path");
        socket = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // Tested after the socket pair is removed, so a line holding only that pair also ends here.
    if (args.empty()) {
        std::fprintf(stderr, "voltaro-sim: no command given\n%s", sim::controlUsage().c_str());
        return 2;
    }
    return sim::runControl(socket, args);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string invokedAs = std::filesystem::path(argc > 0 ? argv[0] : "voltaro-sim").filename().string();
    // This comes before any parsing, so a tool receives its arguments exactly as given, even words
    // such as "serve".
    if (invokedAs != "voltaro-sim") return sim::runToolStandIn(invokedAs, args);
    if (args.empty()) return usageError("no command given");
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "serve") return serve(args);
    if (command == "ctl") return ctl(args);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usageError("unknown command '" + command + "'");
}
