/*
 * Turns script values into short text tokens and back, a kind letter and a colon in front of the
 * body. Reading picks a factory by the letter, and writing picks a format by the value's kind. The
 * two are not full mirrors: null, undefined and pointer values can be read from tokens but are
 * written as "?".
 */
#pragma once
// Script values written as the reference scripts write them:
// r:<real> i:<int32> l:<int64> b:<0|1> s:<hex bytes> u: n: p:<address>.
#include <cstdlib>
#include <string>

#include "vm/value.h"

// An owned value from its token (Undefined for an unknown token).
inline Value valueFromToken(const std::string& token) {
    Value v = Value::make(ValueKind::Undefined);
    if (token.size() < 2 || token[1] != ':') return v;
    const std::string body = token.substr(2);
    switch (token[0]) {
        case 'r': return Value::makeReal(std::strtod(body.c_str(), nullptr));
        case 'i': return Value::makeInt32(int32_t(std::strtol(body.c_str(), nullptr, 10)));
        case 'l': return Value::makeInt64(std::strtoll(body.c_str(), nullptr, 10));
        case 'b': return Value::makeBool(body == "1");
        case 'n': return Value::make(ValueKind::Null);
        case 'p': return Value::makePointer(reinterpret_cast<void*>(std::strtoull(body.c_str(), nullptr, 10)));
        case 's': {
            std::string text;
            // Two hex digits make one byte, so "4142" gives "AB"; a lone last digit is skipped.
            for (size_t i = 0; i + 1 < body.size(); i += 2) text += char(std::stoi(body.substr(i, 2), nullptr, 16));
            v = Value::makeReal(0);
            v.initString(text.c_str());
            return v;
        }
        default: return v;
    }
}

// The token of a value; integral reals as Python writes them ("3.0").
inline std::string tokenOf(const Value& v) {
    char text[64];
    switch (v.kind()) {
        case ValueKind::Real:
            // Integral reals inside the range print through an integer: 3 gives "r:3.0", while
            // 1e15 falls to the other branch and gives "r:1000000000000000".
            if (v.real == double(int64_t(v.real)) && v.real > -1e15 && v.real < 1e15) {
                std::snprintf(text, sizeof text, "r:%lld.0", (long long)v.real);
            } else {
                std::snprintf(text, sizeof text, "r:%.17g", v.real);
            }
            return text;
        case ValueKind::Int32: return "i:" + std::to_string(v.i32);
        case ValueKind::Int64: return "l:" + std::to_string(v.i64);
        case ValueKind::Bool: return v.real != 0 ? "b:1" : "b:0";
        case ValueKind::String: {
            std::string out = "s:";
            for (const char* p = v.stringText(); p && *p; ++p) {
                // The unsigned char cast stops sign extension: byte e9 prints as "e9", not
                // "ffffffe9".
                std::snprintf(text, sizeof text, "%02x", unsigned(static_cast<unsigned char>(*p)));
                out += text;
            }
            return out;
        }
        default: return "?";
    }
}
