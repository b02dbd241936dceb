#pragma once
// The value conversions that every built-in variable setter shares. Each is
// defined for every real: NaN, the infinities and reals outside 32 bits give
// what the processor's conversions give (0x80000000 for an integer, an
// infinity or NaN for a single), never undefined behaviour.
#include <cstdint>

#include "vm/real_conversions.h"
#include "vm/value.h"

// A double narrowed to single precision, to nearest (beyond the largest
// single: that single or an infinity, as rounding gives).
float narrowToSingle(double d);

// The conversions by their names in the variable tables.
inline double variableReal(Value& value) { return value.toReal(); }
inline float variableSingle(Value& value) { return narrowToSingle(value.toReal()); }
inline int32_t variableInt(Value& value) { return roundToNearestInt32(value.toReal()); }
inline int32_t variableIntFromSingle(Value& value) { return roundToNearestInt32(double(variableSingle(value))); }
// Int from single, true when not 0.
inline bool variableFlag(Value& value) { return variableIntFromSingle(value) != 0; }
// Int, true when above the boolean argument reader's threshold.
bool variableTruth(Value& value);
// Toward zero.
inline int32_t variableTruncated(Value& value) { return value.toInt(); }

// What a getter hands back: a real. The cell may hold nothing else.
inline void setVariableResult(Value& out, double d) {
    out.release();
    out = Value::makeReal(d);
}
