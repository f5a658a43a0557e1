#pragma once
// Scheduled tasks and their run records: plain values, their stored JSON (compact, dates as
// seconds since 2001-01-01 UTC, upper-case UUIDs) and the two recurrence searches.
//
// A stored list is decoded element by element: an element that does not decode is kept as raw
// JSON beside the list, so one damaged entry never costs the others and is written back as it
// was at the next save.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/value.h"

namespace voltaro::automation {

using Date = platform::Date;

enum class TaskActionType {
    topUp,
    pauseCharging,
    startCalibration,
    setChargeLimit,
    dischargeTo,
    enableLowPower,
    disableLowPower
};
enum class TaskRepeatType { none, daily, weekdays, weekend, weekly, biweekly, monthly, yearly };

inline constexpr std::array kAllTaskActionTypes = {
    TaskActionType::topUp,          TaskActionType::pauseCharging, TaskActionType::startCalibration,
    TaskActionType::setChargeLimit, TaskActionType::dischargeTo,   TaskActionType::enableLowPower,
    TaskActionType::disableLowPower};
inline constexpr std::array kAllTaskRepeatTypes = {
    TaskRepeatType::none,   TaskRepeatType::daily,    TaskRepeatType::weekdays, TaskRepeatType::weekend,
    TaskRepeatType::weekly, TaskRepeatType::biweekly, TaskRepeatType::monthly,  TaskRepeatType::yearly};

std::string_view rawValue(TaskActionType type);
std::string_view displayName(TaskActionType type);
std::string_view iconName(TaskActionType type);
std::optional<TaskActionType> taskActionTypeFromRaw(std::string_view raw);
std::string_view rawValue(TaskRepeatType type);
std::string_view displayName(TaskRepeatType type);
std::optional<TaskRepeatType> taskRepeatTypeFromRaw(std::string_view raw);

// 128 bits; text form canonical upper case, read in either case.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);
    std::string text() const;
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct ScheduledTask {
    Uuid id = Uuid::random();
    std::string name;
    TaskActionType actionType = TaskActionType::setChargeLimit;
    std::int64_t actionValue = 80;
    Date time;
    TaskRepeatType repeatType = TaskRepeatType::none;
    bool isEnabled = true;
    std::optional<Date> lastExecuted;
    Date createdAt;

    // A task made now: `time` and `createdAt` are both `now`.
    static ScheduledTask madeAt(Date now);

    std::optional<Date> nextRunDate(Date after) const;
    std::optional<Date> mostRecentOccurrence(Date before) const;
    // The name, or the action's display name when it is empty.
    std::string title() const;
    // actionValue as the charge service's percentage, clamped to 0...100 before narrowing.
    int actionPercent() const;

    friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};

struct TaskExecutionRecord {
    Uuid id = Uuid::random();
    Uuid taskId;
    std::string taskName;
    TaskActionType actionType = TaskActionType::setChargeLimit;
    Date scheduledTime;
    Date executedTime;
    bool success = false;
    std::string message;
    bool catchUp = false;
    friend bool operator==(const TaskExecutionRecord&, const TaskExecutionRecord&) = default;
};

using Json = nlohmann::ordered_json;

Json encode(const ScheduledTask& task);
Json encode(const TaskExecutionRecord& record);
// Absent on a missing required key, a wrong JSON type, a malformed UUID or an unknown raw value.
std::optional<ScheduledTask> decodeTask(const Json& json);
std::optional<TaskExecutionRecord> decodeRecord(const Json& json);

// A decoded stored list: the elements that decoded, in order, and the raw ones that did not.
template <class T>
struct DecodedList {
    std::vector<T> items;
    std::vector<Json> undecodable;
};

// Absent when the bytes are no JSON array at all.
std::optional<DecodedList<ScheduledTask>> decodeTaskList(std::string_view bytes);
std::optional<DecodedList<TaskExecutionRecord>> decodeRecordList(std::string_view bytes);
// Compact JSON; the undecodable elements follow the others unchanged.
std::string encodeTaskList(const std::vector<ScheduledTask>& tasks, const std::vector<Json>& undecodable = {});
std::string encodeRecordList(const std::vector<TaskExecutionRecord>& records,
                             const std::vector<Json>& undecodable = {});

}  // namespace voltaro::automation
