#pragma once
// Integer keys of texts and values for the id-keyed variable maps.
#include <cstdint>

struct Value;

// A fixed hash of a zero-terminated text (0 for null); it only places keys in memory.
uint32_t textHash(const char* text);

// The integer key of a value: reals truncated, strings by textHash, arrays by
// their rows block, other kinds by the low 32 bits of the payload. An unset
// value raises the built-in error for an unset key.
int32_t valueKeyHash(const Value& value);
