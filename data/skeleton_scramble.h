#pragma once
// The scrambling of skeleton and atlas texts stored in the data file: each
// text is XORed with a keystream that restarts at its first byte, so the same
// call scrambles and descrambles. The data-file builder and the sprite loader
// both use it.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kSkeletonTextKey = 0x5EC3A7B1u;

inline void scrambleSkeletonText(uint8_t* bytes, size_t length) {
    uint32_t state = kSkeletonTextKey;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] ^= uint8_t(state >> 24);
    }
}
