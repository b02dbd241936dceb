#include "graphics/textures/sprite_graphics_hooks.h"

#include "data/sprite_table.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/texture_table.h"

void installSpriteGraphicsHooks() {
    SpriteGraphicsHooks& h = spriteGraphicsHooks;
    h.createTextureFromPixelImage = createTextureFromPixelImage;
    h.freeTexture = freeTexture;
    h.preloadTexture = preloadTexture;
    h.registerPageEntry = registerPageEntry;
    h.unregisterPageEntry = unregisterPageEntry;
    h.deleteImage = [](PixelImage* image) { delete image; };
    h.imageSize = [](const PixelImage* image, int32_t* width, int32_t* height) {
        if (!image->valid()) return false;
        *width = image->width();
        *height = image->height();
        return true;
    };
    h.opaqueBounds = [](const PixelImage* image, int32_t* rect) {
        PixelRect r = image->computeOpaqueBounds();
        rect[0] = r.left;
        rect[1] = r.top;
        rect[2] = r.right;
        rect[3] = r.bottom;
    };
    h.imageAsDib = [](const PixelImage* image, int32_t bits) -> DibImage* {
        return (bits == 24 ? image->toDib24() : image->toDib32()).release();
    };
    h.imagePixels = [](const PixelImage* image) -> const uint32_t* { return image->valid() ? image->pixels() : nullptr; };
    h.cullRectangle = [](int32_t* rect) {
        updateCullRectangle();
        const IntRect& c = graphicsState.cullRectangle;
        rect[0] = c.left;
        rect[1] = c.top;
        rect[2] = c.right;
        rect[3] = c.bottom;
    };
    h.mode3D = isMode3D;
    h.drawTexture = drawTexture;
    h.drawTextureTransformed = drawTextureTransformed;
    h.drawTexturePart = drawTexturePart;
    h.drawTextureGeneral = drawTextureGeneral;
    h.drawTextureTiled = drawTextureTiled;
    h.drawPageEntry = drawPageEntry;
    h.drawPageEntryTransformed = drawPageEntryTransformed;
    h.drawPageEntryPart = drawPageEntryPart;
    h.drawPageEntryGeneral = drawPageEntryGeneral;
    h.drawPageEntryTiled = drawPageEntryTiled;
    h.drawPageEntryQuad = drawPageEntryQuad;
}
