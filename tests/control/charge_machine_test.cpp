// Charge control end to end on the simulated Mac, on virtual time: the real helper service
// writes the SMC keys, the real battery service reads the registry, and the charge service
// holds the limit, tops up, discharges to the limit, corrects the hardware and quits.
#include <gtest/gtest.h>

#include "platform/system_log.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/sandbox.h"

namespace voltaro::control::testing {
namespace {

using namespace std::chrono_literals;

class ChargeOnTheMachine : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    std::unique_ptr<ChargeMachine> machine;

    void SetUp() override { machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper"); }
    // Destroys the machine while the runtime, the sandbox and the log capture still exist.
    void TearDown() override { machine.reset(); }

    // A fatal assertion in a helper function leaves only that function, so the test body goes on
    // after a failure here.
    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
    // Settings, adapter and level are set first because the application reads them as it starts,
    // and the helper runs before the application so that its connection can succeed. Returns once
    // connected, so tests begin with control available.
    void start(double level, int limit = 80, bool dischargeToLimit = false) {
        store("chargeLimit", limit);
        store("autoDischargeEnabled", dischargeToLimit);
        // A limit such as 75 is stored together with its permission, so the start-up fix-up has
        // nothing to change.
        if (limit < 80) store("allowChargeLimitsBelow80", true);
        machine->ctl({"plug", "96W"});
        machine->ctl({"set", "level", std::to_string(level)});
        machine->helper.start();
        machine->startApplication();
        ASSERT_TRUE(machine->advanceUntil([&] { return machine->xpc->isConnected.get(); }, 10s))
            << "the application never connected to the helper";
    }
    // Limits here are virtual time, so a bound of several hours is only a ceiling and not a real
    // wait.
    bool until(const std::function<bool()>& done, platform::Duration limit) {
        return machine->advanceUntil(done, limit);
    }
    // The percentage the application reads and shows (the registry's whole-number level).
    double shown() { return machine->battery->status.get().percentage; }
    ChargeService& charge() { return *machine->charge; }
};

// Follows one full cycle: charging from 70, the hold at 80, and the resume once the shown level
// falls to 79.
TEST_F(ChargeOnTheMachine, ChargesToTheLimitHoldsForAnHourAndResumesOnlyAt79) {
    start(70.0);
    EXPECT_EQ(machine->chargeKey(), 0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 6h)) << "the hold never came";
    EXPECT_EQ(shown(), 80.0);
    // The shown level is rounded, so 80 stands for a real level from 79.5 up to 80.5.
    EXPECT_GE(machine->level(), 79.5);
    EXPECT_LT(machine->level(), 80.5);

    // Looks at every minute and not only at the end, so a short release of the hold between two
    // samples an hour apart cannot hide. ASSERT stops at the first bad minute.
    for (int minute = 0; minute < 60; ++minute) {
        runtime.advance(1min);
        ASSERT_EQ(machine->chargeKey(), 2) << "minute " << minute;
        ASSERT_GE(shown(), 79.0) << "minute " << minute;
        ASSERT_LE(shown(), 80.0) << "minute " << minute;
    }

    // 79.6 rounds to 80, so the hold must stay although the real level is under the limit.
    machine->ctl({"set", "level", "79.6"});
    runtime.advance(2min);
    EXPECT_EQ(machine->chargeKey(), 2) << "80 % shown: inside the band";
    // 79.2 rounds to 79, one point below the limit, which is where charging resumes.
    machine->ctl({"set", "level", "79.2"});
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 0; }, 1min)) << "charging never resumed at 79 %";
    EXPECT_TRUE(charge().isChargingEnabled.get());
}

// The battery starts at 80 with a limit of 75, so the service has five points to drain while the
// adapter stays connected.
TEST_F(ChargeOnTheMachine, DischargesOnMainsToTheLimitThenPassesPowerThrough) {
    start(80.0, 75, true);
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 10s)) << "no forced discharge";
    EXPECT_TRUE(charge().isDischarging.get());
    ASSERT_TRUE(until([&] { return !charge().isDischarging.get(); }, 6h)) << "the discharge never ended";
    EXPECT_EQ(shown(), 75.0);
    EXPECT_GE(machine->level(), 74.5);
    // Reaching the limit also switches the discharge-to-limit setting off, so the hold that
    // follows is a plain one.
    EXPECT_FALSE(charge().autoDischargeEnabled.get());
    // Leaves time for the helper's keys to follow the service's flag before they are read.
    runtime.advance(10s);
    EXPECT_EQ(machine->dischargeKey(), 0);
    EXPECT_EQ(machine->chargeKey(), 2) << "pass-through: neither charging nor discharging";
    EXPECT_FALSE(machine->mac.machine().isCharging());
    bool completed = false;
    for (const auto& request : machine->notificationCenter->added()) {
        if (request.identifier == "discharge-completed") completed = true;
    }
    EXPECT_TRUE(completed) << "\"discharge-completed\" was not posted";
    // With neither charging nor discharging, the level may drift by at most half a point in half
    // an hour.
    const double held = machine->level();
    runtime.advance(30min);
    EXPECT_NEAR(machine->level(), held, 0.5);
}

// Starting at the limit gives a hold first, so the key going from 2 to 0 shows that the top-up
// lifted it. After the toggle the level is far above 80 and discharge-to-limit is off, so the
// restored limit appears as a hold.
TEST_F(ChargeOnTheMachine, TopUpChargesToFullAndLeavingItRestoresTheLimit) {
    start(80.0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min));
    charge().activateFullCharge();
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 0; }, 10s));
    ASSERT_TRUE(until([&] { return machine->level() >= 99.5; }, 12h)) << "the top-up never reached 100 %";
    charge().toggleFullCharge();
    EXPECT_EQ(charge().chargeLimit.get(), 80);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min)) << "the restored limit is not held";
}

TEST_F(ChargeOnTheMachine, HardwareChangedBehindTheApplicationIsCorrectedWithinOneInterval) {
    start(80.0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min));
    // A minute of steady holding separates the outside change from the first hold, so the later
    // correction cannot be a leftover of that first command.
    runtime.advance(1min);
    // Writes the key directly, past the helper and the service, so only a comparison with the
    // hardware can reveal the change.
    machine->ctl({"smc", "write", "CH0B", "00"});
    ASSERT_EQ(machine->chargeKey(), 0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, ChargeService::kReconcileInterval))
        << "not corrected within 5 s";
    EXPECT_TRUE(logs.contains("[ChargeService] 状态对账：SMC 实际(充电) 与本地期望(禁充) 不一致，重新下发"));
}

// On battery the comparison waits for the adapter: a hold undone meanwhile is held again
// within 5 s of plugging in.
TEST_F(ChargeOnTheMachine, AHoldUndoneOnBatteryIsCorrectedWithinOneIntervalOfPluggingIn) {
    // Starts one point above the limit so that a minute on battery still leaves the level at 80.5
    // or more, which is shown as 81. If it fell to 79, the service would want to charge and a key
    // of 0 would be right.
    start(81.0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min));
    machine->ctl({"unplug"});
    runtime.advance(1min);
    ASSERT_GE(machine->level(), 80.5) << "still above the limit: the hold is what the engine wants";
    machine->ctl({"smc", "write", "CH0B", "00"});
    ASSERT_EQ(machine->chargeKey(), 0);
    machine->ctl({"plug", "96W"});
    // The time is counted from the plug-in, so one interval has to cover both noticing the adapter
    // and correcting the key.
    EXPECT_TRUE(until([&] { return machine->chargeKey() == 2; }, ChargeService::kReconcileInterval))
        << "not held within 5 s of the plug-in";
}

// The key is changed while no helper runs, so a reconnection alone is not enough: the service has
// to send the hold again over the new link.
TEST_F(ChargeOnTheMachine, KilledHelperIsReconnectedAndTheLimitHoldsAgain) {
    start(80.0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min));
    machine->helper.kill();
    // The interruption is posted by kill(), so the runtime has to run before the client shows the
    // loss.
    ASSERT_TRUE(until([&] { return !machine->xpc->isConnected.get(); }, 5s));
    machine->ctl({"smc", "write", "CH0B", "00"});  // what a restarted helper may find
    machine->helper.start();
    ASSERT_TRUE(until([&] { return machine->xpc->isConnected.get(); }, 30s)) << "never reconnected";
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 10s)) << "the limit is not held again";
    EXPECT_TRUE(charge().isControlAvailable.get());
}

// Does not use start(), which would insist on a connection. The daemon's status is set before the
// application starts, and no helper is running.
TEST_F(ChargeOnTheMachine, WithoutAHelperTheBannerAppearsAfter900ms) {
    machine->daemon->current = platform::ServiceStatus::NotRegistered;
    machine->ctl({"plug", "96W"});
    machine->startApplication();
    // The two steps of 899 ms and 1 ms pin the delay from both sides: not earlier than 900 ms, and
    // not later.
    runtime.advance(899ms);
    EXPECT_FALSE(charge().shouldShowHelperSetupBanner.get());
    runtime.advance(1ms);
    EXPECT_TRUE(charge().shouldShowHelperSetupBanner.get());
}

// The discharging field picks the starting state, a forced discharge or a hold; chargeKey is the
// value expected after the quit.
struct QuitCase {
    const char* name;
    QuitCharging policy;
    bool discharging;
    int chargeKey;
};

TEST_F(ChargeOnTheMachine, LowPowerFlagFollowsTheSystemThroughItsChangeNotice) {
    // Set before the application starts, so the first value has to come from reading the system
    // and not from a change notice.
    machine->ctl({"lowpower", "on", "ac"});
    start(70.0);
    EXPECT_TRUE(charge().isLowPowerModeEnabled.get()) << "read at start";
    std::vector<bool> published;
    auto token = charge().isLowPowerModeEnabled.sink([&](bool on) { published.push_back(on); });
    runtime.runUntilIdle();
    // Drops what was delivered up to here, so the list holds only the changes made below.
    published.clear();
    // Only the notice tells the service here: no time passes, so no battery reading comes.
    machine->ctl({"lowpower", "off"});
    runtime.runUntilIdle();
    EXPECT_FALSE(charge().isLowPowerModeEnabled.get());
    machine->ctl({"lowpower", "on", "battery"});
    runtime.runUntilIdle();
    EXPECT_FALSE(charge().isLowPowerModeEnabled.get()) << "on mains the battery's setting does not apply";
    // Unplugging brings the battery's own setting into force, and that one was switched on above,
    // so the flag turns true although no low-power setting changes at this moment.
    machine->ctl({"unplug"});
    runtime.runUntilIdle();
    EXPECT_TRUE(charge().isLowPowerModeEnabled.get());
    ASSERT_FALSE(published.empty());
    // The order matters: the first published value belongs to switching it off, the last one to
    // the unplugging.
    EXPECT_FALSE(published.front());
    EXPECT_TRUE(published.back());
}

class QuitOnTheMachine : public ChargeOnTheMachine, public ::testing::WithParamInterface<QuitCase> {};

// The first two checks follow cleanup without advancing time, so the helper must have written the
// keys by the time it returns. The later ones show that nothing changes them again.
TEST_P(QuitOnTheMachine, LeavesNoDischargeAndTheChosenChargeState) {
    const auto& c = GetParam();
    if (c.discharging) {
        // 85 is above the limit of 80 with discharge-to-limit on, which leads to a forced
        // discharge; the other branch starts at the limit and only holds.
        start(85.0, 80, true);
        ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 10s));
    } else {
        start(80.0);
        ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min));
    }
    charge().cleanup(c.policy);
    EXPECT_EQ(machine->dischargeKey(), 0);
    EXPECT_EQ(machine->chargeKey(), c.chargeKey);
    // Gives up the charge service but leaves the helper running, then allows ten minutes for a
    // late change to appear.
    machine->charge.reset();
    runtime.advance(10min);
    EXPECT_EQ(machine->dischargeKey(), 0);
    EXPECT_EQ(machine->chargeKey(), c.chargeKey) << "the helper keeps the state after the application is gone";
}

// The final charge key depends on the policy alone: AllowCharging ends at 0 and KeepHolding at 2,
// from a hold as well as from a discharge.
INSTANTIATE_TEST_SUITE_P(Quit, QuitOnTheMachine,
                         ::testing::Values(QuitCase{"setting_on_holding", QuitCharging::AllowCharging, false, 0},
                                           QuitCase{"setting_off_holding", QuitCharging::KeepHolding, false, 2},
                                           QuitCase{"setting_on_discharging", QuitCharging::AllowCharging, true, 0},
                                           QuitCase{"setting_off_discharging", QuitCharging::KeepHolding, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voltaro::control::testing
