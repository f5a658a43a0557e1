// The battery service against the simulated Mac in process: what it publishes equals what the
// machine reports, in the units the registry conversion gives, and a power-source change
// reaches the status without the timer.
#include <gtest/gtest.h>

#include <cmath>

#include "app/telemetry/battery_service.h"
#include "platform/backends.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

using namespace voltaro::telemetry;
using namespace std::chrono_literals;

namespace {

// Runs the service and the simulated machine on one virtual clock. The declaration order matters:
// the machine takes the runtime, and the service, declared last, is destroyed before the
// notification center it was given by pointer.
class BatteryServiceSimTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    sim::InProcessMachine mac{runtime};
    // A center of its own keeps the posted notifications inside this test instead of going through
    // the shared default one.
    platform::NotificationCenter center;
    std::shared_ptr<BatteryService> service;

    // The machine has to be installed before make() asks the platform for its registry and power
    // events.
    void SetUp() override { mac.install(); }
    // Call this after the ctl commands that set the starting state, so the service begins with
    // that state already in place.
    void make() {
        BatteryService::Options options;
        options.notificationCenter = &center;
        service = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
        runtime.runUntilIdle();
        service->start();
    }
    // A failed assertion leaves only this helper, not the calling test. The arguments must not be
    // empty, because the message uses the first one.
    void ctl(std::vector<std::string> args) {
        auto result = mac.ctl(args);
        ASSERT_EQ(result.exitCode, 0) << args.front() << ": " << result.standardError;
    }
};

// Integers are compared exactly, so the state must be taken at the same virtual time as the last
// refresh.
void expectMatchesMachine(const BatteryStatus& s, const platform::json::Json& state) {
    const auto& battery = state["battery"];
    const auto& adapter = state["adapter"];
    EXPECT_TRUE(s.hasBatterySample);
    EXPECT_NEAR(s.percentage, battery["percentage"].get<double>(), 0.5);
    EXPECT_EQ(s.currentCapacity, battery["currentCapacity"].get<std::int64_t>());
    EXPECT_EQ(s.maxCapacity, battery["maxCapacity"].get<std::int64_t>());
    EXPECT_EQ(s.designCapacity, battery["designCapacity"].get<std::int64_t>());
    EXPECT_EQ(s.cycleCount, battery["cycleCount"].get<std::int64_t>());
    EXPECT_NEAR(s.temperature, battery["temperature"].get<double>(), 0.01);
    EXPECT_NEAR(s.voltage, battery["voltage"].get<double>() / 1000.0, 0.001);
    EXPECT_EQ(s.amperage, battery["averageAmperage"].get<std::int64_t>());  // the registry's Amperage is the average
    EXPECT_EQ(s.isCharging, battery["isCharging"].get<bool>());
    EXPECT_EQ(s.isPluggedIn, adapter["connected"].get<bool>());
    EXPECT_EQ(s.adapterWattage, adapter["watts"].get<std::int64_t>());
    EXPECT_TRUE(s.hasLivePowerTelemetry);
    EXPECT_NEAR(s.adapterInputPower, adapter["inputPower"].get<double>(), 0.01);
    EXPECT_NEAR(s.batteryChargePower, battery["power"].get<double>(), 0.01);
    // Milliamps times volts over 1000 gives watts with the sign of the current: -1500 mA at 12 V
    // is -18 W.
    EXPECT_NEAR(s.power, s.amperage * s.voltage / 1000.0, 1e-9);
}

TEST_F(BatteryServiceSimTest, PublishedStatusEqualsTheMachineOnMains) {
    ctl({"plug", "96W"});
    ctl({"set", "level", "55"});
    ctl({"set", "temp", "33.5"});
    make();
    runtime.advance(5s);  // one timer refresh while the application is active
    expectMatchesMachine(service->status.get(), mac.machine().state());
    EXPECT_TRUE(service->status.get().isPluggedIn);
}

TEST_F(BatteryServiceSimTest, UnpluggingReachesTheStatusWithoutTheTimer) {
    ctl({"plug", "96W"});
    make();
    center.post(BatteryService::kWillResignActiveNotification);  // 30 s cadence
    runtime.runUntilIdle();
    // Without this check the test could pass on a service that had never seen the adapter.
    ASSERT_TRUE(service->status.get().isPluggedIn);
    ctl({"unplug"});
    // Delivers the pending work with no advance() call, so the 30 s timer is not what brings the
    // change.
    runtime.runUntilIdle();
    EXPECT_FALSE(service->status.get().isPluggedIn);
    EXPECT_EQ(service->status.get().adapterWattage, 0);
    expectMatchesMachine(service->status.get(), mac.machine().state());
}

TEST_F(BatteryServiceSimTest, LevelHistoryFollowsTheMachine) {
    ctl({"plug", "96W"});
    ctl({"set", "level", "40"});
    make();
    center.post(BatteryService::kWillResignActiveNotification);
    runtime.runUntilIdle();
    runtime.advance(10min);
    const auto& level = service->levelHistory.get();
    // Guards front() and back() below, and two points are needed to show a rise.
    ASSERT_GE(level.size(), 2u);
    EXPECT_NEAR(level.front().percentage, 40, 0.5);
    EXPECT_GT(level.back().percentage, level.front().percentage);  // it charges
    // The tolerance is wider than for the first point because the last entry may be older than the
    // state read here.
    EXPECT_NEAR(level.back().percentage, mac.machine().state()["battery"]["percentage"].get<double>(), 1.0);
}

}  // namespace
