// Sailing, heat protection and calibration on virtual time with a fake helper: the clamps of
// their setters, the phases and the requests they send, and the calibration's progress.
#include <cmath>
#include <limits>

#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// Base for tests that feed single readings to the service and compare the exact requests sent to
// the fake helper. Settings go into the store before startService(), which loads them; tick() then
// gives one reading and lets the decision run. takeWrites() empties the record as it returns it,
// so each comparison covers what happened since the previous one.
class SubControls : public ChargeFixture {
protected:
    // The base values are a limit of 80 with discharge-to-limit off. A test may store other values
    // over them as long as it does so before startService().
    void SetUp() override {
        store("chargeLimit", 80);
        store("autoDischargeEnabled", false);
    }
    // A reading that differs from the last one, so the decision runs even at the same level.
    void tick(double percentage, bool pluggedIn = true, double temperature = 30.0) {
        // Alternates between 0.01 and 0.0, so two ticks in a row differ. The adapter power carries
        // the change, which leaves level, plug and temperature exactly as the test asked.
        m_jitter = m_jitter == 0.0 ? 0.01 : 0.0;
        battery->reading = ChargeBatteryReading{.percentage = percentage,
                                                .isPluggedIn = pluggedIn,
                                                .temperature = temperature,
                                                .adapterInputPower = m_jitter};
        // Gives the service time to take up the reading and its requests time to reach the helper.
        // Tests that count seconds must include these three.
        runtime.advance(3s);
    }

private:
    double m_jitter = 0.0;
};

// Sailing limits.

struct SailingLimitCase {
    // One setter call and the value it should end in. The two switches choose whether limits below
    // 80 are permitted and whether the system's own limit is in use.
    const char* name;
    bool allowBelow80;
    bool native;
    bool upper;  // which setter
    int request;
    int expected;
};
// Without this, GoogleTest would print the raw bytes of the struct. It is found through the
// argument's namespace, so it has to stay beside the type.
void PrintTo(const SailingLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class SailingLimits : public SubControls, public ::testing::WithParamInterface<SailingLimitCase> {};

TEST_P(SailingLimits, AreClampedNotRejected) {
    const auto& c = GetParam();
    store("allowChargeLimitsBelow80", c.allowBelow80);
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 75);
    // Set before the start, together with the permission, so the service comes up on the path
    // under test.
    nativeSupported = c.native;
    startService();
    if (c.upper) {
        service->setSailingUpperLimit(c.request);
        EXPECT_EQ(service->sailingUpperLimit.get(), c.expected);
    } else {
        service->setSailingLowerLimit(c.request);
        EXPECT_EQ(service->sailingLowerLimit.get(), c.expected);
    }
    const char* key = c.upper ? "sailingUpperLimit" : "sailingLowerLimit";
    // The store must hold the clamped number as well, not the one asked for, or the next start
    // would load a value out of range.
    EXPECT_EQ(defaults().object(key)->intValue(), c.expected);
}

// The limits keep a gap of two points, and the setter being called gives way: with the lower limit
// at 75 an upper limit of 76 becomes 77, and with the upper limit at 80 a lower limit of 90
// becomes 78. The permission for values below 80 has no effect on the system limit path, where 78
// still becomes 80.
INSTANTIATE_TEST_SUITE_P(
    Setters, SailingLimits,
    ::testing::Values(SailingLimitCase{"upper_78_smc_without_permission_is_80", false, false, true, 78, 80},
                      SailingLimitCase{"upper_78_with_permission_stays", true, false, true, 78, 78},
                      SailingLimitCase{"upper_76_with_permission_keeps_the_gap", true, false, true, 76, 77},
                      SailingLimitCase{"upper_78_on_the_system_limit_path_is_80", true, true, true, 78, 80},
                      SailingLimitCase{"upper_120_is_100", true, false, true, 120, 100},
                      SailingLimitCase{"lower_90_under_upper_80_is_78", false, false, false, 90, 78},
                      SailingLimitCase{"lower_5_is_20", false, false, false, 5, 20}),
    [](const auto& info) { return std::string(info.param.name); });

// Sailing phases.

TEST_F(SubControls, SailingNeedsTheAdapterAndHelperControl) {
    // Starts without a helper connection. This refusal is silent, whereas a missing adapter leaves
    // a message.
    startService(false);
    service->enableSailingMode();
    EXPECT_FALSE(service->isSailingModeEnabled.get()) << "without helper control nothing happens";
    EXPECT_FALSE(service->lastError.get());
    helper->setConnected(true);
    // Lets the service take note of the new connection, so the next refusal can come only from the
    // missing adapter.
    runtime.runUntilIdle();
    readingSettled(70.0, false);
    service->enableSailingMode();
    EXPECT_FALSE(service->isSailingModeEnabled.get());
    EXPECT_EQ(service->lastError.get(), std::optional<std::string>("请连接电源后再开启航海模式"));
}

TEST_F(SubControls, SailingWithDischargeSwingsOncePerCrossing) {
    store("autoDischargeEnabled", true);
    store("chargeLimit", 80);
    startService(true, 77.0);
    // Drops the requests made during the start, so that those of sailing are compared alone.
    helper->takeWrites();
    service->enableSailingMode();
    runtime.advance(3s);
    // 77 lies between the default limits of 75 and 80, so no crossing has happened and the service
    // has no direction yet.
    EXPECT_EQ(service->sailingPhase.get(), SailingPhase::idle) << "inside the band nothing changes";
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::sailing);
    EXPECT_TRUE(defaults().object("isSailingModeEnabled")->boolValue());

    tick(80.0);
    EXPECT_EQ(service->sailingPhase.get(), SailingPhase::discharging);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableDischarge"});
    EXPECT_EQ(helper->dischargeKey, 8);
    // Once the phase is discharging, neither 80.5 nor 79.0 may send anything: the direction is
    // kept until the opposite limit is reached.
    tick(80.5);
    tick(79.0);
    EXPECT_EQ(helper->takeWrites(), Writes{}) << "one request per crossing, none inside the band";

    tick(75.0);
    EXPECT_EQ(service->sailingPhase.get(), SailingPhase::charging);
    // The order matters: the forced discharge is ended before charging is allowed again.
    EXPECT_EQ(helper->takeWrites(), (Writes{"disableDischarge", "enableCharging"}));
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(helper->chargeKey, 0);

    service->disableSailingMode();
    EXPECT_EQ(service->sailingPhase.get(), SailingPhase::idle);
    EXPECT_FALSE(defaults().object("isSailingModeEnabled")->boolValue());
}

TEST_F(SubControls, SailingWithoutDischargeHoldsAtTheUpperLimit) {
    startService(true, 77.0);
    service->enableSailingMode();
    runtime.advance(3s);
    helper->takeWrites();
    tick(80.0);
    // The phase has the same name with and without a forced discharge. Here it just means that the
    // level may fall, and the sole request is to stop charging.
    EXPECT_EQ(service->sailingPhase.get(), SailingPhase::discharging);
    EXPECT_EQ(helper->takeWrites(), Writes{"disableCharging"}) << "held on the adapter, not charged on";
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_EQ(helper->dischargeKey, 0);
    // One point above the lower limit, so the hold continues and nothing is sent.
    tick(76.0);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    tick(75.0);
    // Unlike the swing with discharge, there is no disableDischarge here, because no forced
    // discharge was running.
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
}

TEST_F(SubControls, SailingBelowTheSafetyFloorChargesWhateverThePhase) {
    store("autoDischargeEnabled", true);
    // 20 is the lowest value the setter allows for the lower limit, so the discharge has the
    // widest band it can get.
    store("sailingLowerLimit", 20);
    store("sailingUpperLimit", 80);
    startService(true, 85.0);
    service->enableSailingMode();
    runtime.advance(3s);
    ASSERT_EQ(service->sailingPhase.get(), SailingPhase::discharging);
    helper->takeWrites();
    // Just under 20 % the phase must turn and both keys must be back at 0, whatever was running.
    tick(19.9);
    EXPECT_EQ(service->sailingPhase.get(), SailingPhase::charging);
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(helper->chargeKey, 0);
}

TEST_F(SubControls, UnpluggingPausesSailing) {
    startService(true, 77.0);
    service->enableSailingMode();
    // The same level without the adapter, so the plug alone causes the pause. The mode is
    // suspended and comes back by itself with the adapter, with no second call to
    // enableSailingMode().
    tick(77.0, false);
    EXPECT_TRUE(service->isSailingPaused.get());
    EXPECT_EQ(service->sailingPauseReason.get(), std::optional<std::string>("电源已断开"));
    EXPECT_NE(service->chargeMode.get(), ChargeMode::sailing);
    tick(77.0, true);
    EXPECT_FALSE(service->isSailingPaused.get());
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::sailing);
}

// Heat protection.

struct HeatClampCase {
    // One or both heat setters called from known starting values. The threshold setter can also
    // move the recovery value, so both results are stated in every row.
    const char* name;
    double threshold;  // set first (NaN: not at all)
    double recovery;   // set second (NaN: not at all)
    double startRecovery;
    double expectedThreshold;
    double expectedRecovery;
};
void PrintTo(const HeatClampCase& c, std::ostream* os) {
    *os << c.name;
}

class HeatClamps : public SubControls, public ::testing::WithParamInterface<HeatClampCase> {};

// Marks a setter that is not to be called. NaN compares unequal even to itself, so the test has to
// use isnan() and not a comparison with this constant.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

TEST_P(HeatClamps, KeepTheThresholdsInRange) {
    const auto& c = GetParam();
    // The starting values go in through the store, so the setter under test is the first one to
    // run.
    store("overheatThreshold", 38.0);
    store("overheatRecoveryThreshold", c.startRecovery);
    startService();
    if (!std::isnan(c.threshold)) service->setOverheatThreshold(c.threshold);
    if (!std::isnan(c.recovery)) service->setOverheatRecoveryThreshold(c.recovery);
    EXPECT_DOUBLE_EQ(service->overheatThreshold.get(), c.expectedThreshold);
    EXPECT_DOUBLE_EQ(service->overheatRecoveryThreshold.get(), c.expectedRecovery);
}

// The recovery value must stay at least one degree below the threshold. A threshold of 36
// therefore leaves a recovery of 35 alone, while 35 would meet it and moves it three degrees down,
// to 32. The recovery setter itself stops one degree short: 45 under a threshold of 38 becomes 37.
INSTANTIATE_TEST_SUITE_P(
    Setters, HeatClamps,
    ::testing::Values(HeatClampCase{"threshold_70_is_60", 70.0, kNone, 35.0, 60.0, 35.0},
                      HeatClampCase{"threshold_10_is_35_and_moves_the_recovery", 10.0, kNone, 35.0, 35.0, 32.0},
                      HeatClampCase{"threshold_36_leaves_recovery_35", 36.0, kNone, 35.0, 36.0, 35.0},
                      HeatClampCase{"threshold_35_moves_recovery_35_to_32", 35.0, kNone, 35.0, 35.0, 32.0},
                      HeatClampCase{"recovery_45_under_38_is_37", kNone, 45.0, 35.0, 38.0, 37.0},
                      HeatClampCase{"recovery_10_is_20", kNone, 10.0, 35.0, 38.0, 20.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The setter treats NaN differently from loading: here it becomes the upper bound of 60, while a
// stored NaN loads as the default of 38.
TEST_F(SubControls, ThresholdThatIsNotANumberBecomes60) {
    startService();
    service->setOverheatThreshold(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(service->overheatThreshold.get(), 60.0);
    EXPECT_DOUBLE_EQ(defaults().object("overheatThreshold")->doubleValue(), 60.0);
}

TEST_F(SubControls, HeatPausesAtTheThresholdAndRestoresOnlyWhatRan) {
    startService(true, 60.0);
    helper->takeWrites();
    // Exactly the default threshold: reaching it is enough to pause.
    tick(60.0, true, 38.0);
    EXPECT_TRUE(service->isOverheatPaused.get());
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::overheatProtect);
    EXPECT_EQ(helper->takeWrites(), Writes{"disableCharging"});
    tick(61.0, true, 37.0);
    EXPECT_TRUE(service->isOverheatPaused.get()) << "between the thresholds nothing changes";
    // Zero stands for a missing temperature. Taken literally it would lie far below the recovery
    // threshold and end the pause on a battery that may still be hot.
    tick(61.0, true, 0.0);
    EXPECT_TRUE(service->isOverheatPaused.get()) << "no reading never releases the pause";
    // Exactly the recovery threshold ends the pause, and charging is switched on again because it
    // was running before.
    tick(61.0, true, 35.0);
    EXPECT_FALSE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
    EXPECT_EQ(helper->chargeKey, 0);
}

TEST_F(SubControls, HeatDuringAHoldDoesNotResumeChargingAfterwards) {
    startService(true, 70.0);
    // Brings the service to the limit first, so charging is already off when the heat comes.
    driveToHold();
    tick(80.0, true, 40.0);
    ASSERT_TRUE(service->isOverheatPaused.get());
    // Well below the recovery threshold, so the pause does end; what must not follow is a request
    // to charge, since the level is at its limit.
    tick(80.0, true, 30.0);
    EXPECT_FALSE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->chargeKey, 2) << "charging was off at the pause and stays off";
}

TEST_F(SubControls, HeatEndsAForcedDischargeAndStartsItAgain) {
    startService(true, 70.0);
    driveToDischarge(90.0);
    // Heat also stops a forced discharge, not just charging. The pause has to remember which of
    // the two ran, so that recovery brings back the right one.
    tick(90.0, true, 45.0);
    ASSERT_TRUE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->dischargeKey, 0);
    tick(90.0, true, 34.0);
    EXPECT_FALSE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->dischargeKey, 8);
    EXPECT_TRUE(service->isDischarging.get());
}

TEST_F(SubControls, SwitchingHeatProtectionOffEndsThePause) {
    startService(true, 60.0);
    tick(60.0, true, 50.0);
    ASSERT_TRUE(service->isOverheatPaused.get());
    service->setOverheatProtection(false);
    // No cooler reading is given: the battery still reports 50 degrees, so the switch alone must
    // end the pause and allow charging again.
    runtime.advance(3s);
    EXPECT_FALSE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->chargeKey, 0);
    EXPECT_FALSE(defaults().object("isOverheatProtectionEnabled")->boolValue());
}

// The same fixture on the path of the system's own limit. The base SetUp() is called explicitly
// because overriding it would otherwise skip the stored limits.
class HeatOnTheSystemLimitPath : public SubControls {
protected:
    void SetUp() override {
        SubControls::SetUp();
        nativeSupported = true;
    }
};

TEST_F(HeatOnTheSystemLimitPath, PauseAlsoWritesTheChargeInhibitAndRecoveryEndsItFirst) {
    startService(true, 60.0);
    // Lets the writes of the start settle before both records are emptied, so what is seen later
    // belongs to the heat pause.
    runtime.advance(10s);
    nativeLimit->takeSets();
    helper->takeCalls();
    tick(60.0, true, 40.0);
    ASSERT_TRUE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->chargeKey, 2) << "below 80 % the system limit alone would go on charging";
    // The pause writes both: the system limit at its 80 and the charge inhibit through the helper.
    EXPECT_EQ(nativeLimit->takeSets(), std::vector<int>{80});
    // Empties the record again, so the check after recovery sees enableCharging without the
    // request that began the pause.
    helper->takeCalls();
    tick(60.0, true, 30.0);
    EXPECT_FALSE(service->isOverheatPaused.get());
    EXPECT_EQ(helper->chargeKey, 0);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
    EXPECT_FALSE(nativeLimit->takeSets().empty()) << "the system limit is written again";
}

TEST_F(HeatOnTheSystemLimitPath, AFailedInhibitIsShown) {
    startService(true, 60.0);
    runtime.advance(10s);
    // Queued after the start has settled, so that a request made during the start does not use up
    // the failing reply.
    helper->scripted.push_back(HelperReply{false, "SMC 写入失败"});
    tick(60.0, true, 40.0);
    // The pause stands although its request failed; the helper's own message is what lastError
    // shows.
    ASSERT_TRUE(service->isOverheatPaused.get());
    EXPECT_EQ(service->lastError.get(), std::optional<std::string>("SMC 写入失败"));
}

// Calibration.

TEST_F(SubControls, CalibrationNeedsTheAdapter) {
    // The third argument starts the service unplugged, with the helper connected, so the adapter
    // is the one thing missing.
    startService(true, 50.0, false);
    service->startCalibration();
    EXPECT_FALSE(service->isCalibrating.get());
    EXPECT_EQ(service->lastError.get(), std::optional<std::string>("请连接电源后再开始校准"));
}

// The range is 10 to 50, and the store gets the clamped value too.
TEST_F(SubControls, CalibrationTargetIsClamped) {
    startService();
    service->setCalibrationDischargeTarget(5);
    EXPECT_EQ(service->calibrationDischargeTarget.get(), 10);
    service->setCalibrationDischargeTarget(60);
    EXPECT_EQ(service->calibrationDischargeTarget.get(), 50);
    EXPECT_EQ(defaults().object("calibrationDischargeTarget")->intValue(), 50);
}

TEST_F(SubControls, CalibrationRunsEveryPhaseWithItsProgress) {
    // Sailing is on beforehand, so the run can show that it is set aside and restored.
    store("isSailingModeEnabled", true);
    startService(true, 50.0);
    ASSERT_TRUE(service->isSailingModeEnabled.get());
    service->startCalibration();
    EXPECT_TRUE(service->isCalibrating.get());
    EXPECT_FALSE(service->isSailingModeEnabled.get());
    // Sailing goes off in memory alone. If the program ended during a calibration, the store would
    // still have the user's choice.
    EXPECT_TRUE(defaults().object("isSailingModeEnabled")->boolValue()) << "the stored switch is not written";
    EXPECT_EQ(service->chargeLimit.get(), 100);
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::calibration);

    tick(50.0);
    // Charging fills the first 30 points in proportion to the level: 50 % gives 15, and 99.4 %
    // gives 29.82.
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 15.0);
    tick(99.4);
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::charging);
    EXPECT_NEAR(service->calibrationProgress.get(), 29.82, 1e-9);
    // The hold begins at 99.5 and not at 100, so a battery that stops just short of full does not
    // keep the calibration waiting.
    tick(99.5);
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::holding);
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 30.0);
    // With the tick, 900 s of the 1800 s hold are over. The hold covers the points from 30 to 50,
    // so half of it gives 40.
    runtime.advance(897s);  // tick() itself advances 3 s
    tick(100.0);
    EXPECT_NEAR(service->calibrationProgress.get(), 40.0, 1e-9);
    // Emptied before the hold runs out, so the request that starts the discharge stands alone in
    // the comparison below.
    helper->takeWrites();
    runtime.advance(897s);  // the hold ends by its own decision
    tick(100.0);
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::discharging);
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 50.0);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableDischarge"}) << "forced, though discharge-to-limit is off";
    EXPECT_EQ(helper->dischargeKey, 8);

    // The discharge runs from 100 down to the default target of 20 and covers the points from 50
    // to 80: 50 + 30 * 40 / 80 = 65.
    tick(60.0);
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 65.0);
    tick(20.0);
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::chargingBack);
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 80.0);
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(helper->chargeKey, 0);
    // Charging back runs from 20 to the saved limit of 80 and covers the last 20 points: 80 + 20 *
    // 30 / 60 = 90.
    tick(50.0);
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 90.0);

    // Published directly and not through tick(), whose 3 s would run past the 2.0 s for which the
    // completion is shown.
    battery->publish(80.0);
    runtime.advance(1s);
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::completed);
    EXPECT_DOUBLE_EQ(service->calibrationProgress.get(), 100.0);
    ASSERT_TRUE(service->lastCalibrationDate.get());
    EXPECT_TRUE(defaults().object("lastCalibrationDate")->isDate());
    // 1.9 s after the reading the completion is still shown; the next 200 ms take it past 2.0 s.
    runtime.advance(900ms);
    EXPECT_TRUE(service->isCalibrating.get()) << "the completion shows for 2.0 s";
    runtime.advance(200ms);
    EXPECT_FALSE(service->isCalibrating.get());
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::idle);
    // The limit, discharge-to-limit and sailing are all back as they were, although the run had
    // raised the limit and forced a discharge.
    EXPECT_EQ(service->chargeLimit.get(), 80);
    EXPECT_FALSE(service->autoDischargeEnabled.get());
    EXPECT_TRUE(service->isSailingModeEnabled.get()) << "sailing comes back";
}

TEST_F(SubControls, HoldCountsOnTheMonotonicClock) {
    startService(true, 99.6);
    service->startCalibration();
    tick(99.6);
    ASSERT_EQ(service->calibrationPhase.get(), CalibrationPhase::holding);
    // Two hours is far more than the 1800 s hold, but just seconds have passed on the monotonic
    // clock. If the hold went by the wall clock, the next tick would start the discharge.
    runtime.virtualClock().setWallNow(runtime.wallNow() + std::chrono::hours(2));
    tick(99.7);
    EXPECT_EQ(service->calibrationPhase.get(), CalibrationPhase::holding) << "a wall-clock jump is no hold";
}

// One phase in which the adapter is pulled, and the readings that lead there.
struct CalibrationStopCase {
    const char* name;
    std::vector<double> path;  // readings after the start, plugged in
    platform::Duration extra;  // time spent after the first reading
    CalibrationPhase phase;    // reached before unplugging
};
void PrintTo(const CalibrationStopCase& c, std::ostream* os) {
    *os << c.name;
}

class CalibrationUnplugged : public SubControls, public ::testing::WithParamInterface<CalibrationStopCase> {};

TEST_P(CalibrationUnplugged, StopsAndRestoresWithoutAForcedDischarge) {
    const auto& c = GetParam();
    // Differs from the 80 of the fixture, so a restored 85 must come from the value saved at the
    // start of the calibration.
    store("chargeLimit", 85);
    startService(true, 85.0);
    service->startCalibration();
    for (std::size_t i = 0; i < c.path.size(); ++i) {
        tick(c.path[i]);
        // The hold starts at the first reading, so the extra time goes after it. Later readings
        // then find the hold over: 99.8 enters the discharge and 20.0 reaches the default target.
        if (i == 0) runtime.advance(c.extra);
    }
    // Makes sure the readings led to the intended phase; otherwise the checks after unplugging
    // would prove nothing about it.
    ASSERT_EQ(service->calibrationPhase.get(), c.phase);
    // Repeats the last level, so losing the adapter is the one change that matters.
    tick(c.path.back(), false);
    EXPECT_FALSE(service->isCalibrating.get());
    EXPECT_EQ(service->chargeLimit.get(), 85);
    EXPECT_FALSE(service->autoDischargeEnabled.get());
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_FALSE(service->isDischarging.get());
}

// The discharging rows wait the full 1800 s of the hold. The other two need no extra time, as they
// stop before it has run out.
INSTANTIATE_TEST_SUITE_P(
    Phases, CalibrationUnplugged,
    ::testing::Values(CalibrationStopCase{"charging", {90.0}, 0s, CalibrationPhase::charging},
                      CalibrationStopCase{"holding", {99.5}, 0s, CalibrationPhase::holding},
                      CalibrationStopCase{"discharging", {99.5, 99.8}, 1800s, CalibrationPhase::discharging},
                      CalibrationStopCase{"charging_back", {99.5, 99.8, 20.0}, 1800s, CalibrationPhase::chargingBack}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SubControls, StoppingADischargingCalibrationEndsTheForcedDischarge) {
    startService(true, 99.6);
    service->startCalibration();
    tick(99.6);
    // Runs out the hold that began at 99.6, so the following tick finds the forced discharge on.
    runtime.advance(1800s);
    tick(99.6);
    ASSERT_EQ(helper->dischargeKey, 8);
    service->stopCalibration();
    // The discharge is ended by a request to the helper, which gets time to arrive before the key
    // is checked.
    runtime.advance(3s);
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(service->chargeLimit.get(), 80);
}

}  // namespace
}  // namespace voltaro::control::testing
