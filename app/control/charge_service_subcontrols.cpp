// ChargeService: the places of sailing, heat protection, calibration and the power modes, and
// the system-limit path's two small rules. The engine calls them on the branches their work
// names; until that work lands they answer neutrally.
#include "app/control/charge_service.h"
#include "app/control/native_charge_target_policy.h"

namespace voltaro::control {

void ChargeService::setNativeLinkDisabled(bool disabled) {
    if (disabled == isNativeLinkDisabled.get()) return;
    isNativeLinkDisabled = disabled;
    writeDefault("isNativeLinkDisabled", disabled);
}

bool ChargeService::isNativeBelowTarget(double percentage, int limit) const {
    return NativeChargeTargetPolicy::isBelowTarget(percentage, limit);
}

// FIXME: heat protection, calibration and sailing come with their own work; heat protection
// never pauses, and calibration and sailing never start, until then.
void ChargeService::checkOverheatProtection() {}
void ChargeService::checkCalibrationControl() {}
void ChargeService::checkSailingControl() {}
void ChargeService::setSailingUpperLimit(int value) {
    sailingUpperLimit = value;
    writeDefault("sailingUpperLimit", value);
}

// FIXME: the per-source low-power settings and the high-power mode come with the power-mode
// work; the targets provider is already asked so the delegate's policy is current when it lands.
void ChargeService::refreshLowPowerModeStatus() {
    isLowPowerModeEnabled = m_links.facts.processLowPowerMode && m_links.facts.processLowPowerMode();
}
void ChargeService::applyHighPowerModeForCurrentSource() {
    if (highPowerTargetsProvider) m_highPowerTargets = highPowerTargetsProvider();
}

}  // namespace voltaro::control
