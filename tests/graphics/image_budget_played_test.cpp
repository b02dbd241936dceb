// A game that adds the same 8192 x 8192 PNG (a few hundred kilobytes, made with
// Python's zlib here) as a sprite again and again: each one costs a gibibyte of
// memory (decode buffer, frame pixels, the texture's pixel copy and the device
// texture), so the image memory budget admits two and refuses the rest with the
// built-in's failure answer and a line naming the file, and the game goes on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/played_game.h"

namespace {

const char* kBigPngScript =
    "import sys, struct, zlib\n"
    "def chunk(tag, body):\n"
    "    return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))\n"
    "w = h = 8192\n"
    "z = zlib.compressobj(9)\n"
    "row = bytes(w * 4 + 1)\n"
    "data = b''.join(z.compress(row) for _ in range(h)) + z.flush()\n"
    "open(sys.argv[1] + '/big.png', 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'\n"
    "    + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', data)\n"
    "    + chunk(b'IEND', b''))\n";

constexpr int kAdds = 4;

std::string bigSpriteGame() {
    std::string text = "general\n    version 15\n    name \"big sprites\"\n    window 64 48\n    room_order 0\nend\n"
                       "code maker_create\n";
    // sprite_add("big.png", 1, 0, 0, 0, 0), its answer printed.
    for (int i = 0; i < kAdds; ++i) {
        for (int k = 0; k < 4; ++k) text += "    push.d 0\n    conv.d.v\n";
        text += "    push.d 1\n    conv.d.v\n    push.s \"big.png\"\n    conv.s.v\n    call.i sprite_add(6)\n"
                "    call.i game_control_write_debug_line(1)\n    popz.v\n";
    }
    text += "    exit.i\nend\n"
            "object maker\n    event 0 0 maker_create\nend\n"
            "room r0\n    size 64 48\n    instance 10 10 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

TEST(ImageBudgetPlayed, RepeatedHugeSpritesAreRefusedOnceTheBudgetIsSpent) {
    PlayedGameFolder folder("playform-image-budget");
    std::string output;
    ASSERT_EQ(folder.python(kBigPngScript, "big.py", output), 0) << output;
    std::string errors;
    ASSERT_EQ(folder.play(bigSpriteGame(), 2, errors), 0) << errors;
    std::istringstream lines(errors);
    std::vector<std::string> answers;
    int refusals = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "0" || line == "1" || line == "-1") answers.push_back(line);
        if (line.rfind("big.png: 8192 x 8192 pixels would cost 1073741824 bytes, past the image memory budget", 0) ==
            0)
            ++refusals;
    }
    const std::vector<std::string> expected = {"0", "1", "-1", "-1"};
    EXPECT_EQ(answers, expected) << errors;
    EXPECT_EQ(refusals, kAdds - 2) << errors;
}

}  // namespace
