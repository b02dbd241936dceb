/*
 * Copies whole surfaces between the device and plain byte buffers for the buffer code. Both
 * directions look up the surface's texture and its size first, and give up with false when the
 * device, the surface or a positive size is lacking.
 */
#include "graphics/textures/buffer_surface_hooks.h"

#include <cstring>

#include "graphics/device/render_device.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "io/buffer_hooks.h"

namespace {

DeviceTexture* surfaceTexture(int32_t id) {
    if (!renderDevice.device || !surfaceExists(id)) return nullptr;
    return getDeviceTexture(getSurfaceTexture(id));
}

bool surfaceSize(int32_t id, int32_t* width, int32_t* height) {
    if (!surfaceExists(id)) return false;
    *width = getSurfaceWidth(id);
    *height = getSurfaceHeight(id);
    // An empty surface fails here, though its sizes have already been written out.
    return *width > 0 && *height > 0;
}

bool readSurfacePixels(int32_t id, uint8_t* out) {
    int32_t w = 0, h = 0;
    DeviceTexture* texture = surfaceTexture(id);
    if (!texture || !surfaceSize(id, &w, &h)) return false;
    PixelBlock block = readTextureRegion(texture, 0, 0, w, h);
    if (!block) return false;
    // The caller's memory must hold four bytes a pixel in unpadded rows: a 16 x 8 surface takes
    // 512.
    std::memcpy(out, block.get(), size_t(w) * size_t(h) * 4);
    return true;
}

bool writeSurfacePixels(int32_t id, const uint8_t* pixels) {
    int32_t w = 0, h = 0;
    DeviceTexture* texture = surfaceTexture(id);
    if (!texture || !surfaceSize(id, &w, &h)) return false;
    writeTextureRegion(pixels, texture, 0, 0, w, h);
    return true;
}

}  // namespace

void installBufferSurfaceHooks() {
    BufferDeviceHooks& h = bufferDeviceHooks;
    h.surfaceExists = surfaceExists;
    h.surfaceSize = surfaceSize;
    h.readSurfacePixels = readSurfacePixels;
    h.writeSurfacePixels = writeSurfacePixels;
}
