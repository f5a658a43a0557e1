/*
 * Holds the page's flags, turns presets into dated tasks and reports changes through a single
 * callback. Changes to tasks and history take a round trip: a method calls the scheduler, the
 * scheduler's published list changes, and the sinks set up in the constructor call changed() with
 * the matching kind. Flags live only here, so the methods that set them call changed() themselves.
 * The minute refresh is a chain in which each firing posts the next, until pageHidden or the
 * destructor cancels it.
 */
#include "app/window/automation/automation_page_model.h"

#include "platform/calendar.h"

namespace voltaro::window::automation {

namespace cal = platform::calendar;

std::string_view tabText(AutomationTab tab) {
    switch (tab) {
        case AutomationTab::tasks:
            return "定时任务";
        case AutomationTab::history:
            return "执行历史";
    }
    return {};
}

namespace {

// The day-of-month dating: the engine's next-1st rule for the 1st; another day is this month's
// (today included) when it has not passed, else next month's, the month's last day standing in
// for a day it lacks.
std::optional<Date> onDayOfMonth(int day, int hour, int minute, Date now) {
    if (day == 1) return cal::nextFirstOfMonth(hour, minute, now);
    auto fields = cal::localFields(now);
    if (!fields) return std::nullopt;
    // Only day numbers are compared, so on the day itself the result is today even if the clock
    // time is past. Day 31 on 30 April stays in April and is clamped to the 30th; day 10 on 20
    // December moves to 10 January of the next year.
    if (fields->day <= day) return cal::composeClamped(fields->year, fields->month, day, hour, minute);
    const bool december = fields->month == 12;
    return cal::composeClamped(december ? fields->year + 1 : fields->year, december ? 1 : fields->month + 1, day, hour,
                               minute);
}

}  // namespace

// A day of the month takes precedence over a weekday. If a date cannot be worked out, the task
// falls back to today at the clock time, and failing that to now.
ScheduledTask TaskTemplate::makeTask(Date now) const {
    Date date = cal::clockTimeOn(now, hour, minute).value_or(now);
    if (dayOfMonth) {
        date = onDayOfMonth(*dayOfMonth, hour, minute, now).value_or(date);
    } else if (weekday) {
        // Forward only: today when it already is that weekday, even past the clock time.
        for (int step = 0; step < 7 && cal::weekdayOf(date) != *weekday; ++step) {
            auto next = cal::calendarAdd(cal::Unit::day, 1, date);
            if (!next) break;
            date = *next;
        }
    }
    ScheduledTask task = ScheduledTask::madeAt(now);
    task.name = name;
    task.actionType = actionType;
    task.actionValue = actionValue;
    task.time = date;
    task.repeatType = repeatType;
    return task;
}

const std::vector<TaskTemplate>& TaskTemplate::presets() {
    // A row's position is the index choosePreset takes, so reordering rows changes what an index
    // adds.
    static const std::vector<TaskTemplate> table = {
        {"周末充满", TaskActionType::topUp, 100, 9, 0, TaskRepeatType::weekend, std::nullopt, std::nullopt},
        {"周一早晨充满", TaskActionType::topUp, 100, 7, 0, TaskRepeatType::weekly, 2, std::nullopt},
        {"恢复充电限制 80%（每日 08:00）", TaskActionType::setChargeLimit, 80, 8, 0, TaskRepeatType::daily,
         std::nullopt, std::nullopt},
        {"启动校准（每两周 02:00）", TaskActionType::startCalibration, 0, 2, 0, TaskRepeatType::biweekly, std::nullopt,
         std::nullopt},
        {"启动校准（每月 1 日 02:00）", TaskActionType::startCalibration, 0, 2, 0, TaskRepeatType::monthly,
         std::nullopt, 1},
    };
    return table;
}

// The sinks capture this, so the model has to stay at one address while they are subscribed.
AutomationPageModel::AutomationPageModel(platform::Runtime& runtime, TaskScheduler& scheduler,
                                         core::Setting<bool>& autoCatchUp)
    : m_runtime(runtime), m_scheduler(scheduler), m_autoCatchUp(autoCatchUp) {
    const platform::SinkOptions later{.dropFirst = true};
    m_subscriptions.push_back(m_scheduler.tasks.sink([this](const auto&) { changed(PageChange::tasks); }, later));
    m_subscriptions.push_back(
        m_scheduler.executionHistory.sink([this](const auto&) { changed(PageChange::history); }, later));
    m_subscriptions.push_back(m_autoCatchUp.sink([this](const auto&) { changed(); }, later));
}

// The pending refresh captures this and must not fire after the model is gone.
AutomationPageModel::~AutomationPageModel() {
    m_refresh.cancel();
}

// Changes that come before a callback is set are dropped, not queued.
void AutomationPageModel::changed(PageChange what) {
    if (m_onChange) m_onChange(what);
}

void AutomationPageModel::selectTab(AutomationTab tab) {
    m_selectedTab = tab;
    changed();
}

void AutomationPageModel::choosePreset(std::size_t index) {
    const auto& presets = TaskTemplate::presets();
    // With five presets, indexes 0 to 4 are accepted and anything higher is ignored.
    if (index >= presets.size()) return;
    // One change of the published list, then one save.
    m_scheduler.addTask(presets[index].makeTask(now()));
}

void AutomationPageModel::requestDeleteAll() {
    m_showClearAllConfirmation = true;
    changed();
}

void AutomationPageModel::confirmDeleteAll() {
    m_showClearAllConfirmation = false;
    // tasks() refers to the scheduler's live list, which deleteTask changes; looping over it
    // directly could leave the iterators dangling. The flag is cleared first, so a listener called
    // during the deletions already sees the confirmation closed.
    const auto copy = tasks();
    for (const auto& task : copy) m_scheduler.deleteTask(task);
    changed();
}

void AutomationPageModel::cancelDeleteAll() {
    m_showClearAllConfirmation = false;
    changed();
}

void AutomationPageModel::requestClearHistory() {
    m_showClearHistoryConfirmation = true;
    changed();
}

void AutomationPageModel::confirmClearHistory() {
    m_showClearHistoryConfirmation = false;
    m_scheduler.clearHistory();
    changed();
}

void AutomationPageModel::cancelClearHistory() {
    m_showClearHistoryConfirmation = false;
    changed();
}

void AutomationPageModel::openNewTask() {
    // Clearing the edited task is what makes the sheet open for a new one; editTask raises the
    // same flag with a task set.
    m_editingTask.reset();
    m_showingAddTask = true;
    changed();
}

void AutomationPageModel::editTask(const ScheduledTask& task) {
    m_editingTask = task;
    m_showingAddTask = true;
    changed();
}

void AutomationPageModel::dismissEditor() {
    m_showingAddTask = false;
    m_editingTask.reset();
    changed();
}

// At 10:15:42.5 the part into the minute is 42.5 s and the result 17.5 s. Exactly on the minute it
// is 60 s, not zero, so a firing on time does not repeat at once.
platform::Duration AutomationPageModel::untilNextMinute(Date now) {
    using namespace std::chrono;
    const auto sinceEpoch = now.time_since_epoch();
    const auto intoMinute = sinceEpoch - floor<minutes>(sinceEpoch);
    return duration_cast<platform::Duration>(minutes(1) - intoMinute);
}

void AutomationPageModel::pageShown() {
    // Showing the page again while a refresh is pending must not start a second one.
    if (m_refresh.isPending()) return;
    scheduleRefresh();
}

void AutomationPageModel::pageHidden() {
    m_refresh.cancel();
}

void AutomationPageModel::scheduleRefresh() {
    // Re-read the wall clock at every firing: it may have been set or the machine slept.
    m_refresh = m_runtime.main().postAfter(untilNextMinute(now()), [this] {
        // The next refresh is posted before the listener runs, so a listener that calls pageHidden
        // cancels it; in the reverse order the chain would start again after being stopped.
        scheduleRefresh();
        changed(PageChange::minute);
    });
}

}  // namespace voltaro::window::automation
