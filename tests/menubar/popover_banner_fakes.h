/*
 * Implements three of the popover's source interfaces in memory, so a test can set each input and
 * see which actions were asked for. The observable getters hand out a reference to the fake's own
 * field, so setting that field in a test is the change the popover's code receives. Plain getters
 * read their field at the time of the call and announce nothing. Actions either add to a counter
 * or queue the completion they were given. The content holds references into these objects, so
 * they have to outlive it.
 */
#pragma once
// A recording stand-in for the banners' services: completions are kept so a test answers them
// when it wants, from any thread it likes.
#include <string>
#include <vector>

#include "app/menubar/popover_banner_services.h"
#include "app/menubar/popover_high_usage_source.h"
#include "app/menubar/popover_history_source.h"

namespace voltaro::menubar::testing {

class FakeBannerServices final : public PopoverBannerServices {
public:
    platform::Published<bool> showBanner{false};
    platform::Published<std::optional<std::string>> notice;
    platform::Published<bool> connected{false};
    platform::Published<std::optional<std::vector<SystemCheckItem>>> check;
    platform::Published<bool> ready{false};
    platform::Published<bool> dismissed{false};
    bool nativeReady = false;
    bool installed = false;
    // Shown text and `serviceStatus` are separate fields, and neither is derived from the other: a
    // test that needs them to agree sets both.
    std::string status = "未注册";
    bool macOS13 = true;
    int serviceStatus = 0;
    std::optional<std::string> version;
    // Completions are appended in call order, and the fake neither calls nor removes them. A test
    // that answers the second request calls `installs[1]`.
    std::vector<Completion> installs, adminInstalls;
    int retries = 0, loginItemsOpened = 0, successes = 0, batterySettingsOpened = 0, relaunches = 0;

    platform::Published<bool>& shouldShowHelperSetupBanner() override { return showBanner; }
    platform::Published<std::optional<std::string>>& nativeLimitNotice() override { return notice; }
    bool nativeControlReady() const override { return nativeReady; }
    bool isPrivilegedHelperInstalled() const override { return installed; }
    void installPrivilegedHelper(Completion done) override { installs.push_back(std::move(done)); }
    platform::Published<bool>& helperConnected() override { return connected; }
    std::string daemonStatusText() const override { return status; }
    bool serviceManagementAvailable() const override { return macOS13; }
    int daemonServiceStatus() const override { return serviceStatus; }
    void retryConnection() override { ++retries; }
    void installHelperWithAdminPrivileges(Completion done) override { adminInstalls.push_back(std::move(done)); }
    void openLoginItemsSettings() override { ++loginItemsOpened; }
    void helperInstallSuccess() override { ++successes; }
    platform::Published<std::optional<std::vector<SystemCheckItem>>>& systemCheckItems() override { return check; }
    // Joins the titles of the warning items and skips the rest: warnings A and C with a plain item
    // B between them give "A、C" after the fixed opening. With no warning the text ends at the
    // colon.
    std::string systemCheckWarningSummary(const std::vector<SystemCheckItem>& items) const override {
        std::string out;
        for (const auto& item : items)
            if (item.isWarning) out += (out.empty() ? "" : "、") + item.title;
        return "系统设置可能干扰充电控制：" + out;
    }
    void openSystemBatterySettings() override { ++batterySettingsOpened; }
    platform::Published<bool>& updateReadyToInstall() override { return ready; }
    platform::Published<bool>& silentNoticeDismissed() override { return dismissed; }
    std::optional<std::string> latestVersion() const override { return version; }
    void installAndRelaunchNow() override { ++relaunches; }
};

// The battery histories, set by the test.
class FakeHistories final : public PopoverHistorySource {
public:
    platform::Published<std::vector<telemetry::LevelSample>> level;
    platform::Published<std::vector<telemetry::MetricSample>> temperature, watts, capacity;
    platform::Published<std::vector<telemetry::LevelSample>>& levelHistory() override { return level; }
    platform::Published<std::vector<telemetry::MetricSample>>& temperatureHistory() override { return temperature; }
    platform::Published<std::vector<telemetry::MetricSample>>& wattsHistory() override { return watts; }
    platform::Published<std::vector<telemetry::MetricSample>>& capacityHistory() override { return capacity; }
};

class FakeHighUsage final : public PopoverHighUsageSource {
public:
    platform::Published<std::vector<views::HighUsageItem>> apps;
    // Kept apart from `apps`, so a test can tell an empty list that was measured from one that was
    // not measured yet.
    platform::Published<bool> measured{false};
    platform::Published<std::vector<views::HighUsageItem>>& topRankedApps() override { return apps; }
    platform::Published<bool>& hasMeasurement() override { return measured; }
};

}  // namespace voltaro::menubar::testing
