// The display and window members of the draw family (rows 1-73) through the
// registry: display-mode changes and the device reset they cause over the
// recording fake, the reset requests, batch modes, draw colour and alpha, the
// window operations the host fills in; then, on a real OpenGL context, pixel
// reads and screen saves decoded by Pillow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "graphics/builtins/draw_display_builtins.h"
#include "graphics/device/display_modes.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "host/display_mapping.h"
#include "host/main_window.h"
#include "platform/fake_render.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "world/rooms/game_control.h"

namespace fs = std::filesystem;

namespace {

// Copies the lines that begin with the given text, in log order; the same text further along a
// line doesn't match.
std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& start) {
    std::vector<std::string> found;
    for (const auto& line : log)
        if (line.rfind(start, 0) == 0) found.push_back(line);
    return found;
}

// The registry with the draw family, a device on the recording fake (one
// adapter at 1024 x 768, 32 bits, 60 Hz, with modes 640 x 480 and 1024 x 768)
// and a countdown the reset requests write to.
class DrawDisplayFake : public CoreBuiltins {
protected:
    void SetUp() override {
        CoreBuiltins::SetUp();
        // Release has to precede the fresh struct, which would otherwise drop the only record of a
        // live device. The fake is chosen before the device is created, so that creation goes
        // through it.
        if (renderDevice.device || renderDevice.interface) releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        platform::useFakeRender();
        ASSERT_TRUE(createRenderDevice(nullptr, 640, 480, 0));
        windowOperationHooks = WindowOperationHooks{};
        // The hook holds a plain pointer into this fixture object, which is destroyed after the
        // test; TearDown therefore replaces the hooks with empty ones.
        windowOperationHooks.windowChangedCountdown = &countdown;
        platform::takeFakeRenderLog();
    }
    void TearDown() override {
        // The device is released while the fake that made it is still selected, and only then does
        // the OpenGL backend come back.
        releaseRenderDevice();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        platform::useOpenGlRender();
        windowOperationHooks = WindowOperationHooks{};
        displayModeHooks = DisplayModeHooks{};
        // The batch mode test ends in mode 0, so mode 1 is put back here for the tests that
        // follow.
        setBatchBufferMode(1);
        CoreBuiltins::TearDown();
    }
    int32_t countdown = 0;
};

TEST_F(DrawDisplayFake, ModeChangesAskOnlyForGivenFieldsAndResetTheDeviceEvenWhenRefused) {
    // A field given as 0 or -1 reaches the interface as 0, meaning not asked for: {1024, 768, -1,
    // 32} is logged as 1024 768 0 32. The result says whether the mode was accepted, while the
    // last column says whether a reset follows, and the two are independent for the set members.
    struct Case {
        const char* member;
        std::vector<double> args;
        double result;
        const char* request;  // the line the interface logs
        bool resets;
    } cases[] = {
        // Only the height is asked for; 1024 x 600 is not a mode, yet the device is reset.
        {"draw_display_set_size", {0, 600}, 0, "applyDisplayMode 0 0 600 0 0", true},
        {"draw_display_set_size", {640, 480}, 1, "applyDisplayMode 0 640 480 0 0", true},
        {"draw_display_set_colour_depth", {16}, 0, "applyDisplayMode 0 0 0 0 16", true},
        {"draw_display_set_frequency", {60}, 1, "applyDisplayMode 0 0 0 60 0", true},
        {"draw_display_set_all", {1024, 768, -1, 32}, 1, "applyDisplayMode 0 1024 768 0 32", true},
        {"draw_display_test_all", {800, 600, 0, 0}, 0, "testDisplayMode 0 800 600 0 0", false},
        {"draw_display_test_all", {640, 480, 60, 0}, 1, "testDisplayMode 0 640 480 60 0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + c.request);
        ArgumentRow row;
        for (double a : c.args) row.add(Value::makeReal(a));
        // Cleared for each row, so the check below shows that even a refused mode is reported by
        // the result 0 alone and raises no script error.
        errorSeenFlag = 0;
        Value r = callByName(c.member, row);
        ASSERT_TRUE(r.is(ValueKind::Real));
        EXPECT_EQ(r.real, c.result);
        EXPECT_EQ(errorSeenFlag, 0);
        const std::vector<std::string> log = platform::takeFakeRenderLog();
        EXPECT_EQ(linesStarting(log, c.request).size(), 1u);
        // The search for a reset starts at the request itself, so a reset logged before it would
        // not count. Were the request absent, the range would be empty and a row expecting no
        // reset would pass, which is why the count of 1 is checked first.
        const auto request =
            std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(c.request, 0) == 0; });
        const bool resetAfter = std::any_of(request, log.end(), [](const std::string& l) { return l.rfind("reset", 0) == 0; });
        EXPECT_EQ(resetAfter, c.resets);
    }
    // The last applied mode is what the display getters read.
    EXPECT_EQ(callReal("draw_display_get_width", {}), 1024);
    // The two test rows ran after the last set row, yet the size is still 1024 x 768: testing a
    // mode doesn't apply it.
    EXPECT_EQ(callReal("draw_display_get_height", {}), 768);
    EXPECT_EQ(callReal("draw_display_get_colour_depth", {}), 32);
    // The last set row left the rate open, and the getter still gives the adapter's 60 rather than
    // the 0 that was sent.
    EXPECT_EQ(callReal("draw_display_get_frequency", {}), 60);
    EXPECT_EQ(callReal("draw_display_get_platform_value", {}), 0);
}

TEST_F(DrawDisplayFake, ResetRequestsTakeEffectAtTheNextDeviceReset) {
    // The fake supports 2 and 4 samples; 3, 0 and 16 give none with the copy effect.
    struct Case {
        // Level 258 is 256 + 2, so its low byte asks for 2 samples. The sync flag picks the
        // interval on its own: true gives the default one and false the immediate one, with or
        // without samples.
        double level;
        bool sync;
        int32_t samples;
        int32_t swapEffect;
        uint32_t interval;
    } cases[] = {
        {3, true, 0, platform::kSwapCopy, platform::kIntervalDefault},
        {2, false, 2, platform::kSwapDiscard, platform::kIntervalImmediate},
        {4, true, 4, platform::kSwapDiscard, platform::kIntervalDefault},
        {258, false, 2, platform::kSwapDiscard, platform::kIntervalImmediate},  // the low byte counts
        {16, false, 0, platform::kSwapCopy, platform::kIntervalImmediate},      // not supported here
        {0, false, 0, platform::kSwapCopy, platform::kIntervalImmediate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        platform::takeFakeRenderLog();
        // Any value but 1 will do here; it makes the write visible in each row, as the row before
        // has already left the countdown at 1.
        countdown = 7;
        EXPECT_EQ(callReal("draw_display_reset", {Value::makeReal(c.level), Value::makeBool(c.sync)}), 0);
        EXPECT_EQ(countdown, 1);
        {
            const auto early = platform::takeFakeRenderLog();
            EXPECT_TRUE(early.empty()) << "nothing changes before the reset: " << (early.empty() ? "" : early[0]);
        }
        // The reset is made directly, since no main loop runs here to act on the countdown; only
        // after it do the fake's last parameters show the request.
        ASSERT_TRUE(resetRenderDevice());
        const platform::PresentParameters& p = platform::fakeLastParameters();
        EXPECT_EQ(p.multiSampleType, c.samples);
        EXPECT_EQ(p.swapEffect, c.swapEffect);
        EXPECT_EQ(p.presentationInterval, c.interval);
    }
}

TEST_F(DrawDisplayFake, FlipPresentationIsSwitchedForTheNextReset) {
    EXPECT_EQ(callReal("draw_display_get_flip_present", {}), 0);
    EXPECT_EQ(callReal("draw_display_set_flip_present", {Value::makeReal(1)}), 0);
    EXPECT_EQ(countdown, 1);
    // The getter answers with the requested setting at once, while the swap effect changes only
    // with the reset below.
    EXPECT_EQ(callReal("draw_display_get_flip_present", {}), 1);
    ASSERT_TRUE(resetRenderDevice());
    EXPECT_EQ(platform::fakeLastParameters().swapEffect, platform::kSwapFlipEx);
}

TEST_F(DrawDisplayFake, BatchModeSetterFlushesThenIgnoresUnknownModes) {
    // The batch is filled and flushed inside an open frame, which stays open over all the rows.
    beginRenderFrame();
    // An unknown mode keeps what the row before left: 7 and -1 after mode 2 read 2, and the last 7
    // after mode 0 reads 0. The order of the rows therefore matters.
    struct Case {
        int32_t set, expected;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {7, 2}, {-1, 2}, {0, 0}, {7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // Each row needs something pending, or the flush could not be seen. Three vertices of 16
        // bytes make the 48 bytes zeroed below, so the flush reads no uninitialised memory.
        void* room = allocBatchVertices(PrimitiveKind::TriangleList, nullptr, 16, 3);
        ASSERT_NE(room, nullptr);
        std::fill_n(static_cast<uint8_t*>(room), 48, 0);
        ASSERT_NE(vertexBatch.primitiveKind, PrimitiveKind::None);
        EXPECT_EQ(callReal("draw_set_batch_mode", {Value::makeReal(c.set)}), 0);
        // This holds for the refused modes too, so the flush doesn't depend on the mode being
        // valid.
        EXPECT_EQ(vertexBatch.primitiveKind, PrimitiveKind::None) << "the pending batch was drawn first";
        EXPECT_EQ(callReal("draw_get_batch_mode", {}), c.expected);
    }
    endRenderFrame();
}

TEST_F(DrawDisplayFake, DrawAlphaIsClampedAndTheColourReadsWithoutAlpha) {
    // The alpha is kept in one byte: 0.2 x 255 is 51, which reads back as 51/255. Values outside 0
    // to 1 are brought to the nearer end.
    struct Case {
        double alpha, expected;
    } cases[] = {{-0.5, 0}, {2, 1}, {1, 1}, {0, 0}, {0.2, 51.0 / 255.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_EQ(callReal("draw_set_alpha", {Value::makeReal(c.alpha)}), 0);
        EXPECT_FLOAT_EQ(float(callReal("draw_get_alpha", {})), float(c.expected));
    }
    // 0.5 x 255 is 127.5, and the fraction is dropped, which gives the 127 expected in the top
    // byte below.
    callReal("draw_set_alpha", {Value::makeReal(0.5)});
    // The top byte of the argument is ignored: -1 reads back as 0xFFFFFF and 0x7F000080 as
    // 0x000080. Going through int32_t first keeps the conversion of the negative value to unsigned
    // well defined.
    for (double colour : {double(0x123456), -1.0, double(0x7F000080)}) {
        SCOPED_TRACE(colour);
        callReal("draw_set_colour_alias", {Value::makeReal(colour)});
        EXPECT_EQ(callReal("draw_get_colour", {}), double(uint32_t(int32_t(colour)) & 0xFFFFFFu));
        EXPECT_EQ(getDrawColour() >> 24, 127u) << "the alpha stays the draw alpha";
    }
}

TEST_F(DrawDisplayFake, WindowMembersForwardToTheHostsWindowOperations) {
    // This replaces the hooks set by the fixture, so the countdown written from here on is the
    // main window's and not the fixture's.
    installWindowOperationHooks();
    const int32_t savedCountdown = mainWindow.windowChangedCountdown;

    ArgumentRow caption;
    // The two escaped bytes are one character in UTF-8, so an equal result shows that the
    // caption's bytes come back unchanged.
    caption.addString("Caption \xC3\xA9");
    Value r = callByName("draw_window_set_caption", caption);
    r.release();
    ArgumentRow none;
    EXPECT_EQ(callText("draw_window_get_caption", none), "Caption \xC3\xA9");

    // With its top bit set the colour is a negative number as int32_t. The stored value gets 0xFF
    // in place of the 0x80, and the getter returns only the lower 24 bits.
    callReal("draw_window_set_colour", {Value::makeReal(double(int32_t(0x80123456)))});
    EXPECT_EQ(displayState.windowColour, 0xFF123456u) << "stored opaque";
    EXPECT_EQ(callReal("draw_window_get_colour_alias", {}), double(0x123456));

    const bool wasFull = displayState.fullScreen;
    // Zeroed first, so that the 1 read below can only come from the fullscreen setter.
    mainWindow.windowChangedCountdown = 0;
    callReal("draw_window_set_fullscreen", {Value::makeReal(1)});
    EXPECT_EQ(callReal("draw_window_get_fullscreen", {}), 1);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 1);
    callReal("draw_window_set_fullscreen", {Value::makeReal(0)});
    EXPECT_EQ(callReal("draw_window_get_fullscreen", {}), 0);

    callReal("draw_window_set_cursor", {Value::makeReal(-1)});
    EXPECT_EQ(callReal("draw_window_get_cursor", {}), -1);
    callReal("draw_window_set_cursor", {Value::makeReal(0)});

    callReal("draw_window_set_min_width", {Value::makeReal(320)});
    EXPECT_EQ(displayState.minWidth, 320);
    callReal("draw_window_set_min_width", {Value::makeReal(0)});

    // The do-nothing rows answer 0 and the mouse-event switch reads on.
    for (const char* name : {"draw_window_ignored_get_1", "draw_window_ignored_get_4", "draw_display_ignored_setting"})
        EXPECT_EQ(callReal(name, {Value::makeReal(5)}), 0) << name;
    callReal("draw_mouse_events_set_ignored", {Value::makeReal(0)});
    EXPECT_EQ(callReal("draw_mouse_events_get", {}), 1);

    // TearDown doesn't touch these process-wide objects, so the test puts them back itself. The
    // checks above are EXPECTs, which let the run reach this point even when one fails.
    displayState.fullScreen = wasFull;
    mainWindow.windowChangedCountdown = savedCountdown;
    displayState.windowColour = 0xFF000000u;
}

TEST_F(DrawDisplayFake, AutoDrawingSwitchesTheFrameTicksDrawing) {
    callReal("draw_set_auto_drawing", {Value::makeReal(0)});
    EXPECT_FALSE(gameGlobals.automaticDrawing);
    // Ending with drawing switched on also leaves the global that way for later tests.
    callReal("draw_set_auto_drawing", {Value::makeReal(1)});
    EXPECT_TRUE(gameGlobals.automaticDrawing);
}

// Per adapter: the overlap with the monitor's work area (zeros when apart),
// then the work area itself.
TEST_F(DrawDisplayFake, VisibleRectanglesListEachAdaptersWorkArea) {
    platform::ScreenRect area;
    ASSERT_TRUE(platform::displayWorkArea(0, area));
    ASSERT_EQ(renderDevice.adapters.size(), 1u);
    // The area comes as origin and size, while the built-in takes and returns corners, so the
    // right and bottom edges are computed once here.
    const double l = area.x, t = area.y, r = area.x + area.width, b = area.y + area.height;
    // The first row starts 10 past the right edge, so its overlap is four zeros. The second sticks
    // out on the left and at the bottom and is cut to l and b. The third lies inside and keeps its
    // fractions, so nothing is rounded.
    struct Case {
        double x1, y1, x2, y2;
        std::vector<double> expected;
    } cases[] = {
        {r + 10, t, r + 50, b, {0, 0, 0, 0, l, t, r, b}},
        {l - 100, t + 10, l + 20, b + 500, {l, t + 10, l + 20, b, l, t, r, b}},
        {l + 1.5, t + 2.5, l + 3.25, t + 4, {l + 1.5, t + 2.5, l + 3.25, t + 4, l, t, r, b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x1);
        Value v = call("draw_display_get_visible_rects", {Value::makeReal(c.x1), Value::makeReal(c.y1),
                                                          Value::makeReal(c.x2), Value::makeReal(c.y2)});
        ASSERT_TRUE(v.is(ValueKind::Array));
        std::vector<double> got;
        // The loop ends at the first index without an element, so the comparison also catches an
        // array that is too long or too short.
        for (int32_t i = 0; Value* cell = Value::findArrayElement(v, i); ++i) got.push_back(cell->real);
        EXPECT_EQ(got, c.expected);
        v.release();
    }
    // Without adapters: an empty array.
    std::vector<AdapterRecord> adapters;
    // Swapping takes the records out without copying, and the same swap at the end restores them.
    // The checks in between must stay EXPECTs, because an ASSERT would return with the adapters
    // missing.
    adapters.swap(renderDevice.adapters);
    Value v = call("draw_display_get_visible_rects", {Value::makeReal(0), Value::makeReal(0), Value::makeReal(9),
                                                      Value::makeReal(9)});
    EXPECT_TRUE(v.is(ValueKind::Array));
    EXPECT_EQ(Value::findArrayElement(v, 0), nullptr);
    v.release();
    adapters.swap(renderDevice.adapters);
}

TEST_F(DrawDisplayFake, ThePointerMovesOnlyWhileTheWindowIsActive) {
    // Static, because the lambda given to the hook captures nothing and can still reach a static
    // variable. It is set to 0 again below, so a repeated run starts from a fresh count.
    static int32_t asked = 0;
    displayModeHooks.windowActive = [] {
        ++asked;
        return false;
    };
    asked = 0;
    EXPECT_EQ(callReal("draw_display_mouse_set", {Value::makeReal(5), Value::makeReal(6)}), 0);
    EXPECT_EQ(asked, 1);
    // Without a hook the call still has to work and answer 0, the same answer as when the window
    // is reported inactive.
    displayModeHooks.windowActive = nullptr;
    EXPECT_EQ(callReal("draw_display_mouse_set", {Value::makeReal(5), Value::makeReal(6)}), 0);
}

constexpr int kWidth = 64, kHeight = 48;

// A real back buffer on the offscreen driver and a fresh save area per test.
class DrawDisplayOpenGl : public CoreBuiltins {
protected:
    static void SetUpTestSuite() {
        consoleEchoOff = true;
        // One window and device serve the whole suite; the state of a single test is set up and
        // undone in SetUp and TearDown.
        openTestDevice(window, "display built-ins test", kWidth, kHeight);
    }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        CoreBuiltins::SetUp();
        ASSERT_NE(renderDevice.device, nullptr);
        dir = testing::TempDir() + "playform-screens-XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // own writable buffer.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        // Symbolic links in the temporary path are resolved now, because a later test compares
        // file paths with this one as plain text.
        dir = fs::canonical(dir).string();
        // The data folder is redirected before the save area gets its name, so saves land under
        // the temporary directory and not in the user's own data.
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        setSaveAreaGameName("Screens");
        save = dir + "/playform/Screens/";
        fs::create_directories(save);
        graphicsState.renderWidth = kWidth;
        graphicsState.renderHeight = kHeight;
        windowOperationHooks = WindowOperationHooks{};
        beginRenderFrame();
        setViewport(0, 0, kWidth, kHeight);
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        // The view has the size of the back buffer, so one unit of drawing is one pixel and the
        // tests can name pixels directly.
        setView2D(0, 0, kWidth, kHeight, 0);
        setDrawAlpha(1.0);
    }
    void TearDown() override {
        // Pending vertices are drawn before the mask changes and the frame closes. The mask is
        // opened again because a test may end with channels shut, which would carry over to the
        // shared device.
        flushBatch();
        setColourWriteMask(true, true, true, true);
        endRenderFrame();
        presentRenderFrame();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        fs::remove_all(dir);
        CoreBuiltins::TearDown();
    }
    double readAlpha(double x, double y) {
        // The four bytes come back as one unsigned number, up to 4294967295; a double holds that
        // exactly, so the tests can compare with equality.
        return callReal("draw_read_pixel_alpha", {Value::makeReal(x), Value::makeReal(y)});
    }
    void saveRegion(const char* name, double x, double y, double w, double h) {
        // The file name goes first, then the left, top, width and height as reals; the last two
        // are sizes and not a second corner.
        ArgumentRow row;
        row.addString(name);
        for (double d : {x, y, w, h}) row.add(Value::makeReal(d));
        Value r = callByName("draw_screen_to_file_region", row);
        EXPECT_TRUE(r.is(ValueKind::Real));
        r.release();
    }
    // Pillow's reading of a saved PNG: "width height mode min-alpha" and the
    // RGBA bytes of the listed pixels in hex.
    static std::string pillowSummary(const std::string& path, const std::string& pixels) {
        // The system's Python, which has Pillow.
        const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::string out;
        // The path is quoted, but the pixel list is not, so the shell splits "0,0 25,15" into one
        // argument for each point. Errors are sent to the same output, so a failure prints
        // Python's own message.
        EXPECT_EQ(runProcess(python + " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                             "a = im.convert('RGBA'); "
                             "pts = [tuple(map(int, p.split(','))) for p in sys.argv[2:]]; "
                             "sys.stdout.write('%d %d %s %d' % (im.size[0], im.size[1], im.mode, "
                             "min(a.getchannel('A').getdata())) + ''.join(' ' + bytes(a.getpixel(p)).hex() "
                             "for p in pts))\" '" +
                                 path + "' " + pixels + " 2>&1",
                             out),
                  0)
            << out;
        return out;
    }
    static void* window;
    // The save path ends in a slash, so the tests append file names to it directly.
    std::string dir, save;
};
void* DrawDisplayOpenGl::window = nullptr;

TEST_F(DrawDisplayOpenGl, PixelReadsGiveTheColourWithAndWithoutAlpha) {
    clearScreen(0xFFFFFFFFu);
    EXPECT_EQ(readAlpha(5, 5), 4294967295.0);
    EXPECT_EQ(callReal("draw_read_pixel", {Value::makeReal(5), Value::makeReal(5)}), 16777215.0);
    // Red in the low byte; the top byte is the target's alpha.
    clearScreen(0x800000FFu);
    EXPECT_EQ(readAlpha(kWidth - 1, kHeight - 1), double(0x800000FFu));
    // The same clear gives 255 here, since the 0x80 in the top byte is dropped and only the red in
    // the low byte is left.
    EXPECT_EQ(callReal("draw_read_pixel", {Value::makeReal(0), Value::makeReal(0)}), 255.0);
    // The width and the height themselves are the first positions past the edge, and 1e12 doesn't
    // fit in 32 bits; each of them has to read 0, with no wrap back onto the target.
    for (auto [x, y] : {std::pair{-1.0, 0.0}, {0.0, -1.0}, {double(kWidth), 0.0}, {0.0, double(kHeight)}, {1e12, 1e12}}) {
        EXPECT_EQ(readAlpha(x, y), 0) << x << ", " << y;
        EXPECT_EQ(callReal("draw_read_pixel", {Value::makeReal(x), Value::makeReal(y)}), 0) << x << ", " << y;
    }
}

// The clears and the channel mask are read back through the pixel reader.
TEST_F(DrawDisplayOpenGl, ClearsAndTheChannelMaskShowInTheReadPixels) {
    clearScreenAlpha(0x00336699u, 0);
    EXPECT_EQ(readAlpha(3, 3), double(0x00336699u)) << "alpha 0 is kept";
    clearScreenAlpha(0x00336699u, 1);
    // Alpha 1 becomes 0xFF in the top byte, while the three colour bytes stay as in the clear
    // before.
    EXPECT_EQ(readAlpha(3, 3), double(0xFF336699u));
    // Opaque white over transparent black through each mask: the channels
    // left out keep 0 (0xAABBGGRR).
    struct Case {
        bool red, green, blue, alpha;
        uint32_t expected;
    } cases[] = {
        {true, false, false, true, 0xFF0000FFu},
        {false, true, false, false, 0x0000FF00u},
        {false, false, true, true, 0xFFFF0000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected));
        // All channels are opened before the clear, so that it can reach those the row before left
        // shut; the second row, for one, shuts red, blue and alpha.
        setColourWriteMask(true, true, true, true);
        clearScreenAlpha(0, 0);
        setColourWriteMask(c.red, c.green, c.blue, c.alpha);
        setDrawColour(0xFFFFFF);
        setDrawAlpha(1.0);
        drawRectangle(0, 0, kWidth, kHeight, false);
        // The rectangle is drawn while this row's mask is in force, before the next row opens all
        // channels again. With green alone let through, the pixel becomes 0x0000FF00, and even its
        // alpha stays 0.
        flushBatch();
        EXPECT_EQ(readAlpha(10, 10), double(c.expected));
    }
}

TEST_F(DrawDisplayOpenGl, ScreenSavesAreOpaqueClippedAndStayInTheSaveArea) {
    // A half-transparent background with one blue square at (20, 10).
    clearScreenAlpha(0x00204080u, 0.25);
    // Blue is the high byte of the colour, and the square covers pixels 20 to 29 across and 10 to
    // 19 down.
    setDrawColour(0xFF0000);
    drawRectangle(20, 10, 29, 19, false);
    flushBatch();

    ArgumentRow whole;
    // The folder in the name doesn't exist yet; SetUp makes only the save area itself, so the save
    // has to create it.
    whole.addString("shots/whole.png");
    Value r = callByName("draw_screen_to_file", whole);
    r.release();
    ASSERT_TRUE(fs::exists(save + "shots/whole.png"));
    // The clear colour 0x204080 has red in its low byte, so the file reads 80 40 20. The smallest
    // alpha is 255 although the target was cleared with 0.25.
    EXPECT_EQ(pillowSummary(save + "shots/whole.png", "0,0 25,15 63,47"),
              "64 48 RGBA 255 804020ff 0000ffff 804020ff");

    // Ten columns fall off the left, so 40 of the 50 remain, and the file's origin is screen (0,
    // 5). Its pixel (20, 5) is therefore screen (20, 10), the corner of the blue square.
    saveRegion("left.png", -10, 5, 50, 20);
    ASSERT_TRUE(fs::exists(save + "left.png"));
    EXPECT_EQ(pillowSummary(save + "left.png", "0,0 20,5 39,19"), "40 20 RGBA 255 804020ff 0000ffff 804020ff");

    saveRegion("corner.png", 60, 40, 100, 100);
    // From (60, 40) only 4 columns and 8 rows remain on the 64 x 48 screen, whatever larger size
    // is asked for.
    EXPECT_EQ(pillowSummary(save + "corner.png", "0,0"), "4 8 RGBA 255 804020ff");

    // Empty after clipping: nothing is written, and extreme values do not wrap.
    const double most = 2147483647.0, least = -2147483648.0;
    // The first row ends at -10 + 5 = -5, left of the screen. In the third, start plus width is
    // 4294967294, which would wrap to -2 in 32 bits. In the fourth, the lowest start plus the
    // largest width ends at -1, so no column is left.
    struct Empty {
        const char* name;
        double x, y, w, h;
    } empties[] = {
        {"none.png", -10, 0, 5, 10},
        {"below.png", 0, kHeight, 10, 10},
        {"far.png", most, 0, most, 10},
        {"wrap.png", least, 0, most, 10},
        {"tall.png", 0, least, 10, most},
        {"flat.png", 0, 0, 10, 0},
    };
    for (const Empty& e : empties) {
        saveRegion(e.name, e.x, e.y, e.w, e.h);
        EXPECT_FALSE(fs::exists(save + e.name)) << e.name;
    }

    // A name climbing out of the current directory lands nowhere outside the save area.
    const fs::path cwd = fs::current_path();
    // The two levels are made so that the climbing names would have real folders to land in: from
    // here "../../escape.png" points into dir and "../up.png" into dir/work.
    fs::create_directories(dir + "/work/inner");
    fs::current_path(dir + "/work/inner");
    saveRegion("../../escape.png", 0, 0, 8, 8);
    saveRegion("../up.png", 0, 0, 8, 8);
    // The current directory belongs to the whole process, so it is restored before the checks, and
    // before TearDown deletes the folder.
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(dir + "/escape.png"));
    EXPECT_FALSE(fs::exists(dir + "/work/up.png"));
    // The walk covers everything under the temporary directory, so it also finds a PNG written
    // under a name or in a folder that the two checks above don't cover.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".png") continue;
        const std::string p = entry.path().string();
        EXPECT_EQ(p.rfind(save, 0), 0u) << p << " lies outside the save area";
    }
}

}  // namespace

namespace {

// Over SDL's displays: the current mode tests as settable, a depth no format
// has does not, and an applied mode is the window's own, so the desktop's
// mode reads as before.
TEST_F(DrawDisplayOpenGl, TestedAndAppliedModesUseTheSystemsDisplayModes) {
    const double width = callReal("draw_display_get_width", {}), height = callReal("draw_display_get_height", {});
    // Zero stands for a field not asked for in these calls, so a width of 0 would make the checks
    // below pass without testing anything.
    ASSERT_GT(width, 0);
    auto modeCall = [&](const char* name, double w, double h, double rate, double bits) {
        return callReal(name, {Value::makeReal(w), Value::makeReal(h), Value::makeReal(rate), Value::makeReal(bits)});
    };
    EXPECT_EQ(modeCall("draw_display_test_all", width, height, 0, 0), 1);
    // Only the depth is given here, so the refusal can come from nothing else; the next call gives
    // only the width and is accepted.
    EXPECT_EQ(modeCall("draw_display_test_all", 0, 0, 0, 7), 0);
    EXPECT_EQ(modeCall("draw_display_test_all", width, 0, 0, 0), 1);
    EXPECT_EQ(modeCall("draw_display_set_all", width, height, 0, 0), 1);
    EXPECT_EQ(callReal("draw_display_get_width", {}), width);
    EXPECT_EQ(callReal("draw_display_get_height", {}), height);
}

}  // namespace
