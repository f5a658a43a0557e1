// voltaro-shortcuts against the real application, helper and simulator in a sandbox: what it
// prints and its exit status when the action is performed, refused, mistyped or unanswered.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/automation/intents_server.h"
#include "app/automation/task_scheduler.h"
#include "platform/paths.h"
#include "sim/launchd_model.h"
#include "tests/support/machine_processes.h"
#include "tests/support/run_as_nobody.h"
#include "tests/support/sandbox.h"

namespace voltaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using voltaro::testing::eventually;
using voltaro::testing::Process;
using voltaro::testing::simulatorCtl;

const auto* const kRunAsNobody = ::testing::AddGlobalTestEnvironment(new voltaro::testing::RunAsNobody);

struct Outcome {
    int exit = -1;
    std::string output;
};

class ShortcutsMachineTest : public ::testing::Test {
protected:
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<Process> simulator;
    std::unique_ptr<Process> helper;
    std::unique_ptr<Process> app;
    int runs = 0;

    void SetUp() override {
        sandbox.env().unset("VOLTARO_TOOLS_DIR");
        sandbox.env().set("QT_QPA_PLATFORM", "offscreen");
        sandbox.env().set("VOLTARO_HELPER_AUTHORIZED_CLIENTS", voltaro::testing::appBinary().string());
        simulator = voltaro::testing::startSimulator(sandbox.root() / "sim.log", {"--speed", "60"});
        ASSERT_TRUE(simulator->started());
        ASSERT_TRUE(eventually([] { return simulatorCtl({"state"}).has_value(); }, 15s)) << "no simulator";
    }
    void TearDown() override {
        if (app) app->stop();
        sim::launchd::stopAll();
        if (helper) helper->stop();
        if (simulator) simulator->stop();
        if (HasFailure()) {
            voltaro::testing::showLog("application", app.get());
            voltaro::testing::showLog("helper", helper.get());
        }
    }
    void startHelper() {
        helper = voltaro::testing::startHelper(sandbox.root() / "helper.log");
        ASSERT_TRUE(helper->started());
        ASSERT_TRUE(eventually([&] { return fs::exists(platform::paths::helperSocket()); }, 15s)) << "no helper socket";
    }
    void startApp() {
        app = std::make_unique<Process>(voltaro::testing::appBinary(), std::vector<std::string>{},
                                        sandbox.root() / "app.log");
        ASSERT_TRUE(app->started());
        ASSERT_TRUE(eventually([&] { return fs::exists(automation::intentsSocketPath()); }, 20s))
            << "no intents socket";
    }
    Outcome shortcuts(std::vector<std::string> arguments) {
        const auto log = sandbox.root() / ("shortcuts-" + std::to_string(++runs) + ".log");
        Process client(voltaro::testing::buildDir() / "app/shortcuts/voltaro-shortcuts", std::move(arguments), log);
        auto exit = client.waitExit(15s);
        return {exit.value_or(-1), client.log()};
    }
    std::string smc(const char* key) {
        auto state = simulatorCtl({"state"});
        return state ? (*state)["smc"].value(key, std::string()) : std::string();
    }
    double level() {
        auto state = simulatorCtl({"state"});
        return state ? (*state)["battery"].value("percentage", -1.0) : -1.0;
    }
    bool controlReady() { return app->log().find("[Voltaro] launch sequence finished") != std::string::npos; }
};

TEST_F(ShortcutsMachineTest, SetChargeLimitHoldsTheBatteryThere) {
    // Slow enough that a busy machine's debounce cannot let the level run past the hold.
    ASSERT_TRUE(simulatorCtl({"speed", "30"}));
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "82"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    auto out = shortcuts({"run", "SetChargeLimitIntent", "limit=85"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已设置充电限制为 85%\n");
    // Held: charging off within the engine's one-percent band under the limit, and staying there.
    auto held = [&] {
        const double l = level();
        return l >= 84 && l <= 85.5 && smc("CH0B") == "02";
    };
    EXPECT_TRUE(eventually(held, 60s)) << level() << " " << smc("CH0B");
    EXPECT_FALSE(eventually([&] { return !held(); }, 10s, 500ms, voltaro::testing::AtDeadline::giveUp))
        << "left the hold: " << level() << " " << smc("CH0B");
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
    ASSERT_TRUE(eventually([&] { return smc("CH0B") == "02"; }, 10s));
    // Ten simulated minutes at 60x: the decision must not undo the pause at its next tick.
    EXPECT_FALSE(eventually([&] { return smc("CH0B") != "02"; }, 10s, 250ms, voltaro::testing::AtDeadline::giveUp));
}

TEST_F(ShortcutsMachineTest, StartCalibrationChargesPastTheLimit) {
    ASSERT_TRUE(simulatorCtl({"plug", "96"}));
    ASSERT_TRUE(simulatorCtl({"set", "level", "79"}));
    startHelper();
    startApp();
    ASSERT_TRUE(eventually([&] { return controlReady(); }, 20s));
    ASSERT_TRUE(eventually([&] { return smc("CH0B") == "02"; }, 60s)) << "no hold at the limit: " << level();
    auto out = shortcuts({"run", "StartCalibrationIntent"});
    EXPECT_EQ(out.exit, 0);
    EXPECT_EQ(out.output, "已启动校准模式\n");
    EXPECT_TRUE(eventually([&] { return level() > 81.5 && smc("CH0B") == "00"; }, 60s))
        << level() << " " << smc("CH0B");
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
    EXPECT_TRUE(eventually([&] { return smc("CHIE") == "08"; }, 60s)) << level() << " " << smc("CHIE");
    EXPECT_TRUE(eventually([&] { return level() < 79.0; }, 60s)) << level();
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

}  // namespace
}  // namespace voltaro
