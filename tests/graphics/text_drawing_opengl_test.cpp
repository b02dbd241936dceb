// Text drawn on a real OpenGL context (Mesa on the offscreen driver): a
// builder-made page font against Pillow pasting the same glyph rectangles, a
// line turned by a quarter, and a TrueType line against FreeType's bitmaps
// read with freetype-py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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
#include "tests/support/built_game_scope.h"
#include "tests/support/opengl_test_device.h"
#include "tests/support/pillow_frame.h"
#include "tests/support/pixel_test_frame.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "vm/loaded_code.h"

namespace {

constexpr int kWidth = 48, kHeight = 40;
constexpr int kSheetWidth = 16, kSheetHeight = 8;
// The unescaped # breaks the line and the escaped one is a literal character, so this text reads
// as the two lines "AB" and "C#A".
const char* const kConstant = "AB#C\\#A";
const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The glyph sheet: opaque coloured texels with a transparent pattern cut in.
std::vector<uint8_t> sheetRgba() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < kSheetHeight; ++y)
        for (int x = 0; x < kSheetWidth; ++x) {
            // In the top row this clears x = 0, 7 and 14. Clear texels keep their colour and lose
            // only their alpha, so drawing that ignored alpha would show up in the comparison.
            const bool clear = (x * 3 + y * 5) % 7 == 0;
            rgba.insert(rgba.end(), {uint8_t(40 + x * 13), uint8_t(230 - y * 25), uint8_t(90 + (x ^ y) * 9),
                                     uint8_t(clear ? 0 : 255)});
        }
    return rgba;
}

std::string tempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps test processes running at the same time from overwriting each other's
    // files.
    return std::string(dir ? dir : "/tmp") + "/playform_text_" + name + "_" + std::to_string(getpid());
}

// Opens the path exactly as given, and leaves the buffer untouched when the file cannot be opened.
bool readAbsolute(const char* path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

class OpenGlText : public testing::Test {
protected:
    // The window and device are opened once for the whole suite, so each test has to clean up its
    // own fonts, textures and hooks.
    static void SetUpTestSuite() { openTestDevice(window, "text test", kWidth, kHeight); }
    static void TearDownTestSuite() { closeTestDevice(window); }
    void SetUp() override {
        ASSERT_NE(renderDevice.device, nullptr);
        scope.begin();
        // The copy is taken before the hooks are replaced below, so that TearDown can put the
        // earlier ones back.
        savedFontHooks = fontHooks;
        installTextureTableHooks();
        installSpriteGraphicsHooks();
        installFontGraphicsHooks();
        fontHooks.readFile = readAbsolute;
        textDrawState = TextDrawState{};
        beginPixelTestFrame(kWidth, kHeight);
        setDrawColour(0xFFFFFF);
    }
    // The hooks are restored last, so the steps that drop fonts, game data and textures still run
    // with the ones SetUp installed.
    void TearDown() override {
        endPixelTestFrame();
        textDrawState = TextDrawState{};
        resetFontTable();
        scope.end();
        destroyAllTextures();
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        fontHooks = savedFontHooks;
    }
    static std::vector<uint8_t> frame() {
        // Glyphs wait in the batch until it is flushed; without this the read would miss them.
        flushBatch();
        std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
        EXPECT_TRUE(readBackBufferPixels(0, 0, kWidth, kHeight, pixels.data()));
        return pixels;
    }
    // Differences of more than the tolerance per channel, the first few reported.
    static void expectFrame(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance) {
        // A size mismatch has to end the check here, since the loop below indexes both buffers by
        // the size of the first.
        ASSERT_EQ(want.size(), got.size()) << "python3 with Pillow is needed";
        int wrong = 0;
        // Steps one pixel of four bytes at a time and stops after five wrong pixels. Only the
        // three colour bytes are compared, not alpha.
        for (size_t i = 0; i < got.size() && wrong < 5; i += 4)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(got[i + c]) - int(want[i + c])) > tolerance) {
                    ++wrong;
                    // The bytes lie in the order blue, green, red, so they are printed from index
                    // 2 down to 0 to read as red, green, blue.
                    ADD_FAILURE() << "pixel (" << (i / 4) % kWidth << ", " << (i / 4) / kWidth << ") drawn "
                                  << int(got[i + 2]) << "," << int(got[i + 1]) << "," << int(got[i])
                                  << " expected " << int(want[i + 2]) << "," << int(want[i + 1]) << ","
                                  << int(want[i]);
                    break;
                }
    }
    // Builds and loads a game whose one font draws from the sheet; the font's id.
    int32_t loadPageFont() {
        const std::string png = tempPath("sheet") + ".png";
        std::string output;
        EXPECT_EQ(savePngWithPillow(sheetRgba(), kSheetWidth, kSheetHeight, png, output), 0) << output;
        GameDescription game;
        game.writeDebugFile = false;
        game.general.modeField = 1;
        FontDeclaration f;
        f.name = "sheet";
        f.face = "Sheet";
        // code, x, y, width, height, shift, offset
        f.glyphs = {{' ', 0, 0, 0, 0, 3, 0}, {'A', 0, 0, 5, 8, 6, 0}, {'B', 5, 0, 6, 8, 7, 1}, {'C', 11, 0, 4, 8, 4, -1}};
        // The range 32 to 67 runs from the space to 'C'. It includes '#', code 35, for which the
        // font has no glyph.
        f.first = 32;
        f.last = 67;
        f.sheet = png;
        game.fonts.push_back(f);
        // The only string, so the tests find it at index 0.
        game.strings = {kConstant};
        GameFiles files = buildGameFiles(game);
        // The sheet is needed only while the game is being built, so it can go before the result
        // is checked.
        std::remove(png.c_str());
        EXPECT_TRUE(files.ok()) << files.error;
        EXPECT_TRUE(scope.loadBytes(files.dataFile, "text.data")) << scope.loadError;
        return findFontByName("sheet");
    }

    BuiltGameScope scope;
    FontHooks savedFontHooks;
    static void* window;
};
void* OpenGlText::window = nullptr;

TEST_F(OpenGlText, PageFontLinesMatchPillowPastingTheGlyphs) {
    const int32_t id = loadPageFont();
    ASSERT_GE(id, 0);
    setDrawFont(id);
    ASSERT_EQ(textDrawState.currentFont, id);
    // The pen starts at 4. A lands at 4, B at 4 + 6 + 1 = 11, and C after the space at 4 + 6 + 7 +
    // 3 - 1 = 19. The second line begins 8 pixels lower, with C at 4 - 1 = 3 and A at 4 + 4 = 8.
    drawText(4, 6, "AB C#CA", -1, -1);
    const std::vector<uint8_t> want = pillowFrame(
        "text", sheetRgba(), kSheetWidth, kSheetHeight, "RGBA", kWidth, kHeight,
        "A, B, C = im.crop((0, 0, 5, 8)), im.crop((5, 0, 11, 8)), im.crop((11, 0, 15, 8))\n"
        "for glyph, at in ((A, (4, 6)), (B, (11, 6)), (C, (19, 6)), (C, (3, 14)), (A, (8, 14))):\n"
        "    canvas.alpha_composite(glyph, at)\n");
    // No difference is allowed: the glyphs are unscaled and sit on whole pixels, so each texel
    // covers exactly one pixel.
    expectFrame(frame(), want, 0);
}

TEST_F(OpenGlText, ADataFileConstantStaysAsItWasAfterDrawing) {
    setDrawFont(loadPageFont());
    // This points at the loaded game's own text, so splitting it into lines must not write into
    // it.
    const char* constant = stringConstantText(0);
    ASSERT_NE(constant, nullptr);
    ASSERT_STREQ(constant, kConstant);
    drawText(4, 6, constant, -1, -1);
    EXPECT_STREQ(constant, kConstant);
    EXPECT_EQ(textWidth(constant, -1, -1), 13);  // "AB" 6 + 7; "C#A" 4 + 6, the font has no #
    // Two lines of 8 pixels each.
    EXPECT_EQ(textHeight(constant, -1, -1), 16);
}

TEST_F(OpenGlText, ALineTurnedByAQuarterLandsOnItsTransformedCorners) {
    const int32_t id = loadPageFont();
    ASSERT_GE(id, 0);
    setDrawFont(id);
    // Counter-clockwise about (20, 30): the line runs up the screen from there.
    drawTextTransformed(20, 30, "AB", -1, -1, 1, 1, 90);
    // Pillow lays the line out upright first: A at 0 and B at 6 + 1 = 7, ending at 13. Turned, it
    // is 8 wide and 13 high, and with its bottom at y = 30 its top lies at 30 - 13 = 17.
    const std::vector<uint8_t> want = pillowFrame(
        "text_turned", sheetRgba(), kSheetWidth, kSheetHeight, "RGBA", kWidth, kHeight,
        "line = Image.new('RGBA', (13, 8), (0, 0, 0, 0))\n"
        "line.alpha_composite(im.crop((0, 0, 5, 8)), (0, 0))\n"
        "line.alpha_composite(im.crop((5, 0, 11, 8)), (7, 0))\n"
        "canvas.alpha_composite(line.transpose(Image.ROTATE_90), (20, 30 - 13))\n");
    expectFrame(frame(), want, 0);
}

TEST_F(OpenGlText, TrueTypeGlyphPixelsMatchFreeTypesBitmaps) {
    const int32_t size = 16;
    const int32_t id = addFontFromFile(kSans.c_str(), size, false, false, 32, 127);
    ASSERT_TRUE(getFont(id) && getFont(id)->isTrueType());
    setDrawFont(id);
    const int x = 3, y = 5;
    drawText(float(x), float(y), "Ag&", -1, -1);
    const std::vector<uint8_t> got = frame();

    std::string output;
    // The codes 65, 103 and 38 are 'A', 'g' and '&', the text drawn above. Error output is merged
    // in, so a failing script explains itself in the message.
    ASSERT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/data/font_reference.py " + kSans + " " +
                             std::to_string(size) + " 65 103 38 2>&1",
                         output),
              0)
        << output;
    std::istringstream in(output);
    std::string word;
    // These are read to bring the stream to the first glyph's record.
    int32_t spacing, maxAdvance, ascender;
    in >> word >> spacing >> maxAdvance >> ascender;
    std::vector<uint8_t> want(size_t(kWidth) * kHeight * 4, 0);
    for (size_t i = 3; i < want.size(); i += 4) want[i] = 255;
    int pen = x, covered = 0;
    for (int k = 0; k < 3; ++k) {
        int code, advance, offset, height, top, w, rows, pitch;
        double hmtx;
        std::string hex;
        in >> code >> advance >> offset >> height >> hmtx >> top >> w >> rows >> pitch >> hex;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < w; ++c) {
                // Each coverage byte takes two hex digits, and rows start pitch bytes apart, which
                // can be more than the glyph's width.
                const size_t at = size_t(r * pitch + c) * 2;
                const int alpha = hex == "-" ? 0 : std::stoi(hex.substr(at, 2), nullptr, 16);
                const int px = pen + offset + c, py = y + top + r;
                // Guards the write below, which would run past the buffer if a glyph left the
                // frame.
                ASSERT_TRUE(px >= 0 && px < kWidth && py >= 0 && py < kHeight);
                uint8_t* p = &want[(size_t(py) * kWidth + size_t(px)) * 4];
                // White text over black turns coverage directly into grey, so the alpha is the
                // expected value of all three colour channels.
                p[0] = p[1] = p[2] = uint8_t(alpha);
                covered += alpha > 0;
            }
        pen += advance;
    }
    // An empty reference would match an empty frame, so some visible pixels are required before
    // comparing.
    ASSERT_GT(covered, 20);
    // One step per channel is allowed for rounding when the device blends partial coverage.
    expectFrame(got, want, 1);
}

}  // namespace
