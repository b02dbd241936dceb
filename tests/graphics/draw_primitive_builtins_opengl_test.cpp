// The draw family's state and primitive members as scripts call them: code
// assembled by the data-file builder's game text, run on a real OpenGL
// context (Mesa on the offscreen driver) and compared with Pillow drawing the
// same shapes; the outline readers, clears and write mask, level bars, paths,
// the user primitive's vertex limit and its checked texture handles.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/path.h"
#include "graphics/builtins/draw_primitive_builtins.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/textures/texture_table.h"
#include "host/startup.h"
#include "platform/error_dialog.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pixel_compare.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/script_table.h"
#include "vm/variables.h"

namespace {

constexpr int kWidth = 64, kHeight = 48;

// Engine colours (0x00BBGGRR) and the pixels they read back as (0xAARRGGBB).
constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF, kCyan = 0xFFFF00,
                 kWhite = 0xFFFFFF;
constexpr uint32_t kBlackPixel = 0xFF000000u, kWhitePixel = 0xFFFFFFFFu;

std::string pushReal(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "push.d " << d << "\n    conv.d.v";
    return text.str();
}

// A push of the pointer core_to_pointer makes of a number.
std::string pushPointer(double d) { return pushReal(d) + "\n    call.i core_to_pointer(1)"; }

// One call of a script: the built-in and its argument pushes, argument 0 first.
struct Call {
    std::string builtin;
    std::vector<std::string> pushes;
    Call(std::string name, std::initializer_list<double> values) : builtin(std::move(name)) {
        for (double v : values) pushes.push_back(pushReal(v));
    }
    Call(std::string name, std::vector<std::string> lines) : builtin(std::move(name)), pushes(std::move(lines)) {}
    explicit Call(std::string name) : builtin(std::move(name)) {}
};

class DrawPrimitiveScripts : public testing::Test, protected BuiltGameScope {
protected:
    static void SetUpTestSuite() {
        openTestDevice(window, "primitive built-ins test", kWidth, kHeight);
        createWhiteTexture();
    }
    static void TearDownTestSuite() {
        releaseWhiteTexture();
        closeTestDevice(window);
        renderDeviceHooks.setPrimitiveOffsets = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        ASSERT_NE(graphicsState.whiteDeviceTexture, nullptr);
        begin(registerAllBuiltins);
        renderStateCache.reset();
        renderStateCache.apply();
        resetVertexBatch();
        drawState = DrawState{};
        initCirclePrecision();
        beginRenderFrame();
        resetFrameRenderStates();
        ASSERT_TRUE(setDeviceViewport(0, 0, kWidth, kHeight));
        // The projection with the half-pixel correction sets the primitive offsets to 1.
        renderDevice.halfPixelCorrection = true;
        renderDeviceHooks.setPrimitiveOffsets = setPrimitiveOffsets;
        setPrimitiveOffsets(0.0f);
        setTransform(0, identityMatrix4());
        setTransform(2, identityMatrix4());
        setTransform(1, screenProjection(kWidth, kHeight));
        clearScreen(0xFF000000);
        setDrawColour(uint32_t(kWhite));
    }
    void TearDown() override {
        flushBatch();
        renderStateCache.reset();
        endRenderFrame();
        presentRenderFrame();
        drawState = DrawState{};
        setPrimitiveOffsets(0.0f);
        clearPathTable();
        end();
    }

    // A script named name making the calls; each result dropped but the last,
    // which it returns.
    void script(const std::string& name, const std::vector<Call>& calls) {
        std::string text = "code " + name + "\n";
        for (size_t k = 0; k < calls.size(); ++k) {
            const Call& c = calls[k];
            for (auto it = c.pushes.rbegin(); it != c.pushes.rend(); ++it) text += "    " + *it + "\n";
            text += "    call.i " + c.builtin + "(" + std::to_string(c.pushes.size()) + ")\n";
            text += k + 1 < calls.size() ? "    popz.v\n" : "    ret.v\n";
        }
        scripts += text + "end\nscript " + name + " " + name + "\n";
    }
    // Builds and loads the game holding the scripts.
    void load() {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText("general\n    version 15\n    name \"primitives\"\nend\n" + scripts, game, error))
            << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "primitives.form")) << loadError;
    }
    // Runs a script; its result as a real (NaN for another kind).
    double run(const std::string& name) {
        const int32_t index = findScriptByName(name.c_str());
        EXPECT_GE(index, 0) << name;
        Value result = Value::makeReal(0);
        EXPECT_TRUE(callScript(index, GlobalObject, GlobalObject, 0, &result, nullptr)) << name;
        const double value = result.is(ValueKind::Real) ? result.real : std::nan("");
        result.release();
        return value;
    }

    static std::vector<uint8_t> pixels() {
        flushBatch();
        std::vector<uint8_t> bytes(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, bytes.data()));
        return bytes;
    }
    static BgraPicture picture(const std::vector<uint8_t>& bytes) { return BgraPicture{kWidth, kHeight, bytes}; }
    static std::vector<uint8_t> pillow(const std::string& scene) { return pillow2dScene(scene, kWidth, kHeight); }
    // The frame drawn so far against a Pillow scene of filled shapes: any
    // difference lies on an edge.
    static void expectFilledScene(const std::string& scene) {
        const std::vector<uint8_t> drawn = pixels(), expected = pillow(scene);
        ASSERT_EQ(drawn.size(), expected.size()) << "python3 with Pillow and numpy is needed";
        expectDifferencesOnEdges(picture(drawn), picture(expected), scene);
    }
    // The frame drawn so far against a Pillow scene of thin lines: each lit
    // pixel has one of its colour within a pixel in the other picture.
    static void expectLineScene(const std::string& scene) {
        const std::vector<uint8_t> drawn = pixels(), expected = pillow(scene);
        ASSERT_EQ(drawn.size(), expected.size()) << "python3 with Pillow and numpy is needed";
        expectWithinOnePixel(picture(drawn), picture(expected), scene + " drawn");
        expectWithinOnePixel(picture(expected), picture(drawn), scene + " Pillow");
    }
    static void clearToBlack() { clearScreen(0xFF000000); }

    std::string scripts;
    static void* window;
};
void* DrawPrimitiveScripts::window = nullptr;

// ---------------------------------------------------------------- shapes against Pillow

TEST_F(DrawPrimitiveScripts, FilledShapesInTheDrawColourMatchPillow) {
    script("rectangle", {{"draw_rectangle", {20, 14, 4, 4, 0}}});  // corners in either order
    script("triangle", {{"draw_triangle", {4, 20, 24, 20, 4, 40, 0}}});
    script("circle", {{"draw_circle", {44, 12, 8, 0}}});
    script("ellipse", {{"draw_ellipse", {30, 24, 60, 44, 0}}});
    load();
    const std::pair<const char*, double> shapes[] = {
        {"rectangle", kRed}, {"triangle", kBlue}, {"circle", kGreen}, {"ellipse", kYellow}};
    for (auto [name, colour] : shapes) {
        setDrawColour(uint32_t(colour));
        run(name);
    }
    expectFilledScene("prim_filled");
}

TEST_F(DrawPrimitiveScripts, OutlinedShapesMatchPillowWithinAPixel) {
    script("rectangle", {{"draw_rectangle", {4, 4, 20, 14, 1}}});
    script("triangle", {{"draw_triangle", {4, 20, 24, 20, 4, 40, 1}}});
    script("circle", {{"draw_circle", {44, 12, 8, 1}}});
    script("ellipse", {{"draw_ellipse", {30, 24, 60, 44, 1}}});
    load();
    const std::pair<const char*, double> shapes[] = {
        {"rectangle", kRed}, {"triangle", kBlue}, {"circle", kGreen}, {"ellipse", kYellow}};
    for (auto [name, colour] : shapes) {
        setDrawColour(uint32_t(colour));
        run(name);
    }
    expectLineScene("prim_outlines");
}

// The forms with their own colours put each colour where its argument says,
// whatever the draw colour.
TEST_F(DrawPrimitiveScripts, ColouredFormsDrawTheirOwnColours) {
    script("shapes", {{"draw_rectangle_colour", {4, 4, 20, 14, kRed, kRed, kRed, kRed, 0}},
                      {"draw_triangle_colour_alias", {4, 20, 24, 20, 4, 40, kBlue, kBlue, kBlue, 0}},
                      {"draw_circle_colour", {44, 12, 8, kGreen, kGreen, 0}},
                      {"draw_ellipse_colour", {30, 24, 60, 44, kYellow, kYellow, 0}}});
    script("corners", {{"draw_rectangle_colour_alias", {0, 0, 63, 47, kRed, kGreen, kBlue, kWhite, 0}}});
    load();
    run("shapes");
    expectFilledScene("prim_filled");

    clearToBlack();
    run("corners");
    const std::vector<uint8_t> drawn = pixels();
    const BgraPicture p = picture(drawn);
    // Top left, top right, bottom right, bottom left: each corner nearly its colour.
    const struct {
        int x, y;
        uint32_t pixel;
    } corners[] = {{0, 0, 0xFFFF0000u}, {63, 0, 0xFF00FF00u}, {63, 47, 0xFF0000FFu}, {0, 47, 0xFFFFFFFFu}};
    for (const auto& c : corners)
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((p.at(c.x, c.y) >> shift) & 0xFF), int((c.pixel >> shift) & 0xFF), 24)
                << c.x << "," << c.y << std::hex << " reads " << p.at(c.x, c.y);
}

TEST_F(DrawPrimitiveScripts, LinesAndThickLinesMatchPillow) {
    script("lines", {{"draw_line", {4, 4, 60, 30}}, {"draw_line_colour", {10, 40, 50, 40, kWhite, kWhite}}});
    script("thick", {{"draw_thick_line", {8, 8, 56, 8, 6}},
                     {"draw_thick_line_colour_alias", {10, 20, 50, 40, 4, kCyan, kCyan}}});
    load();
    run("lines");
    expectLineScene("lines");
    clearToBlack();
    run("thick");
    expectFilledScene("prim_thick");
}

// Points light the pixel they name; a button is raised or sunk by its flag
// around a face in the draw colour; an arrow's head is as long as asked.
TEST_F(DrawPrimitiveScripts, PointsButtonsAndArrows) {
    script("points", {{"draw_point", {10, 10}}, {"draw_point_colour_alias", {20, 12, kRed}}});
    script("raised", {{"draw_button", {4, 4, 28, 20, 1}}});
    script("sunk", {{"draw_button", {4, 4, 28, 20, 0}}});
    script("arrow", {{"draw_arrow", {8, 36, 56, 36, 12}}});
    load();
    run("points");
    std::vector<uint8_t> frame = pixels();
    int lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) lit += picture(frame).at(x, y) != kBlackPixel;
    EXPECT_EQ(lit, 2);
    EXPECT_EQ(picture(frame).at(10, 10), kWhitePixel);
    EXPECT_EQ(picture(frame).at(20, 12), 0xFFFF0000u);

    const uint32_t grey = 0xFF808080u, face = 0xFF0000FFu;
    for (auto [name, upperLeft, lowerRight] : {std::tuple{"raised", kWhitePixel, grey}, {"sunk", grey, kWhitePixel}}) {
        clearToBlack();
        setDrawColour(uint32_t(kBlue));
        run(name);
        frame = pixels();
        EXPECT_EQ(picture(frame).at(5, 5), upperLeft) << name;
        EXPECT_EQ(picture(frame).at(27, 19), lowerRight) << name;
        EXPECT_EQ(picture(frame).at(16, 12), face) << name;
    }

    clearToBlack();
    setDrawColour(uint32_t(kWhite));
    run("arrow");
    frame = pixels();
    const BgraPicture p = picture(frame);
    EXPECT_TRUE(p.at(20, 35) == kWhitePixel || p.at(20, 36) == kWhitePixel || p.at(20, 37) == kWhitePixel)
        << "the shaft";
    EXPECT_EQ(p.at(20, 33), kBlackPixel);
    // The head: 12 long, 2 x 12 / 3 wide at its base.
    EXPECT_EQ(p.at(46, 33), kWhitePixel);
    EXPECT_EQ(p.at(46, 38), kWhitePixel);
    EXPECT_EQ(p.at(46, 31), kBlackPixel);
    EXPECT_EQ(p.at(42, 33), kBlackPixel) << "no longer than asked";
}

// The plain rounded rectangles take the fixed corner radius; the full forms
// their own radii; the coloured forms their own colours.
TEST_F(DrawPrimitiveScripts, RoundedRectanglesTakeTheDefaultRadiusOrTheirOwn) {
    script("plain", {{"draw_rounded_rect", {6, 6, 56, 40, 0}}});
    script("plain_outline", {{"draw_rounded_rect", {6, 6, 56, 40, 1}}});
    const double r = kDefaultCornerRadius;
    script("radius_default", {{"draw_rounded_rect_full", {6, 6, 56, 40, r, r, 0}}});
    script("radius_16_12", {{"draw_rounded_rect_full", {6, 6, 56, 40, 16, 12, 0}}});
    script("coloured", {{"draw_rounded_rect_colour", {6, 6, 56, 40, kCyan, kCyan, 0}}});
    script("coloured_outline", {{"draw_rounded_rect_colour_alias", {6, 6, 56, 40, kCyan, kCyan, 1}}});
    script("coloured_16_12", {{"draw_rounded_rect_colour_full_alias", {6, 6, 56, 40, 16, 12, kCyan, kCyan, 0}}});
    load();
    auto frameOf = [&](const char* name, double colour) {
        clearToBlack();
        setDrawColour(uint32_t(colour));
        run(name);
        return pixels();
    };
    const std::vector<uint8_t> plain = frameOf("plain", kCyan);
    EXPECT_EQ(plain, frameOf("radius_default", kCyan));
    EXPECT_NE(plain, frameOf("radius_16_12", kCyan));
    EXPECT_EQ(plain, frameOf("coloured", kWhite));
    EXPECT_EQ(frameOf("plain_outline", kCyan), frameOf("coloured_outline", kWhite));
    frameOf("coloured_16_12", kWhite);
    expectFilledScene("roundrect");
}

// The vertex forms: the draw colour or their own colour and alpha, with or
// without texture coordinates on the white texture.
TEST_F(DrawPrimitiveScripts, UserPrimitiveVertexForms) {
    const double white = graphicsState.whiteTexture;
    auto square = [](const char* builtin, double left, std::vector<double> tail) {
        std::vector<Call> calls;
        for (auto [x, y] : {std::pair{left, 8.0}, {left + 12, 8.0}, {left + 12, 20.0}, {left, 20.0}}) {
            std::vector<std::string> pushes{pushReal(x), pushReal(y)};
            for (double v : tail) pushes.push_back(pushReal(v));
            calls.emplace_back(builtin, pushes);
        }
        return calls;
    };
    auto primitive = [&](const std::string& name, std::vector<Call> open, std::vector<Call> vertices) {
        open.insert(open.end(), vertices.begin(), vertices.end());
        open.push_back(Call("draw_primitive_close"));
        script(name, open);
    };
    primitive("plain", {{"draw_primitive_open", {6}}}, square("draw_vertex", 2, {}));
    primitive("coloured", {{"draw_primitive_open", {6}}}, square("draw_vertex_colour", 16, {kGreen, 1}));
    primitive("half", {{"draw_primitive_open", {6}}}, square("draw_vertex_colour_alias", 30, {kGreen, 0.5}));
    primitive("textured", {{"draw_primitive_open_texture", {6, white}}}, square("draw_vertex_texture", 44, {0, 0}));
    primitive("textured_coloured", {{"draw_primitive_open_texture", {6, white}}},
              square("draw_vertex_texture_colour", 2, {1, 1, kBlue, 1}));
    load();
    setDrawColour(uint32_t(kRed));
    for (const char* name : {"plain", "coloured", "half", "textured"}) run(name);
    std::vector<uint8_t> frame = pixels();
    EXPECT_EQ(picture(frame).at(8, 14), 0xFFFF0000u);
    EXPECT_EQ(picture(frame).at(22, 14), 0xFF00FF00u);
    EXPECT_NEAR(int((picture(frame).at(36, 14) >> 8) & 0xFF), 127, 1);
    EXPECT_EQ(picture(frame).at(36, 14) & 0xFF00FFu, 0u);
    EXPECT_EQ(picture(frame).at(50, 14), 0xFFFF0000u);
    EXPECT_EQ(picture(frame).at(8, 30), kBlackPixel);
    clearToBlack();
    run("textured_coloured");
    frame = pixels();
    EXPECT_EQ(picture(frame).at(8, 14), 0xFF0000FFu);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
}

// Two members read their outline flag as a real above 0; the others through
// the boolean reader, for which 0.25 is off.
TEST_F(DrawPrimitiveScripts, AQuarterMeansOutlineForRoundedRectAndTriangleButNotRectangle) {
    const struct {
        const char* builtin;
        std::vector<double> shape;  // the arguments before the flag
        bool quarterIsOutline;
    } members[] = {{"draw_rounded_rect_full", {6, 6, 56, 40, 16, 12}, true},
                   {"draw_triangle", {6, 6, 56, 6, 6, 40}, true},
                   {"draw_rectangle", {6, 6, 56, 40}, false}};
    const double flags[] = {0.25, 1, 0};
    int n = 0;
    for (const auto& m : members)
        for (double flag : flags) {
            std::vector<std::string> pushes;
            for (double v : m.shape) pushes.push_back(pushReal(v));
            pushes.push_back(pushReal(flag));
            script("s" + std::to_string(n++), {Call(m.builtin, pushes)});
        }
    load();
    n = 0;
    for (const auto& m : members) {
        std::vector<uint8_t> frames[3];
        for (auto& frame : frames) {
            clearToBlack();
            run("s" + std::to_string(n++));
            frame = pixels();
        }
        EXPECT_NE(frames[1], frames[2]) << m.builtin << ": outline and filled differ";
        EXPECT_EQ(frames[0], m.quarterIsOutline ? frames[1] : frames[2]) << m.builtin << " with 0.25";
        EXPECT_EQ(picture(frames[2]).at(20, 14), kWhitePixel) << m.builtin << " filled";
        EXPECT_EQ(picture(frames[1]).at(20, 14), kBlackPixel) << m.builtin << " outlined";
    }
}

// Level bars with their back: from each side, the amount clamped to the full
// 100, the colour between empty, middle (halfway) and full.
TEST_F(DrawPrimitiveScripts, LevelBarsFillFromTheirSideInTheBlendedColour) {
    const double back = 0x404040;
    script("bars", {{"draw_level_bar", {4, 4, 28, 10, 25, back, kRed, kGreen, 0, 1, 0}},
                    {"draw_level_bar", {34, 4, 58, 10, 75, back, kRed, kGreen, 1, 1, 0}},
                    {"draw_level_bar", {4, 16, 28, 44, 50, back, kRed, kGreen, 2, 1, 0}},
                    {"draw_level_bar", {34, 16, 58, 44, 150, back, kRed, kGreen, 3, 1, 0}}});
    load();
    run("bars");
    expectFilledScene("prim_bars");
}

// ---------------------------------------------------------------- clears and the write mask

TEST_F(DrawPrimitiveScripts, ClearsAndTheChannelWriteMask) {
    script("clear_transparent", {{"draw_clear_with_alpha", {kBlue, 0}}});
    script("clear_opaque", {{"draw_clear", {kGreen}}});
    script("clear_half", {{"draw_clear_with_alpha", {kRed, 0.5}}});
    script("mask_red_alpha", {{"draw_set_channel_write_mask", {1, 0, 0, 1}}, {"draw_rectangle", {0, 0, 63, 47, 0}}});
    script("mask_all", {{"draw_set_channel_write_mask_alias", {1, 1, 1, 1}}});
    load();
    const struct {
        const char* name;
        uint32_t pixel;
    } clears[] = {{"clear_transparent", 0x000000FFu}, {"clear_opaque", 0xFF00FF00u}, {"clear_half", 0x7FFF0000u}};
    for (const auto& c : clears) {
        run(c.name);
        const std::vector<uint8_t> frame = pixels();
        EXPECT_EQ(picture(frame).at(0, 0), c.pixel) << c.name << std::hex << " reads " << picture(frame).at(0, 0);
        EXPECT_EQ(picture(frame).at(63, 47), c.pixel) << c.name;
    }

    // Onto a transparent blue target, white through the mask (red, alpha).
    run("clear_transparent");
    run("mask_red_alpha");
    const std::vector<uint8_t> masked = pixels();
    EXPECT_EQ(picture(masked).at(30, 20), 0xFFFF00FFu) << std::hex << picture(masked).at(30, 20);
    run("mask_all");
}

// ---------------------------------------------------------------- paths

TEST_F(DrawPrimitiveScripts, PathsDrawFromThePositionOrAtTheirOwnPoints) {
    script("paths", {{"draw_path", {0, 10, 6, 0}}, {"draw_path", {1, 99, 99, 1}}});
    script("missing", {{"draw_path", {7, 10, 6, 0}}});
    load();
    // Loading resets the path table; these are made at run time after it.
    Path& relative = *getPath(addPath());
    relative.setClosed(false);
    for (auto [x, y] : {std::pair{5.0f, 5.0f}, {45.0f, 5.0f}, {45.0f, 25.0f}}) relative.addPoint(x, y, 100);
    Path& absolute = *getPath(addPath());
    absolute.setClosed(false);
    for (auto [x, y] : {std::pair{8.0f, 36.0f}, {56.0f, 36.0f}, {56.0f, 44.0f}}) absolute.addPoint(x, y, 100);
    run("paths");
    expectLineScene("prim_path");
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());

    // A path that does not exist: one error the player may ignore, nothing drawn.
    clearToBlack();
    errorDialogsOff = false;
    (void)platform::takeErrorDialogShowings();
    platform::queueErrorDialogAnswer(platform::ErrorDialogButton::Ignore);
    run("missing");
    const std::vector<platform::ErrorDialogShowing> shown = platform::takeErrorDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].canIgnore);
    EXPECT_NE(shown[0].text.find("path that does not exist"), std::string::npos) << shown[0].text;
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    const std::vector<uint8_t> frame = pixels();
    const BgraPicture p = picture(frame);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ASSERT_EQ(p.at(x, y), kBlackPixel) << x << "," << y;
}

// ---------------------------------------------------------------- the user primitive

// 1005 points, one a pixel: the first 1001 are drawn, the rest dropped.
TEST_F(DrawPrimitiveScripts, AUserPrimitiveKeepsItsFirst1001Vertices) {
    std::vector<Call> calls{{"draw_primitive_open", {1}}};
    for (int i = 0; i < 1005; ++i) calls.push_back({"draw_vertex", {i % 50 + 0.5, i / 50 + 0.5}});
    calls.push_back(Call("draw_primitive_close"));
    script("points", calls);
    load();
    run("points");
    const std::vector<uint8_t> frame = pixels();
    const BgraPicture p = picture(frame);
    int lit = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) lit += p.at(x, y) != kBlackPixel;
    EXPECT_EQ(lit, kUserPrimitiveCapacity);
    EXPECT_EQ(p.at(1000 % 50, 1000 / 50), kWhitePixel) << "vertex 1001";
    EXPECT_EQ(p.at(1001 % 50, 1001 / 50), kBlackPixel) << "vertex 1002";
    EXPECT_EQ(p.at(1004 % 50, 1004 / 50), kBlackPixel) << "vertex 1005";
}

// Only a texture id, -1 or a registered page entry's handle names a texture.
// Anything else, a fabricated address above all, is the invalid-handle error
// and leaves the primitive without a texture; nothing is read through it.
TEST_F(DrawPrimitiveScripts, OpeningATexturedPrimitiveTakesOnlyCheckedHandles) {
    const int32_t white = graphicsState.whiteTexture;
    ASSERT_TRUE(textureExists(white));
    const double big = std::ldexp(1.0, 40);
    const struct {
        const char* name;
        std::string handle;
        bool valid;
        int32_t texture;  // the primitive's texture after the call
    } cases[] = {
        {"fabricated_address", pushPointer(big), false, -1},
        {"address_with_a_texture_id_below", pushPointer(big + white), false, -1},
        {"real_beyond_32_bits", pushReal(big), false, -1},
        {"unknown_id", pushReal(500), false, -1},
        {"unknown_page_handle", pushReal(double(kPageHandleTag | 12345)), false, -1},
        {"no_texture", pushReal(-1), true, -1},
        {"texture_id", pushReal(white), true, white},
        {"texture_id_as_pointer", pushPointer(white), true, white},
    };
    for (const auto& c : cases) script(c.name, {Call("draw_primitive_open_texture", {pushReal(4), c.handle})});
    load();
    for (const auto& c : cases) {
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        userPrimitive.texture = 77;
        run(c.name);
        if (c.valid) {
            EXPECT_TRUE(ErrorCapture::exitCodes().empty()) << c.name << ": " << ErrorCapture::lastReport();
        } else {
            EXPECT_EQ(ErrorCapture::exitCodes(), std::vector<int>{1}) << c.name;
            EXPECT_NE(ErrorCapture::lastReport().find("invalid texture handle"), std::string::npos)
                << c.name << ": " << ErrorCapture::lastReport();
        }
        EXPECT_EQ(userPrimitive.texture, c.texture) << c.name;
        EXPECT_EQ(userPrimitive.entry, nullptr) << c.name;
    }
}

// ---------------------------------------------------------------- render states

TEST_F(DrawPrimitiveScripts, StateMembersTakeTheirArgumentsInOrder) {
    script("blend_full", {{"draw_set_blending_full", {2, 5}}});
    script("blend_add", {{"draw_set_blending", {1}}});
    script("test_on", {{"draw_set_alpha_test", {1}}, Call("draw_get_alpha_test")});
    script("test_off", {{"draw_set_alpha_test", {0}}, Call("draw_get_alpha_test")});
    script("threshold", {{"draw_set_alpha_test_threshold", {200}}, Call("draw_get_alpha_test_threshold")});
    script("threshold_negative", {{"draw_set_alpha_test_threshold", {-1}}, Call("draw_get_alpha_test_threshold")});
    script("mask", {{"draw_set_channel_write_mask", {0, 1, 0, 1}}});
    load();
    run("blend_full");
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateSourceBlend), 2u);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDestinationBlend), 5u);
    run("blend_add");
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateSourceBlend), 5u);
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateDestinationBlend), 2u);
    EXPECT_EQ(run("test_on"), 1);
    EXPECT_EQ(run("test_off"), 0);
    EXPECT_EQ(run("threshold"), 200);
    EXPECT_EQ(run("threshold_negative"), 4294967295.0) << "read back unsigned";
    run("mask");
    EXPECT_EQ(renderStateCache.getRenderState(kRenderStateColourWriteMask), 2u | 8u);
}

}  // namespace
