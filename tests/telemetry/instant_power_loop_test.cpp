/*
 * Drives the one-second power loop inside a battery service on a virtual clock, with fakes for the
 * SMC, the battery registry and the helper. A reading comes from the SMC, or from the helper when
 * the SMC gives none, and is merged into the service's status and its display state. The loop must
 * be installed into the options before the service is created from them. Time passes only through
 * advance, so ages and time-outs can be checked to the millisecond. The last tests call the loop's
 * static functions without a service.
 */
#include "app/telemetry/instant_power_loop.h"

#include <gtest/gtest.h>

#include "helper/helper_protocol.h"
#include "tests/telemetry/instant_power_fake_smc.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using namespace voltaro::helper;
using namespace voltaro::telemetry::testing;
using platform::Dictionary;
using std::nullopt;

// The registry's own figures, 12 V and -1 A, would make -12 W, while the SMC fake starts at -9 W,
// so a test can tell which source a displayed value came from.
Dictionary batteryEntry(bool pluggedIn) {
    return Dictionary{{"CurrentCapacity", 80},
                      {"AppleRawMaxCapacity", 4000},
                      {"AppleRawCurrentCapacity", 3200},
                      {"DesignCapacity", 5000},
                      {"CycleCount", 120},
                      {"Temperature", 3000},
                      {"Voltage", 12000},
                      {"Amperage", -1000},
                      {"IsCharging", false},
                      {"ExternalConnected", pluggedIn},
                      {"AvgTimeToEmpty", 200}};
}

// The reader is built on the two fakes declared before it, and the service is declared last so
// that it is destroyed first. The SMC state is shared, which lets a test alter keys after the
// reader has connected.
class InstantPowerLoopTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    platform::NotificationCenter center;
    voltaro::testing::FakeRegistry batteryRegistry;
    voltaro::testing::FakePowerEvents power;
    std::shared_ptr<FakeSmcState> smc = std::make_shared<FakeSmcState>();
    FakeSmcRegistry smcRegistry{smc};
    FakeSysctl sysctl;
    InstantPowerReader reader{smcRegistry, sysctl};

    // The helper: answers at once with `helperAnswer` when set, else holds the reply.
    std::optional<std::optional<InstantPower>> helperAnswer;
    // Kept in the order of the requests, so a test can answer an older request after a newer one
    // has begun.
    std::vector<InstantPowerLoop::FallbackReply> heldReplies;
    int helperCalls = 0;

    std::shared_ptr<InstantPowerLoop> loop;
    std::shared_ptr<BatteryService> service;

    void SetUp() override {
        batteryRegistry.setBattery(batteryEntry(false));
        // Adapter input 0 W and battery -9 W: the load is the input minus the battery power, 0 -
        // (-9) = 9 W.
        smc->set("PDTR", flt(0));
        smc->set("PBAT", flt(-9));
        loop = InstantPowerLoop::create(reader, [this](InstantPowerLoop::FallbackReply reply) {
            ++helperCalls;
            // The outer optional decides whether to answer at all, the inner one whether the
            // answer holds a reading. An empty inner value is a helper that replies without
            // figures; an empty outer one is a helper that stays silent.
            if (helperAnswer) {
                reply(*helperAnswer);
            } else {
                heldReplies.push_back(std::move(reply));
            }
        });
        BatteryService::Options options;
        options.notificationCenter = &center;
        options.persistHistory = false;
        // The steps are passed to the service through the options, so this has to come before
        // create.
        loop->install(options.steps);
        service = BatteryService::create(runtime, batteryRegistry, power, options);
        // Lets the service's first refresh finish, so each test starts with a fresh SMC reading of
        // -9 W already stored.
        runtime.runUntilIdle();
    }

    // One missing key is enough: the reader then gives no reading at all, although the battery key
    // is still there.
    void makeSmcUnreadable() { smc->erase("PDTR"); }
    void openPopover() {
        service->setPanelOpen(true);
        runtime.runUntilIdle();
    }
    SampleTime now() { return SampleTime::now(runtime.clock()); }
};

TEST_F(InstantPowerLoopTest, ClosedPopoverRefreshReadsTheSmc) {
    const auto& s = service->status.get();
    EXPECT_TRUE(s.hasLivePowerTelemetry);
    EXPECT_DOUBLE_EQ(s.batteryChargePower, -9);
    EXPECT_DOUBLE_EQ(s.systemLoadPower, 9);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    EXPECT_EQ(service->freshInstantPower(), (InstantPower{0, 0, 0, -9}));
    EXPECT_EQ(helperCalls, 0);
}

TEST_F(InstantPowerLoopTest, FetchDoesNothingWhileThePopoverIsClosed) {
    // The refresh in SetUp has already made calls, so the test compares with this count rather
    // than with zero. Three seconds would cover three periods of a running loop.
    const int callsBefore = smc->calls;
    loop->fetchInstantPowerTelemetry(*service);
    runtime.advance(3s);
    EXPECT_EQ(smc->calls, callsBefore);
}

TEST_F(InstantPowerLoopTest, OpenPopoverReadsEverySecondAndMergesIntoTheStatus) {
    // Opening reads at once, still -9 W; the new value is only seen by the read one second later.
    openPopover();
    smc->set("PBAT", flt(-14));
    runtime.advance(1s);
    const auto& s = service->status.get();
    EXPECT_DOUBLE_EQ(s.batteryChargePower, -14);
    EXPECT_DOUBLE_EQ(s.systemLoadPower, 14);
    EXPECT_DOUBLE_EQ(s.voltage, 12);  // registry fields stay
    ASSERT_TRUE(s.powerSampleAt);
    EXPECT_EQ(s.powerSampleAt->mono, runtime.now());
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    EXPECT_EQ(helperCalls, 0);
}

TEST_F(InstantPowerLoopTest, UnreadableSmcTakesTheHelperFigures) {
    makeSmcUnreadable();
    helperAnswer = InstantPower{0, 0, 0, -7};
    openPopover();
    // One request comes from opening the popover and the second from the tick at 1 s, each
    // answered before the clock moves on.
    EXPECT_EQ(helperCalls, 1);
    EXPECT_DOUBLE_EQ(service->status.get().batteryChargePower, -7);
    helperAnswer = InstantPower{0, 0, 0, -11};
    runtime.advance(1s);
    EXPECT_EQ(helperCalls, 2);
    EXPECT_DOUBLE_EQ(service->status.get().batteryChargePower, -11);
    EXPECT_EQ(service->freshInstantPower(), (InstantPower{0, 0, 0, -11}));
}

TEST_F(InstantPowerLoopTest, WithoutAnyReadingTheHeldValuesAgeAndExpire) {
    makeSmcUnreadable();
    helperAnswer = std::optional<InstantPower>{};  // the helper answers with a false flag
    openPopover();
    // The last good reading dates from 0 s. It counts as fresh at 3 s, is held with its -9 W at 4
    // s, and has expired at 16 s, when the live flag is cleared too.
    runtime.advance(3s);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    runtime.advance(1s);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::held);
    EXPECT_DOUBLE_EQ(service->powerDisplay.get().status.batteryChargePower, -9);
    runtime.advance(12s);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::expired);
    EXPECT_FALSE(service->powerDisplay.get().status.hasLivePowerTelemetry);
}

TEST_F(InstantPowerLoopTest, RegistryPowerFeedsTheDisplayWhenNeitherReaderAnswers) {
    batteryRegistry.setProperty("PowerTelemetryData",
                                Dictionary{{"SystemPowerIn", 0}, {"SystemLoad", 12000}, {"BatteryPower", -12000}});
    makeSmcUnreadable();
    helperAnswer = std::optional<InstantPower>{};
    openPopover();
    // Sixteen ticks follow the request made on opening, hence the 17 helper calls below: a fresh
    // registry figure doesn't stop the loop from asking.
    runtime.advance(16s);  // the SMC reading of the start has long expired
    const auto& display = service->powerDisplay.get();
    EXPECT_EQ(display.freshness, PowerDataFreshness::fresh);
    // The registry's -12000 mW are -12 W; the display may stop short of that by up to its dead
    // band, so an exact comparison would be too strict.
    EXPECT_NEAR(display.status.batteryChargePower, -12, PowerDisplayPipeline::kDeadBandWatts);
    EXPECT_EQ(helperCalls, 17);
}

// Only the newest request may publish. The late answer of -5 W to the first leaves -9 W in place,
// and the second is still open and delivers its -6 W.
TEST_F(InstantPowerLoopTest, ReadingOfASupersededRequestIsDropped) {
    makeSmcUnreadable();
    openPopover();        // request 1 waits for the helper
    runtime.advance(1s);  // request 2
    ASSERT_EQ(heldReplies.size(), 2u);
    heldReplies[0](InstantPower{0, 0, 0, -5});
    runtime.runUntilIdle();
    EXPECT_DOUBLE_EQ(service->status.get().batteryChargePower, -9);
    heldReplies[1](InstantPower{0, 0, 0, -6});
    runtime.runUntilIdle();
    EXPECT_DOUBLE_EQ(service->status.get().batteryChargePower, -6);
}

TEST_F(InstantPowerLoopTest, TimeOutOfTheLastRequestCompletesItAfterTwoSeconds) {
    openPopover();  // read at 0 s
    makeSmcUnreadable();
    runtime.advance(2s);  // requests at 1 s and 2 s wait for a helper that never answers
    runtime.advance(500ms);
    // Closing at 2.5 s stops further ticks, so the request made at 2 s stays the latest. With the
    // popover open, a request at 3 s would supersede it and its time-out would do nothing.
    service->setPanelOpen(false);
    int displayUpdates = 0;
    // The token keeps the subscription alive, and dropFirst skips the current value, so only later
    // changes are counted.
    auto token = service->powerDisplay.sink([&](const PowerDisplayState&) { ++displayUpdates; }, {.dropFirst = true});
    // The time-outs of superseded requests (at 2 s and 3 s) change nothing.
    runtime.advance(1490ms);
    EXPECT_EQ(displayUpdates, 0);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::fresh);
    runtime.advance(10ms);  // 4 s: the time-out of the request made at 2 s
    // The clock now reads 4 s. Completing the request without a reading refreshes the display
    // once, and the reading from 0 s is by then old enough to be held.
    EXPECT_EQ(displayUpdates, 1);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::held);
}

// The request was made on battery and is answered after plugging in, so its figures belong to
// neither state for certain and are dropped. The earlier battery reading isn't shown for the
// plugged-in state either, which leaves the display unavailable.
TEST_F(InstantPowerLoopTest, PlugChangeBetweenRequestAndAnswerPublishesNothing) {
    makeSmcUnreadable();
    openPopover();
    ASSERT_EQ(heldReplies.size(), 1u);
    batteryRegistry.setBattery(batteryEntry(true));
    service->refreshNow();
    ASSERT_TRUE(service->status.get().isPluggedIn);
    heldReplies[0](InstantPower{30, 20, 1.5, 5});
    runtime.runUntilIdle();
    EXPECT_NE(service->status.get().adapterInputPower, 30);
    EXPECT_EQ(service->powerDisplay.get().freshness, PowerDataFreshness::unavailable);
}

// The age limit is exclusive: fresh at 4.9 s, no longer at 5 s. Setting the wall clock back an
// hour doesn't lengthen the reading's life, and setting it three hours ahead doesn't end it.
TEST_F(InstantPowerLoopTest, CachedReadingIsFreshForUnderFiveSecondsOnTheMonotonicClock) {
    service->storeInstantPower(InstantPower{20, 0, 0, 4});
    runtime.advance(4900ms);
    EXPECT_TRUE(service->freshInstantPower());
    auto& clock = runtime.virtualClock();
    clock.setWallNow(clock.wallNow() - std::chrono::hours(1));  // a wall clock set back changes nothing
    runtime.advance(100ms);
    EXPECT_FALSE(service->freshInstantPower());

    service->storeInstantPower(InstantPower{20, 0, 0, 4});
    clock.setWallNow(clock.wallNow() + std::chrono::hours(3));
    EXPECT_TRUE(service->freshInstantPower());
}

struct RegistryAgeCase {
    const char* name;
    std::optional<platform::Duration> age;  // none: the record carries no power sample
    bool recent;
};

class InstantPowerRegistrySampleTest : public ::testing::TestWithParam<RegistryAgeCase> {};

TEST_P(InstantPowerRegistrySampleTest, StandsInOnlyWithinTwoSeconds) {
    const auto& c = GetParam();
    platform::VirtualRuntime runtime;
    // Moves the clock well on from its start before ages are subtracted from it.
    runtime.advance(1h);
    const SampleTime now = SampleTime::now(runtime.clock());
    BatteryStatus registry;
    // Only the monotonic part is shifted while the wall time equals now, so the result can depend
    // on nothing but the monotonic age.
    if (c.age) registry.powerSampleAt = SampleTime{now.wall, now.mono - *c.age};
    EXPECT_EQ(InstantPowerLoop::isRecentRegistrySample(registry, now), c.recent);
}

// Exactly 2 s still counts as recent. A stamp ahead of now has a negative age and is refused,
// though it would pass a check for the upper limit alone.
INSTANTIATE_TEST_SUITE_P(Cases, InstantPowerRegistrySampleTest,
                         ::testing::Values(RegistryAgeCase{"OneAndAHalfSecondsOld", 1500ms, true},
                                           RegistryAgeCase{"TwoSecondsOld", 2s, true},
                                           RegistryAgeCase{"TwoAndAHalfSecondsOld", 2500ms, false},
                                           RegistryAgeCase{"StampedInTheFuture", -1s, false},
                                           RegistryAgeCase{"NoPowerSample", nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// A helper that answers only the telemetry method.
class TelemetryHelper final : public HelperProtocol {
public:
    // When unset, the telemetry method returns without replying, as the other methods do.
    std::function<void(helper_method::readInstantPowerTelemetry::Reply&)> onTelemetry;

// Expanded once for each method in the protocol's list, so every pure virtual gets an override and
// a method added to that list needs no change here. Each override passes its reply on to answer,
// with the method's tag as the template argument.
#define VOLTARO_TEST_METHOD(number, name, selector, args, names, replyParameters) \
    void name VOLTARO_HELPER_PARAMS(name, args) override {                        \
        answer<helper_method::name>(reply);                                       \
    }
    VOLTARO_HELPER_PROTOCOL(VOLTARO_TEST_METHOD)
#undef VOLTARO_TEST_METHOD

private:
    template <class Tag>
    void answer(typename Tag::Reply& reply) {
        // The choice is made at compile time because each tag has its own Reply type: with a plain
        // if, onTelemetry(reply) would have to compile for the other types too.
        if constexpr (std::is_same_v<Tag, helper_method::readInstantPowerTelemetry>) {
            if (onTelemetry) onTelemetry(reply);
        }
    }
};
#pragma GCC diagnostic pop

// The reply's last argument is the success flag. With false the four zeros must become an empty
// result; taken as a reading they would show 0 W of real power.
TEST(InstantPowerHelperFallbackTest, TakesTheHelperReplyOnlyWithItsSuccessFlag) {
    auto helper = std::make_shared<TelemetryHelper>();
    auto fallback = InstantPowerLoop::helperFallback([helper] { return helper; });
    std::vector<std::optional<InstantPower>> answers;
    auto record = [&](std::optional<InstantPower> reading) { answers.push_back(reading); };

    helper->onTelemetry = [](auto& reply) { reply(61.5, 20.1, 3.05, 24.0, true); };
    fallback(record);
    helper->onTelemetry = [](auto& reply) { reply(0, 0, 0, 0, false); };
    fallback(record);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (InstantPower{61.5, 20.1, 3.05, 24.0}));
    EXPECT_EQ(answers[1], nullopt);
}

// The callback runs exactly once, before the call returns, as there is no runtime here to deliver
// it later. Without an answer the loop's request would stay open until its time-out.
TEST(InstantPowerHelperFallbackTest, NoProxyAnswersNothingAtOnce) {
    auto fallback = InstantPowerLoop::helperFallback([] { return std::shared_ptr<HelperProtocol>(); });
    int calls = 0;
    fallback([&](std::optional<InstantPower> reading) {
        ++calls;
        EXPECT_FALSE(reading);
    });
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace voltaro::telemetry
