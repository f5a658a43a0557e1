// The helper link under load: many calls in flight on several connections with replies given
// from two threads, a flood of large calls against the per-connection bound, and a frame of a
// hostile number of values.
#include "platform/ipc/queue_thread.h"
#include "platform/ipc/server_connection.h"
#include "tests/ipc/link_fixture.h"

namespace {

using namespace voltaro::testing::link;

// Replies with the call's own arguments: calls with an even first argument at once on the
// connection's queue, the others later from a thread of its own, so replies of one read leave
// both gathered and one by one, and out of order.
class EchoObject final : public ipc::ExportedObject {
public:
    void handleRequest(const std::string&, const Json& args, ipc::ReplyBlock reply) override {
        if (args.size() == 1 && args[0].is_number_integer() && args[0].get<std::int64_t>() % 2 == 0) {
            reply(args);
            return;
        }
        m_later.loop().post([reply, args] { reply(args); });
    }

private:
    ipc::QueueThread m_later;
};

TEST_F(HelperLinkTest, ManyCallsInFlightOnSeveralConnectionsEachGetTheirOwnReplyOnce) {
    startServer(selfPolicy(), std::make_shared<EchoObject>());
    constexpr int kConnections = 6, kWindow = 64, kCallsPerConnection = 3000;
    struct Lane {
        std::unique_ptr<ipc::Connection> connection;
        std::shared_ptr<ipc::RemoteProxy> proxy;
        std::atomic<int> next{0};
        std::vector<std::atomic<int>> replies = std::vector<std::atomic<int>>(kCallsPerConnection);
        std::function<void()> sendNext;
    };
    std::atomic<int> mismatched{0}, failed{0};
    Waiter done;
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int c = 0; c < kConnections; ++c) {
        auto lane = std::make_unique<Lane>();
        lane->connection = std::make_unique<ipc::Connection>(kHelperMachServiceName);
        lane->connection->resume();
        lane->proxy = lane->connection->remoteObjectProxy([&](const Error&) { ++failed; });
        Lane* raw = lane.get();
        // Each reply sends the next call from the connection's queue, so the window stays full.
        lane->sendNext = [raw, c, &mismatched, &done] {
            int slot = raw->next.fetch_add(1);
            if (slot >= kCallsPerConnection) return;
            std::int64_t token = std::int64_t{c} * 1'000'000 + slot;
            raw->proxy->send("echo:", Json::array({token}), [raw, slot, token, &mismatched, &done](const Json& reply) {
                if (reply != Json::array({token})) ++mismatched;
                raw->replies[static_cast<std::size_t>(slot)].fetch_add(1);
                done.notify();
                raw->sendNext();
                return success();
            });
        };
        lanes.push_back(std::move(lane));
    }
    // Half of each window comes from this thread, half from a thread per connection.
    std::vector<std::thread> starters;
    for (auto& lane : lanes) {
        for (int i = 0; i < kWindow / 2; ++i) lane->sendNext();
        starters.emplace_back([raw = lane.get()] {
            for (int i = 0; i < kWindow / 2; ++i) raw->sendNext();
        });
    }
    for (auto& t : starters) t.join();
    constexpr int kTotal = kConnections * kCallsPerConnection;
    ASSERT_TRUE(done.waitFor(kTotal, std::chrono::seconds(60))) << done.count() << " of " << kTotal << " answered";
    for (auto& lane : lanes) {
        Waiter flushed;
        lane->connection->queue().post([&] { flushed.notify(); });
        ASSERT_TRUE(flushed.waitFor(1));
    }
    int lost = 0, duplicated = 0;
    for (auto& lane : lanes) {
        for (auto& r : lane->replies) {
            lost += r.load() == 0;
            duplicated += r.load() > 1;
        }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(mismatched.load(), 0) << "a reply reached another call";
    EXPECT_EQ(failed.load(), 0);
    for (auto& lane : lanes) EXPECT_EQ(lane->connection->pendingCallCount(), 0u);
}

TEST_F(HelperLinkTest, AFloodOfLargeCallsIsReadOnlyAsFarAsTheByteBound) {
    startServer();
    service.setMode(RecordingHelperService::Mode::Hold);
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    constexpr int kCalls = 24;
    std::atomic<int> replies{0};
    const Data mebibyte(ipc::kMaxDataBytes, 0x42);
    for (int i = 0; i < kCalls; ++i) {
        proxy->writeSMCKey("CH0B", mebibyte, [&](bool, std::string) { ++replies; });
    }
    // Each call is a little over 1 MiB, so the helper stops reading after the eighth.
    const std::size_t bound = ipc::ServerConnectionCore::kMaxInFlightBytes / ipc::kMaxDataBytes;
    ASSERT_TRUE(eventually([&] { return service.heldCount() == bound; })) << service.heldCount() << " held";
    EXPECT_EQ(service.calls().size(), bound) << "reading went on past the bound";
    // Another client of the helper is served meanwhile.
    ClientEvents otherEvents;
    auto other = connect(otherEvents);
    auto otherProxy = proxyFor(*other, otherEvents);
    EXPECT_TRUE(pingsBack(*otherProxy));
    // As replies go, the rest is read: the honest client is slowed, never dropped.
    std::size_t maxHeld = 0;
    ASSERT_TRUE(eventually([&] {
        maxHeld = std::max(maxHeld, service.heldCount());
        service.releaseHeldInReverse();
        return replies.load() == kCalls;
    })) << replies.load()
        << " of " << kCalls << " answered";
    EXPECT_LE(maxHeld, bound);
    EXPECT_EQ(service.calls().size(), static_cast<std::size_t>(kCalls) + 1) << "the calls and the other ping";
    EXPECT_EQ(events.errors.count(), 0);
    EXPECT_EQ(events.interruptions.count(), 0);
}

TEST_F(HelperLinkTest, AFrameOfTwoHundredThousandKeysClosesOnlyItsConnection) {
    startServer();
    client = connect(events);
    auto proxy = proxyFor(*client, events);
    ASSERT_TRUE(pingsBack(*proxy));
    std::string body = "\xdf";
    const std::uint32_t keys = 200'000;
    body += lengthPrefix(keys);
    body +=
        "\xa2id\x01\xa3sel\xaepingWithReply:\xa4"
        "args\x90";
    for (std::uint32_t k = 3; k < keys; ++k) {
        body.push_back('\xa3');
        for (int digit = 0; digit < 3; ++digit) body.push_back(static_cast<char>(' ' + (k >> (6 * digit)) % 64));
        body.push_back('\xc0');
    }
    RawSocket raw(socketPath());
    ASSERT_TRUE(raw.valid());
    raw.send(frameOf(body));
    EXPECT_TRUE(eventually([&] { return raw.closedByServer(); })) << "the server kept the connection open";
    EXPECT_TRUE(eventually([&] { return log.contains("more than 1024 values"); }));
    EXPECT_TRUE(pingsBack(*proxy)) << "another connection was disturbed";
}

}  // namespace
