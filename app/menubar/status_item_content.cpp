/*
 * Turns a battery reading, the charge mode and the settings into what the status item shows: a
 * glyph state, the key a drawn glyph is cached under, the text and the tooltip. The power flags
 * are worked out first and the glyph state is built from them. The controller debounces that state
 * before making the key, so the key describes what is drawn and not always the latest reading. The
 * functions keep no state between calls.
 */
#include "app/menubar/status_item_content.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/format.h"

namespace voltaro::menubar {

namespace {

// A stored spacing beyond this is a corrupt value, not a layout.
constexpr std::int64_t kMaxSegmentSpacing = 64;

struct PowerFlags {
    bool charging = false;
    bool adapterPresent = false;
    bool supplementing = false;
};

// Positive batteryChargePower flows into the battery, negative out of it. With live telemetry, an
// adapter giving 30 W and a flow of -3 W, the adapter is present and the battery supplements it;
// at +3 W the battery is charging.
PowerFlags powerFlags(const telemetry::BatteryStatus& s, control::ChargeMode mode) {
    // In limited mode an adapter voltage above 5.0 counts as plugged in even when isPluggedIn is
    // false.
    bool plugged = s.isPluggedIn || (mode == control::ChargeMode::limited && s.adapterInputVoltage > 5.0);
    PowerFlags f;
    if (s.hasLivePowerTelemetry) {
        double flow = s.batteryChargePower;
        // Within 0.5 W of zero the sign says too little, so isBatterySupplyingSystem decides: 0.3
        // W counts as outflow only when that flag is set.
        bool out = flow < -0.5 || (std::abs(flow) <= 0.5 && s.isBatterySupplyingSystem);
        f.adapterPresent = plugged && s.adapterInputPower > 0.5;
        if (out) {
            f.supplementing = f.adapterPresent;
        } else {
            // Reached only without outflow, so with live telemetry charging and supplementing
            // exclude each other, even if isCharging is set.
            f.charging = s.isCharging || flow > 0.5;
        }
    } else {
        // Without live telemetry the reported flags are taken as they are, and the sign of s.power
        // stands in for the battery flow.
        f.charging = s.isCharging;
        f.adapterPresent = plugged;
        f.supplementing = plugged && (s.power < -0.5 || s.isBatterySupplyingSystem);
    }
    return f;
}

const char* flag(bool on) {
    return on ? "true" : "false";
}

// A percentage that cannot be rounded still gives a fixed text, so the cache key keeps its shape.
std::string roundedText(double value) {
    auto n = roundedPercent(value);
    return n ? std::to_string(*n) : std::string("nan");
}

}  // namespace

CandidateIconState candidateIconState(const telemetry::BatteryStatus& s, control::ChargeMode mode,
                                      bool lowPowerColorEnabled) {
    PowerFlags f = powerFlags(s, mode);
    CandidateIconState c;
    c.isAdapterPresent = f.adapterPresent;
    c.state.isCharging = f.charging;
    c.state.isPluggedIdle = f.adapterPresent && !f.charging && !f.supplementing;
    auto rounded = roundedPercent(s.percentage);
    // The limit applies to the rounded percentage: 19 is low, 20 is not. Charging or supplementing
    // suppresses the colour, and so does a reading without a battery sample.
    c.state.isLowPower =
        lowPowerColorEnabled && s.hasBatterySample && rounded && !f.charging && !f.supplementing && *rounded < 20;
    // The discharging look needs the mode itself, not just current leaving the battery, and gives
    // way once the adapter counts as present.
    c.state.isDischarging = mode == control::ChargeMode::discharging && !f.adapterPresent;
    c.state.isSupplementing = f.supplementing;
    return c;
}

// The flags are joined in a fixed order, so equal inputs give equal keys. Charging at 80 with the
// adapter present, a dark bar and no percentage gives
// "glyph_iOS_80_true_false_false_false_false_true_true_false".
std::string iconCacheKey(double percentage, const MenuBarVisualState& r, bool isAdapterPresent, bool menuBarIsDark,
                         bool showPercentageInIcon) {
    std::string key = "glyph_iOS_" + roundedText(percentage);
    for (bool on : {r.isCharging, r.isPluggedIdle, r.isLowPower, r.isDischarging, r.isSupplementing, isAdapterPresent,
                    menuBarIsDark, showPercentageInIcon}) {
        key += '_';
        key += flag(on);
    }
    return key;
}

std::vector<core::MenubarSegment> menuBarExtraSegments(const telemetry::BatteryStatus& s,
                                                       const core::SettingsManager& settings) {
    using platform::formatC;
    std::vector<core::MenubarSegment> out;
    auto add = [&](bool on, const char* id, std::string text) {
        if (on) out.push_back({id, std::move(text)});
    };
    add(settings.showMaxCapacity, "maxCapacity",
        roundedPercent(s.healthPercentage) ? std::to_string(*roundedPercent(s.healthPercentage)) + "%"
                                           : std::string("--%"));
    add(settings.showCycleCount, "cycles", std::to_string(s.cycleCount) + "次");
    add(settings.showTemperature, "temp", formatC("%.1f°C", s.temperature));
    add(settings.showTimeRemaining, "time", s.menubarTimeText());
    // The sign is dropped and the value divided by 1000: an amperage of -1500 shows as "1.50A".
    add(settings.showCurrent, "current", formatC("%.2fA", std::abs(static_cast<double>(s.amperage)) / 1000.0));
    add(settings.showVoltage, "voltage", formatC("%.2fV", s.voltage));
    add(settings.showPower, "power",
        formatC("%.0fW", std::abs(s.hasLivePowerTelemetry ? s.batteryChargePower : s.power)));
    // Adapter readings of zero or less are left out even when switched on, so no empty adapter
    // values appear on battery.
    add(settings.showAdapterCurrent && s.adapterCurrent > 0, "adapterCurrent", formatC("%.2fA", s.adapterCurrent));
    add(settings.showAdapterVoltage && s.adapterVoltage > 0, "adapterVoltage", formatC("%.1fV", s.adapterVoltage));
    add(settings.showAdapterPower && s.adapterWattage > 0, "adapterPower", std::to_string(s.adapterWattage) + "W");
    return settings.orderedMenubarSegments(std::move(out));
}

std::string joinSegments(const std::vector<core::MenubarSegment>& segments, std::int64_t spacing) {
    // A spacing of 0 or less becomes one space, so neighbouring readings never run together.
    std::string separator(static_cast<std::size_t>(std::clamp<std::int64_t>(spacing, 1, kMaxSegmentSpacing)), ' ');
    std::string text;
    for (const auto& segment : segments) {
        // The address test finds the first segment, so a separator follows it even if its text is
        // empty.
        if (!text.empty() || &segment != &segments.front()) text += separator;
        text += segment.text;
    }
    return text;
}

// Before the first sample, or with a percentage that is not finite, only the name is shown; a
// reading of 79.6 adds "80%".
std::string statusItemToolTip(const telemetry::BatteryStatus& status) {
    if (!status.hasBatterySample || !std::isfinite(status.percentage)) return "Voltaro";
    return "Voltaro · " + platform::formatC("%.0f%%", status.percentage);
}

}  // namespace voltaro::menubar
