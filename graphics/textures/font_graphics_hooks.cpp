/*
 * Connects font code to the texture table and glyph atlas by filling the shared fontHooks table,
 * so installFontGraphicsHooks has to run before a font uses these callbacks.
 */
#include "graphics/textures/font_graphics_hooks.h"

#include "data/font.h"
#include "graphics/draw2d/glyph_atlas.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"

void installFontGraphicsHooks() {
    FontHooks& h = fontHooks;
    h.registerPageEntry = registerPageEntry;
    h.unregisterPageEntry = unregisterPageEntry;
    h.freeTexture = freeTexture;
    h.createGlyphTexture = createGlyphTexture;
    h.createGlyphAtlas = createFontGlyphAtlas;
    h.placeGlyph = placeFontGlyph;
    h.releaseGlyphAtlas = releaseFontGlyphAtlas;
    h.builtInFontTexture = [] {
        DeviceTexture* t = loadEmbeddedTexture(kBuiltInFontTexture);
        // A texture that failed to load is not registered; -1 is returned instead.
        return t ? registerDeviceTexture(t, kBuiltInFontSheetWidth, kBuiltInFontSheetHeight) : -1;
    };
}
