// Function objects: calls with their this object, arguments objects, the
// has-instance test, construction, throws without a handler, runaway recursion
// and the collector keeping a closure's enclosing locals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "script_objects/standard_objects.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/exceptions.h"
#include "vm/garbage_collector.h"
#include "vm/loop/interpreter.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

// Drives function objects through the call, construction, has-instance, throw and collection code
// and checks what comes out. A test starts with a FunctionWorld, whose error capture is built
// before the object model and so outlives it. Natives such as recordCall and throwAgain get no
// context argument, so they report through globals at file level, which a test reads after the
// call it is about. Uncaught throws do not end the test: they show up as exit codes and report
// text in ErrorCapture, and the thrown value stays in ExceptionState.
struct FunctionWorld {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    FunctionWorld() { installErrorTypeHooks(); }
};

// Reads a property through getProperty, inherited ones included, and turns it into text for
// comparison. Reals are cut to integers, so 1.9 would read as 1, and a kind without a branch, such
// as Bool, gives an empty text.
std::string member(ScriptObject* o, const char* name) {
    Value out;
    (void)getProperty(o, out, name);
    std::string t;
    if (out.is(ValueKind::String)) t = out.stringText();
    else if (out.is(ValueKind::Real)) t = std::to_string(int(out.real));
    else if (out.is(ValueKind::Undefined)) t = "undefined";
    else if (out.is(ValueKind::Unset)) t = "unset";
    else if (out.is(ValueKind::Object)) t = "object";
    out.release();
    return t;
}

ScriptObject* gSeenThis = nullptr;
int32_t gSeenCount = -1;
// Gives back the last argument, or -1 when there are none, so that a test can tell from the result
// that the whole argument list arrived.
void recordCall(Value* result, ScriptObject* self, ScriptObject*, int32_t n, Value* arguments) {
    gSeenThis = self;
    gSeenCount = n;
    result->release();
    *result = n > 0 ? arguments[n - 1] : Value::makeReal(-1);
}

}  // namespace

TEST(FunctionObjects, ANativeFunctionRunsWithItsThisObjectOrTheGlobalObject) {
    FunctionWorld world;
    ScriptObject* previousGlobal = GlobalObject;
    ScriptObject* global = makePlainObject();
    GlobalObject = global;
    ScriptObject* f = newNativeFunction(recordCall, 2, false);
    ScriptObject* self = makePlainObject();
    Value arguments[2] = {Value::makeReal(4), Value::makeReal(9)};
    Value out = Value::make(ValueKind::Undefined);
    EXPECT_EQ(callFunctionObject(Value::makeObject(self), out, f, 2, arguments), CompletionStatus::Normal);
    EXPECT_EQ(gSeenThis, self);
    EXPECT_EQ(gSeenCount, 2);
    EXPECT_EQ(out.real, 9);
    // The number 3 is not an object, so it cannot serve as the this object and the native gets the
    // global object instead.
    EXPECT_EQ(callFunctionObject(Value::makeReal(3), out, f, 0, nullptr), CompletionStatus::Normal);
    EXPECT_EQ(gSeenThis, global);
    // A callee that is no function is reported as Failed, not as Thrown.
    EXPECT_EQ(callFunctionValue(Value::makeObject(self), out, Value::makeReal(1), 0, nullptr), CompletionStatus::Failed);
    GlobalObject = previousGlobal;
}

TEST(FunctionObjects, TheArgumentsObjectHasTheCallsLengthAndTheFunctionsElementCount) {
    FunctionWorld world;
    // A function made for 3 arguments and a call with 1 keep the two counts apart: length must be
    // 1, while the element store must have 3 slots.
    ScriptObject* f = newNativeFunction(recordCall, 3, false);
    Value argument = Value::make(ValueKind::Undefined);
    argument.initString("one");
    Value out;
    makeArgumentsObject(out, f, 1, &argument, false);
    ASSERT_TRUE(out.is(ValueKind::Object));
    ScriptObject* a = out.obj;
    EXPECT_TRUE(hasClass(a, ArgumentsClassText));
    EXPECT_EQ(member(a, "length"), "1");
    EXPECT_EQ(member(a, "0"), "one");
    EXPECT_EQ(member(a, "1"), "undefined");
    EXPECT_EQ(member(a, "2"), "undefined");
    ASSERT_NE(elementStore(a), nullptr);
    EXPECT_EQ(elementStore(a)->slotCount, 3u);
    Value callee;
    EXPECT_EQ(getOwnPropertyViaHook(a, callee, "callee"), ValueKind::Object);
    EXPECT_EQ(callee.obj, f);
    Value length;
    // The value comes back with its property attributes in flags. Ordinary members in these tests
    // carry 7; a 6 lacks bit 0.
    getOwnPropertyViaHook(a, length, "length");
    EXPECT_EQ(length.flags & 7u, 6u);  // not enumerable
    argument.release();
}

// The answer has three values: 1 when the function's prototype is found on the chain, 0 when it is
// not, and 2 when the function has no prototype to look for. The 2 therefore has to be asked for
// before attachPrototypeSlot runs.
TEST(FunctionObjects, HasInstanceWalksThePrototypeChainOfTheValue) {
    FunctionWorld world;
    ScriptObject* f = newNativeFunction(recordCall, 0, true);
    ScriptObject* plainObject = makePlainObject();
    EXPECT_EQ(hasInstance(f, Value::makeObject(plainObject)), 2);  // no prototype slot yet
    attachPrototypeSlot(f);
    ScriptObject* prototype = functionPrototypeSlot(f);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(member(prototype, "constructor"), "object");
    ScriptObject* child = makePlainObject();
    // The chain runs from grandchild to child to prototype, so a look at the direct prototype
    // alone would miss it and give 0.
    setInternalObject(child, InternalMember::Prototype, prototype);
    ScriptObject* grandchild = makePlainObject();
    setInternalObject(grandchild, InternalMember::Prototype, child);
    EXPECT_EQ(hasInstance(f, Value::makeObject(grandchild)), 1);
    EXPECT_EQ(hasInstance(f, Value::makeObject(plainObject)), 0);
    EXPECT_EQ(hasInstance(f, Value::makeReal(1)), 0);
}

TEST(FunctionObjects, ConstructingWithoutCodeGivesAnObjectOfTheFunctionsPrototype) {
    FunctionWorld world;
    ScriptObject* f = newNativeFunction(recordCall, 0, true);
    attachPrototypeSlot(f);
    Value made = Value::make(ValueKind::Undefined);
    constructWithScript(&made, f, nullptr, 0, nullptr);
    ASSERT_TRUE(made.is(ValueKind::Object));
    EXPECT_EQ(prototypeOf(made.obj), functionPrototypeSlot(f));
    EXPECT_EQ(hasInstance(f, made), 1);
}

TEST(FunctionObjects, ErrorObjectsCarryNameMessageAndTheirTypesPrototype) {
    FunctionWorld world;
    ScriptObject* rangePrototype = makePlainObject();
    // Has to be set before the constructor runs, since the new error takes its prototype from this
    // table.
    StandardPrototypes.errors[int(ErrorType::RangeError)] = rangePrototype;
    Value message = Value::make(ValueKind::Undefined);
    message.initString("too far");
    Value error = Value::make(ValueKind::Undefined);
    ErrorConstructors[int(ErrorType::RangeError)](&error, nullptr, nullptr, 1, &message);
    ASSERT_TRUE(error.is(ValueKind::Object));
    EXPECT_EQ(member(error.obj, "name"), "RangeError");
    EXPECT_EQ(member(error.obj, "message"), "too far");
    EXPECT_TRUE(hasClass(error.obj, ErrorClassText));
    EXPECT_EQ(prototypeOf(error.obj), rangePrototype);
    Value empty = Value::make(ValueKind::Undefined);
    ErrorConstructors[int(ErrorType::Error)](&empty, nullptr, nullptr, 0, nullptr);
    // Without an argument the message is an empty text; member would show undefined as a word.
    EXPECT_EQ(member(empty.obj, "message"), "");
    message.release();
}

// With no handler set, throwScriptValue reports the value as a fatal error and returns, because
// ErrorCapture records the exit code in place of ending the process. That is why the lines after
// it still run.
TEST(FunctionObjects, AThrowThatNothingCatchesIsOneFatalErrorWithTheValuesText) {
    FunctionWorld world;
    Value value = Value::make(ValueKind::Undefined);
    value.initString("boom at level 3");
    throwScriptValue(value);
    value.release();
    ASSERT_EQ(ErrorCapture::exitCodes().size(), 1u);
    EXPECT_NE(ErrorCapture::lastReport().find("boom at level 3"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_FALSE(ExceptionState.exceptionUnwinding);
    EXPECT_TRUE(ExceptionState.exceptionPending);
}

namespace {
ScriptObject* gThrowingObject = nullptr;
int32_t gToStringCalls = 0;
// A toString that throws the object again: the report must not recurse.
void throwAgain(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    ++gToStringCalls;
    throwScriptValue(Value::makeObject(gThrowingObject));
}
}  // namespace

// The throw starts a report, the report calls toString, and throwAgain throws the same object from
// inside it. That second throw must neither convert the object again, which would go round without
// end, nor add a second fatal error: hence one call, one exit code and the fixed text.
TEST(FunctionObjects, AnUncaughtValueWhoseToStringThrowsGivesTheFixedText) {
    FunctionWorld world;
    gThrowingObject = makePlainObject();
    gToStringCalls = 0;
    Value method = Value::makeObject(newNativeFunction(throwAgain, 0, false));
    // defineOwnProperty takes the member's attributes from the flags of the value, so they are set
    // after makeObject and before the call.
    method.flags = 7;
    defineOwnProperty(gThrowingObject, "toString", method, false);
    throwScriptValue(Value::makeObject(gThrowingObject));
    EXPECT_EQ(gToStringCalls, 1);
    ASSERT_EQ(ErrorCapture::exitCodes().size(), 1u);
    EXPECT_NE(ErrorCapture::lastReport().find(UnprintableExceptionText), std::string::npos)
        << ErrorCapture::lastReport();
}

// An error object whose toString throws is reported by its name and message,
// read without a call through the object model's error hooks; without them the
// report falls back to the fixed text.
TEST(FunctionObjects, AnUncaughtErrorWhoseToStringThrowsIsReportedByItsNameAndMessage) {
    FunctionWorld world;
    Value message = Value::make(ValueKind::Undefined);
    message.initString("lost");
    Value error = Value::make(ValueKind::Undefined);
    ErrorConstructors[int(ErrorType::RangeError)](&error, nullptr, nullptr, 1, &message);
    message.release();
    ASSERT_TRUE(error.is(ValueKind::Object));
    gThrowingObject = error.obj;
    Value method = Value::makeObject(newNativeFunction(throwAgain, 0, false));
    method.flags = 7;
    defineOwnProperty(error.obj, "toString", method, false);
    const ObjectModelHooks saved = objectModelHooks;
    // The pass with hooks has to come first: the entry cleared for the second pass is not put back
    // until after the loop.
    for (bool withHooks : {true, false}) {
        SCOPED_TRACE(withHooks);
        // The recorded exit codes and the error state left by the pass before are both cleared, so
        // that the size check below counts a single throw.
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        if (!withHooks) objectModelHooks.isErrorObject = nullptr;
        gToStringCalls = 0;
        throwScriptValue(error);
        EXPECT_EQ(gToStringCalls, 1);
        ASSERT_EQ(ErrorCapture::exitCodes().size(), 1u);
        EXPECT_NE(ErrorCapture::lastReport().find(withHooks ? "unhandled exception: RangeError: lost"
                                                            : UnprintableExceptionText),
                  std::string::npos)
            << ErrorCapture::lastReport();
    }
    objectModelHooks = saved;
    error.release();
}

namespace {
ScriptObject* gRecursiveFunction = nullptr;
int32_t gDepth = 0;
// A native that calls itself through the call machinery without end.
void recurse(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    ++gDepth;
    (void)callFunctionObject(Value::makeObject(self), *result, gRecursiveFunction, 0, nullptr);
}
}  // namespace

TEST(FunctionObjects, RunawayRecursionThroughCallsEndsInARangeError) {
    FunctionWorld world;
    gRecursiveFunction = newNativeFunction(recurse, 0, false);
    gDepth = 0;
    Value out = Value::make(ValueKind::Undefined);
    EXPECT_EQ(callFunctionObject(Value::makeObject(makePlainObject()), out, gRecursiveFunction, 0, nullptr),
              CompletionStatus::Normal);  // the uncaught RangeError ended the game, not the process
    // The exact limit is not fixed here; more than 10 levels shows that ordinary nesting is let
    // through before the error.
    EXPECT_GT(gDepth, 10);
    ASSERT_EQ(ErrorCapture::exitCodes().size(), 1u);
    ASSERT_TRUE(ExceptionState.currentException.is(ValueKind::Object));
    EXPECT_EQ(member(ExceptionState.currentException.obj, "name"), "RangeError");
    out.release();
}

TEST(FunctionObjects, TheCollectorKeepsTheLocalsAroundAClosuresLocals) {
    FunctionWorld world;
    ScriptObject* previousGlobal = GlobalObject;
    GlobalObject = makePlainObject();
    ScriptObject* outer = newLocalsObject(2);
    // This value is kept alive by a chain: the global object's counter member, the closure, its
    // BoundSelf link to inner, and inner's scopeLink to outer. A collector that skipped one of
    // these links would free outer.
    outer->slots[1] = Value::makeReal(41);
    ScriptObject* inner = newLocalsObject(2);
    inner->scopeLink = outer;
    ScriptObject* closure = makePlainObject();
    setInternalObject(closure, InternalMember::BoundSelf, inner);
    Value held = Value::makeObject(closure);
    held.flags = 7;
    defineOwnProperty(GlobalObject, "counter", held, false);
    ScriptObject* lost = makePlainObject();
    EXPECT_FALSE(collectGarbage(outer));  // reached through the scope link
    // collectGarbage answers whether the given object was collected, and nothing refers to lost.
    EXPECT_TRUE(collectGarbage(lost));
    (void)collectGarbage(nullptr);
    EXPECT_EQ(outer->slots[1].real, 41);  // still alive (AddressSanitizer checks the read)
    ScriptObject::release(GlobalObject);
    GlobalObject = previousGlobal;
}

TEST(FunctionObjects, FunctionPrototypeInheritsFromObjectPrototypeOnceThatExists) {
    FunctionWorld world;
    ScriptObject* functionPrototype = makePlainObject();
    ScriptObject* objectPrototype = makePlainObject();
    StandardPrototypes.function = functionPrototype;
    StandardPrototypes.object = nullptr;
    // With no Object.prototype yet the call leaves the chain empty, and it can be repeated once
    // that object exists.
    linkFunctionPrototypeToObjectPrototype();
    EXPECT_EQ(prototypeOf(functionPrototype), nullptr);

    StandardPrototypes.object = objectPrototype;
    linkFunctionPrototypeToObjectPrototype();
    EXPECT_EQ(prototypeOf(functionPrototype), objectPrototype);
    // A function finds Object.prototype's members through Function.prototype.
    Value marker = Value::make(ValueKind::Undefined);
    marker.initString("from Object.prototype");
    marker.flags = 6;
    defineOwnProperty(objectPrototype, "marker", marker, false);
    marker.release();
    // The function is made after StandardPrototypes.function was set. The lookup then takes two
    // steps up, from the function to Function.prototype and on to Object.prototype, and finds the
    // marker although its flags of 6 make it non-enumerable.
    EXPECT_EQ(member(newNativeFunction(recordCall, 0, false), "marker"), "from Object.prototype");
}
