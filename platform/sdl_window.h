#pragma once
// Platform-internal: the SDL window behind platform::Window.
#include <SDL.h>

namespace platform {

struct Window {
    SDL_Window* sdl = nullptr;
};

// A window that was given a display mode of its own goes full screen in that
// mode; any other takes the desktop's size without changing the display.
inline constexpr const char* kOwnFullScreenModeKey = "playform.own-full-screen-mode";
inline void markExclusiveFullScreenMode(SDL_Window* window) {
    static char marker;
    SDL_SetWindowData(window, kOwnFullScreenModeKey, &marker);
}
inline bool hasExclusiveFullScreenMode(SDL_Window* window) {
    return window && SDL_GetWindowData(window, kOwnFullScreenModeKey) != nullptr;
}

// Puts the window into full screen (its own mode when it has one, else the
// desktop's size) or back into a window; false with the layer's error text
// set when SDL refuses, the window then left as it was.
bool setSdlWindowFullScreen(SDL_Window* window, bool fullScreen);
bool sdlWindowIsFullScreen(SDL_Window* window);

}  // namespace platform
