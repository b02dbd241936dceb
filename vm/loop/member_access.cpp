/*
 * Finds the object behind a member access and then reads, stores or deletes one of its members, by
 * name or by a key value. Each operation goes through the object model's hooks where they are
 * installed and otherwise works on the object's own slots and named entries, without walking a
 * prototype chain. A caller first gets the target from memberAccessObject and goes on only when it
 * is not null. The key forms turn the key into text first, except for numeric reads of array
 * objects. Failures become script exceptions, thrown through a hook or recorded in ExceptionState.
 */
#include "vm/loop/member_access.h"

#include <cstring>
#include <string>

#include "vm/conversions.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/stack_handlers.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

namespace {

constexpr const char* ArrayClassText = "Array";

bool isUnset(const Value& v) { return v.kind() == ValueKind::Unset; }

// The kind alone does not decide: an Object payload counts only when its marker matches, so an
// ordinary object stored in a member is read as a value and not run as a getter.
bool isAccessorRecord(const Value& v) {
    return (v.is(ValueKind::Object) || v.is(ValueKind::Accessor)) && v.obj && v.obj->accessorMarker == AccessorRecordMarker;
}

// Slot id - 100000 of an object, or null outside its slots.
Value* memberSlot(ScriptObject* object, int32_t id) {
    // Widened to 64 bits first, so an id near the 32-bit minimum cannot overflow the subtraction.
    // The id -1 that writeMemberByKey passes gives a negative n and therefore no slot.
    int64_t n = int64_t(id) - ScriptVariableBase;
    if (n < 0 || n >= int64_t(object->slotCount)) return nullptr;
    if (object->slots && n >= int64_t(object->slotCapacity)) return nullptr;
    return &object->variableSlot(int32_t(n));
}

VariableNode* namedMember(ScriptObject* object, const char* name) {
    return object->namedProperties && name ? object->namedProperties->find(name) : nullptr;
}

// The text of a key; false after a throw.
bool keyText(const Value& key, std::string& text) {
    Value converted = Value::make(ValueKind::Undefined);
    if (toString(converted, key) != CompletionStatus::Normal) {
        converted.release();
        return false;
    }
    const char* s = converted.stringText();
    // The text is copied out before the release, because s can point into the string that
    // converted holds.
    text = s ? s : "";
    converted.release();
    return true;
}

bool isArrayObject(ScriptObject* object) {
    if (!objectModelHooks.objectClassText) return false;
    const char* text = objectModelHooks.objectClassText(object);
    return text && std::strcmp(text, ArrayClassText) == 0;
}

bool isNumber(const Value& v) { return v.is(ValueKind::Real) || v.is(ValueKind::Int32) || v.is(ValueKind::Int64); }

// The object's own cell of a member: slot id - 100000 when set, else the named entry.
Value* ownMemberCell(ScriptObject* object, int32_t id, const char* name, Value*& slot) {
    slot = memberSlot(object, id);
    // An Unset slot counts as absent and the named entry is tried next. The slot still goes back
    // through the reference, so that a store can fill it.
    if (slot && !isUnset(*slot)) return slot;
    if (VariableNode* node = namedMember(object, name)) return &node->value;
    return nullptr;
}

}  // namespace

namespace {

// Throws through the object model's hook, or records the minimal "Kind: message" text.
void throwThroughHook(void (*hook)(const char*), const char* kind, const char* message) {
    if (hook) {
        hook(message);
        return;
    }
    std::string text = std::string(kind) + ": " + (message ? message : "");
    // An exception recorded earlier is replaced. The pending flag is set last, once the text is in
    // place.
    ExceptionState.currentException.clear();
    ExceptionState.currentException.initString(text.c_str());
    ExceptionState.exceptionPending = true;
}

}  // namespace

void throwScriptReferenceError(const char* message) {
    throwThroughHook(interpreterObjectHooks.throwReferenceError, "ReferenceError", message);
}

void throwScriptRangeError(const char* message) {
    throwThroughHook(interpreterObjectHooks.throwRangeError, "RangeError", message);
}

ScriptObject* memberAccessObject(const Value& holder, const char* objectText, const char* name, int32_t id,
                                 int32_t index) {
    if (holder.is(ValueKind::Object)) {
        // An Object with a null payload falls out of the chain to the TypeError at the end.
        if (holder.obj) return holder.obj;
    } else if (holder.is(ValueKind::Pointer)) {
        // A pointer's address comes from the script: it is never taken for an object.
        throwTypeError("a pointer has no members");
        return nullptr;
    } else if (holder.is(ValueKind::Undefined)) {
        std::string text = std::string("cannot read ") + (name ? name : "") + " of undefined (" +
                           (objectText ? objectText : "") + ", id " + std::to_string(id) + ", index " +
                           std::to_string(index) + ")";
        throwTypeError(text.c_str());
        return nullptr;
    } else if (isUnset(holder)) {
        throwScriptReferenceError("the object of a member access is not set");
        return nullptr;
    } else {
        Value converted = Value::make(ValueKind::Undefined);
        // On success converted is not released here, because the caller receives its payload.
        if (toObject(converted, holder) == CompletionStatus::Normal && converted.is(ValueKind::Object) && converted.obj) {
            return converted.obj;
        }
        converted.release();
    }
    throwTypeError("the value cannot be converted to an object");
    return nullptr;
}

void readMemberByName(ScriptObject* object, int32_t id, const char* name, int32_t index, Value& out) {
    if (objectModelHooks.getMember) {
        // [[Get]] along the chain; an inherited getter runs with the reader as this.
        Value found;
        found.setRaw(ValueKind::Unset);
        (void)objectModelHooks.getMember(object, name ? name : "", found);
        // On the whole-value path found is not released, since its payload lives on in out. An
        // element read fills out from one cell and then gives found back.
        if (index == WholeValueIndex || isUnset(found)) {
            out.release();
            out = found;
        } else {
            readValueCell(out, found, index);
            found.release();
        }
        return;
    }
    // Without the object model only the object's own member is read.
    Value* slot = nullptr;
    Value* cell = ownMemberCell(object, id, name, slot);
    // Leaves out as the caller set it; pushVariable passes Unset and so can tell that nothing was
    // read.
    if (!cell || isUnset(*cell)) return;
    if (!isAccessorRecord(*cell)) {
        readValueCell(out, *cell, index);
        return;
    }
    ScriptObject* accessor = cell->obj;
    out.release();
    // Undefined goes in before the getter runs, so an accessor read without a getter hook yields
    // Undefined.
    out = Value::make(ValueKind::Undefined);
    if (accessorGetterHook) accessorGetterHook(accessor, object, out);
}

CompletionStatus readMemberByKey(ScriptObject* object, const Value& key, Value& out) {
    // A numeric key 3 on an array object takes the element path, while the text "3" goes on to the
    // property lookup below.
    if (stackHandlerHooks.readArrayElement && isNumber(key) && isArrayObject(object)) {
        return stackHandlerHooks.readArrayElement(object, key, out);
    }
    std::string text;
    if (!keyText(key, text)) return CompletionStatus::Thrown;
    out.clear();
    if (objectModelHooks.getProperty) return objectModelHooks.getProperty(object, text.c_str(), out);
    out = Value::make(ValueKind::Undefined);
    if (VariableNode* node = namedMember(object, text.c_str())) copyValue(out, node->value);
    return CompletionStatus::Normal;
}

bool isObjectExtensible(ScriptObject* object) {
    return !objectModelHooks.isExtensible || objectModelHooks.isExtensible(object);
}

void writeMemberByName(ScriptObject* object, int32_t id, const char* name, int32_t index, Value& value) {
    // An element store such as name[2] skips this hook and changes one element of the object's own
    // cell further down.
    if (index == WholeValueIndex && stackHandlerHooks.putProperty) {
        // [[Put]]: an inherited setter runs with the object as this; refusals are silent.
        (void)stackHandlerHooks.putProperty(object, name ? name : "", value);
        return;
    }
    Value* slot = nullptr;
    Value* cell = ownMemberCell(object, id, name, slot);
    if (cell && isAccessorRecord(*cell)) {
        if (accessorSetterHook) accessorSetterHook(cell->obj, object, value);
        return;
    }
    // A named entry still holding Unset gives a cell but does not count as existing: storing into
    // it needs an extensible object, not the Writable flag.
    const bool exists = cell && !isUnset(*cell);
    if (stackHandlerHooks.canPut && !stackHandlerHooks.canPut(object, name)) return;
    if (exists ? !(cell->flags & ValueFlags::Writable) : !isObjectExtensible(object)) return;
    if (!cell) {
        if (object->namedProperties && name) {
            VariableNode* node = newVariableNode(name);
            if (!node) return;
            node->value.clear();
            node->value.setRaw(ValueKind::Unset);
            object->namedProperties->insertNode(node);
            cell = &node->value;
        } else if (slot) {
            cell = slot;  // an object without a name map keeps members in its slots
        } else {
            return;
        }
    }
    if (index == WholeValueIndex) {
        assignValue(*cell, value);
    } else {
        writeValueCell(*cell, value, index);
    }
}

CompletionStatus writeMemberByKey(ScriptObject* object, const Value& key, Value& value) {
    std::string text;
    if (!keyText(key, text)) return CompletionStatus::Thrown;
    if (stackHandlerHooks.putProperty) return stackHandlerHooks.putProperty(object, text.c_str(), value);
    // The id -1 matches no slot, so only the text selects the member, and an object without a name
    // map drops the store.
    writeMemberByName(object, -1, text.c_str(), WholeValueIndex, value);
    return CompletionStatus::Normal;
}

// Without the delete hook nothing is removed and the answer is false.
CompletionStatus deleteMemberByName(ScriptObject* object, const char* name, Value& out) {
    out.clear();
    if (stackHandlerHooks.deleteProperty) return stackHandlerHooks.deleteProperty(object, name ? name : "", out);
    out = Value::makeBool(false);
    return CompletionStatus::Normal;
}

CompletionStatus deleteMemberByKey(ScriptObject* object, const Value& key, Value& out) {
    std::string text;
    if (!keyText(key, text)) return CompletionStatus::Thrown;
    return deleteMemberByName(object, text.c_str(), out);
}
