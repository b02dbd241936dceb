#pragma once
// The bytecode interpreter: one execution context per run of a code entry, its
// value stack and call frames, the dispatch loops (fast over the translated
// form of the code, plain over the pre-decoded handlers, debug for the remote
// debugger), calls and returns of every kind, and the handler calling
// convention that every opcode family follows.
//
// Handler convention (see also vm/loop/vm_stack.h for the items):
//   uint8_t* handler(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context)
// - sp is the stack top; the stack grows toward lower addresses; the handler
//   returns the new top. Items are 4, 8 or 16 bytes and only 4-byte aligned:
//   read and write them with the VMStack helpers, never through a Value*.
// - When a handler runs, context->pc is already past the word and its operand;
//   operand points at the bytes after the word (valid only when bit 30 is set).
// - Handlers that move pc call jumpTo (it also sets the handler index).
// - A handler that fails calls raiseInterpreterError and then endRun(context).
// - The loop keeps VMStack::RoomMargin free bytes below the top before every
//   instruction; a handler that may push more first calls ensureStackRoom.
#include <cstddef>
#include <cstdint>

#include "vm/code_table.h"
#include "vm/opcodes.h"
#include "vm/value.h"

class ScriptAsset;
struct ScriptObject;
struct VMContext;

using OpcodeHandler = uint8_t* (*)(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// One try block of a call (kept by the object model's compiler helpers).
struct TryRecord {
    TryRecord* next;        // the enclosing try of the same call frame
    int32_t catchOffset;    // -1 for none
    int32_t finallyOffset;  // -1 for none
};

// Pushed below a callee's arguments; saves the caller's state. Pointers into
// the stack are kept as distances from the block's top so growth leaves them valid.
struct CallFrame {
    int32_t callerPc;
    int32_t callerArgumentCount;
    int64_t callerFrameDistance;       // -1 when none
    ScriptObject* callerSelf;
    ScriptObject* callerOther;
    ScriptObject* argumentsObject;     // the callee's (object model), or null
    CodeObject* callerCode;            // null only in the first frame of a run
    LineTable* callerLineTable;
    const char* callerDebugSource;
    const char* callerCodeName;
    TryRecord* tryRecords;             // deleted on return
    int32_t callerLocalsKept;
    int32_t callerInstructionOffset;   // the call instruction (error reports)
    ScriptObject* callerLocals;
    int64_t callerArgumentsDistance;   // -1 when the caller's arguments lay outside the stack
    int32_t calleeArgumentCount;       // the callee's arguments lie right above the frame
    int32_t argumentShift;             // bytes the arguments were moved down to align them
    uint8_t profiled;                  // a profiler section was opened for the call
    int32_t callerResume;              // the fast loop's record index of the caller's next instruction,
                                       // plus one; 0 for frames the plain path made (zeroed)
};
static_assert(sizeof(CallFrame) == 120, "the resume index fills the frame's padding");

struct VMContext {
    VMContext* inner;
    VMContext* outer;
    uint8_t* stackBlock;
    int32_t localsKept;       // 0: the running function owns its locals object
    ScriptObject* locals;
    ScriptObject* self;
    ScriptObject* other;
    const uint8_t* codeBytes;
    CallFrame* framePointer;
    CodeObject* codeObject;
    LineTable* lineTable;
    const char* debugSource;
    const char* codeName;
    int32_t stackSize;
    int32_t pc;
    int32_t handlerIndex;
    int32_t callDepth;
    int32_t codeLength;
    int32_t instructionOffset;
    OpcodeHandler* handlerArray;
    int32_t* offsetMap;
    // Run state of this implementation.
    int32_t runArgumentCount;      // arguments copied to the top of the stack
    uint8_t endingRun;             // unwind every frame and stop, without a result
    uint8_t stackOverflowed;       // the run ends with the overflow message
    uint8_t returnedValue;         // the run ended by a return or an exit: a Value on top is its result
    uint8_t stackPooled;           // stackBlock came from the pool of first-size blocks
    const char* overflowCodeName;  // the code that was running when it overflowed
    // Where a run that ends now stands: the stack top when the instruction at
    // instructionOffset began (its handler may have taken its operands), or,
    // with the low bit set (items lie 4-byte aligned), the stack top of a run
    // that stopped before that instruction began. The loops keep it.
    uint8_t* instructionSp;
};

// The instructionSp of a run that stops before the instruction at instructionOffset.
inline uint8_t* stoppedBefore(uint8_t* sp) { return sp + 1; }

// ---------------------------------------------------------------- process-wide state

extern VMContext* currentVMContext;   // the innermost running context, or null
extern int32_t currentArgumentCount;  // of the running function (argument variables read them)
extern Value* currentArguments;

// Local-variable slots of top-level runs and of calls through function objects
// (set by the data-file loader from the variable chunk).
extern int32_t maximumLocalsCount;
// Command line and options file: trace every run and script call; list code before each run.
extern bool scriptTracing;
extern bool codeDumpSwitch;

// Largest VMStack block; a run whose stack would grow beyond it ends as a stack overflow.
extern int32_t vmStackLimit;
constexpr int32_t DefaultVMStackLimit = 64 * 1024 * 1024;

// The remote debugger's step request (kind: 0 into, 2 out, other non-negative
// over, negative none) and the interpreter's break flag, both set by the link.
struct DebuggerStepStateRecord {
    int32_t line = -1;
    const char* code = nullptr;
    int32_t depth = 0;
    int32_t kind = -1;
};
extern DebuggerStepStateRecord DebuggerStepState;
extern bool debuggerBreakRequested;
// Instructions the debug loop ran since it last considered polling the link.
extern uint32_t interpreterWatchdogCounter;

// A deadline on the microsecond clock (0: none) past which every run ends at
// its next instruction; runs under one take the debug loop, which checks it.
// Evaluations for the remote debugger run under one, so no expression can
// hold the game for ever. Passed is set once a run saw the deadline go by.
struct RunDeadline {
    uint64_t at = 0;
    bool passed = false;
};
extern RunDeadline interpreterRunDeadline;

// Services of other modules the interpreter calls; null until each exists.
struct InterpreterHooks {
    // Remote debugger link: connected (the debug loop runs), the poll, and the
    // microsecond clock time of its last service.
    bool (*debuggerConnected)() = nullptr;
    void (*pollDebugger)() = nullptr;
    uint64_t (*debuggerLastServiceTime)() = nullptr;
    uint64_t (*microseconds)() = nullptr;
    // Profiler sections (category 0 built-in calls keyed by index, 1 code runs keyed by code index).
    bool (*profilerOn)() = nullptr;
    void (*beginProfilerSection)(int32_t category, int32_t index) = nullptr;
    void (*endProfilerSection)() = nullptr;
};
extern InterpreterHooks interpreterHooks;

// What a function object holds, as the object model describes it.
using NativeFunctionEntry = void (*)(Value* result, ScriptObject* self, ScriptObject* other, int32_t argumentCount,
                                     Value* arguments);
struct FunctionObjectTarget {
    enum class Kind { None, Script, Native } kind = Kind::None;
    ScriptAsset* script = nullptr;      // Script: the script its code member holds
    ScriptObject* boundSelf = nullptr;  // Script: the captured locals object, or null
    NativeFunctionEntry native = nullptr;
};
struct InterpreterObjectHooks {
    bool (*describeFunction)(ScriptObject* function, FunctionObjectTarget& out) = nullptr;
    // Makes the arguments object of a call (callee included) into out.
    void (*makeArgumentsObject)(Value& out, ScriptObject* function, int32_t argumentCount, Value* arguments) = nullptr;
    void (*throwReferenceError)(const char* message) = nullptr;
    void (*throwRangeError)(const char* message) = nullptr;
};
extern InterpreterObjectHooks interpreterObjectHooks;

// ---------------------------------------------------------------- running code

// Installs the interpreter: runCode's hook, the error report's call-stack
// reader, the quiet-evaluation run end and the opcode handler table.
void installInterpreter();
void shutdownInterpreter();

// Runs an entry's code (see runCode). The arguments are copied with references
// taken; they stay the caller's. The result, when given, is overwritten.
void executeCode(CodeEntry* entry, ScriptObject* self, ScriptObject* other, Value* result, ScriptObject* locals,
                 int32_t argumentCount, Value* arguments, ScriptObject* argumentsObject);
// The fast loop runs code in its translated form (vm/loop/translated_loop.cpp), or
// over the pre-decoded handlers alone when interpreterTranslation is false;
// the two must agree on everything a script can observe (tests run both).
extern bool interpreterTranslation;
void runInterpreterFast(VMContext* context, Value* result);
void runInterpreterDebug(VMContext* context, Value* result, bool freeLocals);

// Builds the pre-decoded handler array and offset map unless they exist.
// Offset-map positions inside an operand hold -1. The code is verified first
// (vm/loop/bytecode_verifier.h); code that fails gets no handler array, and
// lastVerificationError says why, naming the code by the name given. The
// entry offset starts from an empty stack like offset 0.
void predecodeCodeObject(CodeObject* code, const char* codeName = nullptr, int32_t entryOffset = 0);
// The size of the instruction standing at an address: a debugger breakpoint's
// word stands for the instruction it replaced, operand included.
int32_t standingInstructionSize(const uint8_t* at);
// The text of the error that a failed pre-decode of a code object raises.
const char* predecodeFailureText();
// The pre-decoded handler array, built first when missing.
inline OpcodeHandler* predecodedHandlers(CodeObject* code) {
    if (!code->handlerArray) predecodeCodeObject(code);
    return reinterpret_cast<OpcodeHandler*>(code->handlerArray);
}

// Runs one word outside the loops: pc must be past the word; advances it over
// the operand and runs the word's slot handler.
uint8_t* dispatchSlot(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// Moves pc to a byte offset of the running code and the handler index with it;
// a target outside the code or inside an instruction raises an interpreter error.
bool jumpTo(VMContext* context, int32_t target);
// Ends the run: every frame is returned from and the run stops without a result.
void endRun(VMContext* context);
// A run that ends gives back what the running code's stack holds where it
// stopped (instructionOffset, instructionSp): the Values and strings below the
// operands of the instruction that ended it, found by checking the code again.
void releaseStoppedItems(VMContext* context);
// The one release of what the running frame's stack holds: the items listed
// (a count, then the items top first as the bytecode check lists them: Values,
// strings, with-block frames and plain bytes) from at upward, never past the
// frame. A with-block frame gives self and other back and frees its array.
// With keepResult the first item, a Value, stays (the run's result).
void releaseStackItems(VMContext* context, const int32_t* items, uint8_t* at, bool keepResult = false);

// Grows the stack when fewer than VMStack::RoomMargin bytes lie below sp. Growth
// doubles the block (up to vmStackLimit) and moves the stack pointer, the frame
// pointer and the current arguments pointer with it.
uint8_t* growVMStack(uint8_t* sp, VMContext* context);
// Grows the stack until at least bytes lie below sp (ends the run when it cannot).
uint8_t* ensureStackRoom(uint8_t* sp, VMContext* context, int32_t bytes);

// Calls.
uint8_t* enterScriptFunction(ScriptAsset* script, int32_t argumentCount, uint8_t* arguments, VMContext* context,
                             ScriptObject* locals, ScriptObject* argumentsObject);
uint8_t* returnFromFunction(uint8_t* sp, VMContext* context);
uint8_t* callFunction(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* callBuiltinFast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
// Calls built-in function id with the n arguments from sp up (argument 0 at
// sp): the result takes the last one's slot (the slot below sp when n is 0),
// returned as the new top. An error, a throw or a run's end leaves the context
// as the call handler leaves it.
uint8_t* callBuiltinAt(int32_t id, int32_t n, uint8_t* sp, VMContext* context);
uint8_t* callScriptFast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* returnWithValue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* exitFunction(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// Calls an extension function from native code with separately held values.
Value* callExtensionByIndex(ScriptObject* self, ScriptObject* other, Value* result, int32_t argumentCount,
                            int32_t functionId, Value** arguments);

// The exception code that names a native stack overflow.
constexpr uint32_t NativeStackOverflowCode = 0xC00000FDu;
inline bool isStackOverflow(uint32_t code) { return code == NativeStackOverflowCode; }
// True when the native stack of this thread is close to its end. Native code
// that is about to run script code asks with a reserve, so that it stops with
// a catchable error before the run it would start stops with a fatal one.
bool nativeStackNearlyExhausted(size_t reserve = 0);
constexpr size_t NativeCallReserve = size_t(64) << 10;
// Bytes kept free at the native stack's end (a quarter of a stack smaller than four margins).
extern size_t nativeStackMargin;

// Caption of the stack-overflow message box (its text is the code's name).
extern const char* const StackOverflowCaption;
// Runs cut short by a stack overflow (each reported once): the caller goes on, the run's work is lost.
extern uint32_t stackOverflowCount;
