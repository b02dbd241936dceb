// Pushes of constants and variables, assignments, duplicates, discards,
// branches and the break slot. With-blocks live in vm/loop/with_blocks.cpp.
#include "vm/loop/stack_handlers.h"

#include <cstring>
#include <string>

#include "base/interrupt.h"
#include "platform/message_pump.h"
#include "vm/instance_scope.h"
#include "vm/loaded_code.h"
#include "vm/loop/member_access.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/variable_map.h"
#include "vm/variable_names.h"
#include "vm/variables.h"

// One counter for all contexts, not part of a single run's state.
uint32_t branchCounter = 0;
StackHandlerHooks stackHandlerHooks;

// The message pump, then the interrupt word. While the word stays set the next
// safe point of every run checks again.
bool pumpAndCheckInterrupt(VMContext* context) {
    platform::runMessagePumpStep();
    // Checked after the pump, so an interrupt raised while messages were handled is seen in the
    // same call.
    if (!interruptPending()) return false;
    if (interruptWord.load(std::memory_order_relaxed) & interrupt_reason::Debugger) {
        // The debugger's pause holds here as at a breakpoint.
        if (stackHandlerHooks.pauseAtSafePoint) {
            stackHandlerHooks.pauseAtSafePoint();
            // Set again in case the pause left another context current.
            currentVMContext = context;
        } else {
            // With no hook to hold the pause the reason is dropped; otherwise it would stay set
            // with nothing here to act on it.
            clearInterrupt(interrupt_reason::Debugger);
        }
    }
    if (!serviceInterrupt()) return false;
    endRun(context);
    branchCounter = BranchPumpMask;
    return true;
}

namespace {

using namespace VMStack;

constexpr uint32_t UnsetKindWord = uint32_t(ValueKind::Unset);
// Flags of a value made from a plain stack item for a store: a fresh member
// is enumerable, configurable and writable.
constexpr uint32_t StoredItemFlags = ValueFlags::Enumerable | ValueFlags::Configurable | ValueFlags::Writable;
// The lowest index that breakOrCheckIndex refuses; it accepts 0 up to one less than this.
constexpr int32_t IndexLimit = ArrayRowStride;

inline uint8_t* stackTop(const VMContext* context) { return context->stackBlock + context->stackSize; }
// The stack grows toward lower addresses, so the bytes from sp up to the end of the block are the
// ones that can hold items. With 40 bytes there a request for 40 passes and one for 41 fails. A
// negative count fails too, which moveItems relies on for its shift.
inline bool fitsBelowTop(const VMContext* context, const uint8_t* sp, int64_t bytes) {
    return bytes >= 0 && stackTop(context) - sp >= bytes;
}

inline bool isUnset(const Value& v) { return v.kind() == ValueKind::Unset; }

const char* codeNameOf(const VMContext* context) { return context->codeName ? context->codeName : "the code"; }

const char* nameOf(const VMContext* context, int32_t scope, int32_t id) {
    // Falls back to a fixed text, so the error messages do not have to format a null name.
    const char* name = variableName(context->codeName, scope, id);
    return name ? name : UnknownVariableName;
}

VariableAccessContext accessOf(const VMContext* context) { return {context->self, context->other, context->locals}; }

// ---------------------------------------------------------------- variable references

struct VariableReference {
    int32_t scope;
    int32_t id;
    int32_t index;
    // Comes from an operand bit; popAssign then takes the Configurable flag off the value of a
    // form 2 store.
    bool clearConfigurable;
    bool scopeFromStack;  // the scope was an item on the stack, not part of the word
    bool element;         // the index was an item on the stack
};

// Member scopes pop their object (and key) from the stack; the bytecode verifier
// counts those pops from a scope in the word only, so a member scope that
// arrives as a stack item is refused rather than popping items it never counted.
bool memberScopeFromStack(const VariableReference& r, VMContext* context);

// Pops the index (when not the whole variable) and the scope (when not in the
// word) of a variable operand; without an operand the word's low 16 bits are
// the scope of the whole variable -1.
inline uint8_t* decodeReference(InstructionWord word, uint8_t* sp, const uint8_t* operand, VariableReference& r) {
    r.index = WholeValueIndex;
    r.clearConfigurable = false;
    r.scopeFromStack = false;
    r.element = false;
    if (!hasOperand(word)) {
        r.scope = immediate16(word);
        r.id = -1;
        return sp;
    }
    uint32_t ref = read<uint32_t>(operand);
    // The index lies above the scope on the stack, so it has to be popped first; swapping the two
    // pops would exchange their values.
    if (!(ref & VariableRef::WholeVariable)) {
        r.index = pop<int32_t>(sp);
        r.element = true;
    }
    r.scopeFromStack = !(ref & VariableRef::ScopeInWord);
    r.scope = r.scopeFromStack ? pop<int32_t>(sp) : int32_t(immediate16(word));
    // Added as unsigned numbers, so that a scope taken from the stack wraps in a defined way
    // instead of overflowing a signed integer.
    if (ref & VariableRef::InstanceRelative) r.scope = int32_t(uint32_t(r.scope) + uint32_t(InstanceIdBase));
    r.id = int32_t(ref & VariableRef::IdMask);
    r.clearConfigurable = (ref & VariableRef::ClearConfigurable) != 0;
    return sp;
}

// Picks the scopes for which pushVariable reports a missing instance before it looks at whether
// the result is unset.
bool isTargetScope(int32_t scope) { return scope >= 0 || scope == ScopeAll || scope < ScopeAlwaysUnset; }

// ---------------------------------------------------------------- errors

uint8_t* failRun(VMContext* context, uint8_t* sp) {
    // Handlers return a stack top even when the run ends, so sp goes back as it stands after the
    // pops done so far.
    endRun(context);
    return sp;
}

bool memberScopeFromStack(const VariableReference& r, VMContext* context) {
    // A scope from the word passes at once, and one from the stack is refused only if it turns out
    // to be a member scope. Callers test this right after decodeReference and before popping an
    // object or key, so nothing uncounted leaves the stack.
    if (!r.scopeFromStack || (r.scope != ScopeObjectMember && r.scope != ScopeObjectMemberByKey)) return false;
    raiseInterpreterError(context, "a member access takes its scope %d from the stack in %s", int(r.scope),
                          context->codeName ? context->codeName : "the code");
    return true;
}

// Names the variable as the game's code wrote it, object.name.
void raiseNotSet(VMContext* context, const char* objectText, const char* name) {
    raiseInterpreterError(context, "variable %s.%s is read before it is set", objectText, name);
}

void raiseArrayIndex(VMContext* context, int32_t scope, const char* name, int32_t id, int32_t index) {
    // The numbers come from the shared fault record, so this must run before another variable
    // access overwrites it.
    raiseInterpreterError(context,
                          "array index [%d,%d] out of range (%d rows, row length %d) for variable %d.%s (id %d, index %d)",
                          int(ArrayIndexFault.row), int(ArrayIndexFault.column), int(ArrayIndexFault.rowCount),
                          int(ArrayIndexFault.elementCount), int(scope), name, int(id), int(index));
}

// The target a not-set or not-found report names: the scope, or self's id for scope -1.
int32_t reportedTarget(const VMContext* context, int32_t scope) {
    if (scope == ScopeSelf && context->self && context->self->isInstance && instanceScopeHooks.instanceId) {
        return instanceScopeHooks.instanceId(context->self);
    }
    return scope;
}

// ---------------------------------------------------------------- constants

uint8_t* missingOperand(InstructionWord word, uint8_t* sp, VMContext* context) {
    raiseInterpreterError(context, "instruction %08X at offset %d lacks its operand", unsigned(word),
                          int(context->instructionOffset));
    return failRun(context, sp);
}

uint8_t* pushStringCopy(uint8_t* sp, const char* text) {
    // Null text gives a null record, so one string item is pushed either way and the stack shape
    // does not depend on the text.
    RefString* record = text ? RefString::create(text) : nullptr;
    return pushString(sp, record);
}

// ---------------------------------------------------------------- variable push

uint8_t* pushVariable(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    VariableReference r;
    sp = decodeReference(word, sp, operand, r);
    if (memberScopeFromStack(r, context)) return failRun(context, sp);
    Value object = Value::make(ValueKind::Undefined);
    Value key = Value::make(ValueKind::Undefined);
    if (r.scope == ScopeObjectMember) {
        object = popValue(sp);
    } else if (r.scope == ScopeObjectMemberByKey) {
        // The object lies above the key. Both are popped before the access is tried, so a failing
        // access leaves the same number of items behind as one that works.
        object = popValue(sp);
        key = popValue(sp);
    }

    // The read reports its reason for failing through these globals. Clearing them first keeps the
    // failure of an earlier access from being blamed on this one.
    NoInstanceFlag = 0;
    ArrayIndexFault.pending = 0;
    Value result = Value::make(ValueKind::Unset);
    bool found = true;
    if (r.scope == ScopeObjectMember || r.scope == ScopeObjectMemberByKey) {
        const char* name = nameOf(context, r.scope, r.id);
        ScriptObject* target = memberAccessObject(object, targetObjectName(r.scope), name, r.id, r.index);
        // A null target means that memberAccessObject has already thrown, so no further error is
        // raised here.
        bool thrown = target == nullptr;
        if (target) {
            if (r.scope == ScopeObjectMember) {
                readMemberByName(target, r.id, name, r.index, result);
            } else {
                thrown = readMemberByKey(target, key, result) != CompletionStatus::Normal;
            }
        }
        // Both popped values are owned here and the remaining paths need only the result, so they
        // are given back before any of the exits below.
        object.release();
        key.release();
        if (thrown) {
            // The exception unwinds from here; the pushed result keeps the stack shape.
            if (isUnset(result)) result = Value::make(ValueKind::Undefined);
            return pushValue(sp, result);
        }
    } else {
        found = readVariableInScope(accessOf(context), r.scope, r.id, r.index, result);
        // An abort that came up during the read ends the run without another error message on top.
        if (gameAborting) {
            result.release();
            return failRun(context, sp);
        }
        // Tested ahead of the unset check: a missing instance can leave the result Unset as well
        // and would then be reported as a variable read before it is set. An index fault takes
        // precedence and is left for the checks below.
        if (!found && isTargetScope(r.scope) && NoInstanceFlag && !ArrayIndexFault.pending) {
            raiseInterpreterError(context, "variable access on %d (%s): no such instance", int(r.scope),
                                  objectTypeName(r.scope));
            result.release();
            return failRun(context, sp);
        }
    }

    // In object-model mode a found but Unset result is pushed as it is. popAssign throws the
    // ReferenceError when the value is stored, popDiscard when it is dropped.
    if (isUnset(result) && !ObjectModelMode) {
        raiseNotSet(context, variableHolderName(accessOf(context), r.scope, r.id), nameOf(context, r.scope, r.id));
        return failRun(context, sp);
    }
    if (!found) {
        const char* name = nameOf(context, r.scope, r.id);
        // The most specific reason wins: the index fault, then the missing instance, then the
        // general message.
        if (ArrayIndexFault.pending) {
            raiseArrayIndex(context, r.scope, name, r.id, r.index);
        } else if (NoInstanceFlag) {
            raiseInterpreterError(context, "variable access on %d (%s): no such instance", int(r.scope),
                                  objectTypeName(r.scope));
        } else {
            raiseInterpreterError(context, "variable %d.%s (id %d, index %d) not found",
                                  int(reportedTarget(context, r.scope)), name, int(r.id), int(r.index));
        }
        result.release();
        return failRun(context, sp);
    }
    return pushValue(sp, result);
}

// A copy of a cell for the stack: the cell keeps (or takes) the ownership of an array.
inline uint8_t* pushCellCopy(uint8_t* sp, Value& cell) {
    // Reals and the other plain kinds are copied as they are.
    if (!cell.is(ValueKind::String) && !cell.is(ValueKind::Array)) return pushValue(sp, cell);
    // Done before the copy, so that copyValue meets an array whose owner is already the cell and
    // not the short-lived stack item.
    if (cell.is(ValueKind::Array) && cell.arr && !cell.arr->owned) claimArray(cell);
    Value copy;
    copyValue(copy, cell);
    return pushValue(sp, copy);
}

// Slot id - 100000 of an object, or null when the object or the slot does not exist.
inline Value* slotOf(ScriptObject* object, int32_t id) {
    if (!object) return nullptr;
    // Id 100003 gives n = 3, which needs a slotCount above 3 and, where a slot array exists, a
    // capacity above 3 as well. The 64-bit subtraction keeps very small ids from wrapping into
    // range.
    int64_t n = int64_t(id) - ScriptVariableBase;
    if (n < 0 || n >= int64_t(object->slotCount)) return nullptr;
    if (object->slots) return n < int64_t(object->slotCapacity) ? &object->slots[n] : nullptr;
    return &object->variableSlot(int32_t(n));
}

uint8_t* pushObjectSlot(ScriptObject* holder, int32_t scope, InstructionWord word, uint8_t* sp,
                        const uint8_t* operand, VMContext* context) {
    if (!hasWordOperand(word)) return missingOperand(word, sp, context);
    int32_t id = int32_t(read<uint32_t>(operand) & VariableRef::IdMask);
    Value* cell = slotOf(holder, id);
    // Unlike pushVariable this does not look at ObjectModelMode: a missing slot and an Unset one
    // both raise the not-set error in either mode.
    if (!cell || isUnset(*cell)) {
        raiseNotSet(context, scope == ScopeLocal ? "local" : "global", nameOf(context, scope, id));
        return failRun(context, sp);
    }
    return pushCellCopy(sp, *cell);
}

// ---------------------------------------------------------------- assignment

// Takes the value of an assignment from the stack by its item type (0, 2, 3
// real; 4 bool; 5 the Value; 6 a string); false for any other type.
inline bool isStoredItemType(uint8_t type) { return type == 0 || type == 2 || type == 3 || type == 4 || type == 5 || type == 6; }

inline uint8_t* takeStoredValue(Value& value, uint8_t type, uint8_t* sp) {
    // Overwrites value without releasing it, so it must hold no reference yet. Callers check the
    // type with isStoredItemType first, because nothing here turns an unknown type away.
    value.setRaw(ValueKind::Undefined, StoredItemFlags);
    return popOperand(value, type, sp);
}

void raiseCannotSet(VMContext* context, const VariableReference& r) {
    const char* name = nameOf(context, r.scope, r.id);
    // Relies on popAssign having cleared the pending mark before the store; a stale mark would
    // turn a plain failure into an index report.
    if (ArrayIndexFault.pending) {
        raiseArrayIndex(context, r.scope, name, r.id, r.index);
    } else {
        raiseInterpreterError(context, "unable to set the variable %s", name);
    }
}

// Writes Undefined into the current locals object (a declaration of scope -12).
void declareLocal(VMContext* context, int32_t id) {
    ScriptObject* locals = context->locals;
    // The id equal to the base, slot 0, is left alone, as is a run without locals.
    if (id == ScriptVariableBase || !locals) return;
    Value undefined = Value::make(ValueKind::Undefined);
    // Locals that have no slots but a name map are written by id. Otherwise the slot is written,
    // and an id outside the slots is ignored without an error.
    if (locals->slotCount == 0 && locals->namedProperties) {
        locals->namedProperties->writeById(id, WholeValueIndex, undefined);
    } else if (Value* cell = slotOf(locals, id)) {
        writeValueCell(*cell, undefined, WholeValueIndex);
    }
}

// The delete form: the Bool result of deleting a variable.
bool deleteVariable(VMContext* context, const VariableReference& r) {
    switch (r.scope) {
        case ScopeLocal: {
            ScriptObject* locals = context->locals;
            if (!locals || !locals->slots) return false;
            Value* cell = slotOf(locals, r.id);
            // Nothing is removed for a plain local: the answer is true only when its slot already
            // holds Undefined.
            return cell && cell->is(ValueKind::Undefined);
        }
        case ScopeEnclosingLocal:
            // Walks outward along scopeLink, and the nearest scope that knows the variable
            // decides. A set slot is cleared if it is configurable and refuses the delete if not,
            // without trying the scopes further out. A named entry stays in place and answers true
            // only when it holds Undefined.
            for (ScriptObject* scope = context->locals; scope; scope = scope->scopeLink) {
                if (Value* cell = slotOf(scope, r.id); cell && !isUnset(*cell)) {
                    if (!(cell->flags & ValueFlags::Configurable)) return false;
                    cell->clear();
                    return true;
                }
                if (scope->namedProperties) {
                    if (VariableNode* node = scope->namedProperties->findById(r.id)) {
                        return node->value.is(ValueKind::Undefined);
                    }
                }
            }
            return false;
        case ScopeChainByName:
            return deleteScopeChainVariable(r.id, r.index);
        default:
            return false;  // -13 and the scopes the delete form has no meaning for
    }
}

// Moves the S-byte item at the top below the K bytes that follow it, then
// moves the top by M bytes (positive discards).
uint8_t* moveItems(InstructionWord word, uint8_t* sp, VMContext* context) {
    uint8_t type = secondType(word);
    int32_t size = type == 5 ? ValueSize : (type == 0 || type == 3) ? 8 : type == 6 ? StringItemSize : 4;
    // Both counts are signed bytes in units of 4. With two Values A over B, of 16 bytes each, and
    // 0x0404 in the low 16 bits, below and shift are both 16: the move turns A B into B A, and the
    // shift then discards B, which leaves A.
    int32_t below = 4 * int32_t(int8_t(word & 0xFF));
    int32_t shift = 4 * int32_t(int8_t((word >> 8) & 0xFF));
    // A negative shift fails in fitsBelowTop, so this instruction can only shrink the stack or
    // keep its size.
    if (below < 0 || !fitsBelowTop(context, sp, int64_t(size) + below) || !fitsBelowTop(context, sp, shift)) {
        raiseInterpreterError(context, "stack move of %d bytes past %d reaches outside the stack of %s", int(size),
                              int(below), codeNameOf(context));
        return failRun(context, sp);
    }
    uint8_t item[ValueSize];
    std::memcpy(item, sp, size_t(size));
    // The K bytes slide down by the item's size. Source and destination overlap when K is larger
    // than that, hence memmove. Items only change places, so no reference counts change.
    std::memmove(sp, sp + size, size_t(below));
    std::memcpy(sp + below, item, size_t(size));
    return sp + shift;
}

// ---------------------------------------------------------------- duplicate

int32_t duplicateItemSize(uint8_t type) {
    switch (type) {
        case 0: case 3: return 8;
        case 1: case 2: case 4: return 4;
        case 5: return ValueSize;
        case 6: return StringItemSize;
        // Size 0 marks a type that cannot be duplicated; duplicateTop then leaves the stack as it
        // is.
        default: return 0;
    }
}

// Copies count items of a type from `from` to `to` (which may not overlap), taking references.
void copyItems(uint8_t* to, const uint8_t* from, int32_t count, uint8_t type, int32_t size) {
    if (type == 5) {
        for (int32_t i = 0; i < count; ++i) {
            Value source = readValue(from + i * ValueSize);
            Value copy;
            copyValue(copy, source);
            // The copy lives on the stack: it takes no ownership of an array.
            if (copy.is(ValueKind::Array)) disownArray(copy);
            writeValue(to + i * ValueSize, copy);
        }
        return;
    }
    // For strings the bytes go first and each copied record pointer then gains a reference.
    // Without that, the original and the copy would each release a single shared reference.
    std::memcpy(to, from, size_t(count) * size_t(size));
    if (type == 6) {
        for (int32_t i = 0; i < count; ++i) addStringRef(readString(to + i * size));
    }
}

// ---------------------------------------------------------------- branches

inline void takeBranch(InstructionWord word, VMContext* context) {
    // The distance is counted in 4-byte words from the start of the branch itself, not from the
    // instruction after it: at offset 40 a distance of 3 lands on 52 and a distance of -3 on 28.
    int32_t target = context->instructionOffset + branchOffset(word) * 4;
    // The common case inline: a target inside the code that starts an instruction.
    if (target >= 0 && target <= context->codeLength && (target & 3) == 0 && context->offsetMap) {
        // The map has one entry per code word and is negative where no instruction starts, which
        // keeps a jump from landing on an operand. A target equal to codeLength is let through to
        // the map too.
        int32_t index = context->offsetMap[target / 4];
        if (index >= 0) {
            // pc and handlerIndex describe the same place, one in bytes and one in pre-decoded
            // entries, so they have to change together.
            context->pc = target;
            context->handlerIndex = index;
            return;
        }
    }
    jumpTo(context, target);  // raises the error for a bad target
}

// After a word ran outside the loop, the handler index follows pc.
void followPc(VMContext* context) {
    // Unlike takeBranch this raises nothing: when the run is ending or pc starts no instruction,
    // the old index stays.
    if (context->endingRun || !context->offsetMap) return;
    int32_t pc = context->pc;
    if (pc < 0 || pc > context->codeLength || (pc & 3)) return;
    int32_t index = context->offsetMap[pc / 4];
    if (index >= 0) context->handlerIndex = index;
}

}  // namespace

// ---------------------------------------------------------------- handlers

uint8_t* pushValue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    uint8_t type = firstType(word);
    switch (type) {
        // The 8-byte and 4-byte constants are pushed as raw bits with no conversion, so the
        // instructions that use them must name the matching type.
        case 0:
        case 3:
            if (!hasOperand(word)) return missingOperand(word, sp, context);
            return push(sp, read<uint64_t>(operand));
        case 1:
        case 2:
        case 4:
            if (!hasOperand(word)) return missingOperand(word, sp, context);
            return push(sp, read<uint32_t>(operand));
        case 5:
            return pushVariable(word, sp, operand, context);
        case 6:
            if (!hasOperand(word)) return missingOperand(word, sp, context);
            return pushString(sp, stringConstantRecord(read<int32_t>(operand)));
        case 7: {
            if (!hasOperand(word)) return missingOperand(word, sp, context);
            int32_t index = read<int32_t>(operand);
            // Without the hook the text is null, and pushStringCopy still pushes one item with a
            // null record.
            const char* text = stackHandlerHooks.debuggerStringText ? stackHandlerHooks.debuggerStringText(index) : nullptr;
            return pushStringCopy(sp, text);
        }
        case 15:
            return push<int32_t>(sp, immediate16(word));
        default:
            return sp;  // types 8 to 14 push nothing
    }
}

// A slot of a plain (not String, not Array, set) kind is pushed as it stands;
// everything else takes pushObjectSlot's general path.
inline uint8_t* pushPlainSlot(ScriptObject* holder, int32_t scope, InstructionWord word, uint8_t* sp,
                              const uint8_t* operand, VMContext* context) {
    if (__builtin_expect(hasWordOperand(word) && holder && holder->slots, 1)) {
        int64_t n = int64_t(read<uint32_t>(operand) & VariableRef::IdMask) - ScriptVariableBase;
        // Both bounds are needed, as slotCount may exceed what the array holds. A miss falls
        // through to pushObjectSlot, which raises the error.
        if (n >= 0 && n < int64_t(holder->slotCount) && n < int64_t(holder->slotCapacity)) {
            const Value& cell = holder->slots[n];
            // Only a Real is copied here. The whole kind word is compared, so a Real with further
            // bits set in that word takes the general path too. A Real holds no reference, so its
            // two halves can be copied without any counting.
            if (cell.kindWord == uint32_t(ValueKind::Real)) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(&cell);
                sp -= ValueSize;
                write(sp, read<uint64_t>(bytes));
                write(sp + 8, read<uint64_t>(bytes + 8));
                return sp;
            }
        }
    }
    return pushObjectSlot(holder, scope, word, sp, operand, context);
}

uint8_t* pushLocal(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    return pushPlainSlot(context->locals, ScopeLocal, word, sp, operand, context);
}

uint8_t* pushGlobal(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    // Without a global object the holder is null and the push ends in the not-set error.
    return pushPlainSlot(GlobalObject, ScopeGlobal, word, sp, operand, context);
}

uint8_t* pushBuiltinVariable(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    if (!hasWordOperand(word)) return missingOperand(word, sp, context);
    int32_t id = int32_t(read<uint32_t>(operand) & VariableRef::IdMask);
    // What an existing table entry without a getter reads as.
    Value result = Value::makeReal(0);
    if (id >= BuiltinVariableTable.count) {
        raiseInterpreterError(context, "built-in variable %d does not exist (the table holds %d)", int(id),
                              int(BuiltinVariableTable.count));
        return failRun(context, sp);
    }
    // The read runs without an instance: a variable of one instance fails it.
    BuiltinVariableGetter getter = BuiltinVariableTable.entries[id].getter;
    if (getter && !getter(nullptr, WholeValueIndex, result)) {
        result.release();
        raiseInterpreterError(context, "variable %d.%s (id %d, index %d) not found", int(ScopeNoInstance),
                              builtinVariableName(id), int(id), int(WholeValueIndex));
        return failRun(context, sp);
    }
    return pushValue(sp, result);
}

uint8_t* pushInt16(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext*) {
    return push<int32_t>(sp, immediate16(word));
}

// Stores, declares or deletes a variable, or moves stack items for form 15. The form fixes the
// stack order: form 2 has the value on top, above the index, scope, object and key, while form 5
// has it beneath them. That is why the value is taken at two different places. Once popped, value,
// object and key belong to this handler, and an exit has to release them exactly once.
uint8_t* popAssign(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    const uint8_t form = firstType(word);
    const uint8_t source = secondType(word);
    if (form == 15) return moveItems(word, sp, context);
    if (form != 2 && form != 5) {
        raiseInterpreterError(context, "malformed assignment instruction %08X", unsigned(word));
        return failRun(context, sp);
    }

    Value value = Value::make(ValueKind::Undefined);
    if (form == 2) {
        if (!isStoredItemType(source)) {
            raiseInterpreterError(context, "assignment of an item of type %u", unsigned(source));
            return failRun(context, sp);
        }
        sp = takeStoredValue(value, source, sp);
    }
    VariableReference r;
    sp = decodeReference(word, sp, operand, r);
    if (memberScopeFromStack(r, context)) {
        // Only the value is held at this point; the object and key have not been popped.
        value.release();
        return failRun(context, sp);
    }
    // Limited to form 2, whose value is already here. In form 5 the value is popped later, and
    // takeStoredValue would set the flags anew.
    if (form == 2 && r.clearConfigurable) value.flags &= ~ValueFlags::Configurable;
    Value object = Value::make(ValueKind::Undefined);
    Value key = Value::make(ValueKind::Undefined);
    if (r.scope == ScopeObjectMember) {
        object = popValue(sp);
    } else if (r.scope == ScopeObjectMemberByKey) {
        // The same order as in pushVariable, the object above the key.
        object = popValue(sp);
        key = popValue(sp);
    }
    auto releaseAll = [&] {
        value.release();
        object.release();
        key.release();
    };

    bool deleteForm = false;
    if (form == 5) {
        if (isStoredItemType(source)) {
            sp = takeStoredValue(value, source, sp);
        } else if (source == 8) {
            deleteForm = true;
        } else if (source == 9) {
            // Source type 9 brings no item from the stack. With the enclosing-local scope it
            // declares the variable as Undefined in the current locals and is finished.
            if (r.scope == ScopeEnclosingLocal) {
                declareLocal(context, r.id);
                releaseAll();
                return sp;
            }
            // In the other scopes type 9 stores an Unset value; in object-model mode the check
            // further down turns that into a ReferenceError instead.
            value = Value::make(ValueKind::Unset);
        } else {
            releaseAll();
            raiseInterpreterError(context, "assignment of an item of type %u", unsigned(source));
            return failRun(context, sp);
        }
    }

    if (deleteForm) {
        // Starts as false, so a delete that finds no target object or cannot convert its key still
        // pushes a Bool, and the code after it meets the expected stack shape.
        Value result = Value::makeBool(false);
        if (r.scope == ScopeObjectMember || r.scope == ScopeObjectMemberByKey) {
            if (isUnset(object)) {
                throwScriptReferenceError("the object of a delete is not set");
            } else if (ScriptObject* target = memberAccessObject(object, targetObjectName(r.scope),
                                                                  nameOf(context, r.scope, r.id), r.id, r.index)) {
                if (r.scope == ScopeObjectMember) {
                    deleteMemberByName(target, nameOf(context, r.scope, r.id), result);
                } else {
                    deleteMemberByKey(target, key, result);
                }
            }
        } else {
            result = Value::makeBool(deleteVariable(context, r));
        }
        releaseAll();
        return pushValue(sp, result);
    }

    // Nothing is stored and the run is not ended here. The exception stays pending while sp goes
    // back as after a normal store.
    if (ObjectModelMode && isUnset(value)) {
        std::string text = std::string(nameOf(context, r.scope, r.id)) + " is not defined";
        throwScriptReferenceError(text.c_str());
        releaseAll();
        return sp;
    }

    // The check after the write reads this mark, so a leftover from an earlier access would make a
    // successful store look failed.
    ArrayIndexFault.pending = 0;
    // An element index outside 32 bits converts to the whole-value index: writing
    // it would replace the whole variable, so it is the out-of-range error.
    if (r.element && r.index == WholeValueIndex && r.scope != ScopeObjectMember && r.scope != ScopeObjectMemberByKey) {
        // The write that would report the fault is not reached, so the record is filled by hand
        // for raiseCannotSet.
        ArrayIndexFault = ArrayIndexFaultRecord{};
        ArrayIndexFault.pending = 1;
        splitArrayIndex(r.index, ArrayIndexFault.row, ArrayIndexFault.column);
        ArrayIndexFault.elementCount = -1;
        raiseCannotSet(context, r);
        releaseAll();
        return failRun(context, sp);
    }
    VariableWriteStatus status;
    if (r.scope == ScopeObjectMember || r.scope == ScopeObjectMemberByKey) {
        // Member stores report failure by throwing and not through a status, so they count as
        // Written for the switch below.
        status = VariableWriteStatus::Written;
        if (isUnset(object)) {
            throwScriptReferenceError("the object of a member assignment is not set");
        } else if (r.scope == ScopeObjectMember) {
            // Stricter than a read: a number or string is not converted to an object first, so
            // only a live Object takes the store.
            if (object.is(ValueKind::Object) && object.obj) {
                writeMemberByName(object.obj, r.id, nameOf(context, r.scope, r.id), r.index, value);
            } else {
                throwTypeError("a member can only be assigned on an object");
            }
        } else if (!object.is(ValueKind::Object) || !object.obj) {
            throwTypeError("a member can only be assigned on an object");
        } else {
            writeMemberByKey(object.obj, key, value);
        }
    } else {
        status = writeVariableInScope(accessOf(context), r.scope, r.id, r.index, value);
    }
    // An abort during the write, for instance from code that the store ran, ends the run before
    // any status is reported.
    if (gameAborting) {
        releaseAll();
        return failRun(context, sp);
    }
    switch (status) {
        case VariableWriteStatus::Written:
        case VariableWriteStatus::Dropped:
        case VariableWriteStatus::MemberScope:
            // A status other than failure can still come with an index fault pending; it is then
            // reported like a failed store.
            if (!ArrayIndexFault.pending) break;
            [[fallthrough]];
        case VariableWriteStatus::Failed:
            raiseCannotSet(context, r);
            releaseAll();
            return failRun(context, sp);
        case VariableWriteStatus::InvalidScope:
            raiseInterpreterError(context, "invalid scope %d for the assignment of %s", int(r.scope),
                                  nameOf(context, r.scope, r.id));
            releaseAll();
            return failRun(context, sp);
        case VariableWriteStatus::ScopeChainTooShort:
            // The id packs two bytes, the slot in the lower one and the number of scopes out in
            // the next. An id of 0x0203 is reported as slot 3, 2 scopes out.
            raiseInterpreterError(context, "enclosing slot %d lies %d scopes out, beyond the scope chain",
                                  int(r.id & 0xFF), int((r.id >> 8) & 0xFF));
            releaseAll();
            return failRun(context, sp);
    }
    releaseAll();
    return sp;
}

uint8_t* popToLocalFast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    // Read without a hasOperand check, because the pre-decoder binds this handler only to words
    // that carry an operand.
    uint32_t ref = read<uint32_t>(operand);
    // The common case: the whole local, its scope in the word, no object model.
    constexpr uint32_t Shape = VariableRef::WholeVariable | VariableRef::ScopeInWord | VariableRef::InstanceRelative;
    ScriptObject* locals = context->locals;
    // The shape test makes sure that neither an index nor a scope lies on the stack above the
    // value. ClearConfigurable is not tested, as popAssign ignores it for form 5 as well. The
    // fallbacks come before sp or the cell is touched, so popAssign can start from the beginning.
    if ((ref & Shape) != (VariableRef::WholeVariable | VariableRef::ScopeInWord) || ObjectModelMode || !locals ||
        !locals->slots) {
        return popAssign(word, sp, operand, context);
    }
    int64_t n = int64_t(ref & VariableRef::IdMask) - ScriptVariableBase;
    if (n < 0 || n >= int64_t(locals->slotCount) || n >= int64_t(locals->slotCapacity)) {
        return popAssign(word, sp, operand, context);
    }
    Value& cell = locals->slots[n];
    // Two 8-byte halves: the item's bytes were written in halves, and a whole-16-byte
    // load of them would stall on store forwarding.
    const uint64_t low = read<uint64_t>(sp), high = read<uint64_t>(sp + 8);
    // The kind word is the upper half of the second 8 bytes, and only its low 24 bits are
    // compared. An array on either side takes the general store, because arrays have an owner and
    // a plain byte move would bypass that.
    if ((uint32_t(high >> 32) & 0xFFFFFFu) == uint32_t(ValueKind::Array) || cell.is(ValueKind::Array)) {
        Value value = readValue(sp);
        writeValueCell(cell, value, WholeValueIndex);
        value.release();
    } else {
        // The old content gives up its reference before it is overwritten. The item's own
        // reference passes from the stack to the cell, so the item is not released and no count is
        // raised.
        cell.release();
        auto* bytes = reinterpret_cast<uint8_t*>(&cell);  // the references move with it
        write(bytes, low);
        write(bytes + 8, high);
    }
    return sp + ValueSize;
}

uint8_t* duplicateTop(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    const uint8_t type = uint8_t((word >> 16) & 0xFF);
    // Bits 8-14 select the rotate form; bit 15 is the single-item flag of the duplicate form.
    if ((word >> 8) & 0x7F) {
        if (type != 5) {
            raiseBuiltinError("stack items of type %d cannot be rotated", int(type));
            // This error does not have to end the run: unless the game is aborting, the stack is
            // left unchanged and execution goes on.
            return gameAborting ? failRun(context, sp) : sp;
        }
        // Bits 4 to 7 count the Values moved and bits 0 to 3 those they pass. A low byte of 0x12
        // takes one Value below the next two, so A B C, top first, becomes B C A. Four bits allow
        // at most 15, which is what held has room for.
        int32_t moved = int32_t((word >> 4) & 0xF) * ValueSize;
        int32_t passed = int32_t(word & 0xF) * ValueSize;
        if (!fitsBelowTop(context, sp, int64_t(moved) + passed)) {
            raiseInterpreterError(context, "stack rotation reaches outside the stack of %s", codeNameOf(context));
            return failRun(context, sp);
        }
        uint8_t held[15 * ValueSize];
        std::memcpy(held, sp, size_t(moved));
        std::memmove(sp, sp + moved, size_t(passed));
        std::memcpy(sp + passed, held, size_t(moved));
        return sp;
    }
    int32_t size = duplicateItemSize(type);
    if (size == 0) return sp;
    // The rotate test has already found bits 8 to 14 clear, so n is at most 255. With n = 1 the
    // plain form copies two items and turns A B, top first, into A B A B; the single form copies
    // only the item n places down and gives B A B.
    int32_t n = int32_t(word & 0x7FFF);
    bool single = (word & 0x8000) != 0;
    int32_t count = single ? 1 : n + 1;
    // The reach is n + 1 items in both forms, since the single form reads the deepest of them.
    int64_t reach = int64_t(n + 1) * size;
    if (!fitsBelowTop(context, sp, reach)) {
        raiseInterpreterError(context, "duplicate of %d items reaches outside the stack of %s", int(n + 1),
                              codeNameOf(context));
        return failRun(context, sp);
    }
    int32_t bytes = count * size;
    // Making room can return a different sp, so the source address is worked out only after this
    // call.
    sp = ensureStackRoom(sp, context, bytes + RoomMargin);
    if (context->endingRun) return sp;
    uint8_t* from = single ? sp + int64_t(n) * size : sp;
    // The copies end exactly where the old top began, and the source lies at or above that, so the
    // two ranges do not overlap.
    copyItems(sp - bytes, from, count, type, size);
    return sp - bytes;
}

uint8_t* popDiscard(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    // This handler serves both the discard and the break slot, so the word itself decides. The
    // rewind is asked for because the loop has already moved pc past the break word.
    if (opcodeOf(word) == Opcode::Break) return breakOrCheckIndex(word, sp, operand, context, true);
    if (opcodeOf(word) != Opcode::PopDiscard) {
        // The break slot of code pre-decoded while a breakpoint stood here, and the word it
        // replaced is back: run that instruction from its own start.
        const int32_t at = context->instructionOffset;
        // A word of these two slots would come straight back here: no known instruction is one.
        if (slotOf(word) == OpcodeSlot::PopDiscard || slotOf(word) == OpcodeSlot::Break) {
            raiseInterpreterError(context, "unknown instruction %08X at offset %d of %s", unsigned(word), int(at),
                                  codeNameOf(context));
            return failRun(context, sp);
        }
        if (at < 0 || at + instructionSize(word) > context->codeLength) {
            raiseInterpreterError(context, "instruction %08X at offset %d runs past the end of %s", unsigned(word),
                                  int(at), codeNameOf(context));
            return failRun(context, sp);
        }
        // pc and the operand address both stand right behind the instruction's first word. The
        // handler may jump from there, so followPc brings the handler index into line afterwards.
        context->pc = at + 4;
        currentVMContext = context;
        sp = dispatchSlot(word, sp, context->codeBytes + at + 4, context);
        followPc(context);
        return sp;
    }
    switch (firstType(word)) {
        case 0:
        case 3:
            return sp + 8;
        case 1:
        case 2:
        case 4:
            return sp + 4;
        case 6:
            // The item owns a reference to its record, which has to be given back before the bytes
            // are dropped.
            releaseString(readString(sp));
            return sp + StringItemSize;
        case 5: {
            Value value = readValue(sp);
            // Only a pending exception is added; the item is still released and removed, so the
            // stack has its normal shape when the unwinding starts.
            if (isUnset(value)) throwScriptReferenceError("an unset value was discarded");
            value.release();
            return sp + ValueSize;
        }
        default:
            return sp;
    }
}

uint8_t* breakOrCheckIndex(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context, bool rewind) {
    // The low 16 bits choose the action: 0xFFFF checks an array index, 0 is a breakpoint, and
    // other codes do nothing.
    const uint16_t code = uint16_t(word & 0xFFFF);
    if (code == 0xFFFF) {
        // The index is read and not popped, because it stays on the stack for the code that
        // follows. An index of 0 passes and -1 ends the run.
        int32_t index = read<int32_t>(sp);
        if (index < 0) {
            raiseInterpreterError(context, "negative array index");
            return failRun(context, sp);
        }
        if (index >= IndexLimit) {
            raiseInterpreterError(context, "array index %d or more", int(IndexLimit));
            return failRun(context, sp);
        }
        return sp;
    }
    if (code != 0) return sp;

    // A breakpoint: pause, put the saved words back and run the word that stands here.
    const StackHandlerHooks& hooks = stackHandlerHooks;
    if (hooks.setProfilerPaused) hooks.setProfilerPaused(true);
    // Back to the break word's own start: a break word may carry an operand, so the loop moved past more than 4 bytes.
    if (rewind) context->pc = context->instructionOffset;
    // The saved words go back before the pause loop and before the standing word is read, so both
    // see the code without breakpoint words.
    if (hooks.restoreBreakpointWords) hooks.restoreBreakpointWords();
    if (interpreterHooks.debuggerConnected && interpreterHooks.debuggerConnected() && hooks.runDebuggerPauseLoop) {
        hooks.runDebuggerPauseLoop();
    }
    // Taken from the context only after the pause loop, so a pc that changed during the pause is
    // the one that counts.
    int32_t pc = context->pc;
    if (pc < 0 || pc + 4 > context->codeLength) {
        // Each exit from here on puts the breakpoint words in again, this failing one included;
        // otherwise the breakpoints would stay out of the code after one hit.
        if (hooks.patchBreakpointWords) hooks.patchBreakpointWords();
        raiseInterpreterError(context, "breakpoint at offset %d outside %s", int(pc), codeNameOf(context));
        return failRun(context, sp);
    }
    InstructionWord standing = read<uint32_t>(context->codeBytes + pc);
    // The check above covers just the 4 bytes of the word. Its size is known only once it has been
    // read, so the operand needs this second check.
    if (pc + instructionSize(standing) > context->codeLength) {
        if (hooks.patchBreakpointWords) hooks.patchBreakpointWords();
        raiseInterpreterError(context, "instruction %08X at offset %d runs past the end of %s", unsigned(standing),
                              int(pc), codeNameOf(context));
        return failRun(context, sp);
    }
    // Dispatching such a word would lead straight back into this handler and pause again without
    // an end.
    if (opcodeOf(standing) == Opcode::Break && (standing & 0xFFFF) == 0) {
        // No saved word to run (a break word no breakpoint holds): step over it and any operand it carries.
        context->pc = pc + instructionSize(standing);
        if (hooks.patchBreakpointWords) hooks.patchBreakpointWords();
        followPc(context);
        return sp;
    }
    context->pc = pc + 4;
    currentVMContext = context;
    sp = dispatchSlot(standing, sp, context->codeBytes + pc + 4, context);
    // Only after the instruction has run, so that it executes in its real form and the breakpoint
    // still stops the next pass over this offset.
    if (hooks.patchBreakpointWords) hooks.patchBreakpointWords();
    followPc(context);
    return sp;
}

uint8_t* branch(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    // A true result means that the run is ending, so no jump is made and pc stays where it is.
    if (!countSafePoint(context)) takeBranch(word, context);
    return sp;
}

uint8_t* branchIfTrue(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    const bool ended = countSafePoint(context);
    // The pop stands first in the condition, so the 4-byte operand leaves the stack even when the
    // run is ending and the jump is skipped.
    if (pop<int32_t>(sp) != 0 && !ended) takeBranch(word, context);
    return sp;
}

uint8_t* branchIfFalse(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    const bool ended = countSafePoint(context);
    // As in branchIfTrue the operand is popped in either case; here zero takes the jump.
    if (pop<int32_t>(sp) == 0 && !ended) takeBranch(word, context);
    return sp;
}

Value* callScriptNative(ScriptObject* self, ScriptObject* other, Value* result, int32_t argumentCount,
                        int32_t scriptIndex, Value** arguments) {
    // The old content is cleared first, and Real 0 is set before the call. A missing script,
    // record or body therefore leaves 0 as the result, and so does a body that writes nothing.
    result->clear();
    *result = Value::makeReal(0);
    ScriptAsset* script = getScript(scriptIndex);
    auto* record = script ? static_cast<const NativeScriptRecord*>(script->nativeBody) : nullptr;
    if (record && record->body) record->body(self, other, result, argumentCount, arguments);
    return result;
}

void registerStackHandlers() {
    registerOpcodeHandler(OpcodeSlot::Push, pushValue);
    registerOpcodeHandler(OpcodeSlot::PushLocal, pushLocal);
    registerOpcodeHandler(OpcodeSlot::PushGlobal, pushGlobal);
    registerOpcodeHandler(OpcodeSlot::PushBuiltin, pushBuiltinVariable);
    registerOpcodeHandler(OpcodeSlot::PushImmediate, pushInt16);
    registerOpcodeHandler(OpcodeSlot::Pop, popAssign);
    registerOpcodeHandler(OpcodeSlot::Duplicate, duplicateTop);
    registerOpcodeHandler(OpcodeSlot::Branch, branch);
    registerOpcodeHandler(OpcodeSlot::BranchIfTrue, branchIfTrue);
    registerOpcodeHandler(OpcodeSlot::BranchIfFalse, branchIfFalse);
    registerOpcodeHandler(OpcodeSlot::PushEnvironment, pushEnvironment);
    registerOpcodeHandler(OpcodeSlot::PopEnvironment, popEnvironment);
    registerOpcodeHandler(OpcodeSlot::PopDiscard, popDiscard);
    // The break slot shares popDiscard, because code pre-decoded while a breakpoint stood keeps
    // this binding after the real word is back, and popDiscard passes that word on to its proper
    // slot.
    registerOpcodeHandler(OpcodeSlot::Break, popDiscard);
    registerFastHandler(FastHandler::PopToLocal, popToLocalFast);
}
