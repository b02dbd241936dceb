#pragma once
// The current calendar time for the clock variables, in local time or UTC.
#include <ctime>
#include <cstdint>

// The zone selector: set (the start value) breaks times down in local time,
// clear in UTC.
extern uint8_t dateUsesLocalTime;

// The current time broken into calendar fields in the selected zone; false
// (fields zeroed) when the system cannot break it down.
bool currentDateTime(std::tm& fields);
