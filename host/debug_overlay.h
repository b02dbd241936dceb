#pragma once
// The debug overlay's frame hooks, in least form until the overlay itself
// lands: the frame hooks count the device frames.
#include <cstdint>

// Device frames begun since start; textures kept in atlases age by it.
extern uint32_t renderFrameNumber;

void initDebugOverlay();
void beginOverlayFrame();
void endOverlayFrame();
void logFrameRateSummary();
// Puts the frame calls above into the render device's hooks.
void installDebugOverlayHooks();
