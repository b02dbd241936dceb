// Bitmap items of vector sprites decoded in every format from parts that
// Pillow and zlib wrote, against Pillow's own reading of the same image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/sprite_table.h"
#include "data/vector_sprite.h"
#include "graphics/textures/texture_table.h"
#include "graphics/textures/vector_textures.h"
#include "tests/support/run_process.h"

namespace {

// Each test has a Python script write encoded image parts to a folder, then passes their bytes to
// decodeVectorBitmap and inspects the item it fills. SetUp creates the folder and TearDown removes
// it, so a test reads its files only in between. Good input goes through check, which compares
// size and pixels with reference files and frees the texture. Bad input is given directly to the
// decoder and must leave no pixels and no slot.
class VectorBitmaps : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's folders.
    std::string dir = testing::TempDir() + "vector_bitmaps_" + std::to_string(getpid());
    void SetUp() override {
        std::string output;
        // A failed assertion here makes gtest skip the test body, so no test runs on missing
        // parts; the script's output, with stderr joined in, becomes the message.
        ASSERT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/vector_bitmap_reference.py '" +
                                 dir + "' 2>&1",
                             output),
                  0)
            << output;
    }
    void TearDown() override {
        std::string output;
        runProcess("rm -rf '" + dir + "'", output);
    }
    std::vector<uint8_t> bytes(const std::string& name) {
        const std::string text = readAll(dir + "/" + name);
        return {text.begin(), text.end()};
    }
    // Decodes the parts and compares with Pillow's pixels within tolerance.
    void check(const char* what, int32_t format, int32_t w, int32_t h, const std::string& p1, const std::string& p2,
               const std::string& p3, const std::string& tables, const std::string& expected, int tolerance) {
        SCOPED_TRACE(what);
        // An empty name stands for an absent part: it becomes an empty vector, so the decoder gets
        // length 0, and for tables a null pointer too.
        const std::vector<uint8_t> a = bytes(p1), b = p2.empty() ? std::vector<uint8_t>{} : bytes(p2),
                                   c = p3.empty() ? std::vector<uint8_t>{} : bytes(p3),
                                   t = tables.empty() ? std::vector<uint8_t>{} : bytes(tables);
        Sprite sprite;
        VectorBitmapItem item;
        decodeVectorBitmap(sprite, item, format, w, h, uint32_t(a.size()), uint32_t(b.size()), uint32_t(c.size()),
                           a.data(), b.data(), c.data(), t.empty() ? nullptr : t.data(), uint32_t(t.size()));
        const std::vector<uint8_t> rgba = bytes(expected + ".rgba");
        int ew = 0, eh = 0;
        // The size comes from the reference file because the JPEG, PNG and GIF cases pass 0 x 0
        // and the decoder must find it in the data.
        ASSERT_EQ(std::sscanf(readAll(dir + "/" + expected + ".size").c_str(), "%d %d", &ew, &eh), 2);
        ASSERT_EQ(item.width, ew);
        ASSERT_EQ(item.height, eh);
        ASSERT_EQ(item.pixels.size(), size_t(ew) * size_t(eh));
        EXPECT_GE(item.textureSlot, 0);
        for (size_t i = 0; i < item.pixels.size(); ++i) {
            const uint32_t p = item.pixels[i];
            // Pixels are packed as 0xAARRGGBB and the reference bytes run R, G, B, A: 0xFF102030
            // unpacks to 16, 32, 48, 255.
            const int got[4] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), int(p >> 24)};
            for (int k = 0; k < 4; ++k)
                ASSERT_LE(std::abs(got[k] - int(rgba[i * 4 + size_t(k)])), tolerance) << "pixel " << i << " channel " << k;
        }
        freeTexture(item.textureSlot);
    }
};

TEST_F(VectorBitmaps, EveryFormatDecodesAsPillowReadsIt) {
    // JPEG decoders may round differently, so those cases allow 2 steps a channel; the lossless
    // formats must match exactly.
    check("0: shared tables in front of the image", 0, 0, 0, "image-without-tables", "", "", "tables", "jpeg", 2);
    check("0 without tables is JPEG", 0, 0, 0, "image.jpg", "", "", "", "jpeg", 2);
    check("1: JPEG", 1, 0, 0, "image.jpg", "", "", "", "jpeg", 2);
    check("2: JPEG with a zlib alpha stream", 2, 0, 0, "image.jpg", "alpha.zlib", "", "", "jpeg-alpha", 2);
    check("3: PNG", 3, 0, 0, "image.png", "", "", "", "png", 0);
    check("4: GIF", 4, 0, 0, "image.gif", "", "", "", "gif", 0);
    for (int32_t format : {5, 8}) check("palette rows", format, 5, 3, "indices", "", "palette", "", "palette", 0);
    for (int32_t format : {6, 7, 9}) check("four bytes a pixel", format, 13, 7, "rgba", "", "", "", "rgba", 0);
}

TEST_F(VectorBitmaps, ShortOrUnknownDataGivesNoTexture) {
    const std::vector<uint8_t> indices = bytes("indices"), rgba = bytes("rgba"), palette = bytes("palette");
    Sprite sprite;
    struct Case {
        const char* what;
        int32_t format, w, h;
        // A reference, so the vectors declared above must outlive the table. The sizes ask for one
        // row more than the test above decodes: 13 x 8 pixels need 416 bytes, where 13 x 7 need
        // 364.
        const std::vector<uint8_t>& part1;
        uint32_t length1;
    } cases[] = {
        {"palette rows past part 1", 5, 5, 4, indices, uint32_t(indices.size())},
        {"pixels past part 1", 6, 13, 8, rgba, uint32_t(rgba.size())},
        {"a format above 9", 10, 13, 7, rgba, uint32_t(rgba.size())},
        {"a PNG that is not one", 3, 0, 0, rgba, uint32_t(rgba.size())},
        {"a negative size", 7, -13, 7, rgba, uint32_t(rgba.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh item for each case, so pixels or a slot left by an earlier case can't affect the
        // result.
        VectorBitmapItem item;
        decodeVectorBitmap(sprite, item, c.format, c.w, c.h, c.length1, 0, uint32_t(palette.size()), c.part1.data(),
                           nullptr, palette.data(), nullptr, 0);
        EXPECT_TRUE(item.pixels.empty());
        EXPECT_EQ(item.textureSlot, -1);
    }
}

}  // namespace
