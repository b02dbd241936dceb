// Arithmetic, logic, comparison and conversion handlers: the typed forms over
// every pair of item types and the object-model forms (sub-operation not 0).
#include "vm/loop/arithmetic_handlers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/tracking_allocator.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/comparison_epsilon.h"
#include "vm/conversions.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/member_access.h"
#include "vm/loop/opcode_handlers.h"
#include "vm/loop/vm_stack.h"
#include "vm/object_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/value_kind_text.h"

// Executes the arithmetic, logic, comparison and conversion instructions of a stack machine whose
// stack grows toward lower addresses, so the right operand lies at sp and the left one above it. A
// handler takes the instruction word and sp and returns the new sp. The typed path tries a few hot
// type pairs in place, then reads both operands, computes, releases them and writes the result
// over their space; its errors end the run. The object-model path converts operands by script
// rules and, after a throw, still pushes a placeholder so that the stack keeps its shape. The
// fused constant handlers near the end run two or three instructions in one dispatch, so they must
// advance the context's pc and handler index together, as the loop would.
const char* const TrueWord = "true";

namespace {

using namespace VMStack;

// Item types of the stack, and the normalised types the typed path works on.
enum : uint8_t {
    // These numbers are the type codes of the instruction word: 0x52 in its bits 16 to 23 means an
    // int32 item (2) on top of a Value (5). Changing one breaks the pair tests written as hex
    // constants below.
    TDouble = 0,
    TFloat = 1,
    TInt32 = 2,
    TInt64 = 3,
    TBool = 4,
    TValue = 5,
    TString = 6,
    TUndefined = 9,  // comparison only: a Value of kind Undefined
    TFailed = 0xFF,  // normalisation raised its error
};

// The order is tied to OpNames, which opName indexes with the enum's number; a new operation needs
// its name at the same position.
enum class Op : uint8_t { Add, Sub, Mul, Div, Rem, IDiv, And, Or, Xor, Shl, Shr };

// Used in error messages only, in the order of Op.
const char* const OpNames[] = {"add", "subtract", "multiply", "divide", "remainder", "integer divide",
                               "and", "or", "xor", "shift left", "shift right"};
inline const char* opName(Op op) { return OpNames[int(op)]; }

// The threshold rounded to float and widened again, so that a float item is compared with a limit
// it can represent itself.
constexpr double SingleTruthThreshold = float(truthThreshold);
// 2^63 is exact as a double, whereas INT64_MAX is not, so the upper bound has to be tested as
// "less than 2^63".
constexpr double Two63 = 9223372036854775808.0;

// Truncation toward zero; out-of-range values and NaN give the most negative
// integer, as the value conversions of vm/value.cpp do.
inline int64_t truncToInt64(double d) {
    // Written as a negated range test because a comparison with NaN is false, which sends NaN to
    // the same branch as out-of-range values. Casting either directly would be undefined.
    if (!(d >= -Two63 && d < Two63)) return INT64_MIN;
    return int64_t(d);
}
inline int32_t truncToInt32(double d) {
    // The lower bound is one below INT32_MIN and exclusive, because truncation comes afterwards:
    // -2147483648.5 is let through and becomes -2147483648, while -2147483649.0 is refused.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}
// Wrapping integer arithmetic.
inline int32_t wrapAdd32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// The detour through unsigned makes overflow well defined, where a signed overflow would be
// undefined: -2147483648 minus 1 gives 2147483647.
inline int32_t wrapSub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrapMul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int64_t wrapAdd64(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wrapSub64(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrapMul64(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
// Quotients and remainders that cannot trap: the most negative integer by -1
// gives itself, its remainder 0.
inline int32_t quot32(int32_t a, int32_t b) { return b == -1 ? int32_t(0u - uint32_t(a)) : a / b; }
// The caller must have excluded a divisor of 0. Only -1 is special: dividing INT64_MIN by it
// overflows and can trap, so the negation is done in unsigned arithmetic instead.
inline int64_t quot64(int64_t a, int64_t b) { return b == -1 ? int64_t(0ull - uint64_t(a)) : a / b; }
inline int32_t rem32(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
// The shortcut for -1 is exact, since every integer is divisible by it, and it avoids the trap of
// INT64_MIN % -1. A divisor of 0 must be excluded before the call.
inline int64_t rem64(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// Toggles bit 63 and nothing else, so 0.0 becomes -0.0 and a NaN keeps its payload. The memcpy
// calls read and write the bits without breaking the aliasing rules.
inline double flipSign(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    bits ^= 0x8000000000000000ull;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A missing record and a record without text both read as "", so callers can pass the result to
// memcpy or strcmp without a null test.
inline const char* textOf(const RefString* s) { return s && s->text ? s->text : ""; }
// Agrees with textOf: wherever that falls back to "", the length here is 0.
inline size_t lengthOf(const RefString* s) { return s && s->text ? size_t(s->length) : 0; }

RefString* stringFromText(const char* text) { return RefString::create(text); }

// ---------------------------------------------------------------- operands of the typed path

struct Operand {
    uint8_t type;   // normalised
    uint8_t value;  // the item was a whole Value
    // The type field tells which member is valid: int32 and bool items use i, texts use s. For a
    // String Value, s merely borrows the pointer that held owns.
    union {
        double d;
        float f;
        int32_t i;
        int64_t l;
        RefString* s;
    };
    Value held;     // the Value item as it was (released when the operands go)
};

// Reads the item of a type at an address; a Value is normalised (Real and Bool
// as double, String as string, Int32, Int64); other kinds raise their error.
inline void readOperand(Operand& o, uint8_t type, const uint8_t* at, Op op, bool right, VMContext* context) {
    // Set before the switch because releaseOperand looks at this flag first, including for
    // operands whose type turned out unusable.
    o.value = 0;
    o.type = type;
    switch (type) {
        case TDouble: o.d = read<double>(at); return;
        case TFloat: o.f = read<float>(at); return;
        case TInt32: case TBool: o.i = read<int32_t>(at); return;
        case TInt64: o.l = read<int64_t>(at); return;
        case TString: o.s = readString(at); return;
        case TValue: break;
        // An unlisted type code passes through with the union unset. numericClass later answers
        // None for it, so computeTyped raises its error without reading a member.
        default: return;
    }
    o.value = 1;
    // From here the operand answers for the Value's reference, and releaseOperand must run on it
    // even when the kind is refused below.
    o.held = readValue(at);
    switch (o.held.kind()) {
        // A Bool Value keeps its truth as a double in the same member as a Real, so both can join
        // double arithmetic directly. A bool item on the stack is different: it stays TBool.
        case ValueKind::Real: case ValueKind::Bool: o.type = TDouble; o.d = o.held.real; return;
        case ValueKind::String: o.type = TString; o.s = o.held.str; return;
        case ValueKind::Int32: o.type = TInt32; o.i = o.held.i32; return;
        case ValueKind::Int64: o.type = TInt64; o.l = o.held.i64; return;
        default: break;
    }
    // TFailed stops the computation in binaryTyped, but the value flag stays 1, so the refused
    // Value is still released there.
    o.type = TFailed;
    raiseInterpreterError(context, "%s: the %s operand is %s", opName(op), right ? "right" : "left",
                          valueKindText(o.held.kind()));
}

// Drops what an operand holds (its Value, or its string item's reference).
inline void releaseOperand(Operand& o) {
    // The Value test must come first. A String Value also has the type TString, and releasing both
    // held and s would drop one reference twice.
    if (o.value) {
        o.held.release();
    } else if (o.type == TString) {
        releaseString(o.s);
    }
}

// Carries what computeTyped produced to placeResult. A text result owns one reference, which
// placeResult moves to the stack, so nobody releases it in between. TBool uses the member i.
struct Result {
    uint8_t type;  // TDouble, TInt32, TInt64, TBool, TString; TFailed after an error
    union {
        double d;
        int32_t i;
        int64_t l;
        RefString* s;
    };
};

// Writes the result in place of the two operands (starting at base, the address
// above the left operand): a Value when either operand was one, else a plain item.
inline uint8_t* placeResult(uint8_t* base, const Result& r, bool asValue) {
    if (asValue) {
        Value v;
        switch (r.type) {
            case TDouble: v = Value::makeReal(r.d); break;
            case TInt32: v = Value::makeInt32(r.i); break;
            case TInt64: v = Value::makeInt64(r.l); break;
            case TBool: v = Value::makeBool(r.i != 0); break;
            // The fields are set by hand so that the reference in r.s moves into the Value;
            // initStringRecord would take a further one.
            default: v.str = r.s; v.flags = 0; v.kindWord = uint32_t(ValueKind::String); break;
        }
        // The stack grows downward, so the new Value goes directly below base, over the space of
        // the operands. These must have been read and released before.
        base -= ValueSize;
        writeValue(base, v);
        return base;
    }
    switch (r.type) {
        case TDouble: return push(base, r.d);
        case TInt64: return push(base, r.l);
        case TString: return pushString(base, r.s);
        // Int32 and bool results both land here and take a four-byte item.
        default: return push(base, r.i);
    }
}

// Numeric classes of a normalised pair: double, int32, int64, or none.
enum class Numeric : uint8_t { None, Double, Int32, Int64 };
inline Numeric numericClass(uint8_t l, uint8_t r) {
    // Float and bool items are not numeric here, so arithmetic on them ends in the error for types
    // that cannot be combined. The bitwise operations admit bool pairs by a test of their own.
    auto numeric = [](uint8_t t) { return t == TDouble || t == TInt32 || t == TInt64; };
    if (!numeric(l) || !numeric(r)) return Numeric::None;
    // One double makes the whole operation double: an int64 beside it is converted and loses low
    // digits above 2^53.
    if (l == TDouble || r == TDouble) return Numeric::Double;
    if (l == TInt32 && r == TInt32) return Numeric::Int32;
    // What is left has at least one int64 and no double, so an int32 partner is widened.
    return Numeric::Int64;
}
// Meant for operands that numericClass accepted or for bool items; a text or failed operand has no
// number in the members read here.
inline double asDouble(const Operand& o) {
    switch (o.type) {
        case TDouble: return o.d;
        case TInt64: return double(o.l);
        default: return double(o.i);  // int32 and bool items
    }
}
inline int64_t asInt64(const Operand& o) {
    switch (o.type) {
        // A double loses its fraction here, so 6.9 counts as 6 in the bitwise operations and the
        // shifts.
        case TDouble: return truncToInt64(o.d);
        case TInt64: return o.l;
        default: return o.i;
    }
}

// Returns false so that computeTyped can raise the error and report the failure in a single return
// statement.
bool raiseDivisionByZero(VMContext* context, Op op) {
    raiseInterpreterError(context, "%s: division by zero", opName(op));
    return false;
}

// The operation of a typed two-operand handler on a normalised pair.
bool computeTyped(Op op, const Operand& a, const Operand& b, bool unsignedShift, Result& r, VMContext* context) {
    const uint8_t lt = a.type, rt = b.type;
    // Strings: only add and multiply accept them.
    if ((lt == TString || rt == TString) && op != Op::Add && op != Op::Mul) {
        raiseInterpreterError(context, "%s: an operand is a text", opName(op));
        return false;
    }
    // None for any pair with a text, which therefore must be handled before the tests of cls.
    Numeric cls = numericClass(lt, rt);
    switch (op) {
        case Op::Add:
            if (lt == TString && rt == TString) {
                // A left text held by this operand alone (a piece just made) takes the right one in place.
                if (a.s && a.s != b.s && appendToUnsharedString(a.s, textOf(b.s), lengthOf(b.s))) {
                    a.s->addRef();  // the result's reference; the operand's goes with the operands
                    r.type = TString;
                    r.s = a.s;
                    return true;
                }
                // The lengths decide both the size and the copies. For a missing text they are 0,
                // and textOf supplies a valid pointer for the empty copy.
                size_t n1 = lengthOf(a.s), n2 = lengthOf(b.s);
                // The joined text must stay addressable by the record's length.
                if (n2 > size_t(INT32_MAX) - n1) {
                    raiseInterpreterError(context, "add: the joined string would be too long");
                    return false;
                }
                // The new record brings the one reference that passes to the result; both operands
                // keep theirs until binaryTyped releases them.
                RefString* s = newStringRecord(n1 + n2);
                if (!s) {
                    raiseInterpreterError(context, "add: out of memory joining strings");
                    return false;
                }
                std::memcpy(s->text, textOf(a.s), n1);
                std::memcpy(s->text + n1, textOf(b.s), n2);
                countJoinedCharacters(s, a.s, b.s);
                r.type = TString;
                r.s = s;
                return true;
            }
            if (cls == Numeric::Double) { r.type = TDouble; r.d = asDouble(a) + asDouble(b); return true; }
            if (cls == Numeric::Int32) { r.type = TInt32; r.i = wrapAdd32(a.i, b.i); return true; }
            if (cls == Numeric::Int64) { r.type = TInt64; r.l = wrapAdd64(asInt64(a), asInt64(b)); return true; }
            // A text with a number comes here and is refused at the end: the typed add converts
            // neither side. The object-model add is the one that would join them.
            break;
        case Op::Sub:
            if (cls == Numeric::Double) { r.type = TDouble; r.d = asDouble(a) - asDouble(b); return true; }
            if (cls == Numeric::Int32) { r.type = TInt32; r.i = wrapSub32(a.i, b.i); return true; }
            if (cls == Numeric::Int64) { r.type = TInt64; r.l = wrapSub64(asInt64(a), asInt64(b)); return true; }
            break;
        case Op::Mul:
            // Only a count on the left and a text on the right are accepted: 3 times "ab" gives
            // "ababab", and 2.9 is cut to 2. A text on the left or an int64 count ends in the
            // error below.
            if (rt == TString && (lt == TDouble || lt == TInt32)) {
                int64_t count = lt == TInt32 ? a.i : truncToInt64(a.d);
                size_t unit = lengthOf(b.s);
                // A count of zero or less, or an empty text, gives an empty string. Setting count
                // to 0 also keeps the next test from dividing by a unit of 0.
                if (count <= 0 || unit == 0) count = 0;
                // The repeated text must stay addressable by the record's length.
                if (count > 0 && uint64_t(count) > uint64_t(INT32_MAX) / unit) {
                    raiseInterpreterError(context, "multiply: the repeated string would be too long");
                    return false;
                }
                // The limit has just been checked by division, so this product cannot overflow.
                // With a unit of 2, for example, at most 1073741823 repetitions reach this line.
                RefString* s = newStringRecord(size_t(count) * unit);
                if (!s) {
                    raiseInterpreterError(context, "multiply: out of memory repeating a string");
                    return false;
                }
                // Reading b.s->text directly is fine inside the loop: a count above 0 implies a
                // unit above 0, and that implies a record with a text.
                for (int64_t k = 0; k < count; ++k) std::memcpy(s->text + size_t(k) * unit, b.s->text, unit);
                r.type = TString;
                r.s = s;
                return true;
            }
            if (cls == Numeric::Double) { r.type = TDouble; r.d = asDouble(a) * asDouble(b); return true; }
            if (cls == Numeric::Int32) { r.type = TInt32; r.i = wrapMul32(a.i, b.i); return true; }
            if (cls == Numeric::Int64) { r.type = TInt64; r.l = wrapMul64(asInt64(a), asInt64(b)); return true; }
            break;
        case Op::Div:
            // Doubles have no zero test: 1.0 / 0.0 gives infinity and 0.0 / 0.0 gives NaN. The
            // integer classes below raise an error instead, because their division would trap.
            if (cls == Numeric::Double) { r.type = TDouble; r.d = asDouble(a) / asDouble(b); return true; }
            if (cls == Numeric::Int32) {
                if (b.i == 0) return raiseDivisionByZero(context, op);
                r.type = TInt32;
                r.i = quot32(a.i, b.i);
                return true;
            }
            if (cls == Numeric::Int64) {
                // The divisor is widened before the test, so an int32 zero beside an int64 left
                // operand is caught as well.
                int64_t divisor = asInt64(b);
                if (divisor == 0) return raiseDivisionByZero(context, op);
                r.type = TInt64;
                r.l = quot64(asInt64(a), divisor);
                return true;
            }
            break;
        case Op::Rem:
            if (cls == Numeric::Double) {
                double divisor = asDouble(b);
                // The negated comparison also refuses a NaN divisor. Divisors closer to zero than
                // RemainderZeroLimit count as zero, unlike in the division above.
                if (!(std::fabs(divisor) >= RemainderZeroLimit)) return raiseDivisionByZero(context, op);
                r.type = TDouble;
                // The result takes the sign of the left operand: -7.0 by 3.0 leaves -1.0.
                r.d = std::fmod(asDouble(a), divisor);
                return true;
            }
            if (cls == Numeric::Int32) {
                if (b.i == 0) return raiseDivisionByZero(context, op);
                r.type = TInt32;
                r.i = rem32(a.i, b.i);
                return true;
            }
            if (cls == Numeric::Int64) {
                int64_t divisor = asInt64(b);
                if (divisor == 0) return raiseDivisionByZero(context, op);
                r.type = TInt64;
                r.l = rem64(asInt64(a), divisor);
                return true;
            }
            break;
        case Op::IDiv:
            if (cls == Numeric::Double) {
                // A divisor that truncates to 0 (any double between -1 and 1) is refused.
                // An integer divisor is tested on its low 32 bits.
                if (rt == TDouble ? !(std::fabs(b.d) >= 1.0) : uint32_t(asInt64(b)) == 0) return raiseDivisionByZero(context, op);
                r.type = TDouble;
                // An int32 with a double divides in 32 bits, so the divisor is truncated to int32
                // first. The test above made sure it does not become 0.
                if (lt == TInt32 && rt == TDouble) {
                    r.d = double(quot32(a.i, truncToInt32(b.d)));
                } else {
                    // Both sides are truncated before dividing, not the quotient after: 7.9 by 2.9
                    // is computed as 7 / 2 and gives 3.0. The result stays a double because one
                    // operand was.
                    r.d = double(quot64(asInt64(a), asInt64(b)));
                }
                return true;
            }
            if (cls == Numeric::Int32) {
                // A zero divisor has to be stopped here, since quot32 guards against -1 alone.
                if (b.i == 0) return raiseDivisionByZero(context, op);
                r.type = TInt32;
                r.i = quot32(a.i, b.i);
                return true;
            }
            if (cls == Numeric::Int64) {
                int64_t divisor = asInt64(b);
                // The whole divisor is tested: 2^32 is not zero (a 32-bit test would refuse it).
                if (divisor == 0) return raiseDivisionByZero(context, op);
                r.type = TInt64;
                r.l = quot64(asInt64(a), divisor);
                return true;
            }
            break;
        case Op::And: case Op::Or: case Op::Xor: {
            // Two bool items stay bool. And and or count just the stored value 1 as true, while
            // xor compares whether each side is nonzero.
            if (lt == TBool && rt == TBool) {
                r.type = TBool;
                if (op == Op::And) r.i = (a.i == 1 && b.i == 1) ? 1 : 0;
                else if (op == Op::Or) r.i = (a.i == 1 || b.i == 1) ? 1 : 0;
                else r.i = ((a.i != 0) != (b.i != 0)) ? 1 : 0;
                return true;
            }
            // A bool item may also meet a double, and the result is then a double. Paired with an
            // int32 or int64 item it falls to the error, since numericClass gives None.
            bool boolWithDouble = (lt == TBool && rt == TDouble) || (lt == TDouble && rt == TBool);
            if (cls == Numeric::None && !boolWithDouble) break;
            // All remaining pairs are computed in 64 bits and narrowed to the result type
            // afterwards: 6.9 and 3 become 6 & 3, which gives 2.0.
            int64_t x = asInt64(a), y = asInt64(b);
            int64_t z = op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y);
            if (boolWithDouble || cls == Numeric::Double) {
                r.type = TDouble;
                r.d = double(z);
            } else if (cls == Numeric::Int32) {
                r.type = TInt32;
                // Nothing is lost by narrowing: both operands were sign-extended from 32 bits, so
                // the upper half of z just repeats the sign.
                r.i = int32_t(z);
            } else {
                r.type = TInt64;
                r.l = z;
            }
            return true;
        }
        case Op::Shl: case Op::Shr: {
            // Bool items and texts cannot be shifted.
            if (cls == Numeric::None) break;
            // The count: doubles truncated to 64 bits, then the low 32 bits.
            uint32_t count = uint32_t(uint64_t(asInt64(b)));
            bool right = op == Op::Shr;
            // An int32 on the left shifts in 32 bits unless the count is an int64; that pair goes
            // through the 64-bit branch below.
            if (lt == TInt32 && (rt == TInt32 || rt == TDouble)) {
                // The low five bits count, so a shift by 33 moves by 1. This also keeps the shift
                // in the range that C++ defines.
                uint32_t n = count & 31;
                // The left shift runs on the unsigned value, where bits pushed out at the top are
                // simply dropped.
                int32_t v = right ? (a.i >> n) : int32_t(uint32_t(a.i) << n);
                // The unsigned form clears the sign bit of the arithmetic shift's result and no
                // other bit: -8 by 1 gives -4, or 0xFFFFFFFC, and then 0x7FFFFFFC.
                if (right && unsignedShift) v &= 0x7FFFFFFF;
                if (rt == TInt32) {
                    r.type = TInt32;
                    r.i = v;
                } else {
                    r.type = TDouble;
                    // With a double count, a right shift's 32 bits are read as unsigned before
                    // widening: -8 by 1.0 in the signed form gives 4294967292.0. A left shift
                    // keeps its sign.
                    r.d = right ? double(uint32_t(v)) : double(v);
                }
                return true;
            }
            // The 64-bit form uses six bits of the count, so 65 moves by 1.
            uint32_t n = count & 63;
            int64_t x = asInt64(a);
            int64_t v = right ? (x >> n) : int64_t(uint64_t(x) << n);
            // As in the 32-bit branch, the sign bit alone is cleared, after the shift.
            if (right && unsignedShift) v &= 0x7FFFFFFFFFFFFFFFll;
            if (cls == Numeric::Double) {
                r.type = TDouble;
                r.d = right ? double(uint64_t(v)) : double(v);
            } else {
                r.type = TInt64;
                r.l = v;
            }
            return true;
        }
    }
    // Reached by every pair that a case left with break. Cases that raised their own message
    // returned earlier, so there is one error per failure.
    raiseInterpreterError(context, "%s: the operand types cannot be combined", opName(op));
    return false;
}

// ---------------------------------------------------------------- object-model forms

// Turns the two top items into Values; false (with a ReferenceError thrown)
// when one is Unset, right operand tested first.
bool popObjectOperands(InstructionWord word, uint8_t*& sp, Value& left, Value& right, Op op) {
    // Both start as Undefined so that releasing them is valid on every path, whatever popOperand
    // stores.
    right = Value::make(ValueKind::Undefined);
    left = Value::make(ValueKind::Undefined);
    // The right operand is on top and must come off first; the left one is at the sp this call
    // returns.
    sp = popOperand(right, firstType(word), sp);
    sp = popOperand(left, secondType(word), sp);
    char text[96];
    if (right.is(ValueKind::Unset)) {
        std::snprintf(text, sizeof text, "the right operand of %s is not set", opName(op));
    } else if (left.is(ValueKind::Unset)) {
        std::snprintf(text, sizeof text, "the left operand of %s is not set", opName(op));
    } else {
        return true;
    }
    // On failure the callers return at once without releasing, so both Values are given up here,
    // before the error is raised. By then sp is already past both operands.
    right.release();
    left.release();
    throwScriptReferenceError(text);
    return false;
}

// Pushes the result Value, or Undefined in its place after a throw (the loop
// resets the stack when an exception unwinds).
inline uint8_t* pushObjectResult(uint8_t* sp, const Value& v) { return pushValue(sp, v); }

// Converts by the script rules and reports success. Failed raises the given TypeError here; any
// other abnormal status returns false without raising one. In both cases out keeps its old value.
bool toNumberOrThrow(double& out, const Value& v, const char* message) {
    Value n = Value::makeReal(0);
    CompletionStatus status = toNumber(n, v);
    if (status == CompletionStatus::Normal) {
        out = n.real;
        return true;
    }
    if (status == CompletionStatus::Failed) throwTypeError(message);
    return false;
}
// As toNumberOrThrow, with the integer handed over in the real member; a double holds every int32
// exactly.
bool toInt32OrThrow(int32_t& out, const Value& v, const char* message) {
    Value n = Value::makeReal(0);
    CompletionStatus status = toInt32(n, v);
    if (status == CompletionStatus::Normal) {
        out = int32_t(n.real);
        return true;
    }
    if (status == CompletionStatus::Failed) throwTypeError(message);
    return false;
}
// Separate from the signed form because the range differs: 4294967295 must survive the way through
// the double and would not fit an int32.
bool toUint32OrThrow(uint32_t& out, const Value& v, const char* message) {
    Value n = Value::makeReal(0);
    CompletionStatus status = toUint32(n, v);
    if (status == CompletionStatus::Normal) {
        out = uint32_t(n.real);
        return true;
    }
    if (status == CompletionStatus::Failed) throwTypeError(message);
    return false;
}

// The remainder of the script language. A NaN on either side, an infinite x or a zero y gives NaN;
// an infinite y returns x unchanged, and so does a zero x, which keeps -0. Otherwise the sign
// follows x: -5 by 3 gives -2. Unlike the typed remainder it raises no error for a zero divisor.
double scriptRemainder(double x, double y) {
    if (std::isnan(x) || std::isnan(y) || std::isinf(x) || y == 0) return std::nan("");
    if (std::isinf(y) || x == 0) return x;
    return std::fmod(x, y);
}

// The script + operator. Sub-operation 2 adds as numbers straight away; the other forms reduce
// both sides to primitives and join texts if either is a String, else add numbers. Whatever
// happens, exactly one Value is pushed and every temporary is released.
uint8_t* objectAdd(InstructionWord word, uint8_t* sp) {
    Value left, right;
    if (!popObjectOperands(word, sp, left, right, Op::Add)) return pushObjectResult(sp, Value::make(ValueKind::Undefined));
    Value result = Value::make(ValueKind::Undefined);
    bool ok = true;
    if (subOperation(word) == 2) {
        double x = 0, y = 0;
        // The left operand is converted first, and the right one is left alone if that fails, so a
        // single error is raised.
        ok = toNumberOrThrow(x, left, "the left operand of + cannot be a number") &&
             toNumberOrThrow(y, right, "the right operand of + cannot be a number");
        if (ok) result = Value::makeReal(x + y);
    } else {
        // The primitives are Values of their own with their own release, separate from left and
        // right. Starting as Undefined, they can be released even if a conversion did not run.
        Value lp = Value::make(ValueKind::Undefined), rp = Value::make(ValueKind::Undefined);
        CompletionStatus s = toPrimitive(lp, left, ValueKind::Undefined);
        if (s == CompletionStatus::Failed) throwTypeError("the left operand of + has no primitive value");
        // The right side is converted only after the left succeeded, since conversions may run
        // script code whose order can be observed.
        if (s == CompletionStatus::Normal) {
            s = toPrimitive(rp, right, ValueKind::Undefined);
            if (s == CompletionStatus::Failed) throwTypeError("the right operand of + has no primitive value");
        }
        ok = s == CompletionStatus::Normal;
        // The choice is made on the primitives, not on the original operands: an object whose
        // primitive is a String leads to joining. With 1 and "2", one side is a String, so the
        // result is "12".
        if (ok && !lp.is(ValueKind::String) && !rp.is(ValueKind::String)) {
            double x = 0, y = 0;
            ok = toNumberOrThrow(x, lp, "the left operand of + cannot be a number") &&
                 toNumberOrThrow(y, rp, "the right operand of + cannot be a number");
            if (ok) result = Value::makeReal(x + y);
        } else if (ok) {
            Value ls = Value::make(ValueKind::Undefined), rs = Value::make(ValueKind::Undefined);
            // The side that is not a String yet is turned into one; both go through toString so
            // that the join below deals with two texts.
            CompletionStatus t = toString(ls, lp);
            if (t == CompletionStatus::Failed) throwTypeError("the left operand of + cannot be a string");
            if (t == CompletionStatus::Normal) {
                t = toString(rs, rp);
                if (t == CompletionStatus::Failed) throwTypeError("the right operand of + cannot be a string");
            }
            ok = t == CompletionStatus::Normal;
            if (ok) {
                size_t n1 = lengthOf(ls.str), n2 = lengthOf(rs.str);
                // A join past the length limit or refused by memory throws, as the text methods do.
                const bool tooLong = n2 > size_t(INT32_MAX) - n1;
                // The length test comes before the allocation, so a null record can mean either
                // cause and tooLong picks the message.
                RefString* s2 = tooLong ? nullptr : newStringRecord(n1 + n2);
                if (s2) {
                    std::memcpy(s2->text, textOf(ls.str), n1);
                    std::memcpy(s2->text + n1, textOf(rs.str), n2);
                    countJoinedCharacters(s2, ls.str, rs.str);
                    result.initStringRecord(s2);
                    s2->release();  // initStringRecord took its own reference
                } else {
                    throwScriptRangeError(tooLong ? "the joined text would be too long" : "out of memory joining texts");
                    ok = false;
                }
            }
            // Released on success and failure alike; the joined record holds copies of the
            // characters.
            ls.release();
            rs.release();
        }
        lp.release();
        rp.release();
    }
    left.release();
    right.release();
    // After a throw an Undefined takes the result's place, so the stack depth is the same either
    // way.
    return pushObjectResult(sp, ok ? result : Value::make(ValueKind::Undefined));
}

// The object-model form of the operations other than add and integer divide. Each case converts
// both operands, left first, and computes a double; if a conversion fails, ok is false and
// Undefined is pushed in place of the number.
uint8_t* objectBinary(Op op, InstructionWord word, uint8_t* sp) {
    Value left, right;
    if (!popObjectOperands(word, sp, left, right, op)) return pushObjectResult(sp, Value::make(ValueKind::Undefined));
    double result = 0;
    bool ok = false;
    switch (op) {
        case Op::Sub: case Op::Mul: case Op::Div: case Op::Rem: {
            double x = 0, y = 0;
            ok = toNumberOrThrow(x, left, "the left operand cannot be a number") &&
                 toNumberOrThrow(y, right, "the right operand cannot be a number");
            // The arithmetic also runs after a failed conversion, on variables that start at 0;
            // that result is then discarded through ok.
            if (op == Op::Sub) result = x - y;
            else if (op == Op::Mul) result = x * y;
            else if (op == Op::Div) result = x / y;
            else result = scriptRemainder(x, y);
            break;
        }
        case Op::And: case Op::Or: case Op::Xor: case Op::Shl: {
            // Both sides become int32 before the bitwise operation, whatever their kind, and the
            // result returns to a Real.
            int32_t x = 0, y = 0;
            ok = toInt32OrThrow(x, left, "the left operand cannot be an integer") &&
                 toInt32OrThrow(y, right, "the right operand cannot be an integer");
            if (op == Op::And) result = double(x & y);
            else if (op == Op::Or) result = double(x | y);
            else if (op == Op::Xor) result = double(x ^ y);
            else result = double(int32_t(uint32_t(x) << (uint32_t(y) & 31)));
            break;
        }
        case Op::Shr:
            // Bit 15 of the word selects the unsigned shift. With it, -8 by 1 is taken as
            // 4294967288 and gives 2147483644; without it the sign is kept and the result is -4.
            if (word & 0x8000u) {
                uint32_t x = 0, y = 0;
                ok = toUint32OrThrow(x, left, "the left operand cannot be an integer") &&
                     toUint32OrThrow(y, right, "the right operand cannot be an integer");
                result = double(x >> (y & 31));
            } else {
                int32_t x = 0;
                uint32_t y = 0;
                ok = toInt32OrThrow(x, left, "the left operand cannot be an integer") &&
                     toUint32OrThrow(y, right, "the right operand cannot be an integer");
                result = double(x >> (y & 31));
            }
            break;
        // Add and integer divide are not sent here by binaryHandler. Leaving ok false would make
        // such a call push Undefined.
        default:
            break;
    }
    left.release();
    right.release();
    return pushObjectResult(sp, ok ? Value::makeReal(result) : Value::make(ValueKind::Undefined));
}

// ---------------------------------------------------------------- the two-operand handlers

template <Op op>
uint8_t* binaryTyped(InstructionWord word, uint8_t* sp, VMContext* context) {
    // The first type belongs to the top item, which is the right operand.
    const uint8_t rt = firstType(word), lt = secondType(word);
    Operand b, a;
    // The right operand comes first because the left one's address depends on its size. Both are
    // read even if one is refused, so that both references are taken over and can be released
    // below.
    readOperand(b, rt, sp, op, true, context);
    uint8_t* leftAt = sp + operandStackSize(rt);
    readOperand(a, lt, leftAt, op, false, context);
    // The address above both operands, from which the result is pushed down.
    uint8_t* base = leftAt + operandStackSize(lt);
    Result r;
    bool ok = a.type != TFailed && b.type != TFailed &&
              computeTyped(op, a, b, (word & 0x8000u) != 0, r, context);
    // Released after the computation, which still reads the texts, and before the result
    // overwrites the stack. An appended left text survives because computeTyped added a reference
    // for the result.
    releaseOperand(a);
    releaseOperand(b);
    if (!ok) {
        // Both operands are already released, so base, past them, is returned; leaving sp on them
        // would let the end of the run release them again.
        endRun(context);
        return base;
    }
    // One Value among the operands is enough to make the result a Value.
    return placeResult(base, r, a.value || b.value);
}

// Hot pairs first: two Real Values, a Real Value with an int32 item, two doubles, two int32.
template <Op op>
inline bool fastDouble(double x, double y, double& z) {
    // Division needs no zero test here, because the double case of computeTyped has none either;
    // both ways must give the same result.
    switch (op) {
        case Op::Add: z = x + y; return true;
        case Op::Sub: z = x - y; return true;
        case Op::Mul: z = x * y; return true;
        case Op::Div: z = x / y; return true;
        // z stays unset for other operations. binaryHandler ignores the return value, so it must
        // call this for these four alone.
        default: return false;
    }
}

// The entry point for one operation. Nonzero bits 8 to 11 lead to the object model, the hot pairs
// are computed in place, and everything else goes to binaryTyped. A hot path must give the same
// result as the general one, since which of them runs depends only on the operand types.
template <Op op>
uint8_t* binaryHandler(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    if (__builtin_expect((word & 0xF00u) != 0, 0)) {
        // Integer divide has no object-model form; with those bits set it goes on to the typed
        // path.
        if (op != Op::IDiv) return op == Op::Add ? objectAdd(word, sp) : objectBinary(op, word, sp);
    }
    // The low digit is the right operand's type and the high digit the left one's.
    const uint32_t types = (word >> 16) & 0xFF;
    if constexpr (op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div) {
        if (types == 0x55) {
            // A Value takes 16 bytes: payload at 0, flags at 8, kind word at 12. The right kind is
            // therefore at sp + 12 and the left at 16 + 12 = 28. The top byte of the kind word is
            // not part of the kind and is masked off.
            uint32_t k1 = read<uint32_t>(sp + 12) & 0xFFFFFFu, k2 = read<uint32_t>(sp + 28) & 0xFFFFFFu;
            // Both must be Real, as the path overwrites them without a release; other kinds may
            // own a reference and fall through to binaryTyped.
            if (k1 == uint32_t(ValueKind::Real) && k2 == uint32_t(ValueKind::Real)) {
                double z;
                fastDouble<op>(read<double>(sp + 16), read<double>(sp), z);
                // The result replaces the left operand's Value, which drops the right one's 16
                // bytes.
                uint8_t* at = sp + ValueSize;
                write(at, z);
                write<uint64_t>(at + 8, uint64_t(ValueKind::Real) << 32);  // flags 0 and the kind in one store
                return at;
            }
        } else if (types == 0x52) {
            // The int32 item takes four bytes, so the left Value starts at sp + 4 and its kind
            // word is 12 further on.
            uint32_t kindWord = read<uint32_t>(sp + 4 + 12);
            if ((kindWord & 0xFFFFFFu) == uint32_t(ValueKind::Real)) {
                double z;
                fastDouble<op>(read<double>(sp + 4), double(read<int32_t>(sp)), z);
                uint8_t* at = sp + 4;
                write(at, z);
                write<uint64_t>(at + 8, uint64_t(kindWord) << 32);  // flags 0, the kind word kept
                return at;
            }
        } else if (types == 0x00) {
            double z;
            // Plain doubles carry no kind, so no test is needed; the result goes into the left
            // operand's eight bytes.
            fastDouble<op>(read<double>(sp + 8), read<double>(sp), z);
            write(sp + 8, z);
            return sp + 8;
        }
    }
    // Division of two int32 items is left out because it needs the zero test and the -1 case in
    // computeTyped.
    if constexpr (op == Op::Add || op == Op::Sub || op == Op::Mul) {
        if (types == 0x22) {
            int32_t x = read<int32_t>(sp + 4), y = read<int32_t>(sp);
            int32_t z = op == Op::Add ? wrapAdd32(x, y) : op == Op::Sub ? wrapSub32(x, y) : wrapMul32(x, y);
            write(sp + 4, z);
            return sp + 4;
        }
    }
    // Also takes the pairs that matched a type code above but whose Values were not Real.
    return binaryTyped<op>(word, sp, context);
}

// ---------------------------------------------------------------- negate and not

// The operand counts as taken (the run's end gives back only what lies below
// it), so its reference goes here.
uint8_t* unaryKindError(VMContext* context, InstructionWord word, const char* handler, const char* what, uint8_t* sp) {
    raiseInterpreterError(context, "%s: the operand is %s", handler, what);
    endRun(context);
    const uint8_t type = firstType(word);
    if (type == TValue) {
        // Texts and Values may hold a reference; the other item types have nothing to give back.
        releaseValueAt(sp);
    } else if (type == TString) {
        releaseString(readString(sp));
        // The returned sp still points at this slot, so the pointer is cleared to keep the
        // released string from being reached through it.
        write<RefString*>(sp, nullptr);
    }
    return sp;
}

// Takes the single operand off the stack and raises a ReferenceError if it is Unset. The unset
// flag reports that case; the caller must then push a placeholder of its own, in the shape its
// normal result would have.
uint8_t* popOneObjectOperand(InstructionWord word, uint8_t* sp, Value& v, const char* handler, bool& unset) {
    v = Value::make(ValueKind::Undefined);
    sp = popOperand(v, firstType(word), sp);
    unset = v.is(ValueKind::Unset);
    if (unset) {
        char text[96];
        std::snprintf(text, sizeof text, "the operand of %s is not set", handler);
        throwScriptReferenceError(text);
    }
    return sp;
}

}  // namespace

// Sub-operation 1 is the script's unary minus and 2 its unary plus, both giving a Real Value.
// Otherwise the item is negated where it lies, keeps its type, and sp does not move.
uint8_t* negateValue(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    uint8_t sub = subOperation(word) & 0xF;
    if (sub == 1 || sub == 2) {
        bool unset;
        Value v;
        sp = popOneObjectOperand(word, sp, v, "unary minus", unset);
        // The operand has been popped, so an Undefined has to fill its place even though an error
        // was raised.
        if (unset) return pushValue(sp, Value::make(ValueKind::Undefined));
        double x = 0;
        bool ok = toNumberOrThrow(x, v, sub == 1 ? "the operand of unary minus cannot be a number"
                                                 : "the operand of unary plus cannot be a number");
        v.release();
        if (!ok) return pushValue(sp, Value::make(ValueKind::Undefined));
        if (sub == 1) {
            // A NaN gets one fixed bit pattern instead of a flipped sign, so negating it twice
            // does not alternate between two patterns.
            if (std::isnan(x)) {
                uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
                std::memcpy(&x, &bits, 8);
            } else {
                x = flipSign(x);
            }
        }
        // Unary plus arrives here with the converted number as it is.
        return pushValue(sp, Value::makeReal(x));
    }
    switch (firstType(word)) {
        case TDouble: write(sp, flipSign(read<double>(sp))); break;
        case TFloat: write(sp, -read<float>(sp)); break;
        // Subtracting from 0 as unsigned avoids the overflow for the most negative integer, which
        // comes back as itself. A bool item holding 1 becomes -1.
        case TInt32: case TBool: write(sp, int32_t(0u - read<uint32_t>(sp))); break;
        case TInt64: write(sp, int64_t(0ull - read<uint64_t>(sp))); break;
        case TString: return unaryKindError(context, word, "negate", valueKindText(ValueKind::String), sp);
        case TValue: {
            Value v = readValue(sp);
            switch (v.kind()) {
                // Only the payload changes; the kind and flags read with the Value are written
                // back as they were.
                case ValueKind::Real: case ValueKind::Bool: v.real = flipSign(v.real); break;
                case ValueKind::Int32: v.i32 = int32_t(0u - uint32_t(v.i32)); break;
                case ValueKind::Int64: v.i64 = int64_t(0ull - uint64_t(v.i64)); break;
                // unaryKindError releases the Value in its slot, so the copy v must not be
                // released as well.
                default: return unaryKindError(context, word, "negate", valueKindText(v.kind()), sp);
            }
            writeValue(sp, v);
            break;
        }
        default: break;
    }
    return sp;
}

namespace {

}  // namespace

// Sub-operation 1 is the logical not, which leaves an int32 item of 0 or 1, and 2 the bitwise not,
// which leaves a Value. The typed form works in place and keeps the item's type.
uint8_t* notValue(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    uint8_t sub = subOperation(word) & 0xF;
    if (sub == 1 || sub == 2) {
        bool unset;
        Value v;
        sp = popOneObjectOperand(word, sp, v, sub == 1 ? "logical not" : "bitwise not", unset);
        // The placeholder has to match the result of the form, a four-byte item or a whole Value,
        // or the next instruction would read the stack at the wrong offset.
        if (unset) return sub == 1 ? push<int32_t>(sp, 0) : pushValue(sp, Value::make(ValueKind::Undefined));
        if (sub == 1) {
            // The item is 1 when the operand counts as false by the script's truth rules.
            int32_t item = toBoolean(v) ? 0 : 1;
            v.release();
            return push<int32_t>(sp, item);
        }
        int32_t x = 0;
        bool ok = toInt32OrThrow(x, v, "the operand of bitwise not cannot be an integer");
        v.release();
        // The operand is first cut to an int32, so 5.7 counts as 5 and gives -6.
        return pushValue(sp, ok ? Value::makeReal(double(~x)) : Value::make(ValueKind::Undefined));
    }
    switch (firstType(word)) {
        // Truncated to an integer, inverted and converted back: 5.7 gives -6.0. NaN and
        // out-of-range values count as INT64_MIN and give 9223372036854775807, which rounds to
        // 2^63.
        case TDouble: write(sp, double(~truncToInt64(read<double>(sp)))); break;
        // Floats are inverted in 32 bits, so anything beyond the int32 range counts as INT32_MIN
        // here.
        case TFloat: write(sp, float(~truncToInt32(read<float>(sp)))); break;
        case TInt32: write(sp, ~read<int32_t>(sp)); break;
        case TInt64: write(sp, ~read<int64_t>(sp)); break;
        // Bool items alone are inverted logically in the typed form: 1 gives 0, while an int32
        // item of 1 gives -2.
        case TBool: write<int32_t>(sp, read<int32_t>(sp) == 0 ? 1 : 0); break;
        case TString: return unaryKindError(context, word, "not", valueKindText(ValueKind::String), sp);
        case TValue: {
            Value v = readValue(sp);
            switch (v.kind()) {
                case ValueKind::Real: case ValueKind::Bool: v.real = double(~truncToInt64(v.real)); break;
                case ValueKind::Int32: v.i32 = ~v.i32; break;
                case ValueKind::Int64: v.i64 = ~v.i64; break;
                default: return unaryKindError(context, word, "not", valueKindText(v.kind()), sp);
            }
            writeValue(sp, v);
            break;
        }
        default: break;
    }
    return sp;
}

namespace {

// ---------------------------------------------------------------- conversion

RefString* formatReal(double d) {
    char text[RealTextSize];
    realText(d, text);
    return stringFromText(text);
}
RefString* formatInteger(int64_t n) {
    // The longest int64 text has 20 characters with its sign, so 32 bytes suffice. to_chars writes
    // no terminator; the range passed to it leaves the last byte free for one.
    char buffer[32];
    *std::to_chars(buffer, buffer + sizeof buffer - 1, n).ptr = '\0';
    return stringFromText(buffer);
}

// What the conversion reads from its source, before the target is written.
struct Source {
    uint8_t type;
    double d;
    int64_t l;       // int32, int64 and bool items
    RefString* s;    // string items and String Values
    Value held;      // a Value source
};

// Called before the source is taken: sp still points at it and no reference has moved, so the item
// stays on the stack for the end of the run.
uint8_t* conversionError(VMContext* context, uint8_t* sp) {
    raiseInterpreterError(context, "conversion between these types is not possible");
    endRun(context);
    return sp;
}

// An exact match that respects case: "True" and "1" are not true, and neither is a missing text.
inline bool isTrueWord(const RefString* s) { return std::strcmp(textOf(s), TrueWord) == 0; }

// Reads the source completely, then pushes the target from the address above it. The order matters
// because the target can overlap the source; a Value written over an int32 item covers the item's
// four bytes.
uint8_t* convertTyped(InstructionWord word, uint8_t* sp, VMContext* context) {
    const uint8_t from = firstType(word), to = secondType(word);
    // Both codes are checked first, because operandStackSize and the switches below rely on a
    // known type.
    if (from > TString || to > TString) return conversionError(context, sp);
    Source src{};
    src.type = from;
    switch (from) {
        case TDouble: src.d = read<double>(sp); break;
        case TFloat: src.d = double(read<float>(sp)); break;
        case TInt32: case TBool: src.l = read<int32_t>(sp); break;
        case TInt64: src.l = read<int64_t>(sp); break;
        case TString: src.s = readString(sp); break;
        default: src.held = readValue(sp); break;
    }
    uint8_t* base = sp + operandStackSize(from);
    // The item is already in the wanted form and its reference stays where it is. Value to Value
    // leaves through the default case further down.
    if (from == to && from != TValue) return sp;  // copy

    // Value sources follow the argument readers' rules (their errors are built-in errors).
    if (from == TValue) {
        Value& v = src.held;
        uint8_t* out = base;
        switch (to) {
            // The readers expect an argument array and an index; the single Value serves as an
            // array of one.
            case TDouble: out = push(base, getArgDouble(&v, 0)); break;
            case TFloat: out = push(base, getArgFloat(&v, 0)); break;
            case TInt32: out = push(base, getArgInt32(&v, 0)); break;
            case TInt64: out = push(base, getArgInt64(&v, 0)); break;
            case TBool:
                out = push<int32_t>(base, v.is(ValueKind::String) ? (isTrueWord(v.str) ? 1 : 0) : (getArgBool(&v, 0) ? 1 : 0));
                break;
            case TString:
                if (v.is(ValueKind::String)) return pushString(base, v.str);  // the reference moves to the item
                {
                    // valueText hands over a buffer that must be freed with freeTracked, after the
                    // string record has been made from it. A null result becomes an empty text.
                    char* text = valueText(v);
                    out = pushString(base, stringFromText(text ? text : ""));
                    freeTracked(text);
                }
                break;
            default: return sp;  // Value to Value: copy
        }
        // The source's reference is dropped once the result exists. Two cases return earlier and
        // skip this: a String moved to a string item, and a Value left as it is.
        v.release();
        return out;
    }

    // From here the source is a plain item of another type than the target, so in each inner
    // switch the default stands for the one or two types not named.
    switch (to) {
        case TDouble: {
            double d;
            switch (from) {
                case TFloat: d = src.d; break;
                case TInt32: case TInt64: d = double(src.l); break;
                case TBool: d = src.l != 0 ? 1.0 : 0.0; break;
                // A text source is released right after it is parsed, since its slot is about to
                // be overwritten.
                default: d = decimalPrefixValue(textOf(src.s)); releaseString(src.s); break;
            }
            return push(base, d);
        }
        case TFloat: {
            float f;
            switch (from) {
                case TDouble: f = float(src.d); break;
                case TInt32: case TInt64: f = float(src.l); break;
                case TBool: f = src.l != 0 ? 1.0f : 0.0f; break;
                default: f = float(decimalPrefixValue(textOf(src.s))); releaseString(src.s); break;
            }
            return push(base, f);
        }
        case TInt32: case TInt64: {
            int64_t n;
            switch (from) {
                // Doubles beyond the target's range, and NaN, give its most negative value; they
                // are not wrapped as int64 sources are.
                case TDouble: case TFloat: n = to == TInt32 ? truncToInt32(src.d) : truncToInt64(src.d); break;
                case TInt32: n = src.l; break;
                // An int64 keeps its low 32 bits: 4294967297, which is 2^32 + 1, becomes 1.
                case TInt64: n = int32_t(uint32_t(uint64_t(src.l))); break;  // to int32 only
                case TBool: n = src.l != 0 ? 1 : 0; break;
                default: {
                    // Parsing stops at the first character that is not a digit, after optional
                    // spaces and a sign: "12px" gives 12 and "px" gives 0. Numbers beyond 64 bits
                    // are clamped by strtoll.
                    long long parsed = std::strtoll(textOf(src.s), nullptr, 10);
                    // The parsed number is then cut to its low 32 bits, so "4294967297" gives 1.
                    n = int32_t(uint32_t(uint64_t(parsed)));
                    releaseString(src.s);
                    break;
                }
            }
            return to == TInt32 ? push(base, int32_t(n)) : push(base, n);
        }
        case TBool: {
            int32_t b;
            switch (from) {
                // Strictly greater, so a number equal to the threshold is false, and so are
                // negative numbers and NaN.
                case TDouble: b = src.d > truthThreshold ? 1 : 0; break;
                // Compared with the threshold as a float holds it; with the double threshold, a
                // float made from that same number could come out above it by rounding.
                case TFloat: b = src.d > SingleTruthThreshold ? 1 : 0; break;
                // Positive integers alone are true; -1 gives 0.
                case TInt32: case TInt64: b = src.l > 0 ? 1 : 0; break;
                default: b = isTrueWord(src.s) ? 1 : 0; releaseString(src.s); break;
            }
            return push(base, b);
        }
        case TString: {
            RefString* s;
            switch (from) {
                case TDouble: case TFloat: s = formatReal(src.d); break;
                case TInt32: case TInt64: s = formatInteger(src.l); break;
                default: s = stringFromText(src.l != 0 ? "true" : "false"); break;
            }
            return pushString(base, s);
        }
        default: {  // to a Value
            Value v;
            switch (from) {
                // An int32 item becomes a Real Value, while an int64 keeps its own kind, since a
                // double cannot hold all of its values.
                case TDouble: case TFloat: case TInt32: v = Value::makeReal(from == TInt32 ? double(src.l) : src.d); break;
                case TInt64: v = Value::makeInt64(src.l); break;
                case TBool: v = Value::makeBool(src.l != 0); break;
                // The string's reference moves from the item into the Value, so it is neither
                // raised nor released.
                default: v.str = src.s; v.flags = 0; v.kindWord = uint32_t(ValueKind::String); break;
            }
            return pushValue(base, v);
        }
    }
}

}  // namespace

// Bit 0 of the sub-operation asks for the script's truth value and bit 1 for its number; with both
// set, bit 0 wins. With neither, the two type codes of the word decide.
uint8_t* convertValue(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    uint8_t sub = subOperation(word) & 0xF;
    if (sub & 1) {
        bool unset;
        Value v;
        sp = popOneObjectOperand(word, sp, v, "a conversion", unset);
        // For an unset operand the error is already raised and toBoolean is not asked; a 0 fills
        // the place of the item.
        int32_t item = !unset && toBoolean(v) ? 1 : 0;
        v.release();
        return push(sp, item);
    }
    if (sub & 2) {
        bool unset;
        Value v;
        sp = popOneObjectOperand(word, sp, v, "a conversion", unset);
        if (unset) return pushValue(sp, Value::make(ValueKind::Undefined));
        double x = 0;
        bool ok = toNumberOrThrow(x, v, "the operand cannot be converted to a number");
        v.release();
        return pushValue(sp, ok ? Value::makeReal(x) : Value::make(ValueKind::Undefined));
    }
    return convertTyped(word, sp, context);
}

namespace {

}  // namespace

// Turns the int32 item on top into a Real Value without looking at the instruction word, so it may
// be used only where the types are known to be these.
uint8_t* convertInt32Fast(InstructionWord, uint8_t* sp, const uint8_t*, VMContext*) {
    // Read before anything is written: the Value's kind word ends up in the very four bytes the
    // integer occupies.
    double d = double(read<int32_t>(sp));
    // The item grows from 4 to 16 bytes, so sp moves down by 12.
    sp -= ValueSize - 4;
    write(sp, d);
    write<uint64_t>(sp + 8, uint64_t(ValueKind::Real) << 32);
    return sp;
}

namespace {

// ---------------------------------------------------------------- comparison

struct CompareOperand {
    // As in Operand, the type is the normalised one. Here the numbers have separate members: d
    // serves doubles and floats, while l serves the integers, bools, identities and Undefined.
    uint8_t type;
    uint8_t value;
    double d;
    int64_t l;
    RefString* s;
    Value held;
};

// Normalises an item for the comparison; false after raising the kind error.
bool readCompareOperand(CompareOperand& o, uint8_t type, const uint8_t* at, bool right, VMContext* context) {
    o.type = type;
    o.value = 0;
    switch (type) {
        case TDouble: o.d = read<double>(at); return true;
        case TFloat: o.d = read<float>(at); return true;
        case TInt32: case TBool: o.l = read<int32_t>(at); return true;
        case TInt64: o.l = read<int64_t>(at); return true;
        case TString: o.s = readString(at); return true;
        case TValue: break;
        default: return true;
    }
    o.value = 1;
    o.held = readValue(at);
    switch (o.held.kind()) {
        case ValueKind::Real: case ValueKind::Bool: o.type = TDouble; o.d = o.held.real; return true;
        case ValueKind::String: o.type = TString; o.s = o.held.str; return true;
        case ValueKind::Int32:
            o.type = TInt32;
            o.l = o.held.i32;
            return true;
        // Arrays, pointers and objects compare by identity: the whole native pointer.
        case ValueKind::Array: case ValueKind::Pointer: case ValueKind::Object:
            // As TInt64 the address is compared in 64 bits and would not lose digits in a
            // conversion to double first. Two references to one object are equal.
            o.type = TInt64;
            o.l = int64_t(reinterpret_cast<uintptr_t>(o.held.ptr));
            return true;
        case ValueKind::Int64: o.type = TInt64; o.l = o.held.i64; return true;
        // Undefined keeps a type of its own: it compares with another Undefined through this
        // payload, and against anything else only "not equal" holds.
        case ValueKind::Undefined: o.type = TUndefined; o.l = o.held.i32; return true;
        default: break;
    }
    raiseInterpreterError(context, "compare: the %s operand is %s, which cannot be compared", right ? "right" : "left",
                          valueKindText(o.held.kind()));
    // The value flag is still 1, so the refused Value is released by releaseCompareOperand.
    o.type = TFailed;
    return false;
}

inline void releaseCompareOperand(CompareOperand& o) {
    // The order matters as in releaseOperand: for a String Value, s points to the record that held
    // already releases.
    if (o.value) {
        o.held.release();
    } else if (o.type == TString) {
        releaseString(o.s);
    }
}

// Applies a relation code to the sign of a three-way comparison: 1 is less, 2 less or equal, 3
// equal, 4 not equal, 5 greater or equal, 6 greater. Codes 7 and above belong to the object model
// and are false here.
inline bool relationOfSign(int relation, int c) {
    switch (relation) {
        case 1: return c < 0;
        case 2: return c <= 0;
        case 3: return c == 0;
        case 4: return c != 0;
        case 5: return c >= 0;
        case 6: return c > 0;
        default: return false;
    }
}


// The relation of a typed pair; false for pairs the comparison does not order.
bool typedCompare(int relation, const CompareOperand& a, const CompareOperand& b) {
    const uint8_t lt = a.type, rt = b.type;
    // Number pairs are decided on their difference, with this tolerance passed to relationHolds;
    // texts compare exactly.
    const double e = ComparisonEpsilon;
    auto numeric = [](uint8_t t) { return t == TDouble || t == TInt32 || t == TInt64; };
    auto small = [](uint8_t t) { return t == TInt32 || t == TBool; };
    // With a double on either side the integer partner is converted to double.
    if (lt == TDouble && numeric(rt)) return relationHolds(relation, a.d - (rt == TDouble ? b.d : double(b.l)), e);
    if (rt == TDouble && numeric(lt)) return relationHolds(relation, double(a.l) - b.d, e);
    // Int32 and bool items mix freely here, since both are small integers in l.
    if (small(lt) && small(rt)) return relationHolds(relation, double(wrapSub32(int32_t(a.l), int32_t(b.l))), e);
    // At least one side is an int64 and the other an int64 or int32, which l already holds
    // widened.
    if ((lt == TInt64 || rt == TInt64) && (lt == TInt64 || lt == TInt32) && (rt == TInt64 || rt == TInt32)) {
        return relationHolds(relation, double(wrapSub64(a.l, b.l)), e);
    }
    // The difference between a double and a bool loses its fraction: 1.9 against true leaves 0.9,
    // which is cut to 0 and treated as no difference.
    if (lt == TDouble && rt == TBool) return relationHolds(relation, double(truncToInt32(a.d - double(b.l))), e);
    if (lt == TBool && rt == TDouble) return relationHolds(relation, double(truncToInt32(double(a.l) - b.d)), e);
    // Against a bool, a text counts as 1 if its record exists and 0 if not; its characters play no
    // part.
    if (lt == TBool && rt == TString) return relationHolds(relation, double(wrapSub32(int32_t(a.l), b.s ? 1 : 0)), e);
    if (lt == TString && rt == TBool) return relationHolds(relation, double(wrapSub32(a.s ? 1 : 0, int32_t(b.l))), e);
    if (lt == TUndefined && rt == TUndefined) {
        return relationHolds(relation, double(wrapSub32(int32_t(a.l), int32_t(b.l))), e);
    }
    if (lt == TString && rt == TString) return relationOfSign(relation, compareTexts(a.s, b.s));
    // Pairs without a rule, such as a number and a text, are simply different: "not equal" is true
    // and the other five relations are false.
    return relation == 4;
}

// Relations 7 to 10 order the operands, 11 is the in operator, 12 and 13 are loose equality and
// its negation, 14 and 15 the strict ones. The result is an int32 item, also after a throw.
uint8_t* compareObjectModel(int relation, InstructionWord word, uint8_t* sp) {
    Value right = Value::make(ValueKind::Undefined), left = Value::make(ValueKind::Undefined);
    sp = popOperand(right, firstType(word), sp);
    sp = popOperand(left, secondType(word), sp);
    const char* group = relation <= 10 ? "a relational comparison" : relation == 11 ? "in" : "an equality comparison";
    if (right.is(ValueKind::Unset) || left.is(ValueKind::Unset)) {
        char text[96];
        std::snprintf(text, sizeof text, "the %s operand of %s is not set", right.is(ValueKind::Unset) ? "right" : "left",
                      group);
        right.release();
        left.release();
        throwScriptReferenceError(text);
        return push<int32_t>(sp, 0);
    }
    bool result = false;
    switch (relation) {
        case 7: case 8: case 9: case 10: {
            Value out = Value::make(ValueKind::Undefined);
            // One less-than comparison serves all four relations. 7 is left < right and 8 is right
            // < left; 9 negates the swapped form and so means left <= right, and 10 negates the
            // plain one. The last argument tells the function whether the left operand is its
            // first.
            bool swap = relation == 8 || relation == 9;
            CompletionStatus s = swap ? abstractRelationalCompare(out, right, left, 0)
                                      : abstractRelationalCompare(out, left, right, 1);
            if (s == CompletionStatus::Normal) {
                // The comparison leaves Undefined when the two have no order, as with NaN. All
                // four relations must then be false, so the negated ones also require a defined
                // answer.
                bool defined = out.is(ValueKind::Real);
                bool truth = defined && out.real != 0;
                result = (relation == 7 || relation == 8) ? truth : (defined && !truth);
            }
            out.release();
            break;
        }
        case 11: {
            if (!right.is(ValueKind::Object) || !right.obj) {
                throwTypeError("the right operand of in is not an object");
                break;
            }
            Value name = Value::make(ValueKind::Undefined);
            // The left operand serves as the property name and is therefore turned into a text
            // first. If that does not complete, the result stays false.
            if (toString(name, left) == CompletionStatus::Normal) {
                const char* text = name.stringText();
                // The hook that searches the whole chain is preferred. Without it a plain read
                // must do, and then a property that exists but holds Undefined counts as absent.
                // With neither hook the answer is false.
                if (objectModelHooks.hasPropertyInChain) {
                    result = objectModelHooks.hasPropertyInChain(right.obj, text ? text : "");
                } else if (objectModelHooks.getProperty) {
                    Value found = Value::make(ValueKind::Undefined);
                    if (objectModelHooks.getProperty(right.obj, text ? text : "", found) == CompletionStatus::Normal) {
                        result = !found.is(ValueKind::Undefined) && !found.is(ValueKind::Unset);
                    }
                    found.release();
                }
            }
            name.release();
            break;
        }
        case 12: case 13: {
            double payload = 0;
            if (abstractEquals(payload, left, right) == CompletionStatus::Normal) {
                // Equality yields a number, nonzero for equal. If the comparison does not
                // complete, both 12 and 13 give 0, so one is not always the opposite of the other.
                result = (payload != 0) == (relation == 12);
            }
            break;
        }
        default:
            // Only 14 and 15 are left, because the relation has four bits.
            result = strictEquals(left, right) == (relation == 14);
            break;
    }
    right.release();
    left.release();
    return push<int32_t>(sp, result ? 1 : 0);
}

}  // namespace

// A missing text equals an empty one; against a non-empty text it counts as greater.
int compareTexts(const RefString* a, const RefString* b) {
    if (a == b) return 0;  // one record (a shared constant and a copy of it, say)
    const char* x = a ? a->text : nullptr;
    const char* y = b ? b->text : nullptr;
    // The content is looked at, not the recorded length, so a record whose text starts with the
    // terminator is empty.
    bool xEmpty = !x || !*x, yEmpty = !y || !*y;
    if (!x || !y) {
        if (xEmpty && yEmpty) return 0;
        // The answer is 1 whichever side is null, so swapping the arguments does not reverse the
        // sign; callers should not rely on that here.
        return 1;  // a null against a non-empty text: the left counts as greater
    }
    // A byte-wise comparison that respects case, reduced to -1, 0 or 1 because strcmp promises no
    // more than the sign.
    int c = std::strcmp(x, y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The relation sits in bits 8 to 11, where the other handlers keep their sub-operation. Relations
// 1 to 6 are typed and try the hot pairs before the general path; each way ends in an int32 item
// of 0 or 1.
uint8_t* compareSetValues(InstructionWord word, uint8_t* sp, const uint8_t*, VMContext* context) {
    const int relation = int((word >> 8) & 0xF);
    if (relation >= 7) return compareObjectModel(relation, word, sp);
    const uint32_t types = (word >> 16) & 0xFF;
    // Hot pairs: two Real Values, a Real Value with an int32 item, two int32 items, two doubles.
    if (types == 0x55) {
        uint32_t k1 = read<uint32_t>(sp + 12) & 0xFFFFFFu, k2 = read<uint32_t>(sp + 28) & 0xFFFFFFu;
        // Other kinds fall through untouched to the general path, which also releases them; Reals
        // need no release.
        if (k1 == uint32_t(ValueKind::Real) && k2 == uint32_t(ValueKind::Real)) {
            bool r = relationHolds(relation, read<double>(sp + 16) - read<double>(sp), ComparisonEpsilon);
            // Two Values of 16 bytes give way to one item of 4, so sp rises by 28.
            sp += 2 * ValueSize - 4;
            write<int32_t>(sp, r ? 1 : 0);
            return sp;
        }
    } else if (types == 0x52) {
        if ((read<uint32_t>(sp + 16) & 0xFFFFFFu) == uint32_t(ValueKind::Real)) {
            bool r = relationHolds(relation, read<double>(sp + 4) - double(read<int32_t>(sp)), ComparisonEpsilon);
            // The item of 4 and the Value of 16 are taken and 4 bytes pushed, which leaves a rise
            // of 16.
            sp += ValueSize;
            write<int32_t>(sp, r ? 1 : 0);
            return sp;
        }
    } else if (types == 0x22) {
        bool r = relationHolds(relation, double(wrapSub32(read<int32_t>(sp + 4), read<int32_t>(sp))), ComparisonEpsilon);
        sp += 4;
        write<int32_t>(sp, r ? 1 : 0);
        return sp;
    } else if (types == 0x56) {
        // A text (a constant, say) against a String Value: `state == "idle"`.
        Value left = read<Value>(sp + VMStack::StringItemSize);
        // Up to this test the stack has only been looked at, so a Value of another kind can still
        // go to the general path with its references intact.
        if (left.is(ValueKind::String)) {
            RefString* right = readString(sp);
            const bool r = relationOfSign(relation, compareTexts(left.str, right));
            // Both texts are given up after the comparison; this path overwrites their slots
            // without going through the operand structs.
            releaseString(right);
            left.release();
            sp += VMStack::StringItemSize + ValueSize - 4;
            write<int32_t>(sp, r ? 1 : 0);
            return sp;
        }
    }
    CompareOperand b{}, a{};
    const uint8_t rt = firstType(word), lt = secondType(word);
    bool ok = readCompareOperand(b, rt, sp, true, context);
    uint8_t* leftAt = sp + operandStackSize(rt);
    // The call stands before "&& ok" on purpose: the left operand must be read even when the right
    // one was refused, or its reference would not be released below.
    ok = readCompareOperand(a, lt, leftAt, false, context) && ok;
    uint8_t* base = leftAt + operandStackSize(lt);
    bool result = ok && typedCompare(relation, a, b);
    releaseCompareOperand(a);
    releaseCompareOperand(b);
    if (!ok) {
        endRun(context);
        // Both operands have been released, so the run ends with sp past them and no result is
        // pushed.
        return base;
    }
    return push<int32_t>(base, result ? 1 : 0);
}

namespace {

// A word with an operand does not qualify, because constantThen assumes that the next instruction
// starts four bytes after the branch word.
inline bool isBranchWord(InstructionWord w) {
    return !hasOperand(w) && (slotOf(w) == OpcodeSlot::BranchIfFalse || slotOf(w) == OpcodeSlot::BranchIfTrue);
}

// "push K; op" in one dispatch. The loop has already moved pc past the push;
// this handler steps over the second word as the loop would. A Real left
// operand takes the same arithmetic as the handlers' own fast paths; anything
// else pushes K and runs the second word's bound handler.
template <int which, bool immediate>
uint8_t* constantThen(InstructionWord word, uint8_t* sp, const uint8_t* operand, VMContext* context) {
    // The constant comes from the push word itself or from the four bytes after it, depending on
    // the kind of push.
    const int32_t k = immediate ? int32_t(immediate16(word)) : read<int32_t>(operand);
    const int32_t at = context->pc;
    const InstructionWord second = read<uint32_t>(context->codeBytes + at);
    // The context is brought to the state the loop would give it before the second instruction, so
    // that errors raised by its handler refer to that instruction.
    context->instructionOffset = at;
    context->instructionSp = sp - 4;  // after the pushed constant, where the second word starts
    context->pc = at + 4;
    // One entry belongs to each instruction. It has to be taken even when the fast path will not
    // call it, or the array would run out of step with pc.
    OpcodeHandler bound = context->handlerArray[context->handlerIndex++];
    constexpr uint8_t slot = which == 0 ? OpcodeSlot::Add : which == 1 ? OpcodeSlot::Subtract
                           : which == 2 ? OpcodeSlot::Multiply : OpcodeSlot::Compare;
    // The second word is checked again at run time, since the code is read afresh on every run.
    // For compare, subtracting 1u tests the range 1 to 6 at once, as relation 0 wraps to a huge
    // number.
    const bool shaped = slotOf(second) == slot && ((second >> 16) & 0xFF) == 0x52 &&
                        (which >= 3 ? ((second >> 8) & 0xF) - 1u < 6u : (second & 0xF00u) == 0) &&
                        (which != 4 || isBranchWord(read<uint32_t>(context->codeBytes + at + 4)));
    // Read before the operand is known to be a Value; it counts only together with shaped, which
    // guarantees that type.
    const uint32_t kindWord = read<uint32_t>(sp + 12);
    if (__builtin_expect(shaped && (kindWord & 0xFFFFFFu) == uint32_t(ValueKind::Real), 1)) {
        const double x = read<double>(sp), y = double(k);
        if constexpr (which >= 3) {
            bool r = relationHolds(int((second >> 8) & 0xF), x - y, ComparisonEpsilon);
            // The constant was not pushed in reality, so just the Value is replaced: 16 bytes go
            // and 4 come, a rise of 12.
            sp += ValueSize - 4;
            write<int32_t>(sp, r ? 1 : 0);
            if constexpr (which == 4) {
                // The branch after the compare runs from here, as the loop would run it.
                const int32_t third = at + 4;
                const InstructionWord branchWord = read<uint32_t>(context->codeBytes + third);
                context->instructionOffset = third;
                context->instructionSp = sp;
                context->pc = third + 4;
                // The branch is the third instruction and has an entry of its own, so the index
                // moves once more.
                OpcodeHandler branch = context->handlerArray[context->handlerIndex++];
                // The branch handler gets what the loop would pass, and sets pc itself if it
                // jumps; its return value is the final sp.
                return branch(branchWord, sp, context->codeBytes + third + 4, context);
            }
            return sp;
        } else {
            write(sp, which == 0 ? x + y : which == 1 ? x - y : x * y);
            write<uint64_t>(sp + 8, uint64_t(kindWord) << 32);  // flags 0, the kind word kept; one store
            return sp;
        }
    }
    // The general way: the constant really goes onto the stack and the second instruction's own
    // handler runs. In the branching form the branch is then left to the loop, as pc and the
    // handler index stand just before it.
    sp = push<int32_t>(sp, k);
    return bound(second, sp, context->codeBytes + at + 4, context);
}

}  // namespace

// Named so that fusedConstantForm can recognise a bound handler by its address. Each is the same
// instantiation that registerArithmeticHandlers installs.
const FusedHandler addValues = binaryHandler<Op::Add>;
const FusedHandler subtractValues = binaryHandler<Op::Sub>;
const FusedHandler multiplyValues = binaryHandler<Op::Mul>;
const FusedHandler divideValues = binaryHandler<Op::Div>;
const FusedHandler remainderValues = binaryHandler<Op::Rem>;
const FusedHandler integerDivideValues = binaryHandler<Op::IDiv>;
const FusedHandler bitAndValues = binaryHandler<Op::And>;
const FusedHandler bitOrValues = binaryHandler<Op::Or>;
const FusedHandler bitXorValues = binaryHandler<Op::Xor>;
const FusedHandler shiftLeftValues = binaryHandler<Op::Shl>;
const FusedHandler shiftRightValues = binaryHandler<Op::Shr>;

// Upgrades a fused compare to the form that also runs the following branch, keeping the kind of
// push. Null means that the third word is no plain conditional branch or that the handler is not a
// fused compare.
FusedHandler fusedCompareBranch(FusedHandler fusedCompare, InstructionWord third) {
    if (!isBranchWord(third)) return nullptr;
    if (fusedCompare == constantThen<3, true>) return constantThen<4, true>;
    if (fusedCompare == constantThen<3, false>) return constantThen<4, false>;
    return nullptr;
}

namespace {

// The fused constant forms by which (add, subtract, multiply, compare, compare
// and branch) and by the constant's push (push.i, pushi.e).
const FusedHandler FusedConstantForms[5][2] = {
    {constantThen<0, false>, constantThen<0, true>}, {constantThen<1, false>, constantThen<1, true>},
    {constantThen<2, false>, constantThen<2, true>}, {constantThen<3, false>, constantThen<3, true>},
    {constantThen<4, false>, constantThen<4, true>}};

}  // namespace

// The reverse of the table: finds which form a handler is. On false neither output is touched, so
// the caller must test the result first.
bool describeFusedConstant(FusedHandler handler, int& which, bool& immediate) {
    for (int k = 0; k < 5; ++k) {
        for (int i = 0; i < 2; ++i) {
            if (handler == FusedConstantForms[k][i]) {
                which = k;
                immediate = i == 1;
                return true;
            }
        }
    }
    return false;
}

// Returns the row of FusedConstantForms for the second word, or -1. It compares the bound handler
// as well as the slot, so an instruction that had another handler installed is not replaced by the
// built-in arithmetic.
int fusedConstantForm(InstructionWord second, FusedHandler secondHandler, uint32_t types) {
    if (((second >> 16) & 0xFF) != types || hasOperand(second)) return -1;
    const uint8_t slot = slotOf(second);
    if (slot == OpcodeSlot::Compare) {
        int relation = int((second >> 8) & 0xF);
        // Just the typed relations qualify; 7 and above go through the object model and may throw.
        return relation >= 1 && relation <= 6 && secondHandler == compareSetValues ? 3 : -1;
    }
    // For arithmetic, nonzero bits here mean an object-model form, which the fast path does not
    // compute.
    if (second & 0xF00u) return -1;
    if (slot == OpcodeSlot::Add && secondHandler == addValues) return 0;
    if (slot == OpcodeSlot::Subtract && secondHandler == subtractValues) return 1;
    if (slot == OpcodeSlot::Multiply && secondHandler == multiplyValues) return 2;
    // Divide and the remaining operations have no fused form.
    return -1;
}

// 0x52 stands for an int32 constant on top of a Value, the one pair that constantThen handles
// itself. The second index of the table is 1 for a constant held in the push word.
FusedHandler fusedConstantHandler(bool immediate, InstructionWord second, FusedHandler secondHandler) {
    const int which = fusedConstantForm(second, secondHandler, 0x52);
    return which < 0 ? nullptr : FusedConstantForms[which][immediate ? 1 : 0];
}

// Must install the same functions that the named constants above hold; with a different one in a
// slot, fusedConstantForm would no longer match and that instruction would not be fused.
void registerArithmeticHandlers() {
    registerOpcodeHandler(OpcodeSlot::Convert, convertValue);
    registerOpcodeHandler(OpcodeSlot::Add, binaryHandler<Op::Add>);
    registerOpcodeHandler(OpcodeSlot::Subtract, binaryHandler<Op::Sub>);
    registerOpcodeHandler(OpcodeSlot::Multiply, binaryHandler<Op::Mul>);
    registerOpcodeHandler(OpcodeSlot::Divide, binaryHandler<Op::Div>);
    registerOpcodeHandler(OpcodeSlot::Remainder, binaryHandler<Op::Rem>);
    registerOpcodeHandler(OpcodeSlot::IntegerDivide, binaryHandler<Op::IDiv>);
    registerOpcodeHandler(OpcodeSlot::And, binaryHandler<Op::And>);
    registerOpcodeHandler(OpcodeSlot::Or, binaryHandler<Op::Or>);
    registerOpcodeHandler(OpcodeSlot::Xor, binaryHandler<Op::Xor>);
    registerOpcodeHandler(OpcodeSlot::ShiftLeft, binaryHandler<Op::Shl>);
    registerOpcodeHandler(OpcodeSlot::ShiftRight, binaryHandler<Op::Shr>);
    registerOpcodeHandler(OpcodeSlot::Negate, negateValue);
    registerOpcodeHandler(OpcodeSlot::Not, notValue);
    registerOpcodeHandler(OpcodeSlot::Compare, compareSetValues);
    registerFastHandler(FastHandler::ConvertInt32, convertInt32Fast);
}
