#pragma once
// What the popover's banners use of the charge service, the helper link, the system check and
// the updater, as one narrow port. The application adapts its services; tests give a
// recording stand-in. Completions may arrive on any thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/menubar/popover_widget_list_model.h"
#include "platform/published.h"

namespace voltaro::menubar {

class PopoverBannerServices {
public:
    using Completion = std::function<void(bool success, std::string message)>;
    virtual ~PopoverBannerServices() = default;

    // ChargeService
    virtual platform::Published<bool>& shouldShowHelperSetupBanner() = 0;
    virtual platform::Published<std::optional<std::string>>& nativeLimitNotice() = 0;
    virtual bool nativeControlReady() const = 0;
    virtual bool isPrivilegedHelperInstalled() const = 0;
    virtual void installPrivilegedHelper(Completion done) = 0;
    // XPCClient
    virtual platform::Published<bool>& helperConnected() = 0;
    virtual std::string daemonStatusText() const = 0;
    virtual bool serviceManagementAvailable() const = 0;  // macOS 13 or later
    virtual int daemonServiceStatus() const = 0;          // 2: requires approval
    virtual void retryConnection() = 0;
    virtual void installHelperWithAdminPrivileges(Completion done) = 0;
    virtual void openLoginItemsSettings() = 0;
    // NotificationService
    virtual void helperInstallSuccess() = 0;
    // SystemCheckService, with the result's items
    virtual platform::Published<std::optional<std::vector<SystemCheckItem>>>& systemCheckItems() = 0;
    virtual std::string systemCheckWarningSummary(const std::vector<SystemCheckItem>& items) const = 0;
    virtual void openSystemBatterySettings() = 0;
    // UpdateChecker
    virtual platform::Published<bool>& updateReadyToInstall() = 0;
    virtual platform::Published<bool>& silentNoticeDismissed() = 0;
    virtual std::optional<std::string> latestVersion() const = 0;
    virtual void installAndRelaunchNow() = 0;
};

}  // namespace voltaro::menubar
