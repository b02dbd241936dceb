/*
 * Moves pixels between memory and the device along two routes: managed 32-bit textures are locked
 * in place, while other textures and the current colour target pass through a temporary lockable
 * target by stretchRect. The reading and writing functions flush the batch, create deferred device
 * objects where needed, clip the region and then copy row by row. The image and single-pixel
 * functions build on grabRenderTargetRegion and readTextureRegion, while copyTextureRegion stays
 * on the device and goes from surface to surface.
 */
#include "graphics/textures/pixel_readback.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/images/dib_image.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_region_dib.h"
#include "platform/render_api.h"

using platform::LockedRect;
using platform::RenderRect;
using platform::RenderSurface;
using platform::renderFailed;

namespace {

platform::RenderDeviceApi* device() { return renderDevice.device; }

// Lockable targets are made in multiples of 8 a side.
int32_t roundUp8(int32_t n) { return int32_t((int64_t(n) + 7) & ~int64_t(7)); }

// Only 32-bit textures are locked directly; others go through a target, whose
// copy converts them to 32 bits.
bool lockableDirectly(const DeviceTexture* t) {
    // A texture outside the managed pool, or one with no device texture yet, is refused before its
    // format is asked for.
    if (!(t->flags & DeviceTexture::kManagedPool) || !t->texture()) return false;
    int32_t format = t->texture()->format();
    return format == platform::kFormatA8R8G8B8 || format == platform::kFormatX8R8G8B8;
}

// cw x ch pixels of a colour surface from (x, y), through a lockable 32-bit
// target, into rows of out that lie stride bytes apart.
bool readSurfaceRegion(RenderSurface* source, int32_t x, int32_t y, int32_t cw, int32_t ch, uint8_t* out,
                       size_t stride) {
    // The staging target may be larger than the region: 13 x 5 pixels get a 16 x 8 target, of
    // which the top left 13 x 5 are used.
    RenderSurface* staging = nullptr;
    if (renderFailed(device()->createRenderTarget(roundUp8(cw), roundUp8(ch), platform::kFormatA8R8G8B8, 0, true,
                                                  &staging)))
        return false;
    // Both rectangles have the same size, so the linear stretch copies pixel for pixel without
    // scaling.
    RenderRect from{x, y, x + cw, y + ch}, to{0, 0, cw, ch};
    bool ok = !renderFailed(device()->stretchRect(source, &from, staging, &to, platform::kStretchLinear));
    LockedRect locked;
    if (ok && !renderFailed(staging->lockRect(locked, &to, platform::kLockReadOnly))) {
        // Rows are copied one at a time because the locked pitch can be wider than cw x 4 bytes
        // and the output has its own stride.
        for (int32_t row = 0; row < ch; ++row)
            std::memcpy(out + size_t(row) * stride, locked.bits + size_t(row) * size_t(locked.pitch), size_t(cw) * 4);
        staging->unlockRect();
    } else {
        ok = false;
    }
    // Reached on success and failure alike once the target exists, so the staging surface does not
    // leak.
    staging->release();
    return ok;
}

// The clipped extent of a region of length n from start in a side of size
// side; 0 when nothing of it lies inside.
int32_t clippedExtent(int32_t start, int32_t n, int32_t side) {
    // With side 100, start 90 and n 20 the result is 10; start 120 gives -20, which clamps to 0.
    // The upper bound is held at 0 for a negative n because std::clamp needs its bounds in order.
    // The subtraction is done in 64 bits so that extreme starts cannot overflow.
    return int32_t(std::clamp<int64_t>(std::min<int64_t>(n, int64_t(side) - start), 0, n < 0 ? 0 : n));
}

}  // namespace

PixelBlock allocatePixelBlock(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return nullptr;
    // Two positive 32-bit sides times 4 still fit in 64 unsigned bits, so the limit check below
    // sees the true size.
    uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    if (bytes > kMaxPixelBlockBytes) return nullptr;
    // The trailing parentheses zero the block, which readTextureRegion relies on for pixels
    // outside the texture; nothrow turns a failed allocation into null.
    return PixelBlock(new (std::nothrow) uint8_t[size_t(bytes)]());
}

PixelBlock grabRenderTargetRegion(int32_t targetWidth, int32_t targetHeight, int32_t x, int32_t y, int32_t& w,
                                  int32_t& h) {
    flushBatch();
    int64_t left = x, top = y, width = w, height = h;
    // The sizes are both input and output. They are zeroed up front so that each early return
    // reports nothing copied, and are set again once the read has succeeded.
    w = h = 0;
    // A region starting outside keeps its far edges.
    if (left < 0) {
        // For x = -10 and w = 50 the width becomes 40 from column 0, so the right edge stays at
        // 40.
        width += left;
        left = 0;
    }
    if (top < 0) {
        height += top;
        top = 0;
    }
    width = std::min(width, int64_t(targetWidth) - left);
    height = std::min(height, int64_t(targetHeight) - top);
    if (width <= 0 || height <= 0 || !device()) return nullptr;

    // The surface bound as target 0, else the back buffer.
    RenderSurface* source = nullptr;
    if (DeviceTexture* target = boundTargetTextures[0]) {
        // In deferred mode the bound record may not have its surface yet, so it is made before
        // colourSurface is read.
        if (deferredTextureCreation) ensureDeviceTexture(target);
        source = target->colourSurface;
        // The extra reference matches the one getBackBuffer hands over, so the single release
        // below serves both cases.
        if (source) source->addRef();
    } else if (renderFailed(device()->getBackBuffer(&source))) {
        source = nullptr;
    }
    if (!source) return nullptr;
    // The caller's target size need not match the surface, so the region is clipped again to the
    // real one before it reaches stretchRect.
    width = std::min(width, int64_t(source->width()) - left);
    height = std::min(height, int64_t(source->height()) - top);
    PixelBlock block;
    if (width > 0 && height > 0) block = allocatePixelBlock(int32_t(width), int32_t(height));
    if (block && !readSurfaceRegion(source, int32_t(left), int32_t(top), int32_t(width), int32_t(height), block.get(),
                                    size_t(width) * 4))
        block.reset();
    source->release();
    if (block) {
        w = int32_t(width);
        h = int32_t(height);
    }
    return block;
}

// Unlike grabRenderTargetRegion, a negative corner moves to 0 without shrinking the size: x = -10
// and w = 50 reads columns 0 to 49. The block keeps the requested w x h even when less is read.
PixelBlock readTextureRegion(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    flushBatch();
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (!texture || w <= 0 || h <= 0 || !device()) return nullptr;
    if (deferredTextureCreation) ensureDeviceTexture(texture);
    if (!texture->texture()) return nullptr;
    // For a texture 128 wide, x = 100 and w = 50 give cw = 28; the other 22 columns of each row
    // remain zero.
    int32_t cw = clippedExtent(x, w, texture->width()), ch = clippedExtent(y, h, texture->height());
    if (cw <= 0 || ch <= 0) return nullptr;
    PixelBlock block = allocatePixelBlock(w, h);
    if (!block) return nullptr;
    // The stride follows the requested width, not the clipped one, so that rows stay w x 4 bytes
    // apart for the caller.
    const size_t stride = size_t(w) * 4;
    if (lockableDirectly(texture)) {
        RenderRect rect{x, y, x + cw, y + ch};
        LockedRect locked;
        // Returning here also frees the block, since the unique pointer owns it.
        if (renderFailed(texture->texture()->lockRect(0, locked, &rect, platform::kLockReadOnly))) return nullptr;
        for (int32_t row = 0; row < ch; ++row)
            std::memcpy(block.get() + size_t(row) * stride, locked.bits + size_t(row) * size_t(locked.pitch),
                        size_t(cw) * 4);
        texture->texture()->unlockRect(0);
        return block;
    }
    // Only the clipped part is staged and copied, so outside the texture the
    // block stays zero as it does for a texture locked directly.
    if (!texture->colourSurface || !readSurfaceRegion(texture->colourSurface, x, y, cw, ch, block.get(), stride))
        return nullptr;
    return block;
}

PixelBlock readTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    return readTextureRegion(texture, x, y, w, h);
}

std::unique_ptr<DibImage> readTextureRegionAsDib(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    PixelBlock block = readTextureRegion(texture, x, y, w, h);
    if (!block) return nullptr;
    std::unique_ptr<DibImage> image = newDibImage();
    image->setDepthCode(7);
    image->setWidth(w);
    image->setHeight(h);
    int rowSize = 0;
    uint8_t* rows = image->lockRows(0, nullptr, &rowSize);
    if (!rows) return nullptr;
    // Image rows lie rowSize bytes apart and block rows w x 4, so the two are stepped separately.
    for (int32_t row = 0; row < h; ++row)
        std::memcpy(rows + size_t(row) * size_t(rowSize), block.get() + size_t(row) * size_t(w) * 4, size_t(w) * 4);
    image->unlockRows();
    return image;
}

// Works as readTextureRegion in reverse, with the same clipping. The source rows are always w x 4
// bytes apart, and whatever falls past the right or bottom edge is skipped. Failures return
// silently.
void writeTextureRegion(const uint8_t* pixels, DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    flushBatch();
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (!pixels || !texture || w < 1 || h < 1 || !device()) return;
    if (deferredTextureCreation) ensureDeviceTexture(texture);
    if (!texture->texture()) return;
    int32_t cw = clippedExtent(x, w, texture->width()), ch = clippedExtent(y, h, texture->height());
    if (cw <= 0 || ch <= 0) return;
    const size_t stride = size_t(w) * 4;
    LockedRect locked;
    if (lockableDirectly(texture)) {
        RenderRect rect{x, y, x + cw, y + ch};
        // Locked without reading, as each pixel of the locked rectangle is overwritten.
        if (renderFailed(texture->texture()->lockRect(0, locked, &rect, platform::kLockNoRead))) return;
        for (int32_t row = 0; row < ch; ++row)
            std::memcpy(locked.bits + size_t(row) * size_t(locked.pitch), pixels + size_t(row) * stride,
                        size_t(cw) * 4);
        texture->texture()->unlockRect(0);
        return;
    }
    if (!texture->colourSurface) return;
    // The part that lands is staged in a lockable target and copied across.
    RenderSurface* staging = nullptr;
    if (renderFailed(device()->createRenderTarget(roundUp8(cw), roundUp8(ch), platform::kFormatA8R8G8B8, 0, true,
                                                  &staging)))
        return;
    RenderRect from{0, 0, cw, ch}, to{x, y, x + cw, y + ch};
    if (!renderFailed(staging->lockRect(locked, &from, platform::kLockNoRead))) {
        for (int32_t row = 0; row < ch; ++row)
            std::memcpy(locked.bits + size_t(row) * size_t(locked.pitch), pixels + size_t(row) * stride,
                        size_t(cw) * 4);
        // The staging surface must be unlocked before the device can copy from it.
        if (!renderFailed(staging->unlockRect()))
            device()->stretchRect(staging, &from, texture->colourSurface, &to, platform::kStretchLinear);
    }
    staging->release();
    texture->flags |= DeviceTexture::kTargetWritten;
}

void copyTextureRegion(DeviceTexture* destination, int32_t dx, int32_t dy, DeviceTexture* source, int32_t sx,
                       int32_t sy, int32_t w, int32_t h) {
    if (!destination || !source) return;
    if (deferredTextureCreation) {
        // Both records need their colour surfaces before the check below, which would otherwise
        // drop the copy for a texture not used so far.
        ensureDeviceTexture(destination);
        ensureDeviceTexture(source);
    }
    flushBatch();
    if (!device() || !destination->colourSurface || !source->colourSurface) return;
    // Held in 64 bits so that moving corners cannot overflow. For sx = -5, dx = 10 and w = 20, the
    // copy becomes 15 wide from source column 0 to destination column 15.
    int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, width = w, height = h;
    // A negative corner on one side moves the other and shrinks the size.
    if (x0 < 0) width += x0, x1 -= x0, x0 = 0;
    if (y0 < 0) height += y0, y1 -= y0, y0 = 0;
    // The source corner is already at least 0 here, and this step can only raise it. For sx = 4,
    // dx = -6 and w = 20, the copy becomes 14 wide from column 10 to column 0.
    if (x1 < 0) width += x1, x0 -= x1, x1 = 0;
    if (y1 < 0) height += y1, y0 -= y1, y1 = 0;
    // One size is limited by both textures, which keeps the rectangles equal and the stretch
    // unscaled.
    width = std::min({width, int64_t(destination->width()) - x1, int64_t(source->width()) - x0});
    height = std::min({height, int64_t(destination->height()) - y1, int64_t(source->height()) - y0});
    if (width <= 0 || height <= 0) return;
    RenderRect from{int32_t(x0), int32_t(y0), int32_t(x0 + width), int32_t(y0 + height)};
    RenderRect to{int32_t(x1), int32_t(y1), int32_t(x1 + width), int32_t(y1 + height)};
    device()->stretchRect(source->colourSurface, &from, destination->colourSurface, &to, platform::kStretchLinear);
    destination->flags |= DeviceTexture::kTargetWritten;
}

std::unique_ptr<DibImage> grabScreenRegionAsDib(int32_t x, int32_t y, int32_t w, int32_t h) {
    const IntRect& visible = graphicsState.visibleRectangle;
    int64_t visibleWidth = int64_t(visible.right) - visible.left, visibleHeight = int64_t(visible.bottom) - visible.top;
    x = std::max(x, 0);
    y = std::max(y, 0);
    // In a visible area 640 wide, x = 600 and w = 100 leave 40 columns; a start past the edge goes
    // negative and is refused below.
    int64_t width = std::min<int64_t>(w, visibleWidth - x), height = std::min<int64_t>(h, visibleHeight - y);
    if (width < 1 || height < 1) return nullptr;
    std::unique_ptr<DibImage> image = newDibImage();
    image->setDepthCode(7);
    image->setWidth(int32_t(width));
    image->setHeight(int32_t(height));
    // Separate copies are passed because the grab overwrites them, while the image keeps the size
    // it was given.
    int32_t gotWidth = int32_t(width), gotHeight = int32_t(height);
    PixelBlock block = grabRenderTargetRegion(int32_t(visibleWidth), int32_t(visibleHeight), x, y, gotWidth, gotHeight);
    int rowSize = 0;
    // Without a block the image is not locked, and it is returned as it stands.
    uint8_t* rows = block ? image->lockRows(0, nullptr, &rowSize) : nullptr;
    if (rows) {
        // The grab can clip further (to the target's size): only what it read is copied.
        for (int32_t row = 0; row < std::min<int32_t>(gotHeight, int32_t(height)); ++row)
            std::memcpy(rows + size_t(row) * size_t(rowSize), block.get() + size_t(row) * size_t(gotWidth) * 4,
                        size_t(std::min<int32_t>(gotWidth, int32_t(width))) * 4);
        image->unlockRows();
    }
    return image;
}

std::unique_ptr<DibImage> grabScreenAsDib() {
    int32_t width = 0, height = 0;
    getRenderSize(width, height);
    return grabScreenRegionAsDib(0, 0, width, height);
}

// Reads a 1 x 1 block through the target grab. A negative coordinate shrinks the size to 0 and one
// past the render size clips it away, so both give 0.
uint32_t getScreenPixel(int32_t x, int32_t y) {
    int32_t width = 1, height = 1;
    PixelBlock block = grabRenderTargetRegion(graphicsState.renderWidth, graphicsState.renderHeight, x, y, width, height);
    if (!block) return 0;
    uint32_t pixel = uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
    // Swaps blue and red and leaves green and alpha in place: bytes 30 20 10 FF (hex) form
    // 0xFF102030, which becomes 0xFF302010.
    return (pixel & 0xFF00FF00u) | (pixel & 0xFFu) << 16 | (pixel >> 16 & 0xFFu);
}
