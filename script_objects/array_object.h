#pragma once
// Array objects: the dense element store and its growth, element and member
// assignment, the Array constructor and prototype with their methods, the
// compiler helpers of array literals, and the RegExp stub.
//
// An element store holds at most MaximumStoreSlots elements (its bytes fit in
// 32 bits); every growth a script asks beyond that, or one the allocator
// refuses, throws a RangeError and changes nothing.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/value.h"

struct ScriptObject;

constexpr uint64_t MaximumStoreBytes = 0xFFFFFFFFull;
constexpr uint64_t MaximumStoreSlots = MaximumStoreBytes / sizeof(Value);
// The largest array index (the largest length is one more).
constexpr uint32_t MaximumArrayIndex = 0xFFFFFFFEu;

#define PLAYFORM_NATIVE(name) \
    void name(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments)

// A new Array object with count holes; null after a RangeError (too large or no memory).
ScriptObject* makeArrayObject(uint64_t count);
// The same in the built-in call form: the argument count is the element count.
PLAYFORM_NATIVE(newArrayObject);
// The length accessor's getter: the element count of an Array, else 0.
PLAYFORM_NATIVE(arrayLengthGetter);

// Stores a copy of value at index (flags 7), growing the store; the slots
// between the old count and index become undefined. False after a RangeError.
bool setArrayElement(ScriptObject* store, uint32_t index, const Value& value);
// Sets the store's count to n: elements past n are released, added ones are
// undefined. False after a RangeError.
bool setArrayStoreLength(ScriptObject* store, uint32_t n);
// An Array with a store and an index key: setArrayElement; any other key is
// defined as the member named by its text. False after a RangeError.
bool setElementOrMember(const Value& objectValue, const Value& key, const Value& value);
// The define hook of Array objects: a decimal name (the empty name too) is an element.
int32_t arrayDefineOwnProperty(ScriptObject* object, const char* name, const Value& descriptor, bool throwFlag);
// The Array branch of [[Put]].
CompletionStatus arrayPut(ScriptObject* object, const Value& value, const char* name);
int32_t defineOwnPropertyViaHookIndirect(ScriptObject* object, const char* const* name, const Value& value,
                                         bool throwFlag);

PLAYFORM_NATIVE(arrayConstruct);
PLAYFORM_NATIVE(arrayIsArray);
// Compiler helpers: an Array of the arguments (flags 7), and a VM array of them.
PLAYFORM_NATIVE(arrayLiteral);
PLAYFORM_NATIVE(vmArrayLiteral);

// Sort comparisons give -1, 0 or 1, or a failure code: -4 thrown, -5 failed.
using SortCompare = int32_t (*)(void* context, const Value& a, const Value& b);
int32_t sortFailureCode(CompletionStatus status);
int32_t defaultSortCompare(void* context, const Value& a, const Value& b);
// Sorts values[first..last] in place (not stable; equal runs in one pass); 0, or the compare's failure code.
int32_t quickSortValues(Value* values, int64_t first, int64_t last, void* context, SortCompare compare);
// quickSortValues' code when the interrupt word stopped it (base/interrupt.h).
constexpr int32_t SortInterrupted = -6;
void swapValues(Value* values, int64_t i, int64_t j);

// Array.prototype with its methods and the Array constructor (a step of the standard objects).
void buildArrayConstructor();
// RegExp: a constructor and prototype whose every use throws a ReferenceError.
void buildRegExpStub();

#undef PLAYFORM_NATIVE
