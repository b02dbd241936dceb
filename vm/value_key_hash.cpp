/*
 * Reduces texts and values to the 32-bit number that VariableMap stores as a node's hash and whose
 * low six bits pick its bucket. Numbers keep their integer value, so Real 3.9 and Int32 3 both
 * give 3, and a match on this number alone does not prove two keys equal.
 */
#include "vm/value_key_hash.h"

#include <cmath>

#include "vm/runtime_error.h"
#include "vm/value.h"

uint32_t textHash(const char* text) {
    // 32-bit FNV-1a.
    uint32_t hash = 2166136261u;
    if (!text) return 0;
    // Bytes are read unsigned, so those above 127 hash alike whether char is signed or not.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        hash ^= *p;
        hash *= 16777619u;
    }
    return hash;
}

int32_t valueKeyHash(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Real: {
            double t = std::trunc(value.real);
            // Out of range and NaN keys wrap like an integer conversion would.
            if (!(t > -2147483649.0 && t < 2147483648.0)) return INT32_MIN;
            return int32_t(t);
        }
        case ValueKind::String:
            return value.str ? int32_t(textHash(value.str->text)) : 0;
        case ValueKind::Array:
            // Copies that share one array record share its rows block, and so this key.
            return value.arr ? int32_t(uint32_t(reinterpret_cast<uintptr_t>(value.arr->rows))) : 0;
        case ValueKind::Undefined:
            return 0;
        case ValueKind::Unset:
            raiseBuiltinError("unable to use an unset value as a key");
            return int32_t(uint32_t(uint64_t(value.i64)));
        default:
            return int32_t(uint32_t(uint64_t(value.i64)));
    }
}
