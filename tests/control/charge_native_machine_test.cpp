// The system-limit path end to end on the simulated Mac of the system charge-limit preset, on
// virtual time: the application's real charging client sets the machine's system limit, the
// simulated firmware holds the battery there with its dead zone, and the real helper serves
// the forced discharge.
#include <gtest/gtest.h>

#include "platform/system_log.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/sandbox.h"

namespace voltaro::control::testing {
namespace {

using namespace std::chrono_literals;

// Drives the application's charging client, the helper and the simulated machine on one virtual
// clock, then checks the system limit, the charge and discharge keys and the battery level that
// come out. A test stores its settings and sets the machine's limit first, then calls start(),
// which fixes plug and level and brings up the helper and the application. From there it changes
// plug or level through ctl() and lets time pass with until() or runtime.advance(). The settings
// have to come before start(), because the first read of the system limit decides which limit the
// application takes over.
class NativeOnTheMachine : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    std::unique_ptr<ChargeMachine> machine;

    void SetUp() override {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper",
                                                  *sim::presetNamed("apple-silicon-26.4"));
    }
    // Drops the machine while the runtime, sandbox and log capture it was built beside still
    // exist.
    void TearDown() override { machine.reset(); }
    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
    // Plug state and level are set before the helper and application start, so their first
    // readings already see them. Automatic discharge is stored as off; a test that needs it turns
    // it on afterwards.
    void start(double level, bool plugged = true) {
        store("autoDischargeEnabled", false);
        machine->ctl({plugged ? "plug" : "unplug"});
        machine->ctl({"set", "level", std::to_string(level)});
        machine->helper.start();
        machine->startApplication();
        // A connection does not mean the system limit has been adopted, so tests that depend on
        // that wait for isNativeLimitActive as well.
        ASSERT_TRUE(machine->advanceUntil([&] { return machine->xpc->isConnected.get(); }, 10s));
    }
    // The limit is virtual time, so waits of hours are cheap.
    bool until(const std::function<bool()>& done, platform::Duration limit) {
        return machine->advanceUntil(done, limit);
    }
    int systemLimit() { return machine->mac.machine().systemChargeLimit(); }
    bool charging() { return machine->mac.machine().isCharging(); }
    ChargeService& charge() { return *machine->charge; }
};

TEST_F(NativeOnTheMachine, AdoptsTheSystemLimitAndTheFirmwareHoldsWithoutTheChargeKey) {
    store("chargeLimit", 80);
    // Differs from the stored 80 to show which side wins: the machine's 85 becomes the user's
    // limit and replaces the stored value.
    machine->ctl({"set", "limit", "85"});
    start(70.0);
    ASSERT_TRUE(until([&] { return charge().isNativeLimitActive.get(); }, 30s)) << "the system limit was never adopted";
    EXPECT_EQ(charge().chargeLimit.get(), 85);
    EXPECT_EQ(platform::UserDefaults::standard().object("chargeLimit")->intValue(), 85);
    ASSERT_TRUE(until([&] { return machine->level() >= 85.0; }, 4h)) << "never charged to the limit";
    for (int minute = 0; minute < 30; ++minute) {
        runtime.advance(1min);
        ASSERT_EQ(machine->chargeKey(), 0) << "the helper never inhibits on this path, minute " << minute;
        ASSERT_LT(machine->level(), 85.6) << "minute " << minute;
    }
    EXPECT_EQ(systemLimit(), 85);
}

TEST_F(NativeOnTheMachine, PluggedInInsideTheDeadZoneBoostsThenWritesTheLimitBack) {
    store("chargeLimit", 80);
    machine->ctl({"set", "limit", "80"});
    // At 78.6 the level is below 80 but still inside the firmware's dead zone. Starting unplugged
    // makes the later plug an event whose delay can be timed.
    start(78.6, false);
    // Both conditions must hold before the plug, or the measured time would include the startup.
    ASSERT_TRUE(until([&] { return charge().isControlAvailable.get() && charge().isNativeLimitActive.get(); }, 30s));
    machine->ctl({"plug", "96W"});
    const auto pluggedAt = runtime.now();
    EXPECT_TRUE(machine->mac.machine().heldBySystemLimit()) << "plugged in inside the dead zone: the firmware holds";
    EXPECT_FALSE(charging());
    ASSERT_TRUE(until([&] { return charging(); }, 60s)) << "the boost never started charging";
    const auto seconds = std::chrono::duration<double>(runtime.now() - pluggedAt).count();
    RecordProperty("secondsFromPlugToCharging", std::to_string(seconds));
    // The wait above allows 60 s, so a boost that is merely slow fails here with its measured
    // time.
    EXPECT_LE(seconds, 15.0);
    EXPECT_EQ(systemLimit(), 86);
    EXPECT_TRUE(charge().isNativeBoostActive.get());
    ASSERT_TRUE(until([&] { return systemLimit() == 80; }, 1h)) << "the user's limit was never written back";
    EXPECT_FALSE(charge().isNativeBoostActive.get());
    EXPECT_FALSE(platform::UserDefaults::standard().object("nativeBoostUserLimit"));
    EXPECT_EQ(machine->chargeKey(), 0);
}

// With a band of 10 the firmware charges below the limit minus 10. At 79.0 a limit of 80 holds
// (70), 86 holds too (76), and 100 finally charges (90).
TEST_F(NativeOnTheMachine, WideBandRaisesTheBoostToFullAndUnpluggingEndsIt) {
    store("chargeLimit", 80);
    machine->ctl({"set", "limit", "80"});
    machine->ctl({"set", "limit-band", "10"});
    start(79.0, false);
    ASSERT_TRUE(until([&] { return charge().isNativeLimitActive.get(); }, 30s));
    machine->ctl({"plug", "96W"});
    ASSERT_TRUE(until([&] { return systemLimit() == 86; }, 30s));
    EXPECT_FALSE(charging()) << "86 - 10 is below the level: the firmware still holds";
    ASSERT_TRUE(until([&] { return systemLimit() == 100; }, 60s)) << "never raised to 100";
    EXPECT_TRUE(until([&] { return charging(); }, 10s));
    // Undoes what was charged meanwhile. At 79.5 the level would count as having reached 80, and
    // the boost could end for that reason instead of the unplugging.
    machine->ctl({"set", "level", "79.0"});
    machine->ctl({"unplug"});
    ASSERT_TRUE(until([&] { return systemLimit() == 80; }, 30s)) << "unplugging never ended the boost";
    EXPECT_FALSE(charge().isNativeBoostActive.get());
    EXPECT_TRUE(logs.contains("补电结束（电源断开）"));
}

TEST_F(NativeOnTheMachine, BoostCutShortByACrashIsUndoneAtTheNextStart) {
    store("chargeLimit", 80);
    machine->ctl({"set", "limit", "80"});
    start(78.6, false);
    ASSERT_TRUE(until([&] { return charge().isNativeLimitActive.get(); }, 30s));
    machine->ctl({"plug", "96W"});
    ASSERT_TRUE(until([&] { return systemLimit() == 86; }, 30s)) << "the boost never started";
    // The application ends without its quit sequence.
    machine->charge.reset();
    machine->xpc.reset();
    machine->battery.reset();
    // Nobody wrote the limit back, so the machine keeps the boost's value for the next start to
    // find.
    EXPECT_EQ(systemLimit(), 86);
    // On battery no new boost can start, so the 80 expected below comes from the recovery alone.
    machine->ctl({"unplug"});
    machine->startApplication();
    ASSERT_TRUE(until([&] { return systemLimit() == 80; }, 30s)) << "the next start did not undo the boost";
    EXPECT_EQ(charge().chargeLimit.get(), 80);
    EXPECT_TRUE(logs.contains("清理补电残留：系统上限 86% 还原为用户限额 80%"));
}

}  // namespace
}  // namespace voltaro::control::testing

namespace voltaro::control::testing {
namespace {

// A charge key left inhibiting after the discharge would keep the battery from charging even under
// a raised limit, so the key has to be 0 at the end.
TEST_F(NativeOnTheMachine, BoostAfterADischargeEndedInPassThroughCharges) {
    store("chargeLimit", 80);
    machine->ctl({"set", "limit", "80"});
    start(80.5);
    charge().setAutoDischarge(true);
    machine->ctl({"set", "level", "81.5"});
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 5min)) << "no discharge to the limit";
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0; }, 2h)) << "the discharge never ended";
    machine->ctl({"unplug"});
    // 79.2 rounds to 79, below the limit of 80, so plugging in again calls for a boost.
    machine->ctl({"set", "level", "79.2"});
    runtime.advance(1min);
    machine->ctl({"plug", "96W"});
    ASSERT_TRUE(until([&] { return charging(); }, 5min))
        << "the boost did not charge: system limit " << systemLimit() << ", CH0B " << machine->chargeKey();
    EXPECT_EQ(machine->chargeKey(), 0);
}

// 64 is far below the limit, where the firmware would charge. The pause therefore needs the
// helper, whose charge key stays at 2 for the whole time.
TEST_F(NativeOnTheMachine, PauseHoldsTheLevelForTenMinutes) {
    store("chargeLimit", 80);
    machine->ctl({"set", "limit", "80"});
    start(64.0);
    // Without charging first, the wait for it to stop would pass at once and prove nothing.
    ASSERT_TRUE(until([&] { return charging(); }, 2min)) << "not charging below the limit";
    charge().pauseChargingByUser();
    ASSERT_TRUE(until([&] { return !charging(); }, 30s)) << "the pause did not pause";
    const double held = machine->level();
    for (int minute = 0; minute < 10; ++minute) {
        runtime.advance(1min);
        ASSERT_FALSE(charging()) << "minute " << minute;
        ASSERT_EQ(machine->chargeKey(), 2) << "minute " << minute;
    }
    EXPECT_NEAR(machine->level(), held, 0.5);
    EXPECT_LE(systemLimit(), 80) << "no boost while paused";
}

}  // namespace
}  // namespace voltaro::control::testing
