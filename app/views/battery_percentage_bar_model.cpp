/*
 * Turns a battery reading into one of five charge states and works out what the bar shows for it:
 * colours, widths, positions and texts. The widget classifies first and passes the state on to the
 * colour and text functions. markerCentre and dragValue are inverses over the same 3-point inset,
 * so a change to one needs the same change in the other. No reading is kept between calls; only
 * the colour transform and colour table are built once and reused.
 */
#include "app/views/battery_percentage_bar_model.h"

#include <QColorSpace>
#include <QColorTransform>
#include <algorithm>
#include <array>
#include <cmath>

namespace voltaro::views {

// An explicit adapterPresent overrides isPluggedIn, and isDischarging counts only without an
// adapter. With live telemetry, charge power above 0.5 means charging even if the battery is
// flagged as supplying, below -0.5 supplementing; at 0.3 the supplying flag decides, then
// isCharging. Without it, positive power is not taken as charging.
MenuBarChargeState classifyChargeState(const telemetry::BatteryStatus& s, bool isDischarging,
                                       std::optional<bool> adapterPresent) {
    bool present = adapterPresent ? *adapterPresent : s.isPluggedIn;
    if (!present) return isDischarging ? MenuBarChargeState::discharging : MenuBarChargeState::onBattery;
    auto chargingOrIdle = [&] { return s.isCharging ? MenuBarChargeState::charging : MenuBarChargeState::pluggedIdle; };
    if (s.hasLivePowerTelemetry) {
        double p = s.batteryChargePower;
        if (p > 0.5) return MenuBarChargeState::charging;
        // A non-number fails both comparisons and counts as neither charging nor supplying.
        if (!(p < -0.5) && !s.isBatterySupplyingSystem) return chargingOrIdle();
        return MenuBarChargeState::supplementing;
    }
    if (s.power < -0.5 || s.isBatterySupplyingSystem) return MenuBarChargeState::supplementing;
    return chargingOrIdle();
}

QString chargeStateText(MenuBarChargeState state) {
    switch (state) {
        case MenuBarChargeState::charging:
            return QStringLiteral("正在充电");
        case MenuBarChargeState::pluggedIdle:
            return QStringLiteral("充电已暂停，电源直通供电");
        case MenuBarChargeState::supplementing:
            return QStringLiteral("电池正在补充供电");
        case MenuBarChargeState::discharging:
            return QStringLiteral("电池正在放电");
        case MenuBarChargeState::onBattery:
            return QStringLiteral("充电器已断开连接");
    }
    return {};
}

namespace percentage_bar {

namespace {

// QColor does not record a colour space, so the Display P3 components go in as plain numbers and
// come out as sRGB ones.
QColor fromDisplayP3(double r, double g, double b) {
    static const QColorTransform toSrgb =
        QColorSpace(QColorSpace::DisplayP3).transformationToColorSpace(QColorSpace(QColorSpace::SRgb));
    return toSrgb.map(QColor::fromRgbF(float(r), float(g), float(b)));
}

// Halves away from zero, as the documents round.
long roundHalfAway(double v) {
    return std::lround(v);
}

}  // namespace

// The rows must stay in the order of MenuBarChargeState, as the cast index is not checked; a new
// state needs its own row.
QColor fillColour(MenuBarChargeState state, bool dark) {
    // Indexed by state, then appearance; built once.
    static const std::array<std::array<QColor, 2>, 5> colours = {{
        {fromDisplayP3(0.396, 0.769, 0.4), fromDisplayP3(0.337, 0.659, 0.337)},
        {fromDisplayP3(0.22745, 0.52549, 1.0), fromDisplayP3(0.199, 0.455, 0.862)},
        {fromDisplayP3(0.93333, 0.62745, 0.22745), fromDisplayP3(0.83137, 0.55686, 0.2)},
        {fromDisplayP3(0.93333, 0.62745, 0.22745), fromDisplayP3(0.83137, 0.55686, 0.2)},
        {QColor::fromRgbF(0.57f, 0.57f, 0.57f), fromDisplayP3(0.182, 0.186, 0.183)},
    }};
    return colours[std::size_t(state)][dark ? 1 : 0];
}

double fillWidth(double width, double percentage) {
    // Written as a negation so that a non-number also gives 0. At width 390, 64 gives 249.6 and
    // 120 gives the full 390.
    if (!(percentage > 0)) return 0;
    return std::max(0.0, width * std::clamp(percentage / 100, 0.0, 1.0));
}

QString levelText(double percentage) {
    // lround has no defined result for infinities or non-numbers, so they show as 0%.
    double level = std::isfinite(percentage) ? percentage : 0;
    return QString::number(roundHalfAway(level)) + QStringLiteral("%");
}

double markerCentre(double width, int shownLimit) {
    double limit = std::clamp(double(shownLimit), 0.0, 100.0);
    return 3 + limit * std::max(width - 6, 0.0) / 100;
}

// At width 390, x = 346 gives 343 / 384 x 100 = 89.3, hence 89; x = 195 gives 50, which the range
// 80 to 100 raises to 80. The divisor is at least 1, so a tiny bar cannot divide by zero. The
// range's lower bound must not exceed its upper.
int dragValue(double x, double width, const LimitRange& range) {
    double raw = (x - 3) / std::max(width - 6, 1.0) * 100;
    return int(roundHalfAway(std::clamp(raw, range.lower, range.upper)));
}

int adjustedLimit(int storedLimit, int step, const LimitRange& range) {
    int lower = int(std::trunc(range.lower)), upper = int(std::trunc(range.upper));
    // In the range 80 to 100, 100 + 1 stays 100, and a stored 70 jumps to 80 on either step.
    return std::clamp(storedLimit + step, lower, upper);
}

QString accessibilityLabel() {
    return QStringLiteral("充电限制");
}

namespace {
// Truncates where levelText rounds: 64.7 reads as 64 here and 65 on the bar.
long wholeLevel(double percentage) {
    return std::isfinite(percentage) ? long(std::trunc(percentage)) : 0;
}
}  // namespace

QString accessibilityValue(int shownLimit, double percentage, MenuBarChargeState state) {
    return QString::number(shownLimit) + QStringLiteral("%；当前电量 ") + QString::number(wholeLevel(percentage)) +
           QStringLiteral("%；") + chargeStateText(state);
}

QString helpText(double percentage, int storedLimit) {
    return QStringLiteral("当前电量 ") + QString::number(wholeLevel(percentage)) + QStringLiteral("%，充电限制 ") +
           QString::number(storedLimit) + QStringLiteral("%。拖动后松开以设置限制");
}

QString sailingHelpText() {
    return QStringLiteral("航海模式已激活");
}

}  // namespace percentage_bar

}  // namespace voltaro::views
