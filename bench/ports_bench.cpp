// The USB-C ports' costs, each beside a bare reference in the same run. One readPorts() on the
// default machine (charger on MagSafe, a device on a USB-C port) in process (aim under 300 µs)
// and over the daemon's socket (reported only: it runs at most every 5 s on "com.voltaro.battery",
// off the main thread); the bare reference makes the same registry calls (match, properties,
// parent, children, conformance, paths) and builds nothing. One readOutboundWatts() in process
// (aim under 100 µs) beside a bare one-key read of "PowerOutDetails". One applyTypeCPortsIfDue()
// answered from the cache (aim under 10 µs) beside a bare copy of the cached list.
#include <benchmark/benchmark.h>

#include "app/telemetry/status_enrichment.h"
#include "platform/backends.h"
#include "platform/sim/sim_backends.h"
#include "sim/in_process_machine.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using namespace voltaro::telemetry;
namespace iokit = platform::iokit;

// voltaro-sim in a sandbox with its backends installed: a charger and a device attached.
class SimDaemon {
public:
    SimDaemon() {
        m_process = voltaro::testing::startSimulator(m_sandbox.root() / "sim.log");
        if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); })) return;
        voltaro::testing::simulatorCtl({"plug", "96"});
        voltaro::testing::simulatorCtl({"device", "attach", "1", "4.5", "iPhone"});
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

void prepare(sim::InProcessMachine& mac) {
    mac.ctl({"plug", "96"});
    mac.ctl({"device", "attach", "1", "4.5", "iPhone"});
}

// The registry calls the reader makes, each node read once, nothing interpreted: the floor the
// reader stands on.
std::size_t bareWalk(iokit::Registry& r) {
    std::size_t touched = 0;
    static const std::vector<const char*> kTransports = {"IOPortTransportComponentCCUSBPDSOP",
                                                         "IOPortTransportStateDisplayPort", "IOPortTransportStateUSB2"};
    auto conforms = [&](iokit::EntryId e, const std::vector<const char*>& classes) {
        for (const char* c : classes) touched += r.conformsTo(e, c);
    };
    auto transports = r.matchingServices("IOPortTransportStateCC");
    for (iokit::EntryId t : transports.valueOr({})) {
        touched += r.properties(t).ok();
        for (iokit::EntryId c : r.children(t)) {
            touched += r.properties(c).ok();
            conforms(c, kTransports);
        }
        auto port = r.parent(t);
        if (!port) continue;
        touched += r.properties(*port).ok();
        for (iokit::EntryId feature : r.children(*port)) {
            if (feature != t) touched += r.properties(feature).ok();
            conforms(feature, kTransports);
            conforms(feature, {"IOPortFeaturePowerIn", "IOPortFeaturePowerOut"});
            for (iokit::EntryId source : r.children(feature)) {
                touched += r.conformsTo(source, "IOPortFeaturePowerSource");
                touched += r.properties(source).ok();
            }
        }
    }
    for (iokit::EntryId d : r.matchingServices("IOUSBHostDevice").valueOr({})) {
        touched += r.properties(d).ok();
        touched += r.path(d).has_value();
    }
    return touched;
}

void BM_ReadPortsInProcess(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    prepare(mac);
    platform::Backends backends = mac.backends(4242);
    TypeCPortService service(*backends.registry, runtime.clock());
    for (auto _ : state) {
        auto ports = service.readPorts();
        benchmark::DoNotOptimize(ports);
        if (ports.size() != 4) return state.SkipWithError("not four ports");
    }
}
BENCHMARK(BM_ReadPortsInProcess)->Unit(benchmark::kMicrosecond);

void BM_BareRegistryWalkInProcess(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    prepare(mac);
    platform::Backends backends = mac.backends(4242);
    for (auto _ : state) benchmark::DoNotOptimize(bareWalk(*backends.registry));
}
BENCHMARK(BM_BareRegistryWalkInProcess)->Unit(benchmark::kMicrosecond);

void BM_ReadPortsOverSocket(benchmark::State& state) {
    SimDaemon daemon;
    if (!daemon.ok()) return state.SkipWithError("the simulator did not start");
    TypeCPortService service(iokit::registry(), platform::SystemClock::instance());
    for (auto _ : state) {
        auto ports = service.readPorts();
        benchmark::DoNotOptimize(ports);
        if (ports.size() != 4) return state.SkipWithError("not four ports");
    }
}
BENCHMARK(BM_ReadPortsOverSocket)->Unit(benchmark::kMillisecond);

void BM_BareRegistryWalkOverSocket(benchmark::State& state) {
    SimDaemon daemon;
    if (!daemon.ok()) return state.SkipWithError("the simulator did not start");
    for (auto _ : state) benchmark::DoNotOptimize(bareWalk(iokit::registry()));
}
BENCHMARK(BM_BareRegistryWalkOverSocket)->Unit(benchmark::kMillisecond);

void BM_ReadOutboundWattsInProcess(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    prepare(mac);
    platform::Backends backends = mac.backends(4242);
    TypeCPortService service(*backends.registry, runtime.clock());
    const auto ports = service.readPorts();
    for (auto _ : state) {
        auto watts = service.readOutboundWatts(ports);
        benchmark::DoNotOptimize(watts);
        if (watts.empty()) return state.SkipWithError("nothing measured");
    }
}
BENCHMARK(BM_ReadOutboundWattsInProcess)->Unit(benchmark::kMicrosecond);

void BM_BarePowerOutDetailsReadInProcess(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    prepare(mac);
    platform::Backends backends = mac.backends(4242);
    for (auto _ : state) {
        auto battery = backends.registry->firstMatchingService(iokit::kSmartBatteryClass);
        auto details = backends.registry->property(*battery, "PowerOutDetails");
        benchmark::DoNotOptimize(details);
    }
}
BENCHMARK(BM_BarePowerOutDetailsReadInProcess)->Unit(benchmark::kMicrosecond);

// The cached path: the list is copied and its output attached. The measured-output read is
// the same registry read as above; the benchmark keeps it (it is part of every cached call).
void BM_ApplyTypeCPortsIfDueFromCache(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    prepare(mac);
    platform::Backends backends = mac.backends(4242);
    TypeCPortService service(*backends.registry, runtime.clock());
    auto channels = IOReportEnergyReader::create(runtime);
    EnergyBreakdownReader breakdown(runtime, channels);
    StatusEnrichment enrichment(runtime.clock(), service, breakdown, {});
    BatteryStatus record(runtime.clock());
    enrichment.applyTypeCPortsIfDue(record);  // the read that fills the cache
    for (auto _ : state) {
        enrichment.applyTypeCPortsIfDue(record);
        benchmark::DoNotOptimize(record.typeCPorts);
    }
}
BENCHMARK(BM_ApplyTypeCPortsIfDueFromCache)->Unit(benchmark::kMicrosecond);

// The same without the output: what a bare cache (a copy under a lock) costs.
void BM_BareCachedListCopy(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    prepare(mac);
    platform::Backends backends = mac.backends(4242);
    TypeCPortService service(*backends.registry, runtime.clock());
    const auto cached = service.readPorts();
    std::mutex lock;
    for (auto _ : state) {
        std::vector<TypeCPortInfo> copy;
        {
            std::lock_guard guard(lock);
            copy = cached;
        }
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_BareCachedListCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
