/*
 * Settles SDL's video driver through the environment before SDL starts, and at shutdown lets go of
 * dialogs and OpenGL before SDL_Quit.
 */
#include "platform/platform_start.h"

#include <SDL.h>

#include <cstdlib>

#include "platform/dialog_layer.h"
#include "platform/render_api.h"

namespace platform {

namespace {
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

const char* chooseVideoDriver() {
    if (isSet("SDL_VIDEODRIVER")) return std::getenv("SDL_VIDEODRIVER");
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return nullptr;
    // Overwrite is 1 because the variable may exist but be empty, which isSet counts as unset; 0
    // would keep it empty.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    return std::getenv("SDL_VIDEODRIVER");
}

bool startPlatform() {
    chooseVideoDriver();
    return SDL_Init(SDL_INIT_EVENTS) == 0;
}

void shutdownPlatform() {
    closeAllDialogs();  // their windows go before SDL does
    releaseOpenGlLibrary();
    SDL_Quit();
}

}  // namespace platform
