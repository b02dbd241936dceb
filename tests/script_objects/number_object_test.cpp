// Number objects and the Math object against Node and Python: radix texts of
// random doubles (integer parts exact above 2^53, fractions that read back to
// the same double), toFixed, toExponential and toPrecision, every Math function
// on the special values, the pow table, and the random sequence from its seed.
// The deliberate differences are named where they are tested.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/math_object.h"
#include "script_objects/number_object.h"
#include "script_objects/object_properties.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

using node_differential::fromHexBits;
using node_differential::hexBits;

// Each test makes one of these to get a fresh global object with the Number constructor, the Math
// object and the error types in it. previousGlobal is a member initialiser, so it saves the old
// global object before the constructor body replaces it.
struct World {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    ScriptObject* previousGlobal = GlobalObject;
    // The order carries dependencies. The global object must exist before Number and Math are put
    // in it, and the object prototype before the constructor that takes it as its own prototype.
    // The error types give a thrown RangeError or TypeError the name that describe reads.
    World() {
        GlobalObject = makePlainObject();
        StandardPrototypes.object = makePlainObject();
        buildErrorTypes();
        installErrorTypeHooks();
        installNumberObjectHooks();
        buildNumberConstructor();
        buildMathObject();
    }
    // The body runs before the members are destroyed, so the old global object is back in place
    // before the object model world ends.
    ~World() { GlobalObject = previousGlobal; }
};

// Goes through the library's own number text, so expected strings in the tables are in the form
// that game code would see.
std::string numberOf(double d) {
    char buffer[NumberTextCapacity];
    numberText(buffer, d);
    return buffer;
}

// A pending exception as "throws <name>" (and forgotten); a text as itself; a number by its text.
std::string describe(const Value& v) {
    // The exception is looked at before the value, because after a throw the result slot says
    // nothing about the call.
    if (ExceptionState.exceptionPending) {
        const Value& e = ExceptionState.currentException;
        Value name = Value::make(ValueKind::Undefined);
        // The name is read as a property, so one that the error inherits from its prototype is
        // found too. Anything thrown that is not an object shows as "?".
        if (e.is(ValueKind::Object)) (void)getProperty(e.obj, name, "name");
        std::string s = "throws " + std::string(name.stringText() ? name.stringText() : "?");
        name.release();
        // Both the exception and the unwinding mark are reset, so one case that throws does not
        // affect the next case in the same table.
        clearException();
        ExceptionState.exceptionUnwinding = false;
        return s;
    }
    if (v.is(ValueKind::String)) return v.stringText() ? v.stringText() : "";
    if (v.is(ValueKind::Real)) return numberOf(v.real);
    return "kind " + std::to_string(int(v.kind()));
}

// Calls the built-in constructor directly, without a this or a global lookup. The result is not
// released, because the returned pointer has to stay usable as the this of a later call.
ScriptObject* numberObject(double x) {
    Value argument = Value::makeReal(x);
    Value result = Value::make(ValueKind::Undefined);
    newNumberObject(&result, nullptr, nullptr, 1, &argument);
    EXPECT_TRUE(result.is(ValueKind::Object));
    return result.obj;
}

// Looks the name up along the prototype chain. The local value is released before the return, so
// the pointer relies on the holder keeping the member. A member that is not an object fails the
// test and gives null, which the callers check before calling.
ScriptObject* memberFunction(ScriptObject* holder, const char* name) {
    Value function = Value::make(ValueKind::Undefined);
    EXPECT_EQ(getProperty(holder, function, name), CompletionStatus::Normal);
    EXPECT_TRUE(function.is(ValueKind::Object)) << name;
    ScriptObject* f = function.is(ValueKind::Object) ? function.obj : nullptr;
    function.release();
    return f;
}

// Calls a member function of holder with this and the arguments; the result as text.
std::string callWith(ScriptObject* holder, const char* name, ScriptObject* self, std::vector<Value> arguments) {
    // A null self stands for a call with an undefined this. If the function is missing, result
    // stays undefined and the text becomes "kind" with a number, which matches no expected text.
    ScriptObject* f = memberFunction(holder, name);
    Value result = Value::make(ValueKind::Undefined);
    if (f)
        (void)callFunctionObject(self ? Value::makeObject(self) : Value::make(ValueKind::Undefined), result, f,
                                 int32_t(arguments.size()), arguments.data());
    // The text is copied out before the release, since the release may free the string it came
    // from.
    std::string d = describe(result);
    result.release();
    return d;
}

// The method is fetched from the Number prototype and x is wrapped in a new Number object as this,
// so both the lookup and the unwrapping of the primitive value are exercised.
std::string numberMethod(double x, const char* name, std::vector<Value> arguments) {
    return callWith(StandardPrototypes.number, name, numberObject(x), std::move(arguments));
}

// Fetched from the global object each time, so the tests also show that Math is reachable under
// its name there.
ScriptObject* mathObject() {
    Value math = Value::make(ValueKind::Undefined);
    EXPECT_EQ(getProperty(GlobalObject, math, "Math"), CompletionStatus::Normal);
    ScriptObject* m = math.is(ValueKind::Object) ? math.obj : nullptr;
    math.release();
    return m;
}

// The result of a Math function as a double (NaN after a throw, which fails the caller's check).
double mathCall(const char* name, std::vector<double> arguments) {
    std::vector<Value> values;
    for (double d : arguments) values.push_back(Value::makeReal(d));
    ScriptObject* f = memberFunction(mathObject(), name);
    Value result = Value::make(ValueKind::Undefined);
    if (f) (void)callFunctionObject(Value::make(ValueKind::Undefined), result, f, int32_t(values.size()), values.data());
    EXPECT_FALSE(ExceptionState.exceptionPending) << name;
    // A result that is not a number becomes -12345, which no table expects and which also fails
    // the NaN checks.
    const double d = result.is(ValueKind::Real) ? result.real : -12345.0;
    result.release();
    return d;
}

Value real(double d) { return Value::makeReal(d); }

// A double with random mantissa bits at a random decimal scale.
double randomDouble(std::mt19937_64& random, int lowScale, int highScale) {
    // The mantissa lies from 1 up to 10 and is scaled by a power of ten, so magnitudes spread
    // evenly over the decimal exponents instead of crowding near the top. With scales from -25 to
    // 20 the size stays below 10^21.
    std::uniform_real_distribution<double> unit(1.0, 10.0);
    std::uniform_int_distribution<int> scale(lowScale, highScale);
    const double x = unit(random) * std::pow(10.0, scale(random));
    return random() % 2 ? -x : x;
}

// ---------------------------------------------------------------- radix text

TEST(NumberRadixText, IntegersUpTo2To53MatchNode) {
    World world;
    // The seed is fixed, so a failure comes back with the same inputs on the next run.
    std::mt19937_64 random(2113);
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    for (int i = 0; i < 400; ++i) {
        // Between 1 and 53 bits are kept from the top of a 64-bit random number. The largest
        // possible value is 2^53 - 1, so the conversion to double is exact, and small integers
        // occur as often as large ones.
        const int bits = 1 + int(random() % 53);
        double x = double(random() >> (64 - bits));
        if (random() % 2) x = -x;
        // The remainder runs from 0 to 34, so the radix covers the whole allowed range from 2 to
        // 36.
        const int radix = 2 + int(random() % 35);
        // The number travels to Node as its bits, so both sides start from the same double.
        inputs.push_back(hexBits(x) + " " + std::to_string(radix));
        ours.push_back(numberMethod(x, "toString", {real(radix)}));
    }
    const auto node = node_differential::run(
        "for (const line of inputs) { const [b, r] = line.split(' ');"
        " console.log(fromBits(b).toString(Number(r))); }",
        inputs);
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], node[i]) << inputs[i];
}

TEST(NumberRadixText, LargeIntegersAreExactAndFractionsReadBack) {
    // Node writes zeros below the 53 significant bits of a large integer and
    // stops a fraction at the shortest digits that read back; here the integer
    // digits are exact and the fraction digits are the exact expansion, cut
    // only where it never ends (odd radices).
    World world;
    std::mt19937_64 random(2114);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is stored as 2^53.
    // The other fixed values cover the smallest subnormal, the smallest normal number and both
    // ends of the range.
    std::vector<double> values = {0.5, -0.5, 0.1, 1.0 / 3, std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                  9007199254740993.0, 1e300, 2.2250738585072014e-308};
    for (int i = 0; i < 300; ++i) values.push_back(randomDouble(random, -30, 300));
    std::string input;
    std::vector<std::string> cases;
    for (size_t i = 0; i < values.size(); ++i) {
        // Even radices end a binary fraction exactly, and the odd ones 3 and 7 generally do not,
        // so both ways of ending the digits are tested. The sixth radix is random.
        for (int radix : {2, 3, 7, 16, 36, 2 + int(random() % 35)}) {
            // The random radix can turn out to be 10, which uses the shortest decimal form and not
            // the exact expansion that this reference checks.
            if (radix == 10) continue;
            const std::string text = numberMethod(values[i], "toString", {real(radix)});
            // Strictly less, because the capacity includes the terminating null.
            ASSERT_LT(text.size(), RadixTextCapacity);
            cases.push_back(hexBits(values[i]) + " " + std::to_string(radix) + " " + text);
            input += "radix " + cases.back() + "\n";
        }
    }
    std::string output;
    // Node cannot serve as the reference for exact digits, so the Python script receives the bits,
    // the radix and our text, and answers one line per case.
    ASSERT_EQ(runProcessWithInput("python3 " PLAYFORM_SOURCE_DIR "/tests/script_objects/number_reference.py", input,
                                  testing::TempDir() + "radix-cases.txt", output),
              0);
    std::istringstream lines(output);
    std::string line;
    for (const std::string& c : cases) {
        // Stops at the first missing answer, since the remaining cases would all fail for the same
        // reason.
        ASSERT_TRUE(std::getline(lines, line));
        // The message is cut to 200 characters because a text in radix 2 can run to more than a
        // thousand digits.
        EXPECT_EQ(line, "ok") << c.substr(0, 200);
    }
}

TEST(NumberRadixText, EdgeCases) {
    World world;
    const Value undefined = Value::make(ValueKind::Undefined);
    struct Case {
        double x;
        std::vector<Value> arguments;
        std::string expected;
    };
    // The cases fix the order of decisions: NaN and the infinities are answered first, then a
    // missing, undefined or extra argument selects radix 10, and only then is the radix cut to an
    // integer and checked against 2 to 36. So 37 throws for 255 but not for -Infinity.
    const Case cases[] = {
        {255, {real(16)}, "ff"},
        {-255, {real(16)}, "-ff"},
        {0.5, {real(2)}, "0.1"},
        {-0.5, {real(2)}, "-0.1"},
        {3, {real(10)}, "3"},
        {0.1, {real(10)}, "0.1"},
        {std::nan(""), {real(2)}, "NaN"},
        {HUGE_VAL, {real(2)}, "Infinity"},
        {-HUGE_VAL, {real(37)}, "-Infinity"},  // an infinity takes the shortest form before the radix test
        {255, {real(16), real(2)}, "255"},     // two arguments: radix 10
        {255, {undefined}, "255"},
        {255, {real(16.9)}, "ff"},  // toInteger
        {0, {real(2)}, "0"},
        {-0.0, {real(2)}, "0"},
        {255, {real(1)}, "throws RangeError"},
        {255, {real(37)}, "throws RangeError"},
        {255, {real(4294967312.0)}, "throws RangeError"},  // 2^32 + 16 is no radix 16
    };
    for (const Case& c : cases) EXPECT_EQ(numberMethod(c.x, "toString", c.arguments), c.expected) << c.x;
}

TEST(NumberRadixText, EndlessFractionsStopInsideTheBuffer) {
    World world;
    // One half never ends in radix 3: 0.5 times 3 is 1.5, which gives the digit 1 and leaves 0.5
    // again. The text must stop with one byte left for the terminating null.
    const std::string text = numberMethod(0.5, "toString", {real(3)});
    EXPECT_EQ(text.substr(0, 12), "0.1111111111");
    EXPECT_EQ(text.size(), RadixTextCapacity - 1);
    // The search starts at index 2 to step over "0.", and finding nothing means that the remaining
    // digits are all 1, with no rounding at the cut.
    EXPECT_EQ(text.find_first_not_of("1", 2), std::string::npos);
    // The smallest subnormal ends after its 1,074 binary digits.
    const std::string tiny = numberMethod(std::numeric_limits<double>::denorm_min(), "toString", {real(2)});
    // The value is 2^-1074, so after "0." come 1,073 zeros and a single 1.
    EXPECT_EQ(tiny.size(), 2u + 1074u);
    EXPECT_EQ(tiny.back(), '1');
    const std::string huge = numberMethod(-std::numeric_limits<double>::max(), "toString", {real(2)});
    // The largest double is (2^53 - 1) times 2^971, which in binary is 53 ones followed by 971
    // zeros.
    EXPECT_EQ(huge, "-" + std::string(53, '1') + std::string(971, '0'));
}

// ---------------------------------------------------------------- fixed, exponential, precision

// The exact decimal digits of x: after the point (fraction) or in all (significant).
int exactDigitCount(double x, bool significant) {
    // 1,200 decimals are enough for an exact text, as no double has more than 1,074 digits after
    // the point. The buffer also holds the up to 309 integer digits, the sign and the exponent. x
    // must be finite, because the count needs a point in the text.
    static char buffer[2400];
    std::snprintf(buffer, sizeof buffer, significant ? "%.1200e" : "%.1200f", x);
    std::string s = buffer;
    // The fixed form contains no e, so find gives npos and substr takes the whole text.
    const size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    const size_t point = mantissa.find('.');
    const int after = int(mantissa.size() - point - 1);
    // For 2.5 the fraction count is 1 and the significant count is 2, the extra one being the
    // digit before the point. In the exponent form that digit is the first significant one, so
    // 0.5, written as 5e-01, counts 1.
    return significant ? after + 1 : after;
}

// An exponent written as e+0 rather than the C library's e+00.
std::string normaliseExponent(std::string text) {
    const size_t e = text.find('e');
    if (e == std::string::npos || e + 2 >= text.size()) return text;
    // Skips the e and the sign. Zeros are then erased while another digit follows, so e+05 becomes
    // e+5, e+00 becomes e+0 and e+300 stays as it is.
    size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    return text;
}

TEST(NumberFormatting, FixedExponentialAndPrecisionMatchNode) {
    // Node rounds a tie away from zero, the C library to even: cases whose
    // exact decimal expansion ends just at the rounding digit are left out
    // here (the difference is named below).
    World world;
    std::mt19937_64 random(2115);
    std::vector<std::string> inputs, fixedOurs, exponentialOurs, precisionOurs;
    for (int i = 0; i < 600; ++i) {
        // Below 10^21: above it toFixed gives the shortest form, tested with the number text.
        const double x = randomDouble(random, -25, 20);
        // Covers the full allowed ranges: 0 to 100 digits for toFixed and toExponential, and 1 to
        // 100 for toPrecision.
        const int fixedDigits = int(random() % 101);
        const int exponentialDigits = int(random() % 101);
        const int precision = 1 + int(random() % 100);
        // A tie needs exactly one digit beyond the last one kept. For 2.5 and toFixed(0) the
        // fraction count is 1, which equals 0 + 1. toExponential(0) keeps one significant digit,
        // so there the limit is 0 + 2. Some cases that end in another digit are skipped as well,
        // which costs only coverage.
        if (exactDigitCount(x, false) == fixedDigits + 1 || exactDigitCount(x, true) == exponentialDigits + 2 ||
            exactDigitCount(x, true) == precision + 1)
            continue;
        // The four lists grow together and only after the skip, so index i means the same number
        // in each of them and in Node's answers.
        inputs.push_back(hexBits(x) + " " + std::to_string(fixedDigits) + " " + std::to_string(exponentialDigits) +
                         " " + std::to_string(precision));
        fixedOurs.push_back(numberMethod(x, "toFixed", {real(fixedDigits)}));
        exponentialOurs.push_back(normaliseExponent(numberMethod(x, "toExponential", {real(exponentialDigits)})));
        precisionOurs.push_back(numberMethod(x, "toPrecision", {real(precision)}));
    }
    const auto node = node_differential::run(
        "for (const line of inputs) { const [b, f, e, p] = line.split(' '); const x = fromBits(b);"
        " console.log([x.toFixed(Number(f)), x.toExponential(Number(e)), x.toPrecision(Number(p))].join(' ')); }",
        inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::istringstream parts(node[i]);
        std::string fixed, exponential, precision;
        parts >> fixed >> exponential >> precision;
        // Fixed and exponential texts must agree digit for digit, the latter once its exponent has
        // lost the padding zero.
        EXPECT_EQ(fixedOurs[i], fixed) << inputs[i];
        EXPECT_EQ(exponentialOurs[i], exponential) << inputs[i];
        // The C library's %g drops trailing zeros and picks the exponent form
        // at other magnitudes: the digits are compared through their value.
        EXPECT_EQ(std::strtod(precisionOurs[i].c_str(), nullptr), std::strtod(precision.c_str(), nullptr))
            << inputs[i] << " " << precisionOurs[i];
    }
}

TEST(NumberFormatting, EdgeCasesAndDeliberateDifferences) {
    World world;
    const Value undefined = Value::make(ValueKind::Undefined);
    struct Case {
        double x;
        const char* method;
        std::vector<Value> arguments;
        std::string expected;
    };
    // The range limits, NaN and the switch to the shortest form at 10^21 are mixed with cases
    // whose expected text follows the C library. Changing the formatting calls to match Node would
    // have to change the cases marked as differences too.
    const Case cases[] = {
        {1.005, "toFixed", {real(2)}, "1.00"},  // the stored double lies below 1.005
        {1.5, "toFixed", {}, "2"},
        {2.5, "toFixed", {real(0)}, "2"},  // difference: ties to even (Node: 3)
        {1e21, "toFixed", {real(2)}, "1e+21"},
        {-1e21, "toFixed", {real(2)}, "-1e+21"},
        {std::nan(""), "toFixed", {real(2)}, "NaN"},
        {1.5, "toFixed", {real(100)}, "1.5" + std::string(99, '0')},
        {1.5, "toFixed", {real(-1)}, "throws RangeError"},
        {1.5, "toFixed", {real(101)}, "throws RangeError"},
        {1.5, "toExponential", {real(0)}, "2e+00"},  // difference: two exponent digits, tie to even
        {1.5, "toExponential", {}, "1.500000e+00"},  // difference: six digits by default (Node: 1.5e+0)
        {1.5, "toExponential", {undefined}, "1.500000e+00"},
        {HUGE_VAL, "toExponential", {real(2)}, "inf"},  // difference: the C library's infinity
        {std::nan(""), "toExponential", {real(2)}, "NaN"},
        {1.5, "toExponential", {real(-1)}, "throws RangeError"},
        {1, "toPrecision", {real(3)}, "1.00"},
        {-1, "toPrecision", {real(3)}, "-1.0"},
        {1.5, "toPrecision", {real(5)}, "1.5"},  // difference: the text already holds a point
        {123.456, "toPrecision", {}, "123.456"},
        {123.456, "toPrecision", {undefined}, "123.456"},
        {1e22, "toPrecision", {real(10)}, "1e+22"},  // an exponent form is kept as it is
        {std::nan(""), "toPrecision", {real(3)}, "NaN"},
        {1.5, "toPrecision", {real(0)}, "throws RangeError"},
        {1.5, "toPrecision", {real(101)}, "throws RangeError"},
        {-2.5, "toLocaleString", {}, "-2.5"},
        {-2.5, "valueOf", {}, "-2.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberMethod(c.x, c.method, c.arguments), c.expected) << c.method << " " << c.x;
    // The longest texts fit their buffers whole.
    const std::string longest = numberMethod(-1e300, "toPrecision", {real(100)});
    // One sign, 100 digits with a point, and the five characters of e+300.
    EXPECT_EQ(longest.size(), 1u + 101u + 5u);
    // The digits after the run of zeros belong to the stored double nearest to 1e300, so they show
    // that the expansion is exact beyond the 17 digits that identify a double.
    EXPECT_EQ(longest.substr(0, 22), "-1.0000000000000000525");
    EXPECT_EQ(longest.substr(longest.size() - 5), "e+300");
    // toExponential(100) writes 101 digits, one before the point and 100 after it, which with the
    // point makes 102.
    EXPECT_EQ(numberMethod(-1.7976931348623157e308, "toExponential", {real(100)}).size(), 1u + 102u + 5u);
    // This is just below the limit of 10^21, so toFixed still writes all 21 integer digits,
    // followed by a point and 100 decimals.
    EXPECT_EQ(numberMethod(-9.99e20, "toFixed", {real(100)}).size(), 1u + 21u + 101u);
}

TEST(NumberObject, MethodsNeedANumberObject) {
    World world;
    // The object holds a numeric primitive value but has the Boolean class, so a method that
    // checked only for a stored number would accept it. The class text has to be the test.
    ScriptObject* boolean = makePlainObject();
    setInternalString(boolean, InternalMember::Class, BooleanClassText);
    setInternalReal(boolean, InternalMember::PrimitiveValue, 1.0);
    for (const char* method : {"toString", "toLocaleString", "valueOf", "toFixed", "toExponential", "toPrecision"}) {
        // The argument 2 is valid as a radix, digit count and precision, so the TypeError can come
        // only from the wrong this.
        EXPECT_EQ(callWith(StandardPrototypes.number, method, boolean, {real(2)}), "throws TypeError") << method;
        EXPECT_EQ(callWith(StandardPrototypes.number, method, nullptr, {}), "throws TypeError") << method;
    }
    // Number.prototype is a Number object of its own, holding 0.
    EXPECT_EQ(callWith(StandardPrototypes.number, "valueOf", StandardPrototypes.number, {}), "0");
}

TEST(NumberObject, ConstructorCallAndConstants) {
    World world;
    ScriptObject* constructor = memberFunction(GlobalObject, "Number");
    ASSERT_NE(constructor, nullptr);
    EXPECT_EQ(prototypeOf(constructor), StandardPrototypes.object);  // not the Function prototype
    EXPECT_EQ(functionPrototypeSlot(constructor), StandardPrototypes.number);
    EXPECT_EQ(memberFunction(StandardPrototypes.number, "constructor"), constructor);

    Value text = Value::make(ValueKind::Undefined);
    // Spaces around the text and the hexadecimal prefix both have to be handled by the conversion:
    // 0x1F is 31.
    text.initString(" 0x1F ");
    Value result = Value::make(ValueKind::Undefined);
    // Called as a function, Number gives a plain number, and 0 without an argument. The
    // constructor form below converts the same text but wraps the result in an object.
    numberCall(&result, nullptr, nullptr, 1, &text);
    EXPECT_EQ(describe(result), "31");
    numberCall(&result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(describe(result), "0");
    newNumberObject(&result, nullptr, nullptr, 1, &text);
    ASSERT_TRUE(result.is(ValueKind::Object));
    EXPECT_TRUE(hasClass(result.obj, NumberClassText));
    EXPECT_EQ(prototypeOf(result.obj), StandardPrototypes.number);
    EXPECT_EQ(internalMember(result.obj, InternalMember::PrimitiveValue)->real, 31.0);
    result.release();
    text.release();
    // toObject makes Number objects through the hook.
    Value wrapped = Value::make(ValueKind::Undefined);
    // This works only because the world installs the Number hooks, so it checks that the
    // conversion in the general code reaches them.
    ASSERT_EQ(toObject(wrapped, Value::makeReal(2.5)), CompletionStatus::Normal);
    ASSERT_TRUE(wrapped.is(ValueKind::Object));
    EXPECT_TRUE(hasClass(wrapped.obj, NumberClassText));
    wrapped.release();

    struct Constant {
        const char* name;
        const char* bits;
    };
    // The constants are compared by their bits, because NaN equals nothing, not even itself, and
    // because MIN_VALUE has to be the smallest subnormal and not the smallest normal number.
    for (const Constant& c : {Constant{"MAX_VALUE", "7fefffffffffffff"}, Constant{"MIN_VALUE", "0000000000000001"},
                              Constant{"NaN", "7fffffffffffffff"}, Constant{"NEGATIVE_INFINITY", "fff0000000000000"},
                              Constant{"POSITIVE_INFINITY", "7ff0000000000000"}}) {
        Value v = Value::make(ValueKind::Undefined);
        ASSERT_EQ(getProperty(constructor, v, c.name), CompletionStatus::Normal);
        ASSERT_TRUE(v.is(ValueKind::Real)) << c.name;
        EXPECT_EQ(hexBits(v.real), c.bits) << c.name;
    }
}

// ---------------------------------------------------------------- Math

const double SpecialValues[] = {0.0,
                                -0.0,
                                HUGE_VAL,
                                -HUGE_VAL,
                                std::nan(""),
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                2.2250738585072014e-308,
                                2147483647.0,
                                -2147483648.0,
                                2147483648.0,
                                -2147483649.0,
                                2147483646.5,
                                -2147483647.5,
                                0.5,
                                -0.5,
                                0.7,
                                1.0,
                                -1.0,
                                1.5,
                                -2.5,
                                3.0,
                                10.0,
                                1e300};

// Equal bits (any NaN for a NaN), or for finite transcendental results at most one unit in the last place apart.
bool closeEnough(double ours, double node) {
    // Equal bits are required first, so +0 and -0 count as different here.
    if (hexBits(ours) == hexBits(node) || (std::isnan(ours) && std::isnan(node))) return true;
    // Past the first test, an infinity or a NaN on one side is a real mismatch, and so is a
    // different sign. This also keeps the two zeros from passing as neighbours.
    if (!std::isfinite(ours) || !std::isfinite(node) || std::signbit(ours) != std::signbit(node)) return false;
    // Steps from our value to the next double in the direction of Node's. Landing exactly on it
    // means that the two are one unit apart.
    return std::nextafter(ours, node) == node;
}

TEST(MathObject, OneArgumentFunctionsMatchNodeOnSpecialValues) {
    World world;
    const char* functions[] = {"abs", "acos", "asin", "atan", "ceil", "cos", "exp", "floor", "log", "sin", "sqrt", "tan"};
    std::vector<std::string> inputs;
    std::vector<double> ours;
    for (const char* f : functions) {
        // The special values include numbers on both sides of the 32-bit integer limits, with and
        // without a fraction, so a floor or ceil that went through a 32-bit integer would be
        // caught.
        for (double x : SpecialValues) {
            inputs.push_back(std::string(f) + " " + hexBits(x));
            ours.push_back(mathCall(f, {x}));
        }
    }
    const auto node = node_differential::run(
        "for (const line of inputs) { const [f, b] = line.split(' '); console.log(bitsOf(Math[f](fromBits(b)))); }",
        inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(closeEnough(ours[i], fromHexBits(node[i]))) << inputs[i] << " ours " << hexBits(ours[i]) << " node "
                                                                 << node[i];
    // No argument: NaN.
    EXPECT_TRUE(std::isnan(mathCall("sqrt", {})));
    EXPECT_TRUE(std::isnan(mathCall("abs", {})));
}

TEST(MathObject, TwoArgumentFunctionsMatchNode) {
    World world;
    std::vector<std::string> inputs;
    std::vector<double> ours;
    // Every value is paired with every other and itself, in both orders. The pairs include a
    // negative base with a fractional exponent, such as -8 and 1/3, and the infinities against 1
    // and -1.
    const double picks[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan(""), 1.0, -1.0, 0.5, -2.0, 3.0, -8.0, 1.0 / 3};
    for (const char* f : {"atan2", "max", "min", "pow"}) {
        for (double y : picks) {
            for (double x : picks) {
                // Of +0 and -0 the earlier stays (Node: +0 is the larger); named below.
                if ((f[1] == 'a' || f[1] == 'i') && y == 0 && x == 0 && f[0] == 'm') continue;
                // The argument order is the call's own: atan2 takes y first, and pow takes the
                // base first.
                inputs.push_back(std::string(f) + " " + hexBits(y) + " " + hexBits(x));
                ours.push_back(mathCall(f, {y, x}));
            }
        }
    }
    const auto node = node_differential::run(
        "for (const line of inputs) { const [f, a, b] = line.split(' ');"
        " console.log(bitsOf(Math[f](fromBits(a), fromBits(b)))); }",
        inputs);
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_TRUE(closeEnough(ours[i], fromHexBits(node[i]))) << inputs[i] << " ours " << hexBits(ours[i]) << " node "
                                                                 << node[i];
}

TEST(MathObject, PowTable) {
    World world;
    const double nan = std::nan(""), inf = HUGE_VAL;
    struct Case {
        double x, y, expected;
    };
    // Bases 1 and -1 with an infinite exponent give NaN in JavaScript but 1 in the C library's
    // pow, so the call cannot simply be passed on. The signs for -0 and -Infinity depend on
    // whether the exponent is an odd integer.
    const Case cases[] = {
        {nan, 0, 1},         {nan, -0.0, 1},     {1, inf, nan},         {-1, -inf, nan},     {2, inf, inf},
        {2, -inf, 0},        {0.5, inf, 0},      {0.5, -inf, inf},      {inf, 2, inf},       {inf, -2, 0},
        {-inf, 3, -inf},     {-inf, 2, inf},     {-inf, -3, -0.0},      {-inf, -2, 0},       {0, 3, 0},
        {0, -3, inf},        {-0.0, 3, -0.0},    {-0.0, 2, 0},          {-0.0, -3, -inf},    {-0.0, -2, inf},
        {-8, 1.0 / 3, nan},  {-2, 3, -8},        {2, 0.5, std::sqrt(2.0)},
        // Differences: integers are recognised through 32 bits.
        {-2, 1099511627776.0, nan},              // Node: 2^40
        {-inf, 2147483649.0, inf},               // Node: -Infinity (an odd integer)
        {-0.0, -2147483649.0, inf},              // Node: -Infinity
    };
    for (const Case& c : cases) {
        const double r = mathCall("pow", {c.x, c.y});
        // The bits are compared so that 0 and -0 stay apart. NaN is matched separately, since its
        // bits may vary.
        EXPECT_EQ(hexBits(r) == hexBits(c.expected) || (std::isnan(r) && std::isnan(c.expected)), true)
            << c.x << " ** " << c.y << " gives " << r;
    }
    // The missing exponent acts as NaN, and not as 0, which would give 1.
    EXPECT_TRUE(std::isnan(mathCall("pow", {2})));
}

TEST(MathObject, RoundGoesThroughInt32AndTiesToEven) {
    // Differences from Node: ties to even, and the 32-bit path (-0 and
    // anything out of range).
    World world;
    struct Case {
        double x, expected;
    };
    // 2147483647.4 rounds down and still fits. 2147483647.5 is a tie whose even neighbour is 2^31,
    // one past the largest 32-bit integer, and like NaN and infinity it ends as -2147483648. The
    // tie at -2147483648.5 goes to the even -2147483648, which does fit. An integer has no
    // negative zero, so -0.4 gives +0.
    const Case cases[] = {
        {2.5, 2},   {3.5, 4},           {-2.5, -2},          {0.5, 0},           {1.4, 1},
        {-1.6, -2}, {-0.4, 0},          {3e9, -2147483648.0}, {2147483647.4, 2147483647.0},
        {2147483647.5, -2147483648.0},  {-2147483648.5, -2147483648.0}, {HUGE_VAL, -2147483648.0},
        {std::nan(""), -2147483648.0},
    };
    // Compared by bits, because -0 would pass an ordinary comparison with 0.
    for (const Case& c : cases) EXPECT_EQ(hexBits(mathCall("round", {c.x})), hexBits(c.expected)) << c.x;
}

TEST(MathObject, MaxMinAndConversions) {
    World world;
    // With no arguments each function gives its neutral start value, which any real argument would
    // replace.
    EXPECT_EQ(mathCall("max", {}), -HUGE_VAL);
    EXPECT_EQ(mathCall("min", {}), HUGE_VAL);
    // The NaN stands in the middle, so a later larger number must not replace it.
    EXPECT_TRUE(std::isnan(mathCall("max", {1, std::nan(""), 3})));
    EXPECT_EQ(mathCall("min", {2, 1}), 1);
    // Difference: of equal values the earlier stays, so zeros keep their order's sign.
    EXPECT_EQ(hexBits(mathCall("max", {-0.0, 0.0})), hexBits(-0.0));
    EXPECT_EQ(hexBits(mathCall("min", {0.0, -0.0})), hexBits(0.0));
    EXPECT_TRUE(std::isnan(mathCall("atan2", {1})));
    // Texts convert; a text that is no number gives NaN.
    Value text = Value::make(ValueKind::Undefined);
    text.initString("16");
    Value result = Value::make(ValueKind::Undefined);
    ScriptObject* sqrtFunction = memberFunction(mathObject(), "sqrt");
    // Called directly because mathCall passes only numbers, and this case needs a text argument.
    ASSERT_EQ(callFunctionObject(Value::make(ValueKind::Undefined), result, sqrtFunction, 1, &text),
              CompletionStatus::Normal);
    EXPECT_EQ(describe(result), "4");
    text.release();
    result.release();

    struct Constant {
        const char* name;
        double value;
    };
    // The expected values are computed with the C library at run time, so a difference of one unit
    // in the last place is allowed.
    for (const Constant& c : {Constant{"E", std::exp(1.0)}, Constant{"LN10", std::log(10.0)},
                              Constant{"LN2", std::log(2.0)}, Constant{"LOG2E", 1 / std::log(2.0)},
                              Constant{"LOG10E", 1 / std::log(10.0)}, Constant{"PI", std::acos(-1.0)},
                              Constant{"SQRT1_2", std::sqrt(0.5)}, Constant{"SQRT2", std::sqrt(2.0)}}) {
        Value v = Value::make(ValueKind::Undefined);
        ASSERT_EQ(getProperty(mathObject(), v, c.name), CompletionStatus::Normal);
        EXPECT_TRUE(closeEnough(v.real, c.value)) << c.name;
    }
}

TEST(MathObject, RandomFollowsTheCLibrarySequenceFromTheSeed) {
    World world;
    std::string output;
    ASSERT_EQ(runProcessWithInput("python3 " PLAYFORM_SOURCE_DIR "/tests/script_objects/number_reference.py",
                                  "rand " + std::to_string(MathRandomSeed) + " 200\n",
                                  testing::TempDir() + "rand-cases.txt", output),
              0);
    // Seeded here so that the comparison starts at the first value of the sequence, whatever was
    // drawn before.
    seedMathRandom(MathRandomSeed);
    std::istringstream values(output);
    std::string item;
    int count = 0;
    // The reference prints its values on one line, separated by commas. stoi ignores the line end
    // behind the last one.
    while (std::getline(values, item, ',')) {
        const double r = mathCall("random", {});
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
        // Dividing by 32768, which is 2^15, is exact in a double, so equality can be demanded. A
        // drawn 16384 gives exactly 0.5.
        EXPECT_EQ(r, std::stoi(item) / 32768.0) << count;
        ++count;
    }
    // Without this count an empty or shortened reference output would let the loop pass with few
    // or no comparisons.
    EXPECT_EQ(count, 200);
    // A reseed starts the sequence again.
    seedMathRandom(MathRandomSeed);
    const double first = nextMathRandom();
    seedMathRandom(MathRandomSeed);
    // The first draw moved the state on, so getting the same number again shows that seeding
    // resets it completely.
    EXPECT_EQ(nextMathRandom(), first);
}

}  // namespace
