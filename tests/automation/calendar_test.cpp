// The local calendar at daylight-saving changes, in two zones.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/calendar.h"
#include "tests/automation/local_zone.h"

namespace cal = platform::calendar;
using platform::Date;

using voltaro::test::utc;
using voltaro::test::ZoneScope;

namespace {

// `day` is an instant that only picks the civil day as seen in `zone`; `hour` and `minute` are
// clock time there, and `expected` is the resulting instant in UTC.
struct ClockCase {
    const char* name;
    const char* zone;
    Date day;
    int hour, minute;
    Date expected;
};

}  // namespace

TEST(Calendar, ClockTimeOnGapAndFoldDays) {
    // In Berlin on 30 March 2025 the clock jumps from 02:00 to 03:00 at 01:00 UTC, so 02:30 does
    // not exist and the moment of the change stands in for it. On 26 October 02:30 comes twice, at
    // 00:30 and 01:30 UTC, and the earlier one is expected.
    const ClockCase cases[] = {
        {"berlin_gap_gives_the_change", "Europe/Berlin", utc(2025, 3, 30, 12, 0), 2, 30, utc(2025, 3, 30, 1, 0)},
        {"berlin_fold_gives_the_first", "Europe/Berlin", utc(2025, 10, 26, 12, 0), 2, 30, utc(2025, 10, 26, 0, 30)},
        {"berlin_ordinary_day", "Europe/Berlin", utc(2025, 6, 1, 12, 0), 9, 0, utc(2025, 6, 1, 7, 0)},
        {"new_york_gap", "America/New_York", utc(2025, 3, 9, 16, 0), 2, 30, utc(2025, 3, 9, 7, 0)},
        {"new_york_fold", "America/New_York", utc(2025, 11, 2, 16, 0), 1, 30, utc(2025, 11, 2, 5, 30)},
        // Late evening UTC is still the previous civil day in New York.
        {"new_york_civil_day", "America/New_York", utc(2025, 6, 2, 2, 0), 9, 0, utc(2025, 6, 1, 13, 0)},
    };
    for (const auto& c : cases) {
        // The zone must be in place before the call and is undone at the end of each round, so no
        // case runs under the zone of the one before.
        ZoneScope zone(c.zone);
        auto got = cal::clockTimeOn(c.day, c.hour, c.minute);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(Calendar, AdditionClampsAndCompositionCarries) {
    ZoneScope zone("Europe/Berlin");
    // 31 January has no counterpart in February, so the day is cut to the 28th. Both dates are in
    // winter time, which keeps 09:00 UTC.
    EXPECT_EQ(cal::calendarAdd(cal::Unit::month, 1, utc(2025, 1, 31, 9, 0)), utc(2025, 2, 28, 9, 0));
    EXPECT_EQ(cal::calendarAdd(cal::Unit::year, 1, utc(2024, 2, 29, 9, 0)), utc(2025, 2, 28, 9, 0));
    // Across the spring change a day later keeps the clock time, one hour less in UTC.
    EXPECT_EQ(cal::calendarAdd(cal::Unit::day, 1, utc(2025, 3, 29, 11, 0)), utc(2025, 3, 30, 10, 0));
    // The lenient form carries surplus days into the next month: 31 April is 1 May, and 31
    // February is 3 March in 2025 but 2 March in the leap year 2024. 09:00 local is 07:00 UTC in
    // summer and 08:00 in winter.
    EXPECT_EQ(cal::composeLenient(2025, 4, 31, 9, 0), utc(2025, 5, 1, 7, 0));
    EXPECT_EQ(cal::composeLenient(2025, 2, 31, 9, 0), utc(2025, 3, 3, 8, 0));
    EXPECT_EQ(cal::composeLenient(2024, 2, 31, 9, 0), utc(2024, 3, 2, 8, 0));
    EXPECT_EQ(cal::composeClamped(2025, 2, 31, 9, 0), utc(2025, 2, 28, 8, 0));
    EXPECT_EQ(cal::composeClamped(2025, 4, 31, 9, 0), utc(2025, 4, 30, 7, 0));
}

TEST(Calendar, ZoneIsReadAtEveryCall) {
    // One instant is read under two zones in turn; a zone remembered from the first block would
    // give 14 in the second as well.
    const Date noon = utc(2025, 6, 1, 12, 0);
    {
        ZoneScope zone("Europe/Berlin");
        EXPECT_EQ(cal::localFields(noon)->hour, 14);
    }
    {
        ZoneScope zone("America/New_York");
        EXPECT_EQ(cal::localFields(noon)->hour, 8);
        EXPECT_EQ(cal::weekdayOf(noon), 1);  // a Sunday
    }
}

TEST(Calendar, RulesForThePages) {
    ZoneScope zone("Europe/Berlin");
    const Date now = utc(2025, 6, 10, 8, 0);  // 10:00 local
    // Seconds are dropped; a time not after now moves to the next day.
    EXPECT_EQ(cal::oneOffTime(utc(2025, 6, 10, 9, 30, 42), now), utc(2025, 6, 10, 9, 30));
    EXPECT_EQ(cal::oneOffTime(utc(2025, 6, 10, 7, 0, 15), now), utc(2025, 6, 11, 7, 0));
    // A time equal to now counts as past, so it moves a whole day on.
    EXPECT_EQ(cal::oneOffTime(now, now), utc(2025, 6, 11, 8, 0));
    EXPECT_EQ(cal::nextFirstOfMonth(9, 0, now), utc(2025, 7, 1, 7, 0));
    // December rolls over into January of the next year, where 09:00 local is 08:00 UTC.
    EXPECT_EQ(cal::nextFirstOfMonth(9, 0, utc(2025, 12, 15, 8, 0)), utc(2026, 1, 1, 8, 0));
    // 05:00 UTC is 07:00 local on the first itself, still before 09:00, so the same day is taken.
    EXPECT_EQ(cal::nextFirstOfMonth(9, 0, utc(2025, 7, 1, 5, 0)), utc(2025, 7, 1, 7, 0));
}

TEST(Calendar, CivilDaysRoundTripWithTheirWeekdays) {
    struct Case {
        int y, m, d, weekday;
    };
    // Weekdays count from Sunday as 1, so Thursday 1 January 1970 is 5. The dates also cover the
    // day before 1970, two leap days and 2100, which is no leap year.
    const Case cases[] = {{1970, 1, 1, 5}, {1969, 12, 31, 4}, {2000, 2, 29, 3}, {2024, 2, 29, 5}, {2025, 6, 1, 1},
                          {2025, 3, 30, 1}, {2100, 3, 1, 2}};
    for (const auto& c : cases) {
        auto f = cal::civilFromDays(cal::daysFromCivil(c.y, c.m, c.d));
        EXPECT_EQ(std::tie(f.year, f.month, f.day, f.weekday), std::tie(c.y, c.m, c.d, c.weekday))
            << c.y << "-" << c.m << "-" << c.d;
    }
    EXPECT_EQ(cal::daysFromCivil(2025, 3, 1) - cal::daysFromCivil(2025, 2, 28), 1);
}
