#pragma once
// The device-independent bitmap: one owned block laid out like a BMP file
// without its two-byte magic, with the decoded header values and a row pointer.
//
// Block layout (little-endian, offsets from the block start, which is offset 2 of
// the BMP file): 0 file size, 4 reserved, 8 pixel offset, 12 the 40-byte info
// header (size, width, height, planes, bits per pixel, compression, ...), 52 the
// palette of 8-bit files, then the pixel rows. A block read from a file keeps the
// file's pixel offset (rows at pixel offset - 2); a block made in memory stores 52
// and its rows begin at 52. Rows are padded to multiples of 4 bytes and kept top
// row first in memory whatever the file's order.
#include <cstddef>
#include <cstdint>
#include <memory>

class MemoryStream;

class DibImageBase {
public:
    virtual ~DibImageBase() = default;
};

// Depth codes: 1 bit → 1, 4 → 2, 8 → 3, 15 → 4, 16 → 5, 24 → 6, anything else → 7 (32 bits).
int depthCodeFromBitCount(int bitsPerPixel);

class DibImage : public DibImageBase {
public:
    static constexpr int kHeaderBytes = 52;

    DibImage() = default;
    ~DibImage() override;
    DibImage(const DibImage&) = delete;
    DibImage& operator=(const DibImage&) = delete;

    // Reads a BMP file from the stream's position. The image stays empty when the
    // magic is wrong, the file is compressed (RLE), or its pixel offset, rows or
    // palette do not lie inside the data. A negative height means top-down rows.
    // 8-bit images are expanded to 32 bits through their palette.
    virtual void loadBmp(MemoryStream* stream);
    virtual void setWidth(int width);
    virtual int width() const { return width_; }
    virtual void setHeight(int height);
    virtual int height() const { return height_; }
    virtual void setDepthCode(int code);
    virtual int depthCode() const { return depthCode_; }
    // Creates a zeroed block of rowSize × height + 52 bytes on first use; returns
    // the first row, with the address of row n (null outside the image) and the
    // row size. Null when the image is too large to hold.
    virtual uint8_t* lockRows(int row, uint8_t** rowAddress, int* rowSize);
    virtual void unlockRows() {}
    // A copy of the other image: its block, sizes and depth.
    virtual void assignFrom(const DibImage& other);
    virtual void releaseBlock();
    virtual bool needsNormalising() const { return false; }
    // Takes over an in-memory 32-bit block (allocated with new[]) of size bytes;
    // a block whose header does not fit its size is freed and the image left empty.
    virtual void adoptBlock(uint8_t* block, size_t size);

    uint8_t* block() const { return block_; }
    size_t blockSize() const { return blockSize_; }
    uint8_t* rowPointer() const { return rowPointer_; }
    int rowSize() const { return rowSize_; }
    int32_t changeCount() const { return changeCount_; }

    // Bytes a row of the depth code takes, padded to a multiple of 4.
    static int computeRowSize(int depthCode, int width);

private:
    bool parseHeader(int* fileHeight);
    bool expandPalette();

    uint8_t* block_ = nullptr;
    uint8_t* rowPointer_ = nullptr;
    size_t blockSize_ = 0;
    int depthCode_ = 7;
    int width_ = 0;
    int height_ = 0;
    int rowSize_ = 0;
    int32_t changeCount_ = -1;
};

class PackedDibImageBase {
public:
    virtual ~PackedDibImageBase() = default;
};

// A 32-bit pixel array in the in-memory block layout, handing out DibImage copies.
class PackedDibImage : public PackedDibImageBase {
public:
    PackedDibImage() = default;
    ~PackedDibImage() override;
    PackedDibImage(const PackedDibImage&) = delete;
    PackedDibImage& operator=(const PackedDibImage&) = delete;

    // Copies width × height 32-bit pixels after a 52-byte header; false (empty)
    // for sizes that are negative or too large.
    bool construct(const uint32_t* pixels, int width, int height);
    // A new image over a copy of the block for an index below the image count, else null.
    std::unique_ptr<DibImage> extractImage(int index) const;
    int imageCount() const { return imageCount_; }

private:
    uint8_t* block_ = nullptr;
    size_t blockSize_ = 0;
    int32_t imageCount_ = 0;
};

std::unique_ptr<DibImage> newDibImage();
std::unique_ptr<PackedDibImage> newPackedDibImage(const uint32_t* pixels, int width, int height);
std::unique_ptr<PackedDibImage> newEmptyPackedDibImage();
