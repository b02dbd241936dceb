/*
 * Runtime support that compiled script code calls by name: construction with new, try records,
 * rethrowing, instanceof, accessors and for-in loops. registerCompilerHelpers enters the functions
 * in the builtin registry; they share the native call signature and hand back answers through
 * result. The state they share is the try list of the current frame, ExceptionState, and a table
 * of for-in enumerators. A for-in loop calls start, then next until it gives undefined, then end,
 * which is what frees the table slot.
 */
#include "script_objects/compiler_helpers.h"

#include <memory>
#include <vector>

#include "script_objects/accessor_record.h"
#include "script_objects/array_object.h"
#include "script_objects/error_types.h"
#include "script_objects/function_object.h"
#include "script_objects/global_functions.h"
#include "script_objects/object_properties.h"
#include "script_objects/property_enumerator.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/conversions.h"
#include "vm/exceptions.h"
#include "vm/loop/interpreter.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variables.h"

namespace {

#define HELPER(name) void name(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount, Value* arguments)

// An Object kind with a null pointer is refused too, so callers can use obj without a further
// test.
bool isObject(const Value& v) { return v.is(ValueKind::Object) && v.obj; }

// ---------------------------------------------------------------- enumerator handles

// For-in enumerators live in this table; a script value holds only a handle
// (slot and generation), so a copied or ended handle is an error, never a
// dangling pointer.
struct EnumeratorSlot {
    // Null while the slot is free; enumeratorSlotOf relies on this to refuse handles to such a
    // slot.
    std::unique_ptr<PropertyEnumerator> enumerator;
    uint32_t generation = 1;
};
// Slots are reused but not erased, so a slot number stays in range. A pointer to a slot holds only
// until the next emplace_back, which may move the table.
std::vector<EnumeratorSlot> gEnumerators;
// Numbers of the slots without an enumerator; the one freed last is reused first.
std::vector<uint32_t> gFreeEnumeratorSlots;

Value newEnumeratorHandle(std::unique_ptr<PropertyEnumerator> enumerator) {
    uint32_t slot;
    if (!gFreeEnumeratorSlots.empty()) {
        slot = gFreeEnumeratorSlots.back();
        gFreeEnumeratorSlots.pop_back();
    } else {
        slot = uint32_t(gEnumerators.size());
        gEnumerators.emplace_back();
    }
    gEnumerators[slot].enumerator = std::move(enumerator);
    Value v = Value::make(ValueKind::Enumerator);
    // The generation fills the high 32 bits and the slot number the low 32: slot 3 in generation 2
    // becomes 0x0000000200000003.
    v.i64 = int64_t((uint64_t(gEnumerators[slot].generation) << 32) | slot);
    return v;
}

// The enumerator of a handle, or null when the handle is not a live one.
EnumeratorSlot* enumeratorSlotOf(const Value& v) {
    if (!v.is(ValueKind::Enumerator)) return nullptr;
    const uint64_t bits = uint64_t(v.i64);
    const uint32_t slot = uint32_t(bits & 0xffffffffu);
    const uint32_t generation = uint32_t(bits >> 32);
    // The number comes out of a script value, so it is checked before it indexes the table.
    if (slot >= gEnumerators.size()) return nullptr;
    EnumeratorSlot& s = gEnumerators[slot];
    // A handle made in generation 1 stops matching once endEnumerator has moved the slot to 2,
    // even if a new loop now uses that slot.
    if (!s.enumerator || s.generation != generation) return nullptr;
    return &s;
}

// s must point into gEnumerators, since its number is the distance from the table's start. It must
// also be live: ending a slot twice would put its number on the free list twice and let two loops
// share it.
void endEnumerator(EnumeratorSlot* s) {
    s->enumerator.reset();
    ++s->generation;
    // Generations run from 1, so a wrap past 0xFFFFFFFF skips 0.
    if (s->generation == 0) s->generation = 1;
    gFreeEnumeratorSlots.push_back(uint32_t(s - gEnumerators.data()));
}

// ---------------------------------------------------------------- the helpers

HELPER(raiseHelperError) {
    (void)result, (void)self, (void)other;
    const char* text = argumentCount > 0 && arguments && arguments[0].is(ValueKind::String) && arguments[0].stringText()
                           ? arguments[0].stringText()
                           : "compiled code raised an error";
    // The text goes through "%s" so that percent signs in a script's message are printed and not
    // read as format directives.
    raiseBuiltinError("%s", text);
}

HELPER(helperNew) {
    if (argumentCount < 1 || !arguments) return throwTypeError("new needs a constructor");
    const Value& constructor = arguments[0];
    // Tested ahead of isObject, which would otherwise turn the ReferenceError for an unset
    // variable into a TypeError.
    if (constructor.is(ValueKind::Unset)) return throwReferenceError("new of a variable that is not set");
    if (!isObject(constructor)) return throwTypeError("new of a value that is not an object");
    const Value* construct = internalMember(constructor.obj, InternalMember::Construct);
    if (!construct || !construct->is(ValueKind::Pointer) || !construct->ptr)
        return throwTypeError("new of an object that cannot construct");
    auto entry = reinterpret_cast<NativeCallEntry>(construct->ptr);
    (void)self;
    // The constructor is taken off the front of the arguments and passed as self: new C(5, 6)
    // arrives here with a count of 3, and the entry sees a count of 2 starting at 5.
    entry(result, constructor.obj, other, argumentCount - 1, argumentCount > 1 ? arguments + 1 : nullptr);
}

HELPER(helperDiscard) {
    (void)self, (void)other;
    if (argumentCount > 0 && arguments) {
        arguments[0].release();
        // The caller's slot is left as a plain undefined, so releasing it again later does not
        // give up the same reference twice.
        arguments[0].setRaw(ValueKind::Undefined);
    }
    storeNativeResult(result, Value::make(ValueKind::Undefined));
}

// Gives the address of the list head, not the first record, so that push and pop can replace the
// head. Null when no context or frame is running, and then both do nothing.
TryRecord** currentTryHead() {
    VMContext* context = currentVMContext;
    return context && context->framePointer ? &context->framePointer->tryRecords : nullptr;
}

HELPER(helperTryPush) {
    (void)result, (void)self, (void)other;
    TryRecord** head = currentTryHead();
    if (!head) return;
    // The new record links to the old head, which keeps the innermost try first. An offset that
    // was not given is stored as -1. The list owns the record until helperTryPop deletes it.
    auto* record = new TryRecord{*head, argumentCount > 0 ? getArgInt32(arguments, 0) : -1,
                                 argumentCount > 1 ? getArgInt32(arguments, 1) : -1};
    *head = record;
}

HELPER(helperTryPop) {
    (void)result, (void)self, (void)other, (void)argumentCount, (void)arguments;
    TryRecord** head = currentTryHead();
    if (!head || !*head) return;
    // The head has to move on before the delete, because the next link is read from the record
    // being freed.
    TryRecord* record = *head;
    *head = record->next;
    delete record;
}

HELPER(helperClearException) {
    (void)result, (void)self, (void)other, (void)argumentCount, (void)arguments;
    // Only the pending state is reset; currentException keeps its value.
    ExceptionState.exceptionPending = false;
    ExceptionState.handlerContext = nullptr;
}

HELPER(helperRethrowPending) {
    (void)self, (void)other, (void)argumentCount, (void)arguments;
    // With nothing pending the call leaves result untouched, so code can reach it after normal
    // completion as well as after an exception.
    if (!ExceptionState.exceptionPending) return;
    unwindToHandler();
    if (result) {
        result->release();
        copyValue(*result, ExceptionState.currentException);
    }
}

HELPER(helperInstanceof) {
    (void)self, (void)other;
    if (argumentCount < 2 || !arguments) return throwTypeError("instanceof needs two operands");
    const Value& constructor = arguments[0];
    // The operands come in reverse of the source order: for "v instanceof C", C is argument 0 and
    // v argument 1.
    const Value& value = arguments[1];
    if (constructor.is(ValueKind::Unset) || value.is(ValueKind::Unset))
        return throwReferenceError("instanceof with a variable that is not set");
    if (!isObject(constructor)) return throwTypeError("the right side of instanceof is not an object");
    const Value* own = nullptr;
    // Searches the constructor and then its prototype chain for HasInstance. What is found only
    // proves that the test is possible; hasInstance below still gets the constructor itself.
    for (ScriptObject* o = constructor.obj; o && !own; o = prototypeOf(o)) own = internalMember(o, InternalMember::HasInstance);
    if (!own || !own->is(ValueKind::Pointer) || !own->ptr)
        return throwTypeError("the right side of instanceof is not a function");
    const int32_t answer = hasInstance(constructor.obj, value);
    // An answer of 1 is true and 2 is an error; any other answer reads as false.
    if (answer == 2) return throwTypeError("the prototype of the right side of instanceof is not an object");
    storeNativeResult(result, Value::makeBool(answer == 1));
}

HELPER(helperSelf) {
    (void)other, (void)argumentCount, (void)arguments;
    // A missing object becomes undefined, so scripts do not receive an Object value with a null
    // pointer; helperOther and helperGlobal do the same.
    storeNativeResult(result, self ? Value::makeObject(self) : Value::make(ValueKind::Undefined));
}

HELPER(helperOther) {
    (void)self, (void)argumentCount, (void)arguments;
    storeNativeResult(result, other ? Value::makeObject(other) : Value::make(ValueKind::Undefined));
}

HELPER(helperGlobal) {
    (void)self, (void)other, (void)argumentCount, (void)arguments;
    storeNativeResult(result, GlobalObject ? Value::makeObject(GlobalObject) : Value::make(ValueKind::Undefined));
}

HELPER(helperAccessor) {
    (void)self, (void)other;
    ScriptObject* record = newAccessorRecord();
    // Slot 0 of the record is the getter and slot 1 the setter. With one argument only the setter
    // can be filled; an operand that is missing or not an object leaves its slot as
    // newAccessorRecord made it.
    for (int32_t which = 0; which < 2; ++which) {
        const int32_t argument = which == 0 ? 1 : 0;  // getter from argument 1, setter from argument 0
        if (argument < argumentCount && arguments && isObject(arguments[argument])) {
            Value* slot = &record->slots[which];
            slot->obj = arguments[argument].obj;
            slot->flags = 0;
            slot->kindWord = uint32_t(ValueKind::Accessor);
        }
    }
    storeNativeResult(result, Value::makeObject(record));
}

HELPER(helperForInStart) {
    (void)self, (void)other;
    // Undefined and null give undefined in place of a handle. helperForInEnd accepts that, but
    // helperForInNext raises an error on it, so the loop must test for it before asking for a
    // name.
    if (argumentCount < 1 || !arguments || arguments[0].is(ValueKind::Undefined) || arguments[0].is(ValueKind::Null))
        return storeNativeResult(result, Value::make(ValueKind::Undefined));
    Value object = Value::make(ValueKind::Undefined);
    if (toObject(object, arguments[0]) != CompletionStatus::Normal || !isObject(object)) {
        object.release();
        // toObject may already have thrown; throwing again would put this message in place of the
        // first exception.
        if (!ExceptionState.exceptionUnwinding) throwTypeError("for-in over a value that has no object form");
        return;
    }
    auto enumerator = std::make_unique<PropertyEnumerator>(object.obj, 1u);
    enumerator->walkChain = 1;
    // Released only after the enumerator has been given the object; from then on
    // markLiveEnumerators reports it as reachable.
    object.release();
    storeNativeResult(result, newEnumeratorHandle(std::move(enumerator)));
}

HELPER(helperForInNext) {
    (void)self, (void)other;
    EnumeratorSlot* slot = argumentCount > 0 && arguments ? enumeratorSlotOf(arguments[0]) : nullptr;
    if (!slot) {
        raiseBuiltinError("for-in: the enumerator is not a live one");
        return;
    }
    Value name = Value::make(ValueKind::Undefined);
    // Undefined tells the loop that the names have run out, whatever next left in name. The slot
    // stays live until helperForInEnd is called.
    if (!slot->enumerator->next(name)) {
        name.release();
        name.setRaw(ValueKind::Undefined);
    }
    storeNativeResult(result, name);
}

HELPER(helperForInEnd) {
    (void)result, (void)self, (void)other;
    if (argumentCount < 1 || !arguments || arguments[0].is(ValueKind::Undefined)) return;
    // Ending the same handle twice raises the error below, as the first end changed the slot's
    // generation.
    EnumeratorSlot* slot = enumeratorSlotOf(arguments[0]);
    if (!slot) {
        raiseBuiltinError("for-in: the enumerator is not a live one");
        return;
    }
    endEnumerator(slot);
}

#undef HELPER

}  // namespace

// A slot is either in use or on the free list, so 5 slots with 2 free mean 3 running loops.
size_t liveEnumeratorCount() { return gEnumerators.size() - gFreeEnumeratorSlots.size(); }

// Marks the objects that running for-in loops work on. The handle in a script value holds only
// numbers, so marking from script values cannot reach these objects through it. Linked chain
// enumerators are followed too; free slots have a null enumerator and are passed over.
void markLiveEnumerators(uint8_t* marks, size_t length) {
    for (EnumeratorSlot& s : gEnumerators) {
        for (PropertyEnumerator* e = s.enumerator.get(); e; e = e->chainEnumerator) {
            if (e->object) e->object->markReachable(marks, length);
            if (e->startingObject) e->startingObject->markReachable(marks, length);
        }
    }
}

void registerCompilerHelpers() {
    struct Row {
        const char* name;
        BuiltinFunction function;
        int32_t argumentCount;
        int32_t leastArgumentCount = -1;  // the helpers reading an optional operand take 0
        const char* argumentNames = nullptr;
    };
    // Error, fatal and abort share one function. Some rows list 0 arguments although their helper
    // reads some, as for_in_start does; they depend on AnyNumberOfArguments in the registration
    // below.
    static const Row rows[] = {
        {"compiler_helper_error", raiseHelperError, 1, 0, "message"},
        {"compiler_helper_fatal", raiseHelperError, 1, 0, "message"},
        {"compiler_helper_abort", raiseHelperError, 1, 0, "message"},
        {"compiler_helper_typeof", typeOfValue, 1, 0},
        {"compiler_helper_new", helperNew, 1, -1, "constructor"},
        {"compiler_helper_discard", helperDiscard, 1, 0},
        {"compiler_helper_try_push", helperTryPush, 2, 0, "catch offset, finally offset"},
        {"compiler_helper_try_pop", helperTryPop, 0},
        {"compiler_helper_throw", throwValue, 1, 0},
        {"compiler_helper_clear_exception", helperClearException, 0},
        {"compiler_helper_rethrow_pending", helperRethrowPending, 0},
        {"compiler_helper_make_function", makeScriptFunction, 0},
        {"compiler_helper_instanceof", helperInstanceof, 2, -1, "constructor, value"},
        {"compiler_helper_self", helperSelf, 0},
        {"compiler_helper_other", helperOther, 0},
        {"compiler_helper_global", helperGlobal, 0},
        {"compiler_helper_array_value", vmArrayLiteral, 0},
        {"compiler_helper_array_literal", arrayLiteral, 0},
        {"compiler_helper_object_literal", newObjectLiteral, 0},
        {"compiler_helper_accessor", helperAccessor, 0},
        {"compiler_helper_for_in_start", helperForInStart, 0},
        {"compiler_helper_for_in_next", helperForInNext, 0},
        {"compiler_helper_for_in_end", helperForInEnd, 0},
    };
    // Adding or removing a row means changing this count as well, or the build stops here.
    static_assert(sizeof rows / sizeof rows[0] == 23);
    // The compiler emits these with the operands it has (literals, constructor
    // arguments): no call is refused for giving more.
    for (const Row& row : rows)
        registerBuiltin(row.name, row.function, row.argumentCount, 1, row.argumentNames, row.leastArgumentCount,
                        AnyNumberOfArguments);
}
