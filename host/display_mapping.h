#pragma once
// The three coordinate spaces of the runtime: the window's client area, the
// letterboxed area that shows the application surface, and the room as seen
// through each of up to 32 view ports; and the window operations that scripts
// reach through the window and display built-ins. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

struct DisplayState {
    int32_t backBufferWidth = 0, backBufferHeight = 0;  // the render device's back buffer
    int32_t surfaceWidth = 0, surfaceHeight = 0;        // the recorded application-surface size
    float surfaceScaleX = 1.0f, surfaceScaleY = 1.0f;   // the surface's scale relative to the ports
    int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;  // 0 or less: none
    bool keepAspect = false;   // from the render device's creation options
    bool surfaceDrawn = false; // copied by room drawing each frame
    uint32_t windowColour = 0xFF000000;
    std::string caption;
    bool fullScreen = false;
    int32_t windowedWidth = 0, windowedHeight = 0;  // the back buffer before full screen
    int32_t cursorType = 0;
};
extern DisplayState displayState;

constexpr int32_t kViewPortCount = 32;

struct ViewPortEntry {
    bool active = false;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;  // the view's rectangle in the room
    float portX = 0, portY = 0, portWidth = 0, portHeight = 0;  // the port's rectangle on the surface
    float angle = 0;            // degrees
    int32_t reservedValue = 0;  // the view's surface id, kept with the entry
    int32_t camera = -1;        // camera id for the camera-based layout
};
extern ViewPortEntry viewPorts[kViewPortCount];
extern int32_t activeViewPortCount;

// The design size (the general chunk's window size).
int32_t displayWidth();
int32_t displayHeight();

void setMinWindowWidth(int32_t value);
void setMaxWindowWidth(int32_t value);
void setMinWindowHeight(int32_t value);
void setMaxWindowHeight(int32_t value);

// The rectangle of the back buffer that shows the application surface.
void computeLetterbox(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
// A client point in the design size's coordinates.
void windowToDesignPosition(int32_t x, int32_t y, int32_t& outX, int32_t& outY);

void setViewPortEntry(int32_t index, float portX, float portY, float portWidth, float portHeight, float viewX,
                      float viewY, float viewWidth, float viewHeight, float angle, int32_t reservedValue,
                      int32_t cameraId);
void clearViewPortEntry(int32_t index);
void clearViewPorts();
void initViewPorts();

// x, y relative to the letterbox's top-left corner; outputs untouched unless
// the view maps the point.
void windowToRoomForView(int32_t view, int32_t x, int32_t y, int32_t& outX, int32_t& outY);
// A room point on the application surface through the view's port.
void roomToWindowPosition(int32_t view, float roomX, float roomY, int32_t& outX, int32_t& outY);
// A client point in the room, through the view that contains it.
void windowToRoomPosition(int32_t windowX, int32_t windowY, int32_t& outX, int32_t& outY);

int32_t mouseRoomXForView(int32_t view);
int32_t mouseRoomYForView(int32_t view);
void mouseRoomPosition(int32_t& outX, int32_t& outY, int32_t device);
int32_t mouseRoomX(int32_t device);
int32_t mouseRoomY(int32_t device);
// Device 0's client position from the last latch.
int32_t windowMouseX();
int32_t windowMouseY();

void setMouseRoomPosition(int32_t view, float roomX, float roomY);
void setMouseRoomPositionFirstView(float roomX, float roomY);
// Moves the pointer to a client point, only while the window has the focus.
void setMousePosition(int32_t clientX, int32_t clientY);

void setWindowRect(int32_t x, int32_t y, int32_t width, int32_t height);
void setWindowColour(uint32_t colour);
uint32_t windowColour();
void setWindowCaption(const char* text);
void applyWindowCaption();
const char* windowCaption();
void setFullScreen(bool flag);
bool isFullScreen();
void centreWindow();
void setWindowPosition(int32_t x, int32_t y);
int32_t windowX();
int32_t windowY();
int32_t clientWidth();
int32_t clientHeight();
void requestWindowSize(int32_t width, int32_t height);
// For each display, 8 values: the given rectangle's intersection with it
// (zeros when apart) and its own rectangle, as left, top, right, bottom.
int32_t listMonitors(double left, double top, double right, double bottom, std::vector<double>& out);
void setCursorShape(int32_t type);
int32_t cursorShape();
// Points the display and window built-ins at these operations.
void installWindowOperationHooks();
// An empty frame (begin, end, present) is graphics' presentEmptyFrame (graphics/device/frame.h).
