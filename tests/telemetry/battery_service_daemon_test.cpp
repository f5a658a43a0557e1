// The battery service in a process of its own against the real voltaro-sim daemon: the status
// it publishes equals what `voltaro-sim ctl state` reports, and unplugging reaches the status
// through the power-source notice well before the 30 s timer. Waits poll against deadlines.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/telemetry/battery_service.h"
#include "platform/backends.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/runtime.h"
#include "platform/sim/sim_backends.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

using namespace voltaro::telemetry;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using voltaro::testing::simBinary;

// One voltaro-sim daemon for the test, its output kept in a file shown on failure; it must
// exit cleanly when the test ends.
struct SimulatorDaemon {
    explicit SimulatorDaemon(const fs::path& log) : process(voltaro::testing::startSimulator(log)) {}
    ~SimulatorDaemon() { EXPECT_EQ(process->stop(), 0) << "voltaro-sim did not exit cleanly:\n" << output(); }
    bool started() const { return process->started(); }
    std::string output() const { return process->log(); }

    std::unique_ptr<voltaro::testing::Process> process;
};

platform::Result<platform::ProcessResult> control(const std::vector<std::string>& args) {
    return voltaro::testing::simulatorControl(args, 10s);
}

class BatteryServiceDaemonTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::optional<SimulatorDaemon> daemon;
    platform::PollLoop loop;
    std::optional<platform::ThreadedRuntime> runtime;
    platform::Backends previous;
    std::shared_ptr<BatteryService> service;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(simBinary())) << simBinary();
        daemon.emplace(sandbox.root() / "voltaro-sim.log");
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(pumpUntil([] { return fs::exists(platform::paths::simulatorSocket()); }, 10s))
            << "the simulator's socket never appeared:\n"
            << daemon->output();
        runtime.emplace(loop);
        previous = platform::currentBackends();
        ASSERT_TRUE(platform::sim::installBackends().ok());
    }
    void TearDown() override {
        service.reset();
        // Work still queued may hold the service and read through the backends: end it first.
        if (runtime) runtime->shutdownQueues();
        platform::installBackends(previous);
    }

    // Turns the main loop until the condition holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& condition, platform::Duration limit) {
        auto deadline = loop.clock().now() + limit;
        while (!condition()) {
            if (loop.clock().now() >= deadline) return false;
            loop.runOnce(20ms);
        }
        return true;
    }
    platform::json::Json state() {
        auto result = control({"state"});
        EXPECT_TRUE(result.ok() && result->succeeded())
            << (result.ok() ? result->standardError : result.errorMessage());
        auto json = platform::json::parse(result.ok() ? result->standardOutput : "");
        EXPECT_TRUE(json.ok()) << "state is not JSON";
        return json.ok() ? *json : platform::json::Json::object();
    }
    void ctl(std::vector<std::string> args) {
        auto result = control(args);
        ASSERT_TRUE(result.ok() && result->succeeded()) << args.front() << " failed";
    }
};

TEST_F(BatteryServiceDaemonTest, PublishedStatusEqualsTheSimulatorStateAndFollowsUnplugging) {
    ctl({"plug", "96W"});
    ctl({"set", "level", "55"});
    ctl({"set", "temp", "34"});
    service = BatteryService::create(*runtime, platform::iokit::registry(), platform::powerEvents());
    service->start();
    // The registry refresh reads what the machine holds now; compare against a state taken
    // right after a refresh so slow physics (temperature, voltage) cannot drift in between.
    ASSERT_TRUE(pumpUntil([&] { return service->status.get().isPluggedIn; }, 10s));
    service->refreshNow();
    platform::json::Json s = state();
    const BatteryStatus& status = service->status.get();
    const auto& battery = s["battery"];
    EXPECT_NEAR(status.percentage, battery["percentage"].get<double>(), 0.6);
    // Charging goes on between the refresh and the state: a tick of 1 mAh may lie between them.
    EXPECT_NEAR(static_cast<double>(status.currentCapacity), battery["currentCapacity"].get<double>(), 1.0);
    EXPECT_EQ(status.maxCapacity, battery["maxCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.designCapacity, battery["designCapacity"].get<std::int64_t>());
    EXPECT_EQ(status.cycleCount, battery["cycleCount"].get<std::int64_t>());
    EXPECT_NEAR(status.temperature, battery["temperature"].get<double>(), 0.05);
    EXPECT_NEAR(status.voltage, battery["voltage"].get<double>() / 1000.0, 0.01);
    EXPECT_NEAR(static_cast<double>(status.amperage), battery["averageAmperage"].get<double>(), 30);
    EXPECT_EQ(status.adapterWattage, s["adapter"]["watts"].get<std::int64_t>());
    EXPECT_TRUE(status.hasLivePowerTelemetry);
    EXPECT_NEAR(status.adapterInputPower, s["adapter"]["inputPower"].get<double>(), 0.5);
    EXPECT_NEAR(status.batteryChargePower, battery["power"].get<double>(), 0.5);

    // The application resigns: the timer runs every 30 s, so only the notice can be quick.
    platform::NotificationCenter::defaultCenter().post(BatteryService::kWillResignActiveNotification);
    ASSERT_TRUE(pumpUntil([&] { return service->refreshInterval() == std::optional<platform::Duration>(30s); }, 5s));
    auto unpluggedAt = loop.clock().now();
    ctl({"unplug"});
    ASSERT_TRUE(pumpUntil([&] { return !service->status.get().isPluggedIn; }, 10s))
        << "unplugging never reached the status:\n"
        << daemon->output();
    EXPECT_LT(loop.clock().now() - unpluggedAt, 10s);
    EXPECT_EQ(service->status.get().adapterWattage, 0);
    EXPECT_FALSE(service->status.get().isCharging);
}

}  // namespace
