#pragma once
// Checks bytecode from outside (the data file, the remote debugger) once, before
// any of it runs: every opcode is known, every operand lies inside the code,
// every branch lands on an instruction boundary inside the code, and the stack
// depth is the same on every path into an instruction and never negative.
//
// Depths are counted in bytes above the run's frame; a with-block's frame is a
// level of its own (its size is the handlers' business), so the code inside a
// block can never pop into the frame, and the block's end must find it on top.
// Offset 0 and the entry offset start from an empty stack. Code that no path
// from them reaches can only be entered by an exception landing in a catch
// handler, which finds the thrown value on the stack: it is checked from there.
#include <cstddef>
#include <cstdint>

// The instruction word that a debugger breakpoint replaced at an address of
// some code; false when no breakpoint was planted there. Set by the breakpoint
// table. A breakpoint word that no breakpoint planted is a step-over (the break
// handler finds no saved word and goes on).
extern bool (*savedBreakpointWord)(const uint8_t* address, uint32_t& word);

// True when the code passes. Otherwise message (capacity bytes) names the code
// and the offset of the first fault found.
bool verifyBytecode(const uint8_t* code, int32_t length, int32_t entryOffset, const char* codeName, char* message,
                    size_t capacity);

// The message of the last code the pre-decoder refused, or null when the last
// pre-decode passed.
const char* lastVerificationError();
void setLastVerificationError(const char* message);
