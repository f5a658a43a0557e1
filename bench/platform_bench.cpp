// The runtime's hot paths: a main-queue round, a published change, a defaults write-through.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/published.h"
#include "platform/runtime.h"
#include "platform/user_defaults.h"

using namespace platform;

// Guards: posting and running one main-queue item (aim < 1 us).
static void BM_MainQueuePostAndRun(benchmark::State& state) {
    VirtualRuntime runtime;
    int counter = 0;
    for (auto _ : state) {
        runtime.main().post([&] { ++counter; });
        runtime.runUntilIdle();
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_MainQueuePostAndRun);

// Guards: one Published change delivered to one sink (aim < 2 us).
static void BM_PublishedChangeToOneSink(benchmark::State& state) {
    VirtualRuntime runtime;
    Published<double> level{0};
    double seen = 0;
    auto token = level.sink([&](double v) { seen = v; });
    runtime.runUntilIdle();
    double v = 0;
    for (auto _ : state) {
        level = (v += 1);
        runtime.runUntilIdle();
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_PublishedChangeToOneSink);

// Guards: one defaults key written through to disk atomically (aim < 300 us).
static void BM_DefaultsKeyWriteThrough(benchmark::State& state) {
    char pattern[] = "/tmp/voltaro-bench-XXXXXX";
    std::string dir = ::mkdtemp(pattern);
    ::setenv("VOLTARO_HOME", dir.c_str(), 1);
    UserDefaults::resetAll();
    auto& defaults = UserDefaults::standard();
    for (int i = 0; i < 86; ++i) (void)defaults.set("setting" + std::to_string(i), Value(i));
    std::int64_t v = 0;
    for (auto _ : state) {
        if (!defaults.set("chargeLimit", Value(++v))) state.SkipWithError("write failed");
    }
    UserDefaults::resetAll();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DefaultsKeyWriteThrough);
