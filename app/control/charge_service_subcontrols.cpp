// ChargeService: the places of sailing, heat protection, calibration and the power modes, and
// the system-limit path's two small rules.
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

// FIXME: the sub-controls and power modes are declared; their bodies follow.
void ChargeService::checkOverheatProtection() {}
void ChargeService::checkCalibrationControl() {}
void ChargeService::checkSailingControl() {}
void ChargeService::triggerOverheatProtection() {}
void ChargeService::recoverFromOverheat() {}
void ChargeService::completeCalibration() {}
void ChargeService::enableSailingMode() {}
void ChargeService::disableSailingMode() {}
void ChargeService::setSailingUpperLimit(int value) {
    sailingUpperLimit = value;
    writeDefault("sailingUpperLimit", value);
}
void ChargeService::setSailingLowerLimit(int) {}
void ChargeService::setOverheatProtection(bool) {}
void ChargeService::setOverheatThreshold(double) {}
void ChargeService::setOverheatRecoveryThreshold(double) {}
void ChargeService::startCalibration() {}
void ChargeService::stopCalibration() {}
void ChargeService::setCalibrationDischargeTarget(int) {}
void ChargeService::enableLowPowerMode() {}
void ChargeService::disableLowPowerMode() {}
void ChargeService::toggleLowPowerMode() {}
void ChargeService::sendLowPowerMode(bool) {}
void ChargeService::setLowPowerMode(bool, bool) {}
void ChargeService::refreshLowPowerModeStatus() {
    isLowPowerModeEnabled = m_links.facts.processLowPowerMode && m_links.facts.processLowPowerMode();
}
void ChargeService::setHighPowerMode(bool, bool) {}
void ChargeService::applyHighPowerModeForCurrentSource() {
    if (highPowerTargetsProvider) m_highPowerTargets = highPowerTargetsProvider();
}
void ChargeService::refreshSmartChargingState() {}
void ChargeService::setSystemOptimisedChargingDisabled(bool, std::function<void(bool, std::string)>) {}
void ChargeService::setMagSafeLEDMode(core::MagSafeLEDMode) {}

}  // namespace voltaro::control
