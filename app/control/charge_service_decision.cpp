// ChargeService: the control decision, the hold, the derived mode, the overcharge notice and
// the helper-setup banner.
#include <cmath>
#include <random>

#include "app/control/charge_service.h"
#include "platform/format.h"

namespace voltaro::control {

namespace {

// A random (version 4) identifier in the platform's upper-case 8-4-4-4-12 form.
std::string makeUuidString() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string out;
    for (int i = 0; i < 32; ++i) {
        unsigned value = nibble(generator);
        if (i == 12) value = 4;
        if (i == 16) value = 8 | (value & 3);
        if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
        out += "0123456789ABCDEF"[value];
    }
    return out;
}

}  // namespace

void ChargeService::checkChargeControl() {
    if (m_cleanedUp) return;
    if (isNativeChargeLimitSupported() && !m_nativeControlReady) initializeNativeChargeControl();
    if (!isControlAvailable.get()) return;
    if (!m_links.battery || !m_links.battery->isAvailable()) return;
    const auto status = m_links.battery->status();
    updateTargetTrackingState(status);
    if (isApplying()) {
        m_needsChargeControlRecheck = true;
        return;
    }
    maybeReconcileSMCState();
    checkOverheatProtection();
    if (isOverheatPaused.get()) return;
    // The user's own switch and the sleep pause outrank every sub-control: they hold until
    // their own end.
    if (isChargingHeldOff()) return holdChargingForIntent();
    if (m_userChoice == UserChargingChoice::charging) return keepChargingForUser();
    if (isNativeChargeLimitSupported() && !isDischarging.get() && m_chargeKeyHeld) {
        // On this path the system limit holds the battery; the charge inhibit left by a
        // discharge, a heat pause or a pause would keep a boost or a raised limit from charging.
        return writeChargeKey(Charging::allowed);
    }
    if (m_links.gauging && m_links.gauging->isGaugingActive()) {
        if (!m_isGaugingDeferLogged) {
            m_isGaugingDeferLogged = true;
            log("系统正在进行电池自动校准（gauging），挂起充电控制");
        }
        return;
    }
    m_isGaugingDeferLogged = false;
    if (isCalibrating.get()) {
        checkCalibrationControl();
        return;
    }
    if (isSailingModeEnabled.get()) {
        const bool pluggedIn = status && status->isPluggedIn;
        auto pause = [this](const char* reason) {
            if (isSailingPaused.get()) return;
            isSailingPaused = true;
            sailingPauseReason = std::string(reason);
            updateChargeMode();
        };
        if (!pluggedIn) return pause("电源已断开");
        if (isSailingPaused.get()) {
            isSailingPaused = false;
            sailingPauseReason = std::nullopt;
            updateChargeMode();
        }
        if (status->temperature >= overheatThreshold.get()) return pause("电池温度过高");
        checkSailingControl();
        return;
    }
    checkNormalChargeControl();
}

void ChargeService::checkNormalChargeControl() {
    if (!m_links.battery) return;
    const auto status = m_links.battery->status();
    if (!status) return;
    const double pct = status->percentage;
    const int limit = chargeLimit.get();

    if (limit >= 100) {
        if (isDischarging.get()) disableDischarge();
        if (autoDischargeEnabled.get()) {
            autoDischargeEnabled = false;
            writeDefault("autoDischargeEnabled", false);
            log("充满（100%）：互斥关闭放电模式");
        }
        if (isNativeChargeLimitSupported()) {
            if (!isChargingPausedByUser.get() &&
                (m_lastAppliedNativeLimit != 100 || isNativeLimitActive.get() || !isChargingEnabled.get())) {
                performEnableChargingNative();
            }
        } else if (!isChargingEnabled.get()) {
            requestCharging();
        }
        return;
    }
    if (isNativeChargeLimitSupported() && limit >= 80) {
        if (isNativeLinkDisabled.get() && !autoDischargeEnabled.get()) return;
        if (autoDischargeEnabled.get()) {
            if (pct > limit + 0.5) {
                if (!isDischarging.get()) {
                    applyNativeChargeLimitIfNeeded();
                    enableDischarge();
                }
            } else if (isDischarging.get()) {
                completeDischargeAtTarget();
            } else if (isNativeBoostActive.get() || isNativeBelowTarget(pct, limit)) {
                // A running boost decides its own end (at the limit, unplugged, timed out).
                maintainNativeLimitCharge(pct, limit);
            } else {
                const auto now = m_runtime.now();
                if (pct > 0 &&
                    (!m_lastIdleDischargeLogAt || now - *m_lastIdleDischargeLogAt > std::chrono::seconds(30))) {
                    m_lastIdleDischargeLogAt = now;
                    log(platform::formatC(
                        "放电开关已开但电量已在目标位：当前 %.1f%%，目标 %.0f%%（+0.5 容差），维持直通", pct,
                        static_cast<double>(limit)));
                }
                applyNativeChargeLimitIfNeeded();
            }
        } else if (isDischarging.get()) {
            disableDischarge();
        } else {
            maintainNativeLimitCharge(pct, limit);
        }
        return;
    }
    checkSmcLimitControl(pct, limit);
}

// The SMC path: charge at or below limit - 1, hold at or above the limit, discharge above it
// while discharge-to-limit is on; nothing is sent in between.
void ChargeService::checkSmcLimitControl(double pct, int limit) {
    const double target = static_cast<double>(limit);
    if (autoDischargeEnabled.get()) {
        if (pct > target) {
            if (!isDischarging.get()) enableDischarge();
            return;
        }
        if (isDischarging.get()) return completeDischargeAtTarget();
        if (pct == target) {
            if (isChargingEnabled.get()) requestChargingOff();
            return;
        }
    }
    if (pct <= target - m_hysteresis) {
        if (isDischarging.get()) {
            disableDischarge();
        } else if (!isChargingEnabled.get()) {
            requestCharging();
        }
    } else if (pct >= target) {
        stopDischargeAndEnterBypass(4);
    }
}

void ChargeService::completeDischargeAtTarget() {
    if (!autoDischargeEnabled.get()) return;
    autoDischargeEnabled = false;
    writeDefault("autoDischargeEnabled", false);
    const int limit = chargeLimit.get();
    log(platform::formatC("放电抵达限额 %d%%：停止放电并转入直通供电（电源直接供电，电池不充不放）", limit));
    if (m_links.notices) m_links.notices->dischargeCompleted(limit);
    stopDischargeAndEnterBypass(4);
}

void ChargeService::stopDischargeAndEnterBypass(int retriesLeft) {
    if (!isDischarging.get() && !isChargingEnabled.get()) return;
    if (isApplying()) {
        if (retriesLeft < 2) return;
        m_bypassRetryWork.cancel();
        std::weak_ptr<ChargeService> weak = weak_from_this();
        m_bypassRetryWork = m_runtime.main().postAfter(kBypassRetryDelay, [weak, retriesLeft] {
            if (auto self = weak.lock()) self->stopDischargeAndEnterBypass(retriesLeft - 1);
        });
        return;
    }
    if (!isDischarging.get()) return enterBypass();
    m_links.helper->disableDischarge(
        beginRequest<HelperReply>(&ChargeService::m_applying, [](ChargeService& self, const HelperReply& reply) {
            self.endRequest(&ChargeService::m_applying);
            // A stop that failed leaves the forced discharge running in the hardware; it stays
            // recorded as running so the next decisions (and quit) try to end it again.
            if (reply.success) {
                self.isDischarging = false;
                // On the system-limit path the limit holds now; the inhibit the discharge left goes next.
                if (self.isNativeChargeLimitSupported()) self.m_needsChargeControlRecheck = true;
            } else if (!self.lastError.get()) {
                self.lastError = reply.message;
            }
            self.updateChargeMode();
            self.enterBypass(HoldWrite::Always);
            if (self.m_needsChargeControlRecheck && !self.isApplying()) self.finishApplying();
        }));
}

// Charging stays off (the user's pause, the sleep pause): the charge inhibit holds, a running
// discharge ending within the same write; on the system-limit path too, whose limit cannot go
// below 80 %.
void ChargeService::holdChargingForIntent() {
    if (isNativeChargeLimitSupported() && isNativeBoostActive.get() && !isApplying()) {
        // A boost ends first, with the user's limit written back; the inhibit follows.
        m_needsChargeControlRecheck = true;
        return performDisableChargingNative();
    }
    if (m_chargeKeyHeld && !isChargingEnabled.get() && !isDischarging.get()) return;
    writeChargeKey(Charging::inhibited);
}

// The user asked for charging whatever the limit: a discharge ends, the inhibit is lifted, and
// on the system-limit path the limit is released to 100 %.
void ChargeService::keepChargingForUser() {
    const bool native = isNativeChargeLimitSupported() && chargeLimit.get() >= 80;
    if (isDischarging.get() || (native && m_chargeKeyHeld)) return writeChargeKey(Charging::allowed);
    if (!native) {
        if (!isChargingEnabled.get()) performEnableCharging();
        return;
    }
    if (m_lastAppliedNativeLimit != 100 || isNativeLimitActive.get() || !isChargingEnabled.get()) {
        performEnableChargingNative();
    }
}

// The helper's charge inhibit itself, on either path; one write in flight at a time.
void ChargeService::writeChargeKey(Charging charging) {
    if (isApplying()) {
        m_needsChargeControlRecheck = true;  // decided again once the write in flight ends
        return;
    }
    sendChargingWrite(charging == Charging::allowed);
}

void ChargeService::enterBypass(HoldWrite write) {
    if (m_userChoice == UserChargingChoice::charging) return;
    if (isNativeChargeLimitSupported() && chargeLimit.get() >= 80) return applyNativeChargeLimitIfNeeded();
    if (!isChargingEnabled.get() && write == HoldWrite::WhenChargingOn) return updateChargeMode();
    if (isApplying()) return;
    m_links.helper->disableCharging(
        beginRequest<HelperReply>(&ChargeService::m_applying, [](ChargeService& self, const HelperReply& reply) {
            self.endRequest(&ChargeService::m_applying);
            if (reply.success) {
                self.isChargingEnabled = false;
                self.m_chargeKeyHeld = true;
                self.lastError = std::nullopt;
            } else {
                self.lastError = reply.message;
            }
            self.updateChargeMode();
            self.finishApplying();
        }));
}

void ChargeService::updateChargeMode() {
    ChargeMode mode = ChargeMode::limited;
    if (isOverheatPaused.get()) {
        mode = ChargeMode::overheatProtect;
    } else if (m_userChoice == UserChargingChoice::paused) {
        // The user's pause outranks the sub-controls, and shows as held (so its toggle turns it back).
        mode = ChargeMode::limited;
    } else if (isCalibrating.get()) {
        mode = ChargeMode::calibration;
    } else if (isSailingModeEnabled.get() && !isSailingPaused.get()) {
        mode = ChargeMode::sailing;
    } else if (isDischarging.get()) {
        mode = ChargeMode::discharging;
    } else if (isChargingEnabled.get()) {
        mode = ChargeMode::normal;
    }
    if (chargeMode.get() != mode) chargeMode = mode;
}

void ChargeService::updateTargetTrackingState(const std::optional<ChargeBatteryReading>& status) {
    if (!m_links.battery || !m_links.battery->isAvailable()) return;
    bool tracking = isNativeBoostActive.get();
    if (!tracking && status) {
        tracking = status->isPluggedIn && status->percentage > 0 && chargeLimit.get() < 100 &&
                   !isOverheatPaused.get() && !isCalibrating.get() && !isSailingModeEnabled.get() &&
                   !(isNativeChargeLimitSupported() && isNativeLinkDisabled.get()) &&
                   isNativeBelowTarget(status->percentage, chargeLimit.get());
    }
    m_links.battery->setTargetTrackingActive(tracking);
}

void ChargeService::checkOverchargeOnLaunchIfNeeded() {
    if (m_hasCheckedOverchargeOnLaunch || !m_links.battery || !m_links.battery->isAvailable()) return;
    const auto status = m_links.battery->status();
    if (!status) return;
    const int limit = chargeLimit.get();
    const bool overcharged = status->percentage > 0 && status->isPluggedIn && limit <= 99 &&
                             status->percentage > limit + m_overchargeTolerance && !isCalibrating.get() &&
                             !isSailingModeEnabled.get();
    if (!overcharged) return;
    m_hasCheckedOverchargeOnLaunch = true;
    log(platform::formatC("启动过充检测：当前 %.1f%% 高于上限 %d%%", status->percentage, limit));
    postOverchargeNotification(status->percentage, limit);
    if (autoDischargeEnabled.get() && !isDischarging.get()) enableDischarge();
}

void ChargeService::postOverchargeNotification(double percentage, int limit) {
    if (!m_links.notices) return;
    const char* ending =
        autoDischargeEnabled.get() ? "%。正在放电回落到限制值。" : "%。开启「自动放电」后将自动回落到限制值。";
    ChargeUserNotice notice{
        .identifier = "overcharge-on-launch-" + makeUuidString(),
        .title = "电量已高于充电上限",
        .body = "当前电量 " + std::to_string(static_cast<long long>(std::trunc(percentage))) + "%，高于设定的上限 " +
                std::to_string(limit) + ending,
    };
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_links.notices->deliver(std::move(notice), [weak](std::optional<std::string> error) {
        if (!error) return;
        if (auto self = weak.lock()) self->log("过充通知发送失败: " + *error);
    });
}

void ChargeService::updateHelperSetupBannerVisibility(bool connected) {
    m_helperBannerShowWork.cancel();
    m_helperBannerShowWork = {};
    if (connected) {
        shouldShowHelperSetupBanner = false;
        return;
    }
    const auto delay = isPrivilegedHelperInstalled() ? kBannerDelayInstalled : kBannerDelayNotInstalled;
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_helperBannerShowWork = m_runtime.main().postAfter(delay, [weak] {
        auto self = weak.lock();
        if (self && !self->m_links.helper->isConnected()) self->shouldShowHelperSetupBanner = true;
    });
}

}  // namespace voltaro::control
