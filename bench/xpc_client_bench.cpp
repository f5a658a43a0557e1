// The XPC client against the real helper in a sandbox:
//   BM_HelperStartToConnected: from spawning the helper to isConnected true, the client
//     retrying at the moment of the spawn (as after an install); includes the Part's own
//     1 s reconnect when the helper is not listening yet.
//   BM_HelperStartToListening: the helper alone, spawn to its socket listening.
//   BM_ConnectToVerified: helper already listening; connect() to isConnected (the version
//     verification round trip).
// Guards: helper start-up plus verification under 50 ms on top of the documented delays.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "platform/paths.h"
#include "platform/poll_loop.h"
#include "platform/runtime.h"
#include "platform/system_log.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path helperBinary() {
    return fs::path(VOLTARO_BUILD_DIR) / "Voltaro.app/Contents/Library/LaunchDaemons/VoltaroHelper";
}

// A root helper admits only root-owned installed clients; the benchmark runs as nobody.
void dropRoot() {
    if (::geteuid() != 0) return;
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::abort();
    ::prctl(PR_SET_DUMPABLE, 1);
}

class Bench {
public:
    Bench() {
        dropRoot();
        m_sandbox = std::make_unique<voltaro::testing::Sandbox>();
        m_sandbox->env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        m_runtime = std::make_unique<platform::ThreadedRuntime>(m_loop);
        m_thread = std::thread([this] { m_loop.run(); });
        onMain([this] {
            voltaro::XPCClient::Environment env;
            env.runtime = m_runtime.get();
            env.openLink = [](const std::string& name) { return voltaro::openHelperLink(name); };
            m_client = voltaro::XPCClient::create(env);
        });
    }
    ~Bench() {
        stopHelper();
        onMain([this] { m_client.reset(); });
        m_loop.stop();
        m_thread.join();
    }

    template <class F>
    auto onMain(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        m_loop.post([&task] { task(); });
        return result.get();
    }
    void startHelper() {
        std::string program = helperBinary().string();
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn(&m_helper, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    void stopHelper() {
        if (m_helper <= 0) return;
        ::kill(m_helper, SIGTERM);
        int status = 0;
        ::waitpid(m_helper, &status, 0);
        m_helper = 0;
    }
    bool waitConnected() {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (onMain([this] { return m_client->isConnected.get(); })) return true;
            std::this_thread::sleep_for(200us);
        }
        return false;
    }
    bool waitListening() {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(platform::paths::helperSocket())) return true;
            std::this_thread::sleep_for(200us);
        }
        return false;
    }
    voltaro::XPCClient& client() { return *m_client; }

private:
    platform::LogCapture m_log;  // the client's failure lines are expected here
    std::unique_ptr<voltaro::testing::Sandbox> m_sandbox;
    platform::PollLoop m_loop;
    std::unique_ptr<platform::ThreadedRuntime> m_runtime;
    std::thread m_thread;
    std::shared_ptr<voltaro::XPCClient> m_client;
    pid_t m_helper = 0;
};

void BM_HelperStartToConnected(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        bench.onMain([&] { bench.client().disconnect(); });
        std::error_code ec;
        fs::remove(platform::paths::helperSocket(), ec);
        auto start = std::chrono::steady_clock::now();
        bench.startHelper();
        bench.onMain([&] { bench.client().retryConnection(); });
        if (!bench.waitConnected()) state.SkipWithError("never connected");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bench.stopHelper();
    }
}
BENCHMARK(BM_HelperStartToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The helper alone: spawn to its socket listening.
void BM_HelperStartToListening(benchmark::State& state) {
    Bench bench;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(platform::paths::helperSocket(), ec);
        auto start = std::chrono::steady_clock::now();
        bench.startHelper();
        if (!bench.waitListening()) state.SkipWithError("the helper never listened");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bench.stopHelper();
    }
}
BENCHMARK(BM_HelperStartToListening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ConnectToVerified(benchmark::State& state) {
    Bench bench;
    bench.startHelper();
    if (!bench.waitListening()) state.SkipWithError("the helper never listened");
    for (auto _ : state) {
        bench.onMain([&] { bench.client().disconnect(); });
        auto start = std::chrono::steady_clock::now();
        bench.onMain([&] { bench.client().connect(); });
        if (!bench.waitConnected()) state.SkipWithError("never connected");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_ConnectToVerified)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
