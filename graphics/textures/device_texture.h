#pragma once
// One texture of the render device: its format, its packed size and the payload
// it is made from. This is the part the image decoders fill; the device objects,
// the pixel copy and the list of all textures join it with the device layer.
#include <cstddef>
#include <cstdint>

struct DeviceTexture {
    // Sizes the packed size can hold: 1 to 8192 pixels a side.
    static constexpr int kMaxSide = 8192;

    int32_t formatCode = 0;   // a texture format code (6: 32-bit A8R8G8B8)
    uint32_t packedSize = 0;  // bits 0-12 width - 1, 13-25 height - 1, 26-31 levels - 1
    uint32_t flags = 0;
    void* deviceTexture = nullptr;   // the device layer's texture object, null until made
    const uint8_t* payload = nullptr;  // the file the texture is made from (not owned)
    uint32_t payloadSize = 0;

    // Sizes in pixels (1..8192); values outside that range are clamped.
    void setWidth(int width);
    void setHeight(int height);
    int width() const { return int(packedSize & 0x1FFF) + 1; }
    int height() const { return int((packedSize >> 13) & 0x1FFF) + 1; }
    void setFormatCode(int32_t code) { formatCode = code; }
};

// Divides the sizes of textures made from image files (a draw built-in sets it; 1 by default).
extern int32_t textureScaleFactor;

// Called by the PNG texture decoder before it starts and once all rows are decoded
// (rows of rowBytes bytes, 4 bytes a pixel in blue, green, red, alpha order). The
// device layer sets them to upload the pixels; by default they do nothing.
using PngDecodeStartHook = void (*)(DeviceTexture* texture);
using PngDecodedHook = void (*)(DeviceTexture* texture, int32_t formatCode, int width, int height,
                                size_t rowBytes, int bitDepth, uint8_t* const* rows);
extern PngDecodeStartHook pngDecodeStartHook;
extern PngDecodedHook pngDecodedHook;

// The device side, in least form until the texture Parts land: the device
// object made from A8R8G8B8 pixels (blue, green, red, alpha bytes, rows
// top-down), its release, and binding a texture to a stage for drawing.
bool createDeviceTextureObject(DeviceTexture* texture, const uint8_t* pixels, int32_t pitch);
void releaseDeviceTextureObject(DeviceTexture* texture);
void bindTexture(int32_t stage, DeviceTexture* texture);
// Forgets the textures bound to the stages (the device is going away).
void releaseBoundTextures();
// Binds of a texture other than the one bound (the overlay shows it).
extern int32_t textureSwitchCount;
