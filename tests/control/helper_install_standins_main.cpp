// The launchctl and osascript stand-ins as one program named by argv[0], for the installation
// tests (the simulator serves the same functions under the same names).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/tool_standins.h"

int main(int argc, char** argv) {
    std::string name = std::filesystem::path(argv[0]).filename().string();
    std::vector<std::string> args(argv + 1, argv + argc);
    sim::CommandResult result;
    if (name == "launchctl")
        result = sim::runLaunchctl(args);
    else if (name == "osascript")
        result = sim::runOsascript(args);
    else {
        std::fprintf(stderr, "%s: not a stand-in\n", name.c_str());
        return 2;
    }
    std::fwrite(result.standardOutput.data(), 1, result.standardOutput.size(), stdout);
    std::fwrite(result.standardError.data(), 1, result.standardError.size(), stderr);
    return result.exitCode;
}
