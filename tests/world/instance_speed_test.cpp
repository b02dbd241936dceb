// Position, mask, speed and direction setters of one instance: each stores a
// changed value only, and speed with direction stay consistent with hspeed and vspeed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "world/instances/instance.h"

namespace {

// No test here creates an object type 77, so the setters are exercised on an instance without a
// type.
TEST(InstanceSetters, PositionAndMaskMarkTheBoxOnlyWhenTheyChange) {
    Instance instance(100001, 77);
    instance.x = 5;
    instance.y = 6;
    instance.maskIndex = 2;
    instance.boundsDirty = 0;
    instance.setPosition(5, 6);
    instance.setMask(2);
    EXPECT_EQ(instance.boundsDirty, 0);
    // Only y differs here, so a change in one coordinate is enough to mark the box. 6.5 is exact
    // in a float, which allows the exact comparison.
    instance.setPosition(5, 6.5f);
    EXPECT_EQ(instance.boundsDirty, 1);
    EXPECT_EQ(instance.y, 6.5f);
    instance.boundsDirty = 0;
    instance.setMask(-1);
    EXPECT_EQ(instance.boundsDirty, 1);
    EXPECT_EQ(instance.maskIndex, -1);
}

TEST(InstanceSetters, DirectionWrapsIntoZeroTo360) {
    const float inf = std::numeric_limits<float>::infinity();
    // Whole turns are added or removed: -90 + 360 is 270, and 720.5 - 720 is 0.5. The end 360 is
    // excluded and becomes 0.
    const struct {
        float given;
        float stored;
    } cases[] = {{-90, 270}, {450, 90}, {360, 0}, {720.5f, 0.5f}, {-720, 0}, {359.5f, 359.5f}, {-0.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        Instance instance(100001, 77);
        instance.setDirection(c.given);
        EXPECT_EQ(instance.direction, c.stored);
    }
    // Values no loop of whole turns would bring into range end as well.
    Instance instance(100001, 77);
    // Neighbouring floats near 1e30 lie much further apart than 360, so subtracting one turn at a
    // time would change nothing and never end.
    instance.setDirection(1e30f);
    EXPECT_GE(instance.direction, 0);
    EXPECT_LT(instance.direction, 360);
    // An infinite angle has no remainder, so the result is NaN and not a value in the range.
    instance.setDirection(-inf);
    EXPECT_TRUE(std::isnan(instance.direction));
    instance.setDirection(std::nanf(""));
    EXPECT_TRUE(std::isnan(instance.direction));
}

// Positive vspeed points down while angles run counterclockwise, so (0, 3) gives 270 and (-1, 1)
// gives 225.
TEST(InstanceSetters, DirectionAndSpeedFollowHorizontalAndVerticalSpeed) {
    const struct {
        float h, v;
        float direction, speed;
    } cases[] = {
        {0, 3, 270, 3}, {-2, 0, 180, 2}, {0, -3, 90, 3}, {4, 0, 0, 4}, {0, 0, 0, 0}, {-1, 1, 225, std::sqrt(2.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << ", " << c.v);
        Instance instance(100001, 77);
        // A start value of 45 matches none of the expected directions, so the row without motion
        // shows that direction is set to 0 and not merely kept.
        instance.direction = 45;
        instance.hspeed = c.h;
        instance.vspeed = c.v;
        instance.boundsDirty = 0;
        instance.updateDirectionAndSpeed();
        EXPECT_EQ(instance.direction, c.direction);
        EXPECT_FLOAT_EQ(instance.speed, c.speed);
        EXPECT_EQ(instance.boundsDirty, 1);
    }
    Instance instance(100001, 77);
    instance.setVerticalSpeed(3);
    EXPECT_EQ(instance.direction, 270);
    EXPECT_EQ(instance.speed, 3);
    instance.setHorizontalSpeed(-2);
    // atan2(3, -2) is about 123.69 degrees, and 360 minus that gives about 236.31. The earlier
    // vspeed of 3 has to survive the horizontal change.
    EXPECT_NEAR(instance.direction, 360 - std::atan2(3.0, -2.0) * 180 / M_PI, 1e-4);
}

TEST(InstanceSetters, RecomputedValuesSnapToNearbyIntegers) {
    Instance instance(100001, 77);
    instance.setSpeed(3);
    instance.setDirection(30);
    EXPECT_FLOAT_EQ(instance.hspeed, 3 * std::cos(30 * M_PI / 180));
    EXPECT_EQ(instance.vspeed, -1.5f);
    // Back from the components the speed comes out a hair off 3 and snaps to it.
    instance.updateDirectionAndSpeed();
    EXPECT_EQ(instance.speed, 3);
    EXPECT_EQ(instance.direction, 30);
    // The cosine of 90 degrees computed from a rounded pi is a tiny nonzero number, so an exact
    // hspeed of 0 depends on the snapping.
    instance.setDirection(90);
    EXPECT_EQ(instance.hspeed, 0);
    EXPECT_EQ(instance.vspeed, -3);
}

TEST(InstanceSetters, AnUnchangedSpeedChangesNothing) {
    Instance instance(100001, 77);
    instance.speed = 2;
    instance.hspeed = 7;  // deliberately inconsistent: an unchanged speed does not recompute it
    instance.boundsDirty = 0;
    instance.setSpeed(2);
    // An equal horizontal speed is ignored too, so the box stays unmarked after both calls.
    instance.setHorizontalSpeed(7);
    EXPECT_EQ(instance.hspeed, 7);
    EXPECT_EQ(instance.boundsDirty, 0);
}

}  // namespace
