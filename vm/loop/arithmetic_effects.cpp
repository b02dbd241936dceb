// Stack effects of the arithmetic, logic, comparison and conversion words, for
// the bytecode verifier. Kept apart from the handlers so that the verifier
// stands alone (its fuzz target links only what it needs).
#include "vm/loop/arithmetic_handlers.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/vm_stack.h"

namespace {

// Item type codes as the instruction word carries them, except TFailed, which only reports a
// refused pairing.
enum : uint8_t { TDouble = 0, TInt32 = 2, TInt64 = 3, TBool = 4, TValue = 5, TString = 6, TFailed = 0xFF };
enum class Op : uint8_t { Add, Sub, Mul, Div, Rem, IDiv, And, Or, Xor, Shl, Shr };
enum class Numeric : uint8_t { None, Double, Int32, Int64 };

Numeric numericClass(uint8_t l, uint8_t r) {
    auto numeric = [](uint8_t t) { return t == TDouble || t == TInt32 || t == TInt64; };
    if (!numeric(l) || !numeric(r)) return Numeric::None;
    // The order decides mixed pairs: a double on either side wins, two TInt32 stay TInt32, and
    // what remains has a TInt64 in it, so TInt32 with TInt64 gives Int64.
    if (l == TDouble || r == TDouble) return Numeric::Double;
    if (l == TInt32 && r == TInt32) return Numeric::Int32;
    return Numeric::Int64;
}

uint8_t numericResult(Numeric cls) {
    return cls == Numeric::Double ? TDouble : cls == Numeric::Int32 ? TInt32 : cls == Numeric::Int64 ? TInt64 : TFailed;
}

// The result type of a typed two-operand word over plain items; TFailed when refused.
uint8_t typedResultType(Op op, uint8_t lt, uint8_t rt) {
    Numeric cls = numericClass(lt, rt);
    switch (op) {
        case Op::Add:
            // A string beside a number has no numeric class and is refused.
            if (lt == TString && rt == TString) return TString;
            return numericResult(cls);
        case Op::Sub: case Op::Div: case Op::Rem: case Op::IDiv:
            return numericResult(cls);
        case Op::Mul:
            // Only a number on the left and a string on the right pair up; the reverse, or a
            // TInt64 on the left, is refused.
            if (rt == TString && (lt == TDouble || lt == TInt32)) return TString;
            return numericResult(cls);
        case Op::And: case Op::Or: case Op::Xor:
            if (lt == TBool && rt == TBool) return TBool;
            // A bool mixes with a double only; with an integer it falls through to TFailed.
            if ((lt == TBool && rt == TDouble) || (lt == TDouble && rt == TBool)) return TDouble;
            return numericResult(cls);
        case Op::Shl: case Op::Shr:
            if (cls == Numeric::None) return TFailed;
            if (lt == TInt32 && rt == TInt32) return TInt32;
            return cls == Numeric::Double ? TDouble : TInt64;
    }
    return TFailed;
}

}  // namespace

// Works out which item types a word takes, in the order they leave the stack, and which type it
// leaves. False means the word is not one of this family; endsRun marks type pairings with which
// execution cannot go on.
bool arithmeticItemEffect(InstructionWord word, ArithmeticItems& items) {
    items = ArithmeticItems{};
    const uint8_t slot = slotOf(word);
    const uint8_t t1 = firstType(word), t2 = secondType(word);
    const uint8_t sub = uint8_t((word >> 8) & 0xF);
    // popOperand takes an item of the types 0 to 6 and nothing for the others (Undefined included).
    auto read = [&](uint8_t t) {
        if (t <= TString) items.operands[items.operandCount++] = t;
    };
    switch (slot) {
        case OpcodeSlot::Convert:
            // These forms ignore the second type: bit 0 gives TInt32, even when bit 1 is set too,
            // and bit 1 alone gives TValue.
            if (sub & 3) {
                read(t1);
                items.result = (sub & 1) ? TInt32 : TValue;
                return true;
            }
            // Decided before read(), so no operand is recorded for a refused conversion.
            if (t1 > TString || t2 > TString) {
                items.endsRun = true;
                return true;
            }
            read(t1);
            items.result = t2;
            return true;
        case OpcodeSlot::Negate: case OpcodeSlot::Not:
            read(t1);
            if (sub == 1 || sub == 2) {
                // Form 1 differs between the two words: Not leaves TInt32, Negate leaves TValue.
                items.result = (slot == OpcodeSlot::Not && sub == 1) ? TInt32 : TValue;
            } else {
                items.result = items.operandCount ? t1 : NoItemType;  // in place
                // The result stays set beside endsRun, because the item is changed where it lies
                // and remains on the stack.
                if (t1 == TString) items.endsRun = true;
            }
            return true;
        case OpcodeSlot::Compare:
            read(t1);
            read(t2);
            items.result = TBool;
            return true;
        case OpcodeSlot::Add: case OpcodeSlot::Subtract: case OpcodeSlot::Multiply: case OpcodeSlot::Divide:
        case OpcodeSlot::Remainder: case OpcodeSlot::IntegerDivide: case OpcodeSlot::And: case OpcodeSlot::Or:
        case OpcodeSlot::Xor: case OpcodeSlot::ShiftLeft: case OpcodeSlot::ShiftRight: {
            read(t1);
            read(t2);
            // Tested before the typed rules, so typedResultType never meets a TValue. A nonzero
            // form makes the result a TValue whatever the operands are, except for IntegerDivide,
            // where the form plays no part.
            if ((sub != 0 && slot != OpcodeSlot::IntegerDivide) || t1 == TValue || t2 == TValue) {
                items.result = TValue;
                return true;
            }
            Op op;
            switch (slot) {
                case OpcodeSlot::Add: op = Op::Add; break;
                case OpcodeSlot::Subtract: op = Op::Sub; break;
                case OpcodeSlot::Multiply: op = Op::Mul; break;
                case OpcodeSlot::Divide: op = Op::Div; break;
                case OpcodeSlot::Remainder: op = Op::Rem; break;
                case OpcodeSlot::IntegerDivide: op = Op::IDiv; break;
                case OpcodeSlot::And: op = Op::And; break;
                case OpcodeSlot::Or: op = Op::Or; break;
                case OpcodeSlot::Xor: op = Op::Xor; break;
                case OpcodeSlot::ShiftLeft: op = Op::Shl; break;
                default: op = Op::Shr; break;
            }
            // The first type leaves the stack first and is the right operand, hence the swap.
            // Multiply with t1 TString and t2 TInt32 asks for TInt32 times TString and gets
            // TString; with the types exchanged it ends the run.
            uint8_t result = typedResultType(op, t2, t1);
            if (result == TFailed) {
                items.endsRun = true;
            } else {
                items.result = result;
            }
            return true;
        }
        default:
            return false;
    }
}

// Turns the item types into stack sizes. On false, popped and pushed are left unwritten.
bool arithmeticStackEffect(InstructionWord word, int32_t& popped, int32_t& pushed) {
    ArithmeticItems items;
    if (!arithmeticItemEffect(word, items)) return false;
    popped = 0;
    for (int32_t i = 0; i < items.operandCount; ++i) popped += operandStackSize(items.operands[i]);
    // A run that ends pushes nothing, except under Negate and Not: their refused string counts as
    // popped and pushed alike, a net change of zero.
    pushed = items.result == NoItemType || (items.endsRun && slotOf(word) != OpcodeSlot::Negate &&
                                             slotOf(word) != OpcodeSlot::Not)
                 ? 0
                 : operandStackSize(items.result);
    return true;
}
