/*
 * Keeps bitmaps in one owned block, a header followed by padded rows, and reads BMP data into that
 * layout. loadBmp copies the bytes after the magic, parseHeader checks them and sets the row
 * pointer, bottom-up rows are turned over, and 8-bit rows go through expandPalette. For an image
 * built in memory, sizes and depth are set first and the first lockRows allocates for them.
 * PackedDibImage stores 32-bit pixels in the same layout and hands out copies through adoptBlock.
 */
#include "graphics/images/dib_image.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "data/memory_stream.h"
#include "graphics/images/image_decoders.h"

namespace {

// Header fields; callers have checked that the block holds the 52 header bytes.
uint32_t u32At(const uint8_t* block, size_t offset) {
    return uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16 |
           uint32_t(block[offset + 3]) << 24;
}

uint16_t u16At(const uint8_t* block, size_t offset) { return uint16_t(block[offset] | block[offset + 1] << 8); }

void putU32(uint8_t* block, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = uint8_t(value >> (8 * i));
}

void putU16(uint8_t* block, size_t offset, uint16_t value) {
    block[offset] = uint8_t(value);
    block[offset + 1] = uint8_t(value >> 8);
}

enum HeaderOffset : size_t {
    kPixelOffset = 8,
    kInfoSize = 12,
    kWidth = 16,
    kHeight = 20,
    kPlanes = 24,
    kBitsPerPixel = 26,
    kCompression = 28,
};

// Writes the in-memory header of a 32-bit image whose rows start at offset 52.
void writeMemoryHeader(uint8_t* block, size_t size, int width, int height) {
    // The size field also counts the two magic bytes the block lacks: a 2 x 2 image has 16 + 52 =
    // 68 bytes and stores 70.
    putU32(block, 0, uint32_t(size + 2));
    // Counted from the block start, so adoptBlock uses it as it is, while parseHeader takes 2 off
    // an offset read from a file.
    putU32(block, kPixelOffset, DibImage::kHeaderBytes);
    putU32(block, kInfoSize, 40);
    putU32(block, kWidth, uint32_t(width));
    putU32(block, kHeight, uint32_t(height));
    putU16(block, kPlanes, 1);
    putU16(block, kBitsPerPixel, 32);
    putU32(block, kCompression, 0);
}

// The sides are 64-bit so the product of two int sides cannot overflow before the comparison. A
// side of 0 passes.
bool sizeAllowed(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width * height <= kMaxImagePixels;
}

}  // namespace

int depthCodeFromBitCount(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1: return 1;
    case 4: return 2;
    case 8: return 3;
    case 15: return 4;
    case 16: return 5;
    case 24: return 6;
    default: return 7;
    }
}

int DibImage::computeRowSize(int depthCode, int width) {
    // Entry 0 is not reached, as codes outside 1 to 7 use entry 7. Code 4 takes 16 bits because
    // 15-bit pixels fill two bytes.
    static const int kBits[8] = {32, 1, 4, 8, 16, 16, 24, 32};
    if (width <= 0) return 0;
    const int64_t bits = int64_t(kBits[depthCode >= 1 && depthCode <= 7 ? depthCode : 7]) * width;
    // Rounds up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3 words,
    // 12 bytes.
    const int64_t bytes = (bits + 31) / 32 * 4;
    return bytes > INT_MAX ? 0 : int(bytes);
}

DibImage::~DibImage() { delete[] block_; }

// Sizes, depth and row size stay, so a later lockRows can create a new block of the same shape.
void DibImage::releaseBlock() {
    delete[] block_;
    block_ = nullptr;
    rowPointer_ = nullptr;
    blockSize_ = 0;
    ++changeCount_;
}

void DibImage::setWidth(int width) {
    width_ = width;
    ++changeCount_;
    rowSize_ = computeRowSize(depthCode_, width_);
}

void DibImage::setHeight(int height) {
    height_ = height;
    ++changeCount_;
    rowSize_ = computeRowSize(depthCode_, width_);
}

void DibImage::setDepthCode(int code) {
    depthCode_ = code;
    ++changeCount_;
    rowSize_ = computeRowSize(depthCode_, width_);
}

uint8_t* DibImage::lockRows(int row, uint8_t** rowAddress, int* rowSize) {
    if (!block_) {
        const int64_t pixelBytes = int64_t(rowSize_) * std::max(height_, 0);
        if (!sizeAllowed(width_, height_) || pixelBytes > kMaxImagePixels * 4) return nullptr;
        blockSize_ = size_t(pixelBytes) + kHeaderBytes;
        // The parentheses zero the header and pixels. Of the header only the pixel offset is then
        // filled in; the sizes live in the members.
        block_ = new uint8_t[blockSize_]();
        putU32(block_, kPixelOffset, kHeaderBytes);
        rowPointer_ = block_ + kHeaderBytes;
    }
    // A row outside the image gives a null address, yet the call still returns the first row.
    if (rowAddress) *rowAddress = row >= 0 && row < height_ ? rowPointer_ + int64_t(row) * rowSize_ : nullptr;
    if (rowSize) *rowSize = rowSize_;
    return rowPointer_;
}

void DibImage::assignFrom(const DibImage& other) {
    // Without this test the release below would free the very block about to be copied.
    if (&other == this) return;
    releaseBlock();
    width_ = other.width_;
    height_ = other.height_;
    depthCode_ = other.depthCode_;
    rowSize_ = other.rowSize_;
    if (other.block_) {
        block_ = new uint8_t[other.blockSize_];
        std::memcpy(block_, other.block_, other.blockSize_);
        blockSize_ = other.blockSize_;
        // The row pointer is carried over as a distance, because rows of a block read from a file
        // may begin beyond 52.
        rowPointer_ = block_ + (other.rowPointer_ - other.block_);
    }
}

// Ownership passes in every case: a refused block is freed here, so the caller must not touch it
// afterwards.
void DibImage::adoptBlock(uint8_t* block, size_t size) {
    delete[] block_;
    block_ = nullptr;
    rowPointer_ = nullptr;
    blockSize_ = 0;
    if (!block) return;
    if (size < kHeaderBytes) {
        delete[] block;
        return;
    }
    const uint32_t offset = u32At(block, kPixelOffset);
    const int32_t width = int32_t(u32At(block, kWidth));
    const int32_t height = int32_t(u32At(block, kHeight));
    const int64_t rowSize = int64_t(std::max(width, 0)) * 4;
    // The order matters: the pixel limit comes before the row product, and offset > size before
    // size - offset, which would otherwise wrap.
    if (!sizeAllowed(width, height) || offset < kHeaderBytes || offset > size ||
        rowSize * height > int64_t(size - offset)) {
        delete[] block;
        return;
    }
    block_ = block;
    blockSize_ = size;
    rowPointer_ = block + offset;
    width_ = width;
    height_ = height;
    depthCode_ = 7;
    rowSize_ = int(rowSize);
}

// Members change only after every check has passed, so on false the caller has just the block to
// release.
bool DibImage::parseHeader(int* fileHeight) {
    if (blockSize_ < kHeaderBytes) return false;
    const uint32_t pixelOffset = u32At(block_, kPixelOffset);
    const int32_t width = int32_t(u32At(block_, kWidth));
    const int32_t height = int32_t(u32At(block_, kHeight));
    const uint32_t compression = u32At(block_, kCompression);
    // Uncompressed rows, or 32-bit rows described by bit masks (read as stored);
    // run-length and embedded formats are not read.
    if (compression != 0 && compression != 3) return false;
    // INT32_MIN has no positive int form, so it is refused before the height is negated below.
    if (height == INT32_MIN || !sizeAllowed(width, height < 0 ? -int64_t(height) : height) || width < 1 ||
        height == 0)
        return false;
    const int depth = depthCodeFromBitCount(u16At(block_, kBitsPerPixel));
    const int rowSize = computeRowSize(depth, width);
    const int rows = height < 0 ? -height : height;
    // The stored offset counts the magic, so 54 is the smallest that puts the rows after the 52
    // header bytes.
    if (pixelOffset < kHeaderBytes + 2) return false;
    const uint64_t start = uint64_t(pixelOffset) - 2;
    if (start > blockSize_ || uint64_t(rowSize) * uint64_t(rows) > blockSize_ - start) return false;
    rowPointer_ = block_ + start;
    width_ = width;
    height_ = rows;
    depthCode_ = depth;
    rowSize_ = rowSize;
    *fileHeight = height;
    return true;
}

bool DibImage::expandPalette() {
    // The palette follows the info header (whatever its stated size) and ends
    // where the rows begin; every index used must name an entry that is there.
    const uint32_t infoSize = u32At(block_, kInfoSize);
    // The sum is 64-bit, so a huge stated info size fails the next test instead of wrapping to a
    // small start.
    const uint64_t paletteStart = uint64_t(kInfoSize) + std::max<uint32_t>(infoSize, 40);
    const uint64_t rowsStart = uint64_t(rowPointer_ - block_);
    if (paletteStart > rowsStart) return false;
    // With rows at 116 and a palette at 52 there are 64 / 4 = 16 entries. An index is one byte,
    // hence the cap of 256.
    const uint64_t entries = std::min<uint64_t>((rowsStart - paletteStart) / 4, 256);
    const uint8_t* palette = block_ + paletteStart;

    const size_t size = size_t(width_) * size_t(height_) * 4 + kHeaderBytes;
    uint8_t* expanded = new uint8_t[size];
    // Copied first so that header fields writeMemoryHeader does not set keep the file's values.
    std::memcpy(expanded, block_, kHeaderBytes);
    writeMemoryHeader(expanded, size, width_, height_);
    // Rows of 32-bit pixels need no padding, so one running pointer fills them all.
    auto* out = reinterpret_cast<uint32_t*>(expanded + kHeaderBytes);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* row = rowPointer_ + int64_t(y) * rowSize_;
        for (int x = 0; x < width_; ++x) {
            const uint8_t index = row[x];
            // The members still hold the old block at this point, so only the new one is freed.
            if (index >= entries) {
                delete[] expanded;
                return false;
            }
            const uint8_t* entry = palette + index * 4;
            *out++ = 0xFF000000u | uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
        }
    }
    // Freed only now, since the row and palette pointers used above point into it.
    delete[] block_;
    block_ = expanded;
    blockSize_ = size;
    rowPointer_ = expanded + kHeaderBytes;
    depthCode_ = 7;
    rowSize_ = width_ * 4;
    return true;
}

// The previous block is released first, so it is gone even when the stream holds no BMP.
void DibImage::loadBmp(MemoryStream* stream) {
    releaseBlock();
    if (!stream || stream->position() >= stream->size()) return;
    const int64_t start = stream->position();
    uint8_t magic[2] = {};
    if (stream->readBytes(magic, 2) != 2 || magic[0] != 0x42 || magic[1] != 0x4D) return;
    // The block holds the file from its offset 2.
    const int64_t bodySize = stream->size() - start - 2;
    if (bodySize < kHeaderBytes) return;
    block_ = new uint8_t[size_t(bodySize)];
    blockSize_ = size_t(bodySize);
    if (stream->readBytes(block_, bodySize) != bodySize) {
        releaseBlock();
        return;
    }
    int fileHeight = 0;
    if (!parseHeader(&fileHeight)) {
        releaseBlock();
        width_ = height_ = 0;
        return;
    }
    // Bottom-up files have their rows reversed; every block is top row first, and
    // its header says so with a positive height.
    if (fileHeight > 0) {
        // With 5 rows this swaps 0 with 4 and 1 with 3; the middle row stays.
        for (int top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(rowPointer_ + int64_t(top) * rowSize_, rowPointer_ + int64_t(top + 1) * rowSize_,
                             rowPointer_ + int64_t(bottom) * rowSize_);
    } else {
        putU32(block_, kHeight, uint32_t(height_));
    }
    if (depthCode_ == 3 && !expandPalette()) {
        releaseBlock();
        width_ = height_ = 0;
    }
}

PackedDibImage::~PackedDibImage() { delete[] block_; }

bool PackedDibImage::construct(const uint32_t* pixels, int width, int height) {
    delete[] block_;
    block_ = nullptr;
    blockSize_ = 0;
    imageCount_ = 0;
    // Null pixels are accepted only when the image has none to copy.
    if (!sizeAllowed(width, height) || (!pixels && width * height > 0)) return false;
    blockSize_ = size_t(width) * size_t(height) * 4 + DibImage::kHeaderBytes;
    block_ = new uint8_t[blockSize_]();
    writeMemoryHeader(block_, blockSize_, width, height);
    if (pixels) std::memcpy(block_ + DibImage::kHeaderBytes, pixels, size_t(width) * size_t(height) * 4);
    imageCount_ = 1;
    return true;
}

std::unique_ptr<DibImage> PackedDibImage::extractImage(int index) const {
    if (index < 0 || index >= imageCount_ || !block_) return nullptr;
    auto image = std::make_unique<DibImage>();
    // adoptBlock takes ownership, so each extracted image needs its own copy and outlives this
    // object.
    auto* copy = new uint8_t[blockSize_];
    std::memcpy(copy, block_, blockSize_);
    image->adoptBlock(copy, blockSize_);
    return image;
}

std::unique_ptr<DibImage> newDibImage() { return std::make_unique<DibImage>(); }

std::unique_ptr<PackedDibImage> newPackedDibImage(const uint32_t* pixels, int width, int height) {
    auto image = std::make_unique<PackedDibImage>();
    // A refused size still gives an object, with an image count of 0, and not null.
    image->construct(pixels, width, height);
    return image;
}

std::unique_ptr<PackedDibImage> newEmptyPackedDibImage() { return std::make_unique<PackedDibImage>(); }
