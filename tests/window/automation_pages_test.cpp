// The automation and Shortcuts pages as widgets, offscreen, on the real task scheduler and
// settings store on virtual time: what each state shows, what the controls call, the editor
// sheet and the confirmations answered as a user would, and the symbols they name.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>

#include "app/views/switch_toggle.h"
#include "app/window/automation/automation_controls.h"
#include "app/window/automation/automation_page_view.h"
#include "app/window/automation/shortcuts_page_view.h"
#include "app/window/automation/task_card_view.h"
#include "app/window/automation/task_editor_view.h"
#include "app/window/main_content_view.h"
#include "app/window/sidebar_section.h"
#include "app/window/widgets/toggle_row.h"
#include "app/window/widgets/window_palette.h"
#include "app/window/window_pages.h"
#include "platform/qt/icon_provider.h"
#include "tests/support/gui_application.h"
#include "tests/window/automation_fixture.h"
#include "tests/window/window_fixture.h"

using namespace voltaro::window::automation;
using voltaro::window::testing::AutomationGround;

namespace {

// Compares the whole label text, not a part of it. isVisibleTo(root) asks whether the label would
// show if root did, so a label under a hidden section does not count, while one in a root that is
// itself not yet shown does.
bool showsText(const QWidget* root, const QString& text) {
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root)) return true;
    return false;
}

// Finds the first button whose text matches exactly, visible or not, and returns null when there
// is none. Searching by QAbstractButton also reaches the buttons a QMessageBox creates for itself,
// which is how the confirmations are answered.
QAbstractButton* buttonWithText(QWidget* root, const QString& text) {
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

// Holds one automation page over the scheduler, settings and runtime of AutomationGround. A test
// usually adds its tasks first, opens the page, then resets a publication counter just before the
// step it wants to measure.
class AutomationViewTest : public ::testing::Test, protected AutomationGround {
protected:
    // The clock starts thirty seconds before 09:00, so a task due at 09:00 is still ahead today
    // and advancing by 31 seconds passes it. The clock is set before the scheduler starts, and
    // counting begins after the startup work has drained. The GUI application comes first because
    // widgets cannot be created without one.
    void SetUp() override {
        voltaro::testing::guiApplication();
        setNow(local(2025, 3, 10, 8, 59, 30));  // a Monday
        startScheduler();
        runtime.runUntilIdle();
        countPublications();
    }
    // Destroys the page while the icons, scheduler and settings it was built with are still alive,
    // rather than leaving that to the order of member destruction.
    void TearDown() override { page.reset(); }
    // Tests that need tasks or history at first display must add them before this call. The fixed
    // size matters: it decides how many rows fit in view and how far the page can scroll, and
    // several tests depend on both.
    void openPage() {
        page = std::make_unique<AutomationView>(runtime, *scheduler, settings, icons);
        page->setPalette(voltaro::window::windowPalette(false, QColor(0, 122, 255)));
        page->resize(720, 640);
        page->show();
        settle();
    }
    // Runs the work queued on the runtime. List changes reach the page through that work, so a
    // check made straight after a click still sees the old state; CardControls relies on this to
    // look at the switch before and after.
    void settle() { runtime.runUntilIdle(); }
    // Settles after each task. Tests that need a hundred tasks or more call scheduler->addTask
    // directly and settle once at the end.
    void add(const ScheduledTask& t) {
        scheduler->addTask(t);
        settle();
    }
    platform::qt::IconProvider icons;
    // Null until openPage() is called.
    std::unique_ptr<AutomationView> page;
};

}  // namespace

TEST_F(AutomationViewTest, EmptyListAndEmptyHistory) {
    openPage();
    EXPECT_EQ(page->windowTitle(), "自动化");
    ASSERT_EQ(page->tabButtons().size(), 2u);
    EXPECT_EQ(page->tabButtons()[0]->text(), "定时任务");
    EXPECT_TRUE(page->tabButtons()[0]->isSelected());
    auto* catchUp = page->catchUpRow();
    ASSERT_NE(catchUp, nullptr);
    EXPECT_EQ(catchUp->titleLabel()->text(), "自动补做未完成的任务");
    EXPECT_TRUE(catchUp->isOn());
    EXPECT_TRUE(showsText(page.get(), "暂无定时任务"));
    EXPECT_TRUE(showsText(page.get(), "点击右上角「新建任务」创建你的第一个自动化任务"));
    EXPECT_TRUE(page->presetsButton()->isVisible());
    EXPECT_TRUE(page->newTaskButton()->isVisible());
    EXPECT_TRUE(page->deleteAllButton()->isVisible());
    // With no tasks the button stays in place but is disabled, whereas on the history tab below it
    // is hidden altogether.
    EXPECT_FALSE(page->deleteAllButton()->isEnabled());
    EXPECT_TRUE(page->taskCards().empty());

    QTest::mouseClick(page->tabButtons()[1], Qt::LeftButton);
    settle();
    EXPECT_TRUE(page->tabButtons()[1]->isSelected());
    EXPECT_FALSE(page->presetsButton()->isVisible());
    EXPECT_FALSE(page->deleteAllButton()->isVisible());
    EXPECT_FALSE(page->newTaskButton()->isVisible());
    EXPECT_TRUE(showsText(page.get(), "暂无执行记录"));
    EXPECT_TRUE(showsText(page.get(), "任务执行后会在这里显示记录"));
    // findChild also returns hidden children, so null here means that no clear button exists in
    // the page at all while the history is empty, not merely that it is out of sight.
    EXPECT_EQ(page->findChild<QAbstractButton*>("clearHistory"), nullptr);
}

TEST_F(AutomationViewTest, CatchUpSwitchWritesTheSetting) {
    openPage();
    auto* catchUp = page->catchUpRow();
    ASSERT_NE(catchUp, nullptr);
    QTest::mouseClick(catchUp->toggle(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(settings.autoCatchUpMissedTasks.get());
    // Asks the page for the row again, so the check holds whether the change updated the row or
    // replaced it.
    catchUp = page->catchUpRow();
    EXPECT_FALSE(catchUp->isOn());
}

TEST_F(AutomationViewTest, PresetFromTheMenuIsAppendedAndSaved) {
    add(task("早", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 6, 0)));
    openPage();
    // Adding the first task has already published, so the counter is reset to measure the preset
    // alone.
    taskPublications = 0;
    const auto actions = page->presetsMenu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[4]->text(), "启动校准（每月 1 日 02:00）");
    actions[4]->trigger();
    settle();
    ASSERT_EQ(scheduler->tasks.get().size(), 2u);
    // The clock stands at 10 March 2025, so 02:00 on 1 March has passed and the first run of the
    // monthly preset falls on 1 April.
    EXPECT_EQ(scheduler->tasks.get()[1].time, local(2025, 4, 1, 2, 0));
    // Compares what was written to the store with the list in memory, so a preset that is shown
    // but not saved fails here.
    EXPECT_EQ(storedTasks(), scheduler->tasks.get());
    EXPECT_EQ(taskPublications, 1);
    ASSERT_EQ(page->taskCards().size(), 2u);
    EXPECT_EQ(page->taskCards()[1]->titleLabel()->text(), "启动校准（每月 1 日 02:00）");
    // Choosing a preset adds the task directly, without opening the editor sheet.
    EXPECT_EQ(page->editor(), nullptr);
}

TEST_F(AutomationViewTest, DeleteAllIsConfirmedWithTheDocumentedTexts) {
    add(task("a", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 6, 0)));
    // The second task is disabled on purpose: the confirmation text promises that disabled tasks
    // are deleted too, and the empty list at the end proves it.
    add(task("b", TaskActionType::pauseCharging, TaskRepeatType::weekly, local(2025, 3, 1, 7, 0), false));
    openPage();
    taskPublications = 0;
    ASSERT_TRUE(page->deleteAllButton()->isEnabled());
    QTest::mouseClick(page->deleteAllButton(), Qt::LeftButton);
    settle();
    QMessageBox* box = page->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible()) << "shown without blocking the test";
    EXPECT_EQ(box->text(), "删除全部任务？");
    EXPECT_EQ(box->informativeText(), "将删除所有定时任务（含已停用的），此操作不可撤销。");
    QAbstractButton* cancel = buttonWithText(box, "取消");
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    settle();
    EXPECT_EQ(scheduler->tasks.get().size(), 2u);
    // Cancelling must not even publish an unchanged list, so the counter is checked as well as the
    // size.
    EXPECT_EQ(taskPublications, 0);
    // The page drops its box once it is answered, so the second round has to fetch a new pointer.
    EXPECT_EQ(page->confirmation(), nullptr);

    QTest::mouseClick(page->deleteAllButton(), Qt::LeftButton);
    settle();
    box = page->confirmation();
    ASSERT_NE(box, nullptr);
    QAbstractButton* deleteAll = buttonWithText(box, "全部删除");
    ASSERT_NE(deleteAll, nullptr);
    deleteAll->click();
    settle();
    EXPECT_TRUE(scheduler->tasks.get().empty());
    // Two tasks give two publications here, so replacing the removals with a single batch change
    // would alter this count.
    EXPECT_EQ(taskPublications, 2);
    EXPECT_TRUE(storedTasks().empty());
    EXPECT_TRUE(showsText(page.get(), "暂无定时任务"));
    EXPECT_FALSE(page->deleteAllButton()->isEnabled());
}

TEST_F(AutomationViewTest, HistoryRowsAndClearingThem) {
    auto daily = task("限制", TaskActionType::setChargeLimit, TaskRepeatType::daily, local(2025, 3, 1, 9, 0));
    daily.actionValue = 85;
    add(daily);
    // Runs the task directly instead of waiting for its time. The record therefore carries the
    // current time, 08:59, and not the scheduled 09:00, which is what the time label is checked
    // against below.
    scheduler->executeTask(daily, false);
    settle();
    openPage();
    QTest::mouseClick(page->tabButtons()[1], Qt::LeftButton);
    settle();
    auto rows = page->historyRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->nameLabel()->text(), "限制");
    // The 85 comes from actionValue set above, so this also shows that the value reached the
    // action's message.
    EXPECT_EQ(rows[0]->messageLabel()->text(), "已设置充电限制为 85%");
    EXPECT_EQ(rows[0]->timeLabel()->text(), "03-10 08:59");
    EXPECT_EQ(rows[0]->outcomeLabel()->text(), "成功");
    // The outcome colour is read from the label's palette. The false matches the flag given to
    // windowPalette in openPage(), so both must change together if the page is tested in another
    // appearance.
    EXPECT_EQ(rows[0]->outcomeLabel()->palette().color(QPalette::WindowText), systemGreen(false));
    EXPECT_EQ(rows[0]->badge()->currentColor(), systemGreen(false));

    historyPublications = 0;
    auto* clear = page->findChild<QAbstractButton*>("clearHistory");
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(clear, Qt::LeftButton);
    settle();
    ASSERT_NE(page->confirmation(), nullptr);
    EXPECT_EQ(page->confirmation()->text(), "清除全部执行历史？");
    EXPECT_EQ(page->confirmation()->informativeText(), "将删除所有任务执行记录，此操作不可撤销。");
    buttonWithText(page->confirmation(), "清除历史")->click();
    settle();
    EXPECT_TRUE(scheduler->executionHistory.get().empty());
    EXPECT_EQ(historyPublications, 1);
    EXPECT_TRUE(storedHistory().empty());
    // Clearing the history must leave the task that produced it in the list.
    EXPECT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_TRUE(showsText(page.get(), "暂无执行记录"));
}

TEST_F(AutomationViewTest, CardControls) {
    // The empty name is deliberate: the card then falls back to the name of its action, checked
    // below as 暂停充电.
    add(task("", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    add(task("周", TaskActionType::topUp, TaskRepeatType::weekly, local(2025, 3, 11, 7, 5), false));
    openPage();
    auto cards = page->taskCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0]->titleLabel()->text(), "暂停充电");
    // The task starts on 1 March at 09:00 and repeats daily. At 08:59:30 on 10 March today's run
    // is still to come, so the next run is the same day.
    EXPECT_EQ(cards[0]->nextRunLabel()->text(), "下次执行：03月10日 09:00");
    EXPECT_EQ(cards[1]->clockLabel()->text(), "07:05");
    EXPECT_EQ(cards[1]->repeatLabel()->text(), "每周");
    EXPECT_EQ(cards[1]->nextRunLabel(), nullptr) << "disabled: no next run";
    EXPECT_EQ(cards[1]->badge()->currentColor(), voltaro::window::secondaryLabel(page->palette()));
    EXPECT_EQ(cards[0]->runNowButton()->toolTip(), "立即执行");
    EXPECT_EQ(cards[0]->editButton()->toolTip(), "编辑");
    EXPECT_EQ(cards[0]->deleteButton()->toolTip(), "删除");
    // A disabled task keeps all four controls usable, so it can still be run, edited, deleted or
    // switched on. The casts give the braced list one element type, which the range-for needs to
    // deduce it.
    for (auto* card : cards)
        for (QWidget* control :
             {static_cast<QWidget*>(card->runNowButton()), static_cast<QWidget*>(card->editButton()),
              static_cast<QWidget*>(card->deleteButton()), static_cast<QWidget*>(card->enableSwitch())})
            EXPECT_TRUE(control->isEnabled());

    // The switch does not latch: the click toggles the task, the card shows the list.
    taskPublications = 0;
    QTest::mouseClick(cards[1]->enableSwitch(), Qt::LeftButton);
    EXPECT_FALSE(cards[1]->enableSwitch()->isChecked()) << "back to the task's state until the list changes";
    settle();
    EXPECT_EQ(taskPublications, 1);
    EXPECT_TRUE(scheduler->tasks.get()[1].isEnabled);
    // Fetches the cards again after the list change instead of relying on the pointers taken
    // before it.
    cards = page->taskCards();
    EXPECT_TRUE(cards[1]->enableSwitch()->isChecked());

    // Run now works for any task; delete does not ask.
    QTest::mouseClick(cards[0]->runNowButton(), Qt::LeftButton);
    settle();
    // The click on the first card leaves exactly one record, and its message below is that of the
    // pause action.
    ASSERT_EQ(scheduler->executionHistory.get().size(), 1u);
    EXPECT_EQ(scheduler->executionHistory.get()[0].message, "已暂停充电");
    QTest::mouseClick(page->taskCards()[0]->deleteButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->confirmation(), nullptr);
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_EQ(scheduler->tasks.get()[0].name, "周");
}

TEST_F(AutomationViewTest, NextRunMovesOnWithinAMinuteWhileShownOnly) {
    add(task("", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    openPage();
    ASSERT_EQ(page->taskCards().size(), 1u);
    EXPECT_EQ(page->taskCards()[0]->nextRunLabel()->text(), "下次执行：03月10日 09:00");
    // 08:59:30 plus 31 seconds is 09:00:01, just past today's run, so the label must move to the
    // next day. Thirty seconds would land exactly on the boundary.
    runtime.advance(std::chrono::seconds(31));
    settle();
    EXPECT_EQ(page->taskCards()[0]->nextRunLabel()->text(), "下次执行：03月11日 09:00");
    EXPECT_TRUE(page->model().refreshing());
    // There is no settle() between hiding and the check, so the refresh has to stop as part of the
    // hide itself.
    page->hide();
    EXPECT_FALSE(page->model().refreshing()) << "no timer while hidden";
}

TEST_F(AutomationViewTest, EditorNewTaskCancelAndClose) {
    add(task("旧", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    openPage();
    // A copy of the list, not a reference, so the comparison at the end of each round is with the
    // state before the editor opened.
    const auto before = scheduler->tasks.get();
    // Both ways out of the sheet, the cancel button and the close button, must discard the edits.
    // The second round also shows that a new sheet starts from the defaults again and not from
    // what was typed in the first.
    for (bool useClose : {false, true}) {
        QTest::mouseClick(page->newTaskButton(), Qt::LeftButton);
        settle();
        TaskEditorView* editor = page->editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->isVisible());
        EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
        EXPECT_EQ(editor->size(), QSize(400, 600));
        EXPECT_EQ(editor->titleLabel()->text(), "新建任务");
        EXPECT_EQ(editor->saveButton()->text(), "创建");
        EXPECT_EQ(editor->nameField()->placeholderText(), "输入任务名称（可选）");
        ASSERT_EQ(editor->actionRows().size(), 7u);
        ASSERT_EQ(editor->repeatRows().size(), 8u);
        EXPECT_TRUE(editor->actionRows()[3]->isSelected()) << "设置充电限制 first";
        EXPECT_TRUE(editor->repeatRows()[0]->isSelected()) << "不重复 first";
        // From here the name, action and repeat are all changed, so that leaving the sheet has
        // something to throw away.
        QTest::keyClicks(editor->nameField(), "renamed");
        QTest::mouseClick(editor->actionRows()[4], Qt::LeftButton);
        EXPECT_EQ(editor->valueLabel()->text(), "放电目标");
        // Choosing the discharge action brings in its own starting value of 50. The editor updates
        // at once, without the runtime being run.
        EXPECT_EQ(editor->valueText()->text(), "50%");
        QTest::mouseClick(editor->repeatRows()[7], Qt::LeftButton);
        // The two buttons are cast to a common base so that both branches of the conditional have
        // the same type.
        QTest::mouseClick(useClose ? static_cast<QAbstractButton*>(editor->closeButton())
                                   : static_cast<QAbstractButton*>(editor->cancelButton()),
                          Qt::LeftButton);
        settle();
        EXPECT_EQ(page->editor(), nullptr);
        EXPECT_EQ(scheduler->tasks.get(), before);
    }
}

TEST_F(AutomationViewTest, EditorCreatesAndEdits) {
    auto discharge = task("放电", TaskActionType::dischargeTo, TaskRepeatType::weekly, local(2025, 3, 3, 7, 5));
    // 63 differs from the 50 that a newly chosen discharge action starts with, so an editor that
    // reset the value on loading would be caught.
    discharge.actionValue = 63;
    add(discharge);
    openPage();

    QTest::mouseClick(page->taskCards()[0]->editButton(), Qt::LeftButton);
    settle();
    TaskEditorView* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->titleLabel()->text(), "编辑任务");
    EXPECT_EQ(editor->saveButton()->text(), "保存");
    EXPECT_EQ(editor->nameField()->text(), "放电");
    EXPECT_TRUE(editor->actionRows()[4]->isSelected());
    // Row 4 is the weekly repeat of the loaded task; the action row with the same index is its
    // discharge action. The checks depend on the order of the rows, so reordering them means
    // changing these indexes.
    EXPECT_TRUE(editor->repeatRows()[4]->isSelected());
    EXPECT_TRUE(editor->valueSection()->isVisibleTo(editor));
    EXPECT_EQ(editor->valueText()->text(), "63%") << "loaded, not reset by the action choice";
    EXPECT_EQ(editor->slider()->minimum(), 20);
    EXPECT_EQ(editor->slider()->maximum(), 100);
    EXPECT_EQ(editor->timePicker()->time(), QTime(7, 5));
    EXPECT_TRUE(editor->enableSwitch()->isChecked());
    // Saves without touching anything. The comparison below covers the task as a whole, so a field
    // lost or altered between loading and saving shows up if the task's equality includes it.
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->editor(), nullptr);
    ASSERT_EQ(scheduler->tasks.get().size(), 1u);
    EXPECT_EQ(scheduler->tasks.get()[0], discharge) << "saved unchanged";

    QTest::mouseClick(page->newTaskButton(), Qt::LeftButton);
    settle();
    editor = page->editor();
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->actionRows()[1], Qt::LeftButton);
    // Pausing takes no value, so the value section disappears when that action is chosen.
    EXPECT_FALSE(editor->valueSection()->isVisibleTo(editor));
    editor->timePicker()->setTime(QTime(21, 30));
    QTest::mouseClick(editor->repeatRows()[1], Qt::LeftButton);
    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(scheduler->tasks.get().size(), 2u);
    const auto& made = scheduler->tasks.get()[1];
    EXPECT_EQ(made.actionType, TaskActionType::pauseCharging);
    EXPECT_EQ(made.repeatType, TaskRepeatType::daily);
    // A new task starts from the current time, 10 March 08:59:30. Setting the picker to 21:30
    // replaces hours and minutes, giving 21:30:30 on the same date.
    EXPECT_EQ(made.time, local(2025, 3, 10, 21, 30, 30)) << "the picker keeps the date and seconds";
    EXPECT_EQ(page->taskCards().size(), 2u);
}

// The Shortcuts page.
class ShortcutsViewTest : public ::testing::Test {
protected:
    void SetUp() override { voltaro::testing::guiApplication(); }
    // The two callbacks capture the fixture and read accept and version when they are called, not
    // when the view is built. A test can therefore change the answer between two presses, and the
    // view must not outlive the fixture.
    std::unique_ptr<ShortcutsSettingsView> build() {
        auto view = std::make_unique<ShortcutsSettingsView>(
            [this](const std::string& url) {
                opened.push_back(url);
                return accept;
            },
            [this] { return version; }, icons);
        view->resize(720, 900);
        view->show();
        return view;
    }
    platform::qt::IconProvider icons;
    // The default is a system with Shortcuts support; the test for an older system overrides it
    // before calling build().
    platform::OperatingSystemVersion version{14, 5, 0};
    // Opening fails unless a test sets this to true.
    bool accept = false;
    // Each address the view asks to open, in order, including the ones that were refused.
    std::vector<std::string> opened;
};

TEST_F(ShortcutsViewTest, SixteenEntriesWithFifteenDividersOnMacOS14) {
    auto view = build();
    EXPECT_EQ(view->windowTitle(), "捷径");
    EXPECT_TRUE(view->listShown());
    EXPECT_FALSE(view->unsupportedShown());
    // Stops the test on a wrong count, before the loop below indexes into the titles. The loop
    // then checks that they follow the order of the table.
    ASSERT_EQ(view->entryTitles().size(), 16u);
    for (std::size_t i = 0; i < kShortcutEntries.size(); ++i)
        EXPECT_EQ(view->entryTitles()[i]->text(), kShortcutEntries[i].title);
    // Dividers stand between entries and not after the last, so sixteen entries need fifteen.
    EXPECT_EQ(view->dividerCount(), 15);
    EXPECT_TRUE(showsText(
        view.get(), "以下动作已注册到系统「快捷指令」，可以在快捷指令 App 里拖入自动化、绑定到 Siri，或放到菜单栏。"));
    EXPECT_TRUE(showsText(view.get(), "快捷指令"));
    EXPECT_TRUE(showsText(view.get(), "可用动作"));
    EXPECT_TRUE(view->openButton()->isVisible());
    EXPECT_EQ(view->openButton()->text(), "打开快捷指令");
    EXPECT_FALSE(view->failureShown()) << "built with the failure text hidden";
}

TEST_F(ShortcutsViewTest, MacOS12ExplainsInBothCardsAndKeepsTheButton) {
    // Set before build(), so the view gets the old version even if it asks during construction.
    version = {12, 7, 0};
    auto view = build();
    EXPECT_FALSE(view->listShown());
    EXPECT_TRUE(view->unsupportedShown());
    EXPECT_TRUE(showsText(view.get(), "「快捷指令」集成需要 macOS 13 或更高版本，当前系统版本下不可用。"));
    EXPECT_TRUE(showsText(view.get(), "当前系统不支持。"));
    // The open button remains even where the list of actions is replaced by the explanation.
    EXPECT_TRUE(view->openButton()->isVisible());
}

TEST_F(ShortcutsViewTest, FailedOpenShowsTheOrangeTextUntilTheNextPress) {
    auto view = build();
    QTest::mouseClick(view->openButton(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"shortcuts://"});
    EXPECT_TRUE(view->failureShown());
    EXPECT_EQ(view->failureLabel()->text(), "无法打开「快捷指令」，请手动从「应用程序」文件夹启动。");
    EXPECT_EQ(view->failureLabel()->palette().color(QPalette::WindowText), systemOrange(false));
    // Takes effect on the view that already exists, because its callback reads this member at each
    // press.
    accept = true;
    QTest::mouseClick(view->openButton(), Qt::LeftButton);
    EXPECT_FALSE(view->failureShown());
    EXPECT_EQ(opened.size(), 2u);
    // A second view, built while the first is still alive, starts without the failure text.
    auto again = build();
    EXPECT_FALSE(again->failureShown());
}

TEST(AutomationSymbols, EverySymbolThePagesNameIsDrawn) {
    voltaro::testing::guiApplication();
    platform::qt::IconProvider icons;
    // Symbols written out by hand, completed below from the action types and the shortcut table. A
    // new entry in those tables is covered by itself; a symbol used elsewhere on the pages has to
    // be added to this list.
    std::vector<std::string> names = {"doc.on.doc",
                                      "trash",
                                      "plus.circle.fill",
                                      "timer",
                                      "clock",
                                      "play.fill",
                                      "pencil",
                                      "checkmark",
                                      "xmark.circle.fill",
                                      "bolt.horizontal.circle",
                                      "list.bullet",
                                      "arrow.up.forward.app"};
    for (auto action : voltaro::automation::kAllTaskActionTypes)
        names.emplace_back(voltaro::automation::iconName(action));
    for (const auto& entry : kShortcutEntries) names.emplace_back(entry.symbol);
    for (const auto& name : names) {
        EXPECT_TRUE(icons.has(QString::fromStdString(name))) << name;
        // Knowing the name is not enough: the symbol must also produce an image at 14.
        EXPECT_FALSE(icons.image(QString::fromStdString(name), 14, Qt::black).isNull()) << name;
    }
}

// The window builds the two pages from its sections.
class AutomationInTheWindow : public ::testing::Test, protected voltaro::window::testing::WindowGround {
protected:
    // Built by a lambda that runs during member initialisation. It uses the runtime of
    // WindowGround, which exists by then because base classes are constructed before members. The
    // charge control and notification centre are empty pointers and printed lines are dropped, so
    // this scheduler has no device or notifications to act on.
    std::shared_ptr<TaskScheduler> scheduler = [this] {
        TaskScheduler::Environment env;
        env.chargeControl = [] { return std::shared_ptr<voltaro::automation::ChargeControl>(); };
        env.catchUpAllowed = [] { return true; };
        env.notificationCenter = [] { return std::shared_ptr<platform::UserNotificationCenter>(); };
        env.printLine = [](const std::string&) {};
        return TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    }();
    // Builds the window as a whole, with the scheduler added to a copy of the services. The first
    // section is read from the defaults here, so a test that wants a particular one must store its
    // key before calling this.
    std::unique_ptr<voltaro::window::MainContentView> open() {
        using namespace voltaro::window;
        WindowServices withScheduler = services();
        withScheduler.taskScheduler = scheduler;
        auto first = firstSection(platform::UserDefaults::standard().string(kDebugSectionKey));
        auto view = std::make_unique<MainContentView>(withScheduler, environment, makeWindowPages(), first);
        view->resize(920, 640);
        view->show();
        runtime.runUntilIdle();
        return view;
    }
};

TEST_F(AutomationInTheWindow, DebugSectionOpensTheShortcutsPageWithoutASidebarRow) {
    ASSERT_TRUE(platform::UserDefaults::standard().set(voltaro::window::kDebugSectionKey, std::string("捷径")).ok());
    auto view = open();
    EXPECT_EQ(view->selectedSection(), voltaro::window::SidebarSection::shortcuts);
    // Converts to false when no row is selected. The section is open although the sidebar has
    // nothing to highlight, while schedule below does have a row.
    EXPECT_FALSE(view->selectedRow());
    // The cast doubles as the check of the page type, as it gives null for another kind of page.
    auto* shortcuts = dynamic_cast<ShortcutsSettingsView*>(view->currentPage());
    ASSERT_NE(shortcuts, nullptr);
    EXPECT_FALSE(shortcuts->failureShown());

    view->select(voltaro::window::SidebarSection::schedule);
    runtime.runUntilIdle();
    auto* automation = dynamic_cast<AutomationView*>(view->currentPage());
    ASSERT_NE(automation, nullptr);
    EXPECT_EQ(view->selectedRow(), voltaro::window::SidebarSection::schedule);
    EXPECT_TRUE(automation->model().refreshing()) << "shown: its minute refresh runs";

    view->select(voltaro::window::SidebarSection::shortcuts);
    runtime.runUntilIdle();
    // Fetched again because the earlier pointer belonged to the page shown before the switch to
    // schedule and must not be used any more.
    shortcuts = dynamic_cast<ShortcutsSettingsView*>(view->currentPage());
    ASSERT_NE(shortcuts, nullptr) << "built afresh on each visit";
    EXPECT_FALSE(shortcuts->failureShown());
}

TEST_F(AutomationViewTest, ARefreshKeepsTheScrolledPlace) {
    // Twelve cards are more than the 640-high page can show, which gives the scroll bar something
    // to scroll.
    for (int i = 0; i < 12; ++i)
        add(task("任务 " + std::to_string(i), TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    openPage();
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // Without this the test could pass for the wrong reason: setValue clamps to the maximum, so a
    // shorter page would not really stand at 200.
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(200);
    runtime.advance(std::chrono::seconds(31));  // the minute refresh rebuilds the cards
    settle();
    EXPECT_EQ(bar->value(), 200);
    QTest::mouseClick(page->tabButtons()[1], Qt::LeftButton);
    settle();
    EXPECT_EQ(bar->value(), 0) << "another tab starts at the top";
}

namespace {

// Makes records in newest-first order: record i ran i minutes before the given time, so number
// 2999 lies 49 hours and 59 minutes back. Even indexes succeed and odd ones fail, which lets a
// test tell neighbouring rows apart by their outcome.
std::vector<TaskExecutionRecord> manyRecords(std::size_t count, Date at) {
    std::vector<TaskExecutionRecord> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        records[i].taskName = "任务 " + std::to_string(i);
        records[i].message = "已暂停充电";
        records[i].success = i % 2 == 0;
        records[i].executedTime = records[i].scheduledTime = at - std::chrono::minutes(i);
    }
    return records;
}

}  // namespace

TEST_F(AutomationViewTest, ChangesUpdateTheRowsInPlaceAndTheMinuteOnlyTheNextRunLines) {
    add(task("早", TaskActionType::pauseCharging, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    add(task("晚", TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 21, 0)));
    openPage();
    auto cards = page->taskCards();
    ASSERT_EQ(cards.size(), 2u);
    // Keeps the label's address as well as the card's, since a card could survive a change and
    // still have its contents rebuilt.
    const QLabel* title = cards[1]->titleLabel();

    // Another task's switch: the same two cards, the changed one showing the change.
    QTest::mouseClick(cards[0]->enableSwitch(), Qt::LeftButton);
    settle();
    auto after = page->taskCards();
    ASSERT_EQ(after.size(), 2u);
    // Compares addresses, not contents: the page must update the existing widgets instead of
    // creating equal new ones.
    EXPECT_EQ(after[0], cards[0]);
    EXPECT_EQ(after[1], cards[1]);
    EXPECT_FALSE(after[0]->enableSwitch()->isChecked());
    // A disabled task has no next-run line at all, so the accessor gives null until the task is
    // switched on again below.
    EXPECT_EQ(after[0]->nextRunLabel(), nullptr);
    EXPECT_EQ(after[1]->titleLabel(), title);

    // The minute tick at 09:00: the next-run line moves on, in the card that was there.
    ASSERT_NE(after[1]->nextRunLabel(), nullptr);
    EXPECT_EQ(after[1]->nextRunLabel()->text(), "下次执行：03月10日 21:00");
    QTest::mouseClick(after[0]->enableSwitch(), Qt::LeftButton);
    settle();
    EXPECT_EQ(page->taskCards()[0]->nextRunLabel()->text(), "下次执行：03月10日 09:00");
    runtime.advance(std::chrono::seconds(31));
    settle();
    // The first card has now been through two toggles and a minute refresh and is still the same
    // widget.
    EXPECT_EQ(page->taskCards()[0], cards[0]);
    EXPECT_EQ(page->taskCards()[0]->nextRunLabel()->text(), "下次执行：03月11日 09:00");

    // A deleted task takes only its own card.
    scheduler->deleteTask(scheduler->tasks.get()[0]);
    settle();
    ASSERT_EQ(page->taskCards().size(), 1u);
    // The remaining card moves from index 1 to index 0 but stays the same widget, so rows follow
    // their task and not their position.
    EXPECT_EQ(page->taskCards()[0], cards[1]);
    EXPECT_EQ(page->taskCards()[0]->titleLabel()->text(), "晚");
}

TEST_F(AutomationViewTest, ThousandsOfRunsBuildOnlyTheRowsInView) {
    // Assigns the list directly, which fills the history without running three thousand tasks.
    scheduler->executionHistory = manyRecords(3000, now());
    settle();
    openPage();
    QTest::mouseClick(page->tabButtons()[1], Qt::LeftButton);
    settle();
    auto rows = page->historyRows();
    ASSERT_FALSE(rows.empty());
    // A loose upper bound, so small changes in row height do not break the test while building the
    // whole list does.
    EXPECT_LT(rows.size(), 40u) << "a screenful, not 3000";
    EXPECT_EQ(rows[0]->nameLabel()->text(), "任务 0");
    EXPECT_EQ(rows[0]->outcomeLabel()->text(), "成功");
    EXPECT_EQ(rows[1]->outcomeLabel()->text(), "失败");

    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // Scrolling changes which rows are needed, so the runtime is run before the rows are fetched
    // again.
    bar->setValue(bar->maximum());
    settle();
    rows = page->historyRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.size(), 40u);
    EXPECT_EQ(rows.back()->nameLabel()->text(), "任务 2999") << "the last run at the bottom";
    // The page may hold rows a little outside the visible area, so being in the list does not
    // prove being seen. Both the viewport and the row's centre are mapped to global coordinates to
    // make them comparable.
    const QRect view(page->scrollArea()->viewport()->mapToGlobal(QPoint(0, 0)), page->scrollArea()->viewport()->size());
    EXPECT_TRUE(view.contains(rows.back()->mapToGlobal(rows.back()->rect().center()))) << "and it is in view";

    // A new run lands on top; the rows in view at the bottom stay as they were.
    auto* bottom = rows.back();
    // Works on a copy and assigns it back once, so the page sees a single change with the new
    // record already in place.
    auto more = scheduler->executionHistory.get();
    more.insert(more.begin(), manyRecords(1, now() + std::chrono::minutes(1))[0]);
    more[0].taskName = "最新";
    scheduler->executionHistory = more;
    settle();
    // The record's index went from 2999 to 3000, yet its row must be the same widget, so rows in
    // view are matched by record and not by index.
    EXPECT_EQ(page->historyRows().back(), bottom);
    EXPECT_EQ(page->historyRows().back()->nameLabel()->text(), "任务 2999");
    bar->setValue(0);
    settle();
    EXPECT_EQ(page->historyRows()[0]->nameLabel()->text(), "最新");
}

TEST_F(AutomationViewTest, SwitchingFromAFullTaskListToAFullHistoryShowsItsRows) {
    for (int i = 0; i < 100; ++i)
        scheduler->addTask(
            task("任务 " + std::to_string(i), TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    scheduler->executionHistory = manyRecords(3000, now());
    settle();
    openPage();
    EXPECT_FALSE(page->taskCards().empty());
    // Switches the tab through the model instead of a click, from a list of a hundred tasks to one
    // of three thousand runs.
    page->model().selectTab(AutomationTab::history);
    settle();
    EXPECT_TRUE(page->taskCards().empty()) << "the other tab's rows are not shown";
    auto rows = page->historyRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]->nameLabel()->text(), "任务 0");
    // Being built is not enough; the row must not sit under a container left hidden by the switch.
    EXPECT_TRUE(rows[0]->isVisibleTo(page.get()));
    // Goes back as well, since the task cards have to return after their rows were taken away.
    page->model().selectTab(AutomationTab::tasks);
    settle();
    ASSERT_FALSE(page->taskCards().empty());
    EXPECT_EQ(page->taskCards()[0]->titleLabel()->text(), "任务 0");
}

TEST_F(AutomationViewTest, AtTheTaskBoundNothingMoreIsAddedAndTheNoticeSaysWhy) {
    // Fills the list exactly to the scheduler's own limit, so the test follows if that constant
    // changes.
    for (std::size_t i = 0; i < TaskScheduler::kMaxTasks; ++i)
        scheduler->addTask(
            task("任务 " + std::to_string(i), TaskActionType::topUp, TaskRepeatType::daily, local(2025, 3, 1, 9, 0)));
    settle();
    openPage();
    EXPECT_LT(page->taskCards().size(), 40u) << "a screenful of cards";
    // The notice is checked for null first because its visibility and text are read through the
    // pointer.
    ASSERT_NE(page->taskLimitNotice(), nullptr);
    EXPECT_TRUE(page->taskLimitNotice()->isVisible());
    EXPECT_EQ(page->taskLimitNotice()->text(), QString::fromUtf8(voltaro::automation::kTaskLimitText));
    EXPECT_FALSE(page->newTaskButton()->isEnabled());
    EXPECT_FALSE(page->presetsButton()->isEnabled());

    QTest::mouseClick(page->taskCards()[0]->deleteButton(), Qt::LeftButton);
    settle();
    // One deletion brings the count below the limit, which hides the notice and enables the
    // new-task button again.
    EXPECT_FALSE(page->taskLimitNotice()->isVisible());
    EXPECT_TRUE(page->newTaskButton()->isEnabled());
    // The first task is gone, so the next one has moved to the top.
    EXPECT_EQ(page->taskCards()[0]->titleLabel()->text(), "任务 1");
}
