/*
 * Builds getter and setter pairs for script properties and runs them. A pair is a marked two-slot
 * object, slot 0 for the getter and slot 1 for the setter, and each filled slot holds a function
 * object whose internal members name its entry point. callGetter and callSetter pick the slot,
 * call a pure native accessor directly and send other functions through callFunctionWithThis.
 * Native entries return no status, so unwindingStatus is read straight after each call.
 * installAccessorHooks publishes the bool-returning wrappers.
 */
#include "script_objects/accessor_record.h"

#include "script_objects/function_object.h"
#include "script_objects/object_properties.h"
#include "vm/script_object.h"

namespace {

constexpr const char* LengthName = "length";

// Guards the casts to function pointers below: a missing member, another kind of value or a null
// pointer all count as no entry.
bool isFunctionPointer(const Value* v) { return v && v->is(ValueKind::Pointer) && v->ptr; }

// The function object of a getter or setter slot, or null.
ScriptObject* slotFunction(const Value* slot) {
    // Both kinds are accepted, as setAccessorFunction stores functions with kind Accessor. A slot
    // that was never filled gives null.
    if (!slot || !(slot->is(ValueKind::Accessor) || slot->is(ValueKind::Object))) return nullptr;
    return slot->obj;
}

// A function object without [[NativeCall]] or [[Code]]: [[Prototype]]
// Function.prototype, [[Class]] Function, [[Extensible]] 1, length.
ScriptObject* newFunctionShell(int32_t length) {
    ScriptObject* f = newScriptObject(uint32_t(instanceVariableCount), ValueKind::Unset, false);
    setInternalObject(f, InternalMember::Prototype, StandardPrototypes.function);
    setInternalString(f, InternalMember::Class, FunctionClassText);
    setInternalReal(f, InternalMember::Extensible, 1.0);
    // Stored as a real because callFunctionWithThis compares it with 1.0 to recognise a setter.
    Value len = Value::makeReal(double(length));
    defineOwnProperty(f, LengthName, len, false);
    return f;
}

// Calls a native accessor function: as a getter (its length 0) or a setter.
void callNativeAccessor(ScriptObject* function, ScriptObject* thisObject, bool asGetter, Value& value) {
    const Value* entry = internalMember(function, InternalMember::NativeAccessor);
    // Without a usable entry nothing runs and value stays as it was.
    if (!isFunctionPointer(entry)) return;
    if (asGetter) {
        reinterpret_cast<AccessorGetEntry>(entry->ptr)(thisObject, 0, value);
    } else {
        reinterpret_cast<AccessorSetEntry>(entry->ptr)(thisObject, 0, value);
    }
}

// A native accessor function and nothing else: it runs in the accessor form its slot names.
bool isNativeAccessorOnly(const ScriptObject* function) {
    // Tests that the members exist, not that their pointers are usable.
    return internalMember(function, InternalMember::NativeAccessor) && !internalMember(function, InternalMember::NativeCall) &&
           !internalMember(function, InternalMember::Code);
}

}  // namespace

ScriptObject* newAccessorRecord() {
    ScriptObject* record = newScriptObject(2, ValueKind::Unset, true);
    // The marker tells a record from an ordinary object; accessorSlot refuses objects without it.
    record->accessorMarker = AccessorRecordMarker;
    return record;
}

// Returns a pointer into the record's own slots, so writing through it changes the record. Null,
// an unmarked object, an index other than 0 or 1, or fewer than two slots gives null.
Value* accessorSlot(ScriptObject* record, int32_t which) {
    if (!record || record->accessorMarker != AccessorRecordMarker || which < 0 || which > 1) return nullptr;
    if (!record->slots || record->slotCapacity < 2) return nullptr;
    return &record->slots[which];
}

// The length matters beyond scripts reading it: through callFunctionWithThis, 1 makes the entry
// run as a setter and other values as a getter.
ScriptObject* newNativeAccessorFunction(void* entry, int32_t length) {
    ScriptObject* f = newFunctionShell(length);
    setInternalPointer(f, InternalMember::NativeAccessor, entry);
    setInternalPointer(f, InternalMember::Construct, reinterpret_cast<void*>(&newPlainObject));
    return f;
}

ScriptObject* newNativeFunction(NativeCallEntry entry, int32_t length, bool constructible) {
    ScriptObject* f = newFunctionShell(length);
    setInternalPointer(f, InternalMember::NativeCall, reinterpret_cast<void*>(entry));
    setInternalPointer(f, InternalMember::HasInstance, reinterpret_cast<void*>(&hasInstance));
    if (constructible) setInternalPointer(f, InternalMember::Construct, reinterpret_cast<void*>(&newPlainObject));
    return f;
}

void setAccessorFunction(ScriptObject* record, int32_t which, ScriptObject* function) {
    // Does nothing when the object is not an accessor record or the index is out of range.
    if (Value* slot = accessorSlot(record, which)) {
        slot->obj = function;
        slot->flags = 0;
        slot->kindWord = uint32_t(ValueKind::Accessor);
    }
}

// A null entry leaves its slot unset: reading then gives undefined, and writing is ignored without
// an error.
ScriptObject* newAccessorPair(AccessorGetEntry getter, AccessorSetEntry setter) {
    ScriptObject* record = newAccessorRecord();
    if (getter) setAccessorFunction(record, 0, newNativeAccessorFunction(reinterpret_cast<void*>(getter), 0));
    if (setter) setAccessorFunction(record, 1, newNativeAccessorFunction(reinterpret_cast<void*>(setter), 1));
    return record;
}

// Unlike newAccessorPair, the functions use the general native call form. That form is chosen by
// the NativeCall member, so a setter can have length 0 here.
ScriptObject* newBuiltinAccessorPair(NativeCallEntry getter, NativeCallEntry setter) {
    ScriptObject* record = newAccessorRecord();
    if (getter) setAccessorFunction(record, 0, newNativeFunction(getter, 0, false));
    if (setter) setAccessorFunction(record, 1, newNativeFunction(setter, 0, false));
    return record;
}

CompletionStatus callFunctionWithThis(ScriptObject* thisObject, Value& out, ScriptObject* function,
                                      int32_t argumentCount, Value* arguments) {
    if (!function) return CompletionStatus::Normal;
    // The order sets the priority: script code first, then a native call, then a native accessor.
    // A function with none of them returns Normal and leaves out untouched.
    if (const Value* code = internalMember(function, InternalMember::Code); isFunctionPointer(code)) {
        if (!objectModelHooks.callFunctionObject) return CompletionStatus::Normal;
        // Script code receives undefined when there is no this object, while native entries
        // receive the null pointer itself.
        Value self = thisObject ? Value::makeObject(thisObject) : Value::make(ValueKind::Undefined);
        return objectModelHooks.callFunctionObject(self, out, function, argumentCount, arguments);
    }
    if (const Value* entry = internalMember(function, InternalMember::NativeCall); isFunctionPointer(entry)) {
        reinterpret_cast<NativeCallEntry>(entry->ptr)(&out, thisObject, thisObject, argumentCount, arguments);
        return unwindingStatus();
    }
    if (internalMember(function, InternalMember::NativeAccessor)) {
        Value length;
        findPropertyInChain(function, length, LengthName);
        // Only a real length of exactly 1 selects the setter form. A setter called without
        // arguments is skipped, and one that runs gets the caller's first argument by reference
        // and may change it.
        const bool asGetter = !(length.is(ValueKind::Real) && length.real == 1.0);
        length.release();
        if (asGetter) {
            callNativeAccessor(function, thisObject, true, out);
        } else if (argumentCount > 0 && arguments) {
            callNativeAccessor(function, thisObject, false, arguments[0]);
        }
        return unwindingStatus();
    }
    return CompletionStatus::Normal;
}

CompletionStatus callGetter(ScriptObject* thisObject, Value& out, const Value& accessor) {
    if (!isAccessorProperty(accessor)) return CompletionStatus::Normal;
    ScriptObject* getter = slotFunction(accessorSlot(accessor.obj, 0));
    // Set before the slot is checked, so a property without a getter reads as undefined. A value
    // that is not an accessor returns earlier and leaves out alone.
    out.setRaw(ValueKind::Undefined);
    if (!getter) return CompletionStatus::Normal;
    // The slot decides the form here, so a native accessor in slot 0 runs as a getter whatever its
    // length.
    if (isNativeAccessorOnly(getter)) {
        callNativeAccessor(getter, thisObject, true, out);
        return unwindingStatus();
    }
    return callFunctionWithThis(thisObject, out, getter, 0, nullptr);
}

CompletionStatus callSetter(ScriptObject* thisObject, const Value& value, const Value& accessor) {
    if (!isAccessorProperty(accessor)) return CompletionStatus::Normal;
    ScriptObject* setter = slotFunction(accessorSlot(accessor.obj, 1));
    if (!setter) return CompletionStatus::Normal;
    Value argument;
    copyValue(argument, value);  // the setter may keep or change its argument
    CompletionStatus status;
    if (isNativeAccessorOnly(setter)) {
        callNativeAccessor(setter, thisObject, false, argument);
        // Read before the argument is released, so the status belongs to the setter call.
        status = unwindingStatus();
    } else {
        // Takes the setter's return value, which an assignment has no use for, and is released at
        // once.
        Value scratch = Value::make(ValueKind::Undefined);
        status = callFunctionWithThis(thisObject, scratch, setter, 1, &argument);
        scratch.release();
    }
    argument.release();
    return status;
}

NativeAccessorEntry nativeAccessorEntry(const ScriptObject* function) {
    const Value* entry = internalMember(function, InternalMember::NativeAccessor);
    return isFunctionPointer(entry) ? reinterpret_cast<NativeAccessorEntry>(entry->ptr) : nullptr;
}

// True means a getter was found, not that it finished normally, since its status is dropped. False
// leaves out untouched.
bool callAccessorGetter(ScriptObject* accessor, ScriptObject* holder, Value& out) {
    if (!slotFunction(accessorSlot(accessor, 0))) return false;
    out.setRaw(ValueKind::Undefined);
    (void)callGetter(holder, out, Value::makeObject(accessor));
    return true;
}

// The setter works on the copy callSetter makes, so the caller's value keeps its contents although
// it is passed by reference.
bool callAccessorSetter(ScriptObject* accessor, ScriptObject* holder, Value& value) {
    if (!slotFunction(accessorSlot(accessor, 1))) return false;
    (void)callSetter(holder, value, Value::makeObject(accessor));
    return true;
}

// The hooks point at these wrappers only once this has run; running it again stores the same
// pointers.
void installAccessorHooks() {
    accessorGetterHook = callAccessorGetter;
    accessorSetterHook = callAccessorSetter;
}
