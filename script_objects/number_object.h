#pragma once
// Number objects, the Number constructor with Number.prototype (radix text and
// the fixed, exponential and precision forms) and the digit writers behind them.
#include <cstddef>
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

// The largest digit count toFixed, toExponential and toPrecision take, and the
// magnitude from which toFixed falls back to the shortest form.
constexpr int32_t NumberDigitCountBound = 100;
constexpr double FixedNotationThreshold = 1e21;
// The digits toExponential writes when no count is given.
constexpr int32_t DefaultExponentialDigits = 6;
// The radix text's buffer, terminating zero included.
constexpr size_t RadixTextCapacity = 1280;

// Builds Number.prototype and the Number constructor (a step of the standard objects).
void buildNumberConstructor();

// [[Construct]] of Number: the result becomes a new Number object.
void newNumberObject(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                     Value* arguments);
// Number called as a function: the number of argument 0, 0 without one.
void numberCall(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);

// Writes the exact digits of a non-negative integral double in the radix, most
// significant first, and a terminating zero; null when they do not fit before end.
char* formatIntegerDigits(char* position, char* end, double n, int32_t radix);
// Writes the exact digits of a fraction in [0, 1) in the radix until the
// fraction is used up or only the terminating zero fits before end (an
// expansion that never ends, as 0.5 in radix 3, is cut there). Returns the
// terminating zero.
char* formatFractionDigits(char* position, char* end, double fraction, int32_t radix);
// The text of x in a radix from 2 to 36, as toString(radix) writes it for a
// finite x and a radix other than 10; buffer of RadixTextCapacity bytes.
void formatRadixText(char* buffer, double x, int32_t radix);

bool isSignBitClear(double d);
bool isInfiniteOrNaN(double d);

// Fills objectModelHooks.constructNumberObject.
void installNumberObjectHooks();
