/*
 * Translates opcode bytes, operand types, scope codes and compare relations to their listing texts
 * and back, and rewrites instruction words between the old and new opcode numbering. The name
 * lookups come in pairs that rely on the order of the tables. Both word conversions share one
 * table: an old word indexes it, while the way back searches it for the slot.
 */
#include "vm/opcodes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct OpcodeName {
    uint8_t opcode;
    const char* mnemonic;
};

constexpr OpcodeName OpcodeNames[] = {
    {Opcode::Push, "push"},          {Opcode::PushWord, "pushw"},
    {Opcode::PushLocal, "pushloc"},  {Opcode::PushGlobal, "pushglb"},
    {Opcode::PushBuiltin, "pushbltn"}, {Opcode::PushImmediate, "pushi"},
    {Opcode::Pop, "pop"},            {Opcode::PopWord, "popw"},
    {Opcode::Duplicate, "dup"},      {Opcode::Convert, "conv"},
    {Opcode::Add, "add"},            {Opcode::Subtract, "sub"},
    {Opcode::Multiply, "mul"},       {Opcode::Divide, "div"},
    {Opcode::Remainder, "rem"},      {Opcode::IntegerDivide, "idiv"},
    {Opcode::And, "and"},            {Opcode::Or, "or"},
    {Opcode::Xor, "xor"},            {Opcode::Negate, "neg"},
    {Opcode::Not, "not"},            {Opcode::ShiftLeft, "shl"},
    {Opcode::ShiftRight, "shr"},     {Opcode::Compare, "cmp"},
    {Opcode::Branch, "b"},           {Opcode::BranchIfTrue, "bt"},
    {Opcode::BranchIfFalse, "bf"},   {Opcode::CallWord, "callw"},
    {Opcode::Call, "call"},          {Opcode::PushEnvironment, "pushenv"},
    {Opcode::PopEnvironment, "popenv"}, {Opcode::Return, "ret"},
    {Opcode::Exit, "exit"},          {Opcode::PopDiscard, "popz"},
    {Opcode::Break, "break"},
};

// Mnemonic per byte: named ones, then "opXX" for the rest.
struct MnemonicTable {
    // The longest name, "pushbltn", needs nine bytes with its terminator.
    char text[256][10];
    MnemonicTable() {
        for (int b = 0; b < 256; ++b) std::snprintf(text[b], sizeof text[b], "op%02X", b);
        // Runs after the generic fill so that names overwrite it: 0xC0 ends as "push", while 0x01
        // keeps "op01".
        for (const OpcodeName& n : OpcodeNames) std::snprintf(text[n.opcode], sizeof text[n.opcode], "%s", n.mnemonic);
    }
};
const MnemonicTable mnemonics;

// d f i l b v s t, then letters for the unnamed types; 9 undefined, 15 int16.
constexpr char TypeLetters[] = "dfilbvstgunhjkme";
// Must keep the order of TypeLetters, or a printed suffix would read back as another type.
const char* const TypeSuffixes[16] = {"d", "f", "i", "l", "b", "v", "s", "t", "g", "u", "n", "h", "j", "k", "m", "e"};

// Entry k stands for scope -(k + 1), so reordering changes the codes.
const char* const ScopeKeywords[] = {"self", "other", "all", "noone", "global", "builtin", "local"};
const char* const RelationKeywords[] = {"lt", "le", "eq", "ne", "ge", "gt"};

}  // namespace

const char* opcodeMnemonic(uint8_t opcode) {
    return mnemonics.text[opcode];
}

int findOpcodeByMnemonic(const char* mnemonic, int length) {
    for (int b = 0; b < 256; ++b) {
        const char* m = mnemonics.text[b];
        // The length test keeps "push" from matching "pushw", and the given text needs no
        // terminator.
        if (int(std::strlen(m)) == length && std::strncmp(m, mnemonic, size_t(length)) == 0) return b;
    }
    // Named bytes also accept their generic spelling.
    if (length == 4 && mnemonic[0] == 'o' && mnemonic[1] == 'p') {
        unsigned value;
        char digits[3] = {mnemonic[2], mnemonic[3], 0};
        char* end;
        value = unsigned(std::strtoul(digits, &end, 16));
        // Both characters must be consumed: "opC0" gives 0xC0, but "op4G" stops after the 4 and
        // ends in -1.
        if (end == digits + 2) return int(value);
    }
    return -1;
}

const char* operandTypeSuffix(uint8_t type) {
    // The mask keeps the index within the 16 entries.
    return TypeSuffixes[type & 0xF];
}

int findOperandTypeBySuffix(char letter) {
    for (int t = 0; t < 16; ++t) {
        if (TypeLetters[t] == letter) return t;
    }
    return -1;
}

const char* scopeKeyword(int32_t scope) {
    // The range test comes before the negation; -1 reads entry 0, "self", and -7 entry 6, "local".
    return scope <= -1 && scope >= -7 ? ScopeKeywords[-scope - 1] : nullptr;
}

bool findScopeKeyword(const char* word, int length, int32_t& scope) {
    for (int k = 0; k < 7; ++k) {
        if (int(std::strlen(ScopeKeywords[k])) == length && std::strncmp(ScopeKeywords[k], word, size_t(length)) == 0) {
            // Written only on a match, so a failed lookup leaves the caller's scope as it was;
            // "all" is entry 2 and gives -3.
            scope = -(k + 1);
            return true;
        }
    }
    return false;
}

const char* relationKeyword(int relation) {
    return relation >= 1 && relation <= 6 ? RelationKeywords[relation - 1] : nullptr;
}

int findRelationKeyword(const char* word, int length) {
    for (int k = 0; k < 6; ++k) {
        // Relations count from 1, so "eq" at entry 2 gives 3.
        if (length == 2 && std::strncmp(RelationKeywords[k], word, 2) == 0) return k + 1;
    }
    return -1;
}

// Old slot k: push, pop, dup, conv, the thirteen operations of 0x08-0x14, the
// six compares, b, bt, bf, call, pushenv, popenv, ret, exit, popz.
const uint8_t OldOpcodeTable[32] = {
    0x00, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13,
    0x14, 0x15, 0x15, 0x15, 0x15, 0x15, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
};

InstructionWord convertOldInstructionWord(InstructionWord old) {
    uint8_t oldOpcode = opcodeOf(old);
    uint8_t newOpcode = OldOpcodeTable[oldOpcode & 0x1F];
    // Old 0xB7 has low bits 0x17, which map to 0x16; with the kept 0xA0 that makes 0xB6, Branch.
    // Old 0x13 maps to Compare and gets relation 3.
    InstructionWord word = (uint32_t(newOpcode | (oldOpcode & 0xE0)) << 24) | (old & 0x00FFFFFFu);
    // The compare family member becomes the relation.
    if (newOpcode == Opcode::Compare) word = (word & 0xFFFF00FFu) | (uint32_t(uint8_t(oldOpcode - 0x10)) << 8);
    return word;
}

bool toOldInstructionWord(InstructionWord word, InstructionWord& old) {
    uint8_t opcode = opcodeOf(word);
    uint8_t slot = opcode & 0x1F;
    uint8_t high = opcode & 0xE0;
    uint8_t oldOpcode;
    // The table has no entry for these slots, so the search below would refuse them.
    if (opcode == Opcode::PushLocal || opcode == Opcode::PushGlobal || opcode == Opcode::PushBuiltin) {
        oldOpcode = Opcode::Push;
    } else if (opcode == Opcode::PushImmediate && firstType(word) == uint8_t(OperandType::Int16)) {
        oldOpcode = Opcode::PushWord;
    } else if (opcode == Opcode::Compare) {
        uint8_t relation = subOperation(word);
        if (relation < 1 || relation > 6) return false;
        oldOpcode = uint8_t(0x10 + relation);
    } else {
        int oldSlot = -1;
        for (int k = 0; k < 32; ++k) {
            // Compare fills six entries, and a search would stop at the first, 0x11, whatever the
            // relation.
            if (OldOpcodeTable[k] == slot && slot != Opcode::Compare) {
                oldSlot = k;
                break;
            }
        }
        // Break (slot 0x1F) and an immediate push of a type other than Int16 (slot 4) end here.
        if (oldSlot < 0) return false;
        oldOpcode = uint8_t(high | oldSlot);
    }
    // A compare keeps its relation in bits 8-15 too; converting back writes the same value there.
    old = (uint32_t(oldOpcode) << 24) | (word & 0x00FFFFFFu);
    return true;
}
