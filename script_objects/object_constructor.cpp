/*
 * Implements the native functions behind Object.prototype, the Object constructor and its statics,
 * and installs them in the global object. Each native takes the same parameter list, hands its
 * answer to storeNativeResult, and on failure returns without storing anything, leaving the
 * exception in ExceptionState. Calls that list or alter members first take a snapshot of names
 * through ownNames, then read and redefine members through the own-property hooks, so attributes
 * travel in the flags of a Value. buildObjectConstructor runs once Function.prototype may already
 * exist and joins the two prototypes itself.
 */
#include "script_objects/object_constructor.h"

#include <string>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/function_object.h"
#include "script_objects/global_functions.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "vm/conversions.h"
#include "vm/object_hooks.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

// Without the Enumerable bit, members defined with these flags stay out of enumeration with filter
// 1, so objectKeys does not list the built-in methods.
constexpr uint32_t Hidden = ValueFlags::Configurable | ValueFlags::Writable;  // 6
constexpr uint32_t AllAttributes = ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable;
// Prototype chains longer than this are taken to loop.
constexpr int32_t ChainLimit = 1000;

// Shared by nearly all the natives here, so a bad target, a malformed descriptor and a refused
// define give the same message.
const char* const InvalidArgumentText = "the Object function was given an invalid argument";
const char* const DescriptorNameText = "the property name cannot be converted to text";

// Keeps the signature equal to what the method tables expect; maybe_unused is there because few
// natives read all five parameters. It is undefined again after the tables.
#define PLAYFORM_NATIVE(name)                                                                              \
    void name([[maybe_unused]] Value* result, [[maybe_unused]] ScriptObject* self,                            \
              [[maybe_unused]] ScriptObject* other, [[maybe_unused]] int32_t argumentCount,                   \
              [[maybe_unused]] Value* arguments)

// Argument n, or undefined when fewer were passed.
Value argument(int32_t argumentCount, Value* arguments, int32_t n) {
    // The pointer is tested as well as the count, so a null argument array reads as undefined.
    // Callers use the returned Value without releasing it.
    return argumentCount > n && arguments ? arguments[n] : Value::make(ValueKind::Undefined);
}

// The object of argument 0, or null after throwing the shared TypeError.
ScriptObject* objectArgument(int32_t argumentCount, Value* arguments) {
    // An Object value can hold a null pointer, so the kind alone is not enough. A caller that gets
    // null must return at once, since the TypeError is already raised.
    if (argumentCount >= 1 && arguments && arguments[0].is(ValueKind::Object) && arguments[0].obj) {
        return arguments[0].obj;
    }
    throwTypeError(InvalidArgumentText);
    return nullptr;
}

// The names of an object's own members in enumeration order (filter 1: enumerable only).
std::vector<std::string> ownNames(ScriptObject* object, uint32_t filter) {
    // Names are copied into strings before the caller acts on them, so redefining members or
    // running a getter later cannot disturb a live enumerator.
    std::vector<std::string> names;
    PropertyEnumerator enumerator(object, filter);
    Value name;
    while (enumerator.next(name)) {
        // A name without text is kept as an empty string, because building a std::string from a
        // null pointer is undefined behaviour.
        names.emplace_back(name.stringText() ? name.stringText() : "");
        name.release();
    }
    name.release();
    return names;
}

bool isAbsentMember(const Value& member) { return member.is(ValueKind::Unset); }

// A define with the throw flag: true when it was done; a refusal throws the shared
// TypeError unless an exception is already on its way.
bool defineOrThrow(ScriptObject* object, const char* name, const Value& descriptor) {
    // A return of 1 is the one success value. The hook gets the throw flag and may have raised its
    // own exception, so the shared TypeError is added just when none is pending or unwinding;
    // otherwise it would replace the more precise error.
    const int32_t done = defineOwnPropertyViaHook(object, name, descriptor, true);
    if (done == 1) return true;
    if (!ExceptionState.exceptionPending && !ExceptionState.exceptionUnwinding) throwTypeError(InvalidArgumentText);
    return false;
}

bool exceptionOnItsWay() { return ExceptionState.exceptionPending || ExceptionState.exceptionUnwinding; }

// Defines the enumerable own members of list on object as descriptors; every
// descriptor is checked before anything is defined. False after a throw.
bool definePropertiesFrom(ScriptObject* object, const Value& listValue) {
    Value listObject;
    listObject.setRaw(ValueKind::Undefined);
    if (requireObjectArgument(listObject, listValue) != 0) {
        throwTypeError(InvalidArgumentText);
        return false;
    }
    ScriptObject* list = listObject.obj;
    // Two passes keep a bad descriptor from leaving the object half changed: if the third of three
    // is malformed, none is defined. The second pass has no such undo: if the define of the second
    // is refused, the first stays and the third is not tried.
    PairList pending;
    for (const std::string& name : ownNames(list, 1)) {
        Value member;
        if (getProperty(list, member, name.c_str()) == CompletionStatus::Thrown) {
            member.release();
            listObject.release();
            return false;
        }
        // The names were listed before the reads, so a member can be gone by its turn, for example
        // when an earlier getter removed it. It is skipped rather than treated as malformed.
        if (member.is(ValueKind::Unset)) continue;
        Value descriptor;
        const int32_t malformed = toPropertyDescriptor(descriptor, member);
        member.release();
        if (malformed) {
            descriptor.release();
            listObject.release();
            // Reading the descriptor's fields can itself throw; that exception is kept and the
            // shared one is used for a plain refusal.
            if (!exceptionOnItsWay()) throwTypeError(InvalidArgumentText);
            return false;
        }
        Value nameValue = Value::make(ValueKind::Undefined);
        nameValue.initString(name.c_str());
        // The second loop reads these pairs after the locals below are released, so it relies on
        // the list holding its own references.
        pending.append(nameValue, descriptor);
        nameValue.release();
        descriptor.release();
    }
    listObject.release();
    for (PairList::Node* node = pending.head; node; node = node->next) {
        if (!defineOrThrow(object, node->name.stringText(), node->descriptor)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- Object.prototype

PLAYFORM_NATIVE(objectPrototypeToString) {
    const char* classText = self ? classOf(self) : nullptr;
    // Two fallbacks apply: an object with no class text uses ObjectClassText, and a missing self
    // gives "[object Undefined]".
    std::string text = std::string("[object ") + (classText ? classText : self ? ObjectClassText : "Undefined") + "]";
    Value v = Value::make(ValueKind::Undefined);
    v.initString(text.c_str());
    storeNativeResult(result, v);
}

PLAYFORM_NATIVE(objectPrototypeToLocaleString) {
    Value method;
    // The lookup follows the prototype chain, so an object with its own toString has that one
    // called instead of the built-in.
    findPropertyInChain(self, method, "toString");
    if (!isCallable(method)) {
        method.release();
        throwTypeError("toLocaleString found no callable toString");
        return;
    }
    Value out = Value::make(ValueKind::Undefined);
    CompletionStatus status = callFunctionObject(Value::makeObject(self), out, method.obj, 0, nullptr);
    // Released after the call and not before, because method.obj is the function being run.
    method.release();
    if (status == CompletionStatus::Thrown) {
        out.release();
        return;
    }
    storeNativeResult(result, out);
}

PLAYFORM_NATIVE(objectPrototypeValueOf) { storeNativeResult(result, self ? Value::makeObject(self) : Value::make(ValueKind::Undefined)); }

PLAYFORM_NATIVE(objectPrototypeIsPrototypeOf) {
    const Value v = argument(argumentCount, arguments, 0);
    bool found = false;
    if (v.is(ValueKind::Object) && v.obj && self) {
        int32_t steps = 0;
        // The walk starts at the argument's prototype, so an object is not reported as its own
        // prototype. At most 1000 links are compared; a looping chain then ends with false instead
        // of hanging. A non-object argument gives false without a throw.
        for (ScriptObject* p = prototypeOf(v.obj); p && steps < ChainLimit; p = prototypeOf(p), ++steps) {
            if (p == self) {
                found = true;
                break;
            }
        }
    }
    storeNativeResult(result, Value::makeBool(found));
}

// ---------------------------------------------------------------- the constructor

PLAYFORM_NATIVE(objectCall) {
    // A missing argument reads as undefined and so joins null in the plain-object case at the end.
    // Other values must come out of the conversion as an object, or the call throws.
    const Value v = argument(argumentCount, arguments, 0);
    if (!v.is(ValueKind::Undefined) && !v.is(ValueKind::Null) && !v.is(ValueKind::Unset)) {
        Value out = Value::make(ValueKind::Undefined);
        if (toObjectForConstructor(out, self, other, argumentCount, arguments) == 0 && out.is(ValueKind::Object)) {
            storeNativeResult(result, out);
            return;
        }
        out.release();
        throwTypeError(InvalidArgumentText);
        return;
    }
    storeNativeResult(result, Value::makeObject(makePlainObject()));
}

PLAYFORM_NATIVE(objectConstruct) {
    const Value v = argument(argumentCount, arguments, 0);
    // Primitives are wrapped by toObject, while an object comes back as itself, not as a copy.
    // Undefined, null and an object reference to nothing leave the switch and get a fresh plain
    // object.
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Int32:
        case ValueKind::Int64:
        case ValueKind::String:
        case ValueKind::Bool: {
            Value out = Value::make(ValueKind::Undefined);
            if (toObject(out, v) != CompletionStatus::Normal) {
                out.release();
                if (!exceptionOnItsWay()) throwTypeError(InvalidArgumentText);
                return;
            }
            storeNativeResult(result, out);
            return;
        }
        case ValueKind::Object:
            if (v.obj) {
                storeNativeResult(result, Value::makeObject(v.obj));
                return;
            }
            break;
        default:
            break;
    }
    storeNativeResult(result, Value::makeObject(makePlainObject()));
}

// ---------------------------------------------------------------- statics

PLAYFORM_NATIVE(objectGetPrototypeOf) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    Value out = Value::make(ValueKind::Undefined);
    // Three outcomes: no internal member leaves undefined, a reference to nothing gives null, and
    // anything else is copied out.
    if (const Value* member = internalMember(object, InternalMember::Prototype)) {
        // A reference to nothing reads as null.
        if (member->is(ValueKind::Object) && !member->obj) {
            out = Value::make(ValueKind::Null);
        } else {
            copyValue(out, *member);
            // The copied flags describe the internal slot; clearing them keeps those attributes
            // from travelling with the returned value.
            out.flags = 0;
        }
    }
    storeNativeResult(result, out);
}

PLAYFORM_NATIVE(objectGetOwnPropertyDescriptor) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    Value name = Value::make(ValueKind::Undefined);
    CompletionStatus status = toString(name, argument(argumentCount, arguments, 1));
    if (status != CompletionStatus::Normal) {
        name.release();
        // Failed means the conversion gave no text and raised nothing, so the error is thrown
        // here; after Thrown the exception is already on its way.
        if (status == CompletionStatus::Failed) throwTypeError(DescriptorNameText);
        return;
    }
    Value member;
    getOwnPropertyViaHook(object, member, name.stringText() ? name.stringText() : "");
    name.release();
    Value out;
    status = fromPropertyDescriptor(out, member);
    member.release();
    if (status == CompletionStatus::Thrown) {
        out.release();
        return;
    }
    storeNativeResult(result, out);
}

// Filter 0 lists hidden members too, for getOwnPropertyNames; filter 1 keeps to enumerable ones,
// for keys. On an object with enumerable "a" and hidden "b", the first gives both and the second
// gives "a".
void ownNamesArray(Value* result, int32_t argumentCount, Value* arguments, uint32_t filter) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    const std::vector<std::string> names = ownNames(object, filter);
    ScriptObject* array = makeArrayObject(names.size());
    if (!array) return;  // the RangeError is on its way
    ScriptObject* store = elementStore(array);
    for (size_t i = 0; i < names.size() && store; ++i) {
        Value text = Value::make(ValueKind::Undefined);
        text.initString(names[i].c_str());
        text.flags = AllAttributes;
        setArrayElement(store, uint32_t(i), text);
        text.release();
    }
    storeNativeResult(result, Value::makeObject(array));
}

PLAYFORM_NATIVE(objectGetOwnPropertyNames) { ownNamesArray(result, argumentCount, arguments, 0); }
PLAYFORM_NATIVE(objectKeys) { ownNamesArray(result, argumentCount, arguments, 1); }

PLAYFORM_NATIVE(objectCreate) {
    const Value proto = argument(argumentCount, arguments, 0);
    // Null is a valid prototype but undefined is not, so calling create without arguments throws.
    if (!(proto.is(ValueKind::Object) && proto.obj) && !proto.is(ValueKind::Null)) {
        throwTypeError(InvalidArgumentText);
        return;
    }
    ScriptObject* object = makePlainObject();
    // Replaces the prototype makePlainObject chose; null is passed on as a null pointer, which
    // ends the chain at this object.
    setInternalObject(object, InternalMember::Prototype, proto.is(ValueKind::Null) ? nullptr : proto.obj);
    // An undefined property list adds nothing, as in ECMAScript.
    if (argumentCount >= 2 && !arguments[1].is(ValueKind::Undefined)) {
        if (!definePropertiesFrom(object, arguments[1])) return;
    }
    storeNativeResult(result, Value::makeObject(object));
}

PLAYFORM_NATIVE(objectDefineProperty) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    Value name = Value::make(ValueKind::Undefined);
    CompletionStatus status = toString(name, argument(argumentCount, arguments, 1));
    if (status != CompletionStatus::Normal) {
        name.release();
        if (status == CompletionStatus::Failed) throwTypeError(InvalidArgumentText);
        return;
    }
    Value descriptor;
    // Name and descriptor are both converted before the object is touched, so a failure in either
    // leaves it unchanged.
    if (toPropertyDescriptor(descriptor, argument(argumentCount, arguments, 2)) != 0) {
        descriptor.release();
        name.release();
        if (!exceptionOnItsWay()) throwTypeError(InvalidArgumentText);
        return;
    }
    const bool done = defineOrThrow(object, name.stringText() ? name.stringText() : "", descriptor);
    descriptor.release();
    name.release();
    if (done) storeNativeResult(result, Value::makeObject(object));
}

PLAYFORM_NATIVE(objectDefineProperties) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    if (!definePropertiesFrom(object, argument(argumentCount, arguments, 1))) return;
    storeNativeResult(result, Value::makeObject(object));
}

// Clears attribute bits of every own member, then makes the object non-extensible.
void restrictMembers(Value* result, int32_t argumentCount, Value* arguments, uint32_t clearedBits) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    // Filter 0 is needed so that hidden members are restricted as well.
    for (const std::string& name : ownNames(object, 0)) {
        Value member;
        getOwnPropertyViaHook(object, member, name.c_str());
        if (isAbsentMember(member)) continue;
        // An accessor member has no writable bit to clear.
        const uint32_t bits = isAccessorProperty(member) ? clearedBits & ~ValueFlags::Writable : clearedBits;
        // The member is read with its value and attributes, trimmed, and defined again as its own
        // descriptor. A data member with flags 6 ends with 0 under freeze and keeps Writable under
        // seal.
        member.flags &= ~bits;
        const bool done = defineOrThrow(object, name.c_str(), member);
        member.release();
        // A refused define stops here: members handled earlier stay restricted, and the object is
        // still extensible because that flag is cleared last.
        if (!done) return;
    }
    setInternalReal(object, InternalMember::Extensible, 0.0);
    storeNativeResult(result, Value::makeObject(object));
}

PLAYFORM_NATIVE(objectSeal) { restrictMembers(result, argumentCount, arguments, ValueFlags::Configurable); }
PLAYFORM_NATIVE(objectFreeze) {
    restrictMembers(result, argumentCount, arguments, ValueFlags::Configurable | ValueFlags::Writable);
}

PLAYFORM_NATIVE(objectPreventExtensions) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    setInternalReal(object, InternalMember::Extensible, 0.0);
    storeNativeResult(result, Value::makeObject(object));
}

// isSealed and isFrozen look at the enumerable own members only.
bool isRestricted(ScriptObject* object, bool frozen) {
    for (const std::string& name : ownNames(object, 1)) {
        Value member;
        getOwnPropertyViaHook(object, member, name.c_str());
        // A configurable member fails both tests. For isFrozen a writable data member fails too,
        // unless its value is undefined. So a member with Enumerable and Writable set passes
        // isSealed but not isFrozen.
        bool open = (member.flags & ValueFlags::Configurable) != 0;
        if (frozen && !open && (member.flags & ValueFlags::Writable) && !member.is(ValueKind::Undefined) &&
            !member.is(ValueKind::Unset) && !isAccessorProperty(member)) {
            open = true;
        }
        member.release();
        if (open) return false;
    }
    // Restricted members are not enough: an empty object gives false until preventExtensions, then
    // true for both tests.
    return !object->isExtensible();
}

PLAYFORM_NATIVE(objectIsSealed) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (object) storeNativeResult(result, Value::makeBool(isRestricted(object, false)));
}

PLAYFORM_NATIVE(objectIsFrozen) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (object) storeNativeResult(result, Value::makeBool(isRestricted(object, true)));
}

PLAYFORM_NATIVE(objectIsExtensible) {
    ScriptObject* object = objectArgument(argumentCount, arguments);
    if (!object) return;
    // An object without its own [[Extensible]] member (an instance, a prototype-slot object) is extensible.
    const Value* member = internalMember(object, InternalMember::Extensible);
    storeNativeResult(result, Value::makeBool(!member || member->real != 0.0));
}

// Each row becomes one native function object in buildObjectConstructor, where length is passed on
// to newNativeFunction; adding a row is enough to install a method.
struct MethodRow {
    const char* name;
    NativeCallEntry entry;
    int32_t length;
};

const MethodRow kPrototypeMethods[] = {
    {"toString", objectPrototypeToString, 0},
    {"toLocaleString", objectPrototypeToLocaleString, 0},
    {"valueOf", objectPrototypeValueOf, 0},
    {"hasOwnProperty", objectHasOwnProperty, 0},
    {"isPrototypeOf", objectPrototypeIsPrototypeOf, 0},
    {"propertyIsEnumerable", objectPropertyIsEnumerable, 0},
};

const MethodRow kStatics[] = {
    {"getPrototypeOf", objectGetPrototypeOf, 1},
    {"getOwnPropertyDescriptor", objectGetOwnPropertyDescriptor, 2},
    {"getOwnPropertyNames", objectGetOwnPropertyNames, 1},
    {"create", objectCreate, 2},
    {"defineProperty", objectDefineProperty, 3},
    {"defineProperties", objectDefineProperties, 2},
    {"seal", objectSeal, 1},
    {"freeze", objectFreeze, 1},
    {"preventExtensions", objectPreventExtensions, 1},
    {"isSealed", objectIsSealed, 1},
    {"isFrozen", objectIsFrozen, 1},
    {"isExtensible", objectIsExtensible, 1},
    {"keys", objectKeys, 1},
};

#undef PLAYFORM_NATIVE

}  // namespace

void buildObjectConstructor() {
    ScriptObject* prototype = makePlainObject();
    // Object.prototype ends the chain, so its own prototype is set to null explicitly.
    setInternalMember(prototype, InternalMember::Prototype, Value::make(ValueKind::Null), Hidden);
    setInternalString(prototype, InternalMember::Class, ObjectClassText);
    setInternalReal(prototype, InternalMember::Extensible, 1.0);

    ScriptObject* constructor = newNativeFunction(objectCall, 1, false);
    defineMemberWithFlags(prototype, "constructor", Value::makeObject(constructor), Hidden);
    for (const MethodRow& row : kPrototypeMethods) {
        defineMemberWithFlags(prototype, row.name, Value::makeObject(newNativeFunction(row.entry, row.length, false)), Hidden);
    }
    // Published before the link below, so that functions built earlier also reach Object.prototype
    // through Function.prototype.
    StandardPrototypes.object = prototype;
    // Function.prototype was built before Object.prototype existed.
    if (StandardPrototypes.function) setInternalObject(StandardPrototypes.function, InternalMember::Prototype, prototype);

    for (const MethodRow& row : kStatics) {
        defineMemberWithFlags(constructor, row.name, Value::makeObject(newNativeFunction(row.entry, row.length, false)), Hidden);
    }
    // Calling Object runs objectCall, while new Object runs objectConstruct through this pointer.
    setInternalPointer(constructor, InternalMember::Construct, reinterpret_cast<void*>(&objectConstruct));
    Value& slot = constructor->variableSlot(0);
    // The slot's old value is released before it is overwritten, and the flags are set last
    // because they belong to the new value.
    slot.release();
    slot = Value::makeObject(prototype);
    slot.flags = Hidden;
    // Flags 0 leave the global binding non-enumerable, non-configurable and non-writable.
    if (GlobalObject) defineMemberWithFlags(GlobalObject, "Object", Value::makeObject(constructor), 0);
}

bool isOwnMemberDeletable(ScriptObject* object, const char* name, bool throwFlag) {
    Value member;
    getOwnPropertyViaHook(object, member, name);
    // Absent members count as deletable, and so do members whose value is undefined, whatever
    // their flags. Nothing is deleted here; the function just answers, and the flags are read
    // before the member is released.
    const bool deletable = member.is(ValueKind::Unset) || member.is(ValueKind::Undefined) ||
                           (member.flags & ValueFlags::Configurable) != 0;
    member.release();
    if (!deletable && throwFlag) throwTypeError("the property cannot be deleted");
    return deletable;
}

bool isOtherKind(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::String:
        case ValueKind::Object:
        case ValueKind::Int32:
        case ValueKind::Int64:
            return false;
        // Bool, Null, Undefined and Unset land here, as would a kind added later without its own
        // case.
        default:
            return true;
    }
}
