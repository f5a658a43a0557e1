// The charge commands: the limit with its clamping and notices, the top-up and its restore
// limit, discharge to the limit, the below-80 % permission, the sleep pause and the helper's
// removal.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

// The tests below compare the notice with this text exactly, and the log line with it after the
// prefix "[ChargeService] ", so a change of wording in the service has to be made here too.
constexpr const char* kBelow80Notice =
    "低于 80% 的充电限制需在「充电设置」中开启「允许低于 80%」后使用，已自动调整为 80%";

struct LimitCase {
    // Each row hands requested to the setter unclamped. The value in limit must then appear both
    // in the live property and in the stored defaults, and notice says whether kBelow80Notice is
    // expected.
    const char* name;
    bool allowBelow80;
    int requested;
    int limit;
    bool notice;
};

// GoogleTest finds this overload through the argument's namespace. Without it a failing row would
// be printed as the raw bytes of the struct instead of its name.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class SetChargeLimit : public ChargeFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SetChargeLimit, ClampsStoresAndExplains) {
    const auto& c = GetParam();
    store("allowChargeLimitsBelow80", c.allowBelow80);
    // 85 differs from the result of every row, so a request that was ignored would fail instead of
    // passing by chance. Both values are stored before the service starts, so it begins with them.
    store("chargeLimit", 85);
    startService(true, 70.0);
    service->setChargeLimit(c.requested);
    EXPECT_EQ(service->chargeLimit.get(), c.limit);
    EXPECT_EQ(defaults().integer("chargeLimit"), c.limit);
    // A notice that is absent and one that holds empty text compare equal here, since value_or
    // turns the first into the second.
    EXPECT_EQ(service->nativeLimitNotice.get().value_or(""), c.notice ? kBelow80Notice : "");
}

// The permission moves the lower bound: a request of 15 becomes 80 with a notice when it is off,
// but 20 without one when it is on. The upper bound of 100 is applied silently, as 120 shows. The
// generated names become part of the test names, so they must be unique and use letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(SmcPath, SetChargeLimit,
                         ::testing::Values(LimitCase{"below_80_without_permission_gives_80", false, 15, 80, true},
                                           LimitCase{"79_without_permission_gives_80", false, 79, 80, true},
                                           LimitCase{"below_20_with_permission_gives_20", true, 15, 20, false},
                                           LimitCase{"60_with_permission_is_kept", true, 60, 60, false},
                                           LimitCase{"above_100_gives_100", false, 120, 100, false},
                                           LimitCase{"90_is_kept", false, 90, 90, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the permission both 50 and 40 become 80 and call for the same notice. The second request
// must not add another log line, and the valid 85 then removes the notice altogether.
TEST_F(ChargeFixture, InRangeLimitClearsTheNoticeAndARepeatLogsItOnce) {
    startService(true, 70.0);
    service->setChargeLimit(50);
    service->setChargeLimit(40);
    EXPECT_EQ(logs.count(std::string("[ChargeService] ") + kBelow80Notice), 1u);
    service->setChargeLimit(85);
    EXPECT_FALSE(service->nativeLimitNotice.get().has_value());
}

TEST_F(ChargeFixture, LimitChangeReadsTheBatteryFirstAndRunsADecision) {
    store("allowChargeLimitsBelow80", true);
    store("autoDischargeEnabled", false);
    startService(true, 75.0);
    service->setChargeLimit(75);
    // The exact count of one also requires that starting the service takes no synchronous reading
    // of its own.
    EXPECT_EQ(battery->refreshNowCalls, 1);
    EXPECT_EQ(battery->refreshAsyncCalls, 1);
    // No simulated time has passed since the first change, so this one falls into the same 0.5 s
    // window. Advancing by exactly 500 ms is enough to open the next.
    service->setChargeLimit(76);
    EXPECT_EQ(battery->refreshAsyncCalls, 1) << "at most one asynchronous reading every 0.5 s";
    runtime.advance(500ms);
    service->setChargeLimit(75);
    EXPECT_EQ(battery->refreshAsyncCalls, 2);
    // The decision is queued rather than run inside the setter, so the queue has to be drained
    // before the key can be checked. A charge key of 2 means charging is inhibited and 0 that it
    // is allowed.
    runtime.runUntilIdle();
    EXPECT_EQ(helper->chargeKey, 2) << "75 % at limit 75 holds";
}

TEST_F(ChargeFixture, TopUpRemembersTheLimitAndReturnsToIt) {
    store("chargeLimit", 85);
    startService(true, 70.0);
    // Entering top-up copies the current 85 to the restore limit before 100 replaces it. The copy
    // is also stored in the defaults. The second toggle reads it back.
    service->toggleFullCharge();
    EXPECT_EQ(service->chargeLimit.get(), 100);
    EXPECT_EQ(service->fullChargeRestoreLimit.get(), 85);
    EXPECT_EQ(defaults().integer("fullChargeRestoreLimit"), 85);
    EXPECT_TRUE(service->isFullChargeActive());
    service->toggleFullCharge();
    EXPECT_EQ(service->chargeLimit.get(), 85);
    EXPECT_FALSE(service->isFullChargeActive());
}

TEST_F(ChargeFixture, LeavingTopUpBringsTheRestoreLimitIntoRange) {
    store("chargeLimit", 100);
    store("fullChargeRestoreLimit", 60);
    store("allowChargeLimitsBelow80", true);
    startService(true, 70.0);
    // Confirms that 60 survives the start while the permission is on. If it were already raised
    // here, the final 80 would say nothing about leaving top-up.
    ASSERT_EQ(service->fullChargeRestoreLimit.get(), 60);
    // The active limit is 100 at this point, so withdrawing the permission has nothing to raise
    // there. The remembered 60 is now out of range and must come back as 80.
    service->setAllowChargeLimitsBelow80(false);
    service->toggleFullCharge();
    EXPECT_EQ(service->chargeLimit.get(), 80);
}

TEST_F(ChargeFixture, TopUpChargesToFullAndLeavingItHoldsAgain) {
    store("autoDischargeEnabled", false);
    startService(true, 80.0);
    // One second outlasts the 0.5 s debounce, so a queued switch has been sent by the time the key
    // is read.
    runtime.advance(1s);
    ASSERT_EQ(helper->chargeKey, 2);
    service->activateFullCharge();
    runtime.advance(1s);
    EXPECT_EQ(helper->chargeKey, 0);
    // 92 % would hold under the earlier limit of 80, so a key that stays at 0 shows that the
    // decision works with 100. Once top-up is left, the same level leads to a hold.
    readingSettled(92.0);
    EXPECT_EQ(helper->chargeKey, 0) << "still topping up";
    service->toggleFullCharge();
    runtime.advance(1s);
    EXPECT_EQ(service->chargeLimit.get(), 80);
    EXPECT_EQ(helper->chargeKey, 2);
}

struct TopUpNoticeCase {
    const char* name;
    bool pluggedIn;
    std::vector<std::string> sent;
};

class TopUpNotice : public ChargeFixture, public ::testing::WithParamInterface<TopUpNoticeCase> {};

TEST_P(TopUpNotice, UnpluggedTopUpNotifiesAndStillSetsTheLimit) {
    store("autoDischargeEnabled", false);
    startService(true, 70.0, GetParam().pluggedIn);
    service->activateFullCharge();
    EXPECT_EQ(service->chargeLimit.get(), 100);
    EXPECT_EQ(notices->sent, GetParam().sent);
    // Activating twice is not the same as toggling twice: the second call must leave top-up on.
    // Comparing the whole list also catches a repeated notice.
    service->activateFullCharge();
    EXPECT_EQ(notices->sent, GetParam().sent) << "already on: nothing happens";
}

INSTANTIATE_TEST_SUITE_P(TopUp, TopUpNotice,
                         ::testing::Values(TopUpNoticeCase{"unplugged", false, {"topup-unplugged"}},
                                           TopUpNoticeCase{"plugged_in", true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, DischargeToLimitLeavesTopUpFirst) {
    store("chargeLimit", 85);
    store("autoDischargeEnabled", false);
    startService(true, 70.0);
    service->toggleFullCharge();
    // The limit is 100 here and 85 is remembered. Switching discharge on has to restore 85 first,
    // because the two modes exclude each other and the discharge needs a limit to go down to.
    service->setAutoDischarge(true);
    EXPECT_EQ(service->chargeLimit.get(), 85);
    EXPECT_TRUE(service->autoDischargeEnabled.get());
    EXPECT_TRUE(defaults().boolean("autoDischargeEnabled"));
    EXPECT_TRUE(logs.contains("[ChargeService] 开启放电模式：互斥退出充满（还原至 85%）"));
}

TEST_F(ChargeFixture, WithdrawingThePermissionRaisesALowLimitTo80WithoutANotice) {
    store("chargeLimit", 50);
    store("allowChargeLimitsBelow80", true);
    startService(true, 45.0);
    // The limit moves from 50 to 80 as in a clamped request, but here the user changed the
    // permission and did not ask for a low limit, so the notice must stay empty.
    service->setAllowChargeLimitsBelow80(false);
    EXPECT_EQ(service->chargeLimit.get(), 80);
    EXPECT_FALSE(service->nativeLimitNotice.get().has_value());
    EXPECT_FALSE(defaults().boolean("allowChargeLimitsBelow80"));
    EXPECT_TRUE(logs.contains("[ChargeService] 低于 80% 充电限制: 已关闭"));
}

TEST_F(ChargeFixture, LimitBelow100ReLinksTheSystemLimit) {
    store("isNativeLinkDisabled", true);
    startService(true, 70.0);
    // 100 must leave the flag as it was stored. The following 90 clears it in the property and in
    // the defaults.
    service->setChargeLimit(100);
    EXPECT_TRUE(service->isNativeLinkDisabled.get());
    service->setChargeLimit(90);
    EXPECT_FALSE(service->isNativeLinkDisabled.get());
    EXPECT_FALSE(defaults().boolean("isNativeLinkDisabled"));
}

TEST_F(ChargeFixture, SleepPauseStopsChargingAtOnceAndWakeRestoresIt) {
    store("autoDischargeEnabled", false);
    startService(true, 60.0);
    service->applySleepChargeInhibit(true);
    runtime.runUntilIdle();
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_FALSE(service->isChargingEnabled.get());
    service->applySleepChargeInhibit(false);
    runtime.runUntilIdle();
    EXPECT_EQ(helper->chargeKey, 0);
    EXPECT_TRUE(service->isChargingEnabled.get());
}

TEST_F(ChargeFixture, SleepPauseWhileHoldingRestoresNothingAtWake) {
    store("autoDischargeEnabled", false);
    startService(true, 80.0);
    runtime.runUntilIdle();
    // Empties the record of the hold sent after the start, so the check below sees just what the
    // pause and its end send.
    helper->takeCalls();
    service->applySleepChargeInhibit(true);
    // Ending the pause must bring back the state before it, which was a hold, so the key stays at
    // 2 and no write is needed in either direction.
    service->applySleepChargeInhibit(false);
    runtime.runUntilIdle();
    EXPECT_EQ(helper->takeWrites(), std::vector<std::string>{});
    EXPECT_EQ(helper->chargeKey, 2);
}

struct RemovalCase {
    const char* name;
    int systemMajorVersion;
    bool success;
    const char* message;
};

class HelperRemoval : public ChargeFixture, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(HelperRemoval, ForwardsOrRefusesOnOldSystems) {
    systemMajorVersion = GetParam().systemMajorVersion;
    startService(true, 70.0);
    // The optional separates a completion that has not run yet from one that reported failure. The
    // callback captures it by reference, so the queue must be drained while it is still in scope.
    std::optional<std::pair<bool, std::string>> result;
    service->uninstallPrivilegedHelper([&](bool success, std::string message) { result.emplace(success, message); });
    EXPECT_FALSE(result.has_value()) << "completes on the main queue";
    runtime.runUntilIdle();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->first, GetParam().success);
    EXPECT_EQ(result->second, GetParam().message);
    const auto calls = helper->takeCalls();
    // A refusal must be decided before the helper is involved: with version 12 the call is absent
    // from its record, with version 14 it appears exactly once.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unregisterHelper"), GetParam().success ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Removal, HelperRemoval,
                         ::testing::Values(RemovalCase{"macos_12", 12, false, "卸载特权助手需要 macOS 13 或更高版本"},
                                           RemovalCase{"macos_14", 14, true, "removed"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, HelperCountsAsInstalledWhenConnectedDeployedOrRegistered) {
    startService(false);
    EXPECT_FALSE(service->isPrivilegedHelperInstalled());
    // Each condition is set alone and reset before the next, which proves that any one of the
    // three is enough by itself.
    helper->libraryDeployed = true;
    EXPECT_TRUE(service->isPrivilegedHelperInstalled());
    helper->libraryDeployed = false;
    helper->installed = true;
    EXPECT_TRUE(service->isPrivilegedHelperInstalled());
    helper->installed = false;
    helper->setConnected(true);
    EXPECT_TRUE(service->isPrivilegedHelperInstalled());
}

}  // namespace
}  // namespace voltaro::control::testing
