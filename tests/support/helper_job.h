#pragma once
// The helper's launchd job, as a test hands it to the simulated launchd: its label, the program,
// and its output in one log file. With the Mach service, launchd also starts the job when a
// client connects while it is not running; without it, only bootstrap and kickstart start it.
#include <filesystem>
#include <string>

namespace voltaro::testing {

inline constexpr const char* kHelperJobLabel = "com.voltaro.VoltaroHelper";

enum class LaunchOnDemand { no, yes };

inline std::string helperJobPlist(const std::filesystem::path& program, const std::filesystem::path& log,
                                  LaunchOnDemand onDemand) {
    const std::string label = kHelperJobLabel;
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Label</key><string>" +
        label + "</string><key>Program</key><string>" + program.string() + "</string>";
    if (onDemand == LaunchOnDemand::yes) text += "<key>MachServices</key><dict><key>" + label + "</key><true/></dict>";
    text += "<key>StandardOutPath</key><string>" + log.string() + "</string><key>StandardErrorPath</key><string>" +
            log.string() + "</string></dict></plist>\n";
    return text;
}

}  // namespace voltaro::testing
