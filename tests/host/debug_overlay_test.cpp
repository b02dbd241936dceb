// The debug overlay: zone bars and text read back from the offscreen OpenGL
// device, the drawing state it saves and restores, the zone table's limit,
// and the hidden tap gestures driven through the frame-side input state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/command_line_switches.h"
#include "base/timing.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/texture_table.h"
#include "host/debug_overlay.h"
#include "host/input_state.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_test_frame.h"
#include "world/rooms/game_control.h"

namespace {

// The zone bars are spread over this width: a quarter of the frame budget is 80 pixels, an eighth
// is 40.
constexpr int32_t kWidth = 320, kHeight = 96;

// Time in microseconds that moves only when a test changes it, so that bar lengths and frame rates
// come out exact.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

struct Pixel {
    int r, g, b;
    bool operator==(const Pixel&) const = default;
};
// Lets a failed comparison print the colour instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    return out << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// Draws the overlay into a real offscreen device and judges it by the pixels read back. Device,
// window and white texture are shared by the suite; clock, hooks, flags and input are set up
// afresh for each test.
class OverlayDrawing : public testing::Test {
protected:
    static void SetUpTestSuite() {
        openTestDevice(window, "overlay test", kWidth, kHeight);
        // The textures are made after the device is open, since they live on it.
        setEmbeddedTextureTable(kEmbeddedTextureBlock, kEmbeddedTextureBlockSize);
        createWhiteTexture();
    }
    static void TearDownTestSuite() {
        // The font and the white texture go before the device they belong to.
        releaseDebugOverlayFont();
        releaseWhiteTexture();
        closeTestDevice(window);
    }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        renderWindowState.clientWidth = kWidth;
        renderWindowState.clientHeight = kHeight;
        // Taken before the overlay installs its own hooks, so that TearDown can put back what was
        // there.
        savedHooks = renderDeviceHooks;
        installDebugOverlayHooks();
        overlayClock = fakeClock;
        // The overlay and the render device each have a clock of their own. Both must read the
        // fake time, or zone times and frame times would not match; this one is set after the
        // hooks are installed so that the install cannot replace it.
        renderDeviceHooks.clock = fakeClock;
        fakeNow = 1000000;
        initDebugOverlay();
        inputState = InputState{};
        commandLineSwitches.debugOverlayFlags = 0;
    }
    void TearDown() override {
        renderDeviceHooks = savedHooks;
        // The clock is a global, so leaving the fake one in place would freeze time for later code
        // in the process.
        overlayClock = getMicroseconds;
        commandLineSwitches.debugOverlayFlags = 0;
    }

    std::vector<uint8_t> readBack() {
        // Four bytes a pixel, row after row without padding; at() relies on this layout.
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        return bytes;
    }
    static Pixel at(const std::vector<uint8_t>& bytes, int x, int y) {
        const uint8_t* p = bytes.data() + (size_t(y) * kWidth + size_t(x)) * 4;
        // The bytes lie in the order blue, green, red, so they are turned round here; the fourth
        // is ignored. Pixel (20, 10) starts at byte (10 * 320 + 20) * 4 = 12880.
        return Pixel{p[2], p[1], p[0]};
    }
    // The columns in [top, bottom) rows holding a pixel of the colour: first and last.
    static std::pair<int, int> columnsOf(const std::vector<uint8_t>& bytes, int top, int bottom, Pixel colour) {
        // Both stay -1 when the colour does not occur, which callers use as the test for "not
        // drawn".
        int first = -1, last = -1;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (at(bytes, x, y) == colour) {
                    // Rows are scanned from the top, so a lower row may still hold a column
                    // further left than the first one found.
                    if (first < 0 || x < first) first = x;
                    last = std::max(last, x);
                }
        return {first, last};
    }

    // The same for bright text pixels (the glyphs' edges blend into their outline).
    static std::pair<int, int> textColumns(const std::vector<uint8_t>& bytes, int top, int bottom) {
        int first = -1, last = -1;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const Pixel p = at(bytes, x, y);
                // A pixel counts only when all three channels reach 128, which passes over the
                // dark outline and coloured bars.
                if (p.r < 128 || p.g < 128 || p.b < 128) continue;
                if (first < 0 || x < first) first = x;
                last = std::max(last, x);
            }
        return {first, last};
    }

    // Static because the suite-wide set-up and tear-down, which have no fixture object, share it.
    static void* window;
    RenderDeviceHooks savedHooks;
};
void* OverlayDrawing::window = nullptr;

// One frame with known times: the zone opens 2083 microseconds in and closes at 4166, out of a
// budget of 16666. On 320 columns that is pixel 40 to pixel 80. The time of the last present is
// added to the root zone for the white bar, giving half the budget, or 160 pixels.
TEST_F(OverlayDrawing, ZoneBarsRunAgainstTheBudgetInTheirColours) {
    commandLineSwitches.debugOverlayFlags = kOverlayZoneBars;
    const int64_t budget = debugOverlay.frameBudget;
    ASSERT_EQ(budget, 16666);
    beginPixelTestFrame(kWidth, kHeight);
    fakeNow += budget / 8;
    beginOverlayZone(0xFF0000FF, "zone");
    fakeNow += budget / 8;
    endOverlayZone();
    fakeNow = 1000000 + budget / 4;
    // The root zone lasts a quarter of the budget, the last present another.
    renderDevice.lastPresentDuration = budget / 4;
    endPixelTestFrame();
    const std::vector<uint8_t> pixels = readBack();
    const int row = int(kZoneBarTop + kZoneBarBottom) / 2;
    // The root zone covers the white bar's first quarter; red and blue are exchanged.
    EXPECT_EQ(at(pixels, 20, row), (Pixel{0x80, 0, 0}));
    // The zone was given as 0xFF0000FF but reads back with full red, since the overlay's colours
    // have red and blue the other way round from Pixel.
    EXPECT_EQ(at(pixels, 60, row), (Pixel{0xFF, 0, 0}));
    EXPECT_EQ(at(pixels, 120, row), (Pixel{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(at(pixels, 200, row), (Pixel{0, 0, 0}));
    // The white bar ends half way, the blue zone spans an eighth to a quarter.
    EXPECT_EQ(columnsOf(pixels, row, row + 1, Pixel{0xFF, 0xFF, 0xFF}), (std::pair{80, 159}));
    EXPECT_EQ(columnsOf(pixels, row, row + 1, Pixel{0xFF, 0, 0}), (std::pair{40, 79}));
    // The row above the top edge and the row at the bottom edge must be black: the bottom bound is
    // exclusive.
    EXPECT_EQ(at(pixels, 120, int(kZoneBarTop) - 1), (Pixel{0, 0, 0}));
    EXPECT_EQ(at(pixels, 120, int(kZoneBarBottom)), (Pixel{0, 0, 0}));
    // The rate counts the root zone and the last present together: 1000000 / 8332 is about 120
    // frames a second.
    EXPECT_FLOAT_EQ(overlayFrameRate, 1000000.0f / float(2 * (budget / 4)));
}

TEST_F(OverlayDrawing, NoBarsWhileTheDebuggerHoldsTheGameButTheRateLine) {
    commandLineSwitches.debugOverlayFlags = kOverlayZoneBars;
    gameGlobals.debuggerHold = true;
    beginPixelTestFrame(kWidth, kHeight);
    fakeNow += 8000;
    endPixelTestFrame();
    // Cleared before the expectations, as this global would otherwise hold the game for later
    // tests too.
    gameGlobals.debuggerHold = false;
    const std::vector<uint8_t> pixels = readBack();
    const int row = int(kZoneBarTop + kZoneBarBottom) / 2;
    EXPECT_EQ(columnsOf(pixels, row, row + 1, Pixel{0xFF, 0xFF, 0xFF}).first, -1);
    // The rate line takes the top text row and is still drawn, although the bars below it are left
    // out.
    EXPECT_NE(columnsOf(pixels, 0, debugOverlay.lineHeight, Pixel{0xFF, 0xFF, 0xFF}).first, -1);
}

// Rebuilds the line that the overlay should have drawn and compares its measured width with the
// columns that hold bright pixels.
TEST_F(OverlayDrawing, TheFrameRateLineLiesWhereItsWidthSays) {
    commandLineSwitches.debugOverlayFlags = kOverlayZoneBars;
    beginPixelTestFrame(kWidth, kHeight);
    fakeNow += 20000;  // 50 frames a second
    renderDevice.lastPresentDuration = 0;
    endPixelTestFrame();
    const std::vector<uint8_t> pixels = readBack();
    // Built after the frame, so that the texture and draw counts are those the overlay has
    // collected.
    char line[128];
    std::snprintf(line, sizeof line, "%.1f fps %d textures %d draws", 50.0, debugOverlay.textureChanges,
                  debugOverlay.drawCalls);
    ASSERT_EQ(std::string(line).substr(0, 8), "50.0 fps");
    const int32_t width = debugTextWidth(line, -1);
    // White text with its black outline: white only inside the advances, the
    // last glyph reaching into its own cell.
    auto [first, last] = textColumns(pixels, 0, debugOverlay.lineHeight);
    EXPECT_GE(first, 0);
    // The text starts at the left edge, so its first bright column must fall inside the cell of
    // the leading 5.
    EXPECT_LT(first, debugTextWidth("5", -1));
    EXPECT_LT(last, width);
    // The line ends in the s of "draws". Its last bright column must lie within that letter's
    // cell, which fails if drawing and measuring disagree on the advances.
    EXPECT_GE(last, width - debugTextWidth("s", -1)) << line;
}

// Checks both the widths that the drawing calls return and where the glyphs really land.
TEST_F(OverlayDrawing, TextAdvancesByTheFontTableAndTabStops) {
    beginPixelTestFrame(kWidth, kHeight);
    beginOverlayDrawing();
    EXPECT_EQ(drawDebugTextFormatted(10, 40, 0xFFFFFFFF, "%s", "I\tI"), 32 + debugTextWidth("I", -1));
    // An outlined text reports two pixels more than its plain width. A null format draws nothing
    // and reports 0.
    EXPECT_EQ(drawOutlinedDebugText(10, 70, 0xFF000000, 0xFFFFFFFF, "%d", 7), debugTextWidth("7", -1) + 2);
    EXPECT_EQ(drawDebugTextFormatted(10, 40, 0xFFFFFFFF, nullptr), 0);
    endOverlayDrawing();
    endPixelTestFrame();
    const std::vector<uint8_t> pixels = readBack();
    const int32_t advance = debugTextWidth("I", -1);
    ASSERT_GT(advance, 0);
    EXPECT_EQ(debugOverlay.lineHeight, debugOverlay.fontHeight + 2);
    // One 'I' in [10, 10 + advance), the other from the tab stop 32 pixels on.
    bool inFirst = false, inSecond = false, elsewhere = false;
    // Sorts each pixel that is not black into one of the two letter cells. Anything outside them,
    // such as a glyph drawn for the tab itself, counts as an error.
    for (int y = 40; y < 40 + debugOverlay.fontHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (at(pixels, x, y) == Pixel{0, 0, 0}) continue;
            if (x >= 10 && x < 10 + advance) inFirst = true;
            else if (x >= 42 && x < 42 + advance) inSecond = true;
            else elsewhere = true;
        }
    EXPECT_TRUE(inFirst);
    EXPECT_TRUE(inSecond);
    EXPECT_FALSE(elsewhere);
}

// The overlay draws in the middle of the game's frame, so what it changes must come back exactly.
TEST_F(OverlayDrawing, RestoresTheRenderStatesAndTransforms) {
    beginPixelTestFrame(kWidth, kHeight);
    RenderStateCache& c = renderStateCache;
    const int32_t states[] = {kRenderStateDepthTest, kRenderStateCulling, kRenderStateFog, kRenderStateLighting};
    // These values are the opposite of what the overlay sets for its own drawing, so a state that
    // it failed to save or restore would show.
    for (int32_t s : states) c.setRenderState(s, 1);
    c.setRenderState(kRenderStateAlphaBlending, 0);
    Matrix4 view, projection = buildOrtho(100, 50, 1, 10);
    buildTranslation(view, 3, 4, 5);
    setTransform(int32_t(TransformKind::View), view);
    setTransform(int32_t(TransformKind::Projection), projection);
    Matrix4 stored;  // as the device keeps it, with its half-pixel correction
    getTransform(int32_t(TransformKind::Projection), stored);

    beginOverlayDrawing();
    for (int32_t s : states) EXPECT_EQ(c.getRenderState(s), 0u) << s;
    EXPECT_EQ(c.getRenderState(kRenderStateAlphaBlending), 1u);
    Matrix4 inside;
    getTransform(int32_t(TransformKind::Projection), inside);
    // The overlay must be using a projection of its own here; without that, the comparison after
    // the end would prove nothing.
    EXPECT_NE(std::memcmp(&inside, &stored, sizeof inside), 0);
    drawOverlayRect(0, 0, 10, 10, 0xFFFFFFFF);
    endOverlayDrawing();

    for (int32_t s : states) EXPECT_EQ(c.getRenderState(s), 1u) << s;
    EXPECT_EQ(c.getRenderState(kRenderStateAlphaBlending), 0u);
    Matrix4 after;
    getTransform(int32_t(TransformKind::View), after);
    EXPECT_EQ(std::memcmp(&after, &view, sizeof after), 0);
    getTransform(int32_t(TransformKind::Projection), after);
    // Compared with the matrix read back earlier, not with the one passed in, because the device
    // stores the projection changed.
    EXPECT_EQ(std::memcmp(&after, &stored, sizeof after), 0);
    resetFrameRenderStates();
    endPixelTestFrame();
}

// Opens and closes zones up to the limit. Closed zones keep their table entries until the next
// frame, so the count rises with each zone begun, however shallow the nesting.
TEST(OverlayZones, TheZoneBeyondTheTableIsIgnoredAndItsEndClosesTheOneBelow) {
    overlayClock = fakeClock;
    fakeNow = 500;
    beginOverlayFrame();
    // The root takes one entry and this loop 1022, which leaves exactly one of the 1024 free.
    for (int32_t n = 1; n < kOverlayZoneCapacity - 1; ++n) {
        beginOverlayZone(0xFF00FF00, "closed");
        endOverlayZone();
    }
    beginOverlayZone(0xFF00FF00, "last");  // the 1024th, the root counted
    EXPECT_EQ(debugOverlay.zoneCount, kOverlayZoneCapacity);
    fakeNow = 600;
    beginOverlayZone(0xFFFF0000, "beyond");
    EXPECT_EQ(debugOverlay.zoneCount, kOverlayZoneCapacity);
    fakeNow = 700;
    // The refused zone was never opened, so its end call falls to the innermost open one: "last"
    // gets the end time 700.
    endOverlayZone();
    EXPECT_EQ(debugOverlay.zones[kOverlayZoneCapacity - 1].end, 700);
    EXPECT_STREQ(debugOverlay.zones[kOverlayZoneCapacity - 1].name, "last");
    // An open zone's end still equals its start, 500 for the root.
    EXPECT_EQ(debugOverlay.zones[0].end, 500) << "the root is still open";
    fakeNow = 800;
    endOverlayZone();
    EXPECT_EQ(debugOverlay.zones[0].end, 800);
    endOverlayZone();  // nothing open: nothing happens
    EXPECT_EQ(debugOverlay.zones[0].end, 800);
    // No frame end is called in this test, so the open mark and the clock are put back by hand.
    debugOverlay.frameOpen = false;
    overlayClock = getMicroseconds;
}

// The buffer of 8 leaves 7 bytes for text beside the terminator. Longer text is cut, but a UTF-8
// character goes in whole or not at all, and the result is the number of bytes kept.
TEST(OverlayText, FormattingCutsAtACharacterBoundary) {
    char out[8];
    // The function under test takes a va_list, so this wrapper gathers the arguments as its real
    // callers must.
    auto format = [&](const char* fmt, ...) {
        va_list args;
        va_start(args, fmt);
        int32_t n = formatOverlayText(out, sizeof out, fmt, args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(format("%s", "abcdefghij"), 7);
    EXPECT_STREQ(out, "abcdefg");
    // "abcde" then a two-byte character that would end at byte 7: cut before it.
    EXPECT_EQ(format("%s", "abcdef\xC3\xA9z"), 6);
    EXPECT_STREQ(out, "abcdef");
    // Two letters, three bytes and two letters make exactly 7 and fit. After five letters the same
    // character would need byte 8, so all three of its bytes are dropped.
    EXPECT_EQ(format("%s", "ab\xE2\x82\xAC" "cd"), 7);
    EXPECT_STREQ(out, "ab\xE2\x82\xAC" "cd");
    EXPECT_EQ(format("%s", "abcde\xE2\x82\xAC"), 5);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(formatOverlayText(out, sizeof out, nullptr, nullptr), 0);
    EXPECT_EQ(debugTextWidth(nullptr, -1), 0);
    // The second argument limits how much of the text is measured; -1 measures all of it.
    EXPECT_EQ(debugTextWidth("ab", 1), debugTextWidth("a", -1));
}

// ---- tap gestures ----

class OverlayTaps : public testing::Test {
protected:
    // Taps need no device, only a client size. 200 by 100 pixels makes the cells of the tap grid
    // 20 by 10. The sequence counters are global and must start at 0, or taps of an earlier test
    // would count.
    void SetUp() override {
        renderWindowState.clientWidth = 200;
        renderWindowState.clientHeight = 100;
        inputState = InputState{};
        debugOverlay.infoSequenceState = debugOverlay.menuSequenceState = 0;
        commandLineSwitches.debugOverlayFlags = 0;
    }
    void TearDown() override {
        renderWindowState = RenderWindowState{};
        commandLineSwitches.debugOverlayFlags = 0;
    }
    // A release of button 1 at the pixel, seen by one overlay frame.
    void tap(int32_t x, int32_t y) {
        inputState.frame.mouseX = x;
        inputState.frame.mouseY = y;
        inputState.frame.buttonReleased[0][0] = 1;
        handleOverlayTapGestures();
        // Cleared at once, since a release left standing would count as another tap in the next
        // frame.
        inputState.frame.buttonReleased[0][0] = 0;
    }
    // The centre pixel of a sequence step's cell, moved by (dx, dy) cells.
    void tapCell(uint32_t step, int32_t dx = 0, int32_t dy = 0) {
        // A step keeps its column in the low byte and its row in the next. Column 2, row 1 gives
        // the pixel (50, 15), the middle of that cell.
        tap((int32_t(step & 0xFF) + dx) * 20 + 10, (int32_t((step >> 8) & 0xFF) + dy) * 10 + 5);
    }
    int32_t& flags = commandLineSwitches.debugOverlayFlags;
};

TEST_F(OverlayTaps, SevenTapsWithinToleranceShowTheInformationBar) {
    // Six of the seven taps must leave the flags alone. The shift goes left, except in column 0,
    // where it goes right to stay inside the grid.
    for (int32_t n = 0; n < 6; ++n) {
        // Alternate one cell off: still within the tolerance of 1.
        tapCell(kInfoBarTapSequence[n], n % 2 ? 0 : (kInfoBarTapSequence[n] & 0xFF) ? -1 : 1, 0);
        EXPECT_EQ(flags, 0) << n;
    }
    // A tap without a release does nothing.
    inputState.frame.mouseX = 199;
    handleOverlayTapGestures();
    tapCell(kInfoBarTapSequence[6]);
    EXPECT_EQ(flags, kOverlayInfoBar);
    // Completing the sequence also returns its counter to 0, ready for the next run.
    EXPECT_EQ(debugOverlay.infoSequenceState, 0);
}

// Progress is lost on a wrong tap: finishing the remaining steps afterwards does not switch the
// bar on.
TEST_F(OverlayTaps, AWrongTapRestartsTheSequence) {
    for (int32_t n = 0; n < 4; ++n) tapCell(kInfoBarTapSequence[n]);
    EXPECT_EQ(debugOverlay.infoSequenceState, 4);
    tap(100, 50);  // the centre cell is two cells from every step
    EXPECT_EQ(debugOverlay.infoSequenceState, 0);
    for (int32_t n = 4; n < 7; ++n) tapCell(kInfoBarTapSequence[n]);
    EXPECT_EQ(flags, 0);
    // Clears whatever progress the previous taps made, so that the next step counts as the first.
    tap(100, 50);
    tapCell(kInfoBarTapSequence[0]);
    tap(-5, 10);  // outside the grid: ignored, the count stays
    EXPECT_EQ(debugOverlay.infoSequenceState, 1);
    for (int32_t n = 1; n < 7; ++n) tapCell(kInfoBarTapSequence[n]);
    EXPECT_EQ(flags, kOverlayInfoBar);
}

// The information bar is already on, which shows that the menu adds and removes its own bits
// without touching others.
TEST_F(OverlayTaps, TheMenuTogglesItsBitsInsideItsRectangles) {
    flags = kOverlayInfoBar;
    for (int32_t n = 0; n < 8; ++n) tapCell(kMenuTapSequence[n]);
    EXPECT_EQ(flags, kOverlayInfoBar | kOverlayMenu);
    // The first rectangle toggles the zone bars. The two taps lie just inside opposite corners, so
    // they check its extent as well as switching on and off.
    tap(11, 11);
    EXPECT_EQ(flags, kOverlayInfoBar | kOverlayMenu | kOverlayZoneBars);
    tap(73, 25);
    EXPECT_EQ(flags, kOverlayInfoBar | kOverlayMenu);
    tap(11, 31);
    EXPECT_EQ(flags, kOverlayInfoBar | kOverlayMenu | kOverlaySourceView);
    // Three misses, each beside or between the rectangles, must change no bit; x = 10 misses where
    // 11 hits, and y = 46 misses where 45 hits.
    tap(10, 35);  // the bound is strict
    tap(40, 46);
    tap(40, 28);  // between the two rectangles
    EXPECT_EQ(flags, kOverlayInfoBar | kOverlayMenu | kOverlaySourceView);
    tap(73, 45);
    EXPECT_EQ(flags, kOverlayInfoBar | kOverlayMenu);
    // The label closes the bar and the menu.
    tap(121, 81);
    EXPECT_EQ(flags, 0);
}

}  // namespace
