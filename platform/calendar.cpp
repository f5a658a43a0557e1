/*
 * Converts between instants and civil fields in the process's current zone through one cached ICU
 * calendar per thread. A conversion fetches that calendar, overwrites its state with an instant or
 * a set of fields, and reads the result back; text formatting only borrows its zone. Composition
 * goes through one lenient helper that lets out-of-range fields carry over. ICU failures surface
 * as an empty optional or string, or as weekday 0. The day-count and month-length functions are
 * plain integer arithmetic and use neither zone nor ICU.
 */
#include "platform/calendar.h"

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

namespace platform::calendar {

namespace {

// What names the process's zone now: TZ when set (it overrides /etc/localtime), else the
// target of /etc/localtime.
std::string zoneKey() {
    // The prefix keeps a TZ value from comparing equal to a link target with the same text.
    if (const char* tz = std::getenv("TZ")) return std::string("TZ=") + tz;
    char target[512];
    ssize_t n = ::readlink("/etc/localtime", target, sizeof target);
    // readlink writes no terminating zero, so the length has to come from its result.
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The calendar of the zone the process has now (TZ, else /etc/localtime). The zone is looked up
// at every call; the calendar is rebuilt only when it has changed, since loading a zone costs
// far more than a calendar step. One per thread; every function sets the fields it reads.
icu::GregorianCalendar* localCalendar() {
    // The returned pointer belongs to this cache and dies when a zone change replaces the
    // calendar, so callers use it at once and don't keep it.
    struct Cache {
        std::string key;
        std::unique_ptr<icu::GregorianCalendar> calendar;
    };
    thread_local Cache cache;
    auto key = zoneKey();
    if (!cache.calendar || key != cache.key) {
        UErrorCode status = U_ZERO_ERROR;
        auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(), status);
        // The cache is still untouched here, so a failed build is tried again at the next call.
        if (U_FAILURE(status)) return nullptr;
        // Where clocks jump from 2:00 to 3:00, a composed 2:30 becomes 3:00; where 1:30 occurs
        // twice, the earlier one is taken.
        calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
        calendar->setLenient(true);
        cache.calendar = std::move(calendar);
        cache.key = std::move(key);
    }
    return cache.calendar.get();
}

UDate toUDate(Date date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(date.time_since_epoch()).count());
}

Date fromUDate(UDate ms) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double, std::milli>(ms)));
}

std::optional<Date> timeOf(icu::GregorianCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = calendar.getTime(status);
    // Converting NaN or infinity to the integer ticks of a Date would be undefined.
    if (U_FAILURE(status) || !std::isfinite(ms)) return std::nullopt;
    return fromUDate(ms);
}

bool setDate(icu::GregorianCalendar& calendar, Date date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(date), status);
    return U_SUCCESS(status);
}

// Only ever clears ok, so a caller can read several fields in a row and test the flag once.
int field(icu::GregorianCalendar& calendar, UCalendarDateFields f, bool& ok) {
    UErrorCode status = U_ZERO_ERROR;
    int value = calendar.get(f, status);
    if (U_FAILURE(status)) ok = false;
    return value;
}

std::optional<Date> compose(int year, int month, int day, int hour, int minute) {
    auto calendar = localCalendar();
    if (!calendar) return std::nullopt;
    // Drops what the previous call left, including milliseconds, which the set below does not
    // write.
    calendar->clear();
    // ICU months count from 0. Being lenient, month 13 becomes January of the next year and
    // January 32 becomes February 1.
    calendar->set(year, month - 1, day, hour, minute, 0);
    return timeOf(*calendar);
}

}  // namespace

std::optional<LocalFields> localFields(Date date) {
    auto calendar = localCalendar();
    if (!calendar || !setDate(*calendar, date)) return std::nullopt;
    bool ok = true;
    LocalFields f;
    f.year = field(*calendar, UCAL_EXTENDED_YEAR, ok);
    f.month = field(*calendar, UCAL_MONTH, ok) + 1;
    f.day = field(*calendar, UCAL_DATE, ok);
    f.hour = field(*calendar, UCAL_HOUR_OF_DAY, ok);
    f.minute = field(*calendar, UCAL_MINUTE, ok);
    f.second = field(*calendar, UCAL_SECOND, ok);
    f.weekday = field(*calendar, UCAL_DAY_OF_WEEK, ok);
    if (!ok) return std::nullopt;
    return f;
}

int weekdayOf(Date date) {
    auto f = localFields(date);
    return f ? f->weekday : 0;
}

std::optional<Date> clockTimeOn(Date day, int hour, int minute) {
    auto f = localFields(day);
    if (!f) return std::nullopt;
    return compose(f->year, f->month, f->day, hour, minute);
}

std::optional<Date> calendarAdd(Unit unit, int n, Date date) {
    auto calendar = localCalendar();
    if (!calendar || !setDate(*calendar, date)) return std::nullopt;
    UCalendarDateFields f = unit == Unit::day ? UCAL_DATE : unit == Unit::month ? UCAL_MONTH : UCAL_EXTENDED_YEAR;
    UErrorCode status = U_ZERO_ERROR;
    // Steps the calendar field rather than a fixed length of time, so the clock time is kept
    // across a 23- or 25-hour day. January 31 plus one month gives February 28 or 29.
    calendar->add(f, n, status);
    if (U_FAILURE(status)) return std::nullopt;
    return timeOf(*calendar);
}

std::optional<Date> composeLenient(int year, int month, int day, int hour, int minute) {
    return compose(year, month, day, hour, minute);
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    // 2000 is a leap year, 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<Date> composeClamped(int year, int month, int day, int hour, int minute) {
    int last = daysInMonth(year, month);
    return compose(year, month, day > last ? last : day, hour, minute);
}

namespace {

std::string dateTimeText(Date date, icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle,
                         const icu::Locale& locale) {
    auto calendar = localCalendar();
    if (!calendar) return {};
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, locale));
    if (!format) return {};
    // A new format starts with ICU's default zone, which need not follow a later zone change; this
    // uses the zone just looked up. setTimeZone copies it, so the cached calendar keeps its own.
    format->setTimeZone(calendar->getTimeZone());
    icu::UnicodeString text;
    format->format(toUDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string shortDateTimeText(Date date) {
    return dateTimeText(date, icu::DateFormat::kShort, icu::DateFormat::kShort, icu::Locale::getDefault());
}

std::string mediumDateShortTimeText(Date date, const char* locale) {
    return dateTimeText(date, icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(locale));
}

std::string mediumDateShortTimeText(Date date) {
    return dateTimeText(date, icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::getDefault());
}

long long daysFromCivil(int year, int month, int day) {
    // Years are counted from March so that the leap day falls at the end. For 1970-01-01, y is
    // 1969, era 4, yoe 369, mp 10, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    long long y = static_cast<long long>(year) - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first to round down: y = -1
    // gives era -1 and yoe 399.
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long mp = (month + 9) % 12;
    long long doy = (153 * mp + 2) / 5 + day - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

LocalFields civilFromDays(long long days) {
    // Inverse of daysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
    // January 1; January and February belong to the following civil year, so 1969 becomes 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    LocalFields f;
    f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    f.year = static_cast<int>(yoe + era * 400 + (f.month <= 2 ? 1 : 0));
    // 1970-01-01 was a Thursday (5).
    f.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7) + 1;
    return f;
}

std::optional<Date> oneOffTime(Date time, Date now) {
    auto f = localFields(time);
    if (!f) return std::nullopt;
    auto at = compose(f->year, f->month, f->day, f->hour, f->minute);
    if (!at || *at > now) return at;
    // Adds a civil day rather than 24 hours, so the clock time survives a daylight-saving change;
    // day 32 carries into the next month.
    auto next = compose(f->year, f->month, f->day + 1, f->hour, f->minute);
    return next;
}

std::optional<Date> nextFirstOfMonth(int hour, int minute, Date now) {
    auto f = localFields(now);
    if (!f) return std::nullopt;
    if (f->day == 1) return compose(f->year, f->month, 1, hour, minute);
    // In December this passes month 13, which carries into January of the next year.
    return compose(f->year, f->month + 1, 1, hour, minute);
}

}  // namespace platform::calendar
