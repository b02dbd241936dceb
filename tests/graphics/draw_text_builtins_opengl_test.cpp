// The text members of the draw family drawing on a real OpenGL context (Mesa
// on the offscreen driver) with a builder-made page font: values drawn as
// their text form against Pillow pasting the glyphs, the alignments moving the
// drawn box by the measured size, and every drawing variant passing its
// arguments on in the table's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "data/font.h"
#include "data/sprite_table.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/draw3d/transforms.h"
#include "graphics/textures/font_graphics_hooks.h"
#include "graphics/textures/sprite_graphics_hooks.h"
#include "graphics/textures/texture_table.h"
#include "host/startup.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"

namespace {

// Window, view and Pillow canvas share this size, so one view unit is one pixel and two frames can
// be compared byte for byte.
constexpr int kWidth = 64, kHeight = 48;
constexpr int kSheetWidth = 24, kSheetHeight = 8;

// Opaque texels, every one lit, so a drawn glyph's box is its whole rectangle.
std::vector<uint8_t> sheetRgba() {
    std::vector<uint8_t> rgba;
    // The sums stay inside a byte: red runs from 60 to 244, green from 240 down to 100, and blue
    // reaches at most 80 + 23 * 7 = 241. Red changes with the column and green with the row, so a
    // glyph sampled one texel off gives other colours.
    for (int y = 0; y < kSheetHeight; ++y)
        for (int x = 0; x < kSheetWidth; ++x)
            rgba.insert(rgba.end(), {uint8_t(60 + x * 8), uint8_t(240 - y * 20), uint8_t(80 + (x ^ y) * 7), 255});
    return rgba;
}

// Glyph rectangles on the sheet (x, width) and advances.
struct GlyphPlace {
    char code;
    int x, width, shift;
};
// The rectangles touch without overlapping: '5' covers columns 6 to 10 and 'A' starts at 11. The
// advance is wider than the rectangle, by two columns for 'B' and by one for the others, so an
// advance mistaken for a width shows.
const GlyphPlace kGlyphs[] = {{'.', 0, 2, 3}, {'0', 2, 4, 5}, {'5', 6, 5, 6}, {'A', 11, 5, 6}, {'B', 16, 6, 8}};

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/playform_text_builtins_" + name + "_" + std::to_string(getpid());
}

class OpenGlTextBuiltins : public testing::Test {
protected:
    // The window is opened once for the suite, so the tests share one device, and global state
    // that a test changes has to be put back in TearDown().
    static void SetUpTestSuite() { openTestDevice(window, "text built-ins", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        // After a fatal failure in SetUp(), or in loadFont() called from it, gtest skips the test
        // body but still calls TearDown().
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin(registerAllBuiltins);
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installFontGraphicsHooks();
        textDrawState = TextDrawState{};
        loadFont();
        beginRenderFrame();
        // An identity world matrix and a view as large as the window put the texels onto whole
        // pixels; with interpolation off they keep their own colours, as the exact comparison with
        // Pillow needs.
        setTransform(int32_t(TransformKind::World), identityMatrix4());
        setView2D(0, 0, kWidth, kHeight, 0);
        setTextureInterpolation(false);
        clear();
    }
    void TearDown() override {
        endPixelTestFrame();
        textDrawState = TextDrawState{};
        resetFontTable();
        scope.end();
        destroyAllTextures();
        clearPageEntryRegistry();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        fontHooks = FontHooks{};
    }
    static void clear() {
        // Vertices still waiting in the batch go out before the clear; flushed later, they would
        // land on the fresh picture.
        flushBatch();
        // Opaque black is the background that litBox() counts as unlit. White and full alpha then
        // leave the sheet's colours unchanged.
        clearRenderTargets(0xFF000000u, 1, 0, 7);
        setDrawAlpha(1.0);
        setDrawColour(0xFFFFFF);
    }
    static std::vector<uint8_t> frame() {
        // Glyphs may still sit in the batch, and the read would miss them. A failed read is
        // reported, and the zero-filled buffer still has the full size that the callers index.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    // Left, top, right and bottom (exclusive) of the lit pixels; all 0 when none.
    static std::vector<int> litBox(const std::vector<uint8_t>& pixels) {
        // The box starts inside out, so the first lit pixel sets all four edges: one at (4, 6)
        // alone gives 4, 6, 5, 7.
        int left = kWidth, top = kHeight, right = 0, bottom = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = &pixels[(size_t(y) * kWidth + size_t(x)) * 4];
                if (p[0] | p[1] | p[2]) {
                    left = std::min(left, x), top = std::min(top, y);
                    right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
                }
            }
        return right ? std::vector<int>{left, top, right, bottom} : std::vector<int>{0, 0, 0, 0};
    }
    void loadFont() {
        const std::string png = tempPath("sheet") + ".png";
        std::string output;
        ASSERT_EQ(savePngWithPillow(sheetRgba(), kSheetWidth, kSheetHeight, png, output), 0) << output;
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = 1;
        FontDeclaration f;
        f.name = "digits";
        f.face = "Digits";
        // The space has an advance of 3 and no rectangle: it moves the next glyph and gives a line
        // a place to break.
        f.glyphs.push_back({' ', 0, 0, 0, 0, 3, 0});
        for (const GlyphPlace& g : kGlyphs)
            f.glyphs.push_back({uint16_t(g.code), int16_t(g.x), 0, int16_t(g.width), kSheetHeight, int16_t(g.shift), 0});
        f.first = 32;
        f.last = 66;
        f.sheet = png;
        game.fonts.push_back(f);
        GameFiles files = buildGameFiles(game);
        // The sheet is needed just for the build. It is removed before the assertions, so a failed
        // build leaves no file behind.
        std::remove(png.c_str());
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "text_builtins.data")) << scope.loadError;
        font = findFontByName("digits");
        ASSERT_GE(font, 0);
    }

    // The row is filled with copies, so the caller keeps its arguments and can pass them again:
    // the alignment test uses one string for eleven calls and releases it once. The result belongs
    // to the caller.
    Value call(const std::string& name, const std::vector<Value>& arguments) {
        ArgumentRow row;
        for (const Value& v : arguments) {
            Value copy;
            copyValue(copy, v);
            row.add(copy);
        }
        return callByName(name, row);
    }
    void run(const std::string& name, const std::vector<Value>& arguments) { call(name, arguments).release(); }
    static Value text(const char* s) {
        Value v;
        v.setRaw(ValueKind::Undefined);
        v.initString(s);
        return v;
    }

    BuiltGameScope scope;
    int32_t font = -1;
    static void* window;
};
void* OpenGlTextBuiltins::window = nullptr;

// The value's text form, as the virtual machine writes it, pasted glyph by
// glyph: the real 5 is "5", not "5.0" or "5.00" (the font has '.' and '0').
TEST_F(OpenGlTextBuiltins, ValuesAreDrawnAsTheirTextForm) {
    run("draw_set_font", {Value::makeReal(font)});
    // Drawing starts at (4, 6). '5' and 'A' both advance by 6, so a second glyph goes to x = 10;
    // '#' begins a new line at x = 4, 8 rows lower at y = 14.
    struct Case {
        const char* what;
        Value value;
        const char* pasted;  // Pillow steps: glyphs g['5'] ... at their places
    } cases[] = {
        {"real 5", Value::makeReal(5), "canvas.alpha_composite(g['5'], (4, 6))\n"},
        {"64-bit 50", Value::makeInt64(50),
         "canvas.alpha_composite(g['5'], (4, 6))\ncanvas.alpha_composite(g['0'], (10, 6))\n"},
        {"text on two lines", text("AB#5"),
         "canvas.alpha_composite(g['A'], (4, 6))\ncanvas.alpha_composite(g['B'], (10, 6))\n"
         "canvas.alpha_composite(g['5'], (4, 14))\n"},
    };
    std::string glyphs = "g = {}\n";
    for (const GlyphPlace& g : kGlyphs)
        glyphs += "g['" + std::string(1, g.code) + "'] = im.crop((" + std::to_string(g.x) + ", 0, " +
                  std::to_string(g.x + g.width) + ", " + std::to_string(kSheetHeight) + "))\n";
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        run("draw_text", {Value::makeReal(4), Value::makeReal(6), c.value});
        const std::vector<uint8_t> got = frame();
        const std::vector<uint8_t> want = pillowFrame("text_builtins", sheetRgba(), kSheetWidth, kSheetHeight, "RGBA",
                                                      kWidth, kHeight, glyphs + c.pasted);
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        // Colour channels are compared and alpha is not. The break counts a pixel once, however
        // many channels differ, and the search ends after five, so a shifted glyph does not flood
        // the report.
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            for (int k = 0; k < 3; ++k)
                if (got[i + k] != want[i + k]) {
                    ++wrong;
                    ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ")";
                    break;
                }
        c.value.release();
    }
}

// Centre and right, middle and bottom move the box by half and all of the
// measured width and height.
TEST_F(OpenGlTextBuiltins, AlignmentsMoveTheBoxByTheMeasuredSize) {
    run("draw_set_font", {Value::makeReal(font)});
    Value two = text("AB#BA");
    Value width = call("draw_text_block_width", {two}), height = call("draw_text_block_height", {two});
    ASSERT_TRUE(width.is(ValueKind::Real) && height.is(ValueKind::Real));
    // Either line adds the advances 6 and 8 to 14, and two lines of 8 rows make 16. As the lines
    // are equally wide, an alignment moves both by the same distance.
    EXPECT_EQ(width.real, 14);
    EXPECT_EQ(height.real, 16);
    // The box stays inside the 64 x 48 window at all nine alignments: it ends at x = 43, y = 40
    // when left and top aligned, and starts at x = 16, y = 8 when right and bottom aligned.
    // Clipping would falsify its edges.
    const int x = 30, y = 24;
    std::vector<int> leftTop;  // the box drawn left and top aligned
    for (int h = 0; h < 3; ++h)
        for (int v = 0; v < 3; ++v) {
            SCOPED_TRACE(testing::Message() << "alignment " << h << ", " << v);
            clear();
            run("draw_set_horizontal_alignment", {Value::makeReal(h)});
            run("draw_set_vertical_alignment", {Value::makeReal(v)});
            run("draw_text", {Value::makeReal(x), Value::makeReal(y), two});
            const std::vector<int> box = litBox(frame());
            if (h == 0 && v == 0) {
                // "BA" is the wider line; its last glyph ends one column before the advance.
                ASSERT_EQ(box, (std::vector<int>{x, y, x + 13, y + 16}));
                leftTop = box;
                continue;
            }
            // dx is 0, 7 or 14 and dy is 0, 8 or 16; both sizes are even, so halving loses
            // nothing.
            const int dx = int(width.real) * h / 2, dy = int(height.real) * v / 2;
            EXPECT_EQ(box, (std::vector<int>{leftTop[0] - dx, leftTop[1] - dy, leftTop[2] - dx, leftTop[3] - dy}));
        }
    two.release();
}

// Each variant against the text module called with the arguments in the
// order the table gives; every argument has a value of its own, so a swap shows.
TEST_F(OpenGlTextBuiltins, EveryVariantPassesItsArgumentsInOrder) {
    run("draw_set_font", {Value::makeReal(font)});
    using V = std::vector<Value>;
    auto R = [](double d) { return Value::makeReal(d); };
    const int32_t c1 = 0x0000FF, c2 = 0x00FF00, c3 = 0xFF0000, c4 = 0x00FFFF;
    // The advances add up to 6 + 8 + 3 + 6 + 6 = 29, more than the width of 13 that the full
    // variants pass, so the text breaks at the space and the line distance of 11 shows as well.
    const char* s = "AB 5A";
    struct Case {
        const char* member;
        V arguments;
        // A member whose arguments hold no line distance and width is compared with a direct call
        // that passes -1 for both.
        std::function<void()> direct;
    } cases[] = {
        {"draw_text_full", V{R(5), R(3), text(s), R(11), R(13)}, [&] { drawText(5, 3, s, 11, 13); }},
        {"draw_text_transformed", V{R(30), R(20), text(s), R(2), R(1), R(90)},
         [&] { drawTextTransformed(30, 20, s, -1, -1, 2, 1, 90); }},
        {"draw_text_full_transformed", V{R(20), R(6), text(s), R(11), R(13), R(1), R(2), R(30)},
         [&] { drawTextTransformed(20, 6, s, 11, 13, 1, 2, 30); }},
        {"draw_text_colour", V{R(4), R(4), text(s), R(c1), R(c2), R(c3), R(c4), R(0.5)},
         [&] { drawTextColoured(4, 4, s, -1, -1, c1, c2, c3, c4, 0.5f); }},
        {"draw_text_colour_alias", V{R(4), R(4), text(s), R(c1), R(c2), R(c3), R(c4), R(0.75)},
         [&] { drawTextColoured(4, 4, s, -1, -1, c1, c2, c3, c4, 0.75f); }},
        {"draw_text_transformed_colour", V{R(30), R(20), text(s), R(1), R(2), R(45), R(c1), R(c2), R(c3), R(c4), R(0.5)},
         [&] { drawTextTransformedColoured(30, 20, s, -1, -1, 1, 2, 45, c1, c2, c3, c4, 0.5f); }},
        {"draw_text_full_colour", V{R(5), R(3), text(s), R(11), R(13), R(c1), R(c2), R(c3), R(c4), R(0.5)},
         [&] { drawTextColoured(5, 3, s, 11, 13, c1, c2, c3, c4, 0.5f); }},
        {"draw_text_full_transformed_colour",
         V{R(20), R(6), text(s), R(11), R(13), R(2), R(1), R(-30), R(c1), R(c2), R(c3), R(c4), R(0.5)},
         [&] { drawTextTransformedColoured(20, 6, s, 11, 13, 2, 1, -30, c1, c2, c3, c4, 0.5f); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.member);
        clear();
        // The direct call goes first and its frame is the expected one. The clear() after it also
        // resets colour and alpha, so a value it set does not carry over to the built-in.
        c.direct();
        const std::vector<uint8_t> want = frame();
        // Two empty frames would be equal too, so the expected one must have a lit pixel.
        EXPECT_GT(litBox(want)[2], 0) << "something is drawn";
        clear();
        run(c.member, c.arguments);
        EXPECT_TRUE(frame() == want);
        for (Value& v : c.arguments) v.release();
    }
}

}  // namespace
