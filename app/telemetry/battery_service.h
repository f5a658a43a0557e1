#pragma once
// BatteryService: the battery telemetry service and the only producer of the published
// BatteryStatus and of the smoothed power view. It owns the adaptive refresh timer (1 s with
// the popover open, 5 s while the application is active or charge control tracks a target,
// 30 s otherwise, none between will-sleep and did-wake), reads the battery's registry entry off
// the main thread on "com.voltaro.battery", completes each reading, feeds the display pipeline
// and publishes the record on the main thread only when it differs beyond the tolerances of
// BatteryStatus::isDifferent. Each published record extends the histories, which it keeps in
// "level-history.json". The USB-C ports, which only views show, are walked only while the
// popover is open or the main window is on screen; otherwise a refresh carries the last list.
//
// Steps that other parts of the telemetry supply (the instantaneous SMC power reader and its
// 1 s loop, the port cache, the power breakdown, the supplying hysteresis, the energy baseline
// reset) are plugged in through BatteryRefreshSteps; a step left empty does nothing.
//
// Main thread only, except setTargetTrackingActive() and freshInstantPower(), which any thread
// may call. Create with create(); callbacks hold the service weakly.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include "platform/application_events.h"

#include "app/telemetry/battery_history.h"
#include "app/telemetry/battery_status.h"
#include "app/telemetry/power_display.h"
#include "app/telemetry/power_display_pipeline.h"
#include "platform/cancellable.h"
#include "platform/iokit.h"
#include "platform/notification_center.h"
#include "platform/power_events.h"
#include "platform/published.h"
#include "platform/runtime.h"

namespace voltaro::core {
class SettingsManager;
}

namespace voltaro::telemetry {

class BatteryService;

// One instantaneous power reading: adapter power (W), adapter voltage (V), adapter current (A)
// and battery power (W, positive while charging).
struct InstantPower {
    double adapter = 0;
    double volts = 0;
    double amps = 0;
    double battery = 0;
    bool operator==(const InstantPower&) const = default;
};

// What the service reads of charge control and the reference behaviour service. Each provider
// holds its owner weakly; an absent provider, or one whose owner is gone, gives the neutral
// answer (no settings store, window not visible, no native limit).
struct ChargeControlLink {
    // The settings store the reference behaviour service was started with; none before that.
    std::function<const core::SettingsManager*()> settings;
    // Whether the main window is visible on screen.
    std::function<bool()> dashboardVisible;
    // The charge service's isNativeLimitActive (for the steps that gate on the system limit).
    std::function<bool()> nativeLimitActive;
};

// The steps of the refresh cycle that later parts of the telemetry fill.
struct BatteryRefreshSteps {
    // One in-process SMC reading; blocking; called on "com.voltaro.battery".
    std::function<std::optional<InstantPower>()> readInstantPower;
    // One request of the 1 s instantaneous loop while the popover is open; main thread.
    std::function<void(BatteryService&)> fetchInstantPowerTelemetry;
    // Attaches the port list from its short-lived cache; "com.voltaro.battery" or main thread.
    std::function<void(BatteryStatus&)> applyTypeCPortsIfDue;
    // The same list as last attached, without reading (no view shows the ports); same threads.
    std::function<void(BatteryStatus&)> applyLastTypeCPorts;
    // Makes the next applyTypeCPortsIfDue read the ports anew (the popover opens).
    std::function<void()> forceTypeCPortRefresh;
    // Copies the component breakdown and its channels into the record; main thread.
    std::function<void(BatteryStatus&)> applyPowerBreakdown;
    // Settles isBatterySupplyingSystem with hysteresis; main thread.
    std::function<void(BatteryStatus&)> updateBatterySupplyingFlag;
    // Resets the energy channels' baseline after wake; main thread.
    std::function<void()> resetEnergyBaseline;
};

class BatteryService : public std::enable_shared_from_this<BatteryService> {
public:
    using LevelSample = telemetry::LevelSample;
    using MetricSample = telemetry::MetricSample;

    // The application's activation notices on the default notification centre.
    static constexpr const char* kDidBecomeActiveNotification = platform::kApplicationDidBecomeActive;
    static constexpr const char* kWillResignActiveNotification = platform::kApplicationWillResignActive;

    static constexpr platform::Duration kPanelOpenInterval = std::chrono::seconds(1);
    static constexpr platform::Duration kActiveInterval = std::chrono::seconds(5);
    static constexpr platform::Duration kIdleInterval = std::chrono::seconds(30);
    static constexpr platform::Duration kInstantRefreshInterval = std::chrono::seconds(1);
    static constexpr platform::Duration kInstantPowerMaxAge = std::chrono::seconds(5);
    static constexpr platform::Duration kPresentationHold = std::chrono::seconds(1);
    static constexpr platform::Duration kHistorySaveInterval = std::chrono::seconds(60);

    struct Options {
        ChargeControlLink chargeControl;
        BatteryRefreshSteps steps;
        // Where the histories live: the user's Application Support folder unless a path is
        // given; nothing is loaded or saved when persistHistory is false.
        bool persistHistory = true;
        std::optional<std::filesystem::path> historyPath;
        // Notification centre of the activation notices; the default centre when null.
        platform::NotificationCenter* notificationCenter = nullptr;
    };

    // Builds the service: loads the histories, takes a first reading, starts an asynchronous
    // one and installs the system observers. The timer runs only after start().
    static std::shared_ptr<BatteryService> create(platform::Runtime& runtime, platform::iokit::Registry& registry,
                                                  platform::PowerEvents& powerEvents, Options options);
    static std::shared_ptr<BatteryService> create(platform::Runtime& runtime, platform::iokit::Registry& registry,
                                                  platform::PowerEvents& powerEvents);
    ~BatteryService();
    BatteryService(const BatteryService&) = delete;
    BatteryService& operator=(const BatteryService&) = delete;

    // The first instance created while it is alive (for the Shortcuts actions).
    static std::shared_ptr<BatteryService> shared();

    // Published state (main queue). Only the service writes these.
    platform::Published<BatteryStatus> status;
    platform::Published<std::vector<LevelSample>> levelHistory;
    platform::Published<std::vector<MetricSample>> temperatureHistory;
    platform::Published<std::vector<MetricSample>> wattsHistory;
    platform::Published<std::vector<MetricSample>> capacityHistory;
    platform::Published<std::vector<MetricSample>> cycleHistory;
    platform::Published<PowerDisplayState> powerDisplay;

    void start();
    void stop();
    // One asynchronous refresh; returns at once.
    void refreshBatteryStatus();
    // One synchronous refresh on the calling (main) thread; publishes before it returns.
    void refreshNow();
    void setPanelOpen(bool open);
    // A view of the ports came on screen outside the popover (the main window): one refresh
    // with the ports read anew.
    void portViewAppeared();
    // Any thread; applied on the main thread.
    void setTargetTrackingActive(bool active);
    void beginPresentationTransition();
    void endPresentationTransition();

    // The publication gate of every refresh path: held during a presentation transition,
    // otherwise assigned only when different from the published status.
    void publishStatus(BatteryStatus record);
    // The main-thread half of refreshBatteryStatus(); `sequence` orders the reads, so a read
    // overtaken by a later one (refreshNow() on the main thread) is dropped, not published.
    void completeRefresh(std::uint64_t sequence, BatteryStatus record, std::optional<BatteryStatus> registrySample,
                         bool panelWasOpen, bool instantApplied);
    void updateInstantTimer();
    void handleSystemWillSleep();

    // The instantaneous-reading cache, guarded by its own lock: any thread.
    void storeInstantPower(const InstantPower& reading);
    std::optional<InstantPower> freshInstantPower() const;
    // Merges an instantaneous reading into a record (adapter and battery power, system load,
    // adapter voltage and current when above 0, live telemetry on).
    static void applyInstantOverlay(BatteryStatus& record, const InstantPower& reading);
    // The instantaneous loop's merge: stores the reading, overlays it on a copy of the published
    // status stamped now, completes it, feeds the display pipeline and publishes it.
    void mergeInstantPower(const InstantPower& reading);
    // The breakdown step alone (the loop's registry sample).
    void applyPowerBreakdown(BatteryStatus& record);

    // State the instantaneous loop works with (main thread).
    PowerDisplayPipeline& displayPipeline() { return m_displayPipeline; }
    const std::optional<BatteryStatus>& latestRegistryPower() const { return m_latestRegistryPower; }
    bool isPanelOpen() const { return m_isPanelOpen; }
    bool isSystemSleeping() const { return m_isSystemSleeping; }
    platform::Runtime& runtime() { return m_runtime; }
    const ChargeControlLink& chargeControl() const { return m_chargeControl; }

    // The interval of the running refresh timer; none when no timer runs.
    std::optional<platform::Duration> refreshInterval() const;
    bool hasInstantTimer() const { return static_cast<bool>(m_instantTimer) && m_instantTimer.isAlive(); }

private:
    struct Private {};

public:
    BatteryService(Private, platform::Runtime& runtime, platform::iokit::Registry& registry,
                   platform::PowerEvents& powerEvents, Options options);

private:
    void initialise();
    void installObservers();
    platform::Duration chosenInterval() const;
    bool portViewShown() const;
    void applyTypeCPorts(BatteryStatus& record, bool portViewShown) const;
    void assignStatus(BatteryStatus record);
    void applyMainThreadSteps(BatteryStatus& record);

    // Histories.
    void loadLevelHistory();
    void recordLevelSample();
    bool detailRecordingOn() const;
    void scheduleLevelHistorySave();

    platform::Runtime& m_runtime;
    platform::iokit::Registry& m_registry;
    platform::PowerEvents& m_powerEvents;
    platform::NotificationCenter& m_notificationCenter;
    ChargeControlLink m_chargeControl;
    BatteryRefreshSteps m_steps;
    std::shared_ptr<HistoryFile> m_historyFile;

    PowerDisplayPipeline m_displayPipeline;
    std::optional<BatteryStatus> m_latestRegistryPower;
    // Taken by each read of the registry, on any queue; the last one published (main queue).
    std::atomic<std::uint64_t> m_readSequence{0};
    std::uint64_t m_publishedSequence = 0;
    platform::WorkItem m_updateTimer;
    std::optional<platform::Duration> m_updateInterval;
    bool m_isAppActive = true;
    bool m_isSystemSleeping = false;
    bool m_isPanelOpen = false;
    bool m_isTargetTrackingActive = false;
    platform::CancellableSet m_notificationObservers;
    platform::Cancellable m_powerSourceObserver;

    struct StoredInstantPower {
        InstantPower reading;
        platform::MonoTime at;
    };
    mutable std::mutex m_instantPowerLock;
    std::optional<StoredInstantPower> m_lastInstantPower;
    platform::WorkItem m_instantTimer;

    bool m_isPresentationQuiet = false;
    std::optional<BatteryStatus> m_deferredStatus;
    platform::WorkItem m_quietWatchdog;

    // History bookkeeping; ages on the monotonic clock.
    std::optional<platform::MonoTime> m_lastHistorySaveAt;
    bool m_historySaveInFlight = false;
};

}  // namespace voltaro::telemetry
