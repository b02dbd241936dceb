#pragma once
// Accessor records (an object with accessor marker 2 whose slot 0 holds the
// getter and slot 1 the setter, each as an Accessor value pointing at a
// function object, Unset for none), the native function objects they hold,
// and running a getter or setter.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/object_hooks.h"
#include "vm/value.h"
#include "vm/variables.h"

struct ScriptObject;

// The built-in variables' routine forms: (instance, array index, value).
using AccessorGetEntry = BuiltinVariableGetter;
using AccessorSetEntry = BuiltinVariableSetter;
// Either form (they have one shape); called with index 0.
using NativeAccessorEntry = bool (*)(ScriptObject* self, int32_t index, Value& value);

// An empty accessor record: two Unset slots, marker 2.
ScriptObject* newAccessorRecord();
// The getter (slot 0) or setter (slot 1) cell of a record; null when it is not one.
Value* accessorSlot(ScriptObject* record, int32_t which);
// Puts a function object into the getter (0) or setter (1) slot as an Accessor value.
void setAccessorFunction(ScriptObject* record, int32_t which, ScriptObject* function);

// A record whose getter and setter are native accessor functions (null entries leave Unset).
ScriptObject* newAccessorPair(AccessorGetEntry getter, AccessorSetEntry setter);
// The native entry of an accessor function object, null when it has none.
NativeAccessorEntry nativeAccessorEntry(const ScriptObject* function);
// A function object holding the entry in [[NativeAccessor]] (the getter and
// setter forms share the pointer; the length says which: 0 getter, 1 setter).
ScriptObject* newNativeAccessorFunction(void* entry, int32_t length);
// A record whose getter and setter are native functions in the built-in call form.
ScriptObject* newBuiltinAccessorPair(NativeCallEntry getter, NativeCallEntry setter);
// A native function object: [[NativeCall]] the entry, length, [[Construct]] when constructible.
ScriptObject* newNativeFunction(NativeCallEntry entry, int32_t length, bool constructible);

// Runs the getter of an accessor value with thisObject as this; out becomes its
// result (Undefined without a getter). Thrown when the getter threw.
CompletionStatus callGetter(ScriptObject* thisObject, Value& out, const Value& accessor);
// Runs the setter with the value; nothing without a setter.
CompletionStatus callSetter(ScriptObject* thisObject, const Value& value, const Value& accessor);

// Calls a function object in the built-in call form of its kind; out receives
// the result. Script functions go through the call machinery's hook.
CompletionStatus callFunctionWithThis(ScriptObject* thisObject, Value& out, ScriptObject* function,
                                      int32_t argumentCount, Value* arguments);

// The virtual machine's accessor hooks: run the getter (out arrives released
// and becomes the result) or the setter of a record with holder as this;
// false when the record has none.
bool callAccessorGetter(ScriptObject* accessor, ScriptObject* holder, Value& out);
bool callAccessorSetter(ScriptObject* accessor, ScriptObject* holder, Value& value);
// Fills accessorGetterHook and accessorSetterHook with the two calls above.
void installAccessorHooks();
