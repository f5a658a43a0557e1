#pragma once
// ReferenceBehaviorService: the sleep-related settings that need no root rights, applied in the
// application: the display and system-sleep power assertions, the screen lock when the lid
// closes (a 3.0 s poll of the battery entry's "Clamshell"), and the charge pause while the Mac
// sleeps through the charge service. It also carries the settings store and the dashboard's
// visibility, which the battery service reads through it.
//
// One process-wide instance (shared(), on the installed backends); tests make their own with
// create(). Main queue only. Its pause at sleep does not know of the helper's own
// stop-charging-on-sleep (the sleep service); both may act at one sleep.
#include <functional>
#include <memory>
#include <vector>

#include "platform/cancellable.h"
#include "platform/iokit.h"
#include "platform/power_events.h"
#include "platform/runtime.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::control {

class ChargeService;

class ReferenceBehaviorService : public std::enable_shared_from_this<ReferenceBehaviorService> {
public:
    // Starts the screen lock without waiting for it.
    using ScreenLockLauncher = std::function<void()>;

    static ReferenceBehaviorService& shared();
    static std::shared_ptr<ReferenceBehaviorService> create(platform::Runtime& runtime,
                                                            platform::PowerEvents& powerEvents,
                                                            platform::iokit::Registry& registry,
                                                            ScreenLockLauncher lockScreen);
    ReferenceBehaviorService(const ReferenceBehaviorService&) = delete;
    ReferenceBehaviorService& operator=(const ReferenceBehaviorService&) = delete;

    // Once at launch; without a charge service the pause at sleep is not installed.
    void start(std::shared_ptr<core::SettingsManager> settings, std::weak_ptr<ChargeService> chargeService);
    std::shared_ptr<core::SettingsManager> settings() const { return m_settings; }
    bool dashboardVisible() const { return m_dashboardVisible; }
    void setDashboardVisible(bool visible) { m_dashboardVisible = visible; }

    static constexpr platform::Duration kClamshellPollInterval = std::chrono::milliseconds(3000);
    static constexpr const char* kDisplayAssertionName = "Voltaro: Keep Display On";
    static constexpr const char* kSleepAssertionName = "Voltaro: Disable Sleep Completely";
    static constexpr const char* kScreenSaverPath = "/System/Library/CoreServices/ScreenSaverEngine.app";

    // The default lock: "/usr/bin/open" with the screen saver, run on a queue of its own.
    static ScreenLockLauncher openScreenSaver(platform::Runtime& runtime);

private:
    ReferenceBehaviorService(platform::Runtime& runtime, platform::PowerEvents& powerEvents,
                             platform::iokit::Registry& registry, ScreenLockLauncher lockScreen);
    void applyDisplayPolicy();
    void applySleepDisable();
    void applyAssertion(platform::AssertionId& held, bool wanted, const char* type, const char* name);
    void startClamshellPolling();
    void stopClamshellPolling();
    void pollClamshell();
    void observeSleep(std::weak_ptr<ChargeService> chargeService);

    platform::Runtime& m_runtime;
    platform::PowerEvents& m_powerEvents;
    platform::iokit::Registry& m_registry;
    ScreenLockLauncher m_lockScreen;
    std::shared_ptr<core::SettingsManager> m_settings;
    platform::AssertionId m_displayAssertion = 0;
    platform::AssertionId m_sleepDisableAssertion = 0;
    platform::WorkItem m_clamshellTimer;
    bool m_lastClamshellClosed = false;
    platform::CancellableSet m_sleepObservers;
    platform::CancellableSet m_lifetimeCancellables;
    bool m_dashboardVisible = false;
};

}  // namespace voltaro::control
