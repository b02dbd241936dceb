#pragma once
// ECMAScript-style conversions, equality and relational comparison of script
// values, and the text form of numbers. Real, Int32 and Int64 are numbers here;
// Array, Pointer, Accessor, Enumerator, the reserved kinds and Unset are foreign
// to the object model.
//
// Results go into caller-supplied values: toPrimitive releases what out held,
// the other operations overwrite it without releasing (pass an empty value or
// a number).
#include <cstddef>
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/object_hooks.h"
#include "vm/value.h"

struct ScriptObject;

// Conversions. A preferred type of Real, Int32 or Int64 asks for a number,
// String for a text; anything else means no preference.
CompletionStatus toNumber(Value& out, const Value& value);
CompletionStatus toString(Value& out, const Value& value);
CompletionStatus toPrimitive(Value& out, const Value& value, ValueKind preferredType);
CompletionStatus defaultValue(ScriptObject* object, Value& out, ValueKind preferredType);
bool toBoolean(const Value& value);
CompletionStatus toInt32(Value& out, const Value& value);
CompletionStatus toUint32(Value& out, const Value& value);
void toUint16(Value& out, const Value& value);
double toInteger(const Value& value);
CompletionStatus toObject(Value& out, const Value& value);
// The Object constructor's conversion of arguments[0], in the built-in call
// form passed on to the wrapper constructors: 0 when out was written, 1 for
// undefined and null and for no argument at all (nothing written), 0 after a
// fatal error for other kinds.
int toObjectForConstructor(Value& out, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                           Value* arguments);

bool isCallable(const Value& value);
bool isPrimitive(const Value& value);

// Equality. Integers and reals are compared by their exact numeric value.
bool strictEquals(const Value& x, const Value& y);
// Writes 1.0 or 0.0 into the payload.
CompletionStatus abstractEquals(double& resultPayload, const Value& x, const Value& y);
// Out becomes Real 1 (x < y), Real 0, or Undefined when a NaN is involved.
CompletionStatus abstractRelationalCompare(Value& out, const Value& x, const Value& y, uint8_t leftFirst);

// Text of a number: NaN, Infinity, -Infinity, 0 for either zero, else the
// shortest round-trip form. Returns the terminator.
constexpr size_t NumberTextCapacity = 64;
char* numberText(char* buffer, double d);  // buffer of NumberTextCapacity bytes
// Writes the shortest digits of d (digitCount 0) or d rounded to digitCount
// significant digits, laid out as numbers are shown to scripts. Returns the
// terminating zero, or null when the buffer is too small.
char* formatNumberShortest(char* buffer, double d, int digitCount, size_t bufferSize);

// Reads a text as a number by the object model's grammar: white space around,
// decimal with optional sign and exponent, 0x hexadecimal (wrapping to 32 bits),
// Infinity with an optional sign. Anything else is NaN; an empty text is 0.
double stringToNumber(const char* text, size_t length);
double stringToNumber(const char* text);  // zero-terminated; null reads as 0
// The longest decimal prefix of a text after leading white space (optional sign,
// digits with at most one '.', an optional exponent); 0 when there is none or the
// text is null. No hexadecimal and no words such as inf or nan.
double decimalPrefixValue(const char* text);

// The fixed NaN that a text which is not a number reads as.
double notANumber();

bool isWhiteSpace(uint32_t codePoint);  // only 16-bit code points can be white space
bool isNonFinite(double d);
bool isDigitInRadix(char c, int radix);
int digitValueInRadix(char c, int radix);
bool isDecimalDigit(char c);

// The standard isNaN and isFinite, in the built-in call form.
void globalIsNaN(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);
void globalIsFinite(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                    Value* arguments);

// The text that values of kinds foreign to the object model convert to.
extern const char* const ForeignKindText;
