/*
 * Keeps the surface records, makes and frees their textures, and switches drawing between
 * surfaces. A record lives in surfaceMap and refers by id to a texture table slot, so the two have
 * to be changed together. Resizing, freeing, switching targets and reading back flush the vertex
 * batch first, so that queued quads are drawn with the target and textures they were meant for.
 * Each successful slot-0 setSurfaceTarget needs one resetSurfaceTarget, which takes one level off
 * both the device's target stack and surfaceViewStack. applicationSurface holds its own copy of
 * the size, updated here along with the record.
 */
#include "graphics/textures/surfaces.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "data/game_data.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/images/dib_image.h"
#include "graphics/scene/room_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/pixel_readback.h"
#include "graphics/textures/texture_table.h"
#include "vm/real_conversions.h"
#include "vm/runtime_error.h"

SurfaceMap surfaceMap(64);
int32_t nextSurfaceId = 0;
int32_t boundSurfaceIds[4] = {-1, -1, -1, -1};
SurfaceViewStack surfaceViewStack;

namespace {

// Callers give angles in degrees and the quad drawers receive radians: 90 becomes about 1.571.
constexpr float kRadiansPerDegree = float(M_PI / 180.0);
// The render-target kind of a plain surface: 32-bit colour.
constexpr int32_t kColourTargetKind = 4;

bool isApplicationSurface(int32_t id) { return id == applicationSurface.surfaceId; }

void setApplicationSurfaceSize(int32_t width, int32_t height) {
    applicationSurface.width = width;
    applicationSurface.height = height;
}

// The 2D view, or the default camera in games with layers.
void applyView(float x, float y, float width, float height, float angle) {
    if (gameData.layerMode) setViewCamera(x, y, width, height, angle);
    else
        setView2D(x, y, width, height, angle);
}

// Shared by both create functions. A new record enters the map before its texture exists, so a
// failure has to take it out again. An existing record keeps its id and address while its texture
// and size are replaced.
int32_t makeSurface(int32_t width, int32_t height, int32_t id, bool withFormat, int32_t kind) {
    Surface* surface;
    if (id < 0) {
        // The search skips ids that are still in the map. With nextSurfaceId at 5 and records 5
        // and 6 present, the new surface gets 7 and the counter moves to 8.
        id = nextSurfaceId;
        while (surfaceMap.find(id)) ++id;
        surface = new Surface{id, -1, 0, 0};
        nextSurfaceId = id + 1;
        surfaceMap.insert(id, surface);
    } else {
        surface = surfaceMap.find(id);
        // An unknown id is refused; only a negative id makes a new record.
        if (!surface) return -1;
        // The texture being replaced goes first, so nothing is left holding it.
        if (surface->texture >= 0) releaseSurfaceTexture(id);
    }
    // A request with a format also sets the second target flag, which gives usage 10 in place of
    // 2. The plain kind 4 is neither 1 nor 2, so it ends up with the ARGB format.
    int32_t texture = withFormat ? createRenderTargetTexture(width, height, true, true, kind)
                                 : createRenderTargetTexture(width, height, true, false, kColourTargetKind);
    // The table keeps a slot even when no texture could be made: that is a failure here.
    if (texture >= 0 && !getDeviceTexture(texture)) {
        // Gives the empty slot back to the table, so failed attempts do not use up ids.
        freeTexture(texture);
        texture = -1;
    }
    // The record is deleted even if it existed before the call, so a Surface pointer held by a
    // caller is dead after a -1. The application surface's recorded size drops to 1 x 1, not to
    // zero.
    if (texture < 0) {
        if (isApplicationSurface(id)) setApplicationSurfaceSize(1, 1);
        surfaceMap.remove(id, IntKeyDisposal::Delete);
        return -1;
    }
    surface->texture = texture;
    surface->width = width;
    surface->height = height;
    if (isApplicationSurface(id)) setApplicationSurfaceSize(width, height);
    return id;
}

// Null for a missing record and also for a record without a texture, since the table refuses the
// id -1.
DeviceTexture* surfaceDeviceTexture(const Surface* surface) {
    return surface ? getDeviceTexture(surface->texture) : nullptr;
}

}  // namespace

int32_t createSurface(int32_t width, int32_t height, int32_t id) { return makeSurface(width, height, id, false, 0); }

int32_t createSurfaceWithFormat(int32_t width, int32_t height, int32_t id, int32_t kind) {
    return makeSurface(width, height, id, true, kind);
}

Surface* findSurface(int32_t id) { return surfaceMap.find(id); }

bool surfaceExists(int32_t id) { return findSurface(id) != nullptr; }

int32_t getSurfaceWidth(int32_t id) {
    const Surface* surface = findSurface(id);
    if (!surface) return -1;
    // The two sizes can differ: after clearSurfaceTexture the application surface answers 1 while
    // its record holds 0.
    return isApplicationSurface(id) ? applicationSurface.width : surface->width;
}

int32_t getSurfaceHeight(int32_t id) {
    const Surface* surface = findSurface(id);
    if (!surface) return -1;
    return isApplicationSurface(id) ? applicationSurface.height : surface->height;
}

int32_t getSurfaceTexture(int32_t id) {
    const Surface* surface = findSurface(id);
    return surface ? surface->texture : -1;
}

// The record still names the freed texture afterwards. A caller that keeps the record must
// overwrite the id, as clearSurfaceTexture and makeSurface do; the others delete the record.
Surface* releaseSurfaceTexture(int32_t id) {
    Surface* surface = findSurface(id);
    if (!surface) return nullptr;
    for (int32_t bound : boundSurfaceIds) {
        if (bound == id) {
            // The reset rewrites boundSurfaceIds, the array being walked, so the loop stops at the
            // first match.
            resetSurfaceTarget();
            break;
        }
    }
    freeTexture(surface->texture);
    return surface;
}

bool clearSurfaceTexture(int32_t id) {
    // Queued vertices may still use this texture, so they are drawn before it is freed.
    flushBatch();
    Surface* surface = releaseSurfaceTexture(id);
    if (!surface) return false;
    surface->texture = -1;
    surface->width = surface->height = 0;
    if (isApplicationSurface(id)) setApplicationSurfaceSize(1, 1);
    return true;
}

bool resizeSurface(int32_t id, int32_t width, int32_t height) {
    flushBatch();
    if (!clearSurfaceTexture(id)) return false;
    // The record now holds texture -1, so makeSurface has nothing to release and only builds the
    // new texture.
    return createSurface(width, height, id) >= 0;
}

bool freeSurface(int32_t id, bool force) {
    if (isApplicationSurface(id) && !force) return false;
    flushBatch();
    // The texture goes first, because its id can only be found through the record that the next
    // line deletes.
    releaseSurfaceTexture(id);
    return surfaceMap.remove(id, IntKeyDisposal::Delete);
}

void releaseAllSurfaceTextures() {
    // Ids first: a release can reset a target, which does not change the map.
    std::vector<int32_t> ids;
    surfaceMap.forEach([&](int32_t key, Surface*) { ids.push_back(key); });
    for (int32_t id : ids) releaseSurfaceTexture(id);
    surfaceMap.clear(IntKeyDisposal::Delete);
    // The record behind this id is gone, so the id must stop matching in isApplicationSurface.
    applicationSurface.surfaceId = kNoApplicationSurface;
}

// Deletes the records without touching textures. destroyAllTextures calls it through the hook
// after it has freed each table slot.
void destroySurfaceMap() { surfaceMap.clear(IntKeyDisposal::Delete); }

bool setSurfaceTarget(int32_t slot, int32_t id) {
    if (slot < 0 || slot > 3 || !renderDevice.device) return false;
    flushBatch();
    Surface* surface = findSurface(id);
    DeviceTexture* texture = surfaceDeviceTexture(surface);
    if (!texture || surfaceViewStack.depth >= SurfaceViewStack::kLevels) return false;
    // Slots 1 to 3 save no view of their own. Their ids are stored in the level when slot 0 is
    // set, so one set after slot 0 is undone by the reset, while one set before it comes back.
    if (slot > 0) {
        boundSurfaceIds[slot] = id;
        return bindRenderTarget(slot, texture);
    }
    const GraphicsState& g = graphicsState;
    SurfaceViewLevel level;
    level.viewportX = g.viewportX;
    level.viewportY = g.viewportY;
    level.viewportWidth = g.viewportWidth;
    level.viewportHeight = g.viewportHeight;
    // The fraction is lost in the round trip: a view x of 10.75 is saved as 10 and restored as
    // 10.0. The angle stays a float.
    level.viewX = truncateToInt32(double(currentView2D.x));
    level.viewY = truncateToInt32(double(currentView2D.y));
    level.viewWidth = truncateToInt32(double(currentView2D.width));
    level.viewHeight = truncateToInt32(double(currentView2D.height));
    level.viewAngle = currentView2D.angle;
    level.customProjection = customProjectionFlag ? 1 : 0;
    std::memcpy(level.boundIds, boundSurfaceIds, sizeof level.boundIds);
    // The view level is stored only once the device's push has succeeded, so the two stacks keep
    // the same depth.
    if (!pushRenderTargets()) {
        showError("Surface target stack full: a surface target was set more times than it was reset", false);
        return false;
    }
    surfaceViewStack.levels[surfaceViewStack.depth++] = level;
    if (!bindRenderTarget(0, texture)) return false;
    // Viewport and view both cover the whole surface from its origin, so a 320 x 240 surface is
    // drawn to in its own pixel coordinates.
    setViewport(0, 0, surface->width, surface->height);
    applyView(0, 0, float(surface->width), float(surface->height), 0);
    boundSurfaceIds[0] = id;
    invalidateCullRectangle();
    return true;
}

bool resetSurfaceTarget() {
    if (!renderDevice.device) return false;
    flushBatch();
    // With nothing to pop on the device, the view stack is left as it is.
    if (!popRenderTargets()) return false;
    // A device target was popped that has no saved view, so only the slot-0 id can be cleared.
    if (surfaceViewStack.depth <= 0) {
        boundSurfaceIds[0] = -1;
        return false;
    }
    const SurfaceViewLevel level = surfaceViewStack.levels[--surfaceViewStack.depth];
    std::memcpy(boundSurfaceIds, level.boundIds, sizeof boundSurfaceIds);
    customProjectionFlag = level.customProjection != 0;
    // During the GUI pass the projection is set up afresh, and the saved viewport and view are not
    // used.
    if (guiDisplaySettings.drawing) {
        setGuiProjection();
    } else {
        setViewport(level.viewportX, level.viewportY, level.viewportWidth, level.viewportHeight);
        applyView(float(level.viewX), float(level.viewY), float(level.viewWidth), float(level.viewHeight),
                  level.viewAngle);
    }
    invalidateCullRectangle();
    return true;
}

bool drawSurface(int32_t id, float x, float y) {
    const Surface* surface = findSurface(id);
    return surface && drawTexture(surface->texture, x, y);
}

bool drawSurfaceTransformed(int32_t id, float x, float y, float xs, float ys, float angle, uint32_t colour,
                            float alpha) {
    const Surface* surface = findSurface(id);
    return surface &&
           drawTextureTransformed(surface->texture, 0, 0, x, y, xs, ys, angle * kRadiansPerDegree, colour, alpha);
}

// Turns the wanted size into a scale: a 320-wide surface drawn 640 wide gets 2. Sizes of zero or
// less are refused, which also keeps a cleared surface, whose width is 0, out of the division.
bool drawSurfaceStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) {
    const Surface* surface = findSurface(id);
    if (!surface || width <= 0 || height <= 0 || surface->width <= 0 || surface->height <= 0) return false;
    return drawTextureTransformed(surface->texture, 0, 0, x, y, width / float(surface->width),
                                  height / float(surface->height), 0, colour, alpha);
}

bool drawSurfacePart(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                     float ys, uint32_t colour, float alpha) {
    const Surface* surface = findSurface(id);
    // Unlike the other drawing functions here, this one raises an error for a missing surface
    // besides returning false.
    if (!surface) {
        raiseRuntimeError("Trying to draw a part of a surface that does not exist", false);
        return false;
    }
    return drawTexturePart(surface->texture, left, top, width, height, x, y, xs, ys, 0, colour, alpha);
}

bool drawSurfaceGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                        float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    const Surface* surface = findSurface(id);
    return surface && drawTextureGeneral(surface->texture, left, top, width, height, x, y, xs, ys,
                                         angle * kRadiansPerDegree, c1, c2, c3, c4, alpha);
}

bool drawSurfaceTiled(int32_t id, float x, float y, float xs, float ys, bool tileX, bool tileY, float left, float top,
                      float width, float height, uint32_t colour, float alpha) {
    const Surface* surface = findSurface(id);
    return surface && drawTextureTiled(surface->texture, 0, 0, x, y, xs, ys, tileX, tileY, left, top, width, height,
                                       colour, alpha);
}

std::unique_ptr<DibImage> readSurfaceRegionAsDib(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!renderDevice.device) return nullptr;
    // Drawing still queued for this surface has to reach the texture before its pixels are read.
    flushBatch();
    DeviceTexture* texture = surfaceDeviceTexture(findSurface(id));
    if (!texture) return nullptr;
    PixelBlock block = readTextureRegion(texture, x, y, width, height);
    if (!block) return nullptr;
    std::unique_ptr<DibImage> image = newDibImage();
    image->setDepthCode(7);
    image->setWidth(width);
    image->setHeight(height);
    int rowSize = 0;
    uint8_t* rows = image->lockRows(0, nullptr, &rowSize);
    if (!rows) return nullptr;
    // Rows are copied one at a time because the image's rowSize may differ from the block's
    // tightly packed rows. For a width of 10, row 2 starts at byte 80 of the block.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(rows + size_t(row) * size_t(rowSize), block.get() + size_t(row) * size_t(width) * 4,
                    size_t(width) * 4);
    image->unlockRows();
    return image;
}

bool customProjectionActive() { return customProjectionFlag; }

// The table and the frame code call back through these pointers: the first drops only the records,
// the second frees the textures too.
void installSurfaceHooks() {
    destroyAllSurfacesHook = destroySurfaceMap;
    frameHooks.releaseAllSurfaceTextures = releaseAllSurfaceTextures;
}
