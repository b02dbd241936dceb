// Members, attributes, accessors and prototype chains of object-model objects,
// checked case by case against Node's own defineProperty,
// getOwnPropertyDescriptor, in, delete and for-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/global_builtin_names.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "script_objects/text_buffer.h"
#include "tests/script_objects/node_differential.h"
#include "tests/support/object_model_scope.h"
#include "tests/vm/error_capture.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

// ---------------------------------------------------------------- building blocks

// Every object a test made, released when it ends.
using ObjectWorld = ObjectModelWorld;

// The prototype is set even when it is null, so a default call stands in for Object.create(null).
// Nested calls build a chain from the far end inwards: plain(plain(c)) gives an object whose
// prototype is an empty object whose prototype is c.
ScriptObject* plain(ScriptObject* prototype = nullptr) {
    ScriptObject* o = makePlainObject();
    setInternalObject(o, InternalMember::Prototype, prototype);
    return o;
}

// The flags carry the member's attributes. They change only on the local copy, so the caller's
// Value keeps the flags it came with.
Value withFlags(Value v, uint32_t flags) {
    v.flags = flags;
    return v;
}

// The caller holds the string's one reference and must release it, or hand the Value to put, which
// releases it.
Value text(const char* s) {
    Value v = Value::make(ValueKind::Undefined);
    v.initString(s);
    return v;
}

// A member defined as an object literal would: attributes 7.
void put(ScriptObject* o, const char* name, Value v) {
    // This goes straight to defineOwnProperty without a descriptor object, so define can use put
    // to build its descriptors. The release afterwards means that put consumes its argument: a
    // caller must not use a string it passed in unless something else still holds it.
    EXPECT_EQ(defineOwnProperty(o, name, withFlags(v, 7), false), 1);
    v.release();
}

// Extensibility is kept as a real in an internal member, so clearing it is a plain write of 0.0.
// It has to come after any put the test needs, because new members are refused from then on.
void preventExtensions(ScriptObject* o) { setInternalReal(o, InternalMember::Extensible, 0.0); }

// The text JavaScript's String() gives for the kinds used here.
std::string jsText(const Value& v) {
    // An Unset value reads the same as undefined because a missing member and a member holding
    // undefined give the same text in JavaScript. The "[object]" and "?" texts are not what Node
    // prints, so a case that reaches them by mistake shows up as a mismatch.
    switch (v.kind()) {
        case ValueKind::Unset:
        case ValueKind::Undefined:
            return "undefined";
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            // A boolean keeps its truth value in the real field, so any number other than zero
            // counts as true.
            return v.real != 0.0 ? "true" : "false";
        case ValueKind::Real: {
            char buffer[NumberTextCapacity];
            numberText(buffer, v.real);
            return buffer;
        }
        case ValueKind::String:
            // A string value may have no text pointer. Building a std::string from null is
            // undefined behaviour, so that case becomes the empty text.
            return v.stringText() ? v.stringText() : "";
        case ValueKind::Object:
            return "[object]";
        default:
            return "?";
    }
}

// Reads through the whole prototype chain and runs getters. The read has to complete normally, so
// a case that expects a throw must check the status itself. The text is copied out before the
// release, since releasing may drop the last reference to the string.
std::string get(ScriptObject* o, const char* name) {
    Value out;
    EXPECT_EQ(getProperty(o, out, name), CompletionStatus::Normal);
    std::string t = jsText(out);
    out.release();
    return t;
}

// Native functions used as getters and setters.
void getTag(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    // Reads "tag" from self rather than from a fixed object, which makes the receiver visible in
    // the result: with "proto" on the prototype and "child" on the reading object, the text tells
    // which one was passed as this. The reference taken by getProperty moves to the result, so
    // nothing is released here.
    Value tag;
    (void)getProperty(self, tag, "tag");
    *result = tag;
}
void getOne(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) { *result = Value::makeReal(1); }
void getTwo(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) { *result = Value::makeReal(2); }
void getSeven(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) { *result = Value::makeReal(7); }
// Writes to self, so a test can tell whether the receiver or the object holding the setter got the
// value. The count check keeps arguments[0] from being read when no argument was passed.
void setGot(Value*, ScriptObject* self, ScriptObject*, int32_t n, Value* arguments) {
    if (n > 0) (void)putProperty(self, arguments[0], "got", false);
}
void setNothing(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}

// Wraps a native entry in a function object, so that descriptor members "get" and "set" hold
// something callable, as the descriptor check demands.
Value function(NativeCallEntry entry) { return Value::makeObject(newNativeFunction(entry, 0, false)); }

// Reflect.defineProperty (throwFlag off) or Object.defineProperty (on) with a
// descriptor object holding the given members.
std::string define(ScriptObject* o, const char* name, std::vector<std::pair<const char*, Value>> members,
                   bool throwFlag = false) {
    // The members are first put on a real object and then converted, so each case passes through
    // the same descriptor checks a script would. put releases each value, so the caller must not
    // reuse the ones it passed in.
    ScriptObject* d = plain();
    for (auto& [n, v] : members) put(d, n, v);
    Value descriptor;
    // A malformed descriptor gives a TypeError whatever throwFlag says, because in JavaScript
    // Reflect.defineProperty throws for one too; it returns false only when the definition itself
    // is refused.
    if (toPropertyDescriptor(descriptor, Value::makeObject(d)) != 0) return "throws TypeError";
    const int32_t r = defineOwnPropertyViaHook(o, name, descriptor, throwFlag);
    descriptor.release();
    // The hook gives three outcomes: 2 for a thrown error, 1 for accepted, and anything else for a
    // quiet refusal, which becomes "false".
    if (r == 2) return "throws TypeError";
    return r == 1 ? "true" : "false";
}

// The text the JavaScript helper d() gives for a property's descriptor.
std::string describe(ScriptObject* o, const char* name) {
    // Looks up the own member, turns it into a descriptor object and prints that object's fields.
    // The texts and their order must match the JavaScript helper character for character, since
    // the two results are compared as whole strings.
    Value member;
    getOwnPropertyViaHook(o, member, name);
    Value d;
    fromPropertyDescriptor(d, member);
    member.release();
    // A member that was not found converts to something other than an object, which corresponds to
    // getOwnPropertyDescriptor returning undefined.
    if (!d.is(ValueKind::Object)) return "undefined";
    // Reads the raw field instead of calling get, because an object here has to print as
    // "function", while jsText would give "[object]". The value is released once its text is
    // taken.
    auto field = [&](const char* n) {
        Value v;
        findPropertyInChain(d.obj, v, n);
        std::string t = v.is(ValueKind::Object) ? "function" : jsText(v);
        v.release();
        return t;
    };
    std::string t;
    // The presence of "get" decides the form, as it does in the JavaScript helper. An accessor
    // with only a setter must therefore still have a "get" field holding undefined, or it would
    // print as a data member.
    if (hasProperty(d.obj, "get")) {
        t = "get=" + field("get") + ",set=" + field("set");
    } else {
        t = "value=" + field("value") + ",w=" + field("writable");
    }
    t += ",e=" + field("enumerable") + ",c=" + field("configurable");
    d.release();
    return t;
}

// Collects names in the order the enumerator gives them, so a caller can check that order. The
// default filter of 1 is the one used wherever a result is compared with for-in or Object.keys;
// the internal member test passes 0 to list without it.
std::vector<std::string> names(ScriptObject* o, bool walkChain, uint32_t filter = 1, bool internal = false) {
    PropertyEnumerator e(o, filter);
    e.walkChain = walkChain;
    e.includeInternal = internal;
    std::vector<std::string> list;
    Value name;
    // Each name comes out with a reference of its own, so it is copied into the list and released
    // before the next step overwrites it.
    while (e.next(name)) {
        list.push_back(name.stringText() ? name.stringText() : "");
        name.release();
    }
    return list;
}

// Sorting removes any dependence on the order in which the member map lists its names. The
// JavaScript helper names() sorts and joins with commas in the same way, so the two texts can be
// compared directly.
std::string sortedNames(ScriptObject* o, bool walkChain) {
    std::vector<std::string> list = names(o, walkChain);
    std::sort(list.begin(), list.end());
    std::string t;
    for (const auto& n : list) t += (t.empty() ? "" : ",") + n;
    return t;
}

// Without a throw the hook leaves a boolean in out, so the text is "true" or "false", just as the
// delete operator would print.
std::string deleted(ScriptObject* o, const char* name, bool throwFlag = false) {
    Value out;
    CompletionStatus status = deletePropertyViaHook(o, out, name, throwFlag);
    if (status == CompletionStatus::Thrown) return "throws TypeError";
    return jsText(out);
}

// An Array object with its element store (elements with attributes 7) in slot 1.
ScriptObject* array(std::initializer_list<double> elements) {
    // An array is a plain object given the Array class text, its own lookup hook and an element
    // store. The hook is what lets a name such as "3" find an element, so leaving it out would
    // make element reads miss the store.
    ScriptObject* a = plain();
    setInternalString(a, InternalMember::Class, ArrayClassText);
    setInternalPointer(a, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&arrayGetOwnProperty));
    ScriptObject* store = newScriptObject(uint32_t(elements.size()), ValueKind::Undefined, true);
    uint32_t i = 0;
    // The attributes are set on each element by hand because the slots are filled directly,
    // without defineOwnProperty. Without them the elements would not behave like those of an array
    // literal, which can be written, listed and deleted.
    for (double e : elements) store->slots[i++] = withFlags(Value::makeReal(e), 7);
    a->variableSlot(1) = Value::makeObject(store);
    return a;
}

// ---------------------------------------------------------------- the edge-case table

struct EdgeCase {
    // Appears in the failure message, so it should say which rule the case is about.
    const char* name;
    const char* js;  // an expression whose String() Node prints
    // Builds the same situation through the object model and returns the text to compare. It runs
    // once per test, inside a world of its own, and must not keep objects from one run to another.
    std::function<std::string()> playform;
    // Set where this system differs from ECMAScript on purpose: why, and what it gives.
    const char* difference = nullptr;
    // Read only when difference is set, so the two must be given together. It pins the exact text
    // expected here instead of accepting just any result that differs from Node's.
    const char* ours = nullptr;
};

// Helpers the JavaScript expressions share.
const char* const JsPrelude =
    "const d = (o, n) => { const x = Object.getOwnPropertyDescriptor(o, n); if (x === undefined) return 'undefined';"
    " return ('get' in x ? 'get=' + (typeof x.get === 'function' ? 'function' : 'undefined') + ',set=' +"
    " (typeof x.set === 'function' ? 'function' : 'undefined') : 'value=' + String(x.value) + ',w=' + x.writable) +"
    " ',e=' + x.enumerable + ',c=' + x.configurable; };\n"
    "const names = (o) => { const r = []; for (const k in o) r.push(k); return r.sort().join(); };\n";

// Building the table creates no script objects: the functions capture nothing and run later, when
// the test has opened a world to own what they make. A new case needs a JavaScript expression and
// a function that give the same text, or a difference together with its expected text.
std::vector<EdgeCase> edgeCases() {
    return {
        {"a member on the third object of a chain",
         "(() => { const c = {m: 3}; const a = Object.create(Object.create(c)); return a.m; })()",
         [] {
             // The member sits two steps up from the object read, so a lookup that stopped at the
             // first prototype would give "undefined" instead of "3".
             ScriptObject* c = plain();
             put(c, "m", Value::makeReal(3));
             return get(plain(plain(c)), "m");
         }},
        {"an own member shadows the chain",
         "(() => { const c = {m: 3}; const a = Object.create(Object.create(c)); a.m = 1; return a.m; })()",
         [] {
             ScriptObject* c = plain();
             put(c, "m", Value::makeReal(3));
             ScriptObject* a = plain(plain(c));
             put(a, "m", Value::makeReal(1));
             return get(a, "m");
         }},
        {"a null prototype ends the chain; a member missing everywhere",
         "(() => { const o = Object.create(null); return String(o.m) + ',' + ('m' in o); })()",
         [] {
             // Both halves are needed, because reading cannot tell a missing member from one
             // holding undefined, while hasProperty can. The expected text is "undefined,false".
             ScriptObject* o = plain();
             return get(o, "m") + "," + (hasProperty(o, "m") ? "true" : "false");
         }},
        {"a member holding undefined is found by in",
         "'x' in {x: undefined}",
         [] {
             // Here presence counts and not the value, so the answer is "true". Definition and
             // assignment treat such a member as absent, which the cases with a named difference
             // below pin down.
             ScriptObject* o = plain();
             put(o, "x", Value::make(ValueKind::Undefined));
             return std::string(hasProperty(o, "x") ? "true" : "false");
         }},
        {"an accessor with only a setter reads as undefined",
         "(() => { const o = {}; Object.defineProperty(o, 'p', {set(v) {}}); return o.p; })()",
         [] {
             ScriptObject* o = plain();
             define(o, "p", {{"set", function(setNothing)}});
             return get(o, "p");
         }},
        {"an inherited getter runs with the reading object as this",
         "(() => { const p = {tag: 'proto'}; Object.defineProperty(p, 'g', {get() { return this.tag; }});"
         " const o = Object.create(p); o.tag = 'child'; return o.g; })()",
         [] {
             // The getter lives on p but is reached through o. It gives "child" only if the object
             // the read began with is passed on; passing the holder would give "proto".
             ScriptObject* p = plain();
             put(p, "tag", text("proto"));
             define(p, "g", {{"get", function(getTag)}});
             ScriptObject* o = plain(p);
             put(o, "tag", text("child"));
             return get(o, "g");
         }},
        {"the descriptor of an accessor",
         "(() => { const o = {}; Object.defineProperty(o, 'g', {get() { return 1; }, enumerable: true}); return d(o, 'g'); })()",
         [] {
             // The descriptor leaves out "set" and "configurable", so the expected text is
             // "get=function,set=undefined,e=true,c=false".
             ScriptObject* o = plain();
             define(o, "g", {{"get", function(getOne)}, {"enumerable", Value::makeBool(true)}});
             return describe(o, "g");
         }},
        {"a new member on an object that is not extensible",
         "(() => { const o = Object.preventExtensions({}); return Reflect.defineProperty(o, 'x', {value: 1}); })()",
         [] {
             ScriptObject* o = plain();
             preventExtensions(o);
             return define(o, "x", {{"value", Value::makeReal(1)}});
         }},
        {"the same with the throw flag",
         "(() => { const o = Object.preventExtensions({}); try { Object.defineProperty(o, 'x', {value: 1}); return 'no'; }"
         " catch (e) { return 'throws ' + e.constructor.name; } })()",
         [] {
             ScriptObject* o = plain();
             preventExtensions(o);
             return define(o, "x", {{"value", Value::makeReal(1)}}, true);
         }},
        {"redefining a member holding undefined on an object that is not extensible",
         "(() => { const o = {x: undefined}; Object.preventExtensions(o);"
         " return Reflect.defineProperty(o, 'x', {value: 1, writable: true, enumerable: true, configurable: true}); })()",
         [] {
             // Node gives true because x already exists. Here x holds undefined and so counts as a
             // new member, which an object that is not extensible refuses, giving "false". The put
             // must come before preventExtensions for x to exist at all.
             ScriptObject* o = plain();
             put(o, "x", Value::make(ValueKind::Undefined));
             preventExtensions(o);
             return define(o, "x", {{"value", Value::makeReal(1)}, {"writable", Value::makeBool(true)},
                                    {"enumerable", Value::makeBool(true)}, {"configurable", Value::makeBool(true)}});
         },
         "a member holding undefined counts as absent", "false"},
        {"a fixed member redefined with the same real and the same attributes",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: 5});"
         " return Reflect.defineProperty(o, 'x', {value: 5, writable: false, enumerable: false, configurable: false}); })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(5)}});
             // Only writable is spelled out. The attributes left out count as cleared, which
             // matches what the first definition stored, so nothing would change and the answer is
             // "true".
             return define(o, "x", {{"value", Value::makeReal(5)}, {"writable", Value::makeBool(false)}});
         }},
        {"a fixed member redefined with another value",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: 5}); return Reflect.defineProperty(o, 'x', {value: 6}); })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(5)}});
             return define(o, "x", {{"value", Value::makeReal(6)}});
         }},
        {"a fixed boolean member redefined with the same value",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: true}); return Reflect.defineProperty(o, 'x', {value: true}); })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeBool(true)}});
             // The real in the earlier case may be redefined with an equal value, but the
             // comparison never finds two booleans equal, so this counts as a change to a fixed
             // member and is refused.
             return define(o, "x", {{"value", Value::makeBool(true)}});
         },
         "two booleans are never the same member value", "false"},
        {"a fixed member cannot become configurable",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: 5}); return Reflect.defineProperty(o, 'x', {value: 5, configurable: true}); })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(5)}});
             return define(o, "x", {{"value", Value::makeReal(5)}, {"configurable", Value::makeBool(true)}});
         }},
        {"a data member turned into an accessor",
         "(() => { const o = {x: 1}; const r = Reflect.defineProperty(o, 'x', {get() { return 7; }, configurable: true, enumerable: true});"
         " return r + ',' + o.x + ',' + d(o, 'x'); })()",
         [] {
             // The result joins three checks: the definition is accepted, a read now runs the
             // getter, and the descriptor has changed form. The full text is
             // "true,7,get=function,set=undefined,e=true,c=true".
             ScriptObject* o = plain();
             put(o, "x", Value::makeReal(1));
             std::string r = define(o, "x", {{"get", function(getSeven)}, {"configurable", Value::makeBool(true)},
                                             {"enumerable", Value::makeBool(true)}});
             return r + "," + get(o, "x") + "," + describe(o, "x");
         }},
        {"an accessor turned back into a data member",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {get() { return 7; }, configurable: true});"
         " const r = Reflect.defineProperty(o, 'x', {value: 2, writable: true}); return r + ',' + o.x; })()",
         [] {
             // Only "configurable" lets the second definition replace the accessor. The text
             // "true,2" shows that the read no longer calls the getter, which would have given 7.
             ScriptObject* o = plain();
             define(o, "x", {{"get", function(getSeven)}, {"configurable", Value::makeBool(true)}});
             std::string r = define(o, "x", {{"value", Value::makeReal(2)}, {"writable", Value::makeBool(true)}});
             return r + "," + get(o, "x");
         }},
        {"a configurable accessor redefined",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {get() { return 1; }, configurable: true});"
         " const r = Reflect.defineProperty(o, 'x', {get() { return 2; }}); return r + ',' + o.x; })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"get", function(getOne)}, {"configurable", Value::makeBool(true)}});
             std::string r = define(o, "x", {{"get", function(getTwo)}});
             return r + "," + get(o, "x");
         }},
        {"a fixed accessor keeps its getter",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {get() { return 1; }});"
         " const r = Reflect.defineProperty(o, 'x', {get() { return 2; }}); return r + ',' + o.x; })()",
         [] {
             // The refusal alone would not show that the old getter survived, so the member is
             // read as well: the text must be "false,1", not "false,2".
             ScriptObject* o = plain();
             define(o, "x", {{"get", function(getOne)}});
             std::string r = define(o, "x", {{"get", function(getTwo)}});
             return r + "," + get(o, "x");
         }},
        {"a fixed data member cannot become an accessor",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: 1}); return Reflect.defineProperty(o, 'x', {get() { return 2; }}); })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(1)}});
             return define(o, "x", {{"get", function(getTwo)}});
         }},
        {"deleting element 3 of five",
         "(() => { const a = [0, 1, 2, 3, 4]; const r = delete a[3]; return r + ',' + a.length + ',' + a[3]; })()",
         [] {
             // Deleting leaves a hole and does not shorten the array. The store keeps its five
             // slots and element 3 then reads as undefined, giving "true,5,undefined".
             ScriptObject* a = array({0, 1, 2, 3, 4});
             std::string r = deleted(a, "3");
             return r + "," + std::to_string(elementStore(a)->slotCount) + "," + get(a, "3");
         }},
        {"assigning an element of an array",
         "(() => { const a = [0, 1, 2]; a[1] = 5; return a[1] + ',' + a.length + ',' + Object.keys(a).join(); })()",
         [] {
             // Gives "5,3,0,1,2": the new value, the unchanged length, then the names. The names
             // are left unsorted so that a second member called "1", made beside the element,
             // would show up in the list.
             ScriptObject* a = array({0, 1, 2});
             EXPECT_EQ(putProperty(a, Value::makeReal(5), "1", false), CompletionStatus::Normal);
             std::string t;
             for (const auto& n : names(a, false)) t += (t.empty() ? "" : ",") + n;
             return get(a, "1") + "," + std::to_string(elementStore(a)->slotCount) + "," + t;
         }},
        {"deleting element 9 of five", "delete [0, 1, 2, 3, 4][9]",
         [] { return deleted(array({0, 1, 2, 3, 4}), "9"); },
         "an element index past the end cannot be deleted", "false"},
        {"deleting a missing member", "delete ({}).m", [] { return deleted(plain(), "m"); }},
        {"deleting a fixed member",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: 1}); return delete o.x; })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(1)}});
             return deleted(o, "x");
         }},
        {"deleting a fixed member with the throw flag",
         "(() => { 'use strict'; const o = {}; Object.defineProperty(o, 'x', {value: 1});"
         " try { delete o.x; return 'no'; } catch (e) { return 'throws ' + e.constructor.name; } })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(1)}});
             return deleted(o, "x", true);
         }},
        {"deleting a member uncovers the inherited one",
         "(() => { const o = Object.create({m: 1}); o.m = 2; const r = delete o.m; return r + ',' + o.m; })()",
         [] {
             // The delete must touch only the own member, after which the read falls through to
             // the prototype: "true,1".
             ScriptObject* p = plain();
             put(p, "m", Value::makeReal(1));
             ScriptObject* o = plain(p);
             put(o, "m", Value::makeReal(2));
             const std::string r = deleted(o, "m");
             return r + "," + get(o, "m");
         }},
        {"for-in lists own enumerable names, then unshadowed inherited ones",
         "(() => { const p = {a: 1, b: 2}; Object.defineProperty(p, 'hidden', {value: 1, enumerable: false});"
         " const o = Object.create(p); o.b = 3; o.c = 4; return names(o); })()",
         [] {
             // The name b exists on both objects but may be listed only once, and hidden is left
             // out because its descriptor did not set enumerable. The expected text is "a,b,c".
             ScriptObject* p = plain();
             put(p, "a", Value::makeReal(1));
             put(p, "b", Value::makeReal(2));
             define(p, "hidden", {{"value", Value::makeReal(1)}});
             ScriptObject* o = plain(p);
             put(o, "b", Value::makeReal(3));
             put(o, "c", Value::makeReal(4));
             return sortedNames(o, true);
         }},
        {"an array's elements come before its named members",
         "(() => { const a = [7, 8, 9]; a.n = 1; const r = []; for (const k in a) r.push(k); return r.join(); })()",
         [] {
             ScriptObject* a = array({7, 8, 9});
             put(a, "n", Value::makeReal(1));
             std::string t;
             // names is used instead of sortedNames because the order is what this case checks:
             // "0,1,2,n".
             for (const auto& n : names(a, false)) t += (t.empty() ? "" : ",") + n;
             return t;
         }},
        {"a descriptor with get and value",
         "(() => { try { Object.defineProperty({}, 'x', {get() {}, value: 1}); return 'no'; }"
         " catch (e) { return 'throws ' + e.constructor.name; } })()",
         [] { return define(plain(), "x", {{"get", function(getOne)}, {"value", Value::makeReal(1)}}); }},
        {"a descriptor with a getter that is not callable",
         "(() => { try { Object.defineProperty({}, 'x', {get: 5}); return 'no'; } catch (e) { return 'throws ' + e.constructor.name; } })()",
         [] { return define(plain(), "x", {{"get", Value::makeReal(5)}}); }},
        {"a descriptor that is no object",
         "(() => { try { Object.defineProperty({}, 'x', 5); return 'no'; } catch (e) { return 'throws ' + e.constructor.name; } })()",
         [] {
             // define wraps its members in an object, so it cannot pass a descriptor that is no
             // object. The conversion is therefore called directly, where 1 means refused.
             Value out;
             return std::string(toPropertyDescriptor(out, Value::makeReal(5)) == 1 ? "throws TypeError" : "no");
         }},
        {"a descriptor with only enumerable",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {enumerable: true}); return d(o, 'x'); })()",
         [] {
             ScriptObject* o = plain();
             // With no value given, the new member holds undefined. The lookup then reports it as
             // absent, so the descriptor text is "undefined", while Node describes a member with
             // e=true.
             define(o, "x", {{"enumerable", Value::makeBool(true)}});
             return describe(o, "x");
         },
         "a member holding undefined counts as absent", "undefined"},
        {"descriptors are whole: an attribute left out is cleared",
         "(() => { const o = {x: 1}; Object.defineProperty(o, 'x', {value: 2}); return d(o, 'x'); })()",
         [] {
             ScriptObject* o = plain();
             put(o, "x", Value::makeReal(1));
             // Node keeps the attributes that a descriptor does not mention, so it still gives
             // true for all three. Here the member takes the whole descriptor, and those left out
             // become false.
             define(o, "x", {{"value", Value::makeReal(2)}});
             return describe(o, "x");
         },
         "descriptors are whole", "value=2,w=false,e=false,c=false"},
        {"an object literal with a and b",
         "(() => { const o = {a: 1, b: 2}; return d(o, 'a') + ';' + names(o); })()",
         [] {
             // Names and values alternate, and the 4 passed below counts array entries, not pairs.
             // The two names are strings whose references belong to this function, so they are
             // released after the call; the reals hold nothing to release.
             Value arguments[4] = {text("a"), Value::makeReal(1), text("b"), Value::makeReal(2)};
             Value literal = Value::make(ValueKind::Undefined);
             newObjectLiteral(&literal, nullptr, nullptr, 4, arguments);
             arguments[0].release();
             arguments[2].release();
             return describe(literal.obj, "a") + ";" + sortedNames(literal.obj, false);
         }},
        {"a name repeated in an object literal",
         "(() => { const o = {a: 1, a: 2}; const k = names(o); const v = o.a; delete o.a; return k + ',' + v + ',' + o.a; })()",
         [] {
             Value arguments[4] = {text("a"), Value::makeReal(1), text("a"), Value::makeReal(2)};
             Value literal = Value::make(ValueKind::Undefined);
             newObjectLiteral(&literal, nullptr, nullptr, 4, arguments);
             arguments[0].release();
             arguments[2].release();
             ScriptObject* o = literal.obj;
             // Both texts are taken before the delete. The read after it shows that the repeated
             // name made one member and not two: a leftover first a would give 1 instead of
             // undefined. The whole text is "a,2,undefined".
             std::string k = sortedNames(o, false), v = get(o, "a");
             deleted(o, "a");
             return k + "," + v + "," + get(o, "a");
         }},
        {"assigning a member that is not writable",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: 1, enumerable: true}); o.x = 2; return o.x; })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(1)}, {"enumerable", Value::makeBool(true)}});
             // Without the throw flag a refused write still completes normally, as in sloppy
             // JavaScript, so only the read afterwards shows that the value stayed 1.
             EXPECT_EQ(putProperty(o, Value::makeReal(2), "x", false), CompletionStatus::Normal);
             return get(o, "x");
         }},
        {"the same with the throw flag",
         "(() => { 'use strict'; const o = {}; Object.defineProperty(o, 'x', {value: 1});"
         " try { o.x = 2; return 'no'; } catch (e) { return 'throws ' + e.constructor.name; } })()",
         [] {
             ScriptObject* o = plain();
             define(o, "x", {{"value", Value::makeReal(1)}});
             return std::string(putProperty(o, Value::makeReal(2), "x", true) == CompletionStatus::Thrown ? "throws TypeError"
                                                                                                          : "no");
         }},
        {"an inherited setter runs with the receiving object as this",
         "(() => { const p = {}; Object.defineProperty(p, 's', {set(v) { this.got = v; }}); const o = Object.create(p);"
         " o.s = 5; return o.got + ',' + p.got + ',' + names(o); })()",
         [] {
             // The setter is found on p but must store on o, giving "5,undefined,got". The s
             // member is missing from the list because its descriptor did not make it enumerable.
             ScriptObject* p = plain();
             define(p, "s", {{"set", function(setGot)}});
             ScriptObject* o = plain(p);
             EXPECT_EQ(putProperty(o, Value::makeReal(5), "s", false), CompletionStatus::Normal);
             return get(o, "got") + "," + get(p, "got") + "," + sortedNames(o, true);
         }},
        {"an inherited member that is not writable stops the assignment",
         "(() => { const p = {}; Object.defineProperty(p, 'x', {value: 1}); const o = Object.create(p); o.x = 2;"
         " return o.x + ',' + Object.keys(o).length; })()",
         [] {
             ScriptObject* p = plain();
             define(p, "x", {{"value", Value::makeReal(1)}});
             ScriptObject* o = plain(p);
             (void)putProperty(o, Value::makeReal(2), "x", false);
             // The read gives the inherited 1 either way the refusal is checked, so the count of
             // own names is added to show that no shadowing member was made: "1,0".
             return get(o, "x") + "," + std::to_string(names(o, false).size());
         }},
        {"assigning an own member that holds undefined and is not writable",
         "(() => { const o = {}; Object.defineProperty(o, 'x', {value: undefined, configurable: true}); o.x = 3; return o.x; })()",
         [] {
             ScriptObject* o = plain();
             // Node refuses the write and keeps undefined. Here the member counts as absent, so
             // the assignment goes through as if x were new and the read gives "3".
             define(o, "x", {{"value", Value::make(ValueKind::Undefined)}, {"configurable", Value::makeBool(true)}});
             (void)putProperty(o, Value::makeReal(3), "x", false);
             return get(o, "x");
         },
         "a member holding undefined counts as absent", "3"},
        {"a name that looks internal is an ordinary member",
         "(() => { const o = {}; o['[[Prototype]]'] = null; o['[[Class]]'] = 'Array'; o['[[Extensible]]'] = 0;"
         " o.y = 1; return Array.isArray(o) + ',' + o['[[Class]]'] + ',' + Object.isExtensible(o) + ',' + names(o); })()",
         [] {
             // The prototype carries an enumerable member so that there is something to lose if
             // the write to "[[Prototype]]" reached the real link. The three writes must change
             // neither the class, nor the prototype, nor extensibility; the names appear as
             // ordinary own members instead.
             ScriptObject* p = plain();
             put(p, "inherited", Value::makeReal(1));
             ScriptObject* o = plain(p);
             (void)putProperty(o, Value::make(ValueKind::Null), "[[Prototype]]", false);
             // The string is released right after the assignment, and the member is read later, so
             // the assignment must have taken a reference of its own.
             Value array = text("Array");
             (void)putProperty(o, array, "[[Class]]", false);
             array.release();
             (void)putProperty(o, Value::makeReal(0), "[[Extensible]]", false);
             (void)putProperty(o, Value::makeReal(1), "y", false);
             EXPECT_EQ(prototypeOf(o), p);  // the real prototype stays
             // Names as Node lists them once the inherited member is left out.
             std::string n = sortedNames(o, false);
             return std::string(hasClass(o, ArrayClassText) ? "true" : "false") + "," + get(o, "[[Class]]") + "," +
                    (isExtensibleObject(o) ? "true" : "false") + "," + n;
         }},
    };
}

TEST(ObjectPropertiesAgainstNode, EveryEdgeCaseGivesNodesResultOrItsNamedDifference) {
    std::vector<EdgeCase> cases = edgeCases();
    std::vector<std::string> inputs;
    for (const EdgeCase& c : cases) inputs.push_back(c.js);
    const std::string script = std::string(JsPrelude) +
                               "for (const c of inputs) { let r; try { r = String(eval(c)); }"
                               " catch (e) { r = 'throws ' + e.constructor.name; } console.log(r); }\n";
    // All expressions go to Node in one run, and each prints one line, so result i belongs to case
    // i. An expression whose text held a line break would shift the later ones; the size check
    // below stops the test before mismatched pairs are compared.
    const std::vector<std::string> node = node_differential::run(script, inputs);
    ASSERT_EQ(node.size(), cases.size());
    ErrorCapture capture(true);
    for (size_t i = 0; i < cases.size(); ++i) {
        // A new world for each case releases its objects before the next one starts, so a case
        // cannot depend on what an earlier one left behind.
        ObjectWorld world;
        const std::string ours = cases[i].playform();
        if (cases[i].difference) {
            // A named difference is checked from both sides. If Node's text ever equals ours the
            // entry is out of date and fails, and if our text moves away from the recorded one it
            // fails as well.
            EXPECT_NE(node[i], ours) << cases[i].name << ": Node now agrees; drop the difference";
            EXPECT_EQ(ours, cases[i].ours) << cases[i].name << " (" << cases[i].difference << ")";
        } else {
            EXPECT_EQ(ours, node[i]) << cases[i].name;
        }
    }
    // Several cases provoke a TypeError on purpose. Those must come back as a status or return
    // code, so none of them may have left an exit code behind.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << ErrorCapture::lastReport();
}

// ---------------------------------------------------------------- internal members

TEST(InternalMembers, NoScriptNameIdOrKeyReachesThem) {
    ObjectWorld world;
    ScriptObject* o = plain();
    // A native call entry is enough to make a plain object callable, and gives the test an
    // internal member with a recognisable value to look for.
    setInternalPointer(o, InternalMember::NativeCall, reinterpret_cast<void*>(&getOne));
    ASSERT_TRUE(isCallableObject(o));
    VariableMap& map = *o->namedProperties;
    EXPECT_EQ(map.find("[[NativeCall]]"), nullptr);
    // Covers the valid range and a margin on both sides, from -2 up to Count + 1, so an internal
    // member stored under its enum number, or just outside that range, would be found.
    for (int32_t id = -2; id < int32_t(InternalMember::Count) + 2; ++id) EXPECT_EQ(map.findById(id), nullptr) << id;
    for (int32_t n = 0; n < int32_t(InternalMember::Count); ++n) {
        // Lookup by value is tried with both number kinds, because a script can hold the same
        // index as a real or as an int32.
        EXPECT_EQ(map.findByValue(Value::makeReal(n)), nullptr);
        EXPECT_EQ(map.findByValue(Value::makeInt32(n)), nullptr);
    }
    // A script writing the name makes an ordinary member; the call entry stays.
    Value forged = Value::makePointer(reinterpret_cast<void*>(0x1234));
    (void)putProperty(o, forged, "[[NativeCall]]", false);
    // The internal member and the script's member of the same name must live side by side: this
    // one keeps the function's address, while the map entry holds the forged 0x1234.
    EXPECT_EQ(internalMember(o, InternalMember::NativeCall)->ptr, reinterpret_cast<void*>(&getOne));
    ASSERT_NE(map.find("[[NativeCall]]"), nullptr);
    EXPECT_EQ(map.find("[[NativeCall]]")->value.ptr, reinterpret_cast<void*>(0x1234));
    // Scripts never list internal members; the debugger's lists do.
    EXPECT_EQ(names(o, false, 0), std::vector<std::string>{"[[NativeCall]]"});
    std::vector<std::string> all = names(o, false, 0, true);
    // The set folds equal names together, and "[[NativeCall]]" is expected twice in the list, once
    // as an internal member and once as the script's. The size check on the list itself is what
    // shows that both were given.
    std::set<std::string> listed(all.begin(), all.end());
    for (const char* n : {"[[Prototype]]", "[[Class]]", "[[Extensible]]", "[[GetOwnProperty]]", "[[Delete]]",
                          "[[DefineOwnProperty]]", "[[NativeCall]]"})
        EXPECT_EQ(listed.count(n), 1u) << n;
    EXPECT_EQ(all.size(), 8u);  // the seven internal members and the script's member
}

TEST(InternalMembers, ANullHookGivesNothingAndAMissingOneFallsBackToTheDefault) {
    ObjectWorld world;
    ScriptObject* o = plain();
    put(o, "m", Value::makeReal(4));
    // Created without makePlainObject, so it lacks the hooks that function sets up. The definition
    // and the read below still have to work on it.
    ScriptObject* bare = newScriptObject(uint32_t(instanceVariableCount), ValueKind::Unset, false);
    Value four = withFlags(Value::makeReal(4), 7);
    EXPECT_EQ(defineOwnPropertyViaHook(bare, "m", four, false), 1);  // no define hook: the default
    EXPECT_EQ(get(bare, "m"), "4");
    // A hook that is present but null differs from one that is missing: it turns the lookup off
    // instead of choosing the default. The member m exists with value 4, and yet the result is
    // Unset.
    setInternalPointer(o, InternalMember::GetOwnProperty, nullptr);
    Value out;
    EXPECT_EQ(getOwnPropertyViaHook(o, out, "m"), ValueKind::Unset);
}

TEST(InternalMembers, APrototypeLoopEndsTheWalk) {
    ObjectWorld world;
    ScriptObject* a = plain();
    ScriptObject* b = plain(a);
    // plain needs its prototype to exist already, so the loop can only be closed afterwards: b
    // leads to a, and a now leads back to b. Reading, testing and listing each walk the chain and
    // would not return if the walk had no end.
    setInternalObject(a, InternalMember::Prototype, b);
    EXPECT_EQ(get(a, "missing"), "undefined");
    EXPECT_FALSE(hasProperty(b, "missing"));
    EXPECT_TRUE(names(a, true).empty());
}

// ---------------------------------------------------------------- out values own their references

TEST(OutValues, EveryOutValueHoldsItsOwnReference) {
    ObjectWorld world;
    ScriptObject* p = plain();
    Value s = text("shared");
    // The raw pointer is kept only to read the count. It stays valid because the member on p holds
    // a reference for the whole test.
    RefString* record = s.str;
    put(p, "s", s);  // put released its argument: the member holds the one reference
    ASSERT_EQ(record->refCount, 1);
    ScriptObject* o = plain(p);
    // Three rounds show that nothing builds up. In each round the member's reference and the three
    // out values make 4, and the releases bring it back to 1; a lookup that leaked one would leave
    // the second round starting at 2.
    for (int i = 0; i < 3; ++i) {
        Value a, b, c;
        defaultGetOwnProperty(p, a, "s");
        findPropertyInChain(o, b, "s");
        ASSERT_EQ(getProperty(o, c, "s"), CompletionStatus::Normal);
        EXPECT_EQ(record->refCount, 4);
        a.release();
        b.release();
        c.release();
        EXPECT_EQ(record->refCount, 1);
    }
    // A getter's result is owned the same way.
    define(p, "g", {{"get", function(getTag)}});
    // The getter is on p and this tag is on o, so a read of g through o must return this very
    // string. Comparing the record pointers shows that it is shared and not copied.
    put(o, "tag", text("child"));
    Value tag;
    (void)getProperty(o, tag, "tag");
    RefString* tagRecord = tag.str;
    Value viaGetter;
    ASSERT_EQ(getProperty(o, viaGetter, "g"), CompletionStatus::Normal);
    EXPECT_EQ(viaGetter.str, tagRecord);
    // The three holders are the member, tag and viaGetter. A getter result with one reference too
    // many would give 4 here and leave a count above 1 after the releases.
    EXPECT_EQ(tagRecord->refCount, 3);
    viaGetter.release();
    tag.release();
    EXPECT_EQ(tagRecord->refCount, 1);
}

TEST(OutValues, OwnGetGivesTheAccessorRecordAndGetRunsTheGetter) {
    ObjectWorld world;
    ScriptObject* o = plain();
    // An own lookup must hand back the accessor record unopened, because describing or redefining
    // a member needs the getter and setter themselves. Only the full read runs the getter.
    define(o, "g", {{"get", function(getSeven)}, {"set", function(setNothing)}});
    Value own;
    ASSERT_EQ(defaultGetOwnProperty(o, own, "g"), ValueKind::Object);
    EXPECT_TRUE(isAccessorProperty(own));
    own.release();
    EXPECT_TRUE(canPut(o, "g"));  // [[CanPut]] sees the setter
    EXPECT_EQ(get(o, "g"), "7");
}

// ---------------------------------------------------------------- native accessors

int gAccessorIndex = -1;
// These record the last call, so a test can check which object and index a routine was given. They
// are shared by the native accessor tests, so a test must set gStored before it relies on it.
ScriptObject* gAccessorSelf = nullptr;
double gStored = 0;
bool readStored(ScriptObject* self, int32_t index, Value& out) {
    gAccessorSelf = self;
    gAccessorIndex = index;
    out = Value::makeReal(gStored);
    return true;
}
// Takes the number straight from the real field, so callers here must assign a real. A call that
// should have been refused shows up as a changed gStored.
bool writeStored(ScriptObject* self, int32_t index, Value& value) {
    gAccessorSelf = self;
    gAccessorIndex = index;
    gStored = value.real;
    return true;
}

TEST(NativeAccessors, APairOfBuiltInVariableRoutinesReadsAndWritesThroughTheObject) {
    ObjectWorld world;
    ScriptObject* o = plain();
    ScriptObject* record = newAccessorPair(readStored, writeStored);
    // The record is stored as the member's value, just like data; the lookup recognises it as an
    // accessor by its form. No descriptor object is involved, so the attributes are passed
    // directly as flags.
    EXPECT_EQ(defineOwnProperty(o, "v", withFlags(Value::makeObject(record), 1), false), 1);
    gStored = 3;
    EXPECT_EQ(get(o, "v"), "3");
    EXPECT_EQ(gAccessorSelf, o);
    // The variable is read without an index, and the routine is then given 0.
    EXPECT_EQ(gAccessorIndex, 0);
    ScriptObject* child = plain(o);
    // The setter is found on the prototype o and runs with child as its object. The value lands in
    // gStored, so no member has to be made on child.
    EXPECT_EQ(putProperty(child, Value::makeReal(9), "v", false), CompletionStatus::Normal);
    EXPECT_EQ(gStored, 9);
    EXPECT_EQ(gAccessorSelf, child);  // the receiver, not the holder
    // Read-only: a pair without a setter refuses through [[CanPut]].
    ScriptObject* readOnly = plain();
    defineOwnProperty(readOnly, "v", withFlags(Value::makeObject(newAccessorPair(readStored, nullptr)), 1), false);
    EXPECT_FALSE(canPut(readOnly, "v"));
    EXPECT_EQ(putProperty(readOnly, Value::makeReal(1), "v", true), CompletionStatus::Thrown);
    // The value left by the earlier write is still there, which shows that the refused assignment
    // never reached a writer.
    EXPECT_EQ(gStored, 9);
}

TEST(NativeAccessors, BuiltInCallFormPairsAndTheirFunctionObjects) {
    ObjectWorld world;
    ScriptObject* record = newBuiltinAccessorPair(getSeven, setNothing);
    // Slot 0 of the record holds the getter. It has its own value kind, Accessor, but its obj
    // field is still a function object that can be checked and read like any other.
    Value* getter = accessorSlot(record, 0);
    ASSERT_TRUE(getter && getter->is(ValueKind::Accessor));
    EXPECT_TRUE(isCallableObject(getter->obj));
    EXPECT_TRUE(hasClass(getter->obj, FunctionClassText));
    EXPECT_EQ(get(getter->obj, "length"), "0");
    ScriptObject* accessorFunction = newNativeAccessorFunction(reinterpret_cast<void*>(&writeStored), 1);
    // The length comes from the second argument of the call above: one parameter, the value to
    // store, as for a setter.
    EXPECT_EQ(get(accessorFunction, "length"), "1");
    EXPECT_FALSE(isCallableObject(accessorFunction));  // neither script code nor a native call
    EXPECT_NE(internalMember(accessorFunction, InternalMember::Construct), nullptr);
}

// ---------------------------------------------------------------- enumeration while the object changes

TEST(Enumeration, MembersDeletedOrAddedDuringTheLoopNeverLeaveACursorDangling) {
    ObjectWorld world;
    ScriptObject* o = plain();
    std::vector<std::string> all;
    // Two hundred members make the map large enough for the deletions and additions below to
    // change it many times while the cursor is inside it.
    for (int i = 0; i < 200; ++i) {
        all.push_back("m" + std::to_string(i));
        put(o, all.back().c_str(), Value::makeReal(i));
    }
    ScriptObject* other = plain();
    PropertyEnumerator e(o);
    std::set<std::string> listed;
    std::set<std::string> removed;
    Value name;
    int step = 0;
    while (e.next(name)) {
        // The text is copied before the name is released, since the copy is used after the member
        // itself has been deleted.
        std::string n = name.stringText();
        name.release();
        // A deleted member must not be given out later, even though it was present when the loop
        // began.
        EXPECT_EQ(removed.count(n), 0u) << n << " was deleted before it was reached";
        EXPECT_TRUE(listed.insert(n).second) << n << " listed twice";
        // Delete this member and a later one; the freed nodes go to another object.
        deleted(o, n.c_str());
        removed.insert(n);
        // Picks a victim spread over the whole list: step 0 takes m3, step 1 takes m10, and step
        // 29 wraps round to m6 because 206 % 200 is 6. A name already listed is passed over, so
        // removed grows only by names the loop had not reached and by the current one.
        const std::string later = all[size_t(step * 7 + 3) % all.size()];
        if (!listed.count(later)) {
            deleted(o, later.c_str());
            removed.insert(later);
        }
        // The extra members are there to take up freed nodes. If the enumerator still pointed at a
        // deleted node, it would now wander into another object and list a name beginning with x.
        for (int k = 0; k < 3; ++k) put(other, ("x" + std::to_string(step) + "_" + std::to_string(k)).c_str(), Value::makeReal(k));
        put(o, ("new" + std::to_string(step)).c_str(), Value::makeReal(step));  // added while enumerating
        ++step;
    }
    // When the loop ends, next leaves undefined in name, so there is no reference left to release.
    EXPECT_TRUE(name.is(ValueKind::Undefined));
    for (const auto& n : listed) EXPECT_EQ(n.rfind("m", 0), 0u) << n << ": added after the loop began";
    // Every original member must have been either listed or deleted first. A cursor that jumped
    // too far after a deletion would leave a name in neither set.
    for (const auto& n : all) EXPECT_TRUE(listed.count(n) || removed.count(n)) << n;
}

TEST(Enumeration, AnEnumeratorOverAPrototypeOutlivesDeletionsOnTheChain) {
    ObjectWorld world;
    ScriptObject* p = plain();
    for (const char* n : {"a", "b", "c", "d"}) put(p, n, Value::makeReal(1));
    ScriptObject* o = plain(p);
    put(o, "own", Value::makeReal(1));
    PropertyEnumerator e(o);
    // The enumerator is asked to go on to the prototype, which is where the members this test
    // deletes are found.
    e.walkChain = 1;
    std::vector<std::string> listed;
    Value name;
    while (e.next(name)) {
        listed.push_back(name.stringText());
        name.release();
        // By the second name the own member has been given and the cursor stands inside p.
        // Deleting all four members at that point removes both the current one and those still to
        // come.
        if (listed.size() == 2) {
            deleted(p, "a");
            deleted(p, "b");
            deleted(p, "c");
            deleted(p, "d");
            put(o, "d", Value::makeReal(2));  // d is now an own member the loop did not list
        }
    }
    // Nothing may follow the second name: the rest of p is gone, and d was added to o, which the
    // loop had already finished with.
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "own");
}

// ---------------------------------------------------------------- small helpers

TEST(TextBufferTest, GrowsByHalvesAndKeepsItsText) {
    TextBuffer b;
    // An empty buffer must still give a valid empty string and not null, since callers pass
    // c_str() on as text.
    EXPECT_STREQ(b.c_str(), "");
    ASSERT_TRUE(b.append("abc"));
    const size_t first = b.capacity;
    EXPECT_GE(first, 5u);
    std::string expected = "abc";
    // A thousand appends of ten characters take the text from 3 to 10003 characters, far beyond
    // the first capacity, so the content must survive many moves to a larger block.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(b.append("0123456789"));
        expected += "0123456789";
    }
    EXPECT_EQ(std::string(b.c_str()), expected);
    EXPECT_EQ(b.length, expected.size());
    // The capacity must be greater than the length, and not merely equal, to leave room for the
    // terminating zero.
    EXPECT_GT(b.capacity, b.length);
    b.clear();
    // Clearing gives the storage up instead of keeping it for reuse, and brings the buffer back to
    // the state of a new one.
    EXPECT_EQ(b.text, nullptr);
    EXPECT_EQ(b.capacity + b.length, 0u);
}

TEST(PairListTest, ClearingReleasesInTheReleasingModesOnly) {
    Value name = text("n");
    RefString* record = name.str;
    {
        // Mode 3 is one of those that release. Each append takes its own reference to the name,
        // even when the name repeats: one held by the test plus two in the list makes 3. Leaving
        // the block destroys the list, and the count must be back at 1.
        PairList list(3);
        list.append(name, Value::makeReal(1));
        list.append(name, Value::makeReal(2));
        EXPECT_EQ(list.count, 2);
        EXPECT_EQ(record->refCount, 3);
    }
    EXPECT_EQ(record->refCount, 1);
    name.release();
}

TEST(RequireObjectArgument, ObjectsPassAndEverythingElseIsRefused) {
    ObjectWorld world;
    ErrorCapture capture(true);
    ScriptObject* o = plain();
    Value out;
    // The return value is an error flag, so 0 means accepted, and the same object is then handed
    // over in out.
    EXPECT_EQ(requireObjectArgument(out, Value::makeObject(o)), 0);
    EXPECT_EQ(out.obj, o);
    EXPECT_EQ(requireObjectArgument(out, Value::makeReal(1)), 1);
    EXPECT_EQ(requireObjectArgument(out, Value::make(ValueKind::Null)), 1);
    EXPECT_EQ(requireObjectArgument(out, Value::make(ValueKind::Undefined)), 1);
    // This check has to stand before the boolean one. Numbers, null and undefined are refused by
    // the return value alone, while a boolean is also reported as an error, which leaves an exit
    // code in the capture and would make a later emptiness check fail.
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    EXPECT_EQ(requireObjectArgument(out, Value::makeBool(true)), 1);
    EXPECT_FALSE(ErrorCapture::exitCodes().empty());
}

TEST(ExcludedBuiltinNames, TheGameWideVariablesAreOnTheListAndInstanceOnesAreNot) {
    for (const char* n : {"room", "score", "mouse_x", "view_x", "argument0", "fps"}) EXPECT_TRUE(isExcludedBuiltinName(n)) << n;
    // "Room" is here because the lookup respects case, and the empty name because it must simply
    // not be found.
    for (const char* n : {"x", "y", "speed", "sprite_index", "", "Room"}) EXPECT_FALSE(isExcludedBuiltinName(n)) << n;
    // A null name counts as not being on the list, so callers may ask about a name they do not
    // have.
    EXPECT_FALSE(isExcludedBuiltinName(nullptr));
}

}  // namespace
