#pragma once
// Three-way comparison and hashing of script values, shared by the containers
// and the value-keyed variable lookups.
#include <cstdint>
#include <cstring>

struct Value;

// -1, 0 or 1; 0 means equal under epsilon. Mixed kinds that do not compare give
// -1 when a is a real, otherwise 1.
int32_t compareValues(const Value& a, const Value& b, double epsilon);

// A 32-bit hash consistent with compareValues for equal numbers: Real, Bool,
// Int32 and Int64 hash as the double of their value (so 3, 3.0, Int64 3 and
// true share a hash, and -0 hashes as 0); strings by their text bytes; other
// kinds by their payload bytes (Undefined and Unset give 0). Never raises.
uint32_t hashValue(const Value& v);

// Final mix of a 64-bit key (MurmurHash3's finaliser), folded to 32 bits so
// that the low bits, which pick a map's bucket, depend on every input bit.
inline uint32_t hashBits(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return uint32_t(k ^ (k >> 32));
}

// hashValue of a number: the bytes of its double (-0 hashed as 0). Inline for
// the containers' hot paths.
inline uint32_t hashNumber(double d) {
    if (d == 0.0) d = 0.0;  // -0 and 0 compare equal, so they share a hash
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return hashBits(bits);
}
