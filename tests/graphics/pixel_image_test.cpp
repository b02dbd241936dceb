/*
 * Tests a 32-bit image class by building small images with known pixels, applying one operation
 * and comparing the whole pixel array with values worked out by hand or by an outside program.
 * Pixels are words with alpha in the top byte, then red, green and blue, stored row by row from
 * the top. Helpers at the start turn vectors into images or streams and back, so a test reads as
 * input, call and expected vector. Gradients are checked against a Python script, BMP and PNG
 * output against Pillow, and the stream format against Python's zlib. Invalid images and refused
 * sizes are tested beside the good cases, because callers learn of a failure through valid().
 */
#include "graphics/images/pixel_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/memory_stream.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/images/dib_image.h"
#include "tests/graphics/image_writers_support.h"
#include "tests/support/run_process.h"

namespace {

// A failed ASSERT here leaves only this helper, not the test that called it. The count check must
// come before the copy, since memcpy takes its length from the vector and not from the image.
void setPixels(PixelImage& image, const std::vector<uint32_t>& pixels) {
    ASSERT_TRUE(image.valid());
    ASSERT_EQ(size_t(image.width()) * image.height(), pixels.size());
    std::memcpy(image.pixels(), pixels.data(), pixels.size() * 4);
}

// An invalid image gives an empty vector, so comparing it with expected pixels fails as a mismatch
// instead of reading through a null pointer.
std::vector<uint32_t> pixelsOf(const PixelImage& image) {
    if (!image.valid()) return {};
    return std::vector<uint32_t>(image.pixels(), image.pixels() + size_t(image.width()) * image.height());
}

// The caller owns the returned image; the tests wrap it in a unique_ptr at once. The fill only
// sets the size, as setPixels then overwrites the pixels.
PixelImage* imageOf(int w, int h, const std::vector<uint32_t>& pixels) {
    auto* image = new PixelImage;
    image->constructFilled(w, h, 0);
    setPixels(*image, pixels);
    return image;
}

// The pixel bytes in memory order (blue, green, red, alpha).
std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> bytes;
    // Shifting from the low byte up gives the same order on any host: 0x11223344 becomes 44 33 22
    // 11.
    for (uint32_t p : pixels)
        for (int s = 0; s < 32; s += 8) bytes.push_back(uint8_t(p >> s));
    return bytes;
}

// A stream holding the given bytes, at position 0.
std::unique_ptr<MemoryStream> streamOf(const std::vector<uint8_t>& bytes) {
    auto s = std::make_unique<MemoryStream>(int64_t(bytes.size()));
    s->writeBytes(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position behind the last byte, so without this step a reader would start
    // at the end.
    s->setPosition(0);
    return s;
}

// The position serves as the length, so this works right after writing; a stream set back to 0
// would give no bytes.
std::vector<uint8_t> streamBytes(const MemoryStream& s) {
    return std::vector<uint8_t>(s.data(), s.data() + s.position());
}

void putInt32(std::vector<uint8_t>& out, int32_t v) {
    // The cast to unsigned makes the shifts well defined for negative values: -1 becomes four 0xFF
    // bytes, which the negative length case relies on.
    for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(uint32_t(v) >> s));
}

// The project's compressed sub-stream (length and zlib data) of the bytes.
std::vector<uint8_t> compressedBlock(const std::vector<uint8_t>& content) {
    MemoryStream source{int64_t(content.size())};
    source.writeBytes(content.data(), int64_t(content.size()));
    MemoryStream out;
    // The source still stands at its end here. The stream tests get their pixels back from such
    // blocks, so writeCompressed has to take the content from its beginning whatever the position.
    out.writeCompressed(&source);
    return streamBytes(out);
}

// Adds nothing to the base; the name groups the tests that need its directories, dir_ for files
// written directly and save_ for where savePng puts relative paths.
class PixelImageFiles : public SaveAreaTest {};

}  // namespace

TEST(PixelImage, FilledCropAndCopy) {
    PixelImage filled;
    // Sizes below 1 are raised to 1. The colour argument has red in its low byte, so 0x0000FF is
    // red and is stored, made opaque, as 0xFFFF0000.
    filled.constructFilled(0, -5, 0x0000FF);
    ASSERT_TRUE(filled.valid());
    EXPECT_EQ(filled.width(), 1);
    EXPECT_EQ(filled.height(), 1);
    EXPECT_EQ(filled.pixels()[0], 0xFFFF0000u);
    EXPECT_EQ(filled.pixelBlock()->byteSize, 4);

    PixelImage big;
    big.constructFilled(12, 20, 0);
    // Each pixel holds its own index, y * 12 + x, so the expected crop values show which source
    // pixels were taken.
    for (int i = 0; i < 12 * 20; ++i) big.pixels()[i] = uint32_t(i);
    PixelImage crop;
    crop.constructCrop(big, 10, 10, 5, 5);  // 10 + 5 > 12
    EXPECT_FALSE(crop.valid());
    EXPECT_EQ(crop.pixels(), nullptr);
    // In turn: left of the image, above it, no width, and rows 18 to 20 where the last row is 19.
    // A crop that doesn't fit is refused whole, not trimmed.
    for (auto [x, y, w, h] : {std::array{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 0, 1}, {0, 18, 1, 3}}) {
        crop.constructCrop(big, x, y, w, h);
        EXPECT_FALSE(crop.valid()) << x << " " << y << " " << w << " " << h;
    }
    // Touches the right and bottom edges exactly (7 + 5 = 12, 18 + 2 = 20), the largest extent
    // allowed. The first row starts at 18 * 12 + 7 = 223, the second 12 later at 235.
    crop.constructCrop(big, 7, 18, 5, 2);
    ASSERT_TRUE(crop.valid());
    EXPECT_EQ(pixelsOf(crop), (std::vector<uint32_t>{223, 224, 225, 226, 227, 235, 236, 237, 238, 239}));

    PixelImage copy;
    copy.constructCopy(crop);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(crop));
    PixelImage invalid, copyOfInvalid;
    copyOfInvalid.constructCopy(invalid);
    EXPECT_FALSE(copyOfInvalid.valid());
    // Assigning replaces the size along with the pixels: the 5 x 2 copy becomes 12 x 20.
    copy.assign(big);
    EXPECT_EQ(copy.width(), 12);
    EXPECT_EQ(pixelsOf(copy), pixelsOf(big));
    invalid.assign(big);  // nothing changes an invalid image
    EXPECT_FALSE(invalid.valid());

    // Sizes past the pixel limit are refused, not allocated.
    PixelImage huge;
    // The product, 10,000,000,000 pixels, doesn't even fit in 32 bits, so a check on a wrapped
    // 32-bit product could miss it.
    huge.constructFilled(100000, 100000, 0);
    EXPECT_FALSE(huge.valid());
    copy.release();
    EXPECT_FALSE(copy.valid());
    EXPECT_EQ(copy.pixels(), nullptr);
    // Only the lowest and third bytes change places; alpha 0x11 and green 0x33 stay.
    EXPECT_EQ(swapRedBlueColour(0x11223344u), 0x11443322u);
}

TEST(PixelImage, ResizeAlphaAndBounds) {
    std::unique_ptr<PixelImage> row(imageOf(4, 1, {10, 11, 12, 13}));
    // The source column is the target column scaled and rounded down: 0 * 4 / 2 = 0 and 1 * 4 / 2
    // = 2, giving 10 and 12.
    row->resizeNearest(2, 1);
    EXPECT_EQ(pixelsOf(*row), (std::vector<uint32_t>{10, 12}));
    std::unique_ptr<PixelImage> square(imageOf(2, 2, {1, 2, 3, 4}));
    // Enlarging follows the same rule: targets 0, 1, 2 map to 0, 2 / 3 = 0 and 4 / 3 = 1, in both
    // directions. The first column and row are therefore the doubled ones.
    square->resizeNearest(3, 3);
    EXPECT_EQ(pixelsOf(*square), (std::vector<uint32_t>{1, 1, 2, 1, 1, 2, 3, 3, 4}));
    // A refused resize leaves the image valid and at its old size.
    square->resizeNearest(0, 3);  // refused
    EXPECT_EQ(square->width(), 3);

    std::unique_ptr<PixelImage> image(imageOf(2, 2, {0x80FFFFFF, 0xFF000000, 0x10606060, 0xFF030303}));
    std::unique_ptr<PixelImage> mask(imageOf(1, 3, {0x00C0C0C0, 0x00FF0000, 0x00FFFFFF}));
    // The result is the smaller of the pixel's alpha and the mean of the mask's three colours, so
    // a mask never raises alpha. Here 0x80 meets 0xC0 and 0x10 meets 0x55, and both stay.
    image->setAlphaFromMask(*mask);  // overlap: the first column only
    EXPECT_EQ(pixelsOf(*image), (std::vector<uint32_t>{0x80FFFFFF, 0xFF000000, 0x10606060, 0xFF030303}));
    std::unique_ptr<PixelImage> dim(imageOf(2, 1, {0x00303030, 0x00030201}));
    // Now the mask is the smaller value: 0x80 drops to 0x30, and 0xFF to (3 + 2 + 1) / 3 = 2. The
    // second row has no mask pixels and keeps its alpha.
    image->setAlphaFromMask(*dim);  // means 48 and 2
    EXPECT_EQ(pixelsOf(*image), (std::vector<uint32_t>{0x30FFFFFF, 0x02000000, 0x10606060, 0xFF030303}));
    // Unlike the mask this overwrites alpha in both directions and leaves the colour alone.
    image->setAlphaAll(0x7F);
    EXPECT_EQ(image->pixels()[3], 0x7F030303u);

    PixelImage bounds;
    bounds.constructFilled(6, 7, 0);
    // constructFilled makes opaque pixels, so alpha has to be cleared before the empty case can be
    // tested.
    bounds.setAlphaAll(0);
    // With nothing opaque the result is width - 1, height - 1, 0, 0. Callers can tell it by left
    // being greater than right.
    PixelRect r = bounds.computeOpaqueBounds();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{5, 6, 0, 0}));  // none: inverted
    // Sets the pixel at x 3, y 4. An alpha of 1 is enough to count, and since the edges are
    // inclusive a single pixel gives left equal to right.
    bounds.pixels()[4 * 6 + 3] = 0x01000000;
    r = bounds.computeOpaqueBounds();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{3, 4, 3, 4}));
    // The pixel at x 5, y 1 moves only the top and right edges; left 3 and bottom 4 still come
    // from the first pixel.
    bounds.pixels()[1 * 6 + 5] = 0xFF000000;
    r = bounds.computeOpaqueBounds();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{3, 1, 5, 4}));
    // An invalid image gives zeros, the same rectangle as a lone opaque pixel at the origin, so
    // validity has to be asked separately.
    r = PixelImage().computeOpaqueBounds();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{0, 0, 0, 0}));
}

TEST(PixelImage, KeyingBleedingAndSmoothing) {
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, magenta = 0xFFFF00FF;
    // The key colour is read at index 2, the start of the last row, and magenta at index 1 goes
    // with it. Index 1 then takes red from its left; index 2 has no left neighbour and takes green
    // from its right.
    std::unique_ptr<PixelImage> keyed(imageOf(2, 2, {red, magenta, magenta, green}));
    keyed->keyOutBottomLeftColour();
    // Each magenta pixel is transparent with the colour of its first opaque neighbour.
    EXPECT_EQ(pixelsOf(*keyed), (std::vector<uint32_t>{red, 0x00FF0000, 0x0000FF00, green}));

    // Neighbour order: left, right, above, below; a pixel just bled stays transparent.
    std::unique_ptr<PixelImage> bleed(imageOf(3, 3, {0x01000001, 0x00000000, 0x01000002,  //
                                                     0x00000000, 0x00000000, 0x00000000,  //
                                                     0x01000003, 0x01000004, 0x00000000}));
    // The centre shows both rules: left and above were already filled with colour 1 but still have
    // alpha 0, so they are passed over and 4 comes from below. Without that, one colour would
    // spread across the whole gap.
    bleed->bleedTransparentColour();
    EXPECT_EQ(pixelsOf(*bleed), (std::vector<uint32_t>{0x01000001, 0x00000001, 0x01000002,  //
                                                       0x00000001, 0x00000004, 0x00000002,  //
                                                       0x01000003, 0x01000004, 0x00000004}));

    // Each transparent pixel among the eight around takes 0x20 off an opaque pixel's alpha. The
    // corners drop to 0xDF too, so diagonals count. The last pixel stays at 0x1F because an alpha
    // below 0x20 isn't lowered.
    std::unique_ptr<PixelImage> ring(imageOf(3, 3, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0x00000000,
                                                    0xFF000000, 0xFF000000, 0xFF000000, 0x1F000000}));
    ring->smoothTransparentEdges();
    EXPECT_EQ(pixelsOf(*ring), (std::vector<uint32_t>{0xDF000000, 0xDF000000, 0xDF000000, 0xDF000000, 0,
                                                      0xDF000000, 0xDF000000, 0xDF000000, 0x1F000000}));
    // A pixel lowered to 0 counts as transparent for the pixels visited after it.
    std::unique_ptr<PixelImage> chain(imageOf(3, 1, {0x00000000, 0x20000000, 0xFF000000}));
    // The scan goes left to right in place: 0x20 falls to 0 beside the first pixel, and only then
    // does the third have a transparent neighbour and drop to 0xDF.
    chain->smoothTransparentEdges();
    EXPECT_EQ(pixelsOf(*chain), (std::vector<uint32_t>{0, 0, 0xDF000000}));
    // Two transparent neighbours lower a pixel twice.
    std::unique_ptr<PixelImage> twice(imageOf(3, 1, {0, 0xFF123456, 0}));
    // 0xFF - 2 * 0x20 = 0xBF, with the colour bits untouched.
    twice->smoothTransparentEdges();
    EXPECT_EQ(twice->pixels()[1], 0xBF123456u);
}

TEST(PixelImage, GradientsMatchAPythonEvaluation) {
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 5}, {7, 4}, {0, 3}, {6, 9}};
    const uint32_t c1 = 0x2040F0, c2 = 0xE0C010;
    // 9 lies apart from the run 0 to 5 and must still give a valid image that matches the script.
    const int kinds[] = {0, 1, 2, 3, 4, 5, 9};
    std::string args = std::to_string(c1) + " " + std::to_string(c2);
    // Sizes outside, kinds inside: the comparison loops below must keep this nesting, because
    // output lines are matched to cases by order alone.
    for (const Size& s : sizes)
        for (int kind : kinds) args += " " + std::to_string(s.w) + "," + std::to_string(s.h) + "," + std::to_string(kind);
    std::string out;
    ASSERT_EQ(runProcess("python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/colour_reference.py gradients " + args, out),
              0);
    std::istringstream lines(out);
    for (const Size& s : sizes)
        for (int kind : kinds) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
            std::string expected;
            // One line is used up per case. If the script stops early, this ends the test instead
            // of comparing against an empty string.
            ASSERT_TRUE(std::getline(lines, expected));
            PixelImage g;
            g.constructGradient(s.w, s.h, c1, c2, kind);
            ASSERT_TRUE(g.valid());
            // A width or height of 0 is raised to 1, as for filled images, so the 0 x 3 case
            // expects 1 x 3.
            ASSERT_EQ(g.width(), std::max(s.w, 1));
            ASSERT_EQ(g.height(), std::max(s.h, 1));
            std::string got;
            // Room for a space, eight hex digits and the closing zero, exactly ten characters.
            char word[10];
            for (uint32_t p : pixelsOf(g)) {
                std::snprintf(word, sizeof word, "%s%08x", got.empty() ? "" : " ", p);
                got += word;
            }
            EXPECT_EQ(got, expected);
        }
}

TEST(PixelImage, FromDibs) {
    // A 24-bit DIB read from a BMP: opaque pixels by the 24/32 constructor, invalid by the 32-bit one.
    const std::vector<uint8_t> bgr = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 × 2
    int32_t size = 0;
    // size is filled in by the encoder and gives the stream its length; the last argument is the
    // number of bytes per source pixel.
    auto bmp = encodeBmp24(bgr.data(), 2, 2, &size, 3);
    MemoryStream stream{int64_t(size)};
    stream.writeBytes(bmp.get(), size);
    stream.setPosition(0);
    DibImage dib24;
    dib24.loadBmp(&stream);
    ASSERT_EQ(dib24.depthCode(), 6);
    PixelImage image;
    image.constructFromAnyDib(dib24, false, false);
    EXPECT_EQ(pixelsOf(image), (std::vector<uint32_t>{0xFF030201, 0xFF060504, 0xFF090807, 0xFF0C0B0A}));
    image.constructFromDib(dib24, false, false);
    EXPECT_FALSE(image.valid());
    // Index 2, the bottom-left pixel, turns transparent. With no left neighbour it takes the
    // colour of the pixel to its right, 0C0B0A.
    image.constructFromDibKeyed(dib24, true, false, false);  // keyed: the bottom-left colour goes
    EXPECT_EQ(pixelsOf(image), (std::vector<uint32_t>{0xFF030201, 0xFF060504, 0x000C0B0A, 0xFF0C0B0A}));

    // A 32-bit DIB keeps its alpha through constructFromDib and loses it through the others.
    std::unique_ptr<PackedDibImage> packed = newPackedDibImage(
        std::vector<uint32_t>{0x10203040, 0x50607080, 0x90A0B0C0, 0x00D0E0F0}.data(), 2, 2);
    auto dib32 = packed->extractImage(0);
    ASSERT_NE(dib32, nullptr);
    // The last argument set to true keeps the DIB's alpha; the next construction from the same DIB
    // replaces it with 0xFF.
    image.constructFromDibKeyed(*dib32, false, false, true);
    EXPECT_EQ(pixelsOf(image), (std::vector<uint32_t>{0x10203040, 0x50607080, 0x90A0B0C0, 0x00D0E0F0}));
    image.constructFromDib24or32(*dib32, false, false);
    EXPECT_EQ(pixelsOf(image), (std::vector<uint32_t>{0xFF203040, 0xFF607080, 0xFFA0B0C0, 0xFFD0E0F0}));
    // Keying with smoothing: the key pixel and its twin vanish, the others lose 0x20 per neighbour.
    std::unique_ptr<PackedDibImage> keyed = newPackedDibImage(
        std::vector<uint32_t>{0xFF111111, 0xFF222222, 0xFF111111, 0xFF333333}.data(), 2, 2);
    // Each remaining pixel touches both removed ones, one sideways and one diagonally, so alpha
    // ends at 0xFF - 0x40 = 0xBF. The removed pixels take the colour of their right neighbour.
    image.constructFromDib(*keyed->extractImage(0), true, true);
    EXPECT_EQ(pixelsOf(image), (std::vector<uint32_t>{0x00222222, 0xBF222222, 0x00333333, 0xBF333333}));

    DibImage paletted;  // 8-bit DIBs are neither
    paletted.setDepthCode(3);
    paletted.setWidth(2);
    paletted.setHeight(2);
    paletted.lockRows(0, nullptr, nullptr);
    image.constructFromAnyDib(paletted, false, false);
    EXPECT_FALSE(image.valid());
    DibImage empty;
    image.constructFromDib(empty, false, false);
    EXPECT_FALSE(image.valid());
}

TEST_F(PixelImageFiles, DibsThroughTheBmpWriterToPillow) {
    // Packed 24-bit rows of 3, 6, 9, 12 and 15 bytes need 1, 2, 3, 0 and 1 bytes of padding, so
    // these widths cover each possible remainder.
    for (int w = 1; w <= 5; ++w) {
        SCOPED_TRACE("width " + std::to_string(w));
        const int h = 2;
        std::vector<uint32_t> pixels;
        // The largest product, 9 * 0x0B1D2F plus the width, stays below 24 bits, so alpha remains
        // 0x80 throughout.
        for (int i = 0; i < w * h; ++i) pixels.push_back(0x80000000u | uint32_t(i * 0x0B1D2F + w));
        std::unique_ptr<PixelImage> image(imageOf(w, h, pixels));
        std::vector<uint8_t> rgb;  // as the image holds them: red, green, blue
        std::vector<uint8_t> bgr;  // with red and blue exchanged
        for (uint32_t p : pixels) {
            rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
            bgr.insert(bgr.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
        }
        const std::string path = dir_ + "/dib.bmp";
        // ASSERT needs a function returning void, and a failure inside leaves only the lambda. The
        // file is a temporary closed at the end of its statement, so it is complete before Pillow
        // reads it.
        auto writeBmp = [&](const uint8_t* source, int bytesPerPixel) {
            int32_t size = 0;
            auto bmp = encodeBmp24(source, w, h, &size, bytesPerPixel);
            ASSERT_NE(bmp, nullptr);
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.get()), size);
        };
        // The 24-bit DIB's rows are padded to 4 bytes; the writer takes them packed.
        auto dib24 = image->toDib24();
        ASSERT_NE(dib24, nullptr);
        ASSERT_EQ(dib24->depthCode(), 6);
        std::vector<uint8_t> packed;
        // Steps by rowSize but copies only w * 3 bytes, which drops the padding. For width 1, that
        // is 3 of 4 bytes.
        for (int y = 0; y < h; ++y)
            packed.insert(packed.end(), dib24->rowPointer() + y * dib24->rowSize(),
                          dib24->rowPointer() + y * dib24->rowSize() + w * 3);
        writeBmp(packed.data(), 3);
        EXPECT_EQ(pillowDecode(path, "RGB"), std::to_string(w) + " 2 " + hexOf(rgb));
        // The 32-bit DIB holds red, green, blue, alpha: the writer takes them for blue, green, red.
        auto dib32 = image->toDib32();
        ASSERT_NE(dib32, nullptr);
        // Rows of four-byte pixels are aligned already, so this DIB can go to the writer without
        // repacking.
        ASSERT_EQ(dib32->rowSize(), w * 4);
        EXPECT_EQ(dib32->rowPointer()[3], 0x80);
        writeBmp(dib32->rowPointer(), 4);
        EXPECT_EQ(pillowDecode(path, "RGB"), std::to_string(w) + " 2 " + hexOf(bgr));
    }
    EXPECT_EQ(PixelImage().toDib24(), nullptr);
    EXPECT_EQ(PixelImage().toDib32(), nullptr);
}

TEST_F(PixelImageFiles, SavePngKeepsEveryChannel) {
    std::vector<uint32_t> pixels;
    // Alpha rises from 0x01 to 0xF0 and no pixel is fully opaque, so colours altered by alpha on
    // the way to the file would show up.
    for (int i = 0; i < 5 * 3; ++i) pixels.push_back(uint32_t(i) * 0x11223344u + 0x01020304u);
    std::unique_ptr<PixelImage> image(imageOf(5, 3, pixels));
    ASSERT_TRUE(image->savePng("pics/image.png"));
    std::string out;
    // pngcheck tests the file's structure, while the Pillow comparison below tests the pixel
    // values and their order.
    EXPECT_EQ(runProcess("pngcheck -q '" + save_ + "pics/image.png' 2>&1", out), 0) << out;
    std::vector<uint8_t> rgba;
    for (uint32_t p : pixels) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    EXPECT_EQ(pillowDecode(save_ + "pics/image.png", "RGBA"), "5 3 " + hexOf(rgba));
    EXPECT_FALSE(PixelImage().savePng("pics/none.png"));
    // A path outside the save area has to fail and leave the file's name in the log, not just
    // return false.
    std::string log = captureLog([&] { EXPECT_FALSE(image->savePng((dir_ + "/elsewhere.png").c_str())); });
    EXPECT_NE(log.find("elsewhere.png"), std::string::npos);
}

TEST(PixelImageStream, RoundTripAndPythonZlib) {
    std::vector<uint32_t> pixels;
    // The unsigned product wraps, which spreads differing bits over all four channels.
    for (int i = 0; i < 6 * 4; ++i) pixels.push_back(0x9E3779B9u * uint32_t(i + 1));
    std::unique_ptr<PixelImage> image(imageOf(6, 4, pixels));
    MemoryStream out;
    out.writeInt32(77);  // something before the image
    image->writeToStream(&out);
    out.writeInt32(88);  // and after it
    std::vector<uint8_t> bytes = streamBytes(out);

    // Header: tag 540, valid, width, height, then the compressed block's length.
    std::vector<uint8_t> head;
    for (int32_t v : {77, 540, 1, 6, 4}) putInt32(head, v);
    // The 8 bytes are the block's length and the 88 behind it. Checking this first keeps the reads
    // below inside the vector.
    ASSERT_GT(bytes.size(), head.size() + 8);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    uint32_t length;
    std::memcpy(&length, &bytes[head.size()], 4);
    ASSERT_EQ(head.size() + 4 + length + 4, bytes.size());
    // Cuts off the length in front and the 88 behind, leaving just the zlib data for Python to
    // unpack.
    const std::vector<uint8_t> block(bytes.begin() + long(head.size()) + 4, bytes.end() - 4);
    std::string inflated;
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    ASSERT_EQ(runProcess(python + " -c \"import sys, zlib; sys.stdout.write(zlib.decompress(bytes.fromhex(sys.argv[1])).hex())\" " +
                             hexOf(block),
                         inflated),
              0);
    EXPECT_EQ(inflated, hexOf(bytesOf(pixels)));

    auto in = streamOf(bytes);
    EXPECT_EQ(in->readInt32(), 77);
    PixelImage back;
    back.constructFromStream(in.get());
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back.width(), 6);
    EXPECT_EQ(pixelsOf(back), pixels);
    // Reading 88 here shows that the image took exactly its own bytes, which data stored behind an
    // image depends on.
    EXPECT_EQ(in->readInt32(), 88);

    // An invalid image writes its tag and a 0, and reads back invalid.
    MemoryStream none;
    PixelImage().writeToStream(&none);
    // The tag 540 is 2 * 256 + 28, hence the bytes 0x1C and 2.
    EXPECT_EQ(streamBytes(none), (std::vector<uint8_t>{0x1C, 2, 0, 0, 0, 0, 0, 0}));
    auto noneIn = streamOf(streamBytes(none));
    // back still holds the 6 x 4 image, so this also checks that reading replaces a valid image
    // with an invalid one. Reading stops after 8 bytes, as no size follows a 0.
    back.constructFromStream(noneIn.get());
    EXPECT_FALSE(back.valid());
    EXPECT_EQ(noneIn->position(), 8);
}

TEST(PixelImageStream, OutsideBytes) {
    const std::vector<uint32_t> pixels = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
    const std::vector<uint8_t> pixelBytes = bytesOf(pixels);
    // The block passed in brings its own length in front, so none is written here.
    auto form540 = [](int32_t w, int32_t h, const std::vector<uint8_t>& block) {
        std::vector<uint8_t> s;
        for (int32_t v : {540, 1, w, h}) putInt32(s, v);
        s.insert(s.end(), block.begin(), block.end());
        return s;
    };
    // This form has no valid flag and holds its pixels uncompressed. The length is a separate
    // argument so that a case can claim more or less than the data holds.
    auto form800 = [](int32_t w, int32_t h, int32_t length, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> s;
        for (int32_t v : {800, w, h, length}) putInt32(s, v);
        s.insert(s.end(), data.begin(), data.end());
        return s;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
        std::vector<uint32_t> pixels;  // when valid
        int64_t position;              // where reading stops; -1: the end
    };
    // Ten bytes are two whole pixels and half of the third, which is why partial has 0x00003333
    // there: the low bytes arrive first and the rest stays 0.
    std::vector<uint8_t> shortData(pixelBytes.begin(), pixelBytes.begin() + 10);
    std::vector<uint8_t> longData = pixelBytes;
    longData.insert(longData.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> corrupt = compressedBlock(pixelBytes);
    // Offsets 8 and 9 lie behind the 4 length bytes and the 2-byte zlib header, so the header
    // stays intact and the damage is met during unpacking.
    corrupt[8] ^= 0xFF;
    corrupt[9] ^= 0x55;
    std::vector<uint8_t> truncated = compressedBlock(pixelBytes);
    truncated.resize(4 + (truncated.size() - 4) / 2);  // half the zlib data, the length to match
    // One byte is enough for the new length: the data is far below 256 bytes, so the upper length
    // bytes are 0 already.
    truncated[0] = uint8_t(truncated.size() - 4);
    std::vector<uint8_t> hugeClaim = compressedBlock(pixelBytes);
    // Claims 0x7FFFFFFF bytes, the largest positive length. Reading must limit itself to the bytes
    // present, and the pixels still come out whole.
    hugeClaim[0] = 0xFF, hugeClaim[1] = 0xFF, hugeClaim[2] = 0xFF, hugeClaim[3] = 0x7F;

    std::vector<uint32_t> partial = {0x11111111, 0x22222222, 0x00003333, 0, 0, 0};
    const std::vector<uint32_t> zeros(6, 0);
    // Bad block content still gives a valid image, while a bad size gives an invalid one with its
    // data read past. 65536 * 65536 is 2^32 and would wrap to 0 in 32 bits; 2^14 * 2^13 fits but
    // exceeds the pixel limit. The short 800 case needs 3 * 2 * 4 = 24 bytes, gets 20, and stops
    // after them at 36.
    Case cases[] = {
        {"540 exact", form540(3, 2, compressedBlock(pixelBytes)), true, pixels, -1},
        {"540 short block: the rest is 0", form540(3, 2, compressedBlock(shortData)), true, partial, -1},
        {"540 over-long block: the first bytes", form540(3, 2, compressedBlock(longData)), true, pixels, -1},
        {"540 corrupt block: pixels 0", form540(3, 2, corrupt), true, zeros, -1},
        {"540 truncated block: pixels 0", form540(3, 2, truncated), true, zeros, -1},
        {"540 length past the end", form540(3, 2, hugeClaim), true, pixels, -1},
        {"540 negative width", form540(-3, 2, compressedBlock(pixelBytes)), false, {}, -1},
        {"540 zero height", form540(3, 0, compressedBlock(pixelBytes)), false, {}, -1},
        {"540 size past 32 bits", form540(65536, 65536, compressedBlock(pixelBytes)), false, {}, -1},
        {"540 past the pixel limit", form540(1 << 14, 1 << 13, compressedBlock(pixelBytes)), false, {}, -1},
        {"800 exact", form800(3, 2, 24, pixelBytes), true, pixels, -1},
        {"800 longer sub-stream", form800(2, 1, 24, pixelBytes), true, {pixels[0], pixels[1]}, -1},
        {"800 short sub-stream", form800(3, 2, 20, pixelBytes), false, {}, 4 * 4 + 20},
        {"800 length past the data", form800(3, 2, 100, shortData), false, {}, -1},
        {"800 negative length", form800(3, 2, -1, pixelBytes), false, {}, 16},
        {"800 size past 32 bits", form800(65536, 65537, 24, pixelBytes), false, {}, -1},
        {"tag 541", form800(3, 2, 24, pixelBytes), false, {}, 4},
        {"empty stream", {}, false, {}, 0},
    };
    cases[16].bytes[0] = 0x1D;  // 541
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = streamOf(c.bytes);
        PixelImage image;
        image.constructFilled(2, 2, 0);  // replaced whatever the stream holds
        image.constructFromStream(in.get());
        EXPECT_EQ(image.valid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(pixelsOf(image), c.pixels);
        }
        // The position is checked for failures too, since whatever follows a bad image in a stream
        // is read from there.
        EXPECT_EQ(in->position(), c.position < 0 ? int64_t(c.bytes.size()) : c.position);
    }
}
