// Surfaces as a new user's game uses them: built by the data-file builder and
// played headless by playform. The draw event fills a surface inside a view
// (a clear, a rectangle, a sprite), draws it back by every drawing variant,
// fills a second surface by the scaled tiled variant, and saves the first one
// whole and by regions partly outside it. The last frame is checked against
// Pillow composing the same operations, the saved files against the surface
// as Pillow reads it back.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;
using namespace game_text;

const std::string kS = pushGlobal("s"), kT = pushGlobal("t"), kU = pushGlobal("u");

// The game: room 160 x 120 seen through one view from (20, 10) onto the
// 128 x 96 window; the surfaces are made in the first draw event.
std::string surfaceGame() {
    std::string text = "general\n    version 15\n    name \"surface game\"\n    window 128 96\n    room_order 0\nend\n"
                       "globals s t u made spr\n";
    text += "code maker_create\n" +
            store("spr", "sprite_add", {pushText("spr.png"), pushReal(1), pushReal(0), pushReal(0), pushReal(0),
                                        pushReal(0)}) +
            "    push.d 0\n    conv.d.v\n    pop.v.v global.made\n    exit.i\nend\n";
    text += "code maker_draw\n    push.v global.made\n    conv.v.b\n    bt ready\n" +
            store("s", "draw_surface_create", {pushReal(16), pushReal(12)}) +
            store("t", "draw_surface_create", {pushReal(40), pushReal(30)}) +
            store("u", "draw_surface_create", {pushReal(8), pushReal(8)}) +
            "    push.d 1\n    conv.d.v\n    pop.v.v global.made\nready:\n";
    // The surface's picture, drawn in surface coordinates.
    text += run("draw_surface_push_target", {kS}) + run("draw_clear_with_alpha", {pushReal(0x604020), pushReal(1)}) +
            run("draw_set_colour", {pushReal(0x0000FF)}) +
            run("draw_rectangle", {pushReal(2), pushReal(2), pushReal(7), pushReal(5), pushReal(0)}) +
            run("draw_sprite", {pushGlobal("spr"), pushReal(0), pushReal(9), pushReal(6)}) +
            run("draw_surface_pop_target", {});
    // Back in the view: every variant, the tiled one under all the others.
    auto r = [](std::initializer_list<double> values) {
        std::vector<std::string> pushes;
        for (double v : values) pushes.push_back(pushReal(v));
        return pushes;
    };
    auto with = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), kS);
        return rest;
    };
    text += run("draw_surface_draw_repeated", with(r({5, 3})));
    text += run("draw_surface_draw", with(r({22, 12})));
    text += run("draw_surface_draw_full", with(r({44, 12, 2, 1, 0, 0xFFFFFF, 1})));
    text += run("draw_surface_draw_full", with(r({80, 40, 1, 1, 90, 0xFFFFFF, 1})));
    text += run("draw_surface_draw_sized", with(r({100, 12, 32, 24})));
    text += run("draw_surface_draw_sized_full", with(r({22, 30, 16, 24, 0x00FFFF, 1})));
    text += run("draw_surface_draw_region", with(r({4, 2, 8, 6, 44, 30})));
    text += run("draw_surface_draw_region_full", with(r({0, 0, 8, 6, 56, 30, 2, 2, 0xFF00FF, 1})));
    text += run("draw_surface_draw_region_transformed",
                with(r({0, 0, 16, 12, 130, 60, 1, 1, 180, 0xFFFF00, 0xFFFF00, 0xFFFF00, 0xFFFF00, 1})));
    // The scaled tiled variant inside a second surface, which is then drawn.
    text += run("draw_surface_push_target", {kT}) + run("draw_clear_with_alpha", {pushReal(0), pushReal(1)}) +
            run("draw_surface_draw_repeated_full", with(r({3, 2, 2, 1, 0x00FFFF, 1}))) +
            run("draw_surface_pop_target", {}) + run("draw_surface_draw", {kT, pushReal(90), pushReal(60)});
    // A surface cleared to transparent, and the saves.
    text += run("draw_surface_push_target", {kU}) + run("draw_clear_with_alpha", {pushReal(0xFF0000), pushReal(0)}) +
            run("draw_surface_pop_target", {});
    text += run("draw_surface_save", {kS, pushText("whole.png")}) + run("draw_surface_save", {kU, pushText("clear.png")}) +
            run("draw_surface_save_region", {kS, pushText("right.png"), pushReal(10), pushReal(6), pushReal(12),
                                             pushReal(10)}) +
            run("draw_surface_save_region", {kS, pushText("left.png"), pushReal(-4), pushReal(-2), pushReal(8),
                                             pushReal(6)}) +
            run("draw_surface_save_region", {kS, pushText("empty.png"), pushReal(2), pushReal(2), pushReal(0),
                                             pushReal(5)});
    text += "    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 160 120\n    colour 0x000000\n    flags 1\n"
            "    view 1 20 10 128 96 0 0 128 96 32 32 -1 -1 -1\n"
            "    instance 30 30 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

// The sprite: 6 x 4 opaque pixels that differ from each other.
const char* kSpriteScript =
    "import sys\nfrom PIL import Image\n"
    "im = Image.new('RGBA', (6, 4))\n"
    "for y in range(4):\n"
    "    for x in range(6):\n"
    "        im.putpixel((x, y), (30 + 35 * x, 200 - 40 * y, 90 + 20 * x + 10 * y, 255))\n"
    "im.save(sys.argv[1] + '/spr.png')\n";

// Pillow composes the room, the view's part of it is the frame; pixels next to
// an edge of the rectangle or of a drawn surface are left out (rectangle edges
// may fall either way), the others, the sprite's pixels among them, must match
// within 1. Then the saved files.
const char* kCheckScript =
    "import sys\nimport numpy as np\nfrom PIL import Image, ImageDraw\n"
    "d, saved = sys.argv[1], sys.argv[2]\n"
    "spr = Image.open(d + '/spr.png').convert('RGBA')\n"
    "s = Image.new('RGBA', (16, 12), (0x20, 0x40, 0x60, 255))\n"
    "ImageDraw.Draw(s).rectangle([2, 2, 7, 5], fill=(255, 0, 0, 255))\n"
    "shapes = s.copy()\n"
    "s.alpha_composite(spr, (9, 6))\n"
    "def tint(image, keep):\n"
    "    bands = [b if k else b.point(lambda v: 0) for b, k in zip(image.split(), keep)]\n"
    "    return Image.merge('RGBA', bands)\n"
    "def edges(a):\n"
    "    e = np.zeros(a.shape[:2], bool)\n"
    "    for dy in (-1, 0, 1):\n"
    "        for dx in (-1, 0, 1):\n"
    "            e |= (np.roll(np.roll(a, dy, 0), dx, 1) != a).any(2)\n"
    "    return e\n"
    "def compare(label, got, want, shapes):\n"
    "    g, w = np.asarray(got, int), np.asarray(want, int)\n"
    "    if g.shape != w.shape:\n"
    "        print(label, 'size', g.shape, w.shape)\n"
    "        return\n"
    "    bad = (np.abs(g - w).max(2) > 1) & ~edges(np.asarray(shapes, int))\n"
    "    if bad.any():\n"
    "        ys, xs = np.nonzero(bad)\n"
    "        print(label, 'differs at', int(bad.sum()), 'pixels, first', (xs[0], ys[0]), g[ys[0], xs[0]], w[ys[0], xs[0]])\n"
    "def compose(s):\n"
    "    room = Image.new('RGBA', (160, 120), (0, 0, 0, 255))\n"
    "    for j in range(-1, 11):\n"
    "        for i in range(-1, 11):\n"
    "            room.paste(s, (5 + 16 * i, 3 + 12 * j))\n"
    "    room.paste(s, (22, 12))\n"
    "    room.paste(s.resize((32, 12), Image.NEAREST), (44, 12))\n"
    "    room.paste(s.transpose(Image.ROTATE_90), (80, 24))\n"
    "    room.paste(s.resize((32, 24), Image.NEAREST), (100, 12))\n"
    "    room.paste(tint(s, (1, 1, 0, 1)).resize((16, 24), Image.NEAREST), (22, 30))\n"
    "    room.paste(s.crop((4, 2, 12, 8)), (44, 30))\n"
    "    room.paste(tint(s.crop((0, 0, 8, 6)), (1, 0, 1, 1)).resize((16, 12), Image.NEAREST), (56, 30))\n"
    "    room.paste(tint(s, (0, 1, 1, 1)).transpose(Image.ROTATE_180), (114, 48))\n"
    "    t = Image.new('RGBA', (40, 30), (0, 0, 0, 255))\n"
    "    tile = tint(s, (1, 1, 0, 1)).resize((32, 12), Image.NEAREST)\n"
    "    for j in range(-1, 3):\n"
    "        for i in range(-1, 2):\n"
    "            t.paste(tile, (3 + 32 * i, 2 + 12 * j))\n"
    "    room.paste(t, (90, 60))\n"
    "    return room.crop((20, 10, 148, 106)).convert('RGB')\n"
    "frame = Image.open(d + '/frame.png').convert('RGB')\n"
    "compare('frame', frame, compose(s), compose(shapes))\n"
    "whole = Image.open(saved + '/whole.png')\n"
    "if whole.mode != 'RGBA':\n"
    "    print('whole mode', whole.mode)\n"
    "compare('saved surface', whole.convert('RGBA'), s, shapes)\n"
    "w = np.asarray(whole.convert('RGBA'))\n"
    "def region(name, x, y, width, height):\n"
    "    got = np.asarray(Image.open(saved + '/' + name).convert('RGBA'))\n"
    "    want = np.zeros((height, width, 4), np.uint8)\n"
    "    for ry in range(height):\n"
    "        for rx in range(width):\n"
    "            if 0 <= x + rx < 16 and 0 <= y + ry < 12:\n"
    "                want[ry, rx] = w[y + ry, x + rx]\n"
    "    if got.shape != want.shape or (got != want).any():\n"
    "        print(name, 'differs from the surface with zero outside')\n"
    "region('right.png', 10, 6, 12, 10)\n"
    "region('left.png', -4, -2, 8, 6)\n"
    "clear = np.asarray(Image.open(saved + '/clear.png').convert('RGBA'))\n"
    "if clear.shape != (8, 8, 4) or clear[:, :, 3].any():\n"
    "    print('cleared surface keeps no alpha 0', clear.shape, clear[:, :, 3].max())\n";

TEST(SurfaceGamePlayed, VariantsInAViewAndSavedRegionsMatchPillow) {
    PlayedGameFolder folder("playform-surface-game");
    const std::string& dir = folder.dir();
    std::string output;
    ASSERT_EQ(folder.python(kSpriteScript, "spr.py", output), 0)
        << output;
    std::string errors;
    ASSERT_EQ(folder.play(surfaceGame(), 3, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;
    EXPECT_EQ(errors.find("ERROR"), std::string::npos) << errors;

    std::string saved;
    for (const auto& entry : fs::recursive_directory_iterator(dir + "/xdg"))
        if (entry.path().filename() == "whole.png") saved = entry.path().parent_path().string();
    ASSERT_NE(saved, "") << "no saved surface under " << dir << "/xdg";
    EXPECT_FALSE(fs::exists(saved + "/empty.png"));
    ASSERT_EQ(folder.python(kCheckScript, "check.py", output, " '" + saved + "'"),
              0)
        << output;
    EXPECT_EQ(output, "");
}

// The application surface takes a new size from the next frame on: the
// request answers 1 at once and the size read in the same step is the old one.
TEST(SurfaceGamePlayed, ApplicationSurfaceResizeLandsWithTheNextFrame) {
    const std::string surface = pushBuiltin("application_surface");
    std::string text = "general\n    version 15\n    name \"resize game\"\n    window 64 48\n    room_order 0\nend\n"
                       "globals drawn asked\nbuiltin application_surface\n";
    text += "code maker_create\n    push.d 0\n    conv.d.v\n    pop.v.v global.drawn\n"
            "    push.d 0\n    conv.d.v\n    pop.v.v global.asked\n    exit.i\nend\n";
    // Once a frame has been drawn: the width every step, the request once.
    text += "code maker_step\n    push.v global.drawn\n    conv.v.b\n    bf done\n" +
            print("draw_surface_get_width", {surface}) +
            "    push.v global.asked\n    conv.v.b\n    bt done\n    push.d 1\n    conv.d.v\n    pop.v.v global.asked\n" +
            print("draw_surface_resize", {surface, pushReal(100), pushReal(80)}) +
            print("draw_surface_get_width", {surface}) + print("draw_surface_get_height", {surface}) +
            "done:\n    exit.i\nend\n";
    text += "code maker_draw\n    push.d 1\n    conv.d.v\n    pop.v.v global.drawn\n    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 3 0 maker_step\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 64 48\n    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    PlayedGameFolder folder("playform-resize-game");
    std::string errors;
    ASSERT_EQ(folder.play(text, 4, errors), 0) << errors;
    std::istringstream lines(errors);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("AL lib:", 0) != 0) printed.push_back(line);
    // Step 2: the old width, the request, the old width and height; steps 3 and 4: the new width.
    const std::vector<std::string> expected = {"64", "1", "64", "48", "100", "100"};
    EXPECT_EQ(printed, expected) << errors;
}

}  // namespace
