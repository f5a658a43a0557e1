#pragma once
// The banners' port over the application's real services: the charge service and its helper
// link (XPCClient.shared), the notification service, the system check and the update checker.
// It also stands for the updater where the status item asks for the immediate installation.
// A service the application did not make (no system check, no updater) publishes nothing, so
// its banner never shows. Everything runs on the main queue; install completions are passed on
// as they come, and the widget list moves them to the main queue itself.
#include <memory>

#include "app/menubar/popover_banner_services.h"
#include "app/menubar/status_bar_services.h"

namespace platform {
class DaemonService;
}

namespace voltaro {
class XPCClient;
}

namespace voltaro::control {
class ChargeService;
}

namespace voltaro::core {
class NotificationService;
}

namespace voltaro::telemetry {
class SystemCheckService;
struct SystemCheckResult;
}  // namespace voltaro::telemetry

namespace voltaro::updater {
class UpdateChecker;
}

namespace voltaro::menubar {

class PopoverBannerAdapter final : public PopoverBannerServices, public UpdateInstalling {
public:
    struct Services {
        std::shared_ptr<control::ChargeService> charge;
        XPCClient& client;
        core::NotificationService& notifications;
        std::shared_ptr<telemetry::SystemCheckService> systemCheck;  // may be absent
        std::shared_ptr<updater::UpdateChecker> updater;             // may be absent
        // The service-management registration of the helper daemon; absent: never approvable.
        std::shared_ptr<platform::DaemonService> daemon;
        bool serviceManagementAvailable = false;  // macOS 13 or later
    };
    explicit PopoverBannerAdapter(Services services);
    ~PopoverBannerAdapter() override;

    platform::Published<bool>& shouldShowHelperSetupBanner() override;
    platform::Published<std::optional<std::string>>& nativeLimitNotice() override;
    bool nativeControlReady() const override;
    bool isPrivilegedHelperInstalled() const override;
    void installPrivilegedHelper(Completion done) override;
    platform::Published<bool>& helperConnected() override;
    std::string daemonStatusText() const override;
    bool serviceManagementAvailable() const override { return m_services.serviceManagementAvailable; }
    int daemonServiceStatus() const override;
    void retryConnection() override;
    void installHelperWithAdminPrivileges(Completion done) override;
    void openLoginItemsSettings() override;
    void helperInstallSuccess() override;
    platform::Published<std::optional<std::vector<SystemCheckItem>>>& systemCheckItems() override;
    std::string systemCheckWarningSummary(const std::vector<SystemCheckItem>& items) const override;
    void openSystemBatterySettings() override;
    platform::Published<bool>& updateReadyToInstall() override;
    platform::Published<bool>& silentNoticeDismissed() override;
    std::optional<std::string> latestVersion() const override;
    void installAndRelaunchNow() override;

private:
    void checkResultChanged(const std::optional<telemetry::SystemCheckResult>& result);

    Services m_services;
    // The last check's full items: the summary is worded from them, not from the list's view.
    std::unique_ptr<telemetry::SystemCheckResult> m_lastResult;
    platform::Published<std::optional<std::vector<SystemCheckItem>>> m_checkItems;
    // Stand-ins while there is no updater: nothing is ever staged.
    platform::Published<bool> m_neverReady{false};
    platform::Published<bool> m_neverDismissed{false};
    platform::CancellableSet m_cancellables;
};

}  // namespace voltaro::menubar
