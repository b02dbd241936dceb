/*
 * Reads and changes the primary display's mode, and stores the multisampling and vertical-sync
 * requests in renderDevice. Reads prefer the adapter record kept with the device, while tests and
 * changes go to the render interface; both fall back on a temporary interface, so they can run
 * before the device exists. A successful change is copied back into the adapter record, which
 * keeps later reads in step with it.
 */
#include "graphics/device/display_modes.h"

#include "graphics/device/render_device.h"
#include "platform/input_devices.h"
#include "platform/render_api.h"

DisplayModeHooks displayModeHooks;

namespace {

// The primary display's settings: from the device's adapter record while a
// device exists, else asked of a short-lived interface object.
bool primaryDisplay(platform::DisplaySettings& settings) {
    // The record is trusted here without asking the interface, which is why applyDisplayMode has
    // to refresh it.
    if (renderDevice.device && !renderDevice.adapters.empty()) {
        const AdapterRecord& a = renderDevice.adapters[0];
        settings.x = a.x;
        settings.y = a.y;
        settings.mode = platform::DisplayMode{a.width, a.height, a.bitsPerPixel, a.refreshRate, a.interlaced};
        return true;
    }
    platform::RenderInterface* probe = platform::renderInterfaceFactory(false);
    if (!probe) return false;
    // The adapter count is tested first so that adapter 0 is not queried when there is none. The
    // probe is released whether or not the query worked.
    bool ok = probe->adapterCount() > 0 && !platform::renderFailed(probe->getDisplaySettings(0, settings));
    probe->release();
    return ok;
}

// Runs a display-mode call on the device's interface, or on a short-lived
// one when there is no device yet.
template <typename Call>
int32_t withInterface(Call call) {
    // The device's own interface is borrowed and not released; just the probe made below is.
    if (renderDevice.interface) return call(renderDevice.interface);
    platform::RenderInterface* probe = platform::renderInterfaceFactory(false);
    if (!probe) return platform::kRenderNotAvailable;
    int32_t result = call(probe);
    probe->release();
    return result;
}

// The order here is refresh rate, then bits per pixel, the reverse of DisplayMode's. Values of 0
// or less become 0, meaning not asked for: applyDisplayRefreshRate(60) sends {0, 0, 60, 0}.
platform::DisplayModeRequest request(int32_t width, int32_t height, int32_t refreshRate, int32_t bitsPerPixel) {
    auto asked = [](int32_t v) { return v > 0 ? v : 0; };
    return platform::DisplayModeRequest{asked(width), asked(height), asked(refreshRate), asked(bitsPerPixel)};
}

// Keeps the adapter record that the device reads its sizes from in step with
// an applied mode.
void refreshAdapterRecord() {
    // With no record or no interface there is nothing to keep in step. If the read fails the old
    // record stays whole, and the position x and y are not updated in either case.
    if (renderDevice.adapters.empty() || !renderDevice.interface) return;
    platform::DisplaySettings settings;
    if (platform::renderFailed(renderDevice.interface->getDisplaySettings(0, settings))) return;
    AdapterRecord& a = renderDevice.adapters[0];
    a.width = settings.mode.width;
    a.height = settings.mode.height;
    a.bitsPerPixel = settings.mode.bitsPerPixel;
    a.refreshRate = settings.mode.refreshRate;
    a.interlaced = settings.mode.interlaced;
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
    // The -1 also makes initGraphics refuse to start, as it is neither 16 nor 32.
    return primaryDisplay(s) ? s.mode.bitsPerPixel : -1;
}

int32_t getDisplayRefreshRate() {
    platform::DisplaySettings s;
    return primaryDisplay(s) ? s.mode.refreshRate : -1;
}

bool testDisplayMode(int32_t width, int32_t height, int32_t refreshRate, int32_t bitsPerPixel) {
    const platform::DisplayModeRequest r = request(width, height, refreshRate, bitsPerPixel);
    // The lambda holds r by reference, which works because withInterface calls it before
    // returning.
    return !platform::renderFailed(withInterface([&](platform::RenderInterface* i) { return i->testDisplayMode(0, r); }));
}

bool applyDisplayMode(int32_t width, int32_t height, int32_t refreshRate, int32_t bitsPerPixel) {
    const platform::DisplayModeRequest r = request(width, height, refreshRate, bitsPerPixel);
    const bool ok = !platform::renderFailed(
        withInterface([&](platform::RenderInterface* i) { return i->applyDisplayMode(0, renderDevice.window, r); }));
    // Without this, getScreenWidth and the clamping in setRenderSize would go on using the size
    // from before the change.
    if (ok) refreshAdapterRecord();
    return ok;
}

bool applyDisplaySize(int32_t width, int32_t height) { return applyDisplayMode(width, height, 0, 0); }
bool applyDisplayRefreshRate(int32_t refreshRate) { return applyDisplayMode(0, 0, refreshRate, 0); }
bool applyDisplayBitsPerPixel(int32_t bitsPerPixel) { return applyDisplayMode(0, 0, 0, bitsPerPixel); }

int32_t getCursorScreenX() {
    int32_t x = 0, y = 0;
    platform::cursorScreenPosition(&x, &y);
    return x;
}

int32_t getCursorScreenY() {
    int32_t x = 0, y = 0;
    platform::cursorScreenPosition(&x, &y);
    return y;
}

void setCursorScreenPosition(int32_t x, int32_t y) {
    // An unset hook counts as an inactive window, so the pointer is not moved while another window
    // may be in use.
    if (!displayModeHooks.windowActive || !displayModeHooks.windowActive()) return;
    platform::warpCursorOnScreen(x, y);
}

void setMultisampleLevel(int32_t n) {
    // Both fields are set together, so a sample count is not left paired with the copy effect. A
    // level of 3 gives 0 samples and kSwapCopy.
    const bool supported = n == 2 || n == 4 || n == 8 || n == 16;
    renderDevice.configuredMultiSample = supported ? n : 0;
    renderDevice.configuredSwapEffect = supported ? platform::kSwapDiscard : platform::kSwapCopy;
}

void setVerticalSyncFlag(bool on) { renderDevice.verticalSync = on; }
