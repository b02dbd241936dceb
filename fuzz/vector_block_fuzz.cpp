// libFuzzer target over vector blocks: byte 0 picks the form (bit 0 set: read
// in place as a data-file entry's block, clear: a vector file); the rest is the block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "data/sprite_table.h"
#include "data/vector_sprite.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > UINT32_MAX) return 0;
    std::vector<uint8_t> block(data + 1, data + size);
    DataError error;
    ByteReader reader(block.data(), uint32_t(block.size()), 0, uint32_t(block.size()), &error, "fuzz", "SPRT");
    Sprite sprite;
    sprite.vectorFromData = data[0] & 1;
    if (parseVectorShapes(sprite, reader, 3, 4)) {
        // What was read answers its queries.
        for (int32_t n : {0, sprite.frameCount - 1}) delete[] sprite.frameBounds(n);
        if (sprite.frameCount > 0) {
            const int32_t box[4] = {0, 0, sprite.width, sprite.height};
            sprite.maskContainsPoint(0, box, 0, 0, 1, 1, 0, sprite.width / 2, sprite.height / 2);
        }
    }
    return 0;
}
