/*
 * Decodes one stack item into a Value according to its operand type and answers the stack pointer
 * moved past it, so a caller can pop several operands by passing each result to the next call.
 */
#include "vm/loop/vm_stack.h"

using namespace VMStack;

// The type is compared whole, while operandStackSize masks it to four bits, so callers must pass
// the bare operand type.
uint8_t* popOperand(Value& out, uint8_t type, uint8_t* sp) {
    switch (type) {
        case 0:
            out.real = read<double>(sp);
            out.kindWord = uint32_t(ValueKind::Real);
            return sp + 8;
        case 1:
            out.real = double(read<float>(sp));
            out.kindWord = uint32_t(ValueKind::Real);
            return sp + 4;
        case 2:
            out.real = double(read<int32_t>(sp));
            out.kindWord = uint32_t(ValueKind::Real);
            return sp + 4;
        case 3:
            // Integers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.0.
            out.real = double(read<int64_t>(sp));
            out.kindWord = uint32_t(ValueKind::Real);
            return sp + 8;
        case 4:
            out.real = read<int32_t>(sp) != 0 ? 1.0 : 0.0;
            out.kindWord = uint32_t(ValueKind::Bool);
            return sp + 4;
        case 5:
            out = readValue(sp);
            return sp + ValueSize;
        case 6:
            out.str = readString(sp);
            out.kindWord = uint32_t(ValueKind::String);
            return sp + StringItemSize;
        case 9:
            out.i64 = 0;
            out.kindWord = uint32_t(ValueKind::Undefined);
            return sp;
        default:
            return sp;
    }
}
