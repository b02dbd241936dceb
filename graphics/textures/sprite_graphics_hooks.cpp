/*
 * Lets the sprite code in data/ make and free textures, register page entries and query pixel
 * images through spriteGraphicsHooks. Texture work goes straight to the texture table, while the
 * lambdas wrap PixelImage methods.
 */
#include "graphics/textures/sprite_graphics_hooks.h"

#include "data/sprite_table.h"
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
    // An invalid image gives false and leaves width and height unwritten.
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
    // The caller owns the returned image, since release gives up the unique pointer. A bits value
    // other than 24 gives the 32-bit form.
    h.imageAsDib = [](const PixelImage* image, int32_t bits) -> DibImage* {
        return (bits == 24 ? image->toDib24() : image->toDib32()).release();
    };
    h.imagePixels = [](const PixelImage* image) -> const uint32_t* {
        return image->valid() ? image->pixels() : nullptr;
    };
}
