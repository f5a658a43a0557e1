// The charge service's start-up (settings and their fix-ups), its observations and quit.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// The false argument starts the service with the helper not connected: connect is called once, yet
// isControlAvailable stays false. No key is stored, so the values below are the built-in defaults,
// which other tests here rely on, such as the limit of 80 and discharge-to-limit being on.
TEST_F(ChargeFixture, FirstStartWithEmptyDefaults) {
    startService(false);
    EXPECT_EQ(service->chargeLimit.get(), 80);
    EXPECT_TRUE(service->autoDischargeEnabled.get());
    EXPECT_EQ(service->sailingLowerLimit.get(), 75);
    EXPECT_EQ(service->sailingUpperLimit.get(), 80);
    EXPECT_FALSE(service->isSailingModeEnabled.get());
    EXPECT_TRUE(service->isOverheatProtectionEnabled.get());
    EXPECT_DOUBLE_EQ(service->overheatThreshold.get(), 38.0);
    EXPECT_DOUBLE_EQ(service->overheatRecoveryThreshold.get(), 35.0);
    EXPECT_EQ(service->calibrationDischargeTarget.get(), 20);
    EXPECT_FALSE(service->lastCalibrationDate.get().has_value());
    EXPECT_EQ(service->fullChargeRestoreLimit.get(), 80);
    EXPECT_FALSE(service->isControlAvailable.get());
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::normal);
    EXPECT_EQ(helper->connectCalls, 1);
    EXPECT_EQ(ChargeService::shared(), service);
}

// Only the limit is stored, not the permission that a value under 80 needs. Start-up resolves the
// conflict in favour of the limit: 70 stays and the permission is switched on, instead of the
// limit being raised to 80.
TEST_F(ChargeFixture, LowStoredLimitKeepsItAndGrantsThePermission) {
    store("chargeLimit", 70);
    startService(false);
    EXPECT_EQ(service->chargeLimit.get(), 70);
    EXPECT_TRUE(service->allowChargeLimitsBelow80.get());
    // The permission must be in the stored settings as well as in the published value, or the next
    // start would meet the same conflict again.
    EXPECT_TRUE(defaults().boolean("allowChargeLimitsBelow80"));
    EXPECT_TRUE(logs.contains("[ChargeService] 已开启低于 80% 充电限制以保留现有上限 70%"));
}

// A stored value of the wrong type counts as no value, so the limit becomes the default 80 and not
// a number made from the text.
TEST_F(ChargeFixture, LimitStoredAsTextStartsAt80) {
    store("chargeLimit", "seventy");
    startService(false);
    EXPECT_EQ(service->chargeLimit.get(), 80);
}

// The stored value is a platform::Value, so one table can hold both numbers and text.
struct RestoreCase {
    const char* name;
    platform::Value stored;
    bool allowBelow80;
    int restore;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; without it a failure would show the raw bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class RestoreLimitAtStart : public ChargeFixture, public ::testing::WithParamInterface<RestoreCase> {};

// The permission moves the lower bound: 75 turns into 80 without it and stays 75 with it. A stored
// 100 is also replaced by 80, since restoring to 100 would leave a full charge without any limit
// to return to.
TEST_P(RestoreLimitAtStart, TakesOnlyAnInRangeValue) {
    // Both settings have to be stored before startService, because the fix-up under test runs
    // during start-up.
    store("fullChargeRestoreLimit", GetParam().stored);
    store("allowChargeLimitsBelow80", GetParam().allowBelow80);
    startService(false);
    EXPECT_EQ(service->fullChargeRestoreLimit.get(), GetParam().restore);
}

INSTANTIATE_TEST_SUITE_P(Start, RestoreLimitAtStart,
                         ::testing::Values(RestoreCase{"stored_100_becomes_80", 100, false, 80},
                                           RestoreCase{"stored_75_becomes_80", 75, false, 80},
                                           RestoreCase{"stored_75_with_permission_stays", 75, true, 75},
                                           RestoreCase{"stored_90_stays", 90, false, 90},
                                           RestoreCase{"stored_text_becomes_80", "x", true, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// The helper's changes are delivered as queued work, so each one is followed by runUntilIdle
// before the service's values are read.
TEST_F(ChargeFixture, ConnectionFailureTextReachesLastErrorAndAConnectionClearsIt) {
    startService(false);
    helper->fail("无法连接到 Helper");
    runtime.runUntilIdle();
    EXPECT_EQ(service->lastError.get().value_or(""), "无法连接到 Helper");
    helper->setConnected(true);
    runtime.runUntilIdle();
    EXPECT_FALSE(service->lastError.get().has_value());
    EXPECT_TRUE(service->isControlAvailable.get());
}

// The start at 70 is below the limit and must send nothing. The reading of 85 then begins a
// discharge and 80 ends it, so each notice is expected once; a count of 2 would mean that a
// repeated state was announced again.
TEST_F(ChargeFixture, DischargeNoticeFollowsChangesButNotTheStartValue) {
    store("chargeLimit", 80);
    startService(true, 70.0);
    EXPECT_TRUE(notices->sent.empty());
    readingSettled(85.0);
    readingSettled(80.0);
    EXPECT_EQ(notices->count("discharge-info:started"), 1u);
    EXPECT_EQ(notices->count("discharge-info:ended"), 1u);
}

TEST_F(ChargeFixture, ReconnectedHelperHoldsTheLimitAgain) {
    // With discharge-to-limit off, a level of 80 at a limit of 80 leads to a plain hold, which
    // shows as charge key 2; 0 means that charging is allowed.
    store("autoDischargeEnabled", false);
    startService(true, 80.0);
    runtime.advance(1s);
    ASSERT_EQ(helper->chargeKey, 2);
    helper->setConnected(false);  // the helper was killed; its restart forgets nothing here
    helper->chargeKey = 0;        // a fresh helper restored the original value
    runtime.advance(2s);
    EXPECT_FALSE(service->isControlAvailable.get());
    helper->setConnected(true);
    runtime.advance(1s);
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_TRUE(logs.contains("[ChargeService] 状态对账：SMC 实际(充电) 与本地期望(禁充) 不一致，重新下发"));
}

// One row gives the level found when the link returns and what must follow from it, both as calls
// sent and as the resulting discharge key.
struct ReconnectDischargeCase {
    const char* name;
    double levelAtReconnect;
    std::vector<std::string> writes;  // what the engine sends on the new connection
    int dischargeKey;
};

class ReconnectDischarge : public ChargeFixture, public ::testing::WithParamInterface<ReconnectDischargeCase> {};

// The helper ended the discharge when the link dropped (its last client gone, or a restart).
TEST_P(ReconnectDischarge, ADischargeTheEngineStillRunsIsAppliedAgain) {
    const auto& c = GetParam();
    startService(true, 70.0);
    driveToDischarge(85.0);
    helper->setConnected(false);
    helper->dischargeKey = 0;
    battery->publish(c.levelAtReconnect, true);
    runtime.advance(2s);
    // Drops the calls recorded during set-up and while the link was down, so that takeWrites below
    // returns only what the new connection caused.
    helper->takeCalls();
    helper->setConnected(true);
    runtime.advance(1s);
    EXPECT_EQ(helper->takeWrites(), c.writes);
    EXPECT_EQ(helper->dischargeKey, c.dischargeKey);
}

// The limit is the default 80. At 84 the discharge is still wanted, so it is enabled again and the
// key returns to 8. At 80 it is finished, so the discharge is switched off and then charging is
// stopped, which leaves key 0.
INSTANTIATE_TEST_SUITE_P(
    Levels, ReconnectDischarge,
    ::testing::Values(ReconnectDischargeCase{"still_above_the_limit", 84.0, {"enableDischarge"}, 8},
                      ReconnectDischargeCase{"reached_the_limit", 80.0, {"disableDischarge", "disableCharging"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The state the service is brought into before it quits.
enum class Before { Charging, Holding, Discharging };

struct QuitCase {
    const char* name;
    QuitCharging policy;
    Before before;
    Writes writes;
    int chargeKey;
    bool chargingEnabledAfter;
};

void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class Quit : public ChargeFixture, public ::testing::WithParamInterface<QuitCase> {};

// The calls and keys are checked right after cleanup, with no runtime step in between, so cleanup
// itself has to wait for the helper's answers.
TEST_P(Quit, LeavesTheHelperInTheChosenStateBeforeReturning) {
    const auto& c = GetParam();
    store("autoDischargeEnabled", false);
    startService(true, 70.0);
    // Before::Charging needs no step of its own: the start level of 70 is below the limit of 80,
    // so the service is already charging.
    if (c.before == Before::Holding) driveToHold();
    if (c.before == Before::Discharging) driveToDischarge(85.0);
    helper->takeCalls();

    service->cleanup(c.policy);
    EXPECT_EQ(helper->takeWrites(), c.writes) << "sent and answered before cleanup returns";
    EXPECT_EQ(helper->dischargeKey, 0) << "no forced discharge outlives the application";
    EXPECT_EQ(helper->chargeKey, c.chargeKey);
    EXPECT_EQ(service->isChargingEnabled.get(), c.chargingEnabledAfter);
    EXPECT_FALSE(service->isDischarging.get());
    EXPECT_EQ(ChargeService::shared(), nullptr);

    // A level of 90 is above the limit and would make a running service act; 30 s leaves time for
    // delayed work to show itself.
    battery->publish(90.0);
    runtime.advance(30s);
    EXPECT_EQ(helper->takeWrites(), Writes{}) << "nothing is sent after quit";
}

// A policy sends only what changes the state. KeepHolding preserves a hold but does not create
// one, so quitting while charging sends nothing and leaves key 0. After a discharge it must also
// stop charging, or the battery would charge once the discharge ends.
INSTANTIATE_TEST_SUITE_P(
    Quit, Quit,
    ::testing::Values(
        QuitCase{"allow_while_holding", QuitCharging::AllowCharging, Before::Holding, {"enableCharging"}, 0, true},
        QuitCase{"allow_while_discharging",
                 QuitCharging::AllowCharging,
                 Before::Discharging,
                 {"disableDischarge", "enableCharging"},
                 0,
                 true},
        QuitCase{"allow_while_charging", QuitCharging::AllowCharging, Before::Charging, {}, 0, true},
        QuitCase{"keep_while_holding", QuitCharging::KeepHolding, Before::Holding, {}, 2, false},
        QuitCase{"keep_while_discharging",
                 QuitCharging::KeepHolding,
                 Before::Discharging,
                 {"disableDischarge", "disableCharging"},
                 2,
                 false},
        QuitCase{"keep_while_charging", QuitCharging::KeepHolding, Before::Charging, {}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The helper falls silent only after the hold is in place, so the quit has a real change to send.
// Time is virtual and moves inside cleanup, which is why the wait can be compared for equality
// with the budget.
TEST_F(ChargeFixture, QuitWaitsAtMostOneSecondForASilentHelper) {
    store("autoDischargeEnabled", false);
    startService(true, 80.0);
    runtime.advance(1s);
    helper->answer = FakeHelper::Answer::Never;
    const auto before = runtime.now();
    service->cleanup(QuitCharging::AllowCharging);
    EXPECT_EQ(runtime.now() - before, ChargeService::kQuitWaitBudget);
    EXPECT_TRUE(logs.contains("[ChargeService] 退出时 Helper 未在时限内应答"));
}

// The quit comes before the debounce has run out, and the 3 s afterwards would reveal a switch
// that was still scheduled.
TEST_F(ChargeFixture, QuitDropsAPendingSwitchAndTurnsSailingOff) {
    store("isSailingModeEnabled", true);
    startService(true, 70.0);
    helper->takeCalls();
    service->enableDischarge();  // discharge-to-limit is on by default; sent only after the debounce
    service->cleanup(QuitCharging::KeepHolding);
    runtime.advance(3s);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    EXPECT_FALSE(service->isSailingModeEnabled.get());
    // Shows that the key is still present, so the false read next is a written value and not the
    // result of a removed setting.
    EXPECT_TRUE(defaults().contains("isSailingModeEnabled"));
    EXPECT_FALSE(defaults().boolean("isSailingModeEnabled"));
}

}  // namespace
}  // namespace voltaro::control::testing
