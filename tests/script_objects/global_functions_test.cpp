// parseInt and parseFloat against Node, with the deliberate differences listed;
// typeof; call and apply with their this objects; hasOwnProperty and
// propertyIsEnumerable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/global_functions.h"
#include "script_objects/object_properties.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

// Calls the native entries for parseInt, parseFloat, typeof, call, apply and the own-property
// tests directly, with argument arrays built in the tests. run serves natives that need no this
// object and gives their result as text; callWith serves call and apply and leaves what the called
// function saw in gThis and gCount. One test hands its parse inputs to Node in one batch and
// compares the texts by position, while results that differ from ECMAScript on purpose have a test
// with fixed expectations.
struct World {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
};

// A value of another kind gives its kind number after a word instead of bare digits, so a result
// such as an Int32 cannot pass for the expected Real.
std::string numberOf(const Value& v) {
    if (!v.is(ValueKind::Real)) return "kind " + std::to_string(int(v.kind()));
    char buffer[NumberTextCapacity];
    numberText(buffer, v.real);
    return buffer;
}

Value text(const char* s) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(s);
    return v;
}

// Runs a native with the arguments and gives the result's text.
std::string run(NativeCallEntry entry, std::vector<Value> arguments) {
    Value result = Value::makeReal(0);
    // An empty list is passed as a null pointer with count 0, which is how a call without
    // arguments looks to the native.
    entry(&result, nullptr, nullptr, int32_t(arguments.size()), arguments.empty() ? nullptr : arguments.data());
    std::string t = result.is(ValueKind::String) ? result.stringText() : numberOf(result);
    result.release();
    // run uses up its arguments: callers pass values that they do not release or use again.
    for (Value& v : arguments) v.release();
    return t;
}

}  // namespace

TEST(GlobalFunctions, ParseIntAndParseFloatAgreeWithNode) {
    World world;
    // Inputs: text TAB radix (or - for none).
    const std::vector<std::string> inputs = {
        "08\t-",     "0x1A\t-",   "-12px\t-",  "12\t1",     "  42\t-",  "+7\t-",     "ff\t16",  "0xff\t16",
        "z\t36",     "101\t2",    "2\t2",      "\t-",      "-\t-",      "0x\t-",   "12.9\t-",
        "1e3\t-",    "37\t37",    "7\t0",      "-0x10\t-",  "123456789\t-",
    };
    const std::vector<std::string> floatInputs = {".5abc", "1e400", "-1.5e-3x", "  3.25", "abc", "1e", "1.e2",
                                                  "+.7",   "-0",    "5e-400",   ".",      "12e+2z"};
    std::vector<std::string> all = inputs;
    // The F tag takes the place of the radix and marks a line for parseFloat, so both functions
    // share one run of Node.
    for (const auto& f : floatInputs) all.push_back(f + "\tF");
    const std::vector<std::string> expected = node_differential::run(
        "for (const line of inputs) { const [t, r] = line.split('\\t');"
        " const v = r === 'F' ? parseFloat(t) : r === '-' ? parseInt(t) : parseInt(t, Number(r));"
        " console.log(Object.is(v, -0) ? '0' : String(v)); }\n",
        all);
    // The loop below reads expected[i] for each input, so a short answer from Node has to stop the
    // test here.
    ASSERT_EQ(expected.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& line = all[i];
        // The part before the tab may be empty: the input made of a tab and a dash tests an empty
        // text. For 0xff, tab, 16 the parts are t = 0xff and r = 16, and parseInt gets both.
        const size_t tab = line.find('\t');
        const std::string t = line.substr(0, tab);
        const std::string r = line.substr(tab + 1);
        std::string got;
        if (r == "F") {
            got = run(parseFloatFunction, {text(t.c_str())});
        } else if (r == "-") {
            // The radix is left out altogether, not passed as 0, so the native has to choose it
            // from the text.
            got = run(parseIntFunction, {text(t.c_str())});
        } else {
            got = run(parseIntFunction, {text(t.c_str()), Value::makeReal(std::stod(r))});
        }
        // The Node script prints 0 for negative zero, so the sign is dropped on this side too.
        if (got == "-0") got = "0";
        std::string want = expected[i];
        // Kept deliberately: parseFloat gives NaN where a value overflows.
        if (line == "1e400\tF") want = "NaN";
        EXPECT_EQ(got, want) << "input " << t << " radix " << r;
    }
}

TEST(GlobalFunctions, TheDeliberateDifferencesFromECMAScript) {
    World world;
    EXPECT_EQ(run(parseIntFunction, {text("4294967296")}), "0");  // 32-bit wrap-around
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold, and comes out as -2^31.
    EXPECT_EQ(run(parseIntFunction, {text("2147483648")}), "-2147483648");
    EXPECT_EQ(run(parseFloatFunction, {text("1e400")}), "NaN");
    EXPECT_EQ(run(parseFloatFunction, {text("Infinity")}), "NaN");
    EXPECT_EQ(run(parseIntFunction, {text("\v5")}), "NaN");  // a vertical tab is not skipped (Node skips it)
    EXPECT_EQ(run(parseIntFunction, {text(" \t\n\f\r9")}), "9");
    EXPECT_EQ(run(parseIntFunction, {}), "NaN");
    EXPECT_EQ(run(parseFloatFunction, {}), "NaN");
}

TEST(GlobalFunctions, TypeofTextsOfEveryKind) {
    World world;
    ScriptObject* f = newNativeFunction(returnUndefined, 0, false);
    // The three number kinds share one text, and Unset reads like Undefined. Null gives object, as
    // in ECMAScript, and an object gives function when it can be called.
    struct Case {
        Value value;
        const char* text;
    } cases[] = {
        {Value::makeInt32(3), "number"},          {Value::makeReal(1.5), "number"},
        {Value::makeInt64(1), "number"},          {text("a"), "string"},
        {Value::make(ValueKind::Undefined), "undefined"}, {Value::make(ValueKind::Unset), "undefined"},
        {Value::make(ValueKind::Null), "object"}, {Value::makeBool(true), "boolean"},
        {Value::makeObject(f), "function"},       {Value::makeObject(makePlainObject()), "object"},
    };
    for (Case& c : cases) EXPECT_EQ(run(typeOfValue, {c.value}), c.text) << c.text;
}

namespace {
ScriptObject* gThis = nullptr;
int32_t gCount = -1;
void record(Value* result, ScriptObject* self, ScriptObject*, int32_t n, Value* arguments) {
    gThis = self;
    gCount = n;
    result->release();
    *result = n > 0 ? arguments[n - 1] : Value::makeReal(-1);
}
std::string callWith(NativeCallEntry method, ScriptObject* function, std::vector<Value> arguments) {
    // Preset so that a gCount of -1 after the call means that record did not run; when it runs, it
    // stores a count of 0 or more.
    gThis = nullptr;
    gCount = -1;
    Value result = Value::make(ValueKind::Undefined);
    // The function goes in as the this object, since call and apply run the function they are
    // called on. Unlike run, callWith does not release the arguments, because self and list are
    // used again in later calls.
    method(&result, function, function, int32_t(arguments.size()), arguments.empty() ? nullptr : arguments.data());
    std::string t = numberOf(result);
    result.release();
    return t;
}
}  // namespace

TEST(GlobalFunctions, CallAndApplyChooseTheirThisObjectAndArguments) {
    World world;
    installErrorTypeHooks();
    ScriptObject* previousGlobal = GlobalObject;
    GlobalObject = makePlainObject();
    buildErrorTypes();  // an uncaught error shows its text through Error.prototype.toString
    ScriptObject* f = newNativeFunction(record, 0, false);
    ScriptObject* self = makePlainObject();
    callWith(functionPrototypeCall, f, {});
    EXPECT_EQ(gThis, GlobalObject);
    EXPECT_EQ(gCount, 0);
    // The first argument becomes the this object and is taken off the list, so record sees 2
    // arguments and returns the last one, the number 2.
    EXPECT_EQ(callWith(functionPrototypeCall, f, {Value::makeObject(self), Value::makeReal(1), Value::makeReal(2)}),
              "2");
    EXPECT_EQ(gThis, self);
    EXPECT_EQ(gCount, 2);
    callWith(functionPrototypeCall, f, {Value::make(ValueKind::Null)});
    EXPECT_EQ(gThis, GlobalObject);
    // apply accepts a plain object as its list: it needs length and the numbered members, not a
    // real array.
    ScriptObject* list = makePlainObject();
    for (int i = 0; i < 2; ++i) {
        Value v = Value::makeReal(i + 1);
        v.flags = 7;
        defineOwnProperty(list, std::to_string(i).c_str(), v, false);
    }
    Value length = Value::makeReal(2);
    length.flags = 7;
    defineOwnProperty(list, "length", length, false);
    EXPECT_EQ(callWith(functionPrototypeApply, f, {Value::make(ValueKind::Null), Value::makeObject(list)}), "2");
    EXPECT_EQ(gCount, 2);
    EXPECT_EQ(gThis, GlobalObject);
    // An undefined list stands for no arguments, in contrast to the number 7 below, which is
    // refused.
    callWith(functionPrototypeApply, f, {Value::makeObject(self), Value::make(ValueKind::Undefined)});
    EXPECT_EQ(gCount, 0);
    EXPECT_EQ(gThis, self);
    // apply with a number as its list: a TypeError that nothing catches.
    callWith(functionPrototypeApply, f, {Value::make(ValueKind::Null), Value::makeReal(7)});
    EXPECT_EQ(gCount, -1);
    EXPECT_NE(ErrorCapture::lastReport().find("unhandled exception: TypeError: apply"), std::string::npos)
        << ErrorCapture::lastReport();
    // A huge length is refused before anything is allocated.
    Value huge = Value::makeReal(1e15);
    huge.flags = 7;
    defineOwnProperty(list, "length", huge, false);
    callWith(functionPrototypeApply, f, {Value::make(ValueKind::Null), Value::makeObject(list)});
    EXPECT_EQ(gCount, -1);
    ScriptObject::release(GlobalObject);
    GlobalObject = previousGlobal;
}

TEST(GlobalFunctions, OwnPropertyTestsOfObjectPrototype) {
    World world;
    ScriptObject* o = makePlainObject();
    Value hidden = Value::makeReal(1);
    // Bit 0 of the flags marks a member as enumerable: 6 leaves it clear and 7 sets it.
    hidden.flags = 6;
    defineOwnProperty(o, "hidden", hidden, false);
    Value shown = Value::make(ValueKind::Undefined);
    shown.flags = 7;
    defineOwnProperty(o, "shown", shown, false);
    auto ask = [&](NativeCallEntry entry, const char* name) {
        Value result = Value::make(ValueKind::Undefined);
        Value argument = text(name);
        entry(&result, o, o, 1, &argument);
        argument.release();
        // Bools become words and reals become digits, so the expectations also pin down the kind:
        // objectHasOwnProperty answers with a Bool, and objectPropertyIsEnumerable with a real 0.
        std::string t = result.is(ValueKind::Bool) ? (result.real != 0 ? "true" : "false") : numberOf(result);
        return t;
    };
    EXPECT_EQ(ask(objectHasOwnProperty, "hidden"), "true");
    EXPECT_EQ(ask(objectHasOwnProperty, "shown"), "true");  // holding undefined still counts
    EXPECT_EQ(ask(objectHasOwnProperty, "missing"), "false");
    EXPECT_EQ(ask(objectPropertyIsEnumerable, "hidden"), "0");
    EXPECT_EQ(ask(objectPropertyIsEnumerable, "shown"), "0");  // undefined gives false
    EXPECT_EQ(ask(objectPropertyIsEnumerable, "missing"), "0");
}

TEST(GlobalFunctions, ABooleanBecomesABooleanObjectAndBooleanCalledGivesABoolean) {
    World world;
    for (bool b : {true, false}) {
        Value object = Value::make(ValueKind::Undefined);
        ASSERT_EQ(toObject(object, Value::makeBool(b)), CompletionStatus::Normal);
        ASSERT_TRUE(object.is(ValueKind::Object));
        EXPECT_TRUE(hasClass(object.obj, BooleanClassText));
        const Value* primitive = internalMember(object.obj, InternalMember::PrimitiveValue);
        ASSERT_NE(primitive, nullptr);
        EXPECT_EQ(primitive->real, b ? 1.0 : 0.0);
        Value truth = Value::make(ValueKind::Undefined);
        callBoolean(&truth, nullptr, nullptr, 1, &object);  // an object is true, whatever it wraps
        EXPECT_TRUE(truth.is(ValueKind::Bool) && truth.real != 0);
    }
    Value none = Value::make(ValueKind::Undefined);
    // Without an argument the result is false, and the null argument pointer must not be read.
    callBoolean(&none, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(none.is(ValueKind::Bool) && none.real == 0);
}
