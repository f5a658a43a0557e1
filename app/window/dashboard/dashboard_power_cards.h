#pragma once
// The rules of the dashboard's two cards that are not charts: the seven power chips above the
// power-flow diagram (which reading each shows, "—" when absent or not finite; only the battery
// chip is an absolute value) and the calibration block of the high-usage card (the last
// calibration's date, the running progress). Pure.
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/power_display.h"
#include "platform/value.h"

namespace voltaro::window {

struct PowerChip {
    std::string icon;
    double red, green, blue;
    std::string title;
    std::string value;
    bool operator==(const PowerChip&) const = default;
};

// The chips in the row's order: adapter, computer, battery, CPU, GPU, USB, other.
std::vector<PowerChip> powerChips(const telemetry::PowerDisplayState& display);

inline constexpr const char* kHighUsageTitle = "高功耗的应用程序";
inline constexpr std::size_t kHighUsageLimit = 4;
inline constexpr const char* kLastCalibrationCaption = "上一次校准:";
inline constexpr const char* kStartCalibrationText = "开始校准";
inline constexpr const char* kStopCalibrationText = "停止校准";
inline constexpr const char* kStartCalibrationTooltip =
    "校准：充满至 100% 后放电到校准目标，再回充，帮助系统重新估计电量";

// "-" without a date, else the default locale's short date and short time.
std::string lastCalibrationText(const std::optional<platform::Date>& date);
// The progress bar's fraction (0...1) and text ("校准进行中 42%"); a progress that is not a
// finite number shows as 0.
double calibrationFraction(double progress);
std::string calibrationProgressText(double progress);

}  // namespace voltaro::window
