#pragma once
// Accessor records: an object with accessor marker 2 whose slot 0 holds the
// getter and slot 1 the setter, each an Accessor value pointing at a function
// object, Unset when absent. A member holding an Object value that points at
// such a record is an accessor property.
#include <cstdint>

#include "vm/value.h"

struct ScriptObject;

// A native accessor routine in the form of the built-in variables' get and set
// routines (self, array index, value); called with index 0.
using NativeAccessorEntry = bool (*)(ScriptObject* self, int32_t index, Value& value);

// A new accessor record whose getter and setter are native accessor functions
// around the entries; a null entry leaves its slot Unset.
ScriptObject* newAccessorPair(NativeAccessorEntry getter, NativeAccessorEntry setter);

// The native entry of an accessor function object, null when it has none.
NativeAccessorEntry nativeAccessorEntry(const ScriptObject* function);

// Run the getter (out arrives released and becomes the result) or the setter of
// an accessor record with holder as this; false when it has none that runs.
bool callAccessorGetter(ScriptObject* accessor, ScriptObject* holder, Value& out);
bool callAccessorSetter(ScriptObject* accessor, ScriptObject* holder, Value& value);

// Fills the virtual machine's accessor hooks with the two calls above.
void installAccessorHooks();
