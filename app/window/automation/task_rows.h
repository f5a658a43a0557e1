#pragma once
// What a task card and a history row show, without a display: texts, symbols and which colour
// role each part takes. Dates are read in the local calendar at each call, the current zone
// included, with the fixed numeric patterns of the page ("zh_CN" writes them with Western
// digits and these separators).
#include <optional>
#include <string>

#include "app/automation/scheduled_task.h"

namespace voltaro::window::automation {

using voltaro::automation::Date;
using voltaro::automation::ScheduledTask;
using voltaro::automation::TaskExecutionRecord;

// The colour roles the widgets resolve against the appearance.
enum class Tint { accent, secondary, primary, grey, green, red, orange };

// "MM月dd日 HH:mm"; empty when the date cannot be read in the calendar.
std::string formattedNextRun(Date date);
// "MM-dd HH:mm".
std::string formattedHistoryTime(Date date);
// "HH:mm".
std::string formattedClockTime(Date date);

namespace texts {
inline constexpr const char* kNextRunPrefix = "下次执行：";
inline constexpr const char* kDetailSeparator = "·";
inline constexpr const char* kRunNowHelp = "立即执行";
inline constexpr const char* kEditHelp = "编辑";
inline constexpr const char* kDeleteHelp = "删除";
inline constexpr const char* kSucceeded = "成功";
inline constexpr const char* kFailed = "失败";
}  // namespace texts

struct TaskCardRow {
    std::string iconName;
    Tint iconTint = Tint::accent;
    Tint badgeTint = Tint::accent;  // the circle behind the symbol, at 10 %
    std::string title;
    Tint titleTint = Tint::primary;
    std::string clockTime;
    std::string repeatName;
    // "下次执行：…", only while the task has a next run after `now`.
    std::optional<std::string> nextRun;
    bool switchOn = true;
};

TaskCardRow makeTaskCardRow(const ScheduledTask& task, Date now);
// Whether the card has its third line (the row's nextRun), without making its texts.
bool hasNextRunLine(const ScheduledTask& task, Date now);

struct HistoryRow {
    std::string iconName;
    Tint tint = Tint::green;  // badge, circle and outcome text
    std::string taskName;
    std::string message;
    std::string time;
    std::string outcome;
};

HistoryRow makeHistoryRow(const TaskExecutionRecord& record);

}  // namespace voltaro::window::automation
