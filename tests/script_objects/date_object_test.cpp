// Date objects against Node (run with TZ=UTC, as local time is UTC here) and
// Python's datetime: Date.UTC and new Date for years 1600 to 2400 with
// overflowing months and days, ISO texts of the whole time range, parse round
// trips and cut-short layouts, and the deliberate differences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script_objects/date_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

// Everything a Date test needs: captured errors, the object model, a fresh global object with the
// error types and Date registered on it. The member initialisers run before the constructor body,
// so previousGlobal already holds the old global when the body replaces it. The destructor body
// runs before the members are destroyed, so the old global is back in place before objects goes
// away.
struct World {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    ScriptObject* previousGlobal = GlobalObject;
    World() {
        GlobalObject = makePlainObject();
        StandardPrototypes.object = makePlainObject();
        buildErrorTypes();
        installErrorTypeHooks();
        registerDateObject();
    }
    ~World() { GlobalObject = previousGlobal; }
};

// Node's local time is UTC for these tests.
std::vector<std::string> runNodeInUtc(const std::string& script, const std::vector<std::string>& inputs) {
    // The last argument makes this overwrite a TZ that is already set. The variable then stays set
    // for the rest of the test process, and child processes inherit it.
    setenv("TZ", "UTC", 1);
    return node_differential::run(script, inputs);
}

// Takes the pending exception out of the state and returns its name: "none" if nothing is pending,
// "?" if the exception is no object or its name is no text. Since it also clears the state, a
// second call in a row gives "none", and a test can go straight on to its next call.
std::string pendingError() {
    if (!ExceptionState.exceptionPending) return "none";
    const Value& e = ExceptionState.currentException;
    Value name = Value::make(ValueKind::Undefined);
    if (e.is(ValueKind::Object)) (void)getProperty(e.obj, name, "name");
    // The text is copied into a std::string here because name is released on the next line.
    std::string s = name.stringText() ? name.stringText() : "?";
    name.release();
    clearException();
    ExceptionState.exceptionUnwinding = false;
    return s;
}

std::vector<Value> reals(const std::vector<double>& values) {
    std::vector<Value> out;
    for (double d : values) out.push_back(Value::makeReal(d));
    return out;
}

// Runs the Date constructor and returns the time value stored in the new object, or -1 if it has
// none. The arguments are released at the end, so a test that passes a text does not release it
// itself.
double constructedTime(std::vector<Value> arguments) {
    Value date = Value::make(ValueKind::Undefined);
    constructDateObject(&date, nullptr, nullptr, int32_t(arguments.size()), arguments.data());
    EXPECT_TRUE(date.is(ValueKind::Object));
    const Value* primitive = internalMember(date.obj, InternalMember::PrimitiveValue);
    const double t = primitive ? primitive->real : -1;
    date.release();
    for (Value& v : arguments) v.release();
    return t;
}

// Date.UTC of the given numbers. A time out of range comes back as NaN, not as an exception.
double utc(std::vector<double> values) {
    std::vector<Value> arguments = reals(values);
    Value result = Value::make(ValueKind::Undefined);
    dateUtc(&result, nullptr, nullptr, int32_t(arguments.size()), arguments.data());
    return result.real;
}

double parse(const std::string& text) {
    Value argument = Value::make(ValueKind::Undefined);
    argument.initString(text.c_str());
    Value result = Value::make(ValueKind::Undefined);
    dateParse(&result, nullptr, nullptr, 1, &argument);
    argument.release();
    return result.real;
}

// toISOString of a Date holding t: the text, or "throws <name>".
std::string isoText(double t) {
    Value date;
    makeDateObject(date, t);
    Value result = Value::make(ValueKind::Undefined);
    dateToIsoString(&result, date.obj, nullptr, 0, nullptr);
    // pendingError also clears the RangeError, so one failing time does not affect the next call.
    std::string s = ExceptionState.exceptionPending ? "throws " + pendingError()
                                                     : std::string(result.stringText() ? result.stringText() : "");
    result.release();
    date.release();
    return s;
}

// Our own number text, compared as a string with what Node prints. This way NaN can be compared
// too, which EXPECT_EQ on doubles would reject.
std::string numberOf(double d) {
    char buffer[NumberTextCapacity];
    numberText(buffer, d);
    return buffer;
}

TEST(DateArithmetic, UtcAndConstructorMatchNodeForYears1600To2400) {
    World world;
    // The seed is fixed and the standard defines the output of this generator, so a failing case
    // comes up again on the next run.
    std::mt19937 random(2106);
    std::vector<std::string> inputs;
    std::vector<std::string> ours;
    for (int i = 0; i < 500; ++i) {
        // Ranges: month -24 to 35, day -200 to 299, hour -20 to 39, minute and second -70 to 129,
        // millisecond -1000 to 1999. The cast to int comes before the subtraction because the
        // generator's type is unsigned and would wrap below zero. A braced list is evaluated from
        // left to right, so the order of the random() calls is fixed as well.
        std::vector<double> fields = {double(1600 + random() % 801), double(int(random() % 60) - 24),
                                      double(int(random() % 500) - 200), double(int(random() % 60) - 20),
                                      double(int(random() % 200) - 70), double(int(random() % 200) - 70),
                                      double(int(random() % 3000) - 1000)};
        // Keeps two to seven fields, so that left-out trailing fields get their defaults. Two is
        // the least, since new Date with a single number takes it as a time value and not as a
        // year.
        fields.resize(2 + random() % 6);
        std::string line;
        for (double f : fields) line += (line.empty() ? "" : " ") + numberOf(f);
        inputs.push_back(line);
        const double u = utc(fields);
        const double c = constructedTime(reals(fields));
        ours.push_back(numberOf(u) + " " + numberOf(c) + " " + isoText(c));
    }
    // One Node process handles all the cases and prints one line per input, so node[i] belongs to
    // inputs[i].
    const auto node = runNodeInUtc(
        "for (const line of inputs) { const a = line.split(' ').map(Number); const d = new Date(...a);"
        " console.log(Date.UTC(...a) + ' ' + d.getTime() + ' ' + d.toISOString()); }",
        inputs);
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], node[i]) << inputs[i];
}

TEST(DateArithmetic, IsoTextsMatchNodeOverTheWholeRangeAndReadBack) {
    World world;
    std::mt19937_64 random(2107);
    // Edges of the layout: the last millisecond before 1970 and the last one of its first day, the
    // start and the last millisecond of year -1, both ends of the time range, and the step from
    // 9999 to 10000, where the year goes from four digits to a sign and six.
    std::vector<double> times = {0,       -1,         1,          -86400000, 86399999,   -62198755200000,
                                 8.64e15, -8.64e15,   253402300799999, 253402300800000, -62167219200001,
                                 951782400000 /* 2000-02-29 */};
    std::uniform_real_distribution<double> whole(-8.64e15, 8.64e15);
    // Over the whole range few years have four digits. 1e13 ms is about 317 years, so these times
    // fall roughly between 1653 and 2286 and all of them take the read-back path below.
    std::uniform_real_distribution<double> modern(-1e13, 1e13);
    // A time value is a whole number of milliseconds. The lower bound is whole itself, so floor
    // cannot push a time out of range.
    for (int i = 0; i < 300; ++i) times.push_back(std::floor(whole(random)));
    for (int i = 0; i < 300; ++i) times.push_back(std::floor(modern(random)));
    std::vector<std::string> inputs;
    for (double t : times) inputs.push_back(numberOf(t));
    const auto node = runNodeInUtc("for (const line of inputs) console.log(new Date(Number(line)).toISOString());",
                                   inputs);
    for (size_t i = 0; i < times.size(); ++i) {
        const std::string text = isoText(times[i]);
        EXPECT_EQ(text, node[i]) << inputs[i];
        // Four-digit years read back through parse.
        if (text[0] != '+' && text[0] != '-') {
            EXPECT_EQ(parse(text), times[i]) << text;
        }
    }
}

// No World is needed here, as makeDay works on plain numbers.
TEST(DateArithmetic, MakeDayMatchesPythonDatetime) {
    std::mt19937 random(2108);
    std::string input;
    std::vector<std::vector<int>> cases;
    for (int i = 0; i < 400; ++i) {
        // The ranges keep each result inside datetime's years 1 to 9999. Month -50 moves the year
        // back by 5, so year 10 becomes year 5 at the lowest, and month 49 moves 9909 on to 9913
        // at the highest.
        const int year = 10 + int(random() % 9900), month = int(random() % 100) - 50, date = int(random() % 200) - 99;
        cases.push_back({year, month, date});
        input += "day " + std::to_string(year) + " " + std::to_string(month) + " " + std::to_string(date) + "\n";
    }
    std::string output;
    ASSERT_EQ(runProcessWithInput("python3 " PLAYFORM_SOURCE_DIR "/tests/script_objects/number_reference.py", input,
                                  testing::TempDir() + "day-cases.txt", output),
              0);
    std::istringstream lines(output);
    std::string line;
    for (const auto& c : cases) {
        // A missing output line ends the test here, since every later case would be compared with
        // the wrong line.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(makeDay(c[0], c[1], c[2]), std::stod(line)) << c[0] << " " << c[1] << " " << c[2];
    }
    // A year or month that is infinite or NaN gives NaN.
    EXPECT_TRUE(std::isnan(makeDay(HUGE_VAL, 0, 1)));
    EXPECT_TRUE(std::isnan(makeDay(2000, std::nan(""), 1)));
}

TEST(DateArithmetic, FieldsBefore1970AreNeverNegative) {
    // The remainder's floor form: 1 ms before 1970 is 23:59:59.999 of the day before.
    EXPECT_EQ(hourFromTime(-1), 23);
    EXPECT_EQ(minFromTime(-1), 59);
    EXPECT_EQ(secFromTime(-1), 59);
    EXPECT_EQ(msFromTime(-1), 999);
    EXPECT_EQ(timeWithinDay(-1), 86399999);
    // Days count from 0 for Sunday, and 1969-12-31 was a Wednesday.
    EXPECT_EQ(weekDay(-1), 3);  // Wednesday
    EXPECT_EQ(yearFromTime(-1), 1969);
    EXPECT_EQ(dateFromTime(-1), 31);
    // Months count from 0, so 11 is December, while the day of the month above counts from 1.
    EXPECT_EQ(monthFromTime(-1), 11);
    // The year comes directly, without stepping: far times take no time.
    EXPECT_EQ(yearFromTime(8.64e15), 275760);
    EXPECT_EQ(yearFromTime(-8.64e15), -271821);
    EXPECT_TRUE(std::isnan(yearFromTime(HUGE_VAL)));
    // Only finiteness is checked: at this size a double can no longer tell one year from the next.
    EXPECT_TRUE(std::isfinite(yearFromTime(1e300)));
    // Differences: makeTime and timeClip floor where ECMAScript truncates.
    EXPECT_EQ(makeTime(0, 0, 0, -1.5), -2);
    EXPECT_EQ(timeClip(-1.5), -2);
    // 8.64e15 + 1 is below 2^53, so the sum is exact and really lies one millisecond past the
    // limit.
    EXPECT_TRUE(std::isnan(timeClip(8.64e15 + 1)));
}

TEST(DateParse, LayoutsCutShortMatchNode) {
    World world;
    const std::vector<std::string> texts = {
        "2016",
        "2016-03",
        "2016-03-05",
        "2016-03-05T10:20",
        "2016-03-05T10:20:30",
        "2016-03-05T10:20:30.456",
        "2016-03-05T10:20:30.456Z",
        "2016-03-05T10:20:30.456+01:00",
        "2016-03-05T10:20:30.456-05:30",
        "1600-02-29T23:59:59.999Z",
        "0001-01-01T00:00:00.000Z",
    };
    // Texts with a time but no zone are local time in ECMAScript, whereas date-only texts are UTC.
    // Node agrees with parse on the former only because it runs in UTC.
    const auto node = runNodeInUtc("for (const line of inputs) console.log(String(Date.parse(line)));", texts);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(numberOf(parse(texts[i])), node[i]) << texts[i];
}

TEST(DateParse, LayoutOfItsOwn) {
    World world;
    // The offset is subtracted: 10:20:30.456 at +01:00 is 09:20:30.456 UTC, 3600000 ms less than
    // the same text with Z.
    EXPECT_EQ(parse("2016-03-05T10:20:30:456+01:00"), 1457169630456);  // ':' before the milliseconds
    EXPECT_EQ(parse("2016"), 1451606400000);
    // Differences: text outside the layout gives 0 rather than NaN; what
    // follows the last field that matched is ignored.
    EXPECT_EQ(parse("xyz"), 0);
    EXPECT_EQ(parse(""), 0);
    // The broken month is dropped, which leaves the same time as "2016" alone.
    EXPECT_EQ(parse("2016-0x"), 1451606400000);
    // An hour without minutes still counts: this is midnight plus 36000000 ms.
    EXPECT_EQ(parse("2016-03-05T10"), 1457172000000);
    // Only 'T' leads on to the time, so with a space the result is midnight of that day.
    EXPECT_EQ(parse("2016-03-05 10:20"), 1457136000000);
    // Non-ASCII text is read a code point at a time, never past its end.
    EXPECT_EQ(parse("2016-\xd0\x96"), 1451606400000);
    // An object argument reads as the empty text.
    Value object = Value::makeObject(makePlainObject());
    Value result = Value::make(ValueKind::Undefined);
    dateParse(&result, nullptr, nullptr, 1, &object);
    EXPECT_EQ(result.real, 0);
    object.release();
    dateParse(&result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(result.real, 0);
}

TEST(DateObject, ConstructionAndTheEdgeCases) {
    World world;
    // The month counts from 0, so 2 is March.
    EXPECT_EQ(constructedTime(reals({2016, 2, 1})), 1456790400000);
    EXPECT_EQ(isoText(1456790400000), "2016-03-01T00:00:00.000Z");
    // Years 0 to 99 mean 1900 to 1999, so 99 is 1999 in both the constructor and Date.UTC. Year
    // 100, two lines down, is taken as it stands.
    EXPECT_EQ(constructedTime(reals({99, 0})), 915148800000);
    EXPECT_EQ(utc({99, 0}), 915148800000);
    EXPECT_EQ(utc({100, 0}), -59011459200000);
    EXPECT_EQ(constructedTime(reals({1e20})), 1e20);  // one number is not clipped
    EXPECT_TRUE(std::isnan(utc({1e20})));
    Value text = Value::make(ValueKind::Undefined);
    text.initString("2016-03-05T10:20:30.456Z");
    // A single text argument goes through parsing. constructedTime releases the text.
    EXPECT_EQ(constructedTime({text}), 1457173230456);

    Value now = Value::make(ValueKind::Undefined);
    dateNow(&now, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(std::fmod(now.real, 1000), 0);  // difference: whole seconds
    // 1.7e12 ms lies in November 2023. A clock value in seconds would be far below it.
    EXPECT_GT(now.real, 1.7e12);
    const double constructedNow = constructedTime({});
    EXPECT_EQ(std::fmod(constructedNow, 1000), 0);
    // Both times are whole seconds, so the difference is a multiple of 1000. The bound leaves room
    // for a second boundary or two between the calls.
    EXPECT_LE(constructedNow - now.real, 2000);

    Value date = Value::make(ValueKind::Undefined);
    constructDateObject(&date, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(hasClass(date.obj, DateClassText));
    EXPECT_EQ(prototypeOf(date.obj), StandardPrototypes.date);
    date.release();
}

TEST(DateObject, IsoTextRangeErrors) {
    World world;
    EXPECT_EQ(isoText(std::nan("")), "throws RangeError");
    // The Date itself holds 1e20 unclipped; the error comes from the conversion to text.
    EXPECT_EQ(isoText(1e20), "throws RangeError");
    EXPECT_EQ(isoText(HUGE_VAL), "throws RangeError");
    EXPECT_EQ(isoText(-HUGE_VAL), "throws RangeError");
    EXPECT_EQ(isoText(8.64e15), "+275760-09-13T00:00:00.000Z");
    EXPECT_EQ(isoText(-8.64e15), "-271821-04-20T00:00:00.000Z");
    // An object without a time value.
    Value result = Value::make(ValueKind::Undefined);
    // A plain object and, below, a null one end in the same RangeError as a NaN time.
    dateToIsoString(&result, makePlainObject(), nullptr, 0, nullptr);
    EXPECT_EQ(pendingError(), "RangeError");
    dateToIsoString(&result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(pendingError(), "RangeError");
}

TEST(DateObject, PrototypeAndConstructor) {
    // Difference: Date() and 42 of the methods throw ReferenceError.
    World world;
    Value constructor = Value::make(ValueKind::Undefined);
    ASSERT_EQ(getProperty(GlobalObject, constructor, "Date"), CompletionStatus::Normal);
    ASSERT_TRUE(constructor.is(ValueKind::Object));
    EXPECT_EQ(functionPrototypeSlot(constructor.obj), StandardPrototypes.date);
    for (const char* name : {"now", "UTC", "parse"}) {
        Value f = Value::make(ValueKind::Undefined);
        EXPECT_EQ(getProperty(constructor.obj, f, name), CompletionStatus::Normal);
        EXPECT_TRUE(f.is(ValueKind::Object)) << name;
        f.release();
    }
    Value result = Value::make(ValueKind::Undefined);
    (void)callFunctionObject(Value::make(ValueKind::Undefined), result, constructor.obj, 0, nullptr);
    EXPECT_EQ(pendingError(), "ReferenceError");

    Value date;
    makeDateObject(date, 0);
    int throwing = 0;
    // A sample of eight of the throwing methods, so the count below must be 8. Each must exist as
    // a function object, since a missing method would fail the ASSERTs before the call.
    for (const char* name : {"toString", "valueOf", "getTime", "setHours", "toJSON", "getUTCFullYear",
                             "getTimezoneOffset", "toUTCString"}) {
        Value f = Value::make(ValueKind::Undefined);
        ASSERT_EQ(getProperty(date.obj, f, name), CompletionStatus::Normal);
        ASSERT_TRUE(f.is(ValueKind::Object)) << name;
        (void)callFunctionObject(date, result, f.obj, 0, nullptr);
        // pendingError clears the exception after every call, so an error from one method cannot
        // be counted for the next.
        if (pendingError() == "ReferenceError") ++throwing;
        f.release();
    }
    EXPECT_EQ(throwing, 8);
    Value f = Value::make(ValueKind::Undefined);
    ASSERT_EQ(getProperty(date.obj, f, "toISOString"), CompletionStatus::Normal);
    // toISOString does work, and called through the prototype it receives the Date as its this
    // value.
    ASSERT_EQ(callFunctionObject(date, result, f.obj, 0, nullptr), CompletionStatus::Normal);
    EXPECT_STREQ(result.stringText(), "1970-01-01T00:00:00.000Z");
    // Converting a Date to a number throws: valueOf and toString are stubs.
    Value number = Value::makeReal(0);
    (void)toNumber(number, date);
    EXPECT_EQ(pendingError(), "ReferenceError");
    f.release();
    result.release();
    date.release();
    constructor.release();
}

}  // namespace
