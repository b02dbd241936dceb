/*
 * Fills the script global object and puts a second object behind it that holds the registered
 * built-in functions, the named constants and a set of built-in variables. buildGlobalObject first
 * gives the global object its fixed members and internal slots, then has buildBuiltinsObject walk
 * the three tables, stores the outcome in BuiltinsObject and links it in as the next scope. Last
 * it installs builtinFunctionObject as a hook, which looks names up in that shared BuiltinsObject.
 * GlobalObject must exist before the build, and StandardPrototypes.object and
 * StandardPrototypes.function are read as they stand when it runs.
 */
#include "script_objects/global_object.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "script_objects/accessor_record.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/global_builtin_names.h"
#include "script_objects/global_functions.h"
#include "script_objects/object_properties.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/constants.h"
#include "vm/conversions.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variables.h"

const char* const BuiltinsObjectMemberName = "__builtins";
const char* const GlobalSelfName = "global";
ScriptObject* BuiltinsObject = nullptr;

namespace {

constexpr uint32_t Enumerable = ValueFlags::Enumerable;                        // 1
constexpr uint32_t Hidden = ValueFlags::Configurable | ValueFlags::Writable;  // 6

// Defines a member with the attributes; the value's own reference is released.
// The NaN the global object offers: every bit set except the sign bit.
double globalNaN() {
    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
    double d;
    // Copying the bytes keeps the exact bit pattern; reading the integer through a double pointer
    // would break the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

struct GlobalFunctionRow {
    const char* name;
    NativeCallEntry entry;
};

const GlobalFunctionRow kGlobalFunctions[] = {
    {"isNaN", globalIsNaN},
    {"isFinite", globalIsFinite},
    {"parseInt", parseIntFunction},
    {"parseFloat", parseFloatFunction},
    {"decodeURI", unimplementedStandardFunction},
    {"decodeURIComponent", unimplementedStandardFunction},
    {"encodeURI", unimplementedStandardFunction},
    {"encodeURIComponent", unimplementedStandardFunction},
};

// A registered built-in as a function object: callable, not constructible,
// length its argument count (-1 for any number).
ScriptObject* builtinFunctionObjectFor(const BuiltinEntry& entry) {
    ScriptObject* f = makePlainObject();
    setInternalObject(f, InternalMember::Prototype, StandardPrototypes.function);
    setInternalString(f, InternalMember::Class, FunctionClassText);
    setInternalReal(f, InternalMember::Extensible, 1.0);
    setInternalPointer(f, InternalMember::NativeCall, reinterpret_cast<void*>(entry.function));
    setInternalPointer(f, InternalMember::HasInstance, reinterpret_cast<void*>(&hasInstance));
    defineMemberWithFlags(f, "length", Value::makeReal(entry.argumentCount), 0);
    return f;
}

ScriptObject* buildBuiltinsObject() {
    ScriptObject* builtins = makePlainObject();
    for (int32_t i = 0; i < builtinRegistry.count; ++i) {
        const BuiltinEntry& entry = builtinRegistry.entries[i];
        if (!entry.function) continue;
        defineMemberWithFlags(builtins, entry.name, Value::makeObject(builtinFunctionObjectFor(entry)), Enumerable);
    }
    for (int32_t i = 0; i < ConstantTable.count; ++i) {
        const char* name = ConstantTable.names[i];
        // The constant named like the self member is left out here; buildGlobalObject defines that
        // name on the global object itself.
        if (!name || std::strcmp(name, GlobalSelfName) == 0) continue;
        Value value;
        copyValue(value, ConstantTable.values[i]);
        defineMemberWithFlags(builtins, name, value, Enumerable);
    }
    for (int32_t i = 0; i < BuiltinVariableTable.count; ++i) {
        const BuiltinVariableEntry& entry = BuiltinVariableTable.entries[i];
        // Only names for which isExcludedBuiltinName answers true pass this test. They are stored
        // as getter and setter pairs, not as values read now, so the build takes no snapshot of
        // them.
        if (!entry.name || !isExcludedBuiltinName(entry.name)) continue;
        defineMemberWithFlags(builtins, entry.name, Value::makeObject(newAccessorPair(entry.getter, entry.setter)), Enumerable);
    }
    return builtins;
}

}  // namespace

void buildGlobalObject() {
    ScriptObject* global = GlobalObject;
    // Without a global object nothing happens: BuiltinsObject and the hook keep whatever they
    // held.
    if (!global) return;
    // An existing member map is kept, so members other than those defined below are not lost when
    // the build runs again.
    if (!global->namedProperties) global->namedProperties = new VariableMap();
    defineMemberWithFlags(global, "undefined", Value::make(ValueKind::Undefined), 0);
    defineMemberWithFlags(global, "NaN", Value::makeReal(globalNaN()), 0);
    defineMemberWithFlags(global, "Infinity", Value::makeReal(std::numeric_limits<double>::infinity()), 0);
    for (const GlobalFunctionRow& row : kGlobalFunctions) {
        defineMemberWithFlags(global, row.name, Value::makeObject(newNativeFunction(row.entry, 0, false)), Hidden);
    }
    // Before the Object step of the first build the prototype is an object
    // reference to nothing, so lookups stop at the global object itself.
    setInternalMember(global, InternalMember::Prototype, Value::makeObject(StandardPrototypes.object));
    setInternalString(global, InternalMember::Class, ObjectClassText);
    setInternalReal(global, InternalMember::Extensible, 1.0);
    setInternalPointer(global, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&defaultGetOwnProperty));
    setInternalPointer(global, InternalMember::Delete, reinterpret_cast<void*>(&deleteProperty));
    setInternalPointer(global, InternalMember::DefineOwnProperty, reinterpret_cast<void*>(&defineOwnProperty));

    BuiltinsObject = buildBuiltinsObject();
    defineMemberWithFlags(global, BuiltinsObjectMemberName, Value::makeObject(BuiltinsObject), Enumerable);
    defineMemberWithFlags(global, GlobalSelfName, Value::makeObject(global), Enumerable);
    // Scope lookup goes from the global object to the built-ins object and ends there, because
    // that object's own link is null.
    global->scopeLink = BuiltinsObject;
    BuiltinsObject->scopeLink = nullptr;
    builtinFunctionObjectHook = builtinFunctionObject;
}

bool builtinFunctionObject(const char* name, Value& out) {
    if (!BuiltinsObject || !name || !BuiltinsObject->namedProperties) return false;
    VariableNode* node = BuiltinsObject->namedProperties->find(name);
    // The kind is tested before obj is read, and obj for null before the callable test. A constant
    // stored as a real therefore gives false.
    if (!node || !node->value.is(ValueKind::Object) || !node->value.obj || !isCallableObject(node->value.obj)) {
        return false;
    }
    // out is released only once a function was found, so a false answer leaves the caller's value
    // as it was.
    out.release();
    copyValue(out, node->value);
    return true;
}
