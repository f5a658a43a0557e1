/*
 * Connects widget keys and style presets to the boolean settings in SettingsManager. flagOf holds
 * the one mapping from key to setting, and widgetFlag, isEnabled and setEnabled all go through it,
 * while apply names its settings directly. Changes are made with Setting::set, so each one is
 * announced, published and stored on its own.
 */
#include "app/core/setting_enums.h"

#include "app/core/settings_manager.h"

namespace voltaro::core {

namespace {

// S is SettingsManager or const SettingsManager.
template <class S>
auto& flagOf(PopoverWidgetKey key, S& s) {
    // One template serves both overloads: a const store yields a const setting. A new widget key
    // needs its case here as well as in the EnumTraits table.
    switch (key) {
        case PopoverWidgetKey::highUsage:
            return s.showHighUsageInPopover;
        case PopoverWidgetKey::specs:
            return s.showSpecsInPopover;
        case PopoverWidgetKey::powerMode:
            return s.popoverShowPowerMode;
        case PopoverWidgetKey::health:
            return s.showHealthInPopover;
        case PopoverWidgetKey::ports:
            return s.showPortsInPopover;
        case PopoverWidgetKey::levelGraph:
            return s.showLevelGraphInPopover;
        case PopoverWidgetKey::tempGraph:
            return s.popoverShowTempGraph;
        case PopoverWidgetKey::wattsGraph:
            return s.popoverShowWattsGraph;
        case PopoverWidgetKey::capacityGraph:
            return s.popoverShowCapacityGraph;
    }
    // A reference must be returned even for a value outside the enumeration, so such a key maps to
    // the first widget's flag.
    return s.showHighUsageInPopover;
}

}  // namespace

Setting<bool>& widgetFlag(PopoverWidgetKey key, SettingsManager& settings) {
    return flagOf(key, settings);
}

const Setting<bool>& widgetFlag(PopoverWidgetKey key, const SettingsManager& settings) {
    return flagOf(key, settings);
}

const std::vector<std::string>& popoverWidgetAllKeys() {
    // Built on the first call and kept for the process, so the returned reference stays valid.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        for (const auto& [key, raw] : EnumTraits<PopoverWidgetKey>::cases) out.emplace_back(raw);
        return out;
    }();
    return keys;
}

bool isEnabled(PopoverWidgetKey key, const SettingsManager& settings) {
    return widgetFlag(key, settings).get();
}

void setEnabled(PopoverWidgetKey key, bool enabled, SettingsManager& settings) {
    widgetFlag(key, settings).set(enabled);
}

// The power mode widget and the temperature, watts and capacity graphs belong to no preset and
// keep their current flags.
void apply(PopoverStylePreset preset, SettingsManager& settings) {
    struct Flags {
        bool specs, highUsage, health, ports, levelGraph;
    };
    // Value-initialised, so a preset value without a case would turn all five flags off.
    Flags flags{};
    switch (preset) {
        case PopoverStylePreset::minimalist:
            flags = {false, false, false, false, false};
            break;
        case PopoverStylePreset::powerUser:
            flags = {true, true, true, true, true};
            break;
        case PopoverStylePreset::healthFocused:
            // The values follow the field order of Flags: the third is health, so only that widget
            // is shown.
            flags = {false, false, true, false, false};
            break;
    }
    settings.showSpecsInPopover.set(flags.specs);
    settings.showHighUsageInPopover.set(flags.highUsage);
    settings.showHealthInPopover.set(flags.health);
    settings.showPortsInPopover.set(flags.ports);
    settings.showLevelGraphInPopover.set(flags.levelGraph);
    // Written last, so an observer of the preset name finds the five flags already in place.
    // Observers of a single flag can see a mix of old and new values.
    settings.popoverStylePreset.set(std::string(rawValue(preset)));
}

}  // namespace voltaro::core
