/*
 * Turns a battery status and the settings into ordered menu bar segments, and supplies the tables
 * and number conversions for the controls that configure them. selectedMenubarItems() collects the
 * segments whose flags are on and lets the settings arrange them; reorderForDropEntered() computes
 * a new order during a drag. Flags are named by pointers to members, so the catalogue and the bulk
 * resets apply to whichever SettingsManager they are used with. The tables are built on first use
 * and handed out by reference.
 */
#include "app/window/settings/menubar_items_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/format.h"

namespace voltaro::window::settings {

namespace {

// Whole percent, halves away from zero; a value that is not finite shows as "--".
std::string wholePercent(double value) {
    // Tested first because lround has no defined result for NaN or infinity. The integer result
    // also drops a negative zero: -0.4 gives "0".
    if (!std::isfinite(value)) return "--";
    return std::to_string(std::lround(value));
}

}  // namespace

std::vector<core::MenubarSegment> selectedMenubarItems(const telemetry::BatteryStatus& s,
                                                       const core::SettingsManager& settings) {
    using platform::formatC;
    std::vector<core::MenubarSegment> items;
    // Eleven is the number of segments that can be added below, so the vector does not have to
    // grow.
    items.reserve(11);
    // The text argument is evaluated even when shown is false. Segments that also depend on a
    // reading are wrapped in an if instead, which skips the formatting as well.
    auto add = [&](bool shown, const char* id, std::string text) {
        if (shown) items.push_back({id, std::move(text)});
    };
    add(settings.showPercentageInIcon.get(), "percentage", wholePercent(s.percentage) + "%");
    add(settings.showMaxCapacity.get(), "maxCapacity", "容量 " + wholePercent(s.healthPercentage) + "%");
    add(settings.showCycleCount.get(), "cycles", "循环 " + std::to_string(s.cycleCount));
    // A reading of 0.5 or less hides the segment even with its flag on; 31.26 shows as "31.3°".
    if (settings.showTemperature.get() && s.temperature > 0.5) add(true, "temp", formatC("%.1f°", s.temperature));
    add(settings.showTimeRemaining.get(), "time", s.menubarTimeText());
    if (settings.showCurrent.get())
        add(true, "current", formatC("%.2fA", std::abs(static_cast<double>(s.amperage)) / 1000.0));
    if (settings.showVoltage.get() && s.voltage > 0.1) add(true, "voltage", formatC("%.2fV", s.voltage));
    if (settings.showPower.get())
        add(true, "power", formatC("%.0fW", std::abs(s.hasLivePowerTelemetry ? s.batteryChargePower : s.power)));
    if (settings.showAdapterCurrent.get() && s.adapterCurrent > 0)
        add(true, "adapterCurrent", formatC("%.2fA", s.adapterCurrent));
    if (settings.showAdapterVoltage.get() && s.adapterVoltage > 0)
        add(true, "adapterVoltage", formatC("%.1fV", s.adapterVoltage));
    add(settings.showAdapterPower.get(), "adapterPower", std::to_string(s.adapterWattage) + "W");
    // The order of the calls above is just the input order; the settings decide the order that is
    // returned.
    return settings.orderedMenubarSegments(std::move(items));
}

// Moves the dragged id directly in front of the target: with a, b, c shown, dragging a onto c
// gives b, a, c, and dragging c onto a gives c, a, b. Nothing is returned when there is no drag,
// the target is the dragged item, or either id is not shown.
std::optional<std::vector<std::string>> reorderForDropEntered(const std::vector<std::string>& shownIds,
                                                              const std::optional<std::string>& draggingId,
                                                              const std::string& targetId) {
    if (!draggingId || *draggingId == targetId || shownIds.empty()) return std::nullopt;
    auto from = std::find(shownIds.begin(), shownIds.end(), *draggingId);
    if (from == shownIds.end()) return std::nullopt;
    auto to = std::find(shownIds.begin(), shownIds.end(), targetId);
    if (to == shownIds.end() || from == to) return std::nullopt;
    std::vector<std::string> ids = shownIds;
    ids.erase(ids.begin() + (from - shownIds.begin()));
    // The target is searched for again in the copy, because erasing an item to its left moves it
    // down by one. In the first example c goes from index 2 to 1.
    auto k = std::find(ids.begin(), ids.end(), targetId);
    ids.insert(k, *draggingId);
    return ids;
}

// Each row stores a pointer to a settings member, not a value, so the static table holds no state
// of a particular manager. resetMenubarItems() and clearMenubarItems() keep their own lists, so a
// flag added here has to be considered there too.
const std::vector<CatalogueGroup>& menubarCatalogue() {
    using M = core::SettingsManager;
    static const std::vector<CatalogueGroup> groups = {
        {"主图标选项",
         {{"percent", "显示百分比", &M::showPercentageInIcon},
          {"battery.25", "低于 20% 变红", &M::lowPowerColorEnabled}}},
        {"电池健康",
         {{"heart", "最大容量", &M::showMaxCapacity},
          {"checkmark.seal", "macOS 条件", &M::showMacOSStatus},
          {"arrow.triangle.2.circlepath", "循环", &M::showCycleCount}}},
        {"电池规格",
         {{"thermometer", "温度", &M::showTemperature},
          {"clock", "满载/剩余时间", &M::showTimeRemaining},
          {"bolt", "当前", &M::showCurrent},
          {"bolt.circle", "电压", &M::showVoltage},
          {"powerplug", "电源", &M::showPower}}},
        {"电源适配器规格",
         {{"bolt", "当前", &M::showAdapterCurrent},
          {"bolt.circle", "电压", &M::showAdapterVoltage},
          {"powerplug", "电源", &M::showAdapterPower}}},
    };
    return groups;
}

// Both limits are inclusive: a temperature equal to the threshold lights its chip, and so does a
// charge limit of exactly 100.
std::array<StatusChip, 4> statusChips(const StatusChipInputs& in) {
    return {{
        {"校准模式", "wrench.and.screwdriver", in.calibrationPhase != control::CalibrationPhase::idle},
        {"过热保护", "thermometer.sun", in.temperature >= in.overheatThreshold},
        {"航海模式", "sailboat", in.sailing},
        {"充满", "plus.circle", in.chargeLimit >= 100},
    }};
}

// Restores one fixed arrangement: percentage and low-power colour on, the other catalogue flags
// off, spacing 6.
void resetMenubarItems(core::SettingsManager& s) {
    s.showPercentageInIcon.set(true);
    s.lowPowerColorEnabled.set(true);
    for (BoolSetting flag : {&core::SettingsManager::showMaxCapacity, &core::SettingsManager::showMacOSStatus,
                             &core::SettingsManager::showCycleCount, &core::SettingsManager::showTemperature,
                             &core::SettingsManager::showTimeRemaining, &core::SettingsManager::showCurrent,
                             &core::SettingsManager::showVoltage, &core::SettingsManager::showPower,
                             &core::SettingsManager::showAdapterCurrent, &core::SettingsManager::showAdapterVoltage,
                             &core::SettingsManager::showAdapterPower})
        (s.*flag).set(false);
    s.menuBarItemSpacing.set(6);
}

// Turns off the percentage too, but leaves lowPowerColorEnabled and the spacing as they are.
void clearMenubarItems(core::SettingsManager& s) {
    for (BoolSetting flag : {&core::SettingsManager::showPercentageInIcon, &core::SettingsManager::showMaxCapacity,
                             &core::SettingsManager::showMacOSStatus, &core::SettingsManager::showCycleCount,
                             &core::SettingsManager::showTemperature, &core::SettingsManager::showTimeRemaining,
                             &core::SettingsManager::showCurrent, &core::SettingsManager::showVoltage,
                             &core::SettingsManager::showPower, &core::SettingsManager::showAdapterCurrent,
                             &core::SettingsManager::showAdapterVoltage, &core::SettingsManager::showAdapterPower})
        (s.*flag).set(false);
}

// Rounds to the nearest integer, halves away from zero: 5.5 gives 6. The value has to be finite
// and fit the result type.
std::int64_t roundedSliderValue(double value) {
    return static_cast<std::int64_t>(std::llround(value));
}

// Raises the value for the row without changing what is stored: 0 gives 2, while 5 stays 5.
std::int64_t intervalRowValue(std::int64_t stored) {
    return std::max<std::int64_t>(2, stored);
}

std::string menuItemSpacingText(double spacing) {
    return platform::formatC("%.0f pt", spacing);
}

std::string updateIntervalText(std::int64_t seconds) {
    // The cast gives %lld the exact type it requires, as std::int64_t is plain long on some
    // platforms.
    return platform::formatC("%lld", static_cast<long long>(seconds)) + " 秒";
}

// Drops the fraction instead of rounding: 5.9 gives 5, where roundedSliderValue() gives 6.
std::int64_t truncatedSliderValue(double value) {
    return static_cast<std::int64_t>(std::trunc(value));
}

const std::array<RightClickOption, 3>& rightClickOptions() {
    static const std::array<RightClickOption, 3> options = {{
        {core::RightClickBehavior::openMenu, "打开菜单", "右键点击时打开下拉菜单，与左键行为相同"},
        {core::RightClickBehavior::quickToggle, "快速切换", "右键点击时快速切换充电限制开关"},
        {core::RightClickBehavior::showApp, "显示应用", "右键点击时显示应用主窗口"},
    }};
    return options;
}

const RightClickOption& rightClickOption(core::RightClickBehavior behavior) {
    for (const auto& option : rightClickOptions())
        if (option.behavior == behavior) return option;
    // A value that matches no option falls back to the first entry, so the caller gets a valid
    // reference. The position of openMenu in the table therefore matters.
    return rightClickOptions()[0];
}

const std::array<MagSafeOption, 3>& magsafeOptions() {
    static const std::array<MagSafeOption, 3> options = {{
        {core::MagSafeLEDMode::normal, "正常", "跟随充电状态变化"},
        {core::MagSafeLEDMode::alwaysOff, "关闭", "始终关闭指示灯"},
        {core::MagSafeLEDMode::alwaysOn, "常亮", "始终开启指示灯"},
    }};
    return options;
}

const MagSafeOption& magsafeOption(core::MagSafeLEDMode mode) {
    for (const auto& option : magsafeOptions())
        if (option.mode == mode) return option;
    // The same fallback as for right clicks: an unmatched mode is presented as normal, the first
    // entry.
    return magsafeOptions()[0];
}

}  // namespace voltaro::window::settings
