// The simulated Mac's costs: the model step (what the daemon spends per simulated hour, which
// bounds its CPU at 600x), an SMC read and a battery-entry read in process, and the same
// SMC read over the daemon's socket (what every instantaneous power read pays on this machine).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/runtime.h"
#include "platform/sim/sim_backends.h"
#include "platform/smc.h"
#include "sim/in_process_machine.h"
#include "sim/machine.h"

extern char** environ;

namespace {

namespace smc = platform::smc;

void readKey(platform::iokit::UserClient& connection, const char* key) {
    smc::CallRecord request;
    request.setKey(smc::fourCharCode(key));
    request.setCommand(smc::kCommandKeyInfo);
    auto info = smc::call(connection, request);
    request.setCommand(smc::kCommandReadKey);
    request.setDataSize(info ? info->dataSize() : 0);
    auto value = smc::call(connection, request);
    benchmark::DoNotOptimize(value);
}

void BM_MachineAdvanceOneSimulatedHour(benchmark::State& state) {
    sim::Machine mac;
    mac.plug(96);
    for (auto _ : state) {
        mac.setLevel(20);
        mac.advance(3600);
    }
}
BENCHMARK(BM_MachineAdvanceOneSimulatedHour)->Unit(benchmark::kMillisecond);

void BM_InProcessSmcKeyRead(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    auto backends = mac.backends(::getpid());
    auto connection = smc::openConnection(*backends.registry);
    for (auto _ : state) readKey(**connection, "PDTR");
}
BENCHMARK(BM_InProcessSmcKeyRead)->Unit(benchmark::kMicrosecond);

void BM_InProcessBatteryProperties(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    sim::InProcessMachine mac(runtime);
    auto backends = mac.backends(::getpid());
    auto entry = backends.registry->firstMatchingService("AppleSmartBattery");
    for (auto _ : state) benchmark::DoNotOptimize(backends.registry->properties(*entry));
}
BENCHMARK(BM_InProcessBatteryProperties)->Unit(benchmark::kMicrosecond);

// The daemon is started once, outside the timed loop.
void BM_SocketSmcKeyRead(benchmark::State& state) {
    // A folder of its own: the daemon refuses a socket in a folder others can write to.
    auto folder = std::filesystem::temp_directory_path() / ("voltaro-sim-bench-" + std::to_string(::getpid()));
    auto socket = folder / "sim.sock";
    std::string binary = VOLTARO_SIM_EXECUTABLE;
    std::vector<std::string> args = {binary, "serve", "--socket", socket.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        state.SkipWithError("cannot start voltaro-sim");
        return;
    }
    std::shared_ptr<platform::sim::Transport> link;
    for (int i = 0; i < 250 && !link; ++i) {
        auto t = platform::sim::connectSocket(socket);
        if (t)
            link = *t;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (link) {
        auto backends = platform::sim::makeBackends(link);
        auto connection = smc::openConnection(*backends.registry);
        for (auto _ : state) readKey(**connection, "PDTR");
    } else {
        state.SkipWithError("voltaro-sim did not answer");
    }
    link.reset();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SocketSmcKeyRead)->Unit(benchmark::kMicrosecond);

}  // namespace
