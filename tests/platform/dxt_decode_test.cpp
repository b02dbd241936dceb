// The DXT decoder used where the GL has no S3TC, against libsquish's
// DecompressImage on random blocks of every mode.
#include <gtest/gtest.h>

#include <squish.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/dxt_decode.h"

namespace {

// Random blocks; half of the colour endpoints (and DXT5 alpha endpoints) are
// put in each order, so both modes of each kind come up.
std::vector<uint8_t> randomBlocks(platform::DxtKind kind, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    size_t size = size_t(platform::dxtBlockBytes(kind));
    std::vector<uint8_t> blocks(count * size);
    for (auto& b : blocks) b = uint8_t(random());
    for (size_t k = 0; k < count; ++k) {
        uint8_t* block = &blocks[k * size];
        uint8_t* colour = kind == platform::DxtKind::Dxt1 ? block : block + 8;
        uint16_t c0 = uint16_t(colour[0] | colour[1] << 8), c1 = uint16_t(colour[2] | colour[3] << 8);
        bool wantGreater = k % 2 == 0;
        if ((c0 > c1) != wantGreater) {
            std::swap(colour[0], colour[2]);
            std::swap(colour[1], colour[3]);
        }
        if (kind == platform::DxtKind::Dxt5 && (block[0] > block[1]) != (k % 4 < 2)) std::swap(block[0], block[1]);
    }
    return blocks;
}

int squishFlags(platform::DxtKind kind) {
    return kind == platform::DxtKind::Dxt1 ? squish::kDxt1 : kind == platform::DxtKind::Dxt3 ? squish::kDxt3 : squish::kDxt5;
}

TEST(DxtDecode, RandomBlocksOfEveryKindAndModeDecodeAsLibSquishDoes) {
    struct Case {
        platform::DxtKind kind;
        const char* name;
    };
    struct Size {
        int width, height;
    };
    for (Case c : {Case{platform::DxtKind::Dxt1, "DXT1"}, Case{platform::DxtKind::Dxt3, "DXT3"},
                   Case{platform::DxtKind::Dxt5, "DXT5"}})
        // Whole blocks, and partial ones at the right and bottom.
        for (Size s : {Size{32, 16}, Size{6, 5}, Size{1, 1}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.width) + " x " + std::to_string(s.height));
            int across = (s.width + 3) / 4, down = (s.height + 3) / 4;
            std::vector<uint8_t> blocks = randomBlocks(c.kind, size_t(across * down), uint32_t(s.width * 31 + s.height));
            std::vector<uint8_t> want(size_t(s.width) * size_t(s.height) * 4);
            squish::DecompressImage(want.data(), s.width, s.height, blocks.data(), squishFlags(c.kind));
            std::vector<uint8_t> got(want.size());
            ASSERT_TRUE(platform::decodeDxt(c.kind, blocks.data(), blocks.size(), across * platform::dxtBlockBytes(c.kind),
                                            s.width, s.height, got.data(), got.size(), s.width * 4));
            for (size_t p = 0; p < got.size() / 4; ++p) {
                // Ours is blue, green, red, alpha; libsquish's red, green, blue, alpha.
                ASSERT_EQ(got[p * 4 + 0], want[p * 4 + 2]) << "pixel " << p;
                ASSERT_EQ(got[p * 4 + 1], want[p * 4 + 1]) << "pixel " << p;
                ASSERT_EQ(got[p * 4 + 2], want[p * 4 + 0]) << "pixel " << p;
                ASSERT_EQ(got[p * 4 + 3], want[p * 4 + 3]) << "pixel " << p;
            }
        }
}

TEST(DxtDecode, ThreeColourDxt1BlocksHaveTransparentBlack) {
    // c0 <= c1 with every index 3: transparent black; the same block in DXT3's
    // colour half is always four colours, so index 3 is a colour.
    uint8_t block[8] = {0x00, 0x10, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t pixels[64];
    platform::decodeDxtBlock(platform::DxtKind::Dxt1, block, pixels);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pixels[i], 0);
    uint8_t dxt3[16] = {};
    std::copy(block, block + 8, dxt3 + 8);
    platform::decodeDxtBlock(platform::DxtKind::Dxt3, dxt3, pixels);
    EXPECT_NE(pixels[2], 0);
}

TEST(DxtDecode, RefusesShortDataNarrowRowsAndSmallOutputs) {
    std::vector<uint8_t> blocks(4 * 16, 0x33);
    std::vector<uint8_t> out(8 * 8 * 4, 0x99);
    using platform::DxtKind;
    EXPECT_FALSE(platform::decodeDxt(DxtKind::Dxt5, blocks.data(), blocks.size() - 1, 32, 8, 8, out.data(), out.size(), 32));
    EXPECT_FALSE(platform::decodeDxt(DxtKind::Dxt5, blocks.data(), blocks.size(), 31, 8, 8, out.data(), out.size(), 32));
    EXPECT_FALSE(platform::decodeDxt(DxtKind::Dxt5, blocks.data(), blocks.size(), 32, 8, 8, out.data(), out.size() - 1, 32));
    EXPECT_FALSE(platform::decodeDxt(DxtKind::Dxt5, blocks.data(), blocks.size(), 32, 8, 8, out.data(), out.size(), 31));
    EXPECT_FALSE(platform::decodeDxt(DxtKind::Dxt5, blocks.data(), blocks.size(), 32, 0, 8, out.data(), out.size(), 32));
    EXPECT_FALSE(platform::decodeDxt(DxtKind::Dxt1, blocks.data(), 31, 16, 8, 8, out.data(), out.size(), 32));
    for (uint8_t b : out) ASSERT_EQ(b, 0x99);
    EXPECT_TRUE(platform::decodeDxt(DxtKind::Dxt1, blocks.data(), 32, 16, 8, 8, out.data(), out.size(), 32));
}

}  // namespace
