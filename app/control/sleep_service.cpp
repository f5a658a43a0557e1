/*
 * Loads the stored sleep choices into published fields and sends their combined effect to the
 * helper through the XPC client. A new connection, a charge-limit value, a setter or a wake leads
 * to the same push of three values, while battery status notices drive a throttled query in the
 * other direction. create() calls start() only after a shared_ptr owns the object, because the
 * subscriptions take weak references to it.
 */
#include "app/control/sleep_service.h"

#include "app/control/xpc_client.h"

namespace voltaro::control {

// setSleepMode() stores these strings, so changing one would make a choice already stored under it
// read back as continue_.
const char* sleepModeRawValue(SleepMode mode) {
    switch (mode) {
        case SleepMode::continue_:
            return "continue";
        case SleepMode::stopCharging:
            return "stopCharging";
        case SleepMode::preventSleep:
            return "preventSleep";
    }
    return "continue";
}

SleepMode sleepModeFromRawValue(std::string_view raw) {
    // Compares against sleepModeRawValue(), so both directions share one spelling. A new mode must
    // also join this list, or its stored value would read as continue_.
    for (auto mode : {SleepMode::continue_, SleepMode::stopCharging, SleepMode::preventSleep}) {
        if (raw == sleepModeRawValue(mode)) return mode;
    }
    return SleepMode::continue_;
}

SleepService::SleepService(platform::Runtime& runtime, platform::UserDefaults& defaults,
                           std::shared_ptr<ChargeService> chargeService, std::shared_ptr<ChargeBatteryLink> battery,
                           XPCClient& xpcClient, platform::PowerEvents& powerEvents)
    : m_runtime(runtime),
      m_defaults(defaults),
      m_chargeService(std::move(chargeService)),
      m_battery(std::move(battery)),
      m_xpcClient(xpcClient),
      m_powerEvents(powerEvents) {}

std::shared_ptr<SleepService> SleepService::create(platform::Runtime& runtime, platform::UserDefaults& defaults,
                                                   std::shared_ptr<ChargeService> chargeService,
                                                   std::shared_ptr<ChargeBatteryLink> battery, XPCClient& xpcClient,
                                                   platform::PowerEvents& powerEvents) {
    std::shared_ptr<SleepService> service(
        new SleepService(runtime, defaults, std::move(chargeService), std::move(battery), xpcClient, powerEvents));
    service->start();
    return service;
}

void SleepService::start() {
    auto mode = m_defaults.object("sleepMode");
    sleepMode = sleepModeFromRawValue(mode && mode->isString() ? mode->stringValue() : "continue");
    // Only a stored Bool counts; a number or text of the same key is not the user's choice.
    auto stop = m_defaults.object("stopChargingOnSleep");
    // With nothing stored, charging stops at sleep, while the prevention of sleep below starts
    // switched off.
    stopChargingOnSleep = stop && stop->isBool() ? stop->boolValue() : true;
    auto prevent = m_defaults.object("preventSleepAboveLimit");
    preventSleepAboveLimit = prevent && prevent->isBool() ? prevent->boolValue() : false;

    std::weak_ptr<SleepService> weak = weak_from_this();
    m_cancellables += m_xpcClient.isConnected.sink([weak](bool connected) {
        auto self = weak.lock();
        if (self && connected) self->pushSleepBehaviorConfig();
    });
    if (m_chargeService) {
        m_cancellables += m_chargeService->chargeLimit.sink([weak](int) {
            if (auto self = weak.lock()) self->pushSleepBehaviorConfig();
        });
    }
    if (m_battery) {
        m_cancellables += m_battery->observeStatus([weak](const ChargeBatteryReading&) {
            if (auto self = weak.lock()) self->querySleepPreventionStatusIfNeeded();
        });
    }
    setupSleepMonitoring();
    // Covers a client that was connected before this service subscribed, without relying on the
    // subscription to report the value it starts with.
    if (m_xpcClient.isConnected.get()) pushSleepBehaviorConfig();
}

void SleepService::setSleepMode(SleepMode mode) {
    // The field is set before the push, because the push reads the fields and not the argument.
    sleepMode = mode;
    platform::ignoreError(m_defaults.set("sleepMode", std::string(sleepModeRawValue(mode))),
                          "the defaults store logs its own write failures");
    pushSleepBehaviorConfig();
}

void SleepService::setStopChargingOnSleep(bool enabled) {
    stopChargingOnSleep = enabled;
    platform::ignoreError(m_defaults.set("stopChargingOnSleep", enabled),
                          "the defaults store logs its own write failures");
    pushSleepBehaviorConfig();
}

// The mode and the separate switch are alternatives, and either one is enough. With mode
// preventSleep and the switch at its default of true, the helper is told both to stop charging and
// to prevent sleep.
bool SleepService::effectiveStopChargingOnSleep() const {
    return stopChargingOnSleep.get() || sleepMode.get() == SleepMode::stopCharging;
}

bool SleepService::effectivePreventSleepAboveLimit() const {
    return preventSleepAboveLimit.get() || sleepMode.get() == SleepMode::preventSleep;
}

// Without a proxy nothing is sent: the connection subscription sends it once the helper is up.
void SleepService::pushSleepBehaviorConfig() {
    // This is more than a test: without a connection, and unless the client was disconnected on
    // purpose, getRemoteProxy() starts one.
    if (!m_xpcClient.getRemoteProxy()) return;
    const int limit = m_chargeService ? m_chargeService->chargeLimit.get() : 80;
    m_xpcClient.configureSleepBehavior(effectiveStopChargingOnSleep(), effectivePreventSleepAboveLimit(), limit);
}

void SleepService::querySleepPreventionStatusIfNeeded() {
    if (!m_xpcClient.isConnected.get()) {
        // The last answer of a helper that is no longer reachable is withdrawn rather than left on
        // show.
        if (isSleepPrevented.get()) isSleepPrevented = false;
        return;
    }
    const auto now = m_runtime.now();
    if (m_lastStatusQueryAt && now - *m_lastStatusQueryAt < kStatusQueryInterval) return;
    // Stamped when the query is sent, so one that gets no answer also uses up the interval. After
    // a query at 100 s, a notice at 110 s is skipped and one at 115 s asks again.
    m_lastStatusQueryAt = now;
    std::weak_ptr<SleepService> weak = weak_from_this();
    platform::Executor* main = &m_runtime.main();
    m_xpcClient.getSleepPreventionStatus([weak, main](bool active) {
        // The reply may come on any thread, and the published field belongs to the main queue. The
        // comparison there spares observers a repeated value.
        main->post([weak, active] {
            auto self = weak.lock();
            if (self && self->isSleepPrevented.get() != active) self->isSleepPrevented = active;
        });
    });
}

void SleepService::setupSleepMonitoring() {
    std::weak_ptr<SleepService> weak = weak_from_this();
    m_workspaceObservers +=
        m_powerEvents.observeWorkspace(platform::WorkspaceEvent::WillSleep, m_runtime.main(), [weak] {
            if (auto self = weak.lock()) self->isSleeping = true;
        });
    m_workspaceObservers += m_powerEvents.observeWorkspace(platform::WorkspaceEvent::DidWake, m_runtime.main(), [weak] {
        if (auto self = weak.lock()) self->handleDidWake();
    });
}

void SleepService::handleDidWake() {
    isSleeping = false;
    if (m_battery) m_battery->refreshBatteryStatus();
    pushSleepBehaviorConfig();
    std::weak_ptr<SleepService> weak = weak_from_this();
    m_wakeDecision = m_runtime.main().postAfter(kWakeDecisionDelay, [weak] {
        auto self = weak.lock();
        // The charge service is looked up again when the delay ends, and the weak reference keeps
        // a waiting decision from prolonging this object's life.
        if (self && self->m_chargeService) self->m_chargeService->checkChargeControl();
    });
}

}  // namespace voltaro::control
