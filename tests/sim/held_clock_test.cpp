// The machine's held clock on virtual time: a held machine stands still while its host's
// time passes, moves by exactly the seconds it is told, and runs on from where it stood.
#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "sim/control_commands.h"
#include "sim/in_process_machine.h"

namespace {

using namespace std::chrono_literals;

struct HeldClock : ::testing::Test {
    platform::VirtualRuntime runtime;
    ::sim::InProcessMachine mac{runtime};
    // The same machine driven directly, as a reference of where the model should be.
    ::sim::Machine reference;

    void SetUp() override {
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"plug", "96"}, {"set", "level", "50"}, {"load", "20"}}) {
            ASSERT_EQ(mac.ctl(command).exitCode, 0);
            ASSERT_EQ(::sim::runControlCommand(reference, command).exitCode, 0);
        }
    }
    platform::json::Json battery() { return mac.machine().state()["battery"]; }
};

TEST_F(HeldClock, StandsStillWhileTheHostRuns) {
    ASSERT_EQ(mac.ctl({"clock", "hold"}).exitCode, 0);
    const auto before = mac.machine().state();
    EXPECT_EQ(before["clock"], "held");
    runtime.advance(10min);
    const auto after = mac.machine().state();
    EXPECT_EQ(after["time"], before["time"]);
    EXPECT_EQ(after["battery"], before["battery"]);
    EXPECT_EQ(after["energyMillijoules"], before["energyMillijoules"]);
}

TEST_F(HeldClock, AdvanceMovesItWhereARunningMachineWouldBe) {
    ASSERT_EQ(mac.ctl({"clock", "hold"}).exitCode, 0);
    runtime.advance(5min);
    ASSERT_EQ(mac.ctl({"clock", "advance", "600s"}).exitCode, 0);
    reference.advance(600);
    EXPECT_DOUBLE_EQ(mac.machine().time(), reference.time());
    EXPECT_EQ(battery(), reference.state()["battery"]);
    EXPECT_GT(battery()["percentage"].get<double>(), 55.0) << "ten minutes of charging";
}

TEST_F(HeldClock, RunsOnFromWhereItStoodWithoutCatchingUp) {
    ASSERT_EQ(mac.ctl({"clock", "hold"}).exitCode, 0);
    const double heldAt = mac.machine().time();
    runtime.advance(10min);
    ASSERT_EQ(mac.ctl({"clock", "run"}).exitCode, 0);
    EXPECT_EQ(mac.machine().state()["clock"], "running");
    runtime.advance(1min);
    EXPECT_NEAR(mac.machine().time(), heldAt + 60.0, 1e-6);
}

TEST_F(HeldClock, ASleepWaitsForItsAcknowledgementInAdvancedTimeOnly) {
    ASSERT_EQ(mac.ctl({"clock", "hold"}).exitCode, 0);
    mac.machine().registerSystemPower();  // a client that never acknowledges
    ASSERT_EQ(mac.ctl({"sleep"}).exitCode, 0);
    runtime.advance(5min);
    EXPECT_FALSE(mac.machine().asleep()) << "the acknowledgement window is the model's time";
    ASSERT_EQ(mac.ctl({"clock", "advance", "29"}).exitCode, 0);
    EXPECT_FALSE(mac.machine().asleep());
    ASSERT_EQ(mac.ctl({"clock", "advance", "2"}).exitCode, 0);
    EXPECT_TRUE(mac.machine().asleep()) << "30 s without an answer counts as agreeing";
}

}  // namespace
