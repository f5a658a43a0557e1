#pragma once
// The optimised-charging card without widgets: its texts, the status line of the system's
// state, and the switch's write, which stores the preference only once the helper has
// switched the system feature.
#include <QString>
#include <memory>
#include <optional>

namespace voltaro::control {
class ChargeService;
}
namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::window {

inline constexpr const char* kOptimisedChargingTitle = "优化电池充电";
inline constexpr const char* kOptimisedChargingSubtitle = "系统按使用习惯延缓充满；禁用后由 Voltaro 完全接管充电行为";
inline constexpr const char* kOptimisedChargingSwitch = "禁用优化电池充电";
// The card's line for a read of the system state that failed with the platform's own words.
inline constexpr const char* kSmartChargingReadFailed = "无法读取系统优化电池充电状态";

// "系统当前状态：已开启" or "…已禁用"; none unless the feature is supported and its state known.
std::optional<QString> optimisedChargingStatusLine(std::optional<bool> supported, std::optional<bool> enabled);

// The switch flipped to `disabled`: asks the charge service and stores the preference in the
// completion of a successful request only. The switch goes on showing the stored value.
void flipOptimisedCharging(const std::shared_ptr<control::ChargeService>& chargeService,
                           const std::shared_ptr<core::SettingsManager>& settings, bool disabled);

}  // namespace voltaro::window
