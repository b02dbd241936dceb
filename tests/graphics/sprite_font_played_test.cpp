// A sprite font as a new user would make one: a game built by the data-file
// builder whose three-frame sprite becomes a font for the characters "ABC",
// played headless by playform. The text "CAB" drawn with it is checked
// against Pillow pasting the frames at the fixed advance (frame width plus
// the separation) of a font that is not proportional.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

// Three 5 x 7 frames, each with its own colours and a few clear pixels.
const char* kFrames =
    "import sys\nfrom PIL import Image\n"
    "d = sys.argv[1]\n"
    "for f in range(3):\n"
    "    im = Image.new('RGBA', (5, 7))\n"
    "    im.putdata([(0, 0, 0, 0) if (x + y + f) % 4 == 0 else (60 + 80 * f, 30 * x, 30 * y, 255)\n"
    "                for y in range(7) for x in range(5)])\n"
    "    im.save(d + '/f%d.png' % f)\n";

// "CAB" from (2, 3): frames 2, 0, 1 at x = 2, 9, 16 over the room's colour.
const char* kCheck =
    "import sys\nfrom PIL import Image, ImageChops\n"
    "d = sys.argv[1]\n"
    "canvas = Image.new('RGBA', (32, 16), (0x30, 0x20, 0x10, 255))\n"
    "for k, f in enumerate([2, 0, 1]):\n"
    "    canvas.alpha_composite(Image.open(d + '/f%d.png' % f).convert('RGBA'), (2 + 7 * k, 3))\n"
    "frame = Image.open(d + '/frame.png').convert('RGB')\n"
    "if frame.size != canvas.size:\n"
    "    print('frame size', frame.size)\n"
    "else:\n"
    "    diff = ImageChops.difference(frame, canvas.convert('RGB'))\n"
    "    worst = max(hi for lo, hi in diff.getextrema())\n"
    "    if worst > 1:\n"
    "        bad = [(x, y) for y in range(16) for x in range(32) if max(diff.getpixel((x, y))) > 1]\n"
    "        print('frame differs by', worst, 'at', len(bad), 'pixels, first', bad[:3],\n"
    "              frame.getpixel(bad[0]), canvas.getpixel(bad[0]))\n";

std::string fontGame(const std::string& dir) {
    std::string text = "general\n    version 15\n    name \"sprite font\"\n    window 32 16\n    room_order 0\nend\n"
                       "globals font\n";
    text += "sprite glyphs\n    size 5 7\n    frame " + dir + "/f0.png\n    frame " + dir + "/f1.png\n    frame " + dir +
            "/f2.png\nend\n";
    // font_add_sprite_ext(glyphs, "ABC", not proportional, separation 2)
    text += "code writer_create\n"
            "    push.d 2\n    conv.d.v\n    push.d 0\n    conv.d.v\n    push.s \"ABC\"\n    conv.s.v\n"
            "    push.d 0\n    conv.d.v\n    call.i font_add_sprite_ext(4)\n    pop.v.v global.font\n    exit.i\nend\n";
    text += "code writer_draw\n"
            "    push.v global.font\n    call.i draw_set_font(1)\n    popz.v\n"
            "    push.d 16777215\n    conv.d.v\n    call.i draw_set_colour(1)\n    popz.v\n"
            "    push.s \"CAB\"\n    conv.s.v\n    push.d 3\n    conv.d.v\n    push.d 2\n    conv.d.v\n"
            "    call.i draw_text(3)\n    popz.v\n    exit.i\nend\n";
    text += "object writer\n    event 0 0 writer_create\n    event 8 0 writer_draw\nend\n";
    text += "room r0\n    size 32 16\n    colour 0x102030\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

TEST(SpriteFontPlayed, TextDrawnWithASpriteFontMatchesPillowsPasting) {
    PlayedGameFolder folder("playform-sprite-font");
    const std::string& dir = folder.dir();
    std::string output;
    ASSERT_EQ(folder.python(kFrames, "frames.py", output), 0)
        << output;
    std::string errors;
    ASSERT_EQ(folder.play(fontGame(dir), 3, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;
    ASSERT_EQ(folder.python(kCheck, "check.py", output), 0)
        << output;
    EXPECT_EQ(output, "") << errors;
}

}  // namespace
