// ChargeService: the dead-zone boost of the system charge limit. Held at the user's limit, the
// firmware resumes charging only some points below it, so a battery just under the limit sits
// on the adapter without charging. The engine then raises the system limit for a while (to
// 100 when that does not start charging within 20 s) and writes the user's limit back when the
// battery reaches it, the adapter goes or 45 minutes have passed. The user's limit is stored
// while a boost runs, so a boost cut short by a crash is undone at the next start.
#include <cmath>

#include "app/control/charge_service.h"
#include "app/control/native_charge_target_policy.h"
#include "platform/format.h"

namespace voltaro::control {

namespace {

constexpr platform::Duration kBoostEscalateAfter = std::chrono::seconds(20);
constexpr platform::Duration kBoostMaxDuration = std::chrono::seconds(2700);
constexpr double kPowerDeadBandWatts = 0.5;
// How far under the limit the firmware holds a battery without charging: the boost's zone.
// Lower, something else keeps it from charging (a pause that just ended, the inhibit).
constexpr double kDeadZonePoints = 5.0;

// What the boost reads of a battery reading; all false without one.
struct BoostSignals {
    bool pluggedIn = false;
    bool adapterActive = false;
    bool charging = false;
    bool batterySupplying = false;
};

BoostSignals boostSignals(const std::optional<ChargeBatteryReading>& status) {
    if (!status) return {};
    BoostSignals s;
    s.pluggedIn = status->isPluggedIn;
    const double battery = status->batteryChargePower;
    const bool inBand = battery >= -kPowerDeadBandWatts && battery <= kPowerDeadBandWatts;
    if (status->hasLivePowerTelemetry) {
        s.adapterActive = status->adapterInputPower > kPowerDeadBandWatts;
        s.charging =
            battery > kPowerDeadBandWatts || (inBand && status->isCharging && !status->isBatterySupplyingSystem);
        s.batterySupplying = battery < -kPowerDeadBandWatts || (inBand && status->isBatterySupplyingSystem);
    } else {
        s.adapterActive = true;
        s.charging = status->isCharging;
        s.batterySupplying = status->power < -kPowerDeadBandWatts || status->isBatterySupplyingSystem;
    }
    return s;
}

}  // namespace

double ChargeService::currentPercentage() const {
    const auto status = m_links.battery ? m_links.battery->status() : std::nullopt;
    return status ? status->percentage : 0.0;
}

void ChargeService::maintainNativeLimitCharge(double percentage, double) {
    const auto status = m_links.battery ? m_links.battery->status() : std::nullopt;
    const auto signals = boostSignals(status);
    const int limit = chargeLimit.get();
    const auto now = m_runtime.now();
    if (isNativeBoostActive.get()) {
        const auto elapsed = m_nativeBoostStartedAt ? std::optional(now - *m_nativeBoostStartedAt) : std::nullopt;
        if (std::isfinite(percentage) && percentage >= limit - 0.5) return endNativeBoost("已达限额");
        if (!signals.pluggedIn) return endNativeBoost("电源断开");
        if (elapsed && *elapsed > kBoostMaxDuration) return endNativeBoost("超时");
        if (signals.adapterActive && !signals.charging && !signals.batterySupplying && m_lastAppliedNativeLimit < 100 &&
            elapsed && *elapsed >= kBoostEscalateAfter) {
            escalateNativeBoost(100);
        }
        return;
    }
    const bool deadZone = signals.pluggedIn && percentage > 0 && std::isfinite(percentage) && !signals.charging &&
                          limit < 100 && signals.adapterActive && !signals.batterySupplying &&
                          percentage >= limit - kDeadZonePoints && !m_chargeKeyHeld &&
                          NativeChargeTargetPolicy::isBelowTarget(percentage, limit);
    if (deadZone) return beginNativeBoost(NativeChargeTargetPolicy::boostTarget(limit));
    applyNativeChargeLimitIfNeeded();
}

void ChargeService::beginNativeBoost(int target) {
    if (!m_nativeControlReady || isApplying() || isNativeBoostActive.get() || chargeLimit.get() >= target) return;
    if (!claimNativeAttempt(target)) return;
    const int userLimit = chargeLimit.get();
    m_pendingNativeTarget = target;
    // Stored before the target is sent: a crash after the write must still find it.
    writeDefault(kBoostUserLimitKey, userLimit);
    log(platform::formatC("原生上限死区补电：%d%% → 临时 %d%%（当前 %.1f%%）", userLimit, target, currentPercentage()));
    setNativeLimitDirect(target, [target, userLimit](ChargeService& self, const HelperReply& reply) {
        self.m_pendingNativeTarget.reset();
        if (userLimit != self.chargeLimit.get()) {
            // The user changed the limit meanwhile: the boost is superseded, its key is stale.
            platform::ignoreError(self.m_defaults.remove(kBoostUserLimitKey),
                                  "a stale boost key is removed at the next start");
            self.forgetSupersededNativeWrite();
        } else if (reply.success) {
            self.isNativeBoostActive = true;
            self.m_nativeBoostStartedAt = self.m_runtime.now();
            self.isNativeLimitActive = true;
            self.m_lastAppliedNativeLimit = target;
            self.isChargingEnabled = true;
            self.lastError = std::nullopt;
        } else {
            self.lastError = reply.message;
            platform::ignoreError(self.m_defaults.remove(kBoostUserLimitKey),
                                  "a stale boost key is removed at the next start");
        }
        self.updateTargetTrackingState(self.m_links.battery ? self.m_links.battery->status() : std::nullopt);
        self.updateChargeMode();
        self.finishApplying();
    });
}

void ChargeService::escalateNativeBoost(int target) {
    if (!m_nativeControlReady || isApplying() || !isNativeBoostActive.get() || m_lastAppliedNativeLimit >= target)
        return;
    if (!claimNativeAttempt(target)) return;
    m_pendingNativeTarget = target;
    log(platform::formatC("补电升档：%d%% → 临时 %d%%（用户目标 %d%%，当前 %.1f%%）", m_lastAppliedNativeLimit, target,
                          chargeLimit.get(), currentPercentage()));
    setNativeLimitDirect(target, [target](ChargeService& self, const HelperReply& reply) {
        self.m_pendingNativeTarget.reset();
        if (reply.success) {
            self.m_lastAppliedNativeLimit = target;
            self.isNativeLimitActive = true;
            self.isChargingEnabled = true;
            self.lastError = std::nullopt;
        } else {
            self.lastError = reply.message;
        }
        self.updateChargeMode();
        self.finishApplying();
    });
}

void ChargeService::endNativeBoost(const char* reason) {
    if (!isNativeBoostActive.get()) return;
    endNativeBoostBookkeeping();
    m_lastAppliedNativeLimit = -1;
    log(platform::formatC("补电结束（%s），恢复系统上限 %d%%", reason, chargeLimit.get()));
    updateTargetTrackingState(m_links.battery ? m_links.battery->status() : std::nullopt);
    applyNativeChargeLimitIfNeeded();
    updateChargeMode();
}

}  // namespace voltaro::control
