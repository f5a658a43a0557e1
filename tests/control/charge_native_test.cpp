// The system charge-limit path on virtual time with a fake system limit: the two target
// rules, the first read and adoption, crash recovery and the stale boost limit, writes and
// their throttle, the comparison against other tools, the dead-zone boost and the quit.
#include "app/control/native_charge_target_policy.h"
#include "tests/control/charge_test_support.h"

namespace voltaro::control::testing {
namespace {

using Sets = std::vector<int>;

// ---- the pure rules ----

struct BelowCase {
    const char* name;
    // Battery level in percent, with its fraction; the rule rounds it before comparing.
    double percentage;
    int limit;
    bool below;
};
// GoogleTest prints a failing parameter through this, so the output shows the case's name instead
// of raw bytes.
void PrintTo(const BelowCase& c, std::ostream* os) {
    *os << c.name;
}

class BelowTarget : public ::testing::TestWithParam<BelowCase> {};
TEST_P(BelowTarget, FollowsTheRoundingRule) {
    EXPECT_EQ(NativeChargeTargetPolicy::isBelowTarget(GetParam().percentage, GetParam().limit), GetParam().below);
}
INSTANTIATE_TEST_SUITE_P(Cases, BelowTarget,
                         ::testing::Values(BelowCase{"a_point_below", 79.0, 80, true},
                                           BelowCase{"rounds_down", 79.4, 80, true},
                                           BelowCase{"rounds_up_to_the_limit", 79.5, 80, false},
                                           BelowCase{"above", 80.2, 80, false}, BelowCase{"no_reading", 0.0, 80, false},
                                           BelowCase{"not_finite", std::numeric_limits<double>::quiet_NaN(), 80, false},
                                           BelowCase{"full_charge_limit", 50.0, 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RecoveryCase {
    const char* name;
    // The limit found in the system at start; the next field is the user's limit that was saved
    // when the boost began.
    int current;
    int stored;
    bool recovers;
};
void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashRecoveryLimit : public ::testing::TestWithParam<RecoveryCase> {};
// A current limit counts as a boost's leftover when it is a value a boost from the stored limit
// could have set: 86, 82 or 100 from 80, and 99 or 97 from 95. 90 from 80 matches none. The stored
// limit must itself be one that can be boosted, so 79 is refused although 79 + 6 is 85, and 100 is
// refused because nothing lies above it.
TEST_P(CrashRecoveryLimit, KnowsEveryBoostTarget) {
    EXPECT_EQ(NativeChargeTargetPolicy::isCrashRecoveryBoostLimit(GetParam().current, GetParam().stored),
              GetParam().recovers);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CrashRecoveryLimit,
    ::testing::Values(RecoveryCase{"plus_six", 86, 80, true}, RecoveryCase{"plus_two", 82, 80, true},
                      RecoveryCase{"raised_to_full", 100, 80, true}, RecoveryCase{"another_limit", 90, 80, false},
                      RecoveryCase{"ninety_nine_from_95", 99, 95, true}, RecoveryCase{"plus_two_from_95", 97, 95, true},
                      RecoveryCase{"ninety_nine_from_97", 99, 97, true},
                      RecoveryCase{"plus_six_above_92", 99, 93, true},
                      RecoveryCase{"no_plus_six_above_92", 100, 99, true},
                      RecoveryCase{"stored_below_80", 85, 79, false}, RecoveryCase{"stored_full", 100, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoostTarget, SixAboveUpTo92ThenNinetyNineThenFull) {
    // Each target lies above its limit, which is what makes the firmware charge again. Adding six
    // stops at 99, so 98 gives 99 and not 104, and 99 itself has just 100 left.
    const std::vector<std::pair<int, int>> cases{{80, 86}, {92, 98}, {93, 99}, {98, 99}, {99, 100}};
    for (auto [limit, target] : cases) EXPECT_EQ(NativeChargeTargetPolicy::boostTarget(limit), target) << limit;
}

// ---- the engine ----

class NativePath : public ChargeFixture {
protected:
    // The service is not started here, so a test can still change these values, the fake limit or
    // the stored keys before it calls startService().
    void SetUp() override {
        nativeSupported = true;
        store("autoDischargeEnabled", false);
    }
    // A reading on the adapter; `batteryWatts` with live telemetry (positive charging).
    static ChargeBatteryReading onAdapter(double percentage, double batteryWatts = 0.0, bool charging = false) {
        return ChargeBatteryReading{.percentage = percentage,
                                    .isPluggedIn = true,
                                    .temperature = 30,
                                    .isCharging = charging,
                                    .power = batteryWatts,
                                    .adapterInputPower = 30,
                                    .batteryChargePower = batteryWatts,
                                    .hasLivePowerTelemetry = true};
    }
    // Runs the work the reading sets off, so the writes can be checked right after the call.
    // Moving the clock is left to runtime.advance().
    void publish(const ChargeBatteryReading& reading) {
        battery->reading = reading;
        runtime.runUntilIdle();
    }
    // Empty for a missing key and also for a value that is not an integer.
    std::optional<std::int64_t> storedInt(const char* key) {
        auto value = defaults().object(key);
        if (!value || !value->isInt()) return std::nullopt;
        return value->intValue();
    }
    // Starts at the limit, holding (not in the dead zone).
    void startHolding(int systemLimit = 80) {
        // Set before the service starts, so the first read adopts it as the user's limit. The
        // level equals the limit, which rounds to "not below" and so starts no boost.
        nativeLimit->limit = systemLimit;
        startService(true, systemLimit);
        // takeSets() hands over the recorded writes and clears them, so the test sees just what
        // happens from here on.
        nativeLimit->takeSets();
    }
};

// The limit is not even read on such a machine, and at 70 percent the helper lets it charge.
TEST_F(NativePath, UnsupportedMachineNeverTouchesTheSystemLimit) {
    nativeSupported = false;
    startService(true, 70.0);
    runtime.advance(30s);
    EXPECT_EQ(nativeLimit->reads, 0);
    EXPECT_TRUE(nativeLimit->sets.empty());
    EXPECT_EQ(helper->chargeKey, 0);
}

struct AdoptionCase {
    const char* name;
    int limit;
    bool enabled;
    int expectedLimit;
    bool limitActive;
    // Expected isNativeLinkDisabled: set when the system limit was found switched off.
    bool linkReleased;
    bool outOfRangeNotice;
};
void PrintTo(const AdoptionCase& c, std::ostream* os) {
    *os << c.name;
}

class Adoption : public NativePath, public ::testing::WithParamInterface<AdoptionCase> {};
// An enabled limit inside 80–100 becomes the user's limit. A disabled one is taken as 100: the
// link is off and charging stays enabled. An enabled limit outside the range is not adopted; the
// stored 80 stays and is written to the system instead.
TEST_P(Adoption, FirstReadDecidesTheUsersLimit) {
    const auto& c = GetParam();
    store("chargeLimit", 80);
    nativeLimit->limit = c.limit;
    nativeLimit->enabled = c.enabled;
    // The level starts at the limit expected after adoption, so a boost cannot mix into the
    // result.
    startService(true, c.expectedLimit);
    EXPECT_EQ(service->chargeLimit.get(), c.expectedLimit);
    EXPECT_EQ(storedInt("chargeLimit"), c.expectedLimit);
    EXPECT_EQ(service->isNativeLimitActive.get(), c.limitActive);
    EXPECT_EQ(service->isChargingEnabled.get(), !c.limitActive);
    EXPECT_EQ(service->isNativeLinkDisabled.get(), c.linkReleased);
    EXPECT_TRUE(service->isControlAvailable.get());
    if (c.outOfRangeNotice) {
        EXPECT_EQ(service->nativeLimitNotice.get(),
                  std::string("系统充电上限为 75%，超出可接管范围（80–100%）。"
                              "若其他充电管理工具正在运行（如参考软件 Tidecap），请退出其中一个。"));
    } else {
        EXPECT_FALSE(service->nativeLimitNotice.get());
    }
    EXPECT_EQ(helper->chargeKey, 0) << "the firmware holds, not the helper";
}
INSTANTIATE_TEST_SUITE_P(Cases, Adoption,
                         ::testing::Values(AdoptionCase{"enabled_85", 85, true, 85, true, false, false},
                                           AdoptionCase{"disabled", 80, false, 100, false, true, false},
                                           // Shown until the user's limit is written, then out of date.
                                           AdoptionCase{"enabled_75_out_of_range_user_limit_applied", 75, true, 80,
                                                        true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativePath, ForeignLimitNoticeLastsUntilTheUsersLimitIsConfirmed) {
    store("chargeLimit", 82);
    nativeLimit->limit = 75;
    // The read is answered at 1 s and the write of 82 at 2 s. With immediate answers the notice
    // would be gone before it could be checked.
    nativeLimit->replyDelay = 1s;
    startService(true, 82.0);
    runtime.advance(1500ms);  // the first read is in, the write of 82 is out
    EXPECT_EQ(service->nativeLimitNotice.get(),
              std::string("系统充电上限为 75%，超出可接管范围（80–100%）。"
                          "若其他充电管理工具正在运行（如参考软件 Tidecap），请退出其中一个。"));
    runtime.advance(2s);
    EXPECT_EQ(nativeLimit->effectiveLimit(), 82);
    EXPECT_FALSE(service->nativeLimitNotice.get()) << "the engine holds 82 now";
}

struct RecoveryStartCase {
    const char* name;
    // The user's limit the boost had saved; systemLimit is what the boost left in the system.
    int storedBoostLimit;
    int systemLimit;
    int expectedLimit;
    // Writes expected during the start; empty when the value found is adopted as it is.
    Sets written;
};
void PrintTo(const RecoveryStartCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashRecovery : public NativePath, public ::testing::WithParamInterface<RecoveryStartCase> {};
// With 80 saved and 86 found, 80 is written back. With 90 found, which no boost from 80 sets, 90
// is adopted without a write. The saved key goes in both cases.
TEST_P(CrashRecovery, RestoresTheUsersLimitOrDropsAStaleKey) {
    const auto& c = GetParam();
    // The ordinary limit holds the boosted value too, so the user's limit can be recovered from
    // the boost key alone.
    store("chargeLimit", c.systemLimit);
    store("nativeBoostUserLimit", c.storedBoostLimit);
    nativeLimit->limit = c.systemLimit;
    startService(true, c.expectedLimit);
    EXPECT_EQ(service->chargeLimit.get(), c.expectedLimit);
    EXPECT_EQ(storedInt("chargeLimit"), c.expectedLimit);
    EXPECT_EQ(nativeLimit->takeSets(), c.written);
    EXPECT_EQ(nativeLimit->effectiveLimit(), c.expectedLimit);
    EXPECT_FALSE(storedInt("nativeBoostUserLimit")) << "the boost key is gone after the first adoption";
}
INSTANTIATE_TEST_SUITE_P(Cases, CrashRecovery,
                         ::testing::Values(RecoveryStartCase{"plus_six", 80, 86, 80, {80}},
                                           RecoveryStartCase{"plus_two", 80, 82, 80, {80}},
                                           RecoveryStartCase{"released", 80, 100, 80, {80}},
                                           RecoveryStartCase{"ninety_nine_from_95", 95, 99, 95, {95}},
                                           RecoveryStartCase{"plus_two_from_95", 95, 97, 95, {95}},
                                           RecoveryStartCase{"ninety_nine_from_97", 97, 99, 97, {97}},
                                           RecoveryStartCase{"unmatched_is_adopted", 80, 90, 90, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key the first adoption does not explain must not turn a later adoption of 82 (80 + 2)
// into a "recovery" to 80.
TEST_F(NativePath, StaleBoostKeyDoesNotUndoALaterChangeByAnotherTool) {
    store("nativeBoostUserLimit", 80);
    // 90 is no boost target of 80, so the start adopts it and has to drop the key along with it.
    startHolding(90);
    ASSERT_EQ(service->chargeLimit.get(), 90);
    nativeLimit->limit = 82;
    publish(onAdapter(90));
    // Long enough for one ten-second comparison. The new value is taken from the system, so
    // nothing is written back to it.
    runtime.advance(11s);
    EXPECT_EQ(service->chargeLimit.get(), 82);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{});
}

TEST_F(NativePath, FailedFirstReadIsRetriedAfterTenSeconds) {
    // Each entry makes one call fail with that text; here it is used up by the first read, and the
    // next one succeeds.
    nativeLimit->failures = {"PowerUI 不可用"};
    startService(true, 80.0);
    EXPECT_EQ(service->nativeLimitNotice.get(), std::string("无法确认系统充电上限：PowerUI 不可用"));
    EXPECT_EQ(nativeLimit->reads, 1);
    runtime.advance(9s);
    // A reading at 9 s is still too early for another attempt; the one at 10 s triggers it.
    publish(onAdapter(80.0));
    EXPECT_EQ(nativeLimit->reads, 1);
    runtime.advance(1s);
    publish(onAdapter(80.1));
    // At least two, since further reads may follow once the limit has been confirmed.
    EXPECT_GE(nativeLimit->reads, 2);
    EXPECT_FALSE(service->nativeLimitNotice.get());
    EXPECT_TRUE(service->isNativeLimitActive.get());
}

// The system already holds the new value, so adopting it changes the user's limit and the stored
// setting without a write.
TEST_F(NativePath, AnotherToolInsideTheRangeIsAdoptedWithinOneComparison) {
    startHolding(80);
    nativeLimit->limit = 85;
    runtime.advance(10s);
    EXPECT_EQ(service->chargeLimit.get(), 85);
    EXPECT_EQ(storedInt("chargeLimit"), 85);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{});
}

TEST_F(NativePath, ForeignValueOutsideTheRangeIsReassertedThreeTimesThenLeftAlone) {
    startHolding(80);
    int reassertions = 0;
    for (int round = 0; round < 6; ++round) {
        // Put back in each round, because a reassertion replaces it with 80.
        nativeLimit->limit = 70;
        runtime.advance(10s);
        const auto sets = nativeLimit->takeSets();
        // Adds up the writes of all six rounds: three reassert 80, and after that the foreign 70
        // is left in place.
        reassertions += static_cast<int>(sets.size());
        for (int target : sets) EXPECT_EQ(target, 80);
    }
    EXPECT_EQ(reassertions, 3);
    EXPECT_EQ(service->chargeLimit.get(), 80);
    nativeLimit->limit = 80;  // a valid reading resets the count
    runtime.advance(10s);
    nativeLimit->limit = 70;
    runtime.advance(10s);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{80});
}

// The refused write happens at 0 s. The readings up to 4 s must not cause another attempt, while
// the one at 6 s writes 82 again. The fake records refused writes too, which is how the first
// attempt is seen.
TEST_F(NativePath, FailedApplyIsNotRetriedWithinFiveSeconds) {
    startHolding(85);
    nativeLimit->failures = {"系统拒绝"};
    service->setChargeLimit(82);
    runtime.advance(1s);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{82});
    EXPECT_EQ(service->lastError.get(), std::string("系统拒绝"));
    // A limit the system refused is not treated as being held.
    EXPECT_FALSE(service->isNativeLimitActive.get());
    publish(onAdapter(84.9));
    runtime.advance(3s);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{});
    runtime.advance(2s);
    publish(onAdapter(84.8));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{82});
    EXPECT_TRUE(service->isNativeLimitActive.get());
}

TEST_F(NativePath, LimitChangedWhileAWriteIsInFlightDropsTheOldResult) {
    startHolding(85);
    publish(onAdapter(85, 10, true));  // charging: no dead zone below the new limit
    // Each write now stays open until answerNext(), so the limit can change while one is in
    // flight.
    nativeLimit->answer = FakeNativeLimit::Answer::Manual;
    service->setChargeLimit(82);
    runtime.runUntilIdle();
    ASSERT_EQ(nativeLimit->takeSets(), Sets{82});
    // 90 has to wait, as one write may be in flight at a time. When 82 is answered, its result no
    // longer matches the user's limit and is dropped, and 90 goes out.
    service->setChargeLimit(90);
    nativeLimit->answerNext();
    runtime.runUntilIdle();
    EXPECT_EQ(nativeLimit->takeSets(), Sets{90});
    nativeLimit->answerNext();
    runtime.runUntilIdle();
    EXPECT_EQ(service->chargeLimit.get(), 90);
    EXPECT_TRUE(service->isNativeLimitActive.get());
    EXPECT_EQ(nativeLimit->effectiveLimit(), 90);
}

// While a write is open no other can start, so without the timeout one lost answer would block the
// limit for good.
TEST_F(NativePath, UnansweredWriteFreesTheSingleWriterAfterTenSeconds) {
    startHolding(85);
    nativeLimit->answer = FakeNativeLimit::Answer::Never;
    service->setChargeLimit(82);
    runtime.advance(9s);
    EXPECT_FALSE(service->lastError.get());
    runtime.advance(1s);
    EXPECT_EQ(service->lastError.get(), std::string("系统充电接口响应超时"));
    nativeLimit->answer = FakeNativeLimit::Answer::After;
    // Drops the unanswered 82 from the record, so the 82 below is a new attempt. No time passes in
    // between: the five-second wait after a refused write does not hold this one back.
    nativeLimit->takeSets();
    publish(onAdapter(84.9));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{82}) << "the next decision writes again";
}

// ---- the dead-zone boost ----

struct BoostStartCase {
    const char* name;
    int limit;
    ChargeBatteryReading reading;
    std::optional<int> boostTarget;  // none: no boost, the user's limit is applied
};
void PrintTo(const BoostStartCase& c, std::ostream* os) {
    *os << c.name;
}

// A free function, because the case tables are built outside the fixture, where onAdapter() is not
// accessible. Without live telemetry the adapter's input power is 0 as well.
ChargeBatteryReading adapterReading(double percentage, double batteryWatts, bool charging, bool live = true,
                                    bool pluggedIn = true) {
    return ChargeBatteryReading{.percentage = percentage,
                                .isPluggedIn = pluggedIn,
                                .temperature = 30,
                                .isCharging = charging,
                                .power = batteryWatts,
                                .adapterInputPower = live ? 30.0 : 0.0,
                                .batteryChargePower = batteryWatts,
                                .hasLivePowerTelemetry = live};
}

class BoostStart : public NativePath, public ::testing::WithParamInterface<BoostStartCase> {};
// A boost needs the adapter plugged in, a rounded level below the limit, and a battery that is
// neither charging nor supplying power. Missing live telemetry does not prevent it.
TEST_P(BoostStart, StartsOnlyInTheDeadZone) {
    const auto& c = GetParam();
    startHolding(c.limit);
    publish(c.reading);
    if (c.boostTarget) {
        EXPECT_EQ(nativeLimit->takeSets(), Sets{*c.boostTarget});
        EXPECT_TRUE(service->isNativeBoostActive.get());
        // Saved so that the user's limit survives if the application ends while the system holds
        // the boost's value.
        EXPECT_EQ(storedInt("nativeBoostUserLimit"), c.limit);
        EXPECT_TRUE(service->isChargingEnabled.get());
        EXPECT_EQ(battery->tracking, true) << "a boost keeps the 5 s refresh";
    } else {
        EXPECT_EQ(nativeLimit->takeSets(), Sets{});
        EXPECT_FALSE(service->isNativeBoostActive.get());
        EXPECT_FALSE(storedInt("nativeBoostUserLimit"));
    }
}
// For a limit of 80, 79.2 rounds to 79 and starts a boost to 86, but 79.6 rounds to 80 and does
// not. At -2 W the battery is supplying, so the hold is not the firmware's dead zone. Limits of 95
// and 99 get 99 and 100, as six more would pass those steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoostStart,
    ::testing::Values(BoostStartCase{"dead_zone_80", 80, adapterReading(79.2, 0, false), 86},
                      BoostStartCase{"rounds_to_the_limit", 80, adapterReading(79.6, 0, false), std::nullopt},
                      BoostStartCase{"limit_95", 95, adapterReading(94.0, 0, false), 99},
                      BoostStartCase{"limit_99", 99, adapterReading(98.0, 0, false), 100},
                      BoostStartCase{"charging", 80, adapterReading(79.0, 12, true), std::nullopt},
                      BoostStartCase{"battery_supplying", 80, adapterReading(79.0, -2, false), std::nullopt},
                      BoostStartCase{"without_live_telemetry", 80, adapterReading(79.0, 0, false, false), 86},
                      BoostStartCase{"unplugged", 80, adapterReading(79.0, 0, false, true, false), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A first target may still lie inside a wider dead zone. At 19 s without charging the limit stays
// at 86; at 20 s it goes to 100. At 79.5, which rounds to 80, the user's limit is written back and
// the saved key removed.
TEST_F(NativePath, BoostIsRaisedToFullAfterTwentySecondsAndEndsAtTheLimit) {
    startHolding(80);
    publish(onAdapter(79.2));
    ASSERT_EQ(nativeLimit->takeSets(), Sets{86});
    runtime.advance(19s);
    publish(onAdapter(79.21));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{});
    runtime.advance(1s);
    publish(onAdapter(79.22));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{100});
    EXPECT_TRUE(service->isNativeBoostActive.get());
    publish(onAdapter(79.5, 10, true));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{80});
    EXPECT_FALSE(service->isNativeBoostActive.get());
    EXPECT_FALSE(storedInt("nativeBoostUserLimit"));
    EXPECT_TRUE(logs.contains("补电结束（已达限额），恢复系统上限 80%"));
}

TEST_F(NativePath, ChargingBoostIsNotRaised) {
    startHolding(80);
    publish(onAdapter(79.2));
    nativeLimit->takeSets();
    // Well past the twenty seconds after which a boost that does not charge is raised.
    runtime.advance(30s);
    publish(onAdapter(79.3, 12, true));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{});
}

struct BoostEndCase {
    const char* name;
    // Time between the boost's start and the next reading.
    platform::Duration after;
    ChargeBatteryReading reading;
    const char* reason;  // none: the boost goes on
};
void PrintTo(const BoostEndCase& c, std::ostream* os) {
    *os << c.name;
}

class BoostEnd : public NativePath, public ::testing::WithParamInterface<BoostEndCase> {};
TEST_P(BoostEnd, EndsForItsReasonAndWritesTheLimitBack) {
    const auto& c = GetParam();
    startHolding(80);
    publish(onAdapter(79.0));  // neither charging nor supplying
    ASSERT_EQ(nativeLimit->takeSets(), Sets{86});
    // No reading arrives during this time, and the one after it is either charging or unplugged,
    // so a raise to 100 does not appear among the writes.
    runtime.advance(c.after);
    publish(c.reading);
    if (c.reason) {
        EXPECT_EQ(nativeLimit->takeSets(), Sets{80});
        EXPECT_FALSE(service->isNativeBoostActive.get());
        EXPECT_TRUE(logs.contains(std::string("补电结束（") + c.reason + "）"));
    } else {
        EXPECT_EQ(nativeLimit->takeSets(), Sets{});
        EXPECT_TRUE(service->isNativeBoostActive.get());
    }
}
// The time limit must be exceeded, not just reached: at 2700 s, exactly 45 minutes, the boost goes
// on, and at 2701 s it ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoostEnd,
    ::testing::Values(BoostEndCase{"reached", 60s, adapterReading(79.5, 10, true), "已达限额"},
                      BoostEndCase{"unplugged", 60s, adapterReading(79.1, -5, false, true, false), "电源断开"},
                      BoostEndCase{"at_45_minutes_still_running", 2700s, adapterReading(79.1, 10, true), nullptr},
                      BoostEndCase{"after_45_minutes", 2701s, adapterReading(79.1, 10, true), "超时"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key left behind by a refused boost could make a later start mistake a limit someone chose,
// such as 86, for the remains of a boost.
TEST_F(NativePath, FailedBoostLeavesNoBoostAndNoKey) {
    startHolding(80);
    nativeLimit->failures = {"系统拒绝"};
    publish(onAdapter(79.2));
    EXPECT_EQ(nativeLimit->takeSets(), Sets{86});
    EXPECT_FALSE(service->isNativeBoostActive.get());
    EXPECT_FALSE(storedInt("nativeBoostUserLimit"));
    EXPECT_EQ(service->lastError.get(), std::string("系统拒绝"));
}

// At 79.2 the firmware holds by itself once the limit is back at 80, so the pause keeps the system
// limit active and the mode limited. Far below the limit this would not stop the charging.
TEST_F(NativePath, UserPauseDuringABoostWritesTheUsersLimitBackAndHoldsThere) {
    startHolding(80);
    publish(onAdapter(79.2));
    ASSERT_EQ(nativeLimit->takeSets(), Sets{86});
    // The boost has charging enabled, so the check after the pause sees a real change.
    ASSERT_TRUE(service->isChargingEnabled.get());
    service->pauseChargingByUser();
    runtime.advance(1s);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{80});
    EXPECT_FALSE(service->isNativeBoostActive.get());
    EXPECT_FALSE(storedInt("nativeBoostUserLimit"));
    EXPECT_TRUE(service->isNativeLimitActive.get());
    EXPECT_FALSE(service->isChargingEnabled.get());
    EXPECT_FALSE(service->isNativeLinkDisabled.get());
    EXPECT_FALSE(service->lastError.get());
    EXPECT_EQ(service->chargeMode.get(), ChargeMode::limited);
    EXPECT_TRUE(logs.contains("已联动系统充电上限：80%（由系统固件执行）"));
}

TEST_F(NativePath, FailedUserPauseOnTheSystemLimitIsShown) {
    startHolding(80);
    publish(onAdapter(79.2));
    ASSERT_EQ(nativeLimit->takeSets(), Sets{86});
    // Set after the boost has started, so the refusal meets the pause's write of 80 and not the
    // boost's 86.
    nativeLimit->failures = {"系统拒绝"};
    service->pauseChargingByUser();
    runtime.advance(1s);
    EXPECT_EQ(nativeLimit->takeSets(), Sets{80});
    EXPECT_EQ(service->lastError.get(), std::string("系统拒绝"));
    EXPECT_FALSE(storedInt("nativeBoostUserLimit")) << "the boost was ended before the write";
}

// ---- quit ----

struct QuitCase {
    const char* name;
    // AllowCharging raises the system limit to 100 on quit; KeepHolding leaves the user's limit in
    // force.
    QuitCharging policy;
    bool boosting;
    Sets written;
    int systemLimitAfter;
    // The boost key expected after the quit. It is kept when the limit was released, so the next
    // start can find its way back.
    std::optional<std::int64_t> storedBoostLimit;
};
void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeQuit : public NativePath, public ::testing::WithParamInterface<QuitCase> {};
// Releasing on quit uses the same key as a boost: the system is left at 100 with 80 saved, and the
// next start recognises that pair and restores 80. When holding, the system stays at 80 and no key
// is needed.
TEST_P(NativeQuit, LeavesTheChosenLimitAndTheNextStartRestoresTheUsersLimit) {
    const auto& c = GetParam();
    startHolding(80);
    if (c.boosting) {
        publish(onAdapter(79.2));
        ASSERT_EQ(nativeLimit->takeSets(), Sets{86});
    }
    service->cleanup(c.policy);
    EXPECT_EQ(nativeLimit->takeSets(), c.written);
    EXPECT_EQ(nativeLimit->effectiveLimit(), c.systemLimitAfter);
    EXPECT_EQ(storedInt("nativeBoostUserLimit"), c.storedBoostLimit);

    // The fake system limit and the stored settings outlive the service, so the second start meets
    // exactly what the quit left.
    service.reset();
    startService(true, 80.0);
    EXPECT_EQ(service->chargeLimit.get(), 80);
    EXPECT_EQ(nativeLimit->effectiveLimit(), 80);
    EXPECT_FALSE(storedInt("nativeBoostUserLimit"));
}
// Quitting during a boost takes one write in either case: 86 goes straight to 100 when releasing,
// or back to 80 when holding.
INSTANTIATE_TEST_SUITE_P(
    Cases, NativeQuit,
    ::testing::Values(QuitCase{"setting_on_releases", QuitCharging::AllowCharging, false, {100}, 100, 80},
                      QuitCase{"setting_off_keeps_the_limit", QuitCharging::KeepHolding, false, {}, 80, std::nullopt},
                      QuitCase{"setting_off_ends_a_boost", QuitCharging::KeepHolding, true, {80}, 80, std::nullopt},
                      QuitCase{"setting_on_during_a_boost", QuitCharging::AllowCharging, true, {100}, 100, 80}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativePath, QuitEndsAForcedDischargeThroughTheHelper) {
    // Replaces the value from SetUp() and must come before the service starts.
    store("autoDischargeEnabled", true);
    startHolding(80);
    service->setAutoDischarge(true);
    publish(onAdapter(90.0, -10));
    // Gives the request time to reach the helper, which then holds the discharge key at 8.
    runtime.advance(2s);
    ASSERT_TRUE(service->isDischarging.get());
    ASSERT_EQ(helper->dischargeKey, 8);
    // The clock is not moved after this call, so cleanup() itself must see the discharge through
    // to its end. Holding the limit does not mean keeping a forced discharge running.
    service->cleanup(QuitCharging::KeepHolding);
    EXPECT_EQ(helper->dischargeKey, 0);
    EXPECT_FALSE(service->isDischarging.get());
}

TEST_F(NativePath, QuitWaitsNoLongerThanItsBudget) {
    startHolding(80);
    // The write that releases the limit is never answered, so cleanup() has to give up by itself.
    nativeLimit->answer = FakeNativeLimit::Answer::Never;
    const auto before = runtime.now();
    service->cleanup(QuitCharging::AllowCharging);
    // Measured on the virtual clock, which moves on inside cleanup() while it waits.
    EXPECT_LE(runtime.now() - before, ChargeService::kQuitWaitBudget);
    EXPECT_TRUE(logs.contains("退出时"));
}

}  // namespace
}  // namespace voltaro::control::testing
