/*
 * Times the zones of a frame and draws timing bars, rates, audio views and an information bar over
 * the game. beginOverlayFrame opens a root zone, further zones nest through a stack of indices,
 * and endOverlayFrame updates the statistics, handles taps and draws what the flags ask for.
 * Drawing goes between beginOverlayDrawing and endOverlayDrawing, which swap in the overlay's
 * states and transforms and then put the old ones back. The flags live in the shared command-line
 * switches, so taps change the same value the options set. installDebugOverlayHooks connects these
 * functions to the device, frame loop and text code.
 */
#include "host/debug_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/stream_debug_page.h"
#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/timing.h"
#include "base/tracking_allocator.h"
#include "data/font.h"
#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "host/input_state.h"
#include "host/startup.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"

uint32_t renderFrameNumber = 0;
float overlayFrameRate = 0;
DebugOverlay debugOverlay;
// A replacement clock must also count microseconds, because the frame rate is worked out as
// 1000000 divided by the duration.
int64_t (*overlayClock)() = getMicroseconds;
OverlayAudioViews overlayAudioViews;

namespace {

constexpr uint32_t kRootZoneColour = 0xFF000080;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;
// Frames enter the rate statistics once measuredFrames has passed this count, which keeps the
// first ones out.
constexpr int32_t kStatisticsAfter = 100;
constexpr int32_t kLabelInset = 80;
constexpr int32_t kMaxCode = kBuiltInFontLast;

// Loaded on first use by debugFont and given back by releaseDebugOverlayFont.
DeviceTexture* fontTexture = nullptr;

// The states the overlay switches off, and what it found there.
constexpr int32_t kSavedStates[] = {kRenderStateDepthTest, kRenderStateCulling, kRenderStateFog, kRenderStateLighting};
struct SavedDrawing {
    // One slot for each entry of kSavedStates, in the same order; the loops run over that list, so
    // the two must grow together.
    uint32_t states[4] = {};
    uint32_t blending = 0;
    Matrix4 view, projection;
    int32_t depth = 0;  // nesting of begin and end
};
SavedDrawing saved;

// ARGB with red and blue exchanged, as the device takes the overlay's colours.
uint32_t exchangeRedBlue(uint32_t argb) {
    // Alpha and green stay in place: 0xFF000080 becomes 0xFF800000. Applying it twice gives the
    // first colour back.
    return (argb & 0xFF00FF00u) | ((argb & 0xFFu) << 16) | ((argb >> 16) & 0xFFu);
}

// Four bytes describe a glyph: its left and top texel on the font sheet, its advance and its
// height. Codes outside the font's range give null, which callers must test.
const uint8_t* glyphMetrics(uint8_t code) {
    if (code < kBuiltInFontFirst || code > kBuiltInFontLast) return nullptr;
    return kBuiltInFontMetrics + 4 * (code - kBuiltInFontFirst);
}

int32_t advanceOf(uint8_t code) {
    const uint8_t* m = glyphMetrics(code);
    // A code the font lacks is as wide as a space, so measured and drawn text stay in step.
    if (!m) m = glyphMetrics(' ');
    return m ? m[2] : 0;
}

void measureFont() {
    int32_t tallest = 0;
    for (int32_t i = 0; i < kBuiltInFontGlyphs; ++i) tallest = std::max<int32_t>(tallest, kBuiltInFontMetrics[4 * i + 3]);
    debugOverlay.fontHeight = tallest;
    // Two pixels are added below the tallest glyph to keep lines of text apart.
    debugOverlay.lineHeight = tallest + 2;
}

DeviceTexture* debugFont() {
    // Waits until there is a device. Until the load succeeds this returns null, and text is then
    // measured but not drawn.
    if (!fontTexture && renderDevice.device) fontTexture = loadEmbeddedTexture(kBuiltInFontTexture);
    return fontTexture;
}

// Pen position after a tab, from the text's start.
int32_t nextTabStop(int32_t pen) { return (pen / kOverlayTabStop + 1) * kOverlayTabStop; }

void quad(const DeviceTexture* texture, float left, float top, float right, float bottom, float u0, float v0, float u1,
          float v1, uint32_t colour) {
    // Two triangles of three vertices each; the corners right-bottom and left-top are written
    // twice.
    auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, texture, 24, 6));
    // With no room from the batch the rectangle is left out.
    if (!v) return;
    v[0] = TexturedVertex{left, top, 0, colour, u0, v0};
    v[1] = TexturedVertex{right, top, 0, colour, u1, v0};
    v[2] = TexturedVertex{right, bottom, 0, colour, u1, v1};
    v[3] = TexturedVertex{right, bottom, 0, colour, u1, v1};
    v[4] = TexturedVertex{left, bottom, 0, colour, u0, v1};
    v[5] = TexturedVertex{left, top, 0, colour, u0, v0};
}

// Cuts a text back to a whole UTF-8 character when formatting stopped inside one.
int32_t cutAtCharacter(const char* text, int32_t length) {
    // Steps back over continuation bytes to just after the last lead byte. For "a" followed by the
    // first two bytes of a three-byte character, length is 3 and start stops at 2; the character
    // needs 3 bytes and has 2, so the result is 1 and just "a" stays.
    int32_t start = length;
    while (start > 0 && (uint8_t(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) return length;
    const uint8_t lead = uint8_t(text[start - 1]);
    const int32_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length - (start - 1) >= need ? length : start - 1;
}

int32_t outlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
    if (!text) return 0;
    // The outline is the same text drawn at the four diagonal neighbours. The text proper must
    // come last to lie on top of them.
    drawDebugText(x - 1, y - 1, 1, 1, outline, text, -1);
    drawDebugText(x + 1, y - 1, 1, 1, outline, text, -1);
    drawDebugText(x - 1, y + 1, 1, 1, outline, text, -1);
    drawDebugText(x + 1, y + 1, 1, 1, outline, text, -1);
    // The extra 2 is the outline's pixel on either side.
    return drawDebugText(x, y, 1, 1, colour, text, -1) + 2;
}

void drawZoneBars() {
    DebugOverlay& o = debugOverlay;
    const DeviceTexture* white = graphicsState.whiteDeviceTexture;
    const float width = float(overlayWidth());
    // At least 1, so the divisions below cannot be by zero.
    const float budget = float(std::max<int64_t>(o.frameBudget, 1));
    auto* v = static_cast<TexturedVertex*>(
        allocBatchVertices(PrimitiveKind::TriangleList, white, 24, 6 * (o.zoneCount + 1)));
    if (!v) return;
    // Writes bar n into its own six vertices of the one block taken above: bar 0 is the whole
    // frame and bar n + 1 is zone n. The budget spans the window's width, so with a budget of
    // 16000 microseconds and 800 pixels, a zone from 4000 to 8000 runs from 200 to 400.
    auto bar = [&](int32_t n, float left, float right, uint32_t argb) {
        const uint32_t c = exchangeRedBlue(argb);
        TexturedVertex* b = v + 6 * n;
        b[0] = TexturedVertex{left, kZoneBarTop, 0, c, 0, 0};
        b[1] = TexturedVertex{right, kZoneBarTop, 0, c, 0, 0};
        b[2] = TexturedVertex{right, kZoneBarBottom, 0, c, 0, 0};
        b[3] = TexturedVertex{right, kZoneBarBottom, 0, c, 0, 0};
        b[4] = TexturedVertex{left, kZoneBarBottom, 0, c, 0, 0};
        b[5] = TexturedVertex{left, kZoneBarTop, 0, c, 0, 0};
    };
    // Drawn first and so beneath the zones. It includes the last present, which no zone covers, so
    // that share shows as white to the right of the root zone's bar.
    bar(0, 0, float(o.frameTotal) / budget * width, kWhite);
    for (int32_t n = 0; n < o.zoneCount; ++n) {
        const OverlayZone& z = o.zones[n];
        bar(n + 1, float(z.start - o.frameStart) / budget * width, float(z.end - o.frameStart) / budget * width,
            z.colour);
    }
}

void drawInformationBar() {
    const int32_t width = overlayWidth();
    const int32_t flags = commandLineSwitches.debugOverlayFlags;
    drawOverlayRect(0, 0, float(width), float(debugOverlay.lineHeight), 0xC0000000);
    // The display name is preferred, with the game name used when it is empty.
    const std::string& name = gameData.general.displayName.empty() ? gameData.general.gameName
                                                                     : gameData.general.displayName;
    if (gameData.bytes) {
        drawRightAlignedDebugText(0, float(width - 4), kWhite, "%s (format %d) | playform %d.%d.%d.%d *",
                                  name.c_str(), int(gameData.version), kRuntimeVersion[0], kRuntimeVersion[1],
                                  kRuntimeVersion[2], kRuntimeVersion[3]);
    } else {
        drawRightAlignedDebugText(0, float(width - 4), kWhite, "playform %d.%d.%d.%d *", kRuntimeVersion[0],
                                  kRuntimeVersion[1], kRuntimeVersion[2], kRuntimeVersion[3]);
    }
    // The place must agree with the hit box in handleOverlayTapGestures, as must those of the two
    // menu labels below.
    drawOutlinedDebugText(float(width - kLabelInset), 81, kBlack, kWhite, "[close]");
    if (flags & kOverlayMenu) {
        drawOutlinedDebugText(12, 12, kBlack, kWhite, "Timing bars: %s", (flags & kOverlayZoneBars) ? "on" : "off");
        drawOutlinedDebugText(12, 31, kBlack, kWhite, "Audio sources: %s", (flags & kOverlaySourceView) ? "on" : "off");
    }
}

}  // namespace

int32_t overlayWidth() {
    // The window's client size is used when known, else the back buffer's. Layout and tap tests
    // both go through here, so they share one coordinate system.
    return renderWindowState.clientWidth > 0 ? renderWindowState.clientWidth : renderDevice.backBufferWidth;
}
int32_t overlayHeight() {
    return renderWindowState.clientHeight > 0 ? renderWindowState.clientHeight : renderDevice.backBufferHeight;
}

// ---------------------------------------------------------------- frames and zones

void initDebugOverlay() {
    DebugOverlay& o = debugOverlay;
    o.frameBudget = kOverlayFrameBudget;
    o.stackDepth = 0;
    o.zoneCount = 0;
    o.frameOpen = false;
    measureFont();
}

void beginOverlayFrame() {
    DebugOverlay& o = debugOverlay;
    o.stackDepth = 0;
    o.zoneCount = 0;
    // Must be set before the root zone is begun: beginOverlayZone calls back into this function
    // while no frame is open and would recurse without end.
    o.frameOpen = true;
    o.frameStart = overlayClock();
    vertexBatch.drawCalls = 0;
    vertexBatch.textureChanges = 0;
    beginOverlayZone(kRootZoneColour, "frame");
}

void beginOverlayZone(uint32_t argb, const char* name) {
    DebugOverlay& o = debugOverlay;
    // A zone begun outside a frame opens one, so zone 0 is the root in every case.
    if (!o.frameOpen) beginOverlayFrame();
    if (o.zoneCount >= kOverlayZoneCapacity) return;
    OverlayZone& z = o.zones[o.zoneCount];
    // The end starts out equal to the start, so a zone that is not closed has no length instead of
    // a stale one.
    z.start = z.end = overlayClock();
    z.colour = argb;
    z.name = name;
    // The stack holds indices while the zones stay in the order they began. Inner zones therefore
    // come after the ones around them and are drawn over them.
    o.stack[o.stackDepth++] = o.zoneCount++;
}

void endOverlayZone() {
    DebugOverlay& o = debugOverlay;
    if (o.stackDepth == 0) return;
    o.zones[o.stack[--o.stackDepth]].end = overlayClock();
}

void endOverlayFrame() {
    DebugOverlay& o = debugOverlay;
    // Gives an end without a begin a root zone to read below.
    if (!o.frameOpen) beginOverlayFrame();
    // When the inner zones have been closed in pairs, the one left on the stack is the root.
    endOverlayZone();
    o.stackDepth = 0;
    // Copied before the overlay draws anything, so its own draws are not in the numbers it shows.
    o.textureChanges = vertexBatch.textureChanges;
    o.drawCalls = vertexBatch.drawCalls;

    const OverlayZone& root = o.zones[0];
    // The present happens outside the root zone, so the duration of the last one is added; a
    // negative duration counts as 0.
    const int64_t duration = (root.end - root.start) + std::max<int64_t>(renderDevice.lastPresentDuration, 0);
    o.frameTotal = duration;
    // 20000 microseconds give 50 frames per second; a duration of 0 gives a rate of 0 instead of a
    // division by zero.
    const float rate = duration > 0 ? 1000000.0f / float(duration) : 0.0f;
    if (o.measuredFrames > kStatisticsAfter) {
        o.minimumRate = std::min(o.minimumRate, rate);
        o.maximumRate = std::max(o.maximumRate, rate);
        // A running average in which the newest frame weighs half, cut to a whole number each
        // time: an average of 50 and a rate of 61 give 55.
        o.averageRate = int32_t((float(o.averageRate) + rate) / 2);
    }
    ++o.measuredFrames;

    // Comes before the flags are read, so a tap takes effect in the frame being drawn.
    handleOverlayTapGestures();
    beginOverlayDrawing();
    overlayFrameRate = rate;
    const int32_t flags = commandLineSwitches.debugOverlayFlags;
    if (flags & kOverlayZoneBars) {
        // The bars are left out while the debugger holds the game, but the line of counts still
        // appears.
        if (!gameGlobals.debuggerHold) drawZoneBars();
        drawOutlinedDebugText(0, 0, kBlack, kWhite, "%.1f fps %d textures %d draws", double(rate),
                              o.textureChanges, o.drawCalls);
    }
    if (flags & kOverlayInfoBar) drawInformationBar();
    if ((flags & kOverlaySourceView) && overlayAudioViews.drawSourceView) overlayAudioViews.drawSourceView();
    if ((flags & kOverlayStreamView) && overlayAudioViews.drawStreamView) overlayAudioViews.drawStreamView();
    endOverlayDrawing();
    o.frameOpen = false;
    // The font hooks hand this count out as the current render frame, so it moves on once for each
    // overlay frame ended.
    ++renderFrameNumber;
}

void logFrameRateSummary() {
    const DebugOverlay& o = debugOverlay;
    // True once at least one frame has entered the statistics: the first is counted at 101, after
    // which measuredFrames is 102.
    if (o.measuredFrames > kStatisticsAfter + 1) {
        debugOutputStream.print("----------------------------------------\n");
        debugOutputStream.print("Frame rate: minimum %.1f, maximum %.1f, average %d\n", double(o.minimumRate),
                                double(o.maximumRate), o.averageRate);
        debugOutputStream.print("----------------------------------------\n");
    }
}

void releaseDebugOverlayFont() {
    if (fontTexture) destroyDeviceTexture(fontTexture);
    // Set to null so that debugFont loads the texture again when text is next drawn.
    fontTexture = nullptr;
}

// ---------------------------------------------------------------- drawing state

void beginOverlayDrawing() {
    // Nested calls just count; the outermost one saves and switches the states. Each begin needs
    // its own end.
    if (saved.depth++ > 0) return;
    // Vertices still waiting belong to the game and must be drawn under its states before these
    // change.
    flushBatch();
    RenderStateCache& c = renderStateCache;
    for (size_t i = 0; i < std::size(kSavedStates); ++i) {
        saved.states[i] = c.getRenderState(kSavedStates[i]);
        c.setRenderState(kSavedStates[i], 0);
    }
    saved.blending = c.getRenderState(kRenderStateAlphaBlending);
    c.setRenderState(kRenderStateAlphaBlending, 1);
    getTransform(int32_t(TransformKind::View), saved.view);
    getTransform(int32_t(TransformKind::Projection), saved.projection);
    // The device keeps the projection with its half-pixel correction; setting it again adds that once more.
    if (renderDevice.halfPixelCorrection) {
        // The saved copy is moved back by one correction (0.00125 for a viewport 800 wide), so
        // that setting it in endOverlayDrawing lands on the projection found here.
        if (renderDevice.viewport.width > 0) saved.projection.m[12] += 1.0f / float(renderDevice.viewport.width);
        if (renderDevice.viewport.height > 0) saved.projection.m[13] -= 1.0f / float(renderDevice.viewport.height);
    }
    const float width = float(overlayWidth()), height = float(overlayHeight());
    // Looks straight at the middle of the window with a projection of the window's size, so
    // overlay coordinates are window pixels.
    setTransform(int32_t(TransformKind::View), buildLookAt(Vec3{width / 2, height / 2, kMinDrawDepth},
                                                           Vec3{width / 2, height / 2, 0.0f}, Vec3{0, 1, 0}));
    setTransform(int32_t(TransformKind::Projection), buildOrtho(width, -height * kYDirectionFactor, 1.0f, kFarPlane));
    debugFont();
}

void endOverlayDrawing() {
    // An end without a begin does nothing, and an inner end leaves the states to the outermost
    // one.
    if (saved.depth == 0 || --saved.depth > 0) return;
    // The overlay's own vertices must be drawn before its states and transforms are taken away.
    flushBatch();
    RenderStateCache& c = renderStateCache;
    for (size_t i = 0; i < std::size(kSavedStates); ++i) c.setRenderState(kSavedStates[i], saved.states[i]);
    c.setRenderState(kRenderStateAlphaBlending, saved.blending);
    setTransform(int32_t(TransformKind::View), saved.view);
    setTransform(int32_t(TransformKind::Projection), saved.projection);
}

void drawOverlayRect(float x, float y, float width, float height, uint32_t argb) {
    const DeviceTexture* white = graphicsState.whiteDeviceTexture;
    // All texture coordinates are 0 on the white texture, so the vertex colour shows unchanged.
    quad(white, x, y, x + width, y + height, 0, 0, 0, 0, exchangeRedBlue(argb));
}

void drawOverlayMemoryGraph() {
    DebugOverlay& o = debugOverlay;
    const double inUse = double(TrackingAllocator::bytesInUse());
    const double withHeaders = inUse + double(TrackingAllocator::blocksInUse() * TrackingAllocator::HeaderSize);
    // Running totals, each at least as large as the one before, so no segment has a negative
    // length: data memory, then all memory in use, then the same with the allocator's block
    // headers.
    const double totals[4] = {double(gameData.dataMemory), std::max(double(gameData.dataMemory), inUse),
                              std::max(double(gameData.dataMemory), withHeaders), std::max(double(gameData.dataMemory), withHeaders)};
    while (o.memoryScale < totals[3]) o.memoryScale *= 3;
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFFFFFF00, 0xFF808080};
    const float width = float(overlayWidth());
    float x = 0;
    double before = 0;
    for (int32_t n = 0; n < 4; ++n) {
        // Each segment is the step from one total to the next. Totals of 10, 30 and 33 on a scale
        // of 90 give segments of 10/90, 20/90 and 3/90 of the width.
        const float length = float((totals[n] - before) / o.memoryScale) * width;
        drawOverlayRect(x, kZoneBarBottom + 2, length, 8, colours[n]);
        x += length;
        before = totals[n];
    }
}

// ---------------------------------------------------------------- text

int32_t drawDebugText(float x, float y, float xscale, float yscale, uint32_t argb, const char* text, int32_t maxChars) {
    if (!text) return 0;
    // Lets text be drawn before initDebugOverlay has run.
    if (debugOverlay.fontHeight == 0) measureFont();
    const DeviceTexture* font = debugFont();
    const uint32_t colour = exchangeRedBlue(argb);
    const float texelWidth = 1.0f / float(kBuiltInFontSheetWidth), texelHeight = 1.0f / float(kBuiltInFontSheetHeight);
    const float height = float(debugOverlay.fontHeight);
    // Counts unscaled font pixels from the start of the text; the scale is applied when a glyph is
    // placed and to the result.
    int32_t pen = 0;
    // maxChars counts bytes, and a negative value means up to the terminator.
    for (int32_t i = 0; text[i] && (maxChars < 0 || i < maxChars); ++i) {
        const uint8_t code = uint8_t(text[i]);
        if (code == '\t') {
            // Moves to the next multiple of kOverlayTabStop; a pen already on a stop goes on to
            // the following one.
            pen = nextTabStop(pen);
            continue;
        }
        const int32_t advance = advanceOf(code);
        const uint8_t* m = glyphMetrics(code);
        if (m && code != ' ' && code <= kMaxCode && font) {
            const float left = x + float(pen) * xscale;
            quad(font, left, y, left + float(advance) * xscale, y + height * yscale, float(m[0]) * texelWidth,
                 float(m[1]) * texelHeight, float(m[0] + advance) * texelWidth, (float(m[1]) + height) * texelHeight,
                 colour);
        }
        // Moves on even when nothing was drawn, so the width returned is the same with or without
        // a font texture.
        pen += advance;
    }
    return int32_t(float(pen) * xscale);
}

int32_t debugTextWidth(const char* text, int32_t maxChars) {
    if (!text) return 0;
    int32_t pen = 0;
    for (int32_t i = 0; text[i] && (maxChars < 0 || i < maxChars); ++i)
        pen = text[i] == '\t' ? nextTabStop(pen) : pen + advanceOf(uint8_t(text[i]));
    return pen;
}

int32_t formatOverlayText(char* out, int32_t size, const char* format, va_list args) {
    if (!format || size <= 0) {
        if (size > 0) out[0] = 0;
        return 0;
    }
    const int written = std::vsnprintf(out, size_t(size), format, args);
    if (written < 0) {
        out[0] = 0;
        return 0;
    }
    // vsnprintf returns the length the full text would have, so a result of size or more means it
    // was cut at size - 1 bytes.
    if (written < size) return written;
    const int32_t length = cutAtCharacter(out, size - 1);
    out[length] = 0;
    return length;
}

int32_t drawDebugTextFormatted(float x, float y, uint32_t argb, const char* format, ...) {
    if (!format) return 0;
    char text[kOverlayFormatBuffer];
    va_list args;
    va_start(args, format);
    formatOverlayText(text, sizeof text, format, args);
    va_end(args);
    return drawDebugText(x, y, 1, 1, argb, text, -1);
}

int32_t drawOutlinedDebugText(float x, float y, uint32_t outline, uint32_t argb, const char* format, ...) {
    if (!format) return 0;
    char text[kOverlayFormatBuffer];
    va_list args;
    va_start(args, format);
    formatOverlayText(text, sizeof text, format, args);
    va_end(args);
    return outlinedText(x, y, outline, argb, text);
}

void drawCentredOutlinedText(float y, uint32_t outline, uint32_t argb, const char* text) {
    if (!text) return;
    outlinedText(float((overlayWidth() - debugTextWidth(text, -1)) / 2), y, outline, argb, text);
}

int32_t drawWrappedDebugText(float x, float y, uint32_t outline, uint32_t argb, const char* format, ...) {
    if (!format) return 0;
    char text[kOverlayFormatBuffer];
    va_list args;
    va_start(args, format);
    const int32_t length = formatOverlayText(text, sizeof text, format, args);
    va_end(args);
    // Wrapping goes by the window's width less 4 pixels, whatever x is, and by at least 1 in a
    // tiny window.
    const int32_t room = std::max(overlayWidth() - 4, 1);
    // This x is a request to centre each line, not a position.
    const bool centre = x == kCentreMarker;
    int32_t lastWidth = 0;
    int32_t start = 0;
    while (start < length) {
        // The longest run of whole words that fits; a single long word stands alone.
        int32_t end = start, fits = -1;
        while (end < length && text[end] != '\n') {
            if (text[end] == ' ' && debugTextWidth(text + start, end - start) <= room) fits = end;
            ++end;
        }
        // With 8 pixels a character and room for 60, "one two three" measures 104 and is cut at
        // the space at index 7, as "one two" takes 56; "three" makes the next line. Asking for
        // fits > start keeps a leading space from giving an empty line.
        if (debugTextWidth(text + start, end - start) > room && fits > start) end = fits;
        const int32_t count = end - start;
        lastWidth = debugTextWidth(text + start, count);
        const float lineX = centre ? float((overlayWidth() - lastWidth) / 2) : x;
        // An outline colour of 0 means no outline.
        if (outline) {
            for (int32_t d = 0; d < 4; ++d)
                drawDebugText(lineX + ((d & 1) ? 1 : -1), y + ((d & 2) ? 1 : -1), 1, 1, outline, text + start, count);
        }
        drawDebugText(lineX, y, 1, 1, argb, text + start, count);
        y += float(debugOverlay.lineHeight);
        // Skips the space or newline that ended the line. An empty line between two newlines still
        // moves y down.
        start = end < length ? end + 1 : end;
    }
    return lastWidth;
}

int32_t drawRightAlignedDebugText(float y, float rightEdge, uint32_t argb, const char* format, ...) {
    if (!format) return 0;
    char text[kOverlayRightAlignedBuffer];
    va_list args;
    va_start(args, format);
    formatOverlayText(text, sizeof text, format, args);
    va_end(args);
    const int32_t width = debugTextWidth(text, -1);
    // The text's measured width is taken off the right edge, so its last glyph ends there.
    return drawDebugText(rightEdge - float(width), y, 1, 1, argb, text, -1);
}

// ---------------------------------------------------------------- gestures

const uint32_t kInfoBarTapSequence[7] = {0x10000, 0x10009, 0x10900, 0x10909, 0x10000, 0x10909, 0x10000};
const uint32_t kMenuTapSequence[8] = {0x10009, 0x10000, 0x10009, 0x10000, 0x10909, 0x10900, 0x10909, 0x10900};

bool isOverlayPointerInRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    const int32_t px = inputState.frame.mouseX, py = inputState.frame.mouseY;
    // The left and top edges are inside and the right and bottom ones outside, so neighbouring
    // rectangles do not both claim a pixel.
    return px >= x && px < x + width && py >= y && py < y + height;
}

bool matchTapSequence(int32_t& state, const uint32_t* sequence, int32_t length, int32_t x, int32_t y) {
    const int32_t width = overlayWidth(), height = overlayHeight();
    // A tap outside the window neither advances nor resets the sequence.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return false;
    // The window is a grid of 10 by 10 cells numbered 0 to 9: in a width of 800, x = 799 gives
    // 7990 / 800 = 9.
    const int32_t cellX = int32_t(int64_t(x) * 10 / width), cellY = int32_t(int64_t(y) * 10 / height);
    // A state outside the sequence starts it over instead of reading past the table.
    if (state < 0 || state >= length) state = 0;
    // A step packs the tolerance in cells, the cell row and the cell column, from the high byte
    // down: 0x10900 asks for column 0 and row 9, give or take 1.
    const uint32_t step = sequence[state];
    const int32_t tolerance = int32_t((step >> 16) & 0xFF);
    if (std::abs(cellX - int32_t(step & 0xFF)) <= tolerance && std::abs(cellY - int32_t((step >> 8) & 0xFF)) <= tolerance) {
        if (++state == length) {
            state = 0;
            return true;
        }
        return false;
    }
    // A wrong tap starts the sequence over and is not itself tried as the first step.
    state = 0;
    return false;
}

bool matchTapSequenceStep(int32_t& state, const uint32_t* sequence, int32_t length) {
    return matchTapSequence(state, sequence, length, inputState.frame.mouseX, inputState.frame.mouseY);
}

void handleOverlayTapGestures() {
    // Acts on the release, so holding the button down does not count as repeated taps.
    if (!inputState.frame.buttonReleased[0][0]) return;
    DebugOverlay& o = debugOverlay;
    int32_t& flags = commandLineSwitches.debugOverlayFlags;
    const int32_t px = inputState.frame.mouseX, py = inputState.frame.mouseY;
    if (!(flags & kOverlayInfoBar)) {
        if (matchTapSequenceStep(o.infoSequenceState, kInfoBarTapSequence, 7)) flags |= kOverlayInfoBar;
        // While the information bar is hidden, its own sequence is the one thing a tap can feed;
        // the menu is reached after the bar.
        return;
    }
    const int32_t width = overlayWidth();
    // The box of the "[close]" label: in a window 800 wide, x from 721 to 783 and y from 81 to 95.
    if (px > width - kLabelInset && px < width - 16 && py >= 81 && py <= 95) {
        // Takes away the bar and its menu; timing bars and audio views that are on stay on.
        flags &= ~(kOverlayInfoBar | kOverlayMenu);
        return;
    }
    if (flags & kOverlayMenu) {
        // Matches the label drawn at 12, 12, and the next test the one at 12, 31. Each tap flips
        // its view.
        if (px >= 11 && px <= 73 && py >= 11 && py <= 25) flags ^= kOverlayZoneBars;
        else if (px > 10 && px < 74 && py > 30 && py < 46) flags ^= kOverlaySourceView;
        return;
    }
    if (matchTapSequenceStep(o.menuSequenceState, kMenuTapSequence, 8)) flags |= kOverlayMenu;
}

// ---------------------------------------------------------------- hooks

void installDebugOverlayHooks() {
    renderDeviceHooks.initDebugOverlay = initDebugOverlay;
    renderDeviceHooks.beginOverlayFrame = beginOverlayFrame;
    renderDeviceHooks.endOverlayFrame = endOverlayFrame;
    renderDeviceHooks.logFrameRateSummary = logFrameRateSummary;
    frameLoopHooks.beginOverlayZone = beginOverlayZone;
    frameLoopHooks.endOverlayZone = endOverlayZone;
    textZoneHooks.beginZone = beginOverlayZone;
    textZoneHooks.endZone = endOverlayZone;
    streamOverlayHooks.drawOutlinedDebugText = [](float x, float y, uint32_t outline, uint32_t colour,
                                                  const char* text) {
        // The text goes in as an argument to "%s", so a percent sign in it is not taken as a
        // format.
        return drawOutlinedDebugText(x, y, outline, colour, "%s", text);
    };
    streamOverlayHooks.drawOverlayRect = drawOverlayRect;
    // drawSourceView is not set here; endOverlayFrame tests both views before calling them.
    overlayAudioViews.drawStreamView = drawAudioStreamDebugOverlay;
    installFontHostHooks();
}

void installFontHostHooks() {
    fontHooks.renderFrame = [] { return renderFrameNumber; };
    // A font file comes from the save area when there, else from the bundle.
    fontHooks.readFile = [](const char* path, std::vector<uint8_t>& bytes) {
        std::optional<std::vector<uint8_t>> read = saveFileExists(path) ? readSaveFile(path) : readBundleFile(path);
        // On failure bytes is left as it was, and the caller learns of it from the false result.
        if (!read) return false;
        bytes = std::move(*read);
        return true;
    };
}
