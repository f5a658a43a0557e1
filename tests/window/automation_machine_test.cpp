// The automation page on the whole charge path in one process, on virtual time: the simulated
// Mac, the real helper service, the real charge service and the task scheduler on it, with the
// page's widgets clicked as a user would.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>

#include "app/automation/charge_control.h"
#include "app/automation/task_scheduler.h"
#include "app/core/app_logger.h"
#include "app/core/settings_manager.h"
#include "app/window/automation/automation_controls.h"
#include "app/window/automation/automation_page_view.h"
#include "app/window/automation/shortcuts_page_view.h"
#include "app/window/automation/task_card_view.h"
#include "app/window/widgets/window_palette.h"
#include "platform/backends.h"
#include "platform/json.h"
#include "platform/qt/icon_provider.h"
#include "platform/sysctl.h"
#include "platform/workspace.h"
#include "tests/control/charge_machine_harness.h"
#include "tests/support/gui_application.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using namespace voltaro::window::automation;
using voltaro::control::testing::ChargeMachine;

// The parts held by pointer are made in SetUp(), since they build on one another: the page needs
// the scheduler, which needs the machine with its application connected.
class AutomationOnTheMachine : public ::testing::Test {
protected:
    platform::VirtualRuntime runtime;
    voltaro::testing::Sandbox sandbox;
    std::unique_ptr<ChargeMachine> machine;
    voltaro::core::AppLogger logger{&runtime, sandbox.home() / "logs"};
    std::unique_ptr<voltaro::core::SettingsManager> settings;
    std::shared_ptr<TaskScheduler> scheduler;
    platform::qt::IconProvider icons;
    std::unique_ptr<AutomationView> page;

    void SetUp() override {
        voltaro::testing::guiApplication();
        machine = std::make_unique<ChargeMachine>(runtime, sandbox.systemRoot() / "helper");
        // Power and level are set before the helper starts, so its first reading finds them. 82
        // lies below the limit of 85 used later, which leaves the battery something to charge.
        machine->ctl({"plug", "96W"});
        machine->ctl({"set", "level", "82"});
        machine->helper.start();
        machine->startApplication();
        // Connecting takes virtual time; a task run before it would have no helper to reach.
        ASSERT_TRUE(machine->advanceUntil([&] { return machine->xpc->isConnected.get(); }, 10s))
            << "the application never connected to the helper";
        settings = std::make_unique<voltaro::core::SettingsManager>(platform::UserDefaults::kStandardDomain, logger);
        TaskScheduler::Environment env;
        // Looked up on each call, so the scheduler reaches the charge control that is live at that
        // moment.
        env.chargeControl = [] { return voltaro::automation::liveChargeControl(); };
        env.catchUpAllowed = [this] { return settings->autoCatchUpMissedTasks.get(); };
        env.notificationCenter = [this]() -> std::shared_ptr<platform::UserNotificationCenter> {
            return machine->notificationCenter;
        };
        env.printLine = [](const std::string&) {};
        scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
        page = std::make_unique<AutomationView>(runtime, *scheduler, *settings, icons);
        // The same false is passed to systemGreen() when the outcome's colour is checked; the two
        // have to agree.
        page->setPalette(voltaro::window::windowPalette(false, QColor(0, 122, 255)));
        page->resize(720, 640);
        page->show();
        runtime.runUntilIdle();
    }
    void TearDown() override {
        // From user to used: the page refers to the scheduler and settings, and the scheduler's
        // closures read the settings and the machine. Another order would leave a reference to
        // something gone.
        page.reset();
        scheduler.reset();
        settings.reset();
        machine.reset();
    }
    std::vector<voltaro::automation::ScheduledTask> stored() {
        auto data = platform::UserDefaults::standard().data(TaskScheduler::kUserDefaultsKey);
        if (!data) return {};
        auto list = voltaro::automation::decodeTaskList(std::string(data->begin(), data->end()));
        return list ? list->items : std::vector<voltaro::automation::ScheduledTask>{};
    }
};

}  // namespace

TEST_F(AutomationOnTheMachine, PresetChosenOnThePageIsStoredAtOnce) {
    // Index 2 is the daily 80% preset. The store is read before the runtime runs again, so the
    // save must happen inside the trigger; the card is looked for after the idle run.
    page->presetsMenu()->actions().at(2)->trigger();
    const auto saved = stored();
    ASSERT_EQ(saved.size(), 1u) << "in \"scheduledTasks\" before anything else runs";
    EXPECT_EQ(saved[0].name, "恢复充电限制 80%（每日 08:00）");
    runtime.runUntilIdle();
    ASSERT_EQ(page->taskCards().size(), 1u);
}

TEST_F(AutomationOnTheMachine, RunNowOnASetLimitTaskHoldsTheBatteryThere) {
    voltaro::automation::ScheduledTask task;
    task.name = "限制 85";
    task.actionType = TaskActionType::setChargeLimit;
    task.actionValue = 85;
    task.repeatType = TaskRepeatType::daily;
    // Six hours ahead, so the task is not due and the click alone runs it.
    task.time = runtime.wallNow() + 6h;
    task.createdAt = runtime.wallNow();
    scheduler->addTask(task);
    runtime.runUntilIdle();
    ASSERT_EQ(page->taskCards().size(), 1u);
    QTest::mouseClick(page->taskCards()[0]->runNowButton(), Qt::LeftButton);
    runtime.runUntilIdle();

    QTest::mouseClick(page->tabButtons()[1], Qt::LeftButton);
    runtime.runUntilIdle();
    ASSERT_EQ(page->historyRows().size(), 1u);
    auto* row = page->historyRows()[0];
    EXPECT_EQ(row->outcomeLabel()->text(), "成功");
    EXPECT_EQ(row->outcomeLabel()->palette().color(QPalette::WindowText), systemGreen(false));
    EXPECT_EQ(row->messageLabel()->text(), "已设置充电限制为 85%");
    // The record shows that the task reported success; this shows that the charge service took the
    // limit.
    EXPECT_EQ(machine->charge->chargeLimit.get(), 85);

    // Charges on to the new limit and holds there: charging off within a percent under it.
    auto held = [&] { return machine->chargeKey() == 2 && machine->level() >= 84 && machine->level() <= 85.5; };
    // The condition cannot hold at the start, since the level begins at 82. The half percent above
    // 85 allows a small overshoot.
    ASSERT_TRUE(machine->advanceUntil(held, 6h)) << "level " << machine->level() << " key " << machine->chargeKey();
    // Checked minute by minute, so charging that resumes within the half hour and stops again is
    // not hidden by a good final value.
    for (int minute = 0; minute < 30; ++minute) {
        runtime.advance(1min);
        ASSERT_TRUE(held()) << "minute " << minute << ": level " << machine->level();
    }
}

TEST_F(AutomationOnTheMachine, ShortcutsPageOpensTheApplicationThroughTheWorkspace) {
    ShortcutsSettingsView shortcuts([](const std::string& url) { return platform::openURL(url); },
                                    [] { return platform::operatingSystemVersion(); }, icons);
    shortcuts.show();
    EXPECT_TRUE(shortcuts.listShown()) << "the machine runs macOS 15";
    // Read afresh at each call; the list grows by one for each opened address.
    auto opened = [&] { return machine->mac.machine().state()["ui"]["opened"]; };
    QTest::mouseClick(shortcuts.openButton(), Qt::LeftButton);
    EXPECT_FALSE(shortcuts.failureShown());
    EXPECT_EQ(opened(), platform::json::Json::array({"shortcuts://"}));

    // Nothing on the machine opens it: the page says so, and nothing is recorded.
    machine->ctl({"fault", "open-fails", "on"});
    // The failed attempt must leave the list at one entry and show the text; once the fault is
    // off, the next press hides the text and adds the second entry.
    QTest::mouseClick(shortcuts.openButton(), Qt::LeftButton);
    EXPECT_TRUE(shortcuts.failureShown());
    EXPECT_EQ(opened().size(), 1u);
    machine->ctl({"fault", "open-fails", "off"});
    QTest::mouseClick(shortcuts.openButton(), Qt::LeftButton);
    EXPECT_FALSE(shortcuts.failureShown());
    EXPECT_EQ(opened().size(), 2u);
}

TEST(ShortcutsWithoutMachine, OpeningFailsVisibly) {
    voltaro::testing::guiApplication();
    // An earlier test may have left a machine installed; with no backend, opening has nothing to
    // reach and fails.
    platform::resetBackends();
    platform::qt::IconProvider icons;
    ShortcutsSettingsView shortcuts([](const std::string& url) { return platform::openURL(url); },
                                    [] {
                                        return platform::OperatingSystemVersion{14, 0, 0};
                                    },
                                    icons);
    // The view is not shown here, so failureShown() has to report the text's own state.
    QTest::mouseClick(shortcuts.openButton(), Qt::LeftButton);
    EXPECT_TRUE(shortcuts.failureShown()) << "no Shortcuts application here";
    EXPECT_EQ(shortcuts.failureLabel()->text(), "无法打开「快捷指令」，请手动从「应用程序」文件夹启动。");
}
