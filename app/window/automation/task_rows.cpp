/*
 * Turns scheduled tasks and execution records into plain rows of text and colour roles. The two
 * row builders pass their dates to the formatters, which share one pattern: read the local fields,
 * return an empty string when that fails, else print them padded with zeros. Nothing is kept
 * between calls, and the current time comes in as an argument.
 */
#include "app/window/automation/task_rows.h"

#include "platform/calendar.h"
#include "platform/format.h"

namespace voltaro::window::automation {

namespace cal = platform::calendar;
namespace engine = voltaro::automation;

std::string formattedNextRun(Date date) {
    auto f = cal::localFields(date);
    if (!f) return {};
    return platform::formatC("%02d月%02d日 %02d:%02d", f->month, f->day, f->hour, f->minute);
}

std::string formattedHistoryTime(Date date) {
    auto f = cal::localFields(date);
    if (!f) return {};
    return platform::formatC("%02d-%02d %02d:%02d", f->month, f->day, f->hour, f->minute);
}

std::string formattedClockTime(Date date) {
    auto f = cal::localFields(date);
    if (!f) return {};
    return platform::formatC("%02d:%02d", f->hour, f->minute);
}

TaskCardRow makeTaskCardRow(const ScheduledTask& task, Date now) {
    TaskCardRow row;
    row.iconName = std::string(engine::iconName(task.actionType));
    row.iconTint = task.isEnabled ? Tint::accent : Tint::secondary;
    row.badgeTint = task.isEnabled ? Tint::accent : Tint::grey;
    row.title = task.title();
    row.titleTint = task.isEnabled ? Tint::primary : Tint::secondary;
    row.clockTime = formattedClockTime(task.time);
    row.repeatName = std::string(engine::displayName(task.repeatType));
    // Stays unset when the task has no next run. If there is a run but its date cannot be read,
    // the row holds the prefix alone.
    if (auto next = task.nextRunDate(now)) row.nextRun = texts::kNextRunPrefix + formattedNextRun(*next);
    row.switchOn = task.isEnabled;
    return row;
}

// Asks the same question as makeTaskCardRow; both must be given the same `now` to agree on the
// line.
bool hasNextRunLine(const ScheduledTask& task, Date now) {
    return task.nextRunDate(now).has_value();
}

HistoryRow makeHistoryRow(const TaskExecutionRecord& record) {
    HistoryRow row;
    row.iconName = std::string(engine::iconName(record.actionType));
    row.tint = record.success ? Tint::green : Tint::red;
    row.taskName = record.taskName;
    row.message = record.message;
    row.time = formattedHistoryTime(record.executedTime);
    row.outcome = record.success ? texts::kSucceeded : texts::kFailed;
    return row;
}

}  // namespace voltaro::window::automation
