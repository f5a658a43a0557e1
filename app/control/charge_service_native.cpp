// ChargeService: the system charge-limit path. On machines whose system enforces its own charge
// limit (80 ... 100 %) the engine holds the user's limit by setting that limit instead of the
// SMC charge inhibit; a forced discharge still goes through the helper. This file reads and
// adopts the system limit, writes and releases it, compares it with what was applied and
// re-asserts the user's limit against other tools, and ends the path at quit.
#include "app/control/charge_service.h"
#include "app/control/native_charge_target_policy.h"
#include "platform/format.h"

namespace voltaro::control {

namespace {

constexpr platform::Duration kNativeProbeInterval = std::chrono::seconds(10);
constexpr platform::Duration kNativeReconcileInterval = std::chrono::seconds(10);
constexpr int kNativeMaxReassertAttempts = 3;
const std::string kForeignLimitNoticePrefix = "系统充电上限为 ";

std::optional<int> storedBoostUserLimit(const platform::UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value || !value->isInt()) return std::nullopt;
    return static_cast<int>(value->intValue());
}

}  // namespace

void ChargeService::readNativeStateDirect(std::function<void(ChargeService&, const NativeLimitReading&)> handle,
                                          InFlight ChargeService::*flight) {
    auto done =
        beginRequest<NativeLimitReading>(flight,
                                         [handle, flight](ChargeService& self, const NativeLimitReading& reading) {
                                             self.endRequest(flight);
                                             handle(self, reading);
                                         },
                                         {"系统充电接口未应答，结束本次请求", "系统充电接口响应超时"});
    m_links.nativeLimit->read(std::move(done));
}

// Takes the single-writer slot (isApplying); the handler ends it with finishApplying().
void ChargeService::setNativeLimitDirect(int limit, std::function<void(ChargeService&, const HelperReply&)> handle) {
    auto done = beginRequest<HelperReply>(&ChargeService::m_applying, std::move(handle),
                                          {"系统充电接口未应答，结束本次写入", "系统充电接口响应超时"});
    m_links.nativeLimit->set(limit, std::move(done));
}

void ChargeService::initializeNativeChargeControl() {
    if (!isNativeChargeLimitSupported() || m_nativeProbe.active) return;
    const auto now = m_runtime.now();
    if (m_lastNativeProbeAt && now - *m_lastNativeProbeAt < kNativeProbeInterval) return;
    m_lastNativeProbeAt = now;
    readNativeStateDirect(
        [](ChargeService& self, const NativeLimitReading& reading) {
            if (self.m_cleanedUp) return;
            if (!reading.success) {
                self.nativeLimitNotice = "无法确认系统充电上限：" + reading.message;
                return;
            }
            self.nativeLimitNotice = std::nullopt;
            self.m_nativeControlReady = true;
            self.isControlAvailable = true;
            if (self.m_nativeIntentVersion == 0) {
                self.synchronizeNativeSnapshot(reading);
            } else if (!self.m_hasAdoptedNativeSnapshot) {
                // The user's own change since start wins; no boost of this run is behind a
                // stored limit, so it could only undo a later adoption.
                self.m_hasAdoptedNativeSnapshot = true;
                platform::ignoreError(self.m_defaults.remove(kBoostUserLimitKey),
                                      "a stale boost key is removed again later");
            }
            self.checkChargeControl();
        },
        &ChargeService::m_nativeProbe);
}

void ChargeService::synchronizeNativeSnapshot(const NativeLimitReading& snapshot) {
    const int effective = snapshot.effectiveLimit();
    const bool firstAdoption = !m_hasAdoptedNativeSnapshot;
    m_hasAdoptedNativeSnapshot = true;
    m_pendingNativeTarget.reset();

    if (auto userLimit = storedBoostUserLimit(m_defaults, kBoostUserLimitKey)) {
        if (NativeChargeTargetPolicy::isCrashRecoveryBoostLimit(effective, *userLimit)) {
            platform::ignoreError(m_defaults.remove(kBoostUserLimitKey), "the recovery writes the user's limit back");
            chargeLimit = *userLimit;
            writeDefault("chargeLimit", *userLimit);
            isNativeLimitActive = snapshot.enabled && *userLimit < 100;
            m_lastAppliedNativeLimit = -1;
            isChargingEnabled = !isNativeLimitActive.get();
            setNativeLinkDisabled(false);
            nativeLimitNotice = std::nullopt;
            log(platform::formatC("清理补电残留：系统上限 %d%% 还原为用户限额 %d%%", effective, *userLimit));
            updateChargeMode();
            onMain([](ChargeService& self) { self.applyNativeChargeLimitIfNeeded(); });
            return;
        }
        // No boost of this run can have written the key before the first adoption: one that
        // no recovery target explains is left over and would later turn an adoption of
        // u + 2, u + 6, 99 or 100 into a "recovery" to that old limit.
        if (firstAdoption) {
            platform::ignoreError(m_defaults.remove(kBoostUserLimitKey), "a stale boost key is removed again later");
        }
    }

    if (effective < 80 || effective > 100) {
        isNativeLimitActive = false;
        m_lastAppliedNativeLimit = -1;
        nativeLimitNotice = kForeignLimitNoticePrefix + std::to_string(effective) + "%，超出可接管范围（80–100%）。" +
                            "若其他充电管理工具正在运行（如参考软件 Tidecap），请退出其中一个。";
    } else {
        chargeLimit = effective;
        writeDefault("chargeLimit", effective);
        isNativeLimitActive = snapshot.enabled && effective < 100;
        m_lastAppliedNativeLimit = effective;
        isChargingEnabled = !isNativeLimitActive.get();
        setNativeLinkDisabled(effective == 100);
        nativeLimitNotice = std::nullopt;
    }
    updateChargeMode();
}

void ChargeService::reconcileNativeChargeLimitIfNeeded() {
    if (!m_nativeControlReady || m_pendingNativeTarget || m_reconciling.active || isApplying() || isCalibrating.get() ||
        isOverheatPaused.get() || isNativeBoostActive.get()) {
        return;
    }
    const auto now = m_runtime.now();
    if (m_lastReconcileAt && now - *m_lastReconcileAt < kNativeReconcileInterval) return;
    m_lastReconcileAt = now;
    const int version = m_nativeIntentVersion;
    readNativeStateDirect(
        [version](ChargeService& self, const NativeLimitReading& reading) {
            if (self.m_cleanedUp || self.isApplying() || self.m_pendingNativeTarget ||
                self.m_nativeIntentVersion != version || !reading.success) {
                return;
            }
            const int effective = reading.effectiveLimit();
            if (!reading.enabled || (reading.limit >= 80 && reading.limit <= 100)) {
                self.m_nativeReassertAttempts = 0;
                if (effective != self.m_lastAppliedNativeLimit) self.synchronizeNativeSnapshot(reading);
                return;
            }
            if (effective == self.m_lastAppliedNativeLimit) return;
            if (++self.m_nativeReassertAttempts > kNativeMaxReassertAttempts) return;
            // The user's limit counts as applied until now; without forgetting that, the
            // re-assertion would find it "already in force" and write nothing.
            self.m_lastAppliedNativeLimit = -1;
            self.applyNativeChargeLimitIfNeeded();
        },
        &ChargeService::m_reconciling);
}

void ChargeService::applyNativeChargeLimitIfNeeded() {
    const int target = chargeLimit.get();
    setNativeLinkDisabled(false);
    if (isNativeLimitActive.get() && target == m_lastAppliedNativeLimit) {
        if (isDischarging.get() && !autoDischargeEnabled.get()) disableDischarge();
        if (lastError.get()) lastError = std::nullopt;
        updateChargeMode();
        return;
    }
    if (!m_nativeControlReady || isApplying()) return;
    if (!claimNativeAttempt(target)) return;
    writeUserNativeLimit(target, "系统已确认充电上限：%d%%", NativeWriteFailure::endsHold);
}

// The one step that writes the user's limit to the system and counts it as applied once the
// system confirms it; a reply for a limit the user has changed since is dropped.
void ChargeService::writeUserNativeLimit(int target, const char* confirmationFormat, NativeWriteFailure failure) {
    m_pendingNativeTarget = target;
    setNativeLimitDirect(target, [target, confirmationFormat, failure](ChargeService& self, const HelperReply& reply) {
        if (target != self.chargeLimit.get()) {
            self.forgetSupersededNativeWrite();
        } else if (reply.success) {
            // The user's limit supersedes a boost that was still counted as running.
            self.endNativeBoostBookkeeping();
            self.noteNativeLimitApplied(target, platform::formatC(confirmationFormat, target));
        } else {
            if (failure == NativeWriteFailure::endsHold) self.isNativeLimitActive = false;
            self.lastError = reply.message;
            self.updateChargeMode();
        }
        self.finishApplying();
    });
}

bool ChargeService::claimNativeAttempt(int target) {
    const auto now = m_runtime.now();
    if (target == m_lastNativeAttemptLimit && m_lastNativeAttemptAt &&
        now - *m_lastNativeAttemptAt < kNativeRetryThrottle) {
        return false;
    }
    m_lastNativeAttemptLimit = target;
    m_lastNativeAttemptAt = now;
    return true;
}

void ChargeService::forgetSupersededNativeWrite() {
    m_lastAppliedNativeLimit = -1;
    m_needsChargeControlRecheck = true;
}

void ChargeService::noteNativeLimitApplied(int target, const std::string& confirmation) {
    isNativeLimitActive = true;
    m_lastAppliedNativeLimit = target;
    m_pendingNativeTarget.reset();
    setNativeLinkDisabled(false);
    // The system limit does not touch a forced discharge the helper runs; that one stays
    // recorded until the helper ends it.
    isChargingEnabled = false;
    lastError = std::nullopt;
    // The user's limit is in force again: a foreign value's notice is out of date.
    if (nativeLimitNotice.get() && nativeLimitNotice.get()->starts_with(kForeignLimitNoticePrefix)) {
        nativeLimitNotice = std::nullopt;
    }
    log(confirmation);
    updateChargeMode();
}

void ChargeService::endNativeBoostBookkeeping() {
    if (isNativeBoostActive.get()) isNativeBoostActive = false;
    m_nativeBoostStartedAt.reset();
    platform::ignoreError(m_defaults.remove(kBoostUserLimitKey), "a stale boost key is removed at the next start");
}

void ChargeService::performDisableChargingNative() {
    if (!m_nativeControlReady || isApplying()) return;
    endNativeBoostBookkeeping();
    writeUserNativeLimit(chargeLimit.get(), "已联动系统充电上限：%d%%（由系统固件执行）",
                         NativeWriteFailure::keepsHold);
}

void ChargeService::performEnableChargingNative() {
    if (!m_nativeControlReady || isApplying()) return;
    endNativeBoostBookkeeping();
    if (!claimNativeAttempt(100)) return;
    const int version = m_nativeIntentVersion;
    m_pendingNativeTarget = 100;
    setNativeLimitDirect(100, [version](ChargeService& self, const HelperReply& reply) {
        if (version != self.m_nativeIntentVersion) {
            self.forgetSupersededNativeWrite();
        } else if (reply.success) {
            self.isNativeLimitActive = false;
            self.m_lastAppliedNativeLimit = 100;
            self.m_pendingNativeTarget.reset();
            self.setNativeLinkDisabled(true);
            self.isChargingEnabled = true;
            self.lastError = std::nullopt;
            self.log("已解除系统充电上限联动，系统按默认策略充电");
            self.updateChargeMode();
        } else {
            self.lastError = reply.message;
            self.updateChargeMode();
        }
        self.finishApplying();
    });
}

// Quit on this path: a forced discharge ends through the helper; with AllowCharging the system
// limit is released to 100 with the user's limit stored first, so the next start's recovery
// (E = 100) restores it instead of adopting 100; otherwise a boost is ended by writing the
// user's limit back, and the user's limit stays in force. Each request is waited for within
// the quit budget.
void ChargeService::finishNativeQuit(QuitCharging policy, bool boostWasActive, platform::MonoTime deadline) {
    const bool stopDischarge = isDischarging.get();
    const bool writeInFlight = isApplying();
    endRequest(&ChargeService::m_applying);
    endRequest(&ChargeService::m_reconciling);
    endRequest(&ChargeService::m_nativeProbe);
    endRequest(&ChargeService::m_dischargeCheck);

    if (stopDischarge) {
        auto reply = waitForQuitReply(
            [this](ChargeHelperLink::ReplyHandler done) { m_links.helper->disableDischarge(std::move(done)); },
            deadline);
        if (reply && reply->success) isDischarging = false;
        if (reply && !reply->success) log("退出时停止放电失败：" + reply->message);
    }
    if (!m_nativeControlReady) return updateChargeMode();

    std::optional<int> target;
    const int userLimit = chargeLimit.get();
    if (policy == QuitCharging::AllowCharging) {
        if (userLimit < 100) writeDefault(kBoostUserLimitKey, userLimit);
        target = 100;
    } else if (boostWasActive || writeInFlight || m_pendingNativeTarget || m_quitEndsChargingHeldOn) {
        target = userLimit;
    }
    if (target) {
        const int limit = *target;
        auto reply = waitForQuitReply(
            [this, limit](ChargeHelperLink::ReplyHandler done) { m_links.nativeLimit->set(limit, std::move(done)); },
            deadline, "退出时系统充电上限未在时限内确认");
        if (reply && !reply->success) log("退出时设置系统充电上限失败：" + reply->message);
        if (reply && reply->success) {
            isNativeLimitActive = limit < 100;
            isChargingEnabled = limit >= 100;
        }
    }
    updateChargeMode();
}

}  // namespace voltaro::control
