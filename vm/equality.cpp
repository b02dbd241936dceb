// Strict and abstract equality and the relational comparison.
#include <utf8proc.h>

#include <cmath>
#include <cstring>

#include "vm/conversions.h"
#include "vm/runtime_error.h"

namespace {

// Unordered is the result when a NaN takes part; it is neither equal nor less.
enum class NumberOrder { Less, Equal, Greater, Unordered };

// Bool is left out although its payload is also read from real, so loose equality has to convert
// it first.
bool isNumberKind(ValueKind kind) {
    return kind == ValueKind::Real || kind == ValueKind::Int32 || kind == ValueKind::Int64;
}

bool isIntegerKind(ValueKind kind) { return kind == ValueKind::Int32 || kind == ValueKind::Int64; }

// Expects an integer kind: anything but Int32 is read as i64.
int64_t integerOf(const Value& value) { return value.is(ValueKind::Int32) ? value.i32 : value.i64; }

// The NaN test comes first because both comparisons below are false for NaN, which would then end
// as Equal.
NumberOrder orderOf(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return NumberOrder::Unordered;
    if (a < b) return NumberOrder::Less;
    if (a > b) return NumberOrder::Greater;
    return NumberOrder::Equal;  // +0 and -0 included
}

template <typename T>
NumberOrder orderOf(T a, T b) {
    return a < b ? NumberOrder::Less : a > b ? NumberOrder::Greater : NumberOrder::Equal;
}

// An integer against a real, exactly (a 64-bit integer need not fit a double).
NumberOrder orderOf(int64_t i, double d) {
    constexpr double Two63 = 9223372036854775808.0;
    if (std::isnan(d)) return NumberOrder::Unordered;
    // The range tests keep the cast below defined, since converting a double outside the int64
    // range is not. They also settle both infinities. -2^63 itself passes, as it fits.
    if (d >= Two63) return NumberOrder::Less;
    if (d < -Two63) return NumberOrder::Greater;
    const double whole = std::floor(d);
    const int64_t wholeInteger = int64_t(whole);
    // Floor lets whole numbers decide first. For 3 against 3.5 the floors tie at 3 and the
    // leftover fraction gives Less; for -3 against -3.5 the floor is -4, so the result is Greater.
    if (i != wholeInteger) return orderOf(i, wholeInteger);
    return d == whole ? NumberOrder::Equal : NumberOrder::Less;
}

// Swaps the sides of a comparison; Equal and Unordered read the same from both sides.
NumberOrder flipped(NumberOrder order) {
    return order == NumberOrder::Less ? NumberOrder::Greater : order == NumberOrder::Greater ? NumberOrder::Less : order;
}

// Both values are of number kinds (Real, Int32, Int64).
NumberOrder compareNumbers(const Value& x, const Value& y) {
    const bool xInteger = isIntegerKind(x.kind()), yInteger = isIntegerKind(y.kind());
    if (xInteger && yInteger) return orderOf(integerOf(x), integerOf(y));
    if (xInteger) return orderOf(integerOf(x), y.real);
    if (yInteger) return flipped(orderOf(integerOf(y), x.real));
    return orderOf(x.real, y.real);
}

struct TextView {
    const uint8_t* bytes;
    size_t length;
};

TextView textOf(const Value& value) {
    const RefString* record = value.str;
    // A missing record or text counts as empty, with a non-null pointer so that memcmp may be
    // called on it.
    if (!record || !record->text) return {reinterpret_cast<const uint8_t*>(""), 0};
    return {reinterpret_cast<const uint8_t*>(record->text), size_t(record->length)};
}

bool sameText(const Value& x, const Value& y) {
    TextView a = textOf(x), b = textOf(y);
    // The length test comes first, so memcmp stays within both texts; the length is stored, so
    // zero bytes inside a text count too.
    return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// The next code point of a UTF-8 text (one to four bytes). A byte that starts
// no valid sequence counts alone, above every code point, so that the order
// stays total and both texts advance in step over equal bytes.
int32_t nextCodePoint(const TextView& text, size_t& pos) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(text.bytes + pos, utf8proc_ssize_t(text.length - pos), &cp);
    // The highest code point is 0x10FFFF, so a stray byte 0xFF becomes 0x1100FF and sorts after
    // all valid characters. Stepping one byte keeps the loop moving.
    if (n <= 0) return 0x110000 + text.bytes[pos++];
    pos += size_t(n);
    return cp;
}

// 1 when x's text is less than y's by code points, else 0.
double compareTexts(const Value& x, const Value& y) {
    TextView a = textOf(x), b = textOf(y);
    // Prefixes are settled before decoding, equal texts included: "abc" against "ab" gives 0 and
    // "ab" against "abc" gives 1. What remains differs at some byte both texts have, so the loop
    // can decide at the first unequal code point, as "Z" (90) before "a" (97) gives 1.
    if (b.length <= a.length && std::memcmp(a.bytes, b.bytes, b.length) == 0) return 0.0;  // y is a prefix of x
    if (a.length < b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0) return 1.0;   // x is a prefix of y
    size_t i = 0, j = 0;
    while (i < a.length && j < b.length) {
        const int32_t p = nextCodePoint(a, i), q = nextCodePoint(b, j);
        if (p != q) return p < q ? 1.0 : 0.0;
    }
    raiseBuiltinError("texts ended before they could be compared");
    return 1.0;
}

CompletionStatus equalsInner(bool& equal, const Value& x, const Value& y);

// Compares x with the primitive of object, taken with the number preference.
CompletionStatus equalsPrimitiveOf(bool& equal, const Value& x, const Value& object, bool objectOnLeft) {
    Value primitive = Value::make(ValueKind::Undefined);
    CompletionStatus status = toPrimitive(primitive, object, ValueKind::Real);
    if (status == CompletionStatus::Failed) {
        primitive.release();
        throwTypeError("an object in an equality test has no primitive value");
        return status;
    }
    if (status == CompletionStatus::Normal)
        status = objectOnLeft ? equalsInner(equal, primitive, x) : equalsInner(equal, x, primitive);
    primitive.release();
    return status;
}

// Converts one operand at a time and calls itself until the kinds can be compared directly. For
// true against "1", the left side becomes 1, and the next call turns "1" into 1 and compares
// numbers. Pairs with no rule, such as null against 0, come out unequal with a Normal status.
CompletionStatus equalsInner(bool& equal, const Value& x, const Value& y) {
    equal = false;
    const ValueKind kx = x.kind(), ky = y.kind();
    if (isNumberKind(kx) && isNumberKind(ky)) {
        equal = compareNumbers(x, y) == NumberOrder::Equal;
        return CompletionStatus::Normal;
    }
    // Equal kinds need no conversion, so the strict rules apply; two objects are equal only when
    // they are the same object.
    if (kx == ky) {
        equal = strictEquals(x, y);
        return CompletionStatus::Normal;
    }
    if ((kx == ValueKind::Undefined && ky == ValueKind::Null) || (kx == ValueKind::Null && ky == ValueKind::Undefined)) {
        equal = true;
        return CompletionStatus::Normal;
    }
    if (ky == ValueKind::Bool || (isNumberKind(kx) && ky == ValueKind::String)) {
        Value number;
        toNumber(number, y);
        return equalsInner(equal, x, number);
    }
    if (kx == ValueKind::Bool || (kx == ValueKind::String && isNumberKind(ky))) {
        Value number;
        toNumber(number, x);
        return equalsInner(equal, number, y);
    }
    if ((kx == ValueKind::String || isNumberKind(kx)) && ky == ValueKind::Object)
        return equalsPrimitiveOf(equal, x, y, false);
    if (kx == ValueKind::Object && (ky == ValueKind::String || isNumberKind(ky)))
        return equalsPrimitiveOf(equal, y, x, true);
    return CompletionStatus::Normal;
}

}  // namespace

bool strictEquals(const Value& x, const Value& y) {
    const ValueKind kx = x.kind(), ky = y.kind();
    // This must precede the kind test, or Int32 1 and Real 1.0 would count as different.
    if (isNumberKind(kx) && isNumberKind(ky)) return compareNumbers(x, y) == NumberOrder::Equal;
    if (kx != ky) return false;
    switch (kx) {
        case ValueKind::Undefined:
        case ValueKind::Null:
            return true;
        case ValueKind::Bool:
            return x.real == y.real;
        case ValueKind::String:
            return sameText(x, y);
        case ValueKind::Object:
            return x.obj == y.obj;
        default:
            return false;  // kinds foreign to the object model never compare equal
    }
}

CompletionStatus abstractEquals(double& resultPayload, const Value& x, const Value& y) {
    bool equal = false;
    CompletionStatus status = equalsInner(equal, x, y);
    // An abnormal status also leaves 0 here, so callers must check the status before trusting the
    // payload. Only the number is set; giving the result a kind is up to the caller.
    resultPayload = status == CompletionStatus::Normal && equal ? 1.0 : 0.0;
    return status;
}

// Answers whether x is less than y: 1, 0, or Undefined when a NaN takes part. leftFirst changes
// only which operand is converted first, which matters when conversions have side effects. out is
// overwritten before the operands are read, so it must not be the same Value as x or y.
CompletionStatus abstractRelationalCompare(Value& out, const Value& x, const Value& y, uint8_t leftFirst) {
    out = Value::makeReal(0.0);
    // Both start as Undefined so that release can run on the pair even when the second conversion
    // was not reached.
    Value px = Value::make(ValueKind::Undefined), py = Value::make(ValueKind::Undefined);
    auto release = [&] {
        px.release();
        py.release();
    };
    Value* first = leftFirst ? &px : &py;
    Value* second = leftFirst ? &py : &px;
    const Value& firstSource = leftFirst ? x : y;
    const Value& secondSource = leftFirst ? y : x;
    CompletionStatus status = toPrimitive(*first, firstSource, ValueKind::Real);
    if (status == CompletionStatus::Normal) status = toPrimitive(*second, secondSource, ValueKind::Real);
    if (status != CompletionStatus::Normal) {
        release();
        if (status == CompletionStatus::Failed) throwTypeError("an object in a comparison has no primitive value");
        return status;
    }

    // Only two strings compare as text: "10" against "9" gives 1, while "10" against the number 9
    // compares as numbers and gives 0.
    if (px.is(ValueKind::String) && py.is(ValueKind::String)) {
        out.real = compareTexts(px, py);
        release();
        return CompletionStatus::Normal;
    }
    // Relations compare numbers as doubles: 64-bit integers are converted first
    // (equality, above, keeps them exact).
    Value nx = px, ny = py;
    if (!isNumberKind(px.kind())) toNumber(nx, px);
    if (!isNumberKind(py.kind())) toNumber(ny, py);
    // Strings have been replaced by numbers in nx and ny by now, so nothing below reads the
    // released primitives.
    release();
    // Rounding can hide a difference: 9007199254740993 becomes 9007199254740992.0, so the two do
    // not count as less either way round.
    auto asDouble = [](const Value& v) { return isIntegerKind(v.kind()) ? double(integerOf(v)) : v.real; };
    const NumberOrder order = orderOf(asDouble(nx), asDouble(ny));
    if (order == NumberOrder::Unordered)
        out.setRaw(ValueKind::Undefined);
    else
        out.real = order == NumberOrder::Less ? 1.0 : 0.0;
    return CompletionStatus::Normal;
}
