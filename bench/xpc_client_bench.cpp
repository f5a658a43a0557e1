// The XPC client against the real helper in a sandbox:
//   BM_HelperStartToConnected: from spawning the helper to isConnected true, the client
//     retrying at the moment of the spawn (as after an install); includes the Part's own
//     1 s reconnect when the helper is not listening yet.
//   BM_HelperStartToListening: the helper alone, spawn to its socket listening.
//   BM_ConnectToVerified: helper already listening; connect() to isConnected (the version
//     verification round trip).
// Guards: helper start-up plus verification under 50 ms on top of the documented delays.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/control/helper_link.h"
#include "app/control/xpc_client.h"
#include "platform/paths.h"
#include "platform/system_log.h"
#include "tests/support/machine_processes.h"
#include "tests/support/main_queue_thread.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voltaro::testing::AtDeadline;
using voltaro::testing::eventually;

class Bench {
public:
    Bench() {
        // A root helper admits only root-owned installed clients; the benchmark runs as nobody.
        if (!voltaro::testing::dropToNobodyWhenRoot()) std::abort();
        m_sandbox = std::make_unique<voltaro::testing::Sandbox>();
        m_sandbox->env().set("VOLTARO_BUILD_DIR", VOLTARO_BUILD_DIR);
        m_sandbox->env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", platform::paths::executablePath().string());
        m_main.emplace();
        onMain([this] {
            voltaro::XPCClient::Environment env;
            env.runtime = &m_main->runtime();
            env.openLink = [](const std::string& name) { return voltaro::openHelperLink(name); };
            m_client = voltaro::XPCClient::create(env);
        });
    }
    ~Bench() {
        stopHelper();
        onMain([this] { m_client.reset(); });
        m_main->stop();
    }

    template <class F>
    auto onMain(F f) -> decltype(f()) {
        return m_main->onMain(std::move(f));
    }
    void startHelper() { m_helper = voltaro::testing::startHelper("/dev/null"); }
    void stopHelper() {
        if (m_helper) m_helper->stop();
        m_helper.reset();
    }
    bool waitConnected() {
        return eventually([this] { return onMain([this] { return m_client->isConnected.get(); }); }, 20s, 200us,
                          AtDeadline::giveUp);
    }
    bool waitListening() {
        return eventually([] { return fs::exists(platform::paths::helperSocket()); }, 20s, 200us, AtDeadline::giveUp);
    }
    voltaro::XPCClient& client() { return *m_client; }

private:
    platform::LogCapture m_log;  // the client's failure lines are expected here
    std::unique_ptr<voltaro::testing::Sandbox> m_sandbox;
    std::optional<voltaro::testing::MainQueueThread> m_main;
    std::shared_ptr<voltaro::XPCClient> m_client;
    std::unique_ptr<voltaro::testing::Process> m_helper;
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
