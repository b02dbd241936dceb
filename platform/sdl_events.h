#pragma once
// Platform-internal: who receives the SDL events the message pump takes.
#include <SDL.h>

namespace platform {

using SdlEventHandler = void (*)(const SDL_Event& event);
// Installs the receiver of pending events (null: none, events stay queued).
void setSdlEventHandler(SdlEventHandler handler);

// The dialog layer's share of the pump: events of a dialog's window go to it
// (true when taken), and dialogs whose items changed are drawn again.
bool dialogsOpen();
bool takeDialogEvent(const SDL_Event& event);
void redrawDialogs();

}  // namespace platform
