/*
 * Turns the untyped argument array of a built-in call into C++ numbers, texts, pointers and
 * handles, and stores results back into the caller's Value. A reader switches on the argument's
 * kind, sends reals through the shared narrowing helpers, and sends texts and objects, where it
 * takes them, through argumentTextToNumber. A kind it doesn't take is reported under the running
 * built-in's name, read from the registry's current entry, and a fallback value follows. Readers
 * index the array without a bounds check, so haveArguments has to pass first.
 */
#include "vm/argument_readers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vm/builtin_registry.h"
#include "vm/conversions.h"
#include "vm/runtime_error.h"
#include "vm/value_kind_text.h"

namespace {

// The one wording of a refused argument: "argument 2 is a text, not a number".
void refuseArgument(int32_t i, const Value& v, const char* wanted) {
    // Argument indexes count from 0 in the code and from 1 in the message, so index 1 is reported
    // as argument 2.
    raiseBuiltinError("%s: argument %d is %s, not %s", currentBuiltinName(), i + 1, valueKindText(v.kind()), wanted);
}

// Reals as the 32-bit reader takes them: NaN and infinities 0, otherwise
// truncated toward zero, outside the 32-bit range 0x80000000.
int32_t realToInt32(double d) {
    if (!std::isfinite(d)) return 0;
    // The bounds lie one past the integer range because the cast drops the fraction: -2147483648.5
    // still becomes -2147483648. The test comes before the cast, since casting an out-of-range
    // double is undefined in C++.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}

// Reals truncated to 64 bits: NaN and infinities 0, outside the range 0x8000000000000000.
int64_t realToInt64(double d) {
    if (!std::isfinite(d)) return 0;
    // Doubles of this size have no fraction, so the lower bound can be the limit itself. The upper
    // bound is exclusive because 2^63 - 1 has no exact double.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(d);
}

// Rounded to single precision as IEEE rounds: NaN stays NaN, the infinities stay,
// and beyond the largest float the result is an infinity.
float realToFloat(double d) {
    constexpr double RoundsToInfinity = 3.4028235677973366e38;  // FLT_MAX plus half an ulp
    // Values between the largest float and this bound round back down to the largest float. NaN
    // fails both comparisons and reaches the cast unchanged.
    if (d >= RoundsToInfinity) return std::numeric_limits<float>::infinity();
    if (d <= -RoundsToInfinity) return -std::numeric_limits<float>::infinity();
    return float(d);
}

}  // namespace

const char* currentBuiltinName() {
    return BuiltinRegistry::currentEntry ? BuiltinRegistry::currentEntry->name : "(no built-in)";
}

void raiseNamedBuiltinError(const char* format, ...) {
    char detail[512];
    va_list args;
    va_start(args, format);
    // Both buffers cut long text instead of overflowing: at most 511 characters of detail survive,
    // which leaves room for a name of 126 characters in the full message.
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    char message[640];
    std::snprintf(message, sizeof message, "%s: %s", currentBuiltinName(), detail);
    raiseRuntimeError(message, false);
}

void setRealResult(Value* result, double d) {
    // Whatever the slot held is released before being overwritten, so result must already be a
    // valid Value on entry.
    result->release();
    *result = Value::makeReal(d);
}

void setCopyResult(Value* result, const Value& v) {
    // Nothing counted on either side (a number, most often): the bytes alone, as copyValue gives them.
    if (!v.needsRelease() && !result->needsRelease()) {
        *result = v;
        return;
    }
    // The copy is taken before the old result is released, because v may be the result itself or
    // something only the result keeps alive. Releasing first could free what is about to be
    // copied.
    Value held;
    copyValue(held, v);
    result->release();
    relocateValues(result, &held, 1);
}

bool haveArguments(Value* result, int32_t argc, int32_t needed) {
    if (argc >= needed) return true;
    // The result becomes 0 before the error is raised, so the caller's slot is defined either way.
    // Surplus arguments pass; only too few are refused.
    setRealResult(result, 0.0);
    raiseBuiltinError("%s: %d arguments expected, %d given", currentBuiltinName(), needed, argc);
    return false;
}

double argumentTextToNumber(const Value& value) {
    if (value.is(ValueKind::String)) {
        const char* text = value.stringText();
        return text ? stringToNumber(text, size_t(value.str->length)) : 0.0;
    }
    // Objects convert through their primitive value (NaN when that fails).
    Value number;
    number.setRaw(ValueKind::Undefined);
    // A conversion that ends normally but yields something other than a real also counts as
    // failed. The partial result is released, and the integer readers then turn the NaN into 0.
    if (toNumber(number, value) != CompletionStatus::Normal || !number.is(ValueKind::Real)) {
        number.release();
        return std::nan("");
    }
    return number.real;
}

// Integers are true only above zero, so -1 reads as false, while a Bool is true for any nonzero
// payload. Texts and objects are refused here, unlike in the integer and double readers.
bool getArgBool(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
            return v.real > truthThreshold;
        case ValueKind::Bool:
            return v.real != 0.0;
        case ValueKind::Int32:
            return v.i32 > 0;
        case ValueKind::Int64:
            return v.i64 > 0;
        default:
            refuseArgument(i, v, "a boolean or a number");
            return false;
    }
}

int32_t getArgInt32(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToInt32(v.real);
        case ValueKind::Int32:
            return v.i32;
        case ValueKind::Int64:
            // A wide integer keeps its low 32 bits, so 4294967297 gives 1, whereas the same number
            // held as a real is out of range and gives INT32_MIN.
            return int32_t(uint32_t(uint64_t(v.i64)));
        case ValueKind::String:
        case ValueKind::Object:
            return realToInt32(argumentTextToNumber(v));
        default:
            refuseArgument(i, v, "a number");
            return 0;
    }
}

uint32_t getArgUInt32(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            // Going through 64 bits keeps the upper half of the unsigned range: 3000000000.0 stays
            // 3000000000, and -1.0 wraps to 4294967295. A real beyond 64 bits becomes INT64_MIN,
            // whose low word is 0.
            return uint32_t(uint64_t(realToInt64(v.real)));
        case ValueKind::Int32:
            return uint32_t(v.i32);
        case ValueKind::Int64:
            return uint32_t(uint64_t(v.i64));
        case ValueKind::String:
        case ValueKind::Object:
            return uint32_t(uint64_t(realToInt64(argumentTextToNumber(v))));
        default:
            refuseArgument(i, v, "a number");
            return 0;
    }
}

int64_t getArgInt64(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToInt64(v.real);
        case ValueKind::Int32:
            return int64_t(v.i32);
        case ValueKind::Int64:
            return v.i64;
        case ValueKind::String:
        case ValueKind::Object:
            return realToInt64(argumentTextToNumber(v));
        default:
            refuseArgument(i, v, "a number");
            return 0;
    }
}

double getArgDouble(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return v.real;
        case ValueKind::Int32:
            return double(v.i32);
        case ValueKind::Int64:
            // Integers beyond 2^53 may be rounded here; getArgInt64 returns them exactly.
            return double(v.i64);
        case ValueKind::String:
        case ValueKind::Object:
            return argumentTextToNumber(v);
        default:
            refuseArgument(i, v, "a number");
            return 0.0;
    }
}

// Unlike getArgDouble, this refuses texts and objects. Integers beyond 2^24 may lose precision:
// 16777217 becomes 16777216.
float getArgFloat(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToFloat(v.real);
        case ValueKind::Int32:
            return float(v.i32);
        case ValueKind::Int64:
            return float(v.i64);
        default:
            refuseArgument(i, v, "a number");
            return 0.0f;
    }
}

const char* getArgString(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::String:
            // The pointer leads into the argument's own string and is not a copy, so it must not
            // be used after that string is gone.
            return v.str ? v.str->text : nullptr;
        case ValueKind::Object:
            // An object gives null without an error, as does a String with no storage, so callers
            // must check for null even when nothing was raised.
            return nullptr;
        default:
            refuseArgument(i, v, "a text");
            return nullptr;
    }
}

void* getArgPointer(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    if (v.is(ValueKind::Pointer)) return v.ptr;
    refuseArgument(i, v, "a pointer");
    return nullptr;
}

namespace {

// A handle-like argument (a number, or the pointer a giving built-in answers):
// a wide value past 32 bits keeps its low word, or gives failure, as the kind asks.
int32_t readHandleValue(const Value* arguments, int32_t i, const char* kind, int32_t failure, bool lowWord) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
            // Written as a negated range test so that NaN lands here too and gives INT32_MIN, not
            // the 0 that realToInt32 returns. Neither failure nor lowWord affects reals.
            if (!(v.real > -2147483649.0 && v.real < 2147483648.0)) return INT32_MIN;
            return int32_t(v.real);
        case ValueKind::Int32:
            return v.i32;
        case ValueKind::Int64:
        case ValueKind::Pointer:
            // For 0x100000005 the low word gives 5, while the strict form gives failure because
            // the value doesn't fit in 32 bits.
            if (lowWord) return int32_t(uint32_t(uint64_t(v.i64)));
            return v.i64 < INT32_MIN || v.i64 > INT32_MAX ? failure : int32_t(v.i64);
        default:
            refuseArgument(i, v, kind);
            return failure;
    }
}

}  // namespace

int32_t getArgHandle(const Value* arguments, int32_t i) {
    // A refused argument gives -1, but so does a genuine -1, so the return value alone doesn't
    // show a refusal.
    return readHandleValue(arguments, i, "a handle", -1, true);
}

int32_t getArgTexture(const Value* arguments, int32_t i, int32_t none) {
    // The caller's none value comes back for a refused kind or a wide integer or pointer; an
    // out-of-range real still gives INT32_MIN.
    return readHandleValue(arguments, i, "a texture", none, false);
}
