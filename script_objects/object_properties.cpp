/*
 * Implements script property access over objects that keep members in two places: a map of named
 * nodes and numbered variable slots. Internal members such as the prototype, the class text and
 * the get, delete and define hooks live in the same map under integer keys. Reads climb the
 * prototype chain and ask each object through its nearest hook; writes pass canPut, then reach a
 * setter, an element store or the define hook. Values are copied bitwise in many places, so each
 * path must settle who releases the reference. installObjectPropertyHooks connects these functions
 * to the shared hook tables.
 */
#include "script_objects/object_properties.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/property_enumerator.h"
#include "vm/argument_readers.h"
#include "vm/conversions.h"
#include "vm/loop/stack_handlers.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

// These texts are stored as the [[Class]] member and compared by content in hasClass, so array and
// arguments handling depends on their exact spelling.
const char* const ObjectClassText = "Object";
const char* const FunctionClassText = "Function";
const char* const ArrayClassText = "Array";
const char* const ArgumentsClassText = "Arguments";
const char* const ErrorClassText = "Error";
const char* const BooleanClassText = "Boolean";
const char* const NumberClassText = "Number";
const char* const StringClassText = "String";

// Shared by all plain objects: makePlainObject reads the object prototype from here at creation,
// so an object made while that entry is null gets a Null prototype and its chain ends at once.
StandardPrototypesRecord StandardPrototypes;

namespace {

// The bits a descriptor may set on a member. Other flag bits, such as ArrayOwner, describe the
// value itself and are handled apart from these.
constexpr uint32_t AttributeMask = ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable;
// A prototype chain longer than this is taken to loop and ends the walk.
constexpr int32_t ChainLimit = 10000;

// Indexed by the numeric value of InternalMember, so the order must follow the enum. The assertion
// below checks only the count; two swapped entries would still compile.
constexpr const char* InternalNames[] = {
    "[[Prototype]]", "[[Class]]",      "[[Extensible]]", "[[PrimitiveValue]]", "[[GetOwnProperty]]",
    "[[Delete]]",    "[[DefineOwnProperty]]", "[[Code]]", "[[BoundSelf]]",    "[[NativeCall]]",
    "[[NativeAccessor]]", "[[HasInstance]]", "[[Construct]]", "[[Scope]]",    "[[FormalParameters]]",
};
static_assert(sizeof InternalNames / sizeof InternalNames[0] == size_t(InternalMember::Count));

// A member that holds undefined counts as absent here, so canPut and defineOwnProperty treat it
// like a member still to be made. The chain walk is stricter and passes over Unset alone.
bool isAbsent(const Value& v) { return v.is(ValueKind::Unset) || v.is(ValueKind::Undefined); }

// The cell that stores an internal member, made (Unset) when missing.
Value* internalCellForStore(ScriptObject* object, InternalMember member) {
    if (!object) return nullptr;
    // The map is made on the first store, so objects without named or internal members need none.
    if (!object->namedProperties) object->namedProperties = new VariableMap();
    if (VariableNode* node = object->namedProperties->findInternal(int32_t(member))) return &node->value;
    VariableNode* node = newInternalKeyNode(int32_t(member));
    if (!node) return nullptr;
    object->namedProperties->insertNode(node);
    return &node->value;
}

// The numbered slot a member name lives in, or -1.
int32_t slotOfName(ScriptObject* object, const char* name) {
    // The empty name has no slot. A slot number is accepted only when it lies below slotCount and,
    // with a slot array, below its capacity, so callers may index with the result.
    if (!name || !*name) return -1;
    int32_t slot = findVariableSlotForScope(object, name);
    if (slot < 0 || uint32_t(slot) >= object->slotCount) return -1;
    if (object->slots && uint32_t(slot) >= object->slotCapacity) return -1;
    return slot;
}

// Slot n's cell when it exists (a slot array's slot, or the id map's cell); null otherwise.
Value* existingSlot(ScriptObject* object, int32_t n) {
    // Looks without creating: null means either out of range or not made yet, and
    // defaultGetOwnProperty reads the latter as the object's default kind.
    if (n < 0 || uint32_t(n) >= object->slotCount) return nullptr;
    if (object->slots) return uint32_t(n) < object->slotCapacity ? &object->slots[n] : nullptr;
    return object->variables ? object->variables->find(n) : nullptr;
}

// Slot n's cell, made with the default kind when missing (n must lie below slotCount).
Value* slotForStore(ScriptObject* object, int32_t n) {
    // Both bounds are tested before variableSlot is called, because that call yields a reference
    // and has no way to report a bad number.
    if (n < 0 || uint32_t(n) >= object->slotCount) return nullptr;
    if (object->slots && uint32_t(n) >= object->slotCapacity) return nullptr;
    return &object->variableSlot(n);
}

VariableNode* namedNode(const ScriptObject* object, const char* name) {
    return object->namedProperties && name ? object->namedProperties->find(name) : nullptr;
}

// Replaces a cell's content with a copy of value (references taken) carrying the attributes.
void storeCell(Value& cell, const Value& value, uint32_t attributes) {
    Value copy;
    copyValue(copy, value);  // before the release: value may live in the cell
    // The old content is released only once the copy holds its own reference; the plain assignment
    // after it then moves that reference into the cell, so copy must not be released.
    cell.release();
    cell = copy;
    // An array value keeps its ownership bit as copyValue left it. Replacing the flags with the
    // attributes alone would lose the record of who owns the array.
    const uint32_t keep = copy.is(ValueKind::Array) ? (copy.flags & ValueFlags::ArrayOwner) : 0u;
    cell.flags = (attributes & AttributeMask) | keep;
}

// The nearest internal member along the chain (the object itself first).
Value* nearestInternal(ScriptObject* object, InternalMember member) {
    int32_t steps = 0;
    // The step count bounds the walk, so a prototype loop ends with null instead of hanging.
    for (ScriptObject* o = object; o && steps < ChainLimit; o = prototypeOf(o), ++steps) {
        if (Value* v = internalMember(o, member)) return v;
    }
    return nullptr;
}

template <typename Hook>
Hook hookOf(const Value* member) {
    // A member of another kind, or a null pointer, yields no hook. The caller decides what that
    // means: reads report no member, while define and delete use the default function.
    if (!member || !member->is(ValueKind::Pointer) || !member->ptr) return nullptr;
    return reinterpret_cast<Hook>(member->ptr);
}

// The result codes of the define functions: 1 is done, 0 is a silent refusal, and 2 asks the
// caller to throw a TypeError.
int32_t refuse(bool throwFlag) { return throwFlag ? 2 : 0; }

// Stores a defined member: an existing named member or instance-variable slot
// takes the value in place; a new one goes to its slot or into the map.
int32_t storeMember(ScriptObject* object, const char* name, const Value& descriptor) {
    // The named map is searched before the slots, in the same order as defaultGetOwnProperty, so a
    // write lands in the cell that a later read finds. A node that holds Unset is reused.
    if (VariableNode* node = namedNode(object, name)) {
        storeCell(node->value, descriptor, descriptor.flags);
        return 1;
    }
    const int32_t slot = slotOfName(object, name);
    if (slot >= 0) {
        if (Value* cell = slotForStore(object, slot)) {
            storeCell(*cell, descriptor, descriptor.flags);
            return 1;
        }
    }
    // Only an object that already has a map can gain a new named member; makePlainObject creates
    // the map for this reason.
    if (!object->namedProperties) return 0;
    VariableNode* node = newVariableNode(name);
    if (!node) return 0;
    // storeCell releases the old content of the cell, so the new node must hold a valid empty
    // value first.
    node->value.setRaw(ValueKind::Unset);
    object->namedProperties->insertNode(node);
    storeCell(node->value, descriptor, descriptor.flags);
    return 1;
}

// The messages of the TypeErrors thrown here.
constexpr const char* RefusedAssignmentText = "the property cannot be assigned";
constexpr const char* RefusedDeleteText = "the property cannot be deleted";

}  // namespace

// ---------------------------------------------------------------- internal members

const char* internalMemberName(InternalMember member) {
    // The range test on the signed number covers values cast from arbitrary integers, which would
    // otherwise index outside the table.
    const int32_t n = int32_t(member);
    return n >= 0 && n < int32_t(InternalMember::Count) ? InternalNames[n] : "[[?]]";
}

// The inverse of internalMemberName, by linear search; -1 stands for null and for unknown names.
int32_t internalMemberByName(const char* name) {
    if (!name) return -1;
    for (int32_t n = 0; n < int32_t(InternalMember::Count); ++n) {
        if (std::strcmp(InternalNames[n], name) == 0) return n;
    }
    return -1;
}

// Looks at the object's own map only and treats an Unset cell as missing. The result points into
// the map, so a write through it changes the object.
Value* internalMember(const ScriptObject* object, InternalMember member) {
    if (!object || !object->namedProperties) return nullptr;
    VariableNode* node = object->namedProperties->findInternal(int32_t(member));
    return node && !node->value.is(ValueKind::Unset) ? &node->value : nullptr;
}

void setInternalMember(ScriptObject* object, InternalMember member, const Value& value, uint32_t flags) {
    // Without a cell, as for a null object, the store is dropped silently. Flags outside the
    // attribute mask are removed by storeCell.
    if (Value* cell = internalCellForStore(object, member)) storeCell(*cell, value, flags);
}

void setInternalObject(ScriptObject* object, InternalMember member, ScriptObject* value) {
    // A null object is stored as Null rather than left out, so the member exists. For the
    // prototype both forms end the chain, but nearestInternal would stop at a Null member.
    setInternalMember(object, member, value ? Value::makeObject(value) : Value::make(ValueKind::Null));
}

void setInternalPointer(ScriptObject* object, InternalMember member, void* pointer) {
    setInternalMember(object, member, Value::makePointer(pointer));
}

void setInternalReal(ScriptObject* object, InternalMember member, double value) {
    setInternalMember(object, member, Value::makeReal(value));
}

void setInternalString(ScriptObject* object, InternalMember member, const char* text) {
    Value v = Value::make(ValueKind::Undefined);
    // The local string holds its own reference and setInternalMember stores a copy, so the local
    // one is released at the end. Null text becomes the empty string.
    v.initString(text ? text : "");
    setInternalMember(object, member, v);
    v.release();
}

ScriptObject* prototypeOf(const ScriptObject* object) {
    // Null, a missing member and any other kind all give nullptr, which is what ends each chain
    // walk.
    const Value* v = internalMember(object, InternalMember::Prototype);
    return v && v->is(ValueKind::Object) ? v->obj : nullptr;
}

const char* classOf(const ScriptObject* object) {
    const Value* v = internalMember(object, InternalMember::Class);
    return v && v->is(ValueKind::String) ? v->stringText() : nullptr;
}

bool hasClass(const ScriptObject* object, const char* classText) {
    const char* text = classOf(object);
    return text && std::strcmp(text, classText) == 0;
}

bool isCallableObject(const ScriptObject* object) {
    // Either a script code pointer or a native function makes an object callable. Only its own
    // members count, so inheriting from a function is not enough.
    for (InternalMember m : {InternalMember::Code, InternalMember::NativeCall}) {
        const Value* v = internalMember(object, m);
        if (v && v->is(ValueKind::Pointer) && v->ptr) return true;
    }
    return false;
}

bool isExtensibleObject(const ScriptObject* object) {
    int32_t steps = 0;
    for (const ScriptObject* o = object; o && steps < ChainLimit; o = prototypeOf(o), ++steps) {
        // The nearest [[Extensible]] member on the chain decides, so an object without its own
        // follows its prototype. 1.0 gives true, 0.0 and NaN give false, and a member that is not
        // Real counts as extensible.
        if (const Value* v = internalMember(o, InternalMember::Extensible)) {
            return !(v->is(ValueKind::Real) && !(v->real > 0.0));
        }
    }
    return true;
}

// ---------------------------------------------------------------- objects

ScriptObject* makePlainObject() {
    ScriptObject* object = newScriptObject(uint32_t(instanceVariableCount), ValueKind::Unset, false);
    // The map must exist before members can be added, since storeMember refuses a new name on an
    // object without one.
    if (!object->namedProperties) object->namedProperties = new VariableMap();
    setInternalObject(object, InternalMember::Prototype, StandardPrototypes.object);
    setInternalString(object, InternalMember::Class, ObjectClassText);
    setInternalReal(object, InternalMember::Extensible, 1.0);
    // The hooks are stored on the object itself, so nearestInternal finds them at its first step,
    // and an object that inherits from this one without hooks of its own uses them too.
    setInternalPointer(object, InternalMember::GetOwnProperty, reinterpret_cast<void*>(&defaultGetOwnProperty));
    setInternalPointer(object, InternalMember::Delete, reinterpret_cast<void*>(&deleteProperty));
    setInternalPointer(object, InternalMember::DefineOwnProperty, reinterpret_cast<void*>(&defineOwnProperty));
    return object;
}

void newPlainObject(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    if (!result) return;
    // The result cell may still hold an earlier value, whose reference has to go before the
    // bitwise assignment.
    result->release();
    *result = Value::makeObject(makePlainObject());
}

// ---------------------------------------------------------------- own properties and the chain

ValueKind defaultGetOwnProperty(ScriptObject* object, Value& out, const char* name) {
    // setRaw overwrites without releasing, so out must hold no reference on entry. The other
    // readers below share this precondition.
    out.setRaw(ValueKind::Unset);
    if (!object) return ValueKind::Unset;
    // A node that holds Unset is skipped, and the name may still be found as a slot.
    if (VariableNode* node = namedNode(object, name); node && !node->value.is(ValueKind::Unset)) {
        copyValue(out, node->value);
        return out.kind();
    }
    // An object without numbered cells has no slot member to look for (the name lookup is a table walk).
    if (!object->slots && (!object->variables || object->variables->count() == 0) &&
        object->defaultKind == ValueKind::Unset)
        return ValueKind::Unset;
    const int32_t slot = slotOfName(object, name);
    if (slot < 0) return ValueKind::Unset;
    if (Value* cell = existingSlot(object, slot)) {
        copyValue(out, *cell);
    } else {
        out.setRaw(object->defaultKind);  // a slot not made yet reads as the default kind
    }
    return out.kind();
}

// Asks the nearest hook on the chain, but always about this object, so an array-like object can
// answer for its elements while ordinary ones use the default.
ValueKind getOwnPropertyViaHook(ScriptObject* object, Value& out, const char* name) {
    out.setRaw(ValueKind::Unset);
    if (!object) return ValueKind::Unset;
    const Value* member = nearestInternal(object, InternalMember::GetOwnProperty);
    // An object with no hook anywhere on its chain still has its own members.
    if (!member) return defaultGetOwnProperty(object, out, name);
    OwnGetHook hook = hookOf<OwnGetHook>(member);
    // A hook member that is present but unusable makes the object appear to have no such member;
    // the default applies only when the chain has no hook member.
    if (!hook) return ValueKind::Unset;
    return hook(object, out, name ? name : "");
}

ValueKind findPropertyInChain(ScriptObject* object, Value& out, const char* name) {
    out.setRaw(ValueKind::Unset);
    int32_t steps = 0;
    for (ScriptObject* o = object; o && steps < ChainLimit; o = prototypeOf(o), ++steps) {
        // A member that holds undefined stops the walk and hides one of the same name further up,
        // because only Unset counts as not found.
        if (getOwnPropertyViaHook(o, out, name) != ValueKind::Unset) return out.kind();
    }
    return ValueKind::Unset;
}

bool hasProperty(ScriptObject* object, const char* name) {
    // The lookup copies the member into found, so the copy must be released even though only its
    // presence matters. Accessors are not run.
    Value found;
    const bool has = findPropertyInChain(object, found, name) != ValueKind::Unset;
    found.release();
    return has;
}

bool isAccessorProperty(const Value& value) {
    // An accessor is an object whose marker identifies it as a getter and setter record. The null
    // test comes first because the marker is read through the pointer.
    return (value.is(ValueKind::Object) || value.is(ValueKind::Accessor)) && value.obj &&
           value.obj->accessorMarker == AccessorRecordMarker;
}

CompletionStatus getProperty(ScriptObject* object, Value& out, const char* name) {
    // A missing member leaves out as Unset with status Normal, so the caller can tell it apart
    // from a member that holds undefined.
    const ValueKind kind = findPropertyInChain(object, out, name);
    if (kind == ValueKind::Unset || kind == ValueKind::Undefined || !isAccessorProperty(out)) {
        return CompletionStatus::Normal;
    }
    // out becomes the getter's result cell, so the record moves to a local that keeps it alive
    // during the call. The getter gets the object the read began at, not the prototype that held
    // the accessor.
    Value record = out;  // the reference moves to record
    out.setRaw(ValueKind::Undefined);
    CompletionStatus status = callGetter(object, out, record);
    record.release();
    return status;
}

bool canPut(ScriptObject* object, const char* name) {
    Value own;
    getOwnPropertyViaHook(object, own, name);
    bool result;
    // An own accessor is writable exactly when its setter slot is filled; its attributes play no
    // part.
    if (isAccessorProperty(own)) {
        const Value* setter = accessorSlot(own.obj, 1);
        result = setter && !isAbsent(*setter);
    } else if (!isAbsent(own)) {
        result = (own.flags & ValueFlags::Writable) != 0;
    } else {
        // With no own member the answer starts as extensible or not. An inherited data member then
        // replaces it with its own Writable bit, so a read-only member on the prototype blocks the
        // assignment. An inherited accessor leaves the answer alone, as putProperty passes it to
        // callSetter.
        result = isExtensibleObject(object);
        if (ScriptObject* proto = prototypeOf(object)) {
            Value inherited;
            findPropertyInChain(proto, inherited, name);
            if (!isAbsent(inherited) && !isAccessorProperty(inherited)) {
                result = (inherited.flags & ValueFlags::Writable) != 0;
            }
            inherited.release();
        }
    }
    own.release();
    return result;
}

// ---------------------------------------------------------------- define

bool sameMemberValue(const Value& x, const Value& y) {
    // Kinds are compared before values and no conversion takes place: Int32 1 and Real 1.0 count
    // as different, though a script may see the same number.
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
        case ValueKind::Real:
            return x.real == y.real;
        case ValueKind::Int32:
            return x.i32 == y.i32;
        case ValueKind::Int64:
            return x.i64 == y.i64;
        case ValueKind::String: {
            const char* a = x.stringText();
            const char* b = y.stringText();
            return std::strcmp(a ? a : "", b ? b : "") == 0;
        }
        case ValueKind::Undefined:
        case ValueKind::Null:
            return true;
        case ValueKind::Object:
            // Objects, accessor records among them, are the same only by identity; two records
            // with equal functions still differ here.
            return x.obj == y.obj;
        default:
            return false;  // arrays, pointers, and every kind above null
    }
}

int32_t defineOwnProperty(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag) {
    if (!object || !name) return refuse(throwFlag);
    Value current;
    // The current member is read through the hook so that array and arguments elements are seen as
    // well. current owns a copy, released at the single exit below.
    getOwnPropertyViaHook(object, current, name);
    int32_t result;
    const uint32_t currentFlags = current.flags & AttributeMask;
    const uint32_t newFlags = descriptor.flags & AttributeMask;
    const bool configurable = (currentFlags & ValueFlags::Configurable) != 0;
    if (isAbsent(current)) {
        // A new member needs an extensible object and takes its attributes straight from the
        // descriptor.
        result = isExtensibleObject(object) ? storeMember(object, name, descriptor) : refuse(throwFlag);
    } else if (descriptor.is(ValueKind::Unset)) {
        // An Unset descriptor asks for no change, so an existing member stays as it is and the
        // call succeeds.
        result = 1;
    } else if (sameMemberValue(current, descriptor) && currentFlags == newFlags) {
        // Nothing would change, so even a fixed member accepts this. The test must come before the
        // refusals below.
        result = 1;
    } else if (!configurable && ((newFlags & ValueFlags::Configurable) ||
                                 ((newFlags & ValueFlags::Enumerable) && !(currentFlags & ValueFlags::Enumerable)))) {
        result = refuse(throwFlag);
    } else if (isAccessorProperty(current) != isAccessorProperty(descriptor)) {
        // Turning a data member into an accessor or back, as ECMAScript allows.
        result = configurable ? storeMember(object, name, descriptor) : refuse(throwFlag);
    } else if (!isAccessorProperty(current)) {
        // Writable is enough to change the value of a fixed data member, and the store may also
        // drop Writable. Once it is gone, another value or a return to Writable is refused.
        if (configurable || (currentFlags & ValueFlags::Writable)) {
            result = storeMember(object, name, descriptor);
        } else if ((newFlags & ValueFlags::Writable) || !sameMemberValue(current, descriptor)) {
            result = refuse(throwFlag);
        } else {
            result = storeMember(object, name, descriptor);
        }
    } else {
        // Redefining an accessor: a fixed one keeps its getter and setter.
        bool same = configurable;
        // A configurable accessor takes any replacement. A fixed one is compared function by
        // function, since sameMemberValue sees only whether the records are identical.
        if (!same) {
            same = true;
            for (int32_t which = 0; which < 2; ++which) {
                const Value* a = accessorSlot(current.obj, which);
                const Value* b = accessorSlot(descriptor.obj, which);
                // A missing slot and an empty one both mean no function, and obj is compared only
                // when both sides have one.
                const bool aNone = !a || isAbsent(*a), bNone = !b || isAbsent(*b);
                if (aNone != bNone || (!aNone && a->obj != b->obj)) same = false;
            }
        }
        result = same ? storeMember(object, name, descriptor) : refuse(throwFlag);
    }
    current.release();
    return result;
}

int32_t defineOwnPropertyViaHook(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag) {
    // The define hook is searched along the chain, and unlike the read hook, a missing or unusable
    // one falls back to defineOwnProperty.
    DefineHook hook = hookOf<DefineHook>(nearestInternal(object, InternalMember::DefineOwnProperty));
    if (!hook) hook = &defineOwnProperty;
    return hook(object, name ? name : "", descriptor, throwFlag);
}

// ---------------------------------------------------------------- delete

bool isDigitName(const char* name, uint64_t& index) {
    // Succeeds for names made of digits alone; index is written only on success. Leading zeros are
    // accepted, so "007" gives 7.
    if (!name || !*name) return false;
    uint64_t n = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        // Sticks at UINT64_MAX instead of wrapping. The limit is 1844674407370955160: ten times
        // that plus 9 still fits, and anything above saturates and stays there. A wrapped value
        // could name a real element, while the saturated one lies beyond any slotCount.
        n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + uint64_t(*p - '0');
    }
    index = n;
    return true;
}

ScriptObject* elementStore(const ScriptObject* object) {
    // Array and Arguments objects keep their elements in a separate object held in slot 1, hence
    // the need for at least two slots. Null means there is no store.
    if (!object || object->slotCount < 2) return nullptr;
    Value* cell = existingSlot(const_cast<ScriptObject*>(object), 1);
    return cell && cell->is(ValueKind::Object) ? cell->obj : nullptr;
}

Value* storeElement(ScriptObject* store, uint64_t index) {
    // The full 64-bit index is checked before it is narrowed. An index from 2147483648 up turns
    // negative in the cast, and slotForStore then returns null. A missing cell below the count is
    // created, even when the caller only reads.
    if (!store || index >= store->slotCount) return nullptr;
    return slotForStore(store, int32_t(index));
}

CompletionStatus deleteProperty(ScriptObject* object, Value& out, const char* name, bool throwFlag) {
    // The answer starts as false and turns true on success, so the early returns need not set it.
    // The assignment does not release what out held.
    out = Value::makeBool(false);
    if (!object || !name) return CompletionStatus::Normal;
    uint64_t index = 0;
    // Elements are handled apart from named members and never reach the Configurable test below.
    if (isDigitName(name, index) && (hasClass(object, ArrayClassText) || hasClass(object, ArgumentsClassText))) {
        ScriptObject* store = elementStore(object);
        if (Value* element = storeElement(store, index)) {
            // The length stays; an Array's element becomes a hole, an Arguments element undefined.
            element->clear();
            if (hasClass(object, ArrayClassText)) element->setRaw(ValueKind::Unset);
            out = Value::makeBool(true);
        }
        return CompletionStatus::Normal;
    }
    Value* cell = nullptr;
    VariableNode* node = namedNode(object, name);
    if (node && !node->value.is(ValueKind::Unset)) {
        cell = &node->value;
    } else {
        // Clearing node records that the cell found, if any, is a slot, which decides how it is
        // removed further down.
        node = nullptr;
        cell = existingSlot(object, slotOfName(object, name));
    }
    if (!cell || cell->is(ValueKind::Unset)) {
        // Deleting a member that does not exist succeeds, as in ECMAScript.
        out = Value::makeBool(true);
        return CompletionStatus::Normal;
    }
    if (!(cell->flags & ValueFlags::Configurable)) {
        if (throwFlag) {
            throwTypeError(RefusedDeleteText);
            return CompletionStatus::Thrown;
        }
        return CompletionStatus::Normal;
    }
    // A named member leaves the map together with its node. A slot is identified by its position
    // and cannot be taken out, so it is emptied to Unset, which lookups treat as missing.
    if (node) {
        object->namedProperties->removeNode(node);
    } else {
        cell->release();
        cell->setRaw(ValueKind::Unset);
    }
    out = Value::makeBool(true);
    return CompletionStatus::Normal;
}

CompletionStatus deletePropertyViaHook(ScriptObject* object, Value& out, const char* name, bool throwFlag) {
    DeleteHook hook = hookOf<DeleteHook>(nearestInternal(object, InternalMember::Delete));
    if (!hook) hook = &deleteProperty;
    return hook(object, out, name ? name : "", throwFlag);
}

// ---------------------------------------------------------------- put

CompletionStatus putProperty(ScriptObject* object, const Value& value, const char* name, bool throwFlag) {
    if (!object || !name) return CompletionStatus::Normal;
    // Refusals are settled before anything is changed. Without throwFlag a refused assignment
    // returns Normal and leaves no trace.
    if (!canPut(object, name)) {
        if (!throwFlag) return CompletionStatus::Normal;
        throwTypeError(RefusedAssignmentText);
        return CompletionStatus::Thrown;
    }
    Value own;
    getOwnPropertyViaHook(object, own, name);
    int32_t defined;
    // Either a new member or an accessor. The search that follows starts at the object itself, so
    // it finds an own accessor as well as an inherited one.
    if (isAbsent(own) || isAccessorProperty(own)) {
        own.release();
        Value found;
        findPropertyInChain(object, found, name);
        if (isAccessorProperty(found)) {
            // The setter runs for the object being assigned to, and its status is the result; no
            // own member is made.
            CompletionStatus status = callSetter(object, value, found);
            found.release();
            return status;
        }
        found.release();
        // A bitwise copy that shares the caller's reference: the store makes its own, so the
        // descriptor is not released. A member made by assignment gets all three attributes.
        Value descriptor = value;
        descriptor.flags = (value.flags & ~AttributeMask) | AttributeMask;
        defined = defineOwnPropertyViaHook(object, name, descriptor, throwFlag);
    } else {
        Value descriptor = value;
        // Assigning to an existing member changes its value but keeps its enumerable, configurable
        // and writable bits.
        descriptor.flags = (value.flags & ~AttributeMask) | (own.flags & AttributeMask);
        own.release();
        // The class decides the route, since elements live in the separate store where the
        // ordinary define path does not look.
        if (hasClass(object, ArgumentsClassText)) {
            argumentsPutElement(object, descriptor, name);
            return unwindingStatus();
        }
        if (hasClass(object, ArrayClassText)) return arrayPut(object, descriptor, name);
        defined = defineOwnPropertyViaHook(object, name, descriptor, throwFlag);
    }
    // The code 2 comes back from the default define only with throwFlag set; a silent refusal
    // gives 0 and falls through to the return below.
    if (defined == 2) {
        throwTypeError(RefusedAssignmentText);
        return CompletionStatus::Thrown;
    }
    return unwindingStatus();
}

// ---------------------------------------------------------------- descriptors

namespace {

// A member of a descriptor object found along its chain (accessors not run); Unset when absent.
ValueKind descriptorField(ScriptObject* object, const char* name, Value& out) {
    return findPropertyInChain(object, out, name);
}

}  // namespace

int32_t toPropertyDescriptor(Value& out, const Value& descriptorObject) {
    // Returns 0 with the member value and its flags in out, or 1 with out undefined. Fields are
    // searched along the chain, so inherited ones count.
    out.setRaw(ValueKind::Undefined);
    if (!descriptorObject.is(ValueKind::Object) || !descriptorObject.obj) return 1;
    ScriptObject* d = descriptorObject.obj;
    bool data = false;
    uint32_t flags = 0;
    Value field;
    if (descriptorField(d, "value", field) != ValueKind::Unset) {
        out.release();
        out = field;  // the reference moves to out
        // out now owns the reference, so field is emptied without a release and can serve the next
        // lookup.
        field.setRaw(ValueKind::Unset);
        data = true;
    }
    static constexpr struct {
        const char* name;
        uint32_t bit;
    } Bits[] = {{"enumerable", ValueFlags::Enumerable},
                {"configurable", ValueFlags::Configurable},
                {"writable", ValueFlags::Writable}};
    // An attribute that is absent gives a clear bit, the same as false. For example, a value of 5
    // with only writable true yields 5 carrying just Writable.
    for (const auto& b : Bits) {
        if (descriptorField(d, b.name, field) != ValueKind::Unset) {
            if (toBoolean(field)) flags |= b.bit;
            // The presence of writable, even when false, marks a data descriptor and so rules out
            // get and set below.
            if (b.bit == ValueFlags::Writable) data = true;
        }
        field.release();
        field.setRaw(ValueKind::Unset);
    }
    ScriptObject* record = nullptr;
    for (int32_t which = 0; which < 2; ++which) {
        if (descriptorField(d, which == 0 ? "get" : "set", field) == ValueKind::Unset) continue;
        const bool callable = isCallable(field);
        // A getter or setter must be callable or explicitly undefined, and cannot be mixed with
        // value or writable: get together with writable false returns 1.
        if ((!callable && !field.is(ValueKind::Undefined)) || data) {
            field.release();
            out.release();
            out.setRaw(ValueKind::Undefined);
            return 1;
        }
        // The record is made for the first accessor field and shared by both. An undefined getter
        // still makes one, so the result remains an accessor with that slot empty.
        if (!record) record = newAccessorRecord();
        if (callable) setAccessorFunction(record, which, field.obj);
        field.release();
        field.setRaw(ValueKind::Unset);
    }
    if (record) {
        out.release();
        out = Value::makeObject(record);
    }
    out.flags = (out.flags & ~AttributeMask) | flags;
    return 0;
}

CompletionStatus fromPropertyDescriptor(Value& out, const Value& member) {
    out.setRaw(ValueKind::Undefined);
    // An absent member, including one that holds undefined, gives undefined instead of a
    // descriptor object.
    if (isAbsent(member)) return CompletionStatus::Normal;
    ScriptObject* d = makePlainObject();
    out = Value::makeObject(d);
    auto define = [d](const char* name, Value v) {
        // The fields of the descriptor object get all three attributes, whatever the attributes of
        // the member they describe.
        v.flags = (v.flags & ~AttributeMask) | AttributeMask;
        defineOwnPropertyViaHook(d, name, v, false);
    };
    if (isAccessorProperty(member)) {
        for (int32_t which = 0; which < 2; ++which) {
            const Value* slot = accessorSlot(member.obj, which);
            // The record holds functions under the Accessor kind; they are handed out as ordinary
            // objects so that scripts can use them. An empty slot becomes undefined, so both get
            // and set are present.
            define(which == 0 ? "get" : "set", slot && slot->is(ValueKind::Accessor) && slot->obj
                                                    ? Value::makeObject(slot->obj)
                                                    : Value::make(ValueKind::Undefined));
        }
    } else {
        define("value", member);
        define("writable", Value::makeBool((member.flags & ValueFlags::Writable) != 0));
    }
    define("enumerable", Value::makeBool((member.flags & ValueFlags::Enumerable) != 0));
    define("configurable", Value::makeBool((member.flags & ValueFlags::Configurable) != 0));
    return CompletionStatus::Normal;
}

int32_t requireObjectArgument(Value& out, const Value& value) {
    // Only an object returns 0 and fills out. Numbers and strings print a warning, undefined and
    // null fail quietly, and other kinds raise a builtin error; out is untouched in all of these.
    switch (value.kind()) {
        case ValueKind::Object:
            copyValue(out, value);
            return 0;
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::String:
            debugOutputStream.print("Warning: a properties list must be an object\n");
            return 1;
        case ValueKind::Undefined:
        case ValueKind::Null:
            return 1;
        default:
            raiseBuiltinError("a properties list must be an object");
            return 1;
    }
}

// ---------------------------------------------------------------- array-like objects

bool readElementOrMember(const Value& objectValue, const Value& key, Value& out) {
    out.setRaw(ValueKind::Undefined);
    if (!objectValue.is(ValueKind::Object) || !objectValue.obj) return false;
    ScriptObject* object = objectValue.obj;
    if (hasClass(object, ArrayClassText)) {
        // NaN stands for a key that is not a number. It fails every comparison below, so such keys
        // take the path by name.
        double d = std::nan("");
        if (key.is(ValueKind::Real)) d = key.real;
        else if (key.is(ValueKind::Int32)) d = key.i32;
        else if (key.is(ValueKind::Int64)) d = double(key.i64);
        // The upper bound is 2^32 - 2, the largest ECMAScript array index. 3.0 reads element 3,
        // while 4294967295 is looked up as a member name.
        if (d >= 0.0 && d <= 4294967294.0 && d == std::floor(d)) {
            Value* element = storeElement(elementStore(object), uint64_t(d));
            // An index past the store returns false; a hole within it returns true. Both leave out
            // undefined, and neither consults the prototype chain.
            if (!element) return false;
            copyValue(out, *element);
            if (out.is(ValueKind::Unset)) out.setRaw(ValueKind::Undefined);
            return true;
        }
        // A number that is no index (1.5, -1, NaN) names the member its text
        // spells, as the write by key stores it.
        Value name;
        if (toString(name, key) != CompletionStatus::Normal) {
            name.release();
            return false;
        }
        const char* text = name.stringText();
        (void)getProperty(object, out, text ? text : "");
        name.release();
        // getProperty leaves Unset when the chain has no such member; out is turned to undefined
        // so that the caller sees one form of missing.
        const bool found = !out.is(ValueKind::Unset);
        if (!found) out.setRaw(ValueKind::Undefined);
        return found;
    }
    // Other objects are searched by key in their own named map alone: prototypes, slots and
    // getters are not consulted here.
    if (!object->namedProperties) return false;
    VariableNode* node = object->namedProperties->findByValue(key);
    if (!node) return false;
    copyValue(out, node->value);
    return true;
}

ValueKind arrayGetOwnProperty(ScriptObject* object, Value& out, const char* name) {
    uint64_t index = 0;
    // Digit names are answered from the element store alone; other names, such as length, go to
    // the ordinary lookup.
    if (!isDigitName(name, index)) return defaultGetOwnProperty(object, out, name);
    // A hole, or an index past the count, is no own member: the chain goes
    // on, and `in`, hasOwnProperty and the generic Array methods see no element.
    out.setRaw(ValueKind::Unset);
    if (Value* element = storeElement(elementStore(object), index)) copyValue(out, *element);
    return out.kind();
}

ValueKind argumentsGetOwnProperty(ScriptObject* object, Value& out, const char* name) {
    uint64_t index = 0;
    Value* element = isDigitName(name, index) ? storeElement(elementStore(object), index) : nullptr;
    // Unlike an array, an index past the store falls back to the ordinary members, which is where
    // argumentsPutElement puts such a value.
    if (!element) return defaultGetOwnProperty(object, out, name);
    copyValue(out, *element);
    return out.kind();
}

void argumentsPutElement(ScriptObject* object, const Value& value, const char* name) {
    uint64_t index = 0;
    Value* element = isDigitName(name, index) ? storeElement(elementStore(object), index) : nullptr;
    if (!element) {
        defineOwnPropertyViaHook(object, name, value, false);
        return;
    }
    // The value carries the attributes that putProperty took from the existing element, so the
    // assignment preserves them.
    storeCell(*element, value, value.flags);
}

void setArrayLength(Value*, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* arguments) {
    // The new length is the first argument. Objects of another class are left unchanged.
    if (!self || argumentCount < 1 || !arguments) return;
    const uint32_t n = getArgUInt32(arguments, 0);
    if (!hasClass(self, ArrayClassText)) return;
    // A length the store cannot hold throws a RangeError and changes nothing.
    (void)setArrayStoreLength(elementStore(self), n);
}

// ---------------------------------------------------------------- object literals

void newObjectLiteral(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments) {
    // Makes the empty object first; the arguments are name and value pairs for the loop below, so
    // none are passed on.
    newPlainObject(result, self, other, 0, nullptr);
    if (!result || !result->is(ValueKind::Object)) return;
    ScriptObject* object = result->obj;
    // Pairs are taken two at a time and a lone last argument is ignored: with five arguments the
    // loop handles indexes 0 and 2, then stops at 4.
    for (int32_t i = 0; arguments && i + 1 < argumentCount; i += 2) {
        Value name;
        // When a name cannot be converted the loop stops, and result keeps the object with the
        // pairs stored so far.
        if (toString(name, arguments[i]) != CompletionStatus::Normal) {
            name.release();
            return;
        }
        const char* text = name.stringText();
        // A repeated name replaces the earlier value, as in ECMAScript.
        storeMember(object, text ? text : "", [&] {
            // The value is a bitwise copy used only to carry the flags; storeCell takes its own
            // reference, so this one is not released. Calling storeMember directly skips the hooks
            // and the attribute checks.
            Value v = arguments[i + 1];
            v.flags = (v.flags & ~AttributeMask) | AttributeMask;
            return v;
        }());
        name.release();
    }
}

// ---------------------------------------------------------------- pair list

void PairList::append(const Value& name, const Value& descriptor) {
    Node* node = new Node;
    // The node keeps its own copies, so the caller still has to release the values it passed in.
    copyValue(node->name, name);
    copyValue(node->descriptor, descriptor);
    node->next = nullptr;
    // The tail pointer makes appending constant in time and preserves the order of the pairs; an
    // empty list sets head as well.
    if (tail) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    ++count;
}

void PairList::clear(int32_t clearMode) {
    for (Node* node = head; node;) {
        Node* next = node->next;
        // Modes 1 and 3 release the values held by the nodes. In other modes those references are
        // not released, so they must be accounted for elsewhere.
        if (clearMode == 1 || clearMode == 3) {
            node->name.release();
            node->descriptor.release();
        }
        delete node;  // every mode frees the nodes: forgetting them would leak
        node = next;
    }
    head = tail = nullptr;
    count = 0;
}

// ---------------------------------------------------------------- set-up

void installObjectPropertyHooks() {
    // This variant turns a missing member into undefined, while getMember below leaves it Unset so
    // that its caller can tell the difference.
    objectModelHooks.getProperty = [](ScriptObject* object, const char* name, Value& out) {
        CompletionStatus status = getProperty(object, out, name);
        if (out.is(ValueKind::Unset)) out.setRaw(ValueKind::Undefined);
        return status;
    };
    objectModelHooks.getMember = [](ScriptObject* object, const char* name, Value& out) {
        return getProperty(object, out, name);
    };
    objectModelHooks.isExtensible = &isExtensibleObject;
    objectModelHooks.hasPropertyInChain = &hasProperty;
    objectModelHooks.isCallableObject = [](ScriptObject* object) { return isCallableObject(object); };
    objectModelHooks.objectClassText = [](ScriptObject* object) { return classOf(object); };
    stackHandlerHooks.canPut = &canPut;
    // Puts and deletes that arrive through these hooks pass false for throwFlag, so a refused one
    // raises no TypeError here.
    stackHandlerHooks.putProperty = [](ScriptObject* object, const char* name, Value& value) {
        return putProperty(object, value, name, false);
    };
    stackHandlerHooks.deleteProperty = [](ScriptObject* object, const char* name, Value& out) {
        return deletePropertyViaHook(object, out, name, false);
    };
    stackHandlerHooks.readArrayElement = [](ScriptObject* object, const Value& key, Value& out) {
        // Whether the element was found is dropped: out is undefined for a missing one, and the
        // status is Normal.
        readElementOrMember(Value::makeObject(object), key, out);
        return CompletionStatus::Normal;
    };
    installAccessorHooks();
}

void defineMemberWithFlags(ScriptObject* object, const char* name, Value value, uint32_t flags) {
    // Takes over the caller's reference: the define step stores a copy and the argument is
    // released afterwards, even if the define was refused. The default define is called directly,
    // past any hook on the object.
    value.flags = flags;
    defineOwnProperty(object, name, value, false);
    value.release();
}

void storeNativeResult(Value* result, Value value) {
    // value is handed over with its reference, so it is either moved into result or, when nobody
    // wants the result, released here. Callers must not release it again.
    if (!result) {
        value.release();
        return;
    }
    result->release();
    *result = value;
}
