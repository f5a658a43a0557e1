#pragma once
// The system check: whether something outside the application works against its charge
// control (a charge limit in the system's own battery settings, the system's optimised battery
// charging, another charge-limiting tool that is running). Three small checks run on the global
// user-initiated queue; their result, with its fixed three items, is published on the main
// thread. Only the newest check publishes; `isChecking` ends with its result or after 5 s,
// whichever comes first, and a result that arrives later is still published. Main thread only;
// create with create(), which starts the first check; queued work holds the service weakly.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/telemetry/battery_settings_detector.h"
#include "platform/executor.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/workspace.h"

namespace voltaro::telemetry {

enum class SystemCheckStatus { enabled, disabled, uncertain };
// "开启", "关闭", "未知"; an unrecognised raw value gives none.
std::string rawValue(SystemCheckStatus status);
std::optional<SystemCheckStatus> systemCheckStatus(std::string_view raw);

struct SystemCheckItem {
    std::string title;
    std::string description;
    SystemCheckStatus status = SystemCheckStatus::uncertain;
    std::string impactDescription;
    std::optional<std::string> summaryText;
    bool operator==(const SystemCheckItem&) const = default;
};

struct SystemCheckResult {
    std::vector<SystemCheckItem> items;  // charge limit, optimised charging, other charge tools
    platform::Date checkTime;
    bool hasWarnings() const;
    // The banner text: one warning's own summary, else the warning titles in 「…」.
    std::string warningSummary() const;
    bool operator==(const SystemCheckResult&) const = default;
};

// What the checks read; the defaults are the detector and the installed workspace.
struct SystemCheckSources {
    std::function<std::optional<ChargeLimitDetectionResult>()> chargeLimit =
        &BatterySettingsDetector::detectViaPowerdPlist;
    std::function<std::optional<OptimizedChargingDetectionResult>()> optimizedCharging =
        &BatterySettingsDetector::detectOptimizedCharging;
    std::function<std::vector<platform::RunningApplicationInfo>()> runningApplications = [] {
        return platform::workspace().runningApplications();
    };
};

class SystemCheckService : public std::enable_shared_from_this<SystemCheckService> {
public:
    using Sources = SystemCheckSources;

    // The other charge tool's professional edition.
    static constexpr const char* kOtherToolBundleIdentifier = "com.tidecap.tidecap-pro";
    static constexpr const char* kBatterySettingsURL = "x-apple.systempreferences:com.apple.Battery-Settings.extension";
    static constexpr platform::Duration kTimeout = std::chrono::milliseconds(5000);

    static std::shared_ptr<SystemCheckService> create(platform::Runtime& runtime, Sources sources = Sources());

    platform::Published<std::optional<SystemCheckResult>>& checkResult() { return m_checkResult; }
    platform::Published<bool>& isChecking() { return m_isChecking; }
    int checkGeneration() const { return m_checkGeneration; }

    // True while the application itself owns the system charge limit; read when a check starts.
    void setNativeLimitOwnershipProvider(std::function<bool()> provider) {
        m_nativeLimitOwnershipProvider = std::move(provider);
    }
    void performCheck();
    void openSystemBatterySettings();

    // The three items, as the work builds them.
    static SystemCheckItem chargeLimitItem(const std::optional<ChargeLimitDetectionResult>& detection, bool ownedByApp);
    static SystemCheckItem optimizedChargingItem(const std::optional<OptimizedChargingDetectionResult>& detection);
    static SystemCheckItem otherToolsItem(const std::vector<platform::RunningApplicationInfo>& running);

private:
    SystemCheckService(platform::Runtime& runtime, Sources sources)
        : m_runtime(runtime), m_sources(std::move(sources)) {}

    platform::Runtime& m_runtime;
    Sources m_sources;
    platform::Published<std::optional<SystemCheckResult>> m_checkResult;
    platform::Published<bool> m_isChecking{false};
    std::function<bool()> m_nativeLimitOwnershipProvider;
    int m_checkGeneration = 0;
    platform::WorkItem m_timeoutWorkItem;
};

}  // namespace voltaro::telemetry
