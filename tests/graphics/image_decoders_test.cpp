/*
 * Exercises the PNG, JPEG and GIF decoders, box scaling and the limits on image size and memory,
 * comparing decoded pixels with stored references or with values worked out by hand. JPEG and GIF
 * decoders return a block the caller frees, while PNG pixels sit in one process-wide record that
 * hands back the same image until it is released, so a PNG test releases the record before
 * decoding another image. Several tests change globals such as the texture scale factor, the
 * device caps, the budget and the error capture, and put them back afterwards. The last tests
 * check that oversized or over-budget images are refused with an error naming them and leave the
 * memory counter unchanged.
 */
#include "graphics/images/image_decoders.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/game_options.h"
#include "graphics/device/render_device.h"
#include "graphics/textures/device_texture.h"
#include "tests/graphics/image_fixtures.h"
#include "tests/support/run_process.h"

namespace {

// The JPEG and GIF decoders' pixels are given back through TrackingAllocator, not delete, so the
// smart pointer needs this deleter. Cached PNG pixels must not be wrapped in it: releaseCachedPng
// ends their use.
struct TrackedPixels {
    void operator()(uint32_t* p) const { TrackingAllocator::free(p); }
};
using Pixels = std::unique_ptr<uint32_t, TrackedPixels>;

using Decoder = uint32_t* (*)(const uint8_t*, size_t, int*, int*);

// The PNG entry point in the shape of the others, copying the cached pixels out.
std::vector<uint32_t> decodePngCopy(const std::vector<uint8_t>& data, int* width, int* height) {
    // The pointer belongs to the process-wide record, so the pixels are copied before the release.
    // A failed decode leaves the copy empty, which is what callers check for.
    uint32_t* pixels = decodePngCached(data.data(), data.size(), width, height, false);
    std::vector<uint32_t> copy;
    if (pixels) copy.assign(pixels, pixels + size_t(*width) * size_t(*height));
    // Without the release the next call would get this image again, whatever data it passed.
    releaseCachedPng();
    return copy;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& data, size_t n) {
    // The clamp lets a caller ask for more bytes than the file has; it then gets the whole file.
    return std::vector<uint8_t>(data.begin(), data.begin() + std::min(n, data.size()));
}

// ---------------------------------------------------------------------------
// Whole files against the references

class PngFixture : public testing::TestWithParam<const char*> {};

TEST_P(PngFixture, DecodesLikeTheReference) {
    std::vector<uint8_t> data = readImageFixture(GetParam());
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = decodePngCopy(data, &width, &height);
    ASSERT_FALSE(pixels.empty());
    expectPixelsEqual(readReference(GetParam()), pixels.data(), width, height, GetParam());
}

// Grey of 1 to 8 bits, grey-alpha, palette with and without a transparency chunk
// (8- and 4-bit), grey and RGB with a transparent colour, RGB, RGBA, interlaced,
// and 16-bit samples (against ImageMagick's reduction to 8 bits).
INSTANTIATE_TEST_SUITE_P(Files, PngFixture,
                         testing::Values("grey1.png", "grey2.png", "grey4.png", "grey8.png", "grey_alpha.png",
                                         "palette.png", "palette4.png", "palette_trns.png", "grey_trns.png",
                                         "rgb_trns.png", "rgb.png", "rgba.png", "interlaced.png", "rgba16.png"));

TEST(PngDecode, OpaqueImagesOfEveryDepthHaveFullAlpha) {
    for (const char* name : {"grey1.png", "grey2.png", "grey4.png", "palette4.png", "rgb.png"}) {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels = decodePngCopy(readImageFixture(name), &width, &height);
        ASSERT_FALSE(pixels.empty()) << name;
        // The top byte is alpha, so 0xFF there means opaque. The images here carry no alpha, and
        // the decoder has to supply it at every bit depth.
        for (uint32_t p : pixels) ASSERT_EQ(p >> 24, 0xFFu) << name;
    }
}

// For example pixel (1, 2) uses entry 1 + 6 = 7, whose alpha is 280 mod 256 = 24. Neighbouring
// pixels use different entries, so an alpha taken from the wrong entry shows up.
TEST(PngDecode, PaletteTransparencyKeepsEachEntrysAlpha) {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = decodePngCopy(readImageFixture("palette_trns.png"), &width, &height);
    ASSERT_FALSE(pixels.empty());
    // Entry i has alpha 40 i mod 256; pixel (x, y) uses entry (x + 3y) mod 16.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(pixels[size_t(y * width + x)] >> 24, uint32_t(((x + 3 * y) % 16) * 40 % 256));
}

class JpegFixture : public testing::TestWithParam<const char*> {};

TEST_P(JpegFixture, DecodesExactlyLikeDjpeg) {
    std::vector<uint8_t> data = readImageFixture(GetParam());
    int width = 0, height = 0;
    // The decoder sets width and height and hands over the block, which Pixels frees when the test
    // ends, even if the comparison fails.
    Pixels pixels(decodeJpeg(data.data(), data.size(), &width, &height));
    expectPixelsEqual(readReference(GetParam()), pixels.get(), width, height, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, JpegFixture, testing::Values("grey.jpg", "colour.jpg", "progressive.jpg"));

TEST(JpegDecode, GreySamplesFillAllThreeChannels) {
    std::vector<uint8_t> data = readImageFixture("grey.jpg");
    int width = 0, height = 0;
    Pixels pixels(decodeJpeg(data.data(), data.size(), &width, &height));
    ASSERT_TRUE(pixels);
    // A grey sample of 0x37 must come out as 0xFF373737: the low byte is taken as the grey value,
    // and the whole pixel is rebuilt from it.
    for (int i = 0; i < width * height; ++i) {
        const uint32_t p = pixels.get()[i];
        const uint32_t g = p & 0xFF;
        ASSERT_EQ(p, 0xFF000000u | g << 16 | g << 8 | g);
    }
}

class GifFixture : public testing::TestWithParam<const char*> {};

TEST_P(GifFixture, DecodesLikeTheReference) {
    std::vector<uint8_t> data = readImageFixture(GetParam());
    int width = 0, height = 0;
    Pixels pixels(decodeGif(data.data(), data.size(), &width, &height));
    expectPixelsEqual(readReference(GetParam()), pixels.get(), width, height, GetParam());
}

// offset.gif: a 7 x 5 first image at (3, 2) on a 12 x 9 screen; the pixels it does
// not cover are 0.
INSTANTIATE_TEST_SUITE_P(Files, GifFixture,
                         testing::Values("plain.gif", "transparent.gif", "transparent_flag_clear.gif",
                                         "interlaced.gif", "local_table.gif", "offset.gif"));

// Decodes two files that should differ only in the transparency flag. The colours must agree pixel
// by pixel, and only the file with the flag set may have pixels with zero alpha.
TEST(GifDecode, TransparencyFlagDecidesAlone) {
    int width = 0, height = 0;
    std::vector<uint8_t> set = readImageFixture("transparent.gif");
    std::vector<uint8_t> clear = readImageFixture("transparent_flag_clear.gif");
    Pixels withFlag(decodeGif(set.data(), set.size(), &width, &height));
    Pixels withoutFlag(decodeGif(clear.data(), clear.size(), &width, &height));
    ASSERT_TRUE(withFlag && withoutFlag);
    int transparent = 0;
    for (int i = 0; i < width * height; ++i) {
        transparent += (withFlag.get()[i] >> 24) == 0;
        EXPECT_EQ(withoutFlag.get()[i] >> 24, 0xFFu);
        EXPECT_EQ(withoutFlag.get()[i] & 0xFFFFFF, withFlag.get()[i] & 0xFFFFFF);
    }
    // Without this the test would also pass on a picture that never uses the transparent index,
    // and so would prove nothing about the flag.
    EXPECT_GT(transparent, 0);
}

// Offset of the first image descriptor of plain.gif (no extensions before it).
size_t plainGifDescriptor(const std::vector<uint8_t>& gif) { return 13 + 3 * (2u << (gif[10] & 7)); }

TEST(GifDecode, IndexPastTheColourTableGivesZero) {
    // The 16-entry global table cut to 2 entries: indices 2 and up are past it.
    std::vector<uint8_t> gif = readImageFixture("plain.gif");
    // The top bit says a global colour table is present, and the low three bits give its size as 2
    // << n entries. The value 3 means 16 entries, or 48 bytes from offset 13, and the cut below
    // relies on that.
    ASSERT_EQ(gif[10] & 0x87, 0x83);
    // Keeps the first two 3-byte entries and drops the other 42 bytes. The size field must shrink
    // along with the table, or the decoder would read image data as colours: 2 << 0 is 2 entries.
    gif.erase(gif.begin() + 13 + 6, gif.begin() + 13 + 48);
    gif[10] = uint8_t((gif[10] & ~7) | 0);
    int width = 0, height = 0;
    Pixels pixels(decodeGif(gif.data(), gif.size(), &width, &height));
    ASSERT_TRUE(pixels);
    ReferenceImage reference = readReference("plain.gif");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The picture uses index (x + 3y) mod 16, so pixel (1, 0) keeps its reference colour,
            // while pixel (2, 0) has no entry any more and must be 0, alpha included.
            const int index = (x + 3 * y) % 16;
            EXPECT_EQ(pixels.get()[y * width + x], index < 2 ? reference.at(x, y) : 0u) << x << "," << y;
        }
}

TEST(GifDecode, NoColourTableFails) {
    std::vector<uint8_t> gif = readImageFixture("plain.gif");
    // Removes the table from offset 13 up to the first image descriptor, at 13 + 48 = 61 for 16
    // entries. This has to come before the flags are cleared, because plainGifDescriptor works out
    // the table's length from the same byte.
    gif.erase(gif.begin() + 13, gif.begin() + long(plainGifDescriptor(gif)));
    // Clears the table-present bit and the size bits, so the header agrees with the bytes just
    // removed and the decoder finds neither a global nor a local table.
    gif[10] &= 0x70;
    int width = 0, height = 0;
    EXPECT_EQ(decodeGif(gif.data(), gif.size(), &width, &height), nullptr);
}

// ---------------------------------------------------------------------------
// The process-wide PNG record and the texture entry points

TEST(PngCache, FurtherCallsReturnTheCachedImageUntilReleased) {
    std::vector<uint8_t> rgb = readImageFixture("rgb.png");
    std::vector<uint8_t> interlaced = readImageFixture("interlaced.png");
    int width = 0, height = 0;
    uint32_t* first = decodePngCached(rgb.data(), rgb.size(), &width, &height, false);
    ASSERT_NE(first, nullptr);
    // The second call passes a different file but must return the first image's pointer and its
    // size, 7 x 5, because the record is still filled.
    EXPECT_EQ(decodePngCached(interlaced.data(), interlaced.size(), &width, &height, false), first);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 5);
    releaseCachedPng();
    // After the release the same call decodes its own data, and the width becomes 19.
    ASSERT_NE(decodePngCached(interlaced.data(), interlaced.size(), &width, &height, false), nullptr);
    EXPECT_EQ(width, 19);
    releaseCachedPng();
}

TEST(PngCache, ReduceHalvesOncePerFactorOfTwo) {
    std::vector<uint8_t> png = readImageFixture("interlaced.png");  // 19 x 13
    ReferenceImage reference = readReference("interlaced.png");
    // The factor is a global that the decode reads when its last argument is true. It is put back
    // straight after the call, before an assertion can leave the test and change the scale for
    // later ones.
    textureScaleFactor = 2;
    int width = 0, height = 0;
    uint32_t* pixels = decodePngCached(png.data(), png.size(), &width, &height, true);
    textureScaleFactor = 1;
    ASSERT_NE(pixels, nullptr);
    // One halving rounds down: 19 x 13 becomes 9 x 6.
    EXPECT_EQ(width, 9);
    EXPECT_EQ(height, 6);
    std::vector<uint32_t> expected(size_t(width * height));
    // The expected pixels come from the same box scaler run on the full-size reference, so this
    // checks that the decoder applies it once and to the right sizes, not the averaging itself.
    boxScale32(width, height, expected.data(), reference.width, reference.height, reference.pixels.data());
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + width * height), expected);
    releaseCachedPng();
}

TEST(PngCache, IntoUsesTheCallersBlockAndFailsWhenItIsTooSmall) {
    std::vector<uint8_t> png = readImageFixture("rgba.png");  // 7 x 5
    std::vector<uint32_t> block(35);
    int width = 0, height = 0;
    // The capacity is given in bytes. The 7 x 5 picture needs 35 pixels of 4 bytes, so 34 pixels'
    // worth is one too few, and the call must fail and set both sizes to -1.
    EXPECT_EQ(decodePngCachedInto(png.data(), png.size(), &width, &height, block.data(), 34 * 4, false), nullptr);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    // The retry runs without a release in between, so the failed attempt must not have left the
    // record in a state that blocks the next decode.
    EXPECT_EQ(decodePngCachedInto(png.data(), png.size(), &width, &height, block.data(), 35 * 4, false),
              block.data());
    // The block is the test's own, so its pixels must still be there after the record is released.
    releaseCachedPng();
    expectPixelsEqual(readReference("rgba.png"), block.data(), width, height, "rgba.png");
}

TEST(PngHeader, SizesAreScaledOnRequest) {
    std::vector<uint8_t> png = readImageFixture("interlaced.png");
    int width = 0, height = 0;
    ASSERT_TRUE(readPngSizeScaled(png.data(), png.size(), &width, &height, false));
    EXPECT_EQ(width, 19);
    EXPECT_EQ(height, 13);
    // A factor of 4 means two halvings, each rounded down: 19 to 9 to 4, and 13 to 6 to 3.
    textureScaleFactor = 4;
    EXPECT_TRUE(readPngSizeScaled(png.data(), png.size(), &width, &height, true));
    textureScaleFactor = 1;
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);
    std::vector<uint8_t> jpeg = readImageFixture("grey.jpg");
    // On a file that is not a PNG the sizes are overwritten with -1, so the earlier 4 x 3 does not
    // linger.
    EXPECT_FALSE(readPngSizeScaled(jpeg.data(), jpeg.size(), &width, &height, false));
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
}

// What the decode hook was last called with, kept so the test can look at it after decodePng
// returns.
struct DecodedRows {
    DeviceTexture* texture = nullptr;
    int32_t code = 0;
    int width = 0, height = 0, bitDepth = 0;
    size_t rowBytes = 0;
    std::vector<uint32_t> pixels;
};
// The hook is a plain function with no context argument, so its record has to be a global.
DecodedRows decodedRows;

void recordDecodedRows(DeviceTexture* texture, int32_t code, int width, int height, size_t rowBytes, int bitDepth,
                       uint8_t* const* rows) {
    decodedRows = DecodedRows{texture, code, width, height, bitDepth, rowBytes, {}};
    for (int y = 0; y < height; ++y) {
        // Rows arrive as separate pointers and are not assumed to lie one after another; each
        // contributes exactly width 32-bit pixels to one contiguous copy.
        auto* row = reinterpret_cast<const uint32_t*>(rows[y]);
        decodedRows.pixels.insert(decodedRows.pixels.end(), row, row + width);
    }
}

TEST(PngTexture, DecodeSetsSizeAndFormatAndHandsTheRowsOn) {
    std::vector<uint8_t> png = readImageFixture("palette_trns.png");
    DeviceTexture texture;
    texture.payload = png.data();
    texture.payloadSize = uint32_t(png.size());
    // Only the marker's address matters: decodePng must return the texture's device pointer as an
    // integer, and a local variable's address is easy to recognise.
    int marker = 0;
    texture.deviceTexture = &marker;
    // The hook is process-wide, so the old one is saved here and put back right after the decode.
    PngDecodedHook saved = pngDecodedHook;
    pngDecodedHook = recordDecodedRows;
    EXPECT_EQ(decodePng(&texture), reinterpret_cast<intptr_t>(&marker));
    pngDecodedHook = saved;
    // The size is packed as width - 1 in the low 13 bits and height - 1 in the next 13, so 7 x 5
    // is stored as 6 and 4.
    EXPECT_EQ(texture.packedSize & 0x1FFF, 6u);
    EXPECT_EQ((texture.packedSize >> 13) & 0x1FFF, 4u);
    EXPECT_EQ(texture.formatCode, 6);
    EXPECT_EQ(decodedRows.texture, &texture);
    EXPECT_EQ(decodedRows.code, 6);
    // Seven pixels of four bytes each: the palette image reaches the hook already expanded to 32
    // bits.
    EXPECT_EQ(decodedRows.rowBytes, 28u);
    EXPECT_EQ(decodedRows.bitDepth, 8);
    expectPixelsEqual(readReference("palette_trns.png"), decodedRows.pixels.data(), decodedRows.width,
                      decodedRows.height, "palette_trns.png");

    DeviceTexture header;
    header.payload = png.data();
    header.payloadSize = uint32_t(png.size());
    // Reading just the header must fill in the same size and format as a full decode, here on a
    // texture that was given no device texture.
    EXPECT_TRUE(readTexturePngHeader(&header));
    EXPECT_EQ(header.width(), 7);
    EXPECT_EQ(header.height(), 5);
    EXPECT_EQ(header.formatCode, 6);
}

TEST(PngTexture, BrokenPayloadGivesMinusOne) {
    // Forty bytes hold the 8-byte signature, the 25-byte header chunk and 7 bytes of the next
    // chunk, so the header is intact but there is no image data. The format code must then stay 0.
    std::vector<uint8_t> png = prefix(readImageFixture("rgb.png"), 40);
    DeviceTexture texture;
    texture.payload = png.data();
    texture.payloadSize = uint32_t(png.size());
    EXPECT_EQ(decodePng(&texture), -1);
    EXPECT_EQ(texture.formatCode, 0);
    // A texture that was given no payload must fail the same way in both entry points.
    DeviceTexture empty;
    EXPECT_EQ(decodePng(&empty), -1);
    EXPECT_FALSE(readTexturePngHeader(&empty));
}

// ---------------------------------------------------------------------------
// Broken and hostile files

TEST(PngDecode, JpegBytesAreRefusedAtTheSignatureWithBothLines) {
    std::vector<uint8_t> jpeg = readImageFixture("colour.jpg");
    // The messages go to standard output, so capture starts before the call and is read back
    // before the checks, which keeps their own output out of the log.
    testing::internal::CaptureStdout();
    int width = 0, height = 0;
    uint32_t* pixels = decodePngCached(jpeg.data(), jpeg.size(), &width, &height, false);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
    EXPECT_NE(log.find("PNG signature"), std::string::npos) << log;
    EXPECT_NE(log.find("could not be decoded"), std::string::npos) << log;
}

TEST(PngDecode, HugeHeaderFailsBeforeAnyAllocation) {
    std::vector<uint8_t> png = readImageFixture("huge.png");
    int width = 0, height = 0;
    EXPECT_EQ(decodePngCached(png.data(), png.size(), &width, &height, false), nullptr);
    EXPECT_EQ(width, -1);
    // The size reader must refuse the same header, so code that asks for the size first never gets
    // huge dimensions to work with.
    EXPECT_FALSE(readPngSizeScaled(png.data(), png.size(), &width, &height, false));
}

TEST(JpegDecode, OtherFormatsAndNothingGiveNull) {
    int width = 0, height = 0;
    for (const char* name : {"rgb.png", "plain.gif", "rgb24_w3.bmp"}) {
        std::vector<uint8_t> data = readImageFixture(name);
        EXPECT_EQ(decodeJpeg(data.data(), data.size(), &width, &height), nullptr) << name;
    }
    for (const char* name : {"rgb.png", "colour.jpg", "rgb24_w3.bmp"}) {
        std::vector<uint8_t> data = readImageFixture(name);
        EXPECT_EQ(decodeGif(data.data(), data.size(), &width, &height), nullptr) << name;
    }
    // No data at all gives null as well, just like data in the wrong format.
    EXPECT_EQ(decodeJpeg(nullptr, 0, &width, &height), nullptr);
    EXPECT_EQ(decodeGif(nullptr, 0, &width, &height), nullptr);
}

// Where the first image's data ends: after the last PNG image-data chunk (text
// and end chunks may follow, which the decoder need not read); elsewhere 13
// bytes before the end, short of any end marker.
size_t imageDataEnd(const std::vector<uint8_t>& file) {
    // The second byte tells the formats apart: a PNG signature has P there, while JPEG and GIF
    // files do not.
    if (file.size() < 8 || file[1] != 'P') return file.size() - 13;
    size_t end = 8;
    for (size_t at = 8; at + 8 <= file.size();) {
        const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 |
                              file[at + 3];
        // A chunk is a 4-byte length, a 4-byte tag, the body and a 4-byte checksum, 12 + length
        // bytes in all. The header chunk at 8 with 13 bytes of body thus leads to 33. Image data
        // may be split over several chunks, so the last match wins.
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) end = at + 12 + length;
        at += 12 + length;
    }
    return end;
}

// Pairs a fixture with its decoder so that one test body can cover the three formats.
struct Truncation {
    const char* name;
    Decoder decode;
};

class TruncatedFile : public testing::TestWithParam<Truncation> {};

// Every cut that falls before the end of the first image's data fails cleanly.
TEST_P(TruncatedFile, GivesNull) {
    const std::vector<uint8_t> whole = readImageFixture(GetParam().name);
    const size_t end = imageDataEnd(whole);
    // The fixed cuts fall at or near format boundaries: nothing, 6 bytes for a GIF signature, 8
    // for a PNG signature, 13 for a GIF screen header and 33 for the end of a PNG header chunk.
    // The last one, end - 1, drops a single byte of the final image-data chunk.
    for (size_t cut : {size_t(0), size_t(1), size_t(6), size_t(8), size_t(13), size_t(20), size_t(33),
                       whole.size() / 3, whole.size() / 2, end * 3 / 4, end - 1}) {
        std::vector<uint8_t> data = prefix(whole, cut);
        int width = 0, height = 0;
        uint32_t* pixels = GetParam().decode(data.data(), data.size(), &width, &height);
        EXPECT_EQ(pixels, nullptr) << GetParam().name << " cut at " << cut;
        // When the expectation holds this is null. A decode that wrongly succeeds returns a block,
        // and since the expectation lets the loop go on, it is freed here.
        TrackingAllocator::free(pixels);
    }
}

// Gives the PNG decoder the ownership rules of the others. The cached pixels cannot be handed to a
// caller who will free them, so success is reported as a small separate block whose contents mean
// nothing; only null or not null counts.
uint32_t* decodePngOwned(const uint8_t* data, size_t length, int* width, int* height) {
    uint32_t* pixels = decodePngCached(data, length, width, height, false);
    // The outcome is noted before the release, after which the pointer must not be used.
    bool failed = pixels == nullptr;
    releaseCachedPng();
    return failed ? nullptr : static_cast<uint32_t*>(TrackingAllocator::allocate(4, __FILE__, __LINE__));
}

INSTANTIATE_TEST_SUITE_P(Files, TruncatedFile,
                         testing::Values(Truncation{"rgba.png", decodePngOwned},
                                         Truncation{"interlaced.png", decodePngOwned},
                                         Truncation{"palette_trns.png", decodePngOwned},
                                         Truncation{"colour.jpg", decodeJpeg},
                                         Truncation{"progressive.jpg", decodeJpeg},
                                         Truncation{"grey.jpg", decodeJpeg}, Truncation{"plain.gif", decodeGif},
                                         Truncation{"interlaced.gif", decodeGif},
                                         Truncation{"transparent.gif", decodeGif}),
                         [](const testing::TestParamInfo<Truncation>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // rgba.png becomes rgba_png.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------
// Box scaling

TEST(BoxScale, ThreeByThreeToOneAveragesTheTopLeftBlock) {
    // The four pixels of the top-left 2 x 2 block average per channel to 10, 20, 30 and 40, which
    // is 0x0A141E28. The white pixels in the third row and column would brighten the result if
    // they were sampled.
    const uint32_t source[9] = {0x04080C10, 0x08101820, 0xFFFFFFFF, 0x0C182430, 0x10203040,
                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t out = 0;
    boxScale32(1, 1, &out, 3, 3, source);
    EXPECT_EQ(out, 0x0A141E28u);
}

TEST(BoxScale, ChannelsRoundDownAndDoNotCarry) {
    // Alpha 1019 / 4, green 1020 / 4, blue 5 / 4: no channel's sum spills into the next.
    const uint32_t source[4] = {0xFF00FF01, 0xFF00FF01, 0xFF00FF01, 0xFE00FF02};
    uint32_t out = 0;
    boxScale32(1, 1, &out, 2, 2, source);
    // Rounded down, the channels are 254, 0, 255 and 1.
    EXPECT_EQ(out, 0xFE00FF01u);
}

TEST(BoxScale, OddAndEqualSizesStayInsideTheSource) {
    // 3 x 1 to 2 x 1: steps of 1.5; the second sample of the last pixel is clamped.
    const std::vector<uint32_t> row = {0x00000010, 0x00000020, 0x00000040};
    // The first pixel averages 0x10 and 0x20 to 0x18. The second starts at 1.5, cut to 1, and
    // averages 0x20 and 0x40 to 0x30.
    std::vector<uint32_t> two(2);
    boxScale32(2, 1, two.data(), 3, 1, row.data());
    EXPECT_EQ(two, (std::vector<uint32_t>{0x18, 0x30}));
    // 4 x 4 to 4 x 4: each pixel with its right and lower neighbours, clamped at the edges.
    std::vector<uint32_t> square(16);
    // The values stop at 60, so four of them add up to at most 240 and stay within the lowest
    // channel. That lets the check below use plain integer sums in place of per-channel ones.
    for (int i = 0; i < 16; ++i) square[size_t(i)] = uint32_t(i * 4);
    std::vector<uint32_t> same(16);
    boxScale32(4, 4, same.data(), 4, 4, square.data());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Mirrors the clamping at the right and bottom edges. Pixel (0, 0) averages 0, 4, 16
            // and 20 to 10, while pixel (3, 3) takes itself four times and stays 60.
            const int x1 = std::min(x + 1, 3), y1 = std::min(y + 1, 3);
            const uint32_t sum = square[size_t(y * 4 + x)] + square[size_t(y * 4 + x1)] + square[size_t(y1 * 4 + x)] +
                                 square[size_t(y1 * 4 + x1)];
            EXPECT_EQ(same[size_t(y * 4 + x)], sum / 4) << x << "," << y;
        }
}

TEST(BoxScale, HalvingInPlaceMatchesACopy) {
    std::vector<uint32_t> image(6 * 4);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint32_t(i * 0x01030507u);
    std::vector<uint32_t> copy(3 * 2);
    // The separate copy has to be made first, because the next call overwrites its own source.
    // Halving in place works when pixels are written in order: each output lands on source pixels
    // that have already been read.
    boxScale32(3, 2, copy.data(), 6, 4, image.data());
    boxScale32(3, 2, image.data(), 6, 4, image.data());
    EXPECT_EQ(std::vector<uint32_t>(image.begin(), image.begin() + 6), copy);
}

TEST(BoxScale, TwentyFourBitAveragesEachChannel) {
    const std::vector<uint8_t> source = {10, 20, 30, 20, 30, 40, 255, 255, 255,  //
                                         30, 40, 50, 41, 50, 60, 255, 255, 255,  //
                                         255, 255, 255, 255, 255, 255, 255, 255, 255};
    std::vector<uint8_t> out(3);
    testing::internal::CaptureStdout();
    // The first channel is (10 + 20 + 30 + 41) / 4 = 25, rounded down from 25.25. The call is also
    // expected to print a line with its own name, hence the capture.
    boxScale24(1, 1, out.data(), 3, 3, source.data());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("boxScale24"), std::string::npos);
    EXPECT_EQ(out, (std::vector<uint8_t>{25, 35, 45}));
}

TEST(BoxScale, AbsoluteValue) {
    EXPECT_EQ(absoluteValue(-7), 7);
    EXPECT_EQ(absoluteValue(7), 7);
    EXPECT_EQ(absoluteValue(0), 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Decoding is bounded before it starts

namespace {

// This is a high-water mark, in kilobytes on Linux, and never falls. A figure that does not grow
// across a call means the call set no new peak.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A file that cannot be opened gives an empty vector, which the caller checks for.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Errors the decoders print, captured.
std::vector<std::string> gDecodeErrors;
// Installed as the debugger capture hook; the list keeps growing until a test clears it.
void captureErrors(const char* text) { gDecodeErrors.push_back(text); }

}  // namespace

// Whole, valid grey images of 8192 x 8192 and 16384 x 4096 pixels (PNG by
// Python's zlib and struct, JPEG by Pillow) on a device whose texture limit is
// 4096: each is refused from its header, before anything is decoded, with an
// error naming it. The peak resident size is printed for the closing note.
TEST(ImageLimits, HeadersPastTheTextureLimitAreRefusedBeforeDecoding) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::string dir = testing::TempDir() + "playform-big-images-" + std::to_string(getpid());
    const std::string script = R"PY(
import struct, sys, zlib
from PIL import Image
d = sys.argv[1]
def png(name, w, h):
    def chunk(tag, body):
        return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))
    z = zlib.compressobj(9)
    row = bytes(w + 1)
    data = b''.join(z.compress(row) for _ in range(h)) + z.flush()
    open(d + '/' + name, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))
                                     + chunk(b'IDAT', data) + chunk(b'IEND', b''))
png('square.png', 8192, 8192)
png('wide.png', 16384, 4096)
Image.new('L', (8192, 8192)).save(d + '/square.jpg', quality=10)
Image.new('L', (16384, 4096)).save(d + '/wide.jpg', quality=10)
)PY";
    std::string output;
    ASSERT_EQ(runProcessWithInput("mkdir -p " + dir + " && /usr/bin/python3 - " + dir, script, dir + ".py", output), 0)
        << output;
    const platform::RenderCaps savedCaps = renderDevice.caps;
    // The square images pass the limit on both sides, the wide ones only in width, since their
    // height is exactly 4096. Each side therefore has to be checked by itself.
    renderDevice.caps.maxTextureWidth = renderDevice.caps.maxTextureHeight = 4096;
    appendDebuggerCapture = captureErrors;
    debuggerCaptureOn = true;
    for (const char* name : {"square.png", "wide.png", "square.jpg", "wide.jpg"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = readBytes(dir + "/" + name);
        ASSERT_FALSE(bytes.empty());
        gDecodeErrors.clear();
        const int64_t usedBefore = imageBytesUsed;
        const long peakBefore = peakResidentKb();
        int width = 0, height = 0;
        // Gives the decoders the name that their error lines must begin with, for the rest of this
        // loop round.
        ImageNameScope scope(name);
        if (std::string(name).find(".png") != std::string::npos) {
            EXPECT_EQ(decodePngCached(bytes.data(), bytes.size(), &width, &height, false), nullptr);
            // Leaves the record empty for the next PNG in the list.
            releaseCachedPng();
            EXPECT_FALSE(readPngSizeScaled(bytes.data(), bytes.size(), &width, &height, false));
        } else {
            EXPECT_EQ(decodeJpeg(bytes.data(), bytes.size(), &width, &height), nullptr);
        }
        const long peakAfter = peakResidentKb();
        EXPECT_EQ(imageBytesUsed, usedBefore);  // nothing was charged: nothing was decoded
        std::string errors;
        // An error may reach the hook in several pieces, so they are joined before the search.
        for (const std::string& e : gDecodeErrors) errors += e;
        EXPECT_NE(errors.find(std::string(name) + ": "), std::string::npos) << errors;
        EXPECT_NE(errors.find("texture limit of 4096"), std::string::npos) << errors;
        std::printf("%s (%zu bytes): peak resident %ld kB before, %ld kB after\n", name, bytes.size(), peakBefore,
                    peakAfter);
    }
    debuggerCaptureOn = false;
    appendDebuggerCapture = nullptr;
    renderDevice.caps = savedCaps;
    std::filesystem::remove_all(dir);
}

// What an image costs: its decode buffer, then a data-file texture's device
// texture, or a run-time image's frame pixels, pixel copy and device texture;
// device sides round up to powers of two unless textures are deferred.
TEST(ImageLimits, AnImageCostsItsDecodeBufferAndWhatItIsKeptAs) {
    // For 3 x 5 the exact pixels take 60 bytes and the 4 x 8 texture 128. Kept as a texture that
    // makes 60 + 128 = 188, or 120 when deferred; as a run-time image 2 * 60 + 2 * 128 = 376, or
    // 240 when deferred. The 8192 sides are already powers of two, so 2^28 bytes of pixels count
    // twice or four times.
    struct Case {
        int64_t width, height;
        ImageKept kept;
        bool deferred;
        int64_t bytes;
    } cases[] = {
        // 3 x 5 is kept on a 4 x 8 texture.
        {3, 5, ImageKept::Texture, false, 15 * 4 + 32 * 4},
        {3, 5, ImageKept::Texture, true, 15 * 4 * 2},
        {3, 5, ImageKept::RunTimeImage, false, 15 * 4 * 2 + 32 * 4 * 2},
        {3, 5, ImageKept::RunTimeImage, true, 15 * 4 * 4},
        {8192, 8192, ImageKept::Texture, false, int64_t(1) << 29},
        {8192, 8192, ImageKept::RunTimeImage, false, int64_t(1) << 30},
        {1, 1, ImageKept::Texture, false, 8},
    };
    const bool savedDeferred = deferredTextureCreation;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " kept " << int(c.kept)
                                        << (c.deferred ? " deferred" : ""));
        // imageMemoryCost reads this global, so it is set for each case and restored after the
        // loop.
        deferredTextureCreation = c.deferred;
        EXPECT_EQ(imageMemoryCost(c.width, c.height, c.kept), c.bytes);
    }
    deferredTextureCreation = savedDeferred;
}

// The running budget of image memory: an image whose cost would pass what is
// left is refused with an error naming it; images within it are charged as
// what the scope says they are kept as.
TEST(ImageLimits, TheImageMemoryBudgetRefusesWhatWouldPassIt) {
    const int64_t savedBudget = optionsFileSettings.imageMemoryBudget, savedUsed = imageBytesUsed;
    appendDebuggerCapture = captureErrors;
    debuggerCaptureOn = true;
    gDecodeErrors.clear();
    std::vector<uint8_t> jpeg = readImageFixture("colour.jpg");
    std::vector<uint8_t> png = readImageFixture("rgb.png");
    int width = 0, height = 0;
    // Starting from zero makes the totals below depend only on this test's own decodes.
    imageBytesUsed = 0;
    optionsFileSettings.imageMemoryBudget = int64_t(1) << 30;
    Pixels first(decodeJpeg(jpeg.data(), jpeg.size(), &width, &height));
    ASSERT_NE(first, nullptr);
    // Worked out after the decode because that is what fills in width and height. With no scope in
    // force, the image is charged as a texture.
    const int64_t one = imageMemoryCost(width, height, ImageKept::Texture);
    EXPECT_EQ(imageBytesUsed, one);
    {
        // The scope changes both the name in errors and the kind of charge, and ends with the
        // block.
        ImageNameScope scope("sprite 3", ImageKept::RunTimeImage);
        Pixels second(decodeJpeg(jpeg.data(), jpeg.size(), &width, &height));
        ASSERT_NE(second, nullptr);
    }
    const int64_t two = one + imageMemoryCost(width, height, ImageKept::RunTimeImage);
    // The second picture's pixels were freed at the end of the block, yet its charge remains:
    // freeing the decode buffer does not give the cost back.
    EXPECT_EQ(imageBytesUsed, two);
    // A third picture would cost one again, but only half of that is left, so it must be refused.
    optionsFileSettings.imageMemoryBudget = two + one / 2;  // room for half of another
    {
        ImageNameScope scope("texture 7");
        EXPECT_EQ(decodeJpeg(jpeg.data(), jpeg.size(), &width, &height), nullptr);
    }
    std::string errors;
    for (const std::string& e : gDecodeErrors) errors += e;
    EXPECT_NE(errors.find("texture 7: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("image memory budget"), std::string::npos) << errors;
    // A refused image must not be charged, or repeated failures would use up the budget.
    EXPECT_EQ(imageBytesUsed, two);
    // A budget of zero means that nothing may be decoded, not that there is no limit.
    optionsFileSettings.imageMemoryBudget = 0;
    EXPECT_EQ(decodePngCached(png.data(), png.size(), &width, &height, false), nullptr);
    releaseCachedPng();
    debuggerCaptureOn = false;
    appendDebuggerCapture = nullptr;
    optionsFileSettings.imageMemoryBudget = savedBudget;
    // The counter goes back to its old value, so this test's charges do not count against later
    // decodes.
    imageBytesUsed = savedUsed;
}
