#include "graphics/builtins/draw_surface_builtins.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "graphics/builtins/draw_builtins.h"
#include "graphics/builtins/draw_sprite_builtins.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/surfaces.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

constexpr double kFailureReal = -1;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int32_t kLargestSurfaceSide = 8192;
// The render-target kind of a plain surface: 32-bit colour.
constexpr int32_t kColourTargetKind = 4;

const char* const kSurfaceMissing = "Trying to use a surface that does not exist";
const char* const kBadSurfaceSize = "A surface must be between 1 and 8192 pixels wide and high";
const char* const kNoSurfaceToResize = "Trying to resize a surface that does not exist";

int32_t intArg(const Call& c, int32_t i) { return getArgInt32(c.args, i); }
float floatArg(const Call& c, int32_t i) { return getArgFloat(c.args, i); }
uint32_t colourArg(const Call& c, int32_t i) { return uint32_t(getArgInt32(c.args, i)); }

void answer(const Call& c, double d) { setRealResult(c.result, d); }

// The surface of an id, or null after the surface-missing error.
Surface* existingSurface(int32_t id) {
    Surface* surface = findSurface(id);
    if (!surface) raiseRuntimeError(kSurfaceMissing, false);
    return surface;
}

DeviceTexture* surfaceTexture(const Surface& surface) { return getDeviceTexture(surface.texture); }

bool sideInRange(int32_t side) { return side >= 1 && side <= kLargestSurfaceSide; }

// A w x h block of the surface from (x, y) with zero wherever the region lies
// outside the texture, on any side; null when nothing of it can be read.
PixelBlock readSurfaceBlock(const Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return nullptr;
    // The read-back moves a negative corner to 0, so the part left of or
    // above the texture is skipped here and left zero in the block.
    const int64_t skipX = std::clamp<int64_t>(-int64_t(x), 0, w), skipY = std::clamp<int64_t>(-int64_t(y), 0, h);
    if (skipX == 0 && skipY == 0) return readTextureRegion(surfaceTexture(surface), x, y, w, h);
    const int32_t innerW = int32_t(w - skipX), innerH = int32_t(h - skipY);
    PixelBlock inner =
        readTextureRegion(surfaceTexture(surface), int32_t(x + skipX), int32_t(y + skipY), innerW, innerH);
    if (!inner) return nullptr;
    PixelBlock block = allocatePixelBlock(w, h);
    if (!block) return nullptr;
    for (int32_t row = 0; row < innerH; ++row)
        std::memcpy(block.get() + ((size_t(row) + size_t(skipY)) * size_t(w) + size_t(skipX)) * 4,
                    inner.get() + size_t(row) * size_t(innerW) * 4, size_t(innerW) * 4);
    return block;
}

// Writes the region as an 8-bit RGBA PNG in the save area, alpha as the
// surface holds it; nothing when the read-back fails.
void saveSurfaceRegion(const Call& c, int32_t x, int32_t y, int32_t w, int32_t h) {
    const Surface* surface = existingSurface(intArg(c, 0));
    const char* path = getArgString(c.args, 1);
    if (!surface || !path) return;
    PixelBlock block = readSurfaceBlock(*surface, x, y, w, h);
    if (!block) return;
    uint8_t* p = block.get();
    for (int64_t i = 0, n = int64_t(w) * h; i < n; ++i, p += 4) std::swap(p[0], p[2]);
    (void)savePngFile(path, block.get(), w, h);
}

// The pixel at (x, y) as 0xAABBGGRR; 0 for a missing surface (after the
// error) or a position that cannot be read.
uint32_t surfacePixel(const Call& c) {
    const Surface* surface = existingSurface(intArg(c, 0));
    if (!surface) return 0;
    PixelBlock block = readSurfaceBlock(*surface, intArg(c, 1), intArg(c, 2), 1, 1);
    if (!block) return 0;
    const uint8_t* p = block.get();
    return uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
}

// Copies w x h pixels from (sx, sy) of the source surface to (dx, dy) of the
// destination, both rectangles clipped to their textures. Within one surface
// the source goes through a copy first, so overlapping rectangles read the
// pixels as they were before the copy.
void copySurfaceRegion(int32_t destinationId, int32_t dx, int32_t dy, int32_t sourceId, int32_t sx, int32_t sy,
                       int32_t w, int32_t h) {
    const Surface* destination = existingSurface(destinationId);
    const Surface* source = destination ? existingSurface(sourceId) : nullptr;
    if (!destination || !source) return;
    DeviceTexture* to = surfaceTexture(*destination);
    DeviceTexture* from = surfaceTexture(*source);
    if (!to || !from) return;
    if (to != from) {
        copyTextureRegion(to, dx, dy, from, sx, sy, w, h);
        return;
    }
    // The copy has the source's size, so both rectangles clip exactly as they
    // would against the source itself.
    const int32_t copy = createRenderTargetTexture(source->width, source->height, true, false, kColourTargetKind);
    DeviceTexture* staged = copy >= 0 ? getDeviceTexture(copy) : nullptr;
    if (staged) {
        copyTextureRegion(staged, 0, 0, from, 0, 0, source->width, source->height);
        copyTextureRegion(to, dx, dy, staged, sx, sy, w, h);
    }
    if (copy >= 0) freeTexture(copy);
}

}  // namespace

// A size the device cannot have is refused, as a resize to it is, instead of a
// texture clamped to a size other than the one the surface reports.
static bool creatableSize(const Call& c) {
    if (sideInRange(intArg(c, 0)) && sideInRange(intArg(c, 1))) return true;
    answer(c, kFailureReal);
    raiseRuntimeError(kBadSurfaceSize, false);
    return false;
}

void drawSurfaceCreate(Call& c) {
    if (creatableSize(c)) answer(c, createSurface(intArg(c, 0), intArg(c, 1), -1));
}

void drawSurfaceCreateUnsupported(Call& c) {
    answer(c, kFailureReal);
    raiseRuntimeError("Creating a surface with these arguments is not supported", false);
}

void drawSurfaceCreateFull(Call& c) {
    if (creatableSize(c)) answer(c, createSurfaceWithFormat(intArg(c, 0), intArg(c, 1), -1, intArg(c, 2)));
}

// The application surface is re-made by frame drawing before the next frame;
// until then it keeps (and reports) its old size.
void drawSurfaceResize(Call& c) {
    answer(c, 0);
    const int32_t id = intArg(c, 0), width = intArg(c, 1), height = intArg(c, 2);
    if (!sideInRange(width) || !sideInRange(height)) {
        raiseRuntimeError(kBadSurfaceSize, false);
        return;
    }
    if (id == applicationSurface.surfaceId) {
        applicationSurface.pendingWidth = width;
        applicationSurface.pendingHeight = height;
        applicationSurface.resizePending = true;
        answer(c, 1);
        return;
    }
    if (!surfaceExists(id)) {
        raiseRuntimeError(kNoSurfaceToResize, false);
        return;
    }
    answer(c, resizeSurface(id, width, height) ? 1 : 0);
}

void drawSurfaceFree(Call& c) {
    answer(c, 0);
    (void)freeSurface(intArg(c, 0), false);
}

void drawSurfaceExists(Call& c) { answer(c, surfaceExists(intArg(c, 0)) ? 1 : 0); }

void drawSurfaceGetWidth(Call& c) { answer(c, getSurfaceWidth(intArg(c, 0))); }

void drawSurfaceGetHeight(Call& c) { answer(c, getSurfaceHeight(intArg(c, 0))); }

void drawSurfaceGetTexture(Call& c) { setTextureHandleResult(c.result, getSurfaceTexture(intArg(c, 0))); }

void drawSurfacePushTarget(Call& c) { answer(c, setSurfaceTarget(0, intArg(c, 0)) ? 1 : 0); }

void drawSurfacePushTargetFull(Call& c) { answer(c, setSurfaceTarget(intArg(c, 0), intArg(c, 1)) ? 1 : 0); }

void drawSurfacePopTarget(Call& c) { answer(c, resetSurfaceTarget() ? 1 : 0); }

void drawSurfaceDraw(Call& c) {
    answer(c, 0);
    if (existingSurface(intArg(c, 0))) (void)drawSurface(intArg(c, 0), floatArg(c, 1), floatArg(c, 2));
}

void drawSurfaceDrawFull(Call& c) {
    answer(c, 0);
    if (existingSurface(intArg(c, 0)))
        (void)drawSurfaceTransformed(intArg(c, 0), floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4),
                                     floatArg(c, 5), colourArg(c, 6), floatArg(c, 7));
}

void drawSurfaceDrawSized(Call& c) {
    answer(c, 0);
    if (existingSurface(intArg(c, 0)))
        (void)drawSurfaceStretched(intArg(c, 0), floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4),
                                   kWhite, getDrawAlpha());
}

void drawSurfaceDrawSizedFull(Call& c) {
    answer(c, 0);
    if (existingSurface(intArg(c, 0)))
        (void)drawSurfaceStretched(intArg(c, 0), floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4),
                                   colourArg(c, 5), floatArg(c, 6));
}

// The part variants draw at once: the drawing reports a missing surface
// itself, and the member then adds the surface-missing error.
void drawSurfaceDrawRegion(Call& c) {
    answer(c, 0);
    const int32_t id = intArg(c, 0);
    if (!drawSurfacePart(id, floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4), floatArg(c, 5),
                         floatArg(c, 6), 1, 1, kWhite, getDrawAlpha()) &&
        !surfaceExists(id))
        raiseRuntimeError(kSurfaceMissing, false);
}

void drawSurfaceDrawRegionFull(Call& c) {
    answer(c, 0);
    const int32_t id = intArg(c, 0);
    if (!drawSurfacePart(id, floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4), floatArg(c, 5),
                         floatArg(c, 6), floatArg(c, 7), floatArg(c, 8), colourArg(c, 9), floatArg(c, 10)) &&
        !surfaceExists(id))
        raiseRuntimeError(kSurfaceMissing, false);
}

void drawSurfaceDrawRegionTransformed(Call& c) {
    answer(c, 0);
    if (existingSurface(intArg(c, 0)))
        (void)drawSurfaceGeneral(intArg(c, 0), floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4),
                                 floatArg(c, 5), floatArg(c, 6), floatArg(c, 7), floatArg(c, 8), floatArg(c, 9),
                                 colourArg(c, 10), colourArg(c, 11), colourArg(c, 12), colourArg(c, 13),
                                 floatArg(c, 14));
}

void drawSurfaceDrawRepeated(Call& c) {
    answer(c, 0);
    if (!existingSurface(intArg(c, 0))) return;
    float width = 0, height = 0;
    roomArea(width, height);
    (void)drawSurfaceTiled(intArg(c, 0), floatArg(c, 1), floatArg(c, 2), 1, 1, true, true, 0, 0, width, height,
                           kWhite, getDrawAlpha());
}

void drawSurfaceDrawRepeatedFull(Call& c) {
    answer(c, 0);
    if (!existingSurface(intArg(c, 0))) return;
    float width = 0, height = 0;
    roomArea(width, height);
    (void)drawSurfaceTiled(intArg(c, 0), floatArg(c, 1), floatArg(c, 2), floatArg(c, 3), floatArg(c, 4), true, true,
                           0, 0, width, height, colourArg(c, 5), floatArg(c, 6));
}

void drawSurfaceSave(Call& c) {
    answer(c, 0);
    const Surface* surface = findSurface(intArg(c, 0));
    saveSurfaceRegion(c, 0, 0, surface ? surface->width : 0, surface ? surface->height : 0);
}

void drawSurfaceSaveRegion(Call& c) {
    answer(c, 0);
    saveSurfaceRegion(c, intArg(c, 2), intArg(c, 3), intArg(c, 4), intArg(c, 5));
}

void drawSurfaceReadPixel(Call& c) { answer(c, surfacePixel(c) & 0xFFFFFFu); }

void drawSurfaceReadPixelAlpha(Call& c) { answer(c, surfacePixel(c)); }

void drawSurfaceCopy(Call& c) {
    answer(c, 0);
    const Surface* source = findSurface(intArg(c, 3));
    copySurfaceRegion(intArg(c, 0), intArg(c, 1), intArg(c, 2), intArg(c, 3), 0, 0, source ? source->width : 0,
                      source ? source->height : 0);
}

void drawSurfaceCopyRegion(Call& c) {
    answer(c, 0);
    copySurfaceRegion(intArg(c, 0), intArg(c, 1), intArg(c, 2), intArg(c, 3), intArg(c, 4), intArg(c, 5),
                      intArg(c, 6), intArg(c, 7));
}
