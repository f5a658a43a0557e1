// The instantaneous power path against the simulated Mac: the reader's figures are the ones the
// machine's state implies, and with the SMC's power keys unreadable the 1 s loop takes the
// privileged helper's figures (the helper's own service, in process, on the same machine).
#include <gtest/gtest.h>

#include "app/telemetry/instant_power_loop.h"
#include "helper/helper_service.h"
#include "helper/power_behavior_controller.h"
#include "helper/smc_controller.h"
#include "platform/json.h"
#include "platform/system_log.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;

constexpr double kToleranceWatts = 0.1;  // single-precision keys and mA × mV steps

class InstantPowerSimTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    sim::InProcessMachine mac{runtime};

    // The tests fetch the registry and sysctl from the platform functions, so the machine has to
    // be installed before a reader is built from them.
    void SetUp() override { mac.install(); }

    // A failed assertion here only returns from this helper. The calling test is marked as failed
    // but carries on with its next line.
    void ctl(const std::vector<std::string>& args) {
        const auto result = mac.ctl(args);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }
    platform::json::Json state() {
        const auto result = mac.ctl({"state"});
        return platform::json::Json::parse(result.standardOutput);
    }
    // The SMC calls the machine received since the last look, by command.
    struct SmcCalls {
        std::uint64_t keyInfo = 0, read = 0, total = 0;
    };
    // The machine's counters are running totals, so the difference from the previous look is
    // returned and the new totals are remembered. If reads stood at 5 and now stand at 10, the
    // result is 5 and the next look starts from 10. Call it once and drop the result to start a
    // fresh count.
    SmcCalls callsSinceLastLook() {
        const auto calls = state()["smcCalls"];
        SmcCalls now{calls["keyInfo"].get<std::uint64_t>(), calls["read"].get<std::uint64_t>(),
                     calls["total"].get<std::uint64_t>()};
        SmcCalls since{now.keyInfo - m_seen.keyInfo, now.read - m_seen.read, now.total - m_seen.total};
        m_seen = now;
        return since;
    }

    // The requests this process's links made to the machine so far.
    std::int64_t requests() {
        const auto byProcess = state()["requests"]["byProcess"];
        std::int64_t total = 0;
        for (const auto& [pid, count] : byProcess.items()) total += count.get<std::int64_t>();
        return total;
    }

private:
    SmcCalls m_seen;
};

// The commands run in order on a freshly installed machine, each as one argument list.
struct Scenario {
    const char* name;
    std::vector<std::vector<std::string>> commands;
};

// Inherits the plain fixture and adds only the parameter, so the scenarios share its setup and
// helpers.
class InstantPowerSimScenarioTest : public InstantPowerSimTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(InstantPowerSimScenarioTest, ReaderGivesWhatTheMachineStateImplies) {
    for (const auto& command : GetParam().commands) ctl(command);
    runtime.advance(3s);
    InstantPowerReader reader(platform::iokit::registry(), platform::sysctl());
    const auto reading = reader.readTelemetry();
    ASSERT_TRUE(reading);
    // The state is taken without advancing time after the reading, so both describe the same
    // moment.
    const auto s = state();
    const double adapter = s["adapter"]["inputPower"].get<double>();
    const double battery = s["battery"]["power"].get<double>();
    EXPECT_NEAR(reading->dcInWatts, adapter, kToleranceWatts);
    EXPECT_NEAR(reading->batteryWatts, battery, kToleranceWatts);
    if (s["adapter"]["connected"].get<bool>()) {
        EXPECT_GT(reading->dcInVolts, 0);
    } else {
        // On battery the battery delivers the whole load (on mains the charger's losses come in).
        EXPECT_DOUBLE_EQ(reading->dcInWatts, 0);
        // Discharge is negative, hence the sign change: with a 14 W load the battery reads about
        // -14 W.
        EXPECT_NEAR(-reading->batteryWatts, s["system"]["load"].get<double>(), 2 * kToleranceWatts);
    }
}

// The rows carry no expected figures, because the test takes them from the machine's own state.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstantPowerSimScenarioTest,
    ::testing::Values(Scenario{"OnBattery", {{"unplug"}, {"load", "14"}}},
                      Scenario{"OnBatteryHeavyLoad", {{"unplug"}, {"load", "35"}}},
                      Scenario{"Charging96W", {{"plug", "96"}, {"set", "level", "40"}, {"load", "20"}}},
                      Scenario{"Charging30W", {{"plug", "30"}, {"set", "level", "40"}, {"load", "12"}}},
                      Scenario{"FullOnMains", {{"plug", "96"}, {"set", "level", "100"}, {"load", "18"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One reader is kept through all the changes, so figures held over from an earlier reading would
// show up here.
TEST_F(InstantPowerSimTest, FiguresFollowLoadAndAdapterChanges) {
    InstantPowerReader reader(platform::iokit::registry(), platform::sysctl());
    ctl({"unplug"});
    ctl({"load", "10"});
    runtime.advance(2s);
    const auto light = reader.readTelemetry();
    ctl({"load", "30"});
    runtime.advance(2s);
    const auto heavy = reader.readTelemetry();
    ctl({"plug", "96"});
    runtime.advance(2s);
    const auto mains = reader.readTelemetry();
    ASSERT_TRUE(light && heavy && mains);
    // The load goes from 10 W to 30 W on battery, so the battery figure must move from about -10
    // to about -30, a difference of -20.
    EXPECT_NEAR(heavy->batteryWatts - light->batteryWatts, -20, 1.0);
    EXPECT_DOUBLE_EQ(light->dcInWatts, 0);
    // The 30 W load is still on when the adapter is plugged in, so the adapter must deliver at
    // least that much.
    EXPECT_GT(mains->dcInWatts, 30 - kToleranceWatts);
    EXPECT_NEAR(mains->dcInWatts, state()["adapter"]["inputPower"].get<double>(), kToleranceWatts);
}

TEST_F(InstantPowerSimTest, EachKeyIsOneCallOnceItsInfoIsKnown) {
    ctl({"plug", "96"});
    runtime.advance(2s);
    InstantPowerReader reader(platform::iokit::registry(), platform::sysctl());
    // Apple silicon reads "PDTR", "VD0R", "ID0R", "B0AC" and "B0AV", all in one request once
    // their sizes are known (the sizes not known yet in one request before).
    constexpr std::uint64_t kKeys = 5;
    struct Step {
        const char* name;
        std::vector<std::vector<std::string>> before;
        bool plausible;
        std::uint64_t keyInfo, read;
        std::int64_t requests;
    };
    const Step steps[] = {
        // The connection is opened (the match and the open) and the architecture asked.
        {"first reading asks each key's info once", {}, true, kKeys, kKeys, 5},
        {"later readings are one read per key", {}, true, 0, kKeys, 1},
        {"again", {}, true, 0, kKeys, 1},
        // "VD0R" fails its read: every key's info is forgotten after the reading.
        {"a failed read", {{"fault", "missing-key:VD0R", "on"}}, true, 0, kKeys, 1},
        {"after the failed read", {}, true, kKeys, kKeys - 1, 2},
        {"key back", {{"fault", "missing-key:VD0R", "off"}}, true, 1, kKeys, 2},
        {"settled", {}, true, 0, kKeys, 1},
        // Every call fails: the reads forget the infos, then "PBAT" fails its info; the reading
        // is implausible and the connection is closed.
        {"failing controller", {{"fault", "smc-call-fails", "on"}}, false, 1, kKeys, 3},
        {"reopened connection", {{"fault", "smc-call-fails", "off"}}, true, kKeys, kKeys, 5},
        {"settled again", {}, true, 0, kKeys, 1},
    };
    callsSinceLastLook();
    for (const auto& step : steps) {
        for (const auto& command : step.before) ctl(command);
        const auto requestsBefore = requests();
        EXPECT_EQ(reader.readTelemetry().has_value(), step.plausible) << step.name;
        EXPECT_EQ(requests() - requestsBefore, step.requests) << step.name;
        const auto calls = callsSinceLastLook();
        EXPECT_EQ(calls.keyInfo, step.keyInfo) << step.name;
        EXPECT_EQ(calls.read, step.read) << step.name;
        EXPECT_EQ(calls.total, step.keyInfo + step.read) << step.name;
    }
}

// The whole loop: battery service, instantaneous loop and the helper's service on one machine.
class InstantPowerSimLoopTest : public InstantPowerSimTest {
protected:
    // Declaration order matters: the power controller refers to the SMC controller and the service
    // to both, so destruction in reverse order takes the service first.
    std::unique_ptr<helper::SMCController> helperSmc;
    std::unique_ptr<helper::PowerBehaviorController> helperPower;
    std::shared_ptr<helper::HelperService> helperService;
    std::unique_ptr<InstantPowerReader> reader;
    std::shared_ptr<BatteryService> service;
    // Counts how often the loop asks for the helper, so zero means the reader's own figures were
    // enough.
    int helperCalls = 0;

    void SetUp() override {
        InstantPowerSimTest::SetUp();
        helperSmc = std::make_unique<helper::SMCController>(runtime);
        helperPower = std::make_unique<helper::PowerBehaviorController>(
            runtime, *helperSmc, platform::powerEvents(), platform::iokit::registry(),
            sandbox.systemRoot() / "Library/Application Support/Voltaro");
        helperService =
            std::make_shared<helper::HelperService>(runtime, *helperSmc, *helperPower, platform::darwinNotify(), [] {});
        reader = std::make_unique<InstantPowerReader>(platform::iokit::registry(), platform::sysctl());
        // The callback captures the fixture, so nothing may call it after the fixture is gone; the
        // teardown stops the battery service first.
        auto toHelper = InstantPowerLoop::helperFallback([this]() -> std::shared_ptr<helper::HelperProtocol> {
            ++helperCalls;
            return helperService;
        });
        auto loop = InstantPowerLoop::create(*reader, std::move(toHelper));
        BatteryService::Options options;
        options.persistHistory = false;
        // The loop puts itself into the options, so this has to come before the battery service is
        // created from them.
        loop->install(options.steps);
        service = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
        runtime.runUntilIdle();
    }
    // The battery service is released first and the remaining queued work then runs while the
    // reader, the helper objects and the machine still exist.
    void TearDown() override {
        service.reset();
        runtime.runUntilIdle();
    }
};

TEST_F(InstantPowerSimLoopTest, OpenPopoverFollowsTheMachineEverySecond) {
    ctl({"plug", "96"});
    ctl({"set", "level", "40"});
    service->setPanelOpen(true);
    ctl({"load", "25"});
    runtime.advance(3s);
    const auto s = state();
    EXPECT_NEAR(service->status.get().adapterInputPower, s["adapter"]["inputPower"].get<double>(), 0.5);
    EXPECT_NEAR(service->status.get().batteryChargePower, s["battery"]["power"].get<double>(), 0.5);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    EXPECT_EQ(helperCalls, 0);
}

// The helper's SMC controller must also remember a key's info, but not its value: repeated
// questions cost one read each, and a change of the key is seen at once.
TEST_F(InstantPowerSimLoopTest, HelperChargingStateIsOneSmcCallOnceTheKeyIsKnown) {
    // Empty means that the helper reported failure or did not answer. The reply writes to a local
    // variable through a reference, so the runtime has to run idle before the function returns.
    auto chargingState = [&] {
        std::optional<bool> enabled;
        helperService->getChargingState([&](bool ok, bool chargingEnabled, std::string) {
            if (ok) enabled = chargingEnabled;
        });
        runtime.runUntilIdle();
        return enabled;
    };
    // This first question lets the controller learn the key's info; its calls are then dropped
    // from the count.
    ASSERT_EQ(chargingState(), std::optional<bool>(true));
    callsSinceLastLook();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(chargingState(), std::optional<bool>(true));
        const auto calls = callsSinceLastLook();
        EXPECT_EQ(calls.total, 1u) << "call " << i;
        EXPECT_EQ(calls.read, 1u) << "call " << i;
    }
    // Writing the key behind the helper's back shows that the answer comes from the controller
    // each time.
    ctl({"smc", "write", "CH0B", "02"});
    EXPECT_EQ(chargingState(), std::optional<bool>(false));
}

TEST_F(InstantPowerSimLoopTest, UnreadablePowerKeysHandTheLoopToTheHelper) {
    ctl({"plug", "96"});
    ctl({"set", "level", "40"});
    ctl({"load", "20"});
    // All three keys are needed to make the reader fail on both counts: without "PDTR" there is no
    // adapter figure, without "B0AC" there is no product, and without "PBAT" there is no fallback
    // for it.
    for (const char* key : {"PDTR", "B0AC", "PBAT"}) ctl({"fault", std::string("missing-key:") + key, "on"});
    service->setPanelOpen(true);
    runtime.advance(3s);
    // Three seconds of virtual time at one step per second must bring at least three requests.
    EXPECT_GE(helperCalls, 3);
    // The helper takes the adapter figure from "PSTR" and the battery's from "PDBR" when the
    // keys the application reads are gone.
    const auto s = state();
    const auto& status = service->status.get();
    EXPECT_TRUE(status.hasLivePowerTelemetry);
    // The expected value is the system load, not the adapter's input power as in the other tests,
    // because this figure comes from "PSTR".
    EXPECT_NEAR(status.adapterInputPower, s["system"]["load"].get<double>(), 0.5);
    EXPECT_NEAR(status.batteryChargePower, s["battery"]["power"].get<double>(), 0.5);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
}

// Uses its own machine in place of the fixture, which would build the default one. The machine is
// not installed, so the reader gets its registry and sysctl directly from the backends, which have
// to stay alive as long as the reader.
TEST(InstantPowerSimIntelTest, IntelMachineReadsBatteryPowerFromPBAT) {
    // The Intel machine stores "B0AC" high byte first and has no "B0AV": the reader must not
    // take them, and "PBAT" gives the battery power.
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime, *sim::presetNamed("intel"));
    ASSERT_EQ(mac.ctl({"unplug"}).exitCode, 0);
    ASSERT_EQ(mac.ctl({"load", "18"}).exitCode, 0);
    runtime.advance(2s);
    const platform::Backends backends = mac.backends(1);
    InstantPowerReader reader(*backends.registry, *backends.sysctl);
    const auto reading = reader.readTelemetry();
    ASSERT_TRUE(reading);
    const auto state = platform::json::Json::parse(mac.ctl({"state"}).standardOutput);
    EXPECT_NEAR(reading->batteryWatts, state["battery"]["power"].get<double>(), kToleranceWatts);
    EXPECT_DOUBLE_EQ(reading->dcInWatts, 0);
}

TEST_F(InstantPowerSimTest, SharedLoopReadsThroughTheInstalledMachine) {
    BatteryService::Options options;
    options.persistHistory = false;
    // The helper source returns a null pointer, so fresh figures can only come from the shared
    // loop's own reading of the installed machine.
    InstantPowerLoop::installShared(options.steps, [] { return std::shared_ptr<helper::HelperProtocol>(); });
    auto service = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
    ctl({"unplug"});
    ctl({"load", "16"});
    service->setPanelOpen(true);
    runtime.advance(3s);
    EXPECT_NEAR(service->status.get().batteryChargePower, state()["battery"]["power"].get<double>(), 0.5);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    // As in the loop fixture's teardown, the service is released and its remaining work runs while
    // the machine still exists.
    service.reset();
    runtime.runUntilIdle();
}

}  // namespace
}  // namespace voltaro::telemetry
