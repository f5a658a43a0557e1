#pragma once
// PowerBehaviorController: the helper's own sleep logic. It keeps the desired charging state
// the protocol handlers set, persists the sleep configuration the application pushes
// ("sleep-behavior.plist"), stops charging before sleep when configured and restores the desired
// state after wake, holds a "PreventSystemSleep" assertion while a forced discharge runs (or, when
// configured, while on the adapter at or above the limit) under a 20 s evaluation with a 43200 s
// watchdog and a reconciliation against the system's list, and switches sleep on lid close
// through the root domain. SMC keys are written only through SMCController.
//
// Lives on the main queue; the assertion's fields belong to "com.voltaro.helper.sleep-assertion".
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "helper/smc_controller.h"
#include "platform/executor.h"
#include "platform/iokit.h"
#include "platform/power_events.h"
#include "platform/runtime.h"

namespace voltaro::helper {

class PowerBehaviorController {
public:
    struct Config {
        bool stopChargingOnSleep = false;
        bool preventSleepAboveLimit = false;
        int chargeLimit = 80;
        bool operator==(const Config&) const = default;
    };
    enum class DesiredChargingState { charging = 0, passthrough = 1, discharging = 2 };
    static std::optional<DesiredChargingState> desiredStateFromRaw(int raw);

    static constexpr const char* kConfigFileName = "sleep-behavior.plist";
    // The limit's range, for a configuration sent by the application and for a loaded file.
    static constexpr std::int64_t kMinChargeLimit = 20;
    static constexpr std::int64_t kMaxChargeLimit = 100;
    static int clampedChargeLimit(std::int64_t limit);
    // Whether the helper disabled sleep on lid close, kept beside the configuration so a
    // restarted helper still knows to restore it.
    static constexpr const char* kClamshellFileName = "clamshell-sleep.plist";
    static constexpr platform::Duration kEvaluationInterval = std::chrono::seconds(20);
    static constexpr platform::Duration kAssertionMaxHold = std::chrono::seconds(43200);
    static constexpr int kReconcileEveryTicks = 5;

    // Loads the configuration, registers for system power events and starts the timer.
    PowerBehaviorController(platform::Runtime& runtime, SMCController& smc, platform::PowerEvents& powerEvents,
                            platform::iokit::Registry& registry, std::filesystem::path configDirectory);
    ~PowerBehaviorController();
    PowerBehaviorController(const PowerBehaviorController&) = delete;
    PowerBehaviorController& operator=(const PowerBehaviorController&) = delete;

    // The process's instance on the installed backends and the system folder.
    static PowerBehaviorController& shared();

    const Config& config() const { return m_config; }
    void setConfig(const Config& config) { m_config = config; }
    DesiredChargingState desiredState() const { return m_desiredState; }
    // Assigns a different state and re-evaluates the assertion; the same state does nothing.
    void setDesiredState(DesiredChargingState state);

    // Read synchronously on the assertion queue.
    bool isSleepPreventionActive();
    bool clamshellSleepDisabledByUs() const { return m_clamshellSleepDisabledByUs; }
    bool hasPowerEventRegistration() const { return m_registration != nullptr; }

    void saveConfig();
    void evaluateSleepPrevention();
    bool reapplyDesiredState();
    bool setClamshellSleepDisabled(bool disabled);

    const std::filesystem::path& configDirectory() const { return m_configDirectory; }

private:
    struct AssertionState;

    void loadConfig();
    void loadClamshellFlag();
    void saveClamshellFlag();
    void registerForSystemPowerNotifications();
    void startEvaluationTimer();
    void handlePowerEvent(std::uint32_t message, std::intptr_t argument);
    void handleSystemWillSleep();
    void handleSystemDidWake();
    void checkAssertionWatchdog();
    struct BatterySnapshot {
        std::int64_t level;
        bool pluggedIn;
    };
    std::optional<BatterySnapshot> readBatterySnapshot();
    void ensureSMCConnected();
    bool writeKey(const std::optional<std::string>& key, std::uint8_t value);

    platform::Runtime& m_runtime;
    SMCController& m_smc;
    platform::PowerEvents& m_powerEvents;
    platform::iokit::Registry& m_registry;
    Config m_config;
    DesiredChargingState m_desiredState = DesiredChargingState::charging;
    std::unique_ptr<platform::SystemPowerRegistration> m_registration;
    platform::DispatchQueue& m_assertionQueue;
    std::shared_ptr<AssertionState> m_assertion;
    bool m_stoppedChargingForSleep = false;
    platform::WorkItem m_evalTimer;
    std::filesystem::path m_configDirectory;
    bool m_clamshellSleepDisabledByUs = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace voltaro::helper
