#pragma once
// Finding chunks inside a test-made data file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// File offset of the payload of the first chunk with this tag (a test failure when none).
inline size_t payloadOffset(const std::vector<uint8_t>& file, const char* tag) {
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t n;
        std::memcpy(&n, &file[at + 4], 4);
        if (std::memcmp(&file[at], tag, 4) == 0) return at + 8;
        at += 8 + n;
    }
    ADD_FAILURE() << "no chunk " << tag;
    return 0;
}
