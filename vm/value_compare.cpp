/*
 * Orders two script values and hashes one, each by kind. compareValues tries pairs of kinds from
 * top to bottom and the first match decides: numbers meet as doubles, floats or 64-bit integers
 * depending on the pair, strings meet byte by byte, and pairs left over get a fixed -1 or 1.
 * hashValue turns the number kinds into one double first, so 3 as a Real and 3 as an Int64 give
 * the same hash.
 */
#include "vm/value_compare.h"

#include <cmath>
#include <cstring>

#include "vm/value.h"

namespace {

// Integer difference by numeric value, never wrapping.
int32_t compareIntegers(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The bound is inclusive: with epsilon 0.5, 3.0 against 2.5 gives 0.
int32_t compareWithEpsilon(double d, double epsilon) {
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;  // a NaN difference gives 1
}

// Truncation toward zero of a real on 64-bit integers (out of range saturates).
int64_t truncate64(double d) {
    if (std::isnan(d)) return 0;
    // As a double this literal rounds up to 2^63, one past INT64_MAX, so >= stops the first value
    // the cast below could not hold.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

bool isRealOrBool(ValueKind k) { return k == ValueKind::Real || k == ValueKind::Bool; }
bool isInteger(ValueKind k) { return k == ValueKind::Int32 || k == ValueKind::Int64; }
int64_t integerOf(const Value& v) { return v.kind() == ValueKind::Int32 ? int64_t(v.i32) : v.i64; }

}  // namespace

int32_t compareValues(const Value& a, const Value& b, double epsilon) {
    const ValueKind ka = a.kind(), kb = b.kind();
    if (isRealOrBool(ka) && isRealOrBool(kb)) return compareWithEpsilon(a.real - b.real, epsilon);
    if (ka == ValueKind::Real && kb == ValueKind::Int32) {
        // Both sides narrow to float before subtracting, so real 16777216.0 and Int32 16777217
        // differ by 0 here.
        float d = float(float(a.real) - float(b.i32));
        return compareWithEpsilon(double(d), epsilon);
    }
    if (ka == ValueKind::Int32 && kb == ValueKind::Real) {
        float d = float(float(a.i32) - float(b.real));
        return compareWithEpsilon(double(d), epsilon);
    }
    // Epsilon plays no part against an Int64: 3.7 truncates to 3 and equals Int64 3.
    if (ka == ValueKind::Real && kb == ValueKind::Int64) return compareIntegers(truncate64(a.real), b.i64);
    if (ka == ValueKind::Int64 && kb == ValueKind::Real) return compareIntegers(a.i64, truncate64(b.real));
    if (ka == ValueKind::Bool && isInteger(kb)) return compareIntegers(truncate64(a.real), integerOf(b));
    if (isInteger(ka) && kb == ValueKind::Bool) return compareIntegers(integerOf(a), truncate64(b.real));
    if (isInteger(ka) && isInteger(kb)) return compareIntegers(integerOf(a), integerOf(b));
    if (ka == ValueKind::String && kb == ValueKind::String) {
        if (!a.str || !b.str || !a.str->text || !b.str->text) return 1;
        int c = std::strcmp(a.str->text, b.str->text);  // strcmp compares as unsigned bytes
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (ka == ValueKind::Pointer && kb == ValueKind::Pointer) {
        uintptr_t pa = uintptr_t(a.ptr), pb = uintptr_t(b.ptr);
        if (pa == pb) return 0;
        return pa < pb ? 1 : -1;
    }
    if (ka == ValueKind::Undefined && kb == ValueKind::Undefined) return 0;
    // Also reached by two arrays or two objects, which give 1 even when they share one record.
    return ka == ValueKind::Real ? -1 : 1;
}

namespace {

// FNV-1a over the text bytes, then mixed.
uint32_t hashText(const char* text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    if (text) {
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
            h ^= *p;
            h *= 0x100000001b3ULL;
        }
    }
    return hashBits(h);
}

}  // namespace

uint32_t hashValue(const Value& v) {
    switch (v.kind()) {
        case ValueKind::String:
            return hashText(v.str ? v.str->text : nullptr);
        case ValueKind::Real:
        case ValueKind::Bool:
            return hashNumber(v.real);
        case ValueKind::Int32:
            return hashNumber(double(v.i32));
        case ValueKind::Int64:
            // Above 2^53 neighbouring integers can round to one double and share a hash;
            // compareIntegers still tells two Int64 values apart.
            return hashNumber(double(v.i64));
        case ValueKind::Undefined:
        case ValueKind::Unset:
            return 0;
        default:  // arrays, pointers, objects, null, enumerators: payload bytes
            return hashBits(uint64_t(v.i64));
    }
}
