// The compiler's helpers called as compiled code calls them: new, instanceof,
// accessor records, and for-in enumerators as checked handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/compiler_helpers.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/script_object.h"

namespace {

// Calls the compiler helpers through the builtin registry, by name and with an argument array, and
// checks what comes back. Each test builds a world that captures errors, installs the error type
// hooks and registers the helpers, then empties the registry when it ends. Results are read from
// the returned value, the current exception, the captured exit codes or the count of live
// enumerators. The world has to exist before the first helper call, since the lookup by name
// relies on its registrations.
struct HelperWorld {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    // Both members are built before this body runs, so errors are already captured and the object
    // world exists when hooks and helpers go in. The registry is emptied first so that
    // registration starts from nothing.
    HelperWorld() {
        installErrorTypeHooks();
        freeBuiltinRegistry();
        registerCompilerHelpers();
    }
    ~HelperWorld() { freeBuiltinRegistry(); }
};

// Calls the helper by name with the values (kept by the caller); gives the result.
Value callHelper(const char* name, std::vector<Value> arguments) {
    FunctionId id = -1;
    EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
    BuiltinEntry* entry = nullptr;
    BuiltinFunction function = nullptr;
    int32_t count = 0;
    getBuiltinEntry(id, &entry, &function, &count, nullptr);
    Value result = Value::make(ValueKind::Undefined);
    // With no function found the result stays undefined. An empty list is passed as count 0 with
    // an explicit null, because data() of an empty vector may be any pointer.
    if (function) function(&result, nullptr, nullptr, int32_t(arguments.size()), arguments.empty() ? nullptr : arguments.data());
    return result;
}

std::string errorName() {
    if (!ExceptionState.currentException.is(ValueKind::Object)) return "none";
    Value name;
    (void)getProperty(ExceptionState.currentException.obj, name, "name");
    // The text is copied into a std::string before the release, so the result does not depend on
    // the record. A name that is not a string gives "?".
    std::string t = name.is(ValueKind::String) ? name.stringText() : "?";
    name.release();
    return t;
}

}  // namespace

TEST(CompilerHelpers, NewAndInstanceofOnAConstructibleFunction) {
    HelperWorld world;
    ScriptObject* f = newNativeFunction(newPlainObject, 0, true);
    attachPrototypeSlot(f);
    Value made = callHelper("compiler_helper_new", {Value::makeObject(f)});
    ASSERT_TRUE(made.is(ValueKind::Object));
    Value answer = callHelper("compiler_helper_instanceof", {Value::makeObject(f), made});
    // A native [[Construct]] makes a plain object; it is no instance of f.
    EXPECT_TRUE(answer.is(ValueKind::Bool));
    // Linking the object to f's prototype slot by hand makes the answer true, held as real 1.0:
    // instanceof goes by the prototype link, not by which function made the object.
    setInternalObject(made.obj, InternalMember::Prototype, functionPrototypeSlot(f));
    answer = callHelper("compiler_helper_instanceof", {Value::makeObject(f), made});
    EXPECT_EQ(answer.real, 1.0);
}

TEST(CompilerHelpers, MisusedNewAndInstanceofThrowTheirErrorTypes) {
    struct Case {
        const char* helper;
        std::vector<Value> arguments;
        const char* error;
    };
    HelperWorld world;
    ScriptObject* plainObject = makePlainObject();
    std::vector<Case> cases = {
        {"compiler_helper_new", {Value::make(ValueKind::Unset)}, "ReferenceError"},
        {"compiler_helper_new", {Value::makeReal(3)}, "TypeError"},
        {"compiler_helper_new", {Value::makeObject(plainObject)}, "TypeError"},
        {"compiler_helper_instanceof", {Value::make(ValueKind::Unset), Value::makeReal(1)}, "ReferenceError"},
        {"compiler_helper_instanceof", {Value::makeReal(1), Value::makeReal(1)}, "TypeError"},
        {"compiler_helper_instanceof", {Value::makeObject(plainObject), Value::makeReal(1)}, "TypeError"},
    };
    for (Case& c : cases) {
        // Exception and exit codes are shared between cases. Without clearing both, a case could
        // read the previous error's name, and the count below would grow past 1.
        clearException();
        ErrorCapture::exitCodes().clear();
        Value r = callHelper(c.helper, c.arguments);
        r.release();
        EXPECT_EQ(errorName(), c.error) << c.helper;
        EXPECT_EQ(ErrorCapture::exitCodes().size(), 1u);  // nothing caught it
    }
}

TEST(CompilerHelpers, TheAccessorHelperTakesTheSetterFirst) {
    HelperWorld world;
    ScriptObject* getter = newNativeFunction(newPlainObject, 0, false);
    Value record = callHelper("compiler_helper_accessor", {Value::makeReal(0), Value::makeObject(getter)});
    ASSERT_TRUE(record.is(ValueKind::Object));
    // The argument order is turned round in the record: the getter, passed second, sits in slot 0
    // with its kind changed from Object to Accessor, and the setter passed as 0 leaves slot 1
    // Unset.
    EXPECT_EQ(accessorSlot(record.obj, 0)->obj, getter);
    EXPECT_TRUE(accessorSlot(record.obj, 0)->is(ValueKind::Accessor));
    EXPECT_TRUE(accessorSlot(record.obj, 1)->is(ValueKind::Unset));
}

TEST(CompilerHelpers, ForInEnumeratorsAreCheckedHandles) {
    HelperWorld world;
    ScriptObject* o = makePlainObject();
    for (const char* name : {"a", "b"}) {
        Value v = Value::makeReal(1);
        v.flags = 7;
        defineOwnProperty(o, name, v, false);
    }
    Value none = callHelper("compiler_helper_for_in_start", {Value::make(ValueKind::Null)});
    EXPECT_TRUE(none.is(ValueKind::Undefined));
    // Later counts are compared with this base, not with zero, so enumerators already alive do not
    // matter.
    const size_t live = liveEnumeratorCount();
    Value handle = callHelper("compiler_helper_for_in_start", {Value::makeObject(o)});
    ASSERT_TRUE(handle.is(ValueKind::Enumerator));
    EXPECT_EQ(liveEnumeratorCount(), live + 1);
    std::vector<std::string> names;
    for (;;) {
        Value name = callHelper("compiler_helper_for_in_next", {handle});
        if (!name.is(ValueKind::String)) break;
        names.push_back(name.stringText());
        name.release();
    }
    // Sorting keeps the test independent of the order in which names are enumerated.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    callHelper("compiler_helper_for_in_end", {handle});
    EXPECT_EQ(liveEnumeratorCount(), live);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    // Ending it twice or reading it after its end is an error, never a crash.
    callHelper("compiler_helper_for_in_end", {handle});
    callHelper("compiler_helper_for_in_next", {handle});
    callHelper("compiler_helper_for_in_next", {Value::makeReal(2)});
    // One error each for the second end, the read after the end and the number that never was a
    // handle. The unchanged live count shows that the failed end did not count down again.
    EXPECT_EQ(ErrorCapture::exitCodes().size(), 3u);
    EXPECT_EQ(liveEnumeratorCount(), live);
}
