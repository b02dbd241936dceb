// The typed argument readers: one table of kinds and readers, each case with
// its result or its error text; string conversion checked against V8.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "error_capture.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"

namespace {

// Picks which getArg function the probe calls for a table case. ConversionTable prints the
// selector as an integer in its failure label, so the order here is what a reader number in a
// failed run refers to: Bool is 0 and Handle is 8.
enum class Reader { Bool, Int32, UInt32, Int64, Double, Float, String, Pointer, Handle };

// Only the address matters. The probe prints it as "&target", so the expected text does not depend
// on where the variable lands.
int pointerTarget;

// to_chars without a precision writes the shortest digits that read back as the same double, so
// 3.99 prints as 3.99 and the table can compare plain text. It writes no terminator, hence the
// string is built from the range up to the returned end.
std::string shortest(double d) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, d).ptr;
    return std::string(buffer, end);
}
// Floats need their own overload: widened to double, 0.1f would print as 0.10000000149011612
// instead of 0.1.
std::string shortest(float f) {
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, f).ptr;
    return std::string(buffer, end);
}

// The probe built-in reads its second argument with the selected reader and
// renders the result as text.
Reader probeReader;
// The probe leaves its text here for the test to read after the call. It keeps the previous text
// until overwritten, so the table test clears it before each call.
std::string probeResult;

// Index 1 is zero-based, which is why the error texts speak of argument 2. A reader that refuses
// its argument reports the error and still returns, so the probe then stores that reader's failure
// result.
void probeBuiltin(Value*, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    switch (probeReader) {
        // A real is true only above one half: the table has 0.5 as false and 0.51 as true, with
        // NaN false and infinity true.
        case Reader::Bool: probeResult = getArgBool(arguments, 1) ? "true" : "false"; break;
        case Reader::Int32: probeResult = std::to_string(getArgInt32(arguments, 1)); break;
        // Out-of-range reals wrap here: 3e10 less six times 2^32 (25769803776) is 4230196224. The
        // Int32 reader gives -2147483648 for the same number.
        case Reader::UInt32: probeResult = std::to_string(getArgUInt32(arguments, 1)); break;
        case Reader::Int64: probeResult = std::to_string(getArgInt64(arguments, 1)); break;
        case Reader::Double: probeResult = shortest(getArgDouble(arguments, 1)); break;
        case Reader::Float: probeResult = shortest(getArgFloat(arguments, 1)); break;
        case Reader::String: {
            const char* text = getArgString(arguments, 1);
            // The null check comes first because a std::string cannot be built from a null
            // pointer. The quotes keep an empty text ('') apart from a null one.
            probeResult = text ? std::string("'") + text + "'" : "null";
            break;
        }
        case Reader::Pointer: {
            void* p = getArgPointer(arguments, 1);
            probeResult = p == &pointerTarget ? "&target" : p ? "other" : "null";
            break;
        }
        // NaN reads as -2147483648 here, while the Int32 reader gives 0 for it.
        case Reader::Handle: probeResult = std::to_string(getArgHandle(arguments, 1)); break;
    }
}

Value real(double d) { return Value::makeReal(d); }
// The value holds a reference to a string record, so whoever receives it must release it; the
// table test does so after its checks.
Value text(const char* t) {
    Value v;
    v.initString(t);
    return v;
}
// The string kind with no record behind it, which is not the same as an empty text: the string
// reader has to return null for it without an error.
Value nullString() {
    Value v = Value::make(ValueKind::String);
    v.str = nullptr;
    return v;
}

struct Case {
    Reader reader;
    // A function instead of a stored value, so each case gets a fresh value just before its call
    // and the test can release it afterwards. The lambdas in the table capture nothing and
    // therefore convert to this pointer type.
    Value (*make)();
    const char* expected;  // the result, or "error: " and the message
};

// A constant at namespace scope can be used inside the table's lambdas without a capture, which a
// plain function pointer would not allow.
constexpr double Inf = std::numeric_limits<double>::infinity();

// clang-format off
const Case Cases[] = {
    // Reals: truncation toward zero, NaN and infinities, the 32-bit range.
    {Reader::Int32,  [] { return real(3.99); },  "3"},
    {Reader::Int32,  [] { return real(-3.99); }, "-3"},
    {Reader::Int32,  [] { return real(NAN); },   "0"},
    {Reader::Int32,  [] { return real(Inf); },   "0"},
    {Reader::Int32,  [] { return real(-Inf); },  "0"},
    {Reader::Int32,  [] { return real(3e10); },  "-2147483648"},
    {Reader::Int32,  [] { return real(-3e10); }, "-2147483648"},
    {Reader::Int32,  [] { return real(2147483647.9); }, "2147483647"},
    {Reader::Int32,  [] { return real(-2147483648.9); }, "-2147483648"},
    {Reader::Int32,  [] { return real(4294967295.0); }, "-2147483648"},
    {Reader::UInt32, [] { return real(-1); },    "4294967295"},
    {Reader::UInt32, [] { return real(4294967295.0); }, "4294967295"},
    {Reader::UInt32, [] { return real(3e10); },  "4230196224"},
    {Reader::UInt32, [] { return real(NAN); },   "0"},
    {Reader::UInt32, [] { return real(1e20); },  "0"},
    {Reader::Int64,  [] { return real(3e10); },  "30000000000"},
    {Reader::Int64,  [] { return real(-3.99); }, "-3"},
    {Reader::Int64,  [] { return real(Inf); },   "0"},
    {Reader::Int64,  [] { return real(1e20); },  "-9223372036854775808"},
    {Reader::Double, [] { return real(3.99); },  "3.99"},
    {Reader::Double, [] { return real(NAN); },   "nan"},
    {Reader::Double, [] { return real(-Inf); },  "-inf"},
    {Reader::Float,  [] { return real(0.1); },   "0.1"},
    {Reader::Float,  [] { return real(NAN); },   "nan"},
    {Reader::Float,  [] { return real(Inf); },   "inf"},
    {Reader::Float,  [] { return real(-Inf); },  "-inf"},
    {Reader::Float,  [] { return real(-0.0); },  "-0"},
    {Reader::Float,  [] { return real(1e39); },  "inf"},
    {Reader::Float,  [] { return real(-1e39); }, "-inf"},
    {Reader::Bool,   [] { return real(0.5); },   "false"},
    {Reader::Bool,   [] { return real(0.51); },  "true"},
    {Reader::Bool,   [] { return real(NAN); },   "false"},
    {Reader::Bool,   [] { return real(Inf); },   "true"},
    {Reader::Handle, [] { return real(7.9); },   "7"},
    {Reader::Handle, [] { return real(NAN); },   "-2147483648"},
    {Reader::Handle, [] { return real(3e10); },  "-2147483648"},
    {Reader::String, [] { return real(1); },     "error: core_probe: argument 2 is a number, not a text"},
    {Reader::Pointer,[] { return real(1); },     "error: core_probe: argument 2 is a number, not a pointer"},
    // Bools read as reals by the numeric readers.
    {Reader::Bool,   [] { return Value::makeBool(true); },  "true"},
    {Reader::Bool,   [] { return Value::makeBool(false); }, "false"},
    {Reader::Int32,  [] { return Value::makeBool(true); },  "1"},
    {Reader::Float,  [] { return Value::makeBool(true); },  "1"},
    {Reader::Double, [] { return Value::makeBool(false); }, "0"},
    {Reader::Handle, [] { return Value::makeBool(true); },  "error: core_probe: argument 2 is a boolean, not a handle"},
    {Reader::String, [] { return Value::makeBool(true); },  "error: core_probe: argument 2 is a boolean, not a text"},
    // 32- and 64-bit integers.
    {Reader::Bool,   [] { return Value::makeInt32(-7); }, "false"},
    {Reader::Bool,   [] { return Value::makeInt32(1); },  "true"},
    {Reader::Int32,  [] { return Value::makeInt32(-7); }, "-7"},
    {Reader::UInt32, [] { return Value::makeInt32(-7); }, "4294967289"},
    {Reader::Int64,  [] { return Value::makeInt32(-7); }, "-7"},
    {Reader::Double, [] { return Value::makeInt32(-7); }, "-7"},
    {Reader::Float,  [] { return Value::makeInt32(-7); }, "-7"},
    {Reader::Handle, [] { return Value::makeInt32(-7); }, "-7"},
    {Reader::Bool,   [] { return Value::makeInt64(-5); }, "false"},
    {Reader::Int32,  [] { return Value::makeInt64(0x100000005LL); }, "5"},
    {Reader::UInt32, [] { return Value::makeInt64(0x100000005LL); }, "5"},
    {Reader::Int64,  [] { return Value::makeInt64(0x100000005LL); }, "4294967301"},
    {Reader::Double, [] { return Value::makeInt64(0x100000005LL); }, "4294967301"},
    {Reader::Handle, [] { return Value::makeInt64(0x100000005LL); }, "5"},
    {Reader::Pointer,[] { return Value::makeInt64(1); },  "error: core_probe: argument 2 is a 64-bit integer, not a pointer"},
    // Strings: converted to a number, then read as a real; never a bool or a float.
    {Reader::Int32,  [] { return text("42"); },     "42"},
    {Reader::Int32,  [] { return text(" 3.99 "); }, "3"},
    {Reader::Int32,  [] { return text("abc"); },    "0"},
    {Reader::Int32,  [] { return text("0x10"); },   "16"},
    {Reader::Int32,  [] { return text("3e10"); },   "-2147483648"},
    {Reader::UInt32, [] { return text("4294967295"); }, "4294967295"},
    {Reader::Int64,  [] { return text("-1e3"); },   "-1000"},
    {Reader::Double, [] { return text(" 3.99 "); }, "3.99"},
    {Reader::Double, [] { return text("12px"); },   "nan"},
    {Reader::Double, [] { return text(""); },       "0"},
    {Reader::Double, [] { return text("-Infinity"); }, "-inf"},
    {Reader::String, [] { return text("%s%n"); },   "'%s%n'"},
    {Reader::String, [] { return nullString(); },   "null"},
    {Reader::Float,  [] { return text("1"); },      "error: core_probe: argument 2 is a text, not a number"},
    {Reader::Bool,   [] { return text("1"); },      "error: core_probe: argument 2 is a text, not a boolean or a number"},
    {Reader::Handle, [] { return text("1"); },      "error: core_probe: argument 2 is a text, not a handle"},
    // Objects: a null text without error for the string reader.
    {Reader::String, [] { return Value::makeObject(nullptr); }, "null"},
    {Reader::Bool,   [] { return Value::makeObject(nullptr); }, "error: core_probe: argument 2 is an object, not a boolean or a number"},
    // Pointers.
    {Reader::Pointer,[] { return Value::makePointer(&pointerTarget); }, "&target"},
    {Reader::Int32,  [] { return Value::makePointer(&pointerTarget); }, "error: core_probe: argument 2 is a pointer, not a number"},
    {Reader::Int64,  [] { return Value::makePointer(&pointerTarget); }, "error: core_probe: argument 2 is a pointer, not a number"},
    {Reader::Double, [] { return Value::makePointer(&pointerTarget); }, "error: core_probe: argument 2 is a pointer, not a number"},
    // Kinds no reader takes.
    {Reader::Int32,  [] { return Value::make(ValueKind::Undefined); }, "error: core_probe: argument 2 is undefined, not a number"},
    {Reader::UInt32, [] { return Value::make(ValueKind::Null); },      "error: core_probe: argument 2 is null, not a number"},
    {Reader::Double, [] { return Value::make(ValueKind::Unset); },     "error: core_probe: argument 2 is not set, not a number"},
    {Reader::Handle, [] { return Value::make(ValueKind::Undefined); }, "error: core_probe: argument 2 is undefined, not a handle"},
};
// clang-format on

const char* FailureResult(Reader r) {
    // Gives the probe's text for a refused argument. The default covers the five numeric readers;
    // the double and float ones also print "0", since the shortest form of 0.0 has no decimal
    // point.
    switch (r) {
        case Reader::Bool: return "false";
        case Reader::String:
        case Reader::Pointer: return "null";
        case Reader::Handle: return "-1";
        default: return "0";
    }
}

// Registers the probe as a real built-in, so that a call sets the name the error texts begin with.
class ArgumentReaders : public testing::Test {
protected:
    void SetUp() override {
        // Emptying the registry first keeps entries from an earlier test from mixing with the two
        // registered here.
        freeBuiltinRegistry();
        // A second entry ahead of the probe makes a mixed-up index visible: the error text would
        // then name core_other instead of core_probe.
        registerBuiltin("core_other", probeBuiltin, 2, 0);
        // registerBuiltin returns a number one above the index that callBuiltinByIndex takes.
        probeIndex = registerBuiltin("core_probe", probeBuiltin, 2, 0) - 1;
    }
    void TearDown() override { freeBuiltinRegistry(); }
    int32_t probeIndex = -1;
};

TEST_F(ArgumentReaders, ConversionTable) {
    for (const Case& c : Cases) {
        // A new capture for each case, so the report and exit codes checked below belong to this
        // case and not to an error case before it.
        ErrorCapture capture(/*dialogsOff=*/true);
        // No case expects 1234, so a numeric reader that took the wrong argument would show up in
        // the result.
        Value first = Value::makeReal(1234.0);
        Value second = c.make();
        // The call takes an array of pointers to values, while the probe receives the arguments as
        // one run of values that the readers index.
        Value* arguments[] = {&first, &second};
        Value result = Value::makeReal(0);
        probeReader = c.reader;
        probeResult.clear();
        callBuiltinByIndex(nullptr, nullptr, &result, 2, probeIndex, arguments);

        std::string expected = c.expected;
        std::string label = "case expecting " + expected + " (reader " + std::to_string(int(c.reader)) + ")";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        if (expected.rfind("error: ", 0) == 0) {
            // Seven is the length of "error: ".
            std::string message = expected.substr(7);
            // The added newline requires the message to end its line in the report, so a longer
            // message that merely starts the same way does not pass.
            EXPECT_NE(ErrorCapture::lastReport().find(message + "\n"), std::string::npos)
                << label << "\nreport:\n" << ErrorCapture::lastReport();
            EXPECT_EQ(probeResult, FailureResult(c.reader)) << label;
            // Comparing with a one-element list checks both the code and that the error asked for
            // an exit exactly once.
            EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{BuiltinErrorExitCode}) << label;
        } else {
            EXPECT_EQ(probeResult, expected) << label;
            // Odd but accepted inputs must stay silent too, such as a null object given to the
            // string reader.
            EXPECT_EQ(ErrorCapture::lastReport(), "") << label;
            EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << label;
        }
        // The test still owns the argument after the call; for text cases this gives up the string
        // record.
        second.release();
    }
}

// Under quietEvaluation a refused argument still marks an error as pending and returns the failure
// result, here -1 for a handle, but leaves no message and asks for no exit.
TEST_F(ArgumentReaders, QuietEvaluationReturnsTheFailureResultWithoutReport) {
    ErrorCapture capture;
    quietEvaluation = true;
    Value first = Value::makeReal(1);
    Value second = Value::make(ValueKind::Undefined);
    Value* arguments[] = {&first, &second};
    Value result = Value::makeReal(0);
    probeReader = Reader::Handle;
    callBuiltinByIndex(nullptr, nullptr, &result, 2, probeIndex, arguments);
    EXPECT_EQ(probeResult, "-1");
    EXPECT_EQ(ScriptErrorState.pending, 1);
    EXPECT_EQ(lastErrorMessage, nullptr);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

TEST(ArgumentReadersOutsideBuiltins, ErrorsNameNoBuiltin) {
    ErrorCapture capture(true);
    // Cleared by hand so that the message cannot carry the name of a built-in from an earlier
    // call.
    BuiltinRegistry::currentEntry = nullptr;
    Value v = Value::make(ValueKind::Undefined);
    // The reader is called directly on a one-element argument array; index 0 is reported as
    // argument 1.
    EXPECT_EQ(getArgInt32(&v, 0), 0);
    EXPECT_NE(ErrorCapture::lastReport().find("(no built-in): argument 1 is undefined, not a number"), std::string::npos);
}

// The number conversion of string arguments agrees with ECMAScript's Number()
// as V8 computes it (hexadecimal beyond 32 bits excepted: it wraps here).
TEST(ArgumentTextToNumber, AgreesWithV8) {
    // The texts cover signs, bare dots, unfinished exponents and prefixes, overflow and underflow,
    // and the non-ASCII spaces U+00A0 and U+2028. None may contain a NUL byte, because each one is
    // passed on through c_str.
    const std::vector<std::string> texts = {
        "42", " 42 ", "\t-3.5\n", "1e3", "1e", ".5", "5.", "+.5e-2", ".", "abc", "12px", "", "   ",
        "Infinity", "-Infinity", "+Infinity", "infinity", "0x1F", "0x", "0xg", "-0x10", "1_000", "00012",
        "-0", "1e400", "-1e400", "1e-400", "\xC2\xA0 7", "7\xE2\x80\xA8", "1.7976931348623157e308", "4.9e-324",
        "0.1", "123456789012345678901234567890", "3.99 x", "+-1", "1e+5", "1E-5"};
    std::string script = "const t = [";
    for (const std::string& s : texts) {
        script += '"';
        // Unsigned bytes matter: a negative char would pass the test for control characters, and
        // UTF-8 bytes would be escaped instead of copied.
        for (unsigned char c : s) {
            char escape[8];
            if (c < 0x20 || c == '"' || c == '\\') {
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                script += escape;
            } else {
                script += char(c);
            }
        }
        script += "\",";
    }
    // Negative zero is printed as 0, and the comparison below treats 0.0 and -0.0 as equal, so the
    // sign of a zero is not part of this test.
    script += "];\nfor (const s of t) { const n = Number(s); console.log(Object.is(n, -0) ? '0' : String(n)); }\n";
    std::string path = testing::TempDir() + "number_texts.js";
    {
        // The inner block closes the stream, which flushes the script to disk before node opens
        // it.
        std::ofstream out(path);
        out << script;
    }
    FILE* node = popen(("node " + path).c_str(), "r");
    ASSERT_NE(node, nullptr);
    std::vector<std::string> lines;
    char line[256];
    while (std::fgets(line, sizeof line, node)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    // popen succeeds even if the shell cannot find node; that only shows in the exit status here.
    ASSERT_EQ(pclose(node), 0) << "node failed";
    // Results are matched to texts by position, so a differing count must stop the test before the
    // loop indexes the lines.
    ASSERT_EQ(lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        Value v;
        v.initString(texts[i].c_str());
        double mine = argumentTextToNumber(v);
        v.release();
        const std::string& theirs = lines[i];
        if (theirs == "NaN") {
            EXPECT_TRUE(std::isnan(mine)) << "text '" << texts[i] << "' gave " << mine;
        } else {
            // JavaScript prints a number with enough digits to read back exactly, so strtod
            // restores the same double and exact equality is fair. For 4.9e-324 node prints
            // 5e-324, which is the same smallest double.
            double expected = theirs == "Infinity" ? Inf : theirs == "-Infinity" ? -Inf : std::strtod(theirs.c_str(), nullptr);
            EXPECT_EQ(mine, expected) << "text '" << texts[i] << "'";
        }
    }
}

}  // namespace
