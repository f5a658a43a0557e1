// The automation actions and scheduled tasks on the live charge binding: the real charge service
// on the simulated Mac with the real helper service, on virtual time, judged by the machine's
// own state.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/automation/charge_control.h"
#include "app/automation/shortcut_actions.h"
#include "app/automation/task_scheduler.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/embedded_helper_version.h"
#include "tests/support/machine_processes.h"
#include "tests/support/sandbox.h"

namespace voltaro::automation {
namespace {

using namespace std::chrono_literals;
using control::testing::ChargeMachine;
using Json = platform::json::Json;

// Each test calls start() before it uses the machine, settings or scheduler, which are null until
// then. The runtime and sandbox are declared first because the logger is built from both, and
// members are destroyed in reverse order.
class AutomationOnTheChargeMachine : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<ChargeMachine> machine;
    core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    std::shared_ptr<core::SettingsManager> settings;
    std::shared_ptr<TaskScheduler> scheduler;
    std::unique_ptr<voltaro::testing::Process> daemon;

    void TearDown() override {
        // The scheduler goes first, since its notification callback reaches `machine` through
        // `this`. The shared settings instance is cleared before the fixture lets go of its own
        // pointer, and the daemon stops last, after the services that may still use it.
        scheduler.reset();
        core::SettingsManager::setAppInstance(nullptr);
        settings.reset();
        machine.reset();
        if (daemon) daemon->stop();
    }
    void store(const char* key, platform::Value value) {
        ASSERT_TRUE(platform::UserDefaults::standard().set(key, std::move(value)).ok());
    }
    // The application's services as the delegate leaves them, at `level` percent.
    void start(double level, bool plugged = true, int limit = 80, bool dischargeToLimit = false) {
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        // The preferences, the power source and the level are all set before the helper and the
        // application start, so the services begin from them and do not see them change.
        store("chargeLimit", limit);
        store("autoDischargeEnabled", dischargeToLimit);
        machine->ctl(plugged ? std::vector<std::string>{"plug", "96W"} : std::vector<std::string>{"unplug"});
        machine->ctl({"set", "level", std::to_string(level)});
        machine->helper.start();
        machine->startApplication();
        ASSERT_TRUE(until([&] { return machine->charge->isControlAvailable.get(); }, 30s)) << "no control";
        // Control being available does not mean the battery has been read. Waiting for the
        // matching power source and a percentage above 0 keeps a test from acting on a status not
        // yet filled in.
        ASSERT_TRUE(until(
            [&] {
                const auto& status = machine->battery->status.get();
                return status.isPluggedIn == plugged && status.percentage > 0;
            },
            30s))
            << "the battery service never saw the power source";
        settings = std::make_shared<core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
        core::SettingsManager::setAppInstance(settings);
        TaskScheduler::Environment env;
        env.chargeControl = [] { return liveChargeControl(); };
        // Looks up the notification center when called, through the fixture, so `machine` has to
        // outlive the scheduler.
        env.notificationCenter = [this]() -> std::shared_ptr<platform::UserNotificationCenter> {
            return machine->notificationCenter;
        };
        scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    }
    // The low-power settings go through the helper's pmset, which the simulator daemon answers.
    void startPmsetDaemon() {
        // Set before start() brings up the helper, so the test that needs pmset calls this
        // function first. For the same reason the wait below cannot use until(), which goes
        // through a machine that does not exist yet.
        sandbox.env().set("VOLTARO_TOOLS_DIR", voltaro::testing::simToolsDir().string());
        daemon = voltaro::testing::startSimulator(sandbox.root() / "sim.log");
        ASSERT_TRUE(voltaro::testing::eventually([] { return voltaro::testing::simulatorCtl({"state"}).has_value(); }))
            << "the simulator never answered";
    }
    // Asks the daemon over the control CLI, whereas state() reads the machine inside this process.
    // The low-power settings have to be checked here.
    Json pmset() {
        return voltaro::testing::simulatorCtl({"state"}).value_or(Json::object()).value("pmset", Json::object());
    }
    // The limit counts virtual time, so a wait of two hours for the battery to charge is
    // affordable.
    bool until(const std::function<bool()>& done, platform::Duration limit) {
        return machine->advanceUntil(done, limit);
    }
    // Does not advance the clock itself. What a test reads straight after it is the immediate
    // effect; whatever takes the helper or the battery time has to be awaited with until().
    ActionResult run(const char* type, std::optional<std::string> mode = std::nullopt) {
        return runAction(liveActionEnvironment(), {type, std::nullopt, std::move(mode)});
    }
    control::ChargeService& charge() { return *machine->charge; }
    Json state() { return machine->mac.machine().state(); }
    double level() { return machine->level(); }

    // A daily task due two minutes from now, run by the scheduler's own checks.
    TaskExecutionRecord runOnTheClock(TaskActionType action) {
        ScheduledTask task;
        task.actionType = action;
        task.repeatType = TaskRepeatType::daily;
        // Both times come from the runtime's clock, because the scheduler's checks run on virtual
        // time and not on the host's.
        task.time = runtime.wallNow() + 2min;
        task.createdAt = runtime.wallNow();
        // Counted before the task is added, so the wait ends on a new record and not on one from
        // an earlier call. The five minutes leave room beyond the two until the task is due.
        const auto before = scheduler->executionHistory.get().size();
        scheduler->addTask(task);
        EXPECT_TRUE(until([&] { return scheduler->executionHistory.get().size() > before; }, 5min)) << "never ran";
        auto history = scheduler->executionHistory.get();
        // The newest record is expected at the front. A failed wait does not end the function, so
        // an empty history gives a default record instead of a call to front() on nothing.
        return history.empty() ? TaskExecutionRecord{} : history.front();
    }
};

TEST_F(AutomationOnTheChargeMachine, CalibrationActionChargesPastTheLimit) {
    start(79.0);
    // Starting at 79 lets the battery climb to the limit of 80 and hold there. This shows the
    // limit was in force before calibration lifts it.
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 2h)) << "no hold at the limit";
    auto result = run("StartCalibrationIntent");
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.value, "已启动校准模式");
    EXPECT_TRUE(charge().isCalibrating.get());
    EXPECT_EQ(charge().chargeLimit.get(), 100);
    // 82 is two points past the old limit, more than an overshoot of the hold would explain.
    ASSERT_TRUE(until([&] { return level() > 82.0; }, 2h)) << "held at " << level();
    EXPECT_EQ(state()["smc"].value("CH0B", std::string()), "00");
}

TEST_F(AutomationOnTheChargeMachine, SailingActionsSwingAndStop) {
    store("sailingUpperLimit", 80);
    store("sailingLowerLimit", 75);
    // The band of 75 to 80 is stored first, so the services start with it. From 79.5 the battery
    // soon reaches the upper limit, where the swing down has to begin.
    start(79.5, true, 80, true);
    auto result = run("EnableSailingModeIntent");
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.value, "已启用航海模式");
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 8; }, 2h)) << "no swing down from the upper limit";
    EXPECT_EQ(state()["smc"].value("CHIE", std::string()), "08");
    // Going below 79 shows the battery really drains. It also leaves the level under the limit of
    // 80 but well above 75, so when sailing stops the right outcome is charging, with both keys at
    // 0.
    ASSERT_TRUE(until([&] { return level() < 79.0; }, 2h));

    result = run("DisableSailingModeIntent");
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.value, "已禁用航海模式");
    EXPECT_FALSE(charge().isSailingModeEnabled.get());
    // Below the limit again: the discharge ends and charging resumes.
    ASSERT_TRUE(until([&] { return machine->dischargeKey() == 0 && machine->chargeKey() == 0; }, 1min));
}

TEST_F(AutomationOnTheChargeMachine, CalibrationAndSailingOffMainsAreRefusedWithTheEnginesReason) {
    start(60.0, false);
    struct Case {
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        {"StartCalibrationIntent", control::ChargeService::kCalibrationNeedsPower},
        {"EnableSailingModeIntent", control::ChargeService::kSailingNeedsPower},
    };
    for (const auto& c : cases) {
        auto result = run(c.type);
        EXPECT_FALSE(result.performed) << c.type;
        EXPECT_EQ(result.value, c.text) << c.type;
    }
    // Gives the engine a minute to act, so a mode that started late in spite of the refusal would
    // show in the checks below.
    runtime.advance(1min);
    EXPECT_FALSE(charge().isCalibrating.get());
    EXPECT_FALSE(charge().isSailingModeEnabled.get());
    EXPECT_EQ(charge().chargeLimit.get(), 80);
    EXPECT_EQ(machine->dischargeKey(), 0);

    // A calibration task off mains is a failed run with the same reason, and counts as run.
    auto record = runOnTheClock(TaskActionType::startCalibration);
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.message, control::ChargeService::kCalibrationNeedsPower);
    // Has to hold before the next line indexes the first task.
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_TRUE(scheduler->tasks.get()[0].lastExecuted);
}

TEST_F(AutomationOnTheChargeMachine, CalibrationTaskOnTheClockStartsTheRun) {
    start(79.0);
    auto record = runOnTheClock(TaskActionType::startCalibration);
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.message, "已启动校准模式");
    // The scheduler was alive when the task fell due, so the run must not be marked as a catch-up.
    EXPECT_FALSE(record.catchUp);
    EXPECT_TRUE(charge().isCalibrating.get());
    ASSERT_TRUE(until([&] { return level() > 82.0; }, 2h)) << "held at " << level();
    const auto added = machine->notificationCenter->added();
    // Searches the whole list, since other notifications may have been added as well.
    EXPECT_TRUE(std::any_of(added.begin(), added.end(), [](const auto& n) {
        return n.content.body == "已启动校准模式";
    })) << "the run was not notified";
}

TEST_F(AutomationOnTheChargeMachine, MagSafeLEDActionReachesTheLEDKey) {
    start(70.0);
    struct Case {
        const char* mode;
        const char* text;
        const char* machineMode;
    };
    const Case cases[] = {
        {"alwaysOff", "MagSafe LED 已设为：关闭", "off"},
        {"alwaysOn", "MagSafe LED 已设为：常亮", "on"},
        {"normal", "MagSafe LED 已设为：正常", "system"},
    };
    for (const auto& c : cases) {
        auto result = run("SetMagSafeLEDIntent", c.mode);
        EXPECT_TRUE(result.performed) << c.mode;
        EXPECT_EQ(result.value, c.text) << c.mode;
        // The result text comes back before the LED has to change, so the machine's own mode is
        // awaited. Its names differ from the action's: "normal" must arrive as "system".
        EXPECT_TRUE(until([&] { return state()["adapter"]["led"].value("mode", std::string()) == c.machineMode; }, 30s))
            << c.mode << ": " << state()["adapter"]["led"].dump();
        EXPECT_EQ(std::string(core::rawValue(settings->magsafeLEDMode.get())), c.mode);
        EXPECT_EQ(platform::UserDefaults::standard().string("magsafeLEDMode"), std::optional<std::string>(c.mode));
    }
}

TEST_F(AutomationOnTheChargeMachine, HighPowerPolicyFollowsThePowerSource) {
    start(79.0);
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 2h)) << "no hold at the limit";

    auto result = run("SetHighPowerModeIntent", "adapterOnly");
    EXPECT_TRUE(result.performed);
    EXPECT_EQ(result.value, "高功率模式已设为：仅使用电源适配器时");
    EXPECT_EQ(settings->highPowerModePolicy.get(), core::LowPowerModePolicy::adapterOnly);
    EXPECT_EQ(core::SettingsManager::shared().highPowerModePolicy.get(), core::LowPowerModePolicy::adapterOnly);
    EXPECT_EQ(platform::UserDefaults::standard().string("highPowerModePolicy"),
              std::optional<std::string>("adapterOnly"));
    // Read without advancing the clock: the machine is on the adapter, so the policy has to take
    // effect within the action itself.
    EXPECT_TRUE(charge().isHighPowerModeActive.get());
    EXPECT_EQ(charge().chargeLimit.get(), 100);
    ASSERT_TRUE(until([&] { return level() > 82.0; }, 2h)) << "held at " << level();
    EXPECT_EQ(machine->chargeKey(), 0);

    // Wanted on battery only: on the adapter the full charge ends and the limit holds again.
    result = run("SetHighPowerModeIntent", "batteryOnly");
    EXPECT_EQ(result.value, "高功率模式已设为：仅使用电池时");
    EXPECT_FALSE(charge().isHighPowerModeActive.get());
    EXPECT_EQ(charge().chargeLimit.get(), 80);
    // The level is above 82 by now and the limit is 80 again, so charging must be held without any
    // wait for the battery to fill.
    ASSERT_TRUE(until([&] { return machine->chargeKey() == 2; }, 1min));
}

TEST_F(AutomationOnTheChargeMachine, LowPowerActionsAndTasksReachPmset) {
    startPmsetDaemon();
    start(70.0);
    ASSERT_TRUE(until([&] { return charge().lowPowerSettingsAvailable.get(); }, 30s))
        << charge().lowPowerSettingsMessage.get().value_or("");
    // Both flags and the end of the update are needed. Going from "batteryOnly" (1, 0) to
    // "adapterOnly" (0, 1), the battery's request alone gives (0, 0), which does not match, so the
    // wait goes on until the adapter's is done too.
    auto settled = [&](bool battery, bool adapter) {
        return until(
            [&] {
                return !charge().isUpdatingLowPowerMode.get() && charge().lowPowerOnBattery.get() == battery &&
                       charge().lowPowerOnAdapter.get() == adapter;
            },
            30s);
    };
    // Both requests of a policy reach the helper, the adapter's after the battery's.
    struct Policy {
        const char* mode;
        const char* text;
        int battery;
        int ac;
    };
    const Policy policies[] = {
        {"batteryOnly", "低电量模式已设为：仅使用电池时", 1, 0},
        {"adapterOnly", "低电量模式已设为：仅使用电源适配器时", 0, 1},
        {"alwaysOff", "低电量模式已设为：始终关闭", 0, 0},
    };
    // Each policy starts from the state the one before left. The last turns both settings off, so
    // the enable action below has a real change to make.
    for (const auto& p : policies) {
        auto result = run("SetLowPowerModeIntent", p.mode);
        EXPECT_TRUE(result.performed) << p.mode;
        EXPECT_EQ(result.value, p.text) << p.mode;
        ASSERT_TRUE(settled(p.battery == 1, p.ac == 1)) << p.mode << ": " << charge().lastError.get().value_or("");
        const auto pm = pmset();
        EXPECT_EQ(pm["battery"].value("lowpowermode", -1), p.battery) << p.mode;
        EXPECT_EQ(pm["ac"].value("lowpowermode", -1), p.ac) << p.mode;
    }

    auto result = run("EnableLowPowerModeIntent");
    EXPECT_EQ(result.value, "已启用低电量模式");
    // start() plugged the machine in, so the plain enable action is expected to change the
    // adapter's setting.
    ASSERT_TRUE(until([&] { return charge().lowPowerOnAdapter.get(); }, 30s));
    EXPECT_EQ(pmset()["ac"].value("lowpowermode", -1), 1);
    result = run("DisableLowPowerModeIntent");
    EXPECT_EQ(result.value, "已禁用低电量模式");
    ASSERT_TRUE(settled(false, false));
    EXPECT_EQ(pmset()["ac"].value("lowpowermode", -1), 0);

    // A task is recorded at the helper's reply.
    auto record = runOnTheClock(TaskActionType::enableLowPower);
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.message, "已启用低电量模式");
    // Needs no further wait: once the record exists, the setting is already made.
    EXPECT_EQ(pmset()["ac"].value("lowpowermode", -1), 1);
    record = runOnTheClock(TaskActionType::disableLowPower);
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.message, "已禁用低电量模式");
    EXPECT_EQ(pmset()["ac"].value("lowpowermode", -1), 0);
    EXPECT_EQ(pmset()["battery"].value("lowpowermode", -1), 0);
}

TEST_F(AutomationOnTheChargeMachine, LowPowerTaskWithTheHelperGoneFailsWithItsText) {
    start(70.0);
    // Killed only after start(), which itself waits for control to become available. The next wait
    // lets the service notice the loss, so the task meets a known absence and not a request left
    // unanswered.
    machine->helper.kill();
    ASSERT_TRUE(until([&] { return !charge().isControlAvailable.get(); }, 1min));
    auto record = runOnTheClock(TaskActionType::enableLowPower);
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.message, kControlUnavailableText);
    // The action run directly must give the same text as the task.
    EXPECT_EQ(run("EnableLowPowerModeIntent").value, kControlUnavailableText);
}

}  // namespace
}  // namespace voltaro::automation
