/*
 * Turns what is known of the system feature into a line of text, and passes a switch flip to the
 * charge service, storing the preference once that service reports success.
 */
#include "app/window/care/optimised_charging_card_model.h"

#include "app/control/charge_service.h"
#include "app/core/settings_manager.h"

namespace voltaro::window {

std::optional<QString> optimisedChargingStatusLine(std::optional<bool> supported, std::optional<bool> enabled) {
    // An unread support flag, no support and an unknown state all give no line; supported with
    // enabled = false gives "已禁用".
    if (!supported || !*supported || !enabled) return std::nullopt;
    return QString("系统当前状态：") + (*enabled ? "已开启" : "已禁用");
}

void flipOptimisedCharging(const std::shared_ptr<control::ChargeService>& chargeService,
                           const std::shared_ptr<core::SettingsManager>& settings, bool disabled) {
    if (!chargeService) return;
    // The completion may run after the settings are gone. The weak pointer does not prolong their
    // life, and the store is then skipped.
    std::weak_ptr<core::SettingsManager> weak = settings;
    // The failure text is the service's published message; the card shows that one.
    chargeService->setSystemOptimisedChargingDisabled(disabled, [weak, disabled](bool success, const std::string&) {
        if (!success) return;
        if (auto store = weak.lock()) store->disableSystemOptimisedCharging = disabled;
    });
}

}  // namespace voltaro::window
