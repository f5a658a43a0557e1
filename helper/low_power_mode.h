#pragma once
// The low-power mode through the power-management tool "/usr/bin/pmset": running it with an
// argument vector, and the two parsers of its text output. The tool is the platform's; only the
// "lowpowermode" lines and the section titles are read.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voltaro::helper {

inline constexpr const char* kPmsetPath = "/usr/bin/pmset";

struct ToolRun {
    bool success = false;
    std::string output;  // standard output and error together, or the launch error
};

// Runs the tool and waits for it; a launch failure, a non-zero exit or a time-out fails.
ToolRun runProcess(const std::string& executable, const std::vector<std::string>& arguments);

// The value of the first line holding exactly "lowpowermode" and "1" or "0".
std::optional<bool> lowPowerValue(std::string_view output);

struct LowPowerSettings {
    std::optional<bool> battery;
    std::optional<bool> adapter;
};
// The values under the "Battery Power:" and "AC Power:" sections.
LowPowerSettings lowPowerSettings(std::string_view output);

}  // namespace voltaro::helper
