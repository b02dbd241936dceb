#include "script_objects/accessor_record.h"

#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

// Slot 0 of a native accessor function object keeps its entry as an unowned pointer.
constexpr uint32_t NativeEntrySlot = 0;

ScriptObject* newNativeAccessorFunction(NativeAccessorEntry entry) {
    ScriptObject* function = newScriptObject(1, ValueKind::Unset, true);
    function->slots[NativeEntrySlot] = Value::makePointer(reinterpret_cast<void*>(entry));
    return function;
}

NativeAccessorEntry slotEntry(ScriptObject* accessor, uint32_t slot) {
    if (!accessor || accessor->accessorMarker != AccessorRecordMarker || !accessor->slots) return nullptr;
    if (slot >= accessor->slotCount || slot >= accessor->slotCapacity) return nullptr;
    const Value& function = accessor->slots[slot];
    if (!function.is(ValueKind::Accessor)) return nullptr;
    return nativeAccessorEntry(function.obj);
}

}  // namespace

ScriptObject* newAccessorPair(NativeAccessorEntry getter, NativeAccessorEntry setter) {
    ScriptObject* record = newScriptObject(2, ValueKind::Unset, true);
    record->accessorMarker = AccessorRecordMarker;
    NativeAccessorEntry entries[2] = {getter, setter};
    for (uint32_t i = 0; i < 2; ++i) {
        if (!entries[i]) continue;
        record->slots[i].setRaw(ValueKind::Accessor);
        record->slots[i].obj = newNativeAccessorFunction(entries[i]);
    }
    return record;
}

NativeAccessorEntry nativeAccessorEntry(const ScriptObject* function) {
    if (!function || !function->slots || function->slotCount <= NativeEntrySlot) return nullptr;
    const Value& entry = function->slots[NativeEntrySlot];
    return entry.is(ValueKind::Pointer) ? reinterpret_cast<NativeAccessorEntry>(entry.ptr) : nullptr;
}

bool callAccessorGetter(ScriptObject* accessor, ScriptObject* holder, Value& out) {
    NativeAccessorEntry getter = slotEntry(accessor, 0);
    if (!getter) return false;
    out.setRaw(ValueKind::Undefined);
    return getter(holder, 0, out);
}

bool callAccessorSetter(ScriptObject* accessor, ScriptObject* holder, Value& value) {
    NativeAccessorEntry setter = slotEntry(accessor, 1);
    return setter && setter(holder, 0, value);
}

void installAccessorHooks() {
    accessorGetterHook = callAccessorGetter;
    accessorSetterHook = callAccessorSetter;
}
