// The system check and both detections against the real voltaro-sim daemon, through the
// socket backends and the PowerUI stand-in the application installs: the written policies,
// the PowerUI answers, `set limit`, `set optimized` and a running other tool decide the items,
// statuses and banner; opening the battery settings lands in `ctl state` "opened".
#include <gtest/gtest.h>

#include <filesystem>

#include "app/telemetry/battery_settings_detector.h"
#include "app/telemetry/system_check_service.h"
#include "platform/json.h"
#include "platform/sim/power_ui_stand_in.h"
#include "tests/support/main_queue_thread.h"
#include "tests/support/simulator_daemon_fixture.h"

namespace voltaro::telemetry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;
using voltaro::testing::eventually;
using Status = SystemCheckStatus;

// Drives a simulator daemon with control commands and checks that the system check and the
// detectors report what was set. A command changes the daemon's state, a check then runs on a
// separate main-queue thread, and its published result is polled from the test thread. The service
// is created, used and destroyed on that main queue. Changes need not be visible at once, so the
// tests repeat a check or detection until the expected state appears before judging the rest.
class SystemCheckDaemonTest : public voltaro::testing::SimulatorDaemonTest {
protected:
    // Owns the thread on which the service lives. The test thread reaches the service through
    // onMain(), which also hands back the result.
    voltaro::testing::MainQueueThread main;
    std::shared_ptr<SystemCheckService> service;

    void SetUp() override {
        startDaemon({"--machine", "apple-silicon-26.4"});
        // A fatal assertion inside startDaemon() returns from that function alone, so SetUp() has
        // to stop here itself or it would go on without a daemon.
        if (HasFatalFailure()) return;
        platform::sim::PowerUIStandIn::installForSimulator();
        // The preferences file has to exist before the service does, because creating the service
        // already starts a first check that would otherwise read a missing file.
        ASSERT_TRUE(eventually([] { return fs::exists(BatterySettingsDetector::preferencesFile()); }));
        service = main.onMain([&] { return SystemCheckService::create(main.runtime()); });
    }
    void TearDown() override {
        // The service goes first and on its own thread, while that thread still runs; after stop()
        // there would be no queue to destroy it on. It is null when SetUp() ended early. The base
        // class comes last.
        if (service) main.onMain([&] { service.reset(); });
        main.stop();
        platform::sim::PowerUIStandIn::uninstall();
        SimulatorDaemonTest::TearDown();
    }

    // One whole check, from performCheck() to its published result.
    SystemCheckResult check(bool ownedByApp = false) {
        // Provider, start and generation are handled in one visit to the main queue, so no other
        // main-queue work can start a check in between. The provider is set before performCheck()
        // because ownership is read at the start.
        auto started = main.onMain([&] {
            service->setNativeLimitOwnershipProvider([ownedByApp] { return ownedByApp; });
            service->performCheck();
            return service->checkGeneration();
        });
        std::optional<SystemCheckResult> result;
        EXPECT_TRUE(eventually([&] {
            result = main.onMain([&]() -> std::optional<SystemCheckResult> {
                // Two conditions mark the end: nothing is being checked and the generation is
                // still the one started here. Until both hold, the poll gets nullopt and tries
                // again.
                if (service->isChecking().get() || service->checkGeneration() != started) return std::nullopt;
                return service->checkResult().get();
            });
            return result.has_value();
        }));
        // If the wait runs out, the failure is already recorded and the caller gets a result
        // without items.
        return result.value_or(SystemCheckResult{});
    }
};

// Reduces a result to text and status in the order of the items, which the tests index: 0 is the
// charge limit, 1 optimized charging, 2 the other tools.
std::vector<std::pair<std::string, Status>> findings(const SystemCheckResult& r) {
    std::vector<std::pair<std::string, Status>> out;
    for (const auto& item : r.items) out.emplace_back(item.description, item.status);
    return out;
}

TEST_F(SystemCheckDaemonTest, NothingInterferesOnAFreshMachine) {
    auto r = check();
    EXPECT_EQ(findings(r),
              (std::vector<std::pair<std::string, Status>>{{"充电上限为 100%（无限制）", Status::disabled},
                                                           {"macOS 优化电池充电功能", Status::disabled},
                                                           {"未检测到冲突的充电管理工具", Status::disabled}}));
    EXPECT_FALSE(r.hasWarnings());
    EXPECT_EQ(r.warningSummary(), "");
}

TEST_F(SystemCheckDaemonTest, TheMachinesSettingsAndTheOtherToolRaiseTheBanner) {
    drive({"set", "limit", "80"});
    drive({"set", "optimized", "on"});
    drive({"app", "launch", SystemCheckService::kOtherToolBundleIdentifier, "Tidecap Pro"});
    // Waits until the limit can be read back from the file, since the check that follows is run
    // once and not repeated.
    ASSERT_TRUE(eventually([] {
        auto d = BatterySettingsDetector::detectViaPowerdPlist();
        return d && d->limit == 80;
    }));
    auto r = check();
    EXPECT_EQ(findings(r), (std::vector<std::pair<std::string, Status>>{
                               {"当前系统充电上限 80%", Status::enabled},
                               {"macOS 优化电池充电功能", Status::enabled},
                               {"检测到 Tidecap 等充电管理工具正在运行", Status::enabled}}));
    EXPECT_EQ(r.warningSummary(), "「充电上限、优化电池充电、其他充电管理工具」已开启，可能影响充电控制");
    EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging(),
              (OptimizedChargingDetectionResult{true, "PowerUI SmartChargeClient.status.Enabled"}));

    // The same 80% limit, now owned by the application: it is still shown with its value but no
    // longer counts as interference.
    auto owned = check(true);
    EXPECT_EQ(owned.items[0].description, "已由 Voltaro 接管（当前 80%）");
    EXPECT_EQ(owned.items[0].status, Status::disabled);
    drive({"app", "quit", SystemCheckService::kOtherToolBundleIdentifier});
    drive({"set", "optimized", "off"});
    // The 80% limit is still set. The banner can be empty because ownership disables that item and
    // the two commands before switch off the other causes. Whole checks are repeated until both
    // have taken effect.
    EXPECT_TRUE(eventually([&] { return check(true).warningSummary().empty(); }));
}

TEST_F(SystemCheckDaemonTest, WrittenPoliciesAndPowerUIAnswersDecide) {
    struct Case {
        const char* name;
        // Each entry is a policy name and its limit, with an optional ending that marks the policy
        // as terminated.
        std::vector<std::string> policies;  // ctl charging-policies arguments
        std::string powerUI;
        std::pair<std::string, Status> limit;
        Status optimized;
        std::optional<OptimizedChargingDetectionResult> detection;
    };
    // Among active policies the last limit counts: 80 then 70 gives 70, but with the 70 terminated
    // the 80 stands. For optimized charging the PowerUI answer comes first; 1 is on and 2 is off.
    // Without the key, an active BatteryLearning policy in the file decides. With neither, the
    // detection is empty and the item uncertain.
    const Case cases[] = {
        {"the last active limit wins",
         {"manualChargeLimit:80", "manualChargeLimit:70"},
         "1",
         {"当前系统充电上限 70%", Status::enabled},
         Status::enabled,
         OptimizedChargingDetectionResult{true, "PowerUI SmartChargeClient.status.Enabled"}},
        {"Enabled 2 is off",
         {"manualChargeLimit:80", "manualChargeLimit:70:terminated"},
         "2",
         {"当前系统充电上限 80%", Status::enabled},
         Status::disabled,
         OptimizedChargingDetectionResult{false, "PowerUI SmartChargeClient.status.Enabled"}},
        {"a limit of 100 is undetermined; no key: the file",
         {"manualChargeLimit:100", "BatteryLearning:80"},
         "no-key",
         {"系统级充电上限设置", Status::uncertain},
         Status::enabled,
         OptimizedChargingDetectionResult{true, "powerd.charging.plist (reason=BatteryLearning)"}},
        {"no policies, no answer",
         {},
         "none",
         {"充电上限为 100%（无限制）", Status::disabled},
         Status::uncertain,
         std::nullopt},
        {"text is no number",
         {"smartHold:80:terminated"},
         "text",
         {"充电上限为 100%（无限制）", Status::disabled},
         Status::uncertain,
         std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"charging-policies"};
        args.insert(args.end(), c.policies.begin(), c.policies.end());
        drive(args);
        drive({"powerui", "status", c.powerUI});
        // Repeats the check until the limit item matches, so the new policies have arrived before
        // the optimized item is judged.
        ASSERT_TRUE(eventually([&] { return findings(check()).at(0) == c.limit; })) << c.name;
        auto r = check();
        EXPECT_EQ(r.items.at(1).status, c.optimized) << c.name;
        // The item shows just a status, so the detector is asked directly to see which source gave
        // the answer.
        EXPECT_EQ(BatterySettingsDetector::detectOptimizedCharging(), c.detection) << c.name;
    }
}

TEST_F(SystemCheckDaemonTest, DamagedFilesAreUndeterminedAndXmlReadsLikeBinary) {
    drive({"charging-policies", "manualChargeLimit:75"});
    // Takes the PowerUI answer away, so the optimized item cannot be settled from there while the
    // file is unreadable.
    drive({"powerui", "status", "none"});
    for (const char* kind : {"missing", "garbage", "no-policies", "other-class", "uid-out-of-range", "cycle"}) {
        drive({"charging-policies", "file", kind});
        // An unreadable file must give uncertain, not the "no limit" text of an intact file
        // without policies: a failed read says nothing about the setting.
        EXPECT_TRUE(eventually([&] { return findings(check()).at(0).second == Status::uncertain; })) << kind;
        EXPECT_EQ(BatterySettingsDetector::detectViaPowerdPlist(), std::nullopt) << kind;
        EXPECT_EQ(check().items.at(1).status, Status::uncertain) << kind;
    }
    drive({"charging-policies", "file", "xml"});
    // The 75% set at the top is read again, so the XML form gives the same limit and the policies
    // outlast the changes of the file's form.
    EXPECT_TRUE(eventually([&] { return findings(check()).at(0).first == "当前系统充电上限 75%"; }));
}

TEST_F(SystemCheckDaemonTest, TheBatterySettingsAreOpenedThroughTheWorkspace) {
    main.onMain([&] { service->openSystemBatterySettings(); });
    EXPECT_TRUE(eventually([&] {
        // A control call that returns no state counts as not yet, and the poll goes on. The URL
        // may stand anywhere in the list of opened ones.
        auto state = ctl({"state"});
        if (!state) return false;
        for (const auto& url : (*state)["ui"]["opened"])
            if (url == SystemCheckService::kBatterySettingsURL) return true;
        return false;
    }));
}

}  // namespace
}  // namespace voltaro::telemetry
