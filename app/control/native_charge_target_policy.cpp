/*
 * Compares a reading or a system limit with the user's limit, without state; the recovery test
 * repeats boostTarget()'s offsets, so both must change together.
 */
#include "app/control/native_charge_target_policy.h"

#include <cmath>

namespace voltaro::control::NativeChargeTargetPolicy {

bool isBelowTarget(double percentage, int chargeLimit) {
    // Negated so that NaN, which fails the comparison, is refused together with zero and negative
    // readings.
    if (!(percentage > 0) || !std::isfinite(percentage) || chargeLimit >= 100) return false;
    if (percentage <= chargeLimit - 1) return true;
    return std::round(percentage) < chargeLimit;
}

bool isCrashRecoveryBoostLimit(int currentLimit, int storedUserLimit) {
    const int u = storedUserLimit;
    if (u < 80 || u > 99) return false;
    return (u <= 92 && currentLimit == u + 6) || (u >= 93 && currentLimit == 99) ||
           (u <= 96 && currentLimit == u + 2) || currentLimit == 100;
}

int boostTarget(int userLimit) {
    if (userLimit <= 92) return userLimit + 6;
    if (userLimit <= 98) return 99;
    return 100;
}

}  // namespace voltaro::control::NativeChargeTargetPolicy
