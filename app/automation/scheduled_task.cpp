/*
 * Converts scheduled tasks and their run records to stored JSON and back, and works out when a
 * task is next due or was last due. Both searches break moments into local calendar fields and
 * share one set of day rules, so a repeating task keeps its clock time. Enum values are stored
 * under raw names taken from two tables indexed by the enum. List decoding sets aside the elements
 * its decoder refuses, and list encoding appends them again, so a caller that saves must pass back
 * both parts of what it loaded.
 */
#include "app/automation/scheduled_task.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

#include "platform/calendar.h"
#include "platform/checked_date.h"

namespace voltaro::automation {

namespace cal = platform::calendar;

namespace {

// One row of what is known about an action. `raw` is the stored name, so changing it makes saved
// entries undecodable; the display text and icon are not stored.
struct ActionInfo {
    TaskActionType type;
    const char* raw;
    const char* display;
    const char* icon;
};
// Rows must follow the enum's declaration order, because info() uses the enum value as the index:
// dischargeTo is 4 and picks the fifth row. A new action needs its row at the matching place.
constexpr ActionInfo kActions[] = {
    {TaskActionType::topUp, "topUp", "充满至 100%", "battery.100.bolt"},
    {TaskActionType::pauseCharging, "pause", "暂停充电", "pause.circle"},
    {TaskActionType::startCalibration, "calibrate", "启动校准模式", "wrench.and.screwdriver"},
    {TaskActionType::setChargeLimit, "setLimit", "设置充电限制", "speedometer"},
    {TaskActionType::dischargeTo, "dischargeTo", "放电至", "battery.25"},
    {TaskActionType::enableLowPower, "enableLowPower", "启用低电量模式", "leaf.fill"},
    {TaskActionType::disableLowPower, "disableLowPower", "禁用低电量模式", "bolt.fill"},
};

struct RepeatInfo {
    TaskRepeatType type;
    const char* raw;
    const char* display;
};
// The same order rule holds here: biweekly is 5 and picks the sixth row.
constexpr RepeatInfo kRepeats[] = {
    {TaskRepeatType::none, "none", "不重复"},         {TaskRepeatType::daily, "daily", "每天"},
    {TaskRepeatType::weekdays, "weekdays", "工作日"}, {TaskRepeatType::weekend, "weekend", "周末"},
    {TaskRepeatType::weekly, "weekly", "每周"},       {TaskRepeatType::biweekly, "biweekly", "每两周"},
    {TaskRepeatType::monthly, "monthly", "每月"},     {TaskRepeatType::yearly, "yearly", "每年"},
};

// Expects a declared enumerator, since the index is not checked. Stored text becomes an enumerator
// only through the lookup by raw name.
const ActionInfo& info(TaskActionType type) {
    return kActions[static_cast<int>(type)];
}
const RepeatInfo& info(TaskRepeatType type) {
    return kRepeats[static_cast<int>(type)];
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which Uuid::parse takes as malformed
// text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The day test and window of the weekday rules. Biweekly runs on the days a whole number of
// fortnights from the civil date of `time`, so a passed occurrence never moves and the next
// run and the most recent occurrence name the same days.
struct DayRule {
    // How many days a search tries, the starting day included: 8 covers offsets 0 to 7.
    int window = 0;
    bool (*passes)(const ScheduledTask&, const cal::LocalFields& timeFields, const cal::LocalFields& day) = nullptr;
};

// Weekdays are numbered from 1 for Sunday to 7 for Saturday, so 2 to 6 is Monday to Friday.
bool weekdaysTest(const ScheduledTask&, const cal::LocalFields&, const cal::LocalFields& d) {
    return d.weekday >= 2 && d.weekday <= 6;
}
bool weekendTest(const ScheduledTask&, const cal::LocalFields&, const cal::LocalFields& d) {
    return d.weekday == 1 || d.weekday == 7;
}
bool weeklyTest(const ScheduledTask&, const cal::LocalFields& t, const cal::LocalFields& d) {
    return d.weekday == t.weekday;
}
// Counts civil days, not seconds, so a clock change cannot shift the rhythm. From a start on 3
// March, 17 March is 14 days apart and passes, while 10 March is 7 apart and fails. Days before
// the start work too, as -14 % 14 is also 0.
bool biweeklyTest(const ScheduledTask&, const cal::LocalFields& t, const cal::LocalFields& d) {
    long long apart = cal::daysFromCivil(d.year, d.month, d.day) - cal::daysFromCivil(t.year, t.month, t.day);
    return apart % 14 == 0;
}

// Empty for none, daily, monthly and yearly, which the searches handle in branches of their own.
std::optional<DayRule> dayRule(TaskRepeatType type) {
    switch (type) {
        case TaskRepeatType::weekdays:
            return DayRule{7, weekdaysTest};
        case TaskRepeatType::weekend:
            // Seven days suffice: the longest wait is from a Sunday run just passed to the next
            // Saturday, at offset 6.
            return DayRule{7, weekendTest};
        // The day itself and a whole week on: a weekly occurrence just passed is found again
        // seven days on (and back).
        case TaskRepeatType::weekly:
            return DayRule{8, weeklyTest};
        case TaskRepeatType::biweekly:
            // Offsets 0 to 14, because the run after one that has just passed lies exactly 14 days
            // on.
            return DayRule{15, biweeklyTest};
        default:
            return std::nullopt;
    }
}

// The civil day `offset` days from `from`, and the moment of H:M on it.
struct Day {
    cal::LocalFields civil;
    std::optional<Date> at;
};
// Works on day numbers, so month and year ends need no special case: offset 1 from 31 December is
// 1 January. The time is composed anew on that day instead of adding 24 hours, which would drift
// by an hour over a clock change.
Day dayFrom(const cal::LocalFields& from, int offset, int hour, int minute) {
    auto civil = cal::civilFromDays(cal::daysFromCivil(from.year, from.month, from.day) + offset);
    return {civil, cal::composeLenient(civil.year, civil.month, civil.day, hour, minute)};
}

double referenceSeconds(Date d) {
    return platform::secondsSinceReferenceDate(d);
}

std::optional<Date> readDate(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return platform::checkedDateFromReferenceSeconds(it->get<double>());
}

std::optional<std::string> readString(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> readBool(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<Uuid> readUuid(const Json& j, const char* key) {
    auto s = readString(j, key);
    return s ? Uuid::parse(*s) : std::nullopt;
}

// Separates a key that is missing or null from one with a bad value. The read helpers return empty
// for both, so optional keys are tested here first.
bool isAbsent(const Json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null();
}

template <class T, class Decode>
std::optional<DecodedList<T>> decodeList(std::string_view bytes, Decode decode) {
    // The final false turns off parse exceptions; broken text gives a discarded value, which the
    // next line tests.
    Json array = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (array.is_discarded() || !array.is_array()) return std::nullopt;
    DecodedList<T> list;
    for (auto& element : array) {
        if (auto item = decode(element)) {
            list.items.push_back(std::move(*item));
        } else {
            // `decode` only sees the element by const reference, so a refused one is still whole
            // and can be moved out.
            list.undecodable.push_back(std::move(element));
        }
    }
    return list;
}

template <class T>
std::string encodeList(const std::vector<T>& items, const std::vector<Json>& undecodable) {
    Json array = Json::array();
    for (const auto& item : items) array.push_back(encode(item));
    // Refused elements go last, so one that stood between good entries moves to the end at the
    // next save.
    for (const auto& raw : undecodable) array.push_back(raw);
    // By default dump throws on text that is not UTF-8; with `replace` it writes a replacement
    // character, and one bad name cannot stop the whole save.
    return array.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string_view rawValue(TaskActionType type) {
    return info(type).raw;
}
std::string_view displayName(TaskActionType type) {
    return info(type).display;
}
std::string_view iconName(TaskActionType type) {
    return info(type).icon;
}
// The match is exact, case included. An unknown name gives no value, which makes the decoders
// refuse the entry.
std::optional<TaskActionType> taskActionTypeFromRaw(std::string_view raw) {
    for (const auto& a : kActions)
        if (raw == a.raw) return a.type;
    return std::nullopt;
}
std::string_view rawValue(TaskRepeatType type) {
    return info(type).raw;
}
std::string_view displayName(TaskRepeatType type) {
    return info(type).display;
}
// An empty result means an unknown name; a task that does not repeat has the raw value "none" and
// is found like the others.
std::optional<TaskRepeatType> taskRepeatTypeFromRaw(std::string_view raw) {
    for (const auto& r : kRepeats)
        if (raw == r.raw) return r.type;
    return std::nullopt;
}

Uuid Uuid::random() {
    // One generator for each thread, seeded at first use, so no lock is needed.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    Uuid u;
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t r = generator();
        // Each 64-bit draw fills eight bytes, lowest byte first; two draws make the 16.
        for (int k = 0; k < 8; ++k) u.bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B. The next line fixes
    // the top two bits in the same way, so 0xFF becomes 0xBF.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0f) | 0x40);  // version 4
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return u;
}

// Accepts only the 8-4-4-4-12 form without braces. The version and variant bits are not checked,
// so other kinds of UUID are read too.
std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The fixed length keeps `text[i + 1]` in range: between the hyphens the digits come in pairs,
    // the last at 34 and 35, and the 32 digits fill exactly 16 bytes.
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    int byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexDigit(text[i]);
        int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

std::string Uuid::text() const {
    // 36 characters and the terminating zero.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

ScheduledTask ScheduledTask::madeAt(Date now) {
    ScheduledTask task;
    task.time = now;
    task.createdAt = now;
    return task;
}

std::string ScheduledTask::title() const {
    return name.empty() ? std::string(displayName(actionType)) : name;
}

int ScheduledTask::actionPercent() const {
    // The order matters for large stored values: 4294967376 narrowed first would typically become
    // 80, but clamped first it gives 100.
    return static_cast<int>(std::clamp<std::int64_t>(actionValue, 0, 100));
}

// Finds the first occurrence strictly later than `after`; one that falls exactly on it belongs to
// mostRecentOccurrence. A disabled task has no next run. A repeating task takes its clock time and
// calendar fields from `time`, in local time.
std::optional<Date> ScheduledTask::nextRunDate(Date after) const {
    if (!isEnabled) return std::nullopt;
    if (repeatType == TaskRepeatType::none) return time > after ? std::optional(time) : std::nullopt;
    auto t = cal::localFields(time);
    if (!t) return std::nullopt;
    const int h = t->hour, m = t->minute;

    auto a = cal::localFields(after);
    if (!a) return std::nullopt;
    if (repeatType == TaskRepeatType::daily) {
        auto x = dayFrom(*a, 0, h, m).at;
        if (!x) return std::nullopt;
        // A 09:00 task asked at 08:30 gives today's 09:00; asked at 09:00 sharp, it gives
        // tomorrow's.
        if (*x > after) return x;
        return dayFrom(*a, 1, h, m).at;
    }
    if (auto rule = dayRule(repeatType)) {
        // Walks forward and returns the first match, which is the earliest. A weekdays task at
        // 09:00 asked on Friday at 10:00 finds offset 0 passed, offsets 1 and 2 on the weekend,
        // and returns Monday at offset 3.
        for (int step = 0; step < rule->window; ++step) {
            auto day = dayFrom(*a, step, h, m);
            if (day.at && *day.at > after && rule->passes(*this, *t, day.civil)) return day.at;
        }
        return std::nullopt;
    }
    const bool monthly = repeatType == TaskRepeatType::monthly;
    // Monthly uses the month it is given with the task's day; yearly ignores that month and uses
    // the task's own.
    auto compose = [&](int year, int month) {
        return monthly ? cal::composeClamped(year, month, t->day, h, m)
                       : cal::composeLenient(year, t->month, t->day, h, m);
    };
    auto p = compose(a->year, a->month);
    if (p && *p > after) return p;
    // This period's run has passed, so one step leads to the next period. A task for the 15th
    // asked on 20 March steps to 20 April and returns 15 April. That needs no further comparison,
    // since it lies in a later period.
    auto n = cal::calendarAdd(monthly ? cal::Unit::month : cal::Unit::year, 1, after);
    if (!n) return std::nullopt;
    auto nf = cal::localFields(*n);
    if (!nf) return std::nullopt;
    return compose(nf->year, nf->month);
}

// Finds the latest occurrence at or before `before`, the mirror of nextRunDate. It does not look
// at isEnabled, so a caller that cares about disabled tasks must test that itself.
std::optional<Date> ScheduledTask::mostRecentOccurrence(Date before) const {
    if (repeatType == TaskRepeatType::none) return time <= before ? std::optional(time) : std::nullopt;
    auto t = cal::localFields(time);
    if (!t) return std::nullopt;
    const int h = t->hour, m = t->minute;

    auto b = cal::localFields(before);
    if (!b) return std::nullopt;
    if (repeatType == TaskRepeatType::daily) {
        auto x = dayFrom(*b, 0, h, m).at;
        if (!x) return std::nullopt;
        if (*x <= before) return x;
        return dayFrom(*b, -1, h, m).at;
    }
    if (auto rule = dayRule(repeatType)) {
        // Walks backward, so the first match is the latest. A weekly task for Monday 09:00 asked
        // on Monday at 08:00 finds today's run still ahead and reaches the previous Monday at
        // offset -7, the last of the eight days tried.
        for (int step = 0; step < rule->window; ++step) {
            auto day = dayFrom(*b, -step, h, m);
            if (!day.at) return std::nullopt;
            if (*day.at <= before && rule->passes(*this, *t, day.civil)) return day.at;
        }
        return std::nullopt;
    }
    const bool monthly = repeatType == TaskRepeatType::monthly;
    std::optional<Date> c = before;
    // Two rounds are enough: this period, then the one before it. A monthly task for the 20th
    // asked on 10 May finds 20 May still ahead, steps back to 10 April and returns 20 April.
    for (int step = 0; step < 2 && c; ++step) {
        auto cf = cal::localFields(*c);
        if (!cf) return std::nullopt;
        auto p = monthly ? cal::composeClamped(cf->year, cf->month, t->day, h, m)
                         : cal::composeLenient(cf->year, t->month, t->day, h, m);
        if (p && *p <= before) return p;
        c = cal::calendarAdd(monthly ? cal::Unit::month : cal::Unit::year, -1, *c);
    }
    return std::nullopt;
}

Json encode(const ScheduledTask& task) {
    Json j = Json::object();
    j["id"] = task.id.text();
    j["name"] = task.name;
    j["actionType"] = std::string(rawValue(task.actionType));
    j["actionValue"] = task.actionValue;
    j["time"] = referenceSeconds(task.time);
    j["repeatType"] = std::string(rawValue(task.repeatType));
    j["isEnabled"] = task.isEnabled;
    // Written only for a task that has run; decodeTask reads the missing key as never run.
    if (task.lastExecuted) j["lastExecuted"] = referenceSeconds(*task.lastExecuted);
    j["createdAt"] = referenceSeconds(task.createdAt);
    return j;
}

Json encode(const TaskExecutionRecord& r) {
    Json j = Json::object();
    j["id"] = r.id.text();
    j["taskId"] = r.taskId.text();
    j["taskName"] = r.taskName;
    j["actionType"] = std::string(rawValue(r.actionType));
    j["scheduledTime"] = referenceSeconds(r.scheduledTime);
    j["executedTime"] = referenceSeconds(r.executedTime);
    j["success"] = r.success;
    j["message"] = r.message;
    j["catchUp"] = r.catchUp;
    return j;
}

// Refuses the whole task if a required key is missing or bad, so decodeList keeps the raw element
// instead of a half-filled task. Unknown keys do not cause a refusal, but they are not kept and so
// are gone after the next save.
std::optional<ScheduledTask> decodeTask(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    ScheduledTask task;
    auto id = readUuid(j, "id");
    auto name = readString(j, "name");
    auto action = readString(j, "actionType");
    auto repeat = readString(j, "repeatType");
    auto time = readDate(j, "time");
    auto created = readDate(j, "createdAt");
    auto enabled = readBool(j, "isEnabled");
    auto value = j.find("actionValue");
    if (!id || !name || !action || !repeat || !time || !created || !enabled) return std::nullopt;
    // A whole number only: 80.5 is no percentage the engine knows.
    if (value == j.end() || !value->is_number_integer()) return std::nullopt;
    auto actionType = taskActionTypeFromRaw(*action);
    auto repeatType = taskRepeatTypeFromRaw(*repeat);
    if (!actionType || !repeatType) return std::nullopt;
    // The JSON library holds non-negative numbers as unsigned. One above the signed 64-bit maximum
    // would turn negative in the conversion below, so it is refused. A value such as 250 does
    // pass, and actionPercent clamps it.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    task.id = *id;
    task.name = *name;
    task.actionType = *actionType;
    task.actionValue = value->get<std::int64_t>();
    task.time = *time;
    task.repeatType = *repeatType;
    task.isEnabled = *enabled;
    task.createdAt = *created;
    // Missing or null means never run. A value that is present but unreadable refuses the task, so
    // the last run is not silently forgotten.
    if (!isAbsent(j, "lastExecuted")) {
        auto last = readDate(j, "lastExecuted");
        if (!last) return std::nullopt;
        task.lastExecuted = last;
    }
    return task;
}

std::optional<TaskExecutionRecord> decodeRecord(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    TaskExecutionRecord r;
    // A record without an id keeps the random one from its default initialiser, so each decoding
    // gives it a new id until it is saved. An id that is present must be valid.
    if (!isAbsent(j, "id")) {
        auto id = readUuid(j, "id");
        if (!id) return std::nullopt;
        r.id = *id;
    }
    auto taskId = readUuid(j, "taskId");
    auto taskName = readString(j, "taskName");
    auto action = readString(j, "actionType");
    auto scheduled = readDate(j, "scheduledTime");
    auto executed = readDate(j, "executedTime");
    auto success = readBool(j, "success");
    auto message = readString(j, "message");
    if (!taskId || !taskName || !action || !scheduled || !executed || !success || !message) return std::nullopt;
    auto actionType = taskActionTypeFromRaw(*action);
    if (!actionType) return std::nullopt;
    // Without this key the record counts as an ordinary run, as `catchUp` starts out false; a
    // value that is not a boolean refuses the record.
    if (!isAbsent(j, "catchUp")) {
        auto catchUp = readBool(j, "catchUp");
        if (!catchUp) return std::nullopt;
        r.catchUp = *catchUp;
    }
    r.taskId = *taskId;
    r.taskName = *taskName;
    r.actionType = *actionType;
    r.scheduledTime = *scheduled;
    r.executedTime = *executed;
    r.success = *success;
    r.message = *message;
    return r;
}

std::optional<DecodedList<ScheduledTask>> decodeTaskList(std::string_view bytes) {
    // The lambda fixes the element type and its decoder; decodeRecordList differs only in these
    // two.
    return decodeList<ScheduledTask>(bytes, [](const Json& j) { return decodeTask(j); });
}
std::optional<DecodedList<TaskExecutionRecord>> decodeRecordList(std::string_view bytes) {
    return decodeList<TaskExecutionRecord>(bytes, [](const Json& j) { return decodeRecord(j); });
}
std::string encodeTaskList(const std::vector<ScheduledTask>& tasks, const std::vector<Json>& undecodable) {
    return encodeList(tasks, undecodable);
}
std::string encodeRecordList(const std::vector<TaskExecutionRecord>& records, const std::vector<Json>& undecodable) {
    return encodeList(records, undecodable);
}

}  // namespace voltaro::automation
