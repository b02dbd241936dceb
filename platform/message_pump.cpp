#include "platform/message_pump.h"

#include <SDL.h>

#include "platform/sdl_events.h"

namespace platform {

namespace {
SdlEventHandler eventHandler = nullptr;
}  // namespace

void (*messagePumpStep)() = pumpPendingMessages;

void setSdlEventHandler(SdlEventHandler handler) { eventHandler = handler; }

void pumpPendingMessages() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    SDL_PumpEvents();
    if (!eventHandler) return;
    // Only the events pending now: events a handler queues wait for the next pass.
    int pending = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event event;
    while (pending-- > 0 && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        eventHandler(event);
    }
}

}  // namespace platform
