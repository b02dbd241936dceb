#pragma once
// Surfaces: off-screen images a game draws into and then draws, saves or
// reads. Each is a Surface record named by an integer id and backed by a
// render-target texture of the texture table. Making a surface the drawing
// target saves the viewport, the 2D view and the bound surfaces on a stack of
// view levels and pushes the device's render targets; resetting the target
// pops both and restores the view. The application surface, into which frame
// drawing renders the room, is an ordinary surface whose id room drawing
// keeps (applicationSurface, graphics/scene/room_drawing.h).
#include <cstdint>
#include <memory>

#include "world/instances/int_key_map.h"

class DibImage;

struct Surface {
    int32_t id = 0;
    int32_t texture = -1;  // texture-table id, -1 when it has none
    int32_t width = 0;
    int32_t height = 0;
};

using SurfaceMap = IntKeyMap<Surface>;
extern SurfaceMap surfaceMap;
// Ids are handed out from here and never reused.
extern int32_t nextSurfaceId;
// The surface bound to each colour-target slot, -1 for none.
extern int32_t boundSurfaceIds[4];

// What a slot-0 target saves and its reset restores.
struct SurfaceViewLevel {
    int32_t viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    int32_t viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;  // the 2D view, truncated
    float viewAngle = 0;
    int32_t customProjection = 0;
    int32_t boundIds[4] = {-1, -1, -1, -1};
};
struct SurfaceViewStack {
    static constexpr int32_t kLevels = 36;
    SurfaceViewLevel levels[kLevels];
    int32_t depth = 0;
};
extern SurfaceViewStack surfaceViewStack;

// id < 0 makes a new surface; an existing id re-creates that surface's
// texture. The id, or -1 when the texture cannot be made (the surface is then
// removed).
int32_t createSurface(int32_t width, int32_t height, int32_t id);
// The same with a format kind: 1 R16F, 2 R32F, others 32-bit colour.
int32_t createSurfaceWithFormat(int32_t width, int32_t height, int32_t id, int32_t kind);

Surface* findSurface(int32_t id);
bool surfaceExists(int32_t id);
// The application surface answers its recorded size; -1 without a record.
int32_t getSurfaceWidth(int32_t id);
int32_t getSurfaceHeight(int32_t id);
int32_t getSurfaceTexture(int32_t id);

// Frees the texture (resetting the target first when the surface is bound);
// the record is returned unchanged.
Surface* releaseSurfaceTexture(int32_t id);
bool clearSurfaceTexture(int32_t id);
// A failed re-creation removes the surface.
bool resizeSurface(int32_t id, int32_t width, int32_t height);
// The application surface is kept unless force is set.
bool freeSurface(int32_t id, bool force);
// Every surface goes (before a device reset and at shutdown).
void releaseAllSurfaceTextures();
void destroySurfaceMap();

// Slots 0..3; slot 0 saves a view level and pushes the render targets.
bool setSurfaceTarget(int32_t slot, int32_t id);
bool resetSurfaceTarget();

// Drawing; false when the id has no record. Angles in degrees.
bool drawSurface(int32_t id, float x, float y);
bool drawSurfaceTransformed(int32_t id, float x, float y, float xs, float ys, float angle, uint32_t colour,
                            float alpha);
bool drawSurfaceStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
bool drawSurfacePart(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                     float ys, uint32_t colour, float alpha);
bool drawSurfaceGeneral(int32_t id, float left, float top, float width, float height, float x, float y, float xs,
                        float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
bool drawSurfaceTiled(int32_t id, float x, float y, float xs, float ys, bool tileX, bool tileY, float left, float top,
                      float width, float height, uint32_t colour, float alpha);

// A 32-bit image of a region of the surface (zero outside it); null without a
// device, record or texture.
std::unique_ptr<DibImage> readSurfaceRegionAsDib(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

bool customProjectionActive();

// Points the texture table's and the frame's surface hooks here.
void installSurfaceHooks();
