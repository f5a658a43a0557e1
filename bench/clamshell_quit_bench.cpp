// Quit time of the real program from the termination signal to its exit, with lid-closed
// sleep given back at quit: the helper answering (it had lid-closed sleep off, the quit
// restores it) and the helper stopped so it answers nothing. Beside it the bare reference: a
// Qt window with nothing to do, from the same signal to its exit. Aim: under 1.2 s, silent
// helper included.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "helper/helper_protocol.h"
#include "platform/ipc/connection.h"
#include "platform/paths.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using voltaro::testing::Process;

double secondsUntilExit(Process& process) {
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(process.pid(), SIGTERM);
    if (!process.waitExit(10s)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
}

// Asks the helper, as the sleep card would, to turn lid-closed sleep off.
bool disableLidSleep() {
    platform::ipc::Connection connection(platform::paths::helperSocket());
    connection.resume();
    auto proxy = voltaro::helper::makeHelperProxy(connection, [](const platform::Error&) {});
    std::promise<bool> done;
    auto answered = done.get_future();
    proxy->setClamshellSleepDisabled(true, [&done](bool ok, std::string) { done.set_value(ok); });
    return answered.wait_for(5s) == std::future_status::ready && answered.get();
}

bool lidSleepDisabled() {
    auto state = voltaro::testing::simulatorCtl({"state"});
    return state && (*state)["system"].value("clamshellSleepDisabled", false);
}

// The sandbox's simulator on the adapter at `level`, the application and the helper allowed to
// meet; none when it never answered.
std::unique_ptr<Process> startPluggedMachine(voltaro::testing::Sandbox& sandbox, const char* level) {
    sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
    sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
    sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS",
                      voltaro::testing::appBinary().string() + ":" + platform::paths::executablePath().string());
    auto sim = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
    if (!voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
        return nullptr;
    voltaro::testing::simulatorCtl({"plug", "96"});
    voltaro::testing::simulatorCtl({"set", "level", level});
    return sim;
}

// arg 0: the helper answers; 1: the helper is stopped before the signal, the battery held at
// the limit (the charge engine's quit request waits as well); 2: stopped, the battery below
// the limit (the charge engine has nothing to send).
void BM_QuitWithClamshellRestore(benchmark::State& state) {
    static const bool asNobody = voltaro::testing::dropToNobodyWhenRoot();
    (void)asNobody;
    const bool silent = state.range(0) >= 1;
    voltaro::testing::Sandbox sandbox;
    auto sim = startPluggedMachine(sandbox, state.range(0) == 2 ? "50" : "85");
    if (!sim) return state.SkipWithError("the simulator never answered");
    auto helper = voltaro::testing::startHelper(sandbox.root() / "helper.log");
    if (!voltaro::testing::eventually([] { return std::filesystem::exists(platform::paths::helperSocket()); }))
        return state.SkipWithError("the helper never listened");
    int restored = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!silent && !disableLidSleep()) return state.SkipWithError("the helper did not disable lid sleep");
        Process app(voltaro::testing::appBinary(), {}, sandbox.root() / "app.log", Process::Log::append);
        const bool connected = voltaro::testing::eventually(
            [&] { return app.log().find("launch sequence finished") != std::string::npos; }, 20s);
        if (!connected) return state.SkipWithError("the application never finished its launch");
        std::this_thread::sleep_for(1500ms);  // connected to the helper, first deliveries done
        if (silent) ::kill(helper->pid(), SIGSTOP);
        state.ResumeTiming();
        const double seconds = secondsUntilExit(app);
        state.PauseTiming();
        if (silent) ::kill(helper->pid(), SIGCONT);
        if (seconds < 0) return state.SkipWithError("the application did not exit");
        state.SetIterationTime(seconds);
        ++runs;
        if (!silent && !lidSleepDisabled()) ++restored;
        state.ResumeTiming();
    }
    state.counters["restored"] = runs ? double(restored) / runs : 0;
    helper->stop();
    sim->stop();
}
BENCHMARK(BM_QuitWithClamshellRestore)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Quit time after the helper was killed in the middle of a request and started again: the
// helper is stopped, an automation asks the application to pause charging (the request waits
// on the stopped helper), the helper is killed and a new one started, and the application is
// sent the termination signal at once or once it has had time to reconnect. Aim: every quit within the
// quit requests' shared 1 s budget plus the 0.2 s termination pause, under 1.3 s.
void BM_QuitAfterHelperKilledMidRequest(benchmark::State& state) {
    static const bool asNobody = voltaro::testing::dropToNobodyWhenRoot();
    (void)asNobody;
    voltaro::testing::Sandbox sandbox;
    auto sim = startPluggedMachine(sandbox, "60");
    if (!sim) return state.SkipWithError("the simulator never answered");
    auto startHelper = [&] {
        auto helper = voltaro::testing::startHelper(sandbox.root() / "helper.log", Process::Log::append);
        const bool listening =
            voltaro::testing::eventually([] { return std::filesystem::exists(platform::paths::helperSocket()); });
        return listening ? std::move(helper) : nullptr;
    };
    auto helper = startHelper();
    if (!helper) return state.SkipWithError("the helper never listened");
    const auto shortcuts = voltaro::testing::buildDir() / "app/shortcuts/voltaro-shortcuts";
    double slowest = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Process app(voltaro::testing::appBinary(), {}, sandbox.root() / "app.log", Process::Log::append);
        const bool launched = voltaro::testing::eventually(
            [&] { return app.log().find("launch sequence finished") != std::string::npos; }, 20s);
        if (!launched) return state.SkipWithError("the application never finished its launch");
        std::this_thread::sleep_for(1500ms);
        ::kill(helper->pid(), SIGSTOP);
        Process request(shortcuts, {"run", "暂停充电"}, sandbox.root() / "shortcuts.log", Process::Log::append);
        std::this_thread::sleep_for(500ms);  // the application's request waits on the stopped helper
        helper->kill();
        helper->waitExit(5s);
        std::filesystem::remove(platform::paths::helperSocket());
        helper = startHelper();
        if (!helper) return state.SkipWithError("the helper did not start again");
        // arg 0: the signal comes at once, while the client still finds its way back; arg 1:
        // after the health check, a reconnect and the request's end.
        std::this_thread::sleep_for(state.range(0) == 0 ? 100ms : 3000ms);
        state.ResumeTiming();
        const double seconds = secondsUntilExit(app);
        state.PauseTiming();
        request.waitExit(5s);
        if (seconds < 0) return state.SkipWithError("the application did not exit");
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        ++runs;
        state.ResumeTiming();
    }
    state.counters["slowest_ms"] = slowest * 1000;
    state.counters["runs"] = runs;
    helper->stop();
    sim->stop();
}
BENCHMARK(BM_QuitAfterHelperKilledMidRequest)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The bare reference: a Qt window with nothing to do, from the signal to its exit.
void BM_BareQtWindowQuit(benchmark::State& state) {
    voltaro::testing::Sandbox sandbox;
    sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
    for (auto _ : state) {
        Process bare(VOLTARO_BARE_QT_WINDOW, {}, sandbox.root() / "bare.log");
        std::this_thread::sleep_for(500ms);
        const double seconds = secondsUntilExit(bare);
        if (seconds < 0) return state.SkipWithError("the bare window did not exit");
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_BareQtWindowQuit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
