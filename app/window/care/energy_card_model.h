#pragma once
// The energy page's cards without widgets: the policy labels and their per-source switches,
// the power read-outs, the high-usage texts, and the low-power choice, whose two requests are
// sequenced by an object of its own that lives until the second has been sent, so leaving the
// page in between drops nothing.
#include <QColor>
#include <QString>
#include <memory>
#include <utility>
#include <vector>

#include "app/control/charge_service.h"
#include "app/core/setting_enums.h"
#include "platform/cancellable.h"

namespace voltaro::core {
class SettingsManager;
}
namespace voltaro::telemetry {
struct BatteryStatus;
}

namespace voltaro::window {

inline constexpr const char* kEnergyCardTitle = "能源管理";
inline constexpr const char* kEnergyCardSubtitle = "低电量模式与能耗优化";
inline constexpr const char* kLowPowerRowLabel = "低电量模式";
inline constexpr const char* kHighPowerRowLabel = "高功率模式";
inline constexpr const char* kHighPowerActiveLine = "高功率模式已激活：充电限制已解除，电池充满后全速直通";
inline constexpr const char* kPolicyExplanation = "四种策略底层映射到系统分电源保存的开关，电源切换时由系统自动应用。";
inline constexpr const char* kRefreshSystemSettings = "刷新系统设置";
inline constexpr const char* kLowPowerOnBanner = "低电量模式已开启，系统性能已降低";
inline constexpr const char* kBackgroundRefreshTitle = "后台仪表板更新";
inline constexpr const char* kBackgroundRefreshCaption = "开启后即使设置窗口关闭，仪表板曲线的历史数据也会持续采样记录";
inline constexpr const char* kPowerRowLabel = "当前功耗";
inline constexpr int kPolicyPickerWidth = 190;

QString lowPowerPolicyLabel(core::LowPowerModePolicy policy);
// (on battery, on adapter) of a policy.
std::pair<bool, bool> policySwitches(core::LowPowerModePolicy policy);
// The policy the system's two switches stand for.
core::LowPowerModePolicy policyFromSwitches(bool onBattery, bool onAdapter);
control::HighPowerTargets highPowerTargetsFor(core::LowPowerModePolicy policy);
bool lowPowerPickerEnabled(bool settingsAvailable, bool updating);
// A later change of the high-power setting: where high-power mode applies, and the present
// power source's target at once.
void applyHighPowerPolicy(control::ChargeService& chargeService, core::LowPowerModePolicy policy);

// The first matching rule: discharging, charging, live input, or only connected.
QString powerStatusText(const telemetry::BatteryStatus& status);
// "充满时间" while charging, "剩余时间" otherwise.
QString timeRowLabel(bool isCharging);

// The high-usage settings card.
inline constexpr const char* kHighUsageTitle = "高功耗的应用程序";
inline constexpr const char* kHighUsageSubtitle = "按系统能耗记账统计，口径与 macOS 的 energy impact 一致";
inline constexpr const char* kThresholdHeading = "显示上方应用";
inline constexpr const char* kThresholdExplanation =
    "低使用率会列出更多应用；中等使用量与 macOS 自己的能耗报告接近；高使用率只保留最耗电的应用。";
inline constexpr const char* kShowProcessesToggle = "显示进程（不再按应用合并）";
inline constexpr const char* kShowInPopoverToggle = "在菜单栏弹层中显示";
inline constexpr std::size_t kHighUsageLimit = 6;
QString energyThresholdLabel(core::EnergyUsageThreshold threshold);

// A low-power choice in progress: stores the policy, sends the battery request, and sends the
// adapter request once no request is in flight any more, whatever the first one's outcome.
// While it waits, the service's in-flight flag holds it (through its subscription), so it
// outlives the card that started it and goes with the service; it never blocks.
class LowPowerPolicyRequest : public std::enable_shared_from_this<LowPowerPolicyRequest> {
public:
    static void start(const std::shared_ptr<control::ChargeService>& chargeService, core::SettingsManager* settings,
                      core::LowPowerModePolicy policy);

    struct Private {};
    LowPowerPolicyRequest(Private, std::weak_ptr<control::ChargeService> chargeService,
                          std::vector<std::pair<bool, bool>> steps);

private:
    void pump(const std::shared_ptr<LowPowerPolicyRequest>& self);

    std::weak_ptr<control::ChargeService> m_chargeService;
    std::vector<std::pair<bool, bool>> m_steps;  // (enabled, onBattery), in order
    std::size_t m_next = 0;
    // Holds the request through its handler while it waits; dropped with the service.
    platform::Cancellable m_waiting;
    bool m_isWaiting = false;
};

}  // namespace voltaro::window
