// The socket transport to the simulator against a scripted daemon of the test's own: many
// threads calling at once with replies out of order and events between them, and a link that
// dies mid-call. Every call ends exactly once, with its own reply or an error.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/socket_util.h"
#include "platform/ipc/wire.h"
#include "platform/power_events.h"
#include "platform/sim/sim_backends.h"
#include "platform/sim/sim_transport.h"
#include "tests/support/sandbox.h"

namespace {

using platform::json::Json;
using namespace std::chrono_literals;

// Answers the requests of each connection it accepts as `answer` says, one thread per connection.
// `answer` gets the requests of one read and returns the frames to send back, in order; an empty
// optional closes the connection instead.
class ScriptedDaemon {
public:
    using Answer = std::function<std::optional<std::vector<Json>>(const std::vector<Json>& requests)>;

    ScriptedDaemon(std::filesystem::path path, Answer answer) : m_answer(std::move(answer)) {
        auto fd = platform::ipc::listenUnixSocket(path, 16);
        if (fd) m_listen = *fd;
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedDaemon() {
        m_stopping = true;
        m_acceptor.join();
        for (auto& t : m_connections) t.join();
        if (m_listen >= 0) ::close(m_listen);
    }
    bool listening() const { return m_listen >= 0; }
    int accepted() const { return m_accepted.load(); }
    // Sends `doc` unasked on every open connection, as the daemon sends an event.
    void sendToAll(const Json& doc) {
        auto bytes = *platform::ipc::encodeFrame(doc);
        std::lock_guard lock(m_sendMutex);
        for (int fd : m_open) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    void acceptLoop() {
        while (!m_stopping && m_listen >= 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_accepted;
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        {
            std::lock_guard lock(m_sendMutex);
            m_open.insert(fd);
        }
        platform::ipc::FrameReader frames;
        char buffer[4096];
        while (!m_stopping) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || !frames.append(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
            std::vector<Json> requests;
            while (auto body = frames.nextView()) {
                auto doc = platform::ipc::decodeDocument(*body);
                if (doc) requests.push_back(std::move(*doc));
            }
            if (requests.empty()) continue;
            auto out = m_answer(requests);
            if (!out) break;
            std::string bytes;
            for (const auto& doc : *out) bytes += *platform::ipc::encodeFrame(doc);
            std::lock_guard lock(m_sendMutex);
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) break;
        }
        std::lock_guard lock(m_sendMutex);
        m_open.erase(fd);
        ::close(fd);
    }

    Answer m_answer;
    int m_listen = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_sendMutex;
    std::set<int> m_open;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
};

Json replyTo(const Json& request) {
    return Json{{"id", request["id"]}, {"reply", request["args"]}};
}

// Answers every request at once with its own arguments.
std::optional<std::vector<Json>> echoEach(const std::vector<Json>& requests) {
    std::vector<Json> out;
    for (const auto& request : requests) out.push_back(replyTo(request));
    return out;
}

struct SimSocketTransport : ::testing::Test {
    voltaro::testing::Sandbox sandbox;
    std::filesystem::path socket() { return sandbox.runtimeDir() / "scripted-sim.sock"; }
};

TEST_F(SimSocketTransport, ManyThreadsEachGetTheirOwnRepliesOutOfOrderWithEventsBetween) {
    // Each read is answered backwards, each reply behind an event.
    ScriptedDaemon daemon(socket(), [](const std::vector<Json>& requests) {
        std::vector<Json> out;
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            out.push_back(Json{{"event", "tick"}, {"args", (*it)["args"]}});
            out.push_back(replyTo(*it));
        }
        return std::optional(out);
    });
    ASSERT_TRUE(daemon.listening());
    auto link = platform::sim::connectSocket(socket(), 5s);
    ASSERT_TRUE(link) << link.errorMessage();

    constexpr int kThreads = 12;
    constexpr int kCalls = 150;
    std::mutex mutex;
    std::set<std::thread::id> callers;
    std::set<std::thread::id> eventThreads;
    std::atomic<int> events{0};
    (*link)->setEventHandler([&](const Json& event) {
        EXPECT_EQ(event["event"], "tick");
        std::lock_guard lock(mutex);
        eventThreads.insert(std::this_thread::get_id());
        ++events;
    });

    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::lock_guard lock(mutex);
                callers.insert(std::this_thread::get_id());
            }
            for (int i = 0; i < kCalls; ++i) {
                Json args{{"thread", t}, {"call", i}};
                auto reply = (*link)->call("echo", args);
                if (!reply) {
                    ADD_FAILURE() << reply.errorMessage();
                    ++failed;
                } else if (*reply != args) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(wrong, 0) << "a call got another call's reply";
    // Every event reaches the handler, and never on a calling thread.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (events < kThreads * kCalls && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(events, kThreads * kCalls);
    std::lock_guard lock(mutex);
    for (const auto& id : eventThreads) EXPECT_EQ(callers.count(id), 0u) << "an event was delivered on a caller";
}

TEST_F(SimSocketTransport, ALinkThatDiesMidCallEndsEveryCallOnceAndTheNextCallReconnects) {
    // The first connection answers its first eight calls and then dies with the rest unanswered;
    // later connections answer everything.
    std::atomic<int> answered{0};
    std::atomic<bool> died{false};
    ScriptedDaemon daemon(socket(), [&](const std::vector<Json>& requests) -> std::optional<std::vector<Json>> {
        std::vector<Json> out;
        for (const auto& request : requests) {
            if (!died && answered >= 8) {
                died = true;
                return std::nullopt;
            }
            ++answered;
            out.push_back(replyTo(request));
        }
        return out;
    });
    ASSERT_TRUE(daemon.listening());
    auto link = platform::sim::connectSocket(socket(), 5s);
    ASSERT_TRUE(link) << link.errorMessage();

    constexpr int kThreads = 8;
    constexpr int kCalls = 20;
    std::atomic<int> ok{0}, closed{0}, other{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                Json args{{"thread", t}, {"call", i}};
                auto reply = (*link)->call("echo", args);
                if (reply && *reply == args) {
                    ++ok;
                } else if (!reply && (reply.errorMessage().find("closed during") != std::string::npos ||
                                      reply.errorMessage().find("link is down") != std::string::npos)) {
                    ++closed;
                } else {
                    ADD_FAILURE() << (reply ? "wrong reply " + reply->dump() : reply.errorMessage());
                    ++other;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(died);
    EXPECT_EQ(ok + closed + other, kThreads * kCalls) << "every call ends exactly once";
    EXPECT_EQ(other, 0);
    EXPECT_GE(closed, 1) << "the calls in flight when the link died fail";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "no call waited for its time-out";
    EXPECT_GE(daemon.accepted(), 2) << "the link was opened again";
    auto after = (*link)->call("echo", Json{{"after", true}});
    ASSERT_TRUE(after) << after.errorMessage();
    EXPECT_EQ(*after, (Json{{"after", true}}));
}

TEST_F(SimSocketTransport, ACallWithNoReplyTimesOutAndALateReplyGoesToNobody) {
    // The first request is answered only together with the second, after the first timed out.
    std::mutex mutex;
    std::vector<Json> held;
    ScriptedDaemon daemon(socket(), [&](const std::vector<Json>& requests) {
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (const auto& request : requests) {
            if (request["op"] == "hold") {
                held.push_back(request);
                continue;
            }
            for (const auto& h : held) out.push_back(replyTo(h));
            held.clear();
            out.push_back(replyTo(request));
        }
        return std::optional(out);
    });
    ASSERT_TRUE(daemon.listening());
    auto link = platform::sim::connectSocket(socket(), 200ms);
    ASSERT_TRUE(link) << link.errorMessage();
    auto first = (*link)->call("hold", Json{{"n", 1}});
    ASSERT_FALSE(first);
    EXPECT_NE(first.errorMessage().find("in time"), std::string::npos) << first.errorMessage();
    auto second = (*link)->call("echo", Json{{"n", 2}});
    ASSERT_TRUE(second) << second.errorMessage();
    EXPECT_EQ(*second, (Json{{"n", 2}}));
}

// Times the transport's own event thread was woken so far (its voluntary context switches).
long eventThreadWakeUps() {
    long sum = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "sim-link") continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sum += std::stol(line.substr(24));
    }
    return sum;
}

// The same, once the event thread has gone back to waiting (no change over 20 ms).
long settledEventThreadWakeUps() {
    long last = eventThreadWakeUps();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        const long now = eventThreadWakeUps();
        if (now == last) return now;
        last = now;
    }
    ADD_FAILURE() << "the event thread never went back to waiting";
    return last;
}

// An idle client's calls come in bursts (a refresh's reads); their replies wake only the
// callers, while the events of a subscription still come with no call made.
TEST_F(SimSocketTransport, RepliesWakeOnlyTheirCallersAndEventsComeWithNoCall) {
    ScriptedDaemon daemon(socket(), echoEach);
    ASSERT_TRUE(daemon.listening());
    auto link = platform::sim::connectSocket(socket(), 5s);
    ASSERT_TRUE(link) << link.errorMessage();
    std::atomic<int> ticks{0};
    (*link)->setEventHandler([&](const Json& event) {
        if (event["event"] == "tick") ++ticks;
    });
    ASSERT_TRUE((*link)->call("subscribe", Json{{"topic", "tick"}}));
    // A request on the events' connection: its reply comes behind the subscription's.
    ASSERT_TRUE((*link)->call("power.register"));
    EXPECT_EQ(daemon.accepted(), 2) << "the events have a connection of their own";

    const long before = settledEventThreadWakeUps();
    constexpr int kBursts = 10;
    for (int burst = 0; burst < kBursts; ++burst) {
        for (int i = 0; i < 6; ++i) ASSERT_TRUE((*link)->call("echo", Json{{"burst", burst}, {"call", i}}));
        // Apart, as a refresh's reads are: a thread that watched the link would sleep between.
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_LE(eventThreadWakeUps() - before, 1) << "the replies woke the event thread";

    daemon.sendToAll(Json{{"event", "tick"}, {"args", Json::object()}});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ticks == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ticks, 1) << "an event with no call in flight was not delivered";
}

// A handler that answers an event at once (a sleep notice acknowledged on the link's own thread)
// gets its reply on the events' connection it is the reader of.
TEST_F(SimSocketTransport, AnEventHandlerThatCallsBackGetsItsReply) {
    ScriptedDaemon daemon(socket(), echoEach);
    ASSERT_TRUE(daemon.listening());
    auto link = platform::sim::connectSocket(socket(), 2s);
    ASSERT_TRUE(link) << link.errorMessage();
    std::atomic<int> answered{0}, failed{0};
    auto* transport = link->get();
    transport->setEventHandler([&, transport](const Json& event) {
        if (event["event"] != "systemPower") return;
        auto reply = transport->call("power.allow", Json{{"registration", 1}, {"notificationId", 7}});
        ++(reply && (*reply)["notificationId"] == 7 ? answered : failed);
    });
    ASSERT_TRUE((*link)->call("power.register"));
    daemon.sendToAll(Json{{"event", "systemPower"}, {"args", {{"registration", 1}, {"message", 0}}}});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (answered + failed == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(failed, 0);
}

// The low-power mode is asked every refresh and control decision: the backend asks the machine
// once and then follows its change notices, as the system keeps the flag itself.
TEST_F(SimSocketTransport, TheLowPowerModeIsAskedOnceAndThenFollowsTheMachinesNotices) {
    std::atomic<bool> lowPower{false};
    std::atomic<int> asked{0};
    ScriptedDaemon daemon(socket(), [&](const std::vector<Json>& requests) -> std::optional<std::vector<Json>> {
        std::vector<Json> out;
        for (const auto& request : requests) {
            const std::string op = request["op"].get<std::string>();
            if (op == "power.lowPowerMode") {
                ++asked;
                out.push_back(Json{{"id", request["id"]}, {"reply", lowPower.load()}});
            } else if (op == "flip") {
                lowPower = !lowPower;
                out.push_back(Json{{"id", request["id"]}, {"reply", true}});
                out.push_back(Json{{"event", "lowPowerMode"}, {"args", {{"enabled", lowPower.load()}}}});
            } else {
                out.push_back(Json{{"id", request["id"]}, {"reply", true}});
            }
        }
        return out;
    });
    ASSERT_TRUE(daemon.listening());
    auto transport = platform::sim::connectSocket(socket(), 2s);
    ASSERT_TRUE(transport) << transport.errorMessage();
    auto backends = platform::sim::makeBackends(*transport);
    auto& power = *backends.powerEvents;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(power.isLowPowerModeEnabled());
    EXPECT_EQ(asked.load(), 1) << "the machine was asked again for a value it had told";
    for (bool expected : {true, false}) {
        ASSERT_TRUE((*transport)->call("flip"));
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (power.isLowPowerModeEnabled() != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(power.isLowPowerModeEnabled(), expected) << "the change notice was not followed";
    }
    EXPECT_EQ(asked.load(), 1);
}

}  // namespace
