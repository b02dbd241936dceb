// A game as a new user would make it: built by the data-file builder, played
// headless by playform. It adds a sprite from a strip PNG in its bundle (made
// by Pillow here), moves the sprite's origin, draws frames 0 to 2, saves the
// sprite as a strip and probes points against the sprite's precise mask. The
// last frame is checked against Pillow compositing the same frames, the saved
// strip against Pillow's own, the probes against the mask model.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrameWidth = 8, kFrameHeight = 6;
constexpr int kOriginX = 3, kOriginY = 2;
constexpr int kInstanceX = 20, kInstanceY = 30;
// Where the draw event puts frames 0, 1 and 2 (frame 2 overlaps frame 1).
constexpr int kDrawn[3][2] = {{12, 10}, {24, 10}, {29, 12}};

std::string pushReal(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "    push.d " << d << "\n    conv.d.v\n";
    return text.str();
}
std::string pushText(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }
const std::string kSprite = "    push.v global.s\n";

// A call with its pushes (argument 0 first), its result dropped.
std::string call(const std::string& name, const std::vector<std::string>& pushes) {
    std::string text;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(pushes.size()) + ")\n";
}
std::string run(const std::string& name, const std::vector<std::string>& pushes) {
    return call(name, pushes) + "    popz.v\n";
}
std::string print(const std::string& name, const std::vector<std::string>& pushes) {
    return call(name, pushes) + "    call.i game_control_write_debug_line(1)\n    popz.v\n";
}

// The strip: three frames with opaque, half-transparent and clear pixels.
const char* kStripScript =
    "import sys\nfrom PIL import Image\n"
    "w, h = 8, 6\n"
    "strip = Image.new('RGBA', (3 * w, h))\n"
    "for f in range(3):\n"
    "    for y in range(h):\n"
    "        for x in range(w):\n"
    "            clear = (x + y + f) % 5 == 0 or (x == 0 and y == h - 1)\n"
    "            a = 0 if clear else (255 if (x * y + f) % 3 else 128)\n"
    "            strip.putpixel((f * w + x, y), (0, 0, 0, 0) if clear else (40 + 70 * f, 30 + 25 * x, 20 + 35 * y, a))\n"
    "strip.save(sys.argv[1] + '/strip.png')\n"
    "strip.crop((0, 0, w, h)).save(sys.argv[1] + '/frame0.png')\n";

// Compares the last frame with Pillow compositing the frames over the room's
// colour (within 1 a channel) and the saved strip with the source; prints
// what differs.
const char* kCheckScript =
    "import sys\nfrom PIL import Image, ImageChops\n"
    "d, saved = sys.argv[1], sys.argv[2]\n"
    "strip = Image.open(d + '/strip.png').convert('RGBA')\n"
    "canvas = Image.new('RGBA', (64, 48), (0x20, 0x40, 0x60, 255))\n"
    "for f, (x, y) in enumerate([(12, 10), (24, 10), (29, 12)]):\n"
    "    canvas.alpha_composite(strip.crop((8 * f, 0, 8 * f + 8, 6)), (x - 3, y - 2))\n"
    "frame = Image.open(d + '/frame.png').convert('RGB')\n"
    "if frame.size != canvas.size:\n"
    "    print('frame size', frame.size)\n"
    "else:\n"
    "    diff = ImageChops.difference(frame, canvas.convert('RGB'))\n"
    "    worst = max(hi for lo, hi in diff.getextrema())\n"
    "    if worst > 1:\n"
    "        bad = [(x, y) for y in range(48) for x in range(64) if max(diff.getpixel((x, y))) > 1]\n"
    "        print('frame differs by', worst, 'at', len(bad), 'pixels, first', bad[:3],\n"
    "              frame.getpixel(bad[0]), canvas.getpixel(bad[0]))\n"
    "out = Image.open(saved)\n"
    "if out.size != strip.size:\n"
    "    print('strip size', out.size)\n"
    "elif out.convert('RGBA').tobytes() != strip.tobytes():\n"
    "    print('saved strip differs')\n";

// The game: the create event adds and shapes the sprite, the first step
// probes the points, every draw event draws the three frames.
std::string spriteGame(const std::vector<std::pair<int, int>>& probes) {
    std::string text = "general\n    version 15\n    name \"strip game\"\n    window 64 48\n    room_order 0\nend\n"
                       "globals s probed\nbuiltin sprite_index image_speed image_index\n";
    text += "code maker_create\n";
    // Without remove-back the PNG's own alpha stays; the precise masks come from that alpha.
    text += call("sprite_add", {pushText("strip.png"), pushReal(3), pushReal(0), pushReal(0), pushReal(0),
                                pushReal(0)}) +
            "    pop.v.v global.s\n";
    text += run("sprite_set_offset", {kSprite, pushReal(kOriginX), pushReal(kOriginY)});
    text += run("sprite_collision_mask", {kSprite, pushReal(1), pushReal(1), pushReal(0), pushReal(0), pushReal(0),
                                          pushReal(0), pushReal(0), pushReal(0)});
    text += run("sprite_save_strip", {kSprite, pushText("saved/strip.png")});
    text += "    push.v global.s\n    pop.v.v self.sprite_index\n"
            "    push.d 0\n    pop.v.d self.image_speed\n    push.d 0\n    pop.v.d self.image_index\n"
            "    push.d 0\n    pop.v.d global.probed\n";
    text += print("sprite_get_xoffset", {kSprite}) + print("sprite_get_number", {kSprite}) + "    exit.i\nend\n";
    text += "code maker_step\n    push.v global.probed\n    conv.v.b\n    bt done\n"
            "    push.d 1\n    pop.v.d global.probed\n";
    for (const auto& [x, y] : probes)
        text += print("instance_hit_at_point", {pushReal(x), pushReal(y), pushReal(0), pushReal(1), pushReal(0)});
    text += "done:\n    exit.i\nend\n";
    text += "code maker_draw\n";
    for (int f = 0; f < 3; ++f)
        text += run("draw_sprite", {kSprite, pushReal(f), pushReal(kDrawn[f][0]), pushReal(kDrawn[f][1])});
    text += "    exit.i\nend\n";
    text += "object maker\n    event 0 0 maker_create\n    event 3 0 maker_step\n    event 8 0 maker_draw\nend\n";
    text += "room r0\n    size 64 48\n    colour 0x604020\n    instance " + std::to_string(kInstanceX) + " " +
            std::to_string(kInstanceY) + " 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

TEST(SpriteGamePlayed, AddedStripIsDrawnSavedAndCollidesAsTheModelsSay) {
    PlayedGameFolder folder("playform-sprite-game");
    const std::string& dir = folder.dir();
    std::string output;
    ASSERT_EQ(folder.python(kStripScript, "strip.py", output), 0)
        << output;

    std::vector<std::pair<int, int>> probes;
    for (int y = kInstanceY - kOriginY - 1; y <= kInstanceY - kOriginY + kFrameHeight; ++y)
        for (int x = kInstanceX - kOriginX - 1; x <= kInstanceX - kOriginX + kFrameWidth; ++x) probes.push_back({x, y});

    std::string errors;
    ASSERT_EQ(folder.play(spriteGame(probes), 3, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;
    std::istringstream lines(errors);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("AL lib:", 0) != 0) printed.push_back(line);
    ASSERT_EQ(printed.size(), 2 + probes.size()) << errors;
    EXPECT_EQ(printed[0], std::to_string(kOriginX));
    EXPECT_EQ(printed[1], "3");

    // The mask model: frame 0's alpha as Pillow reads it, then each probe.
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/data/mask_reference.py",
                                  "alpha " + dir + "/frame0.png\n", dir + "/alpha", output),
              0)
        << output;
    const std::string bits = output.substr(0, output.find('\n'));
    ASSERT_EQ(bits.size(), size_t(kFrameWidth * kFrameHeight));
    std::string queries = "sprite a " + std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) + " " +
                          std::to_string(kOriginX) + " " + std::to_string(kOriginY) + " " + bits + "\n";
    for (const auto& [x, y] : probes)
        queries += "point a 0 0 0 0 " + std::to_string(kInstanceX) + " " + std::to_string(kInstanceY) + " 1 1 0 " +
                   std::to_string(x) + " " + std::to_string(y) + "\n";
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/data/mask_reference.py", queries,
                                  dir + "/probes", output),
              0)
        << output;
    std::istringstream answers(output);
    int hits = 0;
    for (size_t k = 0; k < probes.size(); ++k) {
        std::string answer;
        std::getline(answers, answer);
        hits += answer == "1";
        EXPECT_EQ(printed[2 + k], answer == "1" ? "100001" : "-4")
            << "probe (" << probes[k].first << ", " << probes[k].second << ")";
    }
    EXPECT_GT(hits, 10);
    EXPECT_LT(hits, kFrameWidth * kFrameHeight);

    std::string saved;
    for (const auto& entry : fs::recursive_directory_iterator(dir + "/xdg"))
        if (entry.path().filename() == "strip.png") saved = entry.path().string();
    ASSERT_NE(saved, "") << "no saved strip under " << dir << "/xdg";
    ASSERT_EQ(folder.python(kCheckScript, "check.py", output, " '" + saved + "'"),
              0)
        << output;
    EXPECT_EQ(output, "");
}

}  // namespace
