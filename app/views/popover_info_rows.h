#pragma once
// The rows of the popover's health and specs widgets, from one battery reading: a header
// (symbol and title) and two columns of three label-value rows. Numbers are formatted in the
// C locale; a missing value is "—" (U+2014).
#include <array>
#include <string>

#include "app/telemetry/battery_status.h"

namespace voltaro::views {

struct InfoRow {
    std::string label;
    std::string value;
    bool operator==(const InfoRow&) const = default;
};

struct InfoWidgetRows {
    std::string symbol;
    std::string title;
    std::array<InfoRow, 3> left;
    std::array<InfoRow, 3> right;
    double spacing = 5;  // between header and body
};

inline constexpr const char* kNoValue = "\u2014";

std::string healthRating(double healthPercentage);
std::string capacityText(const telemetry::BatteryStatus& status);
double actualVoltage(const telemetry::BatteryStatus& status);
std::string adapterCurrentText(const telemetry::BatteryStatus& status);
std::string adapterPowerText(const telemetry::BatteryStatus& status);

InfoWidgetRows healthRows(const telemetry::BatteryStatus& status);
InfoWidgetRows specsRows(const telemetry::BatteryStatus& status);

}  // namespace voltaro::views
