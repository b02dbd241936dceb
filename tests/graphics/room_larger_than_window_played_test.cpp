// A room larger than the window, without views, as the first room: the render size takes the
// room's size while the window keeps its own, and the viewport never asks for
// more than the window holds, so nothing about it reaches the console; the
// window shows the room's colour.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/played_game.h"

namespace {

TEST(RoomLargerThanWindowPlayed, EntersWithoutAViewportFailureAndShowsTheRoom) {
    PlayedGameFolder folder("playform-large-room");
    const std::string game = "general\n    version 15\n    name \"large room\"\n    window 64 48\n    room_order 0\nend\n"
                             "room large\n    size 200 150\n    colour 0x302010\nend\n";
    const std::string frame = folder.dir() + "/frame.png";
    std::string err, console;
    ASSERT_EQ(folder.play(game, 4, err, "-lastframe '" + frame + "'", nullptr, &console), 0) << err;
    EXPECT_EQ(console.find("viewport"), std::string::npos) << console;
    std::string out;
    const char* check =
        "import sys\nfrom PIL import Image\n"
        "im = Image.open(sys.argv[1] + '/frame.png').convert('RGB')\n"
        "print(im.size, sorted(set(im.getdata()))[:3])\n";
    ASSERT_EQ(folder.python(check, "check.py", out), 0) << out;
    EXPECT_EQ(out, "(64, 48) [(16, 32, 48)]\n");
}

}  // namespace
