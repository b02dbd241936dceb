#pragma once
// Texture-page records (TPAG) and the texture chunk (TXTR).
#include <cstdint>
#include <cstring>

#include "data/byte_reader.h"

// The 22-byte texture-page record, used in place inside the data file (other code
// also builds them at run time). Fields are little-endian 16-bit values.
struct TexturePageEntry {
    uint8_t bytes[22];

    uint16_t sourceX() const { return get(0); }
    uint16_t sourceY() const { return get(2); }
    uint16_t sourceWidth() const { return get(4); }
    uint16_t sourceHeight() const { return get(6); }
    int16_t targetX() const { return int16_t(get(8)); }
    int16_t targetY() const { return int16_t(get(10)); }
    uint16_t targetWidth() const { return get(12); }
    uint16_t targetHeight() const { return get(14); }
    uint16_t boundingWidth() const { return get(16); }
    uint16_t boundingHeight() const { return get(18); }
    int16_t texture() const { return int16_t(get(20)); }

    void setTargetWidth(uint16_t v) { set(12, v); }
    void setTargetHeight(uint16_t v) { set(14, v); }
    void setTexture(int16_t v) { set(20, uint16_t(v)); }
    void setField(int index, uint16_t v) { set(index * 2, v); }  // field 0..10 in record order

private:
    uint16_t get(int at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
    void set(int at, uint16_t v) {
        bytes[at] = uint8_t(v);
        bytes[at + 1] = uint8_t(v >> 8);
    }
};
static_assert(sizeof(TexturePageEntry) == 22 && alignof(TexturePageEntry) == 1);

// The texture entry of a stored offset, checked to lie inside the file; null on error.
inline TexturePageEntry* texturePageEntryAt(ByteReader& reader, uint32_t fileOffset) {
    return reinterpret_cast<TexturePageEntry*>(reader.bytesAt(fileOffset, 22, "texture-page record"));
}

// Makes the texture of one TXTR entry and returns its texture id. payload is null
// when the entry has none; available counts the bytes from payload to the end of
// the TXTR chunk. The graphics layer installs the real creator; until then the id
// is the entry index. kTexturePayloadRefused fails the load (a RAW header that
// does not fit its bytes or has a side of 0 or above 8192).
using TextureCreator = int32_t (*)(const uint8_t* payload, uint32_t available, int32_t kindHint, bool flag,
                                   uint32_t entryIndex);
extern TextureCreator textureCreator;
constexpr int32_t kTexturePayloadRefused = -2;

// TPAG: remembers the payload for TXTR.
bool rememberTexturePageChunk(ByteReader& chunk);
// TXTR: makes every texture and rewrites the texture index of every TPAG record.
bool loadTexturePages(ByteReader& chunk);
