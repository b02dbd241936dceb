#include "host/debug_overlay.h"

uint32_t renderFrameNumber = 0;

void initDebugOverlay() {}
void beginOverlayFrame() { ++renderFrameNumber; }
void endOverlayFrame() {}
void logFrameRateSummary() {}
