// A skeleton state's collision tests against shapely over the bounding
// polygons that the numpy pose model computes (skeleton_collision_reference.py):
// points, segments, rectangles, the ellipse scan, another skeleton and a mask
// sprite, at plain, mirrored, scaled and turned poses; then the cases that
// must answer without a crash or a change.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/collision_mask.h"
#include "data/skeleton_instance.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "platform/skeleton/skeleton_atlas.h"
#include "platform/skeleton/skeleton_json.h"
#include "tests/support/run_process.h"

namespace {

// A concave body on the root and a triangle on a turned arm; an animation
// that turns the arm further (its keys make a duration, so frame 0 applies it).
const char* kSkeleton = R"({
  "bones": [
    {"name": "root", "x": 0, "y": 0, "rotation": 0},
    {"name": "arm", "parent": "root", "x": 20, "y": 10, "rotation": 30}
  ],
  "slots": [
    {"name": "body", "bone": "root", "color": "ffffffff", "attachment": "body"},
    {"name": "hand", "bone": "arm", "color": "ffffffff", "attachment": "hand"}
  ],
  "skins": [{"name": "default", "attachments": {
    "body": {"body": {"type": "boundingbox",
                      "vertices": [-30, -30, 30, -30, 30, 0, 0, 0, 0, 30, -30, 30]}},
    "hand": {"hand": {"type": "boundingbox", "vertices": [0, -6, 36, 0, 0, 6]}}
  }}],
  "animations": [
    {"name": "reach", "bones": {"arm": {"rotate": [{"time": 0, "angle": 15}, {"time": 1, "angle": 45}]}},
     "slots": {}}
  ]
})";

// The same bones and slots without bounding boxes.
const char* kSkeletonWithoutBoxes = R"({
  "bones": [{"name": "root"}],
  "slots": [{"name": "body", "bone": "root"}],
  "skins": [{"name": "default", "attachments": {}}],
  "animations": [{"name": "still", "bones": {}, "slots": {}}]
})";

// The two skeletons attach bounding boxes or nothing, so the atlas text needs no more than this
// line.
const char* kAtlas = "page page.png 16 16\n";

// A skeleton's data made from texts, without page images.
struct TextSkeleton {
    // Filled in order, since the reader is built on the atlas and the data comes from the reader.
    // A failed atlas leaves the other two unset; a constructor can't use ASSERT, so the tests
    // check isComplete or init themselves.
    SkeletonData holder;
    explicit TextSkeleton(const char* json) {
        std::string error;
        holder.atlas = platform::createAtlasFromText(kAtlas, "", error);
        EXPECT_TRUE(holder.atlas) << error;
        if (!holder.atlas) return;
        holder.reader = std::make_unique<platform::SkeletonJsonReader>(*holder.atlas);
        holder.data = holder.reader->readText(json);
        EXPECT_TRUE(holder.data) << holder.reader->error();
    }
};

// A 12 x 8 mask sprite: a ring of solid pixels with an empty middle, origin (5, 3).
struct RingSprite {
    Sprite sprite;
    // The same mask as text, row by row from the top, so that the Python reference works on
    // exactly these pixels.
    std::string bits;
    RingSprite() {
        sprite.width = 12;
        sprite.height = 8;
        sprite.xOrigin = 5;
        sprite.yOrigin = 3;
        sprite.frameCount = 1;
        sprite.precise = true;
        sprite.maskCount = 1;
        sprite.masks = new CollisionMask[1];
        // One byte per pixel, 96 in all, not packed bits.
        sprite.masks[0].size = 12 * 8;
        sprite.masks[0].bits = new uint8_t[12 * 8];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                // The border is two pixels thick, which leaves an empty middle of 8 x 4 pixels at
                // x 2..9, y 2..5.
                const bool solid = x < 2 || x >= 10 || y < 2 || y >= 6;
                sprite.masks[0].bits[y * 12 + x] = solid ? 1 : 0;
                bits += solid ? '1' : '0';
            }
        sprite.masksReady = true;
    }
};

// Nine significant digits are enough to bring a float back exactly, so the reference sees the same
// coordinates as the C++ side.
std::string number(double v) {
    std::ostringstream text;
    text.precision(9);
    text << v;
    return text.str();
}

// The pose's first field, the frame, is not written. That works because every pose in the table
// has 0 there; a table with other frames would need it in the JSON.
std::string poseJson(const SkeletonPose& p) {
    return "{\"x\": " + number(p.x) + ", \"y\": " + number(p.y) + ", \"xs\": " + number(p.xs) +
           ", \"ys\": " + number(p.ys) + ", \"angle\": " + number(p.angle) + "}";
}

// The values index kKindNames and the six-element tallies in the first test, so a new kind must
// extend those too.
enum class Kind { Point, Line, Rectangle, Ellipse, Skeleton, Mask };
const char* kKindNames[] = {"point", "line", "rectangle", "ellipse", "skeleton", "mask"};

struct Query {
    Kind kind;
    SkeletonPose pose;
    // The meaning depends on the kind: x and y for a point, two end points for a line, two corners
    // for a rectangle, and left, top, right, bottom for an ellipse. Skeleton and mask queries
    // leave it at zero.
    float a[4] = {};
    SkeletonPose other;  // skeleton and mask
    SkeletonBox box;     // mask: the other instance's box
};

Query shape(Kind kind, const SkeletonPose& pose, float a0, float a1, float a2 = 0, float a3 = 0) {
    Query q{kind, pose, {a0, a1, a2, a3}, SkeletonPose{}, SkeletonBox{}};
    return q;
}
// A query against a second posed object. The box matters only for a mask, so skeleton queries take
// the default.
Query against(Kind kind, const SkeletonPose& pose, const SkeletonPose& other, const SkeletonBox& box = {}) {
    return Query{kind, pose, {}, other, box};
}

// Runs one query on the states.
bool ask(SkeletonInstance& state, SkeletonInstance& other, Sprite& mask, const Query& q) {
    switch (q.kind) {
        case Kind::Point: return state.containsPoint(q.pose, q.a[0], q.a[1]);
        case Kind::Line: return state.intersectsLine(q.pose, q.a[0], q.a[1], q.a[2], q.a[3]);
        case Kind::Rectangle: return state.intersectsRectangle(q.pose, q.a[0], q.a[1], q.a[2], q.a[3]);
        case Kind::Ellipse:
            // The casts drop fractions, while queryJson sends the floats as they are. The table
            // therefore uses whole numbers for ellipses, or the two sides would judge different
            // shapes.
            return state.intersectsEllipse(q.pose, int32_t(q.a[0]), int32_t(q.a[1]), int32_t(q.a[2]), int32_t(q.a[3]));
        case Kind::Skeleton: return state.collidesWithSkeleton(q.pose, other, q.other);
        case Kind::Mask: return state.collidesWithMask(q.pose, &mask, q.box, q.other);
    }
    return false;
}

// Writes one query for the reference. The mask's size and origin are spelled out here and must
// agree with RingSprite.
std::string queryJson(const Query& q, const RingSprite& ring) {
    std::string text = "{\"kind\": \"" + std::string(kKindNames[int(q.kind)]) + "\", \"pose\": " + poseJson(q.pose);
    if (q.kind == Kind::Skeleton || q.kind == Kind::Mask) text += ", \"other\": " + poseJson(q.other);
    if (q.kind == Kind::Mask)
        text += ", \"box\": [" + std::to_string(q.box.left) + ", " + std::to_string(q.box.top) + ", " +
                std::to_string(q.box.right) + ", " + std::to_string(q.box.bottom) + "], \"mask\": {\"w\": 12, " +
                "\"h\": 8, \"xo\": 5, \"yo\": 3, \"bits\": \"" + ring.bits + "\"}";
    text += ", \"args\": [" + number(q.a[0]) + ", " + number(q.a[1]);
    // A point has two arguments; the other kinds send four.
    if (q.kind != Kind::Point) text += ", " + number(q.a[2]) + ", " + number(q.a[3]);
    return text + "]}";
}

// The inclusive box of a ring sprite placed at a pose (unrotated), as the instance would have it.
SkeletonBox ringBox(const SkeletonPose& p) {
    // The origin (5, 3) leaves 7 columns to its right and 5 rows below it, counted to the far edge
    // of the 12 x 8 sprite.
    const int l = int(std::floor(p.x - 5 * p.xs)), t = int(std::floor(p.y - 3 * p.ys));
    const int r = int(std::ceil(p.x + 7 * p.xs)), b = int(std::ceil(p.y + 5 * p.ys));
    // A negative scale swaps the sides. At y 60 with ys -1, t is 63 and b is 55, so the box must
    // run from 55 to 63.
    return SkeletonBox{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// Builds 179 random queries for each of the four poses and six fixed ones, 722 in all. The same
// table is sent to the reference and asked of the states, so both see identical values.
std::vector<Query> collisionTable() {
    const SkeletonPose poses[] = {
        {0, 60, 70, 1, 1, 0}, {0, 70, 60, -1.5f, 1, 30}, {0, 65, 65, 1, -0.75f, -100}, {0, 60, 60, 2, 2, 200}};
    // The fixed seed makes a failure repeatable with the same build. Another standard library may
    // draw other values, since the distribution's algorithm is not fixed by the standard.
    std::mt19937 random(1234);
    auto around = [&](float centre, float spread) {
        // Rounds down to quarters, which floats and short decimals hold exactly: 61.3 becomes 245
        // / 4 = 61.25.
        return std::floor(std::uniform_real_distribution<float>(centre - spread, centre + spread)(random) * 4) / 4;
    };
    std::vector<Query> table;
    for (const SkeletonPose& pose : poses) {
        const float cx = pose.x, cy = pose.y;
        for (int k = 0; k < 60; ++k) table.push_back(shape(Kind::Point, pose, around(cx, 70), around(cy, 70)));
        for (int k = 0; k < 40; ++k)
            table.push_back(shape(Kind::Line, pose, around(cx, 80), around(cy, 80), around(cx, 80), around(cy, 80)));
        // The corners are drawn independently, so the second may lie left of or above the first.
        for (int k = 0; k < 30; ++k)
            table.push_back(
                shape(Kind::Rectangle, pose, around(cx, 80), around(cy, 80), around(cx, 80), around(cy, 80)));
        for (int k = 0; k < 12; ++k) {
            const float l = std::floor(around(cx, 70)), t = std::floor(around(cy, 70));
            // Sizes start at 2, so these ellipses always have right beyond left and bottom beyond
            // top. The thinner ones are added by hand below.
            const float w = std::floor(around(20, 18)), h = std::floor(around(20, 18));
            table.push_back(shape(Kind::Ellipse, pose, l, t, l + w, t + h));
        }
        // Pairs each pose with all four, itself included. The wide spread of 130 lets some pairs
        // lie clear of each other.
        for (const SkeletonPose& other : poses) {
            for (int k = 0; k < 3; ++k) {
                SkeletonPose moved = other;
                moved.x = around(cx, 130);
                moved.y = around(cy, 130);
                table.push_back(against(Kind::Skeleton, pose, moved));
            }
        }
        for (int k = 0; k < 25; ++k) {
            // Every third ring is doubled in width and every fourth is flipped upside down; k = 0,
            // 12 and 24 get both.
            const SkeletonPose ringPose{0, std::floor(around(cx, 50)), std::floor(around(cy, 50)),
                                        k % 3 ? 1.0f : 2.0f, k % 4 ? 1.0f : -1.0f, 0};
            table.push_back(against(Kind::Mask, pose, ringPose, ringBox(ringPose)));
        }
    }
    // One-pixel-wide and one-pixel-high ellipses admit only their centre lines.
    table.push_back(shape(Kind::Ellipse, poses[2], 62, 20, 62, 110));
    table.push_back(shape(Kind::Ellipse, poses[2], 20, 66, 110, 66));
    // Left and right differ by one here, the narrowest ellipse that has two distinct columns.
    table.push_back(shape(Kind::Ellipse, poses[2], 20, 30, 21, 110));
    // Wholly inside the body's lower-left square: no edge and no diagonal meets the boundary.
    table.push_back(shape(Kind::Rectangle, poses[0], 34, 75, 56, 96));
    // One-pixel rectangles: a point inside, and a row crossing the left edge.
    table.push_back(shape(Kind::Rectangle, poses[0], 45, 85, 45, 85));
    table.push_back(shape(Kind::Rectangle, poses[0], 20, 85, 50, 85));
    return table;
}

}  // namespace

// Sends the whole table to the Python reference in one run, then asks the states the same queries
// in the same order and compares each answer.
TEST(SkeletonCollisions, AnswerAsShapelyDoesOverTheModelsPolygons) {
    TextSkeleton data(kSkeleton), otherData(kSkeleton);
    ASSERT_TRUE(data.holder.isComplete() && otherData.holder.isComplete());
    // These two states serve the whole table, so an answer that wrongly relied on an earlier
    // query's pose would show up as a mismatch.
    SkeletonInstance state, other;
    ASSERT_TRUE(state.init(data.holder));
    ASSERT_TRUE(other.init(otherData.holder));
    RingSprite ring;

    const std::vector<Query> table = collisionTable();
    // The skeleton is JSON inside a JSON string. Quotes and backslashes are escaped, and line
    // breaks become spaces because a JSON string can't hold them raw.
    std::string input = "{\"skeleton\": " + [] {
        std::string quoted = "\"";
        for (const char* p = kSkeleton; *p; ++p) {
            if (*p == '"' || *p == '\\') quoted += '\\';
            quoted += *p == '\n' ? ' ' : *p;
        }
        return quoted + "\"";
    }() + ", \"queries\": [";
    for (size_t k = 0; k < table.size(); ++k) input += (k ? ", " : "") + queryJson(table[k], ring);
    input += "]}";
    std::string output;
    const char* dir = std::getenv("TMPDIR");
    // PLAYFORM_SOURCE_DIR must be a string literal, since it is joined to its neighbours at
    // compile time. A nonzero result stops the test and prints the process's output.
    ASSERT_EQ(runProcessWithInput("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/data/skeleton_collision_reference.py",
                                  input, std::string(dir ? dir : "/tmp") + "/skeleton_collisions.json", output),
              0)
        << output;

    std::istringstream answers(output);
    int compared = 0, hits[6] = {}, misses[6] = {};
    for (const Query& q : table) {
        int expected = -1;
        std::string certainty;
        // Answers are matched to queries by order alone, each a number and a certainty word. A
        // short or unreadable output must end the test, as the later pairs would mean nothing.
        ASSERT_TRUE(answers >> expected >> certainty) << "too few answers: " << output;
        // Asked before the certainty is looked at, so unsure queries still run and must at least
        // return.
        const bool got = ask(state, other, ring.sprite, q);
        if (certainty != "sure") continue;
        ++compared;
        (expected ? hits : misses)[int(q.kind)]++;
        EXPECT_EQ(got, expected == 1) << kKindNames[int(q.kind)] << " " << queryJson(q, ring);
    }
    // Guards against a reference that is unsure too often: of 722 queries, more than 649 must have
    // been compared.
    EXPECT_GT(compared, int(table.size()) * 9 / 10);
    // The tallies count the reference's answers. Without both outcomes for a kind, a method that
    // always gave the same answer could pass.
    for (int k = 0; k < 6; ++k) {
        EXPECT_GT(hits[k], 0) << kKindNames[k] << " never hit";
        EXPECT_GT(misses[k], 0) << kKindNames[k] << " never missed";
    }
    // The rectangle inside the body without meeting its boundary is not reported.
    EXPECT_FALSE(state.intersectsRectangle(SkeletonPose{0, 60, 70, 1, 1, 0}, 34, 75, 56, 96));
    // This point lies within the rectangle just asked about, so the interior does count for a
    // point query.
    EXPECT_TRUE(state.containsPoint(SkeletonPose{0, 60, 70, 1, 1, 0}, 45, 85));
}

TEST(SkeletonCollisions, BoxComesFromTheBoundsOnceTheyHoldPolygons) {
    TextSkeleton data(kSkeleton);
    SkeletonInstance state;
    ASSERT_TRUE(state.init(data.holder));
    // Four distinct values, so a box that was written to is noticed.
    SkeletonBox box{1, 2, 3, 4};
    const SkeletonPose pose{0, 60, 70, 1, 1, 0};
    // Nothing posed yet: the bounds hold no polygon and the box stays.
    if (!state.updateBounds(box, pose)) {
        EXPECT_EQ(box.left, 1);
        EXPECT_EQ(box.bottom, 4);
        // A point query poses the skeleton as a side effect, after which the bounds hold its
        // polygons and the update below must succeed.
        ASSERT_TRUE(state.containsPoint(pose, 45, 85));
    }
    ASSERT_TRUE(state.updateBounds(box, pose));
    // The body spans x 30..90, y 40..100 at this pose; the arm reaches past its top right.
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.bottom, 100);
    // The arm is turned 30 + 15 = 45 degrees, which puts its 36-long tip near (105, 35). Only
    // limits are checked on these two sides, as the arm sets them and not the body.
    EXPECT_LE(box.top, 40);
    EXPECT_GE(box.right, 90);

    TextSkeleton bare(kSkeletonWithoutBoxes);
    SkeletonInstance plain;
    ASSERT_TRUE(plain.init(bare.holder));
    // This query also poses the skeleton, so the refusals below come from the lack of boxes and
    // not from a state that was never posed.
    EXPECT_FALSE(plain.containsPoint(pose, 60, 70));
    SkeletonBox kept{5, 6, 7, 8};
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_FALSE(plain.updateBounds(kept, SkeletonPose{frame, 60, 70, 1, 1, 0}));
    EXPECT_EQ(kept.left, 5);
    EXPECT_EQ(kept.top, 6);
    EXPECT_EQ(kept.right, 7);
    EXPECT_EQ(kept.bottom, 8);
}

TEST(SkeletonCollisions, ZeroScalesAndOnePixelShapesAnswerWithoutACrash) {
    TextSkeleton data(kSkeleton), otherData(kSkeleton);
    SkeletonInstance state, other;
    ASSERT_TRUE(state.init(data.holder));
    ASSERT_TRUE(other.init(otherData.holder));
    RingSprite ring;
    // Flat in x, flat in y while turned, and flat in both. Results cast to void are left open;
    // those calls need only return.
    const SkeletonPose flat[] = {{0, 60, 70, 0, 1, 0}, {0, 60, 70, 1, 0, 45}, {0, 60, 70, 0, 0, 0}};
    const SkeletonPose upright{0, 60, 70, 1, 1, 0};
    for (const SkeletonPose& pose : flat) {
        SCOPED_TRACE(number(pose.xs) + " " + number(pose.ys));
        (void)state.containsPoint(pose, 60, 70);
        (void)state.intersectsLine(pose, 0, 0, 120, 140);
        (void)state.intersectsRectangle(pose, 50, 60, 50, 60);
        EXPECT_FALSE(state.intersectsEllipse(pose, 0, 0, 120, 140)) << "a flat box holds no scanned point";
        (void)state.collidesWithSkeleton(pose, other, upright);
        // A mask scaled to nothing covers no pixel, however the skeleton lies.
        EXPECT_FALSE(state.collidesWithMask(upright, &ring.sprite, SkeletonBox{0, 0, 200, 200}, pose));
        (void)state.collidesWithMask(pose, &ring.sprite, SkeletonBox{0, 0, 200, 200}, upright);
    }
    // Point-sized ellipses: only the centre pixel is scanned.
    EXPECT_TRUE(state.intersectsEllipse(upright, 45, 85, 45, 85)) << "the centre pixel inside the body";
    // The point is 5 right of the origin and 25 above it, in the quarter that the concave body
    // leaves out. A test against the body's bounding box alone would wrongly report a hit.
    EXPECT_FALSE(state.intersectsEllipse(upright, 65, 45, 65, 45)) << "the centre pixel in the body's notch";
    // The box covers the whole body, so it can't be what rules out the hit; a null sprite must
    // simply answer false.
    EXPECT_FALSE(state.collidesWithMask(upright, nullptr, SkeletonBox{0, 0, 200, 200}, upright));
}
