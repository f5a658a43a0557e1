// What the power-flow diagram is given across a load step, on the in-process simulated Mac and
// the virtual clock: the battery service bound as the application binds it (the instantaneous
// loop, the energy channels, the status enrichment), the popover open as the status item opens
// it, and every published display status turned into the diagram's figures. A total reaches the
// diagram only with its own split: "other hardware" never swells while the CPU catches up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/telemetry/instant_power_loop.h"
#include "app/telemetry/ioreport_energy_reader.h"
#include "app/telemetry/power_flow.h"
#include "app/telemetry/status_enrichment.h"
#include "platform/backends.h"
#include "platform/json.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;

// What the diagram draws of one published display status.
struct Shown {
    platform::Duration at;
    double load = 0;
    std::optional<double> cpu;
    std::optional<double> other;
    bool hasBreakdown = false;
};

struct StepCase {
    const char* name;
    std::vector<std::vector<std::string>> power;  // the machine's power state
    platform::Duration refreshOffset;             // charge control restarts the refresh timer this late
    platform::Duration stepPhase;                 // the step lands this long after a reading
};

void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class PowerFlowStepTest : public ::testing::TestWithParam<StepCase> {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    sim::InProcessMachine mac{runtime};
    platform::NotificationCenter center;
    std::unique_ptr<TypeCPortService> ports;
    std::shared_ptr<IOReportEnergyReader> energy;
    std::unique_ptr<EnergyBreakdownReader> breakdown;
    std::unique_ptr<InstantPowerReader> reader;
    std::shared_ptr<BatteryService> service;
    std::vector<Shown> shown;
    platform::Cancellable watching;
    platform::MonoTime opened;

    void SetUp() override {
        mac.install();
        ports = std::make_unique<TypeCPortService>(platform::iokit::registry(), runtime.clock());
        energy = IOReportEnergyReader::create(runtime);
        breakdown = std::make_unique<EnergyBreakdownReader>(runtime, energy);
        reader = std::make_unique<InstantPowerReader>(platform::iokit::registry(), platform::sysctl());
    }
    void TearDown() override {
        watching.cancel();
        service.reset();
        runtime.runUntilIdle();
    }
    void ctl(const std::vector<std::string>& args) {
        const auto result = mac.ctl(args);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
    }
    double machineCpuWatts() {
        return platform::json::Json::parse(mac.ctl({"state"}).standardOutput)["system"]["loadSplit"]["cpu"].get<double>();
    }
    // The service with the steps the application installs, the popover opened as the status
    // item opens it, and every display status it publishes recorded as the diagram draws it.
    void openPopover() {
        BatteryService::Options options;
        options.notificationCenter = &center;
        options.persistHistory = false;
        InstantPowerLoop::create(*reader, {})->install(options.steps);
        installEnergyBaselineReset(options.steps, energy);
        StatusEnrichment::install(
            options.steps, std::make_shared<StatusEnrichment>(runtime.clock(), *ports, *breakdown, [e = energy] {
                auto [channels, at] = e->lastAssessment();
                return StatusEnrichment::Assessment{std::move(channels), at};
            }));
        service = BatteryService::create(runtime, platform::iokit::registry(), platform::powerEvents(), options);
        runtime.runUntilIdle();
        service->start();
        service->beginPresentationTransition();
        service->setPanelOpen(true);
        service->endPresentationTransition();
        opened = runtime.now();
        watching = service->powerDisplay.sink([this](const PowerDisplayState& display) {
            const PowerFlowComponents components(display.status, permitsLiveValues(display.freshness));
            Shown s{runtime.now() - opened, components.flow.load.value_or(0), {}, {}, components.hasBreakdown};
            for (const auto& output : components.outputs) {
                if (output.node == PowerFlowNode::cpu) s.cpu = output.watts;
                if (output.node == PowerFlowNode::other) s.other = output.watts;
            }
            shown.push_back(s);
        });
    }
    void advanceInSteps(platform::Duration total) {
        for (platform::Duration passed{}; passed < total; passed += 50ms) runtime.advance(50ms);
    }
};

TEST_P(PowerFlowStepTest, OtherHardwareHoldsWhileTheCpuFollowsTheStep) {
    const StepCase& c = GetParam();
    for (const auto& command : c.power) ctl(command);
    ctl({"load", "cpu", "3"});
    openPopover();
    runtime.advance(c.refreshOffset);
    service->setTargetTrackingActive(true);  // the refresh timer starts again off the loop's beat
    runtime.advance(10s - c.refreshOffset + c.stepPhase);
    ASSERT_FALSE(shown.empty());
    const Shown before = shown.back();
    ASSERT_TRUE(before.hasBreakdown && before.other && before.cpu) << "no split before the step";

    const platform::Duration stepAt = runtime.now() - opened;
    ctl({"load", "cpu", "12"});
    const double cpuAfter = machineCpuWatts();
    const std::size_t first = shown.size();
    advanceInSteps(6s);
    const Shown after = shown.back();
    ASSERT_TRUE(after.hasBreakdown && after.other && after.cpu);
    ASSERT_GT(after.load, before.load + 5) << "the step never reached the diagram";

    // "Other hardware" stays between its values on either side of the step, within the split's
    // own tolerance: the whole change never lands in it while the CPU figure lags.
    const double bound = splitTolerance(before.load);
    const double low = std::min(*before.other, *after.other) - bound;
    const double high = std::max(*before.other, *after.other) + bound;
    std::optional<platform::Duration> cpuFollowedAt;
    for (std::size_t i = first; i < shown.size(); ++i) {
        const Shown& s = shown[i];
        const std::string at = std::to_string(platform::toSeconds(s.at - stepAt)) + " s after the step";
        ASSERT_TRUE(s.hasBreakdown && s.other) << at;
        EXPECT_GE(*s.other, low) << at << ", load " << s.load << ", CPU " << s.cpu.value_or(-1);
        EXPECT_LE(*s.other, high) << at << ", load " << s.load << ", CPU " << s.cpu.value_or(-1);
        if (!cpuFollowedAt && s.cpu && std::fabs(*s.cpu - cpuAfter) <= splitTolerance(cpuAfter)) cpuFollowedAt = s.at;
    }
    ASSERT_TRUE(cpuFollowedAt) << "the CPU figure never reached " << cpuAfter << " W";
    // Within the time a reading counts as fresh.
    EXPECT_LE(*cpuFollowedAt - stepAt, PowerDisplayPipeline::kFreshAge);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PowerFlowStepTest,
    ::testing::Values(StepCase{"OnBatteryEarlyInTheSecond", {{"unplug"}}, 0ms, 100ms},
                      StepCase{"OnBatteryLateInTheSecond", {{"unplug"}}, 0ms, 900ms},
                      StepCase{"OnBatteryRefreshOffTheBeat", {{"unplug"}}, 300ms, 500ms},
                      StepCase{"OnBatteryRefreshJustAfterTheLoop", {{"unplug"}}, 700ms, 800ms},
                      StepCase{"OnMainsFull", {{"plug", "96"}, {"set", "level", "100"}}, 300ms, 900ms}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voltaro::telemetry
