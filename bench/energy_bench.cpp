// The energy telemetry's costs. One readPower() through the energy-reporting stand-in in
// process (aim under 100 µs) and over the daemon's socket (under 1 ms: the battery service's
// refresh waits for it on the main thread); one currentBreakdown() with cached CPU-time shares
// (under 50 µs) and with a fresh listing of 100 simulated processes over the socket (under 5 ms,
// at most once a second on the main thread); one HighPowerAppService sample of 100 processes
// over the socket (under 10 ms, every 3 s while the popover is open). The virtual clock paces
// the readers (outside the timed region); the machine's work and the socket are real.
#include <benchmark/benchmark.h>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/energy_breakdown_reader.h"
#include "app/telemetry/high_power_app_service.h"
#include "app/telemetry/ioreport_energy_reader.h"
#include "platform/backends.h"
#include "platform/sim/sim_backends.h"
#include "sim/in_process_machine.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using namespace voltaro::telemetry;

constexpr int kProcesses = 100;

// voltaro-sim in a sandbox with its backends installed, grown to kProcesses processes.
class SimDaemon {
public:
    explicit SimDaemon(const std::string& preset) {
        m_process = voltaro::testing::startSimulator(m_sandbox.root() / "sim.log", {"--machine", preset});
        if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); })) return;
        auto state = voltaro::testing::simulatorCtl({"state"});
        for (auto n = (*state)["processes"].size(); n < kProcesses; ++n)
            voltaro::testing::simulatorCtl(
                {"proc", "start", "/usr/libexec/worker" + std::to_string(n), "0.2", "--responsible", "1"});
        m_previous = platform::currentBackends();
        m_ok = static_cast<bool>(platform::sim::installBackends());
    }
    ~SimDaemon() {
        if (m_previous) platform::installBackends(*m_previous);
        if (m_process) m_process->stop();
    }
    bool ok() const { return m_ok; }

private:
    voltaro::testing::Sandbox m_sandbox;
    std::unique_ptr<voltaro::testing::Process> m_process;
    std::optional<platform::Backends> m_previous;
    bool m_ok = false;
};

std::shared_ptr<IOReportEnergyReader> probedReader(platform::VirtualRuntime& runtime) {
    auto reader = IOReportEnergyReader::create(runtime);
    reader->startProbeIfNeeded();
    runtime.runUntilIdle();
    return reader;
}

void readPowerLoop(benchmark::State& state, platform::VirtualRuntime& runtime, IOReportEnergyReader& reader) {
    if (reader.state() != EnergyChannelAvailability::live) return state.SkipWithError("the counters are not live");
    for (auto _ : state) {
        state.PauseTiming();
        runtime.advance(600ms);  // past the 0.5 s refusal
        state.ResumeTiming();
        auto snapshot = reader.readPower();
        benchmark::DoNotOptimize(snapshot);
        if (!snapshot) return state.SkipWithError("no snapshot");
    }
}

void BM_ReadPowerInProcess(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    mac.install();
    auto reader = probedReader(runtime);
    readPowerLoop(state, runtime, *reader);
}
BENCHMARK(BM_ReadPowerInProcess)->Unit(benchmark::kMicrosecond);

void BM_ReadPowerOverSocket(benchmark::State& state) {
    SimDaemon daemon("apple-silicon");
    if (!daemon.ok()) return state.SkipWithError("the simulator did not start");
    platform::VirtualRuntime runtime;
    auto reader = probedReader(runtime);
    readPowerLoop(state, runtime, *reader);
}
BENCHMARK(BM_ReadPowerOverSocket)->Unit(benchmark::kMicrosecond);

// Intel: no channels, so every breakdown is the estimate from the CPU-time shares.
void BM_BreakdownCachedShares(benchmark::State& state) {
    SimDaemon daemon("intel");
    if (!daemon.ok()) return state.SkipWithError("the simulator did not start");
    platform::VirtualRuntime runtime;
    EnergyBreakdownReader reader(runtime, probedReader(runtime));
    reader.currentBreakdown(12);
    runtime.advance(1s);
    reader.currentBreakdown(12);  // the shares, reused from here on
    for (auto _ : state) benchmark::DoNotOptimize(reader.currentBreakdown(12));
}
BENCHMARK(BM_BreakdownCachedShares)->Unit(benchmark::kMicrosecond);

void BM_BreakdownFreshListing(benchmark::State& state) {
    SimDaemon daemon("intel");
    if (!daemon.ok()) return state.SkipWithError("the simulator did not start");
    platform::VirtualRuntime runtime;
    EnergyBreakdownReader reader(runtime, probedReader(runtime));
    for (auto _ : state) {
        state.PauseTiming();
        runtime.advance(1s);  // the shares are due again
        state.ResumeTiming();
        benchmark::DoNotOptimize(reader.currentBreakdown(12));
    }
}
BENCHMARK(BM_BreakdownFreshListing)->Unit(benchmark::kMillisecond);

void BM_HighPowerSample(benchmark::State& state) {
    SimDaemon daemon("apple-silicon");
    if (!daemon.ok()) return state.SkipWithError("the simulator did not start");
    platform::VirtualRuntime runtime;
    voltaro::core::AppLogger logger(&runtime, std::filesystem::temp_directory_path() / "voltaro-bench-logs");
    voltaro::core::SettingsManager settings(platform::UserDefaults::kStandardDomain, logger);
    auto service = HighPowerAppService::create(runtime, settings, platform::workspace());
    service->refreshOnce();
    runtime.runUntilIdle();
    runtime.advance(2s);  // the one-shot renews the baseline
    for (auto _ : state) {
        state.PauseTiming();
        runtime.advance(3s);
        state.ResumeTiming();
        service->refreshOnce();  // a sample at once: read, build, smooth and publish
        runtime.runUntilIdle();
    }
    if (!service->hasMeasurement.get()) state.SkipWithError("nothing was published");
}
BENCHMARK(BM_HighPowerSample)->Unit(benchmark::kMillisecond);

}  // namespace
