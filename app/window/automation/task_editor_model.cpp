/*
 * Holds the values of the task form and turns them into a scheduler call when saved. Setters
 * change only the form, so nothing reaches the scheduler before saveTask(), and cancel() just
 * reports the dismissal. For an edited task, load() has to run before the values are shown or
 * saved; until then they are the defaults of a new task.
 */
#include "app/window/automation/task_editor_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/calendar.h"

namespace voltaro::window::automation {

namespace cal = platform::calendar;

namespace {

// The engine's one-off rule; a time days old (an edited one-off that has run) would still lie
// in the past a day later, so it is first put on today at its clock time.
Date oneOffTimeAfter(Date time, Date now) {
    // Take a one-off from Monday 08:00 saved on Friday at 10:00. Moving it one day gives Tuesday,
    // still past, so its clock time is put on Friday; 08:00 is over by then, and the second call
    // yields Saturday 08:00.
    auto at = cal::oneOffTime(time, now);
    if (at && *at > now) return *at;
    auto f = cal::localFields(time);
    if (!f) return time;
    auto today = cal::clockTimeOn(now, f->hour, f->minute);
    if (!today) return at.value_or(time);
    return cal::oneOffTime(*today, now).value_or(*today);
}

}  // namespace

TaskEditorModel::TaskEditorModel(TaskScheduler& scheduler, std::optional<ScheduledTask> editingTask,
                                 std::function<void()> onDismiss, Date builtAt)
    : m_scheduler(scheduler),
      m_editingTask(std::move(editingTask)),
      m_onDismiss(std::move(onDismiss)),
      m_selectedTime(builtAt) {}

// Writes the action and value directly because chooseAction() would overwrite a stored limit of 65
// with 80. Without an edited task the defaults stay.
void TaskEditorModel::load() {
    if (!m_editingTask) return;
    m_taskName = m_editingTask->name;
    m_actionType = m_editingTask->actionType;
    m_actionValue = m_editingTask->actionValue;
    m_selectedTime = m_editingTask->time;
    m_repeatType = m_editingTask->repeatType;
    m_isEnabled = m_editingTask->isEnabled;
}

// Choosing the current action again also resets a value the user has moved. Other actions leave
// the value as it was.
void TaskEditorModel::chooseAction(TaskActionType action) {
    m_actionType = action;
    if (action == TaskActionType::setChargeLimit) m_actionValue = kChargeLimitDefault;
    if (action == TaskActionType::dischargeTo) m_actionValue = kDischargeDefault;
}

bool TaskEditorModel::showsValue() const {
    return m_actionType == TaskActionType::setChargeLimit || m_actionType == TaskActionType::dischargeTo;
}

const char* TaskEditorModel::valueLabel() const {
    if (m_actionType == TaskActionType::setChargeLimit) return texts::kChargeLimitValueLabel;
    if (m_actionType == TaskActionType::dischargeTo) return texts::kDischargeValueLabel;
    return "";
}

std::string TaskEditorModel::valueText() const {
    return std::to_string(m_actionValue) + "%";
}

void TaskEditorModel::setSliderValue(double value) {
    // Must precede the clamp: NaN passes through std::clamp, and converting it to an integer is
    // undefined. Finite input is limited first and then cut, so 7 becomes 20, 62.9 becomes 62 and
    // 140 becomes 100.
    if (!std::isfinite(value)) return;
    value = std::clamp(value, kSliderMinimum, kSliderMaximum);
    m_actionValue = static_cast<std::int64_t>(std::trunc(value));
}

int TaskEditorModel::hour() const {
    auto f = cal::localFields(m_selectedTime);
    return f ? f->hour : 0;
}

int TaskEditorModel::minute() const {
    auto f = cal::localFields(m_selectedTime);
    return f ? f->minute : 0;
}

void TaskEditorModel::setTimeOfDay(int hour, int minute) {
    auto f = cal::localFields(m_selectedTime);
    auto moved = cal::clockTimeOn(m_selectedTime, hour, minute);
    // If either calendar lookup fails, the selected time stays as it was. Otherwise 09:15:42 set
    // to 10:30 becomes 10:30:42 on the same date.
    if (!f || !moved) return;
    // clockTimeOn starts the minute; the picker keeps the seconds it does not show.
    m_selectedTime = *moved + std::chrono::seconds(f->second);
}

// Starts from a newly made task, then restores the id, creation time and last run when editing, so
// the update keeps the task's identity and history. Only one-off times are shifted; repeating
// tasks keep the selected date and seconds.
void TaskEditorModel::saveTask(Date now) {
    ScheduledTask task = ScheduledTask::madeAt(now);
    task.name = m_taskName;
    task.actionType = m_actionType;
    task.actionValue = m_actionValue;
    task.time = m_selectedTime;
    task.repeatType = m_repeatType;
    task.isEnabled = m_isEnabled;
    if (task.repeatType == TaskRepeatType::none) task.time = oneOffTimeAfter(task.time, now);
    if (!m_editingTask) {
        m_scheduler.addTask(std::move(task));
    } else {
        task.id = m_editingTask->id;
        task.createdAt = m_editingTask->createdAt;
        task.lastExecuted = m_editingTask->lastExecuted;
        m_scheduler.updateTask(task);
    }
    if (m_onDismiss) m_onDismiss();
}

void TaskEditorModel::cancel() {
    if (m_onDismiss) m_onDismiss();
}

}  // namespace voltaro::window::automation
