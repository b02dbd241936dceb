/*
 * Unpacks S3TC texture blocks into rows of blue, green, red, alpha bytes. dxtKindOf maps a format
 * to a block layout, decodeDxt checks the sizes before it writes anything and then walks the grid
 * of blocks, and decodeDxtBlock fills a 64-byte scratch block that decodeDxt copies out row by
 * row, cut at the right and bottom edges. No pixel state is kept between calls.
 */
#include "platform/dxt_decode.h"

#include <algorithm>

#include "platform/render_api.h"

namespace platform {

bool dxtDecodingForced = false;

namespace {

uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The colour half of a block: two 5-6-5 endpoints and 2-bit indices. With
// allowTransparent (DXT1), c0 <= c1 selects three colours and transparent black.
void decodeColours(const uint8_t* block, bool allowTransparent, uint8_t pixels[64]) {
    uint16_t c0 = readLe16(block), c1 = readLe16(block + 2);
    int palette[4][4];  // b, g, r, a
    for (int e = 0; e < 2; ++e) {
        uint16_t c = e == 0 ? c0 : c1;
        int r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
        // Copying the top bits into the low ones spreads 5 or 6 bits over 0..255: red 31 gives 248
        // | 7 = 255 and red 16 gives 128 | 4 = 132.
        palette[e][0] = b << 3 | b >> 2;
        palette[e][1] = g << 2 | g >> 4;
        palette[e][2] = r << 3 | r >> 2;
        palette[e][3] = 255;
    }
    bool four = !allowTransparent || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        int a = palette[0][ch], b = palette[1][ch];
        if (four) {
            palette[2][ch] = (2 * a + b) / 3;
            palette[3][ch] = (a + 2 * b) / 3;
        } else {
            palette[2][ch] = (a + b) / 2;
            palette[3][ch] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = four ? 255 : 0;
    uint32_t indices = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                       uint32_t(block[7]) << 24;
    for (int i = 0; i < 16; ++i) {
        const int* c = palette[indices >> (2 * i) & 3];
        for (int ch = 0; ch < 4; ++ch) pixels[i * 4 + ch] = uint8_t(c[ch]);
    }
}

}  // namespace

bool dxtKindOf(int32_t format, DxtKind& kind) {
    if (format == kFormatDxt1) kind = DxtKind::Dxt1;
    else if (format == kFormatDxt2 || format == kFormatDxt3) kind = DxtKind::Dxt3;
    else if (format == kFormatDxt4 || format == kFormatDxt5) kind = DxtKind::Dxt5;
    else return false;
    return true;
}

void decodeDxtBlock(DxtKind kind, const uint8_t* block, uint8_t pixels[64]) {
    if (kind == DxtKind::Dxt1) {
        decodeColours(block, true, pixels);
        return;
    }
    // The colours come first because they set every alpha to 255; the alpha half in bytes 0 to 7
    // then overwrites it.
    decodeColours(block + 8, false, pixels);
    if (kind == DxtKind::Dxt3) {
        // Explicit 4-bit alpha, pixel i in bits 4i..4i+3.
        for (int i = 0; i < 16; ++i) {
            // Pixel 5 takes the high nibble of byte 2; a nibble of 9 becomes 9 << 4 | 9 = 153.
            int a = block[i / 2] >> (i % 2 * 4) & 15;
            pixels[i * 4 + 3] = uint8_t(a << 4 | a);
        }
        return;
    }
    // Two alpha endpoints and 3-bit indices: eight steps when a0 > a1, else six plus 0 and 255.
    int a0 = block[0], a1 = block[1];
    int alphas[8] = {a0, a1};
    if (a0 > a1) {
        // With a0 = 70 and a1 = 0, entries 2 to 7 are 60, 50, 40, 30, 20 and 10.
        for (int i = 1; i < 7; ++i) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alphas[6] = 0;
        alphas[7] = 255;
    }
    // Sixteen 3-bit indices take 48 bits, more than a 32-bit value holds.
    uint64_t indices = 0;
    for (int b = 0; b < 6; ++b) indices |= uint64_t(block[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i) pixels[i * 4 + 3] = uint8_t(alphas[indices >> (3 * i) & 7]);
}

bool decodeDxt(DxtKind kind, const uint8_t* blocks, size_t length, int32_t blockPitch, int32_t width, int32_t height,
               uint8_t* out, size_t outSize, int32_t outPitch) {
    if (!blocks || !out || width <= 0 || height <= 0 || blockPitch <= 0 || outPitch <= 0) return false;
    // Rounds up to whole blocks: width 5 needs two across.
    uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    uint64_t rowBytes = across * uint64_t(dxtBlockBytes(kind));
    if (uint64_t(blockPitch) < rowBytes || uint64_t(outPitch) < uint64_t(width) * 4) return false;
    // The last block row needs its own bytes but no padding up to the pitch.
    if ((down - 1) * uint64_t(blockPitch) + rowBytes > length) return false;
    if ((uint64_t(height) - 1) * uint64_t(outPitch) + uint64_t(width) * 4 > outSize) return false;
    uint8_t pixels[64];
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx) {
            decodeDxtBlock(kind, blocks + by * uint64_t(blockPitch) + bx * uint64_t(dxtBlockBytes(kind)), pixels);
            for (uint64_t y = 0; y < 4 && by * 4 + y < uint64_t(height); ++y) {
                // With width 5 the second block adds one column.
                uint64_t columns = std::min<uint64_t>(4, uint64_t(width) - bx * 4);
                uint8_t* row = out + (by * 4 + y) * uint64_t(outPitch) + bx * 16;
                for (uint64_t i = 0; i < columns * 4; ++i) row[i] = pixels[y * 16 + i];
            }
        }
    return true;
}

}  // namespace platform
