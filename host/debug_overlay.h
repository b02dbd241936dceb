#pragma once
// The debug overlay's frame hooks, in least form until the overlay itself
// lands: the frame hooks count the device frames.
#include <cstdint>

// Device frames ended since start; textures kept in atlases age by it.
extern uint32_t renderFrameNumber;
// Frames per second computed from the duration of the last frame; 0 before the first.
extern float overlayFrameRate;

void initDebugOverlay();
void beginOverlayFrame();
void endOverlayFrame();
void logFrameRateSummary();
// Puts the frame calls above into the render device's hooks.
void installDebugOverlayHooks();
// Gives fonts the frame number and font-file reads through the path layer.
void installFontHostHooks();
