// The global object, the built-ins object, Object with its statics, Boolean
// and Error.prototype.toString: each case runs here and as the same
// expression in Node, and the two texts are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/global_builtin_names.h"
#include "script_objects/global_object.h"
#include "script_objects/object_constructor.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "script_objects/resource_names.h"
#include "script_objects/standard_objects.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variables.h"

namespace {

// Looks up standard objects by name on the global object, calls them natively and turns each
// result into text that can be set against Node's output or a fixed expectation. A call goes
// through callMember or construct, and showResult then renders the value or the thrown error's
// name and clears the exception state for the next call. The global object, the built-ins object,
// the built-in lookup hook, the standard prototypes and the exception state are process-wide. For
// that reason each test holds a StandardWorld or a LoadedGame on its stack, whose constructor must
// run before any lookup and whose destructor resets the globals it touched.
struct StandardWorld {
    ErrorCapture capture{true};
    ObjectModelWorld objects;
    // Initialised after capture and objects and before the constructor body, so this holds the
    // global object as it stood once those two were built. The destructor body runs before they
    // are destroyed, so they see that same pointer again when they are torn down.
    ScriptObject* previousGlobal = GlobalObject;
    bool (*previousBuiltinHook)(const char*, Value&) = builtinFunctionObjectHook;
    StandardWorld() {
        // The new object has to be in place before registerStandardObjects, which takes no
        // argument; the tests afterwards find Object, Boolean and the rest as members of this
        // GlobalObject.
        GlobalObject = makePlainObject();
        registerStandardObjects();
    }
    ~StandardWorld() {
        // The link to the built-ins object is cut while GlobalObject still names this world's
        // object. After the next line the pointer means the previous global, and the wrong object
        // would be changed.
        GlobalObject->scopeLink = nullptr;
        GlobalObject = previousGlobal;
        builtinFunctionObjectHook = previousBuiltinHook;
        BuiltinsObject = nullptr;
    }
};

// Resets the whole exception state, not just the pending exception. showResult treats either the
// pending or the unwinding flag as a throw, so a flag left set would make the next successful call
// read as "throws ...".
void forgetException() {
    clearException();
    ExceptionState.exceptionUnwinding = false;
    ExceptionState.handlerContext = nullptr;
}

// The returned string Value has to be released by someone: put, callMember and construct release
// the strings they are given, while code that calls callFunctionObject directly does it itself, as
// the getOwnPropertyDescriptor case does with args[1].
Value text(const char* s) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(s);
    return v;
}

// The completion status is dropped on purpose: a failed read leaves its trace in the exception
// state, and a missing member comes back as Undefined or Unset, which show prints alike as
// "undefined".
Value member(ScriptObject* o, const char* name) {
    Value v;
    (void)getProperty(o, v, name);
    return v;
}

// Returns a borrowed pointer, since the Value read from the member is released before returning;
// the holder has to go on keeping the member alive. Null stands both for a missing member and for
// one that is not an object, so a number found under the name also gives null.
ScriptObject* memberObject(ScriptObject* o, const char* name) {
    Value v = member(o, name);
    ScriptObject* obj = v.is(ValueKind::Object) ? v.obj : nullptr;
    v.release();
    return obj;
}

// The low three bits of flags are the attributes: 1 enumerable, 2 configurable, 4 writable. The
// default 7 is what a plain JS assignment gives, and 6 is a hidden member that can still be
// written and deleted. The Value is consumed: it is released here, so a caller can pass text(...)
// inline and must not release it again.
void put(ScriptObject* o, const char* name, Value v, uint32_t flags = 7) {
    v.flags = flags;
    defineOwnProperty(o, name, v, false);
    v.release();
}

// A value as Node's String() shows it, with arrays sorted as sets, or the thrown error's name.
std::string show(const Value& v);

// Consumes result on both paths, so callers must not use or release it afterwards. The exception
// is checked first because the result of a call that threw says nothing. The "throws " prefix plus
// the error's name is the same text the catch clause of the Node script prints; a thrown value
// that is not an object shows as "throws undefined".
std::string showResult(Value& result) {
    if (ExceptionState.exceptionPending || ExceptionState.exceptionUnwinding) {
        Value name = ExceptionState.currentException.is(ValueKind::Object)
                         ? member(ExceptionState.currentException.obj, "name")
                         : Value::make(ValueKind::Undefined);
        std::string t = "throws " + show(name);
        name.release();
        // Must come after the name has been read, because the name is a member of the exception
        // object that this call clears.
        forgetException();
        result.release();
        return t;
    }
    std::string t = show(result);
    result.release();
    return t;
}

// Only reads v, which stays with the caller, and calls itself for array elements. Its output has
// to stay in step with the JS show function in the Node script: changing how one side writes a
// kind of value breaks the comparison.
std::string show(const Value& v) {
    switch (v.kind()) {
        case ValueKind::Undefined:
        case ValueKind::Unset:
            return "undefined";
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            // A Bool keeps its value in the real field, as a number does.
            return v.real != 0.0 ? "true" : "false";
        case ValueKind::Real: {
            char buffer[NumberTextCapacity];
            numberText(buffer, v.real);
            return buffer;
        }
        case ValueKind::String:
            return v.stringText() ? v.stringText() : "";
        case ValueKind::Object: {
            if (!v.obj) return "null";
            // Both conditions are needed to take the array path: the class must be Array and an
            // element store must exist. Other objects fall through to the ordinary string
            // conversion.
            if (ScriptObject* store = hasClass(v.obj, ArrayClassText) ? elementStore(v.obj) : nullptr) {
                std::vector<std::string> items;
                for (uint32_t i = 0; i < store->slotCount; ++i) items.push_back(show(store->slots[i]));
                // Node's side sorts too, so the order in which names are enumerated is not
                // compared: a list of y, x and a list of x, y both come out as "x,y".
                std::sort(items.begin(), items.end());
                std::string t;
                for (const std::string& item : items) t += (t.empty() ? "" : ",") + item;
                return t;
            }
            Value out = Value::make(ValueKind::Undefined);
            // Converting an object calls its own toString and may throw. The exception is dropped
            // here and "?" returned, so that it is not taken for the outcome of a later call.
            if (toString(out, v) != CompletionStatus::Normal) {
                out.release();
                forgetException();
                return "?";
            }
            std::string t = out.stringText() ? out.stringText() : "";
            out.release();
            return t;
        }
        default:
            return "?";
    }
}

// Calls the member of holder as a function with this and the arguments.
std::string callMember(ScriptObject* holder, const char* name, const Value& thisValue, std::vector<Value> arguments) {
    // A member that is missing or is not an object is not called; result then stays Undefined and
    // the text is "undefined".
    Value function = member(holder, name);
    Value result = Value::make(ValueKind::Undefined);
    if (function.is(ValueKind::Object)) {
        (void)callFunctionObject(thisValue, result, function.obj, int32_t(arguments.size()), arguments.data());
    }
    function.release();
    for (Value& v : arguments) {
        // Strings are made inline for one call and end with it. Objects such as av are used again
        // by later cases, so they are left to whoever holds them.
        if (v.is(ValueKind::String)) v.release();
    }
    return showResult(result);
}

// Runs a native entry found as a member, in the built-in call form with self.
std::string construct(ScriptObject* constructor, std::vector<Value> arguments) {
    // The constructor's native entry is kept as a raw pointer in its Construct member, so this
    // runs the "new" path, whereas callMember(global, "Object", ...) runs the plain call. Without
    // an entry nothing runs and the text is "undefined".
    Value* entry = internalMember(constructor, InternalMember::Construct);
    Value result = Value::make(ValueKind::Undefined);
    if (entry && entry->ptr) {
        // There is no new object to pass in: the constructor itself fills both object parameters,
        // and the entry writes the object it creates into result.
        reinterpret_cast<NativeCallEntry>(entry->ptr)(&result, constructor, constructor, int32_t(arguments.size()),
                                                      arguments.data());
    }
    for (Value& v : arguments) {
        if (v.is(ValueKind::String)) v.release();
    }
    return showResult(result);
}

}  // namespace

TEST(StandardObjects, ObjectBooleanAndErrorAgreeWithNode) {
    StandardWorld world;
    ScriptObject* global = GlobalObject;
    ScriptObject* object = memberObject(global, "Object");
    ScriptObject* boolean = memberObject(global, "Boolean");
    // The cases look up members on these two objects, so the test stops here instead of following
    // a null pointer.
    ASSERT_NE(object, nullptr);
    ASSERT_NE(boolean, nullptr);
    // These are the two values of "this": undefined for a bare call such as Object(true), and the
    // constructor for a static such as Object.keys(a).
    const Value undefinedValue = Value::make(ValueKind::Undefined);
    const Value objectValue = Value::makeObject(object);

    // The fixture objects: a = {x: 1, y: 'two'} with a hidden h, p = {inherited: 3}.
    ScriptObject* a = makePlainObject();
    put(a, "x", Value::makeReal(1));
    put(a, "y", text("two"));
    // 6 is writable plus configurable without enumerable, matching the defineProperty call in the
    // fixture. So Object.keys(a) gives "x,y" while Object.getOwnPropertyNames(a) gives "h,x,y".
    put(a, "h", Value::makeReal(9), 6);
    ScriptObject* p = makePlainObject();
    put(p, "inherited", Value::makeReal(3));
    const Value av = Value::makeObject(a), pv = Value::makeObject(p);
    ScriptObject* typeError = memberObject(global, "TypeError");

    // One check written twice: js is the expression Node evaluates, run does the same steps
    // natively and returns the text. Nothing ties the two together except their being written
    // alike, so they must be edited as a pair. The lambdas capture the locals of this test by
    // reference and can only run while it is active.
    struct Case {
        const char* js;
        std::function<std::string()> run;
    };
    // Declared once in the script and shared by its expressions, just as a and p are shared
    // natively. A case must therefore leave both unchanged; the ones that seal, freeze or write
    // build an object o of their own.
    const std::string fixture =
        "const a = {x: 1, y: 'two'}; Object.defineProperty(a, 'h', {value: 9, writable: true, configurable: true});"
        "const p = {inherited: 3};";
    std::vector<Case> cases = {
        {"Object.keys(a)", [&] { return callMember(object, "keys", objectValue, {av}); }},
        {"Object.getOwnPropertyNames(a)", [&] { return callMember(object, "getOwnPropertyNames", objectValue, {av}); }},
        {"Object.keys()", [&] { return callMember(object, "keys", objectValue, {}); }},
        {"Object.getPrototypeOf(Object.prototype)",
         [&] { return callMember(object, "getPrototypeOf", objectValue, {Value::makeObject(StandardPrototypes.object)}); }},
        {"Object.getPrototypeOf(a) === Object.prototype", [&] {
             // Called directly and not through callMember, because the case is about identity:
             // callMember returns only text, and two different objects can have the same text.
             Value prototype = member(object, "getPrototypeOf");
             Value r = Value::make(ValueKind::Undefined);
             Value arg = av;
             (void)callFunctionObject(objectValue, r, prototype.obj, 1, &arg);
             prototype.release();
             const bool same = r.is(ValueKind::Object) && r.obj == StandardPrototypes.object;
             r.release();
             return std::string(same ? "true" : "false");
         }},
        {"Object.getPrototypeOf(Object.create(null))", [&] {
             // r has to outlive the callMember below, which takes it as an argument and does not
             // release objects. An object created from null has no prototype, so both sides print
             // "null".
             Value r = Value::make(ValueKind::Undefined);
             Value create = member(object, "create");
             Value nullArg = Value::make(ValueKind::Null);
             (void)callFunctionObject(objectValue, r, create.obj, 1, &nullArg);
             create.release();
             std::string t = callMember(object, "getPrototypeOf", objectValue, {r});
             r.release();
             return t;
         }},
        {"Object.create(5)", [&] { return callMember(object, "create", objectValue, {Value::makeReal(5)}); }},
        {"((o) => Object.keys(o) + ' ' + o.inherited + ' ' + o.hid)(Object.create(p, {own: {value: 1, enumerable: true}, hid: {value: 2}}))", [&] {
             ScriptObject* list = makePlainObject();
             ScriptObject* own = makePlainObject();
             put(own, "value", Value::makeReal(1));
             put(own, "enumerable", Value::makeBool(true));
             // This descriptor has no enumerable entry, so hid is left out of the keys but can
             // still be read by name. With inherited coming from the prototype p, the whole text
             // is "own 3 2".
             ScriptObject* hid = makePlainObject();
             put(hid, "value", Value::makeReal(2));
             put(list, "own", Value::makeObject(own));
             put(list, "hid", Value::makeObject(hid));
             Value r = Value::make(ValueKind::Undefined);
             Value create = member(object, "create");
             Value args[2] = {pv, Value::makeObject(list)};
             (void)callFunctionObject(objectValue, r, create.obj, 2, args);
             create.release();
             std::string t = callMember(object, "keys", objectValue, {r}) + " " +
                             show(member(r.obj, "inherited")) + " " + show(member(r.obj, "hid"));
             r.release();
             return t;
         }},
        {"Object.keys(p)", [&] { return callMember(object, "keys", objectValue, {pv}); }},
        {"((d) => '' + d.value + d.writable + d.enumerable + d.configurable)(Object.getOwnPropertyDescriptor(a, 'h'))", [&] {
             // Reads back the attributes of h: value 9, writable, not enumerable, configurable,
             // which joined together give "9truefalsetrue".
             Value d = Value::make(ValueKind::Undefined);
             Value f = member(object, "getOwnPropertyDescriptor");
             Value args[2] = {av, text("h")};
             (void)callFunctionObject(objectValue, d, f.obj, 2, args);
             // Only the text made for this call is released; args[0] is the shared a.
             args[1].release();
             f.release();
             std::string t = show(member(d.obj, "value")) + show(member(d.obj, "writable")) +
                             show(member(d.obj, "enumerable")) + show(member(d.obj, "configurable"));
             d.release();
             return t;
         }},
        {"Object.getOwnPropertyDescriptor(a, 'none')",
         [&] { return callMember(object, "getOwnPropertyDescriptor", objectValue, {av, text("none")}); }},
        {"Object.prototype.isPrototypeOf(a)",
         [&] { return callMember(StandardPrototypes.object, "isPrototypeOf", Value::makeObject(StandardPrototypes.object), {av}); }},
        {"Object.prototype.isPrototypeOf(5)",
         [&] { return callMember(StandardPrototypes.object, "isPrototypeOf", Value::makeObject(StandardPrototypes.object), {Value::makeReal(5)}); }},
        {"a.hasOwnProperty('x') + ' ' + a.hasOwnProperty('toString')", [&] {
             // hasOwnProperty is itself found through the prototype, but it looks only at a's own
             // members: x is one and toString is not, giving "true false".
             return callMember(a, "hasOwnProperty", av, {text("x")}) + " " + callMember(a, "hasOwnProperty", av, {text("toString")});
         }},
        {"+a.propertyIsEnumerable('h') + ' ' + +a.propertyIsEnumerable('x')", [&] {
             // Kept: the result is the number 1 or 0.
             return callMember(a, "propertyIsEnumerable", av, {text("h")}) + " " +
                    callMember(a, "propertyIsEnumerable", av, {text("x")});
         }},
        {"a.toString()", [&] { return callMember(a, "toString", av, {}); }},
        {"a.toLocaleString()", [&] { return callMember(a, "toLocaleString", av, {}); }},
        {"a.valueOf() === a", [&] {
             Value f = member(a, "valueOf");
             Value r = Value::make(ValueKind::Undefined);
             (void)callFunctionObject(av, r, f.obj, 0, nullptr);
             f.release();
             const bool same = r.is(ValueKind::Object) && r.obj == a;
             r.release();
             return std::string(same ? "true" : "false");
         }},
        {"Object.isExtensible(a)", [&] { return callMember(object, "isExtensible", objectValue, {av}); }},
        {"(() => { const o = {k: 1}; Object.seal(o); o.k = 2; delete o.k; return Object.isSealed(o) + ' ' + Object.isFrozen(o) + ' ' + Object.isExtensible(o) + ' ' + o.k; })()",
         [&] {
             // Sealing takes away configurable but leaves writable. The write of 2 therefore takes
             // effect, the delete is refused, and the text is "true false false 2". The outcome of
             // the write and the delete is not looked at directly; the final state of o shows it.
             ScriptObject* o = makePlainObject();
             put(o, "k", Value::makeReal(1));
             const Value ov = Value::makeObject(o);
             (void)callMember(object, "seal", objectValue, {ov});
             (void)putProperty(o, Value::makeReal(2), "k", false);
             Value out;
             (void)deletePropertyViaHook(o, out, "k", false);
             return callMember(object, "isSealed", objectValue, {ov}) + " " + callMember(object, "isFrozen", objectValue, {ov}) +
                    " " + callMember(object, "isExtensible", objectValue, {ov}) + " " + show(member(o, "k"));
         }},
        {"(() => { const o = {k: 1}; Object.freeze(o); o.k = 2; return Object.isFrozen(o) + ' ' + o.k; })()", [&] {
             // Freezing also takes away writable, so the write of 2 changes nothing and the text
             // is "true 1".
             ScriptObject* o = makePlainObject();
             put(o, "k", Value::makeReal(1));
             const Value ov = Value::makeObject(o);
             (void)callMember(object, "freeze", objectValue, {ov});
             (void)putProperty(o, Value::makeReal(2), "k", false);
             return callMember(object, "isFrozen", objectValue, {ov}) + " " + show(member(o, "k"));
         }},
        {"(() => { const o = {}; Object.preventExtensions(o); o.n = 1; return Object.isSealed(o) + ' ' + Object.isFrozen(o) + ' ' + o.n; })()",
         [&] {
             // An object with no members that cannot be extended is sealed and frozen at once,
             // since no member speaks against it. The write of n adds nothing, so the text is
             // "true true undefined".
             ScriptObject* o = makePlainObject();
             const Value ov = Value::makeObject(o);
             (void)callMember(object, "preventExtensions", objectValue, {ov});
             (void)putProperty(o, Value::makeReal(1), "n", false);
             return callMember(object, "isSealed", objectValue, {ov}) + " " + callMember(object, "isFrozen", objectValue, {ov}) +
                    " " + show(member(o, "n"));
         }},
        {"(() => { const o = {}; Object.defineProperty(o, 'v', {value: 4, enumerable: true}); try { Object.defineProperty(o, 'v', {value: 5}); } catch (e) { return e.name + ' ' + o.v; } })()",
         [&] {
             ScriptObject* o = makePlainObject();
             const Value ov = Value::makeObject(o);
             // This descriptor names neither writable nor configurable, so v becomes fixed at 4.
             // That is what makes the second definition, with the value 5, throw.
             ScriptObject* d = makePlainObject();
             put(d, "value", Value::makeReal(4));
             put(d, "enumerable", Value::makeBool(true));
             (void)callMember(object, "defineProperty", objectValue, {ov, text("v"), Value::makeObject(d)});
             ScriptObject* d2 = makePlainObject();
             put(d2, "value", Value::makeReal(5));
             // substr(7) cuts off the seven characters of "throws ", because the JS side catches
             // the error itself and returns only its name. The text is "TypeError 4", which also
             // shows that the failed call left v alone.
             return callMember(object, "defineProperty", objectValue, {ov, text("v"), Value::makeObject(d2)}).substr(7) +
                    " " + show(member(o, "v"));
         }},
        {"Object.defineProperty({}, 'v', 5)",
         [&] { return callMember(object, "defineProperty", objectValue, {Value::makeObject(makePlainObject()), text("v"), Value::makeReal(5)}); }},
        {"(() => { const o = {}; try { Object.defineProperties(o, {good: {value: 1}, bad: 7}); } catch (e) { return e.name + ' ' + Object.getOwnPropertyNames(o).length; } })()",
         [&] {
             ScriptObject* o = makePlainObject();
             ScriptObject* list = makePlainObject();
             ScriptObject* good = makePlainObject();
             put(good, "value", Value::makeReal(1));
             put(list, "good", Value::makeObject(good));
             // A number is no descriptor, so the call throws a TypeError. The list is checked as a
             // whole before o is touched, so good is not defined either and the text is "TypeError
             // 0".
             put(list, "bad", Value::makeReal(7));
             std::string t = callMember(object, "defineProperties", objectValue, {Value::makeObject(o), Value::makeObject(list)});
             Value names;
             PropertyEnumerator e(o, 0);
             int count = 0;
             // Each step fills names with a new name, which has to be released before the next one
             // is fetched.
             while (e.next(names)) {
                 ++count;
                 names.release();
             }
             return t.substr(7) + " " + std::to_string(count);
         }},
        {"typeof Object()", [&] { return std::string(callMember(global, "Object", undefinedValue, {}) == "[object Object]" ? "object" : "?"); }},
        {"Object(null).toString()", [&] { return callMember(global, "Object", undefinedValue, {Value::make(ValueKind::Null)}); }},
        {"Object(true).toString()", [&] { return callMember(global, "Object", undefinedValue, {Value::makeBool(true)}); }},
        {"Object.prototype.toString.call(Object(true))", [&] {
             // The wrapper is kept as a Value so that Object.prototype.toString can be applied to
             // it, giving "[object Boolean]". The case before this one prints the wrapper through
             // its own toString and gets "true".
             Value wrapped = Value::make(ValueKind::Undefined);
             Value f = member(global, "Object");
             Value arg = Value::makeBool(true);
             (void)callFunctionObject(undefinedValue, wrapped, f.obj, 1, &arg);
             f.release();
             std::string t = callMember(StandardPrototypes.object, "toString", wrapped, {});
             wrapped.release();
             return t;
         }},
        {"new Object(a) === a", [&] {
             // The native entry is called by hand because construct returns text, and this case
             // must compare pointers: an object argument has to come back as the same object.
             Value* entry = internalMember(object, InternalMember::Construct);
             Value r = Value::make(ValueKind::Undefined);
             Value arg = av;
             reinterpret_cast<NativeCallEntry>(entry->ptr)(&r, object, object, 1, &arg);
             const bool same = r.is(ValueKind::Object) && r.obj == a;
             r.release();
             return std::string(same ? "true" : "false");
         }},
        {"new Object(undefined).toString()", [&] { return construct(object, {Value::make(ValueKind::Undefined)}); }},
        {"new Object('ab').toString()", [&] { return construct(object, {text("ab")}); }},
        {"new Boolean(true).toString() + ' ' + new Boolean(true).valueOf()", [&] {
             // Built without the construct helper so that the one Boolean object can be "this" for
             // both toString and valueOf; it is released only after the second call.
             Value* entry = internalMember(boolean, InternalMember::Construct);
             Value b = Value::make(ValueKind::Undefined);
             Value arg = Value::makeBool(true);
             reinterpret_cast<NativeCallEntry>(entry->ptr)(&b, boolean, boolean, 1, &arg);
             std::string t = callMember(StandardPrototypes.boolean, "toString", b, {}) + " " +
                             callMember(StandardPrototypes.boolean, "valueOf", b, {});
             b.release();
             return t;
         }},
        {"Boolean.prototype.toString()", [&] {
             // Boolean.prototype is itself a Boolean object holding false, so it is a valid "this"
             // and gives "false". The next two cases pass a plain object and have to throw.
             return callMember(StandardPrototypes.boolean, "toString", Value::makeObject(StandardPrototypes.boolean), {});
         }},
        {"Boolean.prototype.toString.call({})", [&] { return callMember(StandardPrototypes.boolean, "toString", av, {}); }},
        {"Boolean.prototype.valueOf.call({})", [&] { return callMember(StandardPrototypes.boolean, "valueOf", av, {}); }},
        {"Boolean('') + ' ' + Boolean('x')", [&] {
             return callMember(global, "Boolean", undefinedValue, {text("")}) + " " + callMember(global, "Boolean", undefinedValue, {text("x")});
         }},
        {"String(new TypeError('bad'))", [&] { return construct(typeError, {text("bad")}); }},
        {"Error.prototype.toString.call({name: '', message: 'm'}) + ' ' + Error.prototype.toString.call({name: 'N', message: ''})",
         [&] {
             std::string t;
             for (auto [name, message] : {std::pair{"", "m"}, std::pair{"N", ""}}) {
                 ScriptObject* e = makePlainObject();
                 // The native toString accepts only objects of the Error class, so the plain
                 // object is marked as one. Node does not need this, which is why the JS
                 // expression has no counterpart.
                 setInternalString(e, InternalMember::Class, ErrorClassText);
                 put(e, "name", text(name));
                 put(e, "message", text(message));
                 t += (t.empty() ? "" : " ") + callMember(StandardPrototypes.errors[0], "toString", Value::makeObject(e), {});
             }
             return t;
         }},
        {"String(new RangeError())", [&] { return construct(memberObject(global, "RangeError"), {}); }},
    };

    std::vector<std::string> inputs;
    std::string script = fixture + "const exprs = [\n";
    for (const Case& c : cases) {
        // Each expression is wrapped in a function so that it is evaluated inside its own try
        // block; one that throws prints its "throws" line and the ones after it still run.
        script += "  () => " + std::string(c.js) + ",\n";
        inputs.push_back(c.js);
    }
    // The JS side of show and showResult: arrays are sorted and joined by commas, everything else
    // goes through String, and errors become "throws " with the name. It prints one line per
    // expression, in list order.
    script += "];\nconst show = (v) => Array.isArray(v) ? v.map(String).sort().join() : String(v);\n"
              "exprs.forEach((f) => { let t; try { t = show(f()); } catch (e) { t = 'throws ' + e.name; } console.log(t); });\n";
    const std::vector<std::string> node = node_differential::run(script, inputs);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The printed lines are matched to the cases by position alone, so an expression whose
        // text contained a line break would shift every case after it.
        EXPECT_EQ(cases[i].run(), node[i]) << cases[i].js;
    }
}

// Kept apart from Node: isSealed and isFrozen look at enumerable members only.
TEST(StandardObjects, KeptDifferencesFromNode) {
    StandardWorld world;
    ScriptObject* object = memberObject(GlobalObject, "Object");
    ScriptObject* o = makePlainObject();
    put(o, "hidden", Value::makeReal(1), 6);        // configurable, not enumerable
    put(o, "open", Value::make(ValueKind::Undefined), 5);  // writable, holds undefined
    // In JS an extensible object is neither sealed nor frozen, so extension is switched off and
    // only the members are left to decide. hidden is configurable (6 = 4 + 2) but passed over
    // because it is not enumerable. open is writable (5 = 4 + 1) yet does not stop isFrozen from
    // answering true, because it holds undefined.
    setInternalReal(o, InternalMember::Extensible, 0.0);
    const Value ov = Value::makeObject(o);
    EXPECT_EQ(callMember(object, "isSealed", Value::makeObject(object), {ov}), "true");
    EXPECT_EQ(callMember(object, "isFrozen", Value::makeObject(object), {ov}), "true");
    // An object without its own [[Extensible]] member is extensible, not a fatal error.
    ScriptObject* bare = newScriptObject(2, ValueKind::Unset, false);
    EXPECT_EQ(callMember(object, "isExtensible", Value::makeObject(object), {Value::makeObject(bare)}), "true");
    // Released only after the call, since callMember leaves object arguments to the caller.
    ScriptObject::release(bare);
    // The statics take objects only (Node gives [] for Object.keys(5)).
    EXPECT_EQ(callMember(object, "keys", Value::makeObject(object), {Value::makeReal(5)}), "throws TypeError");
    // Error.prototype.toString needs an error object (Node writes "Error" for {}).
    EXPECT_EQ(callMember(StandardPrototypes.errors[0], "toString", Value::makeObject(o), {}), "throws TypeError");
    // A number list is refused (Node would take it as an empty list).
    EXPECT_EQ(callMember(object, "defineProperties", Value::makeObject(object),
                         {Value::makeObject(makePlainObject()), Value::makeReal(3)}),
              "throws TypeError");
}

namespace {
// Does nothing because it is not called in these tests; only the name and the argument count it is
// registered with are looked at.
void testBuiltin(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}
// Returns the lowest index holding the name, or -1 if there is none. The lowest one matters
// because a name can be registered more than once and the built-ins object keeps the first.
int32_t findFirst(const char* name) {
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        if (std::strcmp(builtinRegistry.entries[i].name, name) == 0) return i;
    }
    return -1;
}
}  // namespace

TEST(StandardObjects, GlobalObjectAndBuiltinsObject) {
    addRealConstant("global", 5);  // named like the global's self-name: not copied
    // Registration has to come before StandardWorld is built, because its constructor makes the
    // built-ins object from the registry. The registry outlives the test, so the check keeps a
    // repeated run in the same process from adding the name again.
    if (findFirst("std_objects_any") < 0) registerBuiltin("std_objects_any", testBuiltin, -1, 0);
    if (findFirst("std_objects_two") < 0) registerBuiltin("std_objects_two", testBuiltin, 2, 0);
    StandardWorld world;
    ScriptObject* global = GlobalObject;
    ASSERT_NE(BuiltinsObject, nullptr);
    // This link is what makes built-ins reachable by bare name: the global object comes first,
    // then the built-ins object, where the chain ends.
    EXPECT_EQ(global->scopeLink, BuiltinsObject);
    EXPECT_EQ(BuiltinsObject->scopeLink, nullptr);
    EXPECT_EQ(memberObject(global, BuiltinsObjectMemberName), BuiltinsObject);
    EXPECT_EQ(memberObject(global, GlobalSelfName), global);
    EXPECT_EQ(memberObject(BuiltinsObject, GlobalSelfName), nullptr);
    Value nan = member(global, "NaN");
    EXPECT_TRUE(std::isnan(nan.real));
    // Every registry entry is a function object with its argument count as length (-1 for any).
    ASSERT_GE(builtinRegistry.count, 2);
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        const BuiltinEntry& entry = builtinRegistry.entries[i];
        // Reads the variable node itself, since the attribute flags are needed along with the
        // value.
        VariableNode* node = BuiltinsObject->namedProperties->find(entry.name);
        ASSERT_NE(node, nullptr) << entry.name;
        // The mask 7 keeps the three attribute bits. A result of 1 means enumerable only, so
        // scripts can list the built-ins but neither overwrite nor delete them.
        EXPECT_EQ(node->value.flags & 7u, 1u) << entry.name;
        if (findConstant(entry.name) || isExcludedBuiltinName(entry.name)) continue;  // replaced by a later member
        ASSERT_TRUE(node->value.is(ValueKind::Object)) << entry.name;
        Value length = member(node->value.obj, "length");
        // The first entry of a name holds it.
        EXPECT_EQ(length.real, double(builtinRegistry.entries[findFirst(entry.name)].argumentCount)) << entry.name;
        // Built-ins can be called but not used with new, unlike Object and Boolean, whose
        // Construct entry the construct helper relies on.
        EXPECT_EQ(internalMember(node->value.obj, InternalMember::Construct), nullptr) << entry.name;
    }
    for (auto [name, length] : {std::pair{"std_objects_any", -1.0}, std::pair{"std_objects_two", 2.0}}) {
        ScriptObject* f = memberObject(BuiltinsObject, name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(member(f, "length").real, length) << name;
    }
    // A free name that is no global variable finds the built-in.
    Value found = Value::make(ValueKind::Unset);
    EXPECT_TRUE(builtinFunctionObject(builtinRegistry.entries[0].name, found));
    EXPECT_TRUE(found.is(ValueKind::Object));
    found.release();
    // Game-wide built-in variables are accessor pairs on the built-ins object.
    for (int32_t i = 0; i < BuiltinVariableTable.count; ++i) {
        const char* name = BuiltinVariableTable.entries[i].name;
        VariableNode* node = BuiltinsObject->namedProperties->find(name);
        // For names that are not on the excluded list nothing is required here; for those that
        // are, the member must exist and hold an accessor pair in place of a function object.
        if (isExcludedBuiltinName(name)) {
            ASSERT_NE(node, nullptr) << name;
            EXPECT_TRUE(isAccessorProperty(node->value)) << name;
        }
    }
}

namespace {

// Loads a built game with or without the object-model bit of the general flags.
struct LoadedGame {
    BuiltGameScope scope;
    bool loaded = false;
    explicit LoadedGame(bool objectModel) {
        // Opened before the game is parsed and loaded, and closed as the last step of the
        // destructor, after the object-model globals have been cleared.
        scope.begin();
        // The flags line is the only difference between the two games, so whatever differs after
        // loading comes from that bit. One script, one object and one room are declared, which is
        // why each of them has index 0 in the test below.
        std::string game = std::string("general\n    version 15\n    name \"names\"\n") +
                           (objectModel ? "    flags 0x8000\n" : "") +
                           "end\ncode scr_hello\n    exit.i\nend\nscript scr_hello scr_hello\n"
                           "object player\nend\nroom level\nend\n";
        GameDescription description;
        std::string error;
        // The EXPECT form is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow. Callers check loaded instead, which stays false unless
        // loadBytes succeeds.
        EXPECT_TRUE(parseGameText(game, description, error)) << error;
        GameFiles files = buildGameFiles(description);
        EXPECT_TRUE(files.ok()) << files.error;
        loaded = scope.loadBytes(files.dataFile, "names.form");
    }
    ~LoadedGame() {
        if (GlobalObject) GlobalObject->scopeLink = nullptr;
        builtinFunctionObjectHook = nullptr;
        BuiltinsObject = nullptr;
        ObjectModelMode = 0;
        // Without this reset, the prototypes of a game loaded with the bit would still be there
        // for the next test, and a plain game's check that there are none would fail.
        StandardPrototypes = StandardPrototypesRecord{};
        scope.end();
    }
};

}  // namespace

TEST(StandardObjects, OnlyTheObjectModelBitBuildsThemAndNamesTheAssets) {
    {
        // The block ends the plain game's life before the second one is loaded; both use the same
        // globals, so they must not overlap.
        LoadedGame plain(false);
        ASSERT_TRUE(plain.loaded) << plain.scope.loadError;
        ASSERT_NE(GlobalObject, nullptr);
        EXPECT_EQ(StandardPrototypes.object, nullptr);
        EXPECT_EQ(BuiltinsObject, nullptr);
        // The member map can be null on an object that has no members, which counts as none of the
        // three names being present.
        VariableMap* map = GlobalObject->namedProperties;
        EXPECT_TRUE(!map || (!map->find("Object") && !map->find(ResourceNamesMemberName) && !map->find("JSON")));
    }
    {
        LoadedGame modelled(true);
        ASSERT_TRUE(modelled.loaded) << modelled.scope.loadError;
        ASSERT_NE(GlobalObject, nullptr);
        EXPECT_NE(StandardPrototypes.object, nullptr);
        EXPECT_NE(memberObject(GlobalObject, "JSON"), nullptr);
        ScriptObject* names = memberObject(GlobalObject, ResourceNamesMemberName);
        ASSERT_NE(names, nullptr);
        Value script = member(names, "scr_hello");
        EXPECT_TRUE(script.is(ValueKind::Real));
        // The member holds the asset's index as a real number. Indices are counted separately for
        // scripts, objects and rooms, so all three names map to 0.
        EXPECT_EQ(script.real, 0.0);
        Value object = member(names, "player");
        EXPECT_TRUE(object.is(ValueKind::Real));
        EXPECT_EQ(object.real, 0.0);
        Value room = member(names, "level");
        EXPECT_TRUE(room.is(ValueKind::Real));
        EXPECT_EQ(room.real, 0.0);
    }
}

TEST(StandardObjects, DeletableMembersAndOtherKinds) {
    StandardWorld world;
    ScriptObject* o = makePlainObject();
    put(o, "open", Value::makeReal(1), 7);
    // 5 lacks the configurable bit (5 & 2 is 0, while 7 & 2 is 2), and that bit alone decides
    // whether a member can be deleted. A name that does not exist counts as deletable.
    put(o, "fixed", Value::makeReal(2), 5);
    EXPECT_TRUE(isOwnMemberDeletable(o, "open", true));
    EXPECT_TRUE(isOwnMemberDeletable(o, "absent", true));
    // The last argument says whether a refusal throws. The silent form is tested first, because
    // the check that no exception is pending would mean nothing after the throwing form has run.
    EXPECT_FALSE(isOwnMemberDeletable(o, "fixed", false));
    EXPECT_FALSE(ExceptionState.exceptionPending || ExceptionState.exceptionUnwinding);
    EXPECT_FALSE(isOwnMemberDeletable(o, "fixed", true));
    EXPECT_TRUE(ExceptionState.exceptionPending || ExceptionState.exceptionUnwinding);
    forgetException();
    for (ValueKind k : {ValueKind::Real, ValueKind::String, ValueKind::Object, ValueKind::Int32, ValueKind::Int64}) {
        EXPECT_FALSE(isOtherKind(Value::make(k))) << int(k);
    }
    // Bool belongs to this group although it keeps its value in the same field as a number; the
    // kinds tested above are the numbers, strings and objects.
    for (ValueKind k : {ValueKind::Undefined, ValueKind::Null, ValueKind::Bool, ValueKind::Pointer, ValueKind::Array}) {
        EXPECT_TRUE(isOtherKind(Value::make(k))) << int(k);
    }
}
