/*
 * Feeds bitmap bytes to the DIB image code and checks the block it builds, whose rows start at
 * byte 52 with the top row first. The loading tests wrap fixture files, or copies with bytes
 * changed or cut off, in a memory stream, then either compare pixels with a reference image or
 * require an empty image. The other tests make blocks through lockRows, assignFrom, packed images
 * and adoptBlock, and pin their sizes and offsets. No state is shared between tests.
 */
#include "graphics/images/dib_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/memory_stream.h"
#include "tests/graphics/image_fixtures.h"

namespace {

// A stream holding exactly the given bytes, at position 0.
struct BytesStream : MemoryStream {
    explicit BytesStream(const std::vector<uint8_t>& bytes) : MemoryStream(int64_t(bytes.size())) {
        // Writing moves the position to the end, so without the rewind a load would find nothing
        // left to read.
        writeBytes(bytes.data(), int64_t(bytes.size()));
        setPosition(0);
    }
};

std::unique_ptr<DibImage> loadBytes(const std::vector<uint8_t>& bytes) {
    auto image = newDibImage();
    BytesStream stream(bytes);
    // The stream is gone once this returns, so the tests look at an image whose source no longer
    // exists.
    image->loadBmp(&stream);
    return image;
}

// Stores the low byte first, as BMP fields are laid out: uint32_t(-4) becomes FC FF FF FF. The
// vector must already reach at + 3, since nothing here grows it.
void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Gives 0xAARRGGBB from bytes stored blue, green, red and, at four bytes a pixel, alpha.
// Three-byte pixels count as opaque, so both layouts compare with the same references. The
// coordinates are not checked.
uint32_t pixelAt(const DibImage& image, int x, int y, int bytesPerPixel) {
    const uint8_t* p = image.rowPointer() + y * image.rowSize() + x * bytesPerPixel;
    uint32_t value = bytesPerPixel == 4 ? uint32_t(p[3]) << 24 : 0xFF000000u;
    return value | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void expectImageEqual(const DibImage& image, const std::string& name, int bytesPerPixel) {
    ReferenceImage reference = readReference(name);
    ASSERT_EQ(image.width(), reference.width) << name;
    ASSERT_EQ(image.height(), reference.height) << name;
    // These assertions leave only this helper, but they do so before the loop could read through a
    // null block or outside the reference.
    ASSERT_NE(image.block(), nullptr) << name;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            EXPECT_EQ(pixelAt(image, x, y, bytesPerPixel), reference.at(x, y)) << name << " " << x << "," << y;
}

void expectEmpty(const DibImage& image, const std::string& what) {
    EXPECT_EQ(image.block(), nullptr) << what;
    EXPECT_EQ(image.blockSize(), 0u) << what;
}

TEST(DibImageLoad, TwentyFourBitRowsArePaddedToFourBytes) {
    for (int width = 1; width <= 5; ++width) {
        const std::string name = "rgb24_w" + std::to_string(width) + ".bmp";
        auto image = loadBytes(readImageFixture(name));
        EXPECT_EQ(image->depthCode(), 6) << name;
        // Widths 1 to 5 need 3, 6, 9, 12 and 15 bytes and get 4, 8, 12, 12 and 16, so width 4
        // covers the row without padding.
        EXPECT_EQ(image->rowSize(), (width * 3 + 3) / 4 * 4) << name;
        expectImageEqual(*image, name, 3);
    }
    EXPECT_EQ(DibImage::computeRowSize(6, 3), 12);
    EXPECT_EQ(DibImage::computeRowSize(7, 5), 20);
    EXPECT_EQ(DibImage::computeRowSize(3, 5), 8);
    EXPECT_EQ(DibImage::computeRowSize(1, 9), 4);
}

TEST(DibImageLoad, TopDownFileGivesTheSameRows) {
    auto image = loadBytes(readImageFixture("top_down.bmp"));
    expectImageEqual(*image, "top_down.bmp", 3);
    // The second reference belongs to another file, so rows taken in the wrong order would show up
    // as a different picture.
    expectImageEqual(*image, "rgb24_w3.bmp", 3);
}

TEST(DibImageLoad, EightBitIsExpandedThroughThePalette) {
    auto image = loadBytes(readImageFixture("palette8.bmp"));
    EXPECT_EQ(image->depthCode(), 7);
    EXPECT_EQ(image->rowSize(), 24);
    // Four rows of 24 bytes and the 52 bytes before them make 148.
    EXPECT_EQ(image->blockSize(), size_t(6 * 4 * 4 + 52));
    expectImageEqual(*image, "palette8.bmp", 4);
}

TEST(DibImageLoad, IndexTwoHundredTakesEntryTwoHundred) {
    std::vector<uint8_t> bmp = readImageFixture("palette8.bmp");
    // The row offset needs two bytes here: 210 palette entries of four bytes, starting at 54, end
    // at 894.
    const uint32_t offset = bmp[10] | bmp[11] << 8;
    bmp[offset] = 200;  // the bottom row's first pixel: row 3 once loaded
    auto image = loadBytes(bmp);
    // Entry 200 starts at 54 + 800 = 854. Its fourth byte is not alpha, so the pixel must come out
    // opaque.
    const uint8_t* entry = &bmp[54 + 200 * 4];
    EXPECT_EQ(pixelAt(*image, 0, 3, 4), 0xFF000000u | entry[2] << 16 | entry[1] << 8 | entry[0]);
    // The palette has 210 entries: an index past them leaves the image empty.
    bmp[offset] = 230;
    // Entry 230 would start at 974, 80 bytes past the end of the palette.
    expectEmpty(*loadBytes(bmp), "index 230");
}

TEST(DibImageLoad, ThirtyTwoBitKeepsItsAlpha) {
    auto image = loadBytes(readImageFixture("rgba32.bmp"));
    EXPECT_EQ(image->depthCode(), 7);
    expectImageEqual(*image, "rgba32.bmp", 4);
}

TEST(DibImageLoad, RefusedFilesLeaveTheImageEmpty) {
    // Three rows of 12 bytes after the 54 header bytes end at 90, so moving the offset to 55
    // already asks for one byte too many.
    const std::vector<uint8_t> good = readImageFixture("rgb24_w3.bmp");  // 3 x 3, rows at 54
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    // Height 4 needs 54 + 48 = 102 bytes, and -4 needs as many. The smallest int has no positive
    // counterpart, and three times the huge width does not fit in 32 bits.
    for (const Case& c : {Case{"offset past the end", 10, 1000}, Case{"offset into the header", 10, 20},
                          Case{"offset leaves too few rows", 10, 55}, Case{"height past the end", 22, 4},
                          Case{"negative height past the end", 22, uint32_t(-4)},
                          Case{"height of int min", 22, 0x80000000u}, Case{"zero width", 18, 0},
                          Case{"huge width", 18, 0x7FFFFFFF}, Case{"run-length compression", 30, 1}}) {
        // A fresh copy for each case keeps one damaged field from hiding the next.
        std::vector<uint8_t> bmp = good;
        putU32(bmp, c.at, c.value);
        expectEmpty(*loadBytes(bmp), c.what);
    }
    for (const char* name : {"rgb.png", "colour.jpg"}) expectEmpty(*loadBytes(readImageFixture(name)), name);
    for (size_t cut : {0, 1, 2, 20, 53, 60, 89})
        expectEmpty(*loadBytes(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))),
                    "cut at " + std::to_string(cut));
    const std::vector<uint8_t> palette = readImageFixture("palette8.bmp");
    // The first three cuts end inside the palette, 893 being one byte short of it; 900 ends among
    // the rows.
    for (size_t cut : {100, 500, 893, 900})
        expectEmpty(*loadBytes(std::vector<uint8_t>(palette.begin(), palette.begin() + long(cut))),
                    "palette cut at " + std::to_string(cut));
    auto image = newDibImage();
    image->loadBmp(nullptr);
    expectEmpty(*image, "no stream");
}

TEST(DibImageLoad, LoadingReplacesThePreviousImage) {
    auto image = loadBytes(readImageFixture("rgb24_w5.bmp"));
    // Makes sure there is an image to lose before the refused load.
    ASSERT_NE(image->block(), nullptr);
    BytesStream png(readImageFixture("rgb.png"));
    image->loadBmp(&png);
    expectEmpty(*image, "png after bmp");
}

TEST(DibImageRows, LockRowsMakesTheBlockOnFirstUse) {
    auto image = newDibImage();
    EXPECT_EQ(image->changeCount(), -1);
    image->setDepthCode(7);
    image->setWidth(5);
    image->setHeight(4);
    uint8_t* row2 = nullptr;
    int rowSize = 0;
    uint8_t* first = image->lockRows(2, &row2, &rowSize);
    ASSERT_NE(first, nullptr);
    // 52 + 4 rows of 20 bytes = 132, which puts row 2 at 52 + 40.
    EXPECT_EQ(image->blockSize(), 132u);
    EXPECT_EQ(first, image->block() + 52);
    EXPECT_EQ(row2, image->block() + 52 + 40);
    EXPECT_EQ(rowSize, 20);
    EXPECT_EQ(image->block()[8], 52);
    EXPECT_EQ(image->changeCount(), 2);
    image->unlockRows();
    EXPECT_FALSE(image->needsNormalising());
    // Starts out non-null, so the null below must have been written by lockRows. Row 4 is one past
    // the last.
    uint8_t* outside = first;
    image->lockRows(4, &outside, &rowSize);
    EXPECT_EQ(outside, nullptr);
}

TEST(DibImageRows, AssignCopiesTheBlockAndSizes) {
    auto built = newDibImage();
    built->setWidth(3);
    built->setHeight(2);
    uint8_t* row = nullptr;
    int rowSize = 0;
    built->lockRows(1, &row, &rowSize);
    std::memset(row, 0x5A, size_t(rowSize));
    auto copy = newDibImage();
    copy->assignFrom(*built);
    EXPECT_EQ(copy->width(), 3);
    EXPECT_EQ(copy->height(), 2);
    EXPECT_EQ(copy->rowSize(), 12);
    ASSERT_NE(copy->block(), built->block());
    EXPECT_EQ(std::memcmp(copy->block(), built->block(), built->blockSize()), 0);
    // The row pointer must lead into the copy's own block, not the source's.
    EXPECT_EQ(copy->rowPointer() - copy->block(), 52);
    EXPECT_EQ(copy->changeCount(), 0);

    auto loaded = loadBytes(readImageFixture("rgb24_w5.bmp"));
    copy->assignFrom(*loaded);
    expectImageEqual(*copy, "rgb24_w5.bmp", 3);
    copy->assignFrom(*newDibImage());
    expectEmpty(*copy, "assigned an empty image");
    // Three assignments take the count from -1 to 2, the empty one included.
    EXPECT_EQ(copy->changeCount(), 2);
}

TEST(PackedDibImage, ExtractsCopiesOfItsOneImage) {
    const std::vector<uint32_t> pixels = {0xFF102030, 0x80405060, 0x00708090, 0x11223344, 0x55667788, 0x99AABBCC};
    auto packed = newPackedDibImage(pixels.data(), 3, 2);
    EXPECT_EQ(packed->imageCount(), 1);
    EXPECT_EQ(packed->extractImage(1), nullptr);
    EXPECT_EQ(packed->extractImage(-1), nullptr);
    auto image = packed->extractImage(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    EXPECT_EQ(image->depthCode(), 7);
    EXPECT_EQ(image->blockSize(), size_t(3 * 2 * 4 + 52));
    EXPECT_EQ(std::memcmp(image->rowPointer(), pixels.data(), pixels.size() * 4), 0);
    // The Windows bitmap header starts at byte 12 with its own size, 40, and so ends where the
    // rows begin. Its bit count lies 14 bytes in, at 26.
    EXPECT_EQ(image->block()[12], 40);
    EXPECT_EQ(image->block()[26], 32);

    auto empty = newEmptyPackedDibImage();
    EXPECT_EQ(empty->imageCount(), 0);
    EXPECT_EQ(empty->extractImage(0), nullptr);
    EXPECT_FALSE(empty->construct(pixels.data(), -1, 2));
    // At four bytes a pixel this would take 40,000,000,000 bytes, more than a 32-bit size can
    // hold.
    EXPECT_FALSE(empty->construct(pixels.data(), 100000, 100000));
    EXPECT_EQ(empty->imageCount(), 0);
}

TEST(PackedDibImage, AdoptRefusesABlockItsHeaderDoesNotFit) {
    // A 60-byte block holds a header and 8 bytes of rows: 2 x 1 fits, 3 x 1 does not.
    for (int width : {2, 3}) {
        std::vector<uint8_t> header(60);
        // Only the row offset, width and height are set. At four bytes a pixel, width 2 needs
        // exactly the 8 bytes left after 52, and width 3 needs 12.
        putU32(header, 8, 52);
        putU32(header, 16, uint32_t(width));
        putU32(header, 20, 1);
        auto* block = new uint8_t[60];
        std::memcpy(block, header.data(), 60);
        auto image = newDibImage();
        image->adoptBlock(block, 60);
        EXPECT_EQ(image->block() != nullptr, width == 2) << width;
    }
}

}  // namespace
