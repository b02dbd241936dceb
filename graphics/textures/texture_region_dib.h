#pragma once
// A texture region read back as a DIB, for code that works with pixel images
// (whose own PixelBlock type keeps them from including pixel_readback.h).
#include <cstdint>
#include <memory>

struct DeviceTexture;
class DibImage;

// readTextureRegion as a new 32-bit image of w x h (pixels outside the texture
// zero); null when the read fails.
std::unique_ptr<DibImage> readTextureRegionAsDib(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
