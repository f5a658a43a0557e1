/*
 * Renders the automation and Shortcuts pages to image files, first in the light look and then in
 * the dark. One scheduler on a recording charge control and a recording notification center serves
 * all the automation shots: its `tasks` and `executionHistory` are swapped to set each scene, and
 * a fresh page or editor is built on them. Work runs on the virtual runtime, so `runUntilIdle`
 * stands between a change of the lists, tab or question and the grab that should show it.
 * `onWindowBackground` turns a page into an image, while editors and message boxes are grabbed
 * directly.
 */
#include "tests/menubar/shot_sets.h"

#include <QMessageBox>

#include <QScrollArea>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "app/core/settings_manager.h"
#include "app/window/automation/automation_page_view.h"
#include "app/window/automation/shortcuts_page_view.h"
#include "app/window/automation/task_editor_view.h"
#include "app/window/widgets/window_palette.h"
#include "platform/calendar.h"
#include "platform/qt/icon_provider.h"
#include "platform/runtime.h"
#include "platform/user_notifications.h"
#include "tests/automation/recording_charge_control.h"
#include "tests/menubar/shot_files.h"

namespace voltaro::window::testing {

namespace {

using namespace voltaro::window::automation;
namespace engine = voltaro::automation;
namespace cal = platform::calendar;

// The detail column of the window beside its sidebar.
constexpr int kPageWidth = 720;
// The least height of a page shot; a `whole` shot may be taller.
constexpr int kPageHeight = 640;

// One zone for the shots, whatever the machine's: the dates on the cards are fixed.
class ShotZone {
public:
    // `setenv` changes only the environment; `tzset` makes the C library take the new zone up. The
    // old value is copied into a string first, because `setenv` may invalidate the pointer from
    // `getenv`.
    ShotZone() {
        if (const char* tz = std::getenv("TZ")) m_old = tz;
        ::setenv("TZ", "Asia/Shanghai", 1);
        ::tzset();
    }
    ~ShotZone() {
        if (m_old.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", m_old.c_str(), 1);
        ::tzset();
    }

private:
    std::string m_old;
};

// `time` carries both the date and the time of day. Fields not set here keep the defaults of
// `ScheduledTask`.
engine::ScheduledTask shotTask(std::string name, TaskActionType action, std::int64_t value, TaskRepeatType repeat,
                               engine::Date time, bool enabled, engine::Date created) {
    engine::ScheduledTask task;
    task.name = std::move(name);
    task.actionType = action;
    task.actionValue = value;
    task.repeatType = repeat;
    task.time = time;
    task.isEnabled = enabled;
    task.createdAt = created;
    return task;
}

// The scheduled and the executed time are both `at`, so a record reads as a run that started on
// time, whether it succeeded or failed.
engine::TaskExecutionRecord shotRecord(std::string name, TaskActionType action, engine::Date at, bool success,
                                       std::string message) {
    engine::TaskExecutionRecord record;
    record.taskName = std::move(name);
    record.actionType = action;
    record.scheduledTime = at;
    record.executedTime = at;
    record.success = success;
    record.message = std::move(message);
    return record;
}

// The page on the window's background; `whole`: as tall as its scrolled content, so nothing
// below the fold is left out.
QImage onWindowBackground(QWidget& page, bool dark, bool whole = false) {
    QWidget host;
    // Child widgets inherit the palette, so the page takes its light or dark look from `host` once
    // it is parented to it.
    host.setPalette(windowPalette(dark, QColor(0, 122, 255)));
    host.setAutoFillBackground(true);
    int height = kPageHeight;
    if (whole) {
        // A page without a scroll area keeps the standard height even when `whole` is asked for.
        if (auto* scroll = page.findChild<QScrollArea*>(); scroll && scroll->widget()) {
            QWidget* content = scroll->widget();
            // Wrapped text makes the height depend on the width, so the content is asked for its
            // height at nearly the page's width where it supports that. A needed height of 900
            // gives an image 904 high, while 500 stays at 640.
            const int needed =
                content->hasHeightForWidth() ? content->heightForWidth(kPageWidth - 20) : content->sizeHint().height();
            height = std::max(height, needed + 4);
        }
    }
    host.resize(kPageWidth, height);
    page.setParent(&host);
    page.setGeometry(0, 0, kPageWidth, height);
    host.show();
    QImage image = host.grab().toImage();
    // The page belongs to the caller, often as a local variable. Left as a child, it would be
    // deleted by `host` on return and destroyed again by its owner. Detached, it can also be shot
    // a second time, as the tasks and history shots do.
    page.setParent(nullptr);
    return image;
}

}  // namespace

// Returns true only if every shot was saved. A failed save doesn't stop the run, but a
// confirmation that never appears ends it at once with false.
bool renderAutomationShots(const QString& dir, platform::VirtualRuntime& runtime, core::SettingsManager& settings) {
    ShotZone zone;
    // Kept so that the runtime's clock can be put back after the last shot.
    const engine::Date wallBefore = runtime.wallNow();
    const engine::Date now = *cal::composeLenient(2025, 3, 10, 10, 0);  // a Monday
    runtime.virtualClock().setWallNow(now);
    // 480 hours before `now`, which is 18 February at 10:00.
    const engine::Date created = now - std::chrono::hours(24 * 20);

    auto control = std::make_shared<voltaro::test::RecordingChargeControl>();
    auto center = std::make_shared<platform::RecordingUserNotificationCenter>(runtime.main());
    TaskScheduler::Environment env;
    // The lambda holds its own `shared_ptr`, so the control lives as long as the environment that
    // hands it out.
    env.chargeControl = [control]() -> std::shared_ptr<engine::ChargeControl> { return control; };
    env.catchUpAllowed = [] { return true; };
    env.notificationCenter = [center]() -> std::shared_ptr<platform::UserNotificationCenter> { return center; };
    env.printLine = [](const std::string&) {};
    auto scheduler = TaskScheduler::create(runtime, platform::UserDefaults::standard(), std::move(env));
    // The scheduler works on the standard defaults, so both lists are emptied whatever `create`
    // left in them.
    scheduler->tasks = std::vector<engine::ScheduledTask>{};
    scheduler->executionHistory = std::vector<engine::TaskExecutionRecord>{};
    runtime.runUntilIdle();

    platform::qt::IconProvider icons;
    bool ok = true;
    for (bool dark : {false, true}) {
        const QString look = dark ? "-dark" : "-light";
        // Needed for the second pass: the light pass ends with its three tasks and two records
        // still in place, and the next shot is of an empty page.
        scheduler->tasks = std::vector<engine::ScheduledTask>{};
        scheduler->executionHistory = std::vector<engine::TaskExecutionRecord>{};
        {
            AutomationView page(runtime, *scheduler, settings, icons);
            runtime.runUntilIdle();
            ok &= voltaro::testing::saveShot(onWindowBackground(page, dark), dir, "main-automation-empty" + look);
        }

        // Around the fixed `now` these are three different cases: a weekly task due in a week, a
        // disabled daily task without a name, and a one-time task still enabled 19 hours after its
        // time.
        scheduler->tasks = std::vector<engine::ScheduledTask>{
            shotTask("周一早晨充满", TaskActionType::topUp, 100, TaskRepeatType::weekly,
                     *cal::composeLenient(2025, 3, 17, 7, 0), true, created),
            shotTask("", TaskActionType::pauseCharging, 80, TaskRepeatType::daily,
                     *cal::composeLenient(2025, 3, 1, 22, 30), false, created),
            shotTask("下午放电", TaskActionType::dischargeTo, 50, TaskRepeatType::none,
                     *cal::composeLenient(2025, 3, 9, 15, 0), true, created),
        };
        // One success two hours before `now` and one failure on the previous day, so the history
        // shows both outcomes and two dates.
        scheduler->executionHistory = std::vector<engine::TaskExecutionRecord>{
            shotRecord("恢复充电限制 80%（每日 08:00）", TaskActionType::setChargeLimit,
                       *cal::composeLenient(2025, 3, 10, 8, 0), true, "已设置充电限制为 80%"),
            shotRecord("启用低电量", TaskActionType::enableLowPower, *cal::composeLenient(2025, 3, 9, 23, 0), false,
                       "未连接到 Helper"),
        };
        {
            AutomationView page(runtime, *scheduler, settings, icons);
            runtime.runUntilIdle();
            ok &= voltaro::testing::saveShot(onWindowBackground(page, dark), dir, "main-automation-tasks" + look);
            page.model().selectTab(AutomationTab::history);
            runtime.runUntilIdle();
            ok &= voltaro::testing::saveShot(onWindowBackground(page, dark), dir, "main-automation-history" + look);
        }

        // The sheet and the questions take the look of the page they are opened from.
        QWidget opener;
        // `opener` is never shown; it only passes its palette on. It is declared before the
        // editors and pages that take it as parent, so it outlives them.
        opener.setPalette(windowPalette(dark, QColor(0, 122, 255)));
        {
            TaskEditorView editor(
                runtime, *scheduler, std::nullopt, [] {}, icons, &opener);
            editor.show();
            ok &= voltaro::testing::saveShot(editor.grab().toImage(), dir, "main-automation-editor-new" + look);
        }
        {
            // A copy of the one-time discharge task. Changing 50 to 35 affects only the editor's
            // input, and the scheduler's list keeps 50.
            auto editing = scheduler->tasks.get()[2];
            editing.actionValue = 35;
            TaskEditorView editor(
                runtime, *scheduler, editing, [] {}, icons, &opener);
            editor.show();
            ok &= voltaro::testing::saveShot(editor.grab().toImage(), dir, "main-automation-editor-edit" + look);
        }
        for (bool history : {false, true}) {
            AutomationView page(runtime, *scheduler, settings, icons, &opener);
            runtime.runUntilIdle();
            if (history)
                page.model().requestClearHistory();
            else
                page.model().requestDeleteAll();
            runtime.runUntilIdle();
            QMessageBox* box = page.confirmation();
            // Without a box there is nothing to grab.
            if (!box) return false;
            ok &= voltaro::testing::saveShot(box->grab().toImage(), dir,
                                             QString(history ? "main-automation-clear-history-confirmation"
                                                             : "main-automation-delete-all-confirmation") +
                                                 look);
            // Closes the question by rejecting it, before its page goes out of scope. The tasks
            // and records are read again for the later shots.
            box->reject();
            runtime.runUntilIdle();
        }

        for (int major : {14, 12}) {
            ShortcutsSettingsView page([](const std::string&) { return true; },
                                       [major] {
                                           return platform::OperatingSystemVersion{major, 0, 0};
                                       },
                                       icons);
            ok &= voltaro::testing::saveShot(onWindowBackground(page, dark, true), dir,
                                             QString("main-shortcuts-macos%1").arg(major) + look);
        }
        {
            // The callback reports that opening failed. The failure exists only after
            // `openShortcutsApp` has been called, and `refresh` then brings it onto the page.
            ShortcutsSettingsView page([](const std::string&) { return false; },
                                       [] {
                                           return platform::OperatingSystemVersion{14, 0, 0};
                                       },
                                       icons);
            page.model().openShortcutsApp();
            page.refresh();
            ok &= voltaro::testing::saveShot(onWindowBackground(page, dark, true), dir,
                                             "main-shortcuts-open-failed" + look);
        }
        // At the task bound, with a long history: a screenful of rows, and the bound's notice.
        {
            // Copies, not references: the lists are replaced below and put back from these at the
            // end of the block.
            const auto shownTasks = scheduler->tasks.get();
            const auto shownRuns = scheduler->executionHistory.get();
            std::vector<engine::ScheduledTask> many;
            // The remainders vary the rows: index 7 gets action 0, repeat 7 and 8 March, and is
            // enabled; index 10 is disabled, as is every fifth. Days stay within 1 to 28.
            for (std::size_t i = 0; i < TaskScheduler::kMaxTasks; ++i)
                many.push_back(shotTask("任务 " + std::to_string(i + 1), engine::kAllTaskActionTypes[i % 7], 80,
                                        engine::kAllTaskRepeatTypes[i % 8],
                                        *cal::composeLenient(2025, 3, 1 + static_cast<int>(i % 28), 7, 30), i % 5 != 0,
                                        created));
            std::vector<engine::TaskExecutionRecord> runs;
            // Newest first, seven minutes apart, so 3000 records reach back about two weeks. Every
            // fourth one, starting with the first, is a failure and carries the matching message.
            for (int i = 0; i < 3000; ++i)
                runs.push_back(shotRecord("任务 " + std::to_string(i % 300 + 1), engine::kAllTaskActionTypes[i % 7],
                                          now - std::chrono::minutes(7 * i), i % 4 != 0,
                                          i % 4 != 0 ? "已暂停充电" : "特权帮助程序未连接"));
            scheduler->tasks = many;
            scheduler->executionHistory = runs;
            runtime.runUntilIdle();
            AutomationView page(runtime, *scheduler, settings, icons);
            runtime.runUntilIdle();
            ok &= voltaro::testing::saveShot(onWindowBackground(page, dark), dir, "main-automation-bound" + look);
            page.model().selectTab(AutomationTab::history);
            runtime.runUntilIdle();
            ok &=
                voltaro::testing::saveShot(onWindowBackground(page, dark), dir, "main-automation-long-history" + look);
            scheduler->tasks = shownTasks;
            scheduler->executionHistory = shownRuns;
            runtime.runUntilIdle();
        }
    }
    scheduler->tasks = std::vector<engine::ScheduledTask>{};
    scheduler->executionHistory = std::vector<engine::TaskExecutionRecord>{};
    // The scheduler goes before the clock is set back, so it never sees the wall time jump.
    scheduler.reset();
    runtime.runUntilIdle();
    runtime.virtualClock().setWallNow(wallBefore);
    return ok;
}

}  // namespace voltaro::window::testing
