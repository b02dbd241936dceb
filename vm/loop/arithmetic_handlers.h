#pragma once
// Arithmetic, logic, comparison and conversion handlers, and what the bytecode
// verifier needs to know of them.
//
// Two-operand words: type nibble 1 (bits 16-19) is the right operand (top item),
// type nibble 2 (bits 20-23) the left one; the sub-operation (bits 8-11) picks
// the typed form (0) or an object-model form. The compare word holds its
// relation in bits 8-11; the conversion word's nibble 2 is the target type.
#include <cstdint>

#include "vm/opcodes.h"

struct VMContext;
using FusedHandler = uint8_t* (*)(InstructionWord, uint8_t*, const uint8_t*, VMContext*);

// The pre-decoder's fused form of "push an int32 constant" (pushi.e when
// `immediate`, else push.i with its operand) followed by `second`, whose bound
// handler is `secondHandler`: the standard typed add, subtract, multiply or
// compare of a Value with an int32 item. Null when the pair has no fused form.
FusedHandler fusedConstantHandler(bool immediate, InstructionWord second, FusedHandler secondHandler);
// Which fused constant form a handler is: 0 add, 1 subtract, 2 multiply,
// 3 compare, 4 compare and the conditional branch after it; false for others.
bool describeFusedConstant(FusedHandler handler, int& which, bool& immediate);
// Which fused form a constant pushed before the word `second` takes, when
// that word is a Value's add (0), subtract (1), multiply (2) or compare (3)
// with the constant's type and a Value (types: the word's type byte, 0x52 for
// an int32 constant, 0x50 for a Double); -1 when it is none.
int fusedConstantForm(InstructionWord second, FusedHandler secondHandler, uint32_t types);

// Whether a relation of the compare word (1 <, 2 <=, 3 =, 4 !=, 5 >=, 6 >) holds
// for the difference d of two numbers, within the comparison epsilon e.
inline bool relationHolds(int relation, double d, double e) {
    switch (relation) {
        case 1: return d < -e;
        case 2: return d <= e;
        case 3: return d >= -e && d <= e;
        case 4: return d < -e || d > e;
        case 5: return d >= -e;
        case 6: return d > e;
        default: return false;
    }
}
// The form of a fused constant compare that also runs the conditional branch
// word `third` after it; null when there is none.
FusedHandler fusedCompareBranch(FusedHandler fusedCompare, InstructionWord third);

// The handlers, by name: each is the very function the dispatch table holds.
extern const FusedHandler addValues, subtractValues, multiplyValues, divideValues, remainderValues,
    integerDivideValues, bitAndValues, bitOrValues, bitXorValues, shiftLeftValues, shiftRightValues;
uint8_t* negateValue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* notValue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* convertValue(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* compareSetValues(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);
uint8_t* convertInt32Fast(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context);

// Bytes an arithmetic, logic, comparison or conversion word removes from the
// stack and the bytes of the item it leaves. False for other opcodes. For a
// typed word whose operand pair is refused at run time the run ends; the
// effect given is then that of the removal alone.
bool arithmeticStackEffect(InstructionWord word, int32_t& popped, int32_t& pushed);

// The same effect in item types (operand type numbers 0 to 6): the items the
// word reads from the top down, and the item it leaves (NoItemType for none).
// endsRun: the handler refuses the operand types of the word (a typed pair it
// cannot combine, a conversion it cannot make) and ends the run.
constexpr uint8_t NoItemType = 0xFF;
struct ArithmeticItems {
    uint8_t operands[2] = {NoItemType, NoItemType};
    int32_t operandCount = 0;
    uint8_t result = NoItemType;
    bool endsRun = false;
};
bool arithmeticItemEffect(InstructionWord word, ArithmeticItems& items);

// Whether a double divisor counts as zero in the typed remainder.
constexpr double RemainderZeroLimit = 1e-15;

// The fixed word a text must equal to convert to a true bool item.
extern const char* const TrueWord;

struct RefString;
// The order of two texts as the comparisons find it (-1, 0, 1): a missing text
// equals an empty one and is greater than a non-empty one.
int compareTexts(const RefString* a, const RefString* b);
