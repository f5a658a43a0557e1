// The helper daemon as it runs: voltaro-sim and VoltaroHelper in a sandbox.
//   BM_HelperIdleResidentMemory  resident memory of the idle helper (aim: under 4 MiB)
//   BM_GetChargingStateRoundTrip one getChargingStateWithReply: through the daemon to the
//                                simulated SMC and back (aim: median under 100 µs)
//   BM_PingRoundTrip             the link alone (the reply never leaves the helper)
//   BM_HelperIdleCpu             CPU time of the idle helper over VOLTARO_BENCH_IDLE_SECONDS
//                                (default 300 s; it should only wake every 20 s)
// As root everything runs as nobody: a root helper takes no authorised-path override.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "helper/helper_protocol.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace voltaro::helper;

const fs::path kBuild = VOLTARO_BUILD_DIR;

pid_t spawn(std::vector<std::string> argv, const fs::path& log) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

template <class F>
bool waitFor(F&& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The sandbox and the two processes, started once for all benchmarks.
class Daemon {
public:
    static Daemon& get() {
        static Daemon d;
        return d;
    }
    bool ok() const { return m_ok; }
    pid_t helperPid() const { return m_helper; }
    HelperProxy& proxy() { return *m_proxy; }

    long residentKiB() const {
        std::ifstream status("/proc/" + std::to_string(m_helper) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1;
    }
    double cpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(m_helper) + "/stat");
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
        if (::geteuid() == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) return;
            ::prctl(PR_SET_DUMPABLE, 1);
        }
        char pattern[] = "/tmp/voltaro-helper-bench-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        m_root = pattern;
        for (const char* d : {"home", "system", "run"}) fs::create_directories(m_root / d);
        ::setenv("VOLTARO_HOME", (m_root / "home").c_str(), 1);
        ::setenv("VOLTARO_SYSTEM_ROOT", (m_root / "system").c_str(), 1);
        ::setenv("VOLTARO_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("VOLTARO_SIM_SOCKET", (m_root / "run/voltaro-sim.sock").c_str(), 1);
        ::setenv("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().c_str(), 1);
        m_sim = spawn({(kBuild / "sim/voltaro-sim").string(), "serve"}, m_root / "sim.log");
        if (!waitFor([&] { return fs::exists(m_root / "run/voltaro-sim.sock"); })) return;
        ::setenv("VOLTARO_TOOLS_DIR", (kBuild / "sim-tools").c_str(), 1);
        m_helper = spawn({(kBuild / "Voltaro.app/Contents/Library/LaunchDaemons/VoltaroHelper").string()},
                         m_root / "helper.log");
        const fs::path socket = m_root / "run/com.voltaro.VoltaroHelper.sock";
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
        for (pid_t pid : {m_helper, m_sim}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!m_root.empty()) fs::remove_all(m_root, ignored);
    }

    bool m_ok = false;
    fs::path m_root;
    pid_t m_sim = -1;
    pid_t m_helper = -1;
    std::unique_ptr<platform::ipc::Connection> m_connection;
    std::shared_ptr<HelperProxy> m_proxy;
};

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
    for (auto _ : state) {
        if (!chargingState(d.proxy())) return state.SkipWithError("a call failed");
    }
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
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        bool replied = false;
        d.proxy().ping([&](std::string) {
            std::lock_guard lock(mutex);
            replied = true;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(5), [&] { return replied; })) {
            return state.SkipWithError("no pong");
        }
    }
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
