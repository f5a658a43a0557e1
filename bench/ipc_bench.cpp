// The helper link over a real Unix socket, listener and clients in one process.
//   BM_PingRoundTrip: one pingWithReply: at a time on one connection; median and 99th
//     percentile of the round trip (guards: median under 50 us, p99 under 250 us).
//   BM_SustainedCalls: 4 connections sending in parallel, 64 calls in flight on each; calls per
//     second (guard: at least 20,000/s), with every reply counted so none is lost or duplicated.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "helper/helper_protocol.h"
#include "platform/ipc/listener.h"
#include "platform/paths.h"
#include "platform/system_log.h"

namespace {

using namespace platform;
using namespace voltaro::helper;
namespace fs = std::filesystem;

// Answers every method at once: ping with "pong", the others with zero values.
class ImmediateService final : public HelperProtocol {
public:
#define VOLTARO_BENCH_OVERRIDE(number, name, sel, args, names, reply_) \
    void name VOLTARO_HELPER_PARAMS(name, args) override {             \
        (void)std::forward_as_tuple(VOLTARO_HELPER_UNPAREN names);     \
        answer<helper_method::name>(reply);                            \
    }
    VOLTARO_HELPER_PROTOCOL(VOLTARO_BENCH_OVERRIDE)
#undef VOLTARO_BENCH_OVERRIDE

private:
    template <class Tag>
    static void answer(const typename Tag::Reply& reply) {
        if constexpr (std::is_same_v<Tag, helper_method::ping>) {
            reply("pong");
        } else {
            std::apply(reply, typename WireSignature<typename Tag::ReplyParameters>::Tuple{});
        }
    }
};

class ExportAll final : public ipc::ListenerDelegate {
public:
    explicit ExportAll(std::shared_ptr<ipc::ExportedObject> object) : m_object(std::move(object)) {}
    bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& c) override {
        c.setExportedObject(m_object);
        return true;
    }

private:
    std::shared_ptr<ipc::ExportedObject> m_object;
};

// A listener on its own loop thread in a temporary folder; setup stays out of the timed loops.
class Server {
public:
    Server() {
        std::string pattern = (fs::temp_directory_path() / "voltaro-ipc-bench-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_listener =
            std::make_unique<ipc::Listener>(m_loop, m_dir / "com.voltaro.VoltaroHelper.sock",
                                            ipc::AdmissionPolicy{{paths::executablePath()}, ipc::OwnershipCheck::None});
        m_listener->setDelegate(&m_delegate);
        if (auto s = m_listener->resume(); !s) std::fprintf(stderr, "listen failed: %s\n", s.errorMessage().c_str());
        m_thread = std::thread([this] { m_loop.run(); });
    }
    ~Server() {
        m_loop.stop();
        m_thread.join();
        m_listener.reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path socketPath() const { return m_listener->socketPath(); }

private:
    fs::path m_dir;
    ImmediateService m_service;
    ExportAll m_delegate{std::make_shared<HelperDispatcher>(m_service)};
    PollLoop m_loop;
    std::unique_ptr<ipc::Listener> m_listener;
    std::thread m_thread;
};

void BM_PingRoundTrip(benchmark::State& state) {
    Server server;
    ipc::Connection connection(server.socketPath());
    connection.resume();
    std::atomic<int> errors{0};
    auto proxy = makeHelperProxy(connection, [&](const Error&) { ++errors; });
    std::atomic<bool> answered{false};
    std::vector<double> microseconds;
    microseconds.reserve(1 << 20);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        answered.store(false, std::memory_order_relaxed);
        proxy->ping([&](std::string) { answered.store(true, std::memory_order_release); });
        // Spin rather than sleep: the figure is the link's latency, not the scheduler's.
        while (!answered.load(std::memory_order_acquire) && errors.load() == 0) {
        }
        microseconds.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(microseconds.begin(), microseconds.end());
    auto at = [&](double q) {
        return microseconds[static_cast<std::size_t>(q * static_cast<double>(microseconds.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["errors"] = errors.load();
}
BENCHMARK(BM_PingRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SustainedCalls(benchmark::State& state) {
    constexpr int kConnections = 4;
    constexpr int kCallsPerConnection = 25000;
    constexpr int kWindow = 64;
    Server server;
    std::vector<std::unique_ptr<ipc::Connection>> connections;
    std::vector<std::shared_ptr<HelperProxy>> proxies;
    std::atomic<int> errors{0};
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(std::make_unique<ipc::Connection>(server.socketPath()));
        connections.back()->resume();
        proxies.push_back(makeHelperProxy(*connections.back(), [&](const Error&) { ++errors; }));
    }
    long long lost = 0, duplicated = 0, total = 0;
    for (auto _ : state) {
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(kConnections) * kCallsPerConnection);
        std::vector<std::thread> senders;
        for (int c = 0; c < kConnections; ++c) {
            senders.emplace_back([&, c] {
                std::atomic<int> inFlight{0};
                for (int i = 0; i < kCallsPerConnection; ++i) {
                    while (inFlight.load(std::memory_order_acquire) >= kWindow) {
                    }
                    ++inFlight;
                    auto slot = static_cast<std::size_t>(c) * kCallsPerConnection + i;
                    proxies[c]->setNativeChargeLimit(80 + i % 21, [&, slot](bool, std::string) {
                        seen[slot].fetch_add(1, std::memory_order_relaxed);
                        inFlight.fetch_sub(1, std::memory_order_release);
                    });
                }
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (inFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
                }
            });
        }
        for (auto& t : senders) t.join();
        for (auto& s : seen) {
            int n = s.load();
            if (n == 0) ++lost;
            if (n > 1) ++duplicated;
        }
        total += static_cast<long long>(seen.size());
    }
    state.SetItemsProcessed(total);
    state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["duplicated"] = static_cast<double>(duplicated);
    state.counters["errors"] = errors.load();
}
BENCHMARK(BM_SustainedCalls)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
