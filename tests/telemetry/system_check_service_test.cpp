// The system check on the virtual clock: the items' texts and statuses, the banner rule, the
// generation that lets only the newest check publish, the 5 s time-out that only ends
// `isChecking`, and the ownership flag taken when a check starts.
#include "app/telemetry/system_check_service.h"

#include <gtest/gtest.h>

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using Status = SystemCheckStatus;

// Checks the system check in two layers. The item builders and the banner rule are called directly
// with fixed detections and compared text for text. The service then runs on a virtual runtime
// with injected sources, where a check starts on the main queue, does its work later and publishes
// unless a newer check has begun. Tests tell checks apart by the limit they report, and steer
// overlap and time-outs through the order of calls and the time the work takes.
const ChargeLimitDetectionResult kLimit80{true, 80, "manualChargeLimit", "powerd.charging.plist (unarchiver)"};
// The one application here that counts as another charging tool, used by the item test and the
// banner test.
const platform::RunningApplicationInfo kOtherTool{"com.tidecap.tidecap-pro", "Tidecap Pro", 700,
                                                  "/Applications/Tidecap Pro.app"};

TEST(SystemCheckItems, ChargeLimitFollowsTheDetectionAndTheOwner) {
    struct Case {
        const char* name;
        std::optional<ChargeLimitDetectionResult> detection;
        bool owned;
        std::string description;
        Status status;
    };
    // Three detections in which the enabled flag and the limit do not go together as in kLimit80.
    // They show which of the two each text and each status follows.
    const ChargeLimitDetectionResult unlimited{false, std::nullopt, std::nullopt, "x"};
    const ChargeLimitDetectionResult enabledWithoutLimit{true, std::nullopt, std::nullopt, "x"};
    const ChargeLimitDetectionResult disabledWithLimit{false, 90, std::nullopt, "x"};
    // An undetermined detection comes first and stays uncertain even when owned. Next comes
    // ownership, which disables the item with or without a limit. Otherwise a known limit picks
    // the text and the enabled flag picks the status: a limit of 90 that is not enabled reads 90%
    // but is disabled.
    const Case cases[] = {
        {"undetermined, not owned", std::nullopt, false, "系统级充电上限设置", Status::uncertain},
        {"undetermined, owned", std::nullopt, true, "系统级充电上限设置", Status::uncertain},
        {"owned with a limit", kLimit80, true, "已由 Voltaro 接管（当前 80%）", Status::disabled},
        {"owned without a limit", unlimited, true, "已由 Voltaro 接管", Status::disabled},
        {"a system limit", kLimit80, false, "当前系统充电上限 80%", Status::enabled},
        {"a limit not enabled", disabledWithLimit, false, "当前系统充电上限 90%", Status::disabled},
        {"enabled without a limit", enabledWithoutLimit, false, "系统设置了低于 100% 的充电上限", Status::enabled},
        {"no limit", unlimited, false, "充电上限为 100%（无限制）", Status::disabled},
    };
    for (const auto& c : cases) {
        auto item = SystemCheckService::chargeLimitItem(c.detection, c.owned);
        // The whole item is compared. The last field, the item's own warning text, is empty for
        // the charge limit in each case, so the banner has to build its sentence from the title.
        EXPECT_EQ(item, (SystemCheckItem{"充电上限", c.description, c.status,
                                         "系统充电上限低于 100% 会与 Voltaro 的充电限制冲突", std::nullopt}))
            << c.name;
    }
}

TEST(SystemCheckItems, OptimizedChargingAndOtherTools) {
    // The three detections differ in status alone; title, text and explanation stay the same.
    auto optimized = [](Status s) {
        return SystemCheckItem{"优化电池充电", "macOS 优化电池充电功能", s,
                               "优化电池充电可能延迟充电，影响充电控制准确性", std::nullopt};
    };
    EXPECT_EQ(SystemCheckService::optimizedChargingItem(std::nullopt), optimized(Status::uncertain));
    EXPECT_EQ(SystemCheckService::optimizedChargingItem(OptimizedChargingDetectionResult{true, "s"}),
              optimized(Status::enabled));
    EXPECT_EQ(SystemCheckService::optimizedChargingItem(OptimizedChargingDetectionResult{false, "s"}),
              optimized(Status::disabled));

    // Same vendor prefix but another identifier. On its own it must not raise the item, so the
    // match is on the full identifier and not on its beginning or on the name.
    const platform::RunningApplicationInfo otherEdition{"com.tidecap.tidecap", "Tidecap", 701, ""};
    // The matching tool stands second in the list, so the search has to go past the first
    // application.
    EXPECT_EQ(SystemCheckService::otherToolsItem({otherEdition, kOtherTool}),
              (SystemCheckItem{"其他充电管理工具", "检测到 Tidecap 等充电管理工具正在运行", Status::enabled,
                               "它们会持续改写系统充电上限（含航海余量浮动），与本应用的限额互相冲突",
                               "检测到其他充电管理工具正在运行，可能与本应用争抢充电控制"}));
    EXPECT_EQ(SystemCheckService::otherToolsItem({otherEdition}),
              (SystemCheckItem{"其他充电管理工具", "未检测到冲突的充电管理工具", Status::disabled,
                               "它们会持续改写系统充电上限，与本应用的限额互相冲突", std::nullopt}));
}

TEST(SystemCheckItems, StatusesKeepTheirRawValues) {
    // Each status is converted to its raw text and back, so the two directions cannot drift apart.
    for (auto [status, raw] : {std::pair{Status::enabled, "开启"}, std::pair{Status::disabled, "关闭"},
                               std::pair{Status::uncertain, "未知"}}) {
        EXPECT_EQ(rawValue(status), raw);
        EXPECT_EQ(systemCheckStatus(raw), status);
    }
    // Unknown text gives no status rather than a default one.
    EXPECT_EQ(systemCheckStatus("on"), std::nullopt);
}

TEST(SystemCheckItems, TheBannerRule) {
    // Builds the three items with the service's own functions, so the banner is tested on real
    // titles and warning texts. The empty last member is the check time, which the banner does not
    // show.
    auto result = [](std::optional<ChargeLimitDetectionResult> limit, bool optimized, bool otherTool) {
        return SystemCheckResult{
            {SystemCheckService::chargeLimitItem(limit, false),
             SystemCheckService::optimizedChargingItem(OptimizedChargingDetectionResult{optimized, "s"}),
             SystemCheckService::otherToolsItem(otherTool ? std::vector{kOtherTool}
                                                          : std::vector<platform::RunningApplicationInfo>{})},
            {}};
    };
    struct Case {
        const char* name;
        SystemCheckResult result;
        bool warnings;
        std::string summary;
    };
    const ChargeLimitDetectionResult unlimited{false, std::nullopt, std::nullopt, "x"};
    // Enabled items raise the banner; uncertain ones do not. A single enabled item uses its own
    // warning text if it has one, as the other tool does, and else its title in the general
    // sentence. With two or more, the titles are joined in item order and the own text is dropped.
    const Case cases[] = {
        {"nothing", result(unlimited, false, false), false, ""},
        {"undetermined only", result(std::nullopt, false, false), false, ""},
        {"only the other tool", result(unlimited, false, true), true,
         "检测到其他充电管理工具正在运行，可能与本应用争抢充电控制"},
        {"only optimised charging", result(unlimited, true, false), true, "「优化电池充电」已开启，可能影响充电控制"},
        {"a limit and the other tool", result(kLimit80, false, true), true,
         "「充电上限、其他充电管理工具」已开启，可能影响充电控制"},
        {"all three", result(kLimit80, true, true), true,
         "「充电上限、优化电池充电、其他充电管理工具」已开启，可能影响充电控制"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.hasWarnings(), c.warnings) << c.name;
        EXPECT_EQ(c.result.warningSummary(), c.summary) << c.name;
    }
}

class SystemCheckServiceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    // Runs on through all checks of a test: the first check reports 81%, the second 82%, the third
    // 83%.
    int limitCalls = 0;
    // How long the limit detection takes on the virtual clock. Zero means it ends without moving
    // the clock.
    platform::Duration workTime{};

    SystemCheckSources sources() {
        SystemCheckSources s;
        // Each check sees a limit one higher, so a result tells which check made it. Slow work
        // lets the main queue run on meanwhile, as it does beside a global queue.
        s.chargeLimit = [this]() -> std::optional<ChargeLimitDetectionResult> {
            auto r = kLimit80;
            // The limit is fixed before the clock moves. Advancing can run queued main-queue work,
            // even another check that raises the counter, and this result must keep its own
            // number.
            r.limit = 80 + ++limitCalls;
            if (workTime > platform::Duration::zero()) runtime.advance(workTime);
            return r;
        };
        // The other two sources find nothing, so the charge limit is the one item that can cause a
        // warning here.
        s.optimizedCharging = [] { return std::optional<OptimizedChargingDetectionResult>(); };
        s.runningApplications = [] { return std::vector<platform::RunningApplicationInfo>{}; };
        return s;
    }
    std::string limitDescription(const SystemCheckService& s) const {
        // The accessor is reached through a non-const service, hence the cast; the result is read
        // and not changed. Before the first result the text is empty.
        auto& result = const_cast<SystemCheckService&>(s).checkResult().get();
        return result ? result->items.at(0).description : "";
    }
};

TEST_F(SystemCheckServiceTest, TheFirstCheckStartsAtCreationWithoutAnOwner) {
    auto service = SystemCheckService::create(runtime, sources());
    // The check has started but its work has not run yet; that needs the queue to be run below.
    EXPECT_TRUE(service->isChecking().get());
    EXPECT_EQ(service->checkGeneration(), 1);
    runtime.runUntilIdle();
    EXPECT_FALSE(service->isChecking().get());
    ASSERT_TRUE(service->checkResult().get());
    EXPECT_EQ(service->checkResult().get()->items.size(), 3u);
    EXPECT_EQ(limitDescription(*service), "当前系统充电上限 81%") << "no provider yet: not owned";
    // The work takes no virtual time in this test, so the check time can be compared exactly.
    EXPECT_EQ(service->checkResult().get()->checkTime, runtime.wallNow());
}

// Ownership is true when performCheck() is called and false by the time its work runs. The text
// still says owned, so the work uses a value taken at the start and does not ask the provider
// again.
TEST_F(SystemCheckServiceTest, TheOwnershipFlagIsTakenWhenTheCheckStarts) {
    auto service = SystemCheckService::create(runtime, sources());
    runtime.runUntilIdle();
    bool owned = true;
    service->setNativeLimitOwnershipProvider([&] { return owned; });
    service->performCheck();
    owned = false;  // changes after the start do not count
    runtime.runUntilIdle();
    EXPECT_EQ(limitDescription(*service), "已由 Voltaro 接管（当前 82%）");
    EXPECT_EQ(service->checkResult().get()->items[0].status, Status::disabled);
    EXPECT_FALSE(service->checkResult().get()->hasWarnings());
}

TEST_F(SystemCheckServiceTest, OnlyTheNewestCheckPublishes) {
    auto service = SystemCheckService::create(runtime, sources());
    // Lets the first check finish while work still takes no time. It uses up 81%, so the two
    // checks below report 82% and 83%.
    runtime.advance(100ms);
    workTime = 1s;
    int published = 0;
    auto subscription = service->checkResult().sink([&](const auto&) { ++published; });
    runtime.runUntilIdle();
    // Whatever the subscription delivered so far does not count, for instance the first check's
    // result.
    published = 0;
    service->performCheck();  // both start before either's work has run
    service->performCheck();
    EXPECT_EQ(service->checkGeneration(), 3);
    runtime.runUntilIdle();
    // Both checks did their work, as the limit reached 83%, but the second one's result of 82% was
    // dropped because the generation had moved on to 3.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(limitDescription(*service), "当前系统充电上限 83%") << "the third check's result";
    EXPECT_FALSE(service->isChecking().get());
}

TEST_F(SystemCheckServiceTest, ASlowCheckEndsIsCheckingAfterFiveSecondsAndStillPublishes) {
    // Longer than the 5 s time-out, so the time-out falls within the work.
    workTime = 7s;
    const auto start = runtime.now();
    auto service = SystemCheckService::create(runtime, sources());
    struct Seen {
        bool isChecking;
        bool hasResult;
    };
    std::vector<std::pair<platform::Duration, Seen>> seen;
    // One look 100 ms before the time-out and one 100 ms after it. Both fall inside the 7 s by
    // which the work advances the clock, so they see the service in the middle of its check.
    for (auto at : {4900ms, 5100ms})
        runtime.main().postAfter(at, [&, at] {
            seen.push_back({at, {service->isChecking().get(), service->checkResult().get().has_value()}});
        });
    runtime.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].second.isChecking) << "still checking before 5 s";
    EXPECT_FALSE(seen[0].second.hasResult);
    EXPECT_FALSE(seen[1].second.isChecking) << "the time-out ended it at 5 s";
    EXPECT_FALSE(seen[1].second.hasResult) << "the time-out publishes nothing";
    ASSERT_TRUE(service->checkResult().get()) << "the result after 7 s is published";
    // The clock has moved by the length of the work and no further, so the result came with the
    // end of the work.
    EXPECT_EQ(runtime.now() - start, 7s);
    EXPECT_EQ(service->checkGeneration(), 1) << "the time-out never changes the generation";
}

TEST_F(SystemCheckServiceTest, ANewerCheckTakesOverTheTimeOut) {
    workTime = 7s;
    auto service = SystemCheckService::create(runtime, sources());
    int published = 0;
    // Counts results with a value and skips the empty state a subscriber may see before the first
    // one.
    auto subscription = service->checkResult().sink([&](const auto& r) { published += r.has_value(); });
    std::vector<bool> checking;
    // Starts the second check while the first is still at work. Its time-out is due at 100 ms + 5
    // s = 5.1 s, the first one's at 5 s.
    runtime.main().postAfter(100ms, [&] { service->performCheck(); });
    // 5.05 s lies between the two time-outs and 5.15 s after both. Had the first one still fired,
    // the earlier look would read false.
    for (auto at : {5050ms, 5150ms})
        runtime.main().postAfter(at, [&] { checking.push_back(service->isChecking().get()); });
    runtime.runUntilIdle();
    EXPECT_EQ(checking, (std::vector<bool>{true, false})) << "the first time-out never fired; the second's did";
    EXPECT_EQ(published, 1) << "the older result was dropped";
    EXPECT_EQ(limitDescription(*service), "当前系统充电上限 82%");
}

TEST_F(SystemCheckServiceTest, AGoneServiceDropsItsWork) {
    auto service = SystemCheckService::create(runtime, sources());
    // The service goes before its queued work has had a chance to run, so that work must not keep
    // it alive or rely on it.
    service.reset();
    runtime.runUntilIdle();
    // Goes past the 5 s at which the check would have timed out, so a timer left behind would also
    // run without a service.
    runtime.advance(6s);
    EXPECT_EQ(limitCalls, 0) << "the work ends at once when the service is gone";
}

}  // namespace
}  // namespace voltaro::telemetry
