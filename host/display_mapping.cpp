/*
 * Converts positions between the window, the letterboxed picture, the view ports and the room, and
 * carries out window settings such as size, caption, full screen and cursor. A mouse position
 * first loses the letterbox margins, is scaled to the application surface and then goes through an
 * active viewPorts entry into the room; setting the mouse goes the opposite way. The view mapping
 * depends on setViewPortEntry having filled the entry, as an inactive one maps nothing. Size and
 * full-screen changes are noted in mainWindow and take effect later through
 * windowChangedCountdown. installWindowOperationHooks makes the functions reachable through hook
 * tables.
 */
#include "host/display_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/debug_output.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "graphics/builtins/draw_display_builtins.h"
#include "graphics/device/display_modes.h"
#include "graphics/device/render_device.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"

DisplayState displayState;
ViewPortEntry viewPorts[kViewPortCount];
// Equals the number of active entries as long as they are changed through the set and clear
// functions below.
int32_t activeViewPortCount = 0;

namespace {

// Below this many degrees a view counts as not rotated.
constexpr float kRotationThreshold = 0.001f;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

// Truncation toward zero that saturates where the value has no int32 form.
int32_t truncateToInt(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    // Otherwise -2.7 gives -2 and 3e9 gives INT32_MAX.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}
// Nearest integer, halves to even.
int32_t nearestInt(float value) { return truncateToInt(std::nearbyint(value)); }

// The letterboxed area's size in window pixels; a window without one counts its own size.
float areaWidth(int32_t left) {
    // The margin is the same on both sides: a 1920 wide window with left 240 has an area of 1440.
    // At least 1 is returned because callers divide by it.
    int32_t width = mainWindow.windowWidth - 2 * left;
    return static_cast<float>(width > 0 ? width : 1);
}
float areaHeight(int32_t top) {
    int32_t height = mainWindow.windowHeight - 2 * top;
    return static_cast<float>(height > 0 ? height : 1);
}

// Joins the range check and the active check, so callers test for null alone.
const ViewPortEntry* usableEntry(int32_t view) {
    if (view < 0 || view >= kViewPortCount) return nullptr;
    return viewPorts[view].active ? &viewPorts[view] : nullptr;
}

// Maps a letterbox-relative point through one view. portX/portY receive the
// point in port space; false (outputs untouched) when the view maps nothing.
bool mapThroughView(int32_t view, int32_t x, int32_t y, int32_t& portX, int32_t& portY, int32_t& outX,
                    int32_t& outY) {
    const ViewPortEntry* e = usableEntry(view);
    // A port without a size would be divided by below.
    if (!e || e->portWidth == 0 || e->portHeight == 0) return false;
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    // Surface pixels per window pixel: a 640 wide surface over a 1280 wide area at surface scale 1
    // gives 0.5, so x 300 lands on 150.
    const float scaleX = static_cast<float>(displayState.surfaceWidth) / areaWidth(left) / displayState.surfaceScaleX;
    const float scaleY = static_cast<float>(displayState.surfaceHeight) / areaHeight(top) / displayState.surfaceScaleY;
    const int32_t px = truncateToInt(scaleX * static_cast<float>(x)) - truncateToInt(e->portX);
    const int32_t py = truncateToInt(scaleY * static_cast<float>(y)) - truncateToInt(e->portY);
    portX = px;
    portY = py;

    if (gameData.layerMode) {
        Camera* camera = cameraManager.findCamera(e->camera);
        // Without a camera the position inside the port is the answer, and the view still counts
        // as mapped.
        if (!camera) {
            outX = px;
            outY = py;
            return true;
        }
        // Brings the port position to the range -1 to 1: the left edge gives -1 and the middle 0.
        const float nx = (static_cast<float>(px) / e->portWidth) * 2.0f - 1.0f;
        const float ny = (static_cast<float>(py) / e->portHeight) * 2.0f - 1.0f;
        float m[16];
        camera->inverseViewProjectionMatrix(m);
        // Takes the point at depth 0 and uses just the x, y and translation terms, with no
        // division by w.
        outX = truncateToInt(m[0] * nx + m[4] * ny + m[12]);
        outY = truncateToInt(m[1] * nx + m[5] * ny + m[13]);
        return true;
    }

    // Scales from port size to view size: 100 pixels into a 640 wide port showing a 320 wide view
    // are 50 room units.
    const float dx = static_cast<float>(px) * e->viewWidth / e->portWidth;
    const float dy = static_cast<float>(py) * e->viewHeight / e->portHeight;
    if (std::fabs(e->angle) < kRotationThreshold) {
        outX = nearestInt(e->viewX + dx);
        outY = nearestInt(e->viewY + dy);
        return true;
    }
    // A rotated view turns about its centre, so the offset is taken from there, rotated and added
    // back. At 90 degrees an offset of (10, 0) becomes (0, 10).
    const float cx = e->viewX + e->viewWidth / 2.0f, cy = e->viewY + e->viewHeight / 2.0f;
    const float ex = dx - e->viewWidth / 2.0f, ey = dy - e->viewHeight / 2.0f;
    const double radians = static_cast<double>(e->angle) * kRadiansPerDegree;
    const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
    outX = nearestInt(cx + ex * c - ey * s);
    outY = nearestInt(cy + ex * s + ey * c);
    return true;
}

// The caller must pass an index within viewPorts. The test against kRoomViewCount has to come
// before the room's views are indexed, and a room must exist.
bool qualifiesForMouse(int32_t index) {
    if (!viewPorts[index].active || index >= kRoomViewCount || !currentRoom) return false;
    const RoomView& view = currentRoom->views[index];
    return view.visible && view.extraId == -1;
}

// A point on the application surface (as roomToWindowPosition gives it) in client pixels.
void surfaceToClient(int32_t sx, int32_t sy, int32_t& clientX, int32_t& clientY) {
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    float x = static_cast<float>(sx), y = static_cast<float>(sy);
    // Reverses the scaling of mapThroughView: on a 640 wide surface in a 1440 wide area with left
    // 240 and scale 1, x 320 becomes 720 and then 960. A surface without a size leaves the value
    // unscaled and just the margin is added.
    if (displayState.surfaceWidth > 0) x = x * displayState.surfaceScaleX * areaWidth(left) / displayState.surfaceWidth;
    if (displayState.surfaceHeight > 0)
        y = y * displayState.surfaceScaleY * areaHeight(top) / displayState.surfaceHeight;
    clientX = truncateToInt(x) + left;
    clientY = truncateToInt(y) + top;
}

// Cursor types 0 to -22 in the system cursor table.
constexpr platform::SystemCursor kCursorOfType[23] = {
    platform::SystemCursor::Arrow,    platform::SystemCursor::None,     platform::SystemCursor::Arrow,
    platform::SystemCursor::Cross,    platform::SystemCursor::IBeam,    platform::SystemCursor::None,
    platform::SystemCursor::SizeNeSw, platform::SystemCursor::SizeNs,   platform::SystemCursor::SizeNwSe,
    platform::SystemCursor::SizeWe,   platform::SystemCursor::UpArrow,  platform::SystemCursor::Wait,
    platform::SystemCursor::Hand,     platform::SystemCursor::No,       platform::SystemCursor::No,
    platform::SystemCursor::No,       platform::SystemCursor::No,       platform::SystemCursor::No,
    platform::SystemCursor::No,       platform::SystemCursor::AppStarting, platform::SystemCursor::Help,
    platform::SystemCursor::Hand,     platform::SystemCursor::SizeAll,
};

// The platform call takes all four limits together, so each setter stores its own value and then
// sends the whole set.
void applySizeLimits() {
    const DisplayState& d = displayState;
    platform::setWindowSizeLimits(mainWindow.window, d.minWidth, d.minHeight, d.maxWidth, d.maxHeight);
}

}  // namespace

int32_t displayWidth() { return mainWindow.designWidth; }
int32_t displayHeight() { return mainWindow.designHeight; }

void setMinWindowWidth(int32_t value) {
    displayState.minWidth = value;
    applySizeLimits();
}
void setMaxWindowWidth(int32_t value) {
    displayState.maxWidth = value;
    applySizeLimits();
}
void setMinWindowHeight(int32_t value) {
    displayState.minHeight = value;
    applySizeLimits();
}
void setMaxWindowHeight(int32_t value) {
    displayState.maxHeight = value;
    applySizeLimits();
}

void computeLetterbox(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
    const DisplayState& d = displayState;
    // The whole back buffer without margins is the answer when the aspect is not kept or no
    // surface has been drawn.
    left = top = 0;
    right = d.backBufferWidth;
    bottom = d.backBufferHeight;
    // A surface without a size has no aspect to keep.
    if (!d.keepAspect || !d.surfaceDrawn || d.surfaceWidth <= 0 || d.surfaceHeight <= 0) return;
    const float backWidth = static_cast<float>(d.backBufferWidth), backHeight = static_cast<float>(d.backBufferHeight);
    const float aspect = static_cast<float>(d.surfaceWidth) / static_cast<float>(d.surfaceHeight);
    // True when the buffer is too tall for the picture, so the bars go above and below. A 640 by
    // 480 surface in a 1080 by 1920 buffer is 810 high, with top 555 and bottom 1365.
    if (backHeight > backWidth / aspect) {
        const float contentHeight = (static_cast<float>(d.surfaceHeight) / static_cast<float>(d.surfaceWidth)) * backWidth;
        top = truncateToInt((backHeight - contentHeight) * 0.5f);
        bottom = truncateToInt(static_cast<float>(top) + contentHeight);
    } else {
        // Here the bars go left and right: the same surface in a 1920 by 1080 buffer is 1440 wide,
        // with left 240 and right 1680. When the shapes match, the margin is 0.
        const float contentWidth = backHeight * aspect;
        left = truncateToInt((backWidth - contentWidth) * 0.5f);
        right = truncateToInt(static_cast<float>(left) + contentWidth);
    }
}

void windowToDesignPosition(int32_t x, int32_t y, int32_t& outX, int32_t& outY) {
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    const float rx = static_cast<float>(mainWindow.designWidth) / areaWidth(left);
    const float ry = static_cast<float>(mainWindow.designHeight) / areaHeight(top);
    // With a design width of 720 over a 1440 wide area and left 240, window x 960 gives 360.
    // Points in the bars are not clamped and come out negative or beyond the design size.
    outX = truncateToInt(rx * static_cast<float>(x - left));
    outY = truncateToInt(ry * static_cast<float>(y - top));
}

void setViewPortEntry(int32_t index, float portX, float portY, float portWidth, float portHeight, float viewX,
                      float viewY, float viewWidth, float viewHeight, float angle, int32_t reservedValue,
                      int32_t cameraId) {
    if (index < 0 || index >= kViewPortCount) return;
    ViewPortEntry& e = viewPorts[index];
    // Counted just when the slot was inactive, so overwriting an active entry does not count it
    // twice.
    if (!e.active) ++activeViewPortCount;
    // The entry takes the view before the port, the reverse of the parameter order; swapping them
    // would compile without complaint.
    e = ViewPortEntry{true, viewX, viewY, viewWidth, viewHeight, portX, portY, portWidth, portHeight, angle,
                      reservedValue, cameraId};
}

void clearViewPortEntry(int32_t index) {
    if (index < 0 || index >= kViewPortCount) return;
    // Clearing an entry that is already inactive must not lower the count.
    if (viewPorts[index].active) --activeViewPortCount;
    viewPorts[index].active = false;
}

void clearViewPorts() {
    for (ViewPortEntry& e : viewPorts) e.active = false;
    activeViewPortCount = 0;
}

void initViewPorts() { clearViewPorts(); }

// Expects x and y with the letterbox margins already removed. A view that maps nothing leaves the
// outputs untouched, so the caller must set them beforehand.
void windowToRoomForView(int32_t view, int32_t x, int32_t y, int32_t& outX, int32_t& outY) {
    int32_t px, py;
    mapThroughView(view, x, y, px, py, outX, outY);
}

void roomToWindowPosition(int32_t view, float roomX, float roomY, int32_t& outX, int32_t& outY) {
    // The fallback when the view cannot be used: the room position itself, rounded.
    outX = nearestInt(roomX);
    outY = nearestInt(roomY);
    const ViewPortEntry* e = usableEntry(view);
    if (!e || e->viewWidth == 0 || e->viewHeight == 0) return;
    if (gameData.layerMode) {
        Camera* camera = cameraManager.findCamera(e->camera);
        if (!camera) return;
        float m[16];
        camera->viewProjectionMatrix(m);
        const float tx = m[0] * roomX + m[4] * roomY + m[12];
        const float ty = m[1] * roomX + m[5] * roomY + m[13];
        // With perspective the point must be divided by w; a w of 0 keeps the fallback.
        const float w = m[3] * roomX + m[7] * roomY + m[15];
        if (w == 0) return;  // the point has no projection
        // Takes -1 to 1 into 0 to 1 and then into the port, so a projected 0 lands in the port's
        // middle.
        outX = truncateToInt((tx / w * 0.5f + 0.5f) * e->portWidth + e->portX);
        outY = truncateToInt((ty / w * 0.5f + 0.5f) * e->portHeight + e->portY);
        return;
    }
    // The reverse of the scaling in mapThroughView, from view size to port size.
    const float dx = (roomX - e->viewX) * e->portWidth / e->viewWidth;
    const float dy = (roomY - e->viewY) * e->portHeight / e->viewHeight;
    if (std::fabs(e->angle) < kRotationThreshold) {
        outX = nearestInt(e->portX + dx);
        outY = nearestInt(e->portY + dy);
        return;
    }
    const float pcx = e->portX + e->portWidth / 2.0f, pcy = e->portY + e->portHeight / 2.0f;
    const float ex = dx - e->portWidth / 2.0f, ey = dy - e->portHeight / 2.0f;
    const double radians = static_cast<double>(e->angle) * kRadiansPerDegree;
    const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
    // The sine terms have the opposite signs to those in mapThroughView because this turns the
    // offset back, here about the port's centre.
    outX = nearestInt(pcx + ex * c + ey * s);
    outY = nearestInt(pcy - ex * s + ey * c);
}

void windowToRoomPosition(int32_t windowX, int32_t windowY, int32_t& outX, int32_t& outY) {
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    const int32_t x = windowX - left, y = windowY - top;
    outX = x;
    outY = y;
    if (!currentRoom) return;
    bool anyView = false;
    // Decides between the two ways of mapping: through views if at least one qualifies, otherwise
    // by stretching the room over the area.
    for (int32_t i = 0; i < kViewPortCount && !anyView; ++i) anyView = qualifiesForMouse(i);
    if (anyView) {
        // Runs from the highest index down, so where views overlap the one with the higher index
        // wins.
        for (int32_t i = kViewPortCount - 1; i >= 0; --i) {
            if (!qualifiesForMouse(i)) continue;
            int32_t px = 0, py = 0;
            if (!mapThroughView(i, x, y, px, py, outX, outY)) continue;
            const ViewPortEntry& e = viewPorts[i];
            bool inside;
            if (gameData.layerMode) {
                // With layers the test is made in port pixels; otherwise the mapped point is
                // compared with the view's rectangle in the room.
                inside = px >= 0 && py >= 0 && px < e.portWidth && py < e.portHeight;
            } else {
                inside = outX >= e.viewX && outY >= e.viewY && outX < e.viewX + e.viewWidth &&
                         outY < e.viewY + e.viewHeight;
            }
            if (inside) return;
        }
        // The point lies in no view. The outputs hold the result of the last view that mapped it,
        // which is the one with the lowest index.
        return;
    }
    // An 800 wide room over a 400 wide area gives a scale of 2, so x 150 becomes 300.
    const float scaleX = static_cast<float>(currentRoom->width) / areaWidth(left);
    const float scaleY = static_cast<float>(currentRoom->height) / areaHeight(top);
    outX = truncateToInt(static_cast<float>(x) * scaleX);
    outY = truncateToInt(static_cast<float>(y) * scaleY);
}

int32_t windowMouseX() { return inputState.frame.windowMouseX[0]; }
int32_t windowMouseY() { return inputState.frame.windowMouseY[0]; }

void mouseRoomPosition(int32_t& outX, int32_t& outY, int32_t device) {
    // An unknown device reads as position 0, 0, and the arrays are not indexed.
    if (device < 0 || device >= kPointerDeviceCount) {
        outX = outY = 0;
        return;
    }
    const int32_t x = inputState.frame.windowMouseX[device], y = inputState.frame.windowMouseY[device];
    if (currentRoom) {
        windowToRoomPosition(x, y, outX, outY);
    } else {
        outX = x;
        outY = y;
    }
}

int32_t mouseRoomX(int32_t device) {
    int32_t x, y;
    mouseRoomPosition(x, y, device);
    return x;
}

int32_t mouseRoomY(int32_t device) {
    int32_t x, y;
    mouseRoomPosition(x, y, device);
    return y;
}

namespace {
void mouseThroughView(int32_t view, int32_t& outX, int32_t& outY) {
    int32_t left, top, right, bottom;
    computeLetterbox(left, top, right, bottom);
    const int32_t x = windowMouseX() - left, y = windowMouseY() - top;
    // Set first because an unusable view leaves them alone; the script then gets the mouse
    // position relative to the picture.
    outX = x;
    outY = y;
    windowToRoomForView(view, x, y, outX, outY);
}
}  // namespace

int32_t mouseRoomXForView(int32_t view) {
    int32_t x, y;
    mouseThroughView(view, x, y);
    return x;
}

int32_t mouseRoomYForView(int32_t view) {
    int32_t x, y;
    mouseThroughView(view, x, y);
    return y;
}

void setMouseRoomPosition(int32_t view, float roomX, float roomY) {
    const ViewPortEntry* e = usableEntry(view);
    // Must be tested here: for such a view roomToWindowPosition falls back to the room position,
    // and the mouse would jump there.
    if (!e || e->viewWidth == 0 || e->viewHeight == 0) return;
    int32_t sx, sy, clientX, clientY;
    roomToWindowPosition(view, roomX, roomY, sx, sy);
    surfaceToClient(sx, sy, clientX, clientY);
    setMousePosition(clientX, clientY);
}

void setMouseRoomPositionFirstView(float roomX, float roomY) {
    // Takes the active entry with the lowest index; with none active the mouse stays where it is.
    for (int32_t i = 0; i < kViewPortCount; ++i) {
        if (viewPorts[i].active) {
            setMouseRoomPosition(i, roomX, roomY);
            return;
        }
    }
}

void setMousePosition(int32_t clientX, int32_t clientY) {
    // The same condition as the windowActive hook below, so the pointer is left alone while the
    // window is not active.
    if (!mainWindow.window || !keyboardHook.hookActive) return;
    platform::warpMouseInWindow(mainWindow.window, clientX, clientY);
}

void setWindowRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    setWindowPosition(x, y);
    requestWindowSize(width, height);
    // Set even when requestWindowSize ignores the size for not being positive. The position
    // changes at once, the size later.
    mainWindow.windowSizeChanged = true;
}

// The top byte is forced to opaque and hidden again on reading: 0x12345678 is stored as 0xFF345678
// and reads back as 0x345678.
void setWindowColour(uint32_t colour) { displayState.windowColour = 0xFF000000u | (colour & 0xFFFFFFu); }
uint32_t windowColour() { return displayState.windowColour & 0xFFFFFFu; }

void setWindowCaption(const char* text) {
    displayState.caption = text ? text : "";
    applyWindowCaption();
}

void applyWindowCaption() { platform::setWindowTitle(mainWindow.window, displayState.caption.c_str()); }

const char* windowCaption() { return displayState.caption.c_str(); }

void setFullScreen(bool flag) {
    if (flag == displayState.fullScreen) return;
    if (!displayState.fullScreen) {
        // Taken before the switch, while the back buffer still has its windowed size.
        displayState.windowedWidth = displayState.backBufferWidth;
        displayState.windowedHeight = displayState.backBufferHeight;
        // The device's reset back to a window takes this size again.
        if (renderDevice.backBufferWidth > 0 && renderDevice.backBufferHeight > 0) {
            renderWindowState.rememberedWidth = renderDevice.backBufferWidth;
            renderWindowState.rememberedHeight = renderDevice.backBufferHeight;
        }
    }
    // This is the wanted mode. The windowModeApplied hook below later replaces
    // displayState.fullScreen with the mode the device took.
    displayState.fullScreen = flag;
    renderDevice.fullScreen = flag;
    // The frame tick resets the device next frame.
    mainWindow.windowChangedCountdown = 1;
}

bool isFullScreen() { return displayState.fullScreen; }

void centreWindow() {
    if (!mainWindow.window) return;
    const platform::ScreenRect screen = platform::primaryDisplayBounds();
    const platform::FrameSize frame = platform::windowFrameSize(mainWindow.window);
    int32_t width = 0, height = 0;
    platform::windowClientSize(mainWindow.window, width, height);
    // Centres the window with its frame, then steps inside the frame, since the platform places
    // the client area. On a 1920 wide screen, a 1280 wide client with 8 pixel borders is 1296 wide
    // overall, so x is 312 + 8 = 320.
    const int32_t outerWidth = width + frame.left + frame.right, outerHeight = height + frame.top + frame.bottom;
    platform::setWindowClientPosition(mainWindow.window, screen.x + (screen.width - outerWidth) / 2 + frame.left,
                                      screen.y + (screen.height - outerHeight) / 2 + frame.top);
}

// SDL places the client area itself, so the frame needs no allowance here.
void setWindowPosition(int32_t x, int32_t y) { platform::setWindowClientPosition(mainWindow.window, x, y); }

int32_t windowX() {
    int32_t x = 0, y = 0;
    platform::windowClientPosition(mainWindow.window, x, y);
    return x;
}

int32_t windowY() {
    int32_t x = 0, y = 0;
    platform::windowClientPosition(mainWindow.window, x, y);
    return y;
}

int32_t clientWidth() {
    int32_t width = 0, height = 0;
    if (!platform::windowClientSize(mainWindow.window, width, height)) {
        debugOutputStream.print("The window's client width could not be read\n");
        return 0;
    }
    return width;
}

int32_t clientHeight() {
    int32_t width = 0, height = 0;
    platform::windowClientSize(mainWindow.window, width, height);
    return height;
}

void requestWindowSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return;
    // The size is kept even in full screen or when it equals the current one; just the countdown
    // is skipped then.
    mainWindow.pendingWindowWidth = width;
    mainWindow.pendingWindowHeight = height;
    int32_t current = 0, currentHeight = 0;
    platform::windowClientSize(mainWindow.window, current, currentHeight);
    if ((width != current || height != currentHeight) && !displayState.fullScreen) {
        int32_t& countdown = mainWindow.windowChangedCountdown;
        // A further request starts the wait again. A countdown of 1 is left alone, because a
        // change already due next frame, such as one from setFullScreen, must not be put off; so
        // is one longer than kWindowChangedFrames.
        if (countdown <= kWindowChangedFrames && countdown != 1) countdown = kWindowChangedFrames;
    }
}

int32_t listMonitors(double left, double top, double right, double bottom, std::vector<double>& out) {
    const std::vector<platform::ScreenRect> displays = platform::displayBounds();
    out.clear();
    for (const platform::ScreenRect& d : displays) {
        // The far edges are added as doubles, so a large position plus size cannot overflow int32.
        const double dl = d.x, dt = d.y, dr = static_cast<double>(d.x) + d.width, db = static_cast<double>(d.y) + d.height;
        const double il = std::max(left, dl), it = std::max(top, dt), ir = std::min(right, dr), ib = std::min(bottom, db);
        // Strict comparisons, so displays that merely touch the area do not overlap it. For the
        // area 0, 0, 1920, 1080 a display starting at x 1920 gets four zeros.
        if (il < ir && it < ib) {
            out.insert(out.end(), {il, it, ir, ib});
        } else {
            out.insert(out.end(), {0.0, 0.0, 0.0, 0.0});
        }
        // Each display takes eight values, the overlap and then its full bounds. The zeros above
        // keep that step fixed, so display n starts at 8 * n.
        out.insert(out.end(), {dl, dt, dr, db});
    }
    return static_cast<int32_t>(displays.size());
}

void setCursorShape(int32_t type) {
    // Stored before the checks, so cursorShape returns the requested type even when no cursor is
    // changed.
    displayState.cursorType = type;
    if (type < -22 || type > 0) return;
    if (!gameOptions.has(kOptionShowCursor)) return;
    // The types are 0 or negative, so the sign is flipped for the index: -4 picks entry 4, the
    // IBeam. The range check above matches the table's 23 entries.
    const platform::SystemCursor cursor = kCursorOfType[-type];
    mainWindow.currentCursor = cursor;
    // A hidden cursor is marked by -1 instead of its enum value.
    mainWindow.cursorIndex = cursor == platform::SystemCursor::None ? -1 : static_cast<int32_t>(cursor);
    applyCurrentCursor();
}

int32_t cursorShape() { return displayState.cursorType; }

void installWindowOperationHooks() {
    WindowOperationHooks& h = windowOperationHooks;
    h.setFullScreen = setFullScreen;
    h.isFullScreen = isFullScreen;
    h.setWindowCaption = setWindowCaption;
    h.windowCaption = windowCaption;
    h.setCursorShape = setCursorShape;
    h.cursorShape = cursorShape;
    h.setWindowColour = setWindowColour;
    h.windowColour = windowColour;
    h.setMinWindowWidth = setMinWindowWidth;
    h.setMaxWindowWidth = setMaxWindowWidth;
    h.setMinWindowHeight = setMinWindowHeight;
    h.setMaxWindowHeight = setMaxWindowHeight;
    h.setWindowPosition = setWindowPosition;
    h.requestWindowSize = requestWindowSize;
    h.setWindowRectangle = setWindowRect;
    h.centreWindow = centreWindow;
    h.clientScreenX = windowX;
    h.clientScreenY = windowY;
    h.clientWidth = clientWidth;
    h.clientHeight = clientHeight;
    h.windowMouseX = windowMouseX;
    h.windowMouseY = windowMouseY;
    h.setMousePosition = setMousePosition;
    h.viewMouseX = mouseRoomXForView;
    h.viewMouseY = mouseRoomYForView;
    h.mouseRoomX = mouseRoomX;
    h.mouseRoomY = mouseRoomY;
    h.roomToWindowPosition = roomToWindowPosition;
    // Shared by address, so code writing through the hook changes the same countdown that
    // setFullScreen and requestWindowSize use.
    h.windowChangedCountdown = &mainWindow.windowChangedCountdown;
    displayModeHooks.windowActive = [] { return mainWindow.window != nullptr && keyboardHook.hookActive; };
    // The device says which mode it put the window in (a refused full screen
    // stays windowed); a window takes the windowed style again, whatever
    // style a game that started full screen created it with.
    renderDeviceHooks.windowModeApplied = [](bool fullScreen) {
        displayState.fullScreen = fullScreen;
        // The Windows keys are held back in full screen and work again as soon as the device
        // reports a window.
        keyboardHook.swallowWindowsKeys = fullScreen;
        if (!fullScreen && mainWindow.window) platform::setWindowStyle(mainWindow.window, mainWindow.windowedStyle);
    };
}
