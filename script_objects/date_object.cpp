/*
 * Converts between millisecond time values and calendar fields, and builds the script's Date
 * constructor and prototype on top of that arithmetic. On the way in, broken-down arguments or
 * parsed digits pass through makeDay and makeTime, and makeDate joins the two. On the way out,
 * formatIsoTime takes the year from yearFromTime and the other parts from the field functions. NaN
 * stands for an invalid time: the make functions return it for input that is not finite, and
 * formatIsoTime refuses it. registerDateObject fills StandardPrototypes.date, which makeDateObject
 * reads, so registration comes first.
 */
#include "script_objects/date_object.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/utf8.h"
#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/object_properties.h"
#include "vm/argument_readers.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

constexpr double MsPerSecond = 1000;
constexpr double MsPerMinute = 60000;
constexpr double MsPerHour = 3600000;
constexpr double MsPerDay = 86400000;
constexpr double AverageMsPerYear = 365.2425 * MsPerDay;

// Days before each month of a common year.
constexpr int DaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The remainder with the divisor's sign (a floor-based modulo).
double floorModulo(double a, double b) {
    // fmod keeps the sign of a, so a negative remainder is moved up by one b: for a = -1 and b =
    // 24, r is -1 and the result 23. A NaN remainder fails the test and comes back as NaN.
    const double r = std::fmod(a, b);
    return r < 0 ? r + b : r;
}

// The month indexes the table unchecked, so callers pass 0 to 11 and sort out NaN first. In a leap
// year the months from March on start a day later: month 2 gives 59 + 1 = 60.
double firstDayOfMonth(double month, bool leap) {
    const int m = int(month);
    return DaysBeforeMonth[m] + (leap && m >= 2 ? 1 : 0);
}

// Argument i as a real, or the default when it was not passed.
double realArgument(int32_t argumentCount, Value* arguments, int32_t i, double fallback) {
    // The default covers only an argument that was not passed; an undefined that was passed still
    // goes through getArgDouble.
    return i < argumentCount && arguments ? getArgDouble(arguments, i) : fallback;
}

// A year from 0 to 99 means 1900 to 1999 (NaN fails the test).
double fullYear(double year) { return year >= 0 && year <= 99 ? 1900 + year : year; }

// The time value of the broken-down arguments of Date.UTC and new Date.
double timeFromArguments(int32_t argumentCount, Value* arguments) {
    // The month counts from 0 and the date from 1, which is why the date alone defaults to 1: the
    // arguments (2000, 1) mean 1 February 2000. With no arguments the year is 0, which fullYear
    // turns into 1900.
    const double year = fullYear(realArgument(argumentCount, arguments, 0, 0));
    const double month = realArgument(argumentCount, arguments, 1, 0);
    const double date = realArgument(argumentCount, arguments, 2, 1);
    const double hours = realArgument(argumentCount, arguments, 3, 0);
    const double minutes = realArgument(argumentCount, arguments, 4, 0);
    const double seconds = realArgument(argumentCount, arguments, 5, 0);
    const double ms = realArgument(argumentCount, arguments, 6, 0);
    return timeClip(makeDate(makeDay(year, month, date), makeTime(hours, minutes, seconds, ms)));
}

// Reads count decimal digits; false at the first code point that is not one.
bool readDigits(const char*& cursor, int count, double& value) {
    double v = 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t c = utf8DecodeNext(&cursor);
        // The value is written only after the last digit, so a failed read leaves the caller's
        // default in place. The rejected character may already be consumed, so a caller cannot go
        // on from the cursor.
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// The size is spelled out, so a name taken away without lowering it would leave a null entry,
// which the string_view in registerDateObject cannot take.
const char* const DateMethodNames[43] = {
    "toString",         "toDateString",       "toTimeString",      "toLocaleString",     "toLocaleDateString",
    "toLocaleTimeString", "valueOf",          "getTime",           "getFullYear",        "getUTCFullYear",
    "getMonth",         "getUTCMonth",        "getDate",           "getUTCDate",         "getDay",
    "getUTCDay",        "getHours",           "getUTCHours",       "getMinutes",         "getUTCMinutes",
    "getSeconds",       "getUTCSeconds",      "getMilliseconds",   "getUTCMilliseconds", "getTimezoneOffset",
    "setTime",          "setMilliseconds",    "setUTCMilliseconds", "setSeconds",        "setUTCSeconds",
    "setMinutes",       "setUTCMinutes",      "setHours",          "setUTCHours",        "setDate",
    "setUTCDate",       "setMonth",           "setUTCMonth",       "setFullYear",        "setUTCFullYear",
    "toUTCString",      "toISOString",        "toJSON",
};

}  // namespace

// ---------------------------------------------------------------- arithmetic

double dayOfTime(double t) { return std::floor(t / MsPerDay); }

double timeWithinDay(double t) { return floorModulo(t, MsPerDay); }

double daysInYear(double y) {
    // 1900 passes the test for 4 and 100 but not for 400 and has 365 days; 2000 passes all three
    // and has 366. Negative years work too, since a zero remainder equals 0 whatever its sign.
    if (std::fmod(y, 4) != 0) return 365;
    if (std::fmod(y, 100) != 0) return 366;
    if (std::fmod(y, 400) != 0) return 365;
    return 366;
}

double dayFromYear(double y) {
    // Each floor counts leap-rule years already over, so a leap day first shows in the following
    // year. For 1973 that is 3 * 365 = 1095, plus floor(4 / 4) = 1, minus 0, plus 0: 1096 days,
    // with 29 February 1972 included.
    return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
           std::floor((y - 1601) / 400);
}

double timeFromYear(double y) { return MsPerDay * dayFromYear(y); }

double yearFromTime(double t) {
    if (!std::isfinite(t)) return std::nan("");
    // The average year's length lands within a year of the answer; a few
    // steps correct it (bounded, since far out y ± 1 is y itself).
    double y = std::floor(t / AverageMsPerYear) + 1970;
    // The first loop steps down while the year starts after t, the second steps up while the next
    // year has already started. For t = 365 days the estimate is floor(0.999) + 1970 = 1970, and
    // the second loop moves it to 1971.
    for (int i = 0; i < 4 && timeFromYear(y) > t; ++i) y -= 1;
    for (int i = 0; i < 4 && timeFromYear(y + 1) <= t; ++i) y += 1;
    return y;
}

// A NaN year fails the first test in daysInYear and so reads as a common year; monthFromTime and
// dateFromTime therefore check for NaN before they use this.
double inLeapYear(double t) { return daysInYear(yearFromTime(t)) == 365 ? 0 : 1; }

// Counted from 0, so 1 January is day 0.
double dayWithinYear(double t) { return dayOfTime(t) - dayFromYear(yearFromTime(t)); }

double monthFromTime(double t) {
    const double day = dayWithinYear(t);
    // No comparison with NaN is true, so without this return the loop would run out and an invalid
    // time would read as January.
    if (std::isnan(day)) return day;
    const bool leap = inLeapYear(t) == 1;
    // Going down from December, the first month that starts on or before the day is the answer.
    // Day 59 is month 2 in a common year, where March starts at 59, but month 1 in a leap year,
    // where it starts at 60.
    for (int m = 11; m > 0; --m) {
        if (day >= firstDayOfMonth(m, leap)) return m;
    }
    return 0;
}

double dateFromTime(double t) {
    const double month = monthFromTime(t);
    if (std::isnan(month)) return month;
    // The + 1 makes dates start from 1: day 59 of a leap year gives 59 - 31 + 1 = 29, which is 29
    // February.
    return dayWithinYear(t) - firstDayOfMonth(month, inLeapYear(t) == 1) + 1;
}

// Day 0, 1 January 1970, was a Thursday; adding 4 makes Sunday 0. Day -1 gives 3, a Wednesday.
double weekDay(double t) { return floorModulo(dayOfTime(t) + 4, 7); }

// Whole hours since 1970 are counted first and then wrapped at 24, so t = -1 counts as hour -1 and
// gives 23. Minutes and seconds work the same way.
double hourFromTime(double t) { return floorModulo(std::floor(t / MsPerHour), 24); }

double minFromTime(double t) { return floorModulo(std::floor(t / MsPerMinute), 60); }

double secFromTime(double t) { return floorModulo(std::floor(t / MsPerSecond), 60); }

// Nothing is floored here, so a time value with a fraction keeps it; formatIsoTime drops it when
// it converts to int.
double msFromTime(double t) { return floorModulo(t, MsPerSecond); }

double makeTime(double hour, double minute, double second, double millisecond) {
    if (!std::isfinite(hour) || !std::isfinite(minute) || !std::isfinite(second) || !std::isfinite(millisecond))
        return std::nan("");
    // Fields are not held to their usual ranges, because the sum carries by itself: hour 25 gives
    // 90000000 ms, and makeDate then lands on 01:00 of the next day.
    return std::floor(hour) * MsPerHour + std::floor(minute) * MsPerMinute + std::floor(second) * MsPerSecond +
           std::floor(millisecond);
}

double makeDay(double year, double month, double date) {
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return std::nan("");
    const double y = std::floor(year);
    const double m = std::floor(month);
    // Months outside 0 to 11 carry into the year, and the leap test below uses the carried year.
    // Month 14 of 2020 becomes month 2 of 2021, and month -1 of 2020 becomes month 11 of 2019.
    const double ym = y + std::floor(m / 12);
    const double mn = floorModulo(m, 12);
    // The date is not limited to the month's length: date 0 is the last day of the month before.
    return dayFromYear(ym) + firstDayOfMonth(mn, daysInYear(ym) == 366) + std::floor(date) - 1;
}

double makeDate(double day, double time) {
    if (!std::isfinite(day) || !std::isfinite(time)) return std::nan("");
    return day * MsPerDay + time;
}

double timeClip(double t) {
    // The limit itself is still valid; only times beyond it become NaN.
    if (!std::isfinite(t) || std::fabs(t) > MaxTimeValue) return std::nan("");
    return std::floor(t) + 0.0;  // + 0 turns -0 into +0
}

double currentTimeValue() { return double(std::time(nullptr)) * MsPerSecond; }

// ---------------------------------------------------------------- texts

bool formatIsoTime(char* buffer, size_t size, double t) {
    if (!(std::fabs(t) <= MaxTimeValue)) return false;  // NaN fails too
    // Every field is now a small integer, so the conversions are exact.
    const int year = int(yearFromTime(t));
    // The width of 7 includes the sign, so year 10000 is written +010000 and year -1 is written
    // -000001.
    const char* yearFormat = year >= 0 && year <= 9999 ? "%04d" : "%+07d";
    char yearText[16];
    std::snprintf(yearText, sizeof yearText, yearFormat, year);
    // The longest text has a seven-character year and 20 more characters, so size must be at least
    // 28 with the terminator. A smaller buffer gets a shortened text and the function still
    // returns true.
    std::snprintf(buffer, size, "%s-%02d-%02dT%02d:%02d:%02d.%03dZ", yearText, int(monthFromTime(t)) + 1,
                  int(dateFromTime(t)), int(hourFromTime(t)), int(minFromTime(t)), int(secFromTime(t)),
                  int(msFromTime(t)));
    return true;
}

double parseTimeText(const char* text) {
    // Fields in a fixed layout; the first that does not match ends the reading
    // and it and the rest keep their defaults.
    static const int FieldDigits[7] = {4, 2, 2, 2, 2, 2, 3};
    static const char FieldEnds[6] = {'-', '-', 'T', ':', ':', ':'};
    // Month and date start at 1 because texts count both from 1. A text that matches nothing keeps
    // all the defaults and gives 0, while "2020-05" gives 1 May 2020 at midnight.
    double fields[7] = {1970, 1, 1, 0, 0, 0, 0};
    double zoneSign = 1, zoneHours = 0, zoneMinutes = 0;
    const char* cursor = text ? text : "";
    for (int i = 0; i < 7; ++i) {
        if (!readDigits(cursor, FieldDigits[i], fields[i])) break;
        const uint32_t c = utf8DecodeNext(&cursor);
        if (i < 6) {
            // ISO's '.' before the milliseconds is taken as well as ':'.
            if (c == uint32_t(FieldEnds[i]) || (i == 5 && c == '.')) continue;
            break;
        }
        if (c != '+' && c != '-') break;  // no zone: UTC
        zoneSign = c == '-' ? -1 : 1;
        // zoneHours is stored before the colon is checked, so an offset of "+02" alone still
        // counts as two hours.
        if (!readDigits(cursor, 2, zoneHours) || utf8DecodeNext(&cursor) != ':') break;
        readDigits(cursor, 2, zoneMinutes);
    }
    const double t = makeDate(makeDay(fields[0], fields[1] - 1, fields[2]),
                              makeTime(fields[3], fields[4], fields[5], fields[6]));
    // A zone ahead of UTC has the later clock, so its offset is taken off: 12:00 with +02:00
    // becomes 10:00 UTC. The result does not pass through timeClip.
    return t - zoneSign * makeTime(zoneHours, zoneMinutes, 0, 0);
}

// ---------------------------------------------------------------- objects

void makeDateObject(Value& out, double timeValue) {
    ScriptObject* object = makePlainObject();
    setInternalObject(object, InternalMember::Prototype, StandardPrototypes.date);
    setInternalString(object, InternalMember::Class, DateClassText);
    setInternalReal(object, InternalMember::Extensible, 1.0);
    // The time value is stored as given, NaN included; such an object exists normally, and the
    // error comes only when toISOString formats it.
    setInternalReal(object, InternalMember::PrimitiveValue, timeValue);
    out = Value::makeObject(object);
}

void constructDateObject(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                         Value* arguments) {
    (void)self;
    (void)other;
    double t;
    if (argumentCount <= 0 || !arguments) {
        t = currentTimeValue();
    } else if (argumentCount == 1) {
        // One number is kept as it is, without clipping.
        t = arguments[0].is(ValueKind::String) ? parseTimeText(arguments[0].stringText())
                                               : getArgDouble(arguments, 0);
    } else {
        t = timeFromArguments(argumentCount, arguments);
        // Converting an argument can raise a script exception. The object is still made, with time
        // 0, and the exception stays pending for the caller.
        if (ExceptionState.exceptionPending) t = 0;
    }
    Value made;
    makeDateObject(made, t);
    storeNativeResult(result, made);
}

void callDateAsFunction(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                        Value* arguments) {
    Value date = Value::make(ValueKind::Undefined);
    constructDateObject(&date, self, other, argumentCount, arguments);
    // Date.prototype.toString is a stub, so this conversion throws.
    Value text = Value::make(ValueKind::Undefined);
    // On success the text is handed on to storeNativeResult; otherwise it is still owned here and
    // must be released. The temporary Date is released either way.
    if (toString(text, date) == CompletionStatus::Normal)
        storeNativeResult(result, text);
    else
        text.release();
    date.release();
}

void dateNow(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    if (result) setRealResult(result, currentTimeValue());
}

void dateUtc(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    // The arguments are converted even when no result is wanted, because the conversion itself can
    // throw.
    const double t = timeFromArguments(argumentCount, arguments);
    if (result) setRealResult(result, t);
}

void dateParse(Value* result, ScriptObject*, ScriptObject*, int32_t argumentCount, Value* arguments) {
    // An object reads as the empty text.
    const char* text = argumentCount > 0 && arguments ? getArgString(arguments, 0) : nullptr;
    const double t = parseTimeText(text);
    if (result) setRealResult(result, t);
}

void dateToIsoString(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    const Value* primitive = self ? internalMember(self, InternalMember::PrimitiveValue) : nullptr;
    // The test is for a real PrimitiveValue, not for the class text.
    if (!primitive || !primitive->is(ValueKind::Real)) return throwRangeError("toISOString needs a Date object");
    char buffer[64];
    if (!formatIsoTime(buffer, sizeof buffer, primitive->real)) return throwRangeError("Invalid time value");
    Value text = Value::make(ValueKind::Undefined);
    text.initString(buffer);
    storeNativeResult(result, text);
}

void registerDateObject() {
    ScriptObject* prototype = makePlainObject();
    // StandardPrototypes.object is read just below, so the object prototype has to be built before
    // this runs.
    StandardPrototypes.date = prototype;
    setInternalString(prototype, InternalMember::Class, DateClassText);
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    // Each name gets its own function object. Except for toISOString they share the entry that
    // throws a ReferenceError, so a script finds the method but cannot use it.
    for (const char* name : DateMethodNames) {
        const NativeCallEntry entry =
            std::string_view(name) == "toISOString" ? dateToIsoString : unimplementedStandardFunction;
        defineMemberWithFlags(prototype, name, Value::makeObject(newNativeFunction(entry, 0, false)),
                        ValueFlags::Writable | ValueFlags::Configurable);
    }
    ScriptObject* constructor = newNativeFunction(callDateAsFunction, 7, false);
    // Plain calls and new take separate routes: Date() runs callDateAsFunction, while new Date()
    // runs the entry stored here.
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&constructDateObject));
    defineMemberWithFlags(constructor, "now", Value::makeObject(newNativeFunction(dateNow, 0, false)), 0);
    defineMemberWithFlags(constructor, "UTC", Value::makeObject(newNativeFunction(dateUtc, 7, false)), 0);
    defineMemberWithFlags(constructor, "parse", Value::makeObject(newNativeFunction(dateParse, 0, false)), 0);
    // Slot 0 is where functionPrototypeSlot looks for a function's prototype, so instanceof
    // depends on it. The old content is released before it is replaced, and the flags are set last
    // because the assignment replaces the whole Value.
    Value& slot = constructor->variableSlot(0);
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = ValueFlags::Writable | ValueFlags::Configurable;
    defineMemberWithFlags(prototype, "constructor", Value::makeObject(constructor), 0);
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "Date", Value::makeObject(constructor), 0);
}
