#pragma once
// Date objects: the time value and its arithmetic (local time is UTC), the
// Date constructor and its now, UTC and parse, and Date.prototype, whose only
// working method is toISOString.
#include <cstddef>
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

// Time values are milliseconds since 1970-01-01T00:00:00Z; valid ones lie within this.
constexpr double MaxTimeValue = 8.64e15;

// The arithmetic: doubles in, doubles out. The field functions take the
// remainder's floor form, so fields of times before 1970 are never negative.
double dayOfTime(double t);
double timeWithinDay(double t);
double daysInYear(double y);
double dayFromYear(double y);
double timeFromYear(double y);
double yearFromTime(double t);  // NaN for a time that is not finite
double inLeapYear(double t);
double dayWithinYear(double t);
double monthFromTime(double t);
double dateFromTime(double t);
double weekDay(double t);
double hourFromTime(double t);
double minFromTime(double t);
double secFromTime(double t);
double msFromTime(double t);
// Floors every argument (where the standard truncates toward zero).
double makeTime(double hour, double minute, double second, double millisecond);
double makeDay(double year, double month, double date);
double makeDate(double day, double time);
double timeClip(double t);
// The clock's whole seconds since 1970, in milliseconds.
double currentTimeValue();

// The ISO text YYYY-MM-DDTHH:mm:ss.sssZ (years outside 0 to 9999 with a sign
// and six digits); false for NaN and times outside ±MaxTimeValue.
bool formatIsoTime(char* buffer, size_t size, double t);
// The time value of a text in that layout (see dateParse).
double parseTimeText(const char* text);

// Out becomes a new Date object holding the time value.
void makeDateObject(Value& out, double timeValue);

// The built-in call forms.
void constructDateObject(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                         Value* arguments);
void callDateAsFunction(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                        Value* arguments);
void dateNow(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
void dateUtc(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
void dateParse(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
void dateToIsoString(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                     Value* arguments);

// Builds Date.prototype and the Date constructor (a step of the standard objects).
void registerDateObject();
