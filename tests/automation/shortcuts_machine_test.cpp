// voltaro-shortcuts against the real application, helper and simulator in a sandbox: what it
// prints and its exit status when the action is performed, refused, mistyped or unanswered.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/automation/intents_server.h"
#include "app/automation/task_scheduler.h"
#include "platform/paths.h"
#include "tests/support/machine_sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json::Json;
using voltaro::testing::eventually;
using voltaro::testing::Process;
using voltaro::testing::simulatorCtl;

struct Outcome {
    int exit = -1;
    std::string output;
};

class ShortcutsMachineTest : public voltaro::testing::MachineSandbox {
protected:
    int runs = 0;

    // Held: the programs start on a still machine and the tests let time pass in steps.
    std::vector<std::string> simulatorArguments() const override { return {"--speed", "60", "--clock", "held"}; }
    void SetUp() override {
        MachineSandbox::SetUp();
        if (HasFatalFailure()) return;
        // The programs must find the tool stand-ins by themselves.
        sandbox.env().unset("VOLTARO_TOOLS_DIR");
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        startSimulator();
    }
    // The application, once it serves the intents.
    void startApp() {
        MachineSandbox::startApp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(eventually(
            [&] {
                auto socket = automation::intentsSocketPath();
                return socket && fs::exists(*socket);
            },
            20s))
            << "no intents socket";
    }
    Outcome shortcuts(std::vector<std::string> arguments) {
        const auto log = sandbox.root() / ("shortcuts-" + std::to_string(++runs) + ".log");
        Process client(voltaro::testing::buildDir() / "app/shortcuts/voltaro-shortcuts", std::move(arguments), log);
        auto exit = client.waitExit(15s);
        return {exit.value_or(-1), client.log()};
    }
    double level() {
        auto state = simulatorCtl({"state"});
        return state ? (*state)["battery"].value("percentage", -1.0) : -1.0;
    }
    // Launched and connected to the helper: until it is, every guarded action is refused as
    // unavailable. Turning sailing off while it is off changes nothing, so it can be asked again.
    bool controlReady() {
        if (app->log().find("[Voltaro] launch sequence finished") == std::string::npos) return false;
        return shortcuts({"run", "DisableSailingModeIntent"}).exit == 0;
    }
    // Simulated time in steps until the condition on the machine's state holds, within a
    // quarter of an hour (a quarter of the battery at the adapter's pace).
    bool advanceUntil(const std::function<bool(const Json&)>& condition, double step = 3) {
        return advanceClockUntil(condition, step, 900);
    }
};

TEST_F(ShortcutsMachineTest, SetChargeLimitHoldsTheBatteryThere) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "82"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "SetChargeLimitIntent", "limit=85"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已设置充电限制为 85%\n");
    // Above the old limit of 80 the application was discharging; now it charges.
    ASSERT_TRUE(settlesTo([&] { return key("CH0B") == "00" && key("CHIE") == "00"; }, 60s))
        << "not charging towards 85: " << key("CH0B") << " " << key("CHIE");
    // Held: charging off within the engine's one-percent band under the limit, and staying there.
    auto held = [&] {
        const double l = level();
        return l >= 84 && l <= 85.5 && key("CH0B") == "02";
    };
    ASSERT_TRUE(advanceUntilKeyOrLevel("CH0B", "02", 85)) << level();
    EXPECT_TRUE(waitFor(held, 30s)) << level() << " " << key("CH0B");
    // Ten simulated minutes on the adapter, and the application's next refreshes after them.
    ASSERT_TRUE(advanceClock(600));
    EXPECT_TRUE(holdsThroughAppRefreshes(held, 2, 90s)) << "left the hold: " << level() << " " << key("CH0B");
    auto limit = shortcuts({"run", "GetChargeLimitIntent", "--value"});
    EXPECT_EQ(limit.exit, 0);
    EXPECT_EQ(limit.output, "85\n");
}

TEST_F(ShortcutsMachineTest, PauseChargingStaysPaused) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "60"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "暂停充电"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已暂停充电\n");
    ASSERT_TRUE(eventually([&] { return key("CH0B") == "02"; }, 10s));
    // Ten simulated minutes: the decision must not undo the pause at its next refreshes.
    ASSERT_TRUE(advanceClock(600));
    EXPECT_TRUE(holdsThroughAppRefreshes([&] { return key("CH0B") == "02"; }, 2, 90s)) << key("CH0B");
}

TEST_F(ShortcutsMachineTest, ALimitBelowTheEnginesRangeIsAnsweredWithTheLimitItHolds) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "SetChargeLimitIntent", "limit=50"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已设置充电限制为 80%\n") << "limits below 80 are not allowed";
    auto limit = shortcuts({"run", "GetChargeLimitIntent", "--value"});
    EXPECT_EQ(limit.output, "80\n");
}

TEST_F(ShortcutsMachineTest, DischargeOnBatteryIsRefusedWithTheEnginesReason) {
    ASSERT_TRUE(simulatorCtl({"unplug"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "60"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "StartDischargeIntent"});
    EXPECT_EQ(out.exit, 3);
    EXPECT_EQ(out.output, std::string(automation::kDischargeNeedsPowerText) + "\n");
}

TEST_F(ShortcutsMachineTest, StartCalibrationChargesPastTheLimit) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "79"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    ASSERT_TRUE(advanceUntilKeyOrLevel("CH0B", "02", 80)) << level();
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "02"; }, 30s)) << "no hold at the limit: " << level();
    auto out = shortcuts({"run", "StartCalibrationIntent"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已启动校准模式\n");
    ASSERT_TRUE(waitFor([&] { return key("CH0B") == "00"; }, 30s)) << "calibration does not charge";
    EXPECT_TRUE(advanceUntil([](const Json& s) { return s["battery"].value("percentage", 0.0) > 81.5; })) << level();
    EXPECT_EQ(key("CH0B"), "00") << "charging stopped at " << level();
}

TEST_F(ShortcutsMachineTest, EnableSailingModeSwingsDownFromTheUpperLimit) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "79.5"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "EnableSailingModeIntent"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已启用航海模式\n");
    // Without sailing the limit of 80 would only be held; sailing discharges towards 75.
    ASSERT_TRUE(waitFor([&] { return key("CHIE") == "08"; }, 30s)) << level() << " " << key("CHIE");
    EXPECT_TRUE(advanceUntil([](const Json& s) { return s["battery"].value("percentage", 100.0) < 79.0; }, 10))
        << level();
    EXPECT_EQ(key("CHIE"), "08") << "the discharge ended at " << level();
}

TEST_F(ShortcutsMachineTest, CalibrationAndSailingOnBatteryAreRefusedWithTheReason) {
    ASSERT_TRUE(simulatorCtl({"unplug"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "60"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    struct Case {
        const char* action;
        const char* output;
    };
    const Case cases[] = {
        {"StartCalibrationIntent", "请连接电源后再开始校准\n"},
        {"EnableSailingModeIntent", "请连接电源后再开启航海模式\n"},
    };
    for (const auto& c : cases) {
        auto out = shortcuts({"run", c.action});
        EXPECT_EQ(out.exit, 3) << c.action;
        EXPECT_EQ(out.output, c.output) << c.action;
    }
}

TEST_F(ShortcutsMachineTest, EnableLowPowerModeReachesPmset) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto lowPowerOnAdapter = [] {
        auto state = simulatorCtl({"state"});
        return state && (*state)["pmset"]["ac"].value("lowpowermode", -1) == 1;
    };
    EXPECT_FALSE(lowPowerOnAdapter());
    auto out = shortcuts({"run", "EnableLowPowerModeIntent"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已启用低电量模式\n");
    EXPECT_TRUE(eventually(lowPowerOnAdapter, 20s));
    out = shortcuts({"run", "DisableLowPowerModeIntent"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已禁用低电量模式\n");
    EXPECT_TRUE(eventually([&] { return !lowPowerOnAdapter(); }, 20s));
}

TEST_F(ShortcutsMachineTest, GuardedActionWithoutTheHelperIsRefused) {
    startApp();
    auto out = shortcuts({"run", "PauseChargingIntent"});
    EXPECT_EQ(out.exit, 3);
    EXPECT_EQ(out.output, std::string(automation::kControlUnavailableText) + "\n");
}

TEST_F(ShortcutsMachineTest, UsageErrorsAndNoApplication) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exit;
        const char* output;
    };
    const Case cases[] = {
        {"missing_limit", {"run", "SetChargeLimitIntent"}, 2, "请设置充电限制百分比\n"},
        {"non_integer_limit", {"run", "SetChargeLimitIntent", "limit=8x"}, 2, nullptr},
        {"unknown_action", {"run", "NoSuchIntent"}, 2, nullptr},
        {"mode_no_raw_value", {"run", "SetMagSafeLEDIntent", "mode=AlwaysOn"}, 2, nullptr},
        {"no_application", {"run", "GetStateIntent"}, 4, nullptr},
    };
    for (const auto& c : cases) {
        auto out = shortcuts(c.arguments);
        EXPECT_EQ(out.exit, c.exit) << c.name;
        if (c.output) {
            EXPECT_EQ(out.output, c.output) << c.name;
        }
        EXPECT_FALSE(out.output.empty()) << c.name;
    }
    auto listed = shortcuts({"list"});
    EXPECT_EQ(listed.exit, 0);
    EXPECT_NE(listed.output.find("SetChargeLimitIntent\t设置充电限制\tlimit=充电限制\t充电限制百分比（20-100）"),
              std::string::npos);
    EXPECT_NE(listed.output.find("获取电池温度 Voltaro"), std::string::npos);
}

// The machine whose system charge limit the application drives instead of the SMC.
class ShortcutsOnTheSystemLimitTest : public ShortcutsMachineTest {
protected:
    std::vector<std::string> simulatorArguments() const override {
        return {"--speed", "60", "--clock", "held", "--machine", "apple-silicon-26.4"};
    }
};

TEST_F(ShortcutsOnTheSystemLimitTest, PauseChargingKeepsTheBatteryWhereItIs) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "64"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "PauseChargingIntent"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已暂停充电\n");
    const double paused = level();
    ASSERT_GT(paused, 0);
    // Ten simulated minutes on the adapter: charging would add several percent.
    ASSERT_TRUE(advanceClock(600));
    EXPECT_TRUE(holdsThroughAppRefreshes([&] { return level() <= paused + 0.5; }, 2, 90s))
        << "went on charging from " << paused << " to " << level();
}

}  // namespace
}  // namespace voltaro
