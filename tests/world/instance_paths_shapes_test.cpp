// Motion, boxes, path following and shape tests of one instance, checked
// against Python models of the formulas (math, struct) and against shapely.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/tracking_allocator.h"
#include "data/game_options.h"
#include "data/path.h"
#include "data/sprite_table.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_motion.h"

namespace {

const std::string kTests = std::string(PLAYFORM_SOURCE_DIR) + "/tests/world/";

// Runs a reference script on the input and returns its output line by line. A failed run is
// recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, and the
// lines read so far are still returned. Callers therefore check the number of lines before they
// index them.
std::vector<std::string> pythonLines(const std::string& script, const std::string& input, const char* tag,
                                     const char* python = "python3") {
    std::string output;
    EXPECT_EQ(runProcessWithInput(std::string(python) + " " + kTests + script, input, testing::TempDir() + tag, output),
              0)
        << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads words and converts them with strtof, because reading a float straight from a stream does
// not accept "nan" or "inf", which the references may print. A word that is no number becomes 0.
std::vector<float> floatsOf(const std::string& line) {
    std::vector<float> out;
    std::istringstream in(line);
    for (std::string word; in >> word;) out.push_back(std::strtof(word.c_str(), nullptr));
    return out;
}

// Equal, or both NaN.
void expectSame(float actual, float expected, const char* what) {
    // NaN is not equal to itself, so EXPECT_EQ would fail on a correct result.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what;
    } else {
        EXPECT_EQ(actual, expected) << what;
    }
}

// 17 significant digits are enough to read back the same double, and so the same float once
// widened. The reference then works on exactly the values that the instance gets.
std::string text(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// The option flags, sprites, paths, collision tree and object pool are shared by the whole
// process. TearDown resets them so that one test's sprites or tree option do not reach the next.
class InstanceShapes : public testing::Test {
protected:
    void TearDown() override {
        gameOptions.flags &= ~kOptionCollisionTree;
        resetSprites();
        clearPathTable();
        deleteCollisionTree();
        drainObjectPool();
    }
};

// ---------------------------------------------------------------- motion

TEST_F(InstanceShapes, MotionMatchesThePythonModel) {
    // A fixed seed repeats the same random sequence on each run, so a failing row can be found
    // again.
    std::mt19937 random(45);
    std::uniform_real_distribution<float> speed(-12, 12);
    std::uniform_real_distribution<float> angle(-1000, 1000);
    std::ostringstream input;
    struct Hv {
        float h, v;
    };
    // Fixed rows come first: motion along one axis, standing still, a diagonal and the 3-4-5
    // triangle.
    std::vector<Hv> hv = {{0, 3}, {-2, 0}, {0, -3}, {0, 0}, {2.9999999f, 0}, {-1, 1}, {3, 4}};
    for (int k = 0; k < 60; ++k) hv.push_back({speed(random), speed(random)});
    for (const Hv& c : hv) input << "hv " << text(c.h) << " " << text(c.v) << "\n";
    const float inf = std::numeric_limits<float>::infinity();
    // Angles outside 0..360, huge ones, infinities, NaN and negative zero, to see how the
    // direction is brought into range.
    std::vector<float> directions = {-90, 450, 1e20f, -1e20f, inf, -inf, std::nanf(""), 359.99999f, -0.0f, 720};
    for (int k = 0; k < 40; ++k) directions.push_back(angle(random));
    // The 5 is the speed that the matching loop below gives to the instance.
    for (float d : directions) input << "dir " << text(d) << " 5\n";
    struct Fg {
        float h, v, friction, gravity, gdir;
    };
    // The first row has a friction larger than the speed, the second has friction while standing
    // still, and the fifth has gravity alone acting on an instance at rest.
    std::vector<Fg> fg = {{0.3f, 0, 0.5f, 0, 270}, {0, 0, 0.5f, 0, 270}, {-4, 0, 1, 0, 270}, {3, 4, 0.5f, 0.25f, 270},
                          {0, 0, 0, 1, 45}, {-0.2f, 0.1f, 0.3f, 0, 0}};
    // Friction and gravity are drawn between -3 and 3, so negative values are covered too. Braces
    // evaluate their elements from left to right, which keeps the order of the draws fixed.
    for (int k = 0; k < 40; ++k) fg.push_back({speed(random), speed(random), speed(random) / 4, speed(random) / 4, angle(random)});
    for (const Fg& c : fg)
        input << "fg " << text(c.h) << " " << text(c.v) << " " << text(c.friction) << " " << text(c.gravity) << " "
              << text(c.gdir) << "\n";

    const std::vector<std::string> lines = pythonLines("motion_reference.py", input.str(), "motion_input");
    // The script answers one line for each input line. The three loops below share one row counter
    // and must run in the order in which the input was written.
    ASSERT_EQ(lines.size(), hv.size() + directions.size() + fg.size());
    size_t row = 0;
    for (const Hv& c : hv) {
        SCOPED_TRACE(lines[row]);
        Instance i(100001, -1);
        i.hspeed = c.h;
        i.vspeed = c.v;
        // The components were written straight into the fields, so direction and speed have to be
        // derived from them here.
        i.updateDirectionAndSpeed();
        const std::vector<float> e = floatsOf(lines[row++]);
        expectSame(i.direction, e[0], "direction");
        expectSame(i.speed, e[1], "speed");
    }
    for (float d : directions) {
        SCOPED_TRACE(d);
        Instance i(100001, -1);
        // Setting the field alone leaves hspeed and vspeed as they were; setDirection then
        // computes both from this speed and the new angle.
        i.speed = 5;
        i.setDirection(d);  // must return for infinities, NaN and 1e20
        const std::vector<float> e = floatsOf(lines[row++]);
        expectSame(i.direction, e[0], "direction");
        expectSame(i.hspeed, e[1], "hspeed");
        expectSame(i.vspeed, e[2], "vspeed");
    }
    for (const Fg& c : fg) {
        SCOPED_TRACE(lines[row]);
        Instance i(100001, -1);
        i.hspeed = c.h;
        i.vspeed = c.v;
        // Friction works on the speed, so direction and speed must agree with the components
        // before it is applied.
        i.updateDirectionAndSpeed();
        i.friction = c.friction;
        i.gravity = c.gravity;
        i.gravityDirection = c.gdir;
        i.applyFrictionAndGravity();
        // Results are compared for equality, not within a tolerance, so a change in the order of
        // rounding in the C++ code can make a row fail.
        const std::vector<float> e = floatsOf(lines[row++]);
        expectSame(i.hspeed, e[0], "hspeed");
        expectSame(i.vspeed, e[1], "vspeed");
        expectSame(i.speed, e[2], "speed");
        expectSame(i.direction, e[3], "direction");
    }
}

// Friction 0.5 against speed 0.3 has to stop at 0 and not go on to -0.2, which would send the
// instance backwards.
TEST_F(InstanceShapes, FrictionStopsWithoutReversing) {
    Instance i(100001, -1);
    i.setSpeed(0.3f);
    i.friction = 0.5f;
    i.applyFrictionAndGravity();
    EXPECT_EQ(i.speed, 0);
    EXPECT_EQ(i.hspeed, 0);
    // With no speed and no gravity there is no motion, and the call must not mark the bounds as
    // out of date.
    i.boundsDirty = 0;
    i.applyFrictionAndGravity();  // nothing to slow
    EXPECT_EQ(i.speed, 0);
    EXPECT_EQ(i.boundsDirty, 0);
    i.setBoundsDirty(true);
    EXPECT_EQ(i.boundsDirty, 1);
    i.setBoundsDirty(false);
    EXPECT_EQ(i.boundsDirty, 0);
}

// ---------------------------------------------------------------- boxes

TEST_F(InstanceShapes, BoxesMatchThePythonFormulas) {
    // The box edges are pixel positions inside the sprite and include the right and bottom pixel.
    // The third sprite below is a single column wide, from 5 to 5.
    struct SpriteBox {
        int32_t left, top, right, bottom, xOrigin, yOrigin;
    };
    const SpriteBox sprites[] = {{0, 0, 31, 31, 16, 16}, {2, 3, 20, 11, 4, 8}, {5, 0, 5, 9, 0, 0}};
    struct Placement {
        float x, y, xScale, yScale;
    };
    // Negative scales mirror the box about the origin, which swaps its edges. The fractional
    // positions show how the position is rounded.
    const Placement placements[] = {{100, 100, 1, 1}, {100, 100, -1, 1}, {50.5f, 60.25f, 2, 1.5f}, {-7.4f, 3.6f, -0.5f, -3}};
    const float angles[] = {0, 30, 45, 90};
    // Writes one row per combination. The loops that check the results must nest in the same
    // order, as rows are matched by position alone.
    std::ostringstream input;
    for (const SpriteBox& s : sprites)
        for (const Placement& p : placements)
            for (float a : angles)
                for (int truncate : {0, 1})
                    input << s.left << " " << s.top << " " << s.right << " " << s.bottom << " " << s.xOrigin << " "
                          << s.yOrigin << " " << text(p.x) << " " << text(p.y) << " " << text(p.xScale) << " "
                          << text(p.yScale) << " " << a << " " << truncate << "\n";
    const std::vector<std::string> lines = pythonLines("box_reference.py", input.str(), "box_input");
    // 3 sprites, 4 placements, 4 angles and 2 truncation modes: 96 rows.
    ASSERT_EQ(lines.size(), std::size(sprites) * std::size(placements) * std::size(angles) * 2);
    size_t row = 0;
    for (const SpriteBox& s : sprites) {
        const int32_t index = addEmptySprite();
        Sprite& sprite = *getSprite(index);
        sprite.bboxLeft = s.left;
        sprite.bboxTop = s.top;
        sprite.bboxRight = s.right;
        sprite.bboxBottom = s.bottom;
        sprite.xOrigin = s.xOrigin;
        sprite.yOrigin = s.yOrigin;
        sprite.frameCount = 1;
        for (const Placement& p : placements)
            for (float a : angles)
                for (int truncate : {0, 1}) {
                    SCOPED_TRACE(lines[row] + " angle " + std::to_string(a) + " tree " + std::to_string(truncate));
                    // The collision-tree option is global and changes how positions become whole
                    // numbers, so it is set before the box is computed.
                    if (truncate) {
                        gameOptions.flags |= kOptionCollisionTree;
                    } else {
                        gameOptions.flags &= ~kOptionCollisionTree;
                    }
                    Instance i(p.x, p.y, 100001, -1, false);
                    i.spriteIndex = index;
                    i.imageXScale = p.xScale;
                    i.imageYScale = p.yScale;
                    i.imageAngle = a;
                    // Called directly, after the sprite, scale and angle are in place, as the box
                    // depends on them all.
                    i.computeBoundingBox(false);
                    std::istringstream e(lines[row++]);
                    // The reference prints left, top, right and bottom as whole numbers.
                    int32_t l, t, r, b;
                    e >> l >> t >> r >> b;
                    EXPECT_EQ(i.bboxLeft, l);
                    EXPECT_EQ(i.bboxTop, t);
                    EXPECT_EQ(i.bboxRight, r);
                    EXPECT_EQ(i.bboxBottom, b);
                }
    }
    // The first sprite unscaled at (100, 100): the box 84..115 both ways.
    EXPECT_EQ(lines[0], "84 84 115 115");
}

// ---------------------------------------------------------------- paths

class InstancePaths : public InstanceShapes {
protected:
    // Makes an open path along the x axis from 0 to length. Both points carry PathSpeedScale as
    // their speed, which leaves the instance's path speed unchanged: speed 12 means 12 pixels a
    // step at scale 1.
    int32_t straightPath(float length) {
        const int32_t index = addPath();
        Path* path = getPath(index);
        path->setClosed(false);
        path->addPoint(0, 0, PathSpeedScale);
        path->addPoint(length, 0, PathSpeedScale);
        return index;
    }
};

TEST_F(InstancePaths, EndActionsForwardsAndBackwards) {
    // 128 pixels at speed 12: 0.09375 a step, exact in binary; the 11th step
    // passes an end by 0.03125.
    const int32_t path = straightPath(128);
    struct Case {
        int32_t action;
        float speed;
        float position;  // after the 11th step
        int32_t index;   // the path index then
        float x;
        float pathSpeed;
    };
    // Forwards, the 11th step reaches 1.03125. Actions 0 and 7 stop at position 1, action 1 starts
    // again at 0.03125 (x 4), action 2 goes on from the end point (128 + 4 = 132) and action 3
    // turns round to 0.96875 (x 124) with the speed negated. Backwards the step reaches -0.03125;
    // action 2 then shifts the path by -128, giving 124 - 128 = -4, and a stop is still expected
    // at position 1.
    const Case cases[] = {
        {0, 12, 1, -1, 128, 12},          {1, 12, 0.03125f, path, 4, 12},   {2, 12, 0.03125f, path, 132, 12},
        {3, 12, 0.96875f, path, 124, -12}, {7, 12, 1, -1, 128, 12},         {0, -12, 1, -1, 128, -12},
        {1, -12, 0.96875f, path, 124, -12}, {2, -12, 0.96875f, path, -4, -12}, {3, -12, 0.03125f, path, 4, 12},
        {7, -12, 1, -1, 128, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action) + " speed " + std::to_string(c.speed));
        Instance i(300, 300, 100001, -1, false);
        // The arguments after the speed are scale, orientation, whether the path is relative, and
        // the end action. Being absolute, the path pulls the instance away from (300, 300).
        i.startPath(path, c.speed, 1, 0, false, c.action);
        EXPECT_EQ(i.x, c.speed < 0 ? 128 : 0);  // an absolute path starts at its start position
        for (int step = 1; step <= 10; ++step) {
            EXPECT_FALSE(i.advanceOnPath());
            // Exact comparison works because 12 / 128 and its multiples have no rounding error in
            // a float.
            EXPECT_EQ(i.x, c.speed < 0 ? 128 - 12 * step : 12 * step);
        }
        // The return value is true just for the step that passes an end.
        EXPECT_TRUE(i.advanceOnPath());
        EXPECT_EQ(i.pathPosition, c.position);
        EXPECT_EQ(i.pathIndex, c.index);
        EXPECT_EQ(i.x, c.x);
        EXPECT_EQ(i.y, 0);
        EXPECT_EQ(i.pathSpeed, c.pathSpeed);
        EXPECT_EQ(i.speed, 0);  // the path moves the instance, not its speed
    }
}

TEST_F(InstancePaths, RestartPastTheEndContinuesAtTheRemainder) {
    // 100 pixels, speed 4, speed factors equal to the scale: 0.04 a step.
    const int32_t path = straightPath(100);
    Instance i(0, 0, 100001, -1, false);
    i.startPath(path, 4, 1, 0, true, 1);
    EXPECT_FALSE(i.advanceOnPath());
    // 0.04 has no exact binary form, so this test compares with a tolerance, unlike the one above.
    EXPECT_FLOAT_EQ(i.pathPosition, 0.04f);
    // Moves the path position by hand while x stays at 4 from the first step. The next step goes
    // to 0.98 + 0.04 = 1.02, which continues at 0.02. That is x 2, to the left of 4, hence
    // direction 180 below.
    i.pathPosition = 0.98f;
    EXPECT_TRUE(i.advanceOnPath());
    EXPECT_NEAR(i.pathPosition, 0.02f, 1e-6);
    EXPECT_EQ(i.direction, 180);  // jumped back to the start
}

TEST_F(InstancePaths, RelativePathsTurnAndScale) {
    const int32_t path = straightPath(128);
    Instance i(10, 10, 100001, -1, false);
    // At scale 2 the step is 12 / 128 / 2 = 0.046875, which is 6 pixels on the unscaled path.
    // Turned by 90 degrees and doubled, this is 12 pixels up: y goes from 10 to -2.
    i.startPath(path, 12, 2, 90, true, 0);
    EXPECT_EQ(i.x, 10);
    EXPECT_FALSE(i.advanceOnPath());
    // Half speed at scale 2: 6 pixels along x, turned a quarter (up on the screen) and doubled.
    EXPECT_FLOAT_EQ(i.pathPosition, 0.046875f);
    EXPECT_EQ(i.x, 10);
    EXPECT_EQ(i.y, -2);
    EXPECT_EQ(i.direction, 90);
    EXPECT_EQ(i.speed, 0);
}

// A refused start leaves the path index at -1, and advanceOnPath then returns false without moving
// the instance.
TEST_F(InstancePaths, StartRefusesMissingEmptyAndNegativelyScaledPaths) {
    const int32_t path = straightPath(128);
    const int32_t empty = addPath();
    Instance i(5, 6, 100001, -1, false);
    i.startPath(-1, 4, 1, 0, true, 0);
    EXPECT_EQ(i.pathIndex, -1);
    i.startPath(99, 4, 1, 0, true, 0);
    EXPECT_EQ(i.pathIndex, -1);
    i.startPath(empty, 4, 1, 0, true, 0);
    EXPECT_EQ(i.pathIndex, -1);
    // This call uses an absolute path. Had it been accepted, x would have jumped from 5 to the
    // path's start at 0, so the check of x below can tell.
    i.startPath(path, 4, -1, 0, false, 0);
    EXPECT_EQ(i.pathIndex, -1);
    EXPECT_EQ(i.x, 5);  // nothing else changed
    EXPECT_FALSE(i.advanceOnPath());
}

// A scale of 0 gives no finite step: the instance keeps its path position and place.
TEST_F(InstancePaths, ScaleZeroKeepsThePathPosition) {
    const int32_t path = straightPath(128);
    Instance i(5, 6, 100001, -1, false);
    // Scale 0 is accepted where a negative scale is refused. The step would be 12 / 128 divided by
    // 0, so the advance has to leave the position alone; otherwise infinity or NaN would spread
    // into the place and the speeds.
    i.startPath(path, 12, 0, 0, true, 1);
    EXPECT_EQ(i.pathIndex, path);
    for (int step = 0; step < 3; ++step) EXPECT_FALSE(i.advanceOnPath());
    EXPECT_EQ(i.pathPosition, 0);
    EXPECT_EQ(i.x, 5);
    EXPECT_EQ(i.y, 6);
    EXPECT_FALSE(std::isnan(i.hspeed));
}

// ---------------------------------------------------------------- shape tests

// An instance whose box is the given one, with a one-frame mask sprite.
struct BoxedInstance {
    // The two numbers are the instance id and the object index; -1 stands for no object.
    Instance instance{100001, -1};
    BoxedInstance(int32_t sprite, int32_t l, int32_t t, int32_t r, int32_t b) {
        instance.spriteIndex = sprite;
        instance.bboxLeft = l;
        instance.bboxTop = t;
        instance.bboxRight = r;
        instance.bboxBottom = b;
        // Marks the box as up to date. With the flag set, the first shape test would compute the
        // box from the sprite and lose the given edges.
        instance.boundsDirty = 0;
    }
};

TEST_F(InstanceShapes, ShapeTestsAgreeWithShapely) {
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.frameCount = 1;
    std::mt19937 random(4545);
    std::uniform_int_distribution<int32_t> corner(-20, 20), size(0, 12), half(1, 10);
    // Halved below, this gives coordinates from -30 to 30 in steps of 0.5.
    std::uniform_int_distribution<int32_t> halfStep(-60, 60);
    std::uniform_real_distribution<double> real(-35, 35);
    struct Case {
        std::string kind;
        int32_t l, t, r, b;
        double v[4];
    };
    std::vector<Case> cases;
    // The remainder of k by 4 picks the kind, so each kind gets 100 cases.
    for (int k = 0; k < 400; ++k) {
        const int32_t l = corner(random), t = corner(random);
        Case c{"", l, t, l + size(random), t + size(random), {}};
        switch (k % 4) {
            case 0:  // points on a half-pixel grid hit the edges exactly
                c.kind = "point";
                c.v[0] = halfStep(random) / 2.0;
                c.v[1] = halfStep(random) / 2.0;
                break;
            case 1:
                c.kind = "rect";
                // Half of the rectangles have whole-number corners, which often touch the box
                // edges exactly; the others are arbitrary. The corners are not sorted, so a
                // rectangle may be given from right to left or from bottom to top.
                for (double& v : c.v) v = k % 8 == 1 ? double(corner(random)) : real(random);
                break;
            case 2:
                c.kind = "line";
                for (double& v : c.v) v = real(random);
                break;
            default: {
                c.kind = "ellipse";
                const double cx = corner(random), cy = corner(random);
                // The half-axes are at least 1, so no flat ellipse comes up here; narrow ones have
                // their own test.
                const double rx = half(random), ry = half(random);
                c.v[0] = cx - rx;
                c.v[1] = cy - ry;
                c.v[2] = cx + rx;
                c.v[3] = cy + ry;
            }
        }
        cases.push_back(c);
    }
    std::ostringstream input;
    for (const Case& c : cases) {
        input << c.kind << " " << c.l << " " << c.t << " " << c.r << " " << c.b;
        for (int n = 0; n < (c.kind == "point" ? 2 : 4); ++n) input << " " << text(c.v[n]);
        input << "\n";
    }
    // Debian's python3 holds shapely.
    const std::vector<std::string> lines = pythonLines("shape_reference.py", input.str(), "shape_input", "/usr/bin/python3");
    ASSERT_EQ(lines.size(), cases.size());
    int decided = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        // A question mark means that the reference gives no verdict, so the case is left out.
        if (lines[n] == "?") continue;
        ++decided;
        BoxedInstance boxed(index, c.l, c.t, c.r, c.b);
        Instance& i = boxed.instance;
        bool hit = false;
        // The last argument is false in these calls: they test against the box alone and ask no
        // mask pixels.
        if (c.kind == "point") hit = i.containsPoint(c.v[0], c.v[1], false);
        if (c.kind == "rect") hit = i.intersectsRectangle(c.v[0], c.v[1], c.v[2], c.v[3], false);
        if (c.kind == "line") hit = i.intersectsLine(c.v[0], c.v[1], c.v[2], c.v[3], false);
        if (c.kind == "ellipse") hit = i.intersectsEllipse(c.v[0], c.v[1], c.v[2], c.v[3], false);
        EXPECT_EQ(hit, lines[n] == "1") << c.kind << " box " << c.l << " " << c.t << " " << c.r << " " << c.b << " shape "
                                        << c.v[0] << " " << c.v[1] << " " << c.v[2] << " " << c.v[3];
    }
    // Keeps the test from passing with most cases skipped: at most 9 of the 400 may be undecided.
    EXPECT_GT(decided, 390);
}

TEST_F(InstanceShapes, InclusiveEdgesAndAnEllipseOnePixelWide) {
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.frameCount = 1;
    // Columns 10..15 and rows 20..25, which as an area reaches up to but not including x 16 and y
    // 26. So 15.99 is inside and 16 is not.
    BoxedInstance boxed(index, 10, 20, 15, 25);
    Instance& i = boxed.instance;
    EXPECT_TRUE(i.containsPoint(15, 20, false));
    EXPECT_TRUE(i.containsPoint(15.99, 25.5, false));
    EXPECT_FALSE(i.containsPoint(16, 20, false));  // right + 1 is outside
    EXPECT_FALSE(i.containsPoint(10, 26, false));
    // An ellipse 0.4 wide must give the same answer as its bounding rectangle. The x values run
    // across the box and beyond both sides, and the y values start above it, on its top row,
    // inside it and just below it.
    for (double x = 0; x < 20; x += 0.75)
        for (double y : {10.0, 20.0, 23.0, 26.0}) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(i.intersectsEllipse(x, y, x + 0.4, y + 12, false), i.intersectsRectangle(x, y, x + 0.4, y + 12, false));
        }
    // A destroyed instance, or one without a mask sprite, meets nothing.
    i.destroyed = 1;
    EXPECT_FALSE(i.containsPoint(12, 22, false));
    i.destroyed = 0;
    // The box edges are kept and marked as current, so the lack of a sprite is what makes the test
    // fail.
    i.spriteIndex = -1;
    i.boundsDirty = 0;
    EXPECT_FALSE(i.containsPoint(12, 22, false));
}

// The rectangle 0, 0, 10, 4 has its centre at (5, 2) and half-axes 5 and 2. The point (10, 2)
// gives 1 + 0 = 1, on the edge and still inside; (10, 3) gives 1 + 0.25 and is outside. A height
// of 1 counts as flat too.
TEST_F(InstanceShapes, PointInEllipseWithAFlatRectangleHoldsNothing) {
    EXPECT_TRUE(pointInEllipse({0, 0, 10, 4}, 5, 2));
    EXPECT_TRUE(pointInEllipse({0, 0, 10, 4}, 10, 2));
    EXPECT_FALSE(pointInEllipse({0, 0, 10, 4}, 10, 3));
    EXPECT_FALSE(pointInEllipse({0, 0, 0, 4}, 0, 2));  // half-axis 0: no division
    EXPECT_FALSE(pointInEllipse({0, 0, 10, 1}, 5, 0));
}

TEST_F(InstanceShapes, CollidesWithComparesBothBoxes) {
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.frameCount = 1;
    // A frame covering both boxes (no masks: solid), so the precise test finds a solid pixel.
    sprite.width = 20;
    sprite.height = 10;
    BoxedInstance a(index, 0, 0, 9, 9), b(index, 10, 0, 19, 9);
    // The right edge of one box is column 9 and the left edge of the other is column 10:
    // neighbours with no shared pixel.
    EXPECT_FALSE(a.instance.collidesWith(&b.instance, false));  // touching edges do not overlap
    // Now both boxes hold column 9, so they overlap whichever instance asks.
    b.instance.bboxLeft = 9;
    EXPECT_TRUE(a.instance.collidesWith(&b.instance, true));
    EXPECT_TRUE(b.instance.collidesWith(&a.instance, false));
    // An instance does not collide with itself, although its box overlaps itself.
    EXPECT_FALSE(a.instance.collidesWith(&a.instance, false));
    b.instance.destroyed = 1;
    EXPECT_FALSE(a.instance.collidesWith(&b.instance, false));
    b.instance.destroyed = 0;
    // Both lose-a-collision cases are tried on the second instance, so the check has to look at
    // the other side and not just at the caller.
    b.instance.spriteIndex = -1;
    b.instance.boundsDirty = 0;
    EXPECT_FALSE(a.instance.collidesWith(&b.instance, false));
}

}  // namespace

namespace {

// A precise sprite of 5 x 5 with its origin at the centre: frame 0 is a ring
// (only the border solid), frame 1 is solid everywhere.
int32_t ringSprite() {
    const int32_t index = addEmptySprite();
    Sprite& sprite = *getSprite(index);
    sprite.width = sprite.height = 5;
    sprite.xOrigin = sprite.yOrigin = 2;
    sprite.bboxRight = sprite.bboxBottom = 4;
    sprite.frameCount = 2;
    std::vector<uint8_t> ring;
    // One byte for each pixel, row after row. The high bit says solid, and the low bits hold the
    // run length less one, so 0x80 is one solid pixel and 0x00 one clear pixel.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) ring.push_back(x == 0 || y == 0 || x == 4 || y == 4 ? 0x80 : 0x00);
    // A single solid run: 24 + 1 = 25 pixels, the whole 5 x 5 frame.
    const uint8_t full[] = {0x80 | 24};
    const uint8_t* runs[2] = {ring.data(), full};
    // Lengths in bytes of run data, not in pixels: 25 bytes for the ring and 1 for the full frame.
    const int32_t lengths[2] = {25, 1};
    sprite.makeMasksFromRuns(runs, lengths, 2);
    return index;
}

}  // namespace

// With the last argument true, a shape that meets the box must also meet a solid pixel of the
// current frame. The ring's hole, columns 9..11 and rows 19..21, tells the two kinds of test
// apart.
TEST_F(InstanceShapes, PreciseTestsAskTheMaskPixels) {
    const int32_t ring = ringSprite();
    Instance i{100001, -1};
    i.spriteIndex = ring;
    i.x = 10.4f;  // rounds to 10: the ring covers 8..12 x 18..22
    i.y = 20;
    i.boundsDirty = 1;
    EXPECT_FALSE(i.containsPoint(10, 20, true)) << "the hole";
    EXPECT_TRUE(i.containsPoint(10, 20, false));
    // Falls on pixel (8, 18), the solid top left corner of the ring.
    EXPECT_TRUE(i.containsPoint(8.4, 18, true));
    // Covers columns 9 to 11 and rows 19 to 21, which is just the hole. The next rectangle reaches
    // column 12 and hits the border.
    EXPECT_FALSE(i.intersectsRectangle(9.2, 19, 11, 21, true));
    EXPECT_TRUE(i.intersectsRectangle(11, 19, 12.3, 21, true));
    EXPECT_FALSE(i.intersectsEllipse(9, 19, 11, 21, true));
    EXPECT_FALSE(i.intersectsLine(9, 19, 11, 21, true));
    // Runs corner to corner through the whole ring, while the line before it stays within the
    // hole.
    EXPECT_TRUE(i.intersectsLine(7, 17, 13, 23, true));
    i.imageIndex = 1.7f;  // frame 1 (truncated) is solid
    EXPECT_TRUE(i.containsPoint(10, 20, true));
    // Back to the ring, which the collision checks below need.
    i.imageIndex = 0;

    const int32_t dot = addEmptySprite();
    Sprite& dotSprite = *getSprite(dot);
    dotSprite.frameCount = 1;  // 1 x 1, no masks: solid
    Instance other{100002, -1};
    other.spriteIndex = dot;
    // The dot sits at the centre of the hole: the boxes overlap but no two solid pixels meet,
    // whichever instance asks.
    other.x = 10;
    other.y = 20;
    other.boundsDirty = 1;
    EXPECT_FALSE(i.collidesWith(&other, true));
    EXPECT_FALSE(other.collidesWith(&i, true));
    EXPECT_TRUE(i.collidesWith(&other, false));
    // Column 12 in row 20 is the ring's right border. The position is written directly, so the
    // bounds must be marked as out of date.
    other.x = 12;
    other.boundsDirty = 1;
    EXPECT_TRUE(i.collidesWith(&other, true));
    // With the collision-tree option the positions are truncated: 12.9 stays on the ring's column 12.
    gameOptions.flags |= kOptionCollisionTree;
    // Rounded, 12.9 would be column 13, outside the ring's 8..12. The ring's own x of 10.4 gives
    // 10 either way, so its box needs no new computation.
    other.x = 12.9f;
    other.boundsDirty = 1;
    EXPECT_TRUE(i.collidesWith(&other, true));
}
