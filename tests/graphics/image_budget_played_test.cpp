// A game that adds the same small PNG (made with Python's zlib here) as a
// sprite again and again, under an image memory budget its options file sets
// to a few pictures' worth: the budget admits what fits and refuses the rest
// with the built-in's failure answer and a line naming the file, and the game
// goes on. A 48 x 40 picture costs its frame pixels, the texture's pixel copy
// and two 64 x 64 textures (power-of-two sides): 48128 bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/played_game.h"

namespace {

const char* kPngScript =
    "import sys, struct, zlib\n"
    "def chunk(tag, body):\n"
    "    return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))\n"
    "w, h = 48, 40\n"
    "data = zlib.compress(b''.join(b'\\0' + bytes([40, 120, 200, 255]) * w for _ in range(h)), 9)\n"
    "open(sys.argv[1] + '/small.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'\n"
    "    + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', data)\n"
    "    + chunk(b'IEND', b''))\n";

constexpr int kAdds = 4;
constexpr long long kCost = 2 * 48 * 40 * 4 + 2 * 64 * 64 * 4;

// The game, with an options-file line setting the budget unless it is empty.
std::string spriteGame(const std::string& budget) {
    std::string text = "general\n    version 15\n    name \"small sprites\"\n    window 64 48\n    room_order 0\nend\n";
    if (!budget.empty()) text += "options_file Graphics ImageMemoryBudget " + budget + "\n";
    text += "code maker_create\n";
    // sprite_add("small.png", 1, 0, 0, 0, 0), its answer printed.
    for (int i = 0; i < kAdds; ++i) {
        for (int k = 0; k < 4; ++k) text += "    push.d 0\n    conv.d.v\n";
        text += "    push.d 1\n    conv.d.v\n    push.s \"small.png\"\n    conv.s.v\n    call.i sprite_add(6)\n"
                "    call.i game_control_write_debug_line(1)\n    popz.v\n";
    }
    text += "    exit.i\nend\n"
            "object maker\n    event 0 0 maker_create\nend\n"
            "room r0\n    size 64 48\n    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

TEST(ImageBudgetPlayed, RepeatedSpritesAreRefusedOnceTheBudgetIsSpent) {
    struct Case {
        const char* name;
        std::string budget;  // the options file's value; empty: no options file
        std::vector<std::string> answers;
        std::string refusal;  // the line each refused picture writes
    };
    const std::string refused = "small.png: 48 x 40 pixels would cost " + std::to_string(kCost) +
                                " bytes, past the image memory budget of ";
    const Case cases[] = {
        {"exactly two pictures", std::to_string(2 * kCost), {"0", "1", "-1", "-1"},
         refused + std::to_string(2 * kCost) + " (" + std::to_string(2 * kCost) + " used); it is not decoded"},
        {"a byte short of two", std::to_string(2 * kCost - 1), {"0", "-1", "-1", "-1"},
         refused + std::to_string(2 * kCost - 1) + " (" + std::to_string(kCost) + " used); it is not decoded"},
        {"nothing", "0", {"-1", "-1", "-1", "-1"}, refused + "0 (0 used); it is not decoded"},
        {"the default", "", {"0", "1", "2", "3"}, ""},
    };
    PlayedGameFolder folder("playform-image-budget");
    std::string output;
    ASSERT_EQ(folder.python(kPngScript, "png.py", output), 0) << output;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string errors;
        ASSERT_EQ(folder.play(spriteGame(c.budget), 2, errors), 0) << errors;
        std::istringstream lines(errors);
        std::vector<std::string> answers;
        int refusals = 0, otherRefusals = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line == "0" || line == "1" || line == "2" || line == "3" || line == "-1") answers.push_back(line);
            if (line.rfind(refused, 0) == 0) ++(line == c.refusal ? refusals : otherRefusals);
        }
        EXPECT_EQ(answers, c.answers) << errors;
        int expectedRefusals = 0;
        for (const std::string& a : c.answers) expectedRefusals += a == "-1";
        // Every refusal after the first sees the same spent budget.
        EXPECT_EQ(refusals, expectedRefusals) << errors;
        EXPECT_EQ(otherRefusals, 0) << errors;
    }
}

}  // namespace
