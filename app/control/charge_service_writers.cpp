// ChargeService: the charging-state writers. One write is in flight at a time (isApplying);
// charge and discharge switches pass a 0.5 s debounce; the belief is compared with the
// hardware at most every 5 s.
#include "app/control/charge_service.h"
#include "platform/format.h"

namespace voltaro::control {

template <class Reply>
std::function<void(Reply)> ChargeService::beginRequest(InFlight ChargeService::*flight,
                                                       std::function<void(ChargeService&, const Reply&)> handle,
                                                       RequestTimeout timeout) {
    InFlight& request = this->*flight;
    request.backstop.cancel();
    request.active = true;
    const std::uint64_t token = ++m_nextRequestToken;
    request.token = token;
    std::weak_ptr<ChargeService> weak = weak_from_this();
    request.backstop = m_runtime.main().postAfter(kWriteTimeout, [weak, flight, token, handle, timeout] {
        auto self = weak.lock();
        if (!self) return;
        const InFlight& current = (*self).*flight;
        if (!current.active || current.token != token) return;
        self->log(timeout.logLine);
        Reply failed{};
        failed.success = false;
        failed.message = timeout.message;
        handle(*self, failed);
    });
    platform::Executor* main = &m_runtime.main();
    return [weak, main, flight, token, handle](Reply reply) {
        main->post([weak, flight, token, handle, reply = std::move(reply)] {
            auto self = weak.lock();
            if (!self) return;
            const InFlight& current = (*self).*flight;
            if (!current.active || current.token != token) return;  // ended by its time-out or by quit
            handle(*self, reply);
        });
    };
}

template std::function<void(HelperReply)> ChargeService::beginRequest<HelperReply>(
    InFlight ChargeService::*, std::function<void(ChargeService&, const HelperReply&)>, RequestTimeout);
template std::function<void(ChargingStateReply)> ChargeService::beginRequest<ChargingStateReply>(
    InFlight ChargeService::*, std::function<void(ChargeService&, const ChargingStateReply&)>, RequestTimeout);
template std::function<void(NativeLimitReading)> ChargeService::beginRequest<NativeLimitReading>(
    InFlight ChargeService::*, std::function<void(ChargeService&, const NativeLimitReading&)>, RequestTimeout);
template std::function<void(DischargeStateReply)> ChargeService::beginRequest<DischargeStateReply>(
    InFlight ChargeService::*, std::function<void(ChargeService&, const DischargeStateReply&)>, RequestTimeout);

void ChargeService::endRequest(InFlight ChargeService::*flight) {
    InFlight& request = this->*flight;
    request.active = false;
    request.backstop.cancel();
    request.backstop = {};
}

// The user's switches: each is a decision that holds, and turns the other one back.
void ChargeService::enableCharging() {
    setUserChoice(m_userChoice == UserChargingChoice::paused ? UserChargingChoice::none : UserChargingChoice::charging);
}

void ChargeService::disableCharging() {
    if (isHighPowerModeActive.get()) isHighPowerModeActive = false;
    setUserChoice(m_userChoice == UserChargingChoice::charging ? UserChargingChoice::none : UserChargingChoice::paused);
}

void ChargeService::pauseChargingByUser() {
    if (isHighPowerModeActive.get()) isHighPowerModeActive = false;
    setUserChoice(UserChargingChoice::paused);
}

// A new choice replaces whatever the engine had queued for the old one, and is decided at once:
// a hold is sent without the debounce.
void ChargeService::setUserChoice(UserChargingChoice choice) {
    if (changeUserChoice(choice) && !m_cleanedUp) checkChargeControl();
}

// Ends the user's choice for one of the rules that end it (a new limit, the adapter gone, a
// sub-control switched on), without a decision of its own: the caller decides next.
void ChargeService::clearUserChoice() {
    changeUserChoice(UserChargingChoice::none);
}

bool ChargeService::changeUserChoice(UserChargingChoice choice) {
    const UserChargingChoice previous = std::exchange(m_userChoice, choice);
    const bool paused = choice == UserChargingChoice::paused;
    if (isChargingPausedByUser.get() != paused) isChargingPausedByUser = paused;
    if (previous == choice) return false;
    updateChargeMode();
    m_debounceWorkItem.cancel();
    m_bypassRetryWork.cancel();
    // Charging held on released the system limit; its end links it to the limit again.
    if (previous == UserChargingChoice::charging && isNativeChargeLimitSupported() && chargeLimit.get() < 100) {
        setNativeLinkDisabled(false);
    }
    return true;
}

bool ChargeService::isChargingHeldOff() const {
    return m_userChoice == UserChargingChoice::paused || m_sleepPause;
}

void ChargeService::requestCharging() {
    if (isChargingHeldOff()) return;
    if (isChargingEnabled.get() && !isDischarging.get()) return;
    debouncedApply([](ChargeService& self) { self.performEnableCharging(); }, 4);
}

void ChargeService::requestChargingOff() {
    if (isHighPowerModeActive.get()) isHighPowerModeActive = false;
    if (!isChargingEnabled.get() && !isDischarging.get()) return;
    debouncedApply([](ChargeService& self) { self.performDisableCharging(); }, 4);
}

void ChargeService::enableDischarge() {
    if (isDischarging.get() || !autoDischargeEnabled.get()) return;
    if (m_links.battery && m_links.battery->isAvailable() && !isPluggedInNow() && m_links.notices) {
        m_links.notices->dischargeWhileUnplugged();
    }
    const auto status = m_links.battery ? m_links.battery->status() : std::nullopt;
    log(platform::formatC("开始主动放电：目标限额 %d%%，当前 %.1f%%", chargeLimit.get(),
                          status ? status->percentage : 0.0));
    debouncedApply([](ChargeService& self) { self.performEnableDischarge(); }, 4);
}

void ChargeService::disableDischarge() {
    if (!isDischarging.get()) return;
    debouncedApply([](ChargeService& self) { self.performDisableDischarge(); }, 4);
}

// A newer request replaces one that has not fired; while a write is in flight the request
// waits another half second, four tries in all, then is dropped.
void ChargeService::debouncedApply(Action action, int retriesLeft) {
    m_debounceWorkItem.cancel();
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_debounceWorkItem = m_runtime.main().postAfter(kDebounceInterval, [weak, action, retriesLeft] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->isApplying()) {
            action(*self);
        } else if (retriesLeft > 1) {
            self->debouncedApply(action, retriesLeft - 1);
        }
    });
}

void ChargeService::finishApplying() {
    endRequest(&ChargeService::m_applying);
    if (!m_needsChargeControlRecheck) return;
    m_needsChargeControlRecheck = false;
    onMain([](ChargeService& self) { self.checkChargeControl(); });
}

void ChargeService::performEnableCharging() {
    if (isChargingHeldOff()) return;
    if (isNativeChargeLimitSupported() && chargeLimit.get() >= 80) {
        // The system limit alone neither ends a forced discharge nor lifts the inhibit.
        if (isDischarging.get() || m_chargeKeyHeld) return writeChargeKey(Charging::allowed);
        return performEnableChargingNative();
    }
    if (isApplying()) return;
    sendChargingWrite(true);
}

void ChargeService::performDisableCharging() {
    if (isNativeChargeLimitSupported() && chargeLimit.get() >= 80) return performDisableChargingNative();
    if (isApplying()) return;
    sendChargingWrite(false);
}

void ChargeService::sendChargingWrite(bool enable) {
    auto send = [enable](ChargeService& self) {
        auto done = self.beginRequest<HelperReply>(
            &ChargeService::m_applying,
            [enable](ChargeService& service, const HelperReply& reply) { service.handleChargingReply(enable, reply); });
        if (enable) {
            self.m_links.helper->enableCharging(std::move(done));
        } else {
            self.m_links.helper->disableCharging(std::move(done));
        }
    };
    if (!isDischarging.get()) return send(*this);
    // The helper's charging methods write only the charge inhibit, and a forced discharge
    // would go on under it; end the discharge first, within the same write.
    m_links.helper->disableDischarge(beginRequest<HelperReply>(
        &ChargeService::m_applying, [send, enable](ChargeService& self, const HelperReply& reply) {
            if (!reply.success) return self.handleChargingReply(enable, reply);
            self.isDischarging = false;
            send(self);
        }));
}

void ChargeService::handleChargingReply(bool newValue, const HelperReply& reply) {
    endRequest(&ChargeService::m_applying);
    // On the system-limit path this write is only the helper's inhibit beside the system
    // limit, which still holds the battery when it is lifted.
    const bool native = isNativeChargeLimitSupported();
    if (reply.success) {
        isChargingEnabled = newValue && !(native && isNativeLimitActive.get());
        isDischarging = false;
        m_chargeKeyHeld = !newValue;
        // A failure of the system limit stays shown: the inhibit does not mend it.
        if (!native) lastError = std::nullopt;
        if (!isControlAvailable.get()) isControlAvailable = true;
        updateChargeMode();
        // The decision goes on from the new state (a boost, the limit) without waiting for a reading.
        if (native) m_needsChargeControlRecheck = true;
    } else {
        lastError = reply.message;
        if (!native && !isNativeLimitActive.get()) {
            isControlAvailable = false;
            handleWriteFailureOfControl();
        }
    }
    finishApplying();
}

// A failed charging write stops the decisions until the connection flag is published again.
// When the link itself stays up (the helper answered, but with a failure) no such value may
// ever come, so control is tried again after one reconciliation interval.
void ChargeService::handleWriteFailureOfControl() {
    m_controlResumeWork.cancel();
    if (!m_links.helper->isConnected()) return;
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_controlResumeWork = m_runtime.main().postAfter(kReconcileInterval, [weak] {
        auto self = weak.lock();
        if (!self || self->m_cleanedUp || self->isControlAvailable.get()) return;
        if (!self->m_links.helper->isConnected()) return;
        self->isControlAvailable = true;
        self->checkChargeControl();
    });
}

int ChargeService::dischargeFloorPercent() const {
    if (isCalibrating.get()) return calibrationDischargeTarget.get();
    if (isSailingModeEnabled.get()) return sailingLowerLimit.get();
    return chargeLimit.get();
}

void ChargeService::noteDischargeStarted() {
    isChargingEnabled = false;
    isDischarging = true;
    m_chargeKeyHeld = true;
    lastError = std::nullopt;
}

void ChargeService::performEnableDischarge() {
    // The user's switch holds the level or charges: no discharge while it stands.
    if (isApplying() || !autoDischargeEnabled.get() || m_userChoice != UserChargingChoice::none) return;
    m_links.helper->enableDischarge(
        dischargeFloorPercent(),
        beginRequest<HelperReply>(&ChargeService::m_applying, [](ChargeService& self, const HelperReply& reply) {
            self.endRequest(&ChargeService::m_applying);
            if (reply.success) {
                self.noteDischargeStarted();
                self.updateChargeMode();
                self.finishApplying();
                return;
            }
            self.lastError = reply.message;
            self.log("启动放电失败：" + reply.message);
            self.performDisableCharging();
        }));
}

void ChargeService::performDisableDischarge() {
    if (isApplying()) return;
    m_links.helper->disableDischarge(
        beginRequest<HelperReply>(&ChargeService::m_applying, [](ChargeService& self, const HelperReply& reply) {
            self.endRequest(&ChargeService::m_applying);
            if (reply.success) {
                self.isDischarging = false;
                self.lastError = std::nullopt;
                self.updateChargeMode();
                if (self.isNativeChargeLimitSupported()) self.m_needsChargeControlRecheck = true;
            } else {
                self.lastError = reply.message;
            }
            self.finishApplying();
        }));
}

void ChargeService::maybeReconcileSMCState() {
    reconcileDischargeIfNeeded();
    if (isNativeChargeLimitSupported()) return reconcileNativeChargeLimitIfNeeded();
    if (m_reconciling.active || isNativeLimitActive.get() || isDischarging.get() || isCalibrating.get() ||
        isOverheatPaused.get()) {
        return;
    }
    const auto now = m_runtime.now();
    if (m_lastReconcileAt && now - *m_lastReconcileAt < kReconcileInterval) return;
    m_lastReconcileAt = now;
    scheduleReconcileCheck(kReconcileInterval);
    m_links.helper->getChargingState(beginRequest<ChargingStateReply>(
        &ChargeService::m_reconciling,
        [](ChargeService& self, const ChargingStateReply& reply) { self.handleReconcileReply(reply); }));
}

// The application's state is the reference: a hardware that differs is corrected.
void ChargeService::handleReconcileReply(const ChargingStateReply& reply) {
    endRequest(&ChargeService::m_reconciling);
    if (!reply.success || isApplying() || isDischarging.get() || isCalibrating.get() || isOverheatPaused.get()) {
        return;
    }
    const bool expected = isChargingEnabled.get();
    if (reply.chargingEnabled == expected) return;
    log(platform::formatC("状态对账：SMC 实际(%s) 与本地期望(%s) 不一致，重新下发",
                          reply.chargingEnabled ? "充电" : "禁充", expected ? "充电" : "禁充"));
    if (expected) {
        performEnableCharging();
    } else {
        performDisableCharging();
    }
}

// The forced-discharge key against the engine's belief, on both paths: a discharge the helper
// ended behind the engine's back (its backstop, a restart) is sent again, or the belief follows
// the machine; one the engine does not want is ended.
void ChargeService::reconcileDischargeIfNeeded() {
    if (m_dischargeCheck.active || isApplying() || m_debounceWorkItem.isPending()) return;
    const auto now = m_runtime.now();
    if (m_lastDischargeCheckAt && now - *m_lastDischargeCheckAt < kReconcileInterval) return;
    m_lastDischargeCheckAt = now;
    m_links.helper->getDischargeState(beginRequest<DischargeStateReply>(
        &ChargeService::m_dischargeCheck,
        [](ChargeService& self, const DischargeStateReply& reply) { self.handleDischargeStateReply(reply); }));
}

void ChargeService::handleDischargeStateReply(const DischargeStateReply& reply) {
    endRequest(&ChargeService::m_dischargeCheck);
    if (m_cleanedUp || !reply.success || !reply.running || isApplying() || m_debounceWorkItem.isPending()) return;
    const bool expected = isDischarging.get();
    if (*reply.running == expected) return;
    log(platform::formatC("状态对账：放电键实际(%s) 与本地期望(%s) 不一致", *reply.running ? "放电" : "未放电",
                          expected ? "放电" : "未放电"));
    if (!expected) return performDisableDischarge();
    if (isCalibrating.get() && calibrationPhase.get() == CalibrationPhase::discharging) {
        return sendCalibrationDischarge();
    }
    if (autoDischargeEnabled.get() && !isChargingHeldOff()) return performEnableDischarge();
    // Nothing the engine runs asks for this discharge any more: its state follows the machine.
    isDischarging = false;
    updateChargeMode();
    checkChargeControl();
}

// The comparison also runs between battery readings while the adapter is connected: a reading
// that does not change is not published, and a hold undone behind the engine's back must still
// be seen within 5 s. On battery there is no hold to undo, and plugging in publishes a reading
// whose decision compares at once and starts the timer again.
void ChargeService::scheduleReconcileCheck(platform::Duration delay) {
    m_reconcileTimer.cancel();
    if (isOnBatteryNow()) return;
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_reconcileTimer = m_runtime.main().postAfter(delay, [weak] {
        auto self = weak.lock();
        if (!self || self->m_cleanedUp) return;
        if (self->isControlAvailable.get()) self->maybeReconcileSMCState();
        if (!self->m_reconcileTimer.isPending()) self->scheduleReconcileCheck(kReconcileInterval);
    });
}

}  // namespace voltaro::control
