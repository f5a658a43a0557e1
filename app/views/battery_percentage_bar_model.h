#pragma once
// The percentage bar's rules apart from its widget: the five-way charge state of a reading, the
// fill colours, the layout of fill, level text and limit marker, the limit a drag position
// stands for, and the accessibility and help texts. Pure; QtGui value types only.
#include <QColor>
#include <QString>
#include <optional>

#include "app/telemetry/battery_status.h"

namespace voltaro::views {

enum class MenuBarChargeState { charging, pluggedIdle, supplementing, discharging, onBattery };

MenuBarChargeState classifyChargeState(const telemetry::BatteryStatus& status, bool isDischarging,
                                       std::optional<bool> adapterPresent);
QString chargeStateText(MenuBarChargeState state);

// A closed range of limits.
struct LimitRange {
    double lower = 80;
    double upper = 100;
    bool operator==(const LimitRange&) const = default;
};

namespace percentage_bar {

inline constexpr double kHeight = 36;
inline constexpr double kTrackHeight = 24;
inline constexpr double kMarkerWidth = 5;
inline constexpr double kMarkerHeight = 34;
inline constexpr double kLevelTextInset = 11;
inline constexpr double kHitOutset = 4;
inline constexpr double kPlugWidth = 11;
inline constexpr double kPlugHeight = 19;

// The fill colour of a state, converted from Display P3 to sRGB once.
QColor fillColour(MenuBarChargeState state, bool dark);
// Width of the fill: the level's share of w, none at or below 0 or for a non-number.
double fillWidth(double width, double percentage);
// "64%": the level rounded half away from zero.
QString levelText(double percentage);
// Centre of the marker for a shown limit: 3 + L x max(w - 6, 0) / 100, L clamped to 0 ... 100.
double markerCentre(double width, int shownLimit);
// The limit a pointer at x stands for, clamped into the range and rounded half away from zero.
int dragValue(double x, double width, const LimitRange& range);
// The limit an accessibility increment (+1) or decrement (-1) sends: the stored limit moved by
// one and clamped to the whole-number bounds, sent even when unchanged.
int adjustedLimit(int storedLimit, int step, const LimitRange& range);

QString accessibilityLabel();
QString accessibilityValue(int shownLimit, double percentage, MenuBarChargeState state);
QString helpText(double percentage, int storedLimit);
QString sailingHelpText();

}  // namespace percentage_bar

}  // namespace voltaro::views
