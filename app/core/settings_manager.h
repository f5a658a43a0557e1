#pragma once
// SettingsManager: the application's store of user settings, one published Setting per
// setting. Everything loads once at creation from the standard defaults domain (a missing or
// unreadable key gives the default; nothing is registered) and every set writes through. The
// store does not watch the domain: the charge service and the updater read and write a few of
// the same keys directly and see the store's writes only when they read the keys again.
//
// Main thread only. Use: settings.chargeLimit.get(), settings.showDockIcon.set(true),
// settings.appearance.sink(...). The application's instance is SettingsManager::appInstance()
// (weak); SettingsManager::shared() is a separate, lazily created instance.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/setting.h"
#include "app/core/setting_enums.h"
#include "platform/cancellable.h"
#include "platform/user_defaults.h"

namespace voltaro::core {

class AppLogger;

// One item of the menu-bar text: its identifier (defined by the status item) and its text.
struct MenubarSegment {
    std::string id;
    std::string text;
    bool operator==(const MenubarSegment&) const = default;
};

class SettingsManager final : public SettingOwner {
public:
    // The standard domain and AppLogger::shared().
    SettingsManager();
    // The logger receives the diagnostic-logging switch.
    SettingsManager(std::string domain, AppLogger& logger);
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;
    ~SettingsManager();

    static SettingsManager& shared();
    static std::shared_ptr<SettingsManager> appInstance();
    static void setAppInstance(const std::shared_ptr<SettingsManager>& instance);

    // Object-level change: called synchronously before any setting changes.
    platform::Cancellable observeWillChange(std::function<void()> handler);

    // Writes each resettable setting's default through its setter. The machine's state that
    // other owners apply from these keys stays as it is: the charge limit and the heat threshold
    // the charge service reads at its start, the MagSafe LED mode the helper shows, and the
    // optimised-charging preference the helper confirmed; as do the keys the settings pages keep.
    void resetToDefaults();
    std::vector<std::string> normalizedPopoverWidgetOrder() const;
    std::vector<MenubarSegment> orderedMenubarSegments(std::vector<MenubarSegment> segments) const;

    // Writes "ShowPercent" into the system battery menu's domain and posts its change notice.
    static void updateSystemBatteryPercentage(bool enabled);

    // The logger that the diagnostic-logging switch turns on and off.
    AppLogger& logger() const { return m_logger; }
    platform::UserDefaults& settingsDefaults() override { return platform::UserDefaults::domain(m_domain); }
    void announceWillChange() override;

    // Declared before the settings: they load from it as they are made.
private:
    std::string m_domain;
    AppLogger& m_logger;
    struct WillChangeObservers;
    std::shared_ptr<WillChangeObservers> m_willChange;

public:
    Setting<std::int64_t> chargeLimit{*this, "chargeLimit", 80, codec::integer()};
    Setting<bool> autoDischargeEnabled{*this, "autoDischarge", true, codec::boolean()};
    Setting<std::int64_t> dischargeTarget{*this, "dischargeTarget", 70, codec::integer()};
    Setting<bool> sailingModeEnabled{*this, "sailingMode", false, codec::boolean()};
    Setting<std::int64_t> sailingRange{*this, "sailingRange", 5, codec::integer()};
    Setting<bool> showDockIcon{*this, "showDockIcon", false, codec::boolean()};
    Setting<AppearanceMode> appearance{*this, "appearance", AppearanceMode::system,
                                       codec::enumeration<AppearanceMode>()};
    Setting<bool> systemMenuBarShowsPercentage{*this, "systemMenuBarShowsPercentage", false, codec::boolean()};
    Setting<bool> reduceTransparency{*this, "reduceTransparency", false, codec::boolean()};
    Setting<MagSafeLEDMode> magsafeLEDMode{*this, "magsafeLEDMode", MagSafeLEDMode::normal,
                                           codec::enumeration<MagSafeLEDMode>()};
    Setting<AppLanguage> appLanguage{*this, "appLanguage", AppLanguage::system, codec::enumeration<AppLanguage>()};
    Setting<bool> showPercentageInIcon{*this, "showPercentageInIcon", false, codec::boolean()};
    Setting<bool> lowPowerColorEnabled{*this, "lowPowerColorEnabled", true, codec::boolean()};
    Setting<bool> showMaxCapacity{*this, "showMaxCapacity", true, codec::boolean()};
    Setting<bool> showMacOSCapacity{*this, "showMacOSCapacity", false, codec::boolean()};
    Setting<bool> showMacOSStatus{*this, "showMacOSStatus", false, codec::boolean()};
    Setting<bool> showCycleCount{*this, "showCycleCount", true, codec::boolean()};
    Setting<bool> showTemperature{*this, "showTemperature", true, codec::boolean()};
    Setting<bool> showTimeRemaining{*this, "showTimeRemaining", true, codec::boolean()};
    Setting<bool> showCurrent{*this, "showCurrent", false, codec::boolean()};
    Setting<bool> showVoltage{*this, "showVoltage", false, codec::boolean()};
    Setting<bool> showPower{*this, "showPower", false, codec::boolean()};
    Setting<bool> showSystemLoad{*this, "showSystemLoad", false, codec::boolean()};
    Setting<bool> showAdapterInfo{*this, "showAdapterInfo", false, codec::boolean()};
    Setting<bool> showAdapterCurrent{*this, "showAdapterCurrent", false, codec::boolean()};
    Setting<bool> showAdapterVoltage{*this, "showAdapterVoltage", false, codec::boolean()};
    Setting<bool> showAdapterPower{*this, "showAdapterPower", false, codec::boolean()};
    Setting<std::int64_t> menuBarItemSpacing{*this, "menuBarItemSpacing", 6, codec::integer()};
    Setting<std::vector<std::string>> menubarItemOrder{*this, "menubarItemOrder", {}, codec::stringList()};
    Setting<bool> hideMenubarIcon{*this, "hideMenubarIcon", false, codec::boolean()};
    Setting<bool> completelyDisableSleep{*this, "completelyDisableSleep", false, codec::boolean()};
    Setting<bool> showChargeLimitStatus{*this, "showChargeLimitStatus", true, codec::boolean()};
    Setting<bool> showSailingStatus{*this, "showSailingStatus", true, codec::boolean()};
    Setting<bool> showCalibrationStatus{*this, "showCalibrationStatus", true, codec::boolean()};
    Setting<bool> showSystemCheck{*this, "showSystemCheck", true, codec::boolean()};
    Setting<double> menuItemSpacing{*this, "menuItemSpacing", 6.0, codec::real()};
    Setting<std::int64_t> updateInterval{*this, "updateInterval", 5, codec::integer()};
    Setting<RightClickBehavior> rightClickBehavior{*this, "rightClickBehavior", RightClickBehavior::openMenu,
                                                   codec::enumeration<RightClickBehavior>()};
    Setting<EnergyUsageThreshold> appsEnergyThreshold{*this, "appsEnergyThreshold", EnergyUsageThreshold::medium,
                                                      codec::enumeration<EnergyUsageThreshold>()};
    Setting<bool> showProcessesInHighUsage{*this, "showProcessesInHighUsage", false, codec::boolean()};
    Setting<bool> showHighUsageInPopover{*this, "showHighUsageInPopover", true, codec::boolean()};
    Setting<bool> showSpecsInPopover{*this, "showSpecsInPopover", true, codec::boolean()};
    Setting<bool> showHealthInPopover{*this, "showHealthInPopover", false, codec::boolean()};
    Setting<bool> showPortsInPopover{*this, "showPortsInPopover", true, codec::boolean()};
    Setting<bool> showPortsTechnicalDetails{*this, "showPortsTechnicalDetails", false, codec::boolean()};
    Setting<bool> showLevelGraphInPopover{*this, "showLevelGraphInPopover", false, codec::boolean()};
    Setting<std::string> popoverStylePreset{*this, "popoverStylePreset", "", codec::text()};
    Setting<bool> popoverAnimationEnabled{*this, "popoverAnimationEnabled", true, codec::boolean()};
    Setting<bool> popoverEditMode{*this, false};
    Setting<std::optional<std::string>> draggingPopoverWidget{*this, std::nullopt};
    Setting<bool> popoverShowPowerMode{*this, "popoverShowPowerMode", false, codec::boolean()};
    Setting<bool> popoverShowTempGraph{*this, "popoverShowTempGraph", false, codec::boolean()};
    Setting<bool> popoverShowWattsGraph{*this, "popoverShowWattsGraph", false, codec::boolean()};
    Setting<bool> popoverShowCapacityGraph{*this, "popoverShowCapacityGraph", false, codec::boolean()};
    Setting<std::vector<std::string>> popoverWidgetOrder{*this, "popoverWidgetOrder", popoverWidgetAllKeys(),
                                                         codec::nonEmptyStringList()};
    Setting<bool> autoCatchUpMissedTasks{*this, "autoCatchUpMissedTasks", true, codec::boolean()};
    Setting<bool> stopChargingOnAppQuit{*this, "stopChargingOnAppQuit", true, codec::boolean()};
    Setting<bool> stopChargingWhenSleeping{*this, "stopChargingWhenSleeping", false, codec::boolean()};
    Setting<bool> showWindowOnLaunch{*this, "showWindowOnLaunch", false, codec::boolean()};
    Setting<bool> lockSettingsWhileSleepDisabled{*this, "lockSettingsWhileSleepDisabled", false, codec::boolean()};
    Setting<DisplayOffPolicy> displayOffWhenInactivePolicy{
        *this, "displayOffWhenInactivePolicy", DisplayOffPolicy::mirrorMacOS, codec::enumeration<DisplayOffPolicy>()};
    Setting<bool> lockScreenWhenClosed{*this, "lockScreenWhenClosed", false, codec::boolean()};
    Setting<LowPowerModePolicy> lowPowerModePolicy{*this, "lowPowerModePolicy", LowPowerModePolicy::alwaysOff,
                                                   codec::enumeration<LowPowerModePolicy>()};
    Setting<LowPowerModePolicy> highPowerModePolicy{*this, "highPowerModePolicy", LowPowerModePolicy::alwaysOff,
                                                    codec::enumeration<LowPowerModePolicy>()};
    Setting<bool> backgroundDashboardRefresh{*this, "backgroundDashboardRefresh", false, codec::boolean()};
    Setting<bool> diagnosticLogging{*this, "diagnosticLogging", false, codec::boolean()};
    Setting<bool> magsafeIndicateChargeLimit{*this, "magsafeIndicateChargeLimit", true, codec::boolean()};
    Setting<bool> magsafeBlinkOrangeOnDischarge{*this, "magsafeBlinkOrangeOnDischarge", true, codec::boolean()};
    Setting<bool> acceptBetaUpdates{*this, "acceptBetaUpdates", false, codec::boolean()};
    Setting<AccentColorChoice> accentColorChoice{*this, "accentColorChoice", AccentColorChoice::system,
                                                 codec::enumeration<AccentColorChoice>()};
    Setting<bool> flipDockEnabled{*this, "flipDockEnabled", false, codec::boolean()};
    Setting<bool> showDesktopPowerGraph{*this, "showDesktopPowerGraph", false, codec::boolean()};
    Setting<bool> disableSystemOptimisedCharging{*this, "disableSystemOptimisedCharging", false, codec::boolean()};
    Setting<bool> flipDockShowsPercentage{*this, "flipDockShowsPercentage", true, codec::boolean()};
    Setting<double> flipDockPositionOffset{*this, "flipDockPositionOffset", 0.0, codec::real()};
    Setting<bool> flipDockShowOnLaunch{*this, "flipDockShowOnLaunch", true, codec::boolean()};
    Setting<bool> autoLaunch{*this, "autoLaunch", false, codec::boolean()};
    Setting<bool> lowPowerModeEnabled{*this, "lowPowerMode", false, codec::boolean()};
    Setting<bool> overheatProtectionEnabled{*this, "overheatProtection", true, codec::boolean()};
    Setting<double> overheatThreshold{*this, "overheatThreshold", 38.0, codec::real()};
    Setting<std::int64_t> backgroundUpdateInterval{*this, "backgroundUpdateInterval", 5, codec::integer()};
    Setting<bool> automaticallyCheckForUpdates{*this, "automaticallyCheckForUpdates", true, codec::boolean()};
    Setting<bool> automaticallyInstallUpdates{*this, "automaticallyInstallUpdates", true, codec::boolean()};
    Setting<std::int64_t> updateCheckInterval{*this, "updateCheckInterval", 86400, codec::integer()};
    Setting<std::optional<platform::Date>> lastUpdateCheckDate{*this, "lastUpdateCheckDate", std::nullopt,
                                                               codec::date()};
    Setting<std::string> skippedUpdateVersion{*this, "skippedUpdateVersion", "", codec::textOrNumber()};
};

}  // namespace voltaro::core
