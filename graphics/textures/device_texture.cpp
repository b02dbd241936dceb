#include "graphics/textures/device_texture.h"

#include "graphics/device/render_device.h"
#include "host/debug_output.h"
#include "platform/render_api.h"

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

namespace {
constexpr int32_t kStageCount = 8;
platform::RenderTexture* boundTextures[kStageCount] = {};
}  // namespace

int32_t textureSwitchCount = 0;

bool createDeviceTextureObject(DeviceTexture* texture, const uint8_t* pixels, int32_t pitch) {
    platform::RenderDeviceApi* device = renderDevice.device;
    if (!texture || !device) return false;
    releaseDeviceTextureObject(texture);
    platform::RenderTexture* made = nullptr;
    int32_t result = device->createTexture(texture->width(), texture->height(), 1, platform::kFormatA8R8G8B8, &made);
    if (platform::renderFailed(result)) {
        debugOutputStream.print("Creating a texture failed: 0x%08x %s\n", uint32_t(result),
                                platform::renderResultText(result));
        return false;
    }
    if (pixels) made->writePixels(0, 0, texture->width(), texture->height(), pixels, pitch);
    texture->deviceTexture = made;
    return true;
}

void releaseDeviceTextureObject(DeviceTexture* texture) {
    if (!texture || !texture->deviceTexture) return;
    auto* object = static_cast<platform::RenderTexture*>(texture->deviceTexture);
    for (auto& bound : boundTextures)
        if (bound == object) bound = nullptr;
    object->release();
    texture->deviceTexture = nullptr;
}

void bindTexture(int32_t stage, DeviceTexture* texture) {
    platform::RenderDeviceApi* device = renderDevice.device;
    if (!device || stage < 0 || stage >= kStageCount) return;
    auto* object = texture ? static_cast<platform::RenderTexture*>(texture->deviceTexture) : nullptr;
    if (object != boundTextures[stage]) ++textureSwitchCount;
    boundTextures[stage] = object;
    device->setTexture(stage, object);
}

void releaseBoundTextures() {
    for (auto& bound : boundTextures) bound = nullptr;
}
