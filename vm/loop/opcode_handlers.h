#pragma once
// The opcode handler table: one handler per slot (opcode byte & 0x1F) plus the
// specialised handlers the pre-decoder binds in place of a slot's own.
//
// Each handler family has one registration function, defined in the family's
// own source file and called from installOpcodeHandlers (opcode_handlers.cpp):
//   registerCallHandlers        calls and returns (vm/loop/interpreter_calls.cpp)
//   registerArithmeticHandlers  arithmetic, logic, comparison, conversion (vm/loop/arithmetic_handlers.cpp)
//   registerStackHandlers       pushes, pops, dup, branches, with-blocks, discard, break (vm/loop/stack_handlers.cpp)
// A family fills its slots with registerOpcodeHandler(slot, handler) and its
// fast forms with registerFastHandler. Slots nobody fills raise the unknown-
// instruction error. Code pre-decoded before a registration keeps the handlers
// it was decoded with.
#include <cstdint>

#include "vm/loop/interpreter.h"

constexpr int32_t OpcodeSlotCount = 32;

// Slots of the opcode table (opcode byte & 0x1F).
namespace OpcodeSlot {
constexpr uint8_t Push = 0, PushLocal = 1, PushGlobal = 2, PushBuiltin = 3, PushImmediate = 4;
constexpr uint8_t Pop = 5, Duplicate = 6, Convert = 7;
constexpr uint8_t Add = 8, Subtract = 9, Multiply = 10, Divide = 11, Remainder = 12, IntegerDivide = 13;
constexpr uint8_t And = 14, Or = 15, Xor = 16, Negate = 17, Not = 18, ShiftLeft = 19, ShiftRight = 20;
constexpr uint8_t Compare = 21, Branch = 22, BranchIfTrue = 23, BranchIfFalse = 24, Call = 25;
constexpr uint8_t PushEnvironment = 26, PopEnvironment = 27, Return = 28, Exit = 29, PopDiscard = 30, Break = 31;
}  // namespace OpcodeSlot

// Handlers the pre-decoder binds in place of a slot's handler.
enum class FastHandler {
    PopToLocal,    // slot 5 with an operand, both types Variable, scope -7 in the word
    ConvertInt32,  // slot 7, sub-operation 0, type byte 0x52 (int32 to Value)
};

struct OpcodeHandlerTable {
    OpcodeHandler slots[OpcodeSlotCount];
    OpcodeHandler popToLocalFast;    // null: the slot's own handler is kept
    OpcodeHandler convertInt32Fast;
};
extern OpcodeHandlerTable opcodeHandlers;

// Empties the table (every slot the unknown-instruction handler) and calls
// every family's registration function.
void installOpcodeHandlers();
void registerOpcodeHandler(uint8_t slot, OpcodeHandler handler);
void registerFastHandler(FastHandler which, OpcodeHandler handler);

// The handler of unfilled slots: raises the unknown-instruction error and ends the run.
uint8_t* unknownInstruction(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// Family registration functions.
void registerCallHandlers();
void registerArithmeticHandlers();
void registerStackHandlers();
