#pragma once
// The battery service as the application runs it, on the real voltaro-sim daemon: the daemon in
// the test's sandbox, the simulator's backends installed, and a threaded runtime over a poll
// loop that the test turns with pumpUntil(). The test makes `battery`; TearDown ends it and its
// queued work before it puts the earlier backends back, since that work reads through them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/telemetry/battery_service.h"
#include "platform/backends.h"
#include "platform/iokit.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/power_events.h"
#include "platform/runtime.h"
#include "platform/sim/sim_backends.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace voltaro::testing {

class BatteryDaemonTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    std::unique_ptr<Process> simulator;
    platform::PollLoop loop;
    std::optional<platform::ThreadedRuntime> runtime;
    platform::Backends previous;
    std::shared_ptr<telemetry::BatteryService> battery;

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(simBinary())) << simBinary();
        simulator = startSimulator(sandbox.root() / "voltaro-sim.log");
        ASSERT_TRUE(simulator->started());
        ASSERT_TRUE(pumpUntil([] { return std::filesystem::exists(platform::paths::simulatorSocket()); },
                              std::chrono::seconds(10)))
            << "the simulator's socket never appeared:\n"
            << simulator->log();
        runtime.emplace(loop);
        previous = platform::currentBackends();
        ASSERT_TRUE(platform::sim::installBackends().ok());
    }
    void TearDown() override {
        battery.reset();
        if (runtime) runtime->shutdownQueues();
        platform::installBackends(previous);
        if (simulator) {
            EXPECT_EQ(simulator->stop(), 0) << "voltaro-sim did not exit cleanly:\n" << simulator->log();
        }
    }

    // The battery service as the application makes it, started on the daemon's machine.
    void startBattery() {
        battery = telemetry::BatteryService::create(*runtime, platform::iokit::registry(), platform::powerEvents());
        battery->start();
    }
    // Turns the main loop until the condition holds or the deadline passes.
    bool pumpUntil(const std::function<bool()>& condition, platform::Duration limit) {
        auto deadline = loop.clock().now() + limit;
        while (!condition()) {
            if (loop.clock().now() >= deadline) return false;
            loop.runOnce(std::chrono::milliseconds(20));
        }
        return true;
    }
    void ctl(const std::vector<std::string>& args) {
        auto result = simulatorControl(args, std::chrono::seconds(10));
        ASSERT_TRUE(result.ok() && result->succeeded()) << args.front() << " failed";
    }
};

}  // namespace voltaro::testing
