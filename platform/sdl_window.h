#pragma once
// Platform-internal: the SDL window behind platform::Window.
#include <SDL.h>

namespace platform {

struct Window {
    SDL_Window* sdl = nullptr;
};

}  // namespace platform
