// The engine's intent beside the limit, where features meet: the user's own charging switch
// (the quick toggle, the pause action), the sleep pause, the floor a discharge is sent with, and
// the comparison of the discharge key with the engine's belief.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// The status item's quick toggle: charging on when held at the limit, off in every other mode.
void quickToggle(ChargeService& service) {
    if (service.chargeMode.get() == ChargeMode::limited)
        service.enableCharging();
    else
        service.disableCharging();
}

// The cases' lambdas are not members of the fixture, so they can reach its helpers just through an
// Intent reference. The using declarations make those names public for them.
class Intent : public ChargeFixture {
public:
    // For the cases' set-ups.
    using ChargeFixture::driveToDischarge;
    using ChargeFixture::driveToHold;
    using ChargeFixture::readingSettled;
    using ChargeFixture::service;

protected:
    // Ten simulated minutes of readings that would each make the decision act against `held`
    // (charge when it should stay off, hold when it should charge on).
    void readingsForTenMinutes(std::initializer_list<double> levels) {
        for (int minute = 0; minute < 10; ++minute) {
            for (double level : levels) {
                battery->publish(level);
                // 20 s per level is far longer than the 0.5 s debounce, so any switch that a
                // reading provokes has time to reach the helper before the next one arrives.
                runtime.advance(20s);
            }
        }
    }
};

struct ToggleCase {
    const char* name;
    // Runs after the common start at 60 % and takes the service into the mode under test. It
    // receives the fixture, so it can publish readings as well as call the service.
    std::function<void(Intent&)> enterMode;
    ChargeMode mode;
    bool chargingHeldOn;                   // the toggle holds charging on (else off)
    std::initializer_list<double> levels;  // readings that would undo it
};
void PrintTo(const ToggleCase& c, std::ostream* os) {
    *os << c.name;
}

class QuickToggle : public Intent, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(QuickToggle, HoldsForTenMinutesInEveryMode) {
    const auto& c = GetParam();
    store("autoDischargeEnabled", false);
    startService(true, 60.0);
    runtime.advance(3s);
    c.enterMode(*this);
    // The toggle chooses its direction from the mode, so a set-up that ended in another mode would
    // test the wrong branch. The assertion stops the test before that can happen.
    ASSERT_EQ(service->chargeMode.get(), c.mode) << chargeModeName(service->chargeMode.get());
    quickToggle(*service);
    runtime.advance(1s);
    readingsForTenMinutes(c.levels);
    // The keys show what the hardware was told and the two properties what the service believes.
    // Both are checked because they can drift apart.
    EXPECT_EQ(helper->chargeKey, c.chargingHeldOn ? 0 : 2);
    EXPECT_EQ(helper->dischargeKey, 0) << "a pause holds the level: no discharge either";
    EXPECT_EQ(service->isChargingEnabled.get(), c.chargingHeldOn);
    EXPECT_EQ(service->isChargingPausedByUser.get(), !c.chargingHeldOn);
    // Toggled back, the engine decides by the limit again.
    quickToggle(*service);
    // Whichever direction the second toggle takes, it must leave no pause behind. A reading at 70
    // % then has to make the engine charge.
    readingSettled(70.0);
    EXPECT_FALSE(service->isChargingPausedByUser.get());
    EXPECT_TRUE(service->isChargingEnabled.get()) << "70 % is below the limit";
}

// The levels are chosen to provoke the opposite action. In normal mode 61 to 63 lie below the
// limit and ask for charging. In limited mode 80 to 82.5 ask for a hold. After a discharge 83 and
// 82 are still above the limit and would start another one.
INSTANTIATE_TEST_SUITE_P(
    Modes, QuickToggle,
    ::testing::Values(ToggleCase{"normal_pauses", [](Intent&) {}, ChargeMode::normal, false, {61.0, 62.0, 63.0}},
                      ToggleCase{"limited_charges_past_the_limit",
                                 [](Intent& t) { t.driveToHold(); },
                                 ChargeMode::limited,
                                 true,
                                 {80.0, 81.0, 82.5}},
                      ToggleCase{"discharging_pauses",
                                 [](Intent& t) { t.driveToDischarge(84.0); },
                                 ChargeMode::discharging,
                                 false,
                                 {83.0, 82.0}},
                      ToggleCase{"sailing_pauses",
                                 [](Intent& t) {
                                     // Enabling sailing is followed by a settled reading, so that
                                     // the mode is in force before the toggle is used. Calibration
                                     // is set up the same way.
                                     t.service->enableSailingMode();
                                     t.readingSettled(74.0);
                                 },
                                 ChargeMode::sailing,
                                 false,
                                 {70.0, 60.0, 50.0}},
                      ToggleCase{"calibration_pauses",
                                 [](Intent& t) {
                                     t.service->startCalibration();
                                     t.readingSettled(61.0);
                                 },
                                 ChargeMode::calibration,
                                 false,
                                 {62.0, 63.0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    std::function<void(Intent&)> end;
};

TEST_F(Intent, TheUsersSwitchEndsWithANewLimitOrTheAdapter) {
    const EndCase cases[] = {
        {"new_limit", [](Intent& t) { t.service->setChargeLimit(85); }},
        {"unplugged", [](Intent& t) { t.readingSettled(60.0, false); }},
    };
    store("autoDischargeEnabled", false);
    startService(true, 60.0);
    for (const auto& c : cases) {
        // The loop runs in a single test, so the trace is what tells which ending failed.
        SCOPED_TRACE(c.name);
        // Both cases share one service: the second begins with the limit of 85 left by the first.
        // This reading brings back a common level on the adapter before the next pause.
        readingSettled(60.0);
        service->disableCharging();
        runtime.advance(1s);
        ASSERT_EQ(helper->chargeKey, 2);
        c.end(*this);
        // After the unplugged case this also reconnects the adapter. Charging can be expected
        // again just then, and the pause must not have survived the interruption.
        readingSettled(59.0);
        EXPECT_FALSE(service->isChargingPausedByUser.get());
        EXPECT_EQ(helper->chargeKey, 0) << "below the limit on the adapter it charges again";
    }
}

TEST_F(Intent, QuitEndsChargingHeldOnPastTheLimit) {
    store("autoDischargeEnabled", false);
    startService(true, 80.0);
    driveToHold();
    service->enableCharging();
    // 82 % is above the limit of 80, so the key stays at 0 just because the user switched charging
    // on. This is the state that quitting must not leave behind.
    readingSettled(82.0);
    ASSERT_EQ(helper->chargeKey, 0);
    service->cleanup(QuitCharging::KeepHolding);
    // The clock is not advanced after cleanup, so the hold has to be sent before the call returns.
    // Nothing would be left running to send it later.
    EXPECT_EQ(helper->chargeKey, 2) << "held at the limit again for the time the application is gone";
}

TEST_F(Intent, PausedNoDecisionStartsADischarge) {
    startService(true, 80.0);
    service->pauseChargingByUser();
    readingSettled(85.0);  // above the limit with discharge-to-limit on
    EXPECT_EQ(helper->dischargeKey, 0);
    // The switch is on by default, so it is turned off first to make the next call a real request.
    // Turning it on is what ends the pause: the same 85 % that was ignored before now starts a
    // discharge.
    service->setAutoDischarge(false);
    service->setAutoDischarge(true);  // the user asks for the discharge: the pause ends
    readingSettled(85.0);
    EXPECT_EQ(helper->dischargeKey, 8);
}

TEST_F(Intent, PauseWhileDischargingEndsTheDischargeAtOnce) {
    startService(true, 80.0);
    driveToDischarge(84.0);
    service->pauseChargingByUser();
    // Both the end of the discharge and the hold must arrive within 100 ms of the 500 ms debounce,
    // since waiting would let the battery drain on after the user asked for a pause.
    runtime.advance(100ms);  // inside the debounce: a hold is not debounced
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_FALSE(service->isDischarging.get());
}

// ---- the sleep pause ----

TEST_F(Intent, SleepPauseDropsAQueuedSwitchAndHoldsUntilWake) {
    store("autoDischargeEnabled", false);
    startService(true, 80.0);
    driveToHold();
    // 78.9 is below 79.0, the point at which a hold ends, so a charge switch is queued. After 200
    // ms it is still waiting for the 0.5 s debounce when the sleep pause begins.
    battery->publish(78.9);  // the decision queues its charge switch
    runtime.advance(200ms);
    service->applySleepChargeInhibit(true);
    runtime.advance(1s);
    EXPECT_EQ(helper->takeWrites(), Writes{}) << "the queued switch was dropped, nothing to stop";
    // An hour asleep, the level falling under the charge band.
    for (int minute = 0; minute < 60; ++minute) {
        // The level falls from 78.0 to 75.05 over the sixty steps, below the charge band
        // throughout. Each reading would end the hold if the pause did not block the decision. The
        // key is checked every minute, so a short burst of charging would be noticed too.
        battery->publish(78.0 - minute * 0.05);
        runtime.advance(1min);
        ASSERT_EQ(helper->chargeKey, 2) << "minute " << minute;
    }
    EXPECT_EQ(helper->takeWrites(), Writes{});
    service->applySleepChargeInhibit(false);
    // Wake alone is not tested here: a fresh reading at 75 % lets the decision find that charging
    // is due.
    readingSettled(75.0);
    EXPECT_EQ(helper->chargeKey, 0) << "after wake the decision charges again";
}

TEST_F(Intent, SleepPauseStopsChargingAndWakeRestoresIt) {
    store("autoDischargeEnabled", false);
    startService(true, 60.0);
    ASSERT_TRUE(service->isChargingEnabled.get());
    service->applySleepChargeInhibit(true);
    runtime.advance(1s);
    EXPECT_EQ(helper->chargeKey, 2);
    // 59 % is well below the limit and would normally lead to charging, so the key stays at 2
    // because of the pause alone.
    readingSettled(59.0);
    EXPECT_EQ(helper->chargeKey, 2) << "the decision respects the sleep pause";
    // A second way out of the pause beside applySleepChargeInhibit(false). It must free the
    // decision in the same manner, or charging would stay blocked after wake.
    service->endSleepPause();  // woke with the setting switched off meanwhile
    readingSettled(58.0);
    EXPECT_EQ(helper->chargeKey, 0);
}

// ---- the floor of a discharge ----

TEST_F(Intent, DischargeToTheLimitHasTheLimitAsItsFloor) {
    startService(true, 75.0);
    driveToDischarge(84.0);
    // The list has exactly one entry, so this checks the floor of 80 and also that the discharge
    // was sent once.
    EXPECT_EQ(helper->dischargeFloors, (std::vector<std::optional<int>>{80}));
}

TEST_F(Intent, SailingDischargesDownToItsLowerLimit) {
    startService(true, 75.0);
    service->setSailingLowerLimit(70);
    service->enableSailingMode();
    // With sailing on, 80 % starts a discharge although it equals the limit. The floor sent with
    // it is the lower limit of 70, so the helper does not stop it at 80.
    readingSettled(80.0);
    ASSERT_EQ(helper->dischargeKey, 8);
    EXPECT_EQ(helper->dischargeFloors, (std::vector<std::optional<int>>{70}));
}

TEST_F(Intent, CalibrationDischargesWithItsTargetAsTheFloor) {
    // At 99.6 % calibration counts the battery as full, so the next reading leads straight to the
    // holding phase without a charging phase to wait for.
    startService(true, 99.6);
    service->setCalibrationDischargeTarget(50);
    service->startCalibration();
    readingSettled(99.6);
    ASSERT_EQ(service->calibrationPhase.get(), CalibrationPhase::holding);
    // The hold has to run its full length before calibration moves on. The further 3 s let the
    // discharge switch pass the debounce.
    runtime.advance(ChargeService::kCalibrationHold);
    runtime.advance(3s);
    ASSERT_EQ(service->calibrationPhase.get(), CalibrationPhase::discharging);
    ASSERT_EQ(helper->dischargeKey, 8);
    // Just the last floor is compared, because discharge-to-limit is on by default and may have
    // sent one of its own at 99.6 % before calibration began.
    EXPECT_EQ(helper->dischargeFloors.back(), std::optional<int>(50));
}

// ---- the discharge key against the belief ----

TEST_F(Intent, ADischargeTheHelperEndedIsSentAgainWithinOneInterval) {
    startService(true, 80.0);
    driveToDischarge(84.0);
    // Writing the field directly records no call and tells the service nothing, so it still
    // believes it is discharging. Just the periodic comparison can find the difference.
    helper->dischargeKey = 0;  // the helper's backstop, behind the engine's back
    runtime.advance(ChargeService::kReconcileInterval + 1s);
    EXPECT_EQ(helper->dischargeKey, 8);
    EXPECT_TRUE(logs.contains("状态对账：放电键实际(未放电) 与本地期望(放电) 不一致"));
    EXPECT_TRUE(service->isDischarging.get());
}

TEST_F(Intent, ADischargeTheEngineDoesNotWantIsEnded) {
    store("autoDischargeEnabled", false);
    startService(true, 70.0);
    // Lets the start settle first. The key is then raised from outside, the reverse of the case
    // above: belief says no discharge, the hardware says 8, and the belief must win.
    runtime.advance(3s);
    helper->dischargeKey = 8;
    runtime.advance(ChargeService::kReconcileInterval + 1s);
    EXPECT_EQ(helper->dischargeKey, 0);
}

TEST_F(Intent, AnOlderHelperThatDoesNotReportTheKeyIsLeftAlone) {
    startService(true, 80.0);
    driveToDischarge(84.0);
    // An unreported key is unknown, not 0. If it were read as 0, the engine would send the
    // discharge again at each interval, so three intervals without a write are required.
    helper->reportsDischargeKey = false;
    helper->dischargeKey = 0;
    runtime.advance(ChargeService::kReconcileInterval * 3);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    EXPECT_TRUE(service->isDischarging.get());
}

}  // namespace
}  // namespace voltaro::control::testing

namespace voltaro::control::testing {
namespace {

// The system charge-limit path: the firmware holds the user's limit, the helper's inhibit and
// forced discharge work beside it.
class NativeIntent : public ChargeFixture {
protected:
    void SetUp() override {
        // Set before any test starts its service, which puts it on the system-limit path. SetUp
        // runs before the test body, so a test can still store another value for the discharge
        // switch, as the boost test does.
        nativeSupported = true;
        store("autoDischargeEnabled", false);
    }
    // The battery power drives the flags: 20 W counts as charging, while 0 and -10 W do not, the
    // latter standing for a battery that is being drained. The adapter input stays at 30 W in all
    // of them.
    static ChargeBatteryReading onAdapter(double percentage, double batteryWatts = 0.0, double temperature = 30) {
        return ChargeBatteryReading{.percentage = percentage,
                                    .isPluggedIn = true,
                                    .temperature = temperature,
                                    .isCharging = batteryWatts > 0.5,
                                    .power = batteryWatts,
                                    .adapterInputPower = 30,
                                    .batteryChargePower = batteryWatts,
                                    .hasLivePowerTelemetry = true};
    }
    void publish(const ChargeBatteryReading& reading, platform::Duration settle = 3s) {
        battery->reading = reading;
        runtime.advance(settle);
    }
    bool boosted() const {
        // 80 is the user's limit in these tests, so any higher value sent to the firmware is a
        // boost. The search covers what was recorded since takeSets last emptied the list.
        return std::any_of(nativeLimit->sets.begin(), nativeLimit->sets.end(), [](int limit) { return limit > 80; });
    }
};

TEST_F(NativeIntent, PauseHoldsTheLevelForTenMinutes) {
    nativeLimit->limit = 80;
    startService(true, 64.0);
    publish(onAdapter(64.0, 20.0));
    service->pauseChargingByUser();
    runtime.advance(1s);
    EXPECT_EQ(helper->chargeKey, 2) << "the system limit cannot go to 64 %: the inhibit holds";
    // Thirty steps of 20 s make ten minutes at 64 % with no battery power. Far below the limit and
    // not charging, this could look like a stuck charge, which is why the boost is checked as
    // well.
    for (int step = 0; step < 30; ++step) publish(onAdapter(64.0, 0.0), 20s);  // held, not charging
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_FALSE(boosted()) << "no boost while paused";
    EXPECT_TRUE(service->isChargingPausedByUser.get());
    // The pause ends through the same call the toggle makes when charging is held. The inhibit has
    // to be released, since the system limit of 80 leaves room to charge from 64 %.
    service->enableCharging();  // the quick toggle's way back in `limited`
    runtime.advance(1s);
    EXPECT_EQ(helper->chargeKey, 0);
    EXPECT_FALSE(service->isChargingPausedByUser.get());
}

TEST_F(NativeIntent, BoostAfterPassThroughReleasesTheChargeKey) {
    nativeLimit->limit = 80;
    store("autoDischargeEnabled", true);
    startService(true, 80.5);
    publish(onAdapter(80.6, -10.0));
    ASSERT_EQ(helper->dischargeKey, 8);
    publish(onAdapter(80.0, -10.0));  // the discharge reaches the limit: pass-through
    EXPECT_EQ(helper->dischargeKey, 0);
    // This differs from the SMC path, where reaching the limit leaves the charge key at 2. Here
    // the firmware limit does the holding, and an inhibit left in place would block the boost that
    // follows.
    EXPECT_EQ(helper->chargeKey, 0) << "the system limit holds; the inhibit is released";
    publish({.percentage = 79.2, .isPluggedIn = false, .temperature = 30});
    // Drops earlier limit changes, so the 86 expected below can come just from plugging in again
    // at 79.2 %, slightly under the limit and not charging.
    nativeLimit->takeSets();
    publish(onAdapter(79.2, 0.0));
    EXPECT_EQ(nativeLimit->takeSets(), std::vector<int>{86});
    EXPECT_EQ(helper->chargeKey, 0) << "the boost can charge";
}

TEST_F(NativeIntent, NoBoostFarUnderTheLimitRightAfterAHeatPause) {
    nativeLimit->limit = 80;
    startService(true, 63.0);
    // 40 degrees triggers the heat pause. The next reading at 34 ends it while the battery still
    // takes no power, which resembles the situation that calls for a boost.
    publish(onAdapter(63.0, 0.0, 40.0));
    ASSERT_TRUE(service->isOverheatPaused.get());
    // Cleared after the pause began, so boosted() judges just the cooling phase. At 63 %, 17
    // points under the limit, releasing the inhibit is enough, in contrast to the boost at 79.2 %
    // in the test above.
    nativeLimit->takeSets();
    publish(onAdapter(63.0, 0.0, 34.0));  // cooled down; not charging yet
    EXPECT_FALSE(service->isOverheatPaused.get());
    EXPECT_FALSE(boosted()) << "63 % is no dead zone under 80 %";
    EXPECT_EQ(helper->chargeKey, 0);
}

}  // namespace
}  // namespace voltaro::control::testing
