/*
 * Turns charge, temperature and calibration values into texts, colours and slider grids, keeping
 * nothing between calls. Only the sailing band write acts on something outside, through the
 * callbacks it is given. Where a value is sorted into ranges, the tests run in order and the first
 * match wins, so their order and their strictness decide what happens exactly at a threshold.
 */
#include "app/window/care/care_rules.h"

#include <algorithm>
#include <cmath>

#include "platform/calendar.h"
#include "platform/format.h"

namespace voltaro::window {

int snapToGrid(double value, SliderGrid grid) {
    // A step below 1 counts as 1, and a maximum below the minimum collapses the range to the
    // minimum, which keeps the division and the clamp valid.
    const int step = std::max(grid.step, 1);
    const int maximum = std::max(grid.maximum, grid.minimum);
    // Has to come before the clamp, which lets NaN through to lround, where the result is
    // unspecified.
    if (!std::isfinite(value)) return grid.minimum;
    const double clamped = std::clamp(value, double(grid.minimum), double(maximum));
    // Steps are counted from the minimum, not from zero: on 10 to 50 by 5, 23 is 2.6 steps up,
    // rounds to 3 and gives 25.
    int snapped = grid.minimum + static_cast<int>(std::lround((clamped - grid.minimum) / step)) * step;
    // Matters when the range is not a whole number of steps: on 0 to 10 by 4, 10 rounds up to 12
    // and falls back to 8. One step is enough, since rounding adds at most half a step.
    if (snapped > maximum) snapped -= step;
    return snapped;
}

int lowestSelectableLimit(bool nativeChargeLimit, bool allowBelow80) {
    // Tested first, so the permission has no effect where the system limit governs.
    if (nativeChargeLimit) return 80;
    return allowBelow80 ? 20 : 80;
}

SliderGrid chargeLimitGrid(bool nativeChargeLimit, bool allowBelow80) {
    return {lowestSelectableLimit(nativeChargeLimit, allowBelow80), 100, 1};
}

bool showsLowLimitWarning(int chargeLimit) {
    // Strict: 49 warns, 50 does not.
    return chargeLimit < kLowLimitWarningBelow;
}

std::string percentText(int value) {
    return platform::formatC("%d%%", value);
}

std::string lowLimitWarningText() {
    return "上限低于 " + percentText(kLowLimitWarningBelow) +
           " 时电池会长期停在低电量，容量统计更容易失准（表现为电量跳变、低电量突然关机）。建议定期做一次完整校准。";
}

std::string below80Explanation(bool nativeChargeLimit) {
    if (nativeChargeLimit)
        return "macOS 26.4+ 的系统充电上限仅支持 80%-100%，低于 80% 的限制无法生效（与 Tidecap 1.39 行为一致）。";
    return "为大多数用户的最佳体验考虑，低于 80% "
           "的充电限制需要在此手动开启。长期让电池停在低电量会提高容量统计失准的概率（电量跳变、低电量突然关机），请谨"
           "慎使用"
           "。";
}

std::string readoutText(double percent) {
    return platform::formatC("%.1f%%", percent);
}

std::string sailingStatusText(control::SailingPhase phase, int upper, int lower) {
    switch (phase) {
        case control::SailingPhase::charging:
            return "充电中 → 目标 " + percentText(upper);
        case control::SailingPhase::discharging:
            return "放电中 → 目标 " + percentText(lower);
        case control::SailingPhase::idle:
            return "待机中";
    }
    // Reached only by a value outside the listed phases, which reads as idle.
    return "待机中";
}

SailingStateRow sailingStateRow(bool paused, const std::optional<std::string>& reason, control::SailingPhase phase,
                                int upper, int lower) {
    // While paused the phase and both limits are ignored; without a reason the prefix stands
    // alone.
    if (paused) return {{CareHue::orange}, "已暂停：" + reason.value_or(""), {CareHue::orange}};
    return {{CareHue::green}, sailingStatusText(phase, upper, lower), {CareHue::secondary}};
}

CareColor sailingRangeColor(int percent, int lower, int upper) {
    // With a band of 75 to 80, 74 is green, 75 and 80 are blue, and 81 is orange.
    if (percent < lower) return {CareHue::green, 0.3};
    if (percent > upper) return {CareHue::orange, 0.3};
    return {CareHue::blue, 0.5};
}

int roundHalfAwayFromZero(double value) {
    return static_cast<int>(std::round(value));
}

void writeSailingBand(double sliderValue, const SailingBandOwner& owner) {
    const int difference = roundHalfAwayFromZero(sliderValue);
    owner.setUpperLimit(owner.chargeLimit());
    // With a limit of 80, a slider value of 4.5 rounds to 5 and gives 75. The floor of 20 wins
    // over the minimum difference, so a limit of 20 gives a lower limit of 20 as well.
    const int lower = std::max(owner.chargeLimit() - std::max(difference, 1), 20);
    owner.setLowerLimit(lower);
}

std::string sailingTargetText(int lower) {
    return platform::formatC("→ 将航海至 %d %%.", lower);
}

std::string sailingDifferenceText(int difference) {
    return platform::formatC("%d %%", difference);
}

HeatState heatState(bool calibrating, bool overheatPaused, double temperature, double pause, double resume) {
    if (calibrating) return {CareHue::purple, "校准进行中：过热保护已临时暂停"};
    if (overheatPaused) return {CareHue::red, "已暂停充电：温度过高"};
    // With resume at 35 and pause at 40, 35.0 is normal, 39.9 is warm and 40.0 is too hot. A NaN
    // temperature fails both comparisons and so ends as too hot.
    if (resume >= temperature) return {CareHue::green, "温度正常"};
    if (pause > temperature) return {CareHue::orange, "温度偏高"};
    return {CareHue::red, "温度过高"};
}

double scaleTemperature(int segment) {
    // Multiplying before dividing keeps whole degrees exact: segment 45 gives 1800 / 100 = 18, so
    // 38.0.
    return 20 + segment * 40.0 / 100.0;
}

CareColor temperatureBarColor(int segment, double pause, double resume) {
    const double s = scaleTemperature(segment);
    // Strict, so a segment exactly on a threshold takes the hotter colour: with pause at 38,
    // segment 44 (37.6) can be orange and 45 (38.0) is red. heatState differs at resume, where an
    // equal temperature is still normal.
    if (resume > s) return {CareHue::green, 0.3};
    if (pause > s) return {CareHue::orange, 0.4};
    return {CareHue::red, 0.5};
}

SliderGrid resumeThresholdGrid(double pause) {
    // Rounds down so that the grid's top stays at least one degree below pause: 40.5 gives 39. A
    // pause that is not finite leaves the single point 20.
    const double upper = std::isfinite(pause) ? std::floor(pause - 1) : 20;
    // Clamped while still a double, because converting a huge value to int would be undefined.
    return {20, static_cast<int>(std::clamp(upper, 20.0, 1000.0)), 1};
}

std::string currentTemperatureText(double temperature) {
    return platform::formatC("当前温度：%.1f °C", temperature);
}

std::string thresholdText(double threshold) {
    return platform::formatC("%.0f°C", threshold);
}

std::string calibrationPhaseText(control::CalibrationPhase phase, int dischargeTarget) {
    using control::CalibrationPhase;
    switch (phase) {
        case CalibrationPhase::idle:
            return "待校准";
        case CalibrationPhase::charging:
            return "正在充电至 100%";
        case CalibrationPhase::holding:
            return "保持电量稳定中";
        case CalibrationPhase::discharging:
            return "正在放电至 " + percentText(dischargeTarget);
        case CalibrationPhase::chargingBack:
            return "正在充回原限制";
        case CalibrationPhase::completed:
            return "校准完成";
    }
    return "待校准";
}

std::vector<CalibrationStep> calibrationPhases(control::CalibrationPhase phase) {
    using control::CalibrationPhase;
    // How far the run has come: each step is done from its rank on.
    auto rank = [](CalibrationPhase p) {
        // Holding ranks 2, which completes the first two steps together; discharging then
        // completes three, charging back four and completed all five. Idle and charging complete
        // none.
        switch (p) {
            case CalibrationPhase::idle:
            case CalibrationPhase::charging:
                return 0;
            case CalibrationPhase::holding:
                return 2;
            case CalibrationPhase::discharging:
                return 3;
            case CalibrationPhase::chargingBack:
                return 4;
            case CalibrationPhase::completed:
                return 5;
        }
        return 0;
    };
    const int reached = rank(phase);
    return {
        {"充电", reached >= 2}, {"保持", reached >= 2}, {"放电", reached >= 3},
        {"充回", reached >= 4}, {"完成", reached >= 5},
    };
}

std::string calibrationProgressPercent(double progress) {
    // The progress is already in percent, not a fraction; one that is not finite reads 0%.
    return platform::formatC("%.0f%%", std::isfinite(progress) ? progress : 0.0);
}

std::string lastCalibrationLine(platform::Date date) {
    return "上次校准：" + platform::calendar::mediumDateShortTimeText(date, "zh_CN");
}

}  // namespace voltaro::window
