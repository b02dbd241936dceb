/*
 * Checks how a collision box is worked out from a sprite's mask, position, scale and angle, and
 * when an instance's box counts as out of date. The first tests pass plain numbers through a local
 * helper to the global box function, without an instance. The others use real instances: with the
 * tree option on, a changed scale or angle marks the box and links the instance into the stale
 * list, and computing the box can enter it in the collision tree. The option flag and the object
 * pool are global, so the fixture resets them after each test.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "base/tracking_allocator.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_motion.h"

namespace {

// A sprite's box and origin; the sprite itself owns resources and is not copied.
struct MaskBox {
    // right and bottom name the last covered pixel, so a mask 32 pixels wide runs from 0 to 31.
    int32_t left, top, right, bottom, xOrigin, yOrigin;
};

MaskBox maskSprite(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xOrigin, int32_t yOrigin) {
    return {left, top, right, bottom, xOrigin, yOrigin};
}

InstanceBox placedMaskBox(const MaskBox& m, float x, float y, float xScale, float yScale, float angle, bool truncate) {
    Sprite s;
    s.bboxLeft = m.left;
    s.bboxTop = m.top;
    s.bboxRight = m.right;
    s.bboxBottom = m.bottom;
    s.xOrigin = m.xOrigin;
    s.yOrigin = m.yOrigin;
    // The leading colons name the global function under test, not this helper of the same name.
    return ::placedMaskBox(s, x, y, xScale, yScale, angle, truncate);
}

struct BoxCase {
    const char* what;
    MaskBox sprite;
    float x, y, xScale, yScale, angle;
    bool truncate;
    InstanceBox expected;
};

// Rotated expectations were worked out with Python's math module by rotating
// the four corners of the scaled mask and taking their extremes (round is
// half-to-even there as here).
TEST(PlacedMaskBox, ScaledRotatedAndRounded) {
    // With the origin at 16 and x at 100, the unscaled box runs from 100 - 16 = 84 to 100 + 31 -
    // 16 = 115. Scaling applies to the edge one past the last pixel, and one is taken off
    // afterwards: doubled, that is 100 + 2 * 16 - 1 = 131.
    const MaskBox square = maskSprite(0, 0, 31, 31, 16, 16);
    const BoxCase rows[] = {
        {"unscaled, unrotated", square, 100, 100, 1, 1, 0, false, {84, 84, 115, 115}},
        {"mirrored keeps the box", square, 100, 100, -1, 1, 0, false, {84, 84, 115, 115}},
        {"flipped vertically", square, 100, 100, 1, -1, 0, false, {84, 84, 115, 115}},
        {"doubled", square, 100, 100, 2, 2, 0, false, {68, 68, 131, 131}},
        {"quarter turn", square, 100, 100, 1, 1, 90, false, {84, 84, 115, 115}},
        {"45 degrees", square, 100, 100, 1, 1, 45, false, {77, 77, 122, 122}},
        {"45 degrees truncated", square, 100, 100, 1, 1, 45, true, {77, 77, 121, 121}},
        {"mirrored at 200 degrees", square, 100, 100, -1, 1, 200, false, {79, 79, 120, 120}},
        {"offset mask at 30 degrees", maskSprite(2, 3, 20, 11, 4, 8), 50.5f, 60.25f, 2, 1.5f, 30, false, {43, 37, 82, 66}},
        {"offset mask at 30 degrees truncated", maskSprite(2, 3, 20, 11, 4, 8), 50.5f, 60.25f, 2, 1.5f, 30, true,
         {43, 36, 81, 66}},
        {"fractional position rounded", maskSprite(0, 0, 9, 9, 0, 0), 100.6f, 0, 1, 1, 0, false, {101, 0, 110, 9}},
        {"fractional position truncated", maskSprite(0, 0, 9, 9, 0, 0), 100.6f, 0, 1, 1, 0, true, {100, 0, 109, 9}},
        {"tie rounds to even", maskSprite(0, 0, 9, 9, 0, 0), 2.5f, 3.5f, 1, 1, 0, false, {2, 4, 11, 13}},
    };
    // In the 45 degree rows the corners reach 22.63 from the centre, so the right edge is 121.63:
    // 122 rounded, 121 truncated. In the tie row, right is 11, which fits rounding 12.5 to the
    // even 12 and then taking one off; rounding 11.5 directly would give 12.
    for (const BoxCase& r : rows) {
        SCOPED_TRACE(r.what);
        InstanceBox b = placedMaskBox(r.sprite, r.x, r.y, r.xScale, r.yScale, r.angle, r.truncate);
        EXPECT_EQ(b.left, r.expected.left);
        EXPECT_EQ(b.top, r.expected.top);
        EXPECT_EQ(b.right, r.expected.right);
        EXPECT_EQ(b.bottom, r.expected.bottom);
    }
}

TEST(PlacedMaskBox, ExtremeValuesStayInRange) {
    const MaskBox square = maskSprite(0, 0, 31, 31, 16, 16);
    // FLT_MAX times the mask's offsets overflows to infinity, so this asks only that the edges
    // stay in order.
    InstanceBox huge = placedMaskBox(square, 0, 0, FLT_MAX, FLT_MAX, 0, false);
    EXPECT_LE(huge.left, huge.right);
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so the function
    // has to settle such values itself: NaN becomes 0 and the infinities the ends of the int32
    // range.
    InstanceBox nan = placedMaskBox(square, NAN, NAN, 1, 1, 33, false);
    EXPECT_EQ(nan.left, 0);
    InstanceBox inf = placedMaskBox(square, INFINITY, -INFINITY, 1, 1, 0, true);
    EXPECT_EQ(inf.left, INT32_MAX);
    EXPECT_EQ(inf.top, INT32_MIN);
}

class InstanceGeometry : public testing::Test {
protected:
    void TearDown() override {
        gameOptions.flags &= ~kOptionCollisionTree;
        drainObjectPool();
    }
};

TEST_F(InstanceGeometry, SettersMarkOnlyChanges) {
    gameOptions.flags |= kOptionCollisionTree;
    Instance* i = new Instance(0, 0, 7, -1, false);
    using Setter = void (Instance::*)(float);
    struct Row {
        const char* what;
        Setter set;
        float Instance::*field;
        // The value a new instance already has, so setting it again is no change.
        float start;
    };
    const Row rows[] = {
        {"x scale", &Instance::setXScale, &Instance::imageXScale, 1},
        {"y scale", &Instance::setYScale, &Instance::imageYScale, 1},
        {"angle", &Instance::setAngle, &Instance::imageAngle, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The row before left the box marked and the instance linked, so both are undone before
        // each setter is tried.
        i->computeBoundingBox(false);
        staleBoxList.unlink(i->staleBoxLink);
        (i->*r.set)(r.start);
        // Setting the present value must cost nothing: no mark and no entry in the stale list.
        EXPECT_EQ(i->boundsDirty, 0);
        EXPECT_FALSE(staleBoxList.contains(i->staleBoxLink));
        (i->*r.set)(-2.5f);
        EXPECT_EQ(i->*r.field, -2.5f);
        EXPECT_EQ(i->boundsDirty, 1);
        EXPECT_TRUE(staleBoxList.contains(i->staleBoxLink));
    }
    delete i;
    // The last row left the instance linked, so this shows that deletion takes it out of the list.
    EXPECT_EQ(staleBoxList.count, 0);
}

TEST_F(InstanceGeometry, WithoutMaskSpriteTheBoxIsThePosition) {
    Instance* i = new Instance(12.7f, -3.9f, 7, -1, false);
    // Set beforehand so that the check below shows the computation putting it back to 0.
    i->preciseCollision = 1;
    i->setXScale(4);
    i->setAngle(30);
    i->computeBoundingBox(false);
    // The position is cut toward zero, so 12.7 gives 12 and -3.9 gives -3, where rounding down
    // would give -4. Scale and angle have nothing to act on.
    EXPECT_EQ(i->bboxLeft, 12);
    EXPECT_EQ(i->bboxRight, 12);
    EXPECT_EQ(i->bboxTop, -3);
    EXPECT_EQ(i->bboxBottom, -3);
    EXPECT_EQ(i->preciseCollision, 0);
    EXPECT_EQ(i->boundsDirty, 0);
    delete i;
}

TEST_F(InstanceGeometry, UpdatingTheTreeEntersTheBox) {
    gameOptions.flags |= kOptionCollisionTree;
    createObjectType(0, "box", nullptr);
    Instance* i = new Instance(1, 2, 7, 0, false);
    staleBoxList.unlink(i->staleBoxLink);
    // With true, the box also goes into the tree, and the instance records that it is there.
    i->computeBoundingBox(true);
    ASSERT_NE(collisionTree, nullptr);
    EXPECT_EQ(i->inCollisionTree, 1);
    EXPECT_FALSE(staleBoxList.contains(i->staleBoxLink));
    // The instance takes its own entry out, so the tree has to outlive it; only then can the count
    // be read and the tree deleted.
    delete i;
    EXPECT_EQ(collisionTree->entryCount, 0);
    deleteCollisionTree();
    // The fixture frees neither the tree nor the types, so the one test that makes them does it
    // here.
    freeObjectTypes();
}

}  // namespace
