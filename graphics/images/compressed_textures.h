#pragma once
// Decoders of mobile compressed-texture data (PVRTC at 2 and 4 bits a pixel,
// ETC1) into 4-byte red, green, blue, alpha pixels, row-major, top row first;
// the 52-byte PVR version 2 header; Morton-order (twiddle) helpers.
//
// Every entry point takes the length of what it reads and the size of what it
// writes: data shorter than its blocks need, a size of 0 or an output too small
// is refused (false or 0) with the output left untouched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

// PVRTC blocks of a width x height image (both powers of two): 8 x 4 pixels a
// block in two-bit mode, 4 x 4 otherwise, at least 2 x 2 blocks, 8 bytes each,
// stored in Morton order over the block grid. With wrap, pixels near an edge
// blend with the blocks across it; without, with the edge blocks.
bool decompressPvrtc(const uint8_t* data, size_t dataLength, bool twoBit, int32_t width, int32_t height, bool wrap,
                     uint8_t* out, size_t outSize);
bool decompressPvrtcWrapped(const uint8_t* data, size_t dataLength, bool twoBit, int32_t width, int32_t height,
                            uint8_t* out, size_t outSize);
// Bytes of PVRTC data a width x height image needs (0 for a size it refuses).
size_t pvrtcDataSize(bool twoBit, int32_t width, int32_t height);

// ETC1 blocks (8 bytes, 4 x 4 pixels, in row order of blocks, partial blocks at
// the right and bottom) into width x height opaque pixels. Answers the bytes read
// (blocks across x blocks down x 8), or 0 when refused. Mode is not used.
size_t decompressEtc1(const uint8_t* data, size_t dataLength, int32_t width, int32_t height, uint8_t* out,
                      size_t outSize, int32_t mode);

// The PVR version 2 header for a texture of width x height (each side at least
// its minimum), with room for its data after it in the same allocation: the
// pixel total of the top level, and of every halved level down to 1 x 1 with
// mips, at bitsPerPixel. Null when the data size passes the header's 32-bit
// field or the allocation fails. The whole block is 52 + the data-size field bytes.
constexpr size_t kPvrV2HeaderSize = 52;
std::unique_ptr<uint8_t[]> newPvrV2Header(uint32_t width, uint32_t height, uint32_t minWidth, uint32_t minHeight,
                                          uint32_t bitsPerPixel, bool mips);

bool isPowerOfTwo(uint64_t n);
// Morton code of the low 16 bits of a and b: bit i of a at bit 2i + 1, of b at 2i.
uint32_t interleaveBits(uint32_t a, uint32_t b);
// (odd bits, even bits) of a code, each packed down.
std::pair<uint32_t, uint32_t> deinterleaveBits(uint32_t code);

// Fills width x height elements of elementSize bytes from a tile of
// tileWidth x tileHeight elements repeated across them, read in row order or,
// with twiddle, in Morton order (destination element i at the de-interleaved
// (x, y) of i). Refuses a tile side of 0, a destination too small and a tile
// element past the source.
bool copyTiledTwiddled(uint8_t* destination, size_t destinationLength, uint32_t width, uint32_t height,
                       const uint8_t* source, size_t sourceLength, uint32_t tileWidth, uint32_t tileHeight,
                       uint32_t elementSize, bool twiddle);

// The steps of the decoders.

// A PVRTC block's endpoint colours A and B as 5-bit red, green, blue and 4-bit alpha.
struct PvrtcColour {
    int32_t r = 0, g = 0, b = 0, a = 0;
};
void pvrtcUnpackColours(const uint8_t* block, PvrtcColour& a, PvrtcColour& b);
// A block's modulation: weights 0..8 per pixel (row order, block width x 4),
// whether each pixel is punch-through, and for a two-bit interpolated block which
// pixels are stored (the others take their weight from their neighbours): mode 0
// direct, 1 the four neighbours, 2 left and right, 3 above and below.
struct PvrtcModulation {
    int8_t weight[32] = {};
    bool punchThrough[32] = {};
    bool stored[32] = {};
    int32_t mode = 0;
};
void pvrtcUnpackModulations(const uint8_t* block, bool twoBit, PvrtcModulation& modulation);
// Bilinear blend of four blocks' colours at (fx, fy) within the quad between
// their centres, as 8-bit channels.
PvrtcColour pvrtcInterpolateColours(const PvrtcColour& p, const PvrtcColour& q, const PvrtcColour& r,
                                    const PvrtcColour& s, int32_t fx, int32_t fy, bool twoBit);
// Index of block (x, y) in a grid of blocksX x blocksY (powers of two).
uint32_t pvrtcBlockIndex(uint32_t x, uint32_t y, uint32_t blocksX, uint32_t blocksY);

// ETC1 blocks across x down into an RGBA image of width x height, clipped.
void etc1DecodeBlocks(const uint8_t* data, uint32_t blocksX, uint32_t blocksY, int32_t width, int32_t height,
                      uint8_t* out);
// The colour of pixel (x, y) of one block, RGBA.
void etc1PixelColour(const uint8_t* block, int32_t x, int32_t y, uint8_t rgba[4]);
