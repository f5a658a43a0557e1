#pragma once
// PowerBehaviorController: the helper's own sleep logic. It keeps the desired charging state
// the protocol handlers set, persists the sleep configuration the application pushes
// ("sleep-behavior.plist"), stops charging before sleep when configured and restores the desired
// state after wake, holds a "PreventSystemSleep" assertion while a forced discharge runs (or, when
// configured, while on the adapter at or above the limit) under a 20 s evaluation with a 43200 s
// watchdog and a reconciliation against the system's list, and switches sleep on lid close
// through the root domain. It ends a forced discharge that no client stops any more: when the
// level reads below the floor given with the discharge (else the limit it was last told), and
// when asked (the last client gone, start and exit of the helper). SMC keys are written only
// through SMCController.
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
    // Where a forced discharge ends on its own when no charge limit was ever told: the lowest
    // target the application discharges to (a calibration's), so the battery is never emptied.
    static constexpr int kDischargeFloorPercent = 10;

    // Loads the configuration, registers for system power events and starts the timer.
    PowerBehaviorController(platform::Runtime& runtime, SMCController& smc, platform::PowerEvents& powerEvents,
                            platform::iokit::Registry& registry, std::filesystem::path configDirectory);
    ~PowerBehaviorController();
    PowerBehaviorController(const PowerBehaviorController&) = delete;
    PowerBehaviorController& operator=(const PowerBehaviorController&) = delete;

    // The process's instance on the installed backends and the system folder.
    static PowerBehaviorController& shared();

    const Config& config() const { return m_config; }
    // The application's configuration (method 14); its limit is also where a forced
    // discharge ends when the application no longer stops it.
    void setConfig(const Config& config) {
        m_config = config;
        m_toldChargeLimit = config.chargeLimit;
    }
    // A limit the application set through the system charge limit (method 20).
    void rememberChargeLimit(int limit) { m_toldChargeLimit = limit; }
    // The floor the application gave with the running discharge (sailing's lower limit, a
    // calibration's target), kept within kDischargeFloorPercent ... 100. None: the told limit.
    // It lasts while the discharge runs.
    void setDischargeFloor(std::optional<std::int64_t> floorPercent);
    // The level at which a forced discharge ends on its own.
    int dischargeStopLimit() const {
        return m_dischargeFloor.value_or(m_toldChargeLimit.value_or(kDischargeFloorPercent));
    }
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
    // Ends a forced discharge, the desired one or one found in the key: the discharge key to 0,
    // the charge key left as it is (holding), the discharge assertion released. `why` goes to
    // the log. False when none was running or the write failed.
    bool endForcedDischarge(const std::string& why);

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
    void endDischargeBelowLimit();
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
    std::optional<int> m_toldChargeLimit;
    std::optional<int> m_dischargeFloor;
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
