#pragma once
// Reals to 32-bit integers, defined for every real: NaN, the infinities and
// reals outside 32 bits give what the processor's conversions give
// (0x80000000), never undefined behaviour. Every truncation or rounding of a
// script real, a position or a size to an integer goes through these.
#include <cstdint>

// The integer the conversions give for NaN, infinities and reals outside 32 bits.
constexpr int32_t OutOfRangeInteger = INT32_MIN;

// Toward zero.
int32_t truncateToInt32(double d);
// To the nearest integer, halves to the even neighbour.
int32_t roundToNearestInt32(double d);
