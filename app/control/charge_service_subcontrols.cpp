// ChargeService: sailing, heat protection, calibration and the power modes, and the
// system-limit path's two small rules. The decision loop calls the check functions; the
// setters clamp rather than reject.
#include <algorithm>
#include <cmath>

#include "app/control/charge_service.h"
#include "app/control/native_charge_target_policy.h"
#include "app/control/xpc_client.h"
#include "platform/format.h"

namespace voltaro::control {

namespace {

// Below this percentage checkSailingControl charges without looking at the phase, so a low battery
// is filled even when the phase still says discharging.
constexpr double kSailingSafetyFloor = 20.0;
// Both limit setters keep this distance, so the upper and lower branches of checkSailingControl
// cannot be met by the same reading.
constexpr int kSailingMinGap = 2;
// The charging phase counts as full at 99.5 rather than 100, so a reading that settles just short
// of 100 still moves the calibration on to its hold.
constexpr double kCalibrationTop = 99.5;
constexpr const char* kLowPowerReinstallText = "请安装新版应用并重新连接 Helper，以使用分电源设置";
constexpr const char* kSmartChargingReinstallText =
    "需要重新安装特权辅助工具（设置 → 其他 → 特权辅助工具）后才能控制优化电池充电";
constexpr const char* kSmartChargingUnsupportedText = "当前硬件不支持优化电池充电";

// A reply handed to the service on the main queue, if the service still exists.
template <class Reply, class F>
std::function<void(Reply)> onMainReply(std::weak_ptr<ChargeService> weak, platform::Executor* main, F f) {
    // The weak pointer is locked inside the posted task, not when the reply arrives, so the
    // service is touched on the main queue alone. If it is gone by then, f does not run, and
    // neither does a completion that f carries. The executor is a raw pointer and must outlive the
    // pending reply.
    return [weak = std::move(weak), main, f = std::move(f)](Reply reply) {
        main->post([weak, f, reply = std::move(reply)] {
            if (auto self = weak.lock()) f(*self, reply);
        });
    };
}

bool versionAtLeast(const std::optional<std::string>& version, const char* lowest) {
    // A helper that reports no version counts as too old, so the callers show their reinstall text
    // instead of sending a command it may not know.
    return version && XPCClient::isVersion(*version, lowest);
}

}  // namespace

void ChargeService::setNativeLinkDisabled(bool disabled) {
    // applyNativeChargeLimitIfNeeded calls this on each pass, so an unchanged value returns before
    // it reaches the stored defaults.
    if (disabled == isNativeLinkDisabled.get()) return;
    isNativeLinkDisabled = disabled;
    writeDefault("isNativeLinkDisabled", disabled);
}

bool ChargeService::isNativeBelowTarget(double percentage, int limit) const {
    return NativeChargeTargetPolicy::isBelowTarget(percentage, limit);
}

// Sailing.

void ChargeService::enableSailingMode() {
    if (isSailingModeEnabled.get() || !isControlAvailable.get()) return;
    // Sailing starts only with a readable battery and the adapter connected. The refusal goes to
    // lastError and leaves the stored switch as it was.
    if (!m_links.battery || !m_links.battery->isAvailable() || !isPluggedInNow()) {
        lastError = std::string(kSailingNeedsPower);
        return;
    }
    clearUserChoice();
    isSailingModeEnabled = true;
    writeDefault("isSailingModeEnabled", true);
    isSailingPaused = false;
    sailingPauseReason = std::nullopt;
    checkSailingControl();
    updateChargeMode();
}

void ChargeService::disableSailingMode() {
    if (!isSailingModeEnabled.get()) return;
    // clearSailing changes state alone and sends no command, so the decision has to run afterwards
    // to bring charging back in line with the ordinary limit.
    clearSailing();
    checkChargeControl();
    updateChargeMode();
}

void ChargeService::clearSailing() {
    isSailingModeEnabled = false;
    writeDefault("isSailingModeEnabled", false);
    // Idle matches neither early return in checkSailingControl, so after sailing is enabled again
    // the first reading at a limit sends its command even if the last phase was the same.
    sailingPhase = SailingPhase::idle;
    isSailingPaused = false;
    sailingPauseReason = std::nullopt;
}

void ChargeService::setSailingUpperLimit(int value) {
    // The floor is applied after the cap of 100 and therefore wins over the requested value. With
    // a lower limit of 75 and limits below 80 allowed, a request for 60 gives 77; on the
    // system-limit path the same request gives 80.
    int floor = sailingLowerLimit.get() + kSailingMinGap;
    const bool needs80 = isNativeChargeLimitSupported() || !allowChargeLimitsBelow80.get();
    floor = std::max(floor, needs80 ? 80 : 20);
    const int upper = std::max(std::min(value, 100), floor);
    if (upper == sailingUpperLimit.get()) return;
    sailingUpperLimit = upper;
    writeDefault("sailingUpperLimit", upper);
    if (isSailingModeEnabled.get()) checkSailingControl();
}

void ChargeService::setSailingLowerLimit(int value) {
    // With an upper limit of 80, a request for 79 becomes 78 and a request for 5 becomes 20.
    const int lower = std::max(std::min(value, sailingUpperLimit.get() - kSailingMinGap), 20);
    if (lower == sailingLowerLimit.get()) return;
    sailingLowerLimit = lower;
    writeDefault("sailingLowerLimit", lower);
    if (isSailingModeEnabled.get()) checkSailingControl();
}

void ChargeService::checkSailingControl() {
    if (!m_links.battery || !m_links.battery->isAvailable()) return;
    const auto status = m_links.battery->status();
    if (!status || !status->isPluggedIn) return;
    const double pct = status->percentage;
    const double upper = sailingUpperLimit.get();
    const double lower = sailingLowerLimit.get();
    // This branch does not return early on the phase, so the request is repeated on later readings
    // until charging is reported on and the discharge off.
    if (pct < kSailingSafetyFloor) {
        sailingPhase = SailingPhase::charging;
        if (isDischarging.get()) disableDischarge();
        if (!isChargingEnabled.get() || isDischarging.get()) requestCharging();
        return;
    }
    if (pct >= upper) {
        // The phase makes the limits act as edges: the command goes out on entry and is not
        // repeated while the level stays here. With limits of 70 and 80, reaching 80 starts the
        // discharging phase, 75 matches no branch and changes nothing, and 70 starts charging,
        // which then runs through 75 up to 80 again.
        if (sailingPhase.get() == SailingPhase::discharging) return;
        sailingPhase = SailingPhase::discharging;
        // Without discharge-to-limit no forced discharge comes: hold at the upper limit on
        // the adapter instead of charging on.
        if (autoDischargeEnabled.get()) {
            if (!isDischarging.get()) enableDischarge();
        } else if (isChargingEnabled.get()) {
            requestChargingOff();
        }
        return;
    }
    if (pct <= lower) {
        if (sailingPhase.get() == SailingPhase::charging) return;
        sailingPhase = SailingPhase::charging;
        // The charging write ends a running forced discharge within the same write.
        if (!isChargingEnabled.get() || isDischarging.get()) requestCharging();
    }
}

// Heat protection.

void ChargeService::setOverheatProtection(bool enabled) {
    if (enabled == isOverheatProtectionEnabled.get()) return;
    isOverheatProtectionEnabled = enabled;
    writeDefault("isOverheatProtectionEnabled", enabled);
    if (!enabled) {
        // A running pause must be ended here, because checkOverheatProtection returns at once when
        // the switch is off and would leave it in place.
        if (isOverheatPaused.get()) recoverFromOverheat();
    } else {
        checkOverheatProtection();
    }
}

void ChargeService::setOverheatThreshold(double value) {
    // NaN is tested first because std::clamp would pass it through, and later comparisons with the
    // temperature would all be false.
    const double threshold = std::isnan(value) ? 60.0 : std::clamp(value, 35.0, 60.0);
    if (threshold == overheatThreshold.get()) return;
    overheatThreshold = threshold;
    writeDefault("overheatThreshold", threshold);
    // The new threshold is already stored at this point, as the recovery setter clamps against it.
    // Lowering the threshold from 45 to 40 with recovery at 42 moves recovery to 37; a recovery of
    // 39 would stay.
    if (overheatRecoveryThreshold.get() >= threshold) setOverheatRecoveryThreshold(threshold - 3.0);
    checkOverheatProtection();
}

void ChargeService::setOverheatRecoveryThreshold(double value) {
    // A value at or above the threshold is pulled to one degree below it: with a threshold of 40,
    // a request for 40 gives 39. The gap keeps a pause from ending at the temperature that started
    // it.
    const double recovery = std::max(std::min(value, overheatThreshold.get() - 1.0), 20.0);
    if (recovery == overheatRecoveryThreshold.get()) return;
    overheatRecoveryThreshold = recovery;
    writeDefault("overheatRecoveryThreshold", recovery);
    checkOverheatProtection();
}

void ChargeService::checkOverheatProtection() {
    // Heat protection is suspended for the whole calibration, so a pause cannot interrupt its
    // phases.
    if (!isOverheatProtectionEnabled.get() || isCalibrating.get()) return;
    if (!m_links.battery || !m_links.battery->isAvailable()) return;
    const auto status = m_links.battery->status();
    // Written as a negated comparison so that NaN is rejected along with zero and negative values,
    // which count as no temperature reading.
    if (!status || !(status->temperature > 0)) return;
    const double t = status->temperature;
    // Between the two thresholds nothing changes. With 40 and 37, a pause that starts at 40
    // continues at 38 and ends at 37, while a battery warming up to 38 keeps charging.
    if (t >= overheatThreshold.get()) {
        if (!isOverheatPaused.get()) triggerOverheatProtection();
    } else if (t <= overheatRecoveryThreshold.get()) {
        if (isOverheatPaused.get()) recoverFromOverheat();
    }
}

void ChargeService::triggerOverheatProtection() {
    if (isOverheatPaused.get()) return;
    // What the pause interrupts is recorded before the commands below change these flags.
    // recoverFromOverheat resumes a discharge from it on either path, but uses the charging flag
    // only without a system limit, since the system-limit path writes the user's limit again.
    m_overheatPreviouslyCharging = isChargingEnabled.get();
    m_overheatPreviouslyDischarging = isDischarging.get();
    // While this is set, reconcileNativeChargeLimitIfNeeded returns early, so the 80 % written
    // below is not read back and adopted as the user's own limit.
    isOverheatPaused = true;
    log(platform::formatC("电池温度过高（≥ %.1f°C），暂停充电", overheatThreshold.get()));
    if (isDischarging.get()) disableDischarge();
    // On the system-limit path the SMC writers delegate to the system limit, which stops
    // charging only above 80 %; the helper's charge inhibit holds a hot battery below it too.
    if (isNativeChargeLimitSupported()) {
        // Clearing the boost also removes its stored user limit and stops
        // maintainNativeLimitCharge from raising the system limit further during the pause.
        if (isNativeBoostActive.get()) endNativeBoostBookkeeping();
        // Either failure is shown.
        if (!isApplying()) {
            // This write needs the single-writer slot and is left out when another write holds it.
            // The charge inhibit below does not use the slot and is sent in both cases.
            setNativeLimitDirect(80, [](ChargeService& self, const HelperReply& reply) {
                self.endRequest(&ChargeService::m_applying);
                if (!reply.success) self.lastError = reply.message;
                self.finishApplying();
            });
        }
        // No real limit equals -1, so the next applyNativeChargeLimitIfNeeded cannot conclude that
        // the user's limit is already in force and has to write it.
        m_lastAppliedNativeLimit = -1;
        m_links.helper->disableCharging(onMainReply<HelperReply>(weak_from_this(), &m_runtime.main(),
                                                                 [](ChargeService& self, const HelperReply& reply) {
                                                                     if (!reply.success) {
                                                                         self.lastError = reply.message;
                                                                         return;
                                                                     }
                                                                     // The inhibit is recorded as held even when the
                                                                     // pause ended while the request was out, because it
                                                                     // is in force and still has to be lifted; a boost
                                                                     // does not start while it is held. The charging flag
                                                                     // changes only during the pause, so a late reply
                                                                     // does not overwrite what recovery has set.
                                                                     self.m_chargeKeyHeld = true;
                                                                     if (self.isOverheatPaused.get())
                                                                         self.isChargingEnabled = false;
                                                                 }));
    } else if (isChargingEnabled.get()) {
        requestChargingOff();
    }
    updateChargeMode();
}

void ChargeService::recoverFromOverheat() {
    if (!isOverheatPaused.get()) return;
    // Cleared before the commands below, so a late reply from the charge inhibit can tell that the
    // pause is over.
    isOverheatPaused = false;
    log("电池温度已恢复，解除高温保护");
    if (isNativeChargeLimitSupported()) {
        // Apply the user's limit again; the decision lifts the charge inhibit unless a pause
        // still holds it.
        m_lastAppliedNativeLimit = -1;
        applyNativeChargeLimitIfNeeded();
    } else if (m_overheatPreviouslyCharging) {
        requestCharging();
    }
    if (m_overheatPreviouslyDischarging) enableDischarge();
    updateChargeMode();
    checkChargeControl();
}

// Calibration.

void ChargeService::startCalibration() {
    if (isCalibrating.get() || !isControlAvailable.get()) return;
    if (!m_links.battery || !m_links.battery->isAvailable() || !isPluggedInNow()) {
        lastError = std::string(kCalibrationNeedsPower);
        return;
    }
    clearUserChoice();
    // These copies are what stopCalibration restores. They must be taken before the limit is
    // raised to 100 and sailing is switched off, or the cycle's own values would come back as the
    // user's settings.
    m_calibrationPreChargeLimit = chargeLimit.get();
    m_calibrationPreAutoDischarge = autoDischargeEnabled.get();
    m_calibrationPreSailingEnabled = isSailingModeEnabled.get();
    if (isSailingModeEnabled.get()) {
        // Only for the cycle: the stored switch stays as the user set it.
        isSailingModeEnabled = false;
        sailingPhase = SailingPhase::idle;
    }
    // Set before the heat pause is lifted: checkOverheatProtection returns while calibrating, so a
    // battery that is still hot does not enter the pause again.
    isCalibrating = true;
    calibrationPhase = CalibrationPhase::charging;
    calibrationProgress = 0.0;
    m_calibrationHoldStartTime.reset();
    if (isOverheatPaused.get()) recoverFromOverheat();
    setChargeLimit(100);
    requestCharging();
    updateChargeMode();
}

// One call makes at most one phase change, driven by readings and by the hold timer. Progress is
// split into fixed shares: 0 to 30 for charging, 30 to 50 for the hold, 50 to 80 for the discharge
// and 80 to 100 for charging back.
void ChargeService::checkCalibrationControl() {
    if (!isCalibrating.get() || !m_links.battery || !m_links.battery->isAvailable()) return;
    const auto status = m_links.battery->status();
    // Losing the reading or the adapter ends the cycle in any phase, including the completed
    // display, and puts the user's settings back.
    if (!status || !status->isPluggedIn) return stopCalibration();
    const double pct = status->percentage;
    const double target = calibrationDischargeTarget.get();
    switch (calibrationPhase.get()) {
        case CalibrationPhase::charging:
            keepCalibrationCharging();
            if (pct >= kCalibrationTop) {
                calibrationPhase = CalibrationPhase::holding;
                m_calibrationHoldStartTime = m_runtime.now();
                calibrationProgress = 30.0;
                scheduleCalibrationHoldEnd();
            } else {
                calibrationProgress = pct * 0.3;
            }
            break;
        case CalibrationPhase::holding: {
            // A hold without a start time begins its full duration now instead of ending at once.
            if (!m_calibrationHoldStartTime) {
                m_calibrationHoldStartTime = m_runtime.now();
                scheduleCalibrationHoldEnd();
                break;
            }
            const double held = std::chrono::duration<double>(m_runtime.now() - *m_calibrationHoldStartTime).count();
            const double hold = std::chrono::duration<double>(kCalibrationHold).count();
            if (held >= hold) {
                calibrationPhase = CalibrationPhase::discharging;
                calibrationProgress = 50.0;
                // With the adapter connected the level falls only under a forced discharge.
                if (pct > target) startCalibrationDischarge();
            } else {
                // Halfway through the hold this gives 30 + 20 * 0.5 = 40.
                calibrationProgress = 30.0 + 20.0 * held / hold;
            }
            break;
        }
        case CalibrationPhase::discharging:
            if (pct <= target) {
                calibrationPhase = CalibrationPhase::chargingBack;
                calibrationProgress = 80.0;
                // Also ends the forced discharge.
                requestCharging();
            } else {
                // With a target of 20 and a level of 60 this is 50 + 30 * (1 - 40 / 80) = 65. The
                // setter caps the target at 50, so the divisor stays at 50 or more.
                calibrationProgress = 50.0 + 30.0 * (1.0 - (pct - target) / (100.0 - target));
                // Tried again on each reading until the discharge is reported running, which
                // covers a request that failed or was held back by another write.
                if (!isDischarging.get()) startCalibrationDischarge();
            }
            break;
        case CalibrationPhase::chargingBack: {
            keepCalibrationCharging();
            const double restore = m_calibrationPreChargeLimit;
            if (pct >= restore) {
                completeCalibration();
            } else {
                // With a limit of 80, a target of 20 and a level of 50 this is 80 + 20 * 30 / 60 =
                // 90. A limit at or below the target, such as 40 against 50, would make the
                // divisor zero or negative, so full progress is shown until the level reaches the
                // limit.
                calibrationProgress = restore > target ? 80.0 + 20.0 * (pct - target) / (restore - target) : 100.0;
            }
            break;
        }
        case CalibrationPhase::idle:
        case CalibrationPhase::completed:
            break;
    }
}

// The charging phases charge whatever stopped it meanwhile (a pause that ended, a heat pause).
// On the system-limit path charging to 100 % means lifting the system limit.
void ChargeService::keepCalibrationCharging() {
    if (isNativeChargeLimitSupported()) {
        // The value 100 is recorded once the system confirms the release, so an unconfirmed one is
        // requested again. performEnableChargingNative spaces out repeated attempts itself, which
        // lets this run on each decision.
        if (m_lastAppliedNativeLimit != 100 && !isApplying()) performEnableChargingNative();
    } else if (!isChargingEnabled.get()) {
        requestCharging();
    }
}

// A full battery on the adapter publishes no new reading, so the end of the hold is a
// decision of its own.
void ChargeService::scheduleCalibrationHoldEnd() {
    std::weak_ptr<ChargeService> weak = weak_from_this();
    // The earlier timer is cancelled so that one hold has one pending wake-up. The timer only asks
    // for a decision; whether the hold is over is decided by the elapsed time in
    // checkCalibrationControl.
    m_calibrationHoldWork.cancel();
    m_calibrationHoldWork = m_runtime.main().postAfter(kCalibrationHold, [weak] {
        if (auto self = weak.lock()) self->checkChargeControl();
    });
}

// The calibration's forced discharge, whatever the discharge-to-limit switch says.
void ChargeService::startCalibrationDischarge() {
    if (isDischarging.get() || isApplying()) return;
    log(platform::formatC("校准放电：目标 %d%%，当前 %.1f%%", calibrationDischargeTarget.get(), currentPercentage()));
    sendCalibrationDischarge();
}

// Its floor is the target: the helper's backstop ends it only below.
void ChargeService::sendCalibrationDischarge() {
    if (isApplying()) return;
    // beginRequest runs while the arguments are evaluated, so the writer slot is taken before the
    // helper receives the command.
    m_links.helper->enableDischarge(
        dischargeFloorPercent(),
        beginRequest<HelperReply>(&ChargeService::m_applying, [](ChargeService& self, const HelperReply& reply) {
            self.endRequest(&ChargeService::m_applying);
            if (reply.success) {
                // stopCalibration ends a discharge only if isDischarging is set. While this
                // request is out the flag is not yet set, so a stop in that time sends nothing and
                // the success has to be undone from here.
                self.noteDischargeStarted();
                // A stop or an unplug while the request was out: end it again.
                if (self.calibrationPhase.get() != CalibrationPhase::discharging) self.endCalibrationDischarge();
            } else {
                self.lastError = reply.message;
                self.log("启动校准放电失败：" + reply.message);
            }
            self.updateChargeMode();
            self.finishApplying();
        }));
}

// Sent at once, outside the debounce: the restoring commands that follow a stop must not
// replace it.
void ChargeService::endCalibrationDischarge() {
    // This does not take the writer slot, so it also goes out while another write is in flight.
    m_links.helper->disableDischarge(onMainReply<HelperReply>(weak_from_this(), &m_runtime.main(),
                                                              [](ChargeService& self, const HelperReply& reply) {
                                                                  if (!reply.success) {
                                                                      self.lastError = reply.message;
                                                                      return;
                                                                  }
                                                                  // The flag falls only on a confirmed stop; after a
                                                                  // failure the service goes on reporting the
                                                                  // discharge.
                                                                  self.isDischarging = false;
                                                                  self.updateChargeMode();
                                                                  self.checkChargeControl();
                                                              }));
}

void ChargeService::completeCalibration() {
    if (!isCalibrating.get()) return;
    // isCalibrating stays true while the result is displayed, and this phase does nothing in
    // checkCalibrationControl. The user's limit and switches come back when the timer below calls
    // stopCalibration.
    calibrationPhase = CalibrationPhase::completed;
    calibrationProgress = 100.0;
    // The stored date needs wall-clock time; the hold is measured with m_runtime.now() instead.
    const auto now = m_runtime.wallNow();
    lastCalibrationDate = now;
    writeDefault("lastCalibrationDate", platform::Value(now));
    log("电池校准完成");
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_calibrationCompletionWork.cancel();
    m_calibrationCompletionWork = m_runtime.main().postAfter(kCalibrationCompletedDisplay, [weak] {
        auto self = weak.lock();
        if (self && self->isCalibrating.get()) self->stopCalibration();
    });
}

void ChargeService::stopCalibration() {
    if (!isCalibrating.get()) return;
    // Read before the state is reset and the setters run, as either could lead to a change of the
    // flag.
    const bool discharging = isDischarging.get();
    // Cleared before the settings are restored, so a nested call to this method returns at once
    // and the restoring happens a single time.
    isCalibrating = false;
    calibrationPhase = CalibrationPhase::idle;
    calibrationProgress = 0.0;
    m_calibrationHoldStartTime.reset();
    // A stop during the completed display must cancel this timer, or it could fire into a
    // calibration started soon afterwards and end it.
    m_calibrationCompletionWork.cancel();
    m_calibrationHoldWork.cancel();
    if (discharging) endCalibrationDischarge();
    setChargeLimit(m_calibrationPreChargeLimit);
    setAutoDischarge(m_calibrationPreAutoDischarge);
    if (m_calibrationPreSailingEnabled) enableSailingMode();
    updateChargeMode();
}

void ChargeService::setCalibrationDischargeTarget(int value) {
    // The upper bound of 50 also keeps the divisor in the discharge progress well away from zero.
    const int target = std::clamp(value, 10, 50);
    if (target == calibrationDischargeTarget.get()) return;
    calibrationDischargeTarget = target;
    writeDefault("calibrationDischargeTarget", target);
}

// Low-power mode.

void ChargeService::enableLowPowerMode(std::function<void(bool, std::string)> completion) {
    sendLowPowerMode(true, std::move(completion));
}
void ChargeService::disableLowPowerMode(std::function<void(bool, std::string)> completion) {
    sendLowPowerMode(false, std::move(completion));
}

void ChargeService::toggleLowPowerMode() {
    if (isLowPowerModeEnabled.get()) return disableLowPowerMode();
    enableLowPowerMode();
}

void ChargeService::sendLowPowerMode(bool enabled, std::function<void(bool, std::string)> completion) {
    auto done = onMainReply<HelperReply>(weak_from_this(), &m_runtime.main(),
                                         [enabled, completion](ChargeService& self, const HelperReply& reply) {
                                             if (!reply.success) {
                                                 self.lastError = reply.message;
                                             } else {
                                                 // The requested value is what gets stored. The
                                                 // refresh that follows replaces the flag in memory
                                                 // with the state the system itself reports.
                                                 self.isLowPowerModeEnabled = enabled;
                                                 self.writeDefault("isLowPowerModeEnabled", enabled);
                                                 self.refreshLowPowerModeStatus();
                                                 self.lastError = std::nullopt;
                                             }
                                             // Called after the state is updated, so the caller
                                             // sees the new values. It may be empty, as it is for
                                             // toggleLowPowerMode.
                                             if (completion) completion(reply.success, reply.message);
                                         });
    if (enabled) return m_links.helper->enableLowPowerMode(std::move(done));
    m_links.helper->disableLowPowerMode(std::move(done));
}

void ChargeService::refreshLowPowerModeStatus() {
    // The lambda holds a plain this pointer. The reply handlers that call it later run with the
    // service locked, so the pointer is valid there.
    const auto systemState = [this] {
        return m_links.facts.processLowPowerMode && m_links.facts.processLowPowerMode();
    };
    // Set before the early return, so the flag follows the system even when the helper cannot be
    // asked. The per-source settings need two further replies, first the version and then the
    // values.
    isLowPowerModeEnabled = systemState();
    if (!isControlAvailable.get() || isUpdatingLowPowerMode.get()) return;
    std::weak_ptr<ChargeService> weak = weak_from_this();
    platform::Executor* main = &m_runtime.main();
    m_links.helper->getHelperVersion(onMainReply<std::optional<std::string>>(
        weak, main, [systemState](ChargeService& self, const std::optional<std::string>& version) {
            if (!versionAtLeast(version, kLowPowerPerSourceMinHelperVersion)) {
                self.lowPowerSettingsAvailable = false;
                self.lowPowerSettingsMessage = std::string(kLowPowerReinstallText);
                return;
            }
            self.m_links.helper->getLowPowerModeSettings(onMainReply<LowPowerSettingsReply>(
                self.weak_from_this(), &self.m_runtime.main(),
                [systemState](ChargeService& service, const LowPowerSettingsReply& reply) {
                    service.lowPowerSettingsAvailable = reply.success;
                    if (reply.success) {
                        service.lowPowerSettingsMessage = std::nullopt;
                        service.lowPowerOnBattery = reply.battery;
                        service.lowPowerOnAdapter = reply.adapter;
                    } else {
                        service.lowPowerSettingsMessage = reply.message;
                    }
                    // Read again because two round trips to the helper have passed since the first
                    // reading.
                    service.isLowPowerModeEnabled = systemState();
                }));
        }));
}

void ChargeService::setLowPowerMode(bool enabled, bool onBattery) {
    if (!lowPowerSettingsAvailable.get() || isUpdatingLowPowerMode.get()) return;
    isUpdatingLowPowerMode = true;
    // Every call through the link ends exactly once, so the guard is always released here.
    m_links.helper->setLowPowerMode(enabled, onBattery,
                                    onMainReply<HelperReply>(weak_from_this(), &m_runtime.main(),
                                                             [](ChargeService& self, const HelperReply& reply) {
                                                                 // Released before the refresh below, which leaves
                                                                 // out its helper queries while this flag is set.
                                                                 self.isUpdatingLowPowerMode = false;
                                                                 if (reply.success) {
                                                                     self.lastError = std::nullopt;
                                                                     self.lowPowerSettingsMessage = std::nullopt;
                                                                     self.refreshLowPowerModeStatus();
                                                                 } else {
                                                                     self.lastError = reply.message;
                                                                     self.lowPowerSettingsMessage = reply.message;
                                                                 }
                                                             }));
}

// High-power mode.

void ChargeService::setHighPowerMode(bool battery, bool adapter) {
    m_highPowerTargets = HighPowerTargets{battery, adapter};
    applyHighPowerModeForCurrentSource();
}

void ChargeService::applyHighPowerModeForCurrentSource() {
    // When a provider is set, its answer replaces the targets passed to setHighPowerMode, so each
    // evaluation works with current values.
    if (highPowerTargetsProvider) m_highPowerTargets = highPowerTargetsProvider();
    // A machine without a readable battery counts as running on the adapter.
    const bool pluggedIn = !m_links.battery || !m_links.battery->isAvailable() || isPluggedInNow();
    const bool wanted = pluggedIn ? m_highPowerTargets.adapter : m_highPowerTargets.battery;
    // Only a change of the wanted state acts, so repeated calls on the same power source do not
    // send the charging commands again.
    if (wanted == isHighPowerModeActive.get()) return;
    const char* plugged = pluggedIn ? "1" : "0";
    if (wanted) {
        if (isDischarging.get()) disableDischarge();
        if (!isChargingEnabled.get()) requestCharging();
        activateFullCharge();
        isHighPowerModeActive = true;
        log(std::string("高功率模式开启（plugged=") + plugged + "）");
        return;
    }
    exitFullCharge();
    isHighPowerModeActive = false;
    log(std::string("高功率模式关闭（plugged=") + plugged + "）");
}

// Optimised charging.

void ChargeService::refreshSmartChargingState() {
    // The system-limit link can be absent; the optimised-charging state then stays as it is.
    if (!m_links.nativeLimit) return;
    m_links.nativeLimit->readSmartCharging(onMainReply<SmartChargingReading>(
        weak_from_this(), &m_runtime.main(), [](ChargeService& self, const SmartChargingReading& reading) {
            if (!reading.success) {
                // A failed read is shown only until support has been confirmed once. After that
                // the last known state stands and a passing failure leaves no message.
                if (!self.systemSmartChargingSupported.get()) self.smartChargingStatusMessage = reading.message;
                return;
            }
            self.systemSmartChargingSupported = reading.supported;
            if (!reading.supported) {
                self.smartChargingStatusMessage = std::string(kSmartChargingUnsupportedText);
                return;
            }
            self.systemSmartChargingEnabled = reading.enabled;
            self.smartChargingStatusMessage = std::nullopt;
        }));
}

void ChargeService::setSystemOptimisedChargingDisabled(bool disabled,
                                                       std::function<void(bool, std::string)> completion) {
    if (isUpdatingSmartCharging.get()) return;
    isUpdatingSmartCharging = true;
    smartChargingStatusMessage = std::nullopt;
    m_links.helper->getHelperVersion(onMainReply<std::optional<std::string>>(
        weak_from_this(), &m_runtime.main(),
        [disabled, completion](ChargeService& self, const std::optional<std::string>& version) {
            if (!versionAtLeast(version, smartChargingMinHelperVersion)) {
                // Every way out after the guard is taken has to release it, or later changes would
                // return at the check above.
                self.isUpdatingSmartCharging = false;
                self.smartChargingStatusMessage = std::string(kSmartChargingReinstallText);
                if (completion) completion(false, kSmartChargingReinstallText);
                return;
            }
            auto done = onMainReply<HelperReply>(self.weak_from_this(), &self.m_runtime.main(),
                                                 [completion](ChargeService& service, const HelperReply& reply) {
                                                     service.isUpdatingSmartCharging = false;
                                                     if (reply.success) {
                                                         service.smartChargingStatusMessage = std::nullopt;
                                                         service.refreshSmartChargingState();
                                                     } else {
                                                         service.smartChargingStatusMessage = reply.message;
                                                     }
                                                     if (completion) completion(reply.success, reply.message);
                                                 });
            // Without a connection the same handler gets a made-up failure. It is still posted to
            // the main queue, so the guard is released and the completion called just as for a
            // real reply.
            if (!self.m_links.helper->isConnected())
                return done(HelperReply{false, XPCClient::kPrivilegedNotConnectedText});
            // The sense is inverted: this method takes "disabled", the helper takes "enabled".
            self.m_links.helper->setSystemSmartCharging(!disabled, std::move(done));
        }));
}

// MagSafe LED.

void ChargeService::setMagSafeLEDMode(core::MagSafeLEDMode mode) {
    const std::string raw(core::rawValue(mode));
    // Stored before the connection check, so the choice is kept even when no helper is there to
    // receive it. The helper's reply is ignored and a failure is not reported.
    writeDefault("magsafeLEDMode", raw);
    if (!m_links.helper->isConnected()) return;
    m_links.helper->setMagSafeLEDMode(raw, [](HelperReply) {});
}

}  // namespace voltaro::control
