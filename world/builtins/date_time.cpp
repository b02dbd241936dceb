/*
 * Converts between date values, counts of seconds and calendar fields. Zone-dependent conversions
 * go through the C library, while the year and month arithmetic and the last function work without
 * it. The shared zone flag is read only by breakDownTime, and so also by currentDateTime; the
 * variants ending in "In" take the zone from their caller.
 */
#include "world/builtins/date_time.h"

#include <cerrno>
#include <climits>
#include <cmath>

uint8_t dateUsesLocalTime = 1;

// Second 0 becomes 25569 plus half a second, about 25569.0000058. Flooring on the way back then
// yields 0 even if rounding moved the value slightly.
double dateFromSeconds(int64_t seconds) { return (double(seconds) + kMidSecond) / kSecondsPerDay + kUnixEpochDate; }

bool secondsFromDate(double date, int64_t& seconds) {
    seconds = 0;
    // Flooring, not truncation, keeps times before 1970 in their own second: -0.5 gives -1.
    const double x = std::floor((date - kUnixEpochDate) * kSecondsPerDay);
    if (!std::isfinite(x) || std::fabs(x) > double(kMaxDateSeconds)) return false;
    seconds = int64_t(x);
    return true;
}

bool breakDownTimeIn(int64_t seconds, bool local, std::tm& fields) {
    fields = std::tm{};
    if (seconds > kMaxDateSeconds || seconds < -kMaxDateSeconds) return false;
    const std::time_t t = std::time_t(seconds);
    const std::tm* done = local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields);
    // Clears whatever the library may have written before it failed.
    if (!done) fields = std::tm{};
    return done != nullptr;
}

bool breakDownTime(const int64_t* seconds, std::tm& fields) {
    if (!seconds) {
        fields = std::tm{};
        return false;
    }
    return breakDownTimeIn(*seconds, dateUsesLocalTime != 0, fields);
}

// The fields are taken by value because the library normalises them in place.
bool buildSecondsIn(std::tm fields, bool local, int64_t& seconds) {
    seconds = 0;
    // A successful call does not reset errno, so an old EOVERFLOW could pass for a failure.
    errno = 0;
    const std::time_t t = local ? mktime(&fields) : timegm(&fields);
    // -1 is also 1969-12-31 23:59:59 UTC: only the library's overflow report marks a failure.
    if (t == std::time_t(-1) && errno == EOVERFLOW) return false;
    if (int64_t(t) > kMaxDateSeconds || int64_t(t) < -kMaxDateSeconds) return false;
    seconds = int64_t(t);
    return true;
}

bool currentDateTime(std::tm& fields) {
    const int64_t now = int64_t(std::time(nullptr));
    return breakDownTime(&now, fields);
}

bool isLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t daysInMonth(int32_t month, int64_t year) {
    static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool dateIsValid(int32_t day, int32_t month, int32_t year) {
    if (year < 0 || year < 1970) return false;
    if (month < 1 || month > 12) return false;
    return day >= 1 && day <= daysInMonth(month, year);
}

int32_t secondsIntoYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
    if (year < 0) return 0;
    int32_t days = 0;
    for (int32_t m = 1; m < month && m <= 12; ++m) days += daysInMonth(m, year);
    // Wrapping 32-bit arithmetic, as the fields of a broken-down date never come near it.
    const uint32_t total = ((uint32_t(days) + uint32_t(day) - 1u) * 24u + uint32_t(hour)) * 60u + uint32_t(minute);
    return int32_t(total * 60u + uint32_t(second));
}

namespace {

// Days from 1970-01-01 to the first of a month (1..12) of a year in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int64_t month) {
    // January and February count as the end of the previous year, which puts the leap day last.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // January 1970 gives era 4 and day 135080 of it: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

int64_t utcSecondsFromCalendar(const std::tm& fields) {
    const int64_t months = int64_t(fields.tm_mon);
    const int64_t year = int64_t(fields.tm_year) + 1900 + floorDiv(months, 12);
    // Month 12 becomes January of the next year, and -1 December of the previous one.
    const int64_t month = months - floorDiv(months, 12) * 12 + 1;
    const int64_t days = daysFromCivil(year, month) + int64_t(fields.tm_mday) - 1;
    return ((days * 24 + fields.tm_hour) * 60 + fields.tm_min) * 60 + fields.tm_sec;
}
