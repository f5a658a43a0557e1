// The control decision on the SMC path: its bands, the end of a discharge and the hold, the
// derived mode, the overcharge notice, gauging, sailing's pauses and the helper-setup banner.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// The state before the tested reading matters because the band between the limit minus 1 and the
// limit keeps whatever is going on. At 79.5 with limit 80, charging continues and a hold stays a
// hold.
enum class Start { Charging, Holding, Discharging };

struct DecisionCase {
    const char* name;
    int limit;
    bool dischargeToLimit;
    Start start;
    double percentage;
    Writes atOnce;  // sent before the debounce could fire
    // Includes the writes of atOnce. A switch that skips the debounce is therefore listed in both
    // fields, and one that waits for it just here.
    Writes total;   // everything sent once the debounce has passed
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class DecisionTable : public ChargeFixture, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionTable, SendsWhatTheBandAsksFor) {
    const auto& c = GetParam();
    store("chargeLimit", c.limit);
    store("autoDischargeEnabled", c.dischargeToLimit);
    // The rows at 50 and 75 need the permission to have such a limit at all. The rows at 80 run
    // without storing it.
    if (c.limit < 80) store("allowChargeLimitsBelow80", true);
    // Ten points below the limit, such as 70 for 80, the engine charges, which is already the
    // state of the Charging rows. The other two are driven on from there, the discharge from five
    // points above the limit.
    startService(true, c.limit - 10.0);
    if (c.start == Start::Holding) driveToHold();
    if (c.start == Start::Discharging) driveToDischarge(c.limit + 5.0);
    // Discards the writes of the set-up, so that both windows below hold nothing but the answer to
    // the one reading.
    helper->takeWrites();

    battery->publish(c.percentage);
    // One millisecond short of the 0.5 s debounce, so whatever is recorded by now did not wait for
    // it.
    runtime.advance(499ms);
    EXPECT_EQ(helper->takeWrites(), c.atOnce) << "before the 0.5 s debounce";
    runtime.advance(3s);
    // takeWrites empties the record, so the first window's writes are gone and the expected ones
    // stand in for them. If they differed, the check above has already failed.
    Writes all = c.atOnce;
    for (auto& w : helper->takeWrites()) all.push_back(w);
    EXPECT_EQ(all, c.total);
}

const Writes kNone{};
const Writes kCharge{"enableCharging"};
const Writes kHold{"disableCharging"};
const Writes kDischarge{"enableDischarge"};
// The vectors are compared in order: the forced discharge has to be ended before charging is
// inhibited.
const Writes kStopAndHold{"disableDischarge", "disableCharging"};

INSTANTIATE_TEST_SUITE_P(
    SmcPath, DecisionTable,
    ::testing::Values(
        DecisionCase{"charging_78_9_sends_nothing", 80, false, Start::Charging, 78.9, kNone, kNone},
        DecisionCase{"holding_78_9_charges", 80, false, Start::Holding, 78.9, kNone, kCharge},
        DecisionCase{"holding_79_0_charges", 80, false, Start::Holding, 79.0, kNone, kCharge},
        DecisionCase{"holding_79_01_sends_nothing", 80, false, Start::Holding, 79.01, kNone, kNone},
        DecisionCase{"holding_79_5_sends_nothing", 80, false, Start::Holding, 79.5, kNone, kNone},
        DecisionCase{"charging_79_5_sends_nothing", 80, false, Start::Charging, 79.5, kNone, kNone},
        DecisionCase{"charging_79_99_sends_nothing", 80, false, Start::Charging, 79.99, kNone, kNone},
        DecisionCase{"charging_80_0_holds_at_once", 80, false, Start::Charging, 80.0, kHold, kHold},
        DecisionCase{"charging_85_holds_at_once", 80, false, Start::Charging, 85.0, kHold, kHold},
        DecisionCase{"holding_85_sends_nothing", 80, false, Start::Holding, 85.0, kNone, kNone},
        DecisionCase{"switch_on_charging_80_3_discharges_after_debounce", 80, true, Start::Charging, 80.3, kNone,
                     kDischarge},
        DecisionCase{"switch_on_charging_80_0_holds_through_debounce", 80, true, Start::Charging, 80.0, kNone, kHold},
        DecisionCase{"switch_on_charging_79_5_sends_nothing", 80, true, Start::Charging, 79.5, kNone, kNone},
        DecisionCase{"switch_on_holding_80_0_sends_nothing", 80, true, Start::Holding, 80.0, kNone, kNone},
        DecisionCase{"switch_on_holding_79_0_charges", 80, true, Start::Holding, 79.0, kNone, kCharge},
        DecisionCase{"discharging_82_keeps_discharging", 80, true, Start::Discharging, 82.0, kNone, kNone},
        DecisionCase{"discharging_80_01_keeps_discharging", 80, true, Start::Discharging, 80.01, kNone, kNone},
        DecisionCase{"discharging_80_0_stops_and_holds_at_once", 80, true, Start::Discharging, 80.0, kStopAndHold,
                     kStopAndHold},
        DecisionCase{"discharging_79_2_stops_and_holds_at_once", 80, true, Start::Discharging, 79.2, kStopAndHold,
                     kStopAndHold},
        DecisionCase{"limit_50_charging_50_0_holds_at_once", 50, false, Start::Charging, 50.0, kHold, kHold},
        DecisionCase{"limit_50_holding_49_0_charges", 50, false, Start::Holding, 49.0, kNone, kCharge},
        DecisionCase{"limit_75_discharging_75_0_stops_and_holds", 75, true, Start::Discharging, 75.0, kStopAndHold,
                     kStopAndHold}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, CompletedDischargeTurnsTheSwitchOffPostsTheNoticeAndPassesPowerThrough) {
    store("chargeLimit", 75);
    store("allowChargeLimitsBelow80", true);
    // The discharge switch is not stored, so this test relies on its being on by default: 80 % is
    // above the limit of 75 and a discharge begins by itself.
    startService(true, 80.0);
    runtime.advance(3s);
    ASSERT_TRUE(service->isDischarging.get());
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::discharging);

    readingSettled(75.0);
    EXPECT_FALSE(service->isDischarging.get());
    EXPECT_FALSE(service->autoDischargeEnabled.get());
    EXPECT_FALSE(defaults().boolean("autoDischargeEnabled"));
    // Since a missing entry means on, the off state has to be written. Reading false alone would
    // not prove that, hence the separate check that the entry exists.
    EXPECT_TRUE(defaults().contains("autoDischargeEnabled"));
    EXPECT_EQ(notices->count("discharge-completed:75"), 1u);
    EXPECT_EQ(helper->dischargeKey, 0);
    // Inhibited charging together with a discharge key of 0 lets the adapter carry the load while
    // the level stays where it is.
    EXPECT_EQ(helper->chargeKey, 2) << "pass-through: neither charging nor discharging";
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::limited);
    EXPECT_TRUE(
        logs.contains("[ChargeService] 放电抵达限额 75%：停止放电并转入直通供电（电源直接供电，电池不充不放）"));
    EXPECT_EQ(notices->count("discharge-info:started"), 1u);
    EXPECT_EQ(notices->count("discharge-info:ended"), 1u);

    // 74.5 lies between 74 and 75 and keeps the hold. 74.0 is exactly one point below the limit
    // and releases it, which also takes the mode from limited back to normal.
    readingSettled(74.5);
    EXPECT_EQ(helper->chargeKey, 2) << "held inside the band";
    readingSettled(74.0);
    EXPECT_EQ(helper->chargeKey, 0) << "charging resumes 1 point below the limit";
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::normal);
}

TEST_F(ChargeFixture, TopUpTurnsDischargeToLimitOffAndAllowsCharging) {
    startService(true, 80.0);
    runtime.advance(3s);
    // At exactly the limit the engine holds even with the switch on. Checking this first makes the
    // later permission to charge a real change.
    ASSERT_FALSE(service->isChargingEnabled.get());
    service->setChargeLimit(100);
    runtime.advance(3s);
    EXPECT_FALSE(service->autoDischargeEnabled.get());
    EXPECT_FALSE(defaults().boolean("autoDischargeEnabled"));
    EXPECT_TRUE(logs.contains("[ChargeService] 充满（100%）：互斥关闭放电模式"));
    EXPECT_TRUE(service->isChargingEnabled.get());
    EXPECT_EQ(helper->chargeKey, 0);
}

TEST_F(ChargeFixture, TopUpDuringADischargeEndsTheForcedDischargeInTheHardware) {
    startService(true, 85.0);
    runtime.advance(3s);
    // A discharge key of 8 is the forced discharge running in the helper. Top-up has to clear it
    // as well as the service's own flag, or the battery would go on draining with a limit of 100.
    ASSERT_EQ(helper->dischargeKey, 8);
    service->setChargeLimit(100);
    runtime.advance(3s);
    EXPECT_FALSE(service->isDischarging.get());
    EXPECT_TRUE(service->isChargingEnabled.get());
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(helper->chargeKey, 0);
}

struct OverchargeCase {
    const char* name;
    double percentage;
    bool pluggedIn;
    int limit;
    bool dischargeToLimit;
    bool notified;
    // Compared just in rows that expect a notice; the quiet rows leave it empty.
    const char* body;
};

class OverchargeNotice : public ChargeFixture, public ::testing::WithParamInterface<OverchargeCase> {};

TEST_P(OverchargeNotice, FiresOnlyAboveTheToleranceWhilePluggedIn) {
    const auto& c = GetParam();
    store("chargeLimit", c.limit);
    store("autoDischargeEnabled", c.dischargeToLimit);
    startService(true, c.percentage, c.pluggedIn);
    runtime.advance(3s);
    // Has to be an assertion that ends the test, since front() on an empty list would be undefined
    // behaviour. Rows that expect silence then return before reaching it.
    ASSERT_EQ(notices->delivered.size(), c.notified ? 1u : 0u);
    if (!c.notified) return;
    const auto& notice = notices->delivered.front();
    // rfind with position 0 is a test for a prefix. The 36 characters after it are the length of a
    // UUID in text form, so the part that varies is checked by its size alone.
    EXPECT_EQ(notice.identifier.rfind("overcharge-on-launch-", 0), 0u);
    EXPECT_EQ(notice.identifier.size(), std::string("overcharge-on-launch-").size() + 36);
    EXPECT_EQ(notice.title, "电量已高于充电上限");
    EXPECT_EQ(notice.body, c.body);
    // The text promises a discharge when the switch is on, so the key must show one. With the
    // switch off the notice merely explains and the key stays at 0.
    EXPECT_EQ(helper->dischargeKey, c.dischargeToLimit ? 8 : 0);
}

// 85.7 is shown as 85, so the fraction is dropped, not rounded. With limit 80 a level of 82.0 is
// still within the tolerance. Being unplugged or in top-up silences the notice even at 90 %.
INSTANTIATE_TEST_SUITE_P(
    Launch, OverchargeNotice,
    ::testing::Values(OverchargeCase{"at_85_with_switch_on_discharges", 85.7, true, 80, true, true,
                                     "当前电量 85%，高于设定的上限 80%。正在放电回落到限制值。"},
                      OverchargeCase{"at_85_with_switch_off_explains", 85.0, true, 80, false, true,
                                     "当前电量 85%，高于设定的上限 80%。开启「自动放电」后将自动回落到限制值。"},
                      OverchargeCase{"at_82_0_is_not_above_tolerance", 82.0, true, 80, true, false, ""},
                      OverchargeCase{"unplugged_is_quiet", 90.0, false, 80, true, false, ""},
                      OverchargeCase{"top_up_is_quiet", 90.0, true, 100, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, OverchargeNoticeFiresOncePerRun) {
    store("autoDischargeEnabled", false);
    startService(true, 85.0);
    // 86 and 87 are both far enough above the limit to notify again. That neither does shows that
    // the notice is tied to the run and not to each reading.
    readingSettled(86.0);
    readingSettled(87.0);
    EXPECT_EQ(notices->delivered.size(), 1u);
    EXPECT_EQ(logs.count("[ChargeService] 启动过充检测：当前 85.0% 高于上限 80%"), 1u);
}

TEST_F(ChargeFixture, OverchargeDeliveryErrorIsLogged) {
    // Must be set before the start, because the notice goes out during it: the log is checked
    // without advancing the clock.
    notices->deliveryError = "denied";
    startService(true, 85.0);
    EXPECT_TRUE(logs.contains("[ChargeService] 过充通知发送失败: denied"));
}

TEST_F(ChargeFixture, GaugingSuspendsDecisionsAndIsLoggedOncePerPeriod) {
    store("autoDischargeEnabled", false);
    startService(true, 70.0);
    gauging->active = true;
    runtime.runUntilIdle();
    EXPECT_TRUE(service->isGaugingActive.get());
    // Both readings would normally cause a hold at limit 80. While gauging is active they must
    // send nothing, and the second must not repeat the log line.
    readingSettled(85.0);
    readingSettled(86.0);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    EXPECT_EQ(logs.count("[ChargeService] 系统正在进行电池自动校准（gauging），挂起充电控制"), 1u);

    gauging->active = false;
    runtime.runUntilIdle();
    // A fresh reading after the end of gauging brings the hold that was withheld, so the
    // suspension leaves no lasting block behind.
    readingSettled(85.5);
    EXPECT_EQ(helper->takeWrites(), kHold);
}

struct SailingCase {
    const char* name;
    bool pluggedIn;
    double temperature;
    bool paused;
    const char* reason;
};

class SailingPause : public ChargeFixture, public ::testing::WithParamInterface<SailingCase> {};

TEST_P(SailingPause, PausesForPowerAndHeat) {
    const auto& c = GetParam();
    store("isSailingModeEnabled", true);
    // Sailing's own heat pause is what is tested; heat protection would stop the decision first.
    store("isOverheatProtectionEnabled", false);
    startService(true, 78.0);
    readingSettled(78.0, c.pluggedIn, c.temperature);
    EXPECT_EQ(service->isSailingPaused.get(), c.paused);
    // A pause that does not apply has no reason, which value_or maps to the empty text in the
    // table.
    EXPECT_EQ(service->sailingPauseReason.get().value_or(""), c.reason);
}

// The heat limit is inclusive: 38.0 pauses and 37.9 does not. The unplugged row is cool at 30
// degrees, so its pause can come from the missing power alone.
INSTANTIATE_TEST_SUITE_P(Sailing, SailingPause,
                         ::testing::Values(SailingCase{"unplugged", false, 30.0, true, "电源已断开"},
                                           SailingCase{"too_hot", true, 38.0, true, "电池温度过高"},
                                           SailingCase{"plugged_and_cool", true, 37.9, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, SailingResumesWhenPowerReturns) {
    store("isSailingModeEnabled", true);
    startService(true, 78.0);
    readingSettled(78.0, false);
    ASSERT_TRUE(service->isSailingPaused.get());
    readingSettled(78.0, true);
    EXPECT_FALSE(service->isSailingPaused.get());
    // The reason has to go together with the flag, otherwise a stale explanation would remain
    // after sailing has resumed.
    EXPECT_FALSE(service->sailingPauseReason.get().has_value());
}

struct BannerCase {
    const char* name;
    bool installed;
    platform::Duration delay;
};

class HelperBanner : public ChargeFixture, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(HelperBanner, AppearsAfterItsDelayWithoutAConnection) {
    helper->installed = GetParam().installed;
    startService(false);
    // Stops 1 ms before the delay, and the next step lands exactly on it. This pins the delay from
    // both sides: 900 ms for a helper that was not installed, 2500 ms for one that was.
    runtime.advance(GetParam().delay - 1ms);
    EXPECT_FALSE(service->shouldShowHelperSetupBanner.get());
    runtime.advance(1ms);
    EXPECT_TRUE(service->shouldShowHelperSetupBanner.get());
    // A connection that arrives late takes the banner down again.
    helper->setConnected(true);
    runtime.runUntilIdle();
    EXPECT_FALSE(service->shouldShowHelperSetupBanner.get());
}

INSTANTIATE_TEST_SUITE_P(Banner, HelperBanner,
                         ::testing::Values(BannerCase{"never_installed", false, 900ms},
                                           BannerCase{"installed", true, 2500ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChargeFixture, ConnectionWithinTheBannerDelayPreventsTheBanner) {
    startService(false);
    EXPECT_EQ(helper->connectCalls, 1);
    // 500 ms is shorter than either banner delay, and the 5 s after the connection is longer than
    // both, so a timer still pending would have fired by the last check.
    runtime.advance(500ms);
    helper->setConnected(true);
    runtime.advance(5s);
    EXPECT_FALSE(service->shouldShowHelperSetupBanner.get());
}

TEST_F(ChargeFixture, NoDecisionWithoutControl) {
    store("autoDischargeEnabled", false);
    startService(false, 85.0);
    // 86 % at limit 80 would cause a hold if the helper were connected. Without control the
    // reading must lead to no write.
    readingSettled(86.0);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    EXPECT_FALSE(service->isControlAvailable.get());
}

struct TrackingCase {
    const char* name;
    double percentage;
    bool pluggedIn;
    int limit;
    bool tracking;
};

class TargetTracking : public ChargeFixture, public ::testing::WithParamInterface<TrackingCase> {};

TEST_P(TargetTracking, TellsTheBatteryServiceWhileBelowTheTarget) {
    const auto& c = GetParam();
    store("chargeLimit", c.limit);
    store("autoDischargeEnabled", false);
    startService(true, c.percentage, c.pluggedIn);
    // Dereferencing an empty optional would be undefined. The check also requires that the service
    // reports false explicitly instead of staying silent.
    ASSERT_TRUE(battery->tracking.has_value());
    EXPECT_EQ(*battery->tracking, c.tracking);
}

// The level is rounded before it is compared: 79.4 counts as 79 and is tracked, 79.5 counts as 80
// and has arrived. Unplugged or in top-up, even 50 % is not tracked.
INSTANTIATE_TEST_SUITE_P(Tracking, TargetTracking,
                         ::testing::Values(TrackingCase{"below_target", 79.4, true, 80, true},
                                           TrackingCase{"rounds_to_target", 79.5, true, 80, false},
                                           TrackingCase{"at_limit", 80.0, true, 80, false},
                                           TrackingCase{"unplugged", 50.0, false, 80, false},
                                           TrackingCase{"top_up", 50.0, true, 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voltaro::control::testing
