/*
 * Provides the Number constructor, its prototype and the text conversions behind toString,
 * toFixed, toExponential and toPrecision. The prototype methods start with thisNumber, which
 * fetches the primitive from a Number object or throws, then check their argument and store a text
 * or a real in result. Radix 10 goes through numberText; other radixes go through formatRadixText,
 * which works on the bits of the double as split up by binaryParts. buildNumberConstructor wires
 * the pieces together and needs StandardPrototypes.object to be set; a separate call installs
 * newNumberObject as a hook.
 */
#include "script_objects/number_object.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/object_properties.h"
#include "vm/argument_readers.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

const char* const DigitTable = "0123456789abcdefghijklmnopqrstuvwxyz";
const char* const NotNumberThisMessage = "Number.prototype.toString needs a Number object";
const char* const InvalidArgumentMessage = "a Number method was called on an object that is not a Number";
const char* const ConversionMessage = "the argument does not convert to a number";

#define NUMBER_METHOD(name) \
    void name(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments)

void setResultText(Value* result, const char* text) {
    if (!result) return;
    Value value = Value::make(ValueKind::Undefined);
    value.initString(text);
    result->release();
    *result = value;
}

void setNumberText(Value* result, double x) {
    char buffer[NumberTextCapacity];
    numberText(buffer, x);
    setResultText(result, buffer);
}

// x: the own primitive value of a Number object; false after the TypeError.
bool thisNumber(ScriptObject* self, double& x, const char* message) {
    if (!self || !hasClass(self, NumberClassText)) {
        throwTypeError(message);
        return false;
    }
    const Value* primitive = internalMember(self, InternalMember::PrimitiveValue);
    // A primitive that is missing or not a real counts as 0.
    x = primitive && primitive->is(ValueKind::Real) ? primitive->real : 0.0;
    return true;
}

// toInteger of an argument; false when its conversion threw.
bool integerArgument(const Value& value, double& out) {
    // toInteger returns only a number, so a throw inside it shows up just in the exception state.
    // No exception may be pending on entry, or a good argument would look failed.
    out = toInteger(value);
    return !ExceptionState.exceptionPending;
}

// A digit count from argument 0, or the RangeError when it lies outside low..B.
bool digitCount(const Value& value, int32_t low, int32_t& count, const char* message) {
    double d;
    if (!integerArgument(value, d)) return false;
    // The range is tested on the double, before the cast: NaN and huge values would make the cast
    // to int32_t undefined.
    if (!(d >= low && d <= NumberDigitCountBound)) {
        throwRangeError(message);
        return false;
    }
    count = int32_t(d);
    return true;
}

// A magnitude as mantissa × 2^exponent with an integral 53-bit mantissa.
struct BinaryParts {
    uint64_t mantissa;
    int32_t exponent;
};

BinaryParts binaryParts(double magnitude) {
    int e = 0;
    const double m = std::frexp(magnitude, &e);  // magnitude = m × 2^e, m in [0.5, 1)
    // For 5, frexp gives 0.625 and 3; scaled by 2^53 the mantissa is 5 × 2^50 and the exponent
    // -50. The scaling is exact, as a double has at most 53 significant bits.
    return {uint64_t(std::ldexp(m, 53)), e - 53};
}

// Limbs of 32 bits: an integral part up to 2^1024 and a fraction down to 2^-1074.
constexpr int IntegerLimbs = 33;
constexpr int FractionLimbs = 34;

}  // namespace

bool isSignBitClear(double d) { return !std::signbit(d); }

bool isInfiniteOrNaN(double d) { return !std::isfinite(d); }

// Expects n to be whole and not negative and radix to lie in 2 to 36. Returns the position of the
// terminating zero so that the caller can go on writing there, or null when the digits do not fit
// before end.
char* formatIntegerDigits(char* position, char* end, double n, int32_t radix) {
    // Exact digits by long division of the integer's own bits: the quotients
    // of a double division would be rounded above 2^53.
    uint32_t limbs[IntegerLimbs] = {};  // least significant first
    if (n >= 1) {
        const BinaryParts parts = binaryParts(n);
        for (int bit = 0; bit < 53; ++bit) {
            // at is the power of two this mantissa bit stands for. For 5 (exponent -50) bits 50
            // and 52 are set, which land in limb 0 as 1 and 4. Negative powers are zero bits in a
            // whole number.
            const int32_t at = parts.exponent + bit;
            if (at >= 0 && (parts.mantissa >> bit & 1)) limbs[at / 32] |= 1u << (at % 32);
        }
    }
    char scratch[1100];
    int count = 0;
    int top = IntegerLimbs - 1;
    while (top >= 0 && limbs[top] == 0) --top;
    // Each round divides the whole number by the radix and keeps the remainder as the next digit,
    // lowest first: 255 in radix 16 leaves 15, then 15, hence ff. Running the body once before the
    // test makes 0 print as one digit.
    do {
        uint64_t remainder = 0;
        for (int i = top; i >= 0; --i) {
            // remainder is below radix, so part / radix always fits in 32 bits.
            const uint64_t part = remainder << 32 | limbs[i];
            limbs[i] = uint32_t(part / uint32_t(radix));
            remainder = part % uint32_t(radix);
        }
        while (top >= 0 && limbs[top] == 0) --top;
        scratch[count++] = DigitTable[remainder];
    } while (top >= 0 && count < int(sizeof scratch));
    if (end - position < count + 1) return nullptr;
    while (count > 0) *position++ = scratch[--count];
    *position = '\0';
    return position;
}

// Expects a fraction below 1 and room for at least the terminating zero. Digits stop when no bits
// are left or the buffer is full, and are cut off, not rounded. An odd radix never uses up the
// bits: 0.5 in radix 3 is 0.111 and so on to the end of the buffer.
char* formatFractionDigits(char* position, char* end, double fraction, int32_t radix) {
    // The fraction as fixed-point bits below the point; each step multiplies by
    // the radix exactly and the carry out of the top is the next digit.
    uint32_t limbs[FractionLimbs] = {};  // most significant first: limb 0 holds 2^-1 to 2^-32
    bool any = false;
    if (fraction > 0) {
        const BinaryParts parts = binaryParts(fraction);
        for (int bit = 0; bit < 53; ++bit) {
            const int32_t below = -(parts.exponent + bit);  // the bit's weight is 2^-below
            if (below >= 1 && below <= FractionLimbs * 32 && (parts.mantissa >> bit & 1)) {
                limbs[(below - 1) / 32] |= 1u << (31 - (below - 1) % 32);
                any = true;
            }
        }
    }
    while (any && end - position > 1) {
        uint64_t carry = 0;
        any = false;
        // Runs from the least significant limb up so that carries move towards the point. For 0.75
        // in radix 10 limb 0 is 0xC0000000; the first round carries out 7 and leaves one half, the
        // second carries out 5 and leaves nothing.
        for (int i = FractionLimbs - 1; i >= 0; --i) {
            const uint64_t part = uint64_t(limbs[i]) * uint32_t(radix) + carry;
            limbs[i] = uint32_t(part);
            carry = part >> 32;
            any = any || limbs[i] != 0;
        }
        *position++ = DigitTable[carry];
    }
    *position = '\0';
    return position;
}

// x must be finite and buffer must hold RadixTextCapacity bytes. -0 is not below 0, so it gets no
// minus sign.
void formatRadixText(char* buffer, double x, int32_t radix) {
    std::memset(buffer, 0, RadixTextCapacity);
    char* position = buffer;
    char* const end = buffer + RadixTextCapacity;
    if (x < 0) {
        *position++ = '-';
        x = -x;
    }
    const double integral = std::floor(x);
    const double fraction = x - integral;  // exact: both lie on the same binary grid
    char* after = formatIntegerDigits(position, end, integral, radix);
    if (!after) return;  // cannot happen: 1,024 binary digits fit
    // Asks for room for the point, one digit and the terminating zero.
    if (fraction != 0 && end - after > 2) {
        *after++ = '.';
        formatFractionDigits(after, end, fraction, radix);
    }
}

namespace {

NUMBER_METHOD(numberToString) {
    (void)other;
    double x;
    if (!thisNumber(self, x, NotNumberThisMessage)) return;
    double radix = 10;
    // The radix is read only when exactly one argument is given; undefined keeps 10.
    if (argumentCount == 1 && !arguments[0].is(ValueKind::Undefined) && !integerArgument(arguments[0], radix)) return;
    // Infinities leave before the range check, so they give a text for any radix, whereas NaN with
    // a radix of 40 still raises the RangeError.
    if (radix == 10 || std::isinf(x)) return setNumberText(result, x);
    if (!(radix >= 2 && radix <= 36)) return throwRangeError("the radix must lie between 2 and 36");
    if (std::isnan(x)) return setResultText(result, "NaN");
    char buffer[RadixTextCapacity];
    formatRadixText(buffer, x, int32_t(radix));
    setResultText(result, buffer);
}

NUMBER_METHOD(numberToLocaleString) {
    (void)other;
    (void)argumentCount;
    (void)arguments;
    double x;
    if (thisNumber(self, x, InvalidArgumentMessage)) setNumberText(result, x);
}

NUMBER_METHOD(numberValueOf) {
    (void)other;
    (void)argumentCount;
    (void)arguments;
    double x;
    if (thisNumber(self, x, InvalidArgumentMessage) && result) setRealResult(result, x);
}

NUMBER_METHOD(numberToFixed) {
    (void)other;
    double x;
    if (!thisNumber(self, x, InvalidArgumentMessage)) return;
    int32_t digits = 0;
    if (argumentCount > 0 &&
        !digitCount(arguments[0], 0, digits, "toFixed takes from 0 to 100 fraction digits"))
        return;
    if (std::isnan(x)) return setResultText(result, "NaN");
    if (std::fabs(x) >= FixedNotationThreshold) return setNumberText(result, x);
    char buffer[256] = {};
    // Rounds the stored binary value: 1.005 is held slightly below its decimal form, so two digits
    // give 1.00.
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, x);
    setResultText(result, buffer);
}

NUMBER_METHOD(numberToExponential) {
    (void)other;
    double x;
    if (!thisNumber(self, x, InvalidArgumentMessage)) return;
    int32_t digits = DefaultExponentialDigits;
    if (argumentCount > 0 && !arguments[0].is(ValueKind::Undefined) &&
        !digitCount(arguments[0], 0, digits, "toExponential takes from 0 to 100 fraction digits"))
        return;
    if (std::isnan(x)) return setResultText(result, "NaN");
    char buffer[256] = {};
    std::snprintf(buffer, sizeof buffer, "%.*e", digits, x);
    setResultText(result, buffer);
}

NUMBER_METHOD(numberToPrecision) {
    (void)other;
    double x;
    if (!thisNumber(self, x, InvalidArgumentMessage)) return;
    const bool given = argumentCount > 0 && !arguments[0].is(ValueKind::Undefined);
    int32_t precision = 0;
    if (given && !digitCount(arguments[0], 1, precision, "toPrecision takes from 1 to 100 digits")) return;
    if (std::isnan(x)) return setResultText(result, "NaN");
    if (!given) return setNumberText(result, x);
    char buffer[256] = {};
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, x);
    const int32_t length = int32_t(std::strlen(buffer));
    // A short text without a point gets the missing digits as fixed decimals.
    // One in exponent form stays as it is: its fixed form could run to 309
    // digits, and those would not be the digits asked for.
    if (precision > length && !std::strchr(buffer, '.') && !std::strchr(buffer, 'e') && std::isfinite(x)) {
        // %g drops trailing zeros: 12 with precision 5 gives 12, two characters long, and the
        // second format with 5 - 2 decimals makes it 12.000.
        std::memset(buffer, 0, sizeof buffer);
        std::snprintf(buffer, sizeof buffer, "%.*f", precision - length, x);
    }
    setResultText(result, buffer);
}

struct MethodEntry {
    const char* name;
    NativeCallEntry entry;
    int32_t length;
};

const MethodEntry NumberMethods[] = {
    {"toString", numberToString, 0},         {"toLocaleString", numberToLocaleString, 0},
    {"valueOf", numberValueOf, 0},           {"toFixed", numberToFixed, 1},
    {"toExponential", numberToExponential, 1}, {"toPrecision", numberToPrecision, 1},
};

double nanWithoutSign() {
    const uint64_t bits = 0x7fffffffffffffffull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

void newNumberObject(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                     Value* arguments) {
    (void)self;
    (void)other;
    Value number = Value::makeReal(0.0);
    if (argumentCount > 0 && arguments) {
        // The conversion's status is not examined: a failed one leaves NaN or 0.
        if (toNumber(number, arguments[0]) != CompletionStatus::Normal || !number.is(ValueKind::Real)) {
            // A failed conversion ends as NaN in the object; unlike numberCall, this function
            // raises no TypeError of its own.
            number.release();
            number = Value::makeReal(std::nan(""));
        }
    }
    ScriptObject* object = makePlainObject();
    setInternalString(object, InternalMember::Class, NumberClassText);
    setInternalObject(object, InternalMember::Prototype, StandardPrototypes.number);
    setInternalReal(object, InternalMember::Extensible, 1.0);
    setInternalReal(object, InternalMember::PrimitiveValue, number.real);
    Value made = Value::makeObject(object);
    if (result) {
        result->release();
        *result = made;
    } else {
        // With no place to put it, the object is released, as nothing else refers to it.
        made.release();
    }
}

// Gives a plain number rather than an object: 0 without arguments, otherwise the converted
// argument. Failed raises the TypeError here; other failures have raised theirs already.
void numberCall(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments) {
    (void)self;
    (void)other;
    if (argumentCount <= 0 || !arguments) {
        if (result) setRealResult(result, 0.0);
        return;
    }
    Value number = Value::makeReal(0.0);
    const CompletionStatus status = toNumber(number, arguments[0]);
    if (status == CompletionStatus::Failed) return throwTypeError(ConversionMessage);
    if (status != CompletionStatus::Normal) return;
    if (result) setRealResult(result, number.real);
}

void buildNumberConstructor() {
    ScriptObject* prototype = makePlainObject();
    StandardPrototypes.number = prototype;
    setInternalString(prototype, InternalMember::Class, NumberClassText);
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    for (const MethodEntry& method : NumberMethods) {
        defineMemberWithFlags(prototype, method.name, Value::makeObject(newNativeFunction(method.entry, method.length, false)),
                        ValueFlags::Writable | ValueFlags::Configurable);
    }
    // With this value and the Number class the prototype itself passes thisNumber, as the number
    // 0.
    setInternalReal(prototype, InternalMember::PrimitiveValue, 0.0);

    ScriptObject* constructor = newNativeFunction(numberCall, 0, false);
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&newNumberObject));
    defineMemberWithFlags(prototype, "constructor", Value::makeObject(constructor), 0);
    defineMemberWithFlags(constructor, "MAX_VALUE", Value::makeReal(DBL_MAX), 0);
    // The smallest positive double, 2^-1074; DBL_MIN would be the smallest normal one.
    defineMemberWithFlags(constructor, "MIN_VALUE", Value::makeReal(std::numeric_limits<double>::denorm_min()), 0);
    defineMemberWithFlags(constructor, "NaN", Value::makeReal(nanWithoutSign()), 0);
    defineMemberWithFlags(constructor, "NEGATIVE_INFINITY", Value::makeReal(-HUGE_VAL), 0);
    defineMemberWithFlags(constructor, "POSITIVE_INFINITY", Value::makeReal(HUGE_VAL), 0);
    // Number does not inherit from Function.prototype.
    setInternalObject(constructor, InternalMember::Prototype, StandardPrototypes.object);
    // Slot 0 of the constructor takes the prototype object; whatever it held is released before it
    // is overwritten.
    Value& slot = constructor->variableSlot(0);
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = 0;
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "Number", Value::makeObject(constructor), 0);
}

void installNumberObjectHooks() { objectModelHooks.constructNumberObject = newNumberObject; }
