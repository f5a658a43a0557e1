// Battery telemetry costs: one registry read into a BatteryStatus against the in-process
// simulated Mac (guards the 1 s popover cadence, aim < 50 µs; the second figure is the
// reader's own share without the simulator's transport), one isDifferent comparison
// (every refresh, aim < 1 µs), the main-thread half of one refresh (aim < 100 µs) and the
// history save of five full series (aim < 20 ms, off the main thread).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/telemetry/battery_history.h"
#include "app/telemetry/battery_registry_reader.h"
#include "app/telemetry/battery_service.h"
#include "platform/runtime.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"
#include "tests/telemetry/telemetry_fakes.h"

using namespace voltaro::telemetry;

namespace {

TypeCPortInfo charger() {
    TypeCPortInfo p;
    p.portNumber = 1;
    p.portTypeDescription = "USB-C";
    p.builtInPortType = 2;
    p.isActive = true;
    p.deviceVendorID = 1452;
    p.negotiatedVoltageMV = 20000;
    p.negotiatedCurrentMA = 4800;
    p.negotiatedPowerMW = 96000;
    p.transportsActive = {"CC"};
    p.transportsSupported = {"CC", "USB2", "USB3", "CIO", "DisplayPort"};
    p.powerOptions = {{5000, 3000, 15000, false}, {9000, 3000, 27000, false}, {20000, 4800, 96000, true}};
    return p;
}

BatteryStatus fullStatus(const platform::Clock& clock) {
    BatteryStatus s(clock);
    s.percentage = s.macOSPercentage = 76;
    s.hardwarePercentage = 75.8;
    s.hasBatterySample = true;
    s.voltage = 12.3;
    s.temperature = 31;
    s.amperage = 2100;
    s.power = 25.8;
    s.adapterInputPower = 45;
    s.systemLoadPower = 19.2;
    s.batteryChargePower = 25.8;
    s.hasLivePowerTelemetry = true;
    s.isPluggedIn = s.isCharging = true;
    s.hasPowerBreakdown = true;
    s.cpuPower = 6;
    s.gpuPower = 1.5;
    s.displayPower = 4;
    s.otherPower = 2.5;
    s.typeCPorts = {charger(), charger(), charger()};
    s.typeCPorts[1].portNumber = 2;
    s.typeCPorts[2].portNumber = 3;
    for (int i = 0; i < 12; ++i) {
        PowerChannelReading r;
        r.id = "Energy Model/channel" + std::to_string(i);
        r.name = "CPU Energy";
        r.watts = 1.0 + i;
        r.state = PowerChannelState::fresh;
        s.powerChannels.push_back(r);
    }
    return s;
}

void BM_RegistryReadIntoStatus(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    mac.ctl({"plug", "96W"});
    runtime.advance(std::chrono::seconds(10));
    platform::Backends backends = mac.backends(4242);
    for (auto _ : state) {
        auto status = readFromIOKit(*backends.registry, runtime.clock());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_RegistryReadIntoStatus);

// The reader's own share: the same entry's properties, already fetched, into a record.
void BM_StatusFromRegistryProperties(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    mac.ctl({"plug", "96W"});
    runtime.advance(std::chrono::seconds(10));
    platform::Backends backends = mac.backends(4242);
    auto entry = backends.registry->firstMatchingService(platform::iokit::kSmartBatteryClass);
    platform::Dictionary properties = backends.registry->properties(*entry).valueOr({});
    for (auto _ : state) {
        auto status = batteryStatusFromProperties(properties, runtime.clock());
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_StatusFromRegistryProperties);

void BM_IsDifferentEqualRecords(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    BatteryStatus a = fullStatus(runtime.clock());
    BatteryStatus b = a;
    for (auto _ : state) benchmark::DoNotOptimize(a.isDifferent(b));
}
BENCHMARK(BM_IsDifferentEqualRecords);

void BM_MainThreadPartOfRefresh(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    voltaro::testing::FakeRegistry registry;
    voltaro::testing::FakePowerEvents power;
    BatteryService::Options options;
    options.persistHistory = false;
    auto service = BatteryService::create(runtime, registry, power, options);
    runtime.runUntilIdle();
    BatteryStatus record = fullStatus(runtime.clock());
    // Full series, so each publication pays for its history append at the cap.
    for (int i = 0; i < 1800; ++i) {
        record.percentage = 20 + (i % 2) * 0.5;
        service->publishStatus(record);
    }
    runtime.runUntilIdle();
    int step = 0;
    for (auto _ : state) {
        record.percentage = 50 + (++step % 2) * 0.5;  // a change each time: publish and record
        record.timestamp = SampleTime::now(runtime.clock());
        service->completeRefresh(record, record, false, true);
        if (step % 256 == 0) {
            state.PauseTiming();
            runtime.runUntilIdle();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_MainThreadPartOfRefresh);

void BM_HistorySaveFiveFullSeries(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    HistorySeries series;
    for (int i = 0; i < 1800; ++i) {
        platform::Date at = platform::dateFromReferenceSeconds(800'000'000.0 + i * 30.123);
        series.level.push_back({at, 40 + i * 0.01});
        series.temperature.push_back({at, 30 + (i % 50) * 0.1});
        series.watts.push_back({at, 10 + (i % 70) * 0.37});
        series.capacity.push_back({at, 91.25 - i * 0.001});
        series.cycles.push_back({at, 200.0 + i});
    }
    HistoryFile file(sandbox.root() / "level-history.json");
    for (auto _ : state) benchmark::DoNotOptimize(file.save(series).ok());
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(*file.path()));
}
BENCHMARK(BM_HistorySaveFiveFullSeries)->Unit(benchmark::kMillisecond);

}  // namespace
