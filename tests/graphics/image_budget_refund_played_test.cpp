// A game that loads a 2048 x 2048 PNG (made with Python's zlib here) as a
// sprite and deletes it, again and again: each image's cost goes back to the
// image memory budget when it is deleted, so every add succeeds, past the 32
// that the budget holds at once.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"

namespace {

using namespace game_text;

const char* kPngScript =
    "import sys, struct, zlib\n"
    "side = 2048\n"
    "def chunk(tag, body):\n"
    "    return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))\n"
    "rows = zlib.compress(bytes(side * 4 + 1) * side, 9)\n"
    "header = struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)\n"
    "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) + chunk(b'IDAT', rows) + chunk(b'IEND', b'')\n"
    "open(sys.argv[1] + '/picture.png', 'wb').write(png)\n";

// Past the 32 adds the budget holds at once; each decode is slow under the sanitizers.
constexpr int kSpriteRounds = 34;

TEST(ImageBudgetPlayed, DeletedImagesGiveTheirCostBack) {
    PlayedGameFolder folder("playform-image-refund");
    std::string output;
    ASSERT_EQ(folder.python(kPngScript, "picture.py", output), 0) << output;
    std::string code;
    // The sign of sprite_add's answer printed (-1: refused), then the sprite deleted.
    for (int i = 0; i < kSpriteRounds; ++i)
        code += store("c", "sprite_add", {pushText("picture.png"), pushReal(1), pushReal(0), pushReal(0), pushReal(0),
                                          pushReal(0)}) +
                print("core_sign", {pushGlobal("c")}) +
                run("sprite_delete", {pushGlobal("c")});
    const std::string game = "general\n    version 15\n    name \"refund\"\n    window 64 48\n    room_order 0\nend\n"
                             "globals c\ncode maker_create\n" +
                             code +
                             "    exit.i\nend\n"
                             "object maker\n    event 0 0 maker_create\nend\n"
                             "room r0\n    size 64 48\n    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    std::string errors;
    ASSERT_EQ(folder.play(game, 2, errors), 0) << errors;
    std::istringstream lines(errors);
    int refused = 0, budgetLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "-1") ++refused;
        if (line.find("image memory budget") != std::string::npos) ++budgetLines;
    }
    EXPECT_EQ(refused, 0) << errors;
    EXPECT_EQ(budgetLines, 0) << errors;
}

}  // namespace
