// The helper link end to end: a real listener and client over a Unix socket in a sandbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "helper/helper_protocol.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/socket_util.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/system_log.h"
#include "tests/ipc/recording_helper_service.h"
#include "tests/support/sandbox.h"

extern char** environ;

namespace {

using namespace platform;
using namespace voltaro;
using namespace voltaro::helper;
using voltaro::testing::eventually;
using voltaro::testing::RecordingHelperService;
using voltaro::testing::Samples;
using voltaro::testing::Waiter;
namespace fs = std::filesystem;
using platform::ipc::Json;

class ExportTo final : public ipc::ListenerDelegate {
public:
    explicit ExportTo(std::shared_ptr<ipc::ExportedObject> object) : m_object(std::move(object)) {}
    bool shouldAcceptNewConnection(ipc::Listener&, ipc::ServerConnection& c) override {
        peers.push_back(c.peer());
        c.setExportedObject(m_object);
        return true;
    }
    std::vector<ipc::PeerInfo> peers;  // touched on the listener's loop only

private:
    std::shared_ptr<ipc::ExportedObject> m_object;
};

// Counts what a client connection saw; every callback also notes whether it ran on the
// connection's queue.
struct ClientEvents {
    Waiter replies, errors, interruptions, invalidations;
    std::atomic<int> offQueue{0};
    std::mutex mutex;
    std::vector<std::string> errorTexts;
};

class HelperLinkTest : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        client.reset();
        stopServer();
    }

    static ipc::AdmissionPolicy selfPolicy() {
        return ipc::AdmissionPolicy{{paths::executablePath()}, ipc::OwnershipCheck::None};
    }

    void startServer(ipc::AdmissionPolicy policy = selfPolicy(),
                     std::shared_ptr<ipc::ExportedObject> object = nullptr) {
        delegate = std::make_unique<ExportTo>(object ? object : dispatcher);
        listener = std::make_unique<ipc::Listener>(loop, kHelperMachServiceName, std::move(policy));
        listener->setDelegate(delegate.get());
        auto started = listener->resume();
        ASSERT_TRUE(started) << started.errorMessage();
        loopThread = std::thread([this] { loop.run(); });
    }

    void stopServer() {
        if (loopThread.joinable()) {
            loop.stop();
            loopThread.join();
        }
        listener.reset();
    }

    fs::path socketPath() const { return sandbox.runtimeDir() / "com.voltaro.VoltaroHelper.sock"; }

    // A resumed client whose handlers count into `events`.
    std::unique_ptr<ipc::Connection> connect(ClientEvents& events, bool resume = true) {
        auto c = std::make_unique<ipc::Connection>(kHelperMachServiceName, ipc::ConnectionOptions::Privileged);
        auto* raw = c.get();
        c->setInterruptionHandler([&events, raw] {
            if (!raw->queue().isCurrent()) ++events.offQueue;
            events.interruptions.notify();
        });
        c->setInvalidationHandler([&events] { events.invalidations.notify(); });
        if (resume) c->resume();
        return c;
    }

    std::shared_ptr<HelperProxy> proxyFor(ipc::Connection& c, ClientEvents& events) {
        return makeHelperProxy(c, [&events, &c](const Error& e) {
            if (!c.queue().isCurrent()) ++events.offQueue;
            {
                std::lock_guard lock(events.mutex);
                events.errorTexts.push_back(e.message);
            }
            events.errors.notify();
        });
    }

    // One ping on `proxy`, waited for.
    static bool pingsBack(HelperProxy& proxy) {
        auto done = std::make_shared<Waiter>();
        proxy.ping([done](std::string) { done->notify(); });
        return done->waitFor(1);
    }

    voltaro::testing::Sandbox sandbox;
    LogCapture log;
    RecordingHelperService service;
    std::shared_ptr<HelperDispatcher> dispatcher = std::make_shared<HelperDispatcher>(service);
    PollLoop loop;
    std::thread loopThread;
    std::unique_ptr<ExportTo> delegate;
    std::unique_ptr<ipc::Listener> listener;
    ClientEvents events;
    std::unique_ptr<ipc::Connection> client;
};

template <class Signature>
struct Capture;
template <class... R>
struct Capture<void(R...)> {
    template <class Reply>
    static Reply into(std::optional<std::tuple<R...>>& slot, Waiter& done, std::atomic<bool>& onQueue,
                      Executor& queue) {
        return [&slot, &done, &onQueue, &queue](R... values) {
            onQueue = queue.isCurrent();
            slot.emplace(std::move(values)...);
            done.notify();
        };
    }
};

TEST_F(HelperLinkTest, EveryMethodRoundTripsEveryValueType) {
    startServer();
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    int callIndex = 0;
    for (int variant = 0; variant < Samples::kVariants; ++variant) {
        service.setVariant(variant);
        forEachHelperMethod([&]<class Tag>() {
            SCOPED_TRACE(std::string(Tag::selector) + " variant " + std::to_string(variant));
            auto args = Samples::Of<typename Tag::Arguments>::make(variant, callIndex);
            std::optional<typename WireSignature<typename Tag::ReplyParameters>::Tuple> received;
            Waiter done;
            std::atomic<bool> onQueue{false};
            auto reply = Capture<typename Tag::ReplyParameters>::template into<typename Tag::Reply>(
                received, done, onQueue, client->queue());
            std::apply([&](auto&... a) { proxy->template call<Tag>(reply, a...); }, args);
            ASSERT_TRUE(done.waitFor(1)) << "reply of " << Tag::selector;
            EXPECT_TRUE(onQueue) << "the reply ran off the connection's queue";

            auto calls = service.calls();
            ASSERT_EQ(calls.size(), static_cast<std::size_t>(callIndex + 1));
            EXPECT_EQ(calls.back().selector, Tag::selector);
            auto seen = std::apply(
                [&](auto&... a) {
                    return detail::decodeValues<std::decay_t<decltype(a)>...>(calls.back().args, "seen");
                },
                args);
            ASSERT_TRUE(seen) << seen.errorMessage();
            EXPECT_TRUE(voltaro::testing::sameTuple(*seen, args)) << "the helper received other arguments";
            auto expected = Samples::Of<typename Tag::ReplyParameters>::make(variant, callIndex);
            EXPECT_TRUE(voltaro::testing::sameTuple(*received, expected)) << "the client received another reply";
            ++callIndex;
        });
    }
    EXPECT_EQ(callIndex, 3 * 29);
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, OutOfOrderRepliesMatchTheirCalls) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::mutex mutex;
    std::vector<int> completionOrder;
    Waiter done;
    for (int i = 0; i < 5; ++i) {
        proxy->readSMCKey("KEY" + std::to_string(i), [&, i](bool, std::string message, Data) {
            {
                std::lock_guard lock(mutex);
                // The helper's message of its call number i carries "#i".
                EXPECT_NE(message.find("#" + std::to_string(i) + " "), std::string::npos) << message;
                completionOrder.push_back(i);
            }
            done.notify();
        });
    }
    ASSERT_TRUE(eventually([&] { return service.heldCount() == 5; })) << "the helper received five calls";
    service.releaseHeldInReverse();
    ASSERT_TRUE(done.waitFor(5));
    EXPECT_EQ(completionOrder, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, ParallelCallersOnParallelConnectionsGetEachReplyExactlyOnce) {
    startServer();
    constexpr int kConnections = 4, kThreadsPerConnection = 3, kCallsPerThread = 300;
    std::vector<std::unique_ptr<ipc::Connection>> connections;
    std::vector<std::shared_ptr<HelperProxy>> proxies;
    for (int c = 0; c < kConnections; ++c) {
        connections.push_back(std::make_unique<ipc::Connection>(kHelperMachServiceName));
        connections.back()->resume();
        proxies.push_back(proxyFor(*connections.back(), events));
    }
    constexpr int kTotal = kConnections * kThreadsPerConnection * kCallsPerThread;
    std::vector<std::atomic<int>> answered(kTotal);
    Waiter all;
    std::vector<std::thread> callers;
    for (int c = 0; c < kConnections; ++c) {
        for (int t = 0; t < kThreadsPerConnection; ++t) {
            callers.emplace_back([&, c, t] {
                for (int i = 0; i < kCallsPerThread; ++i) {
                    int slot = (c * kThreadsPerConnection + t) * kCallsPerThread + i;
                    proxies[c]->setNativeChargeLimit(slot, [&, slot](bool, std::string) {
                        answered[slot].fetch_add(1);
                        all.notify();
                    });
                }
            });
        }
    }
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(all.waitFor(kTotal, std::chrono::seconds(30))) << all.count() << " of " << kTotal << " answered";
    for (auto& connection : connections) {
        Waiter flushed;
        connection->queue().post([&] { flushed.notify(); });
        ASSERT_TRUE(flushed.waitFor(1));
    }
    int lost = 0, duplicated = 0;
    for (auto& a : answered) {
        lost += a.load() == 0;
        duplicated += a.load() > 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(events.errors.count(), 0);
    // Every call reached the helper with its own argument.
    std::vector<int> seen(kTotal);
    for (const auto& call : service.calls()) ++seen[call.args[0].get<int>()];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kTotal);
}

struct BadCall {
    const char* name;
    const char* selector;
    Json args;
    const char* errorFragment;
};

TEST_F(HelperLinkTest, UnknownSelectorsAndWrongArgumentsReachTheErrorHandler) {
    startServer();
    client = connect(events);
    Json invalidUtf8 = std::string("\xC3\x28", 2);
    const std::vector<BadCall> cases = {
        {"unknown selector", "eraseEverythingWithReply:", Json::array(), "unknown selector eraseEverythingWithReply:"},
        {"selector case differs", "PingWithReply:", Json::array(), "unknown selector"},
        {"missing argument", "setNativeChargeLimit:withReply:", Json::array(), "expected 1 values, got 0"},
        {"extra argument", "pingWithReply:", Json::array({1}), "expected 0 values, got 1"},
        {"text for Int", "setNativeChargeLimit:withReply:", Json::array({"80"}), "value 1 is not Int"},
        {"bool for Int", "setNativeChargeLimit:withReply:", Json::array({true}), "value 1 is not Int"},
        {"double for Int", "setNativeChargeLimit:withReply:", Json::array({80.5}), "value 1 is not Int"},
        {"Int beyond 64 bits", "setNativeChargeLimit:withReply:", Json::array({std::uint64_t{1} << 63}),
         "value 1 is not Int"},
        {"Int for BOOL", "setSystemSmartCharging:withReply:", Json::array({1}), "value 1 is not BOOL"},
        {"Data for String", "setMagSafeLEDMode:withReply:", Json::array({Json::binary({1, 2})}),
         "value 1 is not String"},
        {"invalid UTF-8", "postDarwinNotification:withReply:", Json::array({invalidUtf8}), "value 1 is not String"},
        {"String for Data", "writeSMCKey:data:withReply:", Json::array({"CH0B", "x"}), "value 2 is not Data"},
        {"second BOOL missing", "setLowPowerMode:onBattery:withReply:", Json::array({true}), "expected 2 values"},
    };
    auto proxy = client->remoteObjectProxy([&](const Error& e) {
        std::lock_guard lock(events.mutex);
        events.errorTexts.push_back(e.message);
        events.errors.notify();
    });
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> replied{false};
        proxy->send(c.selector, c.args, [&](const Json&) {
            replied = true;
            return success();
        });
        ASSERT_TRUE(events.errors.waitFor(++expected));
        std::lock_guard lock(events.mutex);
        EXPECT_NE(events.errorTexts.back().find(c.errorFragment), std::string::npos) << events.errorTexts.back();
        EXPECT_FALSE(replied);
    }
    EXPECT_TRUE(service.calls().empty()) << "a rejected call reached the service";
    // The connection survives every rejected call.
    auto typed = proxyFor(*client, events);
    EXPECT_TRUE(pingsBack(*typed));
}

TEST_F(HelperLinkTest, DroppedReplyBlockBecomesAnError) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Drop);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    proxy->enableCharging([&](bool, std::string) { ++replies; });
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("dropped the reply of enableChargingWithReply:"), std::string::npos);
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(events.offQueue, 0);
}

// Answers every request with a reply of the wrong shape.
class WrongReplies final : public ipc::ExportedObject {
public:
    void handleRequest(const std::string&, const Json&, ipc::ReplyBlock reply) override {
        reply(Json::array({42, "x"}));
    }
};

TEST_F(HelperLinkTest, AReplyOfTheWrongTypesGoesToTheErrorHandler) {
    startServer(selfPolicy(), std::make_shared<WrongReplies>());
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    proxy->ping([&](std::string) { ++replies; });
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("reply of pingWithReply:"), std::string::npos) << events.errorTexts[0];
    EXPECT_EQ(replies, 0);
}

// Replies twice to every request.
class RepliesTwice final : public ipc::ExportedObject {
public:
    void handleRequest(const std::string&, const Json&, ipc::ReplyBlock reply) override {
        reply(Json::array({"first"}));
        reply(Json::array({"second"}));
    }
};

TEST_F(HelperLinkTest, ASecondReplyOfTheSameCallIsDropped) {
    startServer(selfPolicy(), std::make_shared<RepliesTwice>());
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::mutex mutex;
    std::vector<std::string> replies;
    Waiter done;
    for (int i = 0; i < 2; ++i) {
        proxy->getHelperVersion([&](std::string version) {
            {
                std::lock_guard lock(mutex);
                replies.push_back(version);
            }
            done.notify();
        });
    }
    ASSERT_TRUE(done.waitFor(2));
    // Had a second reply gone out, the calls after it would be matched against it.
    Waiter flushed;
    auto third = std::make_shared<Waiter>();
    proxy->getHelperVersion([third](std::string) { third->notify(); });
    ASSERT_TRUE(third->waitFor(1));
    client->queue().post([&] { flushed.notify(); });
    ASSERT_TRUE(flushed.waitFor(1));
    EXPECT_EQ(replies, (std::vector<std::string>{"first", "first"}));
    EXPECT_EQ(done.count(), 2);
    EXPECT_TRUE(log.contains("sent more than once"));
}

TEST_F(HelperLinkTest, AFloodOfUnansweredCallsPausesReadingAndResumesAsRepliesGo) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    constexpr int kCalls = 600;
    std::atomic<int> replies{0};
    for (int i = 0; i < kCalls; ++i) proxy->getNativeChargeLimit([&](std::int64_t) { ++replies; });
    // The helper stops reading at 256 unanswered calls of one connection.
    ASSERT_TRUE(eventually([&] { return service.heldCount() == 256; })) << service.heldCount() << " held";
    EXPECT_EQ(service.calls().size(), 256u) << "reading went on past the bound";
    std::size_t maxHeld = 0;
    ASSERT_TRUE(eventually([&] {
        maxHeld = std::max(maxHeld, service.heldCount());
        service.releaseHeldInReverse();
        return replies.load() == kCalls;
    })) << replies.load()
        << " of " << kCalls << " answered";
    EXPECT_LE(maxHeld, 256u);
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, InvalidateEndsEveryPendingCallOnceAndLaterCallsFailAtOnce) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    for (int i = 0; i < 3; ++i) proxy->disableCharging([&](bool, std::string) { ++replies; });
    ASSERT_TRUE(eventually([&] { return service.heldCount() == 3; }));
    client->invalidate();
    ASSERT_TRUE(events.errors.waitFor(3));
    ASSERT_TRUE(events.invalidations.waitFor(1));
    proxy->enableCharging([&](bool, std::string) { ++replies; });
    ASSERT_TRUE(events.errors.waitFor(4));
    service.releaseHeldInReverse();
    client->invalidate();
    // The queue runs in order: once this lands, everything before it has run.
    Waiter flushed;
    client->queue().post([&] { flushed.notify(); });
    ASSERT_TRUE(flushed.waitFor(1));
    EXPECT_EQ(events.errors.count(), 4);
    EXPECT_EQ(events.invalidations.count(), 1);
    EXPECT_EQ(events.interruptions.count(), 0);
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(client->pendingCallCount(), 0u);
}

TEST_F(HelperLinkTest, CallsBeforeResumeWaitForIt) {
    startServer();
    client = connect(events, /*resume=*/false);
    auto proxy = proxyFor(*client, events);
    Waiter done;
    proxy->getHelperVersion([&](std::string) { done.notify(); });
    EXPECT_FALSE(done.waitFor(1, std::chrono::milliseconds(50)));
    EXPECT_TRUE(service.calls().empty());
    client->resume();
    EXPECT_TRUE(done.waitFor(1));
}

TEST_F(HelperLinkTest, NoServiceInvalidatesAndFailsTheCall) {
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    proxy->ping([](std::string) {});
    ASSERT_TRUE(events.invalidations.waitFor(1));
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("cannot connect"), std::string::npos) << events.errorTexts[0];
    EXPECT_EQ(events.interruptions.count(), 0);
    EXPECT_EQ(events.offQueue, 0);
}

TEST_F(HelperLinkTest, AnotherExecutableIsRefusedBeforeAnyRequestIsRead) {
    startServer(ipc::AdmissionPolicy{{"/usr/bin/true"}, ipc::OwnershipCheck::None});
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    std::atomic<int> replies{0};
    proxy->postDarwinNotification("com.voltaro.attack", [&](bool) { ++replies; });
    ASSERT_TRUE(events.invalidations.waitFor(1));
    ASSERT_TRUE(events.errors.waitFor(1));
    EXPECT_NE(events.errorTexts[0].find("refused"), std::string::npos) << events.errorTexts[0];
    EXPECT_EQ(replies, 0);
    EXPECT_TRUE(service.calls().empty());
    std::string expected = "refused connection: pid " + std::to_string(::getpid()) + " uid " +
                           std::to_string(::getuid()) + " path " + paths::executablePath().string();
    EXPECT_TRUE(log.contains(expected)) << "no log line with " << expected;
}

// A raw client socket for sending hand-made bytes.
class RawSocket {
public:
    explicit RawSocket(const fs::path& path) {
        auto fd = ipc::connectUnixSocket(path);
        m_fd = fd ? *fd : -1;
    }
    ~RawSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    void send(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                return;  // the server may close while we write
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    // True once the server has closed its end (end of file or reset).
    bool closedByServer() {
        char buffer[256];
        ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int m_fd = -1;
};

std::string lengthPrefix(std::uint32_t n) {
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
}
std::string frameOf(const std::string& body) {
    return lengthPrefix(static_cast<std::uint32_t>(body.size())) + body;
}
std::string frameOf(const Json& doc) {
    return frameOf(json::toMessagePack(doc));
}

struct HostileInput {
    const char* name;
    std::function<std::string()> bytes;
    bool thenShutdown;
};

TEST_F(HelperLinkTest, HostileFramesCloseOnlyTheirOwnConnection) {
    startServer();
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    ASSERT_TRUE(pingsBack(*proxy));
    const std::vector<HostileInput> cases = {
        {"garbage body", [] { return frameOf(std::string("\xc1\xc1\xc1 not msgpack", 16)); }, false},
        {"frame too long", [] { return lengthPrefix(0xFFFFFFFFu) + "x"; }, false},
        {"frame just over the limit", [] { return lengthPrefix(ipc::kMaxFrameBytes + 1); }, false},
        {"truncated frame then end of stream", [] { return lengthPrefix(100) + std::string(50, 'a'); }, true},
        {"empty frame", [] { return lengthPrefix(0); }, false},
        {"deeply nested arrays", [] { return frameOf(std::string(200000, '\x91') + '\xc0'); }, false},
        {"array count larger than the frame", [] { return frameOf(std::string("\xdd\xff\xff\xff\xff", 5)); }, false},
        {"not a map",
         [] {
             return frameOf(Json::array({1, 2}));
         },
         false},
        {"request without id",
         [] {
             return frameOf(Json{{"sel", "pingWithReply:"}, {"args", Json::array()}});
         },
         false},
        {"request with id 0", [] { return frameOf(ipc::requestDocument(0, "pingWithReply:", Json::array())); }, false},
        {"reply frame from a client", [] { return frameOf(ipc::replyDocument(1, Json::array())); }, false},
        {"trailing bytes",
         [] {
             return frameOf(json::toMessagePack(ipc::requestDocument(1, "pingWithReply:", Json::array())) +
                            std::string(1, '\0'));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawSocket raw(socketPath());
        ASSERT_TRUE(raw.valid());
        raw.send(c.bytes());
        if (c.thenShutdown) raw.shutdownWrite();
        EXPECT_TRUE(eventually([&] { return raw.closedByServer(); })) << "the server kept the connection open";
        EXPECT_TRUE(pingsBack(*proxy)) << "another connection was disturbed";
    }
    EXPECT_EQ(events.interruptions.count(), 0);
    EXPECT_EQ(events.errors.count(), 0);
}

TEST_F(HelperLinkTest, OneUserCannotTakeEveryConnection) {
    startServer();
    std::vector<std::unique_ptr<RawSocket>> held;
    for (std::size_t i = 0; i < ipc::Listener::kMaxConnectionsPerUser; ++i) {
        held.push_back(std::make_unique<RawSocket>(socketPath()));
        ASSERT_TRUE(held.back()->valid());
    }
    // The admitted ones stay; the next one of the same user is refused and closed.
    RawSocket extra(socketPath());
    ASSERT_TRUE(extra.valid());
    EXPECT_TRUE(eventually([&] { return extra.closedByServer(); }));
    EXPECT_TRUE(eventually([&] { return log.contains("already has 16 connections"); }));
    for (auto& socket : held) EXPECT_FALSE(socket->closedByServer());
    // A place freed is a place again.
    held.pop_back();
    EXPECT_TRUE(eventually([&] {
        ipc::Connection again(kHelperMachServiceName);
        again.resume();
        auto ended = std::make_shared<Waiter>();
        auto replied = std::make_shared<std::atomic<bool>>(false);
        auto proxy = makeHelperProxy(again, [ended](const Error&) { ended->notify(); });
        proxy->ping([ended, replied](std::string) {
            *replied = true;
            ended->notify();
        });
        return ended->waitFor(1) && *replied;
    }));
}

TEST_F(HelperLinkTest, AStalledHalfFrameDoesNotDelayOtherClients) {
    startServer();
    RawSocket stalled(socketPath());
    ASSERT_TRUE(stalled.valid());
    std::string frame = frameOf(ipc::requestDocument(1, "pingWithReply:", Json::array()));
    stalled.send(frame.substr(0, 2));  // half a length prefix
    RawSocket stalledBody(socketPath());
    stalledBody.send(frame.substr(0, frame.size() - 1));  // all but the last byte

    client = connect(events);
    auto proxy = proxyFor(*client, events);
    Waiter done;
    for (int i = 0; i < 100; ++i) proxy->ping([&](std::string) { done.notify(); });
    EXPECT_TRUE(done.waitFor(100, std::chrono::seconds(5)));
    EXPECT_FALSE(stalled.closedByServer()) << "a slow client is not a broken one";
    EXPECT_FALSE(stalledBody.closedByServer());
    // The last byte completes the stalled request, which is then served.
    stalledBody.send(frame.substr(frame.size() - 1));
    EXPECT_TRUE(eventually([&] { return service.calls().size() == 101; }));
}

// The helper in its own process, so it can be killed mid-call.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& arguments, const fs::path& logFile) {
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PeerProcess() { kill(SIGKILL); }
    pid_t pid() const { return m_pid; }
    void kill(int signal) {
        if (m_pid <= 0) return;
        ::kill(m_pid, signal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

TEST_F(HelperLinkTest, KillingTheHelperMidCallInterruptsAndEndsEveryPendingCallOnce) {
    PeerProcess helperProcess(
        {VOLTARO_IPC_TEST_PEER, "serve", socketPath().string(), paths::executablePath().string(), "hold"},
        sandbox.root() / "peer.log");
    ASSERT_GT(helperProcess.pid(), 0);
    ASSERT_TRUE(eventually([&] { return RawSocket(socketPath()).valid(); })) << "the helper process never listened";

    client = connect(events);
    std::vector<std::atomic<int>> endings(3);
    std::vector<std::shared_ptr<HelperProxy>> proxies;
    for (int i = 0; i < 3; ++i) {
        // One proxy per call, so each call's error handler is told apart.
        proxies.push_back(makeHelperProxy(*client, [&, i](const Error&) {
            ++endings[i];
            events.errors.notify();
        }));
        proxies.back()->setClamshellSleepDisabled(true, [&, i](bool, std::string) { ++endings[i]; });
    }
    ASSERT_TRUE(pingsBack(*proxies[0])) << "the helper did not take the calls";

    helperProcess.kill(SIGKILL);
    ASSERT_TRUE(events.interruptions.waitFor(1));
    ASSERT_TRUE(events.errors.waitFor(3));
    Waiter flushed;
    client->queue().post([&] { flushed.notify(); });
    ASSERT_TRUE(flushed.waitFor(1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(endings[i], 1) << "call " << i;
    EXPECT_EQ(events.interruptions.count(), 1);
    EXPECT_EQ(events.invalidations.count(), 0);
    EXPECT_EQ(events.offQueue, 0);

    // With the helper gone, the next call tries to connect again, fails and invalidates.
    Waiter failed;
    auto late = makeHelperProxy(*client, [&](const Error&) { failed.notify(); });
    late->ping([](std::string) {});
    EXPECT_TRUE(failed.waitFor(1));
    EXPECT_TRUE(events.invalidations.waitFor(1));
    EXPECT_EQ(events.interruptions.count(), 1);
}

TEST_F(HelperLinkTest, AStaleSocketIsReplacedAndALiveOneIsLeftAlone) {
    // A socket file left by a helper that died: bound, then closed without unlinking.
    fs::create_directories(socketPath().parent_path());
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    startServer();
    struct stat st {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    EXPECT_TRUE(pingsBack(*proxy));

    PollLoop otherLoop;
    ipc::Listener second(otherLoop, socketPath(), selfPolicy());
    auto refused = second.resume();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.errorMessage().find("another listener"), std::string::npos) << refused.errorMessage();
    EXPECT_TRUE(pingsBack(*proxy)) << "the second listener disturbed the first";
}

TEST_F(HelperLinkTest, AFileThatIsNotASocketIsNeverReplaced) {
    fs::create_directories(socketPath().parent_path());
    { std::ofstream(socketPath()) << "precious"; }
    ipc::Listener listenerAtFile(loop, socketPath(), selfPolicy());
    auto refused = listenerAtFile.resume();
    ASSERT_FALSE(refused);
    std::ifstream in(socketPath());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "precious");
}

TEST_F(HelperLinkTest, TheSocketDirectoryIsCreatedWithADaemonsPermissions) {
    sandbox.env().set("VOLTARO_RUNTIME_DIR", (sandbox.root() / "run" / "voltaro").string());
    ipc::Listener l(loop, kHelperMachServiceName, selfPolicy());
    ASSERT_TRUE(l.resume());
    struct stat st {};
    ASSERT_EQ(::stat((sandbox.root() / "run" / "voltaro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::lstat(l.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    l.invalidate();
    EXPECT_FALSE(fs::exists(l.socketPath())) << "an invalidated listener leaves its socket behind";
}

}  // namespace

namespace {

// As root, the authorised path must be a root-owned file in root-owned directories that no one
// else may write. The client here is a copy of the peer program at the authorised path.
class RootAdmissionTest : public HelperLinkTest {
protected:
    void SetUp() override {
        HelperLinkTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "changing file owners needs root";
        auto build = paths::environment("VOLTARO_BUILD_DIR");
        if (!build) GTEST_SKIP() << "VOLTARO_BUILD_DIR is not set";
        // The copy must live where every directory above it is root's, which /tmp is not.
        std::string pattern = (fs::path(*build) / "ipc-admission-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0755);
        m_client = m_dir / "Voltaro";
        fs::copy_file(VOLTARO_IPC_TEST_PEER, m_client);
    }
    void TearDown() override {
        HelperLinkTest::TearDown();
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }
    std::string pingFromClient() {
        auto r = runProcess({.executable = m_client.string(),
                             .arguments = {"ping", socketPath().string()},
                             .timeout = std::chrono::seconds(20)});
        return r ? r->standardOutput : "cannot run: " + r.errorMessage();
    }
    // The refusal reaches the client as the call's error or, when it lands before the call is
    // sent, as the invalidation; either way no reply.
    static bool refused(const std::string& outcome) {
        return outcome.rfind("error refused by the service", 0) == 0 || outcome == "invalidated\n";
    }
    fs::path m_dir;
    fs::path m_client;
};

TEST_F(RootAdmissionTest, TheAuthorisedPathOwnedBySomeoneElseIsRefused) {
    startServer(ipc::AdmissionPolicy{{m_client}, ipc::OwnershipCheck::RootOwned});
    ASSERT_EQ(::chown(m_client.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(m_client.c_str(), 0755), 0);
    auto otherOwner = pingFromClient();
    EXPECT_TRUE(refused(otherOwner)) << otherOwner;
    EXPECT_TRUE(log.contains("is not owned by root or is writable by others"));

    ASSERT_EQ(::chown(m_client.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(m_client.c_str(), 0775), 0);
    auto groupWritable = pingFromClient();
    EXPECT_TRUE(refused(groupWritable)) << "a group-writable client got: " << groupWritable;
    EXPECT_TRUE(service.calls().empty());

    ASSERT_EQ(::chmod(m_client.c_str(), 0755), 0);
    if (auto safe = ipc::checkRootOwnedPath(m_client); !safe) {
        GTEST_SKIP() << "the build folder's ancestors are not root-only, so no path here can be served: "
                     << safe.errorMessage();
    }
    EXPECT_EQ(pingFromClient().rfind("reply ", 0), 0u) << "the properly owned client was refused";
    EXPECT_EQ(service.calls().size(), 1u);
}

}  // namespace

namespace {

// A privileged client trusts only a service run by root (or by its own user).
TEST_F(HelperLinkTest, APrivilegedConnectionRefusesAServiceRunByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a service as another user needs root";
    constexpr uid_t kNobody = 65534;
    fs::path dir = sandbox.root() / "impostor";
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(sandbox.root().c_str(), 0711), 0);
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    sandbox.env().set("VOLTARO_RUNTIME_DIR", dir.string());
    fs::path socket = dir / "com.voltaro.VoltaroHelper.sock";

    std::string peer = VOLTARO_IPC_TEST_PEER, socketText = socket.string(), self = paths::executablePath().string();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
            ::execl(peer.c_str(), peer.c_str(), "serve", socketText.c_str(), self.c_str(), "reply",
                    static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool listening = eventually([&] { return RawSocket(socket).valid(); });
    if (listening) {
        client = connect(events);
        auto proxy = proxyFor(*client, events);
        std::atomic<int> replies{0};
        proxy->getLowPowerModeSettings([&](bool, bool, bool, std::string) { ++replies; });
        EXPECT_TRUE(events.invalidations.waitFor(1));
        EXPECT_TRUE(events.errors.waitFor(1));
        std::lock_guard lock(events.mutex);
        ASSERT_FALSE(events.errorTexts.empty());
        EXPECT_NE(events.errorTexts[0].find("runs as uid 65534"), std::string::npos) << events.errorTexts[0];
        EXPECT_EQ(replies, 0);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(listening) << "the service as nobody never listened";
}

}  // namespace
