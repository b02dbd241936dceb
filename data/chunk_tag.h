#pragma once
// The four stored bytes of a chunk tag, compared as one 32-bit word.
#include <cstdint>

struct ChunkTag {
    uint32_t word = 0;

    friend constexpr bool operator==(ChunkTag a, ChunkTag b) { return a.word == b.word; }
};

// The tag of four characters as stored in the file (first character in the low byte).
constexpr ChunkTag makeChunkTag(const char (&text)[5]) {
    return ChunkTag{uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
                    uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24};
}

// The tag of four stored bytes.
inline ChunkTag chunkTagFromBytes(const uint8_t* bytes) {
    return ChunkTag{uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                    uint32_t(bytes[3]) << 24};
}

// A printable copy of a tag for the log: four characters and a terminator; bytes
// outside printable ASCII show as '?'.
struct ChunkTagText {
    char text[5];
};

inline ChunkTagText chunkTagText(ChunkTag tag) {
    ChunkTagText out{};
    for (int i = 0; i < 4; ++i) {
        char c = char((tag.word >> (8 * i)) & 0xFF);
        out.text[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    out.text[4] = '\0';
    return out;
}
