#pragma once
// The local calendar: clock times on civil days, calendar addition and lenient composition, in
// the system's current time zone, read afresh at every call (a zone change shows at once).
// Built on ICU's Gregorian calendar, whose wall-time options give what the system expects at a
// daylight-saving change: a skipped clock time becomes the instant of the change, a repeated
// one its first occurrence. The C library's mktime guesses either case differently.
//
// Pure functions of their arguments and the zone; "now" always comes from the caller (the
// runtime's clock), so the same code runs on virtual time in tests.
#include <optional>
#include <string>

#include "platform/value.h"

namespace platform::calendar {

// Weekdays are numbered 1 (Sunday) to 7 (Saturday).
struct LocalFields {
    int year = 0;
    int month = 0;  // 1...12
    int day = 0;    // 1...31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;
};

enum class Unit { day, month, year };

std::optional<LocalFields> localFields(Date date);
int weekdayOf(Date date);

// The moment on the civil day of `day` at hour:minute:00.
std::optional<Date> clockTimeOn(Date day, int hour, int minute);
// n days, months or years later (or earlier); a day the target month lacks becomes its last day.
std::optional<Date> calendarAdd(Unit unit, int n, Date date);
// year-month-day hour:minute:00 local; days past the month's end carry into the next month.
std::optional<Date> composeLenient(int year, int month, int day, int hour, int minute);
// As composeLenient, but a day past the month's end becomes the month's last day.
std::optional<Date> composeClamped(int year, int month, int day, int hour, int minute);
int daysInMonth(int year, int month);
// The date in the process's default locale with its short date and short time styles
// ("12/28/26, 1:05 AM" in English), in the current zone; empty when ICU cannot format it.
std::string shortDateTimeText(Date date);
// The date in the given locale ("zh_CN") with its medium date and short time styles
// ("2025年3月7日 08:00"), in the current zone, whatever the process's locale; empty when ICU
// cannot format it.
std::string mediumDateShortTimeText(Date date, const char* locale);
// The same in the process's locale ("Dec 28, 2026, 1:05 AM").
std::string mediumDateShortTimeText(Date date);

// Days from 1970-01-01 to the civil date (proleptic Gregorian), for whole-day distances.
long long daysFromCivil(int year, int month, int day);
// The civil date (year, month, day, weekday; no time) of a day count from 1970-01-01.
LocalFields civilFromDays(long long days);

// A one-off time: `time` with its seconds zeroed, moved to the same clock time the next day
// when it is not after `now`.
std::optional<Date> oneOffTime(Date time, Date now);
// The next 1st of a month at hour:minute: today when today is the 1st, else next month's 1st.
std::optional<Date> nextFirstOfMonth(int hour, int minute, Date now);

}  // namespace platform::calendar
