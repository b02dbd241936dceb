/*
 * Creates the graphics device, keeps it matched to the window and takes a frame from its beginning
 * through clears and transforms to presentation. The functions share two records, renderDevice and
 * renderWindowState, and change them in place. Creation comes first; after it, beginRenderFrame
 * sets frameDepth to 1 and endRenderFrame sets it back to 0, and clears or direct quads asked for
 * outside that span do nothing. A new window size waits in the pending fields until
 * resetRenderDevice applies it. Optional work for the overlay, shaders and host is reached through
 * renderDeviceHooks.
 */
#include "graphics/device/render_device.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/timing.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/small_routines.h"
#include "graphics/shaders/shader_table.h"
#include "graphics/textures/device_texture.h"
#include "platform/error_dialog.h"
#include "platform/message_pump.h"
#include "platform/window.h"
#include "world/loop/profiled_section.h"

RenderDevice renderDevice;
RenderWindowState renderWindowState;

// Has to stay in lower case: checkAdapterWorkarounds folds the adapter's description to lower case
// before searching it for this text, so a capital letter here would never match.
const char* const kAdapterWorkaroundMarker = "playform-clear-by-drawing";

namespace {

// The profiler's engine-step ids of the device frame's begin and end.
constexpr int32_t kBeginFrameSection = 25;
constexpr int32_t kEndFrameSection = 26;

double defaultFrameRate() { return 60.0; }
// Drops the bool result of resetRenderDevice so that the function fits the void hook; a caller
// going through the hook has to look at the device itself to learn how the reset went.
void resetGraphicsDeviceDefault() { resetRenderDevice(); }

void call(void (*hook)()) {
    if (hook) hook();
}
void setRenderSize(int32_t width, int32_t height) {
    if (renderDeviceHooks.setRenderSize) renderDeviceHooks.setRenderSize(width, height);
}

// The mode the device put the window in, once it has answered: the shared byte
// and the host hear it here only.
void announceWindowMode() {
    // Reads fullScreen, so it has to run after fullScreenRefused has had its chance to turn that
    // flag off; otherwise the host would be told of a mode the window never entered.
    renderWindowState.sharedFullScreenByte = renderDevice.fullScreen ? 1 : 0;
    if (renderDeviceHooks.windowModeApplied) renderDeviceHooks.windowModeApplied(renderDevice.fullScreen);
}

// The device was asked for full screen and answered that the window stayed a
// window: the game goes on windowed.
bool fullScreenRefused() {
    // The request always sets windowed to the opposite of fullScreen, so finding both true means
    // the device changed the parameters while it was being created or reset.
    if (!renderDevice.fullScreen || !renderDevice.presentParameters.windowed) return false;
    const char* reason = platform::windowErrorText();
    debugOutputStream.print("Render device: the window could not go full screen%s%s%s; it stays a window\n",
                            *reason ? " (" : "", reason, *reason ? ")" : "");
    // Clearing the flag also makes a second call return false, which is what stops
    // resetRenderDevice from calling itself more than once after a refusal.
    renderDevice.fullScreen = false;
    return true;
}

void logResult(const char* what, int32_t result) {
    debugOutputStream.print("%s failed: 0x%08x %s\n", what, uint32_t(result), platform::renderResultText(result));
}

// The message box for a device that cannot be made, captioned with the game name.
void showDeviceErrorBox(const char* message) {
    debugErrorStream.print("%s\n", message);
    const std::string& name = gameData.general.gameName;
    const char* title = name.c_str();
    platform::showErrorBox(*title ? title : "playform", message);
}

// With flip-ex presentation the interval is fixed at one and verticalSync has no say here;
// presentRenderFrame does the finer pacing. Without it, verticalSync picks between the default and
// the immediate interval. Call this again whenever flipExPresent changes, as both fallback paths
// do.
uint32_t presentInterval(bool flipEx) {
    if (flipEx) return platform::kIntervalOne;
    return renderDevice.verticalSync ? platform::kIntervalDefault : platform::kIntervalImmediate;
}

// Updates the record alone and sends nothing to the device. It serves after a create or reset,
// when the viewport is taken to cover the whole back buffer with depths from 0 to 1.
void setViewportRecord(int32_t width, int32_t height) {
    renderDevice.viewport = platform::RenderViewport{0, 0, width, height, 0, 1};
}

// Slots 0, 1 and 2 hold view, projection and world. Slot 3 becomes world times view, and slot 4
// that product times projection, so slot 3 has to be computed first. Run this after any change to
// the first three, or the products go stale.
void recomputeProducts() {
    Matrix4* t = renderDevice.transforms;
    t[3] = multiplyMatrix4(t[2], t[0]);
    t[4] = multiplyMatrix4(t[3], t[1]);
}

// The table follows the order of the transform slots: 0 is view, 1 projection, 2 world. There is
// no range check here; setTransform rejects other kinds before it calls.
int32_t deviceStateOf(int32_t kind) {
    static const int32_t states[3] = {platform::kTransformStateView, platform::kTransformStateProjection,
                                      platform::kTransformStateWorld};
    return states[kind];
}

// Stores the new device only on success, so a failed attempt leaves renderDevice.device as it was
// and the caller can try again with changed parameters. The device gets presentParameters itself
// and may answer through it, which fullScreenRefused relies on.
int32_t tryCreate(int32_t adapter, uint32_t behaviour) {
    platform::RenderDeviceApi* made = nullptr;
    int32_t result = renderDevice.interface->createDevice(adapter, renderDevice.window, behaviour,
                                                          renderDevice.presentParameters, &made);
    if (!platform::renderFailed(result)) renderDevice.device = made;
    return result;
}

}  // namespace

// The values are matched to the hooks by position, so their order has to follow the struct's.
// presentRenderFrame calls clock, sleep and frameRate without testing them for null, so a
// replacement must always be a real function; hooks called through call() may be null.
RenderDeviceHooks renderDeviceHooks = {getMicroseconds, sleepPrecise, defaultFrameRate, resetGraphicsDeviceDefault,
                                       flushBatch, unlockAllDynamicBuffers};

// Rebuilds the adapter list from nothing, which invalidates pointers into the old records and
// their modes, including a result kept from findDisplayMode. Adapters without readable caps or a
// hardware device are left out, so a record's place in the list can differ from its
// adapterOrdinal.
void enumerateAdapters() {
    RenderDevice& d = renderDevice;
    d.adapters.clear();
    if (!d.interface) return;
    int32_t count = d.interface->adapterCount();
    for (int32_t ordinal = 0; ordinal < count; ++ordinal) {
        AdapterRecord record;
        if (platform::renderFailed(d.interface->getDeviceCaps(ordinal, record.caps)) || !record.caps.hardwareDevice)
            continue;
        platform::AdapterIdentity identity;
        d.interface->getAdapterIdentity(ordinal, identity);
        std::snprintf(record.description, sizeof record.description, "%s", identity.description.c_str());
        std::snprintf(record.deviceName, sizeof record.deviceName, "%s", identity.deviceName.c_str());
        platform::DisplaySettings settings;
        if (!platform::renderFailed(d.interface->getDisplaySettings(ordinal, settings))) {
            record.x = settings.x;
            record.y = settings.y;
            record.width = settings.mode.width;
            record.height = settings.mode.height;
            record.bitsPerPixel = settings.mode.bitsPerPixel;
            record.refreshRate = settings.mode.refreshRate;
            record.interlaced = settings.mode.interlaced;
        } else {
            // When the desktop settings cannot be read, these stand in for them, so later code
            // that takes its full-screen size or refresh rate from the record still has nonzero
            // numbers.
            record.width = 640;
            record.height = 480;
            record.bitsPerPixel = 8;
            record.refreshRate = 60;
        }
        record.monitor = ordinal;
        record.adapterOrdinal = ordinal;
        platform::DisplayMode mode;
        for (int32_t index = 0; d.interface->enumDisplayMode(ordinal, index, mode); ++index) {
            // Modes of other depths are skipped, but index still counts them. If the device's
            // modes 0, 1 and 2 have 8, 16 and 32 bits, the list gets two entries with modeNumber 1
            // and 2, so modeNumber is the device's index and not a position in the list.
            if (mode.bitsPerPixel != 16 && mode.bitsPerPixel != 32) continue;
            DisplayModeEntry entry;
            entry.width = uint16_t(mode.width);
            entry.height = uint16_t(mode.height);
            entry.bitsPerPixel = uint8_t(mode.bitsPerPixel);
            entry.refreshRate = uint8_t(mode.refreshRate);
            entry.modeNumber = uint16_t(index);
            entry.adapterOrdinal = ordinal;
            record.modes.push_back(entry);
        }
        record.modeCount = int32_t(record.modes.size());
        record.adaptersInGroup = record.caps.adaptersInGroup;
        if (record.width < record.height) record.flags |= AdapterRecord::kTallerThanWide;
        // An adapter that reports no adapters in its group belongs to another adapter's group; its
        // master's ordinal is kept now and turned into a pointer once the list is complete.
        if (record.adaptersInGroup == 0) {
            record.flags |= AdapterRecord::kSubordinate;
            record.masterOrdinal = record.caps.masterAdapterOrdinal;
        }
        d.adapters.push_back(std::move(record));
    }
    // Link each subordinate into its master's chain.
    for (AdapterRecord& sub : d.adapters) {
        if (!(sub.flags & AdapterRecord::kSubordinate)) continue;
        for (AdapterRecord& master : d.adapters) {
            if (&master == &sub || master.adapterOrdinal != sub.masterOrdinal) continue;
            // The new subordinate goes in at the front of the chain: with master A and
            // subordinates B and then C, the result is A, C, B. These pointers lead into
            // d.adapters itself, so linking has to wait until the last push_back, which could
            // otherwise move the records.
            sub.master = &master;
            sub.nextSubordinate = master.nextSubordinate;
            master.nextSubordinate = &sub;
            break;
        }
    }
}

// Looks at the first listed adapter alone and only ever turns workarounds on, so those asked for
// on the command line survive. It needs the list from enumerateAdapters, and workaroundCheckOff
// skips it altogether.
void checkAdapterWorkarounds() {
    RenderDevice& d = renderDevice;
    if (d.workaroundCheckOff || d.adapters.empty()) return;
    std::string folded = d.adapters[0].description;
    for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (folded.find(kAdapterWorkaroundMarker) == std::string::npos) return;
    d.clearByDrawing = true;
    d.batchWorkaround = true;
    debugOutputStream.print("Graphics workarounds turned on for adapter \"%s\"\n", d.adapters[0].description);
}

// Searches the first adapter's modes in two passes: first for a mode at least as large as the
// request in both directions, then, if none exists, for the nearest pixel count. Returns null for
// an empty list or a size that is not positive. The result points into the adapter record and
// lasts until the list is rebuilt.
const DisplayModeEntry* findDisplayMode(int32_t width, int32_t height) {
    if (renderDevice.adapters.empty() || width <= 0 || height <= 0) return nullptr;
    const AdapterRecord& first = renderDevice.adapters[0];
    const DisplayModeEntry* chosen = nullptr;
    int64_t bestWidthExcess = 999999999, bestHeightExcess = 999999999;
    for (const DisplayModeEntry& mode : first.modes) {
        if (mode.width < width || mode.height < height) continue;
        int64_t widthExcess = mode.width - width, heightExcess = mode.height - height;
        // A later mode wins only if it is closer in both width and height. For a request of
        // 800x600, 1024x768 leaves excesses of 224 and 168 and is replaced by a later 800x600 with
        // 0 and 0; a second 800x600 changes nothing, so the first of equal modes stays.
        if (heightExcess < bestHeightExcess && widthExcess < bestWidthExcess) {
            chosen = &mode;
            bestWidthExcess = widthExcess;
            bestHeightExcess = heightExcess;
        }
    }
    if (!chosen) {
        double bestDistance = 1e300;
        double requested = double(width) * double(height);
        for (const DisplayModeEntry& mode : first.modes) {
            // Compares areas as a ratio, whatever the shape. For 1000x1000, a mode of 800x600 has
            // 0.48 of the pixels and a distance of 0.52, while 640x480 comes to about 0.69, so
            // 800x600 is chosen.
            double distance = std::fabs(1.0 - double(mode.width) * double(mode.height) / requested);
            if (distance < bestDistance) {
                chosen = &mode;
                bestDistance = distance;
            } else if (chosen && distance == bestDistance && mode.bitsPerPixel == 32) {
                // Between modes of equal distance, a 32-bit one replaces a chosen mode of another
                // depth, or a 32-bit one whose refresh rate lies further from 60. At equal size,
                // 60 Hz therefore beats 75 Hz in whichever order they come.
                if (chosen->bitsPerPixel != 32 ||
                    std::abs(int(mode.refreshRate) - 60) < std::abs(int(chosen->refreshRate) - 60))
                    chosen = &mode;
            }
        }
    }
    return chosen;
}

// Despite the name, the result is an adapter ordinal and not a mode: the one the chosen mode
// belongs to, or 0 when no mode was found.
int32_t chooseDisplayMode(int32_t width, int32_t height) {
    const DisplayModeEntry* chosen = findDisplayMode(width, height);
    return chosen ? chosen->adapterOrdinal : 0;
}

// Flag bits: 1 full screen, 2 vertical sync, 4 software vertices, 8 bilinear filtering, 16 keep
// aspect; 11 thus asks for full screen with sync and filtering. The steps build on one another:
// interface, adapter list, present parameters, device, then the records that depend on the size
// really obtained. Returns false after showing an error box if no interface or device can be made;
// in the device case the process is also asked to end.
bool createRenderDevice(void* window, int32_t width, int32_t height, uint32_t flags) {
    RenderDevice& d = renderDevice;
    // logSystemError names the render layer's own codes; others fall through to the system's texts.
    setDeviceResultTextHook(platform::knownRenderResultText);
    d.window = window;
    if (commandLineSwitches.flipPresentation || optionsFileSettings.flipPresentation) d.flipExPresent = true;
    if (commandLineSwitches.softwareVertices) d.softwareVertexProcessing = true;
    if (commandLineSwitches.graphicsWorkarounds) d.clearByDrawing = d.batchWorkaround = true;
    if (commandLineSwitches.noAutoWorkarounds) d.workaroundCheckOff = true;

    if (platform::loadExtendedInterfaceLibrary()) {
        debugOutputStream.print("Render device: extended interface available\n");
        d.plainInterfaceOnly = false;
    } else if (d.plainInterfaceOnly) {
        d.flipExPresent = false;
    }
    d.verticalSync = (flags & 2) != 0;
    uint32_t interval = presentInterval(d.flipExPresent);
    d.bilinearFiltering = (flags & 8) != 0;
    if (renderDeviceHooks.setStageInterpolation) renderDeviceHooks.setStageInterpolation(d.bilinearFiltering);
    bool software = (flags & 4) || d.softwareVertexProcessing;
    d.behaviour = (software ? platform::kBehaviourSoftwareVertices : platform::kBehaviourHardwareVertices) |
                  platform::kBehaviourFpuPreserve;
    d.keepAspect = (flags & 16) != 0;

    if (d.plainInterfaceOnly) {
        d.interface = platform::renderInterfaceFactory(false);
        d.extendedInterface = nullptr;
        d.plainInUse = true;
    } else {
        d.interface = d.extendedInterface = platform::renderInterfaceFactory(true);
        d.plainInUse = false;
    }
    if (!d.interface) {
        d.extendedInterface = nullptr;
        showDeviceErrorBox("The graphics interface could not be created. Check that OpenGL 3.3 is available.");
        return false;
    }
    debugOutputStream.print("Render device: %s interface created\n", d.plainInUse ? "plain" : "extended");

    enumerateAdapters();
    checkAdapterWorkarounds();
    debugOutputStream.print("Render device: %d adapter(s)\n", int(d.adapters.size()));

    int32_t adapter = chooseDisplayMode(width, height);
    const int32_t windowedWidth = width, windowedHeight = height;
    d.fullScreen = (flags & 1) != 0;
    if (d.fullScreen && !d.adapters.empty()) {
        // Full screen takes the first adapter's desktop size instead of the requested one; the
        // request is kept in windowedWidth and windowedHeight for a refusal or for leaving full
        // screen later.
        width = d.adapters[0].width;
        height = d.adapters[0].height;
    }

    platform::PresentParameters& p = d.presentParameters;
    p = platform::PresentParameters{};
    p.backBufferWidth = width;
    p.backBufferHeight = height;
    p.backBufferFormat = platform::kFormatA8R8G8B8;
    p.backBufferCount = d.flipExPresent ? 2 : 1;
    p.multiSampleType = 0;
    p.swapEffect = d.flipExPresent ? platform::kSwapFlipEx : platform::kSwapCopy;
    d.configuredSwapEffect = platform::kSwapCopy;
    d.configuredMultiSample = 0;
    p.deviceWindow = window;
    p.windowed = !d.fullScreen;
    p.enableAutoDepthStencil = true;
    p.autoDepthStencilFormat = platform::kFormatD24S8;
    p.presentationInterval = interval;
    debugOutputStream.print("Render device: creating %dx%d on adapter %d\n", width, height, int(adapter));

    int32_t result = tryCreate(adapter, d.behaviour);
    // Flip-ex is given up for good on failure, and the three parameters that depend on it have to
    // change together: interval, buffer count and swap effect. The next attempt would otherwise
    // still carry part of the flip-ex setup.
    if (platform::renderFailed(result) && d.flipExPresent) {
        logResult("Creating the device with flip-ex presentation", result);
        d.flipExPresent = false;
        p.presentationInterval = presentInterval(false);
        p.backBufferCount = 1;
        p.swapEffect = platform::kSwapCopy;
        result = tryCreate(adapter, d.behaviour);
    }
    if (platform::renderFailed(result)) {
        logResult("Creating the device", result);
        // The last attempt lowers the demands in one go: a 16-bit depth buffer, the discard swap
        // effect and software vertex processing, whatever the flags asked for.
        p.autoDepthStencilFormat = platform::kFormatD16;
        p.swapEffect = platform::kSwapDiscard;
        debugOutputStream.print("Render device: trying a 16-bit depth buffer and software vertex processing\n");
        result = tryCreate(adapter, platform::kBehaviourSoftwareVertices | platform::kBehaviourFpuPreserve);
    }
    if (platform::renderFailed(result)) {
        logResult("Creating the device in software", result);
        showDeviceErrorBox("The graphics device could not be created.");
        requestProcessEnd(-1);
        return false;
    }
    if (fullScreenRefused()) {
        // The back buffer takes the size the window was asked for.
        width = p.backBufferWidth = windowedWidth;
        height = p.backBufferHeight = windowedHeight;
        // The device exists already but was made with the desktop's size, so it is reset to the
        // window's. A failure here is logged and creation goes on.
        result = d.device->reset(p);
        if (platform::renderFailed(result)) logResult("Resizing the back buffer to the window", result);
    }
    announceWindowMode();

    d.backBufferWidth = width;
    d.backBufferHeight = height;
    if (renderWindowState.windowedWidth <= 0) {
        // A game that starts full screen gets a window of the size it asked for when it leaves.
        renderWindowState.windowedWidth = windowedWidth;
        renderWindowState.windowedHeight = windowedHeight;
        if (!d.fullScreen) {
            renderWindowState.clientWidth = width;
            renderWindowState.clientHeight = height;
        }
    }
    setViewportRecord(width, height);
    d.device->getCaps(d.caps);
    // Every stage starts with the interpolation the flags ask for.
    for (int32_t stage = 0; stage < 8; ++stage) d.device->setTextureFilter(stage, d.bilinearFiltering);
    d.multisampleMask = 0;
    // Tries 2, 4, 8 and 16 samples and stores each supported count as its own bit, which works
    // because the counts are powers of two: support for 2 and 4 gives a mask of 6.
    for (int32_t n = 2; n <= 16; n *= 2)
        if (!platform::renderFailed(
                d.interface->checkMultiSampleType(0, platform::kFormatA8R8G8B8, true, n)))
            d.multisampleMask |= n;
    d.renderTargetCount = d.caps.simultaneousRenderTargets < 4 ? d.caps.simultaneousRenderTargets : 4;
    // A value of -1 means that no size change is waiting; resetRenderDevice tests for sizes above
    // 0 and puts -1 back once it has applied one.
    renderWindowState.pendingWidth = renderWindowState.pendingHeight = -1;
    for (Matrix4& m : d.transforms) m = identityMatrix4();
    d.frameDepth = 0;
    d.lastPresent = d.previousPresent = -1;
    d.pacingError = 0;
    initFrameStatistics();
    resetVertexBatch();
    applyBatchBufferModeSettings();
    debugOutputStream.print("Render device: created %dx%d, multisample mask %d\n", width, height,
                            int(d.multisampleMask));
    return true;
}

// Brings the device in line with fullScreen and any pending size, falling back step by step when
// the device refuses. Returns false without a device or when the last attempt fails; the pending
// size is then still set, so a later reset tries it again. On success the back buffer is cleared,
// the pending size is used up and the host hears the window mode.
bool resetRenderDevice() {
    RenderDevice& d = renderDevice;
    RenderWindowState& w = renderWindowState;
    // Moves a remembered window size into the pending fields when the game is windowed. A pending
    // size that is already set takes precedence, and the remembered one is wiped on use so that it
    // applies once.
    if (!d.fullScreen && w.rememberedWidth > 0 && w.pendingWidth < 0) {
        w.pendingWidth = w.rememberedWidth;
        w.pendingHeight = w.rememberedHeight;
        w.rememberedWidth = w.rememberedHeight = -1;
    }
    popAllRenderTargets();
    if (!d.device) return false;
    platform::DisplayMode mode;
    int32_t format = 0;
    if (platform::renderFailed(d.interface->getAdapterDisplayMode(0, mode, format))) return false;
    if (platform::renderFailed(d.interface->checkMultiSampleType(0, format, true, d.configuredMultiSample))) {
        d.configuredMultiSample = 0;
        d.configuredSwapEffect = platform::kSwapCopy;
    }
    platform::PresentParameters& p = d.presentParameters;
    p.presentationInterval = presentInterval(d.flipExPresent);
    // Picks the size to ask for. With 1280x720 pending, a windowed reset uses 1280x720; with
    // nothing pending it returns to the stored windowed size, or keeps the back buffer's size if
    // there is none. In full screen the first adapter's desktop size replaces either.
    bool pending = w.pendingWidth > 0 && w.pendingHeight > 0;
    int32_t width = pending ? w.pendingWidth : d.backBufferWidth;
    int32_t height = pending ? w.pendingHeight : d.backBufferHeight;
    if (!d.fullScreen) {
        p.windowed = true;
        if (!pending) {
            if (w.windowedWidth > 0 && w.windowedHeight > 0) {
                width = w.windowedWidth;
                height = w.windowedHeight;
            }
            w.clientWidth = width;
            w.clientHeight = height;
        }
    } else {
        p.windowed = false;
        if (!d.adapters.empty()) {
            width = d.adapters[0].width;
            height = d.adapters[0].height;
        }
        d.backBufferWidth = width;
        d.backBufferHeight = height;
    }
    p.backBufferWidth = width;
    p.backBufferHeight = height;
    p.backBufferCount = d.flipExPresent ? 2 : 1;
    p.swapEffect = d.flipExPresent ? platform::kSwapFlipEx : d.configuredSwapEffect;
    p.multiSampleType = d.configuredMultiSample;
    int32_t result = d.device->reset(p);
    if (platform::renderFailed(result)) {
        logResult("Resetting the device", result);
        // First fallback: drop flip-ex presentation and retry with the configured swap effect and
        // a single back buffer. Without flip-ex this is skipped and the code goes straight to the
        // attempt without multisampling.
        if (d.flipExPresent) {
            d.flipExPresent = false;
            p.presentationInterval = presentInterval(false);
            p.swapEffect = d.configuredSwapEffect;
            p.backBufferCount = 1;
            result = d.device->reset(p);
        }
    }
    if (platform::renderFailed(result)) {
        // The reduced settings go into the configured fields as well as the parameters, so later
        // resets start from what worked instead of failing on the same multisampling again.
        d.configuredMultiSample = 0;
        p.multiSampleType = 0;
        d.configuredSwapEffect = p.swapEffect = platform::kSwapDiscard;
        debugOutputStream.print("Render device: resetting without multisampling\n");
        result = d.device->reset(p);
        if (platform::renderFailed(result)) {
            logResult("Resetting the device", result);
            return false;
        }
    }
    // Once refused, the reset runs again for a window (full screen is off now).
    if (fullScreenRefused()) return resetRenderDevice();
    if (pending && !d.fullScreen) {
        d.backBufferWidth = w.pendingWidth;
        d.backBufferHeight = w.pendingHeight;
    } else if (!d.fullScreen) {
        d.backBufferWidth = width;
        d.backBufferHeight = height;
    }
    setRenderSize(d.backBufferWidth, d.backBufferHeight);
    if (!d.fullScreen) {
        // A pending size becomes the lasting windowed size once the reset has succeeded. In full
        // screen the branch further down stores it too, but leaves the back buffer alone, so it
        // shows when the game returns to a window.
        if (pending) {
            w.windowedWidth = w.pendingWidth;
            w.windowedHeight = w.pendingHeight;
        }
        if (w.windowedWidth > 0 && w.windowedHeight > 0) {
            w.clientWidth = d.backBufferWidth = w.windowedWidth;
            w.clientHeight = d.backBufferHeight = w.windowedHeight;
        }
        // Centring the window belongs to the host's window, which places it itself.
        setRenderSize(d.backBufferWidth, d.backBufferHeight);
    } else if (pending) {
        w.windowedWidth = w.pendingWidth;
        w.windowedHeight = w.pendingHeight;
    }
    setViewportRecord(d.backBufferWidth, d.backBufferHeight);
    w.userChoseSize = false;
    // clearRenderTargets returns at once unless frameDepth is 1, so the depth is raised for this
    // one clear and then put back, whether the reset came inside a frame or between frames.
    int32_t savedDepth = d.frameDepth;
    d.frameDepth = 1;  // the clear below runs outside the frame protocol
    clearRenderTargets(0, 1.0f, 0, 7);
    d.frameDepth = savedDepth;
    w.pendingWidth = w.pendingHeight = -1;
    call(renderDeviceHooks.resetFrameRenderStates);
    announceWindowMode();
    return true;
}

// Changes the window's size without resetting the device. The pending fields are left set on
// purpose of the sequence: the next resetRenderDevice reads them to give the back buffer the same
// size.
void resizeWindowToPendingSize() {
    RenderWindowState& w = renderWindowState;
    if (renderDevice.fullScreen || w.pendingWidth <= 0 || w.pendingHeight <= 0) return;
    // The window keeps its top-left corner; the host's window takes the new client size.
    w.clientWidth = w.pendingWidth;
    w.clientHeight = w.pendingHeight;
    setRenderSize(w.pendingWidth, w.pendingHeight);
}

// Opens a frame, first resetting a device that reports it needs it. Does nothing if a frame is
// already open, so calls do not nest. frameDepth becomes 1 as the last step, after the scene is
// begun and the window's client size has been read again.
void beginRenderFrame() {
    RenderDevice& d = renderDevice;
    if (!d.device || d.frameDepth != 0) return;
    ProfiledSection section(kBeginFrameSection);
    int32_t level = d.device->testCooperativeLevel();
    if (level == platform::kRenderDeviceNotReset || (level == platform::kRenderDeviceLost && !d.plainInUse))
        call(renderDeviceHooks.resetGraphicsDevice);
    // The reset hook may be replaced by the host and can leave no device behind, so the pointer is
    // tested again before use.
    if (!d.device) return;
    d.device->beginScene();
    popAllRenderTargets();
    platform::openGlWindowSize(d.window, renderWindowState.clientWidth, renderWindowState.clientHeight);
    call(renderDeviceHooks.beginOverlayFrame);
    d.frameDepth = 1;
}

// Closes the frame opened by beginRenderFrame and does nothing without one. Vertices are flushed
// around the overlay and render target steps because each may add to the batch, and dynamic
// buffers are unlocked before the scene ends. From the point where frameDepth is 0, clears and
// direct quads are ignored.
void endRenderFrame() {
    RenderDevice& d = renderDevice;
    if (!d.device || d.frameDepth != 1) return;
    ProfiledSection section(kEndFrameSection);
    flushBatch();
    call(renderDeviceHooks.endOverlayFrame);
    updateFrameStatistics();
    d.frameDepth = 0;
    flushBatch();
    endFrameRenderTargets();
    flushBatch();
    unlockAllDynamicBuffers();
    d.device->endScene();
    popAllRenderTargets();
}

// Shows the finished frame and reports whether the device accepted it. With flip-ex and vertical
// sync it first sleeps for most of the time left in the game's frame, then polls for the vertical
// blank, so that frames come at the game's rate and not the display's.
bool presentRenderFrame() {
    RenderDevice& d = renderDevice;
    showPendingWindow();
    if (!d.device) return false;
    int64_t started = renderDeviceHooks.clock();
    if (d.flipExPresent && d.verticalSync && renderWindowState.windowChangeCountdown != 1) {
        d.previousPresent = d.lastPresent;
        float interval = kDefaultRefreshInterval;
        if (!d.adapters.empty() && d.adapters[0].refreshRate != 0) {
            interval = 1000000.0f / float(d.adapters[0].refreshRate);
            if (d.adapters[0].interlaced) interval *= kInterlaceFactor;
        }
        int64_t now = renderDeviceHooks.clock();
        // On the first paced frame there is no earlier present to measure from, so the elapsed
        // time counts as zero. previousPresent was copied just before and stays negative, which
        // keeps this frame out of the error correction below.
        if (d.lastPresent < 0) d.lastPresent = now;
        int64_t period = int64_t(1000000.0 / renderDeviceHooks.frameRate());
        // The wait is the frame's period, less a lead taken from the refresh interval, less the
        // time since the last present, plus the error carried over. At 60 frames a second the
        // period is 16666 microseconds. A negative result means the frame is late and becomes no
        // sleep; a second or more is replaced by a fixed wait.
        long double wait = (long double)period - (long double)interval * (long double)kPacingLeadFactor -
                           (long double)(now - d.lastPresent) + (long double)d.pacingError;
        int64_t waitMicroseconds = int64_t(wait);
        if (waitMicroseconds < 0) waitMicroseconds = 0;
        if (waitMicroseconds >= 1000000) waitMicroseconds = kPacingFallbackWait;
        renderDeviceHooks.sleep(waitMicroseconds);
        bool inBlank = false;
        // Spins without sleeping until the blank begins; a failed status query ends the loop too,
        // so a device that cannot answer does not hang the game.
        while (!platform::renderFailed(d.device->getRasterStatus(0, inBlank)) && !inBlank) {
        }
        d.lastPresent = renderDeviceHooks.clock();
        if (d.previousPresent >= 0) {
            int64_t limit = int64_t(interval);
            // Carries the timing error into the next wait. With presents at 1000 and 18000 and a
            // period of 16666, the frame was 334 microseconds late, so 334 is taken off the next
            // wait. The limit of one refresh interval either way keeps a long stall from
            // distorting many frames after it.
            d.pacingError += d.previousPresent - d.lastPresent + period;
            if (d.pacingError >= limit) d.pacingError = limit;
            if (d.pacingError <= -limit) d.pacingError = -limit;
        }
    }
    int32_t result = d.device->present();
    // Counted from before the pacing, so the duration includes the sleep and the wait for the
    // blank as well as the present call.
    d.lastPresentDuration = renderDeviceHooks.clock() - started;
    if (platform::renderFailed(result)) logResult("Presenting the frame", result);
    return !platform::renderFailed(result);
}

// Leaves full screen so that a dialog can be seen. An open frame has to be ended before the reset
// and begun again after it, because the reset must not fall inside a scene; the caller then goes
// on drawing in a fresh frame.
void prepareForModalDialog() {
    RenderDevice& d = renderDevice;
    showPendingWindow();
    if (!d.fullScreen) return;
    d.fullScreen = false;
    bool open = d.frameDepth == 1;
    if (open) endRenderFrame();
    resetRenderDevice();
    if (open) beginRenderFrame();
}

// Shows the window once after it was asked for. Showing is repeated with a message pump step each
// time, ten times for a window with a border and once without; the flag is cleared at the end, so
// later calls return at once.
void showPendingWindow() {
    RenderWindowState& w = renderWindowState;
    if (!w.showWindowFlag) return;
    int times = w.borderless ? 1 : 10;
    for (int i = 0; i < times; ++i) {
        platform::showOpenGlWindow(renderDevice.window);
        platform::runMessagePumpStep();
    }
    w.showWindowFlag = false;
}

namespace {

// A clear drawn as a quad over the whole target, for adapters whose clears
// misbehave; the stencil buffer is left as it is.
void clearByDrawing(uint32_t colour, float depth, uint32_t flags) {
    RenderDevice& d = renderDevice;
    // Holds the matrices as stored, with the projection's half-pixel shift already in them, which
    // matters when they are put back below.
    Matrix4 saved[3] = {d.transforms[0], d.transforms[1], d.transforms[2]};
    RenderStateCache& states = renderStateCache;
    states.push();
    // The quad draws through the fixed pipeline; the game's shader comes back after.
    Shader* savedShader = activeShader;
    if (savedShader) {
        setPendingShader(nullptr);
        applyShaderState();
    }
    // Depth is written only while the depth test is on, so the test stays enabled with a function
    // that passes everything, and the depth write state below decides whether the buffer changes.
    states.setRenderState(kRenderStateDepthTest, 1);
    states.setRenderState(kRenderStateDepthFunction, 8);  // always
    states.setRenderState(kRenderStateAlphaBlending, 0);
    states.setRenderState(kRenderStateAlphaTest, 0);
    states.setRenderState(kRenderStateLighting, 0);
    states.setRenderState(kRenderStateCulling, 0);
    states.setRenderState(kRenderStateColourWriteMask, (flags & 1) ? 15 : 0);
    states.setRenderState(kRenderStateDepthWrite, (flags & 2) ? 1 : 0);
    // With the correction off, the identity projection stays exact and corners at -1 and 1 meet
    // the target's edges. It has to stay off until the saved matrices are back, or setTransform
    // would shift the saved projection a second time.
    d.halfPixelCorrection = false;
    for (int32_t kind = 0; kind < 3; ++kind) setTransform(kind, identityMatrix4());
    // One strip reaches every bound target: the generated program writes all four colour outputs.
    uint32_t deviceColour = engineToDeviceColour(colour);
    auto* v = static_cast<ColourVertex*>(allocBatchVertices(PrimitiveKind::TriangleStrip, nullptr, 16, 4));
    if (v) {
        v[0] = ColourVertex{-1, -1, depth, deviceColour};
        v[1] = ColourVertex{-1, 1, depth, deviceColour};
        v[2] = ColourVertex{1, -1, depth, deviceColour};
        v[3] = ColourVertex{1, 1, depth, deviceColour};
    }
    // The quad is only in the batch until now; it has to be drawn before the states, transforms
    // and shader are restored, or it would be drawn with the game's settings.
    flushBatch();
    states.pop();
    for (int32_t kind = 0; kind < 3; ++kind) setTransform(kind, saved[kind]);
    if (savedShader) {
        setPendingShader(savedShader);
        applyShaderState();
    }
    d.halfPixelCorrection = true;
}

}  // namespace

// Bit 1 of the flags clears colour and bit 2 depth. Does nothing outside an open frame. Batched
// vertices are flushed first, so that what was drawn before the clear does not appear on top of
// it.
void clearRenderTargets(uint32_t colour, float depth, uint32_t stencil, uint32_t flags) {
    RenderDevice& d = renderDevice;
    if (!d.device || (flags & 7) == 0 || d.frameDepth != 1) return;
    flushBatch();
    if (d.clearByDrawing) {
        clearByDrawing(colour, depth, flags);
        return;
    }
    int32_t result = d.device->clear(flags & 7, engineToDeviceColour(colour), depth, stencil);
    if (platform::renderFailed(result)) logResult("Clearing", result);
}

// The record changes only when the device accepts the viewport. setTransform takes its half-pixel
// shift from that record, so set the viewport before the projection that goes with it.
bool setDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    RenderDevice& d = renderDevice;
    if (!d.device) return false;
    platform::RenderViewport viewport{x, y, width, height, 0, 1};
    int32_t result = d.device->setViewport(viewport);
    if (platform::renderFailed(result)) {
        logResult("Setting the viewport", result);
        return false;
    }
    d.viewport = viewport;
    return true;
}

// Gives back the matrix as stored, so a projection includes any half-pixel shift; passing it to
// setTransform with the correction on would add the shift again. An unknown kind returns false and
// leaves the output untouched.
bool getTransform(int32_t kind, Matrix4& matrix) {
    if (kind < 0 || kind > 2) return false;
    matrix = renderDevice.transforms[kind];
    return true;
}

// Stores a view (0), projection (1) or world (2) matrix, refreshes the products and passes it to
// the device. The batch is flushed first because vertices already in it belong to the old matrix.
// The hooks run last, so they see the new matrices and products.
void setTransform(int32_t kind, const Matrix4& matrix) {
    RenderDevice& d = renderDevice;
    if (!d.device || kind < 0 || kind > 2) return;
    flushBatch();
    Matrix4 stored = matrix;
    if (kind == int32_t(TransformKind::Projection) && d.halfPixelCorrection) {
        if (renderDeviceHooks.setPrimitiveOffsets) renderDeviceHooks.setPrimitiveOffsets(1.0f);
        // Clip space is 2 units wide, so one over the width is half a pixel. For a 640x480
        // viewport, m[12] drops by 0.0015625 and m[13] rises by about 0.00208. A size of zero is
        // skipped to avoid dividing by it.
        if (d.viewport.width > 0) stored.m[12] -= 1.0f / float(d.viewport.width);
        if (d.viewport.height > 0) stored.m[13] += 1.0f / float(d.viewport.height);
    }
    d.transforms[kind] = stored;
    recomputeProducts();
    int32_t result = d.device->setTransform(deviceStateOf(kind), stored.m);
    if (platform::renderFailed(result)) logResult("Setting a transform", result);
    if (kind == int32_t(TransformKind::View)) call(renderDeviceHooks.afterViewChange);
    if (kind == int32_t(TransformKind::Projection)) call(renderDeviceHooks.updateFogRange);
    call(renderDeviceHooks.uploadShaderTransforms);
}

bool supportsShaderModel2() {
    if (!renderDevice.device) return false;
    // The low 16 bits hold the version, major number in the high byte: 0x0300 is 3.0 and passes
    // the test against 0x0200. The mask removes the upper half, which would otherwise make any
    // version look large enough. Both shader kinds have to pass.
    return (renderDevice.caps.vertexShaderVersion & 0xFFFF) >= 0x200 &&
           (renderDevice.caps.pixelShaderVersion & 0xFFFF) >= 0x200;
}

int32_t getFogSupport() {
    if (!renderDevice.device) return 0;
    // Bit 0x100 is tested first and wins when both are present: caps of 0x180 give 1, caps of 0x80
    // alone give 2.
    if (renderDevice.caps.rasterCaps & 0x100) return 1;
    if (renderDevice.caps.rasterCaps & 0x80) return 2;
    return 0;
}

void initFrameStatistics() {
    RenderDevice& d = renderDevice;
    d.frameDepth = 0;
    call(renderDeviceHooks.initDebugOverlay);
    d.clockFrequency = 1000000;  // the microsecond clock
    d.lastTick = getMicroseconds();
    d.ticksAccumulated = 0;
    d.framesCounted = 0;
}

// Measures the time since the last call and counts the frame. The rate is refreshed once more than
// a second has gathered, and the remainder is carried on: 990000 plus 16000 microseconds reaches
// 1006000, so the count is published and 6000 stays for the next second.
void updateFrameStatistics() {
    RenderDevice& d = renderDevice;
    int64_t tick = getMicroseconds();
    int64_t delta = tick - d.lastTick;
    d.lastTick = tick;
    d.lastFrameSeconds = float(double(delta) / double(d.clockFrequency));
    d.lastFrameMilliseconds = float(1000.0 * double(delta) / double(d.clockFrequency));
    d.ticksAccumulated += delta;
    ++d.framesCounted;
    if (d.ticksAccumulated > d.clockFrequency) {
        d.framesPerSecond = d.framesCounted;
        d.framesCounted = 0;
        d.ticksAccumulated -= d.clockFrequency;
    }
}

// Lets go of render targets, textures and dynamic buffers while the device still exists, then of
// the device, then of the interface that made it. interface and extendedInterface can be the same
// object, so one release covers both. The pointers are set to null, so a second call does not
// release them again.
void releaseRenderDevice() {
    RenderDevice& d = renderDevice;
    popAllRenderTargets();
    releaseBoundTextures();
    releaseAllDynamicBuffers();
    if (d.device) d.device->release();
    d.device = nullptr;
    if (d.interface) d.interface->release();
    d.interface = d.extendedInterface = nullptr;
    d.frameDepth = 0;
    renderWindowState.rememberedWidth = renderWindowState.rememberedHeight = -1;
    call(renderDeviceHooks.logFrameRateSummary);
}

void drawTexturedQuadDirect(DeviceTexture* texture, float left, float top, float right, float bottom,
                            float textureLeft, float textureTop, float textureRight, float textureBottom,
                            uint32_t colour) {
    RenderDevice& d = renderDevice;
    if (!d.device || d.frameDepth != 1) return;
    d.device->setFvf(kTexturedVertexLayout);
    bindTexture(0, texture);
    // The corners run round the rectangle from the top left, and the two triangles of the draw
    // call depend on that order. The array lives on the stack and is handed over directly, without
    // the vertex batch.
    TexturedVertex corners[4] = {
        {left, top, 0, colour, textureLeft, textureTop},
        {right, top, 0, colour, textureRight, textureTop},
        {right, bottom, 0, colour, textureRight, textureBottom},
        {left, bottom, 0, colour, textureLeft, textureBottom},
    };
    int32_t result = d.device->drawPrimitiveUp(6, 2, corners, int32_t(sizeof(TexturedVertex)));
    if (platform::renderFailed(result)) logResult("Drawing a quad", result);
}

// Flushes first so that vertices still waiting in the batch show up in the pixels. The caller
// supplies a buffer large enough for the whole rectangle; nothing here checks its size.
bool readBackBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* pixels) {
    if (!renderDevice.device) return false;
    flushBatch();
    return !platform::renderFailed(renderDevice.device->readBackBuffer(x, y, width, height, pixels));
}
