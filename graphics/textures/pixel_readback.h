#pragma once
// Pixel read-back and region copies: the current colour target (the back
// buffer, or the surface bound as target 0) or any device texture read into a
// block of 32-bit pixels, a block written into a texture region, and a region
// copied between two textures on the device. Every operation draws the
// pending batch first so that what it reads includes everything drawn.
//
// A pixel block is w x h pixels, rows of exactly w x 4 bytes, top row first,
// each pixel blue, green, red, alpha in memory (0xAARRGGBB little-endian).
#include <cstddef>
#include <cstdint>
#include <memory>

struct DeviceTexture;
class DibImage;

using PixelBlock = std::unique_ptr<uint8_t[]>;

// The largest block handed out (1 GiB); bigger ones are refused as if they
// could not be allocated.
constexpr uint64_t kMaxPixelBlockBytes = uint64_t(1) << 30;
// A zeroed w x h block, or null when the size is not positive, passes the
// limit or cannot be allocated. The size is counted in 64 bits.
PixelBlock allocatePixelBlock(int32_t w, int32_t h);

// A region of the current colour target, clipped to targetWidth x targetHeight
// and to the target itself. A region starting left of or above 0 keeps its
// right and bottom edges (the size shrinks by what lay outside). w and h
// return the size copied; null when nothing is left or the device fails.
PixelBlock grabRenderTargetRegion(int32_t targetWidth, int32_t targetHeight, int32_t x, int32_t y, int32_t& w,
                                  int32_t& h);

// A w x h block of the texture from (x, y) (negative coordinates become 0);
// pixels outside the texture are zero. Null for an empty size, a region
// wholly outside, or a device failure.
PixelBlock readTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
PixelBlock readTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);

// Writes the part of a w x h block that fits the texture at (x, y) (negative
// coordinates become 0).
void writeTextureRegion(const uint8_t* pixels, DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);

// Copies w x h pixels from (sx, sy) of the source to (dx, dy) of the
// destination; both rectangles are clipped to their textures, a negative
// corner on either side moving the other.
void copyTextureRegion(DeviceTexture* destination, int32_t dx, int32_t dy, DeviceTexture* source, int32_t sx,
                       int32_t sy, int32_t w, int32_t h);

// A 32-bit image of a region of the visible area; null when the region is
// empty. The image comes back (without pixels) even when the read fails.
std::unique_ptr<DibImage> grabScreenRegionAsDib(int32_t x, int32_t y, int32_t w, int32_t h);
std::unique_ptr<DibImage> grabScreenAsDib();

// The engine colour 0x00BBGGRR of one pixel of the current target, its alpha
// in the top byte; 0 when it cannot be read.
uint32_t getScreenPixel(int32_t x, int32_t y);
