#include "vm/argument_readers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"

namespace {

const char* currentBuiltinName() {
    return BuiltinRegistry::currentEntry ? BuiltinRegistry::currentEntry->name : "(no built-in)";
}

unsigned kindNumber(const Value& v) { return unsigned(v.kind()); }

// Reals as the 32-bit reader takes them: NaN and infinities 0, otherwise
// truncated toward zero, outside the 32-bit range 0x80000000.
int32_t realToInt32(double d) {
    if (!std::isfinite(d)) return 0;
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}

// Reals truncated to 64 bits: NaN and infinities 0, outside the range 0x8000000000000000.
int64_t realToInt64(double d) {
    if (!std::isfinite(d)) return 0;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(d);
}

// Rounded to single precision; beyond the largest float the result is an infinity.
float realToFloat(double d) {
    if (!std::isfinite(d)) return 0.0f;
    constexpr double RoundsToInfinity = 3.4028235677973366e38;  // FLT_MAX plus half an ulp
    if (d >= RoundsToInfinity) return std::numeric_limits<float>::infinity();
    if (d <= -RoundsToInfinity) return -std::numeric_limits<float>::infinity();
    return float(d);
}

// White space of the number grammar: the ASCII set, U+00A0 and U+2028.
size_t whiteSpaceLength(const char* p) {
    switch (static_cast<unsigned char>(p[0])) {
        case ' ': case '\t': case '\n': case '\r': case '\v': case '\f':
            return 1;
        case 0xC2:
            return static_cast<unsigned char>(p[1]) == 0xA0 ? 2 : 0;
        case 0xE2:
            return (static_cast<unsigned char>(p[1]) == 0x80 && static_cast<unsigned char>(p[2]) == 0xA8) ? 3 : 0;
        default:
            return 0;
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Longest decimal prefix at p: sign, digits with at most one '.', an optional
// exponent. Returns its length, 0 when there is none.
size_t decimalPrefixLength(const char* p) {
    size_t n = 0;
    if (p[n] == '+' || p[n] == '-') ++n;
    size_t digits = 0;
    while (isDigit(p[n])) ++n, ++digits;
    if (p[n] == '.') {
        ++n;
        while (isDigit(p[n])) ++n, ++digits;
    }
    if (digits == 0) return 0;
    if (p[n] == 'e' || p[n] == 'E') {
        size_t e = n + 1;
        if (p[e] == '+' || p[e] == '-') ++e;
        if (isDigit(p[e])) {
            while (isDigit(p[e])) ++e;
            n = e;
        }
    }
    return n;
}

double textToNumber(const char* text) {
    if (!text) return 0.0;
    const char* p = text;
    while (size_t w = whiteSpaceLength(p)) p += w;
    if (!*p) return 0.0;
    double result = 0.0;
    bool consumed = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        const char* q = p + 2;
        if (hexDigit(*q) < 0) return std::nan("");
        uint32_t value = 0;  // accumulates with 32-bit wrap-around
        for (; hexDigit(*q) >= 0; ++q) value = value * 16u + uint32_t(hexDigit(*q));
        result = double(int32_t(value));
        p = q;
        consumed = true;
    } else if (std::strncmp(p, "Infinity", 8) == 0) {
        result = INFINITY;
        p += 8;
        consumed = true;
    } else if ((p[0] == '-' || p[0] == '+') && std::strncmp(p + 1, "Infinity", 8) == 0) {
        result = p[0] == '-' ? -INFINITY : INFINITY;
        p += 9;
        consumed = true;
    } else if (size_t n = decimalPrefixLength(p)) {
        std::string prefix(p, n);
        result = std::strtod(prefix.c_str(), nullptr);
        p += n;
        consumed = true;
    }
    if (!consumed) return std::nan("");
    while (size_t w = whiteSpaceLength(p)) p += w;
    return *p ? std::nan("") : result;
}

}  // namespace

double argumentTextToNumber(const Value& value) {
    if (value.is(ValueKind::String)) return textToNumber(value.stringText());
    // Objects convert through their primitive value once the object model exists.
    return std::nan("");
}

bool getArgBool(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
            return v.real > truthThreshold;
        case ValueKind::Bool:
            return v.real != 0.0;
        case ValueKind::Int32:
            return v.i32 > 0;
        case ValueKind::Int64:
            return v.i64 > 0;
        default:
            raiseBuiltinError("%s: argument %d is not a boolean or a number (kind %u)", currentBuiltinName(), i + 1,
                              kindNumber(v));
            return false;
    }
}

int32_t getArgInt32(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToInt32(v.real);
        case ValueKind::Int32:
            return v.i32;
        case ValueKind::Int64:
            return int32_t(uint32_t(uint64_t(v.i64)));
        case ValueKind::String:
        case ValueKind::Object:
            return realToInt32(argumentTextToNumber(v));
        default:
            raiseBuiltinError("%s: argument %d cannot be read as a 32-bit integer (kind %u)", currentBuiltinName(),
                              i + 1, kindNumber(v));
            return 0;
    }
}

uint32_t getArgUInt32(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return uint32_t(uint64_t(realToInt64(v.real)));
        case ValueKind::Int32:
            return uint32_t(v.i32);
        case ValueKind::Int64:
            return uint32_t(uint64_t(v.i64));
        case ValueKind::String:
        case ValueKind::Object:
            return uint32_t(uint64_t(realToInt64(argumentTextToNumber(v))));
        default:
            raiseBuiltinError("%s: argument %d cannot be read as an unsigned 32-bit integer (kind %u)",
                              currentBuiltinName(), i + 1, kindNumber(v));
            return 0;
    }
}

int64_t getArgInt64(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToInt64(v.real);
        case ValueKind::Int32:
            return int64_t(v.i32);
        case ValueKind::Int64:
            return v.i64;
        case ValueKind::String:
        case ValueKind::Object:
            return realToInt64(argumentTextToNumber(v));
        default:
            raiseBuiltinError("%s: argument %d cannot be read as a 64-bit integer", currentBuiltinName(), i + 1);
            return 0;
    }
}

double getArgDouble(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return v.real;
        case ValueKind::Int32:
            return double(v.i32);
        case ValueKind::Int64:
            return double(v.i64);
        case ValueKind::String:
        case ValueKind::Object:
            return argumentTextToNumber(v);
        default:
            raiseBuiltinError("%s: argument %d is not a number (kind %u)", currentBuiltinName(), i + 1, kindNumber(v));
            return 0.0;
    }
}

float getArgFloat(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            return realToFloat(v.real);
        case ValueKind::Int32:
            return float(v.i32);
        case ValueKind::Int64:
            return float(v.i64);
        default:
            raiseBuiltinError("%s: argument %d cannot be read as a single-precision number (kind %u)",
                              currentBuiltinName(), i + 1, kindNumber(v));
            return 0.0f;
    }
}

const char* getArgString(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::String:
            return v.str ? v.str->text : nullptr;
        case ValueKind::Object:
            return nullptr;
        default:
            raiseBuiltinError("%s: argument %d is not a string (kind %u)", currentBuiltinName(), i + 1, kindNumber(v));
            return nullptr;
    }
}

void* getArgPointer(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    if (v.is(ValueKind::Pointer)) return v.ptr;
    raiseBuiltinError("%s: argument %d is not a pointer", currentBuiltinName(), i + 1);
    return nullptr;
}

int32_t getArgHandle(const Value* arguments, int32_t i) {
    const Value& v = arguments[i];
    switch (v.kind()) {
        case ValueKind::Real:
            if (!(v.real > -2147483649.0 && v.real < 2147483648.0)) return INT32_MIN;
            return int32_t(v.real);
        case ValueKind::Int32:
            return v.i32;
        case ValueKind::Int64:
        case ValueKind::Pointer:
            return int32_t(uint32_t(uint64_t(v.i64)));
        default:
            raiseBuiltinError("%s: argument %d is not a handle (kind %u)", currentBuiltinName(), i + 1, kindNumber(v));
            return -1;
    }
}
