#pragma once
// SleepService: the user's choice of what happens to charging and sleep while the Mac sleeps,
// kept in step with the helper's sleep configuration. The helper, not the application, acts at
// sleep and wake (the application may not run in time); this service pushes the configuration
// whenever it may have changed (connection, every charge-limit value, the setters, wake), asks
// the helper at most every 15 s whether it keeps the Mac awake, and runs one charge decision
// 1.0 s after wake. The pushed limit is also where the helper ends a forced discharge sent
// without a floor that no client stops any more, so every limit value reaches it.
//
// One instance, made by the application delegate after the charge service; main queue only.
#include <memory>
#include <optional>
#include <string_view>

#include "app/control/charge_service.h"
#include "platform/cancellable.h"
#include "platform/power_events.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"

namespace voltaro {
class XPCClient;
}

namespace voltaro::control {

// Raw values "continue", "stopCharging", "preventSleep" (`continue` is a C++ keyword).
enum class SleepMode { continue_, stopCharging, preventSleep };
const char* sleepModeRawValue(SleepMode mode);
// Exact match of the raw value; anything else is `continue`.
SleepMode sleepModeFromRawValue(std::string_view raw);

class SleepService : public std::enable_shared_from_this<SleepService> {
public:
    static std::shared_ptr<SleepService> create(platform::Runtime& runtime, platform::UserDefaults& defaults,
                                                std::shared_ptr<ChargeService> chargeService,
                                                std::shared_ptr<ChargeBatteryLink> battery, XPCClient& xpcClient,
                                                platform::PowerEvents& powerEvents);
    SleepService(const SleepService&) = delete;
    SleepService& operator=(const SleepService&) = delete;

    void setSleepMode(SleepMode mode);
    void setStopChargingOnSleep(bool enabled);

    static constexpr platform::Duration kStatusQueryInterval = std::chrono::seconds(15);
    static constexpr platform::Duration kWakeDecisionDelay = std::chrono::seconds(1);

    platform::Published<bool> isSleeping{false};
    platform::Published<SleepMode> sleepMode{SleepMode::continue_};
    platform::Published<bool> isSleepPrevented{false};
    platform::Published<bool> stopChargingOnSleep{true};
    platform::Published<bool> preventSleepAboveLimit{false};

private:
    SleepService(platform::Runtime& runtime, platform::UserDefaults& defaults,
                 std::shared_ptr<ChargeService> chargeService, std::shared_ptr<ChargeBatteryLink> battery,
                 XPCClient& xpcClient, platform::PowerEvents& powerEvents);
    void start();
    bool effectiveStopChargingOnSleep() const;
    bool effectivePreventSleepAboveLimit() const;
    void pushSleepBehaviorConfig();
    void querySleepPreventionStatusIfNeeded();
    void setupSleepMonitoring();
    void handleDidWake();

    platform::Runtime& m_runtime;
    platform::UserDefaults& m_defaults;
    std::shared_ptr<ChargeService> m_chargeService;
    std::shared_ptr<ChargeBatteryLink> m_battery;
    XPCClient& m_xpcClient;
    platform::PowerEvents& m_powerEvents;
    platform::CancellableSet m_cancellables;
    platform::CancellableSet m_workspaceObservers;
    std::optional<platform::MonoTime> m_lastStatusQueryAt;  // absent: the distant past
    platform::WorkItem m_wakeDecision;
};

}  // namespace voltaro::control
