/*
 * Forwards the banners' queries and actions to the services it was given, and answers with neutral
 * values where an optional service is absent. Most calls pass straight through; the system check
 * is the exception. Its results arrive through a subscription, are kept in full in m_lastResult,
 * and are published as a shorter list of titles and flags. systemCheckWarningSummary later goes
 * back from that list to the full records.
 */
#include "app/menubar/popover_banner_adapter.h"

#include <algorithm>

#include "app/control/charge_service.h"
#include "app/control/xpc_client.h"
#include "app/core/notification_service.h"
#include "app/telemetry/system_check_service.h"
#include "app/updater/update_checker.h"
#include "platform/service_management.h"

namespace voltaro::menubar {

// m_lastResult is created in the initializer list, before the subscription, so the callback can
// write through the pointer from its first call. The charge service has no absent case: the
// methods that use it need the pointer set.
PopoverBannerAdapter::PopoverBannerAdapter(Services services)
    : m_services(std::move(services)), m_lastResult(std::make_unique<telemetry::SystemCheckResult>()) {
    if (m_services.systemCheck)
        m_cancellables += m_services.systemCheck->checkResult().sink(
            [this](const std::optional<telemetry::SystemCheckResult>& result) { checkResultChanged(result); });
}

PopoverBannerAdapter::~PopoverBannerAdapter() {
    // The subscription captures a raw this, so it is cancelled before the members it writes to are
    // destroyed.
    m_cancellables.cancelAll();
}

void PopoverBannerAdapter::checkResultChanged(const std::optional<telemetry::SystemCheckResult>& result) {
    if (!result) {
        m_lastResult = std::make_unique<telemetry::SystemCheckResult>();
        // Assigned only when a list is present, so a repeated empty result does not publish again.
        if (m_checkItems.get()) m_checkItems = std::nullopt;
        return;
    }
    *m_lastResult = *result;
    std::vector<SystemCheckItem> items;
    // A status other than enabled becomes false here; the finer distinction survives only in
    // m_lastResult.
    for (const auto& item : result->items)
        items.push_back({item.title, item.status == telemetry::SystemCheckStatus::enabled});
    // An equal list is not published again, although m_lastResult has already taken the new
    // record. A result with no items still differs from nullopt, so it is published as an empty
    // list.
    if (items != m_checkItems.get()) m_checkItems = std::move(items);
}

platform::Published<bool>& PopoverBannerAdapter::shouldShowHelperSetupBanner() {
    return m_services.charge->shouldShowHelperSetupBanner;
}
platform::Published<std::optional<std::string>>& PopoverBannerAdapter::nativeLimitNotice() {
    return m_services.charge->nativeLimitNotice;
}
bool PopoverBannerAdapter::nativeControlReady() const {
    return m_services.charge->nativeControlReady();
}
bool PopoverBannerAdapter::isPrivilegedHelperInstalled() const {
    return m_services.charge->isPrivilegedHelperInstalled();
}
void PopoverBannerAdapter::installPrivilegedHelper(Completion done) {
    m_services.charge->installPrivilegedHelper(std::move(done));
}
void PopoverBannerAdapter::installHelperWithAdminPrivileges(Completion done) {
    m_services.charge->installPrivilegedHelperWithAdmin(std::move(done));
}

platform::Published<bool>& PopoverBannerAdapter::helperConnected() {
    return m_services.client.isConnected;
}
std::string PopoverBannerAdapter::daemonStatusText() const {
    return m_services.client.daemonStatusText();
}
int PopoverBannerAdapter::daemonServiceStatus() const {
    // Both a system without service management and a missing daemon object read as not registered,
    // so status() is not called on a null pointer.
    if (!m_services.serviceManagementAvailable || !m_services.daemon)
        return static_cast<int>(platform::ServiceStatus::NotRegistered);
    return static_cast<int>(m_services.daemon->status());
}
void PopoverBannerAdapter::retryConnection() {
    m_services.client.retryConnection();
}
void PopoverBannerAdapter::openLoginItemsSettings() {
    m_services.client.openLoginItemsSettings();
}
void PopoverBannerAdapter::helperInstallSuccess() {
    m_services.notifications.helperInstallSuccess();
}

platform::Published<std::optional<std::vector<SystemCheckItem>>>& PopoverBannerAdapter::systemCheckItems() {
    return m_checkItems;
}

// The summary of the items the list kept, worded by the check's own rule from their full records.
std::string PopoverBannerAdapter::systemCheckWarningSummary(const std::vector<SystemCheckItem>& items) const {
    telemetry::SystemCheckResult kept;
    kept.checkTime = m_lastResult->checkTime;
    for (const auto& full : m_lastResult->items) {
        // Records are matched by title, so titles must agree exactly with those published. The
        // outcome follows the order of the last check, not of the argument, and a title the last
        // check does not contain adds nothing.
        bool listed = std::any_of(items.begin(), items.end(),
                                  [&](const SystemCheckItem& item) { return item.title == full.title; });
        if (listed) kept.items.push_back(full);
    }
    return kept.warningSummary();
}
void PopoverBannerAdapter::openSystemBatterySettings() {
    if (m_services.systemCheck) m_services.systemCheck->openSystemBatterySettings();
}

platform::Published<bool>& PopoverBannerAdapter::updateReadyToInstall() {
    // The fallback is a member, so the returned reference stays valid as long as the adapter does.
    return m_services.updater ? m_services.updater->isReadyToInstall : m_neverReady;
}
platform::Published<bool>& PopoverBannerAdapter::silentNoticeDismissed() {
    return m_services.updater ? m_services.updater->silentNoticeDismissed : m_neverDismissed;
}
std::optional<std::string> PopoverBannerAdapter::latestVersion() const {
    return m_services.updater ? m_services.updater->latestVersion.get() : std::nullopt;
}
void PopoverBannerAdapter::installAndRelaunchNow() {
    if (m_services.updater) m_services.updater->installAndRelaunchNow();
}

}  // namespace voltaro::menubar
