// The display mapping: letterbox, window to design, window to room through
// views (plain, rotated and camera-based), room to window, and the choice of
// view for the mouse. Numbers are checked against
// tests/host/display_mapping_reference.py, which rounds every operation to
// single precision with Python's struct.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "graphics/device/render_device.h"
#include "host/display_mapping.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "tests/support/run_process.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"

namespace {

// One letterbox case: back buffer size, surface size, then the keep-aspect and surface-drawn
// flags. Cases are brace-initialised by position and boxText writes the fields in this order, so
// reordering them changes both the cases and the text sent to the reference.
struct Letterbox {
    int32_t bbW, bbH, sw, sh;
    bool keep, drawn;
};

// A view port table entry, with its fields in the argument order of setViewPortEntry. The tests
// fill it by position and entryText prints it in this order too.
struct ViewEntry {
    float portX, portY, portW, portH, viewX, viewY, viewW, viewH, angle;
};

void setLetterbox(const Letterbox& b) {
    displayState.backBufferWidth = b.bbW;
    displayState.backBufferHeight = b.bbH;
    displayState.surfaceWidth = b.sw;
    displayState.surfaceHeight = b.sh;
    displayState.keepAspect = b.keep;
    displayState.surfaceDrawn = b.drawn;
}

// The index goes through unchecked, so tests can offer slots outside the table and see them
// ignored. With the default of -1 the entry names no camera.
void setEntry(int32_t index, const ViewEntry& e, int32_t camera = -1) {
    setViewPortEntry(index, e.portX, e.portY, e.portW, e.portH, e.viewX, e.viewY, e.viewW, e.viewH, e.angle, 0,
                     camera);
}

// Nine significant digits are enough for a float to survive the trip through decimal text, so the
// reference starts from exactly the same single-precision value as the code under test.
std::string text(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
    return buffer;
}

// The two flags come out as 0 or 1, since the stream has no boolalpha set.
std::string boxText(const Letterbox& b) {
    std::ostringstream out;
    out << b.bbW << ' ' << b.bbH << ' ' << b.sw << ' ' << b.sh << ' ' << b.keep << ' ' << b.drawn;
    return out.str();
}

// Each number is followed by a space, including the last, so callers append the next field
// directly, as in entryText(e) + pair(x, y).
std::string entryText(const ViewEntry& e) {
    std::string out;
    for (float v : {e.portX, e.portY, e.portW, e.portH, e.viewX, e.viewY, e.viewW, e.viewH, e.angle})
        out += text(v) + ' ';
    return out;
}

// The pointer must lead to 16 floats. As in entryText, the trailing space lets the next field
// follow directly.
std::string matrixText(const float* m) {
    std::string out;
    for (int i = 0; i < 16; ++i) out += text(m[i]) + ' ';
    return out;
}

// Runs the reference over the case lines; one result line per case.
std::vector<std::string> reference(const std::vector<std::string>& cases) {
    // A writable array, because mkstemp replaces the X characters in place; afterwards path holds
    // the real file name that the command and unlink use.
    char path[] = "/tmp/playform-mapping-XXXXXX";
    int fd = mkstemp(path);
    // The checks here are EXPECT and not ASSERT, because ASSERT returns without a value and so
    // only compiles in functions returning void.
    EXPECT_GE(fd, 0);
    std::string input;
    for (const std::string& line : cases) input += line + '\n';
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string output;
    int status = runProcess(std::string("python3 ") + PLAYFORM_SOURCE_DIR + "/tests/host/display_mapping_reference.py < " +
                                path,
                            output);
    // Removed before the status is checked, so the temporary file goes away after a failed run as
    // well.
    unlink(path);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), cases.size());
    // Callers index the result by case number. If the script stopped early, the padding gives them
    // empty strings that fail the comparison instead of reads past the end.
    lines.resize(cases.size());
    return lines;
}

// Puts two outputs into one string, so a single comparison covers both and a failure shows both.
// The reference's lines are compared with this same format.
std::string pair(int32_t a, int32_t b) { return std::to_string(a) + ' ' + std::to_string(b); }

// The mapping functions work on global state, so the fixture resets it before and after each test.
// It does not cover inputState, renderDevice or renderWindowState; tests that change those restore
// them themselves.
class DisplayMapping : public testing::Test {
protected:
    void SetUp() override {
        displayState = DisplayState{};
        mainWindow = MainWindowState{};
        clearViewPorts();
        cameraManager.clear();
        gameData.layerMode = false;
        currentRoom = nullptr;
    }
    void TearDown() override {
        clearViewPorts();
        cameraManager.clear();
        gameData.layerMode = false;
        // Some tests point currentRoom at a Room on their own stack, which is gone once the test
        // body ends, so the pointer must not outlive the test.
        currentRoom = nullptr;
        displayState = DisplayState{};
        mainWindow = MainWindowState{};
    }
    void setWindow(int32_t width, int32_t height) {
        mainWindow.windowWidth = width;
        mainWindow.windowHeight = height;
    }
};

TEST_F(DisplayMapping, LetterboxBarsFollowTheSurfaceAspect) {
    struct Case {
        Letterbox box;
        int32_t left, top, right, bottom;
    };
    // The first case fits the full width: 800 * 720 / 1280 = 450 high, leaving (600 - 450) / 2 =
    // 75 above and below. The second fits the full height: 720 * 800 / 600 = 960 wide, leaving
    // (1280 - 960) / 2 = 160 on each side.
    const Case cases[] = {
        {{800, 600, 1280, 720, true, true}, 0, 75, 800, 525},     // 16:9 in 4:3: equal bars top and bottom
        {{1280, 720, 800, 600, true, true}, 160, 0, 1120, 720},   // 4:3 in 16:9: bars left and right
        {{1024, 768, 640, 480, true, true}, 0, 0, 1024, 768},     // the same aspect: no bars
        {{800, 600, 1280, 720, false, true}, 0, 0, 800, 600},     // aspect not kept
        {{800, 600, 1280, 720, true, false}, 0, 0, 800, 600},     // surface not drawn
        {{800, 600, 0, 0, true, true}, 0, 0, 800, 600},           // surface without a size
    };
    // All cases are collected first so that the Python process starts only once.
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back("L " + boxText(c.box));
    const std::vector<std::string> expected = reference(lines);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        setLetterbox(c.box);
        int32_t left, top, right, bottom;
        computeLetterbox(left, top, right, bottom);
        EXPECT_EQ(left, c.left) << k;
        EXPECT_EQ(top, c.top) << k;
        EXPECT_EQ(right, c.right) << k;
        EXPECT_EQ(bottom, c.bottom) << k;
        EXPECT_EQ(pair(left, top) + ' ' + pair(right, bottom), expected[k]) << k;
        // right and bottom are edge positions, not sizes, so the lower bar is bbH - bottom: 600 -
        // 525 = 75.
        EXPECT_EQ(top, c.box.bbH - bottom) << "bars of equal height " << k;
    }
}

// Each of the 300 rounds queues five case lines with their actual results: D for window to design,
// W and R for the plain or rotated view in both directions, C and P for the camera layout. lines
// and actual must grow together, since they are compared by index. The fixed seed makes a failing
// case repeatable.
TEST_F(DisplayMapping, NumbersMatchTheSinglePrecisionReference) {
    std::mt19937 random(20261214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    // Covers no turn, a tiny non-zero angle, quarter and half turns, a negative and oblique ones.
    // The pick(0, 6) below must follow the length of this array.
    const float angles[] = {0.0f, 0.0005f, 90.0f, -45.0f, 30.0f, 180.0f, 271.5f};

    std::vector<std::string> lines;
    std::vector<std::string> actual;
    for (int n = 0; n < 300; ++n) {
        const Letterbox box{pick(200, 1920), pick(200, 1080), pick(100, 1600), pick(100, 1200), pick(0, 3) != 0,
                            pick(0, 3) != 0};
        setLetterbox(box);
        // Each window dimension equals the back buffer's about half of the time, so both the
        // unscaled and the scaled path from window to back buffer are exercised.
        const int32_t winW = pick(0, 1) ? box.bbW : pick(200, 2000), winH = pick(0, 1) ? box.bbH : pick(200, 1200);
        setWindow(winW, winH);
        mainWindow.designWidth = pick(160, 1920);
        mainWindow.designHeight = pick(120, 1080);
        displayState.surfaceScaleX = pick(0, 2) ? 1.0f : real(0.5f, 2.0f);
        displayState.surfaceScaleY = pick(0, 2) ? 1.0f : real(0.5f, 2.0f);
        const std::string windowText = std::to_string(winW) + ' ' + std::to_string(winH) + ' ' + boxText(box) + ' ' +
                                       text(displayState.surfaceScaleX) + ' ' + text(displayState.surfaceScaleY);
        // The point may lie up to 50 pixels outside the window on any side, so negative and
        // overshooting positions are compared too.
        const int32_t x = pick(-50, winW + 50), y = pick(-50, winH + 50);
        int32_t ox = 0, oy = 0;

        windowToDesignPosition(x, y, ox, oy);
        lines.push_back("D " + std::to_string(mainWindow.designWidth) + ' ' + std::to_string(mainWindow.designHeight) +
                        ' ' + std::to_string(winW) + ' ' + std::to_string(winH) + ' ' + boxText(box) + ' ' +
                        pair(x, y));
        actual.push_back(pair(ox, oy));

        // Port and view sizes start at 1 because an empty port would leave the outputs alone, and
        // there would be no number to compare.
        const ViewEntry e{real(-20, 200), real(-20, 200), static_cast<float>(pick(1, 900)), static_cast<float>(pick(1, 700)),
                          real(-500, 2000), real(-500, 2000), static_cast<float>(pick(1, 1200)),
                          static_cast<float>(pick(1, 900)), angles[pick(0, 6)]};
        setEntry(3, e);
        // The previous round ended in camera layout, so the flag has to go back before the W and R
        // cases.
        gameData.layerMode = false;
        windowToRoomForView(3, x, y, ox, oy);
        lines.push_back("W " + windowText + ' ' + entryText(e) + pair(x, y));
        actual.push_back(pair(ox, oy));

        const float rx = real(-500, 3000), ry = real(-500, 3000);
        roomToWindowPosition(3, rx, ry, ox, oy);
        lines.push_back("R " + entryText(e) + text(rx) + ' ' + text(ry));
        actual.push_back(pair(ox, oy));

        // Camera-based layout: an orthographic-style matrix and its inverse.
        gameData.layerMode = true;
        // Drops the previous round's camera so they do not pile up. Slot 3 is then set again with
        // the new camera's id.
        cameraManager.clear();
        Camera* camera = cameraManager.createCamera();
        // sy is negative because room y grows downwards while clip-space y grows upwards. Both
        // scales stay away from zero, since the inverse divides by them.
        const float sx = real(0.001f, 0.02f), sy = real(-0.02f, -0.001f), tx = real(-1, 1), ty = real(-1, 1);
        // The translation sits in elements 12 and 13, so clip x = sx * x + tx. The inverse undoes
        // it as x = clip / sx - tx / sx: with sx 0.01 and tx 0.5, room x 100 gives 1.5, and 1.5 *
        // 100 - 50 is 100 again.
        const float vp[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
        const float inv[16] = {1 / sx, 0, 0, 0, 0, 1 / sy, 0, 0, 0, 0, 1, 0, -tx / sx, -ty / sy, 0, 1};
        std::copy(vp, vp + 16, camera->viewProjection);
        std::copy(inv, inv + 16, camera->inverseViewProjection);
        setEntry(3, e, camera->id);
        // Only the port rectangle is sent for the camera cases. The view rectangle and angle stay
        // in the entry, so a result that depended on them would differ from the reference.
        const std::string portText = text(e.portX) + ' ' + text(e.portY) + ' ' + text(e.portW) + ' ' + text(e.portH) + ' ';
        windowToRoomForView(3, x, y, ox, oy);
        lines.push_back("C " + windowText + ' ' + portText + matrixText(camera->inverseViewProjection) + pair(x, y));
        actual.push_back(pair(ox, oy));
        roomToWindowPosition(3, rx, ry, ox, oy);
        lines.push_back("P " + portText + matrixText(camera->viewProjection) + text(rx) + ' ' + text(ry));
        actual.push_back(pair(ox, oy));
    }
    const std::vector<std::string> expected = reference(lines);
    // Stops after ten mismatches, as one wrong formula could otherwise print hundreds. The case
    // line is printed with each, ready to be fed to the reference alone.
    int failures = 0;
    for (size_t k = 0; k < lines.size() && failures < 10; ++k) {
        if (actual[k] != expected[k]) ++failures;
        EXPECT_EQ(actual[k], expected[k]) << lines[k];
    }
}

// The picture is 800 by 450 starting at y 75, so both axes scale by 1.6: 400 * 1.6 = 640, and (525
// - 75) * 1.6 = 720.
TEST_F(DisplayMapping, WindowToDesignScalesAwayTheLetterbox) {
    setLetterbox({800, 600, 1280, 720, true, true});  // bars of 75 at top and bottom
    setWindow(800, 600);
    mainWindow.designWidth = 1280;
    mainWindow.designHeight = 720;
    int32_t x, y;
    windowToDesignPosition(400, 75, x, y);
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 0);
    windowToDesignPosition(800, 525, x, y);
    EXPECT_EQ(x, 1280);
    EXPECT_EQ(y, 720);
}

TEST_F(DisplayMapping, InactiveOrEmptyViewsLeaveTheOutputs) {
    setLetterbox({640, 480, 640, 480, false, false});
    setWindow(640, 480);
    // Values that no mapping here would produce, so an unwanted write to the outputs shows up.
    int32_t x = -7, y = -9;
    windowToRoomForView(5, 10, 10, x, y);  // never set
    EXPECT_EQ(pair(x, y), "-7 -9");
    setEntry(5, {0, 0, 0, 480, 0, 0, 640, 480, 0});  // port width 0
    windowToRoomForView(5, 10, 10, x, y);
    EXPECT_EQ(pair(x, y), "-7 -9");
    // The table has slots 0 to 31; indices just outside either end are ignored like an inactive
    // view.
    windowToRoomForView(32, 10, 10, x, y);
    windowToRoomForView(-1, 10, 10, x, y);
    EXPECT_EQ(pair(x, y), "-7 -9");
    // Unlike the opposite direction, this one does write its outputs. Halves round to the even
    // neighbour: 10.5 becomes 10 and 11.5 becomes 12.
    roomToWindowPosition(6, 10.5f, 11.5f, x, y);  // inactive: the rounded room point
    EXPECT_EQ(pair(x, y), "10 12");
}

// Setting slot 2 twice counts once but keeps the newer size, and slot 32 is refused, which leaves
// 2 active. Clearing an already clear slot must not lower the count again.
TEST_F(DisplayMapping, ViewPortTableCountsActiveEntries) {
    setEntry(2, {0, 0, 10, 10, 0, 0, 10, 10, 0});
    setEntry(2, {0, 0, 20, 20, 0, 0, 20, 20, 0});
    setEntry(31, {0, 0, 10, 10, 0, 0, 10, 10, 0});
    setEntry(32, {0, 0, 10, 10, 0, 0, 10, 10, 0});
    EXPECT_EQ(activeViewPortCount, 2);
    EXPECT_EQ(viewPorts[2].portWidth, 20);
    clearViewPortEntry(2);
    clearViewPortEntry(2);
    EXPECT_EQ(activeViewPortCount, 1);
    initViewPorts();
    EXPECT_EQ(activeViewPortCount, 0);
    EXPECT_FALSE(viewPorts[31].active);
}

TEST_F(DisplayMapping, NinetyDegreesPutsAPointRightOfCentreBelowTheViewCentre) {
    setLetterbox({400, 400, 400, 400, false, false});
    setWindow(400, 400);
    setEntry(0, {0, 0, 400, 400, 1000, 2000, 400, 400, 90});
    int32_t x, y;
    windowToRoomForView(0, 300, 200, x, y);  // 100 right of the port's centre
    EXPECT_EQ(x, 1200);
    EXPECT_EQ(y, 2300);  // 100 below the view's centre (1200, 2200)
}

// Going by the entries alone, view 1 maps window x to x - 400 + 1000 and view 0 leaves it as it
// is. Window x 100 becomes 700 in view 1, outside 1000..1400, so view 0 is tried next.
TEST_F(DisplayMapping, MouseViewsAreTriedFromTheHighestAndFallBackToTheLowest) {
    Room room;
    room.width = 2000;
    room.height = 1000;
    currentRoom = &room;
    setLetterbox({800, 400, 800, 400, false, false});
    setWindow(800, 400);
    // Two side-by-side ports; view 1 shows room x 1000..1400, view 0 room x 0..400.
    setEntry(0, {0, 0, 400, 400, 0, 0, 400, 400, 0});
    setEntry(1, {400, 0, 400, 400, 1000, 0, 400, 400, 0});
    // An active port entry is not enough: the room's own view must also be visible for the mouse
    // to use it.
    room.views[0].visible = room.views[1].visible = true;
    int32_t x, y;
    windowToRoomPosition(500, 10, x, y);  // view 1 is tried first and holds it
    EXPECT_EQ(pair(x, y), "1100 10");
    windowToRoomPosition(100, 10, x, y);  // view 1 maps outside its view; view 0 holds it
    EXPECT_EQ(pair(x, y), "100 10");
    windowToRoomPosition(-100, 10, x, y);  // in no view: the lowest view's result stands
    EXPECT_EQ(pair(x, y), "-100 10");

    // A view drawn into a surface, an invisible view or a view above 7 never counts.
    room.views[1].extraId = 4;
    // With view 1 out, view 0 is the only candidate. 500 lies outside its 0..400, but as the
    // lowest view its result is kept.
    windowToRoomPosition(500, 10, x, y);
    EXPECT_EQ(pair(x, y), "500 10");
    room.views[0].visible = false;
    // This port covers the whole window and would give 550 60 if slot 9 were considered. The room
    // scaling gives 500 * 2000 / 800 = 1250 and 10 * 1000 / 400 = 25.
    setEntry(9, {0, 0, 800, 400, 50, 50, 800, 400, 0});
    windowToRoomPosition(500, 10, x, y);  // no qualifying view: scaled to the room
    EXPECT_EQ(pair(x, y), "1250 25");
    currentRoom = nullptr;
    // Without a room there is nothing to scale to, so the window position comes back unchanged.
    windowToRoomPosition(500, 10, x, y);
    EXPECT_EQ(pair(x, y), "500 10");
}

TEST_F(DisplayMapping, CameraLayoutWithoutTheCameraStopsAtThePortPoint) {
    gameData.layerMode = true;
    setLetterbox({400, 400, 400, 400, false, false});
    setWindow(400, 400);
    // No camera has id 77, as SetUp emptied the manager. The result is the point relative to the
    // port, 150 - 50 and 160 - 60; scaling to the 100 by 100 view would have given 50 50.
    setEntry(0, {50, 60, 200, 200, 0, 0, 100, 100, 0}, 77);
    int32_t x, y;
    windowToRoomForView(0, 150, 160, x, y);
    EXPECT_EQ(pair(x, y), "100 100");
}

TEST_F(DisplayMapping, RoomToWindowToRoomComesBackWithinOnePixel) {
    std::mt19937 random(77);
    auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    setLetterbox({1000, 800, 1000, 800, false, false});
    setWindow(1000, 800);
    for (int n = 0; n < 2000; ++n) {
        const float size = real(100, 600);
        const ViewEntry e{std::round(real(0, 100)), std::round(real(0, 100)), size, size * 0.75f, real(-1000, 1000), real(-1000, 1000),
                          size * real(0.5f, 3.0f), size * 0.75f, n % 3 == 0 ? 0.0f : real(-180, 180)};
        // Same scale on both axes, as views are drawn.
        ViewEntry v = e;
        // With a port of 400 by 300 and a view 800 wide, the height becomes 600, a scale of 2 on
        // both axes. The tolerance below is taken from the widths and is used for y too, which
        // needs equal scales.
        v.viewH = v.viewW * 0.75f;
        setEntry(0, v);
        const float rx = v.viewX + real(0.1f, 0.9f) * v.viewW, ry = v.viewY + real(0.1f, 0.9f) * v.viewH;
        int32_t wx, wy, bx, by;
        roomToWindowPosition(0, rx, ry, wx, wy);
        windowToRoomForView(0, wx, wy, bx, by);
        // Within one window pixel, plus the rounding to whole room units.
        const float pixel = v.viewW / v.portW;
        // Rounding the window point moves it by at most half a pixel per axis, about 0.71 pixels
        // once rotated, hence one pixel's worth of room units. A view three times as wide as its
        // port allows 3.5 units.
        ASSERT_NEAR(bx, rx, pixel + 0.5f) << n;
        ASSERT_NEAR(by, ry, pixel + 0.5f) << n;
    }
}

TEST_F(DisplayMapping, MousePositionsReadTheLatchedWindowPosition) {
    setLetterbox({640, 480, 640, 480, false, false});
    setWindow(640, 480);
    inputState.frame.windowMouseX[0] = 100;
    inputState.frame.windowMouseY[0] = 50;
    inputState.frame.windowMouseX[2] = 7;
    inputState.frame.windowMouseY[2] = 8;
    int32_t x, y;
    mouseRoomPosition(x, y, 2);  // no room: the window position
    EXPECT_EQ(pair(x, y), "7 8");
    // Index 10 is outside the latched positions and yields zeros.
    mouseRoomPosition(x, y, 10);
    EXPECT_EQ(pair(x, y), "0 0");
    setEntry(1, {0, 0, 320, 240, 1000, 1000, 640, 480, 0});
    // The port shows the view at double scale: 1000 + 100 * 2 = 1200 and, for y, 1000 + 50 * 2 =
    // 1100.
    EXPECT_EQ(mouseRoomXForView(1), 1200);
    EXPECT_EQ(mouseRoomYForView(1), 1100);
    EXPECT_EQ(mouseRoomXForView(4), 100);  // inactive view: the window position
    Room room;
    room.width = 1280;
    room.height = 960;
    currentRoom = &room;
    // Slot 1 is still active, but this room has not made its view visible, so the position is
    // scaled to the room: 100 * 1280 / 640 = 200.
    EXPECT_EQ(mouseRoomX(0), 200);
    EXPECT_EQ(mouseRoomY(0), 100);
    // The fixture does not reset inputState, so the latched positions are cleared here for later
    // tests.
    inputState.frame = {};
}

TEST_F(DisplayMapping, WindowColourAndCaptionAndFullScreenFlag) {
    setWindowColour(0x12345678);
    // The top byte given, 0x12, is replaced by full alpha in the stored colour, and windowColour()
    // returns the colour without it.
    EXPECT_EQ(displayState.windowColour, 0xFF345678u);
    EXPECT_EQ(windowColour(), 0x345678u);
    setWindowCaption(nullptr);
    EXPECT_STREQ(windowCaption(), "");
    setWindowCaption("Ünïcode");
    EXPECT_STREQ(windowCaption(), "Ünïcode");

    displayState.backBufferWidth = 800;
    displayState.backBufferHeight = 600;
    // SetUp leaves the render device's globals alone, so the test starts them from their defaults
    // and then gives the device the same 800 by 600 as displayState.
    renderDevice = RenderDevice{};
    renderWindowState = RenderWindowState{};
    renderDevice.backBufferWidth = 800;
    renderDevice.backBufferHeight = 600;
    setFullScreen(false);  // unchanged: nothing
    EXPECT_EQ(mainWindow.windowChangedCountdown, 0);
    setFullScreen(true);
    EXPECT_TRUE(isFullScreen());
    EXPECT_EQ(mainWindow.windowChangedCountdown, 1);
    EXPECT_EQ(displayState.windowedWidth, 800);
    EXPECT_EQ(displayState.windowedHeight, 600);
    // The render device takes the flag, and the windowed size for its way back.
    EXPECT_TRUE(renderDevice.fullScreen);
    EXPECT_EQ(renderWindowState.rememberedWidth, 800);
    EXPECT_EQ(renderWindowState.rememberedHeight, 600);
    // Stands for the back buffer having grown while in full screen. Leaving must keep the 800
    // saved on the way in and not save 1920 as the windowed width.
    displayState.backBufferWidth = renderDevice.backBufferWidth = 1920;
    setFullScreen(false);
    EXPECT_EQ(displayState.windowedWidth, 800);
    EXPECT_FALSE(renderDevice.fullScreen);
    EXPECT_EQ(renderWindowState.rememberedWidth, 800);
    // TearDown does not cover these two globals, so they are put back here.
    renderDevice = RenderDevice{};
    renderWindowState = RenderWindowState{};
}

}  // namespace
