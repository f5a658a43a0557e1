// The battery calibration monitor on virtual time with a fake registry and a fake Darwin
// notification centre: the mapping of the battery entry to the two flags, the release, the one
// registration and the one 3 s poll.
#include <gtest/gtest.h>

#include "app/telemetry/apple_battery_gauging_monitor.h"
#include "platform/system_log.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;

// Stands in for the notification centre with one handler and the queue it was registered on. post
// delivers through that queue, so a test sees the effect only after the runtime has run.
class FakeNotify final : public platform::DarwinNotify {
public:
    // Decides how registerDispatch ends; post does not look at it.
    std::uint32_t nextStatus = platform::kNotifyStatusOk;
    int registrations = 0;
    Handler handler;
    platform::Executor* queue = nullptr;

    std::uint32_t post(const std::string&) override {
        // Before a successful registration there is no handler and the post is dropped. The
        // handler is copied into the task, so a later change of the member does not affect a
        // delivery already queued.
        if (handler) queue->post([h = handler] { h(1); });
        return platform::kNotifyStatusOk;
    }
    Registration registerDispatch(const std::string& name, platform::Executor& on, Handler h) override {
        EXPECT_EQ(name, AppleBatteryGaugingMonitor::kNotificationName);
        // Counted before the status is looked at, so failed attempts are included.
        ++registrations;
        if (nextStatus != platform::kNotifyStatusOk) return Registration{nextStatus, 0, {}};
        handler = std::move(h);
        queue = &on;
        return Registration{platform::kNotifyStatusOk, 1, {}};
    }
};

// The monitor is declared last because create is given the runtime, registry and notify, which
// must be constructed first. Members are destroyed in reverse, so the fixture lets go of the
// monitor before them.
class GaugingMonitor : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    platform::LogCapture logs;
    voltaro::testing::FakeRegistry registry;
    FakeNotify notify;
    std::shared_ptr<AppleBatteryGaugingMonitor> monitor = AppleBatteryGaugingMonitor::create(runtime, registry, notify);

    void battery(platform::Value override, bool external = true, bool charging = true) {
        registry.setBattery(platform::Dictionary{
            {"ChargingOverride", std::move(override)}, {"ExternalConnected", external}, {"IsCharging", charging}});
    }
};

// One battery entry and the two flags expected from it; active and firstPhase are the expected
// results, the rest is input.
struct MappingCase {
    const char* name;
    std::optional<platform::Value> override;  // none: no battery entry
    bool external;
    bool charging;
    bool active;
    bool firstPhase;
};
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.name;
}

class GaugingMapping : public GaugingMonitor, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(GaugingMapping, FollowsTheBatteryEntryAtOnce) {
    const auto& c = GetParam();
    // Without an override no entry is set at all, so external and charging have no effect in that
    // row.
    if (c.override) battery(*c.override, c.external, c.charging);
    monitor->start();
    EXPECT_EQ(monitor->isGaugingActive.get(), c.active) << "evaluated at start, without waiting 3 s";
    EXPECT_EQ(monitor->firstChargePhaseComplete.get(), c.firstPhase);
}

// The rows separate the conditions. Override 1 on the adapter while not charging gives both flags;
// the same off the adapter gives only the first. Override false with the adapter in and no
// charging gives neither, so the second flag needs the override too.
INSTANTIATE_TEST_SUITE_P(
    Entries, GaugingMapping,
    ::testing::Values(MappingCase{"override_1_charging", platform::Value(1), true, true, true, false},
                      MappingCase{"override_true", platform::Value(true), true, true, true, false},
                      MappingCase{"override_0", platform::Value(0), true, true, false, false},
                      MappingCase{"override_false", platform::Value(false), true, false, false, false},
                      MappingCase{"override_text_is_no_number", platform::Value("1"), true, true, false, false},
                      MappingCase{"first_phase_done_on_the_adapter", platform::Value(1), true, false, true, true},
                      MappingCase{"not_charging_on_battery", platform::Value(1), false, false, true, false},
                      MappingCase{"no_battery_entry", std::nullopt, true, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GaugingMonitor, FlagStaysUpAcrossPollsAndIsReleasedOnceWhenTheOverrideEnds) {
    battery(1);
    monitor->start();
    ASSERT_TRUE(monitor->isGaugingActive.get());
    int changes = 0;
    // dropFirst keeps the current true out of the count, so changes holds only later assignments.
    auto sink = monitor->isGaugingActive.sink([&](bool) { ++changes; }, {.dropFirst = true});
    runtime.advance(30s);
    EXPECT_TRUE(monitor->isGaugingActive.get());
    EXPECT_EQ(changes, 0) << "assigned only on a change";
    battery(0);
    runtime.advance(3s);
    EXPECT_FALSE(monitor->isGaugingActive.get());
    // Ten more polls with the override still 0 must neither assign nor log the release again.
    runtime.advance(30s);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(logs.count("[AppleBatteryGauging] state changed: 0（校准接管已释放）"), 1u);
}

TEST_F(GaugingMonitor, BatteryEntryGoneCountsAsEnded) {
    battery(1);
    monitor->start();
    registry.setBattery(std::nullopt);
    runtime.advance(3s);
    EXPECT_FALSE(monitor->isGaugingActive.get());
}

// Each 3 s poll finds the battery entry again and reads one property of it: nothing is kept
// between evaluations, so a battery that goes and comes back is seen at the next poll.
TEST_F(GaugingMonitor, APollMatchesTheEntryAndReadsItAfreshEveryThreeSeconds) {
    battery(0);
    monitor->start();
    // The counts are taken after start, whose own evaluation already made one match. The 30 s that
    // follow then give 30 / 3 = 10 polls.
    const int matches = registry.batteryMatches();
    const int reads = registry.reads();
    EXPECT_EQ(matches, 1);
    runtime.advance(30s);
    EXPECT_EQ(registry.batteryMatches() - matches, 10) << "one match per 3 s poll";
    EXPECT_EQ(registry.reads() - reads, 10) << "one read per 3 s poll";
    registry.setBattery(std::nullopt);
    // One poll falls while the entry is absent, and the entry comes back with IsCharging false.
    // Both flags rising shows that the new values were read.
    runtime.advance(3s);
    battery(1, true, false);
    runtime.advance(3s);
    EXPECT_TRUE(monitor->isGaugingActive.get());
    EXPECT_TRUE(monitor->firstChargePhaseComplete.get());
}

TEST_F(GaugingMonitor, NotificationEvaluatesOnTheMainQueue) {
    monitor->start();
    // Set after start, so the first evaluation found no entry. Within 100 ms no poll is due, and
    // only the notification can raise the flag.
    battery(1);
    notify.post(AppleBatteryGaugingMonitor::kNotificationName);
    runtime.advance(100ms);
    EXPECT_TRUE(monitor->isGaugingActive.get()) << "before the next poll";
}

TEST_F(GaugingMonitor, StartingTwiceRegistersOnceAndKeepsOnePoll) {
    monitor->start();
    monitor->start();
    EXPECT_EQ(notify.registrations, 1);
    EXPECT_TRUE(monitor->isRegistered());
    const int before = registry.reads();
    runtime.advance(3s);
    EXPECT_EQ(registry.reads() - before, 0) << "no battery entry, nothing read";
    // An entry is needed to tell one poll from two: without it nothing is read, with it a second
    // poll would make the difference 2.
    battery(0);
    const int withEntry = registry.reads();
    runtime.advance(3s);
    EXPECT_EQ(registry.reads() - withEntry, 1) << "exactly one poll";
}

TEST_F(GaugingMonitor, FailedRegistrationIsLoggedAndTriedAgainByTheNextStart) {
    notify.nextStatus = 1000000;
    monitor->start();
    EXPECT_FALSE(monitor->isRegistered());
    EXPECT_EQ(logs.count("[AppleBatteryGauging] 通知注册失败: 1000000"), 1u);
    EXPECT_TRUE(monitor->isPolling()) << "the poll runs all the same";
    notify.nextStatus = platform::kNotifyStatusOk;
    // The next start tries the registration again because the first failed. The fake counts both
    // attempts, while the failure stays logged once.
    monitor->start();
    EXPECT_TRUE(monitor->isRegistered());
    EXPECT_EQ(notify.registrations, 2);
    EXPECT_EQ(logs.count("通知注册失败"), 1u);
}

}  // namespace
}  // namespace voltaro::telemetry
