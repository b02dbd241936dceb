/*
 * Decodes PVRTC and ETC1 texture blocks into tightly packed rows of 4-byte RGBA pixels, and also
 * builds PVR headers and copies tiled or twiddled elements. A PVRTC pixel depends on neighbouring
 * blocks, so decompressPvrtc first unpacks the whole grid and then blends colours and weights
 * pixel by pixel. An ETC1 block stands alone and is written out directly. Sizes are checked in the
 * decompress functions and in copyTiledTwiddled; the block helpers trust their callers and check
 * no lengths.
 */
#include "graphics/images/compressed_textures.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Blocks are addressed in Morton order; row order is kept as a switch for data
// laid out plainly, and nothing sets it.
bool pvrtcBlocksInRowOrder = false;

// Built from single bytes, so the source needs no alignment and the host's byte order doesn't
// matter.
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void writeLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Whether width x height pixels of 4 bytes fit in outSize (and the sides are sane).
bool outputFits(int32_t width, int32_t height, size_t outSize) {
    if (width <= 0 || height <= 0) return false;
    // Divides instead of multiplying so that huge sides can't overflow. A 4 x 4 image needs 64
    // bytes: 64 / 4 / 4 = 4 passes, while 63 gives 3 and fails.
    return uint64_t(outSize) / 4 / uint64_t(height) >= uint64_t(width);
}

// One decoded PVRTC block.
struct PvrtcBlock {
    PvrtcColour a, b;
    PvrtcModulation modulation;
};

// The grid of unpacked blocks, held in row order whatever order the data used. Coordinates just
// outside the grid are allowed, because edge pixels look up neighbours there.
struct PvrtcImage {
    std::vector<PvrtcBlock> blocks;
    uint32_t blocksX = 0, blocksY = 0;
    int32_t blockWidth = 4;
    bool wrap = false;
    bool twoBit = false;

    // Block coordinate wrapped around the grid or clamped to it.
    uint32_t blockAt(int32_t b, uint32_t count) const {
        // The mask works only when count is a power of two, which pvrtcDataSize guarantees by
        // refusing other sides. With 8 blocks, -1 becomes 7; when clamping it becomes 0.
        if (wrap) return uint32_t(b) & (count - 1);
        return uint32_t(std::clamp<int32_t>(b, 0, int32_t(count) - 1));
    }
    const PvrtcBlock& block(int32_t bx, int32_t by) const {
        return blocks[size_t(blockAt(by, blocksY)) * blocksX + blockAt(bx, blocksX)];
    }
};

// Rounds towards minus infinity for a positive b, where plain division rounds towards zero. -1 / 4
// must give block -1, not 0, or pixels left of and above the first block centre would pick the
// wrong blocks.
int32_t floorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The stored weight of the pixel at image position (x, y), whatever its block's mode.
int32_t storedWeight(const PvrtcImage& image, int32_t x, int32_t y) {
    int32_t bx = floorDiv(x, image.blockWidth), by = floorDiv(y, 4);
    const PvrtcModulation& m = image.block(bx, by).modulation;
    // The offset is taken from the unwrapped block, so it stays in range outside the image: x = -1
    // with blocks 8 wide is block -1, column 7.
    return m.weight[(y - by * 4) * image.blockWidth + (x - bx * image.blockWidth)];
}

// The modulation weight (0..8) of the pixel at (x, y) and whether it is punch-through.
int32_t pvrtcModulationValue(const PvrtcImage& image, int32_t x, int32_t y, bool& punchThrough) {
    int32_t bx = floorDiv(x, image.blockWidth), by = floorDiv(y, 4);
    const PvrtcModulation& m = image.block(bx, by).modulation;
    int32_t i = (y - by * 4) * image.blockWidth + (x - bx * image.blockWidth);
    punchThrough = m.punchThrough[i];
    // Pixels without a stored weight occur only in interpolated 2-bit blocks, where x + y is odd.
    // Their four neighbours have an even sum and are stored in either kind of block, so one lookup
    // is enough. Block sides are even, which keeps this pattern intact across block borders.
    if (m.mode == 0 || m.stored[i]) return m.weight[i];
    int32_t left = storedWeight(image, x - 1, y), right = storedWeight(image, x + 1, y);
    int32_t up = storedWeight(image, x, y - 1), down = storedWeight(image, x, y + 1);
    // Mode 2 averages across, mode 3 averages down and mode 1 uses all four, each rounding to
    // nearest: weights 3 and 8 give (3 + 8 + 1) / 2 = 6.
    if (m.mode == 2) return (left + right + 1) / 2;
    if (m.mode == 3) return (up + down + 1) / 2;
    return (left + right + up + down + 2) / 4;
}

// Extends a channel of `bits` bits to 5 by repeating its top bits.
int32_t toFive(int32_t v, int bits) {
    // Accepts widths of 3, 4 or 5 bits. Repeating the top bits maps full to full: 15 becomes 31,
    // and the 3-bit value 5 becomes 20 | 2 = 22.
    return bits == 5 ? v : bits == 4 ? (v << 1) | (v >> 3) : (v << 2) | (v >> 1);
}

// Unpacks a 15-bit colour half: opaque 5-5-5 (or 5-5-4 for colour A), else 3-4-4-4 (3-4-4-3).
PvrtcColour unpackColour(uint32_t bits, bool isA) {
    PvrtcColour c;
    // The top bit selects the opaque layout. Colour A has one blue bit fewer in both layouts
    // because bit 0 of its half holds the block's modulation mode flag.
    if (bits & 0x8000) {
        c.r = int32_t(bits >> 10) & 31;
        c.g = int32_t(bits >> 5) & 31;
        c.b = isA ? toFive(int32_t(bits >> 1) & 15, 4) : int32_t(bits) & 31;
        c.a = 15;
    } else {
        // Three alpha bits are doubled to the 4-bit scale, so this layout reaches at most 14,
        // while opaque colours get 15.
        c.a = (int32_t(bits >> 12) & 7) << 1;
        c.r = toFive(int32_t(bits >> 8) & 15, 4);
        c.g = toFive(int32_t(bits >> 4) & 15, 4);
        c.b = isA ? toFive(int32_t(bits >> 1) & 7, 3) : toFive(int32_t(bits) & 15, 4);
    }
    return c;
}

int etc1Modifier(int table, int index) {
    static const int kTables[8][2] = {{2, 8},   {5, 17},  {9, 29},  {13, 42},
                                      {18, 60}, {24, 80}, {33, 106}, {47, 183}};
    // Index bits (high, low): 00 +a, 01 +b, 10 -a, 11 -b.
    int magnitude = kTables[table][index & 1];
    return index & 2 ? -magnitude : magnitude;
}

}  // namespace

// The colours fill the block's last four bytes, A in the low half and B in the high half; the
// first four hold the modulation bits.
void pvrtcUnpackColours(const uint8_t* block, PvrtcColour& a, PvrtcColour& b) {
    uint32_t word = readLe32(block + 4);
    a = unpackColour(word & 0xFFFF, true);
    b = unpackColour(word >> 16, false);
}

void pvrtcUnpackModulations(const uint8_t* block, bool twoBit, PvrtcModulation& m) {
    static const int8_t kWeights[4] = {0, 3, 5, 8};
    uint32_t bits = readLe32(block);
    bool modeFlag = (readLe32(block + 4) & 1) != 0;
    // Clears what the caller's object held: mode 0 and the unset stored and punch-through flags
    // are relied on below.
    m = PvrtcModulation{};
    if (!twoBit) {
        for (int i = 0; i < 16; ++i) {
            int v = int(bits >> (2 * i)) & 3;
            m.stored[i] = true;
            if (modeFlag) {
                // Punch-through mode: 0, half (twice, the second with alpha 0), full.
                m.weight[i] = int8_t(v == 0 ? 0 : v == 3 ? 8 : 4);
                m.punchThrough[i] = v == 2;
            } else {
                m.weight[i] = kWeights[v];
            }
        }
        return;
    }
    if (!modeFlag) {
        for (int i = 0; i < 32; ++i) {
            m.stored[i] = true;
            m.weight[i] = int8_t(bits >> i & 1 ? 8 : 0);
        }
        return;
    }
    // Interpolated: 2-bit values for the checkerboard pixels with x + y even. The
    // low bits of the first and the eleventh value choose how the others are
    // filled in, and are then replaced by their high bits.
    if (bits & 1) {
        // Bits 0 and 20 must be read as mode choices before they are overwritten. When bit 0 is
        // clear, bit 20 is ordinary weight data and stays as it is.
        m.mode = bits & (1u << 20) ? 3 : 2;
        bits = bits & (1u << 21) ? bits | (1u << 20) : bits & ~(1u << 20);
    } else {
        m.mode = 1;
    }
    // The first value has only its high bit left, so it becomes 0 or 3, giving weight 0 or 8.
    bits = bits & 2 ? bits | 1 : bits & ~1u;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            if ((x + y) & 1) continue;
            m.stored[y * 8 + x] = true;
            m.weight[y * 8 + x] = kWeights[bits & 3];
            // Shifts only for stored pixels: 16 of the 32 positions take two bits each, which uses
            // up the word exactly.
            bits >>= 2;
        }
}

// Blends the blocks p (top left), q (top right), r (bottom left) and s (bottom right). fx runs
// from 0 to the block width - 1 and fy from 0 to 3; at 0, 0 only p counts.
PvrtcColour pvrtcInterpolateColours(const PvrtcColour& p, const PvrtcColour& q, const PvrtcColour& r,
                                    const PvrtcColour& s, int32_t fx, int32_t fy, bool twoBit) {
    int32_t w = twoBit ? 8 : 4;
    int32_t wp = (w - fx) * (4 - fy), wq = fx * (4 - fy), wr = (w - fx) * fy, ws = fx * fy;
    // Sums of 32 parts (16 doubled at 4 bits): 5-bit channels become 5.5 fixed point.
    int32_t scale = twoBit ? 1 : 2;
    auto mix = [&](int32_t PvrtcColour::*c) { return (p.*c * wp + q.*c * wq + r.*c * wr + s.*c * ws) * scale; };
    PvrtcColour out;
    // The shifts scale to 8 bits: a full channel sums to 31 * 32 = 992, and 7 + 248 = 255. Alpha
    // has 4 bits and needs other shifts: 15 * 32 = 480, and 15 + 240 = 255.
    out.r = (mix(&PvrtcColour::r) >> 7) + (mix(&PvrtcColour::r) >> 2);
    out.g = (mix(&PvrtcColour::g) >> 7) + (mix(&PvrtcColour::g) >> 2);
    out.b = (mix(&PvrtcColour::b) >> 7) + (mix(&PvrtcColour::b) >> 2);
    out.a = (mix(&PvrtcColour::a) >> 5) + (mix(&PvrtcColour::a) >> 1);
    return out;
}

// Both counts must be powers of two. In a grid of 8 x 4 blocks, x = 5 and y = 1 interleave their
// low two bits to 3, and the remaining x bit adds 1 << 4, giving 19.
uint32_t pvrtcBlockIndex(uint32_t x, uint32_t y, uint32_t blocksX, uint32_t blocksY) {
    if (pvrtcBlocksInRowOrder) return y * blocksX + x;
    // Morton order over the smaller side's bits; the larger side's remaining bits above.
    uint32_t smaller = std::min(blocksX, blocksY);
    uint32_t index = 0, shift = 0;
    for (uint32_t bit = 1; bit < smaller; bit <<= 1, ++shift) {
        if (y & bit) index |= 1u << (2 * shift);
        if (x & bit) index |= 1u << (2 * shift + 1);
    }
    uint32_t rest = (blocksX > blocksY ? x : y) >> shift;
    return index | rest << (2 * shift);
}

size_t pvrtcDataSize(bool twoBit, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || !isPowerOfTwo(uint64_t(width)) || !isPowerOfTwo(uint64_t(height))) return 0;
    // At least two blocks are stored each way, so even a 4 x 4 image at 4 bits takes 2 * 2 * 8 =
    // 32 bytes. A result of 0 means the size is refused.
    uint64_t across = std::max<uint64_t>(2, uint64_t(width) / (twoBit ? 8 : 4));
    uint64_t down = std::max<uint64_t>(2, uint64_t(height) / 4);
    return size_t(across * down * 8);
}

bool decompressPvrtc(const uint8_t* data, size_t dataLength, bool twoBit, int32_t width, int32_t height, bool wrap,
                     uint8_t* out, size_t outSize) {
    size_t need = pvrtcDataSize(twoBit, width, height);
    if (!data || !out || need == 0 || dataLength < need || !outputFits(width, height, outSize)) return false;
    PvrtcImage image;
    image.blockWidth = twoBit ? 8 : 4;
    image.blocksX = std::max<uint32_t>(2, uint32_t(width) / uint32_t(image.blockWidth));
    image.blocksY = std::max<uint32_t>(2, uint32_t(height) / 4);
    image.wrap = wrap;
    image.twoBit = twoBit;
    image.blocks.resize(size_t(image.blocksX) * image.blocksY);
    // Reads blocks in their stored order and files them by row, so later lookups need no index
    // conversion.
    for (uint32_t by = 0; by < image.blocksY; ++by)
        for (uint32_t bx = 0; bx < image.blocksX; ++bx) {
            const uint8_t* block = data + size_t(pvrtcBlockIndex(bx, by, image.blocksX, image.blocksY)) * 8;
            PvrtcBlock& b = image.blocks[size_t(by) * image.blocksX + bx];
            pvrtcUnpackColours(block, b.a, b.b);
            pvrtcUnpackModulations(block, twoBit, b.modulation);
        }
    int32_t w = image.blockWidth, half = w / 2;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // The four blocks whose centres surround the pixel.
            int32_t bx = floorDiv(x - half, w), by = floorDiv(y - 2, 4);
            int32_t fx = x - half - bx * w, fy = y - 2 - by * 4;
            const PvrtcBlock &p = image.block(bx, by), &q = image.block(bx + 1, by);
            const PvrtcBlock &r = image.block(bx, by + 1), &s = image.block(bx + 1, by + 1);
            PvrtcColour a = pvrtcInterpolateColours(p.a, q.a, r.a, s.a, fx, fy, twoBit);
            PvrtcColour b = pvrtcInterpolateColours(p.b, q.b, r.b, s.b, fx, fy, twoBit);
            bool punchThrough = false;
            int32_t weight = pvrtcModulationValue(image, x, y, punchThrough);
            uint8_t* pixel = out + (size_t(y) * size_t(width) + size_t(x)) * 4;
            // Weight 0 gives a and 8 gives b. From 0 to 255 at weight 3 the result is 765 >> 3 =
            // 95. The blend stays between its two ends, so it fits a byte.
            pixel[0] = uint8_t(((b.r - a.r) * weight + 8 * a.r) >> 3);
            pixel[1] = uint8_t(((b.g - a.g) * weight + 8 * a.g) >> 3);
            pixel[2] = uint8_t(((b.b - a.b) * weight + 8 * a.b) >> 3);
            pixel[3] = punchThrough ? 0 : uint8_t(((b.a - a.a) * weight + 8 * a.a) >> 3);
        }
    return true;
}

bool decompressPvrtcWrapped(const uint8_t* data, size_t dataLength, bool twoBit, int32_t width, int32_t height,
                            uint8_t* out, size_t outSize) {
    return decompressPvrtc(data, dataLength, twoBit, width, height, true, out, outSize);
}

// x and y are positions inside the block, 0 to 3. The colour is the sub-block's base plus one
// brightness step shared by the three channels.
void etc1PixelColour(const uint8_t* block, int32_t x, int32_t y, uint8_t rgba[4]) {
    // ETC1 words are big-endian, unlike the PVRTC ones above.
    uint32_t high = uint32_t(block[0]) << 24 | uint32_t(block[1]) << 16 | uint32_t(block[2]) << 8 | block[3];
    uint32_t low = uint32_t(block[4]) << 24 | uint32_t(block[5]) << 16 | uint32_t(block[6]) << 8 | block[7];
    bool differential = (high & 2) != 0, flipped = (high & 1) != 0;
    // Sub-block 0 is the left half (top half when flipped).
    int second = flipped ? y >= 2 : x >= 2;
    int base[3];
    for (int c = 0; c < 3; ++c) {
        int shift = 24 - 8 * c;
        if (differential) {
            int v = int(high >> (shift + 3)) & 31;
            if (second) {
                int delta = int(high >> shift) & 7;
                // The second base is the first plus a signed 3-bit step: 6 means -2, so 10 becomes
                // 8, which widens to 64 | 2 = 66. The mask keeps the sum within 5 bits.
                v = (v + (delta >= 4 ? delta - 8 : delta)) & 31;
            }
            base[c] = (v << 3) | (v >> 2);
        } else {
            // Without the differential flag, each colour byte holds two separate 4-bit bases, the
            // first sub-block's in the high half.
            int v = int(high >> (shift + (second ? 0 : 4))) & 15;
            base[c] = (v << 4) | v;
        }
    }
    int table = int(high >> (second ? 2 : 5)) & 7;
    // Pixel indices run down the columns: bit x * 4 + y of each half-word.
    int bit = x * 4 + y;
    // The index's high bit comes from the upper half-word and its low bit from the lower one.
    int index = int(low >> (16 + bit) & 1) << 1 | int(low >> bit & 1);
    int modifier = etc1Modifier(table, index);
    // The step can leave the byte range, for example 250 + 183 = 433, so it is clamped before
    // narrowing.
    for (int c = 0; c < 3; ++c) rgba[c] = uint8_t(std::clamp(base[c] + modifier, 0, 255));
    rgba[3] = 255;
}

void etc1DecodeBlocks(const uint8_t* data, uint32_t blocksX, uint32_t blocksY, int32_t width, int32_t height,
                      uint8_t* out) {
    for (uint32_t by = 0; by < blocksY; ++by)
        for (uint32_t bx = 0; bx < blocksX; ++bx) {
            const uint8_t* block = data + (size_t(by) * blocksX + bx) * 8;
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x) {
                    int64_t px = int64_t(bx) * 4 + x, py = int64_t(by) * 4 + y;
                    // Block counts are rounded up, so edge blocks may reach past the image; those
                    // pixels are dropped. The 64-bit positions keep the sums from overflowing near
                    // the largest sides.
                    if (px >= width || py >= height) continue;
                    etc1PixelColour(block, x, y, out + (size_t(py) * size_t(width) + size_t(px)) * 4);
                }
        }
}

// Returns the number of source bytes used, or 0 when the input is refused. A 5 x 5 image takes 2 x
// 2 blocks, 32 bytes; extra data is ignored.
size_t decompressEtc1(const uint8_t* data, size_t dataLength, int32_t width, int32_t height, uint8_t* out,
                      size_t outSize, int32_t) {
    if (!data || !out || !outputFits(width, height, outSize)) return 0;
    uint64_t across = (uint64_t(width) + 3) / 4, down = (uint64_t(height) + 3) / 4;
    uint64_t need = across * down * 8;
    if (dataLength < need) return 0;
    etc1DecodeBlocks(data, uint32_t(across), uint32_t(down), width, height, out);
    return size_t(need);
}

std::unique_ptr<uint8_t[]> newPvrV2Header(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight,
                                          uint32_t bitsPerPixel, bool mips) {
    // Counted wide: a level of two 32-bit sides and a sum of levels both fit.
    using Wide = unsigned __int128;
    // Each level is counted with its sides raised to the minimum. With minimum 1, a 4 x 4 image
    // with mips has 16 + 4 + 1 = 21 pixels.
    Wide pixels = Wide(std::max(width, minWidth)) * std::max(height, minHeight);
    if (mips) {
        uint32_t w = width, h = height;
        while (true) {
            w >>= 1;
            h >>= 1;
            if (w == 0 && h == 0) break;
            pixels += Wide(std::max(w, minWidth)) * std::max(h, minHeight);
        }
    }
    Wide dataSize = pixels * bitsPerPixel / 8;
    // The size must fit the 32-bit field at offset 20. Callers get nullptr here and also when
    // memory runs out.
    if (dataSize > 0xFFFFFFFFu) return nullptr;
    // Header and pixel data share one zeroed block, so header fields not written below read as 0.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kPvrV2HeaderSize + size_t(dataSize)]());
    if (!block) return nullptr;
    uint8_t* h = block.get();
    writeLe32(h + 0, uint32_t(kPvrV2HeaderSize));
    writeLe32(h + 4, height);
    writeLe32(h + 8, width);
    writeLe32(h + 20, uint32_t(dataSize));
    writeLe32(h + 24, bitsPerPixel);
    writeLe32(h + 48, 1);
    return block;
}

// n & (n - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 is 8. Zero would pass that test,
// so it is excluded first.
bool isPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Puts a in the odd bits and b in the even ones, using the low 16 bits of each: a = 3 and b = 1
// give 10 | 1 = 11.
uint32_t interleaveBits(uint32_t a, uint32_t b) {
    auto spread = [](uint32_t v) {
        v &= 0xFFFF;
        v = (v | v << 8) & 0x00FF00FF;
        v = (v | v << 4) & 0x0F0F0F0F;
        v = (v | v << 2) & 0x33333333;
        v = (v | v << 1) & 0x55555555;
        return v;
    };
    return spread(a) << 1 | spread(b);
}

// The inverse of interleaveBits, with the odd bits first: 11 gives {3, 1}.
std::pair<uint32_t, uint32_t> deinterleaveBits(uint32_t code) {
    auto gather = [](uint32_t v) {
        v &= 0x55555555;
        v = (v | v >> 1) & 0x33333333;
        v = (v | v >> 2) & 0x0F0F0F0F;
        v = (v | v >> 4) & 0x00FF00FF;
        v = (v | v >> 8) & 0x0000FFFF;
        return v;
    };
    return {gather(code >> 1), gather(code)};
}

// Fills the destination by repeating one source tile. With twiddle set, both sides are in
// interleaved order. The buffers must not overlap, since elements are moved with memcpy.
bool copyTiledTwiddled(uint8_t* destination, size_t destinationLength, uint32_t width, uint32_t height,
                       const uint8_t* source, size_t sourceLength, uint32_t tileWidth, uint32_t tileHeight,
                       uint32_t elementSize, bool twiddle) {
    if (!destination || !source || tileWidth == 0 || tileHeight == 0 || elementSize == 0) return false;
    uint64_t count = uint64_t(width) * height;
    // Twiddled positions come from a 32-bit element index.
    if (count == 0 || (twiddle && count > (uint64_t(1) << 32))) return false;
    if (uint64_t(destinationLength) / elementSize < count) return false;
    uint64_t sourceElements = uint64_t(sourceLength) / elementSize;
    auto sourceIndex = [&](uint64_t i) -> uint64_t {
        // With width 4 and a 2 x 2 tile, element 6 is column 2 of row 1, which wraps to column 0
        // and gives source element 0 + 2 * 1 = 2.
        if (!twiddle) return (i % width) % tileWidth + uint64_t(tileWidth) * ((i / width) % tileHeight);
        auto [x, y] = deinterleaveBits(uint32_t(i));
        return interleaveBits(x % tileWidth, y % tileHeight);
    };
    // Every element is checked first, so a refused copy writes nothing.
    for (uint64_t i = 0; i < count; ++i)
        if (sourceIndex(i) >= sourceElements) return false;
    for (uint64_t i = 0; i < count; ++i)
        std::memcpy(destination + i * elementSize, source + sourceIndex(i) * elementSize, elementSize);
    return true;
}
