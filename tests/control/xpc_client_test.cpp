// The XPC client's life cycle and wrappers against an in-process helper, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/notification_center.h"
#include "platform/system_log.h"
#include "tests/control/fake_helper_link.h"
#include "tests/support/sandbox.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro {
namespace {

using namespace std::chrono_literals;
using testing::FakeDaemonService;
using testing::FakeHelper;
using Kind = XPCConnectionState::Kind;

// Shown once the three quick reconnects are spent. The slow attempts that follow bring it back
// after each failure, so seeing it does not mean that the client has given up.
constexpr const char* kRetryLimitText = "连接失败，已达到最大重试次数 (3 次)";

// Drives an XPCClient against a fake helper whose link can be refused, closed, killed or left
// unanswered. A test sets up the helper and the daemon, calls make(), marks a start time and then
// moves to absolute times after that mark. The number of links opened is the main evidence of when
// the client tried to connect, as the state alone can read the same before and after an attempt.
class XPCClientTest : public ::testing::Test {
protected:
    // Declared first because the helper and m_start are initialised from it, and members are
    // initialised in order of declaration.
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture log;
    FakeHelper helper{runtime};
    std::shared_ptr<FakeDaemonService> daemon = std::make_shared<FakeDaemonService>();
    voltaro::testing::FakePowerEvents powerEvents;  // outlives the client's observers
    std::shared_ptr<XPCClient> client;

    void SetUp() override {
        // A registered daemon: the automatic install has nothing to do unless a test says so.
        daemon->current = platform::ServiceStatus::Enabled;
    }
    // Kept out of SetUp so that a test can change the helper or the daemon before the client
    // exists.
    void make(int osMajor = 15) {
        auto env = voltaro::testing::fakeEnvironment(runtime, helper, daemon, osMajor);
        env.powerEvents = &powerEvents;
        client = XPCClient::create(env);
    }
    // The helper dies while connected and the three quick attempts fail: 7 s after the kill
    // the client waits for its first slow attempt, 30 s later.
    void useUpTheQuickAttempts() {
        client->connect();
        runtime.runUntilIdle();
        ASSERT_TRUE(client->isConnected.get());
        // The mark is the moment of the kill and stays in force after the return, so the callers'
        // later times, such as 37 s, count from the kill and not from the end of this method.
        markStart();
        helper.kill();
        // Each refused link fails at once, so the waits simply add up: attempts at 1 s, 3 s and 7
        // s. The third fails at 7 s and starts the 30 s wait, which puts the first slow attempt at
        // 37 s.
        advanceTo(7s);
        ASSERT_EQ(state(), XPCConnectionState::failed(kRetryLimitText));
    }
    // Takes a time since the mark, not a step. With the clock at 3 s, advanceTo(7s) moves it by 4
    // s. Times must not go backwards, or the computed step would be negative.
    void advanceTo(platform::Duration sinceStart) { runtime.advance(sinceStart - (runtime.now() - m_start)); }
    // A documented attempt time on both sides: no new link a millisecond before `at`, one at `at`.
    void expectNextLinkAt(platform::Duration at, int linksBefore, const char* why = "") {
        const auto atMs = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        // The count is cumulative, so for several attempts in a row the caller raises linksBefore
        // by one each time. The clock must not yet be past `at` minus 1 ms.
        advanceTo(at - 1ms);
        EXPECT_EQ(helper.linksOpened(), linksBefore) << "a link before " << atMs << " ms " << why;
        advanceTo(at);
        EXPECT_EQ(helper.linksOpened(), linksBefore + 1) << "no link at " << atMs << " ms " << why;
    }
    // Call it directly before the event that the times are measured from; without it they count
    // from the creation of the fixture.
    void markStart() { m_start = runtime.now(); }
    XPCConnectionState state() const { return client->connectionState.get(); }

private:
    platform::MonoTime m_start = runtime.now();
};

TEST_F(XPCClientTest, ConnectsAndVerifiesByVersion) {
    make();
    EXPECT_EQ(helper.linksOpened(), 0) << "creating the client does not connect";
    client->connect();
    // The state changes inside connect() itself, before the queue has run; the version reply that
    // completes the connection needs runUntilIdle().
    EXPECT_EQ(state().kind, Kind::Connecting);
    runtime.runUntilIdle();
    EXPECT_TRUE(client->isConnected.get());
    EXPECT_EQ(state(), XPCConnectionState::connected());
    EXPECT_EQ(client->connectionError.get(), std::nullopt);
    std::optional<std::string> version;
    client->getHelperVersion([&](std::optional<std::string> v) { version = v; });
    runtime.runUntilIdle();
    EXPECT_EQ(version, std::optional<std::string>("0.2.49"));
}

// Verification accepts this text although compareVersions() ranks "unknown" below 0.1.27, so it
// cannot rest on the comparison alone.
TEST_F(XPCClientTest, UnknownVersionCountsAsVerified) {
    helper.service().version = "unknown";
    make();
    client->connect();
    runtime.runUntilIdle();
    EXPECT_TRUE(client->isConnected.get());
}

TEST_F(XPCClientTest, HelperThatNeverAnswersFollowsTheFailureTimeline) {
    // The link opens but the version question gets no reply, so each attempt lasts until its 3 s
    // time-out instead of failing at once.
    helper.setAnswering(false);
    make();
    markStart();
    client->connect();
    // `at` is in seconds after connect(), and `links` counts the links opened since the start. The
    // steps must be in ascending time, because the loop moves the clock forward to each one.
    struct Step {
        double at;
        Kind kind;
        const char* text;
        int links;
    };
    // Each wait starts at the previous failure. The first attempt fails at 3 s, and the waits of
    // 1, 2 and 4 s lead to attempts at 4, 9 and 16 s, which fail at 7, 12 and 19 s. From there the
    // wait is 30 s: 19 + 30 = 49, failing at 52, then 52 + 30 = 82. The steps just below a change,
    // such as 48.999, show that it does not come early.
    const Step steps[] = {
        {0.0, Kind::Connecting, "", 1},
        {2.999, Kind::Connecting, "", 1},
        {3.0, Kind::Failed, "无法连接到 Helper", 1},
        {3.999, Kind::Failed, "无法连接到 Helper", 1},
        {4.0, Kind::Connecting, "", 2},
        {7.0, Kind::Failed, "无法连接到 Helper", 2},
        {8.999, Kind::Failed, "无法连接到 Helper", 2},
        {9.0, Kind::Connecting, "", 3},
        {12.0, Kind::Failed, "无法连接到 Helper", 3},
        {16.0, Kind::Connecting, "", 4},
        {19.0, Kind::Failed, kRetryLimitText, 4},
        {48.999, Kind::Failed, kRetryLimitText, 4},
        // Then one attempt 30 s after each failure, the retry-limit text in view between them.
        {49.0, Kind::Connecting, "", 5},
        {52.0, Kind::Failed, kRetryLimitText, 5},
        {81.999, Kind::Failed, kRetryLimitText, 5},
        {82.0, Kind::Connecting, "", 6},
        {85.0, Kind::Failed, kRetryLimitText, 6},
    };
    for (const auto& step : steps) {
        advanceTo(platform::seconds(step.at));
        SCOPED_TRACE(step.at);
        EXPECT_EQ(state().kind, step.kind);
        EXPECT_EQ(state().message, step.text);
        EXPECT_EQ(helper.linksOpened(), step.links);
        EXPECT_FALSE(client->isConnected.get());
    }
    EXPECT_EQ(client->connectionError.get(), std::optional<std::string>(kRetryLimitText));
}

TEST_F(XPCClientTest, LateVersionReplyAfterTheTimeOutIsIgnored) {
    // The reply arrives between the time-out at 3 s and the first reconnect at 4 s, so at 3.5 s no
    // new attempt can hide a change caused by the late reply.
    helper.setReplyDelay(3500ms);
    make();
    markStart();
    client->connect();
    advanceTo(3500ms);
    EXPECT_EQ(state(), XPCConnectionState::failed("无法连接到 Helper"));
    EXPECT_FALSE(client->isConnected.get());
}

TEST_F(XPCClientTest, ReplyJustBeforeTheTimeOutConnects) {
    helper.setReplyDelay(2999ms);
    make();
    markStart();
    client->connect();
    advanceTo(2999ms);
    EXPECT_TRUE(client->isConnected.get());
    // Crosses both the time-out at 3 s and the time of a first reconnect, neither of which may
    // disturb the connection.
    advanceTo(10s);
    EXPECT_EQ(state(), XPCConnectionState::connected()) << "the time-out that follows changes nothing";
}

TEST_F(XPCClientTest, KilledHelperInterruptsAndReconnectsAtOneTwoAndFourSeconds) {
    make();
    client->connect();
    runtime.runUntilIdle();
    ASSERT_TRUE(client->isConnected.get());
    markStart();
    helper.kill();
    runtime.runUntilIdle();
    EXPECT_EQ(state(), XPCConnectionState::disconnected());
    EXPECT_FALSE(client->isConnected.get());
    // Read after the kill has been handled, so the links counted from here belong to the
    // reconnects.
    const int linksBefore = helper.linksOpened();
    expectNextLinkAt(1s, linksBefore);
    expectNextLinkAt(3s, linksBefore + 1);
    expectNextLinkAt(7s, linksBefore + 2);
    EXPECT_EQ(state(), XPCConnectionState::failed(kRetryLimitText));
    // The third attempt fails at 7 s, and 7 + 30 = 37.
    expectNextLinkAt(37s, linksBefore + 3, "(no fourth quick attempt: the slow cadence, 30 s after the last failure)");
    EXPECT_EQ(state(), XPCConnectionState::failed(kRetryLimitText));
    EXPECT_EQ(client->reconnectAttempts(), 3) << "slow attempts use no budget";
}

TEST_F(XPCClientTest, ActivationAfterTheBudgetStartsAFreshRun) {
    helper.setRunning(false);
    make();
    client->connect();
    // With the helper refusing links, the quick attempts end at 7 s and a slow one fails at 37 s.
    // At 60 s the client is waiting for the attempt at 67 s, so a link opened now can only come
    // from the activation.
    runtime.advance(60s);
    ASSERT_EQ(state(), XPCConnectionState::failed(kRetryLimitText));
    helper.setRunning(true);
    const int before = helper.linksOpened();
    platform::NotificationCenter::defaultCenter().post(XPCClient::kActivationNotification);
    runtime.runUntilIdle();
    EXPECT_EQ(helper.linksOpened(), before + 1);
    EXPECT_TRUE(client->isConnected.get());
    EXPECT_EQ(client->reconnectAttempts(), 0);
}

TEST_F(XPCClientTest, ActivationWhileConnectedDoesNothing) {
    make();
    client->connect();
    runtime.runUntilIdle();
    const int before = helper.linksOpened();
    platform::NotificationCenter::defaultCenter().post(XPCClient::kActivationNotification);
    runtime.runUntilIdle();
    EXPECT_EQ(helper.linksOpened(), before);
}

// A failed attempt leaves its connection object in place until the scheduled reconnect. At 3 s
// that reconnect is still a second away, and connect() must neither open a second link nor alter
// the state.
TEST_F(XPCClientTest, ConnectWithAConnectionObjectDoesNothingEvenWhenFailed) {
    helper.setAnswering(false);
    make();
    client->connect();
    runtime.advance(3s);
    ASSERT_TRUE(state().isFailed());
    client->connect();
    EXPECT_EQ(helper.linksOpened(), 1);
    EXPECT_TRUE(state().isFailed());
}

TEST_F(XPCClientTest, SecondFailureWhileAReconnectIsPendingUsesNoAttempt) {
    make();
    client->connect();
    runtime.runUntilIdle();
    helper.kill();  // interruption: attempt 1 scheduled
    runtime.runUntilIdle();
    EXPECT_EQ(client->reconnectAttempts(), 1);
    std::optional<std::string> text;
    client->enableCharging([&](bool, std::string message) { text = message; });  // fails: a health check
    // Past the 600 ms after which a health check pings, but short of the reconnect due at 1 s. A
    // failure counted twice would show here as a second used attempt.
    runtime.advance(900ms);
    EXPECT_EQ(client->reconnectAttempts(), 1);
}

TEST_F(XPCClientTest, FailedCallRunsAHealthCheckThatReconnects) {
    make();
    client->connect();
    runtime.runUntilIdle();
    // The helper stops answering while the link stays up: the call gets no reply.
    helper.setAnswering(false);
    markStart();
    std::vector<std::pair<bool, std::string>> results;
    client->disableCharging([&](bool ok, std::string message) { results.emplace_back(ok, message); });
    advanceTo(9999ms);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(client->isConnected.get());
    advanceTo(10s);
    ASSERT_EQ(results.size(), 1u) << "an unanswered call ends after its deadline";
    EXPECT_FALSE(results[0].first);
    EXPECT_EQ(results[0].second, XPCClient::kNotConnectedText) << "the caller hears its surface's text";
    EXPECT_TRUE(log.contains("[XPCClient] 远程调用失败（先做健康检查）：Helper 无响应"));
    // The health check pings 0.6 s later and gives up 1.5 s after that.
    advanceTo(12099ms);
    EXPECT_TRUE(client->isConnected.get());
    advanceTo(12100ms);
    EXPECT_FALSE(client->isConnected.get());
    EXPECT_EQ(state(), XPCConnectionState::failed("Helper 无响应"));
    const int links = helper.linksOpened();
    advanceTo(13099ms);
    EXPECT_EQ(helper.linksOpened(), links);
    advanceTo(13100ms);
    EXPECT_EQ(helper.linksOpened(), links + 1) << "the first reconnect, 1 s after the failed check";
    advanceTo(15s);
    EXPECT_EQ(results.size(), 1u) << "ended exactly once";
}

TEST_F(XPCClientTest, AnsweredPingAfterAFailedCallRestoresTheLink) {
    make();
    client->connect();
    runtime.runUntilIdle();
    markStart();
    // Just the charging call gets an error frame; the ping that follows is answered normally.
    helper.failNextCalls(1);
    std::vector<std::string> texts;
    client->enableCharging([&](bool ok, std::string message) {
        EXPECT_FALSE(ok);
        texts.push_back(message);
    });
    runtime.runUntilIdle();
    ASSERT_EQ(texts, std::vector<std::string>{XPCClient::kNotConnectedText}) << "the frame's words go to the log";
    // The caller gets the fixed text while connectionError keeps the helper's own words, until the
    // answered ping clears it.
    EXPECT_EQ(client->connectionError.get(), std::optional<std::string>("helper error frame"));
    const auto pingsBefore = std::count(helper.service().calls.begin(), helper.service().calls.end(), "pingWithReply:");
    advanceTo(599ms);
    EXPECT_EQ(std::count(helper.service().calls.begin(), helper.service().calls.end(), "pingWithReply:"), pingsBefore);
    advanceTo(600ms);
    // The fake replies without delay, so the ping and its answer both fall within this step and
    // the state can be checked straight away.
    EXPECT_EQ(std::count(helper.service().calls.begin(), helper.service().calls.end(), "pingWithReply:"),
              pingsBefore + 1);
    EXPECT_TRUE(client->isConnected.get());
    EXPECT_EQ(state(), XPCConnectionState::connected());
    EXPECT_EQ(client->connectionError.get(), std::nullopt);
    advanceTo(5s);
    EXPECT_EQ(state(), XPCConnectionState::connected());
}

TEST_F(XPCClientTest, NewFailedCallReplacesThePendingHealthCheck) {
    make();
    client->connect();
    runtime.runUntilIdle();
    markStart();
    // Covers the two charging calls. The first fails at 0 and would ping at 600 ms; the second
    // fails at 400 ms and moves the check to 1000 ms. One ping in all shows that the checks do not
    // pile up.
    helper.failNextCalls(2);
    // An empty completion is allowed: the call still runs, and its failure still leads to a health
    // check.
    client->enableCharging({});
    runtime.runUntilIdle();
    advanceTo(400ms);
    client->enableCharging({});
    runtime.runUntilIdle();
    auto pings = [&] {
        return std::count(helper.service().calls.begin(), helper.service().calls.end(), "pingWithReply:");
    };
    advanceTo(600ms);
    EXPECT_EQ(pings(), 0) << "the first check was cancelled";
    advanceTo(1000ms);
    EXPECT_EQ(pings(), 1);
}

// The link's own words go to the log; the caller hears the text its surface shows.
TEST_F(XPCClientTest, PendingCallsEndOnceWithTheUnreachedTextWhenTheHelperDies) {
    make();
    client->connect();
    runtime.runUntilIdle();
    // Holds both calls in flight, so that it is the helper's death that ends them and not a reply.
    helper.setAnswering(false);
    int endings = 0;
    std::string text;
    // Starts as the opposite of the expected result, as does the version below, so a completion
    // that never ran cannot pass for a failure.
    bool ok = true;
    client->enableDischarge(std::nullopt, [&](bool success, std::string message) {
        ++endings;
        ok = success;
        text = message;
    });
    int versionEndings = 0;
    std::optional<std::string> version = "x";
    client->getHelperVersion([&](std::optional<std::string> v) {
        ++versionEndings;
        version = v;
    });
    runtime.runUntilIdle();
    helper.kill();
    // Long enough to pass the calls' 10 s deadline and the quick reconnects, either of which could
    // end a call a second time if the first ending were not final.
    runtime.advance(30s);
    EXPECT_EQ(endings, 1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, XPCClient::kNotConnectedText);
    EXPECT_EQ(versionEndings, 1);
    EXPECT_EQ(version, std::nullopt);
}

// These calls go straight to the proxy and not through the client's wrappers, so the promise of
// exactly one reply has to hold at the proxy too.
TEST_F(XPCClientTest, RawProxyCallsAlsoEndExactlyOnce) {
    make();
    client->connect();
    runtime.runUntilIdle();
    auto proxy = client->getRemoteProxy();
    ASSERT_TRUE(proxy);
    int replies = 0;
    bool telemetryOk = false;
    proxy->readInstantPowerTelemetry([&](double watts, double, double, double, bool ok) {
        ++replies;
        telemetryOk = ok;
        EXPECT_DOUBLE_EQ(watts, 61.5);
    });
    runtime.runUntilIdle();
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(telemetryOk);
    helper.kill();
    // The proxy was obtained before the kill and the queue has not run since, so the call goes out
    // on a link that is already dead. It must still end, with ok false.
    proxy->readInstantPowerTelemetry([&](double, double, double, double, bool ok) {
        ++replies;
        telemetryOk = ok;
    });
    runtime.advance(20s);
    EXPECT_EQ(replies, 2);
    EXPECT_FALSE(telemetryOk);
}

TEST_F(XPCClientTest, DeliberateDisconnectAllowsNoReconnectNorAutomaticInstall) {
    // Leaves the automatic install something to do, so that registerCalls staying at 0 means it
    // was held back and not merely unnecessary.
    daemon->current = platform::ServiceStatus::NotRegistered;
    make();
    client->connect();
    runtime.runUntilIdle();
    ASSERT_TRUE(client->isConnected.get());
    helper.setAnswering(false);
    int pendingEndings = 0;
    client->disableCharging([&](bool ok, std::string) {
        ++pendingEndings;
        EXPECT_FALSE(ok);
    });
    runtime.runUntilIdle();
    client->disconnect();
    // From here on a reconnect would succeed, so the client staying disconnected is its own choice
    // and not the helper's silence.
    helper.setAnswering(true);
    EXPECT_FALSE(client->isConnected.get());
    EXPECT_EQ(state(), XPCConnectionState::disconnected());
    runtime.runUntilIdle();
    EXPECT_EQ(pendingEndings, 1) << "the call in flight ends with the link";
    EXPECT_EQ(client->connectionError.get(), std::nullopt) << "a deliberate disconnect is no error";
    const int links = helper.linksOpened();
    // Longer than the quick waits and the 30 s slow wait together, so an attempt left scheduled by
    // the disconnect would have run.
    runtime.advance(60s);
    platform::NotificationCenter::defaultCenter().post(XPCClient::kActivationNotification);
    bool called = false;
    // Without a link a wrapper call normally starts connecting, as getRemoteProxy() does. After a
    // deliberate disconnect it just answers with the failure, and the link count below must not
    // move.
    client->enableCharging([&](bool ok, std::string message) {
        called = true;
        EXPECT_FALSE(ok);
        EXPECT_EQ(message, "未连接到 Helper");
    });
    runtime.advance(60s);
    EXPECT_TRUE(called);
    EXPECT_EQ(pendingEndings, 1);
    EXPECT_EQ(helper.linksOpened(), links);
    EXPECT_EQ(daemon->registerCalls, 0);
    EXPECT_EQ(state(), XPCConnectionState::disconnected());
    // An explicit connect() is what lifts the block; neither the activation nor the call above
    // did.
    client->connect();
    runtime.runUntilIdle();
    EXPECT_TRUE(client->isConnected.get()) << "the user's connect starts again";
}

TEST_F(XPCClientTest, WithoutAConnectionGetRemoteProxyStartsConnecting) {
    make();
    // The first request finds no link, returns null at once and opens one as a side effect. A
    // caller has to ask again after the connection is up, as no waiting proxy is handed out.
    EXPECT_EQ(client->getRemoteProxy(), nullptr);
    EXPECT_EQ(helper.linksOpened(), 1);
    runtime.runUntilIdle();
    EXPECT_NE(client->getRemoteProxy(), nullptr);
}

// Every wrapper's answer when there is no proxy: at once, nothing sent.
TEST_F(XPCClientTest, EveryWrapperAnswersAtOnceWithoutAProxy) {
    helper.setRunning(false);
    make();
    std::vector<std::pair<std::string, std::string>> seen;
    auto boolMessage = [&](const char* name) {
        // `name` is captured by value because the parameter is gone when the completion runs;
        // `seen` lives in the test and can be held by reference.
        return [&seen, name](bool ok, std::string message) {
            seen.emplace_back(name, std::string(ok ? "true" : "false") + "," + message);
        };
    };
    // Each call finds no proxy (the connect it starts fails at once, before the next one).
    auto each = [&](auto call) {
        call();
        runtime.runUntilIdle();
    };
    each([&] { client->enableCharging(boolMessage("enableCharging")); });
    each([&] { client->disableCharging(boolMessage("disableCharging")); });
    each([&] { client->enableDischarge(std::nullopt, boolMessage("enableDischarge")); });
    each([&] { client->disableDischarge(boolMessage("disableDischarge")); });
    each([&] { client->enableLowPowerMode(boolMessage("enableLowPowerMode")); });
    each([&] { client->disableLowPowerMode(boolMessage("disableLowPowerMode")); });
    each([&] { client->setLowPowerMode(true, true, boolMessage("setLowPowerMode")); });
    each([&] {
        client->getLowPowerModeSettings([&](bool ok, bool battery, bool adapter, std::string message) {
            // std::to_string turns a bool into 0 or 1, so the entry starts with three digits: ok,
            // battery, adapter. "000" means that all three are false.
            seen.emplace_back("getLowPowerModeSettings",
                              std::to_string(ok) + std::to_string(battery) + std::to_string(adapter) + "," + message);
        });
    });
    each([&] { client->setMagSafeLED("alwaysOn", boolMessage("setMagSafeLED")); });
    each([&] { client->setClamshellSleepDisabled(true, boolMessage("setClamshellSleepDisabled")); });
    each([&] {
        client->getClamshellSleepDisabled(
            [&](std::optional<bool> v) { seen.emplace_back("getClamshellSleepDisabled", v ? "value" : "none"); });
    });
    each([&] {
        client->getHelperVersion(
            [&](std::optional<std::string> v) { seen.emplace_back("getHelperVersion", v ? *v : "none"); });
    });
    each([&] {
        client->getChargingState([&](bool ok, bool enabled, std::string) {
            seen.emplace_back("getChargingState", std::to_string(ok) + std::to_string(enabled));
        });
    });
    each([&] { client->setSystemSmartCharging(true, boolMessage("setSystemSmartCharging")); });
    each([&] {
        client->getSleepPreventionStatus(
            [&](bool active) { seen.emplace_back("getSleepPreventionStatus", std::to_string(active)); });
    });
    each([&] {
        client->readInstantPowerTelemetry([&](double, double, double, double, bool ok) {
            seen.emplace_back("readInstantPowerTelemetry", std::to_string(ok));
        });
    });
    each([&] { client->configureSleepBehavior(true, false, 80, boolMessage("configureSleepBehavior")); });

    // An unknown clamshell state is "none", not false, so callers can tell "not reached" from
    // "off"; the sleep-prevention status has no such third value and reads as 0.
    // setSystemSmartCharging answers with a text of its own. Comparing the whole list also checks
    // that each wrapper answered once and in the order of the calls.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"enableCharging", "false,未连接到 Helper"},
        {"disableCharging", "false,未连接到 Helper"},
        {"enableDischarge", "false,未连接到 Helper"},
        {"disableDischarge", "false,未连接到 Helper"},
        {"enableLowPowerMode", "false,未连接到 Helper"},
        {"disableLowPowerMode", "false,未连接到 Helper"},
        {"setLowPowerMode", "false,未连接到 Helper"},
        {"getLowPowerModeSettings", "000,未连接到 Helper"},
        {"setMagSafeLED", "false,未连接到 Helper"},
        {"setClamshellSleepDisabled", "false,未连接到 Helper"},
        {"getClamshellSleepDisabled", "none"},
        {"getHelperVersion", "none"},
        {"getChargingState", "00"},
        {"setSystemSmartCharging", "false,特权 Helper 未连接"},
        {"getSleepPreventionStatus", "0"},
        {"readInstantPowerTelemetry", "0"},
        {"configureSleepBehavior", "false,未连接到 Helper"},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(helper.service().calls.empty()) << "nothing was sent";
}

TEST_F(XPCClientTest, WrappersHandTheHelpersRepliesOn) {
    make();
    client->connect();
    runtime.runUntilIdle();
    std::vector<std::string> texts;
    client->disableCharging([&](bool ok, std::string m) { texts.push_back(std::to_string(ok) + m); });
    client->enableDischarge(std::nullopt, [&](bool ok, std::string m) { texts.push_back(std::to_string(ok) + m); });
    client->getChargingState([&](bool ok, bool enabled, std::string m) {
        texts.push_back(std::to_string(ok) + std::to_string(enabled) + m);
    });
    runtime.runUntilIdle();
    // The leading digits are the flags: "10success" is ok true, enabled false and then the
    // message. On a reached helper the message passes through unchanged, unlike the fixed text
    // given for a failed call.
    EXPECT_EQ(texts, (std::vector<std::string>{"1充电已禁用", "1主动放电已启用", "10success"}));
}

struct VersionCase {
    const char* a;
    const char* b;
    // Only the sign is compared; the size of compareVersions()'s result is not part of what is
    // promised here.
    int sign;
};

TEST(XPCClientVersionTest, ComparesDottedPartsNumerically) {
    const VersionCase cases[] = {
        {"0.1.100", "0.1.27", 1},  {"0.1.27", "0.1.27", 0}, {"0.1.26", "0.1.27", -1}, {"0.2.49", "0.1.62", 1},
        {"0.1.62", "0.1.62.0", 0}, {"1", "0.9.9", 1},       {"0.1", "0.1.1", -1},     {"unknown", "0.1.27", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        int result = XPCClient::compareVersions(c.a, c.b);
        // Reduces any positive result to 1 and any negative one to -1, leaving 0 as it is.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
    EXPECT_TRUE(XPCClient::isVersion("0.2.49", "0.1.62"));
    EXPECT_FALSE(XPCClient::isVersion("0.1.26", "0.1.27"));
}

TEST_F(XPCClientTest, HelperBackLaterIsConnectedAtTheNextSlowAttempt) {
    make();
    useUpTheQuickAttempts();
    const int links = helper.linksOpened();
    advanceTo(20s);
    // The helper's return does not notify the client, which stays disconnected for another 17 s
    // until its slow attempt is due at 37 s.
    helper.setRunning(true);  // launchd has the helper back
    advanceTo(36999ms);
    EXPECT_FALSE(client->isConnected.get());
    EXPECT_EQ(helper.linksOpened(), links);
    advanceTo(37s);
    EXPECT_EQ(helper.linksOpened(), links + 1);
    EXPECT_TRUE(client->isConnected.get());
    EXPECT_EQ(state(), XPCConnectionState::connected());
    EXPECT_EQ(client->reconnectAttempts(), 0) << "a connection gives the quick attempts back";
    // Slow attempts would have been due at 67 s and 97 s; the connection has cancelled that
    // cadence.
    advanceTo(120s);
    EXPECT_EQ(helper.linksOpened(), links + 1) << "nothing more once connected";
}

TEST_F(XPCClientTest, SlowAttemptWhoseLinkTheHelperClosedIsTriedAgainAfterOneSecond) {
    make();
    useUpTheQuickAttempts();
    const int links = helper.linksOpened();
    helper.setRunning(true);
    // The link at 37 s opens and is counted, but is closed again at once. That differs from a
    // refused one: the closing suggests a helper that is starting, so the client tries again after
    // 1 s instead of 30 s.
    helper.closeNextLinks(1);  // launchd launches the helper for the slow attempt
    advanceTo(37s);
    ASSERT_EQ(helper.linksOpened(), links + 1);
    EXPECT_FALSE(client->isConnected.get());
    expectNextLinkAt(38s, links + 1);
    EXPECT_TRUE(client->isConnected.get());
}

// launchd takes the slow attempt and starts the helper, which may need a few seconds to listen:
// three quick tries after 1, 2 and 4 s, then the 30 s cadence again.
TEST_F(XPCClientTest, ThreeQuickTriesFollowAClosedSlowAttempt) {
    make();
    useUpTheQuickAttempts();
    const int links = helper.linksOpened();
    helper.setRunning(true);
    // Closes the links at 37, 38, 40 and 44 s, that is the slow attempt and its three quick tries,
    // whose waits of 1, 2 and 4 s add up from 37 s. The next attempt is 44 + 30 = 74 s and is the
    // first to be let through.
    helper.closeNextLinks(4);
    advanceTo(38s);
    ASSERT_EQ(helper.linksOpened(), links + 2);
    expectNextLinkAt(40s, links + 2);
    expectNextLinkAt(44s, links + 3);
    EXPECT_FALSE(client->isConnected.get());
    expectNextLinkAt(74s, links + 4, "(then the 30 s cadence again)");
    EXPECT_TRUE(client->isConnected.get());
}

TEST_F(XPCClientTest, SlowAttemptsLeaveTheLogQuiet) {
    make();
    useUpTheQuickAttempts();
    // The interruption and the quick attempts may log failures; dropping those lines leaves the
    // slow phase alone to be counted.
    log.clear();
    advanceTo(10min);
    // The count includes the earlier links: the first connection, three quick attempts, and slow
    // ones every 30 s from 37 s to 577 s, which makes 1 + 3 + 19 = 23. The bound of 20 leaves a
    // little room.
    EXPECT_GE(helper.linksOpened(), 20) << "the client went on trying";
    EXPECT_EQ(log.count("远程调用失败"), 0u) << "a line every 30 s while the helper is away";
}

// An event that occurs during the 30 s wait and whether it must cut the wait short. The name also
// becomes the suffix of the generated test name.
struct SlowWaitCase {
    const char* name;
    std::function<void(voltaro::testing::FakePowerEvents&)> event;
    bool attemptsAtOnce;
};

class XPCClientSlowWaitTest : public XPCClientTest, public ::testing::WithParamInterface<SlowWaitCase> {};

TEST_P(XPCClientSlowWaitTest, EventDuringTheSlowWait) {
    const auto& c = GetParam();
    make();
    useUpTheQuickAttempts();
    helper.setRunning(true);
    const int links = helper.linksOpened();
    // Lies between the last quick attempt at 7 s and the slow one at 37 s, so a link opened now is
    // due to the event. The helper is already running, so such an attempt also connects.
    advanceTo(20s);
    c.event(powerEvents);
    runtime.runUntilIdle();
    EXPECT_EQ(helper.linksOpened(), c.attemptsAtOnce ? links + 1 : links);
    EXPECT_EQ(client->isConnected.get(), c.attemptsAtOnce);
}

INSTANTIATE_TEST_SUITE_P(
    Events, XPCClientSlowWaitTest,
    ::testing::Values(
        SlowWaitCase{"adapter_plugged_in",
                     [](auto& e) {
                         // The source has to change before the notification fires. The same
                         // notification without a change, in the next case, must not start an
                         // attempt, so the client reacts to the change and not to the signal
                         // alone. Likewise the wake of the Mac counts, while the wake of its
                         // screens does not.
                         e.setProvidingPowerSource(platform::kACPowerSource);
                         e.firePowerSourceChange();
                     },
                     true},
        SlowWaitCase{"same_power_source", [](auto& e) { e.firePowerSourceChange(); }, false},
        SlowWaitCase{"wake", [](auto& e) { e.fireWorkspace(platform::WorkspaceEvent::DidWake); }, true},
        SlowWaitCase{"screens_woke", [](auto& e) { e.fireWorkspace(platform::WorkspaceEvent::ScreensDidWake); }, false},
        SlowWaitCase{
            "activation",
            [](auto&) { platform::NotificationCenter::defaultCenter().post(XPCClient::kActivationNotification); },
            true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XPCClientTest, DeliberateDisconnectEndsTheSlowAttempts) {
    make();
    useUpTheQuickAttempts();
    helper.setRunning(true);
    const int links = helper.linksOpened();
    client->disconnect();
    // During a slow wait this event would connect at once. After the disconnect it must do
    // nothing, and neither may the attempts that were due at 37, 67 and 97 s.
    powerEvents.fireWorkspace(platform::WorkspaceEvent::DidWake);
    advanceTo(120s);
    EXPECT_EQ(helper.linksOpened(), links);
    EXPECT_EQ(state(), XPCConnectionState::disconnected());
}

}  // namespace
}  // namespace voltaro
