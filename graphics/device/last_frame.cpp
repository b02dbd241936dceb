#include "graphics/device/last_frame.h"

#include <string>

#include "base/path_layer.h"
#include "graphics/device/render_device.h"
#include "graphics/draw2d/image_writers.h"
#include "graphics/textures/pixel_readback.h"

namespace {

bool captureOn = false;
LastFrame kept;

}  // namespace

void setLastFrameCapture(bool on) {
    captureOn = on;
    kept = LastFrame{};
}

bool lastFrameCaptureOn() { return captureOn; }

void captureLastFrame() {
    const RenderDevice& d = renderDevice;
    if (!captureOn || !d.device) return;
    int32_t w = d.backBufferWidth, h = d.backBufferHeight;
    PixelBlock block = grabRenderTargetRegion(d.backBufferWidth, d.backBufferHeight, 0, 0, w, h);
    if (!block) return;
    // Blue, green, red, alpha in memory to red, green, blue; what the window
    // shows is opaque whatever the back buffer's alpha holds.
    const size_t count = size_t(w) * size_t(h);
    kept.width = w;
    kept.height = h;
    kept.rgba.resize(count * 4);
    const uint8_t* from = block.get();
    uint8_t* to = kept.rgba.data();
    for (size_t k = 0; k < count; ++k, from += 4, to += 4) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
        to[3] = 255;
    }
}

const LastFrame& lastFrame() { return kept; }

bool writeLastFramePng(const std::string& path, std::string& error) {
    if (kept.rgba.empty()) {
        error = "no frame was drawn";
        return false;
    }
    if (!writePngFileAt(path.c_str(), kept.rgba.data(), kept.width, kept.height)) {
        error = "the PNG file could not be written";
        // A pipe, a device or a directory in the way is named.
        const std::string reason = unreadableFileReason(path);
        if (reason.compare(0, 3, "is ") == 0) error += " (" + reason + ")";
        return false;
    }
    return true;
}
