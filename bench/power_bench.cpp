// The live power path: one instantaneous SMC reading against the in-process simulator (the
// 1 s loop's cost per second, aim under 30 µs), one power-flow derivation (every diagram
// redraw, aim under 5 µs) and one display pipeline step (every reading, aim under 5 µs).
// The read is measured twice: through the simulator's backends as the application meets them
// (each struct call is a request to the machine service), and straight on the machine's SMC,
// which leaves the reader's own cost.
#include <benchmark/benchmark.h>

#include "app/telemetry/instant_power_reader.h"
#include "app/telemetry/power_display_pipeline.h"
#include "app/telemetry/power_flow.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"
#include "sim/machine.h"

namespace {

using namespace voltaro::telemetry;
using platform::iokit::EntryId;
using platform::iokit::IOReturn;

// The machine's SMC without the service protocol in between.
class DirectSmcClient final : public platform::iokit::UserClient {
public:
    // Keeps a reference, so the machine must outlive every client made from it.
    explicit DirectSmcClient(sim::Machine& machine) : m_machine(machine) {}
    // Ignores the selector: every struct call is taken as an SMC call, whatever number the caller
    // passes. The spans are copied through two whole records, because the machine works on records
    // rather than raw bytes.
    IOReturn callStructMethod(std::uint32_t, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t> output) override {
        platform::smc::CallRecord request;
        platform::smc::CallRecord reply;
        // The length comes from the input, so a caller may pass at most one record's worth of
        // bytes.
        std::copy(input.begin(), input.end(), request.bytes.begin());
        const IOReturn r = m_machine.smcCall(request, reply);
        // The whole reply is copied back even when the call returns an error, so the output must
        // have room for a full record.
        std::copy(reply.bytes.begin(), reply.bytes.end(), output.begin());
        return r;
    }
    IOReturn callScalarMethod(std::uint32_t, std::span<const std::uint64_t>, std::vector<std::uint64_t>*,
                              std::uint32_t) override {
        return platform::iokit::kIOReturnUnsupported;
    }

private:
    sim::Machine& m_machine;
};

// Forwards each lookup to the machine by a plain function call; only open() adds something of its
// own, the direct SMC client.
class DirectSmcRegistry final : public platform::iokit::Registry {
public:
    explicit DirectSmcRegistry(sim::Machine& machine) : m_machine(machine) {}
    platform::Result<std::vector<EntryId>> matchingServices(std::string_view className) override {
        return m_machine.matchingServices(className);
    }
    platform::Result<platform::Dictionary> properties(EntryId entry) override { return m_machine.properties(entry); }
    std::optional<EntryId> parent(EntryId entry) override { return m_machine.parent(entry); }
    std::vector<EntryId> children(EntryId entry) override { return m_machine.children(entry); }
    std::optional<std::string> className(EntryId entry) override { return m_machine.className(entry); }
    // The entry and the connection type are not looked at: any open succeeds and yields an SMC
    // client, which the caller owns.
    platform::Result<std::unique_ptr<platform::iokit::UserClient>> open(EntryId, std::uint32_t) override {
        return std::unique_ptr<platform::iokit::UserClient>(std::make_unique<DirectSmcClient>(m_machine));
    }

private:
    sim::Machine& m_machine;
};

class DirectSysctl final : public platform::Sysctl {
public:
    explicit DirectSysctl(sim::Machine& machine) : m_machine(machine) {}
    platform::Result<platform::Value> value(std::string_view name) override { return m_machine.sysctl(name); }

private:
    sim::Machine& m_machine;
};

// A fixed charging sample whose figures agree: 61.5 W in equals 24.0 W to the battery plus 37.5 W
// of load, and the 12.7 W SoC figure is 9.5 W CPU plus 3.2 W GPU.
BatteryStatus pluggedInWithBreakdown() {
    BatteryStatus s;
    s.isPluggedIn = true;
    s.hasLivePowerTelemetry = true;
    s.adapterInputPower = 61.5;
    s.batteryChargePower = 24.0;
    s.systemLoadPower = 37.5;
    s.hasPowerBreakdown = true;
    s.cpuPower = 9.5;
    s.hasCPUPower = true;
    s.gpuPower = 3.2;
    s.hasGPUPower = true;
    s.socPower = 12.7;
    s.hasSoCPower = true;
    s.displayPower = 4.1;
    s.hasDisplayPower = true;
    s.usbPower = 1.3;
    s.hasUSBPower = true;
    s.otherPower = 6.0;
    TypeCPortInfo port;
    port.portNumber = 2;
    port.portTypeDescription = "USB-C";
    port.measuredOutboundWatts = 4.5;
    // Two copies of one port, so the second needs its own number to stay distinct; together they
    // draw 9 W.
    s.typeCPorts = {port, port};
    s.typeCPorts[1].portNumber = 3;
    return s;
}

void BM_InstantPowerRead(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    mac.ctl({"plug", "96"});
    platform::Backends backends = mac.backends(1);
    InstantPowerReader reader(*backends.registry, *backends.sysctl);
    // One read is tried before the timing starts, so an empty result ends the run with an error
    // instead of being timed as a fast read.
    if (!reader.readTelemetry()) {
        state.SkipWithError("the simulator gave no instantaneous reading");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(reader.readTelemetry());
}
BENCHMARK(BM_InstantPowerRead);

void BM_InstantPowerReadDirectSmc(benchmark::State& state) {
    sim::Machine machine;
    machine.plug(96);
    // Lets the model run for one simulated second with the adapter connected before the first
    // read.
    machine.advance(1);
    // The registry and the sysctl wrap the same machine, so the reader sees one consistent state
    // through both. The machine is declared first and is therefore destroyed last.
    DirectSmcRegistry registry(machine);
    DirectSysctl sysctl(machine);
    InstantPowerReader reader(registry, sysctl);
    if (!reader.readTelemetry()) {
        state.SkipWithError("the machine gave no instantaneous reading");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(reader.readTelemetry());
}
BENCHMARK(BM_InstantPowerReadDirectSmc);

void BM_PowerFlowDerivation(benchmark::State& state) {
    const BatteryStatus status = pluggedInWithBreakdown();
    for (auto _ : state) {
        // Built anew in each pass, so the timing covers the derivation as well as the list of
        // visible outputs.
        PowerFlowComponents components(status, true);
        benchmark::DoNotOptimize(components.visibleOutputs());
    }
}
BENCHMARK(BM_PowerFlowDerivation);

void BM_DisplayPipelineStep(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    BatteryStatus sample = pluggedInWithBreakdown();
    // Lives outside the loop: each step meets the state left by the earlier readings, as in a
    // running display.
    PowerDisplayPipeline pipeline;
    // Only the starting point comes from the virtual clock; the loop then moves this copy by hand
    // and the runtime itself stands still.
    SampleTime at = SampleTime::now(runtime.clock());
    double adapter = 61.5;
    for (auto _ : state) {
        // A new reading and a new breakdown a second later, as the open popover delivers them.
        at.mono += std::chrono::seconds(1);
        // Both clocks move by the same second, so the monotonic and wall times never drift apart.
        at.wall += std::chrono::seconds(1);
        // A sawtooth that gives each step a changed input: 61.5 climbs by 1.5 to 70.5, drops to
        // 55, then climbs to 71.5 (70 is not above 70) before dropping again.
        adapter = adapter > 70 ? 55 : adapter + 1.5;
        sample.adapterInputPower = adapter;
        // Charge power stays at 24 W, so the load takes up the whole change and the split still
        // adds up: 55 W in gives 31 W of load.
        sample.systemLoadPower = adapter - sample.batteryChargePower;
        sample.powerBreakdownSampleAt = at;
        // The same sample serves as both status arguments.
        benchmark::DoNotOptimize(pipeline.update(sample, sample, at));
    }
}
BENCHMARK(BM_DisplayPipelineStep);

}  // namespace
