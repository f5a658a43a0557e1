// Battery telemetry costs: one registry read into a BatteryStatus against the in-process
// simulated Mac (guards the 1 s popover cadence, aim < 50 µs; the second figure is the
// reader's own share without the simulator's transport), one isDifferent comparison
// (every refresh, aim < 1 µs), the main-thread half of one refresh (aim < 100 µs) and the
// history save of five full series (aim < 20 ms, off the main thread). The history encode is
// measured beside a bare snprintf writer of the same layout in the same run (aim: within 2x),
// and the process's private memory after ten saves of a full history beside that with a fresh
// one saved (aim: within 1.5x; run it alone, --benchmark_filter=HistoryPrivateMemory, so no
// other benchmark's heap is counted).
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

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
        service->completeRefresh(static_cast<std::uint64_t>(step), record, record, false, true);
        if (step % 256 == 0) {
            state.PauseTiming();
            runtime.runUntilIdle();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_MainThreadPartOfRefresh);

HistorySeries fullHistory() {
    HistorySeries series;
    for (int i = 0; i < 1800; ++i) {
        platform::Date at = platform::dateFromReferenceSeconds(800'000'000.0 + i * 30.123);
        series.level.push_back({at, 40 + i * 0.01});
        series.temperature.push_back({at, 30 + (i % 50) * 0.1});
        series.watts.push_back({at, 10 + (i % 70) * 0.37});
        series.capacity.push_back({at, 91.25 - i * 0.001});
        series.cycles.push_back({at, 200.0 + i});
    }
    return series;
}

void BM_HistoryEncodeFiveFullSeries(benchmark::State& state) {
    const HistorySeries series = fullHistory();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = HistoryCodec::encode(series);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryEncodeFiveFullSeries)->Unit(benchmark::kMicrosecond);

// The bare reference: the same five arrays of points written with snprintf ("%.17g") into one
// string.
template <class Sample>
void appendSeriesBare(std::string& out, const char* key, const char* valueKey, const std::vector<Sample>& series) {
    char buffer[96];
    out += '"';
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < series.size(); ++i) {
        int n = std::snprintf(buffer, sizeof buffer, "%s{\"at\":%.17g,\"%s\":%.17g}", i ? "," : "",
                              platform::secondsSinceReferenceDate(series[i].at), valueKey, series[i].sampleValue());
        out.append(buffer, static_cast<std::size_t>(n));
    }
    out += ']';
}

void BM_HistoryEncodeBareSnprintfReference(benchmark::State& state) {
    const HistorySeries series = fullHistory();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = "{";
        appendSeriesBare(out, "level", "percentage", series.level);
        out += ',';
        appendSeriesBare(out, "temperature", "value", series.temperature);
        out += ',';
        appendSeriesBare(out, "watts", "value", series.watts);
        out += ',';
        appendSeriesBare(out, "capacity", "value", series.capacity);
        out += ',';
        appendSeriesBare(out, "cycles", "value", series.cycles);
        out += '}';
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryEncodeBareSnprintfReference)->Unit(benchmark::kMicrosecond);

// A faster bare reference: the same layout with std::to_chars (shortest digits) per number.
template <class Sample>
void appendSeriesToChars(std::string& out, const char* key, const char* valueKey, const std::vector<Sample>& series) {
    char buffer[40];
    out += '"';
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < series.size(); ++i) {
        out += i ? ",{\"at\":" : "{\"at\":";
        out.append(
            buffer,
            std::to_chars(buffer, buffer + sizeof buffer, platform::secondsSinceReferenceDate(series[i].at)).ptr);
        out += ",\"";
        out += valueKey;
        out += "\":";
        out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, series[i].sampleValue()).ptr);
        out += '}';
    }
    out += ']';
}

void BM_HistoryEncodeBareToCharsReference(benchmark::State& state) {
    const HistorySeries series = fullHistory();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = "{";
        out.reserve(400 * 1024);
        appendSeriesToChars(out, "level", "percentage", series.level);
        out += ',';
        appendSeriesToChars(out, "temperature", "value", series.temperature);
        out += ',';
        appendSeriesToChars(out, "watts", "value", series.watts);
        out += ',';
        appendSeriesToChars(out, "capacity", "value", series.capacity);
        out += ',';
        appendSeriesToChars(out, "cycles", "value", series.cycles);
        out += '}';
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryEncodeBareToCharsReference)->Unit(benchmark::kMicrosecond);

void BM_HistoryDecodeFiveFullSeries(benchmark::State& state) {
    const std::string text = HistoryCodec::encode(fullHistory());
    for (auto _ : state) {
        HistoryLoad load = HistoryCodec::decode(text);
        benchmark::DoNotOptimize(load);
    }
}
BENCHMARK(BM_HistoryDecodeFiveFullSeries)->Unit(benchmark::kMicrosecond);

// Private_Clean + Private_Dirty of this process, in kB.
double privateKilobytes() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    double total = 0;
    while (std::getline(rollup, line)) {
        if (line.rfind("Private_", 0) != 0) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        double kilobytes = 0;
        fields >> kilobytes;
        total += kilobytes;
    }
    return total;
}

// As the application does: the series live on the main thread, saves run on a worker thread
// (the utility queue), and the memory is read on the main thread after they finished.
void BM_HistoryPrivateMemoryAfterTenSaves(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    const HistorySeries series = fullHistory();
    HistoryFile file(sandbox.root() / "level-history.json");
    double fresh = 0, afterSaves = 0;
    for (auto _ : state) {
        // The worker exists before the first reading, as the queue's thread does in the app, and
        // has saved a fresh (empty) history, as the app does a minute after its first start.
        std::promise<void> ready, go, saved, finish;
        std::thread worker([&] {
            benchmark::DoNotOptimize(file.save(HistorySeries{}).ok());
            ready.set_value();
            go.get_future().wait();
            for (int i = 0; i < 10; ++i) benchmark::DoNotOptimize(file.save(series).ok());
            saved.set_value();
            finish.get_future().wait();
        });
        ready.get_future().wait();
        fresh = privateKilobytes();
        go.set_value();
        saved.get_future().wait();
        afterSaves = privateKilobytes();
        finish.set_value();
        worker.join();
    }
    state.counters["fresh_kB"] = fresh;
    state.counters["after_saves_kB"] = afterSaves;
    state.counters["ratio"] = afterSaves / fresh;
}
BENCHMARK(BM_HistoryPrivateMemoryAfterTenSaves)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HistorySaveFiveFullSeries(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    const HistorySeries series = fullHistory();
    HistoryFile file(sandbox.root() / "level-history.json");
    for (auto _ : state) benchmark::DoNotOptimize(file.save(series).ok());
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(*file.path()));
}
BENCHMARK(BM_HistorySaveFiveFullSeries)->Unit(benchmark::kMillisecond);

}  // namespace
