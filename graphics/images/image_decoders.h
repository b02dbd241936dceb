#pragma once
// Decoders of JPEG, GIF and PNG files held in memory, over libjpeg (6b API),
// giflib 5 and libpng 1.6, and a 2 x 2 box scaler.
//
// Every decoder gives width x height 32-bit pixels 0xAARRGGBB (bytes blue, green,
// red, alpha), row-major, top row first. A broken or hostile file gives null (PNG:
// also sizes -1), never a crash or a read outside the data. Sizes from a file's
// header are checked before anything is allocated: each side at least 1 and at
// most kMaxImagePixels pixels in all.
#include <cstddef>
#include <cstdint>

#include "data/image_budget.h"

struct DeviceTexture;
struct png_struct_def;
struct png_info_def;

constexpr int64_t kMaxImagePixels = int64_t(1) << 26;

// What a decoded image is kept as, which decides what it costs in memory.
enum class ImageKept : uint8_t {
    Texture,       // a texture of the data file: its device texture (one level)
    RunTimeImage,  // a sprite or background added at run time: its frame pixels, the
                   // texture's pixel copy and the device texture
};

// The running total of image memory (data/image_budget.h): decodes add to it,
// and a run-time sprite or background gives back what its image cost when the
// image is freed. An image whose cost would pass the options' imageMemoryBudget
// is refused with an error naming it.

// What an image of width x height costs in all: its decode buffer and what it
// is kept as (a device texture's sides rounded up as the device makes them).
int64_t imageMemoryCost(int64_t width, int64_t height, ImageKept kept);

// Names the image the decoders work on in their refusals (a texture, a file)
// and says what it is kept as, for the scope's life; a null name keeps the name
// in force. Without a scope they say "an image" and charge it as a texture.
struct ImageNameScope {
    explicit ImageNameScope(const char* name, ImageKept kept = ImageKept::Texture);
    ~ImageNameScope();
    ImageNameScope(const ImageNameScope&) = delete;
    ImageNameScope& operator=(const ImageNameScope&) = delete;
    const char* saved;
    ImageKept savedKept;
};

// Whether an image of width x height, as its header gives it, may be decoded:
// each side within the device's texture limit and, when charge is set, its
// memory cost within what is left of the budget (then taken from it). Read
// before anything is decoded or allocated; a refusal prints an error naming the
// image.
bool admitImageSize(int64_t width, int64_t height, bool charge);

// JPEG and GIF: pixels from the tracked allocator, owned by the caller (free them
// with TrackingAllocator::free), or null.
uint32_t* decodeJpeg(const uint8_t* data, size_t length, int* width, int* height);
uint32_t* decodeGif(const uint8_t* data, size_t length, int* width, int* height);

// The process-wide PNG decode state: at most one exists, from a PNG entry point
// to releaseCachedPng.
struct PngDecodeRecord {
    uint8_t failed = 0;
    const uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t width = 0;
    int32_t height = 0;
    png_struct_def* png = nullptr;
    png_info_def* info = nullptr;
    png_info_def* endInfo = nullptr;
    uint8_t* pixels = nullptr;  // rows of rowBytes bytes
    uint8_t** rows = nullptr;
    // Not in the library's structures: the reader's position, the output row size,
    // the caller's block (not owned) and its size.
    size_t position = 0;
    size_t rowBytes = 0;
    int bitDepth = 0;
    bool pixelsOwned = true;
    size_t pixelCapacity = 0;

    // Signature, library structures and the header, with the output transforms set.
    bool readHeader();
    // readHeader, then every row into pixels (allocated unless the caller gave a block).
    bool decode();
    ~PngDecodeRecord();
};

// Decodes into the process-wide record; the pixels belong to it and stay valid
// until releaseCachedPng. While a record exists, further calls return its pixels
// and sizes without decoding. Null and sizes -1 on failure. With reduce set the
// pixels are halved once per factor of two of textureScaleFactor.
uint32_t* decodePngCached(const uint8_t* data, size_t length, int* width, int* height, bool reduce);
// As decodePngCached into the caller's block of capacity bytes; fails when the
// image does not fit.
uint32_t* decodePngCachedInto(const uint8_t* data, size_t length, int* width, int* height, uint32_t* pixels,
                              size_t capacity, bool reduce);
void releaseCachedPng();
// Width and height from the header only (divided by textureScaleFactor when scale
// is set); false and sizes -1 on failure.
bool readPngSizeScaled(const uint8_t* data, size_t length, int* width, int* height, bool scale);

// The PNG payload of a texture: both set its size and format code 6. decodePng
// also decodes every row and hands them to pngDecodedHook; it returns the
// texture's device object as an integer, or -1 (with a logged line) on failure.
intptr_t decodePng(DeviceTexture* texture);
bool readTexturePngHeader(DeviceTexture* texture);

// 2 x 2 box scaling with 16.16 fixed-point steps; the second sample of each pair
// is clamped to the source. Source and destination may be one block when halving.
void boxScale32(int newWidth, int newHeight, uint32_t* destination, int sourceWidth, int sourceHeight,
                const uint32_t* source);
void boxScale24(int newWidth, int newHeight, uint8_t* destination, int sourceWidth, int sourceHeight,
                const uint8_t* source);
int absoluteValue(int x);
