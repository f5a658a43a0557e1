/*
 * Turns the energy page's state into text and carries a low-power choice through to the charge
 * service. The label, switch and target functions are plain conversions between a policy and its
 * battery and adapter flags. A choice takes a longer path: start() stores the policy and queues
 * two steps, and pump() sends them in order, called again by changes of the service's in-flight
 * flag until the queue is used up.
 */
#include "app/window/care/energy_card_model.h"

#include <cmath>

#include "app/core/settings_manager.h"
#include "app/telemetry/battery_status.h"
#include "platform/format.h"

namespace voltaro::window {

using core::LowPowerModePolicy;

QString lowPowerPolicyLabel(LowPowerModePolicy policy) {
    switch (policy) {
        case LowPowerModePolicy::alwaysOff:
            return "始终关闭";
        case LowPowerModePolicy::alwaysOn:
            return "始终开启";
        case LowPowerModePolicy::batteryOnly:
            return "仅使用电池时";
        case LowPowerModePolicy::adapterOnly:
            return "仅使用电源适配器时";
    }
    return "始终关闭";
}

std::pair<bool, bool> policySwitches(LowPowerModePolicy policy) {
    const bool battery = policy == LowPowerModePolicy::alwaysOn || policy == LowPowerModePolicy::batteryOnly;
    const bool adapter = policy == LowPowerModePolicy::alwaysOn || policy == LowPowerModePolicy::adapterOnly;
    return {battery, adapter};
}

// The inverse of policySwitches. Both flags are tested together first, since either single test
// would also match that case. (true, false) gives batteryOnly, which converts back to (true,
// false).
LowPowerModePolicy policyFromSwitches(bool onBattery, bool onAdapter) {
    if (onBattery && onAdapter) return LowPowerModePolicy::alwaysOn;
    if (onBattery) return LowPowerModePolicy::batteryOnly;
    if (onAdapter) return LowPowerModePolicy::adapterOnly;
    return LowPowerModePolicy::alwaysOff;
}

control::HighPowerTargets highPowerTargetsFor(LowPowerModePolicy policy) {
    const auto [battery, adapter] = policySwitches(policy);
    return {battery, adapter};
}

bool lowPowerPickerEnabled(bool settingsAvailable, bool updating) {
    return settingsAvailable && !updating;
}

void applyHighPowerPolicy(control::ChargeService& chargeService, LowPowerModePolicy policy) {
    const auto targets = highPowerTargetsFor(policy);
    chargeService.setHighPowerMode(targets.battery, targets.adapter);
}

// One decimal and a point as separator, whatever the locale.
QString powerStatusText(const telemetry::BatteryStatus& status) {
    auto text = [](const std::string& formatted) { return QString::fromStdString(formatted); };
    // The wording already tells the direction, so the sign is dropped: a reading of -8.24 shows as
    // 8.2 W.
    if (!status.isPluggedIn) return text(platform::formatC("放电中 · %.1f W", std::fabs(status.power)));
    // A negative reading while charging is shown as 0.0 W.
    if (status.isCharging) return text(platform::formatC("充电中 · %.1f W", status.power < 0 ? 0.0 : status.power));
    if (status.hasLivePowerTelemetry)
        return text(platform::formatC("电源已连接 · 实际输入 %.1f W", status.adapterInputPower));
    return "电源已连接";
}

QString timeRowLabel(bool isCharging) {
    return isCharging ? "充满时间" : "剩余时间";
}

QString energyThresholdLabel(core::EnergyUsageThreshold threshold) {
    switch (threshold) {
        case core::EnergyUsageThreshold::low:
            return "低使用率";
        case core::EnergyUsageThreshold::medium:
            return "中等使用量（macOS 默认值）";
        case core::EnergyUsageThreshold::high:
            return "高使用率";
    }
    return "中等使用量（macOS 默认值）";
}

LowPowerPolicyRequest::LowPowerPolicyRequest(Private, std::weak_ptr<control::ChargeService> chargeService,
                                             std::vector<std::pair<bool, bool>> steps)
    : m_chargeService(std::move(chargeService)), m_steps(std::move(steps)) {}

void LowPowerPolicyRequest::start(const std::shared_ptr<control::ChargeService>& chargeService,
                                  core::SettingsManager* settings, LowPowerModePolicy policy) {
    // Stored before the service is checked, so the choice is kept even when there is no service to
    // send it to.
    if (settings) settings->lowPowerModePolicy = policy;
    if (!chargeService) return;
    const auto [battery, adapter] = policySwitches(policy);
    // Battery step first, then adapter: adapterOnly queues (false, true) and then (true, false).
    auto request = std::make_shared<LowPowerPolicyRequest>(
        Private{}, chargeService, std::vector<std::pair<bool, bool>>{{battery, true}, {adapter, false}});
    request->pump(request);
}

// Sends every step the service takes now; a step it ignores (no settings read yet) still
// counts as made. Waits for the flag to fall while a request is in flight.
void LowPowerPolicyRequest::pump(const std::shared_ptr<LowPowerPolicyRequest>& self) {
    auto service = m_chargeService.lock();
    if (!service) return;
    while (m_next < m_steps.size() && !service->isUpdatingLowPowerMode.get()) {
        // The index moves on before the call, so if the call changes the flag and re-enters pump()
        // through the subscription, the same step is not sent twice.
        const auto [enabled, onBattery] = m_steps[m_next++];
        service->setLowPowerMode(enabled, onBattery);
    }
    if (m_next == m_steps.size()) {
        // Ends the ownership loop in which the request holds the subscription and its handler
        // holds the request.
        m_waiting.cancel();
        return;
    }
    // One subscription serves the whole wait; later passes come in through it.
    if (m_isWaiting) return;
    m_isWaiting = true;
    m_waiting = service->isUpdatingLowPowerMode.sink(
        [self](bool) {
            // Cancelling inside pump() may destroy this handler with its captured pointer; the
            // local copy keeps the request alive until pump() returns.
            auto keep = self;
            keep->pump(keep);
        },
        {.dropFirst = true});
}

}  // namespace voltaro::window
