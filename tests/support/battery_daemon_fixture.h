#pragma once
// The battery service as the application runs it, on the real voltaro-sim daemon
// (tests/support/simulator_daemon_fixture.h) and a threaded runtime over a poll loop that the
// test turns with pumpUntil(). The test makes `battery`; TearDown ends it and its queued work
// before it puts the earlier backends back, since that work reads through them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/telemetry/battery_service.h"
#include "platform/iokit.h"
#include "platform/poll_loop.h"
#include "platform/power_events.h"
#include "platform/runtime.h"
#include "tests/support/simulator_daemon_fixture.h"

namespace voltaro::testing {

class BatteryDaemonTest : public SimulatorDaemonTest {
protected:
    platform::PollLoop loop;
    std::optional<platform::ThreadedRuntime> runtime;
    std::shared_ptr<telemetry::BatteryService> battery;

    void SetUp() override {
        startDaemon();
        if (HasFatalFailure()) return;
        runtime.emplace(loop);
    }
    void TearDown() override {
        battery.reset();
        if (runtime) runtime->shutdownQueues();
        SimulatorDaemonTest::TearDown();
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
};

}  // namespace voltaro::testing
