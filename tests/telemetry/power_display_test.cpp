/*
 * Checks the pipeline that turns raw battery readings into the power figures on display. Each
 * update takes an optional sample, the current status as context and a time. A valid sample
 * matching the context's plug state is smoothed into what is shown, and otherwise the last one
 * stays, going from fresh to held to expired. The split of the load into CPU, GPU, display and the
 * rest has its own sample time and age, and a new total can wait for the split that belongs to it.
 * The pipeline keeps state between calls, so the order of updates and clock steps matters in these
 * tests.
 */
#include "app/telemetry/power_display_pipeline.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "tests/support/power_readings.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using std::nullopt;

// 1 − e^(−1/0.6): the smoothing factor of readings 1 s apart.
const double kAlphaOneSecond = 1.0 - std::exp(-1.0 / 0.6);

// The registry's power figure is the battery's; the load is what the adapter gives beyond it.
BatteryStatus plugged(double adapter, double battery) {
    // The load is kept from going negative, so plugged(30, 30.6) has a load of 0 and can only be
    // refused for its battery figure. With NAN as the adapter the load is NaN too, because
    // std::max returns its first argument when the comparison is false.
    BatteryStatus s = voltaro::testing::adapterReading(adapter, battery, std::max(adapter - battery, 0.0));
    s.isCharging = battery > 0;
    s.power = battery;
    return s;
}

// Takes a signed figure, negative while discharging. The helper is given the magnitude, then the
// sign is put back: for -10 it receives 10, and both battery fields end up as -10.
BatteryStatus unplugged(double battery) {
    BatteryStatus s = voltaro::testing::batteryReading(std::fabs(battery));
    s.batteryChargePower = battery;
    s.power = battery;
    return s;
}

// Fills in a split that was measured at the given time. The reading's load must already be set,
// because it is copied as the load the split belongs to. Tests that need a mismatch or other
// shares overwrite the fields afterwards.
void setMeasuredBreakdown(BatteryStatus& s, double cpu, double gpu, double display, SampleTime at) {
    s.hasPowerBreakdown = true;
    s.cpuPower = cpu;
    s.hasCPUPower = true;
    s.gpuPower = gpu;
    s.hasGPUPower = gpu > 0;
    s.socPower = cpu + gpu;
    s.hasSoCPower = s.socPower > 0;
    s.displayPower = display;
    s.hasDisplayPower = true;
    // A figure that does not fit the loads used here, so a test can tell that the pipeline worked
    // out the remainder itself.
    s.otherPower = 1;
    s.powerBreakdownSampleAt = at;
    s.powerBreakdownLoad = s.systemLoadPower;
}

class PowerDisplayTest : public ::testing::Test {
protected:
    // The runtime supplies the time only: the pipeline reads no clock of its own here, and each
    // update is handed now().
    platform::VirtualRuntime runtime;
    PowerDisplayPipeline pipeline;

    SampleTime now() { return SampleTime::now(runtime.clock()); }
    // Uses the reading both as the sample and as the context, so their plug states agree. Tests
    // about a mismatch call update directly.
    PowerDisplayState feed(const BatteryStatus& sample) { return pipeline.update(sample, sample, now()); }
    // Stands for a refresh that brought no power sample: the pipeline can only age what it already
    // holds, and the context tells it the plug state.
    PowerDisplayState noSample(const BatteryStatus& context) { return pipeline.update(nullopt, context, now()); }
};

TEST_F(PowerDisplayTest, FirstValidReadingIsTakenUnsmoothedAndFresh) {
    // Nothing is held yet, so there is no value to smooth from and the figures pass through
    // exactly.
    const auto state = feed(plugged(40, 10));
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    EXPECT_FALSE(state.breakdownHeld);
    EXPECT_TRUE(state.status.hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(state.status.adapterInputPower, 40);
    EXPECT_DOUBLE_EQ(state.status.batteryChargePower, 10);
    EXPECT_DOUBLE_EQ(state.status.systemLoadPower, 30);
    EXPECT_EQ(state.status.powerSampleAt, now());
}

TEST_F(PowerDisplayTest, NothingTakenYetIsUnavailable) {
    // The context carries 10 W of battery power, so the expected zero shows that context figures
    // are not displayed in place of a sample.
    BatteryStatus context = plugged(40, 10);
    context.hasLivePowerTelemetry = false;
    const auto state = pipeline.update(nullopt, context, now());
    EXPECT_EQ(state.freshness, PowerDataFreshness::unavailable);
    EXPECT_FALSE(state.status.hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(state.status.power, 0);
    EXPECT_FALSE(state.status.powerSampleAt.has_value());
}

struct InvalidCase {
    const char* name;
    std::function<BatteryStatus()> make;
};

class PowerDisplayInvalidTest : public PowerDisplayTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(PowerDisplayInvalidTest, IsIgnoredAndThePreviousReadingStaysShown) {
    const auto bad = GetParam().make();
    // The good reading must have the bad one's plug state. Otherwise the change of plug state
    // would drop what is held, and the test could not tell whether the bad reading was ignored.
    if (bad.isPluggedIn) {
        feed(plugged(20, 5));
    } else {
        feed(unplugged(-10));
    }
    runtime.advance(1s);
    const auto state = pipeline.update(bad, bad, now());
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    EXPECT_TRUE(state.status.hasLivePowerTelemetry);
    if (bad.isPluggedIn) {
        EXPECT_DOUBLE_EQ(state.status.adapterInputPower, 20);
        EXPECT_DOUBLE_EQ(state.status.batteryChargePower, 5);
    } else {
        EXPECT_DOUBLE_EQ(state.status.batteryChargePower, -10);
    }
    // Now 16 s after the good reading but only 15 s after the bad one. At exactly 15 s a reading
    // is still held, so expired proves that the ignored reading did not renew the age.
    runtime.advance(15s);
    EXPECT_EQ(noSample(bad).freshness, PowerDataFreshness::expired);
}

// The out-of-range figures sit just past their limits: 1000.5 W, -500.5 W, and a battery 0.6 W
// above its adapter. In the cases with a lambda body a single field is changed on an otherwise
// ordinary reading, so the refusal has one cause.
INSTANTIATE_TEST_SUITE_P(Cases, PowerDisplayInvalidTest,
                         ::testing::Values(InvalidCase{"NoLiveTelemetry",
                                                       [] {
                                                           auto s = unplugged(-12);
                                                           s.hasLivePowerTelemetry = false;
                                                           return s;
                                                       }},
                                           InvalidCase{"AdapterAbove1000W", [] { return plugged(1000.5, 1); }},
                                           InvalidCase{"BatteryBeyond500W", [] { return unplugged(-500.5); }},
                                           InvalidCase{"NegativeSystemLoad",
                                                       [] {
                                                           auto s = unplugged(-3);
                                                           s.systemLoadPower = -1;
                                                           return s;
                                                       }},
                                           InvalidCase{"NaNAdapter", [] { return plugged(NAN, 1); }},
                                           InvalidCase{"BatteryTakesMoreThanHalfAWattAboveTheAdapter",
                                                       [] { return plugged(30, 30.6); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerDisplayTest, SampleOfTheOtherPlugStateIsIgnored) {
    feed(unplugged(-10));
    runtime.advance(1s);
    // The context decides which plug state counts. The sample is valid in itself, but it claims an
    // adapter that the context does not have.
    const auto context = unplugged(-10);
    const auto state = pipeline.update(plugged(30, 5), context, now());
    EXPECT_DOUBLE_EQ(state.status.batteryChargePower, -10);
    EXPECT_DOUBLE_EQ(state.status.adapterInputPower, 0);
}

TEST_F(PowerDisplayTest, UnsmoothedBatteryIsClampedToTheAdapter) {
    // The excess of 0.4 W is within the tolerated half watt, so the reading is accepted and the
    // battery is cut to 30 W. The load then comes out as exactly 0.
    const auto state = feed(plugged(30, 30.4));
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    EXPECT_DOUBLE_EQ(state.status.batteryChargePower, 30);
    EXPECT_DOUBLE_EQ(state.status.systemLoadPower, 0);
}

TEST_F(PowerDisplayTest, ReadingsOneSecondApartAreSmoothed) {
    feed(plugged(40, 10));
    runtime.advance(1s);
    auto state = feed(plugged(50, 10));
    // The factor is about 0.811, so a step of 10 W shows 8.11 W of it after one second.
    EXPECT_NEAR(state.status.adapterInputPower, 40 + kAlphaOneSecond * 10, 1e-9);
    EXPECT_NEAR(state.status.adapterInputPower, 48.11, 0.005);
    // The shown figures keep adding up while they move: the load stays the adapter less the
    // battery, here about 38.11 W.
    EXPECT_NEAR(state.status.systemLoadPower, state.status.adapterInputPower - 10, 1e-9);

    // Within the 0.05 W dead band nothing moves.
    const double shown = state.status.adapterInputPower;
    runtime.advance(1s);
    // Starting from the shown value, not from 50, puts the new target 0.04 W away, inside the
    // band.
    state = feed(plugged(shown + 0.04, 10));
    EXPECT_DOUBLE_EQ(state.status.adapterInputPower, shown);
}

TEST_F(PowerDisplayTest, SmoothingConvergesToWithinTheDeadBand) {
    feed(plugged(40, 10));
    PowerDisplayState state;
    // Each second leaves about 0.189 of the gap. The adapter's 10 W shrink to 1.89, 0.36, 0.067
    // and then 0.013 W, which lies within the band, so the later rounds change nothing.
    for (int i = 0; i < 6; ++i) {
        runtime.advance(1s);
        state = feed(plugged(50, 12));
    }
    EXPECT_LT(std::fabs(state.status.adapterInputPower - 50), 0.05);
    EXPECT_LT(std::fabs(state.status.batteryChargePower - 12), 0.05);
    EXPECT_NE(state.status.adapterInputPower, 50);  // the dead band stops the last step
}

TEST_F(PowerDisplayTest, ReadingsAtTheSameInstantDoNotMove) {
    feed(plugged(40, 10));
    const auto state = feed(plugged(50, 10));  // dt = 0 gives alpha = 0
    EXPECT_DOUBLE_EQ(state.status.adapterInputPower, 40);
}

// Battery power first shown, then read a second later, and the figure expected on screen.
struct FlipCase {
    const char* name;
    double from;
    double to;
    double shown;
};

class PowerDisplaySignFlipTest : public PowerDisplayTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(PowerDisplaySignFlipTest, BatteryPowerChangingSign) {
    const auto& c = GetParam();
    // The adapter stays at 20 W in both readings, so only the battery figure has to move.
    feed(plugged(20, c.from));
    runtime.advance(1s);
    const auto state = feed(plugged(20, c.to));
    EXPECT_NEAR(state.status.batteryChargePower, c.shown, 1e-9);
}

// Smoothing alone would turn 2 to -3 into about -2.06, and the larger flips skip it so that the
// direction and size are right at once. A flip to only -0.4 W is smoothed as usual: 2 - 0.811 ×
// 2.4 gives about 0.05, still shown as charging.
INSTANTIATE_TEST_SUITE_P(Cases, PowerDisplaySignFlipTest,
                         ::testing::Values(FlipCase{"ChargeToDischargeIsShownAtOnce", 2, -3, -3},
                                           FlipCase{"DischargeToChargeIsShownAtOnce", -3, 2, 2},
                                           FlipCase{"SmallFlipIsSmoothed", 2, -0.4, 2 + kAlphaOneSecond * -2.4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerDisplayTest, FreshThenHeldThenExpired) {
    const auto reading = unplugged(-10);
    const SampleTime takenAt = now();
    feed(reading);
    BatteryStatus context = reading;
    // The context has no live telemetry from here on, so power shown as live can only come from
    // the reading the pipeline holds.
    context.hasLivePowerTelemetry = false;

    runtime.advance(3s);
    // Fresh includes its limit: exactly 3 s still counts, and half a second more makes it held.
    EXPECT_EQ(noSample(context).freshness, PowerDataFreshness::fresh);
    runtime.advance(500ms);
    auto state = noSample(context);
    EXPECT_EQ(state.freshness, PowerDataFreshness::held);
    EXPECT_TRUE(state.status.hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(state.status.batteryChargePower, -10);
    // A held reading keeps the time it was taken and not the time of the update, so its age stays
    // visible to whoever shows it.
    EXPECT_EQ(state.status.powerSampleAt, takenAt);

    runtime.advance(11500ms);  // 15 s
    // 3 + 0.5 + 11.5 s makes exactly 15 s, which is still held.
    EXPECT_EQ(noSample(context).freshness, PowerDataFreshness::held);
    runtime.advance(500ms);
    state = noSample(context);
    // Expiry clears the figures and the sample time as well as the live flag, so an old value
    // cannot be mistaken for a current one.
    EXPECT_EQ(state.freshness, PowerDataFreshness::expired);
    EXPECT_FALSE(state.status.hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(state.status.power, 0);
    EXPECT_FALSE(state.status.powerSampleAt.has_value());
}

TEST_F(PowerDisplayTest, ReadingAfterExpiryIsTakenUnsmoothed) {
    feed(unplugged(-10));
    // One second past the 15 s limit, so the old reading no longer serves as a starting point and
    // the new one is taken like a first reading.
    runtime.advance(16s);
    const auto state = feed(unplugged(-20));
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    EXPECT_DOUBLE_EQ(state.status.batteryChargePower, -20);
}

TEST_F(PowerDisplayTest, AgesFollowTheMonotonicClockNotTheWallClock) {
    feed(unplugged(-10));
    auto& clock = runtime.virtualClock();
    // The wall clock is set back an hour: held power must still expire after 15 s.
    clock.setWallNow(clock.wallNow() - std::chrono::hours(1));
    runtime.advance(2s);
    EXPECT_EQ(noSample(unplugged(-10)).freshness, PowerDataFreshness::fresh);
    // 2 + 14 s makes 16 s on the monotonic clock. Measured by the wall clock the reading would lie
    // almost an hour in the future and would not expire.
    runtime.advance(14s);
    EXPECT_EQ(noSample(unplugged(-10)).freshness, PowerDataFreshness::expired);

    // A wall clock jumping forward does not age a new reading either.
    feed(unplugged(-10));
    clock.setWallNow(clock.wallNow() + std::chrono::hours(2));
    runtime.advance(1s);
    // By the wall clock this reading would be two hours old, yet only one second has passed.
    EXPECT_EQ(noSample(unplugged(-10)).freshness, PowerDataFreshness::fresh);
}

TEST_F(PowerDisplayTest, PlugChangeDropsEverythingHeld) {
    auto reading = plugged(40, 10);
    setMeasuredBreakdown(reading, 5, 2, 3, now());
    feed(reading);
    runtime.advance(1s);

    // A default status counts as unplugged, so this context alone signals the change, without any
    // sample. Its -9 W must not be shown before a sample of the new plug state arrives.
    BatteryStatus pulled;
    pulled.power = -9;
    auto state = noSample(pulled);
    EXPECT_EQ(state.freshness, PowerDataFreshness::unavailable);
    EXPECT_FALSE(state.status.hasLivePowerTelemetry);
    EXPECT_FALSE(state.status.hasPowerBreakdown);
    EXPECT_DOUBLE_EQ(state.status.power, 0);

    runtime.advance(1s);
    state = feed(unplugged(-9));
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    EXPECT_DOUBLE_EQ(state.status.batteryChargePower, -9);  // not smoothed from the plugged reading
    // The split measured on the adapter does not return with the next reading, although it would
    // still be recent enough by age.
    EXPECT_FALSE(state.status.hasPowerBreakdown);
}

TEST_F(PowerDisplayTest, BreakdownIsShownFittedToTheLiveLoad) {
    auto reading = plugged(40, 10);  // load 30
    setMeasuredBreakdown(reading, 6, 2, 3, now());
    const auto state = feed(reading);
    EXPECT_TRUE(state.status.hasPowerBreakdown);
    EXPECT_FALSE(state.breakdownHeld);
    EXPECT_DOUBLE_EQ(state.status.cpuPower, 6);
    EXPECT_DOUBLE_EQ(state.status.gpuPower, 2);
    EXPECT_DOUBLE_EQ(state.status.displayPower, 3);
    EXPECT_DOUBLE_EQ(state.status.socPower, 8);
    // The measured shares come to 6 + 2 + 3 = 11 W. The remaining 19 W replace the 1 W that the
    // reading carried.
    EXPECT_DOUBLE_EQ(state.status.otherPower, 30 - 11);  // the remainder of the live load
    EXPECT_EQ(state.status.powerBreakdownSampleAt, reading.powerBreakdownSampleAt);
}

struct BreakdownAcceptCase {
    // The change is applied after a fitting split has been filled in, so each case differs from an
    // accepted one only in what it sets. It also receives the current time, for cases about age.
    const char* name;
    std::function<void(BatteryStatus&, SampleTime now)> change;
    bool accepted;
};

class PowerDisplayBreakdownAcceptTest : public PowerDisplayTest,
                                        public ::testing::WithParamInterface<BreakdownAcceptCase> {};

TEST_P(PowerDisplayBreakdownAcceptTest, AcceptsOrRejects) {
    auto reading = plugged(40, 10);  // load 30
    setMeasuredBreakdown(reading, 6, 2, 3, now());
    GetParam().change(reading, now());
    const auto state = feed(reading);
    // Acceptance is judged by the first reading fed, so a split on display cannot have been left
    // over from an earlier one.
    EXPECT_EQ(state.status.hasPowerBreakdown, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerDisplayBreakdownAcceptTest,
    ::testing::Values(BreakdownAcceptCase{"Fits", [](BatteryStatus&, SampleTime) {}, true},
                      BreakdownAcceptCase{"SampleTimeAbsentCountsAsNow",
                                          [](BatteryStatus& s, SampleTime) { s.powerBreakdownSampleAt.reset(); }, true},
                      BreakdownAcceptCase{"FifteenSecondsOld",
                                          [](BatteryStatus& s, SampleTime now) {
                                              // Both clocks are moved back together, so the sample
                                              // time stays consistent. The limit is included: 15 s
                                              // is accepted and 16 s is not.
                                              s.powerBreakdownSampleAt = SampleTime{now.wall - 15s, now.mono - 15s};
                                          },
                                          true},
                      BreakdownAcceptCase{"SixteenSecondsOld",
                                          [](BatteryStatus& s, SampleTime now) {
                                              s.powerBreakdownSampleAt = SampleTime{now.wall - 16s, now.mono - 16s};
                                          },
                                          false},
                      BreakdownAcceptCase{"MeasuredSharesExceedTheLoad",
                                          [](BatteryStatus& s, SampleTime) {
                                              // The test adds the SoC and the display: 25 + 5.5 is
                                              // 30.5 W against a load of 30 W. The CPU and GPU
                                              // figures stay as they were, so they do not decide
                                              // it.
                                              s.socPower = 25;
                                              s.displayPower = 5.5;
                                          },
                                          false},
                      BreakdownAcceptCase{"EstimatedSharesSkipTheLoadTest",
                                          [](BatteryStatus& s, SampleTime) {
                                              s.socPower = 25;
                                              s.displayPower = 5.5;
                                              // Same figures as in the case before, so the
                                              // estimated flag alone turns the refusal into
                                              // acceptance.
                                              s.powerBreakdownIsEstimated = true;
                                          },
                                          true},
                      BreakdownAcceptCase{"NegativeOther", [](BatteryStatus& s, SampleTime) { s.otherPower = -1; },
                                          false},
                      BreakdownAcceptCase{"NaNUsb", [](BatteryStatus& s, SampleTime) { s.usbPower = NAN; }, false},
                      BreakdownAcceptCase{"ZeroSystemLoadAsRead",
                                          [](BatteryStatus& s, SampleTime) {
                                              // Lowering the adapter to the battery's 10 W makes
                                              // the zero load add up, so the reading is consistent
                                              // and the case is about the split.
                                              s.adapterInputPower = 10;
                                              s.systemLoadPower = 0;
                                          },
                                          false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerDisplayTest, BreakdownWithTheSameSampleTimeIsNotTakenAgain) {
    auto first = plugged(40, 10);
    setMeasuredBreakdown(first, 6, 2, 3, now());
    feed(first);
    runtime.advance(1s);
    // The copy keeps the first split's sample time, and that time identifies a split. The 12 W are
    // therefore ignored although a second has passed and the live power is taken again.
    auto again = first;
    again.cpuPower = 12;
    const auto state = feed(again);
    EXPECT_DOUBLE_EQ(state.status.cpuPower, 6);
}

TEST_F(PowerDisplayTest, BreakdownSmoothingMovesAtLeastAThirdOfTheStep) {
    auto first = plugged(60, 10);
    setMeasuredBreakdown(first, 10, 4, 3, now());
    feed(first);
    runtime.advance(100ms);  // alpha ≈ 0.15: the factor 0.35 applies
    auto second = plugged(60, 10);
    setMeasuredBreakdown(second, 20, 0, 3, now());
    second.hasGPUPower = false;  // flag false and value 0: drops at once
    const auto state = feed(second);
    // The clock alone would give about 0.15 and a CPU of 11.5 W. The minimum factor of 0.35 gives
    // 13.5 W, so a split that comes shortly after another one still moves visibly.
    EXPECT_NEAR(state.status.cpuPower, 10 + 0.35 * 10, 1e-9);
    // Smoothing would leave 2.6 W of GPU power on screen after it had stopped, so a share that is
    // gone falls straight to zero.
    EXPECT_DOUBLE_EQ(state.status.gpuPower, 0);
    EXPECT_DOUBLE_EQ(state.status.displayPower, 3);
}

// The load a display status's shares leave over for "other hardware".
double remainderOf(const BatteryStatus& s) {
    // Computed from the shares and not read from otherPower, so it shows where a change of load
    // went: 30 - 6 - 2 - 3 gives 19.
    return s.systemLoadPower - s.cpuPower - s.gpuPower - s.displayPower - s.usbPower;
}

TEST_F(PowerDisplayTest, AReadingWithTheSplitOfAnotherLoadWaitsForItsOwn) {
    auto first = plugged(40, 10);  // 30 W
    setMeasuredBreakdown(first, 6, 2, 3, now());
    const auto shownFirst = feed(first);
    EXPECT_DOUBLE_EQ(remainderOf(shownFirst.status), 19);

    runtime.advance(1s);
    auto stepped = plugged(50, 10);  // 40 W, still carrying the 30 W split
    setMeasuredBreakdown(stepped, 6, 2, 3, now());
    // Must follow setMeasuredBreakdown, which has just stored the reading's own 40 W. The split's
    // sample time is new, so only the differing load can make the pipeline wait.
    stepped.powerBreakdownLoad = 30;
    const auto waiting = feed(stepped);
    EXPECT_EQ(waiting.freshness, PowerDataFreshness::fresh);
    // Taking the 40 W with shares measured at 30 W would show 40 - 11 = 29 W of other hardware for
    // one refresh, then move it over to the CPU.
    EXPECT_DOUBLE_EQ(waiting.status.systemLoadPower, 30) << "the new total waits for its own split";
    EXPECT_DOUBLE_EQ(waiting.status.cpuPower, 6);
    EXPECT_DOUBLE_EQ(remainderOf(waiting.status), 19) << "not 29: the change is not put into the rest";

    runtime.advance(1s);
    // Here the split was measured at the new load of 40 W, and the whole step of 10 W is in the
    // CPU share.
    auto own = plugged(50, 10);
    setMeasuredBreakdown(own, 16, 2, 3, now());
    const auto together = feed(own);
    // Both moved by the same share of the step (2 s since the last reading taken).
    const double alpha = 1.0 - std::exp(-2.0 / 0.6);
    // The waiting reading was not taken, so smoothing counts from the first one. The factor is
    // about 0.964: the load becomes 39.64 W and the CPU 15.64 W, which leaves the remainder at 19
    // W throughout.
    EXPECT_NEAR(together.status.systemLoadPower, 30 + alpha * 10, 1e-9);
    EXPECT_NEAR(together.status.cpuPower, 6 + alpha * 10, 1e-9);
    EXPECT_NEAR(remainderOf(together.status), 19, 1e-9);
    // The split's load is stored as the smoothed figure, so the displayed status is consistent in
    // itself and does not look like a split of another load.
    EXPECT_DOUBLE_EQ(together.status.powerBreakdownLoad, together.status.systemLoadPower);
}

struct WaitCase {
    const char* name;
    // Time between the reading that was taken and the one whose split belongs to another load.
    platform::Duration sinceTaken;
    bool waits;
};

class PowerDisplayWaitTest : public PowerDisplayTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PowerDisplayWaitTest, AReadingWaitsForItsOwnSplitWhileTheLastOneIsFresh) {
    auto first = plugged(40, 10);
    setMeasuredBreakdown(first, 6, 2, 3, now());
    feed(first);
    runtime.advance(GetParam().sinceTaken);
    auto stepped = plugged(50, 10);
    setMeasuredBreakdown(stepped, 6, 2, 3, now());
    stepped.powerBreakdownLoad = 30;
    const auto state = feed(stepped);
    // The sample time moves to now only when the reading is taken, so it tells waiting from taking
    // whatever the figures are.
    EXPECT_EQ(state.status.powerSampleAt->mono == now().mono, !GetParam().waits);
    if (GetParam().waits) {
        EXPECT_DOUBLE_EQ(state.status.systemLoadPower, 30);
        EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    } else {
        // About 3 s give a factor near 0.993, so the load should show about 39.93 W of the 40 W.
        EXPECT_GT(state.status.systemLoadPower, 39) << "past the fresh age the reading is taken as it comes";
    }
}

// Waiting ends with the fresh age, limit included, so a missing split cannot keep an old total on
// screen as current for longer than 3 s. One millisecond more and the total is taken anyway.
INSTANTIATE_TEST_SUITE_P(Cases, PowerDisplayWaitTest,
                         ::testing::Values(WaitCase{"ASecondLater", 1s, true}, WaitCase{"AtTheFreshAge", 3s, true},
                                           WaitCase{"PastTheFreshAge", 3001ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PowerDisplayTest, AReadingWithoutABreakdownNeedsNoSplitOfItsOwn) {
    auto first = plugged(40, 10);
    setMeasuredBreakdown(first, 6, 2, 3, now());
    feed(first);
    runtime.advance(1s);
    // Nothing in this reading claims a split of another load, so there is no reason to wait, and
    // the load rises to about 38.11 W at once.
    const auto state = feed(plugged(50, 10));
    EXPECT_GT(state.status.systemLoadPower, 30);
}

TEST_F(PowerDisplayTest, BreakdownIsHeldThenDroppedWhileLivePowerGoesOn) {
    auto withBreakdown = plugged(40, 10);
    setMeasuredBreakdown(withBreakdown, 6, 2, 3, now());
    feed(withBreakdown);

    PowerDisplayState state;
    for (int i = 0; i < 3; ++i) {
        runtime.advance(1s);
        // Live power arrives each second without a split, so the split ages while the power stays
        // fresh. The limits match those of the power itself: 3 s fresh, 15 s held.
        state = feed(plugged(40, 10));
    }
    EXPECT_TRUE(state.status.hasPowerBreakdown);
    EXPECT_FALSE(state.breakdownHeld);  // 3 s
    runtime.advance(500ms);
    state = feed(plugged(40, 10));
    EXPECT_TRUE(state.status.hasPowerBreakdown);
    EXPECT_TRUE(state.breakdownHeld);
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);

    runtime.advance(11500ms);  // 15 s
    state = feed(plugged(40, 10));
    EXPECT_TRUE(state.status.hasPowerBreakdown);
    runtime.advance(500ms);
    state = feed(plugged(40, 10));
    // At 15.5 s only the split disappears. The held flag goes back to false with it, since it
    // describes a split that is still shown.
    EXPECT_FALSE(state.status.hasPowerBreakdown);
    EXPECT_FALSE(state.breakdownHeld);
    EXPECT_EQ(state.freshness, PowerDataFreshness::fresh);
    EXPECT_TRUE(state.status.hasLivePowerTelemetry);
}

TEST_F(PowerDisplayTest, ChannelsWithoutBreakdownClearTheHeldBreakdown) {
    auto withBreakdown = plugged(40, 10);
    setMeasuredBreakdown(withBreakdown, 6, 2, 3, now());
    feed(withBreakdown);
    runtime.advance(1s);

    auto channelsOnly = plugged(40, 10);
    PowerChannelReading channel;
    channel.id = "cpu";
    channel.name = "CPU Energy";
    // Channels without a split mean that the sampler ran and found none, so the old one is cleared
    // after just 1 s. A reading without channels says nothing about it and would leave the split
    // held.
    channelsOnly.powerChannels = {channel};
    channelsOnly.powerChannelsSampleAt = now();
    // The context has no channels, so those in the result must have been taken from the sample.
    BatteryStatus context = plugged(40, 10);
    const auto state = pipeline.update(channelsOnly, context, now());
    EXPECT_FALSE(state.status.hasPowerBreakdown);
    EXPECT_EQ(state.status.powerChannels, channelsOnly.powerChannels);
    EXPECT_EQ(state.status.powerChannelsSampleAt, channelsOnly.powerChannelsSampleAt);
}

}  // namespace
}  // namespace voltaro::telemetry
