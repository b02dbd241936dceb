#include "host/debug_overlay.h"

#include "graphics/device/render_device.h"

uint32_t renderFrameNumber = 0;

void initDebugOverlay() {}
void beginOverlayFrame() { ++renderFrameNumber; }
void endOverlayFrame() {}
void logFrameRateSummary() {}

void installDebugOverlayHooks() {
    renderDeviceHooks.initDebugOverlay = initDebugOverlay;
    renderDeviceHooks.beginOverlayFrame = beginOverlayFrame;
    renderDeviceHooks.endOverlayFrame = endOverlayFrame;
    renderDeviceHooks.logFrameRateSummary = logFrameRateSummary;
}
