// Sailing, heat protection, calibration, the power settings and the system's own calibration
// end to end on the simulated Mac, on virtual time, with the real helper service.
#include <gtest/gtest.h>

#include "platform/system_log.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/embedded_helper_version.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace voltaro::control::testing {
namespace {

using namespace std::chrono_literals;

// Fixture that runs the charge engine, the helper and the simulated machine together on one
// virtual clock. A test stores its settings, calls start(), gives the machine events with ctl()
// and waits with until() for the engine or the hardware keys to follow. In these tests charge key
// 2 means charging is held off and 0 that it is allowed, while discharge key 8 means a forced
// discharge and 0 none.
class SubControlsOnTheMachine : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    std::unique_ptr<ChargeMachine> machine;

    // The machine holds on to the runtime and works inside the sandbox directory, so it is torn
    // down while both still exist.
    void TearDown() override { machine.reset(); }
    // Returns void because ASSERT_TRUE needs that. A failure leaves this function but not the
    // calling test, which runs on.
    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
    // Settings a test needs at loading time must be stored before this call. chargeLimit and
    // autoDischargeEnabled are the exception: they are overwritten here from the arguments, so
    // storing them beforehand has no effect.
    void start(double level, int limit = 80, bool dischargeToLimit = false, const char* preset = sim::kDefaultPreset) {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper", *sim::presetNamed(preset));
        store("chargeLimit", limit);
        store("autoDischargeEnabled", dischargeToLimit);
        // The adapter and the level are set before the helper and the application start, so
        // neither first sees the machine in another state.
        machine->ctl({"plug", "96W"});
        machine->ctl({"set", "level", std::to_string(level)});
        machine->helper.start();
        machine->startApplication();
        // Connection and control are awaited one after the other, so the message tells which stage
        // failed. Tests can then switch sailing or calibration on at once, which would be refused
        // without helper control.
        ASSERT_TRUE(until([&] { return machine->xpc->isConnected.get(); }, 10s)) << "never connected";
        ASSERT_TRUE(until([&] { return charge().isControlAvailable.get(); }, 30s)) << "no control";
    }
    // The limit counts virtual time, so waits of many hours are cheap. The result is false when
    // the limit passes first, and each caller has to assert on it.
    bool until(const std::function<bool()>& done, platform::Duration limit) {
        return machine->advanceUntil(done, limit);
    }
    ChargeService& charge() { return *machine->charge; }
    // Reads the simulated hardware directly and not what the service publishes, so a test can tell
    // a real effect from a mere change of state in the engine.
    sim::Machine& mac() { return machine->mac.machine(); }
    double level() { return machine->level(); }
};

// Starts inside the band at 78 %, charges up to 80, is discharged to 75 and charged up again.
TEST_F(SubControlsOnTheMachine, SailingWithDischargeSwingsBetweenItsLimitsAndUnpluggingPausesIt) {
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 75);
    start(78.0, 80, true);
    charge().enableSailingMode();
    ASSERT_TRUE(charge().isSailingModeEnabled.get());
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 6h)) << "no forced discharge at the upper limit";
    // One point of slack below the upper limit of 80; a discharge begun at the starting level of
    // 78 would still fail.
    EXPECT_GE(level(), 79.0);
    EXPECT_EQ(charge().sailingPhase.get(), SailingPhase::discharging);
    // Both conditions are needed: a cleared discharge key alone would also be seen if the engine
    // merely held at the lower limit.
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0 && mac().isCharging(); }, 12h))
        << "never charged again at the lower limit";
    EXPECT_LE(level(), 75.9);
    EXPECT_GE(level(), 74.0);
    EXPECT_EQ(charge().sailingPhase.get(), SailingPhase::charging);
    // A second crossing shows that the phase change arms itself again and does not work just once.
    // It also leaves a forced discharge running for the unplugging that follows.
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 6h)) << "the second swing never came";

    machine->ctl({"unplug"});
    ASSERT_TRUE(until([&] { return charge().isSailingPaused.get(); }, 1min));
    EXPECT_EQ(charge().sailingPauseReason.get(), std::optional<std::string>("电源已断开"));
}

// With discharge-to-limit off, sailing must not force a discharge: at 85 % it just stops charging
// and lets the level drift.
TEST_F(SubControlsOnTheMachine, SailingWithoutDischargeHoldsAtTheUpperLimit) {
    store("sailingUpperLimit", 85);
    store("sailingLowerLimit", 75);
    start(82.0, 85);
    charge().enableSailingMode();
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 6h)) << "no hold at the upper limit";
    // Sampled every virtual minute for an hour, because a brief forced discharge or a slow creep
    // upwards could be missed by one look at the end. The assertions stop at the first bad minute
    // and name it.
    for (int minute = 0; minute < 60; ++minute) {
        runtime.advance(1min);
        ASSERT_EQ(machine->dischargeKey(), 0) << "minute " << minute;
        ASSERT_LT(level(), 85.6) << "charged on past the upper limit, minute " << minute;
    }
    // Together with the bound in the loop this keeps the held level between 84.0 and 85.6, so a
    // hold that set in too early fails as well.
    EXPECT_GE(level(), 84.0);
}

// At 90 % with a limit of 80 and discharge-to-limit on, a forced discharge starts by itself. No
// heat settings are stored, so the defaults apply: pause at 38 degrees, recovery at 35.
TEST_F(SubControlsOnTheMachine, HeatPausesAForcedDischargeAndRestoresIt) {
    start(90.0, 80, true);
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 1min));
    machine->ctl({"set", "temp", "41"});
    ASSERT_TRUE(until([&] { return charge().isOverheatPaused.get(); }, 1min));
    // The pause flag and the hardware key are awaited separately, since the key is written through
    // the helper and may follow the flag.
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0; }, 10s));
    EXPECT_EQ(charge().chargeMode.get(), ChargeMode::overheatProtect);
    // One degree below the recovery threshold of 35; anything between 35 and 38 would leave the
    // pause in place.
    machine->ctl({"set", "temp", "34"});
    ASSERT_TRUE(until([&] { return !charge().isOverheatPaused.get(); }, 1min));
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 10s)) << "the forced discharge came not back";
}

TEST_F(SubControlsOnTheMachine, HeatPausesChargingAndRestoresIt) {
    start(60.0);
    ASSERT_TRUE(until([&] { return mac().isCharging(); }, 1min));
    // One degree over the default threshold of 38 is enough to pause.
    machine->ctl({"set", "temp", "39"});
    ASSERT_TRUE(until([&] { return !mac().isCharging(); }, 1min));
    EXPECT_EQ(machine->chargeKey(), 2);
    // Exactly the recovery threshold, which counts as recovered.
    machine->ctl({"set", "temp", "35"});
    ASSERT_TRUE(until([&] { return mac().isCharging(); }, 1min));
    EXPECT_EQ(machine->chargeKey(), 0);
}

// This preset takes the path where the system's own limit does the holding. At 60 % that limit
// would let charging go on, so the heat pause also needs charge key 2.
TEST_F(SubControlsOnTheMachine, HeatStopsChargingBelow80OnTheSystemLimitPath) {
    start(60.0, 80, false, "apple-silicon-26.4");
    ASSERT_TRUE(until([&] { return mac().isCharging(); }, 1min));
    machine->ctl({"set", "temp", "40"});
    ASSERT_TRUE(until([&] { return charge().isOverheatPaused.get(); }, 1min));
    // Asks the machine itself, since the pause flag alone says nothing about whether current still
    // flows into the battery.
    ASSERT_TRUE(until([&] { return !mac().isCharging(); }, 30s)) << "the hot battery went on charging below 80 %";
    // The resting battery cools on its own, so the pause is looked at while it is still hot.
    runtime.advance(30s);
    EXPECT_TRUE(charge().isOverheatPaused.get());
    EXPECT_FALSE(mac().isCharging());
    EXPECT_EQ(machine->chargeKey(), 2);
    // Set well below the recovery threshold of 35, wherever the cooling battery has got to by now.
    machine->ctl({"set", "temp", "33"});
    ASSERT_TRUE(until([&] { return mac().isCharging(); }, 1min)) << "charging never resumed";
    EXPECT_FALSE(charge().lastError.get());
}

// The level goes from 90 up to full, down to the target of 40 and back to the limit of 80. Each
// wait names the next phase, so a stuck calibration fails at the phase it hangs in.
TEST_F(SubControlsOnTheMachine, CalibrationPassesEveryPhaseAndRestores) {
    store("calibrationDischargeTarget", 40);
    start(90.0, 80);
    charge().startCalibration();
    ASSERT_TRUE(charge().isCalibrating.get());
    // Declared before the sink that writes into it, so it is destroyed after the sink.
    std::vector<CalibrationPhase> phases;
    auto phaseSink = charge().calibrationPhase.sink([&](CalibrationPhase phase) { phases.push_back(phase); });
    ASSERT_TRUE(until([&] { return charge().calibrationPhase.get() == CalibrationPhase::holding; }, 6h));
    // Charging accounts for the first 30 points of progress, so the hold starts at exactly 30.
    EXPECT_DOUBLE_EQ(charge().calibrationProgress.get(), 30.0);
    ASSERT_TRUE(until([&] { return charge().calibrationPhase.get() == CalibrationPhase::discharging; }, 1h));
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 10s)) << "no forced discharge";
    // The discharge covers the points from 50 to 80. More than 60 is reached after a third of the
    // way from 100 to 40, at about 80 %, which shows progress following the level.
    ASSERT_TRUE(until([&] { return charge().calibrationProgress.get() > 60.0; }, 6h));
    ASSERT_TRUE(until([&] { return charge().calibrationPhase.get() == CalibrationPhase::chargingBack; }, 12h));
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0; }, 10s));
    // The target is 40, with just under one point of slack upwards.
    EXPECT_LE(level(), 40.9);
    ASSERT_TRUE(until([&] { return charge().calibrationPhase.get() == CalibrationPhase::completed; }, 12h));
    EXPECT_DOUBLE_EQ(charge().calibrationProgress.get(), 100.0);
    // The completed phase stays visible for 2.0 s before the calibration ends, so 3 s is enough.
    ASSERT_TRUE(until([&] { return !charge().isCalibrating.get(); }, 3s));
    // Compares the whole recorded sequence, so a skipped, repeated or reordered phase fails even
    // if the waits above were met.
    EXPECT_EQ((std::vector<CalibrationPhase>{CalibrationPhase::charging, CalibrationPhase::holding,
                                             CalibrationPhase::discharging, CalibrationPhase::chargingBack,
                                             CalibrationPhase::completed, CalibrationPhase::idle}),
              phases);
    // The limit is raised to 100 while calibrating; here the user's own value is back.
    EXPECT_EQ(charge().chargeLimit.get(), 80);
    EXPECT_TRUE(charge().lastCalibrationDate.get());
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 10min)) << "the saved limit is held again";
}

TEST_F(SubControlsOnTheMachine, UnpluggingDuringTheDischargeStopsTheCalibration) {
    // 99.8 is already above the 99.5 that starts the hold, so the discharge comes after little
    // more than the half hour of holding, well within the 2 h allowed.
    start(99.8, 80);
    charge().startCalibration();
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 2h));
    machine->ctl({"unplug"});
    ASSERT_TRUE(until([&] { return !charge().isCalibrating.get(); }, 1min));
    // Ending the calibration and clearing the key are separate steps. If the key stayed at 8, the
    // machine would still be set to a forced discharge when the adapter came back.
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0; }, 10s)) << "a forced discharge was left behind";
    EXPECT_EQ(charge().chargeLimit.get(), 80);
}

// Waits on the LED state of the machine and not on the stored mode. The second half shows that
// control of the LED is also handed back to the system.
TEST_F(SubControlsOnTheMachine, MagSafeLEDModeReachesTheLEDKey) {
    start(70.0);
    charge().setMagSafeLEDMode(core::MagSafeLEDMode::alwaysOff);
    ASSERT_TRUE(until([&] { return mac().ledMode() == sim::LedMode::Off; }, 30s));
    charge().setMagSafeLEDMode(core::MagSafeLEDMode::normal);
    ASSERT_TRUE(until([&] { return mac().ledMode() == sim::LedMode::System; }, 30s));
}

// The helper runs the pmset stand-in, which the simulator daemon answers: the settings are
// looked at in the daemon's machine.
TEST_F(SubControlsOnTheMachine, LowPowerPerSourceAndGloballyReachesPmset) {
    sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    auto daemon = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    // The simulator is a daemon of its own, so its answer is awaited with eventually(): until()
    // would merely move this test's virtual clock.
    ASSERT_TRUE(voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
        << "the simulator never answered";
    auto daemonState = [] {
        return voltaro::testing::simulatorCtl({"state"}).value_or(platform::json::Json::object());
    };
    start(70.0);
    ASSERT_TRUE(until([&] { return charge().lowPowerSettingsAvailable.get(); }, 30s))
        << charge().lowPowerSettingsMessage.get().value_or("");
    // Switches low power on for the battery alone; the checks below make sure that the adapter
    // setting stays off.
    charge().setLowPowerMode(true, true);
    // The second condition waits for the update to finish, so the daemon is not asked halfway
    // through.
    ASSERT_TRUE(until([&] { return charge().lowPowerOnBattery.get() && !charge().isUpdatingLowPowerMode.get(); }, 30s))
        << charge().lastError.get().value_or("");
    auto state = daemonState();
    // A missing entry gives -1, which equals neither 1 nor 0, so absence cannot pass for on or
    // off.
    EXPECT_EQ(state["pmset"]["battery"].value("lowpowermode", -1), 1);
    EXPECT_EQ(state["pmset"]["ac"].value("lowpowermode", -1), 0);
    EXPECT_FALSE(charge().lowPowerOnAdapter.get());

    // This call names no source: the battery is on already and now the adapter follows.
    charge().enableLowPowerMode();
    ASSERT_TRUE(until([&] { return charge().lowPowerOnAdapter.get(); }, 30s)) << charge().lastError.get().value_or("");
    state = daemonState();
    EXPECT_EQ(state["pmset"]["ac"].value("lowpowermode", -1), 1);
    // The fallback is the opposite of what is expected, false here and true in the check after
    // switching off, so a missing value fails both.
    EXPECT_TRUE(state.value("/system/lowPowerMode"_json_pointer, false)) << "on the adapter the system follows";
    charge().disableLowPowerMode();
    ASSERT_TRUE(until([&] { return !charge().lowPowerOnAdapter.get() && !charge().lowPowerOnBattery.get(); }, 30s));
    EXPECT_FALSE(daemonState().value("/system/lowPowerMode"_json_pointer, true));
    daemon->stop();
}

TEST_F(SubControlsOnTheMachine, OptimisedChargingIsSwitchedOffThroughTheHelper) {
    start(70.0);
    machine->ctl({"set", "optimized", "on"});
    // The change was made on the machine behind the service's back, so it is asked to read again.
    // Seeing "on" first is what gives the later "off" its meaning.
    charge().refreshSmartChargingState();
    ASSERT_TRUE(until([&] { return charge().systemSmartChargingEnabled.get() == std::optional<bool>(true); }, 30s));
    // Empty until the callback has run, which lets the wait tell a missing answer from a refusal.
    std::optional<bool> result;
    charge().setSystemOptimisedChargingDisabled(true, [&](bool ok, std::string) { result = ok; });
    ASSERT_TRUE(until([&] { return result.has_value(); }, 30s));
    EXPECT_TRUE(*result) << charge().smartChargingStatusMessage.get().value_or("");
    // The machine's own setting is checked apart from the callback's word, and the published state
    // is then given time to follow.
    EXPECT_FALSE(mac().optimizedCharging());
    ASSERT_TRUE(until([&] { return charge().systemSmartChargingEnabled.get() == std::optional<bool>(false); }, 30s));
}

TEST_F(SubControlsOnTheMachine, SystemCalibrationMakesChargeControlStandBackUntilItEnds) {
    start(70.0);
    // Starts from a settled hold at 80 %, so there is a known state to return to once the system's
    // calibration ends.
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 6h)) << "no hold at the limit";
    machine->ctl({"gauging", "on"});
    ASSERT_TRUE(until([&] { return charge().isGaugingActive.get(); }, 5s));
    runtime.advance(30s);
    // Thirty seconds let several polls pass; a flag that dropped between them would already have
    // produced the release line that must not appear yet.
    EXPECT_TRUE(machine->gauging->isGaugingActive.get()) << "the flag stays up across polls";
    EXPECT_EQ(logs.count("[ChargeService] 系统正在进行电池自动校准（gauging），挂起充电控制"), 1u);
    EXPECT_EQ(logs.count("state changed: 0（校准接管已释放）"), 0u);

    machine->ctl({"gauging", "off"});
    ASSERT_TRUE(until([&] { return !charge().isGaugingActive.get(); }, 5s));
    EXPECT_EQ(logs.count("[AppleBatteryGauging] state changed: 0（校准接管已释放）"), 1u);
    runtime.advance(30s);
    // The count is still 1 after another 30 s: the release is logged when the state changes, not
    // on each later poll that finds it unchanged.
    EXPECT_EQ(logs.count("[AppleBatteryGauging] state changed: 0（校准接管已释放）"), 1u);
    // Checks the key and the actual charging, since either one alone could hold without the limit
    // being enforced.
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2 && !mac().isCharging(); }, 6h))
        << "the hold never came back";
}

}  // namespace
}  // namespace voltaro::control::testing

namespace voltaro::control::testing {
namespace {

// Sailing and calibration discharge below the limit the sleep service tells the helper; the
// helper's backstop must let them reach their own floor.
class FloorsOnTheMachine : public SubControlsOnTheMachine {};

// The lower limit of 70 lies ten points under the charge limit of 80, a band in which the helper's
// backstop could end the discharge too early. Three swings show that it stays out of the way on
// later discharges too.
TEST_F(FloorsOnTheMachine, SailingSwingsDownToItsLowerLimitThreeTimesInARow) {
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 70);
    start(78.0, 80, true);
    charge().enableSailingMode();
    for (int swing = 1; swing <= 3; ++swing) {
        SCOPED_TRACE("swing " + std::to_string(swing));
        // From the second swing on, this wait also covers charging from about 70 back up to 80,
        // hence the long limit.
        ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 6h)) << "no discharge at the upper limit";
        ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0; }, 12h)) << "the discharge never ended";
        // A discharge cut off near the charge limit of 80 would miss this by far, while an
        // overshoot of more than one point fails too.
        EXPECT_NEAR(level(), 70.0, 1.0) << "cut short above the lower limit";
        // Charging must have resumed before the next swing, or a stall at the bottom would show up
        // only as a missing discharge hours later.
        ASSERT_TRUE(until([&] { return mac().isCharging(); }, 10min)) << "never charged again";
    }
    EXPECT_FALSE(logs.contains("已结束主动放电")) << "the helper's backstop ended a discharge the engine runs";
}

// A target of 50 is the highest the setter accepts and is still far below the limit of 80, so the
// backstop would be noticed here as well.
TEST_F(FloorsOnTheMachine, CalibrationDischargesToItsTargetAndChargesBack) {
    store("calibrationDischargeTarget", 50);
    start(90.0, 80);
    charge().startCalibration();
    ASSERT_TRUE(until([&] { return charge().calibrationPhase.get() == CalibrationPhase::discharging; }, 8h));
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 10s)) << "no forced discharge";
    ASSERT_TRUE(until([&] { return charge().calibrationPhase.get() == CalibrationPhase::chargingBack; }, 12h))
        << "the discharge stopped at " << level();
    EXPECT_NEAR(level(), 50.0, 1.0);
    ASSERT_TRUE(until([&] { return !charge().isCalibrating.get(); }, 12h)) << "never charged back";
    // Charging back ends at the user's limit of 80 and not at full, with one point of slack.
    EXPECT_GE(level(), 79.0);
    EXPECT_FALSE(logs.contains("已结束主动放电"));
}

}  // namespace
}  // namespace voltaro::control::testing
