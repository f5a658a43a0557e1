// Per-application energy on the in-process simulated Mac, on the virtual clock: the lists the
// popover and the pages see as applications launch and draws change, grouped by the outermost
// bundle or the responsible process, listed by process on request, smoothed, bounded, named
// from the running applications, and the timers of monitoring and of a page's measurement.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/telemetry/high_power_app_service.h"
#include "platform/backends.h"
#include "platform/system_log.h"
#include "sim/in_process_machine.h"
#include "tests/support/sandbox.h"

namespace voltaro::telemetry {
namespace {

using namespace std::chrono_literals;
using core::EnergyUsageThreshold;

// These paths double as row ids when the lists are grouped by application; by process the ids are
// "pid:" and the number.
constexpr const char* kLumen = "/Applications/Lumen Studio.app";
constexpr const char* kSafari = "/Applications/Safari.app";
constexpr const char* kQuill = "/Applications/Quillnote.app";

// Members are built in order and destroyed in reverse, so the runtime, which the logger and the
// machine take in their construction, outlives both. Settings and service are pointers because
// they can be created only in SetUp, after the machine is installed.
class HighPowerAppServiceTest : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    platform::LogCapture logs;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    std::unique_ptr<core::SettingsManager> settings;
    sim::InProcessMachine mac{runtime};
    std::shared_ptr<HighPowerAppService> service;

    void SetUp() override {
        // The simulated machine is installed before the settings and the service are created, as
        // the service is handed the platform's workspace at that point.
        mac.install();
        settings = std::make_unique<core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
        service = HighPowerAppService::create(runtime, *settings, platform::workspace());
        runtime.runUntilIdle();
    }
    void TearDown() override {
        // The service goes first and the queue is drained after it, while the settings and the
        // machine still exist for work that is already queued.
        service.reset();
        runtime.runUntilIdle();
    }

    // A failing command is recorded as a test failure but doesn't stop the test; the caller still
    // gets whatever was printed.
    std::string ctl(const std::vector<std::string>& args) {
        auto r = mac.ctl(args);
        EXPECT_EQ(r.exitCode, 0) << r.standardError;
        return r.standardOutput;
    }
    // stoi ignores what follows the number, such as a newline, and throws when there is no number,
    // so a bad launch can't yield a made-up pid.
    int pidOf(const std::string& output) { return std::stoi(output); }
    // Opens the popover and runs to its first list, 1 s + 3 s later.
    void monitorToFirstList() {
        // The queue is drained before the clock moves, so that work queued by the start runs at 0
        // s and the sample times below count from there.
        service->startMonitoring();
        runtime.runUntilIdle();
        runtime.advance(1s);
        // A fatal assertion in a helper leaves only the helper: the calling test goes on, and its
        // own checks then fail as well.
        ASSERT_FALSE(service->hasMeasurement.get()) << "the first sample only renews the baseline";
        runtime.advance(3s);
        ASSERT_TRUE(service->hasMeasurement.get());
    }
    // The result points into the given vector and must be used before that list is replaced; null
    // means that no row has the id. Tests that need a figure across a later sample copy the watts
    // instead.
    static const HighPowerApp* row(const std::vector<HighPowerApp>& rows, const std::string& id) {
        auto it = std::find_if(rows.begin(), rows.end(), [&](const HighPowerApp& r) { return r.id == id; });
        return it == rows.end() ? nullptr : &*it;
    }
    static std::vector<std::string> ids(const std::vector<HighPowerApp>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }
};

TEST_F(HighPowerAppServiceTest, ApplicationsAreRankedByTheirBundlesWithNamesAndIcons) {
    monitorToFirstList();
    const auto& ranked = service->topRankedApps.get();
    // The order is by falling power: 2.2 W for the first group, 0.6 W for the second, and the
    // third below that.
    ASSERT_EQ(ids(ranked), (std::vector<std::string>{kLumen, kSafari, kQuill}));
    // The application, its nested helper bundle and its agent outside the bundle.
    EXPECT_NEAR(ranked[0].watts, 1.4 + 0.5 + 0.3, 0.01);
    EXPECT_EQ(ranked[0].name, "Lumen Studio");
    EXPECT_NEAR(ranked[1].watts, 0.6, 0.01);
    EXPECT_EQ(ranked[2].name, "Quill Note") << "the running application's localized name, not the bundle's";
    EXPECT_EQ(ranked[2].bundlePath, std::optional<std::string>(kQuill));
    ASSERT_TRUE(ranked[0].icon);
    EXPECT_EQ(ranked[0].icon->width, 32);
    EXPECT_EQ(ranked[0].icon->height, 32);
    EXPECT_NE(*ranked[0].icon, *ranked[1].icon);
    // The medium threshold (1.0 W) shows one of the three.
    EXPECT_EQ(ids(service->topApps.get()), (std::vector<std::string>{kLumen}));
    // The window server belongs to no application bundle, so it must not take a place in the
    // ranking.
    for (const auto& r : ranked) EXPECT_EQ(r.id.find("WindowServer"), std::string::npos);
}

TEST_F(HighPowerAppServiceTest, ALaunchedApplicationAppearsAndAQuitOneLeaves) {
    monitorToFirstList();
    // The last argument is the draw in watts, 5 here, which puts the new application ahead of the
    // 2.2 W group once it can be measured.
    ctl({"app", "launch", "com.example.Render", "Render", "5"});
    runtime.advance(3s);
    EXPECT_FALSE(row(service->topRankedApps.get(), "/Applications/Render.app"))
        << "a process new since the last reading has no baseline";
    runtime.advance(3s);
    ASSERT_FALSE(service->topApps.get().empty());
    EXPECT_EQ(service->topApps.get()[0].id, "/Applications/Render.app");
    // The first figure of a new row is its full 5 W, not a value climbing from zero through the
    // smoothing.
    EXPECT_NEAR(service->topApps.get()[0].watts, 5.0, 0.01);
    ctl({"app", "quit", "com.example.Render"});
    // One sample is enough to remove the row: a process that has gone doesn't fade out through the
    // smoothing.
    runtime.advance(3s);
    EXPECT_FALSE(row(service->topRankedApps.get(), "/Applications/Render.app"));
}

TEST_F(HighPowerAppServiceTest, ByProcessEachProcessIsARowNamedThroughItsBundle) {
    // Both settings are changed before monitoring starts, since a change during it would clear the
    // baseline. The low threshold is needed because pid 1322 draws 0.3 W, which the medium
    // threshold of 1.0 W would hide.
    settings->showProcessesInHighUsage.set(true);
    runtime.runUntilIdle();
    settings->appsEnergyThreshold.set(EnergyUsageThreshold::low);
    runtime.runUntilIdle();
    monitorToFirstList();
    const auto& shown = service->topApps.get();
    // These checks are fatal because the lines below dereference the rows.
    ASSERT_TRUE(row(shown, "pid:1320"));
    ASSERT_TRUE(row(shown, "pid:1321"));
    ASSERT_TRUE(row(shown, "pid:1322"));
    EXPECT_NEAR(row(shown, "pid:1322")->watts, 0.3, 0.01);
    // The agent outside the bundle is found through its responsible process; the bundle's
    // running application names every row of it.
    for (const char* id : {"pid:1320", "pid:1321", "pid:1322"}) {
        EXPECT_EQ(row(shown, id)->name, "Lumen Studio") << id;
        EXPECT_EQ(row(shown, id)->bundlePath, std::optional<std::string>(kLumen)) << id;
    }
    EXPECT_FALSE(row(shown, "pid:88")) << "the window server lives in no bundle";
}

TEST_F(HighPowerAppServiceTest, WithoutTheResponsibilityFunctionOnlyPathsAttribute) {
    // The fault is set before the first sample, so no reading of this test uses the responsible
    // process. The nested helper still counts because its path lies inside the bundle, which
    // leaves 1.9 W of the 2.2 W.
    ctl({"fault", "no-responsibility", "on"});
    monitorToFirstList();
    const auto* lumen = row(service->topRankedApps.get(), kLumen);
    ASSERT_TRUE(lumen);
    EXPECT_NEAR(lumen->watts, 1.4 + 0.5, 0.01) << "the agent outside the bundle is no longer counted";
}

TEST_F(HighPowerAppServiceTest, WithoutVersion6AccountingTheBilledEnergyServesAndTheFallbackIsLogged) {
    ctl({"fault", "rusage-v6-missing", "on"});
    monitorToFirstList();
    const auto* lumen = row(service->topRankedApps.get(), kLumen);
    ASSERT_TRUE(lumen);
    // The total is the same 2.2 W as with the newer accounting, so the fallback changes the source
    // of the figure and not its meaning here.
    EXPECT_NEAR(lumen->watts, 2.2, 0.01);
    // Three readings: the baseline, the renewal at 1 s and the list at 4 s.
    EXPECT_EQ(logs.count("[HighPowerAppService] 本机不支持 RUSAGE_INFO_V6，进程能耗退回 V4 降级路径"), 3u);
}

// Traced from 0.6 W: the jump to 20 W is first cut to 4 * 0.6 + 3 = 5.4 W, then 55 % of the step
// is taken, 0.6 + 0.55 * 4.8 = 3.24 W. In the reverse order, smoothing would give 11.27 W and the
// limit would then cut that to 5.4 W.
TEST_F(HighPowerAppServiceTest, AJumpIsLimitedBeforeItIsSmoothed) {
    monitorToFirstList();
    const double before = row(service->topRankedApps.get(), kSafari)->watts;
    ctl({"proc", "load", "1207", "20"});
    runtime.advance(3s);
    const auto* safari = row(service->topRankedApps.get(), kSafari);
    ASSERT_TRUE(safari);
    const double limited = std::min(4 * before + 3, 20.0);
    EXPECT_NEAR(safari->watts, before + 0.55 * (limited - before), 0.01);
}

// The application and its two services draw 3 * 25 = 75 W together, above the group limit of 60 W,
// while each process alone is well below it. The limit thus hides the group but none of the rows
// by process.
TEST_F(HighPowerAppServiceTest, AGroupAbove60WattsIsDroppedWhileItsProcessesStayListedByProcess) {
    const int app = pidOf(ctl({"app", "launch", "com.example.Heavy", "Heavy", "25"}));
    const std::string inside = "/Applications/Heavy.app/Contents/XPCServices/render";
    pidOf(ctl({"proc", "start", inside, "25"}));
    pidOf(ctl({"proc", "start", inside, "25"}));
    settings->appsEnergyThreshold.set(EnergyUsageThreshold::low);
    runtime.runUntilIdle();
    monitorToFirstList();
    EXPECT_FALSE(row(service->topRankedApps.get(), "/Applications/Heavy.app"));
    // Monitoring is stopped and left long enough for the saved lists to lapse, so the second run
    // starts from an empty state, as monitorToFirstList expects.
    service->stopMonitoring();
    settings->showProcessesInHighUsage.set(true);
    runtime.advance(19s);  // past the reuse of the last lists
    monitorToFirstList();
    int heavyRows = 0;
    for (const auto& r : service->topApps.get())
        if (r.bundlePath == std::optional<std::string>("/Applications/Heavy.app")) {
            ++heavyRows;
            EXPECT_NEAR(r.watts, 25, 0.01);
        }
    // The count keeps the loop above from passing without having checked a single row.
    EXPECT_EQ(heavyRows, 3);
    EXPECT_TRUE(row(service->topApps.get(), "pid:" + std::to_string(app)));
}

// Pid and path are the same before and after, so only the start time tells the two processes
// apart. Subtracting the old process's counter from the new one's would mix two unrelated totals;
// the sample only sets a new baseline and the next one lists the row again.
TEST_F(HighPowerAppServiceTest, AReusedPidIsSkippedForOneSample) {
    const int pid = pidOf(ctl({"app", "launch", "com.example.Tool", "Tool", "4"}));
    monitorToFirstList();
    ASSERT_TRUE(row(service->topApps.get(), "/Applications/Tool.app"));
    ctl({"proc", "stop", std::to_string(pid)});
    ctl({"proc", "start", "/Applications/Tool.app/Contents/MacOS/Tool", "4", "--pid", std::to_string(pid)});
    runtime.advance(3s);
    EXPECT_FALSE(row(service->topApps.get(), "/Applications/Tool.app")) << "a new start time: no difference";
    runtime.advance(3s);
    EXPECT_TRUE(row(service->topApps.get(), "/Applications/Tool.app"));
}

// The draws run from 2 W to 8 W, above the medium threshold of 1.0 W, and the 2.2 W group passes
// it too, so more rows qualify than the six places. The ranking keeps three, led by the last
// application with 8 W.
TEST_F(HighPowerAppServiceTest, SevenApplicationsAboveTheThresholdShowSix) {
    for (int i = 0; i < 7; ++i)
        ctl({"app", "launch", "com.example.App" + std::to_string(i), "App" + std::to_string(i), std::to_string(2 + i)});
    monitorToFirstList();
    EXPECT_EQ(service->topApps.get().size(), 6u);
    EXPECT_EQ(service->topRankedApps.get().size(), 3u);
    EXPECT_EQ(service->topRankedApps.get()[0].id, "/Applications/App6.app");
}

// closedFor is the time between stopping and starting again; showsAtOnce says whether the saved
// lists are back as soon as startMonitoring returns.
struct ReopenCase {
    const char* name;
    platform::Duration closedFor;
    bool showsAtOnce;
};

// The parameter interface is added by itself because the fixture already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class HighPowerAppReopen : public HighPowerAppServiceTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(HighPowerAppReopen, ShowsTheLastListsOnlyWhenRecent) {
    monitorToFirstList();
    // This has to be a copy, since stopping empties the published lists.
    const auto ranked = service->topRankedApps.get();
    service->stopMonitoring();
    runtime.runUntilIdle();
    EXPECT_TRUE(service->topApps.get().empty());
    EXPECT_TRUE(service->topRankedApps.get().empty());
    EXPECT_FALSE(service->hasMeasurement.get());
    runtime.advance(GetParam().closedFor);
    service->startMonitoring();
    // The queue isn't drained before this check: recent lists must be in place when
    // startMonitoring returns, with no empty moment in between.
    EXPECT_EQ(service->hasMeasurement.get(), GetParam().showsAtOnce);
    EXPECT_EQ(service->topRankedApps.get().empty(), !GetParam().showsAtOnce);
    if (GetParam().showsAtOnce) {
        EXPECT_EQ(service->topRankedApps.get(), ranked);
    }
    runtime.advance(1s);
    EXPECT_EQ(service->hasMeasurement.get(), GetParam().showsAtOnce) << "no new list before the first 3 s period";
}

// The two cases place the reuse limit between 10 s and 19 s without fixing its exact value.
INSTANTIATE_TEST_SUITE_P(Cases, HighPowerAppReopen,
                         ::testing::Values(ReopenCase{"tenSeconds", 10s, true},
                                           ReopenCase{"nineteenSeconds", 19s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page's first list comes with the sample 2 s after its first call, not with its next call.
TEST_F(HighPowerAppServiceTest, APageGetsItsFirstListTwoSecondsAfterItsFirstCall) {
    service->refreshOnce();
    runtime.runUntilIdle();
    // 1999 ms and then 1 ms pin the second sample to exactly 2 s after the first.
    runtime.advance(1999ms);
    EXPECT_FALSE(service->hasMeasurement.get());
    runtime.advance(1ms);
    EXPECT_TRUE(service->hasMeasurement.get());
    EXPECT_TRUE(row(service->topRankedApps.get(), kLumen));
}

TEST_F(HighPowerAppServiceTest, APageRequestWhileMonitoringDoesNothing) {
    service->startMonitoring();
    runtime.runUntilIdle();
    runtime.advance(1s);
    // This falls after the baseline renewal at 1 s and before the list due at 4 s; the page's call
    // must not bring a list forward.
    service->refreshOnce();
    runtime.runUntilIdle();
    EXPECT_FALSE(service->hasMeasurement.get());
}

// wait is the time from the page's first list to its next call, and so the distance between the
// two readings.
struct ElapsedCase {
    const char* name;
    platform::Duration wait;
    bool publishes;
};

class HighPowerAppElapsed : public HighPowerAppServiceTest, public ::testing::WithParamInterface<ElapsedCase> {};

// After the page's first list, a later call lists only from readings 2.4 s to 20 s apart: the
// new draw shows in the list only when the call made one.
TEST_P(HighPowerAppElapsed, LaterListsOnlyFromReadingsMoreThan2_4SecondsApart) {
    service->refreshOnce();
    runtime.runUntilIdle();
    runtime.advance(2s);
    ASSERT_TRUE(service->hasMeasurement.get()) << "the page's first list";
    ASSERT_TRUE(row(service->topRankedApps.get(), kSafari));
    // The figure is copied because the second call may replace the list it comes from.
    const double before = row(service->topRankedApps.get(), kSafari)->watts;
    ctl({"proc", "load", "1207", "20"});
    runtime.advance(GetParam().wait);
    service->refreshOnce();
    runtime.runUntilIdle();
    const auto* safari = row(service->topRankedApps.get(), kSafari);
    ASSERT_TRUE(safari);
    // An exact comparison is enough: with no new list the stored double is untouched, and a new
    // one moves it towards 20 W.
    EXPECT_EQ(safari->watts != before, GetParam().publishes) << safari->watts << " after " << before;
}

// The lower bound is exclusive and the upper one inclusive: 2400 ms makes no list but one
// nanosecond more does, and 20 s still does while 20 s and 1 ms doesn't.
INSTANTIATE_TEST_SUITE_P(Cases, HighPowerAppElapsed,
                         ::testing::Values(ElapsedCase{"below", 2400ms, false},
                                           ElapsedCase{"above", 2400ms + 1ns, true},
                                           ElapsedCase{"twentySeconds", 20s, true},
                                           ElapsedCase{"pastTwentySeconds", 20s + 1ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The setting change drops the earlier counters, so the sample at 3 s only sets a baseline and the
// one at 6 s publishes. Had the old 0.6 W been kept for smoothing, the jump to 9 W would show as
// 3.24 W.
TEST_F(HighPowerAppServiceTest, ChangingASettingClearsTheBaselineAndTheSmoothing) {
    monitorToFirstList();
    const auto before = service->topRankedApps.get();
    settings->appsEnergyThreshold.set(EnergyUsageThreshold::low);
    runtime.runUntilIdle();
    ctl({"proc", "load", "1207", "9"});
    runtime.advance(3s);
    EXPECT_EQ(service->topRankedApps.get(), before) << "no baseline after the change: nothing is published";
    runtime.advance(3s);
    const auto* safari = row(service->topRankedApps.get(), kSafari);
    ASSERT_TRUE(safari);
    EXPECT_NEAR(safari->watts, 9.0, 0.01) << "a fresh row takes its power unsmoothed";
    EXPECT_EQ(service->topApps.get().size(), 3u) << "the low threshold (0.2 W) shows Quill Note too";
}

// Rows compare equal when their watts are less than about 0.05 W apart, here 0.04 against 0.06,
// and a differing bundle path doesn't count. Small fluctuations therefore look like an unchanged
// row.
TEST(HighPowerAppRow, EqualWithin5Hundredths) {
    HighPowerApp a{"x", "X", 2.00, std::nullopt, std::nullopt};
    HighPowerApp b{"x", "X", 2.04, std::string("/A.app"), std::nullopt};
    HighPowerApp c{"x", "X", 2.06, std::nullopt, std::nullopt};
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_DOUBLE_EQ(minimumWatts(EnergyUsageThreshold::low), 0.2);
    EXPECT_DOUBLE_EQ(minimumWatts(EnergyUsageThreshold::medium), 1.0);
    EXPECT_DOUBLE_EQ(minimumWatts(EnergyUsageThreshold::high), 3.0);
    // This is the double next above 2.4, compared exactly because the elapsed-time test depends on
    // which side of the bound 2400 ms falls.
    EXPECT_EQ(HighPowerAppService::kMinimumElapsed, 2.4000000000000004);
}

}  // namespace
}  // namespace voltaro::telemetry
