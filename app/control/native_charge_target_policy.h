#pragma once
// NativeChargeTargetPolicy: the two pure rules of the system charge-limit path. Whether a
// battery counts as below the user's limit (the dead zone's entry), and whether a system limit
// found at start is one that a boost of an earlier run left behind.
namespace voltaro::control::NativeChargeTargetPolicy {

// With limit 80: 79.0 and 79.4 are below the target, 79.5 and 80.2 are not.
bool isBelowTarget(double percentage, int chargeLimit);

// True for a user limit u of 80 ... 99 when the system limit is u + 6 (u <= 92), 99 (u >= 93),
// u + 2 (u <= 96) or 100: every target a boost sets, and the raise to 100.
bool isCrashRecoveryBoostLimit(int currentLimit, int storedUserLimit);

// The first boost target for a user limit: L + 6 up to 92, 99 for 93 ... 98, 100 for 99.
int boostTarget(int userLimit);

}  // namespace voltaro::control::NativeChargeTargetPolicy
