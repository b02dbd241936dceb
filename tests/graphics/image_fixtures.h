/*
 * Loads image fixtures and their raw reference pixels, and compares a decoder's output with them.
 * readReference gets its bytes through readImageFixture, and its result is the expected side of
 * expectPixelsEqual. An unreadable file is recorded as a non-fatal failure, so the caller still
 * gets a value back, possibly an empty one.
 */
#pragma once
// The image fixtures of tests/fixtures/graphics (made by its make_images script)
// and their reference decodes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> readImageFixture(const std::string& name) {
    std::ifstream in(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/graphics/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reference decode: pixels as 0xAARRGGBB, top row first.
struct ReferenceImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline ReferenceImage readReference(const std::string& name) {
    std::vector<uint8_t> bytes = readImageFixture(name + ".rgba");
    ReferenceImage image;
    if (bytes.size() < 8) return image;
    // Reads a little-endian word: bytes 03 00 00 00 give 3. The top byte is widened to unsigned
    // before the shift so that 128 or more doesn't move into an int's sign bit.
    auto word = [&](size_t at) {
        return int(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
    };
    image.width = word(0);
    image.height = word(4);
    // The file stores red, green, blue, alpha, so bytes 11 22 33 44 become 0x44112233.
    for (size_t i = 8; i + 3 < bytes.size(); i += 4)
        image.pixels.push_back(uint32_t(bytes[i + 3]) << 24 | uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 |
                               bytes[i + 2]);
    EXPECT_EQ(image.pixels.size(), size_t(image.width) * size_t(image.height)) << name;
    return image;
}

// Compares decoded pixels with the reference, reporting the first few differences.
inline void expectPixelsEqual(const ReferenceImage& reference, const uint32_t* pixels, int width, int height,
                              const std::string& name) {
    // A fatal failure returns from this function only; the calling test carries on.
    ASSERT_EQ(width, reference.width) << name;
    ASSERT_EQ(height, reference.height) << name;
    ASSERT_NE(pixels, nullptr) << name;
    int reported = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t got = pixels[size_t(y) * size_t(width) + size_t(x)];
            if (got != reference.at(x, y) && reported++ < 4)
                ADD_FAILURE() << name << " pixel (" << x << ", " << y << "): got " << std::hex << got << ", expected "
                              << reference.at(x, y);
        }
}
