#pragma once
// The date and time members of the game-control family (its positions 52 to
// 100): the clock, building, checking, moving, splitting, measuring, comparing
// and writing date values, and the zone selector.
#include <cstdint>

constexpr int32_t kDateTimeBuiltinCount = 49;

// Registers the 49 rows in their fixed order; the game-control family calls it
// in its own place so that no id moves.
void registerDateTimeBuiltins();

// The text of a date that cannot be broken down.
constexpr const char* kInvalidDateText = "Invalid date";
