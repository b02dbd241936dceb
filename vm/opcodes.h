#pragma once
// The instruction word, its operand types and the opcode numbering of the
// bytecode. Compiled data files, the remote debugger's bytecode, the listing
// and the assembler in tools/ all use these numbers; they are fixed here once.
//
// Word layout (32 bits, little-endian in the bytecode):
//   24-31 opcode byte (24-28 the handler slot; 30 an operand follows;
//         31 and 29 the listing shape)
//   20-23 second operand type, 16-19 first operand type
//   8-15 sub-operation, 0-15 immediate / argument count / scope
//   0-22 branch offset in words, relative to the branch word
#include <cstdint>

enum class OperandType : uint8_t {
    Double = 0,
    Float = 1,
    Int32 = 2,
    Int64 = 3,
    Bool = 4,
    Variable = 5,
    String = 6,
    DebugString = 7,
    Undefined = 9,
    Int16 = 15,
};

namespace Opcode {
constexpr uint8_t Push = 0xC0;            // push a constant or variable (operand)
constexpr uint8_t PushWord = 0x80;        // push without operand
constexpr uint8_t PushLocal = 0xC1;
constexpr uint8_t PushGlobal = 0xC2;
constexpr uint8_t PushBuiltin = 0xC3;
constexpr uint8_t PushImmediate = 0x84;   // the sign-extended low 16 bits
constexpr uint8_t Pop = 0x45;             // pop and assign (operand)
constexpr uint8_t PopWord = 0x05;         // pop and assign, scope in the low 16 bits
constexpr uint8_t Duplicate = 0x86;
constexpr uint8_t Convert = 0x07;
constexpr uint8_t Add = 0x08;
constexpr uint8_t Subtract = 0x09;
constexpr uint8_t Multiply = 0x0A;
constexpr uint8_t Divide = 0x0B;
constexpr uint8_t Remainder = 0x0C;
constexpr uint8_t IntegerDivide = 0x0D;
constexpr uint8_t And = 0x0E;
constexpr uint8_t Or = 0x0F;
constexpr uint8_t Xor = 0x10;
constexpr uint8_t Negate = 0x11;
constexpr uint8_t Not = 0x12;
constexpr uint8_t ShiftLeft = 0x13;
constexpr uint8_t ShiftRight = 0x14;
constexpr uint8_t Compare = 0x15;         // relation in bits 8-11
constexpr uint8_t Branch = 0xB6;
constexpr uint8_t BranchIfTrue = 0xB7;
constexpr uint8_t BranchIfFalse = 0xB8;
constexpr uint8_t CallWord = 0x99;        // call without operand
constexpr uint8_t Call = 0xD9;            // call, FunctionId operand, argument count in the low 16 bits
constexpr uint8_t PushEnvironment = 0xBA;
constexpr uint8_t PopEnvironment = 0xBB;
constexpr uint8_t Return = 0x9C;          // return with value
constexpr uint8_t Exit = 0x9D;
constexpr uint8_t PopDiscard = 0x9E;
constexpr uint8_t Break = 0xFF;
}  // namespace Opcode

// Relations of the compare instruction (bits 8-11); 7 to 15 are the object-model forms.
enum class CompareRelation : uint8_t { Less = 1, LessEqual = 2, Equal = 3, NotEqual = 4, GreaterEqual = 5, Greater = 6 };

constexpr uint32_t BreakpointWord = 0xFFFF0000u;
constexpr uint32_t StepBreakWord = 0xFF0F0000u;

// Bits of a variable reference operand.
namespace VariableRef {
constexpr uint32_t IdMask = 0x0FFFFFFFu;
constexpr uint32_t ClearConfigurable = 1u << 28;
constexpr uint32_t ScopeInWord = 1u << 29;
constexpr uint32_t InstanceRelative = 1u << 30;  // 100000 is added to the scope
constexpr uint32_t WholeVariable = 1u << 31;
}  // namespace VariableRef

using InstructionWord = uint32_t;

inline uint8_t opcodeOf(InstructionWord w) { return uint8_t(w >> 24); }
inline uint8_t slotOf(InstructionWord w) { return uint8_t((w >> 24) & 0x1F); }
inline bool hasOperand(InstructionWord w) { return (w & (1u << 30)) != 0; }
inline uint8_t firstType(InstructionWord w) { return uint8_t((w >> 16) & 0xF); }
inline uint8_t secondType(InstructionWord w) { return uint8_t((w >> 20) & 0xF); }
inline uint8_t subOperation(InstructionWord w) { return uint8_t((w >> 8) & 0xFF); }
inline int16_t immediate16(InstructionWord w) { return int16_t(uint16_t(w & 0xFFFF)); }
// Signed 23-bit offset in words.
inline int32_t branchOffset(InstructionWord w) { return int32_t(w << 9) >> 9; }

inline InstructionWord makeWord(uint8_t opcode, uint8_t type1 = 0, uint8_t type2 = 0, uint16_t low = 0) {
    return (uint32_t(opcode) << 24) | (uint32_t(type2 & 0xF) << 20) | (uint32_t(type1 & 0xF) << 16) | low;
}
inline InstructionWord makeBranchWord(uint8_t opcode, int32_t offsetInWords) {
    return (uint32_t(opcode) << 24) | (uint32_t(offsetInWords) & 0x7FFFFFu);
}

// The older instruction numbering (data files before version 15). Bits 5-7 of
// an old opcode byte mean what they mean now (operand flag, listing shape); the
// low five bits pick the operation. It lists the operations of the table above
// in the same order without the short pushes (local, global, built-in,
// immediate: plain pushes carry them) and without break (planted only at run
// time), and has a family of six compares, 0x11 to 0x16, where the new
// numbering has one compare with the relation (old opcode - 0x10) in bits 8-15.
// Entry k is the new opcode for an old opcode whose low five bits are k.
extern const uint8_t OldOpcodeTable[32];
// The new form of an old instruction word: the new opcode with bits 5-7 of the
// old one kept, the other 24 bits unchanged except the compare's relation.
InstructionWord convertOldInstructionWord(InstructionWord old);
// The old form of a new instruction word (used by the data-file builder):
// short pushes become plain pushes; false for what the older numbering cannot
// say (break, a short push in another form, a compare outside relations 1-6).
bool toOldInstructionWord(InstructionWord word, InstructionWord& old);

// How the listing prints an opcode byte's type suffixes.
enum class ListingShape { OneSuffix, TwoSuffixes, Branch };
inline ListingShape listingShape(uint8_t opcode) {
    if (opcode & 0x20) return ListingShape::Branch;
    return (opcode & 0x80) ? ListingShape::OneSuffix : ListingShape::TwoSuffixes;
}

// Operand bytes after the word for the first operand type (DebugString: 4).
inline int operandSize(uint8_t type) {
    // 0 and 3: 8 bytes; 1, 2, 4, 5, 6, 7: 4 bytes; the rest none.
    constexpr uint64_t sizes = 0x44448448ull;  // four bits per type, type 0 lowest
    return int((sizes >> ((type & 0xF) * 4)) & 0xF);
}
// Bytes of one instruction (word and operand).
inline int instructionSize(InstructionWord w) { return 4 + (hasOperand(w) ? operandSize(firstType(w)) : 0); }
// Whether a 4-byte operand follows the word: the flag alone is not enough, the
// first type must carry the bytes (an operand-less type with the flag has none).
inline bool hasWordOperand(InstructionWord w) { return hasOperand(w) && operandSize(firstType(w)) >= 4; }

// Mnemonic of an opcode byte; bytes without a name read "opXX" (two hex digits).
const char* opcodeMnemonic(uint8_t opcode);
// The opcode byte of a mnemonic (named or "opXX"), or -1.
int findOpcodeByMnemonic(const char* mnemonic, int length);
// One letter per operand type 0 to 15.
const char* operandTypeSuffix(uint8_t type);
int findOperandTypeBySuffix(char letter);

// Names of the scope codes -1 to -7 (null for other codes), and back (0 when unknown).
const char* scopeKeyword(int32_t scope);
bool findScopeKeyword(const char* word, int length, int32_t& scope);
// Names of compare relations 1 to 6 (null for others), and back (-1 when unknown).
const char* relationKeyword(int relation);
int findRelationKeyword(const char* word, int length);
