/*
 * Turns registry and instantaneous power readings into published battery records. A refresh starts
 * on the main thread, reads and overlays on the battery queue, then comes back to
 * completeRefresh(), which drops overtaken reads, runs the remaining steps and calls
 * publishStatus(). refreshNow() and mergeInstantPower() work in place on the main thread and meet
 * that path at the same gate. Behind it assignStatus() sets the status and offers it to the
 * histories. Flags and timers are main-thread state without locks; the read counter is atomic and
 * the instantaneous cache locked because the battery queue uses them too.
 */
#include "app/telemetry/battery_service.h"

#include <cmath>

#include "app/core/settings_manager.h"
#include "app/telemetry/battery_registry_reader.h"

namespace voltaro::telemetry {

namespace {

// Guards g_shared, which initialise() writes and shared() reads.
std::mutex g_sharedMutex;
// Weak, so this slot never prolongs the life of a service.
std::weak_ptr<BatteryService> g_shared;

// Runs an optional step and discards its result. The test matters: calling an empty std::function
// throws std::bad_function_call.
template <class F>
void runStep(const F& step, auto&&... args) {
    if (step) step(std::forward<decltype(args)>(args)...);
}

}  // namespace

// --- Construction -------------------------------------------------------------------------

BatteryService::BatteryService(Private, platform::Runtime& runtime, platform::iokit::Registry& registry,
                               platform::PowerEvents& powerEvents, Options options)
    : status(BatteryStatus(runtime.clock())),
      m_runtime(runtime),
      m_registry(registry),
      m_powerEvents(powerEvents),
      m_notificationCenter(options.notificationCenter ? *options.notificationCenter
                                                      : platform::NotificationCenter::defaultCenter()),
      m_chargeControl(std::move(options.chargeControl)),
      m_steps(std::move(options.steps)) {
    // Gives the power view the same default record as status, so both start out consistent before
    // the first reading arrives.
    PowerDisplayState initialDisplay;
    initialDisplay.status = status.get();
    powerDisplay.set(std::move(initialDisplay));
    // The HistoryFile object exists in both branches, so loading and saving need no null check;
    // without a path the save task skips the write.
    if (options.persistHistory) {
        auto path = options.historyPath ? options.historyPath : HistoryFile::defaultLocation();
        m_historyFile = std::make_shared<HistoryFile>(std::move(path));
    } else {
        m_historyFile = std::make_shared<HistoryFile>(std::nullopt);
    }
}

std::shared_ptr<BatteryService> BatteryService::create(platform::Runtime& runtime, platform::iokit::Registry& registry,
                                                       platform::PowerEvents& powerEvents) {
    return create(runtime, registry, powerEvents, Options{});
}

std::shared_ptr<BatteryService> BatteryService::create(platform::Runtime& runtime, platform::iokit::Registry& registry,
                                                       platform::PowerEvents& powerEvents, Options options) {
    // Construction takes two steps because initialise() uses weak_from_this(), which yields an
    // empty pointer until a shared_ptr owns the object.
    auto service = std::make_shared<BatteryService>(Private{}, runtime, registry, powerEvents, std::move(options));
    service->initialise();
    return service;
}

// The histories must be loaded before the first reading: assignStatus() appends a sample and may
// save at once, so loading later would overwrite that sample in memory, and the early save would
// hold none of the stored series.
void BatteryService::initialise() {
    loadLevelHistory();
    // This first record goes straight to assignStatus(), past the gate of publishStatus(), so it
    // replaces the default status however small the difference. When the entry cannot be read, the
    // default stays until a refresh completes.
    if (auto first = readFromIOKit(m_registry, m_runtime.clock())) {
        first->updatePower();
        runStep(m_steps.updateBatterySupplyingFlag, *first);
        assignStatus(std::move(*first));
    }
    refreshBatteryStatus();
    {
        std::lock_guard lock(g_sharedMutex);
        // A later instance leaves a living first one in place. Once that one is gone, the next
        // service to be created takes the slot; one that already existed does not move up.
        if (g_shared.expired()) g_shared = weak_from_this();
    }
    installObservers();
}

BatteryService::~BatteryService() {
    m_updateTimer.cancel();
    m_instantTimer.cancel();
    m_quietWatchdog.cancel();
    m_notificationObservers.cancelAll();
    m_powerSourceObserver.cancel();
}

std::shared_ptr<BatteryService> BatteryService::shared() {
    std::lock_guard lock(g_sharedMutex);
    return g_shared.lock();
}

// Reactions run on the main executor and lock a weak pointer first, so a notice that arrives after
// the service is gone does nothing. Needs shared ownership, like the other users of
// weak_from_this().
void BatteryService::installObservers() {
    std::weak_ptr<BatteryService> weak = weak_from_this();
    platform::Executor& main = m_runtime.main();
    auto on = [weak](void (*reaction)(BatteryService&)) {
        return [weak, reaction](auto&&...) {
            if (auto self = weak.lock()) reaction(*self);
        };
    };
    m_notificationObservers +=
        m_notificationCenter.addObserver(kWillResignActiveNotification, nullptr, &main, on([](BatteryService& s) {
                                             // The flag changes before start(), which derives the
                                             // new interval from it. During sleep only the flag is
                                             // recorded, and the start() after wake picks it up.
                                             s.m_isAppActive = false;
                                             if (!s.m_isSystemSleeping) s.start();
                                             s.updateInstantTimer();
                                         }));
    m_notificationObservers +=
        m_notificationCenter.addObserver(kDidBecomeActiveNotification, nullptr, &main, on([](BatteryService& s) {
                                             s.m_isAppActive = true;
                                             s.refreshBatteryStatus();
                                             if (!s.m_isSystemSleeping) s.start();
                                             s.updateInstantTimer();
                                         }));
    m_notificationObservers += m_powerEvents.observeWorkspace(platform::WorkspaceEvent::WillSleep, main,
                                                              on([](BatteryService& s) { s.handleSystemWillSleep(); }));
    m_notificationObservers +=
        m_powerEvents.observeWorkspace(platform::WorkspaceEvent::DidWake, main, on([](BatteryService& s) {
                                           // The order counts: the baseline is reset before a new
                                           // refresh is queued, and the sleeping flag is cleared
                                           // before the timers are set up, since otherwise start()
                                           // would choose the idle interval and
                                           // updateInstantTimer() would create nothing.
                                           runStep(s.m_steps.resetEnergyBaseline);
                                           s.m_isSystemSleeping = false;
                                           s.refreshBatteryStatus();
                                           s.start();
                                           s.updateInstantTimer();
                                       }));
    // Every power-source change refreshes at once, also between will-sleep and did-wake.
    m_powerSourceObserver =
        m_powerEvents.observePowerSourceChanges(main, on([](BatteryService& s) { s.refreshBatteryStatus(); }));
    // The reading carries the low-power mode of the source in use; a switch shows at once.
    m_notificationObservers +=
        m_powerEvents.observeLowPowerMode(main, on([](BatteryService& s) { s.refreshBatteryStatus(); }));
}

// --- Timers -------------------------------------------------------------------------------

platform::Duration BatteryService::chosenInterval() const {
    // The first match wins, from sleep down to idle: with the popover open and the application
    // active the result is 1 s, not 5 s.
    if (m_isSystemSleeping) return kIdleInterval;
    if (m_isPanelOpen) return kPanelOpenInterval;
    if (m_isAppActive || m_isTargetTrackingActive) return kActiveInterval;
    return kIdleInterval;
}

// Replaces any running timer, so it is also the way to apply a changed interval. It does not
// itself refuse to run during sleep; the callers that react to flag changes test that first.
void BatteryService::start() {
    m_updateTimer.cancel();
    platform::Duration interval = chosenInterval();
    std::weak_ptr<BatteryService> weak = weak_from_this();
    m_updateTimer = m_runtime.main().scheduleRepeating(interval, [weak] {
        if (auto self = weak.lock()) self->refreshBatteryStatus();
    });
    m_updateInterval = interval;
    // Brings back a missing instantaneous timer, while a live one keeps its rhythm.
    if (!hasInstantTimer()) updateInstantTimer();
}

void BatteryService::stop() {
    m_updateTimer.cancel();
    m_updateTimer = {};
    m_updateInterval.reset();
}

// A timer that has ended by itself counts as none, even though m_updateInterval still holds its
// last value.
std::optional<platform::Duration> BatteryService::refreshInterval() const {
    if (!m_updateTimer || !m_updateTimer.isAlive()) return std::nullopt;
    return m_updateInterval;
}

// Rebuilds the timer from the current flags, so callers change the flag first and then call this.
// With the popover closed or the system asleep it only cancels.
void BatteryService::updateInstantTimer() {
    m_instantTimer.cancel();
    m_instantTimer = {};
    if (!m_isPanelOpen || m_isSystemSleeping) return;
    std::weak_ptr<BatteryService> weak = weak_from_this();
    m_instantTimer = m_runtime.main().scheduleRepeating(kInstantRefreshInterval, [weak] {
        if (auto self = weak.lock()) runStep(self->m_steps.fetchInstantPowerTelemetry, *self);
    });
}

// Leaves m_isPanelOpen and the other flags as they are, so the wake reaction can restore the right
// timers from them.
void BatteryService::handleSystemWillSleep() {
    m_isSystemSleeping = true;
    stop();
    m_instantTimer.cancel();
    m_instantTimer = {};
}

// --- Flags --------------------------------------------------------------------------------

void BatteryService::setPanelOpen(bool open) {
    // This part runs on every call with true, even when the popover already counts as open; the
    // timers below are touched only on a real change.
    if (open) {
        runStep(m_steps.forceTypeCPortRefresh);
        refreshNow();
    }
    if (open == m_isPanelOpen) return;
    m_isPanelOpen = open;
    if (!m_isSystemSleeping) start();
    updateInstantTimer();
    // Requests one reading directly instead of leaving the first to the timer.
    if (open) runStep(m_steps.fetchInstantPowerTelemetry, *this);
}

void BatteryService::portViewAppeared() {
    runStep(m_steps.forceTypeCPortRefresh);
    refreshBatteryStatus();
}

// Reads main-thread state, so refreshBatteryStatus() evaluates it before posting and carries the
// answer to the battery queue.
bool BatteryService::portViewShown() const {
    return m_isPanelOpen || (m_chargeControl.dashboardVisible && m_chargeControl.dashboardVisible());
}

// Any queue: the decision was taken on the main thread.
void BatteryService::applyTypeCPorts(BatteryStatus& record, bool portViewShown) const {
    // Without an applyLastTypeCPorts step the due step serves hidden views too, so the record
    // still gets its port list.
    if (portViewShown || !m_steps.applyLastTypeCPorts)
        runStep(m_steps.applyTypeCPortsIfDue, record);
    else
        m_steps.applyLastTypeCPorts(record);
}

// On the main thread the change takes effect before the call returns; from elsewhere it is posted
// and takes effect later. An unchanged value leaves the timer alone, so repeated calls do not keep
// pushing the next refresh back.
void BatteryService::setTargetTrackingActive(bool active) {
    auto apply = [](BatteryService& s, bool value) {
        if (value == s.m_isTargetTrackingActive) return;
        s.m_isTargetTrackingActive = value;
        if (!s.m_isSystemSleeping) s.start();
    };
    if (m_runtime.main().isCurrent()) {
        apply(*this, active);
        return;
    }
    std::weak_ptr<BatteryService> weak = weak_from_this();
    m_runtime.main().post([weak, active, apply] {
        if (auto self = weak.lock()) apply(*self, active);
    });
}

// --- Refresh ------------------------------------------------------------------------------

void BatteryService::applyInstantOverlay(BatteryStatus& record, const InstantPower& reading) {
    // Examples: adapter 60 W and battery 20 W give a load of 40 W; adapter 0 and battery -12 W
    // give 12 W; adapter 10 W and battery 12 W would give -2 W and are held at 0. An adapter
    // reading of 0.05 W or less counts as running on battery.
    record.adapterInputPower = reading.adapter;
    record.batteryChargePower = reading.battery;
    // On mains the load is what the adapter gives minus what the battery takes; on battery it
    // is what the battery delivers.
    record.systemLoadPower =
        reading.adapter > 0.05 ? std::max(reading.adapter - reading.battery, 0.0) : std::fabs(reading.battery);
    // A zero here leaves the record's earlier voltage or current in place instead of erasing it.
    if (reading.volts > 0) record.adapterVoltage = reading.volts;
    if (reading.amps > 0) record.adapterCurrent = reading.amps;
    record.hasLivePowerTelemetry = true;
}

// Called from the battery queue by a refresh and from the main thread by the merge, hence the
// lock. Only the latest reading is kept.
void BatteryService::storeInstantPower(const InstantPower& reading) {
    platform::MonoTime now = m_runtime.now();
    std::lock_guard lock(m_instantPowerLock);
    m_lastInstantPower = StoredInstantPower{reading, now};
}

// Returns a copy, so the caller holds no reference into the locked cache. The limit is exclusive:
// a reading 4.9 s old is fresh, one of exactly 5 s is not.
std::optional<InstantPower> BatteryService::freshInstantPower() const {
    platform::MonoTime now = m_runtime.clock().now();
    std::lock_guard lock(m_instantPowerLock);
    if (!m_lastInstantPower) return std::nullopt;
    // A stamp ahead of the monotonic clock cannot be trusted, so it is not fresh either.
    const platform::Duration age = now - m_lastInstantPower->at;
    if (age < platform::Duration::zero() || age >= kInstantPowerMaxAge) return std::nullopt;
    return m_lastInstantPower->reading;
}

// Starts from the published status, so fields that the reading does not cover keep their last
// published values. It takes no read number and therefore never causes a registry read to be
// dropped.
void BatteryService::mergeInstantPower(const InstantPower& reading) {
    storeInstantPower(reading);
    const SampleTime now = SampleTime::now(m_runtime.clock());
    BatteryStatus record = status.get();
    applyInstantOverlay(record, reading);
    // Only the power sample time moves; timestamp still tells when the underlying full reading was
    // taken.
    record.powerSampleAt = now;
    applyMainThreadSteps(record);
    // The display is fed before the gate, so the power view keeps moving during a presentation
    // transition while the status is held. It must also precede the std::move of the record below.
    powerDisplay.set(m_displayPipeline.update(record, record, now));
    publishStatus(std::move(record));
}

void BatteryService::applyPowerBreakdown(BatteryStatus& record) {
    runStep(m_steps.applyPowerBreakdown, record);
}

// The panel and port flags belong to the main thread, so they are captured here; the queued work
// must use these copies and not the members.
void BatteryService::refreshBatteryStatus() {
    bool panelWasOpen = m_isPanelOpen;
    bool portsShown = portViewShown();
    std::weak_ptr<BatteryService> weak = weak_from_this();
    m_runtime.queue(platform::QueueLabel::Battery).post([weak, panelWasOpen, portsShown] {
        auto self = weak.lock();
        if (!self) return;
        const platform::Clock& clock = self->m_runtime.clock();
        // Numbered when the read begins, not when it is posted, so the numbers follow the order of
        // the actual reads.
        const std::uint64_t sequence = ++self->m_readSequence;
        // A failed read continues with a default record through the same steps instead of
        // abandoning the refresh.
        BatteryStatus record = readFromIOKit(self->m_registry, clock).value_or(BatteryStatus(clock));
        record.isLowPowerMode = self->m_powerEvents.isLowPowerModeEnabled();
        // Copied before updatePower() and the overlay, so it holds the registry's own figures. The
        // test must also come first, because the overlay switches hasLivePowerTelemetry on for any
        // record.
        std::optional<BatteryStatus> registrySample;
        if (record.hasLivePowerTelemetry) registrySample = record;
        record.updatePower();
        bool instantApplied = false;
        // With the popover open the blocking read is skipped, as the instantaneous loop delivers
        // readings then; the cache below fills in.
        if (!panelWasOpen && self->m_steps.readInstantPower) {
            if (auto reading = self->m_steps.readInstantPower()) {
                self->storeInstantPower(*reading);
                applyInstantOverlay(record, *reading);
                instantApplied = true;
            }
        }
        // Reached when the read was skipped, not supplied or without result. A cached reading
        // counts as applied as well, so the display pipeline receives it as a sample.
        if (!instantApplied) {
            if (auto cached = self->freshInstantPower()) {
                applyInstantOverlay(record, *cached);
                instantApplied = true;
            }
        }
        self->applyTypeCPorts(record, portsShown);
        record.timestamp = SampleTime::now(clock);
        self->m_runtime.main().post([weak, sequence, record = std::move(record),
                                     registrySample = std::move(registrySample), panelWasOpen,
                                     instantApplied]() mutable {
            if (auto strong = weak.lock())
                strong->completeRefresh(sequence, std::move(record), std::move(registrySample), panelWasOpen,
                                        instantApplied);
        });
    });
}

void BatteryService::completeRefresh(std::uint64_t sequence, BatteryStatus record,
                                     std::optional<BatteryStatus> registrySample, bool panelWasOpen,
                                     bool instantApplied) {
    // Example: a background read takes number 7, then refreshNow() takes 8 and publishes; when 7
    // arrives here it is older and is dropped before it can touch any state.
    if (sequence < m_publishedSequence) return;
    m_publishedSequence = sequence;
    m_latestRegistryPower = std::move(registrySample);
    applyMainThreadSteps(record);
    // With the popover open at the start of the refresh, the display is left to
    // mergeInstantPower(), so two sources do not feed the pipeline together. Otherwise the
    // pipeline gets a sample only if an instantaneous reading was overlaid, and the bare record if
    // not.
    if (!panelWasOpen) {
        std::optional<BatteryStatus> sample;
        if (instantApplied) sample = record;
        powerDisplay.set(m_displayPipeline.update(sample, record, SampleTime::now(m_runtime.clock())));
    }
    publishStatus(std::move(record));
}

// Shared by all three refresh paths, and run before the gate, so these steps see held and
// unchanged records too.
void BatteryService::applyMainThreadSteps(BatteryStatus& record) {
    runStep(m_steps.applyPowerBreakdown, record);
    runStep(m_steps.updateBatterySupplyingFlag, record);
}

// Blocks the main thread for the registry read, so it takes only the cached instantaneous reading
// and never calls readInstantPower. It does not feed the display pipeline.
void BatteryService::refreshNow() {
    const platform::Clock& clock = m_runtime.clock();
    // Claiming the number as published before reading invalidates background reads already under
    // way. One that is queued but not yet begun takes a higher number later and still publishes.
    m_publishedSequence = ++m_readSequence;
    BatteryStatus record = readFromIOKit(m_registry, clock).value_or(BatteryStatus(clock));
    record.isLowPowerMode = m_powerEvents.isLowPowerModeEnabled();
    m_latestRegistryPower = record.hasLivePowerTelemetry ? std::optional<BatteryStatus>(record) : std::nullopt;
    record.updatePower();
    if (auto cached = freshInstantPower()) applyInstantOverlay(record, *cached);
    record.timestamp = SampleTime::now(clock);
    applyTypeCPorts(record, portViewShown());
    applyMainThreadSteps(record);
    publishStatus(std::move(record));
}

// --- Publication --------------------------------------------------------------------------

void BatteryService::publishStatus(BatteryStatus record) {
    // Each held record replaces the previous one, so after a transition only the newest is
    // considered, and the histories get no samples from those in between.
    if (m_isPresentationQuiet) {
        m_deferredStatus = std::move(record);
        return;
    }
    if (record.isDifferent(status.get())) assignStatus(std::move(record));
}

// Each change of status passes through here, which keeps the histories in step with it.
// recordLevelSample() reads the status back, so the set must come first.
void BatteryService::assignStatus(BatteryStatus record) {
    status.set(std::move(record));
    recordLevelSample();
}

// A second call during a transition does not extend it: the watchdog still ends the hold 1 s after
// the first, even if endPresentationTransition() is never called.
void BatteryService::beginPresentationTransition() {
    if (m_isPresentationQuiet) return;
    m_isPresentationQuiet = true;
    std::weak_ptr<BatteryService> weak = weak_from_this();
    m_quietWatchdog = m_runtime.main().postAfter(kPresentationHold, [weak] {
        if (auto self = weak.lock()) self->endPresentationTransition();
    });
}

// Called by the owner of the transition or by the watchdog; whichever comes second finds the flag
// cleared and does nothing.
void BatteryService::endPresentationTransition() {
    m_quietWatchdog.cancel();
    m_quietWatchdog = {};
    if (!m_isPresentationQuiet) return;
    m_isPresentationQuiet = false;
    // The exchange empties the slot, so the next transition cannot release an old record. The
    // comparison is made again because the gate skipped it while holding.
    if (auto deferred = std::exchange(m_deferredStatus, std::nullopt)) {
        if (deferred->isDifferent(status.get())) assignStatus(std::move(*deferred));
    }
}

// --- Histories ----------------------------------------------------------------------------

void BatteryService::loadLevelHistory() {
    HistoryLoad load = m_historyFile->load(m_runtime.wallNow());
    levelHistory.set(std::move(load.series.level));
    temperatureHistory.set(std::move(load.series.temperature));
    wattsHistory.set(std::move(load.series.watts));
    capacityHistory.set(std::move(load.series.capacity));
    cycleHistory.set(std::move(load.series.cycles));
}

// Without a settings store the details are recorded. With one, they need the background setting or
// a visible main window; an open popover alone is not enough.
bool BatteryService::detailRecordingOn() const {
    const core::SettingsManager* settings = m_chargeControl.settings ? m_chargeControl.settings() : nullptr;
    if (!settings) return true;
    if (settings->backgroundDashboardRefresh.get()) return true;
    return m_chargeControl.dashboardVisible && m_chargeControl.dashboardVisible();
}

namespace {

template <class Sample>
void appendTo(platform::Published<std::vector<Sample>>& series, platform::Date at, double value, double dedup) {
    const auto& current = series.get();
    // Tested before the copy, so a repeated value neither duplicates the vector nor sets the
    // series again.
    if (!current.empty() && std::fabs(current.back().sampleValue() - value) < dedup) return;
    auto copy = current;
    History::appendSample(copy, at, value, dedup);
    series.set(std::move(copy));
}

}  // namespace

// A percentage that is not finite or not above 0 discards the whole record, including its
// temperature and cycles. The level is recorded regardless of detailRecordingOn().
void BatteryService::recordLevelSample() {
    const BatteryStatus& s = status.get();
    if (!std::isfinite(s.percentage) || s.percentage <= 0) return;
    platform::Date at = s.timestamp.wall;
    appendTo(levelHistory, at, s.percentage, History::kLevelDedup);
    if (detailRecordingOn()) {
        if (s.temperature > 0) appendTo(temperatureHistory, at, s.temperature, History::kTemperatureDedup);
        if (s.hasLivePowerTelemetry) {
            // Plugged in, the series follows the adapter's input; on battery it follows the size
            // of the battery power, so -12 W is stored as 12.
            double watts = s.isPluggedIn ? s.adapterInputPower : std::fabs(s.power);
            if (watts > 0) appendTo(wattsHistory, at, watts, History::kWattsDedup);
        }
        if (s.healthPercentage > 0) appendTo(capacityHistory, at, s.healthPercentage, History::kCapacityDedup);
        if (s.cycleCount > 0) appendTo(cycleHistory, at, static_cast<double>(s.cycleCount), History::kCycleDedup);
    }
    scheduleLevelHistorySave();
}

// Writes at most once per interval and sets no timer for the rest. After a save at 0 s, a sample
// at 40 s stays in memory, and the call at 65 s writes both.
void BatteryService::scheduleLevelHistorySave() {
    if (m_historySaveInFlight) return;
    platform::MonoTime now = m_runtime.now();
    if (m_lastHistorySaveAt && now - *m_lastHistorySaveAt < kHistorySaveInterval) return;
    // Stamped at the start of the attempt, so a failed write waits out the full interval like a
    // successful one.
    m_lastHistorySaveAt = now;
    m_historySaveInFlight = true;
    // The series may change on the main thread during the write, so the worker gets its own copy.
    HistorySeries copy{levelHistory.get(), temperatureHistory.get(), wattsHistory.get(), capacityHistory.get(),
                       cycleHistory.get()};
    std::weak_ptr<BatteryService> weak = weak_from_this();
    platform::Executor& main = m_runtime.main();
    // The task shares ownership of the file, so a write under way can finish after the service is
    // gone. The flag is cleared back on the main thread, which is why it needs no lock.
    m_runtime.global(platform::QoS::Utility).post([file = m_historyFile, copy = std::move(copy), weak, &main] {
        if (file->path())
            platform::ignoreError(file->save(copy),
                                  "history writes are best effort; the next try comes a minute later");
        main.post([weak] {
            if (auto self = weak.lock()) self->m_historySaveInFlight = false;
        });
    });
}

}  // namespace voltaro::telemetry
