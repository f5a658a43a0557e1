/*
 * Turns three settings into two power assertions and a lid poll, and a fourth into a charge pause
 * around sleep. start() subscribes to the first three and then applies their current values; later
 * changes arrive through those subscriptions, sleep and wake through workspace observers. The
 * callbacks hold the service weakly, so they do nothing once it is gone. This needs an object
 * owned by a shared_ptr, as create() makes it.
 */
#include "app/control/reference_behavior_service.h"

#include "app/control/charge_service.h"
#include "app/core/settings_manager.h"
#include "platform/process.h"

namespace voltaro::control {

ReferenceBehaviorService::ReferenceBehaviorService(platform::Runtime& runtime, platform::PowerEvents& powerEvents,
                                                   platform::iokit::Registry& registry, ScreenLockLauncher lockScreen)
    : m_runtime(runtime), m_powerEvents(powerEvents), m_registry(registry), m_lockScreen(std::move(lockScreen)) {}

std::shared_ptr<ReferenceBehaviorService> ReferenceBehaviorService::create(platform::Runtime& runtime,
                                                                           platform::PowerEvents& powerEvents,
                                                                           platform::iokit::Registry& registry,
                                                                           ScreenLockLauncher lockScreen) {
    // The constructor is private, which make_shared could not reach, hence the plain new.
    return std::shared_ptr<ReferenceBehaviorService>(
        new ReferenceBehaviorService(runtime, powerEvents, registry, std::move(lockScreen)));
}

ReferenceBehaviorService& ReferenceBehaviorService::shared() {
    static const std::shared_ptr<ReferenceBehaviorService> instance =
        create(platform::Runtime::current(), platform::powerEvents(), platform::iokit::registry(),
               openScreenSaver(platform::Runtime::current()));
    return *instance;
}

ReferenceBehaviorService::ScreenLockLauncher ReferenceBehaviorService::openScreenSaver(platform::Runtime& runtime) {
    return [&runtime] {
        // The caller is the lid poll on the main queue; posting the launch elsewhere keeps that
        // queue from waiting for the tool.
        runtime.queue("com.voltaro.reference-behavior.lock").post([] {
            platform::ProcessRequest request;
            request.executable = "/usr/bin/open";
            request.arguments = {kScreenSaverPath};
            platform::ignoreError(platform::runProcess(request), "a failed screen lock is not reported");
        });
    };
}

void ReferenceBehaviorService::start(std::shared_ptr<core::SettingsManager> settings,
                                     std::weak_ptr<ChargeService> chargeService) {
    m_settings = std::move(settings);
    if (!m_settings) return;
    std::weak_ptr<ReferenceBehaviorService> weak = weak_from_this();
    m_lifetimeCancellables += m_settings->displayOffWhenInactivePolicy.sink([weak](const core::DisplayOffPolicy&) {
        if (auto self = weak.lock()) self->applyDisplayPolicy();
    });
    m_lifetimeCancellables += m_settings->lockScreenWhenClosed.sink([weak](const bool& on) {
        auto self = weak.lock();
        if (!self) return;
        if (on) {
            self->startClamshellPolling();
        } else {
            self->stopClamshellPolling();
        }
    });
    m_lifetimeCancellables += m_settings->completelyDisableSleep.sink([weak](const bool&) {
        if (auto self = weak.lock()) self->applySleepDisable();
    });
    // The current values are applied by hand, so the launch state does not depend on whether a
    // subscription reports the value it starts with.
    applyDisplayPolicy();
    applySleepDisable();
    if (m_settings->lockScreenWhenClosed.get()) startClamshellPolling();
    if (!chargeService.expired()) observeSleep(std::move(chargeService));
}

void ReferenceBehaviorService::observeSleep(std::weak_ptr<ChargeService> chargeService) {
    std::weak_ptr<ReferenceBehaviorService> weak = weak_from_this();
    // The setting is read when the event arrives and not when the observer is installed, so a
    // change made in between counts at the very next sleep.
    auto onSleep = [weak, chargeService](bool sleeping) {
        auto self = weak.lock();
        auto charge = chargeService.lock();
        if (!self || !charge) return;
        if (!self->m_settings || !self->m_settings->stopChargingWhenSleeping.get()) {
            // A pause begun while the setting was on still ends with the sleep.
            if (!sleeping) charge->endSleepPause();
            return;
        }
        charge->applySleepChargeInhibit(sleeping);
    };
    m_sleepObservers += m_powerEvents.observeWorkspace(platform::WorkspaceEvent::WillSleep, m_runtime.main(),
                                                       [onSleep] { onSleep(true); });
    m_sleepObservers += m_powerEvents.observeWorkspace(platform::WorkspaceEvent::DidWake, m_runtime.main(),
                                                       [onSleep] { onSleep(false); });
}

// Released before it is made again, so a repeated value never holds two.
void ReferenceBehaviorService::applyAssertion(platform::AssertionId& held, bool wanted, const char* type,
                                              const char* name) {
    // Zero means that nothing is held. The old assertion goes first because its id would otherwise
    // be overwritten and could no longer be released.
    if (held != 0) {
        m_powerEvents.releaseAssertion(held);
        held = 0;
    }
    if (!wanted) return;
    // If creation fails, held stays 0: nothing is released later that was never obtained, and the
    // next change of the setting tries again.
    auto created = m_powerEvents.createAssertion(type, platform::kAssertionLevelOn, name);
    if (created) held = *created;
}

void ReferenceBehaviorService::applyDisplayPolicy() {
    if (!m_settings) return;
    applyAssertion(m_displayAssertion, m_settings->displayOffWhenInactivePolicy.get() == core::DisplayOffPolicy::keepOn,
                   platform::AssertionType::PreventUserIdleDisplaySleep, kDisplayAssertionName);
}

void ReferenceBehaviorService::applySleepDisable() {
    if (!m_settings) return;
    applyAssertion(m_sleepDisableAssertion, m_settings->completelyDisableSleep.get(),
                   platform::AssertionType::PreventUserIdleSystemSleep, kSleepAssertionName);
}

void ReferenceBehaviorService::startClamshellPolling() {
    // A second "on" leaves the running timer and its phase alone instead of starting another one
    // beside it.
    if (m_clamshellTimer.isPending()) return;
    std::weak_ptr<ReferenceBehaviorService> weak = weak_from_this();
    m_clamshellTimer = m_runtime.main().scheduleRepeating(kClamshellPollInterval, [weak] {
        if (auto self = weak.lock()) self->pollClamshell();
    });
}

// The remembered lid resets, so the first poll after a restart can lock again.
void ReferenceBehaviorService::stopClamshellPolling() {
    m_clamshellTimer.cancel();
    m_clamshellTimer = {};
    m_lastClamshellClosed = false;
}

// Locks on the change from open to closed, not on the closed state. Polls that read open, closed,
// closed, open, closed lock twice, at the second and the fifth. If the lid is already closed at
// the first poll, that counts as a change too, since the remembered state starts as open.
void ReferenceBehaviorService::pollClamshell() {
    auto battery = m_registry.firstMatchingService("AppleSmartBattery");
    if (!battery) return;
    auto value = m_registry.property(*battery, "Clamshell");
    // An entry that is missing or not a Bool leaves the remembered lid as it was, so one
    // unreadable poll between two closed ones does not lock again.
    if (!value || !value->isBool()) return;
    const bool wasClosed = m_lastClamshellClosed;
    m_lastClamshellClosed = value->boolValue();
    if (m_lastClamshellClosed && !wasClosed && m_lockScreen) m_lockScreen();
}

}  // namespace voltaro::control
