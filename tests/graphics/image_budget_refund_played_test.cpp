// A game that adds a small PNG (made with Python's zlib here) as a sprite
// under an image memory budget its options file sets to two pictures' worth.
// Each image's cost goes back to the budget when it is deleted, so adding and
// deleting again and again always succeeds; a duplicate holds a copy of the
// pixels and costs what its source cost until it is deleted too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"

namespace {

using namespace game_text;

const char* kPngScript =
    "import sys, struct, zlib\n"
    "def chunk(tag, body):\n"
    "    return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))\n"
    "w, h = 48, 40\n"
    "data = zlib.compress(b''.join(b'\\0' + bytes([40, 120, 200, 255]) * w for _ in range(h)), 9)\n"
    "open(sys.argv[1] + '/picture.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'\n"
    "    + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', data)\n"
    "    + chunk(b'IEND', b''))\n";

// A 48 x 40 picture's frame pixels, the texture's pixel copy and two 64 x 64 textures.
constexpr long long kCost = 2 * 48 * 40 * 4 + 2 * 64 * 64 * 4;
// More add-and-delete rounds than the budget holds pictures at once.
constexpr int kSpriteRounds = 6;

std::string addPicture(const std::string& global) {
    return store(global, "sprite_add",
                 {pushText("picture.png"), pushReal(1), pushReal(0), pushReal(0), pushReal(0), pushReal(0)}) +
           print("core_sign", {pushGlobal(global)});
}

// Plays the code under a budget of two pictures; the signs it printed (-1:
// refused) and the count of budget lines.
void play(const std::string& code, std::vector<std::string>& answers, int& budgetLines) {
    PlayedGameFolder folder("playform-image-refund");
    std::string output;
    ASSERT_EQ(folder.python(kPngScript, "picture.py", output), 0) << output;
    const std::string game = "general\n    version 15\n    name \"refund\"\n    window 64 48\n    room_order 0\nend\n"
                             "options_file Graphics ImageMemoryBudget " +
                             std::to_string(2 * kCost) +
                             "\nglobals a b c\ncode maker_create\n" + code +
                             "    exit.i\nend\n"
                             "object maker\n    event 0 0 maker_create\nend\n"
                             "room r0\n    size 64 48\n    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    std::string errors;
    ASSERT_EQ(folder.play(game, 2, errors), 0) << errors;
    std::istringstream lines(errors);
    budgetLines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "-1" || line == "0" || line == "1") answers.push_back(line);
        if (line.find("image memory budget") != std::string::npos) ++budgetLines;
    }
}

TEST(ImageBudgetPlayed, DeletedImagesGiveTheirCostBack) {
    std::string code;
    for (int i = 0; i < kSpriteRounds; ++i) code += addPicture("c") + run("sprite_delete", {pushGlobal("c")});
    std::vector<std::string> answers;
    int budgetLines = 0;
    play(code, answers, budgetLines);
    EXPECT_EQ(answers.size(), size_t(kSpriteRounds));
    for (const std::string& a : answers) EXPECT_NE(a, "-1");
    EXPECT_EQ(budgetLines, 0);
}

// Add, duplicate, delete the original, add again: the duplicate still holds
// one picture's cost, so a third picture is past the budget.
TEST(ImageBudgetPlayed, ADuplicateCostsWhatItsSourceCost) {
    const std::string code = addPicture("a") + store("b", "sprite_duplicate", {pushGlobal("a")}) +
                             print("core_sign", {pushGlobal("b")}) + run("sprite_delete", {pushGlobal("a")}) +
                             addPicture("c") + addPicture("a");
    std::vector<std::string> answers;
    int budgetLines = 0;
    play(code, answers, budgetLines);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_NE(answers[0], "-1");
    EXPECT_NE(answers[1], "-1");
    EXPECT_NE(answers[2], "-1");
    EXPECT_EQ(answers[3], "-1");
    EXPECT_EQ(budgetLines, 1);
}

}  // namespace
