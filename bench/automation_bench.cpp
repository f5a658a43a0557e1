// Automation: one scheduler check over 100 enabled tasks of mixed rules (aim: under 1 ms), and
// one voltaro-shortcuts run against the running application (aim: 20 ms), beside the spawn of
// /bin/true as the bare reference of starting a program.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/automation/intents_server.h"
#include "app/automation/task_scheduler.h"
#include "platform/calendar.h"
#include "platform/runtime.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

using namespace voltaro::automation;
using namespace std::chrono_literals;

namespace {

void BM_CheckDueTasks100(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().set("TZ", "Europe/Berlin");
    platform::VirtualRuntime runtime;
    const auto now = *platform::calendar::composeLenient(2025, 6, 3, 10, 0);
    runtime.virtualClock().setWallNow(now);
    TaskScheduler::Environment env;
    auto scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    std::vector<ScheduledTask> tasks;
    for (int i = 0; i < 100; ++i) {
        ScheduledTask t;
        t.repeatType = kAllTaskRepeatTypes[static_cast<std::size_t>(i) % kAllTaskRepeatTypes.size()];
        t.time = now - std::chrono::hours(24 * (i % 40)) - std::chrono::minutes(i);
        t.createdAt = t.time - 24h * 60;
        t.lastExecuted = now;  // every occurrence already run: the check only searches
        tasks.push_back(t);
    }
    scheduler->tasks = tasks;
    for (auto _ : state) scheduler->checkDueTasks();
    benchmark::DoNotOptimize(scheduler->executionHistory.get().size());
}
BENCHMARK(BM_CheckDueTasks100)->Unit(benchmark::kMicrosecond);

void runProgram(benchmark::State& state, const std::filesystem::path& program, std::vector<std::string> args,
                const std::filesystem::path& log) {
    for (auto _ : state) {
        voltaro::testing::Process p(program, args, log);
        if (p.waitExit(5000ms).value_or(-1) != 0) state.SkipWithError("the program failed");
    }
}

void BM_SpawnTrue(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    runProgram(state, "/bin/true", {}, sandbox.root() / "true.log");
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

void BM_ShortcutsGetChargeLimit(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().unset("VOLTARO_TOOLS_DIR");
    sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
    auto sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }, 15s)) {
        return state.SkipWithError("no simulator");
    }
    voltaro::testing::Process app(voltaro::testing::appBinary(), {}, sandbox.root() / "app.log");
    auto served = [] {
        auto socket = intentsSocketPath();
        return socket && std::filesystem::exists(*socket);
    };
    if (!voltaro::testing::eventually(served, 20s)) {
        return state.SkipWithError("no intents socket");
    }
    runProgram(state, voltaro::testing::buildDir() / "app/shortcuts/voltaro-shortcuts",
               {"run", "GetChargeLimitIntent", "--value"}, sandbox.root() / "client.log");
    app.stop();
    sim->stop();
}
BENCHMARK(BM_ShortcutsGetChargeLimit)->Unit(benchmark::kMillisecond);

}  // namespace
