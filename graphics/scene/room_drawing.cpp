/*
 * Draws a frame of the current room and installs itself as the frame loop's drawing hook.
 * drawFrame runs the order: pre-draw pass, views or whole room, post-draw pass, copy of the
 * application surface to the window, GUI passes, cursor. Room content goes through drawRoomView,
 * which walks layers when the room has them and otherwise merges instances, tiles and particles by
 * depth. Draw events and scripts run in the middle of these walks, so rooms, layers and elements
 * are looked up again after such calls. The port scales, the visible rectangle and the 3D mode are
 * shared state that the steps set, save and restore in turn.
 */
#include "graphics/scene/room_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "data/background.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "graphics/device/display_modes.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/background_drawing.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/textured_quads.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/scene/layer_element_drawing.h"
#include "graphics/shaders/shader_table.h"
#include "graphics/textures/surfaces.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/builtins/global_variables.h"
#include "world/builtins/tilemap_drawing_hooks.h"
#include "world/instances/instance.h"
#include "world/loop/loop_hooks.h"
#include "world/loop/profiled_section.h"
#include "world/rooms/camera.h"
#include "world/rooms/game_control.h"
#include "world/rooms/layers.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

// updateGuiTransform fills in the matrices and the visible rectangle, and drawFrame hands that
// rectangle to the three GUI passes.
GuiDisplaySettings guiDisplaySettings;
// Holds both what was asked for and what is in effect; prepareApplicationSurface brings the two
// together at the start of a frame.
ApplicationSurfaceState applicationSurface;
// Application surface pixels per unit of view port space. updateViews computes them, drawViews
// multiplies the ports by them, and the pre-draw and post-draw passes run with both at 1.
float portScaleX = 1, portScaleY = 1;
// Hooks may be unset, so callers here test them first and fall back to a default such as 0 for the
// window colour or the mouse position.
RoomDrawingHooks roomDrawingHooks;

namespace {

// The profiler's engine-step id of one room view's drawing.
constexpr int32_t kViewDrawingSection = 13;


constexpr int32_t kDrawEvent = EventKind::Draw;
// A frame runs these subtypes in the order 76, then 72, 0 and 73 for a drawn view, then 77, 74, 64
// and 75. With several visible views the middle three repeat per view.
constexpr int32_t kDrawNormal = 0;
constexpr int32_t kDrawGui = 64;
constexpr int32_t kDrawBegin = 72;
constexpr int32_t kDrawEnd = 73;
constexpr int32_t kDrawGuiBegin = 74;
constexpr int32_t kDrawGuiEnd = 75;
constexpr int32_t kPreDraw = 76;
constexpr int32_t kPostDraw = 77;
constexpr int32_t kFirstInstanceId = 100000;
// Clear flags: colour, depth, stencil.
constexpr uint32_t kClearColour = 1, kClearDepth = 2, kClearStencil = 4;

// The states the application-surface copy switches off on the device.
constexpr int32_t kStatesOffForCopy[] = {kRenderStateCulling,    kRenderStateDepthTest,     kRenderStateLighting,
                                         kRenderStateFog,        kRenderStateAlphaBlending, kRenderStateAlphaTest,
                                         kRenderStateStencilTest};

RoomDrawingHooks& hooks() { return roomDrawingHooks; }

uint32_t windowColour() { return hooks().windowColour ? hooks().windowColour() : 0; }
// The window's client area is the back buffer the frame draws into.
int32_t windowWidth() { return renderDevice.backBufferWidth; }
int32_t windowHeight() { return renderDevice.backBufferHeight; }
// drawViews and drawFrame read this right after applying a view or camera, so drawing is culled
// against the rectangle in force at that moment.
ViewRect visibleRectangle() {
    const IntRect& r = graphicsState.visibleRectangle;
    return ViewRect{r.left, r.top, r.right, r.bottom};
}
// Storing a visible rectangle marks the world-space cull rectangle stale.
void setVisibleRectangle(const ViewRect& rect) {
    graphicsState.visibleRectangle = IntRect{rect.left, rect.top, rect.right, rect.bottom};
    invalidateCullRectangle();
}
// A row-major matrix as a view (0) or projection (1) transform.
void setTransformFrom(int32_t kind, const float m[16]) {
    // The parameter is really a pointer, so the caller must supply the full 16 floats that the
    // copy reads.
    Matrix4 matrix;
    std::memcpy(matrix.m, m, sizeof matrix.m);
    setTransform(kind, matrix);
}
// A shader by index (nothing for -1) and back to the default pipeline.
void setShader(int32_t shader) {
    // For -1 the current shader stays in place. Callers reset only when the index was not -1,
    // which keeps set and reset paired.
    if (shader != -1) builtinShaderSet(shader);
}
void resetShader() { builtinShaderReset(); }

// A 2D view of a rectangle: the default camera with layers, the plain 2D view otherwise.
void applyWindowView(float x, float y, float width, float height) {
    if (gameData.layerMode)
        setViewCamera(x, y, width, height, 0);
    else
        setView2D(x, y, width, height, 0);
}

ViewRect windowRect() { return ViewRect{0, 0, windowWidth(), windowHeight()}; }

// Accepts null, which lets drawRoomView test the room it has just read again without a separate
// check.
bool roomHasLayers(const Room* room) { return room && room->layers.first; }

// The instance runs the pass's event: it lives, shows, and its type has a handler.
bool runsDrawEvent(const Instance* instance, int32_t kind, int32_t subtype) {
    // Evaluated when the instance's turn comes, so one that an earlier handler of the same pass
    // hid, deactivated or destroyed is skipped.
    return instance && !instance->destroyed && !instance->deactivated && instance->visible && instance->objectType &&
           instance->objectType->hasEvent(kind, subtype);
}

// Layer ids deepest first, taken before a walk: scripts and events run inside
// it may destroy or re-sort layers, so each one is looked up again by id and
// nothing released during the walk is touched.
std::vector<int32_t> layerIdsDeepestFirst(const Room* room) {
    std::vector<int32_t> ids;
    ids.reserve(size_t(room->layers.count));
    for (const Layer* layer = room->layers.last; layer; layer = layer->prev) ids.push_back(layer->id);
    return ids;
}

// The element ids of a layer in list order (only instance elements when asked).
void elementIds(const Layer* layer, bool instancesOnly, std::vector<int32_t>& out) {
    // Clearing keeps the capacity, so the callers reuse one vector for a whole walk instead of
    // allocating per layer.
    out.clear();
    for (const LayerElement* e = layer->elements.first; e; e = e->next)
        if (!instancesOnly || e->kind == LayerElementKind::Instance) out.push_back(e->id);
}

// The element with the id when it is still on that layer.
LayerElement* liveElement(Room* room, int32_t id, const Layer* layer) {
    LayerElement* element = room->elementIdMap.find(id);
    // Comparing the layer as well leaves out an element that a script moved elsewhere during the
    // walk; it must not be drawn with the shader and depth of its former layer.
    return element && element->id == id && element->layer == layer ? element : nullptr;
}

Layer* liveLayer(Room* room, int32_t id) {
    Layer* layer = room->findLayerById(id);
    return layer && layer->id == id ? layer : nullptr;
}

// Carries the postponed clear of a pass: it is done just before the first handler runs, and the
// flag then tells the caller that it happened.
struct PassState {
    bool clearFirst = false;
    bool cleared = false;
};

void runInstanceEvent(Instance* instance, int32_t kind, int32_t subtype, PassState& state) {
    // Clearing ahead of the first handler keeps that handler's drawing, and the cleared flag stops
    // a later instance from wiping it.
    if (state.clearFirst && !state.cleared) {
        clearScreen(windowColour());
        state.cleared = true;
    }
    (void)performEventForInstance(instance, instance, kind, subtype);
}

// One draw-event pass over the current room.
bool runDrawPass(const ViewRect& rect, int32_t kind, int32_t subtype, bool clearFirst) {
    // Set before the room check, so the rectangle changes even when there is no room to draw.
    setVisibleRectangle(rect);
    PassState state{clearFirst, false};
    Room* room = currentRoom;
    if (!room) return false;
    if (roomHasLayers(room)) {
        std::vector<int32_t> elements;
        for (int32_t layerId : layerIdsDeepestFirst(room)) {
            Layer* layer = liveLayer(room, layerId);
            if (!layer || !layer->visible) continue;
            // Copied because the layer may be gone by the end of the walk, while the reset below
            // must still match this set.
            const int32_t shader = layer->shader;
            setShader(shader);
            runLayerScript(layerId, layer->beginScript, kind, subtype);
            // The begin script can destroy the layer, so the pointer is fetched again before its
            // elements are read.
            if ((layer = liveLayer(room, layerId))) {
                elementIds(layer, true, elements);
                for (int32_t elementId : elements) {
                    // The cast relies on elementIds having collected only elements of the Instance
                    // kind.
                    auto* element = static_cast<InstanceElement*>(liveElement(room, elementId, layer));
                    if (element && runsDrawEvent(element->instance, kind, subtype))
                        runInstanceEvent(element->instance, kind, subtype, state);
                    // The event may have destroyed the layer: the rest of it is skipped.
                    if (!(layer = liveLayer(room, layerId))) break;
                }
                // The end script is skipped when the layer did not survive its events.
                if (layer) runLayerScript(layerId, layer->endScript, kind, subtype);
            }
            // Done even for a destroyed layer, otherwise its shader would carry over to the next
            // one.
            if (shader != -1) resetShader();
        }
        return state.cleared;
    }
    // Deepest first: the active list is held in ascending depth. Instances are
    // freed only at removal points, so the links stay valid during the pass.
    for (Instance* instance = room->activeInstances.tail; instance; instance = instance->previousInRoom) {
        if (runsDrawEvent(instance, kind, subtype)) runInstanceEvent(instance, kind, subtype, state);
    }
    return state.cleared;
}

// The depth an item of the legacy order is drawn at.
float legacyItemDepth(float depth) { return depth > kLegacyDepthLimit ? kLegacyDepthLimit : depth; }

float highestParticleDepth() {
    const ParticleDrawingHooks& h = particleDrawingHooks;
    // Without the hook the answer is kNoParticleDepth, which drawLegacyRoomContent reads as no
    // particles left to draw.
    return h.highestParticleDepth ? h.highestParticleDepth() : kNoParticleDepth;
}
float nextParticleDepthBelow(float depth) {
    const ParticleDrawingHooks& h = particleDrawingHooks;
    return h.nextParticleDepthBelow ? h.nextParticleDepthBelow(depth) : kNoParticleDepth;
}

// No handler is required here, unlike runsDrawEvent: an instance without a Draw event still takes
// its place in the order, through drawInstanceOrItsSprite.
bool drawnInLegacyOrder(const Instance* instance) {
    return !instance->destroyed && !instance->deactivated && instance->visible;
}

// Returns the given instance itself if it can be drawn, else the next one towards the head of the
// list, or null when the list runs out.
Instance* previousDrawable(Instance* instance) {
    while (instance && !drawnInLegacyOrder(instance)) instance = instance->previousInRoom;
    return instance;
}

void drawLegacyTile(const RoomTile& tile, const ViewRect& rect) {
    Background* background = getBackground(tile.backgroundIndex);
    if (!background) return;
    // The scaled box, whatever the signs of the scales.
    const float x1 = tile.x, x2 = tile.x + float(tile.width) * tile.xScale;
    const float y1 = tile.y, y2 = tile.y + float(tile.height) * tile.yScale;
    // A negative scale mirrors the tile to the other side of its origin. With x 100, width 32 and
    // xScale -1, x2 is 68, so the box runs from 68 to 100.
    const float left = std::min(x1, x2), right = std::max(x1, x2);
    const float top = std::min(y1, y2), bottom = std::max(y1, y2);
    // The comparisons are strict, so a tile that just touches the edge of the rectangle is still
    // drawn.
    if (right < float(rect.left) || left > float(rect.right) || bottom < float(rect.top) || top > float(rect.bottom))
        return;
    drawBackgroundPart(*background, float(tile.sourceLeft), float(tile.sourceTop), float(tile.width),
                       float(tile.height), tile.x, tile.y, tile.xScale, tile.yScale, uint32_t(tile.blend), tile.alpha);
}

// drawRoomView calls this twice, with foreground false before the room content and true after it,
// so a background is drawn in one of the two calls.
void drawRoomBackgrounds(const Room* room, const ViewRect& rect, bool foreground) {
    for (const RoomBackground& b : room->backgrounds) {
        if (!b.visible || b.foreground != foreground) continue;
        const Background* background = getBackground(b.backgroundIndex);
        if (!background) continue;
        // The rectangle goes in as origin and size, giving the tiling the area it has to cover.
        drawBackgroundTiled(*background, b.x, b.y, b.xScale, b.yScale, b.tileX, b.tileY, float(rect.left),
                            float(rect.top), float(rect.right - rect.left), float(rect.bottom - rect.top),
                            uint32_t(b.blend), b.alpha);
    }
}

// The first live instance a follow value names: an id above 99999, else the
// first instance of that object neither destroyed nor deactivated.
Instance* followTarget(int32_t follow) {
    if (follow >= kFirstInstanceId) {
        Instance* instance = findInstanceById(follow);
        return instance && !instance->destroyed && !instance->deactivated ? instance : nullptr;
    }
    // Below the first instance id the value is taken as an object index; an unknown index yields
    // no target.
    ObjectType* type = findObjectByIndex(follow);
    if (!type) return nullptr;
    for (ObjectInstanceNode* node = type->allInstances.head; node && node->instance; node = node->next)
        if (!node->instance->destroyed && !node->instance->deactivated) return node->instance;
    return nullptr;
}

// One axis of view following: the border, the room clamp, the speed limit.
float followAxis(float position, float size, float border, float speed, float target, float roomSize) {
    float next = position;
    // Borders that meet in the middle leave no free zone, so the target is centred. With size 640,
    // border 320 and target 1000 the view goes to 680.
    if (2.0f * border >= size) {
        next = target - size * 0.5f;
    } else if (position > target - border) {
        // Target too near the low edge: with position 500, border 100 and target 550, the view
        // moves to 450 so that the target sits exactly on the border.
        next = target - border;
    } else if (target + border > position + size) {
        // The same at the high edge: with position 500, size 640, border 100 and target 1100, 1200
        // exceeds 1140 and the view moves to 560.
        next = target + border - size;
    }
    if (next < 0) next = 0;
    // Runs after the clamp to 0 and so has the last word when the room is smaller than the view:
    // size 640 in a room of 500 gives -140.
    if (next + size > roomSize) next = roomSize - size;
    // A negative speed means no limit, and 0 holds the view still. The limit comes last and is
    // measured from the old position, so 500 heading for 560 at speed 5 gives 505, and the view
    // reaches its goal over several frames.
    if (speed >= 0) next = std::clamp(next, position - speed, position + speed);
    return next;
}

void followTargetWithView(const Room* room, RoomView& view) {
    Instance* target = followTarget(view.followObject);
    // With nothing to follow the view stays where it is.
    if (!target) return;
    if (target->boundsDirty) target->computeBoundingBox(true);
    // Following whole coordinates means a target moving from 100.2 to 100.7 does not shift the
    // view.
    const float tx = std::floor(target->x), ty = std::floor(target->y);
    view.viewX = followAxis(view.viewX, view.viewWidth, float(view.hborder), float(view.hspeed), tx, float(room->width));
    view.viewY =
        followAxis(view.viewY, view.viewHeight, float(view.vborder), float(view.vspeed), ty, float(room->height));
}

// Step 2 of the frame: create, resize or free the application surface.
void prepareApplicationSurface() {
    ApplicationSurfaceState& s = applicationSurface;
    if (s.use) {
        // The requested size is taken only when use changes from off to on. A later change of size
        // comes through resizePending, and a request of 0 or less means the window size.
        if (!s.appliedUse) {
            s.width = s.requestedWidth > 0 ? s.requestedWidth : windowWidth();
            s.height = s.requestedHeight > 0 ? s.requestedHeight : windowHeight();
        }
        // Keeps both sides at 1 or more, since a window of extent 0 would otherwise lead to an
        // empty surface being asked for.
        if (s.width < 1) s.width = std::max(1, windowWidth());
        if (s.height < 1) s.height = std::max(1, windowHeight());
        // Tests for existence instead of the first use, so a surface that was lost or freed is
        // made again here.
        if (!surfaceExists(s.surfaceId)) {
            s.creating = true;
            // The size is held in locals and written back after the call, so the recorded size is
            // the one asked for whatever createSurface does to the shared state.
            const int32_t width = s.width, height = s.height;
            const int32_t id = createSurface(width, height, -1);
            s.creating = false;
            s.surfaceId = id < 0 ? kNoApplicationSurface : id;
            s.width = width;
            s.height = height;
        }
        // Comes after creation, so a surface made a moment ago still receives a resize that was
        // waiting.
        if (s.resizePending) {
            s.resizePending = false;
            if (surfaceExists(s.surfaceId)) (void)resizeSurface(s.surfaceId, s.pendingWidth, s.pendingHeight);
            s.width = s.pendingWidth;
            s.height = s.pendingHeight;
        }
    } else {
        // With the surface off these fields follow the window, so updateViews and drawFrame can
        // size ports and viewports from them in either case.
        s.width = windowWidth();
        s.height = windowHeight();
        if (surfaceExists(s.surfaceId)) (void)freeSurface(s.surfaceId, true);
        s.surfaceId = kNoApplicationSurface;
    }
    // Remembered so that the next frame can tell a switch to on from a surface already in use.
    s.appliedUse = s.use;
}

// The surface is drawn into this frame (used and it exists).
bool applicationSurfaceInUse() { return applicationSurface.use && surfaceExists(applicationSurface.surfaceId); }

void drawViews(Room* room) {
    // One clear ahead of the loop: clearing per view would erase the views already drawn.
    if (room->clearViewBackground) clearScreen(windowColour());
    for (int32_t index = 0; index < kRoomViewCount; ++index) {
        // Set before the visibility check, so after the loop it holds the last index; drawFrame
        // puts it back to 0.
        currentViewIndex = index;
        const RoomView& view = room->views[index];
        if (!view.visible) continue;
        // Saved because events and scripts run inside the view, and the next port must be scaled
        // by the values updateViews worked out.
        const float savedScaleX = portScaleX, savedScaleY = portScaleY;
        bool surfaceBound = false;
        if (view.extraId >= 0 && surfaceExists(view.extraId)) {
            // Vertices batched so far belong to the old target and have to be drawn before it
            // changes.
            flushBatch();
            surfaceBound = setSurfaceTarget(0, view.extraId);
            // A view with its own surface fills that surface completely; its port position, port
            // size and the port scales are not used.
            if (surfaceBound) setViewport(0, 0, getSurfaceWidth(view.extraId), getSurfaceHeight(view.extraId));
        }
        if (!surfaceBound) {
            // Ports are scaled from their own space to the target's pixels and cut to whole
            // numbers: portX 320 at scale 2 becomes 640.
            setViewport(int32_t(float(view.portX) * portScaleX), int32_t(float(view.portY) * portScaleY),
                        int32_t(float(view.portWidth) * portScaleX), int32_t(float(view.portHeight) * portScaleY));
        }
        int32_t cameraId = -1;
        if (gameData.layerMode) {
            cameraManager.setActive(view.cameraId);
            if (Camera* camera = cameraManager.activeCamera()) {
                // The id is kept instead of the pointer, because the begin script, the drawing or
                // the end of the view may find the camera gone.
                cameraId = camera->id;
                // Runs before the camera is applied, so changes the script makes to the camera
                // count for this same view.
                camera->runBeginScript();
                // The script may have destroyed the camera.
                if (Camera* still = cameraManager.findCamera(cameraId)) still->apply();
            }
        } else {
            setView2D(view.viewX, view.viewY, view.viewWidth, view.viewHeight, view.angle);
        }
        drawRoomView(visibleRectangle());
        if (surfaceBound) (void)resetSurfaceTarget();
        portScaleX = savedScaleX;
        portScaleY = savedScaleY;
        if (gameData.layerMode) {
            // The camera is looked up again after the drawing, and its end script runs while it is
            // still the active one.
            if (Camera* camera = cameraId != -1 ? cameraManager.findCamera(cameraId) : nullptr) camera->runEndScript();
            cameraManager.setActive(-1);
        }
    }
    flushBatch();
}

void drawCursor() {
    Sprite* sprite = getSprite(gameGlobals.cursorSprite);
    if (!sprite) return;
    const float w = float(windowWidth()), h = float(windowHeight());
    // Moves the origin from the window's centre to its top left corner: for a window of 800 by 600
    // the shift is -400, -300. The projection is the one setGuiProjection set, so this has to
    // follow the GUI passes.
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -w * 0.5f, -h * 0.5f, 1, 1};
    setTransformFrom(0, moved);
    const int32_t x = hooks().mouseWindowX ? hooks().mouseWindowX() : 0;
    const int32_t y = hooks().mouseWindowY ? hooks().mouseWindowY() : 0;
    // Culling against the room's views would hide it: the cursor lives in window space.
    const bool custom = customProjectionFlag;
    customProjectionFlag = true;
    drawSpriteTransformed(*sprite, gameGlobals.cursorFrame, float(x), float(y), 1, 1, 0, 0xFFFFFF, 1);
    customProjectionFlag = custom;
}

}  // namespace

void performDrawPass(const ViewRect& rect, int32_t kind, int32_t subtype) { (void)runDrawPass(rect, kind, subtype, false); }

// A false result means either that no clear was asked for or that no instance ran the event;
// drawFrame combines it with its own request to tell these apart.
bool performDrawPassWithClear(const ViewRect& rect, int32_t kind, int32_t subtype, bool clearFirst) {
    return runDrawPass(rect, kind, subtype, clearFirst);
}

void runLayerScript(int32_t layerId, int32_t script, int32_t kind, int32_t subtype) {
    if (script == -1) return;
    ScriptObject* self = ObjectModelMode ? GlobalObject : static_cast<ScriptObject*>(getLayerScriptInstance());
    if (!self) return;
    // Layer scripts run within a drawing pass, so the surrounding event record is put back
    // afterwards. During the script objectIndex holds the layer id.
    const CurrentEventRecord saved = CurrentEvent;
    CurrentEvent.objectIndex = layerId;
    CurrentEvent.kind = kind;
    CurrentEvent.subtype = subtype;
    Value result = Value::makeReal(0);
    (void)callScript(script, self, self, 0, &result, nullptr);
    // The script's return value is not used, but the reference it may hold has to be given up.
    result.release();
    CurrentEvent = saved;
}

void drawLayers(const ViewRect& rect) {
    Room* room = currentRoom;
    if (!room) return;
    std::vector<int32_t> elements;
    for (int32_t layerId : layerIdsDeepestFirst(room)) {
        Layer* layer = liveLayer(room, layerId);
        if (!layer || !layer->visible) continue;
        // Set before the begin script, so that what the script draws shares the depth of the
        // layer. An active override takes the place of the layer's own depth.
        setDrawDepth(drawDepthOverride() ? drawDepthOverrideDepth() : float(layer->depth));
        const int32_t shader = layer->shader;
        setShader(shader);
        runLayerScript(layerId, layer->beginScript, kDrawEvent, kDrawNormal);
        if ((layer = liveLayer(room, layerId))) {
            // Takes elements of every kind, where runDrawPass keeps instances alone, and leaves
            // the choice of drawing to drawLayerElement.
            elementIds(layer, false, elements);
            for (int32_t elementId : elements) {
                if (const LayerElement* element = liveElement(room, elementId, layer))
                    drawLayerElement(rect, layer, element);
                if (!(layer = liveLayer(room, layerId))) break;
            }
            if (layer) runLayerScript(layerId, layer->endScript, kDrawEvent, kDrawNormal);
        }
        if (shader != -1) resetShader();
    }
    flushBatch();
}

// Merges three sequences, each running from deepest to shallowest: active instances from the tail,
// tiles in array order and particle depths. The tile array must already be sorted, which drawFrame
// does before it draws the room.
void drawLegacyRoomContent(const ViewRect& rect) {
    Room* room = currentRoom;
    if (!room) return;
    Instance* instance = previousDrawable(room->activeInstances.tail);
    float particleDepth = highestParticleDepth();
    int32_t tileIndex = 0;
    // Skips hidden tiles and returns the next one without using it up; tileIndex advances past a
    // tile only when that tile is drawn.
    auto nextTile = [&]() -> const RoomTile* {
        while (tileIndex < room->tileCount && !room->tiles[tileIndex].visible) ++tileIndex;
        return tileIndex < room->tileCount ? &room->tiles[tileIndex] : nullptr;
    };
    // Each turn draws the deepest head of the three. If an instance, a tile and particles share
    // depth 10 and the next instance is at 5, the first turn takes the instance, the second the
    // particles and the third the tile.
    for (;;) {
        const RoomTile* tile = nextTile();
        const bool particles = particleDepth > kNoParticleDepth;
        if (!instance && !tile && !particles) break;
        // Particle systems go after an instance of equal depth and before a tile of equal depth.
        if (particles && (!instance || particleDepth > instance->depth) && (!tile || particleDepth >= tile->depth)) {
            // Only the depth used for drawing is capped; the choice of the next item compares the
            // uncapped depths.
            setDrawDepth(legacyItemDepth(particleDepth));
            if (particleDrawingHooks.drawParticleSystemsAtDepth)
                particleDrawingHooks.drawParticleSystemsAtDepth(particleDepth);
            particleDepth = nextParticleDepthBelow(particleDepth);
        } else if (instance && (!tile || tile->depth <= instance->depth)) {
            setDrawDepth(legacyItemDepth(instance->depth));
            // An instance with a normal Draw handler draws itself through it; the others get the
            // default drawing.
            if (instance->objectType && instance->objectType->hasEvent(kDrawEvent, kDrawNormal))
                (void)performEventForInstance(instance, instance, kDrawEvent, kDrawNormal);
            else
                drawInstanceOrItsSprite(instance);
            // Instances are freed only at removal points: the link is still good
            // after the event, and one the event destroyed is skipped.
            instance = previousDrawable(instance->previousInRoom);
        } else {
            // The tile array may be changed by a draw event: copy the tile first.
            const RoomTile copy = *tile;
            ++tileIndex;
            setDrawDepth(legacyItemDepth(copy.depth));
            drawLegacyTile(copy, rect);
        }
    }
}

void drawRoomView(const ViewRect& rect) {
    ProfiledSection section(kViewDrawingSection);
    setVisibleRectangle(rect);
    Room* room = currentRoom;
    uint32_t flags = 0, colour = 0;
    // Layers and 3D both draw at real depths, so values left from an earlier view must not hide
    // this one.
    if (isMode3D() || gameData.layerMode) flags |= kClearDepth;
    if (room && room->showColour) {
        flags |= kClearColour;
        colour = 0xFF000000u | (uint32_t(room->colour) & 0xFFFFFFu);  // made opaque
    }
    // Once there is a reason to clear, depth and stencil go as well. With no room colour, no
    // layers and no 3D nothing is cleared, and the view is drawn over what the target holds.
    if (flags) clearRenderTargets(colour, 1.0f, 0, flags | kClearDepth | kClearStencil);
    performDrawPass(rect, kDrawEvent, kDrawBegin);
    // Read again because the draw-begin handlers may have changed the current room.
    room = currentRoom;
    if (roomHasLayers(room)) {
        drawLayers(rect);
    } else if (room) {
        // The depth is set separately for the backgrounds, the content, the foregrounds and the
        // draw-end pass, so these groups keep their order when depth is tested.
        setDrawDepth(kLegacyBackgroundDepth);
        drawRoomBackgrounds(room, rect, false);
        drawLegacyRoomContent(rect);
        setDrawDepth(kLegacyForegroundDepth);
        if (currentRoom) drawRoomBackgrounds(currentRoom, rect, true);
        setDrawDepth(kLegacyFinalDepth);
    }
    performDrawPass(rect, kDrawEvent, kDrawEnd);
}

void updateViews() {
    Room* room = currentRoom;
    if (!room || !room->viewsEnabled) {
        // With views off the entries are emptied and the port scales are left alone, so they keep
        // the 1 that drawFrame set beforehand.
        for (int32_t i = 0; i < kRoomViewCount; ++i)
            if (hooks().clearViewPortEntry) hooks().clearViewPortEntry(i);
        return;
    }
    // Views move first and are published in the second loop, so the hook receives the positions of
    // this frame.
    for (int32_t i = 0; i < kRoomViewCount; ++i) {
        RoomView& view = room->views[i];
        if (!view.visible) continue;
        if (gameData.layerMode) {
            if (view.cameraId != -1) {
                if (Camera* camera = cameraManager.findCamera(view.cameraId)) camera->update();
            }
        } else {
            followTargetWithView(room, view);
        }
    }
    bool any = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    for (int32_t i = 0; i < kRoomViewCount; ++i) {
        // Cleared before the visibility check, so a hidden view does not keep the entry of an
        // earlier frame.
        if (hooks().clearViewPortEntry) hooks().clearViewPortEntry(i);
        const RoomView& v = room->views[i];
        if (!v.visible) continue;
        if (hooks().setViewPortEntry)
            hooks().setViewPortEntry(i, float(v.portX), float(v.portY), float(v.portWidth), float(v.portHeight),
                                     v.viewX, v.viewY, v.viewWidth, v.viewHeight, v.angle, v.extraId, v.cameraId);
        // Builds the smallest box around the visible ports. The first one sets it outright, since
        // starting from 0 would wrongly pull the box to the origin.
        if (!any) {
            left = v.portX, top = v.portY, right = v.portX + v.portWidth, bottom = v.portY + v.portHeight;
            any = true;
        } else {
            left = std::min(left, v.portX);
            top = std::min(top, v.portY);
            right = std::max(right, v.portX + v.portWidth);
            bottom = std::max(bottom, v.portY + v.portHeight);
        }
    }
    // No visible view (or ports of no extent) would divide by zero: the scales stay 1.
    portScaleX = any && right > left ? float(applicationSurface.width) / float(right - left) : 1.0f;
    // Ports 0 to 320 and 320 to 640 make a box 640 wide; on a surface 1280 wide the horizontal
    // scale is 2. The vertical scale is worked out independently.
    portScaleY = any && bottom > top ? float(applicationSurface.height) / float(bottom - top) : 1.0f;
}

void setViewCamera(float x, float y, float width, float height, float angle) {
    // A script may have destroyed the default camera: the plain 2D view then stands in.
    Camera* camera = cameraManager.findCamera(defaultCameraId);
    if (!camera) {
        setView2D(x, y, width, height, angle);
        return;
    }
    camera->viewX = x;
    camera->viewY = y;
    camera->viewWidth = width;
    camera->viewHeight = height;
    camera->angle = angle;
    // The projection is built around the middle of the view, so x 0 with width 800 is centred on
    // 400.
    camera->buildOrthographic(x + width * 0.5f, y + height * 0.5f);
    cameraManager.setActive(camera->id);
    camera->apply();
}

void updateGuiTransform() {
    GuiDisplaySettings& g = guiDisplaySettings;
    const float w = float(windowWidth()), h = float(windowHeight());
    float sx = 1, sy = 1, tx = 0, ty = 0;
    // Maximised mode takes its scales as given and covers the window; the other mode derives them
    // from the GUI size and the letterboxed area.
    if (g.maximise) {
        sx = g.maximiseScaleX;
        sy = g.maximiseScaleY;
        // The projection has its origin in the centre, so half the extent is subtracted to bring
        // GUI 0, 0 to the corner. Flooring keeps the shift whole: a width of 801 gives -400.
        tx = -std::floor(w * 0.5f);
        ty = -std::floor(h * 0.5f);
        if (g.maximiseOffsetX != kGuiOffsetUnset) tx += g.maximiseOffsetX;
        if (g.maximiseOffsetY != kGuiOffsetUnset) ty += g.maximiseOffsetY;
    } else {
        int32_t left = 0, top = 0, right = int32_t(w), bottom = int32_t(h);
        // The hook receives the full window bounds and may change them in place; without it the
        // whole window is used.
        if (hooks().letterbox) hooks().letterbox(left, top, right, bottom);
        const float lw = float(right - left), lh = float(bottom - top);
        // A negative GUI size means one unit per pixel. Otherwise an area 1280 wide with a GUI
        // width of 640 gives a scale of 2.
        sx = g.width < 0 ? 1.0f : lw / float(g.width);
        sy = g.height < 0 ? 1.0f : lh / float(g.height);
        tx = -std::floor(lw * 0.5f);
        ty = -std::floor(lh * 0.5f);
    }
    const float view[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 1, 1};
    // Undoes x * sx + tx, hence the division of the shift by the scale.
    const float inverse[16] = {1 / sx, 0, 0, 0, 0, 1 / sy, 0, 0, 0, 0, 1, 0, -tx / sx, -ty / sy, -1, 1};
    std::copy(std::begin(view), std::end(view), g.viewMatrix);
    std::copy(std::begin(inverse), std::end(inverse), g.inverseViewMatrix);
    setTransformFrom(0, view);
    // A GUI size of 0 gives infinite scales: such a bound reads as 0 rather than
    // an undefined conversion.
    auto bound = [](float v) -> int32_t {
        if (!std::isfinite(v)) return 0;
        v = std::floor(v);
        // As a float this limit is 2147483648, just beyond the int32_t range, so the comparison
        // catches each value that would not fit.
        if (v >= 2147483647.0f) return INT32_MAX;
        if (v <= -2147483648.0f) return INT32_MIN;
        return int32_t(v);
    };
    // Maps the window's edges back into GUI units. For w 1280, sx 2 and tx -640 the left edge is
    // (-640 + 640) / 2 = 0 and the right edge (640 + 640) / 2 = 640.
    g.visible = ViewRect{bound((-w * 0.5f - tx) / sx), bound((-h * 0.5f - ty) / sy), bound((w * 0.5f - tx) / sx),
                         bound((h * 0.5f - ty) / sy)};
    setVisibleRectangle(g.visible);
}

// drawFrame calls this in every frame that reaches the GUI passes, so a new window size or GUI
// setting takes effect there.
void setGuiProjection() {
    const int32_t w = windowWidth(), h = windowHeight();
    setViewport(0, 0, w, h);
    setTransform(1, buildOrtho(float(w), -kYDirectionFactor * float(h), 1.0f, kGuiFarPlane));
    updateGuiTransform();
}

void drawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                            bool resetStates) {
    // Earlier vertices must be drawn under the states they were queued with, before those are
    // switched off below.
    flushBatch();
    const Surface* copied = findSurface(surface);
    if (!copied || copied->texture < 0) return;
    if (resetStates)
        for (int32_t state : kStatesOffForCopy) applyDeviceRenderState(state, 0);
    float drawnWidth = width, drawnHeight = height, offsetX = 0, offsetY = 0;
    const int32_t sw = getSurfaceWidth(surface), sh = getSurfaceHeight(surface);
    // Sizes of 0 or less skip the fitting, which avoids dividing by zero, and leave a plain
    // stretch.
    if (keepAspect && sw > 0 && sh > 0 && width > 0 && height > 0) {
        const float aspect = float(sw) / float(sh);
        // A 640 by 480 surface in a 1280 by 720 area: width / aspect is 960 and 720 is not
        // greater, so the height is filled, the width becomes 960 and offsetX 160. A taller area
        // fills the width and centres vertically.
        if (height > width / aspect) {
            drawnHeight = width * float(sh) / float(sw);
            offsetY = (height - drawnHeight) * 0.5f;
        } else {
            drawnWidth = height * float(sw) / float(sh);
            offsetX = (width - drawnWidth) * 0.5f;
        }
    }
    (void)drawSurfaceStretched(surface, x + offsetX, y + offsetY, drawnWidth, drawnHeight, 0xFFFFFF, 1);
    // The quad has to go out while the states are still off.
    flushBatch();
    // The states were changed on the device directly, so the cache has to apply its own values
    // again.
    if (resetStates) renderStateCache.forceReapply();
}

void fitRenderSizeToRoom() {
    const Room* room = currentRoom;
    if (!room) return;
    int32_t width = room->width, height = room->height;
    if (room->viewsEnabled) {
        // The small starting size keeps the result above zero when no view is visible. Otherwise
        // the furthest right and bottom port edges decide.
        width = height = 8;
        for (const RoomView& v : room->views) {
            if (!v.visible) continue;
            width = std::max(width, v.portX + v.portWidth);
            height = std::max(height, v.portY + v.portHeight);
        }
    }
    if (getScreenWidth() > 0) width = std::min(width, getScreenWidth());
    if (getScreenHeight() > 0) height = std::min(height, getScreenHeight());
    // Without the hook -1 stands for an unknown size, which no real size matches, so the render
    // size is set.
    const int32_t displayW = hooks().displayWidth ? hooks().displayWidth() : -1;
    const int32_t displayH = hooks().displayHeight ? hooks().displayHeight() : -1;
    if (width != displayW || height != displayH) setRenderSize(width, height);
}

void drawPointMarker(float x, float y, float alpha) {
    float a = alpha * 255.0f;
    a = a >= 0.0f ? std::min(a, 255.0f) : 0.0f;  // NaN counts as transparent
    // The alpha passes through 8 bits on its way to the quad: 0.5 becomes 127, which is drawn as
    // 127 / 255, about 0.498.
    const uint32_t colour = (uint32_t(a) << 24) | 0x00FFFFFFu;
    // A white textured quad with the colour's alpha.
    const int32_t white = graphicsState.whiteTexture;
    if (white < 0) return;
    const float x1 = x - kPointMarkerHalfSize, y1 = y - kPointMarkerHalfSize;
    const float x2 = x + kPointMarkerHalfSize, y2 = y + kPointMarkerHalfSize;
    (void)drawTextureTransformed(white, 0, 0, x1, y1, x2 - x1, y2 - y1, 0, 0xFFFFFF, float(colour >> 24) / 255.0f);
}

void drawFrame() {
    RoomDrawingHooks& h = hooks();
    // Put back on both ways out of this function, since the views and passes in between may change
    // it.
    const bool savedCustomProjection = customProjectionFlag;
    // 2. The application surface.
    prepareApplicationSurface();
    const bool useSurface = applicationSurfaceInUse();
    // 3-6. The pre-draw pass over the whole window.
    const bool saved3D = isMode3D();
    // In layer mode the pre-draw pass runs in 2D and the earlier mode returns right after it.
    if (gameData.layerMode) (void)setMode3D(false);
    const int32_t w = windowWidth(), hgt = windowHeight();
    setViewport(0, 0, w, hgt);
    applyWindowView(0, 0, float(w), float(hgt));
    portScaleX = portScaleY = 1;
    Room* room = currentRoom;
    // A clear is requested only when the room goes into the application surface; the window is
    // then a separate target with its own leftovers.
    const bool clearAsked = room && room->clearDisplayBuffer && useSurface;
    // A clear asked for but not done (no instance drew) is owed to the post-draw set-up.
    bool clearOwed = !performDrawPassWithClear(windowRect(), kDrawEvent, kPreDraw, clearAsked) && clearAsked;
    if (gameData.layerMode) (void)setMode3D(saved3D);
    // 7. Into the application surface.
    bool surfaceTargetSet = useSurface && setSurfaceTarget(0, applicationSurface.surfaceId);
    // 8-9.
    updateViews();
    // Pre-draw events and the camera updates have run since the room was first read.
    room = currentRoom;
    if (!room || !room->layers.first) {
        // drawLegacyRoomContent takes tiles in array order, so they must be sorted before the
        // first view is drawn.
        if (room) room->sortTilesByDepth();
    }
    // 10-11. The views, or the whole room.
    if (room && room->viewsEnabled) {
        drawViews(room);
    } else if (room) {
        currentViewIndex = 0;
        flushBatch();
        // The whole room is stretched over the application surface's size, which equals the
        // window's when the surface is off.
        setViewport(0, 0, applicationSurface.width, applicationSurface.height);
        applyWindowView(0, 0, float(room->width), float(room->height));
        drawRoomView(visibleRectangle());
    }
    currentViewIndex = 0;
    // 12.
    if (surfaceTargetSet) (void)resetSurfaceTarget();
    // 13-14. The post-draw pass over the window.
    const bool savedPost3D = isMode3D();
    (void)setMode3D(false);
    // The views left their own viewport behind, and the post-draw pass works in window pixels.
    setViewport(0, 0, w, hgt);
    applyWindowView(0, 0, float(w), float(hgt));
    // updateViews computed these for this frame; they are set aside for the post-draw pass and
    // returned in time for noteSurfacePlacement.
    const float savedScaleX = portScaleX, savedScaleY = portScaleY;
    portScaleX = portScaleY = 1;
    // No pre-draw handler ran, so the window still holds its old contents and is cleared before
    // anything is drawn into it.
    if (clearOwed) {
        clearScreen(windowColour());
        clearOwed = false;
    }
    performDrawPass(windowRect(), kDrawEvent, kPostDraw);
    // 15. A script left a surface target set: reported, and the frame ends here.
    if (surfaceViewStack.depth > 0) {
        (void)showError("A surface target was still set after the post-draw pass: the frame is not shown", false);
        (void)setMode3D(savedPost3D);
        customProjectionFlag = savedCustomProjection;
        return;
    }
    // 16. The application surface into the window.
    portScaleX = savedScaleX;
    portScaleY = savedScaleY;
    const bool shown = applicationSurface.automaticCopy && useSurface;
    if (h.noteSurfacePlacement)
        h.noteSurfacePlacement(applicationSurface.width, applicationSurface.height, portScaleX, portScaleY, shown);
    if (shown) {
        if (applicationSurface.keepAspectCopy)
            drawApplicationSurface(applicationSurface.surfaceId, 0, 0, float(w), float(hgt), renderDevice.keepAspect,
                                   true);
        else (void)drawSurfaceStretched(applicationSurface.surfaceId, 0, 0, float(w), float(hgt), 0xFFFFFF, 1);
    }
    // 17. The GUI passes.
    (void)setMode3D(savedPost3D);
    (void)setMode3D(false);
    setDrawDepth(0);
    // Raised for the three GUI passes alone, so code run from them can tell that it draws in GUI
    // space.
    guiDisplaySettings.drawing = true;
    setGuiProjection();
    // Taken after setGuiProjection has updated it, and copied so that the three passes share one
    // rectangle even if a handler changes the GUI settings.
    const ViewRect gui = guiDisplaySettings.visible;
    performDrawPass(gui, kDrawEvent, kDrawGuiBegin);
    performDrawPass(gui, kDrawEvent, kDrawGui);
    performDrawPass(gui, kDrawEvent, kDrawGuiEnd);
    guiDisplaySettings.drawing = false;
    // 18. The cursor.
    drawCursor();
    // Draws the batched cursor and GUI vertices before the 3D mode is changed back.
    flushBatch();
    // 19.
    (void)setMode3D(savedPost3D);
    customProjectionFlag = savedCustomProjection;
    currentViewIndex = 0;
}

void installSceneHooks() {
    frameLoopHooks.drawFrame = drawFrame;
    gameRunHooks.fitRenderSizeToRoom = fitRenderSizeToRoom;
    // Reads the id when asked, so a surface that has been created anew is reported under its
    // current id.
    globalVariableHooks.applicationSurface = [] { return applicationSurface.surfaceId; };
    // The tilemap built-ins draw at once within the current visible rectangle.
    tilemapDrawingHooks.drawTilemapAt = [](const TilemapElement* element, float x, float y, float depth) {
        // The rectangle is fetched at the time of the call, so the tilemap is culled against the
        // view or pass that is then being drawn.
        drawTilemapElementAt(visibleRectangle(), element, x, y, depth);
    };
    tilemapDrawingHooks.drawTileData = [](const Background* tileset, uint32_t tileData, int32_t frame, float x,
                                          float y, float depth) {
        drawTile(visibleRectangle(), tileset, tileData, frame, x, y, depth);
    };
}
