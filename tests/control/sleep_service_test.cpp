// The sleep service on virtual time: the stored choices and their effective values, the pushes
// to the helper, the throttled status question and the wake sequence.
#include "app/control/sleep_service.h"
#include "tests/control/charge_test_support.h"
#include "tests/control/fake_helper_link.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro::control::testing {
namespace {

using Config = voltaro::testing::FakeHelperService::SleepConfig;
// Compared for equality with the entries of the fake helper's call log, so it must match the
// recorded selector up to its final colon. With a mismatch statusQueries() would stay at 0.
constexpr const char* kStatusSelector = "getSleepPreventionStatusWithReply:";

// Runs a SleepService between the charge fixture's service and battery and a fake helper reached
// through an XPCClient. A test puts its stored choices and the helper's state in place, calls
// make() once, then drives events and reads what came out: the service's properties, the
// configurations the helper received and its call log.
class SleepServiceTest : public ChargeFixture {
protected:
    voltaro::testing::FakeHelper xpcHelper{runtime};
    std::shared_ptr<voltaro::testing::FakeDaemonService> daemon =
        std::make_shared<voltaro::testing::FakeDaemonService>();
    // Members are destroyed in reverse order, so this object outlives the client and the sleep
    // service, which are both handed it in make().
    voltaro::testing::FakePowerEvents powerEvents;
    std::shared_ptr<XPCClient> client;
    // Declared after the client because it is created from *client; it is therefore released
    // first.
    std::shared_ptr<SleepService> sleep;

    // Call it after the stored choices are written, since the service is created here. With
    // connect false the client exists but no link is tried, so a test can watch the first push
    // wait for the helper.
    void make(bool connect = true) {
        daemon->current = platform::ServiceStatus::Enabled;
        auto env = voltaro::testing::fakeEnvironment(runtime, xpcHelper, daemon);
        env.powerEvents = &powerEvents;
        client = XPCClient::create(env);
        startService(true, 70.0);
        if (connect) {
            client->connect();
            runtime.runUntilIdle();
            // A failed ASSERT returns from make() alone, not from the test, so `sleep` would still
            // be null in the lines that follow the call.
            ASSERT_TRUE(client->isConnected.get());
        }
        sleep = SleepService::create(runtime, defaults(), service, battery, *client, powerEvents);
        // Lets the new service's first push reach the helper, so that configs() has an entry as
        // soon as a connected make() returns.
        runtime.runUntilIdle();
    }
    const std::vector<Config>& configs() { return xpcHelper.service().sleepConfigs; }
    long statusQueries() {
        const auto& calls = xpcHelper.service().calls;
        return std::count(calls.begin(), calls.end(), kStatusSelector);
    }
};

TEST_F(SleepServiceTest, FirstStartSendsTheDefaultsWithTheLimitOnceConnected) {
    // The helper is down before the client is built and make(false) does not connect, so the
    // service starts with nothing to push to. Its three choices must still read as their defaults:
    // continue, stop on, prevent off.
    xpcHelper.setRunning(false);
    make(false);
    EXPECT_TRUE(configs().empty()) << "no helper, nothing received";
    EXPECT_EQ(sleep->sleepMode.get(), SleepMode::continue_);
    EXPECT_TRUE(sleep->stopChargingOnSleep.get());
    EXPECT_FALSE(sleep->preventSleepAboveLimit.get());
    xpcHelper.setRunning(true);
    client->connect();
    // The service was created before this connection, so the push has to come from the connection
    // itself. Nothing in the test changes a choice or the limit in between.
    runtime.advance(5s);
    ASSERT_TRUE(client->isConnected.get());
    ASSERT_FALSE(configs().empty());
    // The fields are stop charging, prevent sleep and the limit, in that order. The last entry is
    // checked, not the count, so repeated pushes of the same configuration are tolerated.
    EXPECT_EQ(configs().back(), (Config{true, false, 80}));
}

// One set of stored values and what they must lead to. An absent optional leaves its key
// unwritten, which differs from storing false. The fields hold platform::Value so that a case can
// store the wrong type, such as an integer for a boolean.
struct StoredCase {
    // Becomes the suffix of the generated test name, so it must be unique in the suite and use
    // letters, digits and underscores.
    const char* name;
    std::optional<platform::Value> mode;
    std::optional<platform::Value> stop;
    std::optional<platform::Value> prevent;
    SleepMode expectedMode;
    Config pushed;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << c.name;
}

class StoredChoices : public SleepServiceTest, public ::testing::WithParamInterface<StoredCase> {};
TEST_P(StoredChoices, GiveTheEffectiveValues) {
    const auto& c = GetParam();
    if (c.mode) store("sleepMode", *c.mode);
    if (c.stop) store("stopChargingOnSleep", *c.stop);
    if (c.prevent) store("preventSleepAboveLimit", *c.prevent);
    make();
    EXPECT_EQ(sleep->sleepMode.get(), c.expectedMode);
    ASSERT_FALSE(configs().empty());
    EXPECT_EQ(configs().back(), c.pushed);
}
// A pushed flag is on when its own key or the mode asks for it. prevent_mode stores prevent as
// false, yet the mode turns it on; stop_mode does the same for stop. prevent_key_alone shows the
// key working while the mode stays continue. A mode that is not an exact match, in letter case
// too, falls back to continue. An integer 0 under the stop key is not read as false: the default
// true holds.
INSTANTIATE_TEST_SUITE_P(Cases, StoredChoices,
                         ::testing::Values(StoredCase{"prevent_mode",
                                                      platform::Value("preventSleep"),
                                                      platform::Value(true),
                                                      platform::Value(false),
                                                      SleepMode::preventSleep,
                                                      {true, true, 80}},
                                           StoredCase{"continue_without_stop",
                                                      platform::Value("continue"),
                                                      platform::Value(false),
                                                      std::nullopt,
                                                      SleepMode::continue_,
                                                      {false, false, 80}},
                                           StoredCase{"stop_mode",
                                                      platform::Value("stopCharging"),
                                                      platform::Value(false),
                                                      std::nullopt,
                                                      SleepMode::stopCharging,
                                                      {true, false, 80}},
                                           StoredCase{"prevent_key_alone",
                                                      std::nullopt,
                                                      platform::Value(false),
                                                      platform::Value(true),
                                                      SleepMode::continue_,
                                                      {false, true, 80}},
                                           StoredCase{"letter_case_differs",
                                                      platform::Value("PreventSleep"),
                                                      platform::Value(false),
                                                      std::nullopt,
                                                      SleepMode::continue_,
                                                      {false, false, 80}},
                                           StoredCase{"unknown_mode",
                                                      platform::Value("hibernate"),
                                                      std::nullopt,
                                                      std::nullopt,
                                                      SleepMode::continue_,
                                                      {true, false, 80}},
                                           StoredCase{"stop_not_a_bool",
                                                      std::nullopt,
                                                      platform::Value(std::int64_t{0}),
                                                      std::nullopt,
                                                      SleepMode::continue_,
                                                      {true, false, 80}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The changes build on each other, so each expected configuration also shows that the values set
// earlier are sent again: 85 from the first step is still there after both setters.
TEST_F(SleepServiceTest, EveryLimitValueAndSetterPushesTheWholeConfiguration) {
    make();
    service->setChargeLimit(85);
    runtime.runUntilIdle();
    EXPECT_EQ(configs().back(), (Config{true, false, 85}));
    sleep->setSleepMode(SleepMode::preventSleep);
    runtime.runUntilIdle();
    EXPECT_EQ(configs().back(), (Config{true, true, 85}));
    EXPECT_EQ(defaults().object("sleepMode")->stringValue(), "preventSleep");
    // The mode is still preventSleep here. It keeps the second flag on but does not force the
    // first, so turning stop off gives {false, true, 85}.
    sleep->setStopChargingOnSleep(false);
    runtime.runUntilIdle();
    EXPECT_EQ(configs().back(), (Config{false, true, 85}));
    EXPECT_FALSE(defaults().object("stopChargingOnSleep")->boolValue());
}

TEST_F(SleepServiceTest, AsksTheHelperAtMostEveryFifteenSecondsOnPublishedStatuses) {
    make();
    // Set after make(), so the answer to the question asked at the start does not carry it; the
    // next question has to bring it in.
    xpcHelper.service().sleepPrevented = true;
    runtime.advance(15s);  // past the question asked with the first status
    const long before = statusQueries();
    battery->publish(71.0);
    runtime.runUntilIdle();
    EXPECT_EQ(statusQueries(), before + 1);
    EXPECT_TRUE(sleep->isSleepPrevented.get());
    runtime.advance(10s);
    battery->publish(72.0);
    runtime.runUntilIdle();
    EXPECT_EQ(statusQueries(), before + 1);
    // Ten and five seconds make exactly 15 s since the last question, and the limit is inclusive:
    // the status at this instant asks again, while the one at 10 s did not.
    runtime.advance(5s);
    battery->publish(73.0);
    runtime.runUntilIdle();
    EXPECT_EQ(statusQueries(), before + 2);
}

TEST_F(SleepServiceTest, LostConnectionClearsTheSleepPreventionAtTheNextStatus) {
    make();
    xpcHelper.service().sleepPrevented = true;
    // Gets past the throttle, so that the next published status really asks and isSleepPrevented
    // becomes true before the helper is killed.
    runtime.advance(15s);
    battery->publish(71.0);
    runtime.runUntilIdle();
    ASSERT_TRUE(sleep->isSleepPrevented.get());
    xpcHelper.kill();
    runtime.runUntilIdle();
    ASSERT_FALSE(client->isConnected.get());
    // No virtual time has passed since the last question, so this status falls inside the 15 s
    // throttle. The flag must be cleared all the same: clearing does not wait for a question to be
    // due.
    battery->publish(72.0);
    runtime.runUntilIdle();
    EXPECT_FALSE(sleep->isSleepPrevented.get());
}

TEST_F(SleepServiceTest, WakeRefreshesPushesAndDecidesOneSecondLater) {
    make();
    powerEvents.fireWorkspace(platform::WorkspaceEvent::WillSleep);
    runtime.runUntilIdle();
    EXPECT_TRUE(sleep->isSleeping.get());
    // Both baselines are taken after the sleep event has been handled, so anything it causes is
    // not counted as work of the wake.
    const auto pushes = configs().size();
    const int refreshes = battery->refreshAsyncCalls;
    // Emptied so that a value seen later can only have been written after the wake.
    battery->tracking.reset();
    powerEvents.fireWorkspace(platform::WorkspaceEvent::DidWake);
    runtime.runUntilIdle();
    EXPECT_FALSE(sleep->isSleeping.get());
    EXPECT_EQ(battery->refreshAsyncCalls, refreshes + 1);
    EXPECT_EQ(configs().size(), pushes + 1);
    // The refresh and the push have already happened at the wake itself; only the decision waits.
    // 999 ms and then 1 ms put the checks on both sides of the one-second mark.
    runtime.advance(999ms);
    EXPECT_FALSE(battery->tracking) << "no decision before 1.0 s";
    runtime.advance(1ms);
    EXPECT_TRUE(battery->tracking) << "the decision ran";
}

}  // namespace
}  // namespace voltaro::control::testing
