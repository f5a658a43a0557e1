/*
 * Handles what surrounds the published settings: construction, lookup of the application's
 * instance, change observers, the bulk reset, and ordering helpers for the menu bar and the
 * popover. Creation loads the settings first, then removes a legacy key and attaches effects that
 * carry two switches to the logger and to the system battery menu. Observers sit in a shared block
 * that cancel tokens refer to weakly, so the store and its tokens may be destroyed in either
 * order.
 */
#include "app/core/settings_manager.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "app/core/app_logger.h"
#include "platform/darwin_notify.h"

namespace voltaro::core {

namespace {

constexpr const char* kBatteryMenuDomain = "com.apple.menuextra.battery";
constexpr const char* kShowPercentKey = "ShowPercent";
constexpr const char* kShowPercentDidChange = "com.apple.menuextra.battery.ShowPercentDidChange";
constexpr const char* kLegacyMenuBarStyleKey = "menuBarStyle";

// Guards only the weak pointer below; the settings themselves have no lock here.
std::mutex g_instanceMutex;
std::weak_ptr<SettingsManager> g_appInstance;

}  // namespace

struct SettingsManager::WillChangeObservers {
    std::map<std::uint64_t, std::function<void()>> handlers;
    std::uint64_t nextId = 0;
};

SettingsManager::SettingsManager() : SettingsManager(platform::UserDefaults::kStandardDomain, AppLogger::shared()) {}

SettingsManager::SettingsManager(std::string domain, AppLogger& logger)
    : m_domain(std::move(domain)), m_logger(logger), m_willChange(std::make_shared<WillChangeObservers>()) {
    // The members above load in their initialisers; the legacy key goes once per creation.
    platform::ignoreError(settingsDefaults().remove(kLegacyMenuBarStyleKey), "a stale key that nothing reads");
    diagnosticLogging.setEffect([this](const bool& on) { m_logger.setEnabled(on); });
    systemMenuBarShowsPercentage.setEffect([](const bool& on) { updateSystemBatteryPercentage(on); });
}

SettingsManager::~SettingsManager() = default;

SettingsManager& SettingsManager::shared() {
    static SettingsManager* instance = new SettingsManager();  // lives for the process
    return *instance;
}

// Gives null when no instance was set or its last owner has let go. A caller that holds the result
// keeps the store alive meanwhile.
std::shared_ptr<SettingsManager> SettingsManager::appInstance() {
    std::lock_guard lock(g_instanceMutex);
    return g_appInstance.lock();
}

// Takes no ownership: the caller must keep its shared pointer, or later lookups give null.
void SettingsManager::setAppInstance(const std::shared_ptr<SettingsManager>& instance) {
    std::lock_guard lock(g_instanceMutex);
    g_appInstance = instance;
}

platform::Cancellable SettingsManager::observeWillChange(std::function<void()> handler) {
    // Ids only grow, so cancelling an old token cannot remove a newer handler, and the map runs
    // handlers in the order they were registered.
    auto id = m_willChange->nextId++;
    m_willChange->handlers.emplace(id, std::move(handler));
    std::weak_ptr<WillChangeObservers> weak = m_willChange;
    return platform::Cancellable([weak, id] {
        if (auto observers = weak.lock()) observers->handlers.erase(id);
    });
}

void SettingsManager::announceWillChange() {
    if (m_willChange->handlers.empty()) return;
    // Erasing from the live map would invalidate the loop's iterator. With the copy, changes made
    // by handlers count from the next announcement: if handler 0 cancels handler 1, handler 1
    // still runs this round.
    auto handlers = m_willChange->handlers;  // a handler may cancel itself
    for (auto& [id, handler] : handlers) handler();
}

void SettingsManager::updateSystemBatteryPercentage(bool enabled) {
    auto& suite = platform::UserDefaults::domain(kBatteryMenuDomain);
    platform::ignoreError(suite.set(kShowPercentKey, enabled), "a suite that cannot be written skips the write");
    // Posted after the write so that a listener rereading the key finds the new value; it goes out
    // even when the write failed.
    platform::distributedNotifications().post(platform::DistributedNotification{kShowPercentDidChange, {}, {}});
}

// The list is kept by hand, so a new setting stays untouched here until its reset is added. Resets
// run one after another, so code reacting to an early one can still see old values in later
// settings.
void SettingsManager::resetToDefaults() {
    autoDischargeEnabled.reset();
    dischargeTarget.reset();
    sailingModeEnabled.reset();
    sailingRange.reset();
    showDockIcon.reset();
    appearance.reset();
    systemMenuBarShowsPercentage.reset();
    reduceTransparency.reset();
    appLanguage.reset();
    showPercentageInIcon.reset();
    lowPowerColorEnabled.reset();
    showMaxCapacity.reset();
    showMacOSCapacity.reset();
    showMacOSStatus.reset();
    showCycleCount.reset();
    showTemperature.reset();
    showTimeRemaining.reset();
    showCurrent.reset();
    showVoltage.reset();
    showPower.reset();
    showSystemLoad.reset();
    showAdapterInfo.reset();
    showChargeLimitStatus.reset();
    showSailingStatus.reset();
    showCalibrationStatus.reset();
    showSystemCheck.reset();
    menuItemSpacing.reset();
    updateInterval.reset();
    rightClickBehavior.reset();
    menubarItemOrder.reset();
    hideMenubarIcon.reset();
    completelyDisableSleep.reset();
    flipDockEnabled.reset();
    showDesktopPowerGraph.reset();
    flipDockShowsPercentage.reset();
    flipDockPositionOffset.reset();
    flipDockShowOnLaunch.reset();
    autoLaunch.reset();
    lowPowerModeEnabled.reset();
    overheatProtectionEnabled.reset();
    backgroundUpdateInterval.reset();
    automaticallyCheckForUpdates.reset();
    automaticallyInstallUpdates.reset();
    updateCheckInterval.reset();
    lastUpdateCheckDate.reset();
    skippedUpdateVersion.reset();
    acceptBetaUpdates.reset();
    accentColorChoice.reset();
    stopChargingOnAppQuit.reset();
    stopChargingWhenSleeping.reset();
    showWindowOnLaunch.reset();
    lockSettingsWhileSleepDisabled.reset();
    displayOffWhenInactivePolicy.reset();
    lockScreenWhenClosed.reset();
    lowPowerModePolicy.reset();
    highPowerModePolicy.reset();
    backgroundDashboardRefresh.reset();
    diagnosticLogging.reset();
    magsafeIndicateChargeLimit.reset();
    magsafeBlinkOrangeOnDischarge.reset();
    popoverEditMode.reset();
    popoverShowPowerMode.reset();
    popoverShowTempGraph.reset();
    popoverShowWattsGraph.reset();
    popoverShowCapacityGraph.reset();
    showPortsInPopover.reset();
    showPortsTechnicalDetails.reset();
    popoverWidgetOrder.reset();
}

// Stored keys that are still known come first, in their stored order, then the missing ones in
// default order; the setting itself is not rewritten. With known keys a, b, c and a stored c, x,
// a, the result is c, a, b.
std::vector<std::string> SettingsManager::normalizedPopoverWidgetOrder() const {
    const auto& all = popoverWidgetAllKeys();
    std::vector<std::string> out;
    for (const auto& entry : popoverWidgetOrder.get())
        if (std::find(all.begin(), all.end(), entry) != all.end()) out.push_back(entry);
    for (const auto& key : all)
        if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
    return out;
}

std::vector<MenubarSegment> SettingsManager::orderedMenubarSegments(std::vector<MenubarSegment> segments) const {
    const auto& order = menubarItemOrder.get();
    if (order.empty()) return segments;
    std::unordered_map<std::string, std::size_t> rank;
    // The order a, b, a ranks b at 1 and a at 2, so b comes first.
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = i;  // the last position counts
    auto rankOf = [&](const MenubarSegment& s) {
        auto it = rank.find(s.id);
        // Segments the order does not name share the largest rank, so they go last, and the stable
        // sort keeps their incoming order.
        return it == rank.end() ? std::numeric_limits<std::size_t>::max() : it->second;
    };
    std::stable_sort(segments.begin(), segments.end(),
                     [&](const MenubarSegment& a, const MenubarSegment& b) { return rankOf(a) < rankOf(b); });
    return segments;
}

}  // namespace voltaro::core
