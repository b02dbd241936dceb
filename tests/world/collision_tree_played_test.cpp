// Whole games played by playform twice, with the collision tree on and off,
// each printing every collision event (its handler, self's and other's ids)
// and every query answer: the room's script stand-ins near the top-left
// corner, shape queries crossing the last pixel column and row of an
// instance, and two skeletal instances standing still while their animation
// plays, whose answers shapely checks too (collision_tree_check.py). At whole
// pixels the two runs print the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game_text_calls.h"
#include "tests/support/played_game.h"
#include "tests/support/run_process.h"

namespace {

using game_text::call;
using game_text::pushReal;
using game_text::pushText;

const std::string kCheck = PLAYFORM_SOURCE_DIR "/tests/world/collision_tree_check.py";

// The debug line of a pushed value.
std::string write(const std::string& push) { return push + "    call.i game_control_write_debug_line(1)\n    popz.v\n"; }
std::string writeText(const std::string& text) { return write(pushText(text)); }
// A built-in's answer as a debug line.
std::string writeAnswer(const std::string& name, const std::vector<double>& args) {
    std::vector<std::string> pushes;
    for (double d : args) pushes.push_back(pushReal(d));
    return write(call(name, pushes));
}

std::string header(const std::string& name, int mode, bool tree) {
    return "general\n    version 15\n    name \"" + name + "\"\n    mode " + std::to_string(mode) +
           "\n    room_order 0\n    game_speed 30\nend\noptions\n    collision_tree " + (tree ? "on" : "off") +
           "\nend\nbuiltin id image_index image_speed hspeed\n";
}

// A collision handler that prints its name, self's id and other's id.
std::string eventCode(const std::string& name) {
    return "code " + name + "\n" + writeText("event " + name) + write("    push.v self.id\n") +
           write("    push.v other.id\n") + "    exit.i\nend\n";
}

std::string instanceLine(double x, double y, int object, int id) {
    std::ostringstream line;
    line << "    instance " << x << " " << y << " " << object << " " << id << " - 1 1 0xFFFFFFFF 0\n";
    return line.str();
}

// The printed lines of a run: stderr without the audio library's notes.
std::vector<std::string> printedLines(const std::string& errors) {
    std::vector<std::string> out;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("AL lib:", 0) != 0) out.push_back(line);
    return out;
}

class CollisionTreePlayed : public testing::Test {
protected:
    PlayedGameFolder folder{"playform-collision-tree"};

    void SetUp() override {
        std::string output;
        ASSERT_EQ(runProcess("/usr/bin/python3 '" + kCheck + "' make '" + folder.dir() + "' 2>&1", output), 0)
            << output;
    }

    // The game made by the maker, played with the tree on and off.
    template <class Maker>
    void playBoth(Maker make, int frames, std::vector<std::string>& on, std::vector<std::string>& off) {
        for (bool tree : {true, false}) {
            std::string errors;
            ASSERT_EQ(folder.play(make(tree), frames, errors), 0) << errors;
            (tree ? on : off) = printedLines(errors);
        }
    }

    std::string boxSprite() const {
        return "sprite box\n    frame " + folder.dir() + "/box.png\n    precise 0\nend\n";
    }
};

// Each step's lines from a "step" line to the next, the step's events sorted:
// the walk meets a pair by its types, the tree by its mover, so the two
// handlers of one pair may run in either order.
std::vector<std::string> stepsWithSortedEvents(const std::vector<std::string>& lines) {
    std::vector<std::string> out, events;
    auto flush = [&] {
        std::sort(events.begin(), events.end());
        out.insert(out.end(), events.begin(), events.end());
        events.clear();
    };
    for (size_t k = 0; k < lines.size(); ++k) {
        if (lines[k] == "step") {
            flush();
            out.push_back("step");
        } else if (lines[k].rfind("event ", 0) == 0 && k + 2 < lines.size()) {
            events.push_back(lines[k] + " self " + lines[k + 1] + " other " + lines[k + 2]);
            k += 2;
        } else {
            out.push_back(lines[k]);
        }
    }
    flush();
    return out;
}

}  // namespace

// Object 0 in the corner where the room's stand-ins stand, with events on
// itself and on a ball that rolls through it; a lone wall far away.
TEST_F(CollisionTreePlayed, TheRoomsStandInsTakePartInNoCollision) {
    auto game = [this](bool tree) {
        std::string text = header("stand-ins", 2, tree) + boxSprite();
        text += eventCode("wall_wall") + eventCode("wall_ball") + eventCode("ball_wall");
        text += "code counter_step\n" + writeText("step") + "    exit.i\nend\n";
        text += "code ball_create\n    push.d -2\n    pop.v.d self.hspeed\n    exit.i\nend\n";
        text += "object wall\n    sprite 0\n    event 4 0 wall_wall\n    event 4 1 wall_ball\nend\n";
        text += "object ball\n    sprite 0\n    event 0 0 ball_create\n    event 4 0 ball_wall\nend\n";
        text += "object counter\n    event 3 1 counter_step\nend\n";
        text += "room r0\n    size 320 240\n    format 2\n" + instanceLine(4, 4, 0, 100001) +
                instanceLine(30, 6, 1, 100002) + instanceLine(200, 200, 0, 100003) +
                instanceLine(300, 0, 2, 100004) + "    layer \"Instances\" 1 2 0\n" +
                "        instances 100001 100002 100003 100004\n    end\nend\n";
        return text;
    };
    std::vector<std::string> on, off;
    playBoth(game, 24, on, off);
    on = stepsWithSortedEvents(on);
    off = stepsWithSortedEvents(off);
    EXPECT_EQ(on, off);
    int events = 0;
    for (const std::string& line : on) {
        if (line.rfind("event ", 0) != 0) continue;
        ++events;
        EXPECT_EQ(line.find("wall_wall"), std::string::npos) << "no wall meets another: " << line;
        EXPECT_EQ(line.find(" 0"), std::string::npos) << "an event with a stand-in: " << line;
    }
    // The ball overlaps the wall for some steps on its way left: both handlers each step.
    EXPECT_GE(events, 8);
    EXPECT_EQ(events % 2, 0);
}

// One 16 x 16 block at (94, 210) and one at (-40, -40): shapes ending inside,
// on and past the pixel column and row just beyond each block (x + 16, y + 16),
// at whole and fractional coordinates.
TEST_F(CollisionTreePlayed, ShapeQueriesAcrossTheLastPixelsAnswerAsTheWalk) {
    struct Query {
        const char* name;
        std::vector<double> args;  // before the target, precise and not-me
    };
    const std::vector<Query> queries = {
        {"instance_hit_on_segment", {78, 197, 138, 222}},
        {"instance_hit_on_segment", {138, 222, 78, 197}},
        {"instance_hit_on_segment", {109.5, 200, 109.5, 230}},
        {"instance_hit_on_segment", {110, 200, 110, 230}},
        {"instance_hit_on_segment", {80, 225.5, 120, 225.5}},
        {"instance_hit_on_segment", {80, 226, 120, 226}},
        {"instance_hit_on_segment", {-60, -24.5, -10, -24.5}},
        {"instance_hit_on_segment", {-24.5, -60, -24.5, -10}},
        {"instance_hit_on_segment", {-24, -60, -24, -10}},
        {"instance_hit_on_segment", {-60, -60, -24.2, -23.8}},
        {"instance_hit_in_rectangle", {110, 220, 130, 240}},
        {"instance_hit_in_rectangle", {109.9, 225.9, 130, 240}},
        {"instance_hit_in_rectangle", {130, 240, 109.5, 225.5}},
        {"instance_hit_in_rectangle", {-24.5, -30, -10, -20}},
        {"instance_hit_in_rectangle", {-24, -30, -10, -20}},
        {"instance_hit_in_rectangle", {-30, -24.1, -10, -10}},
        {"instance_hit_in_rectangle", {-60, -60, -40.5, -40.5}},
        {"instance_hit_in_ellipse", {108, 215, 130, 220}},
        {"instance_hit_in_ellipse", {109.7, 212, 140, 222}},
        {"instance_hit_in_ellipse", {110, 212, 140, 222}},
        {"instance_hit_in_ellipse", {-24.6, -36, -10, -30}},
        {"instance_hit_in_ellipse", {-36, -24.6, -30, -10}},
        {"instance_hit_in_circle", {115, 217, 5.6}},
        {"instance_hit_in_circle", {-20, -30, 4.6}},
        {"instance_hit_in_circle", {-30, -20, 4.6}},
        {"instance_point_touches", {109.5, 225.5}},
        {"instance_point_touches", {110, 218}},
        {"instance_point_touches", {-24.5, -24.5}},
        {"instance_point_touches", {-24, -30}},
    };
    auto game = [&](bool tree) {
        std::string text = header("edges", 0, tree) + boxSprite();
        text += "code prober_step\n";
        for (const Query& q : queries) {
            std::vector<double> args = q.args;
            args.push_back(0);  // object 0
            if (std::string(q.name) != "instance_point_touches") args.insert(args.end(), {1, 0});
            text += writeAnswer(q.name, args);
        }
        text += "    exit.i\nend\n";
        text += "object block\n    sprite 0\nend\nobject prober\n    event 3 0 prober_step\nend\n";
        text += "room r0\n    size 320 240\n" + instanceLine(94, 210, 0, 100001) + instanceLine(-40, -40, 0, 100002) +
                instanceLine(0, 0, 1, 100003) + "end\n";
        return text;
    };
    std::vector<std::string> on, off;
    playBoth(game, 2, on, off);
    ASSERT_EQ(off.size(), queries.size() * 2) << testing::PrintToString(off);
    EXPECT_EQ(on, off);
    // The walk's own answers to a few, as the exact tests take the boxes.
    EXPECT_EQ(off[0], "100001") << "the segment reaches the block at x = 110";
    EXPECT_EQ(off[3], "-4") << "a vertical segment at x + 16 misses";
    EXPECT_EQ(off[6], "100002") << "y = -24.5 is on the block's last row";
    EXPECT_EQ(off[13], "100002");
    EXPECT_EQ(off[14], "-4");
}

// Two instances of a skeletal sprite whose bounding box swings half a turn a
// second, standing still while the animation plays; a prober asks segments and
// rectangles about them at every step's end (and circles and ellipses, which
// only the two runs compare).
TEST_F(CollisionTreePlayed, SkeletalInstancesAreFoundWhereTheirPoseIs) {
    struct Query {
        std::string kind;  // line, rectangle, ellipse
        double a[4];
    };
    std::mt19937 random(158);
    auto in = [&](int lo, int hi) { return double(std::uniform_int_distribution<int>(lo, hi)(random)) + 0.5; };
    std::vector<Query> queries;
    for (int k = 0; k < 24; ++k) queries.push_back({"line", {in(0, 220), in(10, 130), in(0, 220), in(10, 130)}});
    for (int k = 0; k < 16; ++k) {
        const double x = in(0, 200), y = in(10, 120);
        queries.push_back({"rectangle", {x, y, x + in(2, 30), y + in(2, 30)}});
    }
    for (int k = 0; k < 6; ++k) {
        const double x = in(0, 200), y = in(10, 120);
        queries.push_back({"ellipse", {x, y, x + in(4, 30), y + in(4, 30)}});
    }
    const int ids[2] = {100001, 100002};
    const double places[2][2] = {{60, 70}, {160, 70}};
    const int frames = 16;

    auto game = [&](bool tree) {
        const std::string& dir = folder.dir();
        std::string text = header("skeletal", 0, tree);
        text += "sprite arm\n    layout extended 2\n    skeleton " + dir + "/arm.json " + dir + "/arm.atlas " + dir +
                "/page.png\nend\n";
        text += "code prober_end_step\n" + writeText("frames");
        for (int id : ids) text += write("    push.v " + std::to_string(id) + ".image_index\n");
        for (const Query& q : queries) {
            const char* name = q.kind == "line"        ? "instance_hit_on_segment"
                               : q.kind == "rectangle" ? "instance_hit_in_rectangle"
                                                       : "instance_hit_in_ellipse";
            text += writeAnswer(name, {q.a[0], q.a[1], q.a[2], q.a[3], 0, 1, 0});
        }
        text += "    exit.i\nend\n";
        text += "object arm\n    sprite 0\nend\nobject prober\n    event 3 2 prober_end_step\nend\n";
        text += "room r0\n    size 240 160\n    speed 30\n";
        for (int k = 0; k < 2; ++k) text += instanceLine(places[k][0], places[k][1], 0, ids[k]);
        text += instanceLine(0, 0, 1, 100003) + "end\n";
        return text;
    };
    std::vector<std::string> on, off;
    playBoth(game, frames, on, off);
    const size_t block = 3 + queries.size();
    ASSERT_EQ(off.size() % block, 0u) << testing::PrintToString(off);
    ASSERT_GE(off.size() / block, size_t(frames - 2));
    EXPECT_EQ(on, off);

    // shapely's answers over the model's poses at each block's frames.
    std::ostringstream doc;
    doc.precision(17);
    doc << "{\"instances\": [[" << ids[0] << ", " << places[0][0] << ", " << places[0][1] << "], [" << ids[1] << ", "
        << places[1][0] << ", " << places[1][1] << "]], \"blocks\": [";
    size_t asked = 0;
    for (size_t b = 0; b * block < on.size(); ++b) {
        const size_t at = b * block;
        ASSERT_EQ(on[at], "frames");
        doc << (b ? ", " : "") << "{\"frames\": {\"" << ids[0] << "\": " << std::stoi(on[at + 1]) << ", \"" << ids[1]
            << "\": " << std::stoi(on[at + 2]) << "}, \"queries\": [";
        bool first = true;
        for (const Query& q : queries) {
            if (q.kind == "ellipse") continue;
            doc << (first ? "" : ", ") << "[\"" << q.kind << "\", " << q.a[0] << ", " << q.a[1] << ", " << q.a[2]
                << ", " << q.a[3] << "]";
            first = false;
            ++asked;
        }
        doc << "]}";
    }
    doc << "]}";
    std::ofstream(folder.dir() + "/skeletal.json") << doc.str();
    std::string output;
    ASSERT_EQ(runProcess("/usr/bin/python3 '" + kCheck + "' answers '" + folder.dir() + "' 2>&1", output), 0)
        << output;
    std::istringstream answers(output);
    size_t compared = 0, hits = 0;
    std::map<std::string, size_t> frameSeen;
    for (size_t b = 0; b * block < on.size(); ++b) {
        const size_t at = b * block;
        ++frameSeen[on[at + 1]];
        for (size_t k = 0; k < queries.size(); ++k) {
            if (queries[k].kind == "ellipse") continue;
            std::string expected, certainty;
            ASSERT_TRUE(answers >> expected >> certainty) << output;
            // Before the room's first drawing nothing has posed the skeletons:
            // both runs answer from the sprite's own box.
            if (b == 0 || certainty != "sure") continue;
            ++compared;
            hits += expected != "-4";
            EXPECT_EQ(on[at + 3 + k], expected) << "frames " << on[at + 1] << " " << on[at + 2] << ", " << queries[k].kind
                                               << " " << queries[k].a[0] << " " << queries[k].a[1] << " "
                                               << queries[k].a[2] << " " << queries[k].a[3];
        }
    }
    EXPECT_GT(frameSeen.size(), 8u) << "the animation plays";
    EXPECT_GT(compared, asked * 8 / 10);
    EXPECT_GT(hits, compared / 10);
}
