#pragma once
// Date values and the calendar: a date value is a real number of days whose
// whole part counts days from 30 December 1899 and whose fraction is the time
// of day. Seconds are 64-bit counts since 1970-01-01 00:00:00 UTC.
#include <cstdint>
#include <ctime>

constexpr double kSecondsPerDay = 86400.0;
// The date value of 1970-01-01 00:00:00 (day 0 is 30 December 1899).
constexpr double kUnixEpochDate = 25569.0;
// Added to whole seconds so that every built date sits mid-second and whole
// seconds or days convert back exactly.
constexpr double kMidSecond = 0.5;
// Mean lengths in days of the year and month spans.
constexpr double kMeanYearDays = 365.2425;
constexpr double kMeanMonthDays = 30.436875;
// Seconds beyond this magnitude are refused: a date value no longer holds them to the second.
constexpr int64_t kMaxDateSeconds = int64_t(1) << 53;

// The zone selector: set (the start value) breaks times down and builds them
// in local time, clear in UTC.
extern uint8_t dateUsesLocalTime;

// The date value of a count of seconds.
double dateFromSeconds(int64_t seconds);
// The seconds of a date value, floored; false for NaN, infinities and
// magnitudes beyond kMaxDateSeconds.
bool secondsFromDate(double date, int64_t& seconds);

// Breaks seconds into calendar fields in the selected zone; false (fields
// zeroed) when the year cannot be represented.
bool breakDownTime(const int64_t* seconds, std::tm& fields);
// The same in an explicit zone: local time when local is set, else UTC.
bool breakDownTimeIn(int64_t seconds, bool local, std::tm& fields);
// Builds seconds from fields (which the library normalises) in local time with
// the daylight flag as given, or in UTC; false when the result cannot be
// represented. A result of -1 is a valid second, never a failure by itself.
bool buildSecondsIn(std::tm fields, bool local, int64_t& seconds);

// The current time broken into calendar fields in the selected zone; false
// (fields zeroed) when the system cannot break it down.
bool currentDateTime(std::tm& fields);

bool isLeapYear(int64_t year);
// The days of a month (1..12) of a year, February 29 in a leap year; 0 for another month.
int32_t daysInMonth(int32_t month, int64_t year);
// Whether day/month/year names a real day on or after 1 January 1970.
bool dateIsValid(int32_t day, int32_t month, int32_t year);
// Seconds from the start of the year to the given day (1-based) and time,
// with month 1..12, in 32-bit arithmetic; 0 for a year below 0.
int32_t secondsIntoYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
// Seconds since 1970-01-01 UTC of calendar fields, computed without the
// library; months outside 0..11 carry into the year.
int64_t utcSecondsFromCalendar(const std::tm& fields);
