/*
 * Encodes pseudo-random pixels with the PNG and BMP writers and has independent decoders read them
 * back, so an error shared by a writer and its own reader can't hide. PNG files go through the
 * save area that the fixture sets up, while encodeBmp24 returns a buffer that the test writes to
 * disk itself. The round trips run pngcheck, Python with Pillow, and ImageMagick as outside
 * processes, so these must be installed.
 */
#include "graphics/draw2d/image_writers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/memory_stream.h"
#include "graphics/images/dib_image.h"
#include "tests/graphics/image_writers_support.h"
#include "tests/support/run_process.h"

namespace fs = std::filesystem;

namespace {

class ImageWritersTest : public SaveAreaTest {};

// The standard fixes mt19937's sequence, so the same length and seed give the same bytes on every
// run and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    return bytes;
}

}  // namespace

TEST_F(ImageWritersTest, SavedPngPassesPngcheckAndDecodesToTheSamePixels) {
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {64, 33}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        // The seed comes from the size (17x5 gives 1705), so each size has its own pixels. Alpha
        // is random too, which would expose a writer that drops or premultiplies it.
        const std::vector<uint8_t> rgba = randomBytes(size_t(s.w) * s.h * 4, unsigned(s.w * 100 + s.h));
        // SetUp doesn't create "shots", so a successful save also shows that the missing folder
        // gets made.
        const std::string name = "shots/" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".png";
        ASSERT_TRUE(savePngFile(name.c_str(), rgba.data(), s.w, s.h));
        const std::string path = save_ + name;
        ASSERT_TRUE(fs::exists(path));
        std::string out;
        EXPECT_EQ(runProcess("pngcheck -q '" + path + "' 2>&1", out), 0) << out;
        EXPECT_EQ(pillowDecode(path, "RGBA"), std::to_string(s.w) + " " + std::to_string(s.h) + " " + hexOf(rgba));
    }
}

TEST_F(ImageWritersTest, PngSaveFailuresAreLoggedAndNothingLandsOutsideTheSaveArea) {
    const std::vector<uint8_t> rgba(16, 0x7F);
    // A regular file now stands where the save needs a folder. The temporary stream closes at the
    // end of this statement, so the file is on disk before the save starts.
    std::ofstream(save_ + "blocker") << "a file";
    std::string log = captureLog([&] { EXPECT_FALSE(savePngFile("blocker/x.png", rgba.data(), 2, 2)); });
    EXPECT_NE(log.find("blocker/x.png"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_regular_file(save_ + "blocker"));

    // dir_ lies above the save area, so this absolute path is outside it. Checking for the folder
    // afterwards shows that the refusal comes before any directory is created.
    const std::string outside = dir_ + "/outside/x.png";
    log = captureLog([&] { EXPECT_FALSE(savePngFile(outside.c_str(), rgba.data(), 2, 2)); });
    EXPECT_NE(log.find("outside the save area"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(dir_ + "/outside"));

    // A name under the current directory moves into the save area.
    ASSERT_TRUE(savePngFile("relative-shot.png", rgba.data(), 2, 2));
    EXPECT_TRUE(fs::exists(save_ + "relative-shot.png"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "relative-shot.png"));

    // The library refuses a width past its limit: the header step is named and
    // no pixel is read.
    log = captureLog([&] { EXPECT_FALSE(savePngFile("wide.png", rgba.data(), 2000000000, 1)); });
    EXPECT_NE(log.find("setting the header"), std::string::npos) << log;
    log = captureLog([&] { EXPECT_FALSE(savePngFile("empty.png", rgba.data(), 0, 3)); });
    EXPECT_NE(log.find("empty.png"), std::string::npos) << log;
}

TEST(EncodeBmp24, HeaderOfAThreeByTwoImage) {
    const std::vector<uint8_t> pixels = randomBytes(3 * 2 * 4, 1);
    int32_t size = -1;
    auto bmp = encodeBmp24(pixels.data(), 3, 2, &size, 4);
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(size, 78);  // 54 + two rows of 12 bytes
    // Header fields are little-endian, so the lowest address holds the lowest byte.
    auto u32 = [&](int at) { return uint32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | bmp[at + 3] << 24); };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32(2), 78u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u32(18), 3u);
    EXPECT_EQ(u32(22), 2u);
    // Two 16-bit fields read as one word: 1 plane in the low half, 24 bits per pixel in the high
    // half.
    EXPECT_EQ(u32(26), 1u | 24u << 16);
    EXPECT_EQ(u32(34), 24u);
    // The first row in the file is the bottom image row; padding bytes are 0.
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(bmp[54 + x * 3 + c], pixels[(3 + x) * 4 + c]);
    // Three pixels take 9 bytes, and rows are padded to a multiple of 4, so bytes 9 to 11 are
    // filler. The OR is zero only if all three are.
    EXPECT_EQ(bmp[54 + 9] | bmp[54 + 10] | bmp[54 + 11], 0);

    // Size still holds 78 from the successful call, so the zero below proves that a refused call
    // resets it.
    EXPECT_EQ(encodeBmp24(pixels.data(), -1, 2, &size, 4), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(encodeBmp24(pixels.data(), 3, 2, &size, 2), nullptr);
    // Rows of 300000 bytes times 100000 make 30 GB, more than the int32_t size can hold. The
    // source has only six pixels, so the refusal must come before any are read.
    EXPECT_EQ(encodeBmp24(pixels.data(), 100000, 100000, &size, 4), nullptr);  // past 2 GB
}

TEST_F(ImageWritersTest, Bmp24ReadsBackInPillowImageMagickAndDibImage) {
    // Widths 1 to 5 need 1, 2, 3, 0 and 1 padding bytes per row, which covers every possible
    // remainder.
    for (int bytesPerPixel : {3, 4})
        for (int w = 1; w <= 5; ++w) {
            const int h = 3;
            SCOPED_TRACE(std::to_string(bytesPerPixel) + " bytes, width " + std::to_string(w));
            const std::vector<uint8_t> source = randomBytes(size_t(w) * h * bytesPerPixel, unsigned(w + bytesPerPixel));
            int32_t size = 0;
            auto bmp = encodeBmp24(source.data(), w, h, &size, bytesPerPixel);
            ASSERT_NE(bmp, nullptr);
            const std::string path = dir_ + "/image.bmp";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bmp.get()), size);

            // Expected: red, green, blue per pixel, top row first.
            std::vector<uint8_t> rgb;
            // The source holds blue, green, red, so the indexes run backwards; with four bytes per
            // pixel the last one is ignored.
            for (int i = 0; i < w * h; ++i)
                for (int c : {2, 1, 0}) rgb.push_back(source[size_t(i) * bytesPerPixel + c]);
            EXPECT_EQ(pillowDecode(path, "RGB"), std::to_string(w) + " " + std::to_string(h) + " " + hexOf(rgb));
            std::string out;
            ASSERT_EQ(runProcess("identify -format '%w %h %m' '" + path + "' 2>&1", out), 0) << out;
            EXPECT_EQ(out, std::to_string(w) + " " + std::to_string(h) + " BMP3");  // the 40-byte header form
            // The -v option matters: without it od replaces repeated lines with an asterisk and
            // the hex would no longer match.
            ASSERT_EQ(runProcess("convert '" + path + "' -depth 8 rgb:- | od -An -tx1 -v | tr -d ' \\n'", out), 0);
            EXPECT_EQ(out, hexOf(rgb));

            MemoryStream stream{int64_t(size)};
            stream.writeBytes(bmp.get(), size);
            // Writing leaves the position at the end, so rewind before loadBmp reads.
            stream.setPosition(0);
            DibImage dib;
            dib.loadBmp(&stream);
            ASSERT_EQ(dib.width(), w);
            ASSERT_EQ(dib.height(), h);
            ASSERT_EQ(dib.depthCode(), 6);
            // DibImage is expected to give the top row first in blue, green, red order. Rows are
            // stepped by rowSize() because padding can make them longer than w * 3.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(dib.rowPointer()[y * dib.rowSize() + x * 3 + c],
                                  source[(size_t(y) * w + x) * bytesPerPixel + c]);
        }
}
