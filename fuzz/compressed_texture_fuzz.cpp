// libFuzzer target over the compressed-texture decoders (PVRTC, ETC1, DXT) and
// the tiled copy: the first bytes choose the decoder, its flags and sizes, the
// rest is the block data. The output is sized exactly, so any write past it
// is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/images/compressed_textures.h"
#include "platform/dxt_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    uint8_t which = data[0], flags = data[1];
    // Sides 0..1023 (powers of two and others alike), kept small enough to be quick.
    int32_t width = int32_t((data[2] | data[3] << 8) & 0x3FF), height = int32_t((data[4] | data[5] << 8) & 0x3FF);
    if (width * height > 256 * 256) return 0;
    const uint8_t* blocks = data + 6;
    size_t length = size - 6;
    // Data copied into a buffer of its exact length, so a read past it is caught too.
    std::vector<uint8_t> input(blocks, blocks + length);
    // Now and then one byte short of the image, which must be refused.
    size_t pixels = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> out(pixels > 0 && (flags & 0x80) ? pixels - 1 : pixels);
    switch (which % 5) {
        case 0:
            decompressPvrtc(input.data(), input.size(), flags & 1, width, height, flags & 2, out.data(), out.size());
            break;
        case 1:
            decompressEtc1(input.data(), input.size(), width, height, out.data(), out.size(), 0);
            break;
        case 2:
        case 3: {
            platform::DxtKind kind = flags % 3 == 0   ? platform::DxtKind::Dxt1
                                     : flags % 3 == 1 ? platform::DxtKind::Dxt3
                                                      : platform::DxtKind::Dxt5;
            int32_t pitch = (width + 3) / 4 * platform::dxtBlockBytes(kind) + (which >> 4);
            platform::decodeDxt(kind, input.data(), input.size(), pitch, width, height, out.data(), out.size(),
                                width * 4);
            break;
        }
        default: {
            uint32_t tileWidth = flags & 15, tileHeight = flags >> 4 & 7, element = 1 + (which >> 5);
            std::vector<uint8_t> destination(size_t(width) * size_t(height) * element);
            copyTiledTwiddled(destination.data(), destination.size(), uint32_t(width), uint32_t(height), input.data(),
                              input.size(), tileWidth, tileHeight, element, which & 8);
            break;
        }
    }
    return 0;
}
