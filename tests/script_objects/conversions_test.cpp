// Conversions to primitive, text, boolean, integers and objects.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/script_objects/fake_objects.h"
#include "tests/script_objects/node_differential.h"
#include "vm/conversions.h"

namespace {

using namespace fake_objects;

// Pins down the conversions by their two results, a completion status and an out value. Objects
// come from a fake model whose methods give fixed results or throw and leave a call log, which
// shows which method a conversion tried. Normal means a value was made, Thrown that a method
// threw, and Failed that no conversion was possible. Kinds outside the script language are checked
// for the fatal errors they raise, and integer results are also compared with Node over random
// doubles. Text references are released by hand, so several tests check the count after a
// conversion shares a record.
const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();
const Value Missing = Value::make(ValueKind::Unset);

std::string textOf(const Value& value, CompletionStatus expected = CompletionStatus::Normal) {
    Value out;
    EXPECT_EQ(toString(out, value), expected);
    std::string result = out.is(ValueKind::String) && out.stringText() ? out.stringText() : "<none>";
    out.release();
    return result;
}

TEST(Conversions, ToStringOfPrimitiveAndForeignKinds) {
    EXPECT_EQ(textOf(Value::make(ValueKind::Undefined)), "undefined");
    EXPECT_EQ(textOf(Value::make(ValueKind::Null)), "null");
    EXPECT_EQ(textOf(Value::makeBool(true)), "true");
    EXPECT_EQ(textOf(Value::makeBool(false)), "false");
    EXPECT_EQ(textOf(Value::makeReal(NaN)), "NaN");
    EXPECT_EQ(textOf(Value::makeReal(-Inf)), "-Infinity");
    // toString still ends as Normal for these kinds and gives one fixed text, whereas toPrimitive
    // and toObject give Failed for them.
    EXPECT_EQ(textOf(Value::make(ValueKind::Array)), ForeignKindText);
    EXPECT_EQ(textOf(Value::make(ValueKind::Unset)), ForeignKindText);

    // A string converts to itself: the same record, one more reference.
    Value s = text("abc");
    Value out;
    ASSERT_EQ(toString(out, s), CompletionStatus::Normal);
    EXPECT_EQ(out.str, s.str);
    // One reference belongs to s and one to out, so each needs its own release.
    EXPECT_EQ(s.str->refCount, 2);
    out.release();
    s.release();
}

TEST(Conversions, ToStringAndToNumberOfObjects) {
    FakeObjectModel model;
    // toString not callable, valueOf gives 5.
    FakeObject* a = model.withMethods(model.fn("valueOf", Value::makeReal(5)), Value::makeReal(1));
    // For text, toString is tried first. Here it is the number 1, so it is passed over and the 5
    // from valueOf becomes "5".
    EXPECT_EQ(textOf(Value::makeObject(a)), "5");
    // Both give objects: Failed and nothing thrown.
    FakeObject* other = model.object();
    FakeObject* b = model.withMethods(model.fn("valueOf", Value::makeObject(other)),
                                      model.fn("toString", Value::makeObject(other)));
    EXPECT_EQ(textOf(Value::makeObject(b), CompletionStatus::Failed), "<none>");
    Value n;
    EXPECT_EQ(toNumber(n, Value::makeObject(b)), CompletionStatus::Failed);
    EXPECT_FALSE(ExceptionState.exceptionPending);
    // toString wins for texts, valueOf for numbers.
    Value hello = text("hello");
    FakeObject* c = model.withMethods(model.fn("valueOf", Value::makeInt32(42)), model.fn("toString", hello));
    // The function still gives this text in the conversion below, so it holds a reference of its
    // own and the local one can go.
    hello.release();
    EXPECT_EQ(textOf(Value::makeObject(c)), "hello");
    ASSERT_EQ(toNumber(n, Value::makeObject(c)), CompletionStatus::Normal);
    EXPECT_EQ(n.real, 42.0);
    // A text primitive read as a number.
    Value twelve = text(" 12 ");
    FakeObject* d = model.withMethods(model.fn("valueOf", twelve), Missing);
    twelve.release();
    // For numbers valueOf comes first, so the missing toString does no harm. Its text " 12 " is
    // then parsed with the blanks ignored, giving 12.
    ASSERT_EQ(toNumber(n, Value::makeObject(d)), CompletionStatus::Normal);
    EXPECT_EQ(n.real, 12.0);
    // A throwing method ends the conversion at once.
    FakeObject* e = model.withMethods(Value::makeObject(model.throwing("valueOf")), model.fn("toString", Value::makeReal(1)));
    EXPECT_EQ(toNumber(n, Value::makeObject(e)), CompletionStatus::Thrown);
    // valueOf as the last logged call shows that toString was not tried after the throw, although
    // it would have given a usable 1.
    EXPECT_EQ(model.state.callLog.back(), "valueOf");
    EXPECT_EQ(exceptionText(), "boom");
}

TEST(Conversions, ToPrimitivePreferenceAndDateObjects) {
    FakeObjectModel model;
    Value dateText = text("Tue");
    const Value valueOf = model.fn("valueOf", Value::makeReal(7));
    const Value toStr = model.fn("toString", dateText);
    dateText.release();
    // Both objects share the same two functions, so a different result for the same preference can
    // only come from the class text.
    FakeObject* date = model.withMethods(valueOf, toStr, "Date");
    FakeObject* plain = model.withMethods(valueOf, toStr, "Object");
    // The class decides only when no preference is given: Undefined picks toString for "Date"
    // ("Tue") and valueOf for "Object" ("7"). An explicit Real or Int64 overrides this for the
    // date, and String does so for the plain object.
    const struct {
        FakeObject* object;
        ValueKind preferred;
        const char* expected;
    } cases[] = {
        {date, ValueKind::Undefined, "Tue"}, {plain, ValueKind::Undefined, "7"}, {date, ValueKind::Real, "7"},
        {date, ValueKind::Int64, "7"},       {plain, ValueKind::String, "Tue"},  {plain, ValueKind::Bool, "7"},
    };
    for (const auto& c : cases) {
        Value out = text("previous");  // released by toPrimitive
        ASSERT_EQ(toPrimitive(out, Value::makeObject(c.object), c.preferred), CompletionStatus::Normal);
        EXPECT_EQ(textOf(out), c.expected) << c.object->classText << " " << unsigned(c.preferred);
        out.release();
    }
    // Primitives pass through, references taken.
    Value s = text("x");
    Value out = Value::makeReal(1);
    // The Real preference does not turn the text into a number: a preference only chooses between
    // an object's methods.
    ASSERT_EQ(toPrimitive(out, s, ValueKind::Real), CompletionStatus::Normal);
    EXPECT_EQ(out.str, s.str);
    EXPECT_EQ(s.str->refCount, 2);
    out.release();
    s.release();
}

TEST(Conversions, ObjectsWithoutMachineryFailToConvert) {
    // The exception state is global, so a leftover from an earlier test would break the check that
    // nothing is pending.
    clearException();
    // No fake model is set up in this test, so the object has no methods to convert with. It lives
    // on the stack and is not released.
    ScriptObject plain;
    Value object = Value::makeObject(&plain);
    Value out;
    EXPECT_EQ(toNumber(out, object), CompletionStatus::Failed);
    EXPECT_EQ(textOf(object, CompletionStatus::Failed), "<none>");
    EXPECT_FALSE(ExceptionState.exceptionPending);
    EXPECT_FALSE(isCallable(object));
    // An object is true by its kind alone, so this needs no method call and works where the other
    // conversions fail.
    EXPECT_TRUE(toBoolean(object));
    // Comparisons throw the TypeError, kept as a minimal exception.
    double equal = 7;
    EXPECT_EQ(abstractEquals(equal, object, Value::makeReal(1)), CompletionStatus::Failed);
    // The start value 7 makes it visible that a failing comparison still writes 0.
    EXPECT_EQ(equal, 0.0);
    // rfind with position 0 can only match at the start, so a result of 0 means the text begins
    // with the prefix.
    EXPECT_EQ(exceptionText().rfind("TypeError: ", 0), 0u) << exceptionText();
    clearException();
    EXPECT_EQ(abstractRelationalCompare(out, Value::makeReal(1), object, 1), CompletionStatus::Failed);
    EXPECT_EQ(exceptionText().rfind("TypeError: ", 0), 0u);
    clearException();
    // A number has to be wrapped in a new object, which fails here; with the fake model the same
    // kind of value gives a Number wrapper.
    EXPECT_EQ(toObject(out, Value::makeReal(1)), CompletionStatus::Failed);
}

TEST(Conversions, ForeignKindsRaiseFatalErrors) {
    const ValueKind foreign[] = {ValueKind::Array, ValueKind::Pointer, ValueKind::Accessor, ValueKind::Enumerator,
                                 ValueKind::Reserved4, ValueKind::Unset};
    // The first three conversions each get a capture in a block of their own, so that raised()
    // answers for that one call and not for an earlier one.
    for (ValueKind kind : foreign) {
        const Value v = Value::make(kind);
        Value out = Value::makeReal(0);
        {
            QuietErrors errors;
            EXPECT_EQ(toPrimitive(out, v, ValueKind::Real), CompletionStatus::Failed);
            EXPECT_TRUE(errors.raised());
        }
        {
            QuietErrors errors;
            EXPECT_FALSE(toBoolean(v));
            EXPECT_TRUE(errors.raised());
        }
        {
            QuietErrors errors;
            EXPECT_EQ(toObject(out, v), CompletionStatus::Failed);
            EXPECT_TRUE(errors.raised());
        }
        QuietErrors errors;
        EXPECT_FALSE(isPrimitive(v));
        // A foreign value is not even strictly equal to itself, unlike other values apart from
        // NaN.
        EXPECT_FALSE(strictEquals(v, v));
        EXPECT_EQ(isCallable(v), false);
        // The capture covers all three calls above, so for Unset it also shows that isPrimitive
        // and strictEquals raise nothing.
        EXPECT_EQ(errors.raised(), kind != ValueKind::Unset);  // Unset is simply not callable
    }
}

TEST(Conversions, ToBoolean) {
    Value zeroText = text("0"), empty = text("");
    // Text is judged by being empty, not by its number, so "0" is true. The value 2^40 has 32 zero
    // low bits and would turn false if it were cut to 32 bits before the test.
    const struct {
        Value value;
        bool expected;
    } cases[] = {
        {zeroText, true},
        {empty, false},
        {Value::make(ValueKind::String), false},  // no record
        {Value::makeReal(NaN), false},
        {Value::makeReal(-0.0), false},
        {Value::makeReal(0.5), true},
        {Value::makeReal(-Inf), true},
        {Value::makeInt32(0), false},
        {Value::makeInt32(-3), true},
        {Value::makeInt64(int64_t(1) << 40), true},
        {Value::makeBool(false), false},
        {Value::makeBool(true), true},
        {Value::make(ValueKind::Undefined), false},
        {Value::make(ValueKind::Null), false},
    };
    for (const auto& c : cases) EXPECT_EQ(toBoolean(c.value), c.expected) << unsigned(c.value.kind());
    zeroText.release();
    empty.release();
}

// Runs one conversion through a function pointer and checks that the integer comes back as kind
// Real, which is why the callers compare doubles.
double integerConversion(CompletionStatus (*convert)(Value&, const Value&), double x) {
    Value out;
    EXPECT_EQ(convert(out, Value::makeReal(x)), CompletionStatus::Normal);
    EXPECT_TRUE(out.is(ValueKind::Real));
    return out.real;
}

double uint16Of(double x) {
    Value out;
    toUint16(out, Value::makeReal(x));
    return out.real;
}

TEST(Conversions, IntegerCases) {
    // Values wrap modulo 2^32, and the upper half turns negative: 2147483648 - 4294967296 =
    // -2147483648, and 4294967295 - 4294967296 = -1. Fractions are cut towards zero first, so -1.9
    // gives -1.
    EXPECT_EQ(integerConversion(toInt32, 2147483648.0), -2147483648.0);
    EXPECT_EQ(integerConversion(toInt32, 4294967295.0), -1.0);
    EXPECT_EQ(integerConversion(toInt32, -1.9), -1.0);
    EXPECT_EQ(integerConversion(toInt32, 1e20), 0.0);  // beyond 64 bits
    EXPECT_EQ(integerConversion(toInt32, 4294967296.5), 0.0);
    EXPECT_EQ(integerConversion(toInt32, NaN), 0.0);
    EXPECT_EQ(integerConversion(toInt32, -Inf), 0.0);
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign needs signbit. toInt32 gives plain zero,
    // while toInteger below keeps the minus.
    EXPECT_FALSE(std::signbit(integerConversion(toInt32, -0.0)));
    EXPECT_FALSE(std::signbit(integerConversion(toInt32, -0.5)));
    EXPECT_EQ(integerConversion(toUint32, -1), 4294967295.0);
    // Cut to 4294967301, less 4294967296, leaves 5. The negative value on the next line goes the
    // other way: -4294967301 + 2 * 4294967296 = 4294967291.
    EXPECT_EQ(integerConversion(toUint32, 4294967301.9), 5.0);
    EXPECT_EQ(integerConversion(toUint32, -4294967301.9), 4294967291.0);
    EXPECT_EQ(integerConversion(toUint32, 1e19), 0.0);  // beyond 64 bits
    // The same wrapping with modulus 65536: 65537 leaves 1, and -1 becomes 65535.
    EXPECT_EQ(uint16Of(65537), 1.0);
    EXPECT_EQ(uint16Of(-1), 65535.0);
    EXPECT_EQ(uint16Of(Inf), 0.0);

    // toInteger only cuts the fraction and does not wrap: NaN becomes 0, but infinities and the
    // sign of zero survive.
    EXPECT_EQ(toInteger(Value::makeReal(-2.7)), -2.0);
    EXPECT_EQ(toInteger(Value::makeReal(NaN)), 0.0);
    EXPECT_EQ(toInteger(Value::makeReal(-Inf)), -Inf);
    EXPECT_TRUE(std::signbit(toInteger(Value::makeReal(-0.0))));
    Value t = text(" 0x10 ");
    // Text goes through the number parse first, which skips the blanks and reads the hexadecimal
    // prefix: 0x10 is 16.
    EXPECT_EQ(toInteger(t), 16.0);
    Value out;
    ASSERT_EQ(toInt32(out, t), CompletionStatus::Normal);
    EXPECT_EQ(out.real, 16.0);
    t.release();
}

TEST(Conversions, IntegerConversionsMatchNodeBelowTwoTo63) {
    // The fixed seed repeats the same inputs on each run of a build, so a mismatch can be
    // reproduced.
    std::mt19937_64 random(9);
    std::vector<double> values;
    std::vector<std::string> inputs;
    for (int i = 0; i < 20000; ++i) {
        // The shift leaves 53 random bits, which a double holds exactly. The scale runs from 2^-60
        // to 2^59, so both tiny fractions and values far beyond 64 bits occur.
        double magnitude = std::ldexp(double(random() >> 11), int(random() % 120) - 60);  // up to 2^113
        double x = (random() & 1) ? -magnitude : magnitude;
        // Every fifth value gets a fraction of exactly one half, as long as the double is small
        // enough to hold it; -3.2 becomes -2.5.
        if (i % 5 == 0) x = std::trunc(x) + 0.5;
        values.push_back(x);
        // The bit pattern is sent instead of decimal text, so Node works on exactly the same
        // double.
        inputs.push_back(node_differential::hexBits(x));
    }
    // Node prints one line per input with the signed 32-bit, unsigned 32-bit and low 16-bit
    // results, so node[i] belongs to values[i].
    const std::vector<std::string> node = node_differential::run(
        "console.log(inputs.map((h) => { const x = fromBits(h);"
        " return (x | 0) + ' ' + (x >>> 0) + ' ' + ((x | 0) & 0xFFFF); }).join('\\n'));\n",
        inputs);
    int failures = 0;
    // Stops after 20 mismatches, so that one broken rule does not flood the output with thousands
    // of lines.
    for (size_t i = 0; i < values.size() && failures < 20; ++i) {
        const double x = values[i];
        // Departure: magnitudes of 2^63 and more give 0 here.
        const bool beyond = std::fabs(x) >= 9223372036854775808.0;
        double i32 = 0, u32 = 0, u16 = 0;
        // Beyond the limit the three expected values stay 0. Reading them as doubles loses
        // nothing, since 32-bit integers fit exactly.
        if (!beyond) std::sscanf(node[i].c_str(), "%lf %lf %lf", &i32, &u32, &u16);
        if (integerConversion(toInt32, x) != i32 || integerConversion(toUint32, x) != u32 || uint16Of(x) != u16) {
            ++failures;
            ADD_FAILURE() << "x = " << x << ": node " << node[i];
        }
    }
}

TEST(Conversions, ToObjectBuildsWrappers) {
    FakeObjectModel model;
    Value s = text("abc");
    const struct {
        Value value;
        const char* classText;
    } cases[] = {
        {Value::makeReal(1.5), "Number"}, {Value::makeInt32(3), "Number"}, {Value::makeInt64(4), "Number"},
        {s, "String"},                    {Value::makeBool(true), "Boolean"},
    };
    for (const auto& c : cases) {
        Value out;
        ASSERT_EQ(toObject(out, c.value), CompletionStatus::Normal);
        ASSERT_TRUE(out.is(ValueKind::Object));
        FakeObject* wrapper = fake(out.obj);
        EXPECT_EQ(wrapper->classText, c.classText);
        // The wrapper keeps the original value in its "primitive" property, and the three number
        // kinds all share the class Number.
        EXPECT_TRUE(strictEquals(wrapper->properties["primitive"], c.value));
    }
    // The copy of s in the table adds no reference: the two counted are the one held by s and the
    // wrapper's.
    EXPECT_EQ(s.str->refCount, 2);  // the String wrapper keeps a reference
    s.release();

    FakeObject* existing = model.object();
    Value out;
    ASSERT_EQ(toObject(out, Value::makeObject(existing)), CompletionStatus::Normal);
    // An object converts to itself, with no wrapper around it.
    EXPECT_EQ(out.obj, existing);
    EXPECT_EQ(toObject(out, Value::make(ValueKind::Undefined)), CompletionStatus::Failed);
    EXPECT_EQ(toObject(out, Value::make(ValueKind::Null)), CompletionStatus::Failed);

    // The Object constructor's form: a 64-bit integer makes a Number object too.
    Value args[] = {Value::makeInt64(5)};
    out = Value::makeReal(0);
    // Returns 0 when the argument was taken and 1 for null, undefined or no argument. In the
    // second case out is left alone, which the Real put there beforehand makes visible.
    EXPECT_EQ(toObjectForConstructor(out, nullptr, nullptr, 1, args), 0);
    ASSERT_TRUE(out.is(ValueKind::Object));
    EXPECT_EQ(fake(out.obj)->classText, "Number");
    args[0] = Value::make(ValueKind::Null);
    out = Value::makeReal(0);
    EXPECT_EQ(toObjectForConstructor(out, nullptr, nullptr, 1, args), 1);
    EXPECT_TRUE(out.is(ValueKind::Real));  // nothing written
    // No argument reads as undefined; the argument array is not touched.
    EXPECT_EQ(toObjectForConstructor(out, nullptr, nullptr, 0, nullptr), 1);
    // A negative count gets the same answer as a count of zero.
    EXPECT_EQ(toObjectForConstructor(out, nullptr, nullptr, -1, args), 1);
    EXPECT_TRUE(out.is(ValueKind::Real));
    args[0] = Value::makeObject(existing);
    EXPECT_EQ(toObjectForConstructor(out, nullptr, nullptr, 1, args), 0);
    EXPECT_EQ(out.obj, existing);
    QuietErrors errors;
    args[0] = Value::make(ValueKind::Pointer);
    // A foreign kind also returns 0, although it raises a fatal error, so the error has to be
    // checked separately from the return value.
    EXPECT_EQ(toObjectForConstructor(out, nullptr, nullptr, 1, args), 0);
    EXPECT_TRUE(errors.raised());
}

TEST(Conversions, GlobalIsNaNAndIsFinite) {
    Value result = Value::makeReal(0);
    // No argument reads as undefined, which converts to NaN: isNaN says true and isFinite says
    // false.
    globalIsNaN(&result, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(result.is(ValueKind::Bool) && result.real == 1.0);
    globalIsFinite(&result, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(result.is(ValueKind::Bool) && result.real == 0.0);
    Value args[] = {text(" 12 ")};
    globalIsNaN(&result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.real, 0.0);
    globalIsFinite(&result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.real, 1.0);
    // The slot's text is released before a new one overwrites it; afterwards its reference could
    // no longer be reached.
    args[0].release();
    args[0] = text("-Infinity");
    // The text parses to a real infinity, so this false comes from the value and not from a failed
    // parse.
    globalIsFinite(&result, nullptr, nullptr, 1, args);
    EXPECT_EQ(result.real, 0.0);
    args[0].release();
}

TEST(Conversions, DigitsInRadix) {
    // Letters count on from 10 in either case, so 'z' is 35 and needs radix 36; in radix 35 the
    // highest digit is 34.
    EXPECT_TRUE(isDigitInRadix('z', 36));
    EXPECT_TRUE(isDigitInRadix('Z', 36));
    EXPECT_FALSE(isDigitInRadix('z', 35));
    EXPECT_EQ(digitValueInRadix('F', 16), 15);
    EXPECT_EQ(digitValueInRadix('f', 16), 15);
    // A digit must be below its radix, so '9' does not exist in radix 9, and -1 marks that.
    EXPECT_EQ(digitValueInRadix('9', 9), -1);
    EXPECT_EQ(digitValueInRadix('1', 2), 1);
    // '/' stands just before '0' in ASCII, so this tests the lower edge of the digit range. In
    // radix 0 not even '0' is a digit.
    EXPECT_EQ(digitValueInRadix('/', 36), -1);
    EXPECT_EQ(digitValueInRadix('0', 0), -1);
    EXPECT_TRUE(isDecimalDigit('0'));
    EXPECT_FALSE(isDecimalDigit('a'));
    EXPECT_TRUE(isNonFinite(NaN));
    EXPECT_TRUE(isNonFinite(-Inf));
    // 1e308 is still below the largest double, about 1.8e308, so it counts as finite.
    EXPECT_FALSE(isNonFinite(1e308));
}

}  // namespace
