// A game with a skeletal sprite, built by the data-file builder and played
// headless by playform: the room draws the instance's skeleton (regions, a
// trimmed and a rotated one, and a mesh on an atlas page made by Pillow, with
// the instance's blend colour and alpha), draw_skeleton_time draws it at a
// time and draw_skeleton_collision outlines its bounds. The last frame is
// checked against Pillow placing each piece where the numpy pose model puts
// it, the outlines against shapely's polygons; the instance's point,
// rectangle, segment, ellipse and mask-sprite collisions against shapely
// (tests/graphics/skeleton_drawing_check.py).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

using game_text::print;
using game_text::pushReal;
using game_text::pushText;
using game_text::run;
using game_text::runReals;

const std::string kCheck = PLAYFORM_SOURCE_DIR "/tests/graphics/skeleton_drawing_check.py";
constexpr int kHero = 100001, kRing = 100003;
constexpr int kHeroObject = 0, kRingObject = 2;
// Where the ring (a 12 x 8 mask with an empty middle, origin 5, 3) stands.
constexpr int kRingX = 66, kRingY = 70;

// Direct drawing calls made from a step (sprite 1 is the bitmap ring, 99 no sprite), off screen.
const std::pair<const char*, int> kDirectDraws[] = {
    {"draw_skeleton", 1}, {"draw_skeleton_time", 99}, {"draw_skeleton_collision", 1}, {"draw_skeleton", 0}};
constexpr size_t kDirectDrawCount = sizeof kDirectDraws / sizeof kDirectDraws[0];

struct Query {
    std::string kind;
    std::vector<double> args;  // the shape, or where the moving instance is tried
};

std::string reals(const std::vector<double>& v) {
    std::ostringstream text;
    text.precision(17);
    for (size_t k = 0; k < v.size(); ++k) text << (k ? ", " : "") << v[k];
    return text.str();
}

std::vector<Query> queries() {
    std::vector<Query> out;
    for (int y = 36; y <= 108; y += 4)
        for (int x = 18; x <= 86; x += 4) out.push_back({"point", {x + 0.5, y + 0.25}});
    std::mt19937 random(77);
    auto in = [&](int lo, int hi) { return double(std::uniform_int_distribution<int>(lo, hi)(random)); };
    for (int k = 0; k < 30; ++k) out.push_back({"rectangle", {in(15, 90), in(30, 110), in(15, 90), in(30, 110)}});
    for (int k = 0; k < 30; ++k) out.push_back({"line", {in(36, 66), in(30, 110), in(36, 66), in(30, 110)}});
    for (int k = 0; k < 20; ++k) {
        const double l = in(10, 80), t = in(30, 100);
        out.push_back({"ellipse", {l, t, l + in(3, 30), t + in(3, 30)}});
    }
    for (int k = 0; k < 25; ++k) out.push_back({"meets_from_skeleton", {in(35, 95), in(60, 120)}});
    for (int k = 0; k < 25; ++k) out.push_back({"meets_from_mask", {in(20, 85), in(35, 110)}});
    return out;
}

std::string queriesJson(const std::vector<Query>& list) {
    std::string text = "[";
    for (size_t k = 0; k < list.size(); ++k) {
        const Query& q = list[k];
        text += k ? ", " : "";
        if (q.kind == "meets_from_skeleton")
            text += "{\"kind\": \"" + q.kind + "\", \"at\": [" + reals(q.args) + "], \"ring\": [" +
                    std::to_string(kRingX) + ", " + std::to_string(kRingY) + "]}";
        else if (q.kind == "meets_from_mask")
            text += "{\"kind\": \"" + q.kind + "\", \"ring\": [" + reals(q.args) + "]}";
        else
            text += "{\"kind\": \"" + q.kind + "\", \"args\": [" + reals(q.args) + "]}";
    }
    return text + "]";
}

// Prints its queries once, on the step when global.steps equals `when`.
std::string stepPrinting(const std::string& name, int when, const std::string& body) {
    return "code " + name + "\n    push.v global.steps\n    pushi.e " + std::to_string(when) +
           "\n    cmp.i.v eq\n    bf done\n" + body + "done:\n    exit.i\nend\n";
}

std::string skeletonGame(const std::string& dir, const std::vector<Query>& list) {
    std::string text =
        "general\n    version 15\n    name \"skeleton game\"\n    window 240 120\n    room_order 0\n    game_speed 30\nend\n"
        "globals steps\nbuiltin image_speed image_index\n";
    text += "sprite hero\n    layout extended 2\n    skeleton " + dir + "/hero.json " + dir + "/hero.atlas " + dir +
            "/page.png\nend\n";
    text += "sprite ring\n    frame " + dir + "/ring.png\n    origin 5 3\n    masks per_frame\n    precise 1\nend\n";
    text += "code hero_create\n    push.d 0\n    pop.v.d global.steps\n"
            "    push.d 0\n    pop.v.d self.image_speed\n    push.d 15\n    pop.v.d self.image_index\n"
            "    exit.i\nend\n";
    // Direct drawing answers the failure real, silently also for a bitmap or a missing sprite.
    std::string painter;
    for (const auto& [name, sprite] : kDirectDraws) {
        std::vector<std::string> pushes{pushReal(sprite), pushText("wave")};
        if (std::string(name) != "draw_skeleton_collision") pushes.push_back(pushText("default"));
        for (double v : {0.0, -100.0, -100.0, 1.0, 1.0, 0.0, double(0xFFFFFF)}) pushes.push_back(pushReal(v));
        if (std::string(name) != "draw_skeleton_collision") pushes.push_back(pushReal(1));
        painter += print(name, pushes);
    }
    std::string fromHero, fromRing;
    for (const Query& q : list) {
        std::vector<std::string> pushes;
        for (double v : q.args) pushes.push_back(pushReal(v));
        if (q.kind == "point") {
            painter += print("instance_hit_at_point",
                             {pushes[0], pushes[1], pushReal(kHeroObject), pushReal(1), pushReal(0)});
            continue;
        }
        if (q.kind == "meets_from_skeleton") {
            fromHero += print("instance_meets_target_at", {pushes[0], pushes[1], pushReal(kRingObject)});
            continue;
        }
        if (q.kind == "meets_from_mask") {
            fromRing += print("instance_meets_target_at", {pushes[0], pushes[1], pushReal(kHeroObject)});
            continue;
        }
        const char* name = q.kind == "rectangle" ? "instance_hit_in_rectangle"
                           : q.kind == "line"    ? "instance_hit_on_segment"
                                                 : "instance_hit_in_ellipse";
        pushes.insert(pushes.end(), {pushReal(kHeroObject), pushReal(1), pushReal(0)});
        painter += print(name, pushes);
    }
    // The begin step counts the steps before any instance's step reads them.
    text += "code painter_begin_step\n    push.v global.steps\n" + pushReal(1) +
            "    add.v.v\n    pop.v.v global.steps\n    exit.i\nend\n";
    text += stepPrinting("painter_queries", 3, painter);
    text += stepPrinting("hero_queries", 4, fromHero);
    text += stepPrinting("ring_queries", 5, fromRing);
    // Yellow outlines of a pose at frame 0, then the timed drawing in white.
    text += "code painter_draw\n" + runReals("draw_set_colour", {0x00FFFF}) +
            run("draw_skeleton_collision", {pushReal(0), pushText("wave"), pushReal(0), pushReal(130), pushReal(90),
                                            pushReal(1), pushReal(1), pushReal(0), pushReal(0x0000FF)}) +
            run("draw_skeleton_time", {pushReal(0), pushText("wave"), pushText("default"), pushReal(0.5), pushReal(200),
                                       pushReal(90), pushReal(1), pushReal(1), pushReal(0), pushReal(0xFFFFFF),
                                       pushReal(1)}) +
            "    exit.i\nend\n";
    text += "object hero\n    sprite 0\n    event 0 0 hero_create\n    event 3 0 hero_queries\nend\n";
    text += "object painter\n    event 3 1 painter_begin_step\n    event 3 0 painter_queries\n"
            "    event 8 0 painter_draw\nend\n";
    text += "object ring\n    sprite 1\n    visible 0\n    event 3 0 ring_queries\nend\n";
    text += "room r0\n    size 240 120\n    speed 30\n    colour 0x403020\n"
            "    instance 50 90 0 " + std::to_string(kHero) + " - 1.25 1.25 0xCCC0FFFF 15\n"
            "    instance 0 0 1 100002 - 1 1 0xFFFFFFFF 0\n"
            "    instance " + std::to_string(kRingX) + " " + std::to_string(kRingY) + " 2 " +
            std::to_string(kRing) + " - 1 1 0xFFFFFFFF 0\nend\n";
    return text;
}

}  // namespace

TEST(SkeletonDrawingPlayed, FrameAndCollisionsMatchPillowAndShapely) {
    PlayedGameFolder folder("playform-skeleton-game");
    const std::string& dir = folder.dir();
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 '" + kCheck + "' make '" + dir + "' 2>&1", output), 0) << output;

    const std::vector<Query> list = queries();
    std::string errors;
    ASSERT_EQ(folder.play(skeletonGame(dir, list), 6, errors, "-lastframe '" + dir + "/frame.png'"), 0) << errors;

    ASSERT_EQ(runProcess("/usr/bin/python3 '" + kCheck + "' frame '" + dir + "' 2>&1", output), 0) << output;
    EXPECT_EQ(output, "");

    // The printed answers: the direct draws' results, then in query order
    // points, rectangles, lines and ellipses (painter, step 3), then the
    // skeleton's and the ring's meetings. No error was reported between them.
    std::istringstream lines(errors);
    std::vector<std::string> printed;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("AL lib:", 0) != 0 && line.rfind("Skeleton", 0) != 0) printed.push_back(line);
    ASSERT_EQ(printed.size(), kDirectDrawCount + list.size()) << errors;
    for (size_t k = 0; k < kDirectDrawCount; ++k) EXPECT_EQ(printed[k], "-1") << kDirectDraws[k].first;
    printed.erase(printed.begin(), printed.begin() + kDirectDrawCount);
    std::ofstream(dir + "/queries.json") << queriesJson(list);
    ASSERT_EQ(runProcess("/usr/bin/python3 '" + kCheck + "' answers '" + dir + "' 2>&1", output), 0) << output;
    std::istringstream answers(output);
    int compared = 0, hits = 0;
    for (size_t k = 0; k < list.size(); ++k) {
        int expected = -1;
        std::string certainty;
        ASSERT_TRUE(answers >> expected >> certainty) << output;
        if (certainty != "sure") continue;
        ++compared;
        hits += expected;
        const bool meets = list[k].kind.rfind("meets", 0) == 0;
        const std::string want = meets ? std::to_string(expected) : expected ? std::to_string(kHero) : "-4";
        EXPECT_EQ(printed[k], want) << list[k].kind << " (" << reals(list[k].args) << ")";
    }
    EXPECT_GT(compared, int(list.size()) * 9 / 10);
    EXPECT_GT(hits, 20);
    EXPECT_LT(hits, compared - 20);
}
