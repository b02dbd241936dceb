#pragma once
// The render device: the one back end every frame passes through. It makes
// the device for the main window (with its fall-backs), lists the adapters,
// runs the frame (begin, end, paced present), recovers a lost device by a
// reset, and holds the transforms, the viewport and the clear.
#include <cstdint>
#include <vector>

#include "graphics/draw3d/transforms.h"
#include "platform/render_api.h"

struct DeviceTexture;

enum class TransformKind : int32_t { View = 0, Projection = 1, World = 2 };

struct DisplayModeEntry {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t refreshRate = 0;
    uint16_t modeNumber = 0;
    int32_t adapterOrdinal = 0;
};

struct AdapterRecord {
    static constexpr uint32_t kTallerThanWide = 1, kSubordinate = 2;
    uint32_t flags = 0;
    int32_t adaptersInGroup = 0;
    int32_t modeCount = 0;
    platform::RenderCaps caps;
    char description[512] = {};
    char deviceName[512] = {};
    std::vector<DisplayModeEntry> modes;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    int32_t bitsPerPixel = 0;
    int32_t refreshRate = 0;
    bool interlaced = false;
    int32_t monitor = 0;  // the display index stands for the monitor handle
    int32_t adapterOrdinal = 0;
    int32_t masterOrdinal = 0;
    AdapterRecord* master = nullptr;
    AdapterRecord* nextSubordinate = nullptr;
};

struct RenderDevice {
    // Window and interfaces.
    void* window = nullptr;
    platform::RenderInterface* interface = nullptr;  // the extended one when that was made
    platform::RenderInterface* extendedInterface = nullptr;
    platform::RenderDeviceApi* device = nullptr;
    bool plainInUse = false;

    // Options.
    bool plainInterfaceOnly = true;
    bool flipExPresent = false;
    bool verticalSync = false;
    bool softwareVertexProcessing = false;
    bool fullScreen = false;
    bool clearByDrawing = false;
    bool batchWorkaround = false;  // the second adapter workaround, read by the vertex batch
    bool workaroundCheckOff = false;
    bool halfPixelCorrection = true;
    bool bilinearFiltering = false;
    bool keepAspect = false;

    platform::PresentParameters presentParameters;
    int32_t configuredSwapEffect = platform::kSwapCopy;
    int32_t configuredMultiSample = 0;
    int32_t multisampleMask = 0;  // holds n for each supported sample count n
    uint32_t behaviour = 0;
    platform::RenderCaps caps;
    int32_t renderTargetCount = 0;
    std::vector<AdapterRecord> adapters;

    int32_t frameDepth = 0;
    int32_t backBufferWidth = 0;
    int32_t backBufferHeight = 0;
    platform::RenderViewport viewport;

    // View, projection, world, world x view, world x view x projection.
    Matrix4 transforms[5] = {identityMatrix4(), identityMatrix4(), identityMatrix4(), identityMatrix4(),
                             identityMatrix4()};

    // Pacing, microseconds; -1 unset.
    int64_t lastPresent = -1;
    int64_t previousPresent = -1;
    int64_t pacingError = 0;

    // Frame statistics.
    int64_t clockFrequency = 1000000;
    int64_t lastTick = 0;
    float lastFrameSeconds = 0;
    float lastFrameMilliseconds = 0;
    int64_t ticksAccumulated = 0;
    int32_t framesCounted = 0;
    int32_t framesPerSecond = 0;
    int64_t lastPresentDuration = 0;
};
extern RenderDevice renderDevice;

// Stand-in for the host's window state until the main window lands in host/:
// the sizes and flags the device reads and writes around a reset.
struct RenderWindowState {
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t windowedWidth = 0, windowedHeight = 0;
    int32_t pendingWidth = -1, pendingHeight = -1;
    int32_t rememberedWidth = -1, rememberedHeight = -1;  // windowed size kept while full screen
    bool userChoseSize = false;
    int32_t windowChangeCountdown = 0;
    bool showWindowFlag = false;
    bool borderless = false;
    uint8_t sharedFullScreenByte = 0;  // read by the keyboard hook
};
extern RenderWindowState renderWindowState;

// Calls into parts that are not built yet (each does nothing while null) and
// the clock, sleep and frame rate the pacing uses (tests replace them).
struct RenderDeviceHooks {
    int64_t (*clock)();
    void (*sleep)(int64_t microseconds);
    double (*frameRate)();                  // the frame tick's rate
    void (*resetGraphicsDevice)();          // the full reset; plain resetRenderDevice until it lands
    void (*flushBatch)() = nullptr;         // the vertex batch's, for files that cannot include it
    void (*unlockDynamicBuffers)() = nullptr;
    void (*popAllRenderTargets)() = nullptr;
    void (*endFrameRenderTargets)() = nullptr;  // pop one pushed level or empty the stack
    void (*setRenderSize)(int32_t width, int32_t height) = nullptr;
    void (*resetFrameRenderStates)() = nullptr;
    void (*setPrimitiveOffsets)(float offset) = nullptr;
    void (*afterViewChange)() = nullptr;
    void (*updateFogRange)() = nullptr;
    void (*uploadShaderTransforms)() = nullptr;
    void (*setStageInterpolation)(bool linear) = nullptr;
    // Told after each creation and successful reset whether the window is now
    // full screen (the host keeps its full-screen flag and key filter by it).
    void (*windowModeApplied)(bool fullScreen) = nullptr;
    // The debug overlay's frame calls, filled by host/ at start-up.
    void (*initDebugOverlay)() = nullptr;
    void (*beginOverlayFrame)() = nullptr;
    void (*endOverlayFrame)() = nullptr;
    void (*logFrameRateSummary)() = nullptr;
};
extern RenderDeviceHooks renderDeviceHooks;

// Pacing constants: the refresh interval without a reported rate, the factor
// of an interlaced mode, K (refresh intervals left before the frame's end),
// and the wait that replaces one of a second or more.
constexpr float kDefaultRefreshInterval = 1000000.0f / 60.0f;
constexpr float kInterlaceFactor = 2.0f;
constexpr float kPacingLeadFactor = 0.5f;
constexpr int64_t kPacingFallbackWait = 1000;

// The adapter workaround's marker, looked for in the lower-cased description.
extern const char* const kAdapterWorkaroundMarker;

// Creation flags: bit 0 full screen, 1 vertical sync, 2 software vertex
// processing, 3 bilinear interpolation, 4 keep the aspect ratio.
bool createRenderDevice(void* window, int32_t width, int32_t height, uint32_t flags);
bool resetRenderDevice();
void beginRenderFrame();
void endRenderFrame();
bool presentRenderFrame();
void prepareForModalDialog();
// colour 0x00BBGGRR with the alpha in the top byte; flags bit 0 colour, 1 depth, 2 stencil.
void clearRenderTargets(uint32_t colour, float depth, uint32_t stencil, uint32_t flags);
bool setDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height);
bool getTransform(int32_t kind, Matrix4& matrix);
void setTransform(int32_t kind, const Matrix4& matrix);
void resizeWindowToPendingSize();
bool supportsShaderModel2();
int32_t getFogSupport();
void releaseRenderDevice();
// colour 0xAARRGGBB.
void drawTexturedQuadDirect(DeviceTexture* texture, float left, float top, float right, float bottom,
                            float textureLeft, float textureTop, float textureRight, float textureBottom,
                            uint32_t colour);

void enumerateAdapters();
void checkAdapterWorkarounds();
// The adapter ordinal to create on (0 when the first adapter's modes give none).
int32_t chooseDisplayMode(int32_t width, int32_t height);
// The mode chosen from the first adapter's list: the best fit at least as
// large, else the closest in area (32 bits, then refresh nearest 60 Hz, win
// ties); null when the list or the size gives none.
const DisplayModeEntry* findDisplayMode(int32_t width, int32_t height);
void showPendingWindow();
void initFrameStatistics();
void updateFrameStatistics();

// 0x00BBGGRR (alpha on top) to 0xAARRGGBB.
inline uint32_t engineToDeviceColour(uint32_t colour) {
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// Reads a rectangle of the back buffer, top row first, blue, green, red,
// alpha bytes; false without a device.
bool readBackBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* pixels);
