/*
 * Checks how the menu-bar icon's state is held back before it changes, and how the battery
 * readings shown beside it are kept in step. A debouncer receives the latest state with the time,
 * the popover's visibility and a readiness flag, and returns what to show; a differing state waits
 * as the candidate until its hold runs out. The store publishes the debouncer's displayed state
 * and rewrites a status while a discharge is still waiting. Time is virtual, and a waiting state
 * is adopted by a later resolve, not by the clock alone.
 */
#include <gtest/gtest.h>

#include "app/menubar/menu_bar_visual_state.h"
#include "platform/runtime.h"

using namespace voltaro::menubar;
using voltaro::telemetry::BatteryStatus;

namespace {

constexpr MenuBarVisualState kIdle{.isPluggedIdle = true};
constexpr MenuBarVisualState kCharging{.isCharging = true};
constexpr MenuBarVisualState kDischarging{.isDischarging = true};
constexpr MenuBarVisualState kSupplementing{.isSupplementing = true};
constexpr MenuBarVisualState kOnBattery{};
constexpr MenuBarVisualState kLow{.isLowPower = true};

class DebouncerTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    MenuBarIconStateDebouncer debouncer;

    // Takes the current virtual time, so a test advances the clock first and then resolves to see
    // the effect.
    MenuBarVisualState resolve(const MenuBarVisualState& s, bool popoverVisible = false, bool ready = true) {
        return debouncer.resolve(s, runtime.now(), popoverVisible, ready);
    }
    void advance(double s) { runtime.advance(platform::seconds(s)); }
};

// While not ready, states pass straight through and leave no trace. Were one stored, the first
// real reading would count as a change and be held for seconds.
TEST_F(DebouncerTest, NothingSettlesBeforeTheFirstRealReading) {
    EXPECT_EQ(resolve(kCharging, false, false), kCharging);
    EXPECT_EQ(resolve(kDischarging, false, false), kDischarging);
    EXPECT_FALSE(debouncer.displayed);
    EXPECT_FALSE(debouncer.candidate);
    EXPECT_FALSE(debouncer.candidateSince);
    // The first real reading is adopted at once, however it differs from what came before.
    EXPECT_EQ(resolve(kIdle), kIdle);
    EXPECT_EQ(debouncer.displayed, kIdle);
    EXPECT_FALSE(debouncer.candidate);
}

// The deadline is the first sighting plus 3.0 s and is inclusive: still idle at 2.9 s, charging at
// 3.0 s. Adoption clears the candidate and with it the deadline.
TEST_F(DebouncerTest, PopoverClosedHoldsAChangeForThreeSeconds) {
    resolve(kIdle);
    EXPECT_EQ(resolve(kCharging), kIdle);
    ASSERT_TRUE(debouncer.holdDeadline());
    EXPECT_EQ(*debouncer.holdDeadline(), runtime.now() + platform::seconds(3.0));
    advance(2.9);
    EXPECT_EQ(resolve(kCharging), kIdle);
    advance(0.1);
    EXPECT_EQ(resolve(kCharging), kCharging);
    EXPECT_FALSE(debouncer.candidate);
    EXPECT_FALSE(debouncer.holdDeadline());
}

TEST_F(DebouncerTest, PopoverOpenShowsChargingAtOnceAndHoldsDischargeForOneAndAHalfSeconds) {
    resolve(kOnBattery);
    EXPECT_EQ(resolve(kCharging, true), kCharging);
    EXPECT_EQ(resolve(kIdle, true), kIdle);
    for (auto held : {kDischarging, kSupplementing}) {
        SCOPED_TRACE(held.isDischarging ? "discharging" : "supplementing");
        // In the second pass the discharge from the first is still displayed; idle is adopted at
        // once with the popover open, so both holds start from the same state.
        resolve(kIdle, true);
        EXPECT_EQ(resolve(held, true), kIdle);
        EXPECT_EQ(*debouncer.holdDeadline(), runtime.now() + platform::seconds(1.5));
        advance(1.4);
        EXPECT_EQ(resolve(held, true), kIdle);
        advance(0.1);
        EXPECT_EQ(resolve(held, true), held);
    }
}

// A is seen at 0 s and B at 1 s. At 3.5 s A's hold would be over but B has waited only 2.5 s; at 4
// s B reaches its 3 s and is adopted.
TEST_F(DebouncerTest, EachNewStateCountsItsHoldFromItsOwnFirstSighting) {
    resolve(kIdle);
    EXPECT_EQ(resolve(kCharging), kIdle);  // A
    advance(1);
    EXPECT_EQ(resolve(kDischarging), kIdle);  // B, first seen now
    advance(2.5);                             // 3.5 s after A, 2.5 s after B
    EXPECT_EQ(resolve(kDischarging), kIdle);
    advance(0.5);
    EXPECT_EQ(resolve(kDischarging), kDischarging);
}

// With the candidate's start time gone too, a later return to charging has to wait out a full hold
// again.
TEST_F(DebouncerTest, ReturningToTheDisplayedStateDropsTheCandidate) {
    resolve(kIdle);
    resolve(kCharging);
    advance(1);
    EXPECT_EQ(resolve(kIdle), kIdle);
    EXPECT_FALSE(debouncer.candidate);
    EXPECT_FALSE(debouncer.candidateSince);
    EXPECT_FALSE(debouncer.holdDeadline());
}

// The hold is one-sided: low power waits its 3 s to appear, but leaving it takes effect in the
// same call, even with the popover closed.
TEST_F(DebouncerTest, TheWarningColourGoesAtOnceAndComesAfterTheHold) {
    resolve(kOnBattery);
    EXPECT_EQ(resolve(kLow), kOnBattery);
    advance(3);
    EXPECT_EQ(resolve(kLow), kLow);
    EXPECT_EQ(resolve(kOnBattery), kOnBattery);
}

TEST_F(DebouncerTest, AHoldOfZeroAdoptsAtOnce) {
    debouncer.holdSeconds = 0;
    resolve(kIdle);
    EXPECT_EQ(resolve(kCharging), kCharging);
}

TEST_F(DebouncerTest, NoDeadlineForAHeldStateSeenWithThePopoverOpenThatNeitherDischargesNorSupplements) {
    resolve(kIdle);
    resolve(kCharging);  // popover closed: held
    ASSERT_TRUE(debouncer.holdDeadline());
    // Set by hand, because resolving with the popover open would adopt charging at once and leave
    // no candidate. The deadline is worked out on request from this flag, and charging has no hold
    // while the popover is open.
    debouncer.lastPopoverVisible = true;
    EXPECT_FALSE(debouncer.holdDeadline());
}

// A negative battery power means the battery is being drawn on. Load and adapter input differ, 18
// against 30, so a replaced load shows up. The supplying flag is true whatever the sign.
BatteryStatus liveStatus(double batteryPower) {
    BatteryStatus s;
    s.hasBatterySample = true;
    s.hasLivePowerTelemetry = true;
    s.isPluggedIn = true;
    s.adapterInputPower = 30;
    s.systemLoadPower = 18;
    s.batteryChargePower = batteryPower;
    s.isBatterySupplyingSystem = true;
    s.percentage = 62;
    return s;
}

class VisualStatusTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    MenuBarVisualStateStore store;

    void resolve(const MenuBarVisualState& s) {
        // The debouncer decides first and syncDisplayed then publishes its result; in the other
        // order the store would lag one state behind.
        store.debouncer.resolve(s, runtime.now(), false, true);
        store.syncDisplayed();
    }
};

TEST_F(VisualStatusTest, APendingDischargeShowsTheAdapterCarryingTheLoadUntilTheIconSwitches) {
    resolve(kIdle);
    resolve(kDischarging);  // held
    BatteryStatus live = liveStatus(-12);
    BatteryStatus shown = store.visualStatus(live);
    // While the discharge is held, the draw of -12 becomes 0 and the load becomes the adapter's 30
    // in place of 18, so the figures agree with the idle icon still displayed.
    EXPECT_EQ(shown.batteryChargePower, 0);
    EXPECT_EQ(shown.systemLoadPower, 30);
    EXPECT_FALSE(shown.isBatterySupplyingSystem);
    EXPECT_EQ(shown.percentage, 62);

    runtime.advance(platform::seconds(3));
    resolve(kDischarging);
    ASSERT_EQ(store.displayed.get(), kDischarging);
    shown = store.visualStatus(live);
    EXPECT_EQ(shown.batteryChargePower, -12);
    EXPECT_TRUE(shown.isBatterySupplyingSystem);
}

// Without live telemetry the load is left at 18; it is amperage and power that would betray the
// draw, so those are zeroed.
TEST_F(VisualStatusTest, WithoutLiveTelemetryTheDrawIsClearedFromAmperageAndPower) {
    resolve(kIdle);
    resolve(kSupplementing);
    BatteryStatus s = liveStatus(0);
    s.hasLivePowerTelemetry = false;
    s.amperage = -900;
    s.power = -11;
    BatteryStatus shown = store.visualStatus(s);
    EXPECT_EQ(shown.amperage, 0);
    EXPECT_EQ(shown.power, 0);
    EXPECT_EQ(shown.systemLoadPower, 18);
    EXPECT_FALSE(shown.isBatterySupplyingSystem);
}

TEST_F(VisualStatusTest, TheStatusIsUnchangedWhenNoDischargeIsHeldOrTheBatteryCharges) {
    resolve(kIdle);
    EXPECT_EQ(store.visualStatus(liveStatus(-12)).batteryChargePower, -12);  // no candidate
    resolve(kCharging);
    EXPECT_EQ(store.visualStatus(liveStatus(-12)).batteryChargePower, -12);  // candidate charges
    resolve(kDischarging);
    // A discharge is held here, yet the positive power of 2 means there is no draw to hide, so the
    // reading stays as it is.
    BatteryStatus charging = liveStatus(2);
    EXPECT_EQ(store.visualStatus(charging).batteryChargePower, 2);
}

TEST_F(VisualStatusTest, TheStoreIsNotWokenForAnEqualState) {
    int deliveries = 0;
    // Dropping the first delivery leaves out the value present on subscribing, so the count covers
    // changes only: one for adopting idle, none for the repeat.
    auto token = store.displayed.sink([&](const auto&) { ++deliveries; }, {.dropFirst = true});
    resolve(kIdle);
    resolve(kIdle);
    runtime.runUntilIdle();
    EXPECT_EQ(deliveries, 1);
}

}  // namespace
