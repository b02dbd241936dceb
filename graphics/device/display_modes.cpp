#include "graphics/device/display_modes.h"

#include "graphics/device/render_device.h"
#include "platform/render_api.h"

namespace {

// The primary display's settings: from the device's adapter record while a
// device exists, else asked of a short-lived interface object.
bool primaryDisplay(platform::DisplaySettings& settings) {
    if (renderDevice.device && !renderDevice.adapters.empty()) {
        const AdapterRecord& a = renderDevice.adapters[0];
        settings.x = a.x;
        settings.y = a.y;
        settings.mode = platform::DisplayMode{a.width, a.height, a.bitsPerPixel, a.refreshRate, a.interlaced};
        return true;
    }
    platform::RenderInterface* probe = platform::renderInterfaceFactory(false);
    if (!probe) return false;
    bool ok = probe->adapterCount() > 0 && !platform::renderFailed(probe->getDisplaySettings(0, settings));
    probe->release();
    return ok;
}

}  // namespace

int32_t getScreenWidth() {
    platform::DisplaySettings s;
    return primaryDisplay(s) ? s.mode.width : 0;
}

int32_t getScreenHeight() {
    platform::DisplaySettings s;
    return primaryDisplay(s) ? s.mode.height : 0;
}

int32_t getDisplayBitsPerPixel() {
    platform::DisplaySettings s;
    return primaryDisplay(s) ? s.mode.bitsPerPixel : -1;
}

int32_t getDisplayRefreshRate() {
    platform::DisplaySettings s;
    return primaryDisplay(s) ? s.mode.refreshRate : -1;
}
