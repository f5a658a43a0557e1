#pragma once
// The automation page without a display: its two tabs, which task actions the tab bar shows and
// when "全部清除" is enabled, the five presets and how one becomes a task, the two
// confirmations and what their buttons do, and the editor sheet's flags. The page keeps no list
// of its own: every read and change goes to the task scheduler and the settings store.
//
// While the page is shown it keeps one refresh, at each full minute of the wall clock, so the
// cards' next-run lines move on after an occurrence passes; none while it is hidden.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/automation/task_scheduler.h"
#include "app/core/setting.h"
#include "platform/runtime.h"

namespace voltaro::window::automation {

using voltaro::automation::Date;
using voltaro::automation::ScheduledTask;
using voltaro::automation::TaskActionType;
using voltaro::automation::TaskExecutionRecord;
using voltaro::automation::TaskRepeatType;
using voltaro::automation::TaskScheduler;

inline constexpr const char* kAutomationTitle = "自动化";

enum class AutomationTab { tasks, history };
inline constexpr std::array kAllAutomationTabs = {AutomationTab::tasks, AutomationTab::history};
// The raw value, which is also the tab's text.
std::string_view tabText(AutomationTab tab);

struct TaskTemplate {
    std::string name;
    TaskActionType actionType = TaskActionType::setChargeLimit;
    int actionValue = 0;
    int hour = 0;
    int minute = 0;
    TaskRepeatType repeatType = TaskRepeatType::none;
    // Calendar weekday (1 = Sunday ... 7 = Saturday) the first date walks forward to.
    std::optional<int> weekday;
    // Day of the month the first date is put on (the next such day at the clock time).
    std::optional<int> dayOfMonth;

    // A new enabled task made at `now`.
    ScheduledTask makeTask(Date now) const;
    static const std::vector<TaskTemplate>& presets();
};

struct Confirmation {
    const char* title;
    const char* message;
    const char* destructiveButton;
    const char* cancelButton;
};
inline constexpr Confirmation kDeleteAllConfirmation{
    "删除全部任务？", "将删除所有定时任务（含已停用的），此操作不可撤销。", "全部删除", "取消"};
inline constexpr Confirmation kClearHistoryConfirmation{"清除全部执行历史？",
                                                        "将删除所有任务执行记录，此操作不可撤销。", "清除历史", "取消"};

// The page's fixed texts.
namespace texts {
inline constexpr const char* kPresets = "模板";
inline constexpr const char* kDeleteAll = "全部清除";
inline constexpr const char* kNewTask = "新建任务";
inline constexpr const char* kCatchUpTitle = "自动补做未完成的任务";
inline constexpr const char* kCatchUpSubtitle = "启用后，睡眠或关机期间错过执行的任务，会在下次唤醒时自动补上。";
inline constexpr const char* kCatchUpNote = "关闭时，只有在开机状态下刚好到点才会执行，漏过就不再补。";
inline constexpr const char* kNoTasks = "暂无定时任务";
inline constexpr const char* kNoTasksHint = "点击右上角「新建任务」创建你的第一个自动化任务";
inline constexpr const char* kCreateTask = "创建任务";
inline constexpr const char* kClearHistory = "清除历史";
inline constexpr const char* kNoHistory = "暂无执行记录";
inline constexpr const char* kNoHistoryHint = "任务执行后会在这里显示记录";
}  // namespace texts

// What changed since the page was last told, so it redoes only that.
enum class PageChange : unsigned {
    tasks = 1,    // the task list
    history = 2,  // the run history
    minute = 4,   // the wall clock passed a full minute: the next-run lines
    page = 8,     // the tab, the sheet, a confirmation, the catch-up setting
};
inline constexpr unsigned kAllPageChanges = 15;

class AutomationPageModel {
public:
    AutomationPageModel(platform::Runtime& runtime, TaskScheduler& scheduler, core::Setting<bool>& autoCatchUp);
    ~AutomationPageModel();
    AutomationPageModel(const AutomationPageModel&) = delete;
    AutomationPageModel& operator=(const AutomationPageModel&) = delete;

    // Called on the main queue whenever the tasks, the history or the catch-up setting change,
    // and at each full minute while shown, with what changed.
    void setOnChange(std::function<void(PageChange)> onChange) { m_onChange = std::move(onChange); }

    AutomationTab selectedTab() const { return m_selectedTab; }
    void selectTab(AutomationTab tab);
    // "模板", "全部清除" and "新建任务" only on the tasks tab.
    bool showsTaskActions() const { return m_selectedTab == AutomationTab::tasks; }
    bool deleteAllEnabled() const { return !tasks().empty(); }

    const std::vector<ScheduledTask>& tasks() const { return m_scheduler.tasks.get(); }
    const std::vector<TaskExecutionRecord>& history() const { return m_scheduler.executionHistory.get(); }
    Date now() const { return m_runtime.wallNow(); }

    bool catchUpEnabled() const { return m_autoCatchUp.get(); }
    void setCatchUpEnabled(bool on) { m_autoCatchUp.set(on); }
    core::Setting<bool>& catchUpSetting() { return m_autoCatchUp; }

    // Appends the preset's task (one change of the list) and saves once.
    void choosePreset(std::size_t index);

    bool showClearAllConfirmation() const { return m_showClearAllConfirmation; }
    void requestDeleteAll();
    // "全部删除": deletes each task of a copy of the list, in order, one save each.
    void confirmDeleteAll();
    void cancelDeleteAll();

    bool showClearHistoryConfirmation() const { return m_showClearHistoryConfirmation; }
    void requestClearHistory();
    // "清除历史": an empty history, saved once.
    void confirmClearHistory();
    void cancelClearHistory();

    bool showingAddTask() const { return m_showingAddTask; }
    const std::optional<ScheduledTask>& editingTask() const { return m_editingTask; }
    void openNewTask();
    void editTask(const ScheduledTask& task);
    // The editor's onDismiss.
    void dismissEditor();

    // The card's closures, with the task as it was when the card was built.
    void toggleTask(const ScheduledTask& task) { m_scheduler.toggleTask(task); }
    void deleteTask(const ScheduledTask& task) { m_scheduler.deleteTask(task); }
    void runTaskNow(const ScheduledTask& task) { m_scheduler.executeTask(task, false); }

    // The minute refresh: started when the page shows, stopped when it hides.
    void pageShown();
    void pageHidden();
    bool refreshing() const { return m_refresh.isPending(); }
    // From `now` to the next full minute of the wall clock (a full minute on the minute).
    static platform::Duration untilNextMinute(Date now);

private:
    void changed(PageChange what = PageChange::page);
    void scheduleRefresh();

    platform::Runtime& m_runtime;
    TaskScheduler& m_scheduler;
    core::Setting<bool>& m_autoCatchUp;
    std::function<void(PageChange)> m_onChange;
    bool m_showingAddTask = false;
    std::optional<ScheduledTask> m_editingTask;
    AutomationTab m_selectedTab = AutomationTab::tasks;
    bool m_showClearAllConfirmation = false;
    bool m_showClearHistoryConfirmation = false;
    std::vector<platform::Cancellable> m_subscriptions;
    platform::WorkItem m_refresh;
};

}  // namespace voltaro::window::automation
