#pragma once
// The core built-in family: kind tests, in-place array access, random values,
// maths, single-precision trigonometry, statistics, conversions, text (see
// vm/builtins/text_builtins.h), geometry and the comparison epsilon.
#include <cstdint>

#include "vm/not_found_number.h"
#include "vm/value.h"

// Registers the 108 core built-ins in their fixed order (the order is the
// FunctionId contract: with the core family first, position = id).
void registerCoreBuiltins();
constexpr int32_t CoreBuiltinCount = 108;

// Results below these magnitudes are snapped: trigonometric results to 0, the
// fractional part of a length-direction component to the whole number.
constexpr float TrigonometrySnapThreshold = 1e-6f;
constexpr float LengthDirectionSnapThreshold = 1e-4f;

// Direct-call forms for native callers.
double randomRealBelow(double x);                  // [0, x)
double randomRealBetween(double a, double b);      // [min, max)
int64_t randomIntegerBetween(int32_t a, int32_t b);  // inclusive, either order
int64_t randomIntegerUpTo(int64_t n);              // 0..n or n..0; n of INT64_MIN or MAX gives 0
double absoluteValue(double x);
double signOf(double x);                           // -1, 0 or 1; NaN gives -1
double sinSnapped(double radians);                 // double precision, tiny results 0
double cosSnapped(double radians);
double degreesToRadians(double degrees);
int compareReals(const void* a, const void* b);    // ascending: -1, 0 or 1
// Over an array of value pointers, by the rules of core_min, core_max and
// core_choose; null for an empty array.
Value* minimumOfValues(Value** values, int32_t count);
Value* maximumOfValues(Value** values, int32_t count);
Value* chooseOfValues(Value** values, int32_t count);
