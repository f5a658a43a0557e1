#pragma once
// The rules of the charge page's cards without a display: the texts, the colours by name, the
// slider grids and the sailing band's write order. The card widgets show what these give.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/control/charge_service.h"
#include "platform/clock.h"

namespace voltaro::window {

// A colour as the page names it; the widgets turn it into the palette's colour.
// `background` is the control background; `clear` draws nothing.
enum class CareHue { blue, purple, orange, green, red, yellow, secondary, gray, background, clear };
struct CareColor {
    CareHue hue = CareHue::secondary;
    double opacity = 1;
    bool operator==(const CareColor&) const = default;
};

// A slider's whole-number grid: minimum, maximum and step (maximum >= minimum).
struct SliderGrid {
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    bool operator==(const SliderGrid&) const = default;
};
// Where a slider shows a stored value: the nearest point of its grid within its range (a
// value outside the range or off the grid is snapped, never written back). Not finite: the
// minimum.
int snapToGrid(double value, SliderGrid grid);

// --- Charge limit ---------------------------------------------------------------------------
// The lowest selectable limit: 80 where the system limit governs, else 20 with the permission.
int lowestSelectableLimit(bool nativeChargeLimit, bool allowBelow80);
SliderGrid chargeLimitGrid(bool nativeChargeLimit, bool allowBelow80);
inline constexpr int kLowLimitWarningBelow = 50;
bool showsLowLimitWarning(int chargeLimit);
// "80%": no space before the percent sign.
std::string percentText(int value);
std::string lowLimitWarningText();
// The below-80 card's explanation: the native machine's or the permission's.
std::string below80Explanation(bool nativeChargeLimit);
inline constexpr const char* kNativeOnlyBadge = "当前系统仅支持 80%+";

// --- Battery percentage ---------------------------------------------------------------------
// "%.1f%%": 79.96 reads 80.0%.
std::string readoutText(double percent);

// --- Sailing --------------------------------------------------------------------------------
inline constexpr SliderGrid kSailingDifferenceGrid{1, 30, 1};
// The state line while sailing runs unpaused.
std::string sailingStatusText(control::SailingPhase phase, int upper, int lower);
// The state row: "已暂停：" and the reason while paused, else the status text.
struct SailingStateRow {
    CareColor dot;
    std::string text;
    CareColor textColor;
    bool operator==(const SailingStateRow&) const = default;
};
SailingStateRow sailingStateRow(bool paused, const std::optional<std::string>& reason, control::SailingPhase phase,
                                int upper, int lower);
// The colour of the band bar's segment for percentage p (both ends of the band are in it).
CareColor sailingRangeColor(int percent, int lower, int upper);
// Rounds halves away from zero (2.5 -> 3, -2.5 -> -3).
int roundHalfAwayFromZero(double value);
// The band editor's write for a slider value v, in its order: the upper limit to the charge
// limit, the charge limit read again, then the lower limit at the difference below it (at
// least 1, never below 20).
struct SailingBandOwner {
    std::function<int()> chargeLimit;
    std::function<void(int)> setUpperLimit;
    std::function<void(int)> setLowerLimit;
};
void writeSailingBand(double sliderValue, const SailingBandOwner& owner);
// "→ 将航海至 75 %."
std::string sailingTargetText(int lower);
// "5 %"
std::string sailingDifferenceText(int difference);

// --- Heat protection ------------------------------------------------------------------------
struct HeatState {
    CareHue color;
    std::string text;
    bool operator==(const HeatState&) const = default;
};
// The first rule that holds: calibrating, paused by heat, at or below resume (normal), below
// pause (warm), else too hot. Whether protection is on does not matter.
HeatState heatState(bool calibrating, bool overheatPaused, double temperature, double pause, double resume);
// Segment i of the scale stands for 20 + i * 0.4 °C (exact at 38.0).
double scaleTemperature(int segment);
CareColor temperatureBarColor(int segment, double pause, double resume);
inline constexpr SliderGrid kPauseThresholdGrid{35, 60, 1};
// 20 ... pause - 1, never below 20 (a single point when pause is below 21).
SliderGrid resumeThresholdGrid(double pause);
// "当前温度：36.4 °C"
std::string currentTemperatureText(double temperature);
// "38°C"
std::string thresholdText(double threshold);

// --- Calibration ----------------------------------------------------------------------------
inline constexpr SliderGrid kCalibrationTargetGrid{10, 50, 5};
std::string calibrationPhaseText(control::CalibrationPhase phase, int dischargeTarget);
struct CalibrationStep {
    std::string name;
    bool completed = false;
    bool operator==(const CalibrationStep&) const = default;
};
// The run row's five steps; step 1 turns only once charging is over, 2 to 4 as theirs begins.
std::vector<CalibrationStep> calibrationPhases(control::CalibrationPhase phase);
// "%.0f%%" of the progress: 29.6 reads 30%.
std::string calibrationProgressPercent(double progress);
// "上次校准：2025年3月7日 08:00" (zh_CN, medium date, short time, whatever the user's locale).
std::string lastCalibrationLine(platform::Date date);
inline constexpr const char* kCalibrationNeedsPowerNote = "请连接电源后再进行校准";

}  // namespace voltaro::window
