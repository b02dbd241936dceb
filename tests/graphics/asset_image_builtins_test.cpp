// The background and font rows of the asset built-ins called through the
// registry on the background table's own image hooks: the missing-asset
// answers, colour and gradient backgrounds against a Python evaluation, alpha
// from another background as numpy's min of the mean, a saved background read
// back by Pillow, every argument layout by count, and the font rows' errors
// in their order.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "data/background.h"
#include "data/font.h"
#include "data/sprite_table.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/background_graphics_hooks.h"
#include "host/asset_builtins.h"
#include "tests/support/asset_row_calls.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"

namespace {

// Tests start from empty background, font and sprite tables and a newly filled registry, call rows
// by name through real() and text(), and check the answers together with the stored pixels and the
// caught reports. The tables, hooks, directories and one environment variable are shared by the
// whole process, so SetUp and TearDown must bracket every change to them. Slots are handed out in
// order from 0, so a call added in the middle of a test shifts the indices expected after it.
// Reference pixels come from Python run as a separate process, which makes numpy and Pillow needed
// at run time.
class ImageRows : public testing::Test, protected AssetRowCalls {
protected:
    ErrorCapture capture;
    // Copies of the global hook tables, taken before SetUp changes them so that TearDown can put
    // them back for other tests in the same process.
    BackgroundImageHooks savedImages;
    SpriteGraphicsHooks savedGraphics;
    std::string dir;

    void SetUp() override {
        catchReports();
        savedImages = backgroundImageHooks;
        savedGraphics = spriteGraphicsHooks;
        installBackgroundGraphicsHooks();
        // Start from an empty hook table and fill in two entries, so sprite images are deleted and
        // measured as plain memory with no render device behind them.
        spriteGraphicsHooks = SpriteGraphicsHooks{};
        spriteGraphicsHooks.deleteImage = [](PixelImage* image) { delete image; };
        spriteGraphicsHooks.imageSize = [](const PixelImage* image, int32_t* w, int32_t* h) {
            *w = image->width();
            *h = image->height();
            return true;
        };
        // mkdtemp overwrites the six X characters in place, so the string must end with them; dir
        // holds the real path afterwards.
        dir = testing::TempDir() + "image-rows-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        // Saved files land under this folder: together with the game name below, a save to "a.png"
        // goes to dir/xdg/playform/image rows/a.png. Files to be loaded are looked up in dir
        // itself.
        setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
        setSaveAreaGameName("image rows");
        setDataFileDirectory(dir);
        resetBackgroundTable();
        resetFontTable();
        resetSprites();
        freeBuiltinRegistry();
        registerAssetBuiltins();
    }
    void TearDown() override {
        freeBuiltinRegistry();
        // The tables are emptied while the test's hooks are still installed, so a release that
        // goes through a hook meets the same set the images were made under. The saved hooks go
        // back afterwards.
        shutdownBackgrounds();
        resetFontTable();
        resetSprites();
        setDataFileDirectory("");
        unsetenv("XDG_DATA_HOME");
        backgroundImageHooks = savedImages;
        spriteGraphicsHooks = savedGraphics;
        std::filesystem::remove_all(dir);
    }

    // Gives an empty list for a missing background and for one without an image. Otherwise it
    // copies the pixels row by row, so a result taken before a call can be compared with one taken
    // after it.
    static std::vector<uint32_t> pixelsOf(int32_t index) {
        const Background* b = getBackground(index);
        if (!b || !b->image) return {};
        return {b->image->pixels(), b->image->pixels() + size_t(b->image->width()) * size_t(b->image->height())};
    }
    // Writes the same form as Python's '%08x' joined by spaces: lower case, padded with zeros, no
    // space at either end.
    static std::string hexWords(const std::vector<uint32_t>& pixels) {
        std::string text;
        // Exactly enough for one space, eight hex digits and the closing zero.
        char word[10];
        for (uint32_t p : pixels) {
            std::snprintf(word, sizeof word, "%s%08x", text.empty() ? "" : " ", p);
            text += word;
        }
        return text;
    }
    // Lines printed by a Python program given on standard input.
    std::vector<std::string> python(const std::string& program) {
        std::string out;
        // A failing program only marks the test as failed and carries on, so callers check the
        // number of lines before they index into them.
        EXPECT_EQ(runProcessWithInput("/usr/bin/python3 -", program, dir + "/reference.py", out), 0) << out;
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(ImageRows, MissingBackgroundsAndFontsGiveTheTablesAnswers) {
    const struct {
        const char* name;
        double answer;
    } cases[] = {
        {"background_exists", 0},      {"background_get_width", -1},    {"background_get_height", -1},
        {"background_get_transparent", -1}, {"background_get_smooth", -1}, {"background_get_preload", -1},
        {"font_exists", 0},            {"font_get_size", 0},            {"font_get_bold", 0},
        {"font_get_italic", 0},        {"font_get_first", -1},          {"font_get_last", -1},
        {"background_prefetch", 0},    {"background_flush", 0},
    };
    // SetUp left both tables empty, so index 4 is missing for every row. The answers differ by
    // row: sizes of backgrounds give -1, while a font's size gives 0.
    for (const auto& c : cases) EXPECT_EQ(real(c.name, {n(4)}), c.answer) << c.name;
    for (const char* name : {"background_name", "background_get_name", "font_name", "font_get_fontname"})
        EXPECT_EQ(text(name, {n(4)}), "") << name;
    EXPECT_TRUE(reports().empty());
    // Two missing backgrounds are passed over without a report, unlike the rows further down.
    real("background_set_alpha_from_background", {n(4), n(5)});
    EXPECT_EQ(real("background_unsupported_a", {n(0)}), -1);
    EXPECT_TRUE(reports().empty());
    // The rows that report a missing background or font.
    EXPECT_EQ(real("background_delete", {n(4)}), 0);
    EXPECT_EQ(real("background_duplicate", {n(4)}), -1);
    EXPECT_EQ(real("background_replace", {n(4), "x.png", n(0), n(0)}), 0);
    real("background_assign", {n(4), n(5)});
    real("background_save", {n(4), "out.png"});
    EXPECT_EQ(real("font_delete", {n(4)}), 0);
    EXPECT_EQ(real("font_replace", {n(4), "x.ttf", n(12), n(0), n(0), n(32), n(127)}), 0);
    // Five background rows and two font rows were called since the list was last seen empty, which
    // accounts for the seven.
    EXPECT_EQ(reports().size(), 7u);
}

TEST_F(ImageRows, ColourAndGradientBackgroundsMatchAPythonEvaluation) {
    // Both spellings, with and without the preload argument.
    EXPECT_EQ(real("background_create_colour", {n(3), n(2), n(0x336699)}), 0);
    EXPECT_EQ(real("background_create_color", {n(2), n(2), n(0x0000FF), n(0)}), 1);
    // The colour argument is 0xBBGGRR and a pixel is 0xAARRGGBB, so 0x336699 has red 0x99, green
    // 0x66 and blue 0x33 and is stored as 0xFF996633. Six pixels are 3 x 2.
    EXPECT_EQ(pixelsOf(0), std::vector<uint32_t>(6, 0xFF996633u));
    EXPECT_EQ(real("background_get_width", {n(0)}), 3);
    EXPECT_EQ(real("background_get_transparent", {n(0)}), 0);
    EXPECT_EQ(real("background_get_smooth", {n(0)}), 0);
    EXPECT_EQ(real("background_get_preload", {n(0)}), 1);
    EXPECT_EQ(real("background_get_preload", {n(1)}), 0);

    const uint32_t c1 = 0x2040F0, c2 = 0xE0C010;
    std::string args = std::to_string(c1) + " " + std::to_string(c2);
    const int kinds[] = {0, 1, 2, 3, 4, 5};
    // The script takes both colours in decimal, then one "width,height,kind" group per image:
    // 2113776 14729232 7,5,0 7,5,1 and so on.
    for (int kind : kinds) args += " 7,5," + std::to_string(kind);
    std::string out;
    ASSERT_EQ(runProcess("python3 " PLAYFORM_SOURCE_DIR "/tests/graphics/colour_reference.py gradients " + args, out), 0);
    std::istringstream lines(out);
    // The script ran once for all kinds, so each pass reads the next line of its output. This
    // order must stay the same as the one used to build args.
    for (int kind : kinds) {
        SCOPED_TRACE(kind);
        // Two colour backgrounds exist already, so kind 0 is expected at index 2 and kind 5 at
        // index 7.
        const int32_t before = backgroundCount();
        // Kinds 4 and 5 with the sixth (preload) argument.
        const double index = kind < 4 ? real("background_create_gradient", {n(7), n(5), n(c1), n(c2), n(kind)})
                                      : real("background_create_gradient", {n(7), n(5), n(c1), n(c2), n(kind), n(0)});
        EXPECT_EQ(index, before);
        EXPECT_EQ(backgroundCount(), before + 1);  // exactly one slot
        EXPECT_EQ(real("background_get_preload", {n(index)}), kind < 4 ? 1 : 0);
        std::string expected;
        ASSERT_TRUE(std::getline(lines, expected));
        EXPECT_EQ(hexWords(pixelsOf(int32_t(index))), expected);
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImageRows, AlphaFromAnotherBackgroundIsTheMinimumOfTheMean) {
    // A 4 x 3 target with varied alpha and a 3 x 4 mask of varied colours.
    getBackground(addEmptyBackground())->setGradient(4, 3, 0x102030, 0xF0E0D0, 0, false);
    getBackground(addEmptyBackground())->setGradient(3, 4, 0x00FF80, 0x4020FF, 1, false);
    // Copied before the call, because the row changes background 0 in place and the Python side
    // needs the pixels as they were.
    const std::vector<uint32_t> target = pixelsOf(0), mask = pixelsOf(1);
    real("background_set_alpha_from_background", {n(0), n(1)});
    std::string program = "import numpy as np\nt = np.array([" + hexWords(target) + "], dtype=np.uint32)\n";
    // The words as Python literals.
    auto literal = [](const std::vector<uint32_t>& px) {
        // Plain decimal numbers, since the bare hex words from hexWords are not valid Python
        // numbers.
        std::string s;
        for (uint32_t p : px) s += std::to_string(p) + ",";
        return s;
    };
    // numpy shapes are rows first, so the 4 x 3 target is reshape(3, 4). Only the shared 3 x 3
    // corner changes, and the target's last column keeps its alpha. A mask pixel of 255, 32 and 64
    // sums to 351 and has mean 117: alpha 255 falls to 117, while alpha 100 stays.
    program = "import numpy as np\n"
              "t = np.array([" + literal(target) + "], dtype=np.uint32).reshape(3, 4)\n"
              "m = np.array([" + literal(mask) + "], dtype=np.uint32).reshape(4, 3)\n"
              "o = m[:3, :3]\n"
              "mean = ((o >> 16 & 255) + (o >> 8 & 255) + (o & 255)) // 3\n"
              "a = (t >> 24).copy()\n"
              "a[:3, :3] = np.minimum(a[:3, :3], mean)\n"
              "r = (t & 0xFFFFFF) | (a << 24)\n"
              "print(' '.join('%08x' % v for v in r.flatten()))\n";
    const std::vector<std::string> lines = python(program);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(hexWords(pixelsOf(0)), lines[0]);
    // A background without an image of its own logs and keeps its pixels.
    ASSERT_EQ(addEmptyBackground(), 2);
    real("background_set_alpha_from_background", {n(1), n(2)});
    // The mask was copied before the first call, so this also shows that serving as the source
    // left background 1 unchanged.
    EXPECT_EQ(pixelsOf(1), mask);
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImageRows, ASavedBackgroundReadsBackInPillow) {
    getBackground(addEmptyBackground())->setGradient(5, 3, 0x0000FF, 0xFF8000, 2, false);
    // Nothing in the test makes the shots folder, so the save has to create it.
    real("background_save", {n(0), "shots/saved.png"});
    const std::string saved = dir + "/xdg/playform/image rows/shots/saved.png";
    ASSERT_TRUE(std::filesystem::exists(saved));
    // Pillow returns red, green, blue, alpha; the program prints alpha first so that each word
    // matches a stored 0xAARRGGBB pixel.
    const std::vector<std::string> lines =
        python("from PIL import Image\nim = Image.open('" + saved + "').convert('RGBA')\nprint(im.size[0], im.size[1])\n"
               "print(' '.join('%02x%02x%02x%02x' % (a, r, g, b) for (r, g, b, a) in im.getdata()))\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "5 3");
    EXPECT_EQ(lines[1], hexWords(pixelsOf(0)));
    // No image of its own: a log line and no file.
    ASSERT_EQ(addEmptyBackground(), 1);
    real("background_save", {n(1), "shots/none.png"});
    EXPECT_FALSE(std::filesystem::exists(dir + "/xdg/playform/image rows/shots/none.png"));
    EXPECT_TRUE(reports().empty());
}

TEST_F(ImageRows, ArgumentLayoutsByCount) {
    // A colour image file in the bundle, written by Pillow.
    python("from PIL import Image\nImage.new('RGB', (4, 2), (10, 20, 30)).save('" + dir + "/tile.png')\n");
    // background_add: preload from a fourth argument only.
    EXPECT_EQ(real("background_add", {"tile.png", n(0), n(1)}), 0);
    EXPECT_EQ(real("background_get_preload", {n(0)}), 1);
    EXPECT_EQ(real("background_get_smooth", {n(0)}), 1);
    EXPECT_EQ(real("background_add", {"tile.png", n(0), n(0), n(0)}), 1);
    EXPECT_EQ(real("background_get_preload", {n(1)}), 0);
    EXPECT_EQ(real("background_get_width", {n(1)}), 4);
    // A file that cannot be loaded takes no slot: the next background created below gets index 2.
    EXPECT_EQ(real("background_add", {"missing.png", n(0), n(0)}), -1);
    // background_replace: a fifth argument only with exactly five.
    EXPECT_EQ(real("background_replace", {n(0), "tile.png", n(1), n(0), n(0)}), 1);
    EXPECT_EQ(real("background_get_preload", {n(0)}), 0);
    EXPECT_EQ(real("background_get_transparent", {n(0)}), 1);
    EXPECT_EQ(real("background_replace", {n(0), "tile.png", n(0), n(0)}), 1);
    EXPECT_EQ(real("background_get_preload", {n(0)}), 1);
    EXPECT_EQ(real("background_replace", {n(0), "missing.png", n(0), n(0)}), 0);
    // background_create_colour reads preload only with exactly four.
    EXPECT_EQ(real("background_create_colour", {n(2), n(2), n(0), n(0), n(9)}), 2);
    EXPECT_EQ(real("background_get_preload", {n(2)}), 1);
    // Too few for any layout: the argument error, nothing added.
    const int32_t before = backgroundCount();
    EXPECT_EQ(real("background_create_gradient", {n(2), n(2), n(0), n(0)}), 0);
    // Here 0 is the answer to an argument error, not index 0, and it differs from the -1 of a
    // failed load. The unchanged count tells the cases apart.
    EXPECT_EQ(real("background_add", {"tile.png", n(0)}), 0);
    EXPECT_EQ(backgroundCount(), before);
    // Copies and deletion.
    EXPECT_EQ(real("background_duplicate", {n(1)}), before);
    EXPECT_EQ(pixelsOf(before), pixelsOf(1));
    // The target comes first and the source second: the 2 x 2 colour background takes on the 4 x 2
    // tile.
    real("background_assign", {n(2), n(1)});
    EXPECT_EQ(pixelsOf(2), pixelsOf(1));
    EXPECT_EQ(real("background_delete", {n(1)}), 1);
    // Deleting leaves a gap: backgrounds 2 and 3 do not move down, or index 1 would exist again.
    EXPECT_EQ(real("background_exists", {n(1)}), 0);
    EXPECT_EQ(text("background_get_name", {n(1)}), "");
}

TEST_F(ImageRows, FontRowsReportInTheirOrder) {
    // The font file does not exist, yet the row still makes font 0 and keeps the name, size,
    // styles and character range it was given.
    const double font = real("font_add", {"missing.ttf", n(14), n(1), n(0), n(40), n(90)});
    EXPECT_EQ(font, 0);
    EXPECT_EQ(real("font_get_size", {n(font)}), 14);
    EXPECT_EQ(real("font_get_bold", {n(font)}), 1);
    EXPECT_EQ(real("font_get_italic", {n(font)}), 0);
    EXPECT_EQ(real("font_get_first", {n(font)}), 40);
    EXPECT_EQ(real("font_get_last", {n(font)}), 90);
    EXPECT_EQ(text("font_get_fontname", {n(font)}), "missing.ttf");
    ASSERT_EQ(addEmptySprite(), 0);
    EXPECT_TRUE(reports().empty());

    // A missing font with an existing sprite: one error, false.
    EXPECT_EQ(real("font_replace_sprite", {n(7), n(0), n(32), n(1), n(0)}), 0);
    // An assertion that stops the test, because the next line reads the first report. The list is
    // cleared between cases so that each count covers one case only.
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find("font"), std::string::npos);
    // A missing sprite: the sprite's error, the font unchanged.
    reports().clear();
    EXPECT_EQ(real("font_replace_sprite_ext", {n(font), n(9), "abc", n(1), n(0)}), 0);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_NE(reports()[0].find("sprite"), std::string::npos);
    EXPECT_EQ(real("font_get_size", {n(font)}), 14);
    // Both missing: both errors, font first.
    reports().clear();
    real("font_replace_sprite", {n(7), n(9), n(32), n(1), n(0)});
    ASSERT_EQ(reports().size(), 2u);
    EXPECT_NE(reports()[0].find("font"), std::string::npos);
    EXPECT_NE(reports()[1].find("sprite"), std::string::npos);
    reports().clear();
    EXPECT_EQ(real("font_add_sprite", {n(9), n(32), n(1), n(0)}), -1);
    EXPECT_EQ(real("font_add_sprite_ext", {n(9), "ab", n(1), n(0)}), -1);
    // One report from each of the two failed adds.
    EXPECT_EQ(reports().size(), 2u);
    // An existing font and sprite: replaced in place.
    reports().clear();
    EXPECT_EQ(real("font_replace_sprite_ext", {n(font), n(0), "ab", n(1), n(2)}), 1);
    // Read from the font itself, to show that the sprite was stored in slot 0 and no second font
    // was needed.
    EXPECT_EQ(getFont(0)->spriteIndex, 0);
    EXPECT_EQ(real("font_delete", {n(font)}), 1);
    EXPECT_EQ(real("font_exists", {n(font)}), 0);
    EXPECT_TRUE(reports().empty());
}

}  // namespace
