/*
 * Drives a battery service on virtual time and checks when it reads the battery, what it publishes
 * and what reaches the history file. A test changes a property in the fake registry, causes a
 * refresh through a timer, a notification, a power event or a direct call, then looks at the
 * published values, the fixture's counters or the saved JSON. Queued work runs when the runtime is
 * advanced or drained, so a check placed before that step covers what happened synchronously.
 * Options and any prepared history file must be in place before the service is created, because
 * creation takes the first reading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/core/settings_manager.h"
#include "app/telemetry/battery_service.h"
#include "app/telemetry/battery_service_port.h"
#include "app/telemetry/status_enrichment.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"
#include "tests/telemetry/telemetry_fakes.h"

using namespace voltaro::telemetry;
using namespace std::chrono_literals;
using platform::Dictionary;
using platform::WorkspaceEvent;

namespace {

// The raw figures agree with the level: at 80 the raw capacity is 80 × 40 = 3200 of 4000, again 80
// %. Temperature is in hundredths of a degree (3000 is 30 °C), voltage in millivolts and current
// in milliamperes, negative while discharging, so the entry stands for 12 V × −1 A = −12 W.
// Setting CurrentCapacity alone later leaves the raw figure as it was.
Dictionary batteryEntry(int level) {
    return Dictionary{
        {"CurrentCapacity", level},   {"AppleRawMaxCapacity", 4000}, {"AppleRawCurrentCapacity", level * 40},
        {"DesignCapacity", 5000},     {"CycleCount", 120},           {"Temperature", 3000},
        {"Voltage", 12000},           {"Amperage", -1000},           {"IsCharging", false},
        {"ExternalConnected", false}, {"AvgTimeToEmpty", 200}};
}

// The service is declared after the runtime, the notification center, the registry and the power
// events, so the fixture's reference to it is dropped before they are destroyed. Googletest builds
// a new fixture for each test, so the counters start at zero.
class BatteryServiceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture log;
    platform::NotificationCenter center;
    voltaro::testing::FakeRegistry registry;
    voltaro::testing::FakePowerEvents power;
    std::shared_ptr<BatteryService> service;
    // Raised by the steps in options(), so a test can tell a reading of instant power from a
    // request to fetch it.
    int instantReads = 0;
    int instantFetches = 0;
    int baselineResets = 0;
    // What readInstantPower returns. While it is empty, that step gives the service no live power
    // figures.
    std::optional<InstantPower> nextInstant;

    void SetUp() override { registry.setBattery(batteryEntry(80)); }

    // The steps capture the fixture, so nextInstant is looked up at each call and may be changed
    // after the service exists. A test may also alter the returned options before it passes them
    // to make().
    BatteryService::Options options() {
        BatteryService::Options o;
        o.notificationCenter = &center;
        o.steps.readInstantPower = [this] {
            ++instantReads;
            return nextInstant;
        };
        o.steps.fetchInstantPowerTelemetry = [this](BatteryService&) { ++instantFetches; };
        o.steps.resetEnergyBaseline = [this] { ++baselineResets; };
        return o;
    }
    // Draining the loop finishes whatever creation queued, so later counts start from a settled
    // state.
    void make(BatteryService::Options o) {
        service = BatteryService::create(runtime, registry, power, std::move(o));
        runtime.runUntilIdle();
    }
    void make() { make(options()); }
    // Started and inactive: the 30 s cadence.
    void makeIdle() {
        make();
        service->start();
        // After start() alone the service runs at the 5 s cadence of an active app; this
        // notification slows it down once the loop has run.
        center.post(BatteryService::kWillResignActiveNotification);
        runtime.runUntilIdle();
    }
    // Counts registry reads rather than publications, so a refresh that finds nothing new still
    // shows. A duration of 0 s runs the work already due without moving the clock.
    int readsDuring(platform::Duration d) {
        int before = registry.reads();
        runtime.advance(d);
        return registry.reads() - before;
    }
    std::filesystem::path historyPath() const { return *HistoryFile::defaultLocation(); }
    // A missing file gives 0, the same as a saved but empty level series, so tests that need to
    // know that nothing was written ask the file system instead.
    std::size_t savedLevelPoints() {
        auto text = platform::files::readFile(historyPath());
        if (!text) return 0;
        return HistoryCodec::decode(*text).series.level.size();
    }
};

// --- Cadence ------------------------------------------------------------------------------

TEST_F(BatteryServiceTest, NoTimerBeforeStart) {
    make();
    EXPECT_FALSE(service->refreshInterval());
    EXPECT_EQ(readsDuring(120s), 0);
}

// The steps of 29 s and 1 s pin the period from both sides: no reading just before it ends, one at
// its end. The further 30 s show that the timer repeats.
TEST_F(BatteryServiceTest, IdleTimerFiresEvery30Seconds) {
    makeIdle();
    EXPECT_EQ(service->refreshInterval(), 30s);
    EXPECT_EQ(readsDuring(29s), 0);
    EXPECT_EQ(readsDuring(1s), 1);
    EXPECT_EQ(readsDuring(30s), 1);
}

// The activation comes 10 s into an idle period. Its refresh is queued, and the 0 s advance is
// what runs it. The new period counts from the activation, not from the old timer: nothing after 4
// s, one reading at 5 s.
TEST_F(BatteryServiceTest, ActivationRefreshesAtOnceAndSwitchesTo5Seconds) {
    makeIdle();
    runtime.advance(10s);
    center.post(BatteryService::kDidBecomeActiveNotification);
    EXPECT_EQ(readsDuring(0s), 1);
    EXPECT_EQ(service->refreshInterval(), 5s);
    EXPECT_EQ(readsDuring(4s), 0);
    EXPECT_EQ(readsDuring(1s), 1);
}

// Instant requests follow a one-second timer of their own beside the refresh timer: one at the
// opening and one for each of the three seconds that pass, 1 + 3 = 4.
TEST_F(BatteryServiceTest, OpeningThePopoverRefreshesSynchronouslyAndSwitchesTo1Second) {
    makeIdle();
    int before = registry.reads();
    service->setPanelOpen(true);
    EXPECT_EQ(registry.reads() - before, 1);  // before any turn of the loop
    EXPECT_EQ(service->refreshInterval(), 1s);
    EXPECT_TRUE(service->hasInstantTimer());
    EXPECT_EQ(instantFetches, 1);  // the immediate first instantaneous request
    EXPECT_EQ(readsDuring(1s), 1);
    runtime.advance(2s);
    EXPECT_EQ(instantFetches, 4);

    // Closing falls back to the cadence of the app's state: 30 s while it is inactive, 5 s after
    // the activation below.
    service->setPanelOpen(false);
    EXPECT_EQ(service->refreshInterval(), 30s);
    EXPECT_FALSE(service->hasInstantTimer());
    center.post(BatteryService::kDidBecomeActiveNotification);
    runtime.runUntilIdle();
    service->setPanelOpen(true);
    service->setPanelOpen(false);
    EXPECT_EQ(service->refreshInterval(), 5s);
}

// The second opening comes 500 ms after the first. It reads at once but leaves the timer's phase
// alone, so the tick falls 500 ms later; a restarted timer would give no reading in that window.
TEST_F(BatteryServiceTest, OpeningTwiceRefreshesTwiceButRestartsTheTimerOnce) {
    makeIdle();
    service->setPanelOpen(true);
    runtime.advance(500ms);
    int before = registry.reads();
    service->setPanelOpen(true);
    EXPECT_EQ(registry.reads() - before, 1);
    EXPECT_EQ(instantFetches, 1);
    EXPECT_EQ(readsDuring(500ms), 1);  // the timer of the first opening, 1 s after it
}

// A call from another thread is handed to the main loop: after join() the call has returned, yet
// the cadence stays at 30 s until the loop runs. On the main thread the later change to false
// shows at once.
TEST_F(BatteryServiceTest, TargetTrackingFromAnotherThreadTakesEffectOnMain) {
    makeIdle();
    std::thread worker([&] { service->setTargetTrackingActive(true); });
    worker.join();
    EXPECT_EQ(service->refreshInterval(), 30s);
    runtime.runUntilIdle();
    EXPECT_EQ(service->refreshInterval(), 5s);
    // Two seconds into the 5 s period the same value is set again. The tick still falls 3 s later;
    // a restart would have put it 5 s away and the count would be 0.
    runtime.advance(2s);
    service->setTargetTrackingActive(true);  // same value: the timer keeps its phase
    EXPECT_EQ(readsDuring(3s), 1);
    service->setTargetTrackingActive(false);
    EXPECT_EQ(service->refreshInterval(), 30s);
}

// The panel stays open throughout, and the service keeps that fact while asleep: waking brings
// back the 1 s cadence and the instant timer without another setPanelOpen call.
TEST_F(BatteryServiceTest, SleepStopsEveryTimerAndWakeRestartsThem) {
    makeIdle();
    service->setPanelOpen(true);
    power.fireWorkspace(WorkspaceEvent::WillSleep);
    runtime.runUntilIdle();
    EXPECT_FALSE(service->refreshInterval());
    EXPECT_FALSE(service->hasInstantTimer());
    // Noted after the sleep event has been handled, so requests made at the opening do not count.
    int fetches = instantFetches;
    EXPECT_EQ(readsDuring(120s), 0);
    EXPECT_EQ(instantFetches, fetches);

    power.firePowerSourceChange();  // still refreshes while asleep
    EXPECT_EQ(readsDuring(0s), 1);

    power.fireWorkspace(WorkspaceEvent::DidWake);
    EXPECT_EQ(readsDuring(0s), 1);
    EXPECT_EQ(baselineResets, 1);
    EXPECT_EQ(service->refreshInterval(), 1s);
    EXPECT_TRUE(service->hasInstantTimer());
}

// The instant timer belongs to the open panel, so stop() leaves it running. A caller that wants
// both timers gone must also close the panel.
TEST_F(BatteryServiceTest, StopClearsOnlyTheRefreshTimer) {
    make();
    service->start();
    service->setPanelOpen(true);
    service->stop();
    EXPECT_FALSE(service->refreshInterval());
    EXPECT_TRUE(service->hasInstantTimer());
    EXPECT_EQ(readsDuring(10s), 0);
}

// --- Publication --------------------------------------------------------------------------

TEST_F(BatteryServiceTest, FirstReadingIsPublishedAtCreation) {
    registry.setProperty("ExternalConnected", true);
    service = BatteryService::create(runtime, registry, power, options());
    EXPECT_TRUE(service->status.get().hasBatterySample);
    EXPECT_DOUBLE_EQ(service->status.get().percentage, 80);
    EXPECT_DOUBLE_EQ(service->status.get().power, -12.0);  // -1000 mA × 12 V
    EXPECT_TRUE(service->status.get().isPluggedIn);
    EXPECT_EQ(service->levelHistory.get().size(), 1u);
    EXPECT_EQ(BatteryService::shared(), service);
}

// Draining the loop does not move the clock to the 30 s tick, so the new state must have come
// through the power event.
TEST_F(BatteryServiceTest, PowerSourceChangeReachesTheStatusWithoutTheTimer) {
    makeIdle();
    registry.setProperty("ExternalConnected", true);
    registry.setProperty("IsCharging", true);
    power.firePowerSourceChange();
    runtime.runUntilIdle();
    EXPECT_TRUE(service->status.get().isPluggedIn);
    EXPECT_TRUE(service->status.get().isCharging);
}

// Each reading is compared with the published record, not with the reading before it. That is why
// 3051 is published although 3050 was not: against 30.00 °C it differs by 0.51, against the
// previous reading by just 0.01. A difference of exactly the tolerance is still held back, and a
// newer time stamp alone does not count.
TEST_F(BatteryServiceTest, OnlyADifferenceBeyondTheTolerancesIsPublished) {
    makeIdle();
    int deliveries = 0;
    // dropFirst leaves out the value delivered on subscription, so the counter starts with later
    // changes.
    auto token = service->status.sink([&](const BatteryStatus&) { ++deliveries; }, {.dropFirst = true});
    SampleTime published = service->status.get().timestamp;
    std::size_t levelPoints = service->levelHistory.get().size();

    runtime.advance(30s);  // same reading, newer time stamp
    EXPECT_EQ(deliveries, 0);
    EXPECT_EQ(service->status.get().timestamp, published);
    EXPECT_EQ(service->levelHistory.get().size(), levelPoints);

    registry.setProperty("Temperature", 3050);  // +0.5 °C: within the tolerance
    runtime.advance(30s);
    EXPECT_EQ(deliveries, 0);
    registry.setProperty("Temperature", 3051);  // +0.51 °C
    runtime.advance(30s);
    EXPECT_EQ(deliveries, 1);
    EXPECT_DOUBLE_EQ(service->status.get().temperature, 30.51);

    // The record published at 3051 still carries 12.000 V, so both voltage steps are measured from
    // there: 12.010 is at the tolerance, 12.011 beyond it.
    registry.setProperty("Voltage", 12010);  // +0.01 V: within
    runtime.advance(30s);
    EXPECT_EQ(deliveries, 1);
    registry.setProperty("Voltage", 12011);  // +0.011 V, but power moves by 0.011 W only
    runtime.advance(30s);
    EXPECT_EQ(deliveries, 2);
}

// hasBatterySample stays false, which marks the percentage of 0 as a default rather than a
// reading.
TEST_F(BatteryServiceTest, WithoutABatteryTheDefaultRecordStays) {
    registry.setBattery(std::nullopt);
    makeIdle();
    runtime.advance(60s);
    EXPECT_FALSE(service->status.get().hasBatterySample);
    EXPECT_EQ(service->status.get().percentage, 0);
    EXPECT_TRUE(service->levelHistory.get().empty());
}

// Refreshes go on during the hold, but a newer record replaces the held one, so 79 and 78 are lost
// to the status and to the level history alike. Ending the hold publishes synchronously.
TEST_F(BatteryServiceTest, PresentationHoldPublishesTheNewestHeldRecordAfterwards) {
    makeIdle();
    service->beginPresentationTransition();
    for (int level : {79, 78, 77}) {
        registry.setProperty("CurrentCapacity", level);
        service->refreshNow();
        EXPECT_DOUBLE_EQ(service->status.get().percentage, 80);
    }
    service->endPresentationTransition();
    EXPECT_DOUBLE_EQ(service->status.get().percentage, 77);
    EXPECT_EQ(service->levelHistory.get().back().percentage, 77);
    EXPECT_EQ(service->levelHistory.get().size(), 2u);  // 80 then 77: the held ones never landed
}

// This limit ends the hold when no one calls endPresentationTransition(). The idle timer is 30 s
// away, so no timed refresh falls within this second.
TEST_F(BatteryServiceTest, PresentationHoldEndsByItselfAfterOneSecond) {
    makeIdle();
    service->beginPresentationTransition();
    registry.setProperty("CurrentCapacity", 70);
    service->refreshNow();
    runtime.advance(999ms);
    EXPECT_DOUBLE_EQ(service->status.get().percentage, 80);
    runtime.advance(1ms);
    EXPECT_DOUBLE_EQ(service->status.get().percentage, 70);
}

// The level of 60 is published by refreshNow() itself, which shows that the hold was over after 1
// s and that the extra end call left nothing behind.
TEST_F(BatteryServiceTest, HeldRecordEqualToTheStatusIsDropped) {
    makeIdle();
    int deliveries = 0;
    auto token = service->status.sink([&](const BatteryStatus&) { ++deliveries; }, {.dropFirst = true});
    service->beginPresentationTransition();
    service->beginPresentationTransition();  // already on: the first watchdog stays
    service->refreshNow();
    runtime.advance(1s);
    EXPECT_EQ(deliveries, 0);
    service->endPresentationTransition();  // without a begin: nothing
    registry.setProperty("CurrentCapacity", 60);
    service->refreshNow();
    EXPECT_DOUBLE_EQ(service->status.get().percentage, 60);
}

// The cached reading has 30 W from the adapter and 12 W into the battery, hence a load of 18 W. It
// is 1 s old at the refresh, within the 5 s for which it counts as fresh. The unchanged time stamp
// of the display shows that the pipeline got no new sample.
TEST_F(BatteryServiceTest, OpenPopoverRefreshSkipsTheSmcAndThePipelineButUsesAFreshCache) {
    makeIdle();
    service->setPanelOpen(true);
    // Finishes the work queued by the opening before the counters are noted, so that what follows
    // belongs to the one timed refresh.
    runtime.runUntilIdle();
    int reads = instantReads;
    auto display = service->powerDisplay.get().status.timestamp;
    service->storeInstantPower({30, 20, 1.5, 12});
    registry.setProperty("ExternalConnected", true);
    runtime.advance(1s);  // one refresh of the open popover
    EXPECT_EQ(instantReads, reads);
    EXPECT_EQ(service->powerDisplay.get().status.timestamp, display);
    EXPECT_TRUE(service->status.get().hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(service->status.get().systemLoadPower, 18);
    EXPECT_DOUBLE_EQ(service->status.get().adapterVoltage, 20);
}

// With the panel closed the refresh calls readInstantPower, here 45 W from the adapter and 25 W
// into the battery, which leaves 20 W for the system. The reading also goes into the cache, as the
// last check shows.
TEST_F(BatteryServiceTest, ClosedPopoverRefreshReadsTheSmcAndFeedsThePipeline) {
    makeIdle();
    nextInstant = InstantPower{45, 20, 2.25, 25};
    registry.setProperty("ExternalConnected", true);
    registry.setProperty("IsCharging", true);
    int reads = instantReads;
    runtime.advance(30s);
    EXPECT_EQ(instantReads, reads + 1);
    const BatteryStatus& s = service->status.get();
    EXPECT_TRUE(s.hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(s.adapterInputPower, 45);
    EXPECT_DOUBLE_EQ(s.batteryChargePower, 25);
    EXPECT_DOUBLE_EQ(s.systemLoadPower, 20);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    EXPECT_EQ(service->freshInstantPower(), nextInstant);
}

// The limit is exclusive: the reading is fresh at 4.9 s and stale at exactly 5.0 s.
TEST_F(BatteryServiceTest, CachedReadingIsFreshForLessThanFiveSecondsOnTheMonotonicClock) {
    make();
    service->storeInstantPower({10, 0, 0, -2});
    runtime.advance(4900ms);
    EXPECT_TRUE(service->freshInstantPower());
    runtime.advance(100ms);
    EXPECT_FALSE(service->freshInstantPower());
    service->storeInstantPower({10, 0, 0, -2});
    runtime.advance(6s);
    // By the wall clock the reading would now lie almost an hour in the future and could pass for
    // new; by the monotonic clock it is 6 s old.
    runtime.virtualClock().setWallNow(runtime.wallNow() - std::chrono::hours(1));  // clock set back
    EXPECT_FALSE(service->freshInstantPower());
}

// The reading starts with the adapter's power and ends with the battery's, which is positive while
// charging. The load is the expected system power in watts.
struct OverlayCase {
    const char* name;
    InstantPower reading;
    double load;
};

// The load is adapter minus battery, with zero as its floor: 30 − 12 = 18, while 5 − 12 gives 0.
// On battery 0.04 − (−9) would be 9.04, yet 9 is expected, so that small adapter figure stays out
// of the load although adapterInputPower still reports it. The overlay leaves powerSampleAt unset.
TEST(BatteryServiceOverlay, SystemLoadAndAdapterFigures) {
    const OverlayCase cases[] = {{"Charging", {30, 20, 1.5, 12}, 18},
                                 {"AdapterBelowBattery", {5, 5, 1, 12}, 0},
                                 {"OnBattery", {0.04, 0, 0, -9}, 9}};
    for (const auto& c : cases) {
        BatteryStatus s;
        s.adapterVoltage = 19.5;
        s.adapterCurrent = 2;
        BatteryService::applyInstantOverlay(s, c.reading);
        EXPECT_DOUBLE_EQ(s.systemLoadPower, c.load) << c.name;
        EXPECT_DOUBLE_EQ(s.adapterInputPower, c.reading.adapter) << c.name;
        EXPECT_DOUBLE_EQ(s.batteryChargePower, c.reading.battery) << c.name;
        EXPECT_TRUE(s.hasLivePowerTelemetry) << c.name;
        EXPECT_FALSE(s.powerSampleAt) << c.name;
    }
    // A voltage of zero in the reading does not overwrite the one already in the status.
    BatteryStatus s;
    s.adapterVoltage = 19.5;
    BatteryService::applyInstantOverlay(s, {30, 0, 0, 12});
    EXPECT_DOUBLE_EQ(s.adapterVoltage, 19.5);
}

// --- Life cycle ---------------------------------------------------------------------------

TEST_F(BatteryServiceTest, ARefreshThatCompletesAfterReleaseDoesNothing) {
    make();
    service->refreshBatteryStatus();
    std::weak_ptr<BatteryService> weak = service;
    service.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(BatteryService::shared());
    EXPECT_EQ(power.powerSourceObservers(), 0u);
    EXPECT_EQ(center.observerCount(BatteryService::kDidBecomeActiveNotification), 0u);
    runtime.runUntilIdle();
}

// The sink gets the current pair first and then one for the change found at the 5 s tick, which
// makes two entries. No resign notification was posted, so the app counts as active and start()
// gives the 5 s cadence.
TEST_F(BatteryServiceTest, DelegatePortStartsStopsAndReportsLevelAndCharging) {
    make();
    BatteryServiceAppPort port(service);
    std::vector<std::pair<double, bool>> seen;
    auto token = port.sinkStatus([&](double level, bool charging) { seen.emplace_back(level, charging); });
    runtime.runUntilIdle();
    port.start();
    EXPECT_EQ(service->refreshInterval(), 5s);
    registry.setProperty("CurrentCapacity", 81);
    registry.setProperty("ExternalConnected", true);
    registry.setProperty("IsCharging", true);
    runtime.advance(5s);
    port.stop();
    EXPECT_FALSE(service->refreshInterval());
    EXPECT_EQ(seen, (std::vector<std::pair<double, bool>>{{80, false}, {81, true}}));
}

TEST_F(BatteryServiceTest, SharedIsTheFirstLiveInstance) {
    make();
    auto second = BatteryService::create(runtime, registry, power, options());
    EXPECT_EQ(BatteryService::shared(), service);
}

// --- Histories ----------------------------------------------------------------------------

TEST_F(BatteryServiceTest, DetailSeriesGrowWithoutASettingsStore) {
    make();
    const auto& first = service->status.get();
    EXPECT_EQ(service->levelHistory.get().size(), 1u);
    EXPECT_EQ(service->levelHistory.get().front().at, first.timestamp.wall);
    EXPECT_EQ(service->temperatureHistory.get().size(), 1u);
    EXPECT_EQ(service->capacityHistory.get().size(), 1u);
    EXPECT_DOUBLE_EQ(service->capacityHistory.get().front().value, 80);
    EXPECT_EQ(service->cycleHistory.get().size(), 1u);
    EXPECT_TRUE(service->wattsHistory.get().empty());  // no live telemetry
}

// Both conditions are looked up again at a refresh, so flipping `visible` or the setting takes
// effect at the next refreshNow(). Either one is enough for the detail series to grow.
TEST_F(BatteryServiceTest, OnlyTheLevelGrowsWhileTheDashboardIsHiddenAndBackgroundRefreshOff) {
    voltaro::core::SettingsManager settings;
    bool visible = false;
    auto o = options();
    o.chargeControl.settings = [&] { return &settings; };
    o.chargeControl.dashboardVisible = [&] { return visible; };
    make(std::move(o));
    EXPECT_EQ(service->levelHistory.get().size(), 1u);
    EXPECT_TRUE(service->temperatureHistory.get().empty());
    visible = true;
    registry.setProperty("CurrentCapacity", 79);
    service->refreshNow();
    EXPECT_EQ(service->temperatureHistory.get().size(), 1u);
    visible = false;
    settings.backgroundDashboardRefresh.set(true);
    registry.setProperty("CurrentCapacity", 78);
    // A repeated temperature adds no point, so the value has to change for the second one to
    // appear.
    registry.setProperty("Temperature", 3200);
    service->refreshNow();
    EXPECT_EQ(service->temperatureHistory.get().size(), 2u);
}

// The battery point comes from Amperage and Voltage, not from the telemetry's BatteryPower: 1.1 ×
// 12 = 13.2 where the telemetry says 12. On mains 61000 mW coming in gives 61, not the 49 that go
// into the battery or the 12 of load.
TEST_F(BatteryServiceTest, WattsPointIsTheAdapterOnMainsAndTheBatteryMagnitudeOnBattery) {
    make();
    registry.setProperty("PowerTelemetryData",
                         Dictionary{{"SystemPowerIn", 0}, {"SystemLoad", 12000}, {"BatteryPower", -12000}});
    registry.setProperty("Amperage", -1100);
    service->refreshNow();
    ASSERT_EQ(service->wattsHistory.get().size(), 1u);
    EXPECT_DOUBLE_EQ(service->wattsHistory.get().back().value, 13.2);  // |−1.1 A × 12 V|
    registry.setProperty("ExternalConnected", true);
    registry.setProperty("PowerTelemetryData",
                         Dictionary{{"SystemPowerIn", 61000}, {"SystemLoad", 12000}, {"BatteryPower", 49000}});
    service->refreshNow();
    EXPECT_DOUBLE_EQ(service->wattsHistory.get().back().value, 61);
}

// The service is not started, so the readings fall at known times: 0, 10, 59 and 60 s. The points
// from 10 and 59 s wait in memory, and the save at 60 s writes all four.
TEST_F(BatteryServiceTest, HistorySavesAtMostOnceAMinuteOnTheMonotonicClock) {
    make();  // the first status saved the file
    EXPECT_EQ(savedLevelPoints(), 1u);
    runtime.advance(10s);
    registry.setProperty("CurrentCapacity", 79);
    service->refreshNow();
    runtime.runUntilIdle();
    EXPECT_EQ(service->levelHistory.get().size(), 2u);
    EXPECT_EQ(savedLevelPoints(), 1u);
    // A limit measured by the wall clock would see two hours gone and save at 59 s.
    runtime.virtualClock().setWallNow(runtime.wallNow() + std::chrono::hours(2));  // clock set forward
    runtime.advance(49s);
    registry.setProperty("CurrentCapacity", 78);
    service->refreshNow();
    runtime.runUntilIdle();
    EXPECT_EQ(savedLevelPoints(), 1u);
    runtime.advance(1s);
    registry.setProperty("CurrentCapacity", 77);
    service->refreshNow();
    runtime.runUntilIdle();
    EXPECT_EQ(savedLevelPoints(), 4u);
}

// Both capacity figures are zeroed, so neither can supply a level. The detail series skip such a
// reading too, and no file is created.
TEST_F(BatteryServiceTest, ZeroLevelAddsNoPointAndSchedulesNoSave) {
    registry.setProperty("CurrentCapacity", 0);
    registry.setProperty("AppleRawCurrentCapacity", 0);
    make();
    EXPECT_TRUE(service->levelHistory.get().empty());
    EXPECT_TRUE(service->temperatureHistory.get().empty());
    EXPECT_FALSE(std::filesystem::exists(historyPath()));
}

// The 60 s let the second point past the save limit, so the file holds both points before the
// service is released.
TEST_F(BatteryServiceTest, HistorySurvivesARestartAndGrowsOn) {
    make();
    registry.setProperty("CurrentCapacity", 75);
    runtime.advance(60s);
    service->refreshNow();
    runtime.runUntilIdle();
    EXPECT_EQ(savedLevelPoints(), 2u);
    service.reset();

    // The new instance loads two points, adds 74 and saves at once although no time has passed
    // since the last save: the one-minute limit belongs to the instance, not to the file.
    registry.setProperty("CurrentCapacity", 74);
    make();
    ASSERT_EQ(service->levelHistory.get().size(), 3u);
    EXPECT_DOUBLE_EQ(service->levelHistory.get()[0].percentage, 80);
    EXPECT_DOUBLE_EQ(service->levelHistory.get()[2].percentage, 74);
    EXPECT_EQ(savedLevelPoints(), 3u);
}

// The two skipped points are the level with text for a percentage and the watts point without a
// value. The first reading then adds level 80, and cycle count 120 after the loaded 119. The save
// writes the three good level points, and the bad one is gone from the file.
TEST_F(BatteryServiceTest, OneBadPointKeepsEveryOtherPoint) {
    ASSERT_TRUE(
        platform::files::writeAtomically(
            historyPath(),
            R"({"level":[{"at":1,"percentage":60},{"at":2,"percentage":"x"},{"at":3,"percentage":61}],)"
            R"("temperature":[{"at":1,"value":30}],"watts":[{"at":1}],"capacity":[],"cycles":[{"at":1,"value":119}]})")
            .ok());
    make();
    ASSERT_EQ(service->levelHistory.get().size(), 3u);  // two loaded, one new
    EXPECT_DOUBLE_EQ(service->levelHistory.get()[1].percentage, 61);
    EXPECT_EQ(service->temperatureHistory.get().size(), 1u);  // 30 °C again: a duplicate
    EXPECT_EQ(service->cycleHistory.get().size(), 2u);
    EXPECT_EQ(savedLevelPoints(), 3u);
    EXPECT_TRUE(log.contains("skipped 2 malformed points"));
}

// The first save writes to this same path and would destroy the old bytes, so they have to be
// moved first. The service itself starts from an empty history.
TEST_F(BatteryServiceTest, UndecodableFileIsMovedAsideBeforeTheFirstSave) {
    ASSERT_TRUE(platform::files::writeAtomically(historyPath(), "\x01garbage").ok());
    make();
    EXPECT_EQ(service->levelHistory.get().size(), 1u);
    EXPECT_EQ(savedLevelPoints(), 1u);
    int asideFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(historyPath().parent_path())) {
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test.
        if (entry.path().filename().string().rfind("level-history.json.corrupt-", 0) == 0) {
            ++asideFiles;
            EXPECT_EQ(*platform::files::readFile(entry.path()), "\x01garbage");
        }
    }
    EXPECT_EQ(asideFiles, 1);
}

// The older form is a bare array of level points, with times in seconds from the platform's
// reference date. The new reading follows the loaded points.
TEST_F(BatteryServiceTest, LegacyFileLoadsAsTheLevelSeries) {
    ASSERT_TRUE(
        platform::files::writeAtomically(historyPath(), R"([{"at":10,"percentage":55.5},{"at":20,"percentage":56}])")
            .ok());
    make();
    ASSERT_GE(service->levelHistory.get().size(), 2u);
    EXPECT_EQ(service->levelHistory.get()[0], (LevelSample{platform::dateFromReferenceSeconds(10), 55.5}));
    auto text = platform::files::readFile(historyPath());
    auto json = platform::json::parse(*text);
    ASSERT_TRUE(json.ok());
    EXPECT_TRUE(json->is_object());  // rewritten in the current form
}

TEST_F(BatteryServiceTest, NoPersistenceWhenTurnedOff) {
    auto o = options();
    o.persistHistory = false;
    make(std::move(o));
    EXPECT_EQ(service->levelHistory.get().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(historyPath()));
}

// --- Ports, walked only for a view that shows them ---------------------------------------------

class BatteryServicePortViewsTest : public BatteryServiceTest {
protected:
    // Reads the same registry as the battery, so a port added there reaches the status at the next
    // walk.
    TypeCPortService ports{registry, runtime.clock()};
    std::shared_ptr<voltaro::testing::FakeEnergyChannels> channels =
        std::make_shared<voltaro::testing::FakeEnergyChannels>();
    EnergyBreakdownReader breakdown{runtime, channels};
    bool mainWindowOnScreen = false;
    // Rises with each added port, so no two ports carry the same number.
    std::int64_t nextPortNumber = 1;

    void addPort() {
        auto port = registry.add({"IOPort"}, Dictionary{});
        registry.add({"IOPortTransportStateCC"},
                     Dictionary{{"ParentPortNumber", nextPortNumber++}, {"ParentBuiltInPortType", 2}}, port);
    }
    // Installs a StatusEnrichment in the steps and brings the service to the idle cadence, as
    // makeIdle() does. Visibility is looked up through the fixture's flag, so a test can flip it
    // later.
    void makeWithEnrichment() {
        auto o = options();
        StatusEnrichment::install(o.steps, std::make_shared<StatusEnrichment>(runtime.clock(), ports, breakdown,
                                                                              StatusEnrichment::AssessmentSource{}));
        o.chargeControl.dashboardVisible = [this] { return mainWindowOnScreen; };
        make(std::move(o));
        service->start();
        center.post(BatteryService::kWillResignActiveNotification);
        runtime.runUntilIdle();
    }
    std::size_t publishedPorts() const { return service->status.get().typeCPorts.size(); }
};

// The published count trails the registry until a refresh walks the ports, and that gap is the
// evidence in each stage below.
TEST_F(BatteryServicePortViewsTest, ThePortsAreWalkedOnlyWhileThePopoverOrTheMainWindowShows) {
    addPort();
    makeWithEnrichment();
    ASSERT_EQ(publishedPorts(), 1u) << "the launch reads the ports once";

    addPort();
    // Three idle refreshes pass, and the status keeps the old port list through them.
    runtime.advance(90s);
    EXPECT_EQ(publishedPorts(), 1u) << "with no view the refreshes walked the ports";

    // Setting the flag notifies no one. It is portViewAppeared() that causes the walk, without
    // waiting for the next 30 s tick.
    mainWindowOnScreen = true;
    service->portViewAppeared();
    runtime.runUntilIdle();
    EXPECT_EQ(publishedPorts(), 2u) << "the main window came on screen with an old port list";
    addPort();
    runtime.advance(30s);
    EXPECT_EQ(publishedPorts(), 3u) << "the refreshes stopped walking while the window shows";

    mainWindowOnScreen = false;
    addPort();
    runtime.advance(90s);
    EXPECT_EQ(publishedPorts(), 3u);
    service->setPanelOpen(true);
    runtime.runUntilIdle();
    EXPECT_EQ(publishedPorts(), 4u) << "the popover opened on an old port list";
    addPort();
    // Six seconds hold several refreshes at the 1 s cadence. The port has to be there by then, not
    // necessarily at the first of them.
    runtime.advance(6s);
    EXPECT_EQ(publishedPorts(), 5u) << "the open popover's refreshes did not walk the ports";
}

}  // namespace
