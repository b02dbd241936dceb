#include "platform/message_pump.h"

#include <SDL.h>

#include <vector>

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
    const bool dialogs = dialogsOpen();
    if (!eventHandler && !dialogs) return;
    // Only the events pending now: events a handler queues wait for the next pass.
    int pending = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::vector<SDL_Event> kept;  // with no handler, what the dialogs leave goes back
    SDL_Event event;
    while (pending-- > 0 && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (dialogs && takeDialogEvent(event)) continue;
        if (eventHandler)
            eventHandler(event);
        else
            kept.push_back(event);
    }
    if (!kept.empty()) SDL_PeepEvents(kept.data(), int(kept.size()), SDL_ADDEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (dialogs) redrawDialogs();
}

}  // namespace platform
