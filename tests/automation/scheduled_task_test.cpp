// Scheduled-task records: their occurrences in two zones and their stored JSON.
#include <gtest/gtest.h>

#include "app/automation/scheduled_task.h"
#include "platform/calendar.h"
#include "tests/automation/local_zone.h"

using namespace voltaro::automation;
using voltaro::test::utc;
using voltaro::test::ZoneScope;
namespace cal = platform::calendar;

namespace {

// The date is dereferenced at once, so the arguments must compose to a real result. The wall time
// is read in the zone in force at the call, so call this only after the test's ZoneScope exists;
// called earlier, it would give the machine's own zone.
Date local(int y, int mo, int d, int h, int mi) {
    return *cal::composeLenient(y, mo, d, h, mi);
}

// Leaves the other fields as madeAt set them. The searches here count on that task being enabled,
// since a disabled one has no next run.
ScheduledTask taskAt(TaskRepeatType repeat, Date time) {
    ScheduledTask task = ScheduledTask::madeAt(time);
    task.repeatType = repeat;
    return task;
}

// The two directions treat their boundary differently. From exactly 09:00, `next` for a daily
// 09:00 task gives tomorrow, while `recent` gives that same 09:00.
enum class Search { next, recent };

// Times are kept as plain numbers rather than Dates, so one row can be resolved anew in each zone.
// A short initialiser such as {0} zero-fills the rest, which is how an absent result is written.
struct OccurrenceCase {
    const char* name;
    TaskRepeatType repeat;
    // The task's time and the moment searched from, local; expected absent when year is 0.
    int time[5];
    Search search;
    int from[5];
    int expected[5];
};

// Takes a reference to exactly five ints, so an array of another length fails to compile. The
// order is year, month, day, hour, minute.
Date localOf(const int (&f)[5]) {
    return local(f[0], f[1], f[2], f[3], f[4]);
}

}  // namespace

// Repeats are not bounded by the task's own time: the fortnight task set for 16 June still answers
// 2 June when searched back from 10 June. The day wanted is kept, not the shortened one, so a task
// on the 31st runs on 30 April and then on 31 May. Yearly differs from monthly here: 29 February
// moves on to 1 March in a common year instead of back to the 28th.
TEST(ScheduledTask, OccurrencesInBothZones) {
    using enum TaskRepeatType;
    // 2025-06-02 is a Monday; 2025-06-06 a Friday; 2025-06-07/08 the weekend.
    const OccurrenceCase cases[] = {
        {"daily_after_0859", daily, {2025, 6, 1, 9, 0}, Search::next, {2025, 6, 3, 8, 59}, {2025, 6, 3, 9, 0}},
        {"daily_after_0900", daily, {2025, 6, 1, 9, 0}, Search::next, {2025, 6, 3, 9, 0}, {2025, 6, 4, 9, 0}},
        {"daily_before_0900", daily, {2025, 6, 1, 9, 0}, Search::recent, {2025, 6, 3, 9, 0}, {2025, 6, 3, 9, 0}},
        {"daily_before_0859", daily, {2025, 6, 1, 9, 0}, Search::recent, {2025, 6, 3, 8, 59}, {2025, 6, 2, 9, 0}},
        {"weekdays_after_friday", weekdays, {2025, 6, 1, 9, 0}, Search::next, {2025, 6, 6, 10, 0}, {2025, 6, 9, 9, 0}},
        {"weekdays_before_monday",
         weekdays,
         {2025, 6, 1, 9, 0},
         Search::recent,
         {2025, 6, 9, 8, 0},
         {2025, 6, 6, 9, 0}},
        {"weekend_after_sunday", weekend, {2025, 6, 1, 9, 0}, Search::next, {2025, 6, 8, 10, 0}, {2025, 6, 14, 9, 0}},
        {"weekend_before_saturday",
         weekend,
         {2025, 6, 1, 9, 0},
         Search::recent,
         {2025, 6, 14, 8, 0},
         {2025, 6, 8, 9, 0}},
        // A whole week on: after Monday 10:00 the next Monday, before Monday 08:00 the last one.
        {"weekly_after_monday", weekly, {2025, 6, 2, 9, 0}, Search::next, {2025, 6, 9, 10, 0}, {2025, 6, 16, 9, 0}},
        {"weekly_before_monday", weekly, {2025, 6, 2, 9, 0}, Search::recent, {2025, 6, 16, 8, 0}, {2025, 6, 9, 9, 0}},
        {"weekly_after_tuesday", weekly, {2025, 6, 2, 9, 0}, Search::next, {2025, 6, 10, 10, 0}, {2025, 6, 16, 9, 0}},
        // Fortnights from the civil date of `time`.
        {"biweekly_skips_odd_week",
         biweekly,
         {2025, 6, 2, 9, 0},
         Search::next,
         {2025, 6, 3, 10, 0},
         {2025, 6, 16, 9, 0}},
        {"biweekly_after_run", biweekly, {2025, 6, 2, 9, 0}, Search::next, {2025, 6, 16, 10, 0}, {2025, 6, 30, 9, 0}},
        {"biweekly_recent_stays",
         biweekly,
         {2025, 6, 2, 9, 0},
         Search::recent,
         {2025, 6, 29, 23, 0},
         {2025, 6, 16, 9, 0}},
        {"biweekly_recent_odd_week",
         biweekly,
         {2025, 6, 2, 9, 0},
         Search::recent,
         {2025, 6, 12, 9, 0},
         {2025, 6, 2, 9, 0}},
        {"biweekly_before_anchor",
         biweekly,
         {2025, 6, 16, 9, 0},
         Search::recent,
         {2025, 6, 10, 9, 0},
         {2025, 6, 2, 9, 0}},
        // Days 29 to 31 fall on the month's last day.
        {"monthly31_after_april20",
         monthly,
         {2025, 1, 31, 9, 0},
         Search::next,
         {2025, 4, 20, 10, 0},
         {2025, 4, 30, 9, 0}},
        {"monthly31_after_jan31",
         monthly,
         {2025, 1, 31, 9, 0},
         Search::next,
         {2025, 1, 31, 10, 0},
         {2025, 2, 28, 9, 0}},
        {"monthly31_after_jan31_leap",
         monthly,
         {2024, 1, 31, 9, 0},
         Search::next,
         {2024, 1, 31, 10, 0},
         {2024, 2, 29, 9, 0}},
        {"monthly31_before_may15",
         monthly,
         {2025, 1, 31, 9, 0},
         Search::recent,
         {2025, 5, 15, 0, 0},
         {2025, 4, 30, 9, 0}},
        {"monthly31_before_may1",
         monthly,
         {2025, 1, 31, 9, 0},
         Search::recent,
         {2025, 5, 1, 8, 0},
         {2025, 4, 30, 9, 0}},
        {"monthly31_may_itself", monthly, {2025, 1, 31, 9, 0}, Search::next, {2025, 5, 1, 8, 0}, {2025, 5, 31, 9, 0}},
        {"yearly_feb29_common_year", yearly, {2024, 2, 29, 9, 0}, Search::next, {2025, 1, 1, 0, 0}, {2025, 3, 1, 9, 0}},
        {"yearly_feb29_recent", yearly, {2024, 2, 29, 9, 0}, Search::recent, {2025, 3, 2, 0, 0}, {2025, 3, 1, 9, 0}},
        {"none_in_future", none, {2025, 6, 4, 9, 0}, Search::next, {2025, 6, 3, 9, 0}, {2025, 6, 4, 9, 0}},
        {"none_passed_no_next", none, {2025, 6, 3, 8, 59}, Search::next, {2025, 6, 3, 9, 0}, {0}},
        {"none_passed_recent", none, {2025, 6, 3, 8, 59}, Search::recent, {2025, 6, 3, 9, 0}, {2025, 6, 3, 8, 59}},
    };
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        // Must come before the localOf calls below, so that the task, the start of the search and
        // the expected time are all resolved in the same zone. It is made afresh on each pass.
        ZoneScope scope(zone);
        for (const auto& c : cases) {
            auto task = taskAt(c.repeat, localOf(c.time));
            auto got = c.search == Search::next ? task.nextRunDate(localOf(c.from))
                                                : task.mostRecentOccurrence(localOf(c.from));
            // Year 0 is a marker and is never passed to localOf. Only a one-off task that has
            // already passed uses it.
            if (c.expected[0] == 0) {
                EXPECT_FALSE(got) << zone << " " << c.name;
            } else {
                // A fatal check, because the next line dereferences the result. A failure here
                // ends the whole test, including the remaining zones.
                ASSERT_TRUE(got) << zone << " " << c.name;
                EXPECT_EQ(*got, localOf(c.expected)) << zone << " " << c.name;
            }
        }
    }
}

// In the spring gap 02:30 does not exist, and the run moves to the first moment after it: Berlin's
// 01:00 UTC is 03:00 local. In the autumn fold 02:30 comes twice, at 00:30 and 01:30 UTC, and only
// the first counts. Searching back from 01:45 UTC, after both, must therefore still give 00:30;
// otherwise a daily task would run twice that day.
TEST(ScheduledTask, GapAndFoldDays) {
    struct Case {
        const char* name;
        const char* zone;
        int hour, minute;
        // Instants are given in UTC because a local time inside the fold would be ambiguous, and
        // because the table is built before a zone is set.
        Date from;
        Search search;
        Date expected;
    };
    const Case cases[] = {
        {"berlin_gap_next", "Europe/Berlin", 2, 30, utc(2025, 3, 29, 23, 0), Search::next, utc(2025, 3, 30, 1, 0)},
        {"berlin_gap_recent", "Europe/Berlin", 2, 30, utc(2025, 3, 30, 1, 0), Search::recent, utc(2025, 3, 30, 1, 0)},
        // The day after the gap is at 02:30 again, not at the 03:00 of the change.
        {"berlin_after_gap", "Europe/Berlin", 2, 30, utc(2025, 3, 30, 1, 0), Search::next, utc(2025, 3, 31, 0, 30)},
        {"berlin_fold_first", "Europe/Berlin", 2, 30, utc(2025, 10, 25, 23, 0), Search::next, utc(2025, 10, 26, 0, 30)},
        {"berlin_fold_second_hour", "Europe/Berlin", 2, 30, utc(2025, 10, 26, 1, 45), Search::recent,
         utc(2025, 10, 26, 0, 30)},
        {"new_york_gap", "America/New_York", 2, 30, utc(2025, 3, 9, 5, 0), Search::next, utc(2025, 3, 9, 7, 0)},
        {"new_york_fold", "America/New_York", 1, 30, utc(2025, 11, 2, 6, 45), Search::recent, utc(2025, 11, 2, 5, 30)},
    };
    for (const auto& c : cases) {
        ZoneScope scope(c.zone);
        // The anchor is 1 January, far from both clock changes, so the wanted hour and minute
        // exist there exactly. Anchoring on the gap day itself would already have shifted 02:30.
        auto task = taskAt(TaskRepeatType::daily, local(2025, 1, 1, c.hour, c.minute));
        auto got = c.search == Search::next ? task.nextRunDate(c.from) : task.mostRecentOccurrence(c.from);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

// Disabling affects only the forward search. If it were enabled, the task would answer 09:00 on 3
// June for the first call.
TEST(ScheduledTask, DisabledTaskHasNoNextRunButARecentOccurrence) {
    ZoneScope scope("Europe/Berlin");
    auto task = taskAt(TaskRepeatType::daily, local(2025, 6, 1, 9, 0));
    task.isEnabled = false;
    EXPECT_FALSE(task.nextRunDate(local(2025, 6, 3, 8, 0)));
    // Compares the optional itself with the date, so an empty result fails the check instead of
    // being dereferenced.
    EXPECT_EQ(task.mostRecentOccurrence(local(2025, 6, 3, 10, 0)), local(2025, 6, 3, 9, 0));
}

TEST(ScheduledTaskJson, RoundTripKeepsEveryFieldAndOmitsAbsentLastExecuted) {
    // Half a second is exact in binary, so the round trip can be compared for strict equality. The
    // 30 seconds show that times are not cut to the minute.
    ScheduledTask task = ScheduledTask::madeAt(utc(2025, 6, 1, 7, 0, 30) + std::chrono::milliseconds(500));
    task.name = "夜间";
    task.actionType = TaskActionType::pauseCharging;
    task.repeatType = TaskRepeatType::weekly;
    const auto text = encodeTaskList({task});
    // An absent date is left out as a key, not written as null. The name holds no space, so a
    // space found by the next check could only come from formatting.
    EXPECT_EQ(text.find("lastExecuted"), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NE(text.find("\"pause\""), std::string::npos);
    EXPECT_NE(text.find(task.id.text()), std::string::npos);
    auto decoded = decodeTaskList(text);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->items.size(), 1u);
    EXPECT_EQ(decoded->items[0], task);

    task.lastExecuted = task.time;
    auto again = decodeTaskList(encodeTaskList({task}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->items[0], task);
    // Proves that equality looks at lastExecuted. Without this, the comparison above would pass
    // even if the field were lost in storage.
    auto other = task;
    other.lastExecuted = std::nullopt;
    EXPECT_FALSE(other == task);
}

TEST(ScheduledTaskJson, FractionalSecondsAreStoredAndReadExactly) {
    const std::string stored =
        R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","name":"","actionType":"pause","actionValue":80,)"
        R"("time":725760000.25,"repeatType":"none","isEnabled":true,"createdAt":725760000.5})";
    auto task = decodeTask(Json::parse(stored));
    ASSERT_TRUE(task);
    // The expected value adds whole milliseconds to whole seconds, so no fraction passes through
    // floating point on this side.
    EXPECT_EQ(task->time, platform::dateFromReferenceSeconds(725760000) + std::chrono::milliseconds(250))
        << "read back on the quarter second, not 128 ns early";
    const auto written = encode(*task);
    EXPECT_EQ(written["time"].get<double>(), 725760000.25);
    EXPECT_EQ(written["createdAt"].get<double>(), 725760000.5);
    EXPECT_NE(written.dump().find("725760000.25"), std::string::npos) << written.dump();
}

TEST(ScheduledTaskJson, ReadingRules) {
    // Holds four things a reader must accept: a lower-case id, an empty name, a null lastExecuted
    // and an unknown key.
    const std::string good =
        R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","name":"","actionType":"setLimit","actionValue":85,)"
        R"("time":0,"repeatType":"daily","isEnabled":true,"lastExecuted":null,"createdAt":1.5,"extra":1})";
    auto task = decodeTask(Json::parse(good));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->id.text(), "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    EXPECT_FALSE(task->lastExecuted);
    // Stored times count from 2001-01-01 00:00 UTC, so 0 reads as 978307200 seconds after 1970.
    EXPECT_EQ(platform::secondsSince1970(task->time), 978307200.0);
    // With an empty name, the title falls back to that of the action.
    EXPECT_EQ(task->title(), "设置充电限制");

    struct Case {
        const char* name;
        const char* key;
        Json value;
    };
    const Case bad[] = {
        {"case_name_not_raw", "actionType", "pauseCharging"}, {"fractional_value", "actionValue", 80.5},
        {"malformed_uuid", "id", "3f2504e0-4f89-41d3-9a0c"},  {"wrong_type", "isEnabled", "yes"},
        {"unknown_repeat", "repeatType", "hourly"},
    };
    for (const auto& c : bad) {
        // Starts from a fresh copy of the good record, so the one replaced value is the only
        // possible cause of the refusal. An enumerator's name is not its stored form:
        // pauseCharging is stored as "pause".
        auto json = Json::parse(good);
        json[c.key] = c.value;
        EXPECT_FALSE(decodeTask(json)) << c.name;
    }
    // createdAt is required, unlike lastExecuted, and its absence refuses the whole task.
    auto missing = Json::parse(good);
    missing.erase("createdAt");
    EXPECT_FALSE(decodeTask(missing));

    auto huge = Json::parse(good);
    // This is 2^32 + 80. Narrowed to 32 bits it would become a believable 80, so the wide value
    // must be kept and clamped only in actionPercent. The negative value below is -2^32 + 80 and
    // would wrap to 80 as well.
    huge["actionValue"] = 4294967376LL;
    auto clamped = decodeTask(huge);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->actionValue, 4294967376LL);
    EXPECT_EQ(clamped->actionPercent(), 100);
    huge["actionValue"] = -4294967216LL;
    EXPECT_EQ(decodeTask(huge)->actionPercent(), 0);
}

TEST(ScheduledTaskJson, RecordsDefaultTheirIdAndCatchUp) {
    const std::string text = R"([{"taskId":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","taskName":"a","actionType":"topUp",)"
                             R"("scheduledTime":10,"executedTime":11,"success":true,"message":"m"}])";
    auto first = decodeRecordList(text);
    auto second = decodeRecordList(text);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->items.size(), 1u);
    EXPECT_FALSE(first->items[0].catchUp);
    // Each decoding makes a new id for a record stored without one, so the id is stable only once
    // the list has been written back.
    EXPECT_FALSE(first->items[0].id == second->items[0].id);
    auto written = encodeRecordList(first->items);
    for (const char* key : {"\"id\"", "\"catchUp\":false", "\"success\":true"})
        EXPECT_NE(written.find(key), std::string::npos) << key;
}

TEST(ScheduledTaskJson, OneBadElementCostsOnlyItself) {
    auto a = ScheduledTask::madeAt(utc(2025, 6, 1, 7, 0));
    auto b = ScheduledTask::madeAt(utc(2025, 6, 2, 7, 0));
    auto array = Json::parse(encodeTaskList({a, b}));
    // Placed between two good tasks, to show that decoding carries on past the bad element.
    array.insert(array.begin() + 1, Json::parse(R"({"id":"broken","actionType":"pauseCharging"})"));
    auto decoded = decodeTaskList(array.dump());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->items.size(), 2u);
    EXPECT_EQ(decoded->items[0], a);
    EXPECT_EQ(decoded->items[1], b);
    ASSERT_EQ(decoded->undecodable.size(), 1u);
    // Undecodable elements are written after the good ones, so a, broken, b becomes a, b, broken.
    // Passing them back in is what keeps them: encoding the items alone would drop them from
    // storage.
    auto rewritten = Json::parse(encodeTaskList(decoded->items, decoded->undecodable));
    ASSERT_EQ(rewritten.size(), 3u);
    EXPECT_EQ(rewritten[2], Json::parse(R"({"id":"broken","actionType":"pauseCharging"})"));
    // Tolerance applies to elements only. Valid JSON that is not an array, or text cut short,
    // gives no list at all, which callers can tell apart from an empty one.
    EXPECT_FALSE(decodeTaskList("{\"not\":\"an array\"}"));
    EXPECT_FALSE(decodeTaskList("[1,"));
}
