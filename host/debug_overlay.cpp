#include "host/debug_overlay.h"

#include "base/path_layer.h"
#include "data/font.h"
#include "graphics/device/render_device.h"

uint32_t renderFrameNumber = 0;
float overlayFrameRate = 0;

void initDebugOverlay() {}
void beginOverlayFrame() {}
// The frame number advances as each device frame ends.
void endOverlayFrame() { ++renderFrameNumber; }
void logFrameRateSummary() {}

void installDebugOverlayHooks() {
    renderDeviceHooks.initDebugOverlay = initDebugOverlay;
    renderDeviceHooks.beginOverlayFrame = beginOverlayFrame;
    renderDeviceHooks.endOverlayFrame = endOverlayFrame;
    renderDeviceHooks.logFrameRateSummary = logFrameRateSummary;
    installFontHostHooks();
}

void installFontHostHooks() {
    fontHooks.renderFrame = [] { return renderFrameNumber; };
    // A font file comes from the save area when there, else from the bundle.
    fontHooks.readFile = [](const char* path, std::vector<uint8_t>& bytes) {
        std::optional<std::vector<uint8_t>> read = saveFileExists(path) ? readSaveFile(path) : readBundleFile(path);
        if (!read) return false;
        bytes = std::move(*read);
        return true;
    };
}
