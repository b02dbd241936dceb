#pragma once
// The debug overlay, drawn over the game at the end of each device frame:
// timing zones against the frame budget, a frame-rate line, an information bar
// with a small menu, and the audio views, all in the runtime's built-in font.
// Its pages are bits of the overlay flag word (commandLineSwitches), set by
// development mode, built-ins and hidden tap sequences. The text functions
// draw messages with the same font for other parts. Window pixels; main thread.
#include <cstdarg>
#include <cstdint>

// Device frames ended since start; textures kept in atlases age by it.
extern uint32_t renderFrameNumber;
// Frames per second of the last device frame; 0 before the first.
extern float overlayFrameRate;

// Overlay flag bits.
constexpr int32_t kOverlayInfoBar = 1;
constexpr int32_t kOverlayZoneBars = 2;
constexpr int32_t kOverlayMenu = 8;
constexpr int32_t kOverlaySourceView = 16;
constexpr int32_t kOverlayStreamView = 32;

constexpr int32_t kOverlayZoneCapacity = 1024;
constexpr int32_t kOverlayTabStop = 32;
constexpr int32_t kOverlayFormatBuffer = 1024;
constexpr int32_t kOverlayRightAlignedBuffer = 2048;
// x of drawWrappedDebugText that centres each line.
constexpr float kCentreMarker = float(int32_t(0x81234567));
constexpr int32_t kCentreMarkerWord = int32_t(0x81234567);
// The frame budget: 1/60 s.
constexpr int64_t kOverlayFrameBudget = 1000000 / 60;
// Rows of the timing bars.
constexpr float kZoneBarTop = 22, kZoneBarBottom = 32;

struct OverlayZone {
    int64_t start = 0, end = 0;  // microseconds
    uint32_t colour = 0;         // 0xAARRGGBB
    const char* name = nullptr;
};

struct DebugOverlay {
    OverlayZone zones[kOverlayZoneCapacity];
    int32_t zoneCount = 0;
    int32_t stack[kOverlayZoneCapacity] = {};
    int32_t stackDepth = 0;
    bool frameOpen = false;
    int64_t frameStart = 0;
    int32_t textureChanges = 0;  // of the frame, read before the overlay draws
    int32_t drawCalls = 0;
    int64_t frameBudget = kOverlayFrameBudget;
    int64_t frameTotal = 0;  // the white bar: the root zone plus the last present
    // Frame-rate statistics (changing only after the first 100 frames).
    float minimumRate = 1e30f, maximumRate = 0;
    int32_t averageRate = 0;
    int32_t measuredFrames = 0;
    int32_t lineHeight = 0;
    int32_t fontHeight = 0;
    // Tap-sequence progress of the two hidden gestures.
    int32_t infoSequenceState = 0;
    int32_t menuSequenceState = 0;
    double memoryScale = 16.0 * 1024 * 1024;
};
extern DebugOverlay debugOverlay;

// The microsecond clock the overlay reads; tests put a fake one here.
extern int64_t (*overlayClock)();

// The audio views of bits 4 and 5 (audio/ fills them; null draws nothing).
struct OverlayAudioViews {
    void (*drawSourceView)() = nullptr;
    void (*drawStreamView)() = nullptr;
};
extern OverlayAudioViews overlayAudioViews;

void initDebugOverlay();
void beginOverlayFrame();
void endOverlayFrame();
void logFrameRateSummary();
// Frees the font texture; before the device goes (it is made again on first use).
void releaseDebugOverlayFont();
void beginOverlayZone(uint32_t argb, const char* name);
void endOverlayZone();

// Text with the built-in font. Colours 0xAARRGGBB.
int32_t drawDebugText(float x, float y, float xscale, float yscale, uint32_t argb, const char* text, int32_t maxChars);
int32_t drawDebugTextFormatted(float x, float y, uint32_t argb, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t drawOutlinedDebugText(float x, float y, uint32_t outline, uint32_t argb, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void drawCentredOutlinedText(float y, uint32_t outline, uint32_t argb, const char* text);
// x may be kCentreMarker; an outline of 0 draws none; the width of the last line.
int32_t drawWrappedDebugText(float x, float y, uint32_t outline, uint32_t argb, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int32_t drawRightAlignedDebugText(float y, float rightEdge, uint32_t argb, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t debugTextWidth(const char* text, int32_t maxChars);
// Formats into a buffer of that size, cut at a character boundary; the length.
int32_t formatOverlayText(char* out, int32_t size, const char* format, va_list args);

void drawOverlayRect(float x, float y, float width, float height, uint32_t argb);
void drawOverlayMemoryGraph();
void beginOverlayDrawing();
void endOverlayDrawing();
// The overlay's window size in pixels.
int32_t overlayWidth();
int32_t overlayHeight();

// Pointer gestures over the frame-side input state.
bool isOverlayPointerInRect(int32_t x, int32_t y, int32_t width, int32_t height);
// One tap at (x, y) against a sequence; true when it completes the sequence.
bool matchTapSequence(int32_t& state, const uint32_t* sequence, int32_t length, int32_t x, int32_t y);
// The same for the pointer's current position.
bool matchTapSequenceStep(int32_t& state, const uint32_t* sequence, int32_t length);
void handleOverlayTapGestures();
// The two sequences: cell x in bits 0-7, cell y in 8-15, tolerance in 16-23.
extern const uint32_t kInfoBarTapSequence[7];
extern const uint32_t kMenuTapSequence[8];

// Puts the frame calls above into the render device's hooks and the zones
// and audio-page drawing into their callers' hooks.
void installDebugOverlayHooks();
// Gives fonts the frame number and font-file reads through the path layer.
void installFontHostHooks();
