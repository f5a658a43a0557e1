#pragma once
// The choices a setting can hold. Each is stored in the user defaults as its raw-value text;
// fromRawValue matches exactly (case-sensitive) and gives nothing for any other text, and the
// settings store then falls back to the setting's default.
//
// To add an enumeration: declare it, give it an EnumTraits specialisation listing its cases in
// declaration order with their raw values, and rawValue/fromRawValue/allCases work for it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace voltaro::core {

enum class AppearanceMode { system, light, dark };
enum class MagSafeLEDMode { normal, alwaysOff, alwaysOn };
enum class RightClickBehavior { openMenu, quickToggle, showApp };
// Used for both the low-power and the high-power policy.
enum class LowPowerModePolicy { alwaysOff, alwaysOn, batteryOnly, adapterOnly };
enum class DisplayOffPolicy { mirrorMacOS, keepOn };
enum class AppLanguage { system, english, chinese };
enum class PopoverStylePreset { minimalist, powerUser, healthFocused };
enum class PopoverWidgetKey {
    highUsage,
    specs,
    powerMode,
    health,
    ports,
    levelGraph,
    tempGraph,
    wattsGraph,
    capacityGraph
};
enum class AccentColorChoice { system, black, blue };
enum class EnergyUsageThreshold { low, medium, high };

template <class E>
struct EnumTraits;

#define VOLTARO_ENUM_TRAITS(E, N, ...)                                                       \
    template <>                                                                              \
    struct EnumTraits<E> {                                                                   \
        static constexpr std::array<std::pair<E, std::string_view>, N> cases{{__VA_ARGS__}}; \
    }

VOLTARO_ENUM_TRAITS(AppearanceMode, 3, {AppearanceMode::system, "system"}, {AppearanceMode::light, "light"},
                    {AppearanceMode::dark, "dark"});
VOLTARO_ENUM_TRAITS(MagSafeLEDMode, 3, {MagSafeLEDMode::normal, "normal"}, {MagSafeLEDMode::alwaysOff, "alwaysOff"},
                    {MagSafeLEDMode::alwaysOn, "alwaysOn"});
VOLTARO_ENUM_TRAITS(RightClickBehavior, 3, {RightClickBehavior::openMenu, "openMenu"},
                    {RightClickBehavior::quickToggle, "quickToggle"}, {RightClickBehavior::showApp, "showApp"});
VOLTARO_ENUM_TRAITS(LowPowerModePolicy, 4, {LowPowerModePolicy::alwaysOff, "alwaysOff"},
                    {LowPowerModePolicy::alwaysOn, "alwaysOn"}, {LowPowerModePolicy::batteryOnly, "batteryOnly"},
                    {LowPowerModePolicy::adapterOnly, "adapterOnly"});
VOLTARO_ENUM_TRAITS(DisplayOffPolicy, 2, {DisplayOffPolicy::mirrorMacOS, "mirrorMacOS"},
                    {DisplayOffPolicy::keepOn, "keepOn"});
VOLTARO_ENUM_TRAITS(AppLanguage, 3, {AppLanguage::system, "system"}, {AppLanguage::english, "en"},
                    {AppLanguage::chinese, "zh-Hans"});
VOLTARO_ENUM_TRAITS(PopoverStylePreset, 3, {PopoverStylePreset::minimalist, "minimalist"},
                    {PopoverStylePreset::powerUser, "powerUser"}, {PopoverStylePreset::healthFocused, "healthFocused"});
VOLTARO_ENUM_TRAITS(PopoverWidgetKey, 9, {PopoverWidgetKey::highUsage, "highUsage"}, {PopoverWidgetKey::specs, "specs"},
                    {PopoverWidgetKey::powerMode, "powerMode"}, {PopoverWidgetKey::health, "health"},
                    {PopoverWidgetKey::ports, "ports"}, {PopoverWidgetKey::levelGraph, "levelGraph"},
                    {PopoverWidgetKey::tempGraph, "tempGraph"}, {PopoverWidgetKey::wattsGraph, "wattsGraph"},
                    {PopoverWidgetKey::capacityGraph, "capacityGraph"});
VOLTARO_ENUM_TRAITS(AccentColorChoice, 3, {AccentColorChoice::system, "system"}, {AccentColorChoice::black, "black"},
                    {AccentColorChoice::blue, "blue"});
VOLTARO_ENUM_TRAITS(EnergyUsageThreshold, 3, {EnergyUsageThreshold::low, "low"},
                    {EnergyUsageThreshold::medium, "medium"}, {EnergyUsageThreshold::high, "high"});

#undef VOLTARO_ENUM_TRAITS

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [c, raw] : EnumTraits<E>::cases)
        if (c == value) return raw;
    return {};
}

template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [c, text] : EnumTraits<E>::cases)
        if (text == raw) return c;
    return std::nullopt;
}

// Every case in declaration order.
template <class E>
std::vector<E> allCases() {
    std::vector<E> out;
    for (const auto& entry : EnumTraits<E>::cases) out.push_back(entry.first);
    return out;
}

// The value of an unknown stored text: the first case, except medium for the energy threshold.
template <class E>
constexpr E settingFallback() {
    if constexpr (std::is_same_v<E, EnergyUsageThreshold>) return EnergyUsageThreshold::medium;
    return EnumTraits<E>::cases[0].first;
}

class SettingsManager;
template <class T>
class Setting;

// The raw values of the nine widgets in declaration order; the default popover widget order.
const std::vector<std::string>& popoverWidgetAllKeys();
// The store's flag that shows the widget, and its setter (published and written through).
Setting<bool>& widgetFlag(PopoverWidgetKey key, SettingsManager& settings);
const Setting<bool>& widgetFlag(PopoverWidgetKey key, const SettingsManager& settings);
bool isEnabled(PopoverWidgetKey key, const SettingsManager& settings);
void setEnabled(PopoverWidgetKey key, bool enabled, SettingsManager& settings);

// Sets five widget flags and then popoverStylePreset to the preset's raw value.
void apply(PopoverStylePreset preset, SettingsManager& settings);

}  // namespace voltaro::core
