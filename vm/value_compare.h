#pragma once
// Three-way comparison and hashing of script values, shared by the containers
// and the value-keyed variable lookups.
#include <cstdint>

struct Value;

// -1, 0 or 1; 0 means equal under epsilon. Mixed kinds that do not compare give
// -1 when a is a real, otherwise 1.
int32_t compareValues(const Value& a, const Value& b, double epsilon);

// A 32-bit hash consistent with compareValues for equal numbers: Real, Bool,
// Int32 and Int64 hash as the double of their value (so 3, 3.0, Int64 3 and
// true share a hash, and -0 hashes as 0); strings by their text bytes; other
// kinds by their payload bytes (Undefined and Unset give 0). Never raises.
uint32_t hashValue(const Value& v);
