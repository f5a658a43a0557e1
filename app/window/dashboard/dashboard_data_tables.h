#pragma once
// The dashboard's three data tables (battery, health, adapter): every row, format and
// fallback, derived from one BatteryStatus at each render. All dashes are the em dash. Pure.
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/battery_status.h"

namespace voltaro::window {

struct SpecTableRow {
    std::string label;  // ends in a colon
    std::string value;
    // The identity for list diffing: label immediately followed by value.
    std::string id() const { return label + value; }
    bool operator==(const SpecTableRow&) const = default;
};

struct SpecTable {
    std::string title;
    std::string icon;
    std::vector<SpecTableRow> rows;
    std::optional<std::string> note;
    bool operator==(const SpecTable&) const = default;
};

inline constexpr const char* kEmDash = "—";
inline constexpr const char* kAdapterUnavailableNote = "放电时，电源适配器规格不可用。";

std::vector<SpecTableRow> batterySpecRows(const telemetry::BatteryStatus& status);
std::vector<SpecTableRow> batteryHealthRows(const telemetry::BatteryStatus& status);
std::vector<SpecTableRow> adapterSpecRows(const telemetry::BatteryStatus& status);
// "电池规格", "电池健康" and "电源适配器规格", in the page's order.
std::vector<SpecTable> specTables(const telemetry::BatteryStatus& status);

}  // namespace voltaro::window
