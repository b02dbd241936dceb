// Rooms changed before they are entered, as a new user would do it: a game
// built by the data-file builder and played headless by playform. Its first
// room resizes the second, colours it, sets a view and a background slot,
// adds an instance and a half-transparent tile, then goes there; the last
// frame is checked against Pillow composing that room.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

using game_text::runReals;

// Pillow's pictures: a 16 x 12 background and a 4 x 4 sprite, no two pixels alike.
const char* kPictures =
    "import sys\nfrom PIL import Image\n"
    "d = sys.argv[1]\n"
    "bg = Image.new('RGBA', (16, 12))\n"
    "bg.putdata([(15 * x, 20 * y, 200 - 5 * x - 6 * y, 255) for y in range(12) for x in range(16)])\n"
    "bg.save(d + '/bg.png')\n"
    "dot = Image.new('RGBA', (4, 4))\n"
    "dot.putdata([(250, 60 * x, 60 * y, 255) for y in range(4) for x in range(4)])\n"
    "dot.save(d + '/dot.png')\n";

// The room as Pillow composes it: the colour, the background at (2, 3), the
// tile's source rectangle (4, 2, 8 x 6) at (24, 20) with alpha 127, the sprite
// at the instance's truncated position (30, 6). Prints what differs.
const char* kCheck =
    "import sys\nfrom PIL import Image, ImageChops\n"
    "d = sys.argv[1]\n"
    "bg = Image.open(d + '/bg.png').convert('RGBA')\n"
    "dot = Image.open(d + '/dot.png').convert('RGBA')\n"
    "canvas = Image.new('RGBA', (40, 30), (0x40, 0x30, 0x20, 255))\n"
    "canvas.alpha_composite(bg, (2, 3))\n"
    "tile = bg.crop((4, 2, 12, 8))\n"
    "tile.putalpha(127)\n"
    "canvas.alpha_composite(tile, (24, 20))\n"
    "canvas.alpha_composite(dot, (30, 6))\n"
    "frame = Image.open(d + '/frame.png').convert('RGB')\n"
    "if frame.size != canvas.size:\n"
    "    print('frame size', frame.size)\n"
    "else:\n"
    "    diff = ImageChops.difference(frame, canvas.convert('RGB'))\n"
    "    worst = max(hi for lo, hi in diff.getextrema())\n"
    "    if worst > 2:\n"
    "        bad = [(x, y) for y in range(30) for x in range(40) if max(diff.getpixel((x, y))) > 2]\n"
    "        print('frame differs by', worst, 'at', len(bad), 'pixels, first', bad[:3],\n"
    "              frame.getpixel(bad[0]), canvas.getpixel(bad[0]))\n";

std::string roomGame(const std::string& dir) {
    std::string text = "general\n    version 15\n    name \"room assets\"\n    mode 1\n    window 40 30\n    room_order 0 1\nend\n";
    text += "background bg\n    image " + dir + "/bg.png\nend\n";
    text += "sprite dot\n    size 4 4\n    frame " + dir + "/dot.png\nend\n";
    text += "code setup_create\n";
    text += runReals("room_set_width", {1, 40}) + runReals("room_set_height", {1, 30});
    text += runReals("room_set_background_colour", {1, 0x203040, 1});
    text += runReals("room_set_background", {1, 0, 1, 0, 0, 2, 3, 0, 0, 0, 0, 1});
    text += runReals("room_set_view", {1, 0, 1, 0, 0, 40, 30, 0, 0, 40, 30, 32, 32, -1, -1, -1});
    text += runReals("room_set_view_enabled", {1, 1});
    text += runReals("room_instance_add", {1, 30.9, 6.2, 1});
    text += runReals("room_tile_add_ext", {1, 0, 4, 2, 8, 6, 24, 20, 10, 1, 1, 0.5});
    text += runReals("action_goto_room", {1});
    text += "    exit.i\nend\n";
    text += "object setup\n    event 0 0 setup_create\nend\n";
    text += "object thing\n    sprite 0\nend\n";
    text += "room first\n    size 40 30\n    colour 0x000000\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    text += "room second\n    size 64 48\n    colour 0xFFFFFF\nend\n";
    return text;
}

TEST(RoomAssetPlayed, TheChangedRoomIsDrawnAsPillowComposesIt) {
    PlayedGameFolder folder("playform-room-assets");
    const std::string& dir = folder.dir();
    std::string output;
    ASSERT_EQ(folder.python(kPictures, "pictures.py", output), 0)
        << output;
    std::string errors;
    ASSERT_EQ(folder.play(roomGame(dir), 4, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;
    ASSERT_EQ(folder.python(kCheck, "check.py", output), 0)
        << output;
    EXPECT_EQ(output, "") << errors;
}

}  // namespace
