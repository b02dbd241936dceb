#include "graphics/textures/font_graphics_hooks.h"

#include "data/font.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"

void installFontGraphicsHooks() {
    FontHooks& h = fontHooks;
    h.registerPageEntry = registerPageEntry;
    h.unregisterPageEntry = unregisterPageEntry;
    h.freeTexture = freeTexture;
    h.createGlyphTexture = createGlyphTexture;
    h.createAtlasTexture = [](int32_t width, int32_t height) {
        return createRenderTargetTexture(width, height, false, false, 4);
    };
    h.texturePixels = [](int32_t id, int32_t* pitch, int32_t* width, int32_t* height) -> uint8_t* {
        DeviceTexture* t = getDeviceTexture(id);
        if (!t || !t->pixels) return nullptr;
        *width = t->width();
        *height = t->height();
        *pitch = t->width() * textureBytesPerPixel(t->formatCode);
        return t->pixels;
    };
    h.updateTextureRegion = [](int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
        updateTextureRegion(getDeviceTexture(id), x, y, width, height);
    };
    h.flushBatch = flushBatch;
    h.maxTextureSize = getMaxTextureSize;
    h.builtInFontTexture = [] {
        DeviceTexture* t = loadEmbeddedTexture(kBuiltInFontTexture);
        return t ? registerDeviceTexture(t, kBuiltInFontSheetWidth, kBuiltInFontSheetHeight) : -1;
    };
}
