// ChargeService: the places of the system charge-limit path, sailing, heat protection,
// calibration and the power modes. The engine calls them on the branches their work names;
// until that work lands they answer neutrally, and the system-limit path reports itself
// unsupported (ChargePlatformFacts), so none of its branches is taken.
#include <cmath>

#include "app/control/charge_service.h"

namespace voltaro::control {

void ChargeService::setNativeLinkDisabled(bool disabled) {
    if (disabled == isNativeLinkDisabled.get()) return;
    isNativeLinkDisabled = disabled;
    writeDefault("isNativeLinkDisabled", disabled);
}

// With limit 80: 79.0 and 79.4 are below the target, 79.5 and 80.2 are not.
bool ChargeService::isNativeBelowTarget(double percentage, int limit) const {
    if (!(percentage > 0) || !std::isfinite(percentage) || limit >= 100) return false;
    if (percentage <= limit - 1) return true;
    return std::round(percentage) < limit;
}

// FIXME: the system charge-limit engine (first read and adoption, writes, comparison,
// dead-zone boost) comes with the system-limit work; the path is unsupported until then.
void ChargeService::initializeNativeChargeControl() {}
void ChargeService::reconcileNativeChargeLimitIfNeeded() {}
void ChargeService::applyNativeChargeLimitIfNeeded() {}
void ChargeService::performEnableChargingNative() {}
void ChargeService::performDisableChargingNative() {}
void ChargeService::maintainNativeLimitCharge(double, double) {}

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
