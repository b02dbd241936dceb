#include "vm/loop/interpreter.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/debug_output.h"
#include "base/error_context.h"
#include "base/interrupt.h"
#include "base/timing.h"
#include "base/tracking_allocator.h"
#include "platform/error_dialog.h"
#include "vm/builtin_registry.h"
#include "vm/code_listing.h"
#include "vm/code_table.h"
#include "vm/loop/arithmetic_handlers.h"
#include "vm/loop/bytecode_verifier.h"
#include "vm/loop/interpreter_loop.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/stack_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variables.h"

VMContext* currentVMContext = nullptr;
int32_t currentArgumentCount = 0;
Value* currentArguments = nullptr;
int32_t maximumLocalsCount = 0;
bool scriptTracing = false;
bool codeDumpSwitch = false;
int32_t vmStackLimit = DefaultVMStackLimit;
DebuggerStepStateRecord DebuggerStepState;
bool debuggerBreakRequested = false;
uint32_t interpreterWatchdogCounter = 0;
RunDeadline interpreterRunDeadline;
bool interpreterTranslation = true;
InterpreterHooks interpreterHooks;
InterpreterObjectHooks interpreterObjectHooks;
size_t nativeStackMargin = size_t(1) << 20;
const char* const StackOverflowCaption = "Stack overflow";
uint32_t stackOverflowCount = 0;

namespace {

using namespace VMStack;

// The debug loop polls the debugger link every so many instructions once this long has passed.
constexpr uint32_t WatchdogInstructions = 20000;
constexpr uint64_t DebuggerServiceInterval = 500000;
// A run under a deadline reads the clock every so many instructions.
constexpr uint32_t DeadlineCheckInstructions = 1024;
uint32_t deadlineCounter = 0;

inline uint8_t* stackTop(const VMContext* context) { return context->stackBlock + context->stackSize; }

// Stack blocks of the first size are kept for the next run: most runs are short
// event code, and a fresh block each time cost an allocation and a clear of the
// whole block. A block is cleared when first made; a kept one holds what its
// last run left below the top, as bytes below sp already do once a run has popped.
struct StackBlockPool {
    static constexpr int32_t Capacity = 8;
    uint8_t* blocks[Capacity] = {};
    int32_t count = 0;
    ~StackBlockPool() {
        for (int32_t i = 0; i < count; ++i) std::free(blocks[i]);
    }
};
thread_local StackBlockPool stackBlockPool;

uint8_t* takePooledStackBlock() {
    StackBlockPool& pool = stackBlockPool;
    if (pool.count > 0) return pool.blocks[--pool.count];
    return static_cast<uint8_t*>(std::calloc(1, size_t(InitialSize)));
}

// Gives a run's block back: a pooled one to the pool (or the heap once it is full).
void releaseStackBlock(VMContext* context) {
    if (!context->stackBlock) return;
    if (!context->stackPooled) {
        freeTracked(context->stackBlock);
    } else {
        StackBlockPool& pool = stackBlockPool;
        if (pool.count < StackBlockPool::Capacity) pool.blocks[pool.count++] = context->stackBlock;
        else std::free(context->stackBlock);
    }
    context->stackBlock = nullptr;
    context->stackPooled = 0;
}

inline uint32_t readWord(const uint8_t* at) { return read<uint32_t>(at); }

// Raised for an instruction whose operand runs past the end of its code.
uint8_t* truncatedInstruction(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    raiseInterpreterError(context, "instruction %08X at offset %d runs past the end of %s", unsigned(word),
                          int(context->instructionOffset), context->codeName ? context->codeName : "the code");
    endRun(context);
    return sp;
}

// The handler the pre-decoder binds for one instruction.
OpcodeHandler chooseHandler(InstructionWord word, const uint8_t* operand) {
    uint8_t slot = slotOf(word);
    OpcodeHandler handler = opcodeHandlers.slots[slot];
    switch (slot) {
        case OpcodeSlot::Pop:
            if (opcodeHandlers.popToLocalFast && hasOperand(word) && firstType(word) == 5 && secondType(word) == 5 &&
                (word & 0xFFFF) == 0xFFF9u) {
                return opcodeHandlers.popToLocalFast;
            }
            break;
        case OpcodeSlot::Convert:
            if (opcodeHandlers.convertInt32Fast && ((word >> 8) & 0xF) == 0 && ((word >> 16) & 0xFF) == 0x52) {
                return opcodeHandlers.convertInt32Fast;
            }
            break;
        case OpcodeSlot::Call:
            if (handler == callFunction && hasOperand(word) && firstType(word) == uint8_t(OperandType::Int32)) {
                int32_t id = read<int32_t>(operand);
                if (id >= 0 && id < FunctionIdScriptBase) return callBuiltinFast;
                if (id >= FunctionIdScriptBase && id < FunctionIdScriptByIndex) return callScriptFast;
            }
            break;
        default:
            break;
    }
    return handler;
}

// ---------------------------------------------------------------- native stack

struct NativeStackBounds {
    bool known = false;
    uintptr_t low = 0;  // 0 when unknown
    size_t size = 0;
};
thread_local NativeStackBounds nativeStack;

const NativeStackBounds& nativeStackBounds() {
    if (!nativeStack.known) {
        nativeStack.known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0 && address && size > 0) {
                nativeStack.low = reinterpret_cast<uintptr_t>(address);
                nativeStack.size = size;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    return nativeStack;
}

// ---------------------------------------------------------------- error report

void fillCodePosition(ErrorCodePosition& out, const char* codeName, const LineTable* table, const char* source,
                      int32_t offset) {
    out.codeName = codeName ? codeName : "";
    out.hasLineTable = table != nullptr;
    if (!table) return;
    const LineTablePair* pair = findLineTableEntry(table, offset);
    char* directive = nullptr;
    out.line = sourceLineNumber(pair, source, &directive);
    if (directive) {
        out.directiveName = directive;
        freeTracked(directive);
    }
    out.sourceLine = sourceLineText(pair, source);
}

void readInterpreterCallStack(ErrorCallStack& out) {
    VMContext* context = currentVMContext;
    if (!context) return;
    out.hasContext = true;
    out.callDepth = context->callDepth;
    fillCodePosition(out.running, context->codeName, context->lineTable, context->debugSource,
                     context->instructionOffset);
    const uint8_t* top = stackTop(context);
    const CallFrame* frame = context->framePointer;
    // Frames lie inside the block; a distance outside it ends the walk.
    while (frame && frame->callerCode) {
        ErrorCodePosition position;
        fillCodePosition(position, frame->callerCodeName, frame->callerLineTable, frame->callerDebugSource,
                         frame->callerInstructionOffset);
        out.callers.push_back(std::move(position));
        int64_t distance = frame->callerFrameDistance;
        if (distance <= 0 || distance > context->stackSize) break;
        frame = reinterpret_cast<const CallFrame*>(top - distance);
    }
}

// ---------------------------------------------------------------- the loops

// Whether the instruction at pc was checked to start with the thrown value alone
// on the stack; anywhere else the code would take the value for other items.
bool exceptionMayLand(const VMContext* context) {
    int32_t pc = context->pc;
    if (!context->offsetMap || pc < 0 || pc >= context->codeLength || (pc & 3)) return false;
    return (context->offsetMap[context->codeLength / 4 + 1 + pc / 4] & 1) != 0;
}

// Where the offset map lists what the return or exit at pc (or the end of the
// code, pc = its length) leaves on the stack, or 0.
int32_t leftoverRecord(const VMContext* context, int32_t pc) {
    if (!context->offsetMap || pc < 0 || pc > context->codeLength || (pc & 3)) return 0;
    return context->offsetMap[context->codeLength / 4 + 1 + pc / 4] >> 1;
}

// A return that leaves Values, strings or with-blocks below its result releases
// them before the frame (or the run's end) discards their bytes. Bound by the
// pre-decoder only to such returns, so other returns pay nothing.
uint8_t* returnReleasingLeftovers(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    if (int32_t record = leftoverRecord(context, context->instructionOffset)) {
        uint8_t type = uint8_t((word >> 16) & 0xFF);
        releaseStackItems(context, context->offsetMap + record, sp + (type == 15 ? 0 : operandStackSize(type)));
    }
    return returnWithValue(word, sp, operand, context);
}

// An exit that leaves such items: at the top level the Value on top stays as
// the run's result and what lies below it goes; in a call everything goes.
uint8_t* exitReleasingLeftovers(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    if (int32_t record = leftoverRecord(context, context->instructionOffset)) {
        releaseStackItems(context, context->offsetMap + record, sp, context->callDepth == 0);
    }
    return exitFunction(word, sp, operand, context);
}

// A stack move whose discarded bytes hold Values or strings releases them
// once they lie above the new top. Bound by the pre-decoder only to such moves.
uint8_t* moveReleasingDiscarded(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    const int32_t record = leftoverRecord(context, context->instructionOffset);
    const int32_t shift = 4 * int32_t(int8_t((word >> 8) & 0xFF));
    uint8_t* top = popAssign(word, sp, operand, context);
    // A refused move leaves the stack as it was; the run's end releases it.
    if (record && shift > 0 && top == sp + shift && !context->endingRun) {
        releaseStackItems(context, context->offsetMap + record, top - shift);
    }
    return top;
}

// The form of handler that releases what its instruction leaves or discards,
// for an instruction the offset map lists items for.
OpcodeHandler releasingForm(OpcodeHandler handler) {
    if (handler == returnWithValue) return returnReleasingLeftovers;
    if (handler == exitFunction) return exitReleasingLeftovers;
    if (handler == popAssign) return moveReleasingDiscarded;
    return handler;
}

}  // namespace

namespace {

// The items found at the last place a run's end asked about: deep recursion
// unwinds many frames stopped at the same call, checked once.
struct StoppedItems {
    const CodeObject* code = nullptr;
    int32_t offset = -1;
    bool started = false;
    bool found = false;
    std::vector<int32_t> items;  // the count first, then the items as releaseStackItems takes them
    int32_t taken = 0;
};

// Releases what the running code's stack holds where a run stopped inside (or
// before) the instruction at offset: the items below its operands, which begin
// at `from` plus the bytes it took (at `from` itself when given as
// `alreadyTaken`).
void releaseItemsAt(VMContext* context, int32_t offset, bool started, uint8_t* from, bool alreadyTaken,
                    StoppedItems& last) {
    CodeObject* code = context->codeObject;
    uint8_t* limit = reinterpret_cast<uint8_t*>(context->framePointer);
    if (!code || !code->offsetMap || !context->codeBytes || !limit || from < context->stackBlock || from > limit) return;
    if (last.code != code || last.offset != offset || last.started != started) {
        last.code = code;
        last.offset = offset;
        last.started = started;
        const int32_t entryOffset = code->offsetMap[2 * (context->codeLength / 4 + 1)];
        last.found = liveItemsAt(context->codeBytes, context->codeLength, entryOffset, offset, started, last.items,
                                 last.taken);
        last.items.insert(last.items.begin(), int32_t(last.items.size()));
    }
    if (last.found) releaseStackItems(context, last.items.data(), alreadyTaken ? from : from + last.taken);
}

// Gives back what every frame an ending run or an exception leaves holds: the
// innermost frame's items where it stopped (instructionOffset, instructionSp),
// then returns from each frame down to `stop` (the run's first frame when
// null) and releases its caller's items below the call it was in. The stack
// top there is returned.
uint8_t* releaseAbandonedFrames(VMContext* context, uint8_t* sp, const CallFrame* stop) {
    releaseStoppedItems(context);
    StoppedItems last;
    while (context->callDepth > 0 && context->framePointer && context->framePointer != stop) {
        const int32_t callOffset = context->framePointer->callerInstructionOffset;
        sp = returnFromFunction(sp, context);
        releaseItemsAt(context, callOffset, true, sp, true, last);
    }
    return sp;
}

}  // namespace

void releaseStackItems(VMContext* context, const int32_t* items, uint8_t* at, bool keepResult) {
    // Nothing is read past the running frame: its record lies right above the stack.
    const uint8_t* limit = reinterpret_cast<const uint8_t*>(context->framePointer);
    if (!limit || at < context->stackBlock) return;
    for (int32_t i = 1; i <= items[0] && at < limit; ++i) {
        const int32_t item = items[i];
        if (item == LeftoverValue) {
            if (limit - at < ValueSize) return;
            if (!(keepResult && i == 1)) releaseValueAt(at);
            at += ValueSize;
        } else if (item == LeftoverString) {
            if (limit - at < StringItemSize) return;
            releaseString(readString(at));
            write<RefString*>(at, nullptr);
            at += StringItemSize;
        } else if (item == LeftoverFrame) {
            at = releaseWithFrame(context, at, limit);
            if (!at) return;
        } else {
            at += item;
        }
    }
}

uint8_t* leaveCodeEnd(VMContext* context, uint8_t* sp) {
    if (int32_t record = leftoverRecord(context, context->codeLength)) {
        releaseStackItems(context, context->offsetMap + record, sp);
    }
    // Code that ends without returning gives its caller Real 0.
    sp = returnFromFunction(sp, context);
    return pushValue(sp, Value::makeReal(0));
}

void releaseStoppedItems(VMContext* context) {
    uint8_t* from = context->instructionSp;
    context->instructionSp = nullptr;  // once
    if (!from) return;
    const bool started = (reinterpret_cast<uintptr_t>(from) & 1) == 0;
    StoppedItems last;
    releaseItemsAt(context, context->instructionOffset, started, started ? from : from - 1, false, last);
}

// After the run: the overflow message, unwinding, the result, the stack and the locals.
void finishRun(VMContext* context, Value* result, uint8_t* sp, int32_t savedArgumentCount, bool releaseLocals) {
    // Every live frame's expression goes with the run.
    if (context->endingRun) sp = releaseAbandonedFrames(context, sp, nullptr);
    if (context->stackOverflowed) {
        const char* name = context->overflowCodeName ? context->overflowCodeName : "";
        debugErrorStream.print("%s: %s\n", StackOverflowCaption, name);
        errorSeenFlag = 1;  // a reported error, though the caller goes on
        ++stackOverflowCount;
        if (!errorDialogsOff && showErrorDialogs) platform::showErrorBox(StackOverflowCaption, name);
    }
    currentArgumentCount = savedArgumentCount;

    // A run that went off the end of its code gives back what lies below its result there.
    if (!context->endingRun && !context->returnedValue) {
        if (int32_t record = leftoverRecord(context, context->codeLength)) {
            releaseStackItems(context, context->offsetMap + record, sp, true);
        }
        context->returnedValue = 1;
    }
    uint8_t* frameBytes = reinterpret_cast<uint8_t*>(context->framePointer);
    if (!context->endingRun && frameBytes - sp >= ValueSize) {
        if (result) {
            result->release();        // what the caller's cell held before
            *result = readValue(sp);  // the references move with it
        } else if (context->returnedValue) {
            releaseValueAt(sp);  // a returned value nobody asked for
        }
    }

    // The first frame's try records and the run's argument copies.
    CallFrame* first = context->framePointer;
    if (first) {
        while (TryRecord* record = first->tryRecords) {
            first->tryRecords = record->next;
            delete record;
        }
        uint8_t* arguments = reinterpret_cast<uint8_t*>(first + 1);
        for (int32_t i = 0; i < context->runArgumentCount; ++i) releaseValueAt(arguments + i * ValueSize);
    }
    releaseWithArraysBelow(context, stackTop(context));
    releaseStackBlock(context);
    context->framePointer = nullptr;
    if (releaseLocals && context->localsKept == 0 && context->locals) {
        releaseLocalsObject(context->locals);
        context->locals = nullptr;
    }
}

namespace {

// Whether the debug loop stops before the instruction at pc.
bool debuggerWantsStop(VMContext* context) {
    if (debuggerBreakRequested) return true;
    if (DebuggerStepState.kind < 0) return false;
    const char* source = context->debugSource;
    if (!source || source == NoSourceText) return false;
    const LineTablePair* pair = findLineTableEntry(context->lineTable, context->pc);
    int32_t line = sourceLineNumber(pair, source);
    bool codeDiffers = source != DebuggerStepState.code;
    if (!codeDiffers && line == DebuggerStepState.line) return false;
    bool shallow = context->callDepth <= DebuggerStepState.depth;
    switch (DebuggerStepState.kind) {
        case 0: return true;
        case 2: return shallow && codeDiffers;
        default: return shallow;
    }
}

// True once the run deadline has passed (read from the clock now and then).
bool pastRunDeadline() {
    RunDeadline& d = interpreterRunDeadline;
    if (d.passed) return true;
    if (++deadlineCounter < DeadlineCheckInstructions) return false;
    deadlineCounter = 0;
    d.passed = uint64_t(getMicroseconds()) >= d.at;
    return d.passed;
}

void serviceDebugger() {
    if (++interpreterWatchdogCounter <= WatchdogInstructions) return;
    interpreterWatchdogCounter = 0;
    const InterpreterHooks& h = interpreterHooks;
    if (!h.pollDebugger || !h.microseconds || !h.debuggerLastServiceTime) return;
    if (h.microseconds() - h.debuggerLastServiceTime() > DebuggerServiceInterval) h.pollDebugger();
}

}  // namespace

bool landException(VMContext* context, uint8_t*& sp) {
    if (context->endingRun) return false;
    if (ExceptionState.handlerContext != context) {
        endRun(context);
        return false;
    }
    // The handler is here. The frames above its frame and the expressions the
    // throw cut short give back what they held; the thrown value then goes
    // below the handler's frame. The unwinding set pc to the catch: the
    // returns would move it.
    const int32_t target = context->pc;
    releaseAbandonedFrames(context, sp, ExceptionState.unwindFrame);
    context->pc = target;
    CallFrame* at = context->framePointer;
    sp = reinterpret_cast<uint8_t*>(at);
    ExceptionState.exceptionUnwinding = false;
    if (!exceptionMayLand(context)) {
        // The stack is empty down to the frame: nothing is left for the run's end.
        raiseInterpreterError(context, "an exception lands at offset %d of %s, where no catch begins",
                              int(context->pc), context->codeName ? context->codeName : "the code");
        endRun(context);
        return false;
    }
    Value thrown;
    copyValue(thrown, ExceptionState.currentException);
    sp = pushValue(sp, thrown);
    return jumpTo(context, context->pc);
}

namespace {

template <bool Debug>
void runLoop(VMContext* context, Value* result, bool releaseLocals) {
    uint8_t* sp = reinterpret_cast<uint8_t*>(context->framePointer);
    currentVMContext = context;
    int32_t savedArgumentCount = currentArgumentCount;

    if (nativeStackNearlyExhausted()) {
        context->stackOverflowed = 1;
        context->overflowCodeName = context->codeName;
        endRun(context);
    } else if (!context->endingRun) {
        jumpTo(context, context->pc);
    }

    for (;;) {
        while (context->pc + 4 <= context->codeLength) {
            int32_t pc = context->pc;
            context->instructionOffset = pc;
            context->instructionSp = stoppedBefore(sp);
            InstructionWord word = readWord(context->codeBytes + pc);
            OpcodeHandler handler;
            if constexpr (Debug) {
                if (__builtin_expect(interpreterRunDeadline.at != 0, 0) && pastRunDeadline()) {
                    endRun(context);
                    break;
                }
                if (interpreterHooks.debuggerConnected && interpreterHooks.debuggerConnected()) serviceDebugger();
                if ((debuggerBreakRequested || DebuggerStepState.kind >= 0) && debuggerWantsStop(context)) {
                    // The break handler pauses, then runs the word that stands in the code.
                    word = StepBreakWord;
                    debuggerBreakRequested = false;
                    DebuggerStepState.kind = -1;
                }
                handler = pc + instructionSize(word) <= context->codeLength ? opcodeHandlers.slots[slotOf(word)]
                                                                            : truncatedInstruction;
                if (leftoverRecord(context, pc)) handler = releasingForm(handler);
            } else {
                handler = context->handlerArray[context->handlerIndex++];
            }
            context->pc = pc + (hasOperand(word) ? 4 + operandSize(firstType(word)) : 4);
            context->instructionSp = sp;
            sp = handler(word, sp, context->codeBytes + pc + 4, context);
            if constexpr (Debug) currentVMContext = context;

            if (__builtin_expect(ExceptionState.exceptionUnwinding || context->endingRun, 0)) {
                if (!landException(context, sp)) break;
            }
            if (__builtin_expect(sp < context->stackBlock + RoomMargin, 0)) {
                context->instructionOffset = context->pc;
                context->instructionSp = stoppedBefore(sp);
                sp = growVMStack(sp, context);
                if (context->endingRun) break;
            }
        }
        if (context->endingRun || context->callDepth == 0) break;
        sp = leaveCodeEnd(context, sp);
    }
    finishRun(context, result, sp, savedArgumentCount, releaseLocals);
}

}  // namespace

// ---------------------------------------------------------------- public

bool nativeStackNearlyExhausted(size_t reserve) {
    const NativeStackBounds& bounds = nativeStackBounds();
    if (!bounds.low) return false;
    size_t margin = nativeStackMargin;
    if (bounds.size < 4 * margin) margin = bounds.size / 4;
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < bounds.low + margin + reserve;
}

int32_t standingInstructionSize(const uint8_t* at) {
    const InstructionWord word = readWord(at);
    uint32_t saved = 0;
    if (opcodeOf(word) == Opcode::Break && savedBreakpointWord && savedBreakpointWord(at, saved) &&
        opcodeOf(saved) != Opcode::Break)
        return instructionSize(saved);
    return instructionSize(word);
}

void predecodeCodeObject(CodeObject* code, const char* codeName, int32_t entryOffset) {
    if (!code || code->handlerArray) return;
    int32_t length = std::max(code->length(), 0);
    const uint8_t* bytes = code->bytecode();
    if (!bytes) length = 0;

    // Outside bytecode is checked once, before any of it can run. The offset map
    // carries, after its positions, a word per position: bit 0 set where an
    // exception may land, the rest the index (in the map) of what a return or
    // exit there (or the end of the code) leaves: a count, then the items
    // (vm/loop/bytecode_verifier.h); then the entry offset.
    const int32_t positions = length / 4 + 1;
    std::vector<uint8_t> landings(size_t(positions), 0);
    std::vector<ReturnLeftovers> leftovers;
    char refusal[512];
    if (!verifyBytecode(bytes, length, entryOffset, codeName, refusal, sizeof refusal, landings.data(), &leftovers)) {
        setLastVerificationError(refusal);
        return;
    }
    setLastVerificationError(nullptr);

    int32_t count = 0;
    for (int32_t pc = 0; pc + 4 <= length; ++count) pc += standingInstructionSize(bytes + pc);

    auto* handlers = static_cast<OpcodeHandler*>(allocateTracked(sizeof(OpcodeHandler) * size_t(count + 1)));
    size_t mapSize = size_t(2 * positions) + 1;
    for (const ReturnLeftovers& record : leftovers) mapSize += 1 + record.items.size();
    auto* map = mapSize <= size_t(INT32_MAX / 2) ? static_cast<int32_t*>(allocateTracked(sizeof(int32_t) * mapSize)) : nullptr;
    if (!handlers || !map) {
        freeTracked(handlers);
        freeTracked(map);
        return;
    }
    // Positions inside an operand map to -1: nothing may jump there.
    for (int32_t i = 0; i < positions; ++i) {
        map[i] = -1;
        map[positions + i] = landings[size_t(i)];
    }
    int32_t next = 2 * positions + 1;
    for (const ReturnLeftovers& record : leftovers) {
        map[positions + record.offset / 4] |= next << 1;
        map[next++] = int32_t(record.items.size());
        for (int32_t item : record.items) map[next++] = item;
    }
    int32_t index = 0;
    int constantPush = 0;  // 1 after a pushi.e, 2 after a push.i of an int32: a pair may fuse
    int32_t fusedCompareAt = -1;  // a fused constant push whose second word may be followed by a branch
    for (int32_t pc = 0; pc + 4 <= length; ++index) {
        InstructionWord word = readWord(bytes + pc);
        int32_t size = standingInstructionSize(bytes + pc);
        map[pc / 4] = index;
        bool whole = pc + size <= length;
        handlers[index] = whole ? chooseHandler(word, bytes + pc + 4) : truncatedInstruction;
        if (fusedCompareAt >= 0 && whole) {
            if (OpcodeHandler fused = fusedCompareBranch(handlers[fusedCompareAt], word)) handlers[fusedCompareAt] = fused;
        }
        fusedCompareAt = -1;
        if (constantPush && whole) {
            if (OpcodeHandler fused = fusedConstantHandler(constantPush == 1, word, handlers[index])) {
                handlers[index - 1] = fused;
                fusedCompareAt = index - 1;
            }
        }
        constantPush = 0;
        if (whole && handlers[index] == pushInt16) {
            constantPush = 1;
        } else if (whole && handlers[index] == static_cast<OpcodeHandler>(pushValue) && hasOperand(word) &&
                   firstType(word) == uint8_t(OperandType::Int32)) {
            constantPush = 2;
        }
        pc += size;
    }
    for (const ReturnLeftovers& record : leftovers) {
        if (record.offset >= length) continue;  // the end of the code: the loops release it
        OpcodeHandler& bound = handlers[map[record.offset / 4]];
        bound = releasingForm(bound);
    }
    handlers[count] = nullptr;
    map[length / 4] = count;
    code->handlerArray = reinterpret_cast<void**>(handlers);
    map[2 * positions] = entryOffset;  // where the check began, for a check again at a run's end
    code->offsetMap = map;
}

const char* predecodeFailureText() {
    const char* refusal = lastVerificationError();
    return refusal ? refusal : "out of memory decoding the code";
}

bool jumpTo(VMContext* context, int32_t target) {
    if (target >= 0 && target <= context->codeLength && (target & 3) == 0 && context->offsetMap) {
        int32_t index = context->offsetMap[target / 4];
        if (index >= 0) {
            context->pc = target;
            context->handlerIndex = index;
            return true;
        }
    }
    raiseInterpreterError(context, "jump to offset %d, which starts no instruction of %s", int(target),
                          context->codeName ? context->codeName : "the code");
    endRun(context);
    return false;
}

void endRun(VMContext* context) {
    if (!context) return;
    context->endingRun = 1;
    context->pc = context->codeLength;
}

uint8_t* dispatchSlot(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    if (hasOperand(word)) context->pc += operandSize(firstType(word));
    return opcodeHandlers.slots[slotOf(word)](word, sp, operand, context);
}

uint8_t* ensureStackRoom(uint8_t* sp, VMContext* context, int32_t bytes) {
    if (sp - context->stackBlock >= bytes) return sp;
    int64_t needed = int64_t(stackTop(context) - sp) + bytes;
    int64_t size = context->stackSize;
    while (size < needed) size += std::max<int64_t>(SizeStep, size);
    if (size > vmStackLimit) {
        if (!context->stackOverflowed) {
            context->stackOverflowed = 1;
            context->overflowCodeName = context->codeName;
        }
        endRun(context);
        return sp;
    }
    auto* block = static_cast<uint8_t*>(allocateTracked(size_t(size)));
    if (!block) {
        raiseInterpreterError(context, "out of memory growing the stack of %s",
                              context->codeName ? context->codeName : "the code");
        endRun(context);
        return sp;
    }
    // The contents keep their distance from the top; the bytes added below are zero.
    uint8_t* oldBlock = context->stackBlock;
    uint8_t* oldTop = stackTop(context);
    uint8_t* newTop = block + size;
    std::memset(block, 0, size_t(size - context->stackSize));
    std::memcpy(newTop - context->stackSize, oldBlock, size_t(context->stackSize));
    auto moved = [&](const void* pointer) { return newTop - (oldTop - static_cast<const uint8_t*>(pointer)); };
    uint8_t* newSp = moved(sp);
    context->framePointer = reinterpret_cast<CallFrame*>(moved(context->framePointer));
    if (context->instructionSp >= oldBlock && context->instructionSp <= oldTop) {
        context->instructionSp = moved(context->instructionSp);
    }
    uint8_t* arguments = reinterpret_cast<uint8_t*>(currentArguments);
    if (arguments && arguments >= oldBlock && arguments <= oldTop) currentArguments = reinterpret_cast<Value*>(moved(arguments));
    releaseStackBlock(context);
    context->stackBlock = block;
    context->stackSize = int32_t(size);
    return newSp;
}

uint8_t* growVMStack(uint8_t* sp, VMContext* context) {
    return ensureStackRoom(sp, context, RoomMargin);
}

void runInterpreterFast(VMContext* context, Value* result) {
    if (interpreterTranslation) {
        runTranslated(context, result);
    } else {
        runLoop<false>(context, result, true);
    }
}

void runInterpreterDebug(VMContext* context, Value* result, bool freeLocals) {
    runLoop<true>(context, result, freeLocals);
}

void executeCode(CodeEntry* entry, ScriptObject* self, ScriptObject* other, Value* result, ScriptObject* locals,
                 int32_t argumentCount, Value* arguments, ScriptObject* argumentsObject) {
    if (!entry || !entry->codeObject) return;
    if (!opcodeHandlers.slots[0]) installOpcodeHandlers();
    CodeObject* code = entry->codeObject;
    const char* name = entry->name ? entry->name : "";
    if (scriptTracing) debugOutputStream.print("%s\n", name);
    if (codeDumpSwitch) dumpCode(name, code, debugOutputStream);
    if (!arguments || argumentCount < 0) argumentCount = 0;

    VMContext context{};
    context.self = self;
    context.other = other;
    int64_t needed = int64_t(argumentCount + 1) * ValueSize + int64_t(sizeof(CallFrame)) + RoomMargin;
    int64_t size = InitialSize;
    while (size < needed) size += SizeStep;
    if (size > vmStackLimit) {
        debugErrorStream.print("%s: %s\n", StackOverflowCaption, name);
        errorSeenFlag = 1;  // a reported error, though the caller goes on
        ++stackOverflowCount;
        if (!errorDialogsOff && showErrorDialogs) platform::showErrorBox(StackOverflowCaption, name);
        return;
    }
    if (size == InitialSize) {
        context.stackBlock = takePooledStackBlock();
        context.stackPooled = 1;
    } else {
        context.stackBlock = static_cast<uint8_t*>(allocateTracked(size_t(size)));
        if (context.stackBlock) std::memset(context.stackBlock, 0, size_t(size));
    }
    if (!context.stackBlock) {
        debugErrorStream.print("out of memory starting %s\n", name);
        return;
    }
    context.stackSize = int32_t(size);
    context.codeObject = code;
    context.codeBytes = code->bytecode();
    context.codeLength = context.codeBytes ? std::max(code->length(), 0) : 0;
    context.codeName = entry->name;
    context.lineTable = entry->lineTable;
    context.debugSource = entry->debugSource;

    // The arguments at the top, one free slot above them, the first frame below.
    uint8_t* argumentsAt = stackTop(&context) - ValueSize - int64_t(argumentCount) * ValueSize;
    std::memset(stackTop(&context) - ValueSize, 0, size_t(ValueSize));
    for (int32_t i = 0; i < argumentCount; ++i) {
        Value copy;
        copyValue(copy, arguments[i]);
        writeValue(argumentsAt + i * ValueSize, copy);
    }
    context.runArgumentCount = argumentCount;
    int32_t savedArgumentCount = currentArgumentCount;
    Value* savedArguments = currentArguments;
    currentArgumentCount = argumentCount;
    currentArguments = reinterpret_cast<Value*>(argumentsAt);
    auto* first = reinterpret_cast<CallFrame*>(argumentsAt - sizeof(CallFrame));
    std::memset(static_cast<void*>(first), 0, sizeof(CallFrame));
    first->callerFrameDistance = -1;
    first->callerArgumentsDistance = -1;
    context.framePointer = first;
    context.pc = entry->entryOffset;
    context.callDepth = 0;

    context.outer = currentVMContext;
    if (currentVMContext) currentVMContext->inner = &context;
    currentVMContext = &context;

    predecodeCodeObject(code, name, entry->entryOffset);
    context.handlerArray = reinterpret_cast<OpcodeHandler*>(code->handlerArray);
    context.offsetMap = code->offsetMap;

    if (locals) {
        context.locals = locals;
        context.localsKept = 1;
    } else {
        context.locals = newLocalsObject(std::max({maximumLocalsCount, entry->localsCount, code->localsCount()}));
        context.localsKept = 0;
    }
    if (ObjectModelMode && argumentsObject && context.locals->slots && context.locals->slotCount > 0) {
        Value& slot = context.locals->slots[0];
        slot.release();
        slot = Value::makeObject(argumentsObject);
        slot.flags = ValueFlags::Enumerable | ValueFlags::Writable;
    }

    if (!context.handlerArray) {
        raiseInterpreterError(&context, "%s", predecodeFailureText());
        endRun(&context);
    } else if (interruptPending()) {
        // A run's start is a safe point too: built-ins that call back into scripts recurse through here.
        (void)pumpAndCheckInterrupt(&context);
    }
    bool debug = interpreterRunDeadline.at != 0 ||
                 (interpreterHooks.debuggerConnected && interpreterHooks.debuggerConnected());
    if (debug) {
        runInterpreterDebug(&context, result, false);
    } else {
        runInterpreterFast(&context, result);
    }

    currentVMContext = context.outer;
    if (context.outer) context.outer->inner = nullptr;
    currentArgumentCount = savedArgumentCount;
    currentArguments = savedArguments;
    if (context.localsKept == 0 && context.locals) {
        releaseLocalsObject(context.locals);
        context.locals = nullptr;
    }
}

void installInterpreter() {
    installOpcodeHandlers();
    executeCodeHook = executeCode;
    runtimeErrorHooks.readCallStack = readInterpreterCallStack;
    runtimeErrorHooks.endInterpreterRun = endRun;
}

void shutdownInterpreter() {
    // Blocks kept for small arrays; a restart starts without them.
    drainSpareArrayBlocks();
}
