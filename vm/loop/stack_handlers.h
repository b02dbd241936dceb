#pragma once
// Pushes, pops, duplicates, branches, with-blocks, discards and the break slot,
// with the services they share: the with-frame kept on the VMStack, the
// with-iterator of native code bodies, the branch counter and the hooks
// through which the debugger, the profiler and the object model take part.
// The handlers themselves register through registerStackHandlers.
//
// A with-frame on the VMStack, from the deepest word to the top, in native
// pointer-sized words: saved self, saved other, then either
//   chain shape: a 0 word, optionally followed by one instance still to visit, or
//   list shape:  the base of a heap array, the cursor into it, and the word -1.
// The heap array holds a 0 sentinel followed by the first n-1 instances of the
// target's walk (vm/instance_scope.h); the last one is the first one visited.
#include <cstdint>

#include "vm/completion_status.h"
#include "vm/loop/interpreter.h"
#include "vm/script_table.h"
#include "vm/value.h"

struct ScriptObject;
struct VMContext;

using WithWord = uintptr_t;
constexpr WithWord WithListMarker = ~WithWord(0);  // top word of a list-shaped frame
constexpr int32_t WithWordSize = int32_t(sizeof(WithWord));
// Sub-operation byte (bits 16-23) of the popenv word that leaves a with-block early.
constexpr uint8_t PopEnvironmentExitForm = 0xF0;

// Every branch instruction executed, taken or not; shared by all contexts.
extern uint32_t branchCounter;
// Every 4096th branch runs one message-pump step and reads the interrupt word
// (base/interrupt.h); script calls and run starts read the word alone.
constexpr uint32_t BranchPumpMask = 0xFFF;

// The pump step and the interrupt word; true when the run ends there.
[[gnu::cold, gnu::noinline]] bool pumpAndCheckInterrupt(VMContext* context);
// Counts a branch; true when the run ends there.
inline bool countSafePoint(VMContext* context) {
    return (++branchCounter & BranchPumpMask) == 0 && pumpAndCheckInterrupt(context);
}

// ---------------------------------------------------------------- hooks

// Services of modules that come later (debugger link, breakpoint table,
// profiler, the object model's member operations); null means absent.
struct StackHandlerHooks {
    // Profiler::setPaused.
    void (*setProfilerPaused)(bool paused) = nullptr;
    // The breakpoint table: saved words back into the code, and break words in again.
    void (*restoreBreakpointWords)() = nullptr;
    void (*patchBreakpointWords)() = nullptr;
    // The debugger's pause loop, run while a debugger is connected.
    void (*runDebuggerPauseLoop)() = nullptr;
    // At a safe point while the debugger's pause is in the interrupt word: holds
    // there as at a breakpoint, or leaves the word for later game code.
    void (*pauseAtSafePoint)() = nullptr;
    // Text n of the string table sent with debugger code; null when missing.
    const char* (*debuggerStringText)(int32_t index) = nullptr;

    // Object-model member operations. [[CanPut]] of a name (absent: allowed).
    bool (*canPut)(ScriptObject* object, const char* name) = nullptr;
    // [[Put]] of a named member (absent: the named-property map entry is written).
    CompletionStatus (*putProperty)(ScriptObject* object, const char* name, Value& value) = nullptr;
    // The delete operation of an object; out becomes Bool (absent: false).
    CompletionStatus (*deleteProperty)(ScriptObject* object, const char* name, Value& out) = nullptr;
    // The element read of array objects for a numeric key (absent: read by name).
    CompletionStatus (*readArrayElement)(ScriptObject* object, const Value& key, Value& out) = nullptr;
};
extern StackHandlerHooks stackHandlerHooks;

// ---------------------------------------------------------------- handlers

uint8_t* pushValue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* pushLocal(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* pushGlobal(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* pushBuiltinVariable(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* pushInt16(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* popAssign(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* popToLocalFast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* duplicateTop(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* popDiscard(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* branch(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* branchIfTrue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* branchIfFalse(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* pushEnvironment(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* popEnvironment(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// The break slot: low 16 bits 0xFFFF check the int32 index on top (0 .. 31999);
// 0 is a breakpoint (pause, then run the word that stands in the code); other
// values do nothing. With rewind set, pc first moves back to the break word.
uint8_t* breakOrCheckIndex(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context,
                           bool rewind);

// ---------------------------------------------------------------- with-frames and stack resets

// Frees the heap arrays of the list-shaped with-frames of a context whose words
// lie below position (lower addresses): the stack was cut back to it by an
// exception, or the run ended (position = the top of the block).
void releaseWithArraysBelow(VMContext* context, const uint8_t* position);
// Gives back the with-frame whose top word is at `at` (an exit leaves its
// block): self and other become its saved ones and a list's array is freed.
// Answers the address past the frame, or null when its words run past limit.
uint8_t* releaseWithFrame(VMContext* context, uint8_t* at, const uint8_t* limit);
// Number of list-shaped with-frame arrays alive (tests).
int32_t liveWithArrayCount();

// ---------------------------------------------------------------- native with-blocks

// With-block state of a native code body. begin records self and other,
// leaves the first instance to visit as self and answers how many there are
// (0 or -1: the block runs on nothing); next delivers the others (the caller
// makes each self); end frees the array and gives self and other back.
struct WithIterator {
    ScriptObject* savedSelf = nullptr;
    ScriptObject* savedOther = nullptr;
    WithWord* base = nullptr;
    WithWord* cursor = nullptr;

    int32_t begin(ScriptObject*& self, ScriptObject*& other, int32_t target);
    bool next(ScriptObject*& out);
    void end(ScriptObject*& self, ScriptObject*& other);
};

// ---------------------------------------------------------------- locals and native scripts

// NativeScriptBody and NativeScriptRecord (the record a script's native body
// points at) are the script table's (vm/script_table.h).
// Sets the result to Real 0 and calls the native body of a script (the index must be valid).
Value* callScriptNative(ScriptObject* self, ScriptObject* other, Value* result, int32_t argumentCount,
                        int32_t scriptIndex, Value** arguments);
