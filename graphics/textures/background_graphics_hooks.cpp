/*
 * Lets the background code in data/ decode, build and read back images without handling the
 * graphics side itself. Encoded bytes become a DIB through decodeToDib, imageFromDib turns that
 * into a pixel image, and the other image hooks build one from a colour, a gradient, a copy or a
 * texture page. Results are raw pointers that the caller owns, with null for failure; a DIB goes
 * back through deleteDib.
 */
#include "graphics/textures/background_graphics_hooks.h"

#include "base/tracking_allocator.h"
#include "data/background.h"
#include "data/texture_pages.h"
#include "graphics/images/dib_image.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_region_dib.h"
#include "graphics/textures/texture_table.h"

namespace {

// The decoded pixels as a new 32-bit DIB; null when they are not there.
DibImage* dibOfPixels(const uint32_t* pixels, int width, int height) {
    if (!pixels) return nullptr;
    std::unique_ptr<PackedDibImage> packed = newPackedDibImage(pixels, width, height);
    // The packed image dies on return, so the extracted DIB is released from its owner and handed
    // to the caller.
    return packed->extractImage(0).release();
}

// Format 2 is read as PNG, 0 as JPEG and any other value as GIF.
DibImage* decodeToDib(int32_t format, const uint8_t* bytes, size_t size) {
    ImageNameScope kept(nullptr, ImageKept::RunTimeImage);
    int width = 0, height = 0;
    if (format == 2) {
        const uint32_t* pixels = decodePngCached(bytes, size, &width, &height, false);
        DibImage* dib = dibOfPixels(pixels, width, height);
        // The PNG pixels sit in the decoder's cache, so they are let go only after the DIB is
        // made, and are not freed here as the JPEG and GIF buffers are.
        releaseCachedPng();
        return dib;
    }
    uint32_t* pixels = format == 0 ? decodeJpeg(bytes, size, &width, &height) : decodeGif(bytes, size, &width, &height);
    DibImage* dib = dibOfPixels(pixels, width, height);
    if (pixels) TrackingAllocator::free(pixels);
    return dib;
}

// A new image, or null when it came out invalid.
PixelImage* keepValid(PixelImage* image) {
    // Takes over the image: an invalid one is deleted here, so callers must use only the returned
    // pointer.
    if (image->valid()) return image;
    delete image;
    return nullptr;
}

// The entry's source rectangle read back from its page texture as an image of
// its own, alpha kept; null when the page or the read-back fails.
PixelImage* readPageEntryImage(const TexturePageEntry* entry) {
    const int32_t id = entry->texture();
    if (!textureExists(id)) return nullptr;
    // The page is preloaded before its device texture is asked for.
    preloadTexture(id);
    std::unique_ptr<DibImage> dib = readTextureRegionAsDib(getDeviceTexture(id), entry->sourceX(), entry->sourceY(),
                                                           entry->sourceWidth(), entry->sourceHeight());
    if (!dib) return nullptr;
    auto* image = new PixelImage();
    image->constructFromDib(*dib, false, false);
    return keepValid(image);
}

}  // namespace

void installBackgroundGraphicsHooks() {
    BackgroundImageHooks& h = backgroundImageHooks;
    h.decodeToDib = decodeToDib;
    h.deleteDib = [](DibImage* dib) { delete dib; };
    h.dibSize = [](const DibImage* dib, int32_t* width, int32_t* height) {
        // Without a pixel block the outputs stay untouched.
        if (!dib->block()) return false;
        *width = dib->width();
        *height = dib->height();
        return true;
    };
    h.imageFromDib = [](const DibImage* dib, bool conversion, bool removeBack, bool smooth) {
        auto* image = new PixelImage();
        if (conversion) image->constructFromDib(*dib, removeBack, smooth);
        else image->constructFromAnyDib(*dib, removeBack, smooth);
        return keepValid(image);
    };
    h.filledImage = [](int32_t width, int32_t height, uint32_t colour) {
        auto* image = new PixelImage();
        image->constructFilled(width, height, colour);
        return keepValid(image);
    };
    h.gradientImage = [](int32_t width, int32_t height, uint32_t colour1, uint32_t colour2, int32_t kind) {
        auto* image = new PixelImage();
        image->constructGradient(width, height, colour1, colour2, kind);
        return keepValid(image);
    };
    h.copyImage = [](const PixelImage* source) {
        auto* image = new PixelImage();
        image->constructCopy(*source);
        return keepValid(image);
    };
    h.setAlphaFromMask = [](PixelImage* image, const PixelImage* mask) { image->setAlphaFromMask(*mask); };
    h.readPageEntryImage = readPageEntryImage;
    h.maxTextureSize = getMaxTextureSize;
}
