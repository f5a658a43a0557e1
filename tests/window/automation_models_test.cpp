// The automation and Shortcuts pages' models on the real task scheduler and settings store, on
// virtual wall time in a fixed zone: tab bar, presets, confirmations, the minute refresh, cards
// and history rows, the editor and the Shortcuts page.
#include <gtest/gtest.h>

#include "app/window/automation/automation_page_model.h"
#include "app/window/automation/shortcuts_page_model.h"
#include "app/window/automation/task_editor_model.h"
#include "app/window/automation/task_rows.h"
#include "tests/window/automation_fixture.h"

using namespace voltaro::window::automation;
using voltaro::window::testing::AutomationGround;

namespace {

// The page belongs to this class and the scheduler to the base, so the page is gone before the
// scheduler and the setting it watches.
class AutomationPageModelTest : public ::testing::Test, protected AutomationGround {
protected:
    void SetUp() override {
        // At ten o'clock a daily time of 09:00 has passed for today, so its next run is
        // tomorrow's.
        setNow(local(2025, 3, 10, 10, 0));  // a Monday
        startScheduler();
        // The scheduler's start-up work finishes first, so that what it publishes is not counted.
        // The second idle run settles the subscriptions before the page is built.
        runtime.runUntilIdle();
        countPublications();
        runtime.runUntilIdle();
        page = std::make_unique<AutomationPageModel>(runtime, *scheduler, settings.autoCatchUpMissedTasks);
        page->setOnChange([this](PageChange) { ++redraws; });
    }
    void addTasks(std::vector<ScheduledTask> list) {
        for (auto& t : list) scheduler->addTask(t);
        runtime.runUntilIdle();
        // The additions have been published by now; starting again from zero lets a test count its
        // own changes. historyPublications is left alone, so a test that needs it resets it
        // itself.
        taskPublications = 0;
    }
    std::unique_ptr<AutomationPageModel> page;
    int redraws = 0;
};

}  // namespace

TEST_F(AutomationPageModelTest, TabBarShowsTheTaskActionsOnlyOnTheTasksTab) {
    EXPECT_EQ(page->selectedTab(), AutomationTab::tasks);
    EXPECT_TRUE(page->tasks().empty());
    EXPECT_TRUE(page->showsTaskActions());
    EXPECT_FALSE(page->deleteAllEnabled()) << "全部清除 disabled while the list is empty";

    addTasks({task("", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0))});
    EXPECT_TRUE(page->deleteAllEnabled());

    // The tab alone decides on the actions: the task is still in the list when they disappear.
    page->selectTab(AutomationTab::history);
    EXPECT_FALSE(page->showsTaskActions());
    EXPECT_TRUE(page->history().empty());
    EXPECT_EQ(tabText(AutomationTab::tasks), "定时任务");
    EXPECT_EQ(tabText(AutomationTab::history), "执行历史");
}

TEST_F(AutomationPageModelTest, PresetsAreDatedByTheirRule) {
    struct Case {
        const char* name;
        Date choseAt;
        std::size_t preset;
        Date expected;
    };
    // Weekdays count from Sunday as 1, so Monday is 2. The walk is the distance modulo seven: from
    // Tuesday (3) it is (2 - 3 + 7) % 7 = 6 days, 11 to 17 March, and from Sunday (1) one day. On
    // a Monday it is zero, even with 07:00 already past. The monthly preset likewise accepts the
    // 1st itself and otherwise takes the next month, rolling the year over after December.
    const Case cases[] = {
        {"Monday preset on a Monday after 07:00 stays on that Monday", local(2025, 3, 10, 10, 0), 1,
         local(2025, 3, 10, 7, 0)},
        {"Monday preset on a Tuesday walks forward six days", local(2025, 3, 11, 10, 0), 1, local(2025, 3, 17, 7, 0)},
        {"Monday preset on a Sunday walks one day", local(2025, 3, 16, 23, 0), 1, local(2025, 3, 17, 7, 0)},
        {"weekend preset on a Wednesday is dated that Wednesday", local(2025, 3, 12, 10, 0), 0,
         local(2025, 3, 12, 9, 0)},
        {"daily preset is dated today", local(2025, 3, 12, 10, 0), 2, local(2025, 3, 12, 8, 0)},
        {"biweekly preset is dated today", local(2025, 3, 12, 10, 0), 3, local(2025, 3, 12, 2, 0)},
        {"monthly preset goes to the next 1st", local(2025, 3, 10, 10, 0), 4, local(2025, 4, 1, 2, 0)},
        {"monthly preset on the 1st is dated today", local(2025, 4, 1, 10, 0), 4, local(2025, 4, 1, 2, 0)},
        {"monthly preset in December goes to January", local(2025, 12, 20, 10, 0), 4, local(2026, 1, 1, 2, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& preset = TaskTemplate::presets().at(c.preset);
        // makeTask() works from the moment handed in, not from the clock, so one table covers
        // several dates without moving the wall time.
        auto made = preset.makeTask(c.choseAt);
        EXPECT_EQ(made.time, c.expected);
        EXPECT_EQ(made.createdAt, c.choseAt);
        EXPECT_EQ(made.name, preset.name);
        EXPECT_EQ(made.repeatType, preset.repeatType);
        EXPECT_EQ(made.actionType, preset.actionType);
        EXPECT_EQ(made.actionValue, preset.actionValue);
        EXPECT_TRUE(made.isEnabled);
        EXPECT_FALSE(made.lastExecuted);
    }
}

TEST_F(AutomationPageModelTest, PresetTableInMenuOrder) {
    const auto& presets = TaskTemplate::presets();
    // The order is a contract: choosePreset() and the menu's actions address a preset by its
    // index, so moving an entry changes what the menu and other tests choose.
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets[0].name, "周末充满");
    EXPECT_EQ(presets[1].name, "周一早晨充满");
    EXPECT_EQ(presets[1].weekday, 2);
    EXPECT_EQ(presets[2].name, "恢复充电限制 80%（每日 08:00）");
    EXPECT_EQ(presets[2].actionValue, 80);
    EXPECT_EQ(presets[3].name, "启动校准（每两周 02:00）");
    EXPECT_EQ(presets[4].name, "启动校准（每月 1 日 02:00）");
    EXPECT_EQ(presets[4].dayOfMonth, 1);
}

TEST_F(AutomationPageModelTest, ChoosingAPresetAppendsOnceAndSavesOnceEachTime) {
    addTasks({task("早", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 6, 0))});
    // Nothing merges equal presets: two choices give two tasks with their own ids, which a later
    // edit or delete needs to tell them apart.
    page->choosePreset(1);
    page->choosePreset(1);
    runtime.runUntilIdle();
    ASSERT_EQ(page->tasks().size(), 3u);
    EXPECT_EQ(page->tasks()[0].name, "早") << "appended at the end";
    EXPECT_EQ(page->tasks()[1].name, "周一早晨充满");
    EXPECT_EQ(page->tasks()[2].name, "周一早晨充满");
    EXPECT_FALSE(page->tasks()[1].id == page->tasks()[2].id);
    EXPECT_EQ(taskPublications, 2) << "one change of the list per choice";
    EXPECT_EQ(storedTasks(), page->tasks());
    EXPECT_FALSE(page->showingAddTask()) << "a preset does not open the editor";
}

TEST_F(AutomationPageModelTest, DeleteAllAsksFirstAndDeletesEveryTaskOneSaveEach) {
    // One task is disabled and one is a one-off still to come, so a deletion that went by state or
    // repeat type would leave something behind.
    addTasks({task("a", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 6, 0)),
              task("b", TaskActionType::pauseCharging, TaskRepeatType::weekly, local(2025, 3, 1, 7, 0), false),
              task("c", TaskActionType::dischargeTo, TaskRepeatType::none, local(2025, 3, 11, 7, 0))});
    page->requestDeleteAll();
    EXPECT_TRUE(page->showClearAllConfirmation());
    page->cancelDeleteAll();
    runtime.runUntilIdle();
    EXPECT_FALSE(page->showClearAllConfirmation());
    EXPECT_EQ(page->tasks().size(), 3u) << "取消 changes nothing";
    // Neither asking nor cancelling changes the list, so the three publications counted below
    // belong to the confirmation.
    EXPECT_EQ(taskPublications, 0);

    page->requestDeleteAll();
    page->confirmDeleteAll();
    runtime.runUntilIdle();
    EXPECT_FALSE(page->showClearAllConfirmation());
    EXPECT_TRUE(page->tasks().empty()) << "enabled and disabled alike";
    EXPECT_EQ(taskPublications, 3) << "one deleteTask, so one save, per task";
    EXPECT_TRUE(storedTasks().empty());
    EXPECT_EQ(std::string(kDeleteAllConfirmation.title), "删除全部任务？");
    EXPECT_EQ(std::string(kDeleteAllConfirmation.destructiveButton), "全部删除");
}

TEST_F(AutomationPageModelTest, ClearHistoryEmptiesItOnceAndKeepsTheTasks) {
    auto daily = task("", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    addTasks({daily});
    scheduler->executeTask(daily, false);
    scheduler->executeTask(daily, false);
    runtime.runUntilIdle();
    historyPublications = 0;
    ASSERT_EQ(storedHistory().size(), 2u);

    page->selectTab(AutomationTab::history);
    page->requestClearHistory();
    EXPECT_TRUE(page->showClearHistoryConfirmation());
    page->cancelClearHistory();
    EXPECT_EQ(page->history().size(), 2u);

    page->requestClearHistory();
    page->confirmClearHistory();
    runtime.runUntilIdle();
    EXPECT_TRUE(page->history().empty());
    EXPECT_TRUE(storedHistory().empty());
    // Clearing is a single change however many records there are, unlike deleting the tasks, which
    // publishes once per task.
    EXPECT_EQ(historyPublications, 1);
    EXPECT_EQ(page->tasks().size(), 1u);
}

TEST_F(AutomationPageModelTest, CardClosuresGoStraightToTheScheduler) {
    auto a = task("a", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    auto b = task("b", TaskActionType::setChargeLimit, TaskRepeatType::daily, local(2025, 3, 1, 9, 0), false);
    b.actionValue = 85;
    addTasks({a, b});
    page->toggleTask(b);
    runtime.runUntilIdle();
    EXPECT_TRUE(page->tasks()[1].isEnabled);
    page->runTaskNow(b);
    runtime.runUntilIdle();
    ASSERT_EQ(page->history().size(), 1u);
    EXPECT_EQ(control->limit, 85);
    // Deleting goes by task, not by position: a is first in the list, and b moves up to index 0.
    page->deleteTask(a);
    runtime.runUntilIdle();
    EXPECT_FALSE(page->showClearAllConfirmation()) << "a card's delete does not ask";
    ASSERT_EQ(page->tasks().size(), 1u);
    EXPECT_EQ(page->tasks()[0].name, "b");
    EXPECT_EQ(storedTasks(), page->tasks());
}

TEST_F(AutomationPageModelTest, EditorSheetFlags) {
    auto a = task("a", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    page->editTask(a);
    EXPECT_TRUE(page->showingAddTask());
    ASSERT_TRUE(page->editingTask());
    EXPECT_EQ(*page->editingTask(), a);
    page->dismissEditor();
    EXPECT_FALSE(page->showingAddTask());
    EXPECT_FALSE(page->editingTask());
    page->editTask(a);
    // Opened straight over an edit, without dismissEditor() between. The old task has to be
    // dropped here, or the sheet would come up as an edit of a.
    page->openNewTask();
    EXPECT_TRUE(page->showingAddTask());
    EXPECT_FALSE(page->editingTask()) << "new task after an edit starts without a task";
}

TEST_F(AutomationPageModelTest, CatchUpSwitchIsTheSetting) {
    EXPECT_TRUE(page->catchUpEnabled());
    // The page was handed the setting itself at construction, so its write reaches the store, the
    // defaults and the scheduler's catch-up closure, which reads the same setting.
    page->setCatchUpEnabled(false);
    runtime.runUntilIdle();
    EXPECT_FALSE(settings.autoCatchUpMissedTasks.get());
    EXPECT_FALSE(platform::UserDefaults::standard().boolean("autoCatchUpMissedTasks"));
    EXPECT_GE(redraws, 1);
}

TEST_F(AutomationPageModelTest, OneRefreshAtEachFullMinuteOnlyWhileShown) {
    auto daily = task("", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    // Marked as run for today, so the scheduler's own checks change nothing here.
    daily.lastExecuted = local(2025, 3, 10, 9, 0);
    // Thirty seconds before the minute, so the first refresh is due after 30000 ms; stopping at
    // 29999 ms shows that it does not come early.
    setNow(local(2025, 3, 10, 8, 59, 30));
    addTasks({daily});
    // The text follows the clock, not lastExecuted: at 08:59:30 today's 09:00 is still ahead,
    // although the task is marked as run. At exactly 09:00:00 the next run is tomorrow's, so a
    // time equal to now no longer counts.
    EXPECT_EQ(makeTaskCardRow(page->tasks()[0], page->now()).nextRun, "下次执行：03月10日 09:00");

    redraws = 0;
    page->pageShown();
    page->pageShown();  // a second show keeps the one refresh
    runtime.advance(std::chrono::milliseconds(29999));
    EXPECT_EQ(redraws, 0);
    runtime.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(redraws, 1) << "at 09:00:00";
    EXPECT_EQ(makeTaskCardRow(page->tasks()[0], page->now()).nextRun, "下次执行：03月11日 09:00");
    runtime.advance(std::chrono::seconds(60));
    EXPECT_EQ(redraws, 2);

    page->pageHidden();
    EXPECT_FALSE(page->refreshing());
    // Five full minutes would bring five more redraws if the timer were still running.
    runtime.advance(std::chrono::minutes(5));
    EXPECT_EQ(redraws, 2) << "no refresh while hidden";
}

TEST(AutomationRefresh, UntilTheNextFullMinute) {
    using namespace std::chrono;
    const Date minute = Date(minutes(29000000));
    // A full minute waits for the next one. A result of zero would make the refresh fire again at
    // once, without end.
    EXPECT_EQ(AutomationPageModel::untilNextMinute(minute), seconds(60));
    EXPECT_EQ(AutomationPageModel::untilNextMinute(minute + seconds(59)), seconds(1));
    // Worked in milliseconds: 60000 - 500 = 59500. Rounding to seconds would move the refresh off
    // the minute.
    EXPECT_EQ(AutomationPageModel::untilNextMinute(minute + milliseconds(500)), milliseconds(59500));
}

// Cards and history rows.
class TaskRowsTest : public ::testing::Test, protected AutomationGround {};

TEST_F(TaskRowsTest, CardTexts) {
    // No scheduler is started: a row is computed from the task and the time handed in, so this
    // group needs just the zone and the builders.
    const Date now = local(2025, 3, 10, 10, 0);
    struct Case {
        const char* name;
        ScheduledTask task;
        std::string title;
        std::string clock;
        std::string repeat;
        std::optional<std::string> nextRun;
        Tint iconTint;
        Tint badgeTint;
        Tint titleTint;
    };
    // Traced from Monday 10 March, 10:00: the daily 09:00 has passed and moves to the 11th; the
    // weekly one dated 3 March falls on the 10th at 09:00, also passed, and so goes on to the
    // 17th. The one-off at 09:59 is a minute late and loses its line but keeps the accent tints,
    // since those follow the switch and not the next run.
    const Case cases[] = {
        {"empty name: the action's display name",
         task("", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)), "暂停充电", "09:00",
         "每天", "下次执行：03月11日 09:00", Tint::accent, Tint::accent, Tint::primary},
        {"named weekly 07:05", task("上班", TaskActionType::topUp, TaskRepeatType::weekly, local(2025, 3, 11, 7, 5)),
         "上班", "07:05", "每周", "下次执行：03月11日 07:05", Tint::accent, Tint::accent, Tint::primary},
        {"disabled: secondary, grey badge, no next run",
         task("关", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0), false), "关", "09:00",
         "每天", std::nullopt, Tint::secondary, Tint::grey, Tint::secondary},
        {"one-off in the past: no next run",
         task("", TaskActionType::dischargeTo, TaskRepeatType::none, local(2025, 3, 10, 9, 59)), "放电至", "09:59",
         "不重复", std::nullopt, Tint::accent, Tint::accent, Tint::primary},
        {"weekly on this Monday, already passed: the engine's next Monday",
         task("", TaskActionType::topUp, TaskRepeatType::weekly, local(2025, 3, 3, 9, 0)), "充满至 100%", "09:00",
         "每周", "下次执行：03月17日 09:00", Tint::accent, Tint::accent, Tint::primary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = makeTaskCardRow(c.task, now);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.clockTime, c.clock);
        EXPECT_EQ(row.repeatName, c.repeat);
        EXPECT_EQ(row.nextRun, c.nextRun);
        EXPECT_EQ(row.iconName, voltaro::automation::iconName(c.task.actionType));
        EXPECT_EQ(row.iconTint, c.iconTint);
        EXPECT_EQ(row.badgeTint, c.badgeTint);
        EXPECT_EQ(row.titleTint, c.titleTint);
        EXPECT_EQ(row.switchOn, c.task.isEnabled);
    }
}

TEST_F(TaskRowsTest, DatesInTheLocalZone) {
    EXPECT_EQ(formattedNextRun(local(2025, 3, 7, 8, 0)), "03月07日 08:00");
    EXPECT_EQ(formattedHistoryTime(local(2025, 3, 7, 8, 0)), "03-07 08:00");
    // Seconds are cut, not rounded: 23:59:59 stays 23:59.
    EXPECT_EQ(formattedClockTime(local(2025, 12, 31, 23, 59, 59)), "23:59");
    // 07:00 UTC is 08:00 in Berlin in winter; another zone reads it at once.
    const Date instant = voltaro::test::utc(2025, 3, 7, 7, 0);
    EXPECT_EQ(formattedHistoryTime(instant), "03-07 08:00");
    // Nested inside the fixture's Berlin scope and ended before it. The formatter has to look the
    // zone up on each call; a zone kept from the call before would still print 08:00 instead of
    // 07:00 + 9 = 16:00.
    voltaro::test::ZoneScope tokyo("Asia/Tokyo");
    EXPECT_EQ(formattedHistoryTime(instant), "03-07 16:00");
}

TEST_F(TaskRowsTest, HistoryRows) {
    auto ok = record("周末充满", TaskActionType::topUp, local(2025, 3, 7, 8, 0), true, "补做：已设置充电至 100%");
    ok.catchUp = true;
    auto row = makeHistoryRow(ok);
    EXPECT_EQ(row.iconName, "battery.100.bolt");
    EXPECT_EQ(row.tint, Tint::green);
    EXPECT_EQ(row.outcome, "成功");
    EXPECT_EQ(row.taskName, "周末充满");
    EXPECT_EQ(row.message, "补做：已设置充电至 100%") << "a catch-up shows only through its message";
    EXPECT_EQ(row.time, "03-07 08:00");

    auto failed = makeHistoryRow(record("限", TaskActionType::setChargeLimit, local(2025, 3, 7, 8, 0), false, "x"));
    EXPECT_EQ(failed.tint, Tint::red);
    EXPECT_EQ(failed.outcome, "失败");
    EXPECT_EQ(failed.iconName, "speedometer");
}

// The editor.
class TaskEditorModelTest : public ::testing::Test, protected AutomationGround {
protected:
    void SetUp() override {
        // 42 seconds past the minute, so a form that kept its seconds would be noticed.
        setNow(local(2025, 3, 10, 10, 30, 42));
        startScheduler();
        runtime.runUntilIdle();
        countPublications();
    }
    std::unique_ptr<TaskEditorModel> editor(std::optional<ScheduledTask> editing = std::nullopt) {
        // now() is taken when the form is built and saveTask() gets its own moment, so a test can
        // let time pass between the two.
        auto model = std::make_unique<TaskEditorModel>(
            *scheduler, std::move(editing), [this] { ++dismissed; }, now());
        model->load();
        return model;
    }
    int dismissed = 0;
};

TEST_F(TaskEditorModelTest, UntouchedNewTaskIsADefaultOneOffTomorrowAtTheBuildMinute) {
    auto e = editor();
    EXPECT_STREQ(e->title(), "新建任务");
    EXPECT_STREQ(e->saveLabel(), "创建");
    EXPECT_TRUE(e->showsValue());
    EXPECT_STREQ(e->valueLabel(), "充电限制");
    EXPECT_EQ(e->valueText(), "80%");
    // The form was built at 10:30:42 and holds 10:30:00. Saving at 10:30:47 finds that time
    // already past, so the one-off moves by a day to 11 March. createdAt is 10:30:47, the moment
    // of saving, which the five seconds tell apart from the moment of building.
    runtime.advance(std::chrono::seconds(5));
    const Date saved = now();
    e->saveTask(saved);
    runtime.runUntilIdle();
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    const auto& t = scheduler->tasks.get().back();
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.actionType, TaskActionType::setChargeLimit);
    EXPECT_EQ(t.actionValue, 80);
    EXPECT_EQ(t.repeatType, TaskRepeatType::none);
    EXPECT_TRUE(t.isEnabled);
    EXPECT_EQ(t.time, local(2025, 3, 11, 10, 30)) << "seconds zeroed; not after now, so tomorrow";
    EXPECT_EQ(t.createdAt, saved);
    EXPECT_FALSE(t.lastExecuted);
    EXPECT_EQ(taskPublications, 1);
    EXPECT_EQ(storedTasks(), scheduler->tasks.get());
    EXPECT_EQ(dismissed, 1);
    // A one-off left at today's 10:30 would have no next run and would not fire.
    ASSERT_TRUE(t.nextRunDate(saved)) << "never dead on arrival";
}

TEST_F(TaskEditorModelTest, OneOffLaterTodayStaysToday) {
    auto e = editor();
    e->setTimeOfDay(18, 5);
    e->saveTask(now());
    runtime.runUntilIdle();
    EXPECT_EQ(scheduler->tasks.get().back().time, local(2025, 3, 10, 18, 5));
}

TEST_F(TaskEditorModelTest, ActionChoiceSetsTheDefaultsOnEveryChoice) {
    auto loaded = task("放", TaskActionType::dischargeTo, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    loaded.actionValue = 63;
    scheduler->addTask(loaded);
    auto e = editor(loaded);
    EXPECT_EQ(e->actionValue(), 63) << "the load does not run the action choice";
    EXPECT_STREQ(e->valueLabel(), "放电目标");
    EXPECT_EQ(e->valueText(), "63%");
    // Choosing runs even when the selection does not change, and writes the default over 63.
    e->chooseAction(TaskActionType::dischargeTo);
    EXPECT_EQ(e->actionValue(), 50) << "also on the row already selected";
    e->setSliderValue(95.0);
    e->chooseAction(TaskActionType::setChargeLimit);
    EXPECT_EQ(e->actionValue(), 80);
    e->setSliderValue(65.0);
    e->chooseAction(TaskActionType::pauseCharging);
    EXPECT_FALSE(e->showsValue());
    EXPECT_STREQ(e->valueLabel(), "");
    EXPECT_EQ(e->actionValue(), 65) << "an action without a value keeps it";
    // The value is stored although the form no longer shows it.
    e->saveTask(now());
    runtime.runUntilIdle();
    EXPECT_EQ(scheduler->tasks.get().back().actionValue, 65);
    EXPECT_EQ(scheduler->tasks.get().back().actionType, TaskActionType::pauseCharging);
}

TEST_F(TaskEditorModelTest, SliderWritesTruncatedValuesInRange) {
    auto e = editor();
    struct Case {
        double slider;
        std::int64_t stored;
    };
    // The range is 20 to 100, both included. 64.9 becomes 64 and not 65, and values outside go to
    // the nearest bound: 5 to 20, 150 to 100.
    for (auto c : {Case{20, 20}, Case{100, 100}, Case{64.9, 64}, Case{5, 20}, Case{150, 100}}) {
        e->setSliderValue(c.slider);
        EXPECT_EQ(e->actionValue(), c.stored) << c.slider;
    }
}

TEST_F(TaskEditorModelTest, EditSavedUnchangedEqualsTheLoadedTaskInPlace) {
    auto first = task("一", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    // Weekly, disabled and in the past. Its date must survive saving, so moving a past time
    // forward is for one-offs and not for repeating tasks.
    auto edited = task("二", TaskActionType::setChargeLimit, TaskRepeatType::weekly, local(2025, 3, 4, 7, 5), false);
    edited.actionValue = 63;
    edited.lastExecuted = local(2025, 3, 4, 7, 5);
    auto third = task("三", TaskActionType::pauseCharging, TaskRepeatType::monthly, local(2025, 3, 1, 9, 0));
    // The edited task stands between two others, so a save that removed and appended it would be
    // seen in the order.
    for (const auto& t : {first, edited, third}) scheduler->addTask(t);
    runtime.runUntilIdle();
    taskPublications = 0;

    auto e = editor(edited);
    EXPECT_STREQ(e->title(), "编辑任务");
    EXPECT_STREQ(e->saveLabel(), "保存");
    EXPECT_EQ(e->taskName(), "二");
    EXPECT_EQ(e->hour(), 7);
    EXPECT_EQ(e->minute(), 5);
    e->saveTask(now() + std::chrono::hours(1));
    runtime.runUntilIdle();
    ASSERT_EQ(scheduler->tasks.get().size(), 3u);
    EXPECT_EQ(scheduler->tasks.get()[1], edited);
    EXPECT_EQ(taskPublications, 1);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(TaskEditorModelTest, EditChangesOnlyTheFormFields) {
    // The 17 seconds are not part of what setTimeOfDay() takes; they show that it replaces hour
    // and minute inside the loaded date, while a new task starts with its seconds at zero.
    auto edited = task("旧", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0, 17));
    edited.lastExecuted = local(2025, 3, 9, 9, 0);
    scheduler->addTask(edited);
    auto e = editor(edited);
    e->setTaskName("   ");
    e->chooseAction(TaskActionType::dischargeTo);
    e->setSliderValue(35);
    e->setTimeOfDay(6, 45);
    e->chooseRepeat(TaskRepeatType::weekend);
    e->setEnabled(false);
    e->saveTask(now());
    runtime.runUntilIdle();
    const auto& saved = scheduler->tasks.get().at(0);
    EXPECT_EQ(saved.id, edited.id);
    EXPECT_EQ(saved.createdAt, edited.createdAt);
    EXPECT_EQ(saved.lastExecuted, edited.lastExecuted);
    EXPECT_EQ(saved.name, "   ") << "not trimmed";
    EXPECT_EQ(saved.actionType, TaskActionType::dischargeTo);
    EXPECT_EQ(saved.actionValue, 35);
    EXPECT_EQ(saved.time, local(2025, 3, 1, 6, 45, 17)) << "the picker keeps the date and the seconds";
    EXPECT_EQ(saved.repeatType, TaskRepeatType::weekend);
    EXPECT_FALSE(saved.isEnabled);
}

TEST_F(TaskEditorModelTest, EditedOneOffThatRanIsMovedAfterNow) {
    auto ran = task("", TaskActionType::pauseCharging, TaskRepeatType::none, local(2025, 3, 2, 9, 0), false);
    ran.lastExecuted = local(2025, 3, 2, 9, 0);
    scheduler->addTask(ran);
    auto e = editor(ran);
    e->setEnabled(true);
    // Kept at 2 March the task would be enabled and still have no next run. The time of day stays,
    // and the date moves to the first 09:00 after 10 March, 10:30, which is the 11th.
    e->saveTask(now());
    runtime.runUntilIdle();
    EXPECT_EQ(scheduler->tasks.get().at(0).time, local(2025, 3, 11, 9, 0)) << "today's 09:00 has passed: tomorrow";
}

TEST_F(TaskEditorModelTest, CancelLeavesTheListUntouched) {
    auto edited = task("旧", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    scheduler->addTask(edited);
    runtime.runUntilIdle();
    taskPublications = 0;
    // Once as a new task and once as an edit: neither may write, and both close the sheet, hence
    // two dismissals.
    for (bool editing : {false, true}) {
        auto e = editor(editing ? std::optional(edited) : std::nullopt);
        e->setTaskName("改");
        e->chooseAction(TaskActionType::enableLowPower);
        e->chooseRepeat(TaskRepeatType::yearly);
        e->cancel();
    }
    runtime.runUntilIdle();
    EXPECT_EQ(dismissed, 2);
    EXPECT_EQ(taskPublications, 0);
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_EQ(scheduler->tasks.get()[0], edited);
}

TEST_F(TaskEditorModelTest, SavingAnEditOfADeletedTaskChangesNothingAndCloses) {
    // Not added to the scheduler, which stands for a task deleted while its editor was open. The
    // save finds no task to replace and must not append it as new.
    auto gone = task("走", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    auto e = editor(gone);
    e->saveTask(now());
    runtime.runUntilIdle();
    EXPECT_TRUE(scheduler->tasks.get().empty());
    EXPECT_EQ(dismissed, 1);
}

// The Shortcuts page.
TEST(ShortcutsPageModel, ListAndTextsFollowTheSystemVersion) {
    EXPECT_STREQ(kShortcutEntries.front().title, "充满至 100%");
    EXPECT_STREQ(kShortcutEntries[4].description, "把充电上限设为 20%–100% 的任意值");
    EXPECT_STREQ(kShortcutEntries.back().symbol, "gauge.high");
    EXPECT_STREQ(kShortcutEntries.back().title, "设定高功率模式");

    platform::OperatingSystemVersion version{14, 5, 0};
    // version is captured by reference, so the assignments below change what the page is told at
    // its next question.
    ShortcutsPageModel page([](const std::string&) { return true; }, [&] { return version; });
    EXPECT_TRUE(page.actionsAvailable());
    EXPECT_STREQ(page.headerText(), texts::kRegistered);
    version = {12, 7, 0};
    EXPECT_FALSE(page.actionsAvailable()) << "read at each draw";
    EXPECT_STREQ(page.headerText(), "「快捷指令」集成需要 macOS 13 或更高版本，当前系统版本下不可用。");
    // 13.0.0 itself counts as new enough, while 12.7.0 does not.
    version = {13, 0, 0};
    EXPECT_TRUE(page.actionsAvailable());
}

TEST(ShortcutsPageModel, FailedOpenShowsUntilTheNextPress) {
    std::vector<std::string> opened;
    bool accept = false;
    // The opener has to look at the page, which does not exist yet when the closure is written.
    // The pointer is set right after construction and before the first press.
    ShortcutsPageModel* self = nullptr;
    std::vector<bool> failedDuringOpen;
    ShortcutsPageModel page(
        [&](const std::string& url) {
            opened.push_back(url);
            // Read in the middle of a press: the second and third come after a failure, so false
            // here shows that the flag was cleared before the opening was tried, not after its
            // result.
            failedDuringOpen.push_back(self->openFailed());
            return accept;
        },
        [] {
            return platform::OperatingSystemVersion{14, 0, 0};
        });
    self = &page;
    EXPECT_FALSE(page.openFailed()) << "built with the text hidden";
    page.openShortcutsApp();
    EXPECT_TRUE(page.openFailed());
    page.openShortcutsApp();
    EXPECT_TRUE(page.openFailed());
    accept = true;
    page.openShortcutsApp();
    EXPECT_FALSE(page.openFailed());
    EXPECT_EQ(opened, std::vector<std::string>(3, "shortcuts://"));
    EXPECT_EQ(failedDuringOpen, (std::vector<bool>{false, false, false})) << "each press hides the text at once";
}
