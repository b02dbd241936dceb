// The PVRTC and ETC1 decoders, the PVR header and the Morton-order helpers.
// ETC1 is checked against the packaged libetc1 on pictures made by Pillow;
// no PVRTC decoder is packaged here, so PVRTC is checked by cases that follow
// from the format's rules and against a small numpy model of the format run in
// python3; the header and the bit helpers against Python's struct and integers.
#include <gtest/gtest.h>

#include <etc1.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/images/compressed_textures.h"
#include "tests/support/run_process.h"

namespace {

// The process id keeps test processes running side by side apart. Two calls with the same name in
// one process share a path, which works because runPython removes its input and output files
// before it returns.
std::string temporaryBase(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playform_" + name + "_" + std::to_string(getpid());
}

// Runs a Python script with `input` in a file whose path the script reads as
// the variable `path`; answers what the script writes to `path + ".out"`.
std::string runPython(const char* name, const std::string& script, const std::string& input) {
    std::string base = temporaryBase(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file.
    std::ofstream(base + ".in", std::ios::binary) << input;
    std::string output;
    // The lone dash makes Python read its program from standard input. The assignment to path goes
    // in front, so the script can use the variable from its first line.
    int status = runProcessWithInput("/usr/bin/python3 -", "path = '" + base + "'\n" + script, base + ".py", output);
    // A failed run answers an empty string instead of failing the test here. Callers notice it by
    // comparing sizes or contents, often with a message that names the Python package they need.
    std::string result = status == 0 ? readAll(base + ".out") : std::string();
    std::remove((base + ".in").c_str());
    std::remove((base + ".out").c_str());
    return result;
}

// The standard fixes the output of mt19937 for a given seed, so a failing case comes back with the
// same bytes on every run and platform. Each byte is the low 8 bits of one draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
}

// ---- ETC1 ----

// Pillow pictures (gradients, a disc and noise) of the given sizes, as R, G, B
// bytes, made in one python3 run.
std::vector<std::vector<uint8_t>> pillowPictures(const std::vector<std::pair<int, int>>& sizes) {
    std::ostringstream script;
    script << "from PIL import Image, ImageDraw\n"
              "out = b''\n"
              "for w, h in [";
    // Writes the sizes as Python tuples. The comma left after the last one is allowed in a Python
    // list.
    for (auto [w, h] : sizes) script << "(" << w << ", " << h << "), ";
    script << "]:\n"
              "    im = Image.new('RGB', (w, h))\n"
              "    d = ImageDraw.Draw(im)\n"
              "    for y in range(h):\n"
              "        d.line([(0, y), (w - 1, y)], fill=(y * 255 // max(h - 1, 1), 40, 200 - y * 150 // max(h - 1, 1)))\n"
              "    d.ellipse([w // 4, h // 4, w - 1, h - 1], fill=(250, 220, 10))\n"
              "    noise = Image.effect_noise((w, h), 40).convert('RGB')\n"
              "    out += Image.blend(im, noise, 0.3).tobytes()\n"
              "open(path + '.out', 'wb').write(out)\n";
    // The sizes are part of the script text, so the input file stays empty.
    std::string raw = runPython("etc1_picture", script.str(), "");
    std::vector<std::vector<uint8_t>> pictures;
    // The pictures arrive as one run of bytes with nothing between them, so this offset cuts them
    // apart by size alone: 6 x 6 takes 36 × 3 = 108 bytes.
    size_t at = 0;
    for (auto [w, h] : sizes) {
        size_t n = size_t(w) * size_t(h) * 3;
        // Short output, as after a failed run, gives an empty list; the caller sees that its
        // length differs from the number of sizes.
        if (at + n > raw.size()) return {};
        pictures.emplace_back(raw.begin() + ptrdiff_t(at), raw.begin() + ptrdiff_t(at + n));
        at += n;
    }
    return pictures;
}

// The library encodes each picture and decodes it again, and our decoder must give the same pixels
// from the same blocks. ETC1 loses detail, so the comparison is with the library's decoding and
// not with the original picture.
TEST(Etc1Decoder, PillowPicturesEncodedByLibEtc1DecodeAsLibEtc1Does) {
    const std::vector<std::pair<int, int>> sizes = {{4, 4}, {64, 32}, {6, 6}, {2, 2}, {1, 9}};
    std::vector<std::vector<uint8_t>> pictures = pillowPictures(sizes);
    // Fatal, because the loop below indexes pictures by the position in sizes.
    ASSERT_EQ(pictures.size(), sizes.size()) << "python3 with Pillow is needed";
    for (size_t k = 0; k < sizes.size(); ++k) {
        struct {
            int width, height;
        } c{sizes[k].first, sizes[k].second};
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::vector<uint8_t>& rgb = pictures[k];
        // The size covers whole 4 x 4 blocks of 8 bytes: 6 x 6 pads to 8 x 8, which is four blocks
        // or 32 bytes.
        std::vector<uint8_t> encoded(etc1_get_encoded_data_size(uint32_t(c.width), uint32_t(c.height)));
        ASSERT_EQ(etc1_encode_image(rgb.data(), uint32_t(c.width), uint32_t(c.height), 3, uint32_t(c.width) * 3,
                                    encoded.data()),
                  0);
        // The library writes three bytes a pixel with rows of width × 3 bytes and no padding, so
        // the reference has the size of the source picture.
        std::vector<uint8_t> want(rgb.size());
        ASSERT_EQ(etc1_decode_image(encoded.data(), want.data(), uint32_t(c.width), uint32_t(c.height), 3,
                                    uint32_t(c.width) * 3),
                  0);
        // A guard after the image shows any write past its last row.
        size_t bytes = size_t(c.width) * size_t(c.height) * 4;
        // The decoder is told about the first part of this buffer only; the 64 bytes after it keep
        // the value 0xAB unless something writes too far.
        std::vector<uint8_t> got(bytes + 64, 0xAB);
        // The answer is the number of input bytes consumed, which here must be the whole of the
        // encoded data.
        EXPECT_EQ(decompressEtc1(encoded.data(), encoded.size(), c.width, c.height, got.data(), bytes, 0),
                  encoded.size());
        // Our pixels take four bytes and the library's three, so the two buffers are indexed with
        // different steps. ETC1 has no alpha, hence the constant 255.
        for (size_t p = 0; p < size_t(c.width) * size_t(c.height); ++p) {
            ASSERT_EQ(got[p * 4], want[p * 3]) << "pixel " << p;
            ASSERT_EQ(got[p * 4 + 1], want[p * 3 + 1]) << "pixel " << p;
            ASSERT_EQ(got[p * 4 + 2], want[p * 3 + 2]) << "pixel " << p;
            ASSERT_EQ(got[p * 4 + 3], 255) << "pixel " << p;
        }
        for (size_t i = bytes; i < got.size(); ++i) ASSERT_EQ(got[i], 0xAB) << "written past the image at " << i;
    }
}

TEST(Etc1Decoder, RandomBlocksOfEveryModeDecodeAsLibEtc1Does) {
    // Random bytes reach both modes, both flips, every table and every index,
    // which a picture's encoding may not.
    std::vector<uint8_t> blocks = randomBytes(8 * 512, 147);
    for (size_t k = 0; k < 512; ++k) {
        const uint8_t* block = &blocks[k * 8];
        uint8_t want[48];
        // Writes one 4 x 4 block as 16 pixels of three bytes, which fills the 48 bytes exactly.
        etc1_decode_block(block, want);
        uint8_t got[64];
        // Each block is decoded as a 4 x 4 image of its own, so a mismatch names the block and
        // nothing carries over from one to the next.
        ASSERT_EQ(decompressEtc1(block, 8, 4, 4, got, sizeof got, 0), 8u);
        for (int p = 0; p < 16; ++p)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got[p * 4 + c], want[p * 3 + c]) << "block " << k << " pixel " << p << " channel " << c;
    }
}

// Checks the returned byte count and the bounds of the write; the pixel values do not matter here,
// so random blocks will do.
TEST(Etc1Decoder, AnswersTheBytesOfWholeBlocksAndClipsPartialOnes) {
    struct Case {
        int width, height;
        // Input bytes for the whole blocks that cover the image: 1 x 9 needs three blocks down, so
        // 24.
        size_t bytes;
    };
    // 2 x 2 is one padded block; 6 x 6 is 2 x 2 blocks clipped; 1 x 9 is three blocks down.
    for (Case c : {Case{2, 2, 8}, Case{6, 6, 32}, Case{1, 9, 24}, Case{8, 4, 16}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint8_t> data = randomBytes(c.bytes, 5);
        // The room for the image as it is, not for its padded blocks. A 2 x 2 image has 16 bytes,
        // while its one block decodes to 64, so the decoder has to drop the pixels outside.
        size_t size = size_t(c.width) * size_t(c.height) * 4;
        std::vector<uint8_t> out(size + 32, 0xCD);
        EXPECT_EQ(decompressEtc1(data.data(), data.size(), c.width, c.height, out.data(), size, 0), c.bytes);
        for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD);
    }
}

// ---- refusals ----

TEST(CompressedTextureRefusals, ShortDataBadSizesAndSmallOutputsLeaveTheOutputUntouched) {
    std::vector<uint8_t> data = randomBytes(4096, 9);
    // Larger than any image tried below, so a call is refused for the argument under test and not
    // for lack of room, except where a smaller capacity is passed on purpose.
    std::vector<uint8_t> out(16 * 16 * 4 + 64, 0x5A);
    // Looks at the whole buffer, including the part beyond the images. The calls share one buffer
    // and a stray write stays in it, so a single check at the end covers them together.
    auto untouched = [&] {
        for (uint8_t b : out)
            if (b != 0x5A) return false;
        return true;
    };
    // ETC1: 8 x 8 needs 32 bytes.
    EXPECT_EQ(decompressEtc1(data.data(), 31, 8, 8, out.data(), out.size(), 0), 0u);
    // The length is enough for 8 x 8, which leaves the zero or negative side as the reason for the
    // refusal here and in the next two calls.
    EXPECT_EQ(decompressEtc1(data.data(), 32, 0, 8, out.data(), out.size(), 0), 0u);
    EXPECT_EQ(decompressEtc1(data.data(), 32, 8, 0, out.data(), out.size(), 0), 0u);
    EXPECT_EQ(decompressEtc1(data.data(), 32, -4, 8, out.data(), out.size(), 0), 0u);
    // An 8 x 8 image needs 256 output bytes; 255 must be refused before anything is written.
    EXPECT_EQ(decompressEtc1(data.data(), 32, 8, 8, out.data(), 8 * 8 * 4 - 1, 0), 0u);
    // PVRTC: 4-bit 8 x 8 needs 2 x 2 blocks of 8 bytes; 2-bit 16 x 8 also.
    EXPECT_EQ(pvrtcDataSize(false, 8, 8), 32u);
    // A 2-bit block covers 8 x 4 pixels against 4 x 4 for a 4-bit one, so 16 x 8 also comes to 2 x
    // 2 blocks.
    EXPECT_EQ(pvrtcDataSize(true, 16, 8), 32u);
    for (bool wrap : {false, true}) {
        EXPECT_FALSE(decompressPvrtc(data.data(), 31, false, 8, 8, wrap, out.data(), out.size()));
        EXPECT_FALSE(decompressPvrtc(data.data(), 31, true, 16, 8, wrap, out.data(), out.size()));
        // A side of 12 is a multiple of the block size but not a power of two. The full 4096 bytes
        // are offered, so the data length cannot be the reason.
        EXPECT_FALSE(decompressPvrtc(data.data(), data.size(), false, 12, 8, wrap, out.data(), out.size()));
        EXPECT_FALSE(decompressPvrtc(data.data(), data.size(), true, 8, 12, wrap, out.data(), out.size()));
        EXPECT_FALSE(decompressPvrtc(data.data(), data.size(), false, 0, 8, wrap, out.data(), out.size()));
        EXPECT_FALSE(decompressPvrtc(data.data(), data.size(), false, 8, 0, wrap, out.data(), out.size()));
        EXPECT_FALSE(decompressPvrtc(data.data(), data.size(), false, 8, 8, wrap, out.data(), 8 * 8 * 4 - 1));
    }
    EXPECT_TRUE(untouched());
}

// ---- PVRTC ----

// One PVRTC block: modulation word, then colours B (high half) and A (low half) and the mode bit.
std::vector<uint8_t> pvrtcBlock(uint32_t modulation, uint16_t colourA, uint16_t colourB, bool modeFlag) {
    // The low bit of colour A gives way to the mode bit, so whatever the caller puts there is
    // lost.
    uint32_t colours = uint32_t(colourB) << 16 | (colourA & 0xFFFEu) | (modeFlag ? 1u : 0u);
    std::vector<uint8_t> b(8);
    // Shifts, not a memory copy, put the low byte first, so the block is the same on a host of
    // either byte order.
    for (int i = 0; i < 4; ++i) {
        b[i] = uint8_t(modulation >> (8 * i));
        b[4 + i] = uint8_t(colours >> (8 * i));
    }
    return b;
}

// Identical blocks make the upscaled colours constant over the image: every mixture of equal
// colours is that colour. Tests can then look at the modulation alone.
std::vector<uint8_t> repeated(const std::vector<uint8_t>& block, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Widen a channel to 8 bits by repeating its top bits below, so that full scale stays full scale:
// 31 gives 255, and 21 gives 168 + 5 = 173. The arguments must fit in 5 and 4 bits.
uint8_t five(int v) { return uint8_t(v << 3 | v >> 2); }
uint8_t four(int v) { return uint8_t(v << 4 | v); }

TEST(PvrtcDecoder, SolidBlocksGiveExactlyColourAOrColourB) {
    // Colour A opaque: 1 r5 g5 b4 (the mode bit below it); translucent: 0 a3 r4 g4 b3.
    // Colour B opaque: 1 r5 g5 b5; translucent: 0 a3 r4 g4 b4.
    struct Colours {
        // The raw 16-bit colours as the block stores them; the arrays below hold the R, G, B, A
        // bytes they should decode to.
        uint16_t a, b;
        uint8_t wantA[4], wantB[4];
    };
    // Colour A has one bit less for blue, so it is widened twice: 13 becomes 27 in 5 bits and then
    // 222 in 8. Colour B's blue is already 5 bits wide: 17 gives 140.
    const Colours opaque{uint16_t(0x8000 | 21 << 10 | 9 << 5 | 13 << 1), uint16_t(0x8000 | 3 << 10 | 30 << 5 | 17),
                         {five(21), five(9), five(13 << 1 | 13 >> 3), 255},
                         {five(3), five(30), five(17), 255}};
    // A three-bit alpha is doubled to four bits before it is widened: 5 becomes 10 and then 170.
    // The largest, 7, gives 238, so a translucent colour does not reach full opacity.
    const Colours translucent{uint16_t(5 << 12 | 11 << 8 | 2 << 4 | 6 << 1), uint16_t(3 << 12 | 7 << 8 | 12 << 4 | 9),
                              {five(11 << 1 | 11 >> 3), five(2 << 1 | 2 >> 3), five(6 << 2 | 6 >> 1), four(5 << 1)},
                              {five(7 << 1 | 7 >> 3), five(12 << 1 | 12 >> 3), five(9 << 1 | 9 >> 3), four(3 << 1)}};
    for (const Colours& c : {opaque, translucent})
        for (bool twoBit : {false, true})
            for (bool wrap : {false, true}) {
                SCOPED_TRACE(std::string(twoBit ? "2-bit" : "4-bit") + (wrap ? " wrapped" : " clamped") +
                             (c.a & 0x8000 ? " opaque" : " translucent"));
                const int width = 32, height = 16;
                // Modulation all 0 (weight 0) and all 3 (weight 8); in 2-bit mode, all bits clear or set.
                for (bool allB : {false, true}) {
                    // Dividing the data size by 8 gives the number of blocks: 32 in 4-bit mode and
                    // 16 in 2-bit mode for this image.
                    std::vector<uint8_t> data =
                        repeated(pvrtcBlock(allB ? 0xFFFFFFFFu : 0, c.a, c.b, false), pvrtcDataSize(twoBit, width, height) / 8);
                    std::vector<uint8_t> out(width * height * 4);
                    ASSERT_TRUE(decompressPvrtc(data.data(), data.size(), twoBit, width, height, wrap, out.data(),
                                                out.size()));
                    const uint8_t* want = allB ? c.wantB : c.wantA;
                    for (int p = 0; p < width * height; ++p)
                        for (int ch = 0; ch < 4; ++ch)
                            ASSERT_EQ(out[size_t(p) * 4 + size_t(ch)], want[ch]) << "pixel " << p << " channel " << ch;
                }
            }
}

TEST(PvrtcDecoder, PunchThroughPixelsHaveAlphaZeroAndHalfColour) {
    // 4-bit blocks with the mode bit set: values 0, 1, 2, 3 weigh 0, 4, 4 (alpha 0), 8.
    const uint16_t a = uint16_t(0x8000 | 2 << 10 | 4 << 5 | 6 << 1), b = uint16_t(0x8000 | 30 << 10 | 20 << 5 | 10);
    uint32_t modulation = 0;
    // Pixel i takes two bits at position 2i, so each row of the block reads 0, 1, 2, 3 from left
    // to right and each byte of the word is 0xE4.
    for (int i = 0; i < 16; ++i) modulation |= uint32_t(i % 4) << (2 * i);
    std::vector<uint8_t> data = repeated(pvrtcBlock(modulation, a, b, true), 4);
    std::vector<uint8_t> out(8 * 8 * 4);
    ASSERT_TRUE(decompressPvrtcWrapped(data.data(), data.size(), false, 8, 8, out.data(), out.size()));
    // Both end colours in 8 bits. The blue of colour A goes from 4 bits to 5 first: 6 becomes 12,
    // and then 99.
    uint8_t ca[3] = {five(2), five(4), five(6 << 1 | 6 >> 3)}, cb[3] = {five(30), five(20), five(10)};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Rows begin at multiples of four, so the value comes down to x % 4.
            int value = (y % 4 * 4 + x % 4) % 4;
            const uint8_t* pixel = &out[size_t(y * 8 + x) * 4];
            int weight = value == 0 ? 0 : value == 3 ? 8 : 4;
            // Worked for red at weight 4: the ends are 16 and 247, so (231 × 4 + 128) >> 3 = 131.
            // Blue falls from 99 to 82, and its negative difference still leaves a positive sum:
            // 724 >> 3 = 90.
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(pixel[ch], ((cb[ch] - ca[ch]) * weight + 8 * ca[ch]) >> 3) << x << "," << y;
            // Value 2 clears alpha only; its colour channels keep the half mixture checked above.
            EXPECT_EQ(pixel[3], value == 2 ? 0 : 255) << x << "," << y;
        }
    // The same values without the mode bit are plain weights 0, 3, 5, 8, all opaque.
    data = repeated(pvrtcBlock(modulation, a, b, false), 4);
    ASSERT_TRUE(decompressPvrtcWrapped(data.data(), data.size(), false, 8, 8, out.data(), out.size()));
    for (size_t p = 0; p < 64; ++p) EXPECT_EQ(out[p * 4 + 3], 255);
}

// Uses an image so small that the border rule decides most of its pixels, and one smaller still,
// of 4 x 4, which needs the same four blocks although it covers the area of one.
TEST(PvrtcDecoder, SmallFourBitImagesUseATwoByTwoBlockGrid) {
    // Four solid blocks of four colours, in Morton order.
    const uint16_t colours[4] = {uint16_t(0x8000 | 31 << 10), uint16_t(0x8000 | 31 << 5), uint16_t(0x8000 | 15 << 1),
                                 uint16_t(0x8000 | 31 << 10 | 31 << 5)};
    std::vector<uint8_t> data;
    // Modulation 0 gives colour B no weight, so each block shows its colour A and the zero passed
    // for B does not matter.
    for (uint16_t c : colours) {
        std::vector<uint8_t> block = pvrtcBlock(0, c, 0, false);
        data.insert(data.end(), block.begin(), block.end());
    }
    // Unpacked in storage order, so the index here is the Morton index and not a position in rows.
    PvrtcColour unpacked[4];
    for (int i = 0; i < 4; ++i) {
        PvrtcColour ignored;
        pvrtcUnpackColours(&data[size_t(i) * 8], unpacked[i], ignored);
    }
    for (int side : {8, 4}) {
        SCOPED_TRACE(side);
        ASSERT_EQ(pvrtcDataSize(false, side, side), 32u);
        std::vector<uint8_t> wrapped(size_t(side * side) * 4), clamped(wrapped.size());
        ASSERT_TRUE(decompressPvrtc(data.data(), data.size(), false, side, side, true, wrapped.data(), wrapped.size()));
        ASSERT_TRUE(decompressPvrtc(data.data(), data.size(), false, side, side, false, clamped.data(), clamped.size()));
        // The pixel at each block's centre is that block's colour exactly.
        for (uint32_t by = 0; by < 2; ++by)
            for (uint32_t bx = 0; bx < 2; ++bx) {
                // Block centres lie at 2 and 6 in both directions.
                int x = int(bx) * 4 + 2, y = int(by) * 4 + 2;
                // In the 4 x 4 image only the centre of block (0, 0) is inside.
                if (x >= side || y >= side) continue;
                // Turns the block's place in the grid into its place in the data, since unpacked
                // follows the storage order.
                PvrtcColour c = unpacked[pvrtcBlockIndex(bx, by, 2, 2)];
                const uint8_t* pixel = &wrapped[size_t(y * side + x) * 4];
                // At a centre the other three blocks weigh nothing, so plain widening of the 5-bit
                // channel is the exact result.
                EXPECT_EQ(pixel[0], five(c.r));
                EXPECT_EQ(pixel[1], five(c.g));
                EXPECT_EQ(pixel[2], five(c.b));
            }
        // The top-left pixel lies midway between the four block centres when
        // wrapped: all four blocks weigh a quarter. Clamped it is block (0, 0).
        PvrtcColour mixed = pvrtcInterpolateColours(unpacked[0], unpacked[1], unpacked[2], unpacked[3], 2, 2, false);
        // The mixed colour already has 8-bit channels, unlike the unpacked ones, so it is compared
        // without widening.
        EXPECT_EQ(wrapped[0], mixed.r);
        EXPECT_EQ(wrapped[1], mixed.g);
        EXPECT_EQ(wrapped[2], mixed.b);
        // Shows that wrapping really mixed something: blocks 0 and 3 have red 31 and the others 0,
        // so the corner is near 127, while block 0 alone would give 255.
        EXPECT_NE(wrapped[0], five(unpacked[0].r));
        // Clamping moves the three neighbours outside the grid back onto block (0, 0), so the
        // mixture is of four equal colours.
        EXPECT_EQ(clamped[0], five(unpacked[0].r));
        EXPECT_EQ(clamped[1], five(unpacked[0].g));
        EXPECT_EQ(clamped[2], five(unpacked[0].b));
    }
}

// The format as the published description gives it, written apart from the
// decoder: blocks in Morton order (y bits even, x bits odd, the larger side's
// remaining bits above), colours A and B expanded to 5 bits (alpha 4) and
// bilinearly upscaled between block centres, 2-bit interpolated modulation.
const char* kPvrtcModel = R"(
two, width, height, wrap, length = [int(v) for v in raw[:32].decode().split()]
words = np.frombuffer(raw[32:32 + length], dtype='<u4').astype(np.int64)
bw = 8 if two else 4
nx, ny = max(2, width // bw), max(2, height // 4)

def morton(x, y):
    small, index, s = min(nx, ny), 0, 0
    while (1 << s) < small:
        index |= ((y >> s) & 1) << (2 * s)
        index |= ((x >> s) & 1) << (2 * s + 1)
        s += 1
    big = x if nx > ny else y
    return index | ((big >> s) << (2 * s))

order = np.array([[morton(x, y) for x in range(nx)] for y in range(ny)])
mod = words[2 * order]
col = words[2 * order + 1]

def rep(v, bits):
    return {5: v, 4: (v << 1) | (v >> 3), 3: (v << 2) | (v >> 1)}[bits]

def unpack(half, is_a):
    opaque = (half >> 15) & 1
    o = [(half >> 10) & 31, (half >> 5) & 31, rep((half >> 1) & 15, 4) if is_a else half & 31, half * 0 + 15]
    t = [rep((half >> 8) & 15, 4), rep((half >> 4) & 15, 4),
         rep((half >> 1) & 7, 3) if is_a else rep(half & 15, 4), ((half >> 12) & 7) * 2]
    return np.stack([np.where(opaque == 1, o[i], t[i]) for i in range(4)], axis=-1)

A = unpack(col & 0xFFFF, True)
B = unpack(col >> 16, False)

def fix(b, n):
    return b % n if wrap else min(max(b, 0), n - 1)

# Stored weights and flags of every block.
weights = np.zeros((ny, nx, 4, bw), np.int64)
punch = np.zeros((ny, nx, 4, bw), bool)
stored = np.ones((ny, nx, 4, bw), bool)
mode = np.zeros((ny, nx), np.int64)
plain = [0, 3, 5, 8]
for by in range(ny):
    for bx in range(nx):
        m, flag = int(mod[by, bx]), int(col[by, bx]) & 1
        if not two:
            for y in range(4):
                for x in range(4):
                    v = (m >> (2 * (y * 4 + x))) & 3
                    weights[by, bx, y, x] = [0, 4, 4, 8][v] if flag else plain[v]
                    punch[by, bx, y, x] = flag and v == 2
        elif not flag:
            for i in range(32):
                weights[by, bx, i // 8, i % 8] = 8 * ((m >> i) & 1)
        else:
            if m & 1:
                mode[by, bx] = 3 if m & (1 << 20) else 2
                m = (m | (1 << 20)) if m & (1 << 21) else (m & ~(1 << 20))
            else:
                mode[by, bx] = 1
            m = (m | 1) if m & 2 else (m & ~1)
            k = 0
            for y in range(4):
                for x in range(8):
                    if (x + y) % 2:
                        stored[by, bx, y, x] = False
                    else:
                        weights[by, bx, y, x] = plain[(m >> (2 * k)) & 3]
                        k += 1

# Plain lists from here: per-pixel work on Python integers.
A, B = A.tolist(), B.tolist()
weights, stored, punch, mode = weights.tolist(), stored.tolist(), punch.tolist(), mode.tolist()

def at(gx, gy):
    bx, by = gx // bw, gy // 4
    return fix(by, ny), fix(bx, nx), gy - by * 4, gx - bx * bw

def stored_weight(gx, gy):
    j, i, y, x = at(gx, gy)
    return weights[j][i][y][x]

def weight(gx, gy):
    j, i, y, x = at(gx, gy)
    md = mode[j][i]
    if md == 0 or stored[j][i][y][x]:
        return weights[j][i][y][x]
    l, r = stored_weight(gx - 1, gy), stored_weight(gx + 1, gy)
    u, d = stored_weight(gx, gy - 1), stored_weight(gx, gy + 1)
    if md == 2:
        return (l + r + 1) // 2
    if md == 3:
        return (u + d + 1) // 2
    return (l + r + u + d + 2) // 4

def to8(v):
    return [(v[0] >> 7) + (v[0] >> 2), (v[1] >> 7) + (v[1] >> 2), (v[2] >> 7) + (v[2] >> 2), (v[3] >> 5) + (v[3] >> 1)]

out = np.zeros((height, width, 4), np.uint8)
scale = 1 if two else 2
for y in range(height):
    for x in range(width):
        bx, fx = divmod(x - bw // 2, bw)
        by, fy = divmod(y - 2, 4)
        corners = [(fix(by, ny), fix(bx, nx), (bw - fx) * (4 - fy)), (fix(by, ny), fix(bx + 1, nx), fx * (4 - fy)),
                   (fix(by + 1, ny), fix(bx, nx), (bw - fx) * fy), (fix(by + 1, ny), fix(bx + 1, nx), fx * fy)]
        a8 = to8([sum(A[j][i][c] * w for j, i, w in corners) * scale for c in range(4)])
        b8 = to8([sum(B[j][i][c] * w for j, i, w in corners) * scale for c in range(4)])
        w = weight(x, y)
        px = [((b8[c] - a8[c]) * w + 8 * a8[c]) >> 3 for c in range(4)]
        j, i, ly, lx = at(x, y)
        if punch[j][i][ly][lx]:
            px[3] = 0
        out[y, x] = px
outs.append(out.tobytes())
)";

// Runs the model over records of a 32-byte text header (mode, size, wrap,
// data length) and the blocks, in one python3 process.
const char* kPvrtcModelDriver = R"(
import numpy as np
blob = open(path + '.in', 'rb').read()
outs, at = [], 0
while at < len(blob):
    length = int(blob[at:at + 32].decode().split()[4])
    exec(model, {'np': np, 'raw': blob[at:at + 32 + length], 'outs': outs})
    at += 32 + length
open(path + '.out', 'wb').write(b''.join(outs))
)";

// Decodes every case here first and collects the records, then runs the model once over the lot,
// so Python and numpy start a single time. Comparing happens at the end, by position in the joined
// output.
TEST(PvrtcDecoder, RandomBlocksDecodeAsTheNumpyModelDoes) {
    struct Case {
        bool twoBit;
        int width, height;
    };
    // Goes up with each image, so the wrapped and clamped runs of one size get different blocks.
    uint32_t seed = 1;
    std::string input, decoded;
    // One entry per record, with the number of decoded bytes; the sum of these sizes is the length
    // of the joined output.
    std::vector<std::pair<std::string, size_t>> names;
    // The long narrow sizes test the Morton order where one side has more bits than the other. The
    // 4 x 4 and 2-bit 8 x 8 images test the minimum grid of 2 x 2 blocks.
    for (Case c : {Case{false, 16, 16}, Case{false, 32, 8}, Case{false, 8, 32}, Case{false, 4, 4},
                   Case{true, 32, 16}, Case{true, 16, 32}, Case{true, 64, 8}, Case{true, 8, 8}})
        for (bool wrap : {true, false}) {
            std::vector<uint8_t> data = randomBytes(pvrtcDataSize(c.twoBit, c.width, c.height), seed++);
            std::vector<uint8_t> got(size_t(c.width) * size_t(c.height) * 4);
            ASSERT_TRUE(decompressPvrtc(data.data(), data.size(), c.twoBit, c.width, c.height, wrap, got.data(),
                                        got.size()));
            std::string header = std::to_string(c.twoBit ? 1 : 0) + " " + std::to_string(c.width) + " " +
                                 std::to_string(c.height) + " " + std::to_string(wrap ? 1 : 0) + " " +
                                 std::to_string(data.size());
            // The driver steps over exactly 32 bytes to reach the blocks, so the text is padded
            // with spaces, which the model's split ignores. A header such as "1 32 16 1 128"
            // leaves plenty of room.
            header.resize(32, ' ');
            input += header;
            input.append(data.begin(), data.end());
            decoded.append(got.begin(), got.end());
            names.emplace_back(std::string(c.twoBit ? "2-bit " : "4-bit ") + std::to_string(c.width) + " x " +
                                   std::to_string(c.height) + (wrap ? " wrapped" : " clamped"),
                               got.size());
        }
    // The model is handed to the driver as a Python string literal.
    std::string script = std::string("model = r'''") + kPvrtcModel + "'''\n" + kPvrtcModelDriver;
    // The model's text sits between triple single quotes inside the script, so it must not contain
    // three single quotes in a row itself.
    std::string model = runPython("pvrtc_model", script, input);
    // Equal lengths also keep the indexing of model below within its bounds.
    ASSERT_EQ(model.size(), decoded.size()) << "python3 with numpy is needed";
    // Records follow each other in the order of the cases; a mismatch names its case.
    size_t start = 0;
    for (const auto& [name, size] : names) {
        SCOPED_TRACE(name);
        for (size_t i = start; i < start + size; ++i)
            ASSERT_EQ(uint8_t(decoded[i]), uint8_t(model[i])) << "pixel " << (i - start) / 4 << " channel " << i % 4;
        // Moves on to the next record; the order of names has to stay that of the input.
        start += size;
    }
}

TEST(PvrtcDecoder, WrappedAndClampedAgreeAwayFromTheBorder) {
    for (bool twoBit : {false, true}) {
        SCOPED_TRACE(twoBit ? "2-bit" : "4-bit");
        const int width = 64, height = 32, bw = twoBit ? 8 : 4;
        std::vector<uint8_t> data = randomBytes(pvrtcDataSize(twoBit, width, height), 77);
        std::vector<uint8_t> wrapped(size_t(width * height) * 4), clamped(wrapped.size());
        ASSERT_TRUE(decompressPvrtc(data.data(), data.size(), twoBit, width, height, true, wrapped.data(), wrapped.size()));
        ASSERT_TRUE(decompressPvrtc(data.data(), data.size(), twoBit, width, height, false, clamped.data(), clamped.size()));
        int differ = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Within half a block of the border the colour mixture reaches a block on the far
                // side, and 2-bit interpolation also reads the next pixel. The margin is therefore
                // half a block plus one: 3 pixels across in 4-bit mode, 5 in 2-bit mode, and 3
                // rows in both.
                bool inside = x >= bw / 2 + 1 && x < width - bw / 2 - 1 && y >= 3 && y < height - 3;
                bool same = std::equal(&wrapped[size_t(y * width + x) * 4], &wrapped[size_t(y * width + x) * 4 + 4],
                                       &clamped[size_t(y * width + x) * 4]);
                if (inside) ASSERT_TRUE(same) << x << "," << y;
                else differ += !same;
            }
        // Without this, a decoder that ignored the wrap argument would pass the test.
        EXPECT_GT(differ, 0);
    }
}

// ---- PVR header, Morton order, tiled copies ----

TEST(PvrV2Header, FieldsReadBackThroughPythonStruct) {
    struct Case {
        uint32_t width, height, minWidth, minHeight, bpp;
        bool mips;
        // Expected bytes of all levels together. In the first case 21 pixels at 4 bits are 84
        // bits, or 10 whole bytes. In the third, 8 x 2 has four levels, each raised to 8 x 8 at 2
        // bits: 4 × 16 = 64.
        uint32_t dataSize;
    };
    // 4 x 4 with mips: 16 + 4 + 1 pixels at 4 bits; minimum sides raise small levels.
    for (Case c : {Case{4, 4, 1, 1, 4, true, 10}, Case{4, 4, 1, 1, 4, false, 8}, Case{8, 2, 8, 8, 2, true, 64},
                   Case{16, 4, 1, 1, 32, true, (64 + 16 + 4 + 2 + 1) * 4}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::unique_ptr<uint8_t[]> header = newPvrV2Header(c.width, c.height, c.minWidth, c.minHeight, c.bpp, c.mips);
        ASSERT_NE(header, nullptr);
        // Python reads the header as 13 little-endian 32-bit words, so the check does not lean on
        // a C++ struct or on the host's byte order.
        std::string fields = runPython("pvr_header",
                                       "import struct\n"
                                       "f = struct.unpack('<13I', open(path + '.in', 'rb').read()[:52])\n"
                                       "open(path + '.out', 'w').write(' '.join(str(v) for v in f))\n",
                                       std::string(reinterpret_cast<const char*>(header.get()), kPvrV2HeaderSize));
        std::ostringstream want;
        // Height comes before width. The remaining words are expected to be the same with and
        // without mips; between the first two cases only the data size differs.
        want << "52 " << c.height << " " << c.width << " 0 0 " << c.dataSize << " " << c.bpp << " 0 0 0 0 0 1";
        EXPECT_EQ(fields, want.str());
        // The data room follows the header and starts cleared.
        for (uint32_t i = 0; i < c.dataSize; ++i) ASSERT_EQ(header[kPvrV2HeaderSize + i], 0);
    }
    // A data size past the 32-bit field is refused, not wrapped.
    EXPECT_EQ(newPvrV2Header(65536, 65536, 1, 1, 8, false), nullptr);
    // The pair above needs exactly 2^32 bytes, one more than the field can hold. Here the total
    // would pass 64 bits as well, so plain 64-bit arithmetic could wrap and seem to fit.
    EXPECT_EQ(newPvrV2Header(0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, 32, true), nullptr);
}

TEST(MortonOrder, PowersOfTwoAndInterleavingMatchPython) {
    struct Case {
        // 64 bits wide on purpose: cut to 32 bits, 2^40 would look like 0 and 2^40 + 1 like 1, and
        // both answers would turn round.
        uint64_t n;
        bool power;
    };
    for (Case c : {Case{0, false}, Case{1, true}, Case{64, true}, Case{96, false}, Case{uint64_t(1) << 40, true},
                   Case{(uint64_t(1) << 40) + 1, false}})
        EXPECT_EQ(isPowerOfTwo(c.n), c.power) << c.n;
    std::mt19937 random(3);
    std::ostringstream pairs;
    std::vector<std::pair<uint32_t, uint32_t>> values;
    for (int i = 0; i < 200; ++i) {
        // Coordinates are kept to 16 bits, since the two interleaved must fit a 32-bit code.
        uint32_t a = random() & 0xFFFF, b = random() & 0xFFFF;
        values.emplace_back(a, b);
        pairs << a << " " << b << "\n";
    }
    // The script puts the bits of a at the odd positions and those of b at the even ones: the pair
    // 1, 0 gives 2, and 0, 1 gives 1.
    std::string codes = runPython("morton",
                                  "out = []\n"
                                  "for line in open(path + '.in').read().split('\\n'):\n"
                                  "    if not line: continue\n"
                                  "    a, b = map(int, line.split())\n"
                                  "    out.append(str(sum(((a >> i) & 1) << (2 * i + 1) | ((b >> i) & 1) << (2 * i) "
                                  "for i in range(16))))\n"
                                  "open(path + '.out', 'w').write(' '.join(out))\n",
                                  pairs.str());
    std::istringstream in(codes);
    for (auto [a, b] : values) {
        uint32_t want = 0;
        // If Python failed there is nothing to read, and the test stops at the first pair instead
        // of comparing with zeros.
        ASSERT_TRUE(in >> want) << "python3 is needed";
        EXPECT_EQ(interleaveBits(a, b), want);
        // Taking the code apart again must return both coordinates in the same order.
        EXPECT_EQ(deinterleaveBits(want), std::make_pair(a, b));
    }
    // Bits above the sixteenth are not part of a coordinate.
    EXPECT_EQ(interleaveBits(0x10001, 0x30000), 2u);
}

TEST(TiledCopy, PlainAndTwiddledCopiesFollowNumpyIndexArithmetic) {
    struct Case {
        uint32_t width, height, tileWidth, tileHeight, elementSize;
        bool twiddle;
    };
    for (Case c : {Case{8, 8, 4, 4, 4, false}, Case{6, 5, 4, 2, 3, false}, Case{8, 8, 4, 4, 4, true},
                   Case{16, 8, 8, 2, 2, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.twiddle ? " twiddled" : " plain"));
        // A source big enough for every index the twiddled walk reaches.
        uint32_t sourceElements = c.twiddle ? interleaveBits(c.tileWidth - 1, c.tileHeight - 1) + 1 : c.tileWidth * c.tileHeight;
        // A twiddled tile that is not square leaves gaps in its index range: 8 x 2 holds 16
        // elements, but its last corner has index 43, so the source needs 44.
        std::vector<uint8_t> source = randomBytes(size_t(sourceElements) * c.elementSize, 11);
        std::vector<uint8_t> got(size_t(c.width) * c.height * c.elementSize);
        ASSERT_TRUE(copyTiledTwiddled(got.data(), got.size(), c.width, c.height, source.data(), source.size(),
                                      c.tileWidth, c.tileHeight, c.elementSize, c.twiddle));
        // The script works out one source index for each destination element. Plain, element 11 of
        // a 6 x 5 image is at (5, 1), which in a 4 x 2 tile is (1, 1), index 5. Twiddled, the bits
        // of the element number themselves give x and y: element 4 is (0, 2), which an 8 x 2 tile
        // folds to (0, 0), index 0.
        std::ostringstream script;
        script << "import numpy as np\n"
                  "src = np.frombuffer(open(path + '.in', 'rb').read(), np.uint8).reshape(-1, " << c.elementSize << ")\n"
                  "w, h, tw, th, tw_ = " << c.width << ", " << c.height << ", " << c.tileWidth << ", " << c.tileHeight
               << ", " << (c.twiddle ? 1 : 0) << "\n"
                  "i = np.arange(w * h, dtype=np.int64)\n"
                  "if tw_:\n"
                  "    bits = np.arange(16)\n"
                  "    x = (((i[:, None] >> (2 * bits + 1)) & 1) << bits).sum(axis=1)\n"
                  "    y = (((i[:, None] >> (2 * bits)) & 1) << bits).sum(axis=1)\n"
                  "    xs, ys = x % tw, y % th\n"
                  "    idx = ((((xs[:, None] >> bits) & 1) << (2 * bits + 1)) | (((ys[:, None] >> bits) & 1) << (2 * bits))).sum(axis=1)\n"
                  "else:\n"
                  "    idx = (i % w) % tw + tw * ((i // w) % th)\n"
                  "open(path + '.out', 'wb').write(src[idx].tobytes())\n";
        // The source bytes go in through the input file, so both sides copy from the same data.
        std::string want = runPython("tiled_copy", script.str(), std::string(source.begin(), source.end()));
        ASSERT_EQ(want.size(), got.size()) << "python3 with numpy is needed";
        EXPECT_TRUE(std::equal(got.begin(), got.end(), reinterpret_cast<const uint8_t*>(want.data())));
    }
}

TEST(TiledCopy, RefusesAZeroTileAndAShortSourceWritingNothing) {
    // Sixteen elements of 4 bytes, exactly one 4 x 4 tile; the output below is exactly one 8 x 8
    // image.
    std::vector<uint8_t> source(16 * 4, 1);
    std::vector<uint8_t> out(8 * 8 * 4, 0x77);
    // Coordinates are reduced modulo the tile's sides, so a zero side has to be refused before the
    // first division.
    EXPECT_FALSE(copyTiledTwiddled(out.data(), out.size(), 8, 8, source.data(), source.size(), 0, 4, 4, false));
    EXPECT_FALSE(copyTiledTwiddled(out.data(), out.size(), 8, 8, source.data(), source.size(), 4, 0, 4, true));
    // A 4 x 4 tile of 4-byte elements needs 64 source bytes: 63 is short.
    EXPECT_FALSE(copyTiledTwiddled(out.data(), out.size(), 8, 8, source.data(), 63, 4, 4, 4, false));
    EXPECT_FALSE(copyTiledTwiddled(out.data(), out.size(), 8, 8, source.data(), 63, 4, 4, 4, true));
    // An 8 x 2 twiddled tile reaches element interleave(7, 1) = 43, past 16 elements.
    EXPECT_FALSE(copyTiledTwiddled(out.data(), out.size(), 8, 8, source.data(), source.size(), 8, 2, 4, true));
    // Here the source is long enough and the output is one byte short.
    EXPECT_FALSE(copyTiledTwiddled(out.data(), out.size() - 1, 8, 8, source.data(), source.size(), 4, 4, 4, false));
    for (uint8_t b : out) ASSERT_EQ(b, 0x77);
    // The same tile with its full 64 bytes is accepted, which shows that the refusals at 63 came
    // from the missing byte. This call writes to out, so it has to follow the check above.
    EXPECT_TRUE(copyTiledTwiddled(out.data(), out.size(), 8, 8, source.data(), 64, 4, 4, 4, true));
}

}  // namespace
