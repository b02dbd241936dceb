/*
 * Carries out the window interface with SDL calls on the SDL_Window inside each Window.
 * createWindow brings up the video subsystem, makes the window hidden and pins the GL driver, so a
 * caller can set title, size and style before showWindow. A null window is accepted throughout and
 * gives a no-op, false or an empty result. The last error, the cursor table and the cursor's
 * visibility are shared by all windows and have no lock, so calls belong on the thread that runs
 * SDL video.
 */
#include "platform/window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include <string>

#include "platform/render_api.h"
#include "platform/display_facts.h"
#include "platform/sdl_video.h"
#include "platform/sdl_window.h"

namespace platform {

namespace {

std::string lastError;

// The GL driver's libraries stay mapped for the rest of the process once a
// window has loaded them: a window made again (a game switch) reuses them, and
// the driver's own records stay reachable instead of being unmapped under it.
bool isGlDriverLibrary(const char* path) {
    // Matched anywhere in the path, so "libGL" also covers libGLX and libGLdispatch.
    static constexpr const char* kParts[] = {"libEGL", "libGL", "libglapi", "_dri", "gallium", "libgbm"};
    for (const char* part : kParts)
        if (std::strstr(path, part)) return true;
    return false;
}

int pinLibrary(dl_phdr_info* info, size_t, void*) {
    // The main program is listed with an empty name and is skipped. RTLD_NOLOAD finds only what is
    // already mapped, and RTLD_NODELETE makes it stay.
    if (info->dlpi_name && *info->dlpi_name && isGlDriverLibrary(info->dlpi_name))
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // A value other than 0 would end the walk over the libraries.
    return 0;
}

void pinGlDriver() {
    // One pass per process: libraries loaded after the first window are not pinned.
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
    dl_iterate_phdr(pinLibrary, nullptr);
}

// Indexed by SystemCursor. An entry is null before loading, for None (-1 in the table below) and
// where SDL could not make the cursor.
SDL_Cursor* systemCursors[kSystemCursorCount] = {};
bool systemCursorsLoaded = false;
bool cursorVisible = true;

// SDL has no up-arrow or help cursor: both are the arrow.
constexpr int kSdlCursorOf[kSystemCursorCount] = {
    SDL_SYSTEM_CURSOR_ARROW,     -1,
    SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
    SDL_SYSTEM_CURSOR_SIZENESW,  SDL_SYSTEM_CURSOR_SIZENS,
    SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,
    SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_WAIT,
    SDL_SYSTEM_CURSOR_HAND,      SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,
    SDL_SYSTEM_CURSOR_SIZEALL,
};

void noteError() { lastError = SDL_GetError(); }

}  // namespace

Window* createWindow(const char* title, int32_t x, int32_t y, int32_t width, int32_t height, WindowStyle style) {
    if (!ensureVideoSubsystem()) {
        noteError();
        return nullptr;
    }
    // The render layer draws into this window: OpenGL 3.3 core, double buffered.
    setOpenGlWindowAttributes();
    // SDL reads the GL attributes when it creates the window, so they must be set before that
    // call.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (style.borderless) flags |= SDL_WINDOW_BORDERLESS;
    // Borderless wins: with both styles set, the window gets no sizing frame. setWindowStyle keeps
    // the same rule.
    if (style.resizable && !style.borderless) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* sdl = SDL_CreateWindow(title ? title : "", x, y, width < 1 ? 1 : width, height < 1 ? 1 : height, flags);
    if (!sdl) {
        noteError();
        return nullptr;
    }
    // Must follow the window's creation, since the driver's libraries may not be mapped earlier.
    pinGlDriver();
    return new Window{sdl};
}

void showWindow(Window* window) {
    if (window) SDL_ShowWindow(window->sdl);
}

void hideWindow(Window* window) {
    if (window) SDL_HideWindow(window->sdl);
}

void destroyWindow(Window* window) {
    if (!window) return;
    SDL_DestroyWindow(window->sdl);
    delete window;
}

// Success does not clear the text, so it is meaningful only right after a failure. The pointer
// holds until the next error is noted.
const char* windowErrorText() { return lastError.c_str(); }

void* nativeWindowHandle(Window* window) { return window ? window->sdl : nullptr; }

uint32_t windowSdlFlags(Window* window) { return window ? SDL_GetWindowFlags(window->sdl) : 0; }

bool windowHasInputFocus(Window* window) { return (windowSdlFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

FrameSize windowFrameSize(Window* window) {
    FrameSize frame;
    if (!window) return frame;
    int top = 0, left = 0, bottom = 0, right = 0;
    // When SDL cannot tell the borders, the frame goes back with its zeros.
    if (SDL_GetWindowBordersSize(window->sdl, &top, &left, &bottom, &right) != 0) return frame;
    frame.top = top;
    frame.left = left;
    frame.bottom = bottom;
    frame.right = right;
    return frame;
}

void setWindowTitle(Window* window, const char* utf8) {
    if (window) SDL_SetWindowTitle(window->sdl, utf8 ? utf8 : "");
}

// The text belongs to SDL; copy it if it must outlive the next title change.
const char* windowTitle(Window* window) { return window ? SDL_GetWindowTitle(window->sdl) : ""; }

void setWindowStyle(Window* window, WindowStyle style) {
    if (!window) return;
    SDL_SetWindowBordered(window->sdl, style.borderless ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowResizable(window->sdl, style.resizable && !style.borderless ? SDL_TRUE : SDL_FALSE);
}

bool setSdlWindowFullScreen(SDL_Window* window, bool fullScreen) {
    if (!window) {
        lastError = "no window";
        return false;
    }
    // The first flag switches the display to the window's own mode, the second keeps the
    // desktop's. On leaving, 0 is passed whichever was chosen.
    const Uint32 mode = hasExclusiveFullScreenMode(window) ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(window, fullScreen ? mode : 0) == 0) return true;
    noteError();
    return false;
}

bool sdlWindowIsFullScreen(SDL_Window* window) {
    // The desktop form's flag contains the SDL_WINDOW_FULLSCREEN bit, so one test finds both
    // forms.
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool setWindowFullScreen(Window* window, bool fullScreen) {
    return setSdlWindowFullScreen(window ? window->sdl : nullptr, fullScreen);
}

bool isWindowFullScreen(Window* window) { return window && sdlWindowIsFullScreen(window->sdl); }

bool windowClientSize(Window* window, int32_t& width, int32_t& height) {
    if (!window) return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    width = w;
    height = h;
    return true;
}

void setWindowClientSize(Window* window, int32_t width, int32_t height) {
    // A size of 0 or less is ignored here, while createWindow raises it to 1.
    if (window && width > 0 && height > 0) SDL_SetWindowSize(window->sdl, width, height);
}

bool windowClientPosition(Window* window, int32_t& x, int32_t& y) {
    if (!window) return false;
    int px = 0, py = 0;
    SDL_GetWindowPosition(window->sdl, &px, &py);
    x = px;
    y = py;
    return true;
}

void setWindowClientPosition(Window* window, int32_t x, int32_t y) {
    if (window) SDL_SetWindowPosition(window->sdl, x, y);
}

bool windowMaximised(Window* window) {
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_MAXIMIZED) != 0;
}

void setWindowSizeLimits(Window* window, int32_t minWidth, int32_t minHeight, int32_t maxWidth, int32_t maxHeight) {
    if (!window) return;
    // SDL takes both sides of a limit at once and refuses 0; a side without a
    // limit gets the smallest or largest size SDL allows.
    constexpr int kNoMaximum = 16384;
    int minW = minWidth > 0 ? minWidth : 1, minH = minHeight > 0 ? minHeight : 1;
    int maxW = maxWidth > 0 ? maxWidth : kNoMaximum, maxH = maxHeight > 0 ? maxHeight : kNoMaximum;
    // SDL refuses a maximum below the minimum held: widen the maximum first.
    SDL_SetWindowMaximumSize(window->sdl, kNoMaximum, kNoMaximum);
    SDL_SetWindowMinimumSize(window->sdl, minW, minH);
    // The minimum wins a conflict: minimum 800 x 0 with maximum 640 x 0 ends as 800 x 1 and 800 x
    // 16384.
    if (maxW < minW) maxW = minW;
    if (maxH < minH) maxH = minH;
    SDL_SetWindowMaximumSize(window->sdl, maxW, maxH);
}

void windowSizeLimits(Window* window, int32_t& minWidth, int32_t& minHeight, int32_t& maxWidth, int32_t& maxHeight) {
    // These are the limits SDL holds, so a side set without a limit reads back as 1 or 16384. All
    // are 0 for a null window.
    int a = 0, b = 0, c = 0, d = 0;
    if (window) {
        SDL_GetWindowMinimumSize(window->sdl, &a, &b);
        SDL_GetWindowMaximumSize(window->sdl, &c, &d);
    }
    minWidth = a;
    minHeight = b;
    maxWidth = c;
    maxHeight = d;
}

void raiseWindow(Window* window) {
    if (!window) return;
    // Raising has no use on a hidden window, so it is shown first.
    SDL_ShowWindow(window->sdl);
    SDL_RaiseWindow(window->sdl);
}

ScreenRect primaryDisplayBounds() {
    ScreenRect result;
    SDL_Rect r;
    // SDL's display 0 is taken as the primary one; on failure the rectangle stays all zero.
    if (ensureVideoSubsystem() && SDL_GetDisplayBounds(0, &r) == 0) result = {r.x, r.y, r.w, r.h};
    return result;
}

std::vector<ScreenRect> displayBounds() {
    std::vector<ScreenRect> result;
    if (!ensureVideoSubsystem()) return result;
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r;
        // An unreadable display is left out, so a position in the list can be lower than the SDL
        // index displayWorkArea takes.
        if (SDL_GetDisplayBounds(i, &r) == 0) result.push_back({r.x, r.y, r.w, r.h});
    }
    return result;
}

bool displayWorkArea(int32_t display, ScreenRect& area) {
    SDL_Rect r;
    // SDL refuses an index out of range, which gives false and leaves area alone.
    if (!ensureVideoSubsystem() || SDL_GetDisplayUsableBounds(display, &r) != 0) return false;
    area = {r.x, r.y, r.w, r.h};
    return true;
}

bool primaryDisplayDpi(float& horizontal, float& vertical) {
    float diagonal = 0;
    if (!ensureVideoSubsystem() || SDL_GetDisplayDPI(0, &diagonal, &horizontal, &vertical) != 0) return false;
    // A driver may report success with a zero density, which would be useless as a divisor or
    // scale.
    return horizontal > 0 && vertical > 0;
}

void loadSystemCursors() {
    // Without video the loaded flag stays false, so a later call can try again.
    if (systemCursorsLoaded || !ensureVideoSubsystem()) return;
    for (int i = 0; i < kSystemCursorCount; ++i)
        if (kSdlCursorOf[i] >= 0) systemCursors[i] = SDL_CreateSystemCursor(static_cast<SDL_SystemCursor>(kSdlCursorOf[i]));
    systemCursorsLoaded = true;
}

void freeSystemCursors() {
    // The reference lets the loop null the table entry itself, so setWindowCursor cannot pick a
    // freed cursor. Clearing the flag allows a new load.
    for (SDL_Cursor*& cursor : systemCursors) {
        if (cursor) SDL_FreeCursor(cursor);
        cursor = nullptr;
    }
    systemCursorsLoaded = false;
}

void setWindowCursor(SystemCursor cursor) {
    int index = static_cast<int>(cursor);
    if (index < 0 || index >= kSystemCursorCount) return;
    // Recorded before the video test, so cursorShown gives the wanted state even while video is
    // down.
    cursorVisible = cursor != SystemCursor::None;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    // If the entry is empty, SDL's current cursor stays in use and is still shown.
    if (cursorVisible && systemCursors[index]) SDL_SetCursor(systemCursors[index]);
    SDL_ShowCursor(cursorVisible ? SDL_ENABLE : SDL_DISABLE);
}

bool cursorShown() { return cursorVisible; }

bool captureMouse(bool on) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    return SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE) == 0;
}

void warpMouseInWindow(Window* window, int32_t x, int32_t y) {
    if (window) SDL_WarpMouseInWindow(window->sdl, x, y);
}

}  // namespace platform
