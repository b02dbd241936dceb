#pragma once
// The platform layer's start and end for the process's game cycles.
namespace platform {

// The video driver SDL will use: the one SDL_VIDEODRIVER names; else, with no
// DISPLAY or WAYLAND_DISPLAY, "offscreen" is chosen (and set) so that a run
// without a display still starts; else null (SDL picks the display's driver).
const char* chooseVideoDriver();

// Chooses the driver and starts SDL's event handling; false when SDL cannot start.
bool startPlatform();
// Ends everything SDL started.
void shutdownPlatform();

}  // namespace platform
