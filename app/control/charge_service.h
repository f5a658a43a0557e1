#pragma once
// ChargeService: the application's charge-control engine. It holds the battery at the user's
// limit through the helper (charge inhibit and forced discharge), tops up on request,
// discharges down to the limit on mains and then passes power through, compares its belief
// with the hardware, and publishes every piece of charge-control state the views show.
//
// One instance per process, made by the application delegate with create() and ended with
// cleanup() at quit; ChargeService::shared() is a weak handle for the Shortcuts actions.
// Everything runs on the main queue; helper replies are moved there before they touch state.
// The engine reaches the outside only through the links of charge_service_links.h.
//
// The members are spread over files by responsibility: state and life cycle
// (charge_service.cpp), the decision (charge_service_decision.cpp), the writers
// (charge_service_writers.cpp), the commands (charge_service_commands.cpp) and the places of
// the system-limit path, sailing, heat protection, calibration and power modes
// (charge_service_subcontrols.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/control/charge_service_links.h"
#include "app/core/setting_enums.h"
#include "platform/cancellable.h"
#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"
#include "platform/value.h"

namespace voltaro::control {

enum class ChargeMode { normal, limited, discharging, sailing, calibration, overheatProtect };
enum class SailingPhase { charging, discharging, idle };
enum class CalibrationPhase { idle, charging, holding, discharging, chargingBack, completed };

const char* chargeModeName(ChargeMode mode);

// What the helper is left doing once the application has gone.
enum class QuitCharging {
    AllowCharging,  // charging allowed again (the stop-charge-control-on-quit setting is on)
    KeepHolding,    // the helper keeps the last hold
};

struct HighPowerTargets {
    bool battery = false;
    bool adapter = false;
};

class ChargeService : public std::enable_shared_from_this<ChargeService> {
public:
    // Builds the service and runs its start-up sequence (restores the settings, observes the
    // helper, the battery and the gauging flag, and asks the helper link to connect).
    static std::shared_ptr<ChargeService> create(platform::Runtime& runtime, platform::UserDefaults& defaults,
                                                 ChargeServiceLinks links);
    static std::shared_ptr<ChargeService> shared();
    ~ChargeService();
    ChargeService(const ChargeService&) = delete;
    ChargeService& operator=(const ChargeService&) = delete;

    // Quit: ends the subscriptions and pending requests, turns sailing off and ends a forced
    // discharge; with AllowCharging charging is allowed again. The helper requests are sent at
    // once and waited for until `deadline` (by default kQuitWaitBudget from now).
    void cleanup(QuitCharging policy, std::optional<platform::MonoTime> deadline = std::nullopt);

    // The control decision; runs on every battery reading, connection and setting change.
    void checkChargeControl();

    // The user's charging switch (the quick toggle, automation). Each is a decision that holds
    // until it is switched back, the limit changes, the adapter goes, a sub-control is switched
    // on or the application quits: enableCharging() charges whatever the limit says (or ends a
    // pause), disableCharging() pauses charging (or ends charging held on). A pause holds the
    // level: a running discharge ends too.
    void enableCharging();
    void disableCharging();
    // The user's pause (automation): like disableCharging(), but always a pause.
    void pauseChargingByUser();
    // Forced discharge through the debounce; the decision's own switches too.
    void enableDischarge();
    void disableDischarge();

    // Charge commands.
    void setChargeLimit(int value);
    void setAutoDischarge(bool enabled);
    void setAllowChargeLimitsBelow80(bool allowed);
    void toggleFullCharge();
    void activateFullCharge();
    void applySleepChargeInhibit(bool sleeping);
    // The Mac woke: the sleep pause ends, whatever the setting that started it says now.
    void endSleepPause();
    bool isPrivilegedHelperInstalled() const;
    void installPrivilegedHelper(ChargeHelperLink::InstallHandler completion);
    void installPrivilegedHelperWithAdmin(ChargeHelperLink::InstallHandler completion);
    void uninstallPrivilegedHelper(ChargeHelperLink::InstallHandler completion);

    // Sailing: the charge swings between the two limits while plugged in.
    void enableSailingMode();
    void disableSailingMode();
    void setSailingUpperLimit(int value);
    void setSailingLowerLimit(int value);

    // Heat protection: charging pauses at the threshold and comes back at the recovery one.
    void setOverheatProtection(bool enabled);
    void setOverheatThreshold(double value);
    void setOverheatRecoveryThreshold(double value);

    // Calibration: one guided cycle (full, hold, down to the target, back to the limit).
    void startCalibration();
    void stopCalibration();
    void setCalibrationDischargeTarget(int value);

    // Power modes.
    // completion(success, message) on the main queue, once the helper has answered.
    void enableLowPowerMode(std::function<void(bool success, std::string message)> completion = {});
    void disableLowPowerMode(std::function<void(bool success, std::string message)> completion = {});
    void toggleLowPowerMode();
    // onBattery: the battery source (true) or the adapter source (false).
    void setLowPowerMode(bool enabled, bool onBattery);
    void refreshLowPowerModeStatus();
    void setHighPowerMode(bool battery, bool adapter);
    void applyHighPowerModeForCurrentSource();
    void refreshSmartChargingState();
    // completion(success, message); not called when a request is already in flight.
    void setSystemOptimisedChargingDisabled(bool disabled,
                                            std::function<void(bool success, std::string message)> completion = {});
    void setMagSafeLEDMode(core::MagSafeLEDMode mode);
    HighPowerTargets highPowerTargets() const { return m_highPowerTargets; }

    int effectiveMinLimit() const;
    bool isFullChargeActive() const { return chargeLimit.get() >= 100; }
    // The system charge limit was read successfully once.
    bool nativeControlReady() const { return m_nativeControlReady; }
    bool isNativeChargeLimitSupported() const {
        return m_links.nativeLimit && m_links.facts.nativeChargeLimitSupported &&
               m_links.facts.nativeChargeLimitSupported();
    }

    // Set by the application delegate: the high-power policy per power source.
    std::function<HighPowerTargets()> highPowerTargetsProvider;

    // Notices of a limit below the permitted range (nativeLimitNotice).
    static constexpr const char* kNativeRangeNotice = "macOS 26.4+ 的系统充电上限只支持 80-100%，已自动调整为 80%";
    static constexpr const char* kBelow80Notice =
        "低于 80% 的充电限制需在「充电设置」中开启「允许低于 80%」后使用，已自动调整为 80%";

    static constexpr platform::Duration kDebounceInterval = std::chrono::milliseconds(500);
    static constexpr platform::Duration kReconcileInterval = std::chrono::seconds(5);
    static constexpr platform::Duration kBypassRetryDelay = std::chrono::milliseconds(400);
    static constexpr platform::Duration kBannerDelayInstalled = std::chrono::milliseconds(2500);
    static constexpr platform::Duration kBannerDelayNotInstalled = std::chrono::milliseconds(900);
    // A write the helper never answers is ended by the engine after this long, so one lost
    // reply cannot hold the single-writer flag for ever.
    static constexpr platform::Duration kWriteTimeout = std::chrono::seconds(10);
    static constexpr platform::Duration kQuitWaitBudget = std::chrono::seconds(1);
    static constexpr const char* smartChargingMinHelperVersion = "0.1.62";
    static constexpr const char* kLowPowerPerSourceMinHelperVersion = "0.1.27";
    static constexpr platform::Duration kCalibrationHold = std::chrono::seconds(1800);
    static constexpr platform::Duration kCalibrationCompletedDisplay = std::chrono::milliseconds(2000);
    static constexpr const char* kSailingNeedsPower = "请连接电源后再开启航海模式";
    static constexpr const char* kCalibrationNeedsPower = "请连接电源后再开始校准";

    // Observable state; written by the service only, on the main queue.
    platform::Published<bool> isChargingEnabled{true};
    platform::Published<bool> isDischarging{false};
    platform::Published<int> chargeLimit{80};
    platform::Published<bool> autoDischargeEnabled{false};
    platform::Published<bool> allowChargeLimitsBelow80{false};
    platform::Published<ChargeMode> chargeMode{ChargeMode::normal};
    platform::Published<bool> isControlAvailable{false};
    platform::Published<std::optional<std::string>> lastError;
    platform::Published<bool> isGaugingActive{false};
    platform::Published<bool> isSailingModeEnabled{false};
    platform::Published<int> sailingUpperLimit{80};
    platform::Published<int> sailingLowerLimit{75};
    platform::Published<SailingPhase> sailingPhase{SailingPhase::idle};
    platform::Published<bool> isSailingPaused{false};
    platform::Published<std::optional<std::string>> sailingPauseReason;
    platform::Published<bool> isOverheatProtectionEnabled{true};
    platform::Published<double> overheatThreshold{38.0};
    platform::Published<double> overheatRecoveryThreshold{35.0};
    platform::Published<bool> isOverheatPaused{false};
    platform::Published<bool> isCalibrating{false};
    platform::Published<CalibrationPhase> calibrationPhase{CalibrationPhase::idle};
    platform::Published<double> calibrationProgress{0.0};
    platform::Published<int> calibrationDischargeTarget{20};
    platform::Published<std::optional<platform::Date>> lastCalibrationDate;
    platform::Published<bool> isLowPowerModeEnabled{false};
    platform::Published<bool> lowPowerOnBattery{false};
    platform::Published<bool> lowPowerOnAdapter{false};
    platform::Published<bool> lowPowerSettingsAvailable{false};
    platform::Published<bool> isUpdatingLowPowerMode{false};
    platform::Published<std::optional<std::string>> lowPowerSettingsMessage;
    platform::Published<bool> isNativeLimitActive{false};
    platform::Published<std::optional<std::string>> nativeLimitNotice;
    platform::Published<std::optional<bool>> systemSmartChargingSupported;
    platform::Published<std::optional<bool>> systemSmartChargingEnabled;
    platform::Published<std::optional<std::string>> smartChargingStatusMessage;
    platform::Published<bool> isUpdatingSmartCharging{false};
    platform::Published<bool> isNativeLinkDisabled{false};
    platform::Published<bool> isNativeBoostActive{false};
    platform::Published<int> fullChargeRestoreLimit{80};
    platform::Published<bool> shouldShowHelperSetupBanner{false};
    platform::Published<bool> isHighPowerModeActive{false};
    // Set by pauseChargingByUser(); the decision never enables charging while it is set. Not stored.
    platform::Published<bool> isChargingPausedByUser{false};

private:
    using Action = std::function<void(ChargeService&)>;
    // The user's limit while a boost of the system limit runs, so the next start can undo a
    // boost that a crash cut short.
    static constexpr const char* kBoostUserLimitKey = "nativeBoostUserLimit";
    static constexpr platform::Duration kNativeRetryThrottle = std::chrono::seconds(5);
    // Whether the hold is written when the engine already believes charging is off. After a
    // forced discharge the belief is "off" but the charge inhibit was never written.
    enum class HoldWrite { WhenChargingOn, Always };
    // The user's own charging decision; not stored.
    enum class UserChargingChoice { none, paused, charging };
    enum class Charging { allowed, inhibited };
    // One write or comparison that waits for the helper; a reply for an older one is dropped.
    struct InFlight {
        bool active = false;
        std::uint64_t token = 0;
        platform::WorkItem backstop;
    };

    ChargeService(platform::Runtime& runtime, platform::UserDefaults& defaults, ChargeServiceLinks links);
    void start();

    // Life cycle (charge_service.cpp).
    void readPersistedSettings();
    // A stored number brought into range by `clamp`; `fallback` when missing or not finite.
    double loadClampedReal(const char* key, double fallback, const std::function<double(double)>& clamp);
    int loadClamped(const char* key, int fallback, const std::function<double(double)>& clamp);
    void applyStartupFixups();
    void observeHelperConnection();
    void observeBatteryAndPowerState();
    void observeGauging();
    void handleConnected(bool connected);
    void writeDefault(const char* key, platform::Value value);
    void teardown();
    void log(const std::string& message) const;
    bool isPluggedInNow() const;
    // A reading says the battery runs the machine (none yet, or no battery: not known to).
    bool isOnBatteryNow() const;
    // Runs `f` on the main queue for this service if it still exists.
    void onMain(Action f);
    std::shared_ptr<ChargeService> strongSelf() { return shared_from_this(); }

    // Decision (charge_service_decision.cpp).
    void checkNormalChargeControl();
    void checkSmcLimitControl(double percentage, int limit);
    void completeDischargeAtTarget();
    void stopDischargeAndEnterBypass(int retriesLeft);
    void enterBypass(HoldWrite write = HoldWrite::WhenChargingOn);
    void updateChargeMode();
    void updateTargetTrackingState(const std::optional<ChargeBatteryReading>& status);
    void checkOverchargeOnLaunchIfNeeded();
    void postOverchargeNotification(double percentage, int limit);
    void updateHelperSetupBannerVisibility(bool connected);

    // The engine's intent beside the limit: the user's choice and the sleep pause. Every writer
    // that would switch charging on asks isChargingHeldOff() first.
    void setUserChoice(UserChargingChoice choice);
    void clearUserChoice();
    bool changeUserChoice(UserChargingChoice choice);  // true when it changed
    bool isChargingHeldOff() const;
    void holdChargingForIntent();
    void keepChargingForUser();
    void writeChargeKey(Charging charging);
    // The lowest level the discharge the engine runs goes to (the helper ends it below).
    int dischargeFloorPercent() const;
    // The helper confirmed a forced discharge: the adapter is cut and charging with it.
    void noteDischargeStarted();

    // Writers (charge_service_writers.cpp).
    void debouncedApply(Action action, int retriesLeft);
    void finishApplying();
    // The decision's own switches (the Parts' enableCharging()/disableCharging()), through the
    // debounce; switching on respects the intent.
    void requestCharging();
    void requestChargingOff();
    void performEnableCharging();
    void performDisableCharging();
    void performEnableDischarge();
    void performDisableDischarge();
    void sendChargingWrite(bool enable);
    void handleChargingReply(bool newValue, const HelperReply& reply);
    void maybeReconcileSMCState();
    void handleReconcileReply(const ChargingStateReply& reply);
    void reconcileDischargeIfNeeded();
    void handleDischargeStateReply(const DischargeStateReply& reply);
    void handleWriteFailureOfControl();
    // Starts a helper request under `flight`; the reply reaches `handle` on the main queue
    // unless the request has been ended first (time-out or cleanup).
    // A request that nobody answers within kWriteTimeout ends with `timeout` as its failure.
    struct RequestTimeout {
        const char* logLine = "Helper 未应答，结束本次请求";
        const char* message = "Helper 无响应";
    };
    template <class Reply>
    std::function<void(Reply)> beginRequest(InFlight ChargeService::*flight,
                                            std::function<void(ChargeService&, const Reply&)> handle,
                                            RequestTimeout timeout = {});
    void endRequest(InFlight ChargeService::*flight);
    bool isApplying() const { return m_applying.active; }
    void scheduleReconcileCheck(platform::Duration delay);
    void finishQuitRequests(QuitCharging policy, platform::MonoTime deadline);
    // Sends one quit-time request and waits for its reply until `deadline`; none: no reply in
    // time (logged).
    std::optional<HelperReply> waitForQuitReply(const std::function<void(ChargeHelperLink::ReplyHandler)>& send,
                                                platform::MonoTime deadline,
                                                const char* unansweredLog = "退出时 Helper 未在时限内应答");

    // Commands (charge_service_commands.cpp).
    void exitFullCharge();
    void refreshBatteryStatusForTargetUpdate();

    // Places of the system-limit path, sub-controls and power modes
    // (charge_service_subcontrols.cpp).
    void setNativeLinkDisabled(bool disabled);
    bool isNativeBelowTarget(double percentage, int limit) const;

    // The system-limit path (charge_service_native.cpp) and its dead-zone boost
    // (charge_service_native_boost.cpp).
    void readNativeStateDirect(std::function<void(ChargeService&, const NativeLimitReading&)> handle,
                               InFlight ChargeService::*flight);
    void setNativeLimitDirect(int limit, std::function<void(ChargeService&, const HelperReply&)> handle);
    void initializeNativeChargeControl();
    void synchronizeNativeSnapshot(const NativeLimitReading& snapshot);
    void reconcileNativeChargeLimitIfNeeded();
    void applyNativeChargeLimitIfNeeded();
    // Whether a refused write of the user's limit counts the system limit as no longer in force.
    enum class NativeWriteFailure { endsHold, keepsHold };
    void writeUserNativeLimit(int target, const char* confirmationFormat, NativeWriteFailure failure);
    void performEnableChargingNative();
    void performDisableChargingNative();
    // Records a write of the system limit to `target`; false while the same target was tried
    // within kNativeRetryThrottle, so a refused write is not sent again on every reading.
    bool claimNativeAttempt(int target);
    // A reply for an intent changed since the write: what the system holds is unknown, and
    // the decision runs again once the writer is free.
    void forgetSupersededNativeWrite();
    // The system confirmed the user's limit `target`: the firmware holds charging there.
    void noteNativeLimitApplied(int target, const std::string& confirmation);
    void endNativeBoostBookkeeping();
    void finishNativeQuit(QuitCharging policy, bool boostWasActive, platform::MonoTime deadline);
    void maintainNativeLimitCharge(double percentage, double limit);
    void beginNativeBoost(int target);
    void escalateNativeBoost(int target);
    void endNativeBoost(const char* reason);
    double currentPercentage() const;
    void checkOverheatProtection();
    void checkCalibrationControl();
    void checkSailingControl();
    void triggerOverheatProtection();
    void recoverFromOverheat();
    void completeCalibration();
    // Sailing off and stored off, its phase and pause cleared.
    void clearSailing();
    void scheduleCalibrationHoldEnd();
    void keepCalibrationCharging();
    void startCalibrationDischarge();
    void sendCalibrationDischarge();
    void endCalibrationDischarge();
    void sendLowPowerMode(bool enabled, std::function<void(bool, std::string)> completion);

    platform::Runtime& m_runtime;
    platform::UserDefaults& m_defaults;
    ChargeServiceLinks m_links;

    bool m_overheatPreviouslyCharging = true;
    bool m_overheatPreviouslyDischarging = false;
    int m_calibrationPreChargeLimit = 80;
    bool m_calibrationPreAutoDischarge = true;
    bool m_calibrationPreSailingEnabled = false;
    std::optional<platform::MonoTime> m_calibrationHoldStartTime;  // on the monotonic clock
    platform::WorkItem m_calibrationCompletionWork;
    platform::WorkItem m_calibrationHoldWork;
    std::optional<bool> m_lastLowPowerSource;
    int m_lastAppliedNativeLimit = -1;
    bool m_nativeControlReady = false;
    int m_nativeReassertAttempts = 0;
    std::optional<platform::MonoTime> m_lastNativeProbeAt;  // absent: the distant past
    int m_nativeIntentVersion = 0;
    std::optional<int> m_pendingNativeTarget;
    std::optional<platform::MonoTime> m_lastNativeAttemptAt;
    int m_lastNativeAttemptLimit = -1;
    std::optional<platform::MonoTime> m_nativeBoostStartedAt;
    bool m_needsChargeControlRecheck = false;
    std::optional<platform::MonoTime> m_lastLimitRefreshAt;
    platform::CancellableSet m_cancellables;
    platform::Cancellable m_gaugingCancellable;
    platform::Cancellable m_dischargeNotifyCancellable;
    InFlight m_applying;  // the single charging-state write (isApplying)
    double m_hysteresis = 1.0;
    platform::WorkItem m_debounceWorkItem;
    std::optional<platform::MonoTime> m_lastReconcileAt;
    InFlight m_reconciling;     // the comparison read (isReconciling)
    InFlight m_nativeProbe;     // the first read of the system limit (nativeProbeInFlight)
    InFlight m_dischargeCheck;  // the comparison read of the forced-discharge key
    std::optional<platform::MonoTime> m_lastDischargeCheckAt;
    UserChargingChoice m_userChoice = UserChargingChoice::none;
    bool m_sleepPause = false;  // between a will-sleep that paused charging and the wake
    // The helper's charge inhibit is written (a hold, a discharge, a heat pause or a pause).
    bool m_chargeKeyHeld = false;
    std::optional<bool> m_lastPluggedIn;
    bool m_quitEndsChargingHeldOn = false;  // the user held charging on when quit began
    // Whether an adoption has run since start: before it no boost of this run can exist, so a
    // stored boost limit that no recovery rule explains is stale.
    bool m_hasAdoptedNativeSnapshot = false;
    bool m_isGaugingDeferLogged = false;
    std::optional<platform::MonoTime> m_lastIdleDischargeLogAt;
    platform::WorkItem m_helperBannerShowWork;
    platform::WorkItem m_bypassRetryWork;
    platform::WorkItem m_reconcileTimer;
    platform::WorkItem m_controlResumeWork;
    bool m_sleepInhibitPreviouslyCharging = false;
    HighPowerTargets m_highPowerTargets;
    std::optional<bool> m_lastHighPowerSource;
    bool m_hasCheckedOverchargeOnLaunch = false;
    double m_overchargeTolerance = 2.0;
    std::uint64_t m_nextRequestToken = 0;
    bool m_cleanedUp = false;
};

}  // namespace voltaro::control
