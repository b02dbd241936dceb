#pragma once
// Room drawing: one whole frame of the current room. The application surface
// the room is drawn into, the draw-event passes, each view through its camera
// (or the whole room), the layers deepest first or the legacy depth order, the
// copy to the window, the GUI passes and the cursor. The window's settings and
// the subsystems above graphics/ are reached through RoomDrawingHooks.
#include <cstdint>

struct Layer;
struct Room;

// A visible rectangle in room coordinates, as the drawing routines cull against it.
struct ViewRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The surface id that names no surface (before the first creation, after a free).
constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEAD);

struct ApplicationSurfaceState {
    bool use = true;           // the option: draw the room into the surface
    bool appliedUse = false;   // the option as the last frame applied it
    int32_t surfaceId = kNoApplicationSurface;
    int32_t width = -1, height = -1;                    // its current size
    int32_t requestedWidth = -1, requestedHeight = -1;  // taken when the option is switched on; -1: the window's
    bool resizePending = false;
    int32_t pendingWidth = 0, pendingHeight = 0;
    bool automaticCopy = true;    // copy it to the window at the end of the frame
    bool keepAspectCopy = true;   // the aspect-keeping copy rather than a plain stretch; fixed for the run
    bool creating = false;        // set while the surface is being made
};
extern ApplicationSurfaceState applicationSurface;

// Map view-port coordinates to application-surface pixels; 1 outside view drawing.
extern float portScaleX, portScaleY;

// Marks a maximise offset as not set: the centring translation stands alone.
constexpr float kGuiOffsetUnset = -1.0e30f;

struct GuiDisplaySettings {
    int32_t width = -1, height = -1;  // the GUI size; negative: the window's size
    bool maximise = false;
    float maximiseScaleX = 1, maximiseScaleY = 1;
    float maximiseOffsetX = kGuiOffsetUnset, maximiseOffsetY = kGuiOffsetUnset;
    bool drawing = false;  // the GUI passes are running
    // The GUI view matrix (row-major, row vectors) and its inverse, and the
    // room rectangle the GUI passes cull against.
    float viewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float inverseViewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ViewRect visible;
};
extern GuiDisplaySettings guiDisplaySettings;

// Fixed depths of the legacy order: backgrounds behind everything, foregrounds
// in front, and the depth left set afterwards; an item deeper than the limit
// is drawn at the limit so that it stays in front of the backgrounds.
constexpr float kLegacyBackgroundDepth = 15999.0f;
constexpr float kLegacyForegroundDepth = -15999.0f;
constexpr float kLegacyFinalDepth = 0.0f;
constexpr float kLegacyDepthLimit = 15998.0f;
// The far plane of the GUI projection (its near plane is 1).
constexpr float kGuiFarPlane = 32000.0f;
// Half the side of the square drawPointMarker queues.
constexpr float kPointMarkerHalfSize = 4.0f;
// The depth particle-system queries answer when there is no (further) system.
constexpr float kNoParticleDepth = -1.0e30f;

// What room drawing reaches above graphics/: the host fills the window part
// at start-up (particle systems have their own table, ParticleDrawingHooks). A
// null operation does nothing and a null query answers its default.
struct RoomDrawingHooks {
    // The window colour (0xAABBGGRR) and the display.
    uint32_t (*windowColour)() = nullptr;
    // Where the application surface shows in the window: left, top, right, bottom.
    void (*letterbox)(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) = nullptr;
    int32_t (*displayWidth)() = nullptr;
    int32_t (*displayHeight)() = nullptr;
    // Tells the host the surface's size, the port scale and whether the surface is shown.
    void (*noteSurfacePlacement)(int32_t surfaceWidth, int32_t surfaceHeight, float scaleX, float scaleY,
                                 bool shown) = nullptr;
    void (*setViewPortEntry)(int32_t index, float portX, float portY, float portWidth, float portHeight, float viewX,
                             float viewY, float viewWidth, float viewHeight, float angle, int32_t surfaceId,
                             int32_t cameraId) = nullptr;
    void (*clearViewPortEntry)(int32_t index) = nullptr;
    int32_t (*mouseWindowX)() = nullptr;
    int32_t (*mouseWindowY)() = nullptr;
};
extern RoomDrawingHooks roomDrawingHooks;

// Fills what world/ reaches of room drawing: the frame loop's frame drawing,
// the render size on entering a room and the application surface's id.
void installSceneHooks();

void drawFrame();
void drawRoomView(const ViewRect& rect);
void drawLayers(const ViewRect& rect);
void performDrawPass(const ViewRect& rect, int32_t kind, int32_t subtype);
// True when the clear asked for happened (an instance was about to run the event).
bool performDrawPassWithClear(const ViewRect& rect, int32_t kind, int32_t subtype, bool clearFirst);
void runLayerScript(int32_t layerId, int32_t script, int32_t kind, int32_t subtype);
void updateViews();
void drawLegacyRoomContent(const ViewRect& rect);
void setViewCamera(float x, float y, float width, float height, float angle);
void setGuiProjection();
void updateGuiTransform();
void drawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                            bool resetStates);
// Sizes the back buffer for the current room (its visible ports or its size).
void fitRenderSizeToRoom();
void drawPointMarker(float x, float y, float alpha);
