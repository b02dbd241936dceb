// Calls and returns: built-ins, scripts, scripts by index, extension functions
// and function objects; entering and leaving script functions inside a run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/debug_output.h"
#include "base/interrupt.h"
#include "base/tracking_allocator.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/extension_calls.h"
#include "vm/conversions.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/member_access.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/stack_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"
#include "vm/profile_sections.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/script_table.h"
#include "vm/value_kind_text.h"
#include "vm/variables.h"

namespace {

using namespace VMStack;

inline uint8_t* stackTop(const VMContext* context) { return context->stackBlock + context->stackSize; }

const char* codeNameOf(const VMContext* context) { return context->codeName ? context->codeName : "the code"; }

// True when n values starting at an address lie inside the stack block.
bool argumentsFit(const VMContext* context, const uint8_t* at, int64_t n) {
    return n >= 0 && at >= context->stackBlock && stackTop(context) - at >= n * ValueSize;
}

uint8_t* failCallOutsideStack(VMContext* context, uint8_t* sp, int32_t argumentCount) {
    raiseInterpreterError(context, "a call with %d arguments finds fewer on the stack of %s", int(argumentCount),
                          codeNameOf(context));
    endRun(context);
    return sp;
}

// Callees take a Value*: arguments that are only 4-byte aligned move down 4 bytes
// (the loop keeps room below the top). Returns where they are.
uint8_t* alignArguments(uint8_t* at, int32_t n) {
    if ((reinterpret_cast<uintptr_t>(at) & 7) == 0) return at;
    std::memmove(at - 4, at, size_t(n) * ValueSize);
    return at - 4;
}

void releaseArguments(uint8_t* at, int32_t n) {
    for (int32_t i = 0; i < n; ++i) releaseValueAt(at + i * ValueSize);
}

// As releaseArguments, touching only the arguments that hold a reference
// (numbers, the usual arguments, need nothing).
void releaseCountedArguments(uint8_t* at, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* slot = at + i * ValueSize;
        if (readValue(slot).needsRelease()) releaseValueAt(slot);
    }
}

// The n arguments that began at `original` are released (they lie at `moved`
// now) and the result takes the slot of the last one, which becomes the top.
uint8_t* replaceArguments(uint8_t* original, uint8_t* moved, int32_t n, const Value& result) {
    releaseArguments(moved, n);
    uint8_t* slot = original + (int64_t(n) - 1) * ValueSize;
    writeValue(slot, result);
    return slot;
}

bool beginProfilerSection(int32_t category, int32_t index) {
    const InterpreterHooks& h = interpreterHooks;
    if (!h.profilerOn || !h.beginProfilerSection || !h.profilerOn()) return false;
    h.beginProfilerSection(category, index);
    return true;
}

void endProfilerSection() {
    if (interpreterHooks.endProfilerSection) interpreterHooks.endProfilerSection();
}

// The lowest native frame found clear of the overflow margin by more than
// ClearSlack (far more than any caller's frame differs by), and the margin it
// was found under: a frame at or above it needs no new check.
constexpr size_t ClearSlack = 4096;
thread_local uintptr_t clearNativeFrame = UINTPTR_MAX;
thread_local size_t clearNativeMargin = 0;

// Ends the run as a stack overflow before a native call would exhaust the native stack.
bool nativeStackOverflows(VMContext* context) {
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (frame >= clearNativeFrame && nativeStackMargin == clearNativeMargin) return false;
    if (!nativeStackNearlyExhausted(ClearSlack)) {
        clearNativeFrame = frame;
        clearNativeMargin = nativeStackMargin;
        return false;
    }
    // Near the margin every call is checked exactly.
    if (!nativeStackNearlyExhausted()) return false;
    if (!context->stackOverflowed) {
        context->stackOverflowed = 1;
        context->overflowCodeName = context->codeName;
    }
    endRun(context);
    return true;
}

uint8_t* callExtensionAt(int32_t index, int32_t n, uint8_t* sp, VMContext* context) {
    if (!argumentsFit(context, sp, n)) return failCallOutsideStack(context, sp, n);
    if (nativeStackOverflows(context)) return sp;
    uint8_t* arguments = alignArguments(sp, n);
    Value result = Value::makeReal(0);
    callExtensionFunction(index, n, reinterpret_cast<Value*>(arguments), &result);
    currentVMContext = context;
    return replaceArguments(sp, arguments, n, result);
}

// Enters a script: the n arguments begin at `arguments` (argument 0 first).
// Without code the arguments give way to Real 0; a missing script is an error.
uint8_t* enterScript(ScriptAsset* script, int32_t scriptIndex, int32_t n, uint8_t* arguments, VMContext* context,
                     ScriptObject* locals, ScriptObject* argumentsObject) {
    if (!argumentsFit(context, arguments, n)) return failCallOutsideStack(context, arguments, n);
    // A call is a safe point: recursion without a loop still meets the interrupt word.
    if (__builtin_expect(interruptPending(), 0) && pumpAndCheckInterrupt(context)) {
        releaseArguments(arguments, n);
        return arguments;
    }
    if (!script) {
        if (scriptIndex >= 0) {
            raiseInterpreterError(context, "call of script %d, which does not exist, in %s", int(scriptIndex),
                                  codeNameOf(context));
        } else {
            raiseInterpreterError(context, "call of a script that does not exist, in %s", codeNameOf(context));
        }
        endRun(context);
        return replaceArguments(arguments, arguments, n, Value::makeReal(0));
    }
    CodeEntry* entry = script->codeEntry;
    if (!entry || !entry->codeObject) return replaceArguments(arguments, arguments, n, Value::makeReal(0));
    if (scriptTracing) debugOutputStream.print("%s\n", script->name ? script->name : "");

    int32_t shift = 0;
    if (reinterpret_cast<uintptr_t>(arguments) & 7) {
        arguments = alignArguments(arguments, n);
        shift = 4;
    }
    // Room for the frame and the callee's operands; growth moves the stack.
    int64_t argumentsDistance = stackTop(context) - arguments;
    ensureStackRoom(arguments, context, int32_t(sizeof(CallFrame)) + RoomMargin);
    uint8_t* top = stackTop(context);
    arguments = top - argumentsDistance;
    if (context->endingRun) {
        releaseArguments(arguments, n);
        return arguments;
    }

    auto* frame = reinterpret_cast<CallFrame*>(arguments - sizeof(CallFrame));
    std::memset(static_cast<void*>(frame), 0, sizeof(CallFrame));
    frame->callerPc = context->pc;
    frame->callerInstructionOffset = context->instructionOffset;
    frame->callerArgumentCount = currentArgumentCount;
    frame->callerFrameDistance = context->framePointer ? top - reinterpret_cast<uint8_t*>(context->framePointer) : -1;
    frame->callerSelf = context->self;
    frame->callerOther = context->other;
    frame->argumentsObject = argumentsObject;
    frame->callerCode = context->codeObject;
    frame->callerLineTable = context->lineTable;
    frame->callerDebugSource = context->debugSource;
    frame->callerCodeName = context->codeName;
    frame->tryRecords = nullptr;
    frame->callerLocalsKept = context->localsKept;
    frame->callerLocals = context->locals;
    uint8_t* callerArguments = reinterpret_cast<uint8_t*>(currentArguments);
    frame->callerArgumentsDistance =
        callerArguments && callerArguments >= context->stackBlock && callerArguments <= top ? top - callerArguments : -1;
    frame->calleeArgumentCount = n;
    frame->argumentShift = shift;

    CodeObject* code = entry->codeObject;
    context->pc = entry->entryOffset;
    context->codeObject = code;
    context->codeBytes = code->bytecode();
    context->codeLength = context->codeBytes ? std::max(code->length(), 0) : 0;
    context->lineTable = entry->lineTable;
    context->debugSource = entry->debugSource;
    context->codeName = entry->name ? entry->name : script->name;
    context->framePointer = frame;
    predecodeCodeObject(code, context->codeName, entry->entryOffset);
    context->handlerArray = reinterpret_cast<OpcodeHandler*>(code->handlerArray);
    context->offsetMap = code->offsetMap;

    currentArgumentCount = n;
    currentArguments = reinterpret_cast<Value*>(arguments);

    int32_t localSlots = std::max(entry->localsCount, code->localsCount());
    if (locals) {
        context->locals = locals;
        context->localsKept = 1;
    } else if (localSlots == 0 && !ObjectModelMode) {
        // A script without locals needs no locals object: calls of small scripts allocate nothing.
        context->locals = nullptr;
        context->localsKept = 1;
    } else {
        context->locals = newLocalsObject(localSlots);
        context->localsKept = 0;
    }
    if (ObjectModelMode && argumentsObject && context->locals && context->locals->slots && context->locals->slotCount > 0) {
        Value& slot = context->locals->slots[0];
        slot.release();
        slot = Value::makeObject(argumentsObject);
        slot.flags = ValueFlags::Enumerable | ValueFlags::Writable;
    }
    ++context->callDepth;
    frame->profiled = beginProfilerSection(kProfileCodeRun, entry->codeIndex) ? 1 : 0;

    if (!context->offsetMap) {
        raiseInterpreterError(context, "%s", predecodeFailureText());
        endRun(context);
    } else {
        jumpTo(context, context->pc);
    }
    return reinterpret_cast<uint8_t*>(frame);
}

// The registered row of the run-a-script-by-index built-in, or -1.
FunctionId scriptByIndexRow() {
    for (int32_t i = 0; i < builtinRegistry.count; ++i)
        if (std::strcmp(builtinRegistry.entries[i].name, ScriptByIndexBuiltinName) == 0) return i;
    return -1;
}

uint8_t* callScriptByIndex(int32_t n, uint8_t* sp, VMContext* context) {
    if (n < 1) {
        raiseInterpreterError(context, "a script call by index names no script, in %s", codeNameOf(context));
        endRun(context);
        return sp;
    }
    if (!argumentsFit(context, sp, n)) return failCallOutsideStack(context, sp, n);
    // The loop enters an existing script with few enough arguments itself; a
    // function object, a missing script or a longer row go to the built-in's
    // own body, so that both paths answer alike.
    const Value peeked = readValue(sp);
    const bool plainIndex = peeked.is(ValueKind::Real) || peeked.is(ValueKind::Int32) ||
                            peeked.is(ValueKind::Int64) || peeked.is(ValueKind::Bool);
    if (n - 1 > ScriptByIndexArgumentLimit || !plainIndex || !getScript(getArgInt32(&peeked, 0))) {
        const FunctionId row = scriptByIndexRow();
        if (row >= 0) return callBuiltinAt(row, n, sp, context);
    }
    Value indexValue = readValue(sp);
    int32_t index = getArgInt32(&indexValue, 0);
    indexValue.release();
    writeValue(sp, Value::make(ValueKind::Undefined));
    return enterScript(getScript(index), index, n - 1, sp + ValueSize, context, nullptr, nullptr);
}

// The function value at sp, the this value below it, then the arguments.
uint8_t* callFunctionValue(int32_t n, uint8_t* sp, VMContext* context) {
    if (!argumentsFit(context, sp, int64_t(n) + 2)) return failCallOutsideStack(context, sp, n + 2);
    uint8_t* resultSlot = sp + int64_t(n + 1) * ValueSize;
    Value function = readValue(sp);
    FunctionObjectTarget target;
    if (function.is(ValueKind::Unset)) {
        throwScriptReferenceError("the called function is not set");
    } else if (!function.is(ValueKind::Object) || !function.obj) {
        throwTypeError("the called value is not a function");
    } else if (!interpreterObjectHooks.describeFunction || !interpreterObjectHooks.describeFunction(function.obj, target) ||
               target.kind == FunctionObjectTarget::Kind::None) {
        throwTypeError("the called object is not a function");
    }
    if (target.kind == FunctionObjectTarget::Kind::None) {
        releaseArguments(sp, n + 2);
        if (ExceptionState.exceptionUnwinding) return sp;  // the loop resets the stack
        // No unwinding to take over: the call gives undefined.
        writeValue(resultSlot, Value::make(ValueKind::Undefined));
        return resultSlot;
    }

    // The this object: an object's payload, else the value converted. A pointer
    // is never taken for an object: its address could be anything.
    Value thisValue = readValue(sp + ValueSize);
    ScriptObject* thisObject = nullptr;
    if (thisValue.is(ValueKind::Object) && thisValue.obj) {
        thisObject = thisValue.obj;
    } else {
        Value converted = Value::make(ValueKind::Undefined);
        if (!thisValue.is(ValueKind::Pointer) && !thisValue.is(ValueKind::Object) &&
            toObject(converted, thisValue) == CompletionStatus::Normal && converted.is(ValueKind::Object) &&
            converted.obj) {
            thisObject = converted.obj;
        } else {
            converted.release();
            raiseInterpreterError(context, "%s cannot be the this object of a call",
                                  valueKindText(thisValue.kind()));
            endRun(context);
            return sp;
        }
    }

    uint8_t* arguments = sp + 2 * ValueSize;
    if (target.kind == FunctionObjectTarget::Kind::Native) {
        if (nativeStackOverflows(context)) return sp;
        uint8_t* aligned = alignArguments(arguments, n);
        Value result = Value::makeReal(0);
        target.native(&result, thisObject, context->other, n, reinterpret_cast<Value*>(aligned));
        currentVMContext = context;
        releaseArguments(aligned, n);
        releaseValueAt(sp);
        releaseValueAt(sp + ValueSize);
        if (ExceptionState.exceptionUnwinding) {
            result.release();
            return sp;
        }
        writeValue(resultSlot, result);
        return resultSlot;
    }

    ScriptAsset* script = target.script;
    if (!script || !script->codeEntry || !script->codeEntry->codeObject) {
        releaseValueAt(sp);
        releaseValueAt(sp + ValueSize);
        return enterScript(script, -1, n, arguments, context, nullptr, nullptr);
    }
    ScriptObject* locals = newLocalsObject(maximumLocalsCount);
    locals->scopeLink = target.boundSelf;
    Value argumentsObject = Value::make(ValueKind::Undefined);
    if (interpreterObjectHooks.makeArgumentsObject) {
        uint8_t* aligned = alignArguments(arguments, n);
        interpreterObjectHooks.makeArgumentsObject(argumentsObject, function.obj, n, reinterpret_cast<Value*>(aligned));
        if (aligned != arguments) std::memmove(arguments, aligned, size_t(n) * ValueSize);
    }
    releaseValueAt(sp);
    releaseValueAt(sp + ValueSize);
    int32_t depth = context->callDepth;
    uint8_t* frame = enterScript(script, -1, n, arguments, context, locals,
                                 argumentsObject.is(ValueKind::Object) ? argumentsObject.obj : nullptr);
    if (context->callDepth > depth) {
        context->self = thisObject;
    } else {
        ScriptObject::release(locals);
    }
    return frame;
}

}  // namespace

uint8_t* callBuiltinAt(FunctionId id, int32_t n, uint8_t* sp, VMContext* context) {
    if (__builtin_expect(id < 0 || id >= builtinRegistry.count, 0)) {
        raiseInterpreterError(context, "call of function %d, which names no function", int(id));
        endRun(context);
        return sp;
    }
    if (__builtin_expect(!argumentsFit(context, sp, n), 0)) return failCallOutsideStack(context, sp, n);
    if (__builtin_expect(nativeStackOverflows(context), 0)) return sp;
    uint8_t* arguments = alignArguments(sp, n);
    Value result = Value::makeReal(0);
    BuiltinEntry* entry = &builtinRegistry.entries[id];
    const bool profiled = beginProfilerSection(kProfileBuiltinCall, id);
    BuiltinEntry* previous = BuiltinRegistry::currentEntry;
    BuiltinRegistry::currentEntry = entry;
    if (__builtin_expect(entry->function != nullptr, 1)) {
        entry->function(&result, context->self, context->other, n, reinterpret_cast<Value*>(arguments));
    }
    BuiltinRegistry::currentEntry = previous;
    if (__builtin_expect(profiled, 0)) endProfilerSection();
    currentVMContext = context;
    if (__builtin_expect(ExceptionState.exceptionUnwinding, 0)) {
        // The loop resets the stack to the handler; nothing refers to these any more.
        result.release();
        releaseArguments(arguments, n);
        return sp;
    }
    // The result takes the last argument's slot, which becomes the top.
    releaseCountedArguments(arguments, n);
    uint8_t* slot = sp + (int64_t(n) - 1) * ValueSize;
    writeValue(slot, result);
    // A fatal error in the built-in ends the run (the frame loop then shuts the
    // game down): nothing reads the result, and the run's end releases what the
    // expression held below the call.
    if (__builtin_expect(gameAborting || context->endingRun, 0)) {
        releaseValueAt(slot);
        endRun(context);
    }
    return slot;
}

uint8_t* enterScriptFunction(ScriptAsset* script, int32_t argumentCount, uint8_t* arguments, VMContext* context,
                             ScriptObject* locals, ScriptObject* argumentsObject) {
    return enterScript(script, -1, argumentCount, arguments, context, locals, argumentsObject);
}

uint8_t* returnFromFunction(uint8_t* sp, VMContext* context) {
    CallFrame* frame = context->framePointer;
    if (!frame) return sp;
    uint8_t* end = reinterpret_cast<uint8_t*>(frame + 1);
    if (!frame->callerCode) return end;
    if (frame->profiled) endProfilerSection();
    --context->callDepth;
    context->self = frame->callerSelf;
    context->other = frame->callerOther;
    context->pc = frame->callerPc;
    CodeObject* code = frame->callerCode;
    context->codeObject = code;
    context->lineTable = frame->callerLineTable;
    context->debugSource = frame->callerDebugSource;
    context->codeName = frame->callerCodeName;
    uint8_t* top = stackTop(context);
    context->framePointer =
        frame->callerFrameDistance < 0 ? nullptr : reinterpret_cast<CallFrame*>(top - frame->callerFrameDistance);
    context->codeBytes = code->bytecode();
    context->codeLength = context->codeBytes ? std::max(code->length(), 0) : 0;
    if (context->localsKept == 0 && context->locals) releaseLocalsObject(context->locals);
    context->locals = frame->callerLocals;
    context->localsKept = frame->callerLocalsKept;
    context->handlerArray = reinterpret_cast<OpcodeHandler*>(code->handlerArray);
    context->offsetMap = code->offsetMap;
    context->handlerIndex = context->offsetMap ? context->offsetMap[context->pc / 4] : 0;
    while (TryRecord* record = frame->tryRecords) {
        frame->tryRecords = record->next;
        delete record;
    }
    int32_t n = frame->calleeArgumentCount;
    int32_t shift = frame->argumentShift;
    releaseArguments(end, n);
    currentArguments = frame->callerArgumentsDistance < 0
                           ? nullptr
                           : reinterpret_cast<Value*>(top - frame->callerArgumentsDistance);
    currentArgumentCount = frame->callerArgumentCount;
    return end + int64_t(n) * ValueSize + shift;
}

uint8_t* callFunction(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    int32_t n = int32_t(word & 0xFFFF);
    uint8_t type = firstType(word);
    if (type == uint8_t(OperandType::Variable)) return callFunctionValue(n, sp, context);
    if (type != uint8_t(OperandType::Int32) || !hasOperand(word)) {
        raiseInterpreterError(context, "a call with operand type %u cannot name a function", unsigned(type));
        endRun(context);
        return sp;
    }
    FunctionId id = read<int32_t>(operand);
    if (id >= 0 && id < FunctionIdScriptBase) return callBuiltinAt(id, n, sp, context);
    if (id == FunctionIdScriptByIndex) return callScriptByIndex(n, sp, context);
    if (id >= FunctionIdScriptBase && id < FunctionIdScriptByIndex) {
        int32_t index = id - FunctionIdScriptBase;
        return enterScript(getScript(index), index, n, sp, context, nullptr, nullptr);
    }
    if (id >= FunctionIdExtensionBase) return callExtensionAt(id - FunctionIdExtensionBase, n, sp, context);
    raiseInterpreterError(context, "call of function %d, which names no function", int(id));
    endRun(context);
    return sp;
}

uint8_t* callBuiltinFast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    return callBuiltinAt(read<int32_t>(operand), int32_t(word & 0xFFFF), sp, context);
}

uint8_t* callScriptFast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    int32_t index = read<int32_t>(operand) - FunctionIdScriptBase;
    return enterScript(getScript(index), index, int32_t(word & 0xFFFF), sp, context, nullptr, nullptr);
}

uint8_t* returnWithValue(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    uint8_t type = uint8_t((word >> 16) & 0xFF);
    int32_t size;
    switch (type) {
        case 0: case 3: size = 8; break;
        case 1: case 2: case 4: size = 4; break;
        case 6: size = StringItemSize; break;
        case 5: size = ValueSize; break;
        case 15:
            sp = pushValue(sp, Value::make(ValueKind::Undefined));
            size = ValueSize;
            type = 5;
            break;
        default: size = 0; break;
    }
    // The caller (or the run) takes the result as a whole Value: a plain item is
    // converted first, so a caller never finds a bare item where its call's Value goes.
    if (size > 0 && type != 5) {
        Value value = Value::make(ValueKind::Undefined);
        sp = popOperand(value, type, sp);
        sp = pushValue(sp, value);
        size = ValueSize;
    }
    if (context->callDepth == 0) {
        // The run ends with its result on top.
        context->pc = context->codeLength;
        context->returnedValue = size > 0 ? 1 : 0;
        return sp;
    }
    uint8_t item[ValueSize];
    std::memcpy(item, sp, size_t(size));
    sp = returnFromFunction(sp, context);
    sp -= size;
    std::memcpy(sp, item, size_t(size));
    return sp;
}

uint8_t* exitFunction(InstructionWord, uint8_t* sp, const uint8_t*, VMContext* context) {
    if (context->callDepth == 0) {
        // The run ends with its result, if any, on top; what lay below it is given back.
        context->pc = context->codeLength;
        context->returnedValue = 1;
        return sp;
    }
    sp = returnFromFunction(sp, context);
    return pushValue(sp, Value::makeReal(0));
}

Value* callExtensionByIndex(ScriptObject*, ScriptObject*, Value* result, int32_t argumentCount, int32_t functionId,
                            Value** arguments) {
    if (argumentCount < 0 || !arguments) argumentCount = 0;
    // Copies with references taken, so the extension cannot disturb the caller's values.
    Value* copies = nullptr;
    if (argumentCount > 0) {
        copies = static_cast<Value*>(allocateTracked(sizeof(Value) * size_t(argumentCount)));
        if (!copies) return result;
        for (int32_t i = 0; i < argumentCount; ++i) copyValue(copies[i], *arguments[i]);
    }
    VMContext* context = currentVMContext;
    callExtensionFunction(functionId - FunctionIdExtensionBase, argumentCount, copies, result);
    currentVMContext = context;
    for (int32_t i = 0; i < argumentCount; ++i) copies[i].release();
    freeTracked(copies);
    return result;
}

void registerCallHandlers() {
    registerOpcodeHandler(OpcodeSlot::Call, callFunction);
    registerOpcodeHandler(OpcodeSlot::Return, returnWithValue);
    registerOpcodeHandler(OpcodeSlot::Exit, exitFunction);
}
