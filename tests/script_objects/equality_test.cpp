// Strict and abstract equality and the relational comparison: every pair of a
// set of primitives against Node, then the cases that need objects or that
// depart from ECMAScript.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/script_objects/fake_objects.h"
#include "tests/script_objects/node_differential.h"
#include "vm/conversions.h"

namespace {

using namespace fake_objects;
using node_differential::hexBits;
using node_differential::hexText;

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// A value and the JavaScript expression of the same value.
struct Sample {
    // Both members must denote the same value: Node evaluates script while the code under test
    // gets value, and the two results are then compared.
    Value value;
    std::string script;
};

// Builds the values to be paired. The texts among them stay allocated until the test releases
// every sample at its end.
std::vector<Sample> primitiveSamples() {
    std::vector<Sample> samples = {
        {Value::make(ValueKind::Undefined), "undefined"},
        {Value::make(ValueKind::Null), "null"},
        {Value::makeBool(true), "true"},
        {Value::makeBool(false), "false"},
        {Value::makeInt32(1), "1"},
        {Value::makeInt32(0), "0"},
        {Value::makeInt32(-7), "-7"},
        {Value::makeInt64(9), "9"},
        {Value::makeInt64(int64_t(1) << 53), "9007199254740992"},
    };
    // Doubles travel to Node as bit patterns, so -0, NaN and the infinities arrive exactly,
    // without relying on how either side prints or reads numbers.
    for (double d : {0.0, -0.0, NaN, 1.0, -1.0, 1.5, Inf, -Inf, 9.0, 10.0, 9007199254740992.0, 1000.0})
        samples.push_back({Value::makeReal(d), "fromBits('" + hexBits(d) + "')"});
    // Chosen for the conversion to a number: padding, hex, exponents, a no-break space, and words
    // that look like other primitives. "10" and "9" order one way as texts and the other way as
    // soon as one side is a number. All characters lie below U+10000 and none is a surrogate, so
    // code point order and Node's UTF-16 order agree on them.
    for (const char* t : {"", "0", "-0", "1", " 1 ", "1.0", "0x10", "1e3", "abc", "ab", "a", "b", "A", "true",
                          "false", "null", "undefined", "Infinity", "NaN", "10", "9", "\xC3\xA9", "\xE4\xB8\xAD",
                          "\xC2\xA0", "\xEF\xBD\xA1"}) {
        Value v;
        v.flags = 0;
        v.initString(t);
        samples.push_back({v, "fromHexText('" + hexText(t) + "')"});
    }
    return samples;
}

TEST(Equality, PrimitivePairsMatchNode) {
    std::vector<Sample> samples = primitiveSamples();
    // The samples become an array U in the same order, so an input line needs only two indices.
    // This also avoids having to quote texts with spaces or non-ASCII characters.
    std::string universe = "const U = [";
    for (const auto& s : samples) universe += s.script + ",";
    universe += "];\n";
    std::vector<std::string> inputs;
    // All ordered pairs, each value with itself included: 46 samples give 2116 lines.
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t j = 0; j < samples.size(); ++j) inputs.push_back(std::to_string(i) + " " + std::to_string(j));
    // Each answer has three characters: ==, === and the relation, which is 1 for less, 0 for
    // greater or equal, and u when neither holds because a side converts to NaN. For undefined and
    // null it is "10u".
    const std::vector<std::string> node = node_differential::run(
        universe +
            "console.log(inputs.map((l) => { const [i, j] = l.split(' ').map(Number); const a = U[i], b = U[j];\n"
            "  const less = a < b ? '1' : a >= b ? '0' : 'u';\n"
            "  return (a == b ? '1' : '0') + (a === b ? '1' : '0') + less; }).join('\\n'));\n",
        inputs);

    int failures = 0;
    size_t line = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        // line advances with the inner loop, in the same i, j order in which the inputs were
        // built.
        for (size_t j = 0; j < samples.size(); ++j, ++line) {
            const Value& x = samples[i].value;
            const Value& y = samples[j].value;
            double equal = -1;
            ASSERT_EQ(abstractEquals(equal, x, y), CompletionStatus::Normal);
            std::string ours = equal == 1.0 ? "1" : "0";
            ours += strictEquals(x, y) ? "1" : "0";
            // Flag 1 has to come first: its relation is appended as the third character, and the
            // pass with flag 0 is compared with exactly that character. Converting a primitive has
            // no side effects, so both orders must agree.
            for (uint8_t leftFirst : {uint8_t(1), uint8_t(0)}) {
                Value less;
                ASSERT_EQ(abstractRelationalCompare(less, x, y, leftFirst), CompletionStatus::Normal);
                std::string relation = less.is(ValueKind::Undefined) ? "u" : less.real == 1.0 ? "1" : "0";
                if (leftFirst) ours += relation;
                else EXPECT_EQ(relation, ours.substr(2)) << "order of conversion changed the result";
            }
            // Each mismatch is counted but only the first 20 are reported, so that one broken rule
            // does not flood the output with hundreds of pairs.
            if (ours != node[line] && failures++ < 20)
                ADD_FAILURE() << samples[i].script << " vs " << samples[j].script << ": ours " << ours << ", node "
                              << node[line] << " (==, ===, <)";
        }
    }
    for (auto& s : samples) s.value.release();
}

// Equality compares integers by exact value; the relations convert 64-bit
// integers to doubles first, so neighbours above 2^53 are neither less nor greater.
TEST(Equality, IntegersCompareByExactValue) {
    // 2^53 + 1 has no double of its own. Converting it would give 2^53 and make it equal to
    // nearest, so the checks below fail if equality goes through doubles.
    const Value big = Value::makeInt64((int64_t(1) << 53) + 1);
    const Value nearest = Value::makeReal(9007199254740992.0);  // 2^53, the double nearest to big
    EXPECT_FALSE(strictEquals(big, nearest));
    double equal = -1;
    abstractEquals(equal, big, nearest);
    EXPECT_EQ(equal, 0.0);
    Value less;
    abstractRelationalCompare(less, nearest, big, 1);
    // The result is 0 and not Undefined: the two are equal as doubles, and Undefined is kept for
    // NaN.
    EXPECT_EQ(less.real, 0.0);
    abstractRelationalCompare(less, big, nearest, 1);
    EXPECT_EQ(less.real, 0.0);
    abstractRelationalCompare(less, Value::makeInt64(int64_t(1) << 53), big, 1);
    EXPECT_EQ(less.real, 0.0);  // 2^53 < 2^53 + 1 is false
    // INT64_MAX is 2^63 - 1 and rounds up to 2^63 as a double, the same value as the right side.
    abstractRelationalCompare(less, Value::makeInt64(INT64_MAX), Value::makeReal(9223372036854775808.0), 1);
    EXPECT_EQ(less.real, 0.0);
    abstractRelationalCompare(less, Value::makeInt64(3), Value::makeInt64(4), 1);
    EXPECT_EQ(less.real, 1.0);
    // -2^63 is a power of two, so here the double is exact and equality must hold.
    EXPECT_TRUE(strictEquals(Value::makeInt64(INT64_MIN), Value::makeReal(-9223372036854775808.0)));
    EXPECT_TRUE(strictEquals(Value::makeInt32(-5), Value::makeInt64(-5)));
    EXPECT_TRUE(strictEquals(Value::makeReal(1), Value::makeInt32(1)));
    // The fraction must not be cut off to make the two match.
    EXPECT_FALSE(strictEquals(Value::makeReal(1.5), Value::makeInt32(1)));
    EXPECT_FALSE(strictEquals(Value::makeReal(NaN), Value::makeInt32(0)));
    abstractRelationalCompare(less, Value::makeInt32(1), Value::makeReal(NaN), 1);
    EXPECT_TRUE(less.is(ValueKind::Undefined));
    // An integer against a fraction: -3 is less than -2.5, which cutting -2.5 to -2 would not
    // show, so the swapped pair below checks the other direction.
    abstractRelationalCompare(less, Value::makeInt64(-3), Value::makeReal(-2.5), 1);
    EXPECT_EQ(less.real, 1.0);
    abstractRelationalCompare(less, Value::makeReal(-2.5), Value::makeInt64(-3), 1);
    EXPECT_EQ(less.real, 0.0);
}

TEST(Equality, TextsCompareByCodePoint) {
    const struct {
        const char* x;
        const char* y;
        // The expected result, 1 for true and 0 for false. Undefined cannot occur, since two texts
        // are compared without conversion to numbers.
        double less;
    } cases[] = {
        {"a", "b", 1},
        {"ab", "a", 0},
        {"a", "ab", 1},
        {"", "", 0},
        {"", "a", 1},
        // U+1F600 against U+FF61: by code point the emoji is larger; ECMAScript's
        // UTF-16 units would put its lead surrogate first.
        {"\xF0\x9F\x98\x80", "\xEF\xBD\xA1", 0},
        {"\xEF\xBD\xA1", "\xF0\x9F\x98\x80", 1},
        // A byte that starts no valid sequence ranks above every code point.
        {"a\xFF", "a\xF0\x9F\x98\x80", 0},
        {"a\xF0\x9F\x98\x80", "a\xFF", 1},
        {"\xF0\x9F", "\xF0\x9F\x98\x80", 1},
    };
    // In the last case the first text is the start of the second, cut off inside a character. It
    // ranks first, as "a" does before "ab".
    for (const auto& c : cases) {
        Value x = text(c.x), y = text(c.y);
        Value less;
        ASSERT_EQ(abstractRelationalCompare(less, x, y, 1), CompletionStatus::Normal);
        EXPECT_EQ(less.real, c.less) << c.x << " < " << c.y;
        x.release();
        y.release();
    }
}

TEST(Equality, ObjectsConvertWithTheNumberPreference) {
    FakeObjectModel model;
    // The two methods return different numbers, so a result that matches 3 shows that valueOf was
    // used and not toString.
    FakeObject* three = model.withMethods(model.fn("valueOf", Value::makeReal(3)), model.fn("toString", Value::makeReal(99)));
    Value t3 = text("3");
    for (const Value& other : {Value::makeReal(3), Value::makeInt32(3), t3, Value::makeBool(false)}) {
        double equal = -1;
        ASSERT_EQ(abstractEquals(equal, Value::makeObject(three), other), CompletionStatus::Normal);
        // false converts to 0, which differs from 3; the number, the integer and the text "3" all
        // match.
        EXPECT_EQ(equal, other.is(ValueKind::Bool) ? 0.0 : 1.0);
        // The same pair swapped, as the object may stand on either side.
        ASSERT_EQ(abstractEquals(equal, other, Value::makeObject(three)), CompletionStatus::Normal);
        EXPECT_EQ(equal, other.is(ValueKind::Bool) ? 0.0 : 1.0);
    }
    t3.release();
    // A Date object compares through valueOf here (ECMAScript would use toString).
    Value dateText = text("7 o'clock");
    FakeObject* date = model.withMethods(model.fn("valueOf", Value::makeReal(7)), model.fn("toString", dateText), "Date");
    dateText.release();
    double equal = -1;
    abstractEquals(equal, Value::makeObject(date), Value::makeReal(7));
    EXPECT_EQ(equal, 1.0);
    // Objects compare by identity with objects; null and undefined with nothing else.
    EXPECT_TRUE(strictEquals(Value::makeObject(three), Value::makeObject(three)));
    EXPECT_FALSE(strictEquals(Value::makeObject(three), Value::makeObject(date)));
    // With objects on both sides nothing is converted.
    abstractEquals(equal, Value::makeObject(three), Value::makeObject(date));
    EXPECT_EQ(equal, 0.0);
    abstractEquals(equal, Value::makeObject(three), Value::make(ValueKind::Null));
    EXPECT_EQ(equal, 0.0);
    // The log shows that the conversions above really called the objects' methods.
    EXPECT_TRUE(model.state.callLog.size() > 0);
}

TEST(Equality, ConversionFailuresAndExceptions) {
    FakeObjectModel model;
    // Both methods are numbers, so there is nothing to call and the conversion ends in a TypeError
    // with status Failed. An exception raised inside a method gives Thrown instead, as the next
    // block shows.
    FakeObject* opaque = model.withMethods(Value::makeReal(0), Value::makeReal(0));  // nothing callable
    double equal = -1;
    EXPECT_EQ(abstractEquals(equal, Value::makeReal(1), Value::makeObject(opaque)), CompletionStatus::Failed);
    // A failed comparison still writes its result: 0 replaces the -1 set before.
    EXPECT_EQ(equal, 0.0);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(exceptionText().rfind("TypeError: ", 0), 0u);
    clearException();

    FakeObject* thrower = model.withMethods(Value::makeObject(model.throwing("x.valueOf")), Value::makeReal(0));
    Value less = Value::makeReal(5);
    EXPECT_EQ(abstractRelationalCompare(less, Value::makeObject(thrower), Value::makeReal(1), 1), CompletionStatus::Thrown);
    EXPECT_EQ(exceptionText(), "boom");
    EXPECT_EQ(abstractEquals(equal, Value::makeObject(thrower), Value::makeInt32(1)), CompletionStatus::Thrown);
    clearException();

    // The left-first flag decides which operand converts first.
    FakeObject* x = model.withMethods(model.fn("x.valueOf", Value::makeReal(1)), Value::makeReal(0));
    FakeObject* y = model.withMethods(model.fn("y.valueOf", Value::makeReal(2)), Value::makeReal(0));
    for (uint8_t leftFirst : {uint8_t(1), uint8_t(0)}) {
        // Without this the second round would also find the calls of the first.
        model.state.callLog.clear();
        ASSERT_EQ(abstractRelationalCompare(less, Value::makeObject(x), Value::makeObject(y), leftFirst),
                  CompletionStatus::Normal);
        // The flag changes only the order of the calls, not the question: x < y, that is 1 < 2, is
        // true in both rounds.
        EXPECT_EQ(less.real, 1.0);
        const std::vector<std::string> expected =
            leftFirst ? std::vector<std::string>{"x.valueOf", "y.valueOf"} : std::vector<std::string>{"y.valueOf", "x.valueOf"};
        EXPECT_EQ(model.state.callLog, expected);
    }
    // A thrown exception from the second operand still releases the first.
    Value s = text("held");
    // Flag 1 makes the text convert first, so it is already held when the second operand throws.
    EXPECT_EQ(abstractRelationalCompare(less, s, Value::makeObject(thrower), 1), CompletionStatus::Thrown);
    // Only the test's own reference is left; a higher count would mean that the comparison kept
    // one on its way out.
    EXPECT_EQ(s.str->refCount, 1);
    s.release();
}

}  // namespace
