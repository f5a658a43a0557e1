// ChargeService: state, start-up, observations, teardown and quit.
#include "app/control/charge_service.h"

#include <algorithm>
#include <cmath>

#include "platform/format.h"
#include "platform/latch.h"
#include "platform/notification_center.h"
#include "platform/process_info.h"
#include "platform/system_log.h"

namespace voltaro::control {

namespace {

// The weak reference lets shared() hand out the service without keeping it alive; once the last
// owner lets go, lock() gives null.
std::weak_ptr<ChargeService>& sharedHandle() {
    static std::weak_ptr<ChargeService> handle;
    return handle;
}

// A stored number as a double, or none when it is missing, of another type or not finite (a
// non-finite real is no value).
std::optional<double> storedNumber(const platform::UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value || !(value->isInt() || value->isDouble())) return std::nullopt;
    const double number = value->isInt() ? static_cast<double>(value->intValue()) : value->doubleValue();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// Anything that isNumber() rejects, or a missing key, gives the fallback, so a value of the wrong
// type cannot switch a setting.
bool storedBool(const platform::UserDefaults& defaults, const char* key, bool fallback) {
    auto value = defaults.object(key);
    if (!value || !value->isNumber()) return fallback;
    return value->boolValue();
}

std::optional<platform::Date> storedDate(const platform::UserDefaults& defaults, const char* key) {
    auto value = defaults.object(key);
    if (!value || !value->isDate()) return std::nullopt;
    return *value->datePtr();
}

constexpr const char* kPowerStateDidChange = platform::kProcessInfoPowerStateDidChangeNotification;

}  // namespace

const char* chargeModeName(ChargeMode mode) {
    switch (mode) {
        case ChargeMode::normal:
            return "normal";
        case ChargeMode::limited:
            return "limited";
        case ChargeMode::discharging:
            return "discharging";
        case ChargeMode::sailing:
            return "sailing";
        case ChargeMode::calibration:
            return "calibration";
        case ChargeMode::overheatProtect:
            return "overheatProtect";
    }
    // Reached for a value outside the enumerators. The switch has no default case, so a compiler
    // can still warn when a new mode lacks a name.
    return "normal";
}

ChargeService::ChargeService(platform::Runtime& runtime, platform::UserDefaults& defaults, ChargeServiceLinks links)
    : m_runtime(runtime), m_defaults(defaults), m_links(std::move(links)) {}

std::shared_ptr<ChargeService> ChargeService::create(platform::Runtime& runtime, platform::UserDefaults& defaults,
                                                     ChargeServiceLinks links) {
    // Construction and start() are separate steps because start() takes weak_from_this(), which
    // stays empty until a shared_ptr owns the object.
    std::shared_ptr<ChargeService> service(new ChargeService(runtime, defaults, std::move(links)));
    // The first live instance keeps the handle; a second one made beside it does not replace it.
    // It is set before start(), so code run during start-up already finds the service through
    // shared().
    if (sharedHandle().expired()) sharedHandle() = service;
    service->start();
    return service;
}

std::shared_ptr<ChargeService> ChargeService::shared() {
    return sharedHandle().lock();
}

ChargeService::~ChargeService() {
    teardown();
}

// Cancels subscriptions and pending work without sending the helper anything; the quit requests
// belong to cleanup().
void ChargeService::teardown() {
    m_cancellables.cancelAll();
    m_debounceWorkItem.cancel();
    for (auto* work : {&m_helperBannerShowWork, &m_bypassRetryWork, &m_reconcileTimer, &m_controlResumeWork}) {
        work->cancel();
    }
    m_applying.backstop.cancel();
    m_reconciling.backstop.cancel();
    m_dischargeCheck.backstop.cancel();
    // Called from the destructor, lock() already gives null for this object, so the null test is
    // what clears its own expired handle. A handle that belongs to another live instance is left
    // alone.
    auto current = sharedHandle().lock();
    if (!current || current.get() == this) sharedHandle().reset();
}

// The order matters: settings are loaded before the fix-ups and the system-limit path use them,
// and the observers are in place before the link is asked to connect.
void ChargeService::start() {
    readPersistedSettings();
    isLowPowerModeEnabled = m_links.facts.processLowPowerMode ? m_links.facts.processLowPowerMode() : false;
    isNativeLinkDisabled = storedBool(m_defaults, "isNativeLinkDisabled", false);
    // Must be loaded before applyStartupFixups(), which reads it to decide whether a stored limit
    // under 80 still needs the permission switched on.
    allowChargeLimitsBelow80 = storedBool(m_defaults, "allowChargeLimitsBelow80", false);
    int restore = 80;
    if (auto stored = m_defaults.object("fullChargeRestoreLimit"); stored && stored->isInt()) {
        const auto value = stored->intValue();
        // 100 is refused because isFullChargeActive() counts it as a full charge, so restoring to
        // it would never leave that state. A stored 85 is kept, while a stored 100 gives 80.
        if (value >= effectiveMinLimit() && value <= 99) restore = static_cast<int>(value);
    }
    fullChargeRestoreLimit = restore;
    observeHelperConnection();
    applyStartupFixups();
    initializeNativeChargeControl();
    observeBatteryAndPowerState();
    observeGauging();
    scheduleReconcileCheck(kReconcileInterval);
    // Comes last, so a connection reported at once reaches handleConnected() with the settings
    // loaded and the observers registered.
    m_links.helper->connect();
}

// Every stored number is brought into the range its setter allows, a missing or unusable one
// is the default, and a value that had to be changed is logged: a damaged or crafted file can
// neither drive a discharge on mains nor pause charging for good.
void ChargeService::readPersistedSettings() {
    autoDischargeEnabled = storedBool(m_defaults, "autoDischargeEnabled", true);
    isSailingModeEnabled = storedBool(m_defaults, "isSailingModeEnabled", false);
    isOverheatProtectionEnabled = storedBool(m_defaults, "isOverheatProtectionEnabled", true);
    // Read from the store into a local because start() fills the published
    // allowChargeLimitsBelow80 after this method returns; the member still holds its initial false
    // here.
    const bool below80 = storedBool(m_defaults, "allowChargeLimitsBelow80", false);
    // As setChargeLimit(): 20 ... 100, and a value under 20 is the lowest limit permitted. A
    // stored 20 ... 79 keeps the start-up rule of its own (applyStartupFixups).
    chargeLimit = loadClamped("chargeLimit", 80, [&](double v) {
        // A stored 5 becomes 20 when low limits are allowed and the system limit is not supported,
        // else 80. A stored 60 passes unchanged, and 130 becomes 100.
        if (v < 20) return (below80 && !isNativeChargeLimitSupported()) ? 20.0 : 80.0;
        return std::min(v, 100.0);
    });
    // The lower limit is settled first because the upper one is derived from it. Its ceiling of 98
    // keeps the two-point gap possible: 98 + 2 is exactly the upper maximum of 100.
    sailingLowerLimit = loadClamped("sailingLowerLimit", 75, [](double v) { return std::clamp(v, 20.0, 98.0); });
    const bool needs80 = isNativeChargeLimitSupported() || !below80;
    // With a floor of 80, a lower limit of 75 gives max(77, 80) = 80 and one of 90 gives 92. The
    // floor must not exceed 100, since std::clamp is undefined when its low bound is above its
    // high one.
    const double upperFloor = std::max<double>(sailingLowerLimit.get() + 2, needs80 ? 80 : 20);
    sailingUpperLimit =
        loadClamped("sailingUpperLimit", 80, [&](double v) { return std::clamp(v, upperFloor, 100.0); });
    overheatThreshold = loadClampedReal("overheatThreshold", 38.0, [](double v) { return std::clamp(v, 35.0, 60.0); });
    const double threshold = overheatThreshold.get();
    // Recovery stays at least one degree under the threshold, or a pause could start and end at
    // the same temperature. For a threshold of 36 the default is 33, and a stored 40 becomes 35.
    overheatRecoveryThreshold = loadClampedReal("overheatRecoveryThreshold", std::min(35.0, threshold - 3.0),
                                                [&](double v) { return std::max(std::min(v, threshold - 1.0), 20.0); });
    calibrationDischargeTarget =
        loadClamped("calibrationDischargeTarget", 20, [](double v) { return std::clamp(v, 10.0, 50.0); });
    lastCalibrationDate = storedDate(m_defaults, "lastCalibrationDate");
}

// The adjusted value is returned but not written back, so the same stored value is adjusted and
// logged again at the next start.
double ChargeService::loadClampedReal(const char* key, double fallback, const std::function<double(double)>& clamp) {
    auto stored = storedNumber(m_defaults, key);
    if (!stored) {
        // A key that is present but unusable is logged; a missing key is the normal first-run case
        // and stays silent.
        if (m_defaults.object(key)) log(std::string("存储的 ") + key + " 无效，使用默认值");
        return fallback;
    }
    const double value = clamp(*stored);
    if (value != *stored) log(platform::formatC("存储的 %s 超出范围，已调整为 %g", key, value));
    return value;
}

// The fraction is cut before the range is checked, so 19.9 counts as 19 and falls under a minimum
// of 20. A cut fraction also counts as a change and is logged: 80.5 loads as 80.
int ChargeService::loadClamped(const char* key, int fallback, const std::function<double(double)>& clamp) {
    // Whole numbers: a fraction is cut as the store's loose conversion does.
    return static_cast<int>(loadClampedReal(key, fallback, [&](double v) { return clamp(std::trunc(v)); }));
}

// A stored 60 ends in one of two ways: where the system limit is supported it is raised to 80 with
// a notice, otherwise it is kept and the low-limit permission is switched on to match.
void ChargeService::applyStartupFixups() {
    if (chargeLimit.get() > 79) return;
    if (isNativeChargeLimitSupported()) {
        chargeLimit = 80;
        writeDefault("chargeLimit", 80);
        nativeLimitNotice = std::string(kNativeRangeNotice);
    } else if (!allowChargeLimitsBelow80.get()) {
        allowChargeLimitsBelow80 = true;
        writeDefault("allowChargeLimitsBelow80", true);
        log(platform::formatC("已开启低于 80%% 充电限制以保留现有上限 %d%%", chargeLimit.get()));
    }
}

void ChargeService::observeHelperConnection() {
    // The callbacks hold a weak reference because the service owns the subscriptions; a strong one
    // would form a cycle and the destructor would never run.
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_cancellables += m_links.helper->observeConnected([weak](bool connected) {
        if (auto self = weak.lock()) self->handleConnected(connected);
    });
    m_cancellables += m_links.helper->observeLinkState([weak](const HelperLinkState& state) {
        auto self = weak.lock();
        if (!self) return;
        // Phases other than Failed and Connected leave the last error standing, so a message stays
        // visible while the link tries again.
        if (state.phase == HelperLinkState::Phase::Failed) self->lastError = state.failureMessage;
        if (state.phase == HelperLinkState::Phase::Connected) self->lastError = std::nullopt;
    });
}

void ChargeService::handleConnected(bool connected) {
    m_controlResumeWork.cancel();
    // Losing the helper does not end control when the system charge limit has been read
    // successfully, since that path can hold the limit too.
    isControlAvailable = connected || m_nativeControlReady;
    updateHelperSetupBannerVisibility(connected);
    if (connected) {
        lastError = std::nullopt;
        // A helper that has restarted may hold other values than the engine believes.
        m_lastReconcileAt.reset();
        // Runs before the discharge is sent again: a write started here makes isApplying() true,
        // which keeps a second write from going out beside it.
        checkChargeControl();
        // The helper ends a forced discharge when its last client goes and when it starts, so
        // one the engine still runs is sent again, unless the decision is already ending it.
        if (isDischarging.get() && !isApplying()) performEnableDischarge();
        refreshLowPowerModeStatus();
    } else {
        lowPowerSettingsAvailable = false;
    }
}

void ChargeService::observeBatteryAndPowerState() {
    std::weak_ptr<ChargeService> weak = weak_from_this();
    // dropFirst keeps the value at start-up from posting a notice, and removeDuplicates keeps a
    // repeated assignment from posting twice. The subscription has its own member, so cancelAll()
    // in cleanup() does not end it.
    m_dischargeNotifyCancellable = isDischarging.sink(
        [weak](bool started) {
            auto self = weak.lock();
            if (self && self->m_links.notices) self->m_links.notices->dischargeInfo(started);
        },
        {.dropFirst = true, .removeDuplicates = true});
    m_cancellables += platform::NotificationCenter::defaultCenter().addObserver(
        kPowerStateDidChange, nullptr, &m_runtime.main(), [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->refreshLowPowerModeStatus();
        });
    if (!m_links.battery) return;
    m_cancellables += m_links.battery->observeStatus([weak](const ChargeBatteryReading& status) {
        auto self = weak.lock();
        if (!self) return;
        const auto& facts = self->m_links.facts;
        self->isLowPowerModeEnabled = facts.processLowPowerMode ? facts.processLowPowerMode() : false;
        const bool source = status.isPluggedIn;
        // The user's charging choice ends with the adapter.
        if (self->m_lastPluggedIn == true && !source) self->clearUserChoice();
        self->m_lastPluggedIn = source;
        // The stored source is empty before the first reading and so differs from either value;
        // both power-mode blocks therefore run once at start and afterwards on a change of source.
        if (self->m_lastLowPowerSource != source) {
            self->m_lastLowPowerSource = source;
            self->refreshLowPowerModeStatus();
        }
        if (self->m_lastHighPowerSource != source) {
            self->m_lastHighPowerSource = source;
            self->applyHighPowerModeForCurrentSource();
        }
        self->checkOverchargeOnLaunchIfNeeded();
        // The decision comes after the source and the user's choice are updated, so unplugging
        // cannot be judged by a choice that has just ended.
        self->checkChargeControl();
        // On mains a periodic check is restarted when none is waiting; the pending test keeps
        // frequent readings from pushing its time back.
        if (source && !self->m_reconcileTimer.isPending()) self->scheduleReconcileCheck(kReconcileInterval);
    });
}

void ChargeService::observeGauging() {
    if (!m_links.gauging) return;
    std::weak_ptr<ChargeService> weak = weak_from_this();
    m_gaugingCancellable = m_links.gauging->observeGauging([weak](bool active) {
        auto self = weak.lock();
        if (!self) return;
        self->isGaugingActive = active;
        if (!active) self->m_isGaugingDeferLogged = false;
    });
}

// First the subscriptions and timers stop, then sailing, the boost and the user's choice are
// cleared, and last the helper is told the final state. Later steps use values saved before the
// clearing.
void ChargeService::cleanup(QuitCharging policy, std::optional<platform::MonoTime> deadline) {
    m_cancellables.cancelAll();
    m_debounceWorkItem.cancel();
    m_debounceWorkItem = {};
    for (auto* work : {&m_bypassRetryWork, &m_reconcileTimer, &m_controlResumeWork, &m_calibrationCompletionWork,
                       &m_calibrationHoldWork}) {
        work->cancel();
    }
    if (isSailingModeEnabled.get()) clearSailing();
    // Saved before the bookkeeping ends, because finishNativeQuit() still has to know that a boost
    // was running.
    const bool boostWasActive = isNativeBoostActive.get();
    if (boostWasActive) endNativeBoostBookkeeping();
    // Quit ends the user's switch too: charging held on past the limit is held at it again.
    m_quitEndsChargingHeldOn = m_userChoice == UserChargingChoice::charging;
    clearUserChoice();
    // Set first: waiting for the quit replies may turn the main loop, and no decision may run.
    m_cleanedUp = true;
    // One deadline covers all quit requests together. With the default budget of one second, a
    // first reply that takes 0.7 s leaves 0.3 s for the second.
    const platform::MonoTime quitDeadline = deadline.value_or(m_runtime.now() + kQuitWaitBudget);
    if (isNativeChargeLimitSupported()) {
        finishNativeQuit(policy, boostWasActive, quitDeadline);
    } else {
        finishQuitRequests(policy, quitDeadline);
    }
    auto current = sharedHandle().lock();
    // From here shared() gives null although the object may live on, so no new caller reaches a
    // service that has quit.
    if (current.get() == this) sharedHandle().reset();
}

// The quit-time requests go out at once and are waited for, so they have reached the helper
// before the process exits. A forced discharge always ends; a discharge write still in flight
// may be starting one, so it counts as running.
void ChargeService::finishQuitRequests(QuitCharging policy, platform::MonoTime deadline) {
    const bool stopDischarge = isDischarging.get() || isApplying();
    // Stopping a discharge also forces this write, because after one the belief about charging may
    // not match what the helper holds.
    const bool allowCharging = policy == QuitCharging::AllowCharging && (!isChargingEnabled.get() || stopDischarge);
    // With a limit of 80 and charging held on by the user, quitting at 85 sends a hold, while
    // quitting at 70 lets charging go on towards the limit.
    const bool pastTheLimit = m_quitEndsChargingHeldOn && currentPercentage() >= chargeLimit.get();
    const bool hold = policy == QuitCharging::KeepHolding && (stopDischarge || pastTheLimit);
    // Ended after stopDischarge is worked out, since isApplying() reads this same request. Replies
    // still on their way are then dropped and cannot overwrite the state set below.
    endRequest(&ChargeService::m_applying);
    endRequest(&ChargeService::m_reconciling);
    endRequest(&ChargeService::m_dischargeCheck);

    auto sendAndWait = [&](void (ChargeHelperLink::*method)(ChargeHelperLink::ReplyHandler)) {
        return waitForQuitReply(
            [this, method](ChargeHelperLink::ReplyHandler done) { ((*m_links.helper).*method)(std::move(done)); },
            deadline);
    };

    // The discharge is ended before the charging state is written. A refused or missing reply
    // leaves isDischarging as it was, and the second request is still tried.
    if (stopDischarge) {
        auto reply = sendAndWait(&ChargeHelperLink::disableDischarge);
        if (reply && reply->success) isDischarging = false;
        if (reply && !reply->success) log("退出时停止放电失败：" + reply->message);
    }
    if (allowCharging || hold) {
        auto reply =
            sendAndWait(allowCharging ? &ChargeHelperLink::enableCharging : &ChargeHelperLink::disableCharging);
        if (reply && reply->success) {
            // At most one of allowCharging and hold is true, as they need different policies, so
            // this stores true after an enable and false after a hold.
            isChargingEnabled = allowCharging;
            isDischarging = false;
        }
        if (reply && !reply->success) log("退出时恢复充电状态失败：" + reply->message);
    }
    updateChargeMode();
}

std::optional<HelperReply> ChargeService::waitForQuitReply(
    const std::function<void(ChargeHelperLink::ReplyHandler)>& send, platform::MonoTime deadline,
    const char* unansweredLog) {
    struct Slot {
        std::mutex mutex;
        HelperReply reply;
        platform::Latch done;
    };
    // Shared with the reply handler, so an answer that arrives after the wait has given up still
    // writes to live memory.
    auto slot = std::make_shared<Slot>();
    send([slot](HelperReply reply) {
        {
            std::lock_guard lock(slot->mutex);
            slot->reply = std::move(reply);
        }
        // Signalled after the lock is released, so the woken waiter does not run straight into a
        // held mutex.
        slot->done.signal();
    });
    // The time left is measured after sending: a request whose deadline has already passed still
    // goes out, but is not waited for.
    const platform::Duration left = deadline - m_runtime.now();
    if (left <= platform::Duration::zero() || !slot->done.wait(m_runtime, left)) {
        log(unansweredLog);
        return std::nullopt;
    }
    std::lock_guard lock(slot->mutex);
    return slot->reply;
}

// A failed write is not passed to the caller, so the published value keeps its new setting for
// this run even if the store did not take it.
void ChargeService::writeDefault(const char* key, platform::Value value) {
    platform::ignoreError(m_defaults.set(key, std::move(value)), "the defaults store logs its own write failures");
}

void ChargeService::log(const std::string& message) const {
    platform::systemLog("ChargeService", message);
}

// This is not the opposite of isOnBatteryNow(): without a battery link or a reading both are
// false, so neither may be negated to get the other.
bool ChargeService::isPluggedInNow() const {
    if (!m_links.battery) return false;
    auto status = m_links.battery->status();
    return status && status->isPluggedIn;
}

bool ChargeService::isOnBatteryNow() const {
    if (!m_links.battery) return false;
    auto status = m_links.battery->status();
    return status && !status->isPluggedIn;
}

void ChargeService::onMain(Action f) {
    std::weak_ptr<ChargeService> weak = weak_from_this();
    // Posts even when called on the main queue, so the action runs later and not inside the call.
    // The locked pointer keeps the service alive until the action returns.
    m_runtime.main().post([weak, f = std::move(f)] {
        if (auto self = weak.lock()) f(*self);
    });
}

}  // namespace voltaro::control
