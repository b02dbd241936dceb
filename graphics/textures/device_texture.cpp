#include "graphics/textures/device_texture.h"

namespace {

uint32_t sideBits(int side) {
    if (side < 1) side = 1;
    if (side > DeviceTexture::kMaxSide) side = DeviceTexture::kMaxSide;
    return uint32_t(side - 1);
}

void noPngDecodeStart(DeviceTexture*) {}
void noPngDecoded(DeviceTexture*, int32_t, int, int, size_t, int, uint8_t* const*) {}

}  // namespace

void DeviceTexture::setWidth(int width) { packedSize = (packedSize & ~0x1FFFu) | sideBits(width); }

void DeviceTexture::setHeight(int height) {
    packedSize = (packedSize & ~(0x1FFFu << 13)) | (sideBits(height) << 13);
}

int32_t textureScaleFactor = 1;
PngDecodeStartHook pngDecodeStartHook = noPngDecodeStart;
PngDecodedHook pngDecodedHook = noPngDecoded;
