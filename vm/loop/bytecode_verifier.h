#pragma once
// Checks bytecode from outside (the data file, the remote debugger) once, before
// any of it runs: every opcode is known, every operand lies inside the code,
// every branch lands on an instruction boundary inside the code, and the type of
// every stack item is known and the same on every path into an instruction.
// Every instruction must find on the stack the items its word says it reads
// (a Value where it takes a Value, a string where it takes a string, ...), so
// no code can make the handlers take plain bytes for a record.
//
// A with-block's frame is an entry of its own (its size is the handlers'
// business): the code inside a block can never take it for an item, and the
// block's end must find it on top. Offset 0 and the entry offset start from an
// empty stack. Code that no path from them reaches can only be entered by an
// exception landing in a catch handler, which finds the thrown value on the
// stack: it is checked from there. A run that ends without a return (an exit,
// the end of the code) leaves a Value on top as its result, or nothing.
#include <cstddef>
#include <cstdint>
#include <vector>

// The instruction word that a debugger breakpoint replaced at an address of
// some code; false when no breakpoint was planted there. Set by the breakpoint
// table. A breakpoint word that no breakpoint planted is a step-over (the break
// handler finds no saved word and goes on).
extern bool (*savedBreakpointWord)(const uint8_t* address, uint32_t& word);

// True when the code passes. Otherwise message (capacity bytes) names the code,
// the offset of the first fault found and the mismatch. When landings is given
// (length / 4 + 1 bytes, one per word position), a passing check sets the byte
// of every instruction that starts with exactly one Value on the stack: the
// places an exception may land.
//
// When leftovers is given, a passing check lists every return that leaves
// items holding references below its result (the items from just below the
// result down to the empty stack), every exit that leaves such items (its whole
// stack) and the end of the code when its stack holds such items (offset
// length), top first, each as its byte count or as LeftoverValue /
// LeftoverString / LeftoverFrame (a with-block frame, whose words say its size).
// A stack move that discards such items is listed too, with the items it
// discards, top first. Places that leave no such item are not listed; code
// with very many deep returns may get lists cut short below their top items.
// Every path that runs off the end of the code must leave the same stack there.
constexpr int32_t LeftoverValue = -1;
constexpr int32_t LeftoverString = -2;
constexpr int32_t LeftoverFrame = -3;
struct ReturnLeftovers {
    int32_t offset;
    std::vector<int32_t> items;
};
bool verifyBytecode(const uint8_t* code, int32_t length, int32_t entryOffset, const char* codeName, char* message,
                    size_t capacity, uint8_t* landings = nullptr, std::vector<ReturnLeftovers>* leftovers = nullptr);

// What a run that ends inside the instruction at offset still holds there:
// the items below those the instruction takes (the handler answers for what
// it took), or every item when the instruction had not started; top first as
// the leftover lists give them, down to the empty stack. taken is the bytes of the items the instruction took, so
// the listed ones begin that far above the stack top it started from. Checks
// the code again (for the rare end of a run, not for every instruction);
// false when the code does not pass or offset starts no reached instruction.
bool liveItemsAt(const uint8_t* code, int32_t length, int32_t entryOffset, int32_t offset, bool started,
                 std::vector<int32_t>& items, int32_t& taken);

// The message of the last code the pre-decoder refused, or null when the last
// pre-decode passed.
const char* lastVerificationError();
void setLastVerificationError(const char* message);
