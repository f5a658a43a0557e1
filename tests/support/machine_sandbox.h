#pragma once
// The three real programs of the machine in a test's sandbox: the simulated Mac (voltaro-sim),
// the helper (VoltaroHelper, as the current user) and the application (Voltaro). The fixture
// checks that they are built, starts each when the test asks and waits for it against a
// deadline, drives the simulator with `voltaro-sim ctl` and reads its state back. TearDown
// requires the application and the helper to exit cleanly and shows every log after a failure.
// Not for a test of one program on its own (tests/support/machine_processes.h has the parts).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/user_defaults.h"
#include "platform/value.h"
#include "sim/launchd_model.h"
#include "tests/support/machine_processes.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"

namespace voltaro::testing {

// A root helper honours no authorised-path override, so as root every program of a test that
// uses the fixture runs as nobody; one registration per test program.
inline const auto* const kMachineSandboxRunsAsNobody = ::testing::AddGlobalTestEnvironment(new RunAsNobody);

class MachineSandbox : public ::testing::Test {
protected:
    Sandbox sandbox;
    std::unique_ptr<Process> sim, helper, app;
    // Run while a wait polls (a test that serves a bus from this thread).
    std::function<void()> pump;
    // Append keeps a restarted program's earlier output in its log, for a failure.
    Process::Log logMode = Process::Log::truncate;

    void SetUp() override {
        for (const auto& binary : {simBinary(), helperBinary(), appBinary()})
            ASSERT_TRUE(std::filesystem::exists(binary)) << binary << " is not built";
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", appBinary().string());
        sandbox.env().set("VOLTARO_TOOLS_DIR", simToolsDir().string());
    }
    void TearDown() override {
        const bool failed = HasFailure();
        const int appStatus = stopApp();
        const int helperStatus = helper ? helper->stop() : 0;
        EXPECT_EQ(appStatus, 0) << "the application did not exit cleanly";
        EXPECT_EQ(helperStatus, 0) << "the helper did not exit cleanly";
        if (failed || HasFailure()) {
            showLog("application", app.get());
            showLog("helper", helper.get());
            showLog("simulator", sim.get());
        }
        // A helper the simulated launchd started belongs to it, not to the test.
        sim::launchd::stopAll();
        if (sim) sim->stop();
    }

    // `voltaro-sim serve` with these arguments beside the socket.
    virtual std::vector<std::string> simulatorArguments() const { return {"--speed", "1"}; }
    void startSimulator() {
        sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log", simulatorArguments(), logMode);
        ASSERT_TRUE(waitFor([&] { return ctl({"state"}).has_value(); }, 15s)) << "the simulator never answered";
    }
    void startHelper() {
        helper = voltaro::testing::startHelper(sandbox.root() / "helper.log", logMode);
        ASSERT_TRUE(waitFor([] { return std::filesystem::exists(platform::paths::helperSocket()); }, 15s))
            << "the helper never listened";
    }
    void startApp(std::vector<std::string> arguments = {}) {
        app = std::make_unique<Process>(appBinary(), std::move(arguments), sandbox.root() / "app.log", logMode);
        ASSERT_TRUE(app->started());
    }
    // Starts the application and waits until its launch sequence has finished (in this run's
    // part of the log, when the log is appended to); an application that ends first fails it.
    void launchApp(std::vector<std::string> arguments = {}) {
        std::error_code ec;
        const auto earlier = std::filesystem::file_size(sandbox.root() / "app.log", ec);
        const std::size_t from = ec || logMode == Process::Log::truncate ? 0 : earlier;
        startApp(std::move(arguments));
        if (HasFatalFailure()) return;
        auto launched = [&] { return app->log().find("launch sequence finished", from) != std::string::npos; };
        ASSERT_TRUE(waitFor([&] { return launched() || app->waitExit(0ms).has_value(); }, 30s) && launched())
            << "the application never finished its launch";
    }
    // The process stays, so its log can be shown after a failure.
    int stopApp() { return app ? app->stop() : 0; }
    void restartApp() {
        ASSERT_EQ(stopApp(), 0) << "the application did not exit cleanly";
        launchApp();
    }

    std::optional<platform::json::Json> ctl(const std::vector<std::string>& args) { return simulatorCtl(args, 5000ms); }
    platform::json::Json state() { return ctl({"state"}).value_or(platform::json::Json::object()); }
    // An SMC key's bytes in hex ("" when the machine has no such key).
    std::string key(const char* name) {
        auto s = state();
        if (!s.is_object() || !s.contains("smc") || !s["smc"].contains(name)) return "";
        return s["smc"][name].get<std::string>();
    }
    // The URLs the application asked the machine to open, oldest first.
    std::vector<std::string> openedURLs() {
        std::vector<std::string> urls;
        auto s = ctl({"state"});
        if (!s || !s->contains("ui") || !(*s)["ui"].contains("opened")) return urls;
        for (const auto& url : (*s)["ui"]["opened"])
            if (url.is_string()) urls.push_back(url.get<std::string>());
        return urls;
    }
    // The simulator's held clock (docs/simulator.md): a test that starts the simulator with
    // `--clock held` starts the programs on a still machine, waits until they are ready, and
    // then lets simulated time pass only in the steps it gives, so how fast a busy host runs
    // the programs cannot change where the machine is when they act.
    void holdClock() { ASSERT_TRUE(ctl({"clock", "hold"})) << "the simulator's clock was not held"; }
    bool advanceClock(double seconds) {
        return ctl({"clock", "advance", platform::formatC("%.3f", seconds)}).has_value();
    }
    // Advances the held clock `step` simulated seconds at a time until the machine's state
    // satisfies the condition, for at most `limit` simulated seconds; the clock stays held.
    bool advanceClockUntil(const std::function<bool(const platform::json::Json&)>& condition, double step,
                           double limit) {
        for (double passed = 0;; passed += step) {
            auto now = ctl({"state"});
            if (!now) return false;
            if (condition(*now)) return true;
            if (passed >= limit || !advanceClock(step)) return false;
        }
    }
    // Charging or discharging on the held clock towards a level where the application must act:
    // steps until the application has set the SMC key to the value or the battery reached the
    // level, so a slow application finds the machine waiting there rather than past it.
    bool advanceUntilKeyOrLevel(const char* key, const char* value, double level, double step = 3,
                                double limit = 3600) {
        const double from = state().value("/battery/percentage"_json_pointer, -1.0);
        return advanceClockUntil(
            [&](const platform::json::Json& s) {
                const double now = s.value("/battery/percentage"_json_pointer, -1.0);
                return s.value("/smc"_json_pointer, platform::json::Json::object()).value(key, "") == value ||
                       (from < level ? now >= level : now <= level);
            },
            step, limit);
    }
    // Whole reads of the battery entry by the application so far (every refresh makes one).
    std::int64_t batteryReadsByApp() {
        if (!app) return 0;
        return state()
            .value("/registryReads/AppleSmartBattery/byProcess"_json_pointer, platform::json::Json::object())
            .value(std::to_string(app->pid()), std::int64_t{0});
    }
    // Whether the condition holds at every look until the application has refreshed `count`
    // more times; false once it fails, or when the refreshes do not come by the deadline. Two
    // refreshes: the application has acted on the machine as the held clock left it.
    bool holdsThroughAppRefreshes(const std::function<bool()>& condition, int count,
                                  std::chrono::milliseconds deadline) {
        const auto from = batteryReadsByApp();
        bool broke = false;
        const bool done = waitFor(
            [&] {
                broke = !condition();
                return broke || batteryReadsByApp() >= from + count;
            },
            deadline);
        return done && !broke && condition();
    }

    // Waits until the application has refreshed twice since the call and the condition holds:
    // where it settles once it has acted on the machine as it stands, passing states aside.
    bool settlesTo(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
        const auto from = batteryReadsByApp();
        return waitFor([&] { return batteryReadsByApp() >= from + 2 && condition(); }, deadline);
    }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
        return eventually(
            [&] {
                if (pump) pump();
                return condition();
            },
            deadline, 50ms);
    }

    void store(const char* name, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(name, std::move(value)).ok());
    }
    // What the application wrote, read from disk.
    std::optional<platform::Value> stored(const char* name) {
        platform::UserDefaults::resetAll();
        return platform::UserDefaults::standard().object(name);
    }
};

}  // namespace voltaro::testing
