/*
 * Sets up the Boolean constructor and its prototype out of native functions.
 * buildBooleanConstructor makes the prototype first, keeps it in StandardPrototypes.boolean, then
 * links constructor and prototype to each other. It reads StandardPrototypes.object for the
 * parent, so that entry has to be filled in earlier. The two prototype methods work on the
 * internal PrimitiveValue of an object whose class is Boolean, and throw a TypeError for any
 * other.
 */
#include "script_objects/boolean_object.h"

#include <cstring>

#include "script_objects/accessor_record.h"
#include "script_objects/global_functions.h"
#include "script_objects/object_properties.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

constexpr uint32_t Hidden = ValueFlags::Configurable | ValueFlags::Writable;  // 6

void booleanPrototypeToString(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    if (!self || !hasClass(self, BooleanClassText)) {
        throwTypeError("Boolean.prototype.toString needs a Boolean object as this");
        return;
    }
    const Value* primitive = internalMember(self, InternalMember::PrimitiveValue);
    Value text = Value::make(ValueKind::Undefined);
    // The null test comes first because the object may have no PrimitiveValue; a stored 0.0 gives
    // "false" and 1.0 gives "true".
    text.initString(!primitive ? "[Boolean without a value]" : primitive->real != 0.0 ? "true" : "false");
    storeNativeResult(result, text);
}

void booleanPrototypeValueOf(Value* result, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    if (!self || !hasClass(self, BooleanClassText)) {
        throwTypeError("Boolean.prototype.valueOf needs a Boolean object as this");
        return;
    }
    const Value* primitive = internalMember(self, InternalMember::PrimitiveValue);
    // True when any bit of the stored payload is set.
    storeNativeResult(result, Value::makeBool(primitive && primitive->i64 != 0));
}

}  // namespace

void buildBooleanConstructor() {
    ScriptObject* prototype = makePlainObject();
    StandardPrototypes.boolean = prototype;
    setInternalString(prototype, InternalMember::Class, BooleanClassText);
    setInternalObject(prototype, InternalMember::Prototype, StandardPrototypes.object);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);
    // The prototype is itself a Boolean holding false, so both methods accept it as self and
    // answer "false" and false.
    setInternalReal(prototype, InternalMember::PrimitiveValue, 0.0);
    defineMemberWithFlags(prototype, "toString", Value::makeObject(newNativeFunction(booleanPrototypeToString, 0, false)), 0);
    defineMemberWithFlags(prototype, "valueOf", Value::makeObject(newNativeFunction(booleanPrototypeValueOf, 0, false)), 0);

    ScriptObject* constructor = newNativeFunction(callBoolean, 0, false);
    // This pointer is what compiler_helper_new looks up and calls; without it, new on this
    // constructor would end in a TypeError.
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&constructBooleanObject));
    defineMemberWithFlags(prototype, "constructor", Value::makeObject(constructor), 0);
    Value& slot = constructor->variableSlot(0);
    // The old content is given up before it is overwritten, and the flags come last because the
    // assignment replaces the whole value.
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = Hidden;
    // Without a global object the prototype is still built and kept in StandardPrototypes; only
    // the global name is left out.
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "Boolean", Value::makeObject(constructor), 0);
}
