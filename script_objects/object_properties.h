#pragma once
// Members of object-model objects: internal members, the three own-property
// hooks and their lookup along the prototype chain, [[Get]], [[Put]],
// [[CanPut]], define and delete, descriptors, the element store of array-like
// objects, object literals and the pair list.
//
// Out values: every Value an operation writes into an out argument holds its
// own references; the caller releases it. Out arguments arrive released (or
// never initialised) and are overwritten.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/object_hooks.h"
#include "vm/value.h"

struct ScriptObject;

// ---------------------------------------------------------------- internal members

// The internal members. They live in the named-property map under keys of
// their own kind (vm/variable_map.h), so no script name, id or key reaches
// them: a script's "[[Class]]" is an ordinary member.
enum class InternalMember : int32_t {
    Prototype,
    Class,
    Extensible,
    PrimitiveValue,
    GetOwnProperty,
    Delete,
    DefineOwnProperty,
    Code,
    BoundSelf,
    NativeCall,
    NativeAccessor,
    HasInstance,
    Construct,
    Scope,
    FormalParameters,
    Count
};

// "[[Prototype]]" and so on: the names the debugger lists them under.
const char* internalMemberName(InternalMember member);
// The number of an internal member's name, or -1.
int32_t internalMemberByName(const char* name);

// The object's own internal member, or null when it has none.
Value* internalMember(const ScriptObject* object, InternalMember member);
// Sets an own internal member (a copy with references taken), whether or not the object is extensible.
void setInternalMember(ScriptObject* object, InternalMember member, const Value& value, uint32_t flags = 0);
// An Object reference, or Null for a null object.
void setInternalObject(ScriptObject* object, InternalMember member, ScriptObject* value);
void setInternalPointer(ScriptObject* object, InternalMember member, void* pointer);
void setInternalReal(ScriptObject* object, InternalMember member, double value);
void setInternalString(ScriptObject* object, InternalMember member, const char* text);

// The object [[Prototype]] names; null when missing, null or not an object.
ScriptObject* prototypeOf(const ScriptObject* object);
// The [[Class]] text, or null.
const char* classOf(const ScriptObject* object);
bool hasClass(const ScriptObject* object, const char* classText);
// Has [[Code]] or [[NativeCall]] holding a pointer.
bool isCallableObject(const ScriptObject* object);
// [[Extensible]] along the prototype chain: false only when it holds a real that is not above 0.
bool isExtensibleObject(const ScriptObject* object);

// The class texts of the standard objects.
extern const char* const ObjectClassText;
extern const char* const FunctionClassText;
extern const char* const ArrayClassText;
extern const char* const ArgumentsClassText;
extern const char* const ErrorClassText;
extern const char* const BooleanClassText;
extern const char* const NumberClassText;
extern const char* const StringClassText;

// The standard prototypes, set by the builders of the standard objects; null until built.
struct StandardPrototypesRecord {
    ScriptObject* object = nullptr;
    ScriptObject* function = nullptr;
    ScriptObject* array = nullptr;
    ScriptObject* string = nullptr;
    ScriptObject* boolean = nullptr;
    ScriptObject* number = nullptr;
    ScriptObject* date = nullptr;
    ScriptObject* regExp = nullptr;
    ScriptObject* errors[7] = {};
};
extern StandardPrototypesRecord StandardPrototypes;

// ---------------------------------------------------------------- hooks

// own-get: out receives the own member (Unset when none); returns its kind.
using OwnGetHook = ValueKind (*)(ScriptObject* object, Value& out, const char* name);
// delete: out becomes a Bool; Thrown when a TypeError was thrown.
using DeleteHook = CompletionStatus (*)(ScriptObject* object, Value& out, const char* name, bool throwFlag);
// define: 1 done, 0 refused, 2 refused with the throw flag set (the caller throws).
using DefineHook = int32_t (*)(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag);

// ---------------------------------------------------------------- objects and properties

// A new plain object: [[Prototype]] Object.prototype (null before it exists),
// [[Class]] Object, [[Extensible]] 1 and the three default hooks.
ScriptObject* makePlainObject();
// The same in the built-in call form (also the [[Construct]] of native constructors).
void newPlainObject(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);

ValueKind getOwnPropertyViaHook(ScriptObject* object, Value& out, const char* name);
ValueKind findPropertyInChain(ScriptObject* object, Value& out, const char* name);
bool hasProperty(ScriptObject* object, const char* name);
// [[Get]]: the member along the chain with accessors run (getter's this: object). Unset when absent.
CompletionStatus getProperty(ScriptObject* object, Value& out, const char* name);
bool canPut(ScriptObject* object, const char* name);
int32_t defineOwnPropertyViaHook(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag);
// The nearest delete hook along the chain (deleteProperty when none).
CompletionStatus deletePropertyViaHook(ScriptObject* object, Value& out, const char* name, bool throwFlag);
// [[Put]]; throws TypeError when refused with the throw flag set.
CompletionStatus putProperty(ScriptObject* object, const Value& value, const char* name, bool throwFlag);

ValueKind defaultGetOwnProperty(ScriptObject* object, Value& out, const char* name);
int32_t defineOwnProperty(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag);
CompletionStatus deleteProperty(ScriptObject* object, Value& out, const char* name, bool throwFlag);
// Defines an own member with the given flags and gives up the caller's reference to value.
void defineMemberWithFlags(ScriptObject* object, const char* name, Value value, uint32_t flags);
// Stores a native function's result, releasing the old one; with no result slot the value is released.
void storeNativeResult(Value* result, Value value);

bool sameMemberValue(const Value& x, const Value& y);
// A value of kind Object (or Accessor) pointing at an accessor record.
bool isAccessorProperty(const Value& value);

// 0 done, 1 malformed (the caller throws the TypeError).
int32_t toPropertyDescriptor(Value& out, const Value& descriptorObject);
CompletionStatus fromPropertyDescriptor(Value& out, const Value& member);

// 0 when the value is an object (copied into out with a reference), else 1.
int32_t requireObjectArgument(Value& out, const Value& value);
// isExcludedBuiltinName, the list of global built-in variable names, is in
// script_objects/global_builtin_names.h.

// ---------------------------------------------------------------- array-like objects

// A non-empty name made only of decimal digits; its value (saturating) in index.
bool isDigitName(const char* name, uint64_t& index);
// The element store of an Array or Arguments object (numbered slot 1), or null.
ScriptObject* elementStore(const ScriptObject* object);
// Element i of a store: its cell, or null outside the count.
Value* storeElement(ScriptObject* store, uint64_t index);
ValueKind arrayGetOwnProperty(ScriptObject* object, Value& out, const char* name);
ValueKind argumentsGetOwnProperty(ScriptObject* object, Value& out, const char* name);
void argumentsPutElement(ScriptObject* object, const Value& value, const char* name);
// Element or member by a key value; true when out was written from one.
bool readElementOrMember(const Value& objectValue, const Value& key, Value& out);
// The native setter of an Array's length (built-in call form).
void setArrayLength(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);

// The compiled object literal: pairs of (name text, value), later names replacing earlier ones.
void newObjectLiteral(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments);

// ---------------------------------------------------------------- pair list

// Name and descriptor pairs in order, for defining several properties at once.
struct PairList {
    struct Node {
        Value name;
        Value descriptor;
        Node* next;
    };
    Node* head = nullptr;
    Node* tail = nullptr;
    int32_t count = 0;
    int32_t mode = 3;  // 1 or 3: release both values; 2: free only; other: forget

    PairList() = default;
    explicit PairList(int32_t ownership) : mode(ownership) {}
    PairList(const PairList&) = delete;
    PairList& operator=(const PairList&) = delete;
    ~PairList() { clear(mode); }

    // Appends copies of both values (references taken).
    void append(const Value& name, const Value& descriptor);
    void clear(int32_t clearMode);
};

// ---------------------------------------------------------------- set-up

// Fills the hook tables of the VM and the conversions with these operations.
void installObjectPropertyHooks();
