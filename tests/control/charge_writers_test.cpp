// The charging-state writers: the 0.5 s debounce, the single writer, failures, lost replies
// and the comparison with the hardware.
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Writes = std::vector<std::string>;

// Shared start for the tests: a running service at 70% with discharge-to-limit off and no recorded
// calls. A test publishes readings or calls the service, advances virtual time and compares
// takeWrites, which empties the list for the next check.
class Writers : public ChargeFixture {
protected:
    void SetUp() override {
        store("autoDischargeEnabled", false);
        startService(true, 70.0);
        helper->takeCalls();
    }
};

// The decision's switches pass the debounce (the user's own switch is decided at once).
TEST_F(Writers, SwitchFiresOnceAfterTheQuietPeriod) {
    driveToHold();
    // From a hold, 78.9% is 1.1 points below the 80% limit and low enough to resume. The two
    // advances bracket the deadline: nothing at 499 ms, the write at exactly 500 ms.
    battery->publish(78.9);
    runtime.advance(499ms);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    runtime.advance(1ms);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
}

// A new request replaces the waiting one and restarts the quiet period. Requests come at 0, 200
// and 400 ms, so the one write falls due at 400 + 500 = 900 ms. The first two would have fallen
// due at 500 and 700 ms, inside the stretch checked as silent.
TEST_F(Writers, OnlyTheLastOfThreeRequestsWithinTheDebounceIsSent) {
    driveToHold();
    service->setAutoDischarge(true);
    helper->takeWrites();
    battery->publish(78.9);
    runtime.advance(200ms);
    service->enableDischarge();
    runtime.advance(200ms);
    battery->publish(78.8);
    runtime.advance(499ms);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    runtime.advance(1ms);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
    runtime.advance(3s);
    EXPECT_EQ(helper->takeWrites(), Writes{});
}

TEST_F(Writers, SwitchesThatMatchTheStateSendNothing) {
    // Charging is already on and no discharge runs, so the first two calls ask for what is in
    // force; the third is turned down by the setting. The 3 s wait outlasts the debounce, so a
    // delayed write would show up.
    service->enableCharging();
    service->disableDischarge();
    service->enableDischarge();  // discharge-to-limit is off
    runtime.advance(3s);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    EXPECT_TRUE(notices->sent.empty());
}

struct InFlightCase {
    const char* name;
    std::optional<platform::Duration> writeEndsAfter;  // none: the write is still in flight
    std::optional<platform::Duration> sentAt;
};

void PrintTo(const InFlightCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchDuringAWrite : public Writers, public ::testing::WithParamInterface<InFlightCase> {};

// Leaves a disableCharging write unanswered, then asks for a discharge and records when that write
// goes out. The request looks again after each 0.5 s and goes ahead at the first look that finds
// the earlier write finished.
TEST_P(SwitchDuringAWrite, WaitsHalfASecondAtATimeFourTriesInAll) {
    const auto& c = GetParam();
    service->setAutoDischarge(true);
    runtime.runUntilIdle();
    helper->answer = FakeHelper::Answer::Manual;
    battery->publish(80.0);  // at the limit with the switch on: a debounced hold
    runtime.advance(500ms);
    ASSERT_EQ(helper->takeWrites(), Writes{"disableCharging"});
    service->enableDischarge();

    const auto start = runtime.now();
    std::optional<platform::Duration> sentAt;
    bool answered = false;
    while (runtime.now() - start < 3s) {
        // The case times are multiples of 10 ms, so the step lands on them exactly and the final
        // comparison needs no tolerance.
        runtime.advance(10ms);
        const auto elapsed = runtime.now() - start;
        if (!answered && c.writeEndsAfter && elapsed >= *c.writeEndsAfter) {
            answered = true;
            helper->answerNext();
            runtime.runUntilIdle();
        }
        for (const auto& call : helper->takeWrites()) {
            if (call == "enableDischarge" && !sentAt) sentAt = elapsed;
        }
    }
    if (!c.sentAt) {
        EXPECT_FALSE(sentAt.has_value()) << "dropped after the fourth try";
        return;
    }
    ASSERT_TRUE(sentAt.has_value());
    EXPECT_EQ(*sentAt, *c.sentAt);
}

// The looks fall at 0.5, 1.0, 1.5 and 2.0 s. A write ending at 0.7 s misses the first and is seen
// by the second, giving 1.0 s; one ending at 1.7 s just makes the last; one ending at 2.1 s is too
// late and the request is dropped.
INSTANTIATE_TEST_SUITE_P(Debounce, SwitchDuringAWrite,
                         ::testing::Values(InFlightCase{"write_ends_at_0_3_s", 300ms, 500ms},
                                           InFlightCase{"write_ends_at_0_7_s", 700ms, 1000ms},
                                           InFlightCase{"write_ends_at_1_2_s", 1200ms, 1500ms},
                                           InFlightCase{"write_ends_at_1_7_s", 1700ms, 2000ms},
                                           InFlightCase{"write_still_in_flight_at_2_s", 2100ms, std::nullopt},
                                           InFlightCase{"write_never_ends", std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writers, DischargeWhileUnpluggedNotifiesAndStillGoesAhead) {
    service->setAutoDischarge(true);
    battery->publish(70.0, false);
    runtime.runUntilIdle();
    service->enableDischarge();
    runtime.advance(1s);
    EXPECT_EQ(notices->count("discharge-unplugged"), 1u);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableDischarge"});
    EXPECT_TRUE(service->isDischarging.get());
    // A discharge is now running, so repeating the request matches the state: the notice count
    // stays at one and no write follows.
    service->enableDischarge();
    runtime.advance(1s);
    EXPECT_EQ(notices->count("discharge-unplugged"), 1u);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    EXPECT_TRUE(logs.contains("[ChargeService] 开始主动放电：目标限额 80%，当前 70.0%"));
}

TEST_F(Writers, EnableChargingDuringADischargeEndsTheDischargeFirst) {
    store("chargeLimit", 80);
    driveToDischarge(85.0);
    // One request yields two writes, the stop before the start, so the hardware is not told to
    // charge while still discharging. The 600 ms wait covers the debounce.
    service->enableCharging();
    runtime.advance(600ms);
    EXPECT_EQ(helper->takeWrites(), (Writes{"disableDischarge", "enableCharging"}));
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_EQ(helper->chargeKey, 0);
    EXPECT_FALSE(service->isDischarging.get());
    EXPECT_TRUE(service->isChargingEnabled.get());
}

TEST_F(Writers, FailedChargingWriteStopsDecisionsUntilTheConnectionIsPublishedAgain) {
    driveToHold();
    // With no proxy the resume at 78.0% fails and control is marked unavailable. That blocks later
    // decisions, so 77.0% causes no write even though it also calls for charging.
    helper->hasProxy = false;
    readingSettled(78.0);
    EXPECT_EQ(service->lastError.get().value_or(""), "未连接到 Helper");
    EXPECT_FALSE(service->isControlAvailable.get());
    helper->takeCalls();
    battery->publish(77.0);
    runtime.advance(1s);
    EXPECT_EQ(helper->takeWrites(), Writes{}) << "no decision while control is unavailable";

    helper->hasProxy = true;
    helper->setConnected(true);
    runtime.advance(1s);
    EXPECT_TRUE(service->isControlAvailable.get());
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
    EXPECT_FALSE(service->lastError.get().has_value());
}

TEST_F(Writers, RefusedWriteOnALiveLinkIsTriedAgainAfterOneInterval) {
    driveToHold();
    helper->scripted.push_back({false, "写入 SMC 失败"});
    battery->publish(78.0);
    runtime.advance(500ms);
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
    EXPECT_EQ(service->lastError.get().value_or(""), "写入 SMC 失败");
    EXPECT_FALSE(service->isControlAvailable.get());
    // The refusal came at 500 ms. The retry is due 5.5 s later, the 5 s interval plus the 0.5 s
    // debounce, and the advances of 5499 ms and 1 ms bracket it.
    runtime.advance(5499ms);
    EXPECT_EQ(helper->takeWrites(), Writes{});
    runtime.advance(1ms);
    EXPECT_TRUE(service->isControlAvailable.get());
    EXPECT_EQ(helper->takeWrites(), Writes{"enableCharging"});
    EXPECT_EQ(helper->chargeKey, 0);
    EXPECT_FALSE(service->lastError.get().has_value());
}

// Unlike a failed resume, a failed hold leaves control available; otherwise the next reading would
// cause no decision and charging would go on above the limit. At 85.0% the first write also goes
// out without a debounce.
TEST_F(Writers, FailedHoldKeepsControlAndTriesAgainWithTheNextReading) {
    helper->scripted.push_back({false, "写入 SMC 失败"});
    battery->publish(85.0);
    runtime.runUntilIdle();
    EXPECT_EQ(service->lastError.get().value_or(""), "写入 SMC 失败");
    EXPECT_TRUE(service->isControlAvailable.get());
    readingSettled(85.5);
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_FALSE(service->lastError.get().has_value());
}

TEST_F(Writers, FailedDischargeStartFallsBackToHolding) {
    store("chargeLimit", 80);
    service->setAutoDischarge(true);
    helper->scripted.push_back({false, "放电键不可用"});
    readingSettled(85.0);
    EXPECT_EQ(helper->takeWrites(), (Writes{"enableDischarge", "disableCharging"}));
    EXPECT_TRUE(logs.contains("[ChargeService] 启动放电失败：放电键不可用"));
    EXPECT_FALSE(service->isDischarging.get());
    EXPECT_EQ(helper->chargeKey, 2);
}

TEST_F(Writers, FailedStopOfADischargeHoldsAndTriesTheStopAgain) {
    store("chargeLimit", 80);
    driveToDischarge(85.0);
    // The refusal hits disableDischarge, the first write at the limit; the hold that follows
    // succeeds. The engine keeps isDischarging true, so the next reading sends the stop again,
    // this time without repeating the hold.
    helper->scripted.push_back({false, "停止放电失败"});
    readingSettled(80.0);
    EXPECT_EQ(helper->takeWrites(), (Writes{"disableDischarge", "disableCharging"}));
    EXPECT_EQ(helper->chargeKey, 2) << "the hold is written";
    EXPECT_EQ(helper->dischargeKey, 8) << "the hardware still discharges";
    EXPECT_TRUE(service->isDischarging.get()) << "a stop that failed is not reported as done";
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::discharging);

    readingSettled(79.0);
    EXPECT_EQ(helper->takeWrites(), Writes{"disableDischarge"});
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_FALSE(service->isDischarging.get());
    EXPECT_EQ(helper->chargeKey, 2);
}

struct NoProxyCase {
    const char* name;
    void (ChargeService::*command)();
    bool needsDischarge;
};

void PrintTo(const NoProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class WithoutAProxy : public Writers, public ::testing::WithParamInterface<NoProxyCase> {};

TEST_P(WithoutAProxy, EveryWriterEndsWithTheNotConnectedText) {
    const auto& c = GetParam();
    store("chargeLimit", 80);
    if (c.needsDischarge) {
        driveToDischarge(85.0);
    } else {
        service->setAutoDischarge(true);
    }
    // Charging is on after the set-up, so enableCharging would match the state and have nothing to
    // fail at. The hold gives it a write to attempt. The proxy is removed afterwards so that the
    // preparation still reaches the helper.
    if (std::string(c.name) == "enable_charging") driveToHold();
    helper->hasProxy = false;
    (service.get()->*c.command)();
    runtime.advance(1s);
    EXPECT_EQ(service->lastError.get().value_or(""), "未连接到 Helper");
}

INSTANTIATE_TEST_SUITE_P(Writers, WithoutAProxy,
                         ::testing::Values(NoProxyCase{"enable_charging", &ChargeService::enableCharging, false},
                                           NoProxyCase{"disable_charging", &ChargeService::disableCharging, false},
                                           NoProxyCase{"enable_discharge", &ChargeService::enableDischarge, false},
                                           NoProxyCase{"disable_discharge", &ChargeService::disableDischarge, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Writers, LostReplyIsEndedSoTheEngineGoesOn) {
    helper->answer = FakeHelper::Answer::Manual;
    battery->publish(85.0);
    runtime.runUntilIdle();
    ASSERT_EQ(helper->takeWrites(), Writes{"disableCharging"});
    // The two advances bracket the timeout: no error 1 ms before it, the text at the limit itself.
    // Without a timeout the single writer would wait for this reply for good.
    runtime.advance(ChargeService::kWriteTimeout - 1ms);
    EXPECT_FALSE(service->lastError.get().has_value());
    runtime.advance(1ms);
    EXPECT_EQ(service->lastError.get().value_or(""), "Helper 无响应");

    helper->answerNext(true);  // the late reply changes nothing
    runtime.runUntilIdle();
    EXPECT_TRUE(service->isChargingEnabled.get());

    // Left-over Manual calls are answered as failures before the connection is published, so the
    // new decision starts with nothing outstanding.
    helper->answer = FakeHelper::Answer::After;
    while (helper->pendingCount() > 0) helper->answerNext(false, "stale");
    helper->setConnected(true);
    runtime.runUntilIdle();
    EXPECT_EQ(helper->takeWrites(), Writes{"disableCharging"});
    EXPECT_FALSE(service->isChargingEnabled.get());
    EXPECT_EQ(helper->chargeKey, 2);
}

TEST_F(Writers, HardwareChangedBehindTheEngineIsCorrectedWithinOneInterval) {
    driveToHold();
    runtime.advance(10s);
    helper->takeCalls();
    helper->chargeKey = 0;  // someone wrote CH0B 00
    runtime.advance(ChargeService::kReconcileInterval);
    EXPECT_EQ(helper->chargeKey, 2);
    EXPECT_EQ(helper->takeWrites(), Writes{"disableCharging"});
    EXPECT_TRUE(logs.contains("[ChargeService] 状态对账：SMC 实际(充电) 与本地期望(禁充) 不一致，重新下发"));
}

// On battery no hold can be undone behind the engine's back: nothing is asked between
// readings. Plugging in publishes a reading whose decision compares at once, and the periodic
// comparison between unchanged readings resumes on the adapter.
TEST_F(Writers, OnBatteryNothingIsComparedBetweenReadingsAndAPlugInWithTheHoldUndoneIsCorrected) {
    driveToHold();
    readingSettled(80.0, false);
    runtime.advance(10s);
    helper->takeCalls();
    runtime.advance(1min);
    EXPECT_EQ(helper->takeCalls(), std::vector<std::string>{}) << "the helper was asked on battery";

    // The test does not fix whether the engine holds on battery. It sets the hardware to the
    // opposite of what the engine believes, so the plug-in finds a mismatch either way.
    const bool heldOnBattery = !service->isChargingEnabled.get();
    helper->chargeKey = heldOnBattery ? 0 : 2;  // the hold undone, or one left behind
    helper->takeWrites();
    battery->publish(80.0, true);
    runtime.advance(ChargeService::kReconcileInterval);
    EXPECT_EQ(helper->chargeKey, 2) << "not held within 5 s of the plug-in";
    EXPECT_FALSE(service->isChargingEnabled.get());

    runtime.advance(10s);
    helper->takeCalls();
    helper->takeWrites();
    helper->chargeKey = 0;
    runtime.advance(ChargeService::kReconcileInterval);
    EXPECT_EQ(helper->takeWrites(), Writes{"disableCharging"}) << "no comparison between readings on the adapter";
    EXPECT_EQ(helper->chargeKey, 2);
}

TEST_F(Writers, ComparisonRunsAtMostEveryInterval) {
    driveToHold();
    helper->takeCalls();
    // Twenty readings from 80.00 to 80.19, 0.5 s apart, last 10 s. Each differs from the one
    // before, so without a limit there could be far more than two comparisons.
    for (int i = 0; i < 20; ++i) {
        battery->publish(80.0 + i * 0.01);
        runtime.advance(500ms);
    }
    const auto calls = helper->takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "getChargingState"), 2);  // 10 s, every 5 s
}

TEST_F(Writers, NoComparisonDuringADischarge) {
    store("chargeLimit", 80);
    driveToDischarge(85.0);
    // Changes the charge key under a running discharge; for 20 s, four intervals, the engine
    // neither asks for the state nor logs a mismatch.
    helper->chargeKey = 0;
    runtime.advance(20s);
    const auto calls = helper->takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "getChargingState"), 0);
    EXPECT_FALSE(logs.contains("状态对账"));
}

}  // namespace
}  // namespace voltaro::control::testing
