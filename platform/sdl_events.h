#pragma once
// Platform-internal: who receives the SDL events the message pump takes.
#include <SDL.h>

namespace platform {

using SdlEventHandler = void (*)(const SDL_Event& event);
// Installs the receiver of pending events (null: none, events stay queued).
void setSdlEventHandler(SdlEventHandler handler);

}  // namespace platform
