/*
 * Gives scripts the Math object: buildMathObject fills it from two tables, one of constants and
 * one of native functions. Most functions share one path: numberOf converts an argument, the C
 * library or a helper computes, and setResult stores the outcome; when a conversion fails the
 * result is left untouched. The random functions share randomState, which has to be seeded before
 * use and is seeded with 1 on the first draw if nobody did so.
 */
#include "script_objects/math_object.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "script_objects/accessor_record.h"
#include "script_objects/object_properties.h"
#include "vm/argument_readers.h"
#include "vm/conversions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

const char* const ConversionMessage = "a Math function's argument does not convert to a number";

void setResult(Value* result, double d) {
    if (result) setRealResult(result, d);
}

// The number of an argument; false when the conversion failed (TypeError thrown) or threw.
bool numberOf(const Value& value, double& out) {
    Value number = Value::makeReal(0.0);
    const CompletionStatus status = toNumber(number, value);
    // Failed means that no exception has been raised yet. out is written only on true, so callers
    // must test the answer first.
    if (status == CompletionStatus::Failed) throwTypeError(ConversionMessage);
    if (status != CompletionStatus::Normal) return false;
    out = number.real;
    return true;
}

// y as a 32-bit integer when it is one; range tests first, so no conversion overflows.
bool int32Integer(double y, int32_t& out) {
    // Written as a negated range so that NaN is refused too. Then 7.0 passes, while 2.5 is cut to
    // 2, differs from y and gives false.
    if (!(y >= -2147483648.0 && y <= 2147483647.0)) return false;
    out = int32_t(y);
    return double(out) == y;
}

bool isOddInteger(double y) {
    int32_t i;
    return int32Integer(y, i) && (i & 1) != 0;
}

// The generator's state: glibc's random, in a state of its own.
struct RandomState {
    // Once seeded, data holds pointers into table, so this object must stay where it is and not be
    // copied.
    random_data data;
    char table[128];
    bool seeded = false;
};
RandomState randomState;

#define MATH_FUNCTION(name) \
    void name(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments)

// F is a template argument, so each instantiation is a plain function whose address fits the table
// below. The overloaded library functions get wrappers of a single signature for the same reason.
template <double (*F)(double)>
MATH_FUNCTION(oneArgument) {
    (void)self;
    (void)other;
    if (argumentCount < 1 || !arguments) return setResult(result, std::nan(""));
    double x;
    if (numberOf(arguments[0], x)) setResult(result, F(x));
}

double absOf(double x) { return std::fabs(x); }
double acosOf(double x) { return std::acos(x); }
double asinOf(double x) { return std::asin(x); }
double atanOf(double x) { return std::atan(x); }
double ceilOf(double x) { return std::ceil(x); }
double cosOf(double x) { return std::cos(x); }
double expOf(double x) { return std::exp(x); }
double floorOf(double x) { return std::floor(x); }
double logOf(double x) { return std::log(x); }
double sinOf(double x) { return std::sin(x); }
double sqrtOf(double x) { return std::sqrt(x); }
double tanOf(double x) { return std::tan(x); }

MATH_FUNCTION(mathAtan2) {
    (void)self;
    (void)other;
    if (argumentCount < 2 || !arguments) return setResult(result, std::nan(""));
    double y, x;
    if (numberOf(arguments[0], y) && numberOf(arguments[1], x)) setResult(result, std::atan2(y, x));
}

template <bool Max>
MATH_FUNCTION(extreme) {
    (void)self;
    (void)other;
    // Starting at the opposite infinity lets the first finite number replace it: max(3, 7) goes
    // from -infinity to 3 to 7. Without arguments the start value itself is the result.
    double running = Max ? -HUGE_VAL : HUGE_VAL;
    for (int32_t i = 0; i < argumentCount && arguments; ++i) {
        double x;
        if (!numberOf(arguments[i], x)) return;
        if (std::isnan(x) || (Max ? x > running : x < running)) running = x;
        // Once NaN no comparison succeeds, so the running value stays NaN.
    }
    setResult(result, running);
}

MATH_FUNCTION(mathPowCall) {
    (void)self;
    (void)other;
    if (argumentCount < 2 || !arguments) return setResult(result, std::nan(""));
    double y, x;
    // The exponent is converted before the base, so its exception is the one raised when neither
    // converts.
    if (numberOf(arguments[1], y) && numberOf(arguments[0], x)) setResult(result, mathPow(x, y));
}

MATH_FUNCTION(mathRandom) {
    (void)self;
    (void)other;
    (void)argumentCount;
    (void)arguments;
    setResult(result, nextMathRandom());
}

struct FunctionEntry {
    const char* name;
    NativeCallEntry entry;
};

const FunctionEntry MathFunctions[] = {
    {"abs", oneArgument<absOf>},
    {"acos", oneArgument<acosOf>},
    {"asin", oneArgument<asinOf>},
    {"atan", oneArgument<atanOf>},
    {"atan2", mathAtan2},
    {"ceil", oneArgument<ceilOf>},
    {"cos", oneArgument<cosOf>},
    {"exp", oneArgument<expOf>},
    {"floor", oneArgument<floorOf>},
    {"log", oneArgument<logOf>},
    {"max", extreme<true>},
    {"min", extreme<false>},
    {"pow", mathPowCall},
    {"random", mathRandom},
    {"round", oneArgument<mathRound>},
    {"sin", oneArgument<sinOf>},
    {"sqrt", oneArgument<sqrtOf>},
    {"tan", oneArgument<tanOf>},
};

struct ConstantEntry {
    const char* name;
    double value;
};

const ConstantEntry MathConstants[] = {
    {"E", 2.718281828459045},          {"LN10", 2.302585092994046},   {"LN2", 0.6931471805599453},
    {"LOG2E", 1.4426950408889634},     {"LOG10E", 0.4342944819032518}, {"PI", 3.141592653589793},
    {"SQRT1_2", 0.7071067811865476},   {"SQRT2", 1.4142135623730951},
};

}  // namespace

double mathRound(double x) {
    const double rounded = std::nearbyint(x);  // the default rounding mode: ties to even
    // 2.5 has become 2 and 3.5 has become 4 by now. The negated range also catches NaN, which the
    // cast below could not convert.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return -2147483648.0;
    return double(int32_t(rounded));  // -0 comes back as +0, as an integer would
}

double mathPow(double x, double y) {
    // The order of the tests matters: an exponent of NaN wins over everything, then an exponent of
    // 0 gives 1 even for a NaN base. std::pow alone would give 1 for a base of 1 with a NaN
    // exponent.
    if (std::isnan(y)) return std::nan("");
    if (y == 0) return 1.0;
    if (std::isnan(x)) return std::nan("");
    const double ax = std::fabs(x);
    if (std::isinf(y)) {
        if (ax > 1) return y > 0 ? HUGE_VAL : 0.0;
        if (ax == 1) return std::nan("");
        return y > 0 ? 0.0 : HUGE_VAL;
    }
    if (x == HUGE_VAL) return y > 0 ? HUGE_VAL : 0.0;
    if (x == -HUGE_VAL) {
        // The base's sign survives only for odd exponents: 3 gives -infinity, 2 gives infinity,
        // and -3 gives -0.
        if (y > 0) return isOddInteger(y) ? -HUGE_VAL : HUGE_VAL;
        return isOddInteger(y) ? -0.0 : 0.0;
    }
    if (x == 0) {
        if (!std::signbit(x)) return y > 0 ? 0.0 : HUGE_VAL;
        if (y > 0) return isOddInteger(y) ? -0.0 : 0.0;
        return isOddInteger(y) ? -HUGE_VAL : HUGE_VAL;
    }
    int32_t integer;
    // A negative base needs an exponent that int32Integer accepts: (-2)^3 goes on to std::pow and
    // gives -8, while (-2)^0.5 is NaN.
    if (x < 0 && !int32Integer(y, integer)) return std::nan("");
    return std::pow(x, y);
}

void seedMathRandom(uint32_t seed) {
    // initstate_r expects a zeroed random_data before its first use.
    std::memset(&randomState.data, 0, sizeof randomState.data);
    initstate_r(seed, randomState.table, sizeof randomState.table, &randomState.data);
    randomState.seeded = true;
}

double nextMathRandom() {
    if (!randomState.seeded) seedMathRandom(1);  // the C library's sequence before any seed
    int32_t value = 0;
    random_r(&randomState.data, &value);
    // The low 15 bits run from 0 to 32767, so 16384 gives 0.5 and 1 is never reached.
    return double(value & 0x7fff) / 32768.0;
}

void buildMathObject() {
    ScriptObject* math = makePlainObject();
    setInternalString(math, InternalMember::Class, "Math");
    setInternalObject(math, InternalMember::Prototype, StandardPrototypes.object);
    for (const ConstantEntry& constant : MathConstants) defineMemberWithFlags(math, constant.name, Value::makeReal(constant.value), 0);
    for (const FunctionEntry& function : MathFunctions)
        defineMemberWithFlags(math, function.name, Value::makeObject(newNativeFunction(function.entry, 0, false)), 0);
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "Math", Value::makeObject(math), 0);
}
