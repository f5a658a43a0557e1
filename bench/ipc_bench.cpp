// The helper link over a real Unix socket, listener and clients in one process.
//   BM_PingRoundTrip: one pingWithReply: at a time on one connection; median and 99th
//     percentile of the round trip (guards: median under 50 us, p99 under 250 us).
//   BM_SustainedCalls: 4 connections sending in parallel, 64 calls in flight on each; calls per
//     second (guard: at least 20,000/s), with every reply counted so none is lost or duplicated.
//   BM_LinkBesideBareEcho/N: N Connections x 64 calls in flight, each reply sending the next
//     call, against the Listener and, in the same run, against a bare echo server with the same
//     framing (a thread per connection answering every request of one read in one write);
//     reports both rates and link/echo (aim: at least 0.6 at 4 and 16 connections), and lost
//     or duplicated replies.
//   BM_BareSocketsBothEnds/N: that echo server driven by a bare client: the sockets' floor.
//   BM_LargeCallBurstMemory: 4 connections x 32 calls of 1 MiB at once: peak resident growth and
//     what stays resident after the burst.
//   BM_DecodeWideMap/K: decodeMessage of a frame of about 1 MiB whose envelope map has K keys
//     (aim: refused or decoded within 100 ms at 200,000 keys).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "helper/helper_protocol.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"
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

constexpr int kWindow = 64;
constexpr int kCallsPerConnection = 20000;

// One run of the link: every connection keeps kWindow calls in flight, each reply sending the
// next call from the connection's queue, until kCallsPerConnection replies came back.
struct LinkRun {
    double seconds = 0;
    long long lost = 0, duplicated = 0, errors = 0;
};

LinkRun runLink(const fs::path& socket, int connectionCount) {
    struct Lane {
        std::unique_ptr<ipc::Connection> connection;
        std::shared_ptr<HelperProxy> proxy;
        std::vector<std::atomic<int>> seen;
        std::atomic<int> sent{0};
        std::function<void()> sendNext;
        explicit Lane(std::size_t n) : seen(n) {}
    };
    std::mutex mutex;
    std::condition_variable finished;
    int lanesDone = 0;
    std::atomic<long long> errors{0};
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int c = 0; c < connectionCount; ++c) {
        auto lane = std::make_unique<Lane>(kCallsPerConnection);
        lane->connection = std::make_unique<ipc::Connection>(socket);
        lane->connection->resume();
        lane->proxy = makeHelperProxy(*lane->connection, [&](const Error&) { ++errors; });
        lanes.push_back(std::move(lane));
    }
    // One call per connection first, so admission and connecting stay out of the figure.
    {
        std::mutex warmMutex;
        std::condition_variable warmed;
        std::size_t answered = 0;
        for (auto& lane : lanes) {
            lane->proxy->setNativeChargeLimit(80, [&](bool, std::string) {
                std::lock_guard lock(warmMutex);
                ++answered;
                warmed.notify_all();
            });
        }
        std::unique_lock lock(warmMutex);
        warmed.wait_for(lock, std::chrono::seconds(10), [&] { return answered == lanes.size(); });
    }
    for (auto& lanePtr : lanes) {
        Lane* lane = lanePtr.get();
        auto received = std::make_shared<std::atomic<int>>(0);
        lane->sendNext = [lane, received, &mutex, &finished, &lanesDone] {
            int slot = lane->sent.fetch_add(1);
            if (slot >= kCallsPerConnection) return;
            lane->proxy->setNativeChargeLimit(
                80 + slot % 21, [lane, slot, received, &mutex, &finished, &lanesDone](bool, std::string) {
                    lane->seen[static_cast<std::size_t>(slot)].fetch_add(1, std::memory_order_relaxed);
                    if (received->fetch_add(1) + 1 == kCallsPerConnection) {
                        std::lock_guard lock(mutex);
                        ++lanesDone;
                        finished.notify_all();
                        return;
                    }
                    lane->sendNext();
                });
        };
    }
    auto start = std::chrono::steady_clock::now();
    for (auto& lane : lanes) {
        for (int i = 0; i < kWindow; ++i) lane->sendNext();
    }
    {
        std::unique_lock lock(mutex);
        finished.wait_for(lock, std::chrono::seconds(60), [&] { return lanesDone == connectionCount; });
    }
    LinkRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& lane : lanes) {
        for (auto& s : lane->seen) {
            int n = s.load();
            if (n == 0) ++run.lost;
            if (n > 1) ++run.duplicated;
        }
    }
    run.errors = errors.load();
    for (auto& lane : lanes) lane->connection.reset();
    return run;
}

// The reference: the same framing with nothing else. One thread per connection on each side.
class BareEchoServer {
public:
    BareEchoServer() {
        std::string pattern = (fs::temp_directory_path() / "voltaro-ipc-echo-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_path = m_dir / "echo.sock";
        m_fd = ipc::listenUnixSocket(m_path, 64).value();
        int flags = ::fcntl(m_fd, F_GETFL);
        ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        m_acceptor = std::thread([this] {
            while (true) {
                int fd = ::accept(m_fd, nullptr, nullptr);
                if (fd < 0) return;
                std::lock_guard lock(m_mutex);
                m_workers.emplace_back([fd] { echo(fd); });
            }
        });
    }
    ~BareEchoServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_acceptor.join();
        for (auto& t : m_workers) t.join();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    // Answers every complete request of each read in one write: the reply {"id", "reply":
    // [false, ""]} with the request's id bytes copied (a request starts 83 a2 "id" <int>).
    static void echo(int fd) {
        std::vector<char> buffer(256 * 1024);
        std::size_t have = 0;
        std::string out;
        while (true) {
            ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
            std::size_t complete = 0;
            out.clear();
            while (have - complete >= 4) {
                std::uint32_t length;
                std::memcpy(&length, buffer.data() + complete, 4);
                length = ntohl(length);
                if (have - complete - 4 < length) break;
                const char* body = buffer.data() + complete + 4;
                std::size_t idBytes = 1;
                switch (static_cast<unsigned char>(body[4])) {
                    case 0xcc:
                        idBytes = 2;
                        break;
                    case 0xcd:
                        idBytes = 3;
                        break;
                    case 0xce:
                        idBytes = 5;
                        break;
                    case 0xcf:
                        idBytes = 9;
                        break;
                    default:
                        break;
                }
                std::string reply = "\x82\xa2id" + std::string(body + 4, idBytes) + "\xa5reply\x92\xc2\xa0";
                std::uint32_t replyLength = htonl(static_cast<std::uint32_t>(reply.size()));
                out.append(reinterpret_cast<const char*>(&replyLength), 4);
                out += reply;
                complete += 4 + length;
            }
            if (!out.empty() && !writeAll(fd, out.data(), out.size())) break;
            std::memmove(buffer.data(), buffer.data() + complete, have - complete);
            have -= complete;
        }
        ::close(fd);
    }

    fs::path m_dir, m_path;
    int m_fd = -1;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;

public:
    static bool writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
};

// The bare client: the same request frame, kWindow in flight, refilled in one write per read.
double runBare(const fs::path& socket, int connectionCount, const std::string& frame) {
    std::vector<int> fds;
    for (int c = 0; c < connectionCount; ++c) {
        int fd = ipc::connectUnixSocket(socket).value();
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        fds.push_back(fd);
    }
    std::string window;
    for (int i = 0; i < kWindow; ++i) window += frame;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int fd : fds) {
        clients.emplace_back([fd, &frame, &window] {
            int sent = kWindow, received = 0;
            BareEchoServer::writeAll(fd, window.data(), window.size());
            std::vector<char> buffer(256 * 1024);
            std::size_t have = 0;
            std::string out;
            while (received < kCallsPerConnection) {
                ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
                if (n <= 0) return;
                have += static_cast<std::size_t>(n);
                std::size_t complete = 0;
                int frames = 0;
                while (have - complete >= 4) {
                    std::uint32_t length;
                    std::memcpy(&length, buffer.data() + complete, 4);
                    length = ntohl(length);
                    if (have - complete - 4 < length) break;
                    complete += 4 + length;
                    ++frames;
                }
                received += frames;
                std::memmove(buffer.data(), buffer.data() + complete, have - complete);
                have -= complete;
                out.clear();
                for (int i = 0; i < frames && sent < kCallsPerConnection; ++i, ++sent) out += frame;
                if (!out.empty()) BareEchoServer::writeAll(fd, out.data(), out.size());
            }
        });
    }
    for (auto& t : clients) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int fd : fds) ::close(fd);
    return seconds;
}

void BM_LinkBesideBareEcho(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    Server server;
    BareEchoServer bare;
    double linkSeconds = 0, bareSeconds = 0;
    long long lost = 0, duplicated = 0, errors = 0;
    for (auto _ : state) {
        // Alternate so both see the same machine load; the clients are the link's own.
        auto reference = runLink(bare.path(), connections);
        auto run = runLink(server.socketPath(), connections);
        bareSeconds += reference.seconds;
        linkSeconds += run.seconds;
        lost += run.lost + reference.lost;
        duplicated += run.duplicated + reference.duplicated;
        errors += run.errors + reference.errors;
    }
    const double calls = static_cast<double>(state.iterations()) * connections * kCallsPerConnection;
    state.counters["link_calls_per_s"] = calls / linkSeconds;
    state.counters["echo_calls_per_s"] = calls / bareSeconds;
    state.counters["link_over_echo"] = bareSeconds / linkSeconds;
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["duplicated"] = static_cast<double>(duplicated);
    state.counters["errors"] = static_cast<double>(errors);
}

// The floor under both: the bare server answered by a bare client with the same frames, no link
// on either side.
void BM_BareSocketsBothEnds(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    BareEchoServer bare;
    auto frame =
        ipc::encodeFrame(ipc::requestDocument(1, "setNativeChargeLimit:withReply:", ipc::Json::array({80}))).value();
    double seconds = 0;
    for (auto _ : state) seconds += runBare(bare.path(), connections, frame);
    state.counters["calls_per_s"] =
        static_cast<double>(state.iterations()) * connections * kCallsPerConnection / seconds;
}
BENCHMARK(BM_BareSocketsBothEnds)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_LinkBesideBareEcho)->Arg(1)->Arg(4)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// An envelope of about 1 MiB with `keys` keys: id, sel, args and then short keys with nil values.
std::string wideMapBody(std::size_t keys) {
    std::string body;
    body.push_back(static_cast<char>(0xdf));
    for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>((keys >> shift) & 0xff));
    body += "\xa2id\x01";
    body += "\xa3sel\xaepingWithReply:";
    body +=
        "\xa4"
        "args\x90";
    for (std::size_t k = 3; k < keys; ++k) {
        body.push_back(static_cast<char>(0xa3));
        for (int digit = 0; digit < 3; ++digit) body.push_back(static_cast<char>(' ' + (k >> (6 * digit)) % 64));
        body.push_back(static_cast<char>(0xc0));
    }
    return body;
}

void BM_DecodeWideMap(benchmark::State& state) {
    const std::string body = wideMapBody(static_cast<std::size_t>(state.range(0)));
    bool decoded = false;
    for (auto _ : state) {
        auto message = ipc::decodeMessage(body);
        decoded = static_cast<bool>(message);
        benchmark::DoNotOptimize(message);
    }
    state.counters["frame_bytes"] = static_cast<double>(body.size());
    state.counters["decoded"] = decoded ? 1 : 0;
}
BENCHMARK(BM_DecodeWideMap)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Resident and peak resident memory of this process, in KiB.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// 4 connections each send 32 calls carrying 1 MiB of Data at once; the figures are the process's
// peak resident growth during the burst (client and helper in one process) and what stays
// resident once every reply is in.
void BM_LargeCallBurstMemory(benchmark::State& state) {
    constexpr int kConnections = 4, kCalls = 32;
    Server server;
    std::vector<std::unique_ptr<ipc::Connection>> connections;
    std::vector<std::shared_ptr<HelperProxy>> proxies;
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(std::make_unique<ipc::Connection>(server.socketPath()));
        connections.back()->resume();
        proxies.push_back(makeHelperProxy(*connections.back(), [](const Error&) {}));
    }
    const Data mebibyte(ipc::kMaxDataBytes, 0x42);
    long before = 0, peak = 0, after = 0;
    for (auto _ : state) {
        before = statusKiB("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
        std::mutex mutex;
        std::condition_variable finished;
        int replies = 0;
        for (int i = 0; i < kCalls; ++i) {
            for (auto& proxy : proxies) {
                proxy->writeSMCKey("CH0B", mebibyte, [&](bool, std::string) {
                    std::lock_guard lock(mutex);
                    ++replies;
                    finished.notify_all();
                });
            }
        }
        std::unique_lock lock(mutex);
        finished.wait_for(lock, std::chrono::seconds(60), [&] { return replies == kConnections * kCalls; });
        lock.unlock();
        // Let the queues finish what the last replies posted (the trim among it).
        for (auto& c : connections) c->queue().post([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peak = statusKiB("VmHWM:");
        after = statusKiB("VmRSS:");
    }
    state.counters["rss_before_KiB"] = static_cast<double>(before);
    state.counters["peak_growth_KiB"] = static_cast<double>(peak - before);
    state.counters["rss_after_KiB"] = static_cast<double>(after);
}
BENCHMARK(BM_LargeCallBurstMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
