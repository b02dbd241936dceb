// The date and time members of the game-control family. Every member that
// takes a date converts it to seconds, breaks it down in the selected zone
// (the increments always in UTC) and builds seconds again through the C
// library, so answers match the system's calendar across daylight saving.
#include "world/builtins/date_time_builtins.h"

#include <locale.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>

#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/builtins/date_time.h"

namespace {

constexpr int32_t kTextBufferSize = 1024;

// Field arithmetic is done in 64 bits and tested here before it is narrowed to the int members of
// std::tm.
bool fitsInt(int64_t v) { return v >= INT_MIN && v <= INT_MAX; }

// The date argument at i broken down in the selected zone.
bool breakDownArgument(const Call& c, int32_t i, std::tm& fields) {
    // Fails either because the number has no usable count of seconds or because the library cannot
    // break that count down. The fields are zeroed in both cases, so callers must test the answer:
    // zeroed fields would read as a date in January 1900.
    int64_t seconds = 0;
    if (!secondsFromDate(getArgDouble(c.args, i), seconds)) {
        fields = std::tm{};
        return false;
    }
    return breakDownTime(&seconds, fields);
}

// ---------------------------------------------------------------- the clock

double currentDateValue() { return dateFromSeconds(int64_t(std::time(nullptr))); }

// The three clock members return the same value, date and time of day together.
void dateNow(Call& c) { setRealResult(c.result, currentDateValue()); }
void dateToday(Call& c) { setRealResult(c.result, currentDateValue()); }
void dateTimeNow(Call& c) { setRealResult(c.result, currentDateValue()); }

// ---------------------------------------------------------------- building

// Builds the fields in the selected zone (the library decides daylight
// saving); a failure ends the game.
void buildDate(Call& c, int64_t yearsSince1900, int64_t month0, int64_t day, int64_t hour, int64_t minute,
               int64_t second) {
    // The result already holds -1 when the error below is raised.
    setRealResult(c.result, -1);
    int64_t seconds = 0;
    // Each field is tested before the casts, as a value outside int would otherwise be changed
    // silently. Beyond that the fields need not be in range: day 32 of January is carried by the
    // library to 1 February.
    bool built = fitsInt(yearsSince1900) && fitsInt(month0) && fitsInt(day) && fitsInt(hour) && fitsInt(minute) &&
                 fitsInt(second);
    if (built) {
        std::tm fields{};
        fields.tm_year = int(yearsSince1900);
        fields.tm_mon = int(month0);
        fields.tm_mday = int(day);
        fields.tm_hour = int(hour);
        fields.tm_min = int(minute);
        fields.tm_sec = int(second);
        // A negative flag asks mktime to work out whether daylight saving applies at that moment.
        // A fixed 0 or 1 could shift local times by an hour for part of the year.
        fields.tm_isdst = -1;
        built = buildSecondsIn(fields, dateUsesLocalTime != 0, seconds);
    }
    if (!built) return raiseBuiltinError("%s: the date cannot be represented", currentBuiltinName());
    setRealResult(c.result, dateFromSeconds(seconds));
}

void dateMake(Call& c) {
    // The subtraction is done in 64 bits so that a very low year cannot overflow. Years before
    // 1900 are then raised to 1900, so 1850 builds a date in 1900.
    int64_t years = int64_t(getArgInt32(c.args, 0)) - 1900;
    if (years < 0) years = 0;
    buildDate(c, years, int64_t(getArgInt32(c.args, 1)) - 1, getArgInt32(c.args, 2), getArgInt32(c.args, 3),
              getArgInt32(c.args, 4), getArgInt32(c.args, 5));
}

void dateMakeDay(Call& c) {
    // Unlike dateMake, this does not raise early years: 1850 becomes -50 and is built as 1850. The
    // time is midnight in the selected zone.
    buildDate(c, int64_t(getArgInt32(c.args, 0)) - 1900, int64_t(getArgInt32(c.args, 1)) - 1, getArgInt32(c.args, 2),
              0, 0, 0);
}

// Year, month and day fields 0 normalise to 31 December 1899, day 1 of the scale.
void dateMakeTime(Call& c) {
    // In UTC, 12:00:00 gives 1.5 plus the half second that dateFromSeconds adds. In local time the
    // value is moved by the zone's offset, and reading it back in the same zone gives the hour
    // again.
    buildDate(c, 0, 0, 0, getArgInt32(c.args, 0), getArgInt32(c.args, 1), getArgInt32(c.args, 2));
}

// ---------------------------------------------------------------- validity

bool timeIsValid(int32_t hour, int32_t minute, int32_t second) {
    // Hour 24 and second 60 are refused, although the building members would carry them into the
    // next day or minute.
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

void dateIsValidFull(Call& c) {
    // The script passes year, month, day, while dateIsValid takes day, month, year, hence the
    // indices 2, 1, 0. The time is tested only if the day is real.
    const bool valid = dateIsValid(getArgInt32(c.args, 2), getArgInt32(c.args, 1), getArgInt32(c.args, 0)) &&
                       timeIsValid(getArgInt32(c.args, 3), getArgInt32(c.args, 4), getArgInt32(c.args, 5));
    setRealResult(c.result, valid ? 1 : 0);
}

void dateIsValidDay(Call& c) {
    const bool valid = dateIsValid(getArgInt32(c.args, 2), getArgInt32(c.args, 1), getArgInt32(c.args, 0));
    setRealResult(c.result, valid ? 1 : 0);
}

void dateIsValidTime(Call& c) {
    // Here the arguments are already in the order that timeIsValid expects.
    const bool valid = timeIsValid(getArgInt32(c.args, 0), getArgInt32(c.args, 1), getArgInt32(c.args, 2));
    setRealResult(c.result, valid ? 1 : 0);
}

// ---------------------------------------------------------------- increments

// Breaks the date down in UTC, adds n times the step to one field and builds it
// again in UTC, letting the library carry overflowing fields; -1 on failure.
template <int std::tm::*Field, int Step>
void dateAdd(Call& c) {
    // Stays in place for each early return below, so a failed increment answers -1 and raises no
    // error, unlike the building members.
    setRealResult(c.result, -1);
    int64_t seconds = 0;
    std::tm fields{};
    // Working in UTC makes a day always 86400 seconds long, so adding days never moves the time by
    // a daylight change. Any fraction of a second in the input is dropped by the conversion.
    if (!secondsFromDate(getArgDouble(c.args, 0), seconds) || !breakDownTimeIn(seconds, false, fields)) return;
    // The product is formed in 64 bits because n times 7, used for weeks, can exceed an int. One
    // month added to 31 January 2024 gives 31 February, which the library turns into 2 March; the
    // day is not cut back to the end of the month.
    const int64_t moved = int64_t(fields.*Field) + int64_t(getArgInt32(c.args, 1)) * Step;
    if (!fitsInt(moved)) return;
    fields.*Field = int(moved);
    // UTC has no daylight saving, so the flag is cleared before the fields are built again.
    fields.tm_isdst = 0;
    if (!buildSecondsIn(fields, false, seconds)) return;
    setRealResult(c.result, dateFromSeconds(seconds));
}

// ---------------------------------------------------------------- fields

template <int std::tm::*Field, int Offset>
void dateField(Call& c) {
    std::tm fields{};
    // Offset turns the library's counting into the calendar's: tm_year 124 plus 1900 is 2024, and
    // tm_mon 0 plus 1 is January. The sum is made in 64 bits so that an extreme year cannot
    // overflow. An unreadable date gives -1.
    setRealResult(c.result, breakDownArgument(c, 0, fields) ? double(int64_t(fields.*Field) + Offset) : -1.0);
}

void dateWeekOf(Call& c) {
    std::tm fields{};
    // Weeks are blocks of seven days from 1 January, whatever weekday that is, and count from 0: 7
    // January is in week 0, 8 January in week 1 and day index 365 in week 52.
    setRealResult(c.result, breakDownArgument(c, 0, fields) ? double(fields.tm_yday / 7) : -1.0);
}

// Seconds into the year of the date, with the day counted from 1 (DayFrom) or
// 0, divided by Unit; 0 when the date cannot be broken down.
template <int32_t DayFrom, int32_t Unit>
void dateNumberInYear(Call& c) {
    std::tm fields{};
    // The year is widened before 1900 is added, because the sum must fit the int parameter of
    // secondsIntoYear.
    if (!breakDownArgument(c, 0, fields) || !fitsInt(int64_t(fields.tm_year) + 1900)) return setRealResult(c.result, 0);
    // secondsIntoYear subtracts 1 from the day it is given. At noon on 1 January, DayFrom 1 passes
    // day 2 and yields 129600 seconds, which is day 1 after division by 86400. With DayFrom 0 the
    // same moment yields 43200 seconds, which is hour 12.
    const int32_t seconds = secondsIntoYear(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday + DayFrom,
                                            fields.tm_hour, fields.tm_min, fields.tm_sec);
    // Integer division, so only completed units count.
    setRealResult(c.result, double(seconds / Unit));
}

// ---------------------------------------------------------------- spans and order

// A span of days counted in years, months, weeks, days, hours, minutes or seconds.
constexpr double kSpanFactors[] = {1.0 / kMeanYearDays, 1.0 / kMeanMonthDays, 1.0 / 7.0, 1.0, 24.0, 1440.0, 86400.0};

// Unit indexes kSpanFactors, so the order of the factors and the numbers used in the table rows
// must change together.
template <int Unit>
void dateSpan(Call& c) {
    // The absolute difference makes the order of the two dates irrelevant. The answer is not
    // rounded: dates 36 hours apart give 1.5 days. Years and months use mean lengths, so a
    // calendar month seldom gives exactly 1.
    setRealResult(c.result, std::fabs(getArgDouble(c.args, 0) - getArgDouble(c.args, 1)) * kSpanFactors[Unit]);
}

// Gives 1 when the first value is later, -1 when it is earlier and 0 when they are equal. A NaN on
// either side fails both comparisons and gives -1.
template <typename T>
double orderOf(T a, T b) {
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

// Compares the full values without tolerance, so any difference in the fraction decides the order.
void dateOrder(Call& c) { setRealResult(c.result, orderOf(getArgDouble(c.args, 0), getArgDouble(c.args, 1))); }

// Both dates go through the integer reader first, so two times that it reads as the same day
// number compare as equal.
void dateOrderDays(Call& c) { setRealResult(c.result, orderOf(getArgInt32(c.args, 0), getArgInt32(c.args, 1))); }

double fractionOf(double d) {
    double whole = 0;
    // modf keeps the sign of its input, so -1.25 gives -0.25; a date before the start of the scale
    // has a negative time part.
    return std::modf(d, &whole);
}

void dateOrderTimes(Call& c) {
    // The day numbers are dropped before comparing, so 10.25 and 99.25 are equal in order.
    setRealResult(c.result, orderOf(fractionOf(getArgDouble(c.args, 0)), fractionOf(getArgDouble(c.args, 1))));
}

void dateDayPart(Call& c) { setRealResult(c.result, getArgInt32(c.args, 0)); }

void dateTimePart(Call& c) { setRealResult(c.result, fractionOf(getArgDouble(c.args, 0))); }

// ---------------------------------------------------------------- text

// Formats in the user's locale through a locale object of its own, never the
// process-wide locale that other threads read; the C locale when the user's
// is not installed.
std::string formatInUserLocale(const char* format, const std::tm& fields) {
    locale_t locale = newlocale(LC_ALL_MASK, "", locale_t(0));
    if (!locale) locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // If neither locale can be created, the text is empty.
    if (!locale) return std::string();
    char buffer[kTextBufferSize];
    // strftime_l returns 0 when the text does not fit the buffer, whose content is then
    // unspecified. Building the string from this length gives an empty text in that case and never
    // reads the buffer.
    const size_t length = strftime_l(buffer, sizeof buffer, format, &fields, locale);
    // The locale object belongs to this call and is released as soon as the text has been
    // formatted.
    freelocale(locale);
    return std::string(buffer, length);
}

// Format must be an array with static storage, as a string literal cannot be a template argument;
// hence the named constants below.
template <const char* Format>
void dateText(Call& c) {
    std::tm fields{};
    // A date that cannot be broken down gives a fixed text here, not a number such as -1.
    if (!breakDownArgument(c, 0, fields)) return c.result->setString(kInvalidDateText);
    c.result->setString(formatInUserLocale(Format, fields).c_str());
}

// These ask for the locale's own layout: date with time, date alone and time alone. The same date
// can therefore read differently on two systems.
constexpr char kDateAndTimeFormat[] = "%c";
constexpr char kDateOnlyFormat[] = "%x";
constexpr char kTimeOnlyFormat[] = "%X";

// ---------------------------------------------------------------- year and month

void dateMonthLength(Call& c) {
    std::tm fields{};
    if (!breakDownArgument(c, 0, fields)) return setRealResult(c.result, 0);
    // tm_mon counts from 0 and tm_year from 1900: February 2024 arrives as 1 and 124, and gives
    // 29.
    setRealResult(c.result, daysInMonth(fields.tm_mon + 1, int64_t(fields.tm_year) + 1900));
}

void dateYearLength(Call& c) {
    std::tm fields{};
    // The leap test runs only if the date could be read, so an unreadable date counts as an
    // ordinary year of 365 days.
    const bool leap = breakDownArgument(c, 0, fields) && isLeapYear(int64_t(fields.tm_year) + 1900);
    setRealResult(c.result, leap ? 366 : 365);
}

void dateIsLeapYear(Call& c) {
    std::tm fields{};
    // Answers 0 both for an ordinary year and for a date that cannot be read.
    const bool leap = breakDownArgument(c, 0, fields) && isLeapYear(int64_t(fields.tm_year) + 1900);
    setRealResult(c.result, leap ? 1 : 0);
}

void dateFallsToday(Call& c) {
    std::tm fields{}, now{};
    // Both moments are broken down in the same selected zone, so the day changes at that zone's
    // midnight. The year has to be compared too, because the day of the year repeats annually.
    const bool today = breakDownArgument(c, 0, fields) && currentDateTime(now) && fields.tm_year == now.tm_year &&
                       fields.tm_mon == now.tm_mon && fields.tm_yday == now.tm_yday;
    setRealResult(c.result, today ? 1 : 0);
}

// ---------------------------------------------------------------- the zone

void dateUseTimezone(Call& c) {
    // Zone 0 selects local time and any other number UTC, the reverse of how the flag stores it.
    // The setting is shared by all later calls; date values already built keep their number but
    // may read as another hour.
    dateUsesLocalTime = getArgInt32(c.args, 0) == 0 ? 1 : 0;
    setRealResult(c.result, 0);
}

// Reverses the flag again, so the number returned here can be passed back to dateUseTimezone to
// restore the setting.
void dateTimezoneInUse(Call& c) { setRealResult(c.result, dateUsesLocalTime ? 0 : 1); }

// ---------------------------------------------------------------- the table


constexpr int kMinute = 60, kHour = 3600, kDay = 86400;

// Each row binds a handler to its argument count and argument names at compile time. Where several
// rows share a template, its parameters alone make the difference: weeks are tm_mday moved in
// steps of 7, and only the day number in the year counts from 1.
const BuiltinTableRow kDateRows[] = {
    builtinRow<0, dateNow>("game_control_date_now"),
    builtinRow<0, dateToday>("game_control_date_today"),
    builtinRow<0, dateTimeNow>("game_control_date_time_now"),
    builtinRow<6, dateMake, "year, month, day, hour, minute, second">("game_control_date_make"),
    builtinRow<3, dateMakeDay, "year, month, day">("game_control_date_make_day"),
    builtinRow<3, dateMakeTime, "hour, minute, second">("game_control_date_make_time"),
    builtinRow<6, dateIsValidFull, "year, month, day, hour, minute, second">("game_control_date_is_valid"),
    builtinRow<3, dateIsValidDay, "year, month, day">("game_control_date_is_valid_day"),
    builtinRow<3, dateIsValidTime, "hour, minute, second">("game_control_date_is_valid_time"),
    builtinRow<2, dateAdd<&std::tm::tm_year, 1>, "date, n">("game_control_date_add_years"),
    builtinRow<2, dateAdd<&std::tm::tm_mon, 1>, "date, n">("game_control_date_add_months"),
    builtinRow<2, dateAdd<&std::tm::tm_mday, 7>, "date, n">("game_control_date_add_weeks"),
    builtinRow<2, dateAdd<&std::tm::tm_mday, 1>, "date, n">("game_control_date_add_days"),
    builtinRow<2, dateAdd<&std::tm::tm_hour, 1>, "date, n">("game_control_date_add_hours"),
    builtinRow<2, dateAdd<&std::tm::tm_min, 1>, "date, n">("game_control_date_add_minutes"),
    builtinRow<2, dateAdd<&std::tm::tm_sec, 1>, "date, n">("game_control_date_add_seconds"),
    builtinRow<1, dateField<&std::tm::tm_year, 1900>, "date">("game_control_date_year_of"),
    builtinRow<1, dateField<&std::tm::tm_mon, 1>, "date">("game_control_date_month_of"),
    builtinRow<1, dateWeekOf, "date">("game_control_date_week_of"),
    builtinRow<1, dateField<&std::tm::tm_mday, 0>, "date">("game_control_date_day_of"),
    builtinRow<1, dateField<&std::tm::tm_hour, 0>, "date">("game_control_date_hour_of"),
    builtinRow<1, dateField<&std::tm::tm_min, 0>, "date">("game_control_date_minute_of"),
    builtinRow<1, dateField<&std::tm::tm_sec, 0>, "date">("game_control_date_second_of"),
    builtinRow<1, dateField<&std::tm::tm_wday, 0>, "date">("game_control_date_weekday_of"),
    builtinRow<1, dateNumberInYear<1, kDay>, "date">("game_control_date_day_number_in_year"),
    builtinRow<1, dateNumberInYear<0, kHour>, "date">("game_control_date_hour_number_in_year"),
    builtinRow<1, dateNumberInYear<0, kMinute>, "date">("game_control_date_minute_number_in_year"),
    builtinRow<1, dateNumberInYear<0, 1>, "date">("game_control_date_second_number_in_year"),
    builtinRow<2, dateSpan<0>, "date 1, date 2">("game_control_date_years_between"),
    builtinRow<2, dateSpan<1>, "date 1, date 2">("game_control_date_months_between"),
    builtinRow<2, dateSpan<2>, "date 1, date 2">("game_control_date_weeks_between"),
    builtinRow<2, dateSpan<3>, "date 1, date 2">("game_control_date_days_between"),
    builtinRow<2, dateSpan<4>, "date 1, date 2">("game_control_date_hours_between"),
    builtinRow<2, dateSpan<5>, "date 1, date 2">("game_control_date_minutes_between"),
    builtinRow<2, dateSpan<6>, "date 1, date 2">("game_control_date_seconds_between"),
    builtinRow<2, dateOrder, "date 1, date 2">("game_control_date_order"),
    builtinRow<2, dateOrderDays, "date 1, date 2">("game_control_date_order_days"),
    builtinRow<2, dateOrderTimes, "date 1, date 2">("game_control_date_order_times"),
    builtinRow<1, dateDayPart, "date">("game_control_date_day_part"),
    builtinRow<1, dateTimePart, "date">("game_control_date_time_part"),
    builtinRow<1, dateText<kDateAndTimeFormat>, "date">("game_control_date_text"),
    builtinRow<1, dateText<kDateOnlyFormat>, "date">("game_control_date_day_text"),
    builtinRow<1, dateText<kTimeOnlyFormat>, "date">("game_control_date_time_text"),
    builtinRow<1, dateMonthLength, "date">("game_control_date_month_length"),
    builtinRow<1, dateYearLength, "date">("game_control_date_year_length"),
    builtinRow<1, dateIsLeapYear, "date">("game_control_date_is_leap_year"),
    builtinRow<1, dateFallsToday, "date">("game_control_date_falls_today"),
    builtinRow<1, dateUseTimezone, "zone">("game_control_date_use_timezone"),
    builtinRow<0, dateTimezoneInUse>("game_control_date_timezone_in_use"),
};

// Adding or removing a row without changing the declared count stops the build, which keeps the
// positions of the rows registered after this table from shifting unnoticed.
static_assert(std::size(kDateRows) == size_t(kDateTimeBuiltinCount), "the date rows are positions 52 to 100");

}  // namespace

void registerDateTimeBuiltins() { registerBuiltinTable(kDateRows); }
