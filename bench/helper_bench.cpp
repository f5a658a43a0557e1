// The helper daemon as it runs: voltaro-sim and VoltaroHelper in a sandbox.
//   BM_HelperIdleResidentMemory  resident memory of the idle helper (aim: under 4 MiB)
//   BM_GetChargingStateRoundTrip one getChargingStateWithReply: through the daemon to the
//                                simulated SMC and back (aim: median under 100 µs)
//   BM_PingRoundTrip             the link alone (the reply never leaves the helper)
//   BM_BareSmcReadRoundTrip      the bare reference for the SMC half: one read of the charge
//                                key straight from this process to the simulator daemon
//   BM_BareSocketEcho            the bare reference for one hop and back: a frame echoed by a thread
//                                of this process over a Unix socket pair
// The round trips also report the median of the single calls (p50_us), which a loaded machine's
// stragglers move far less than the mean of a repetition.
//   BM_HelperIdleCpu             CPU time of the idle helper over VOLTARO_BENCH_IDLE_SECONDS
//                                (default 300 s; it should only wake every 20 s)
// As root everything runs as nobody: a root helper takes no authorised-path override. The
// programs come from the build the benchmark sits in, or from VOLTARO_BUILD_DIR when it is set.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "helper/helper_protocol.h"
#include "platform/paths.h"
#include "platform/sim/sim_backends.h"
#include "platform/smc.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace voltaro::helper;

using voltaro::testing::Process;

// Polls for up to 5 s.
bool waitFor(const std::function<bool()>& condition) {
    return voltaro::testing::eventually(condition, std::chrono::seconds(5), std::chrono::milliseconds(10),
                                        voltaro::testing::AtDeadline::giveUp);
}

// The sandbox and the two processes, started once for all benchmarks.
class Daemon {
public:
    static Daemon& get() {
        static Daemon d;
        return d;
    }
    bool ok() const { return m_ok; }
    pid_t helperPid() const { return m_helper->pid(); }
    HelperProxy& proxy() { return *m_proxy; }

    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(m_helper->pid()) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(m_helper->pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) {
                stime = std::stol(field);
                break;
            }
        }
        return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

private:
    Daemon() {
        if (!voltaro::testing::dropToNobodyWhenRoot()) return;
        m_sandbox.emplace();
        m_sandbox->env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        m_sim = voltaro::testing::startSimulator(m_sandbox->root() / "sim.log");
        if (!waitFor([] { return fs::exists(platform::paths::simulatorSocket()); })) return;
        m_sandbox->env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        m_helper = voltaro::testing::startHelper(m_sandbox->root() / "helper.log");
        const fs::path socket = platform::paths::helperSocket();
        if (!waitFor([&] { return fs::exists(socket); })) return;
        m_connection = std::make_unique<platform::ipc::Connection>(socket);
        m_connection->resume();
        m_proxy = makeHelperProxy(*m_connection, [](const platform::Error& e) {
            std::fprintf(stderr, "helper call failed: %s\n", e.message.c_str());
        });
        m_ok = true;
    }
    ~Daemon() {
        m_proxy.reset();
        m_connection.reset();
        m_helper.reset();
        m_sim.reset();
    }

    bool m_ok = false;
    std::optional<voltaro::testing::Sandbox> m_sandbox;
    std::unique_ptr<Process> m_sim;
    std::unique_ptr<Process> m_helper;
    std::unique_ptr<platform::ipc::Connection> m_connection;
    std::shared_ptr<HelperProxy> m_proxy;
};

// Times each iteration of `body` and reports the median of the single calls beside the mean
// that the benchmark itself reports; false from `body` ends the run with `error`.
template <class Body>
void timedCalls(benchmark::State& state, const char* error, Body&& body) {
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!body()) return state.SkipWithError(error);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (micros.empty()) return;
    auto middle = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2);
    std::nth_element(micros.begin(), middle, micros.end());
    state.counters["p50_us"] = *middle;
}

// One call and its reply, waited for on this thread.
bool chargingState(HelperProxy& proxy) {
    std::mutex mutex;
    std::condition_variable done;
    bool replied = false, success = false;
    proxy.getChargingState([&](bool ok, bool, std::string) {
        std::lock_guard lock(mutex);
        replied = true;
        success = ok;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(5), [&] { return replied; });
    return success;
}

void BM_HelperIdleResidentMemory(benchmark::State& state) {
    auto& d = Daemon::get();
    if (!d.ok()) return state.SkipWithError("the simulator or the helper did not start");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // settle after start-up
    long kib = 0;
    for (auto _ : state) kib = d.residentKiB();
    state.counters["rss_KiB"] = static_cast<double>(kib);
}
BENCHMARK(BM_HelperIdleResidentMemory)->Iterations(1);

void BM_GetChargingStateRoundTrip(benchmark::State& state) {
    auto& d = Daemon::get();
    if (!d.ok()) return state.SkipWithError("the simulator or the helper did not start");
    if (!chargingState(d.proxy())) return state.SkipWithError("getChargingStateWithReply: failed");
    timedCalls(state, "a call failed", [&] { return chargingState(d.proxy()); });
    state.counters["rss_KiB_after"] = static_cast<double>(d.residentKiB());
}
BENCHMARK(BM_GetChargingStateRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The link alone, for comparison: a ping never leaves the helper.
void BM_PingRoundTrip(benchmark::State& state) {
    auto& d = Daemon::get();
    if (!d.ok()) return state.SkipWithError("the simulator or the helper did not start");
    timedCalls(state, "no pong", [&] {
        std::mutex mutex;
        std::condition_variable done;
        bool replied = false;
        d.proxy().ping([&](std::string) {
            std::lock_guard lock(mutex);
            replied = true;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(5), [&] { return replied; });
    });
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One SMC read command to the simulator, as the helper sends it once the key's size is known.
void BM_BareSmcReadRoundTrip(benchmark::State& state) {
    auto& d = Daemon::get();
    if (!d.ok()) return state.SkipWithError("the simulator or the helper did not start");
    auto backends = platform::sim::makeBackends(platform::sim::socketTransport(platform::paths::simulatorSocket()));
    auto connection = platform::smc::openConnection(*backends.registry);
    if (!connection) return state.SkipWithError("no SMC connection to the simulator");
    platform::smc::CallRecord request;
    request.setKey(platform::smc::fourCharCode("CH0B"));
    request.setCommand(platform::smc::kCommandReadKey);
    request.setDataSize(1);
    timedCalls(state, "a read failed", [&] {
        auto reply = platform::smc::call(**connection, request);
        return reply && reply->result() == platform::smc::kResultSuccess;
    });
}
BENCHMARK(BM_BareSmcReadRoundTrip)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One frame of a getChargingState call's size to a thread that echoes it, and back: the least
// one hop to another thread and back costs on this machine.
void BM_BareSocketEcho(benchmark::State& state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return state.SkipWithError("no socket pair");
    std::thread echo([fd = fds[1]] {
        char buffer[256];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
        }
    });
    const std::string frame(48, 'x');
    char buffer[256];
    timedCalls(state, "the echo failed", [&] {
        if (::send(fds[0], frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
            return false;
        std::size_t got = 0;
        while (got < frame.size()) {
            ssize_t n = ::recv(fds[0], buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    });
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_BareSocketEcho)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_HelperIdleCpu(benchmark::State& state) {
    auto& d = Daemon::get();
    if (!d.ok()) return state.SkipWithError("the simulator or the helper did not start");
    const char* env = std::getenv("VOLTARO_BENCH_IDLE_SECONDS");
    const int seconds = env ? std::atoi(env) : 300;
    double used = 0;
    for (auto _ : state) {
        const double before = d.cpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        used = d.cpuSeconds() - before;
    }
    state.counters["cpu_ms"] = used * 1000.0;
    state.counters["idle_s"] = seconds;
}
BENCHMARK(BM_HelperIdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
