// The application-side system charge-limit entry points: 4 s time-out, one completion on the
// main queue, the result in words. The charging client is a fake that answers after a delay.
#include <gtest/gtest.h>

#include "tests/control/fake_helper_link.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

using namespace std::chrono_literals;
using Snapshot = NativeChargeLimitController::Snapshot;
using SnapshotResult = platform::Result<Snapshot>;

// Builds an XPCClient whose native read and native set are replaced by one scripted responder. A
// test sets `answer` and, where timing matters, `delay`, makes the call and moves virtual time;
// the client's own time-out runs on the same clock, so the order of answer and time-out is exact
// to the millisecond.
class XPCClientNativeTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    testing::FakeHelper helper{runtime};
    std::shared_ptr<XPCClient> client;
    platform::Duration delay{0};
    // Receives the requested limit, or nullopt for a read. It has to be set before a call, because
    // calling an empty std::function throws.
    std::function<SnapshotResult(std::optional<int>)> answer;
    int clientCalls = 0;

    void SetUp() override {
        auto env = voltaro::testing::fakeEnvironment(runtime, helper, std::make_shared<testing::FakeDaemonService>());
        // The client's queue: its answer comes `delay` later, off the main queue's order.
        auto respond = [this](std::optional<int> limit, NativeChargeLimitController::Completion<Snapshot> done) {
            // Counting and answering happen when the request arrives; only the delivery is
            // delayed. A request whose answer comes too late has therefore still been carried out.
            ++clientCalls;
            auto result = answer(limit);
            // Delivered on the native charging queue, not the main one, so a completion seen on
            // the main queue proves that the client moved it there.
            runtime.queue(platform::QueueLabel::NativeCharge).postAfter(delay, [done, result] { done(result); });
        };
        env.nativeRead = [respond](auto done) { respond(std::nullopt, std::move(done)); };
        env.nativeSet = [respond](int limit, auto done) { respond(limit, std::move(done)); };
        client = XPCClient::create(env);
    }
};

TEST_F(XPCClientNativeTest, SetPutsTheResultIntoWords) {
    struct Case {
        const char* name;
        int limit;
        SnapshotResult result;
        bool ok;
        const char* text;
    };
    // A disabled limit is reported as 100% whatever percentage the snapshot holds: {90, false}
    // reads as 100%, while {85, true} reads as 85%. A failure keeps its own message after the "not
    // confirmed" prefix.
    const Case cases[] = {
        {"100 while the limit is off", 100, Snapshot{100, false}, true, "系统充电上限已确认：100%"},
        {"85 confirmed", 85, Snapshot{85, true}, true, "系统充电上限已确认：85%"},
        {"off reads as 100", 90, Snapshot{90, false}, true, "系统充电上限已确认：100%"},
        {"70 refused", 70, NativeChargeLimitController::Failure::unavailable("系统充电上限只支持80–100%"), false,
         "系统充电上限未确认：系统充电上限只支持80–100%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = [&](std::optional<int> limit) {
            // The value arrives unchanged, 70 included, so the refusal in that case comes from the
            // charging client and not from a check before it.
            EXPECT_EQ(limit, std::optional<int>(c.limit));
            return c.result;
        };
        std::vector<std::pair<bool, std::string>> seen;
        client->setNativeChargeLimit(c.limit, [&](bool ok, std::string text) {
            EXPECT_TRUE(runtime.main().isCurrent());
            seen.emplace_back(ok, text);
        });
        // Well past the 4 s time-out, so a time-out that still fired after the answer would show
        // up as a second entry.
        runtime.advance(10s);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::make_pair(c.ok, std::string(c.text)));
    }
}

TEST_F(XPCClientNativeTest, ASlowClientTimesOutAfterFourSecondsAndItsLateResultIsDropped) {
    delay = 6s;
    answer = [](std::optional<int>) { return SnapshotResult(Snapshot{85, true}); };
    std::vector<std::pair<bool, std::string>> seen;
    client->setNativeChargeLimit(85, [&](bool ok, std::string text) { seen.emplace_back(ok, text); });
    runtime.advance(3999ms);
    EXPECT_TRUE(seen.empty());
    runtime.advance(1ms);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(false, std::string("系统充电上限未确认：系统充电接口响应超时")));
    // Moves to 14 s, beyond the answer due at 6 s, which must not produce a second completion.
    runtime.advance(10s);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(clientCalls, 1) << "the write was made; only its answer is dropped";
}

TEST_F(XPCClientNativeTest, AReadJustBeforeTheTimeOutIsDeliveredOnce) {
    // One millisecond inside the 4 s time-out. The later advance then crosses 4 s to show that the
    // time-out adds nothing after a delivered result.
    delay = 3999ms;
    answer = [](std::optional<int>) { return SnapshotResult(Snapshot{80, true}); };
    std::vector<SnapshotResult> seen;
    client->readNativeChargeState([&](SnapshotResult r) { seen.push_back(r); });
    runtime.advance(3999ms);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_TRUE(seen[0].ok());
    EXPECT_EQ(*seen[0], (Snapshot{80, true}));
    runtime.advance(10s);
    EXPECT_EQ(seen.size(), 1u);
}

// Unlike the set call, which puts a prefix before the failure's message, the read hands the
// message on as it is.
TEST_F(XPCClientNativeTest, AReadFailurePassesTheErrorOn) {
    answer = [](std::optional<int>) {
        return SnapshotResult(NativeChargeLimitController::Failure::unavailable("当前硬件不支持系统原生充电上限"));
    };
    std::optional<std::string> error;
    client->readNativeChargeState([&](SnapshotResult r) { error = r.ok() ? "ok" : r.errorMessage(); });
    runtime.advance(5s);
    EXPECT_EQ(error, std::optional<std::string>("当前硬件不支持系统原生充电上限"));
}

}  // namespace
}  // namespace voltaro
