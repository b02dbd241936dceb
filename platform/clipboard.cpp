/*
 * Moves UTF-8 text to and from the system clipboard through SDL, bringing up the video subsystem
 * first because SDL's clipboard depends on it.
 */
#include "platform/clipboard.h"

#include <SDL.h>

#include "platform/sdl_video.h"

namespace platform {

bool ensureVideoSubsystem() {
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

bool setClipboardText(const char* text) {
    if (!ensureVideoSubsystem()) return false;
    return SDL_SetClipboardText(text ? text : "") == 0;
}

bool hasClipboardText() {
    if (!ensureVideoSubsystem()) return false;
    return SDL_HasClipboardText() == SDL_TRUE;
}

std::string getClipboardText() {
    if (!ensureVideoSubsystem()) return {};
    char* text = SDL_GetClipboardText();
    std::string result = text ? text : "";
    // SDL allocated this string, so it is released only after the copy.
    SDL_free(text);
    return result;
}

}  // namespace platform
