/*
 * Holds the table that maps opcode slots to handlers and fills it by resetting each entry before
 * the handler families register theirs. After an install a slot nobody claimed ends the run with
 * an error, and a fast entry nobody set stays null.
 */
#include "vm/loop/opcode_handlers.h"

#include "vm/runtime_error.h"

OpcodeHandlerTable opcodeHandlers = {};

void installOpcodeHandlers() {
    for (OpcodeHandler& slot : opcodeHandlers.slots) slot = unknownInstruction;
    opcodeHandlers.popToLocalFast = nullptr;
    opcodeHandlers.convertInt32Fast = nullptr;
    // One line per handler family.
    registerCallHandlers();

    registerArithmeticHandlers();

    registerStackHandlers();
}

void registerOpcodeHandler(uint8_t slot, OpcodeHandler handler) {
    // Slots of 32 and up are ignored; a null handler puts the unknown-instruction handler back.
    if (slot >= OpcodeSlotCount) return;
    opcodeHandlers.slots[slot] = handler ? handler : unknownInstruction;
}

void registerFastHandler(FastHandler which, OpcodeHandler handler) {
    switch (which) {
        case FastHandler::PopToLocal: opcodeHandlers.popToLocalFast = handler; break;
        case FastHandler::ConvertInt32: opcodeHandlers.convertInt32Fast = handler; break;
    }
}

uint8_t* unknownInstruction(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    raiseInterpreterError(context, "unknown instruction %08X at offset %d", unsigned(word),
                          int(context ? context->instructionOffset : -1));
    endRun(context);
    return sp;
}
