#pragma once
// The real voltaro-sim daemon in the test's sandbox with the socket backends the application
// installs on it, so code under test reads the machine as the application does; the test
// drives the machine with `voltaro-sim ctl` and reads `ctl state` back. The test starts the
// daemon (startDaemon, with the machine it wants); TearDown puts the earlier backends back and
// requires the daemon to exit cleanly. A test that stops its own services first does so in its
// TearDown before calling this one, since their queued work reads through the backends.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backends.h"
#include "platform/json.h"
#include "platform/sim/sim_backends.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace voltaro::testing {

class SimulatorDaemonTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    platform::Backends previous = platform::currentBackends();
    std::unique_ptr<Process> simulator;

    // `voltaro-sim serve` with these arguments, answering, and the socket backends on it.
    void startDaemon(std::vector<std::string> extra = {}) {
        ASSERT_TRUE(std::filesystem::exists(simBinary())) << simBinary() << " is not built";
        simulator = startSimulator(sandbox.root() / "sim.log", std::move(extra));
        ASSERT_TRUE(eventually([&] { return ctl({"state"}).has_value(); })) << "the simulator never answered\n"
                                                                            << log();
        ASSERT_TRUE(platform::sim::installBackends()) << log();
    }
    void TearDown() override {
        platform::installBackends(previous);
        if (simulator) {
            EXPECT_EQ(simulator->stop(), 0) << "voltaro-sim did not exit cleanly";
        }
        if (HasFailure()) showLog("simulator", simulator.get());
    }

    std::string log() const { return simulator ? simulator->log() : ""; }
    // The parsed state for `state`, an empty object for another command that succeeded.
    std::optional<platform::json::Json> ctl(const std::vector<std::string>& args) { return simulatorCtl(args); }
    // A command that must succeed.
    void drive(const std::vector<std::string>& args) {
        ASSERT_TRUE(ctl(args)) << "voltaro-sim ctl " << (args.empty() ? "" : args.front()) << " failed\n" << log();
    }
    platform::json::Json state() {
        auto s = ctl({"state"});
        EXPECT_TRUE(s) << "no state from the simulator";
        return s.value_or(platform::json::Json::object());
    }
};

}  // namespace voltaro::testing
