/*
 * Each function turns a background drawing request into one call on a textured-quad drawer, for a
 * page entry when the background has one and for its own texture otherwise. All of them go through
 * drawWith, so that choice is made in one place and both drawers of a pair get the same arguments.
 * Degrees become radians here, and a stretch to a size becomes a pair of scale factors. Nothing is
 * kept between calls.
 */
#include "graphics/draw2d/background_drawing.h"

#include <numbers>

#include "data/background.h"
#include "graphics/draw2d/textured_quads.h"

namespace {

float toRadians(float degrees) { return float(double(degrees) * std::numbers::pi / 180.0); }

// Hands the background to the page-entry drawer or the texture drawer.
template <typename EntryDrawer, typename TextureDrawer, typename... Args>
void drawWith(const Background& b, EntryDrawer entryDrawer, TextureDrawer textureDrawer, Args... args) {
    // The page entry wins when both are set. The two drawers of a pair must accept the same
    // argument list, because args is passed unchanged to either.
    if (b.pageEntry) entryDrawer(b.pageEntry, args...);
    else textureDrawer(b.texture, args...);
}

}  // namespace

void drawBackgroundAt(const Background& b, float x, float y) { drawWith(b, drawPageEntry, drawTexture, x, y); }

void drawBackgroundTransformed(const Background& b, float x, float y, float xscale, float yscale, float angle,
                               uint32_t colour, float alpha) {
    drawWith(b, drawPageEntryTransformed, drawTextureTransformed, 0.0f, 0.0f, x, y, xscale, yscale, toRadians(angle),
             colour, alpha);
}

void drawBackgroundStretched(const Background& b, float x, float y, float w, float h, uint32_t colour, float alpha) {
    // Written as !(w > 0) so that NaN is refused too. The background's own size must be positive
    // because it divides below: a width of 64 stretched to 160 gives a scale of 2.5.
    if (!(w > 0) || !(h > 0) || b.width <= 0 || b.height <= 0) return;
    drawWith(b, drawPageEntryTransformed, drawTextureTransformed, 0.0f, 0.0f, x, y, w / float(b.width),
             h / float(b.height), 0.0f, colour, alpha);
}

void drawBackgroundPart(const Background& b, float left, float top, float w, float h, float x, float y, float xscale,
                        float yscale, uint32_t colour, float alpha) {
    drawWith(b, drawPageEntryPart, drawTexturePart, left, top, w, h, x, y, xscale, yscale, 0.0f, colour, alpha);
}

void drawBackgroundGeneral(const Background& b, float left, float top, float w, float h, float x, float y, float xscale,
                           float yscale, float angle, uint32_t colour1, uint32_t colour2, uint32_t colour3,
                           uint32_t colour4, float alpha) {
    drawWith(b, drawPageEntryGeneral, drawTextureGeneral, left, top, w, h, x, y, xscale, yscale, toRadians(angle),
             colour1, colour2, colour3, colour4, alpha);
}

void drawBackgroundTiled(const Background& b, float x, float y, float xscale, float yscale, bool tileHorizontally,
                         bool tileVertically, float left, float top, float w, float h, uint32_t colour, float alpha) {
    drawWith(b, drawPageEntryTiled, drawTextureTiled, 0.0f, 0.0f, x, y, xscale, yscale, tileHorizontally,
             tileVertically, left, top, w, h, colour, alpha);
}
