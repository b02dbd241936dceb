// Joints held against closed forms over 600 frames (60 a second, 10 pixels to
// the metre, gravity 10 m/s²), and the value codes read and written.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>
#include <box2d/b2_common.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "physics/physics_joints.h"
#include "world/rooms/game_control.h"
#include "tests/physics/physics_game.h"

using namespace physics_game;

namespace {

// Steps small groups of jointed bodies through the game loop, for 600 frames unless a test says
// otherwise, and keeps the worst error against the quantity the joint should hold constant or
// bounded. The create calls take room pixels and degrees, while centre() and angleOf() read the
// library body in metres and radians, so 100 pixels appear as 10. Tests that track a worst error
// also check that the bodies moved, since a world at rest would pass. The others cover value codes
// and the registry of joint ids, which forgets a joint when it, its body or its world goes.
constexpr double Pi = 3.14159265358979323846;
constexpr double Gravity = 10;
constexpr int Frames = 600;

b2Vec2 centre(int32_t id) { return findInstanceById(id)->physicsBody->body->GetPosition(); }
// The library does not wrap this angle at a full turn, so differences between two bodies stay
// continuous while they spin.
double angleOf(int32_t id) { return findInstanceById(id)->physicsBody->body->GetAngle(); }

class Joints : public PhysicsGame {
protected:
    // Runs the frames, calling check(frame) after each.
    static void run(const std::function<void(int)>& check, int frames = Frames) {
        for (int f = 1; f <= frames; ++f) {
            runGameStep();
            check(f);
            // An ASSERT inside the check leaves just the lambda, so the loop has to look for the
            // failure itself to stop.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
};

TEST_F(Joints, ADistanceJointKeepsItsLengthWhileSwinging) {
    play({"640 100 0 100001", "740 100 1 100002"});
    ASSERT_GT(world().createDistanceJoint(body(100001), body(100002), 640, 100, 740, 100, false), 0);
    double worst = 0;
    run([&](int) { worst = std::max(worst, std::fabs(b2Distance(centre(100002), centre(100001)) - 10.0) / 10.0); });
    EXPECT_LT(worst, 0.005);
    // It did swing: the bob passed below the pivot.
    EXPECT_GT(centre(100002).y, 10.0f + 1.0f);
}

TEST_F(Joints, ARevolutePendulumSwingsWithTheClosedFormPeriod) {
    // Bob about 10 m below the pivot and 5 degrees out; a rigid body about
    // the pivot: T = 2 pi sqrt(I / (m g L)) with I = m L² + m r² / 2.
    const double L = std::hypot(0.9, 10.0), r = 0.4;
    // The bob's offset of 9 and 100 pixels is what gives L = hypot(0.9, 10), about 10.04 m; r is
    // its radius of 4 pixels in metres.
    play({"640 100 0 100001", "649 200 1 100002"});
    ASSERT_GT(world().createRevoluteJoint(body(100001), body(100002), 640, 100, 0, 0, false, 0, 0, false, false), 0);
    std::vector<double> crossings;  // seconds at which the bob passes under the pivot
    double previous = centre(100002).x - 64.0;
    run([&](int f) {
        const double now = centre(100002).x - 64.0;
        // A change of sign means the bob passed x 64 between two frames, and the moment is
        // interpolated linearly. With 0.02 at frame 99 and -0.03 at frame 100 it is (99 + 0.02 /
        // 0.05) / 60 = 99.4 / 60 s. The divisor cannot be 0, because the two values lie on
        // different sides.
        if ((previous > 0) != (now > 0)) crossings.push_back((f - 1 + previous / (previous - now)) / 60.0);
        previous = now;
    });
    ASSERT_GE(crossings.size(), 3u);
    const double expected = 2 * Pi * std::sqrt((L * L + r * r / 2) / (Gravity * L));
    // Passes alternate in direction, so the first and third are one full period apart. With a
    // period near 6.3 s they fall at about 1.6, 4.7 and 7.9 s, inside the 10 s run.
    const double period = crossings[2] - crossings[0];
    EXPECT_NEAR(period, expected, 0.02 * expected);
}

TEST_F(Joints, ARopeIsNeverLongerThanItsMaximum) {
    play({"640 100 0 100001", "690 100 1 100002"});
    ASSERT_GT(world().createRopeJoint(body(100001), body(100002), 640, 100, 690, 100, 80, false), 0);
    double longest = 0;
    run([&](int) { longest = std::max<double>(longest, b2Distance(centre(100002), centre(100001))); });
    EXPECT_LE(longest, 8.0 + b2_linearSlop);
    EXPECT_GT(longest, 7.9);  // the rope went taut
}

TEST_F(Joints, APrismaticJointKeepsToItsAxisAndLimits) {
    play({"640 100 0 100001", "640 100 2 100002"});
    const int32_t id =
        world().createPrismaticJoint(body(100001), body(100002), 640, 100, 1, 1, -50, 50, true, 0, 0, false, false);
    ASSERT_GT(id, 0);
    PhysicsJoint* joint = findJoint(id);
    const b2Vec2 axis(std::sqrt(0.5f), std::sqrt(0.5f));
    double drift = 0, lowest = 0, highest = 0;
    run([&](int) {
        const b2Vec2 d = centre(100002) - b2Vec2(64, 10);
        // The cross product with a unit axis is the distance from the axis line: d = (2, 2) gives
        // 0 and d = (2, 1) gives about 0.7.
        drift = std::max<double>(drift, std::fabs(b2Cross(d, axis)));
        const double t = joint->getValue(JointValue::Translation) * Scale;  // metres
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);
    });
    EXPECT_LT(drift, 0.01);
    EXPECT_GE(lowest, -5.0 - b2_linearSlop);
    EXPECT_LE(highest, 5.0 + b2_linearSlop);
    EXPECT_GT(highest, 4.9);  // it slid down to the upper limit
}

TEST_F(Joints, AWeldKeepsTheRelativeAngle) {
    play({"600 300 2 100001", "616 300 2 100002"});
    ASSERT_GT(world().createWeldJoint(body(100001), body(100002), 608, 300, 0, 0, 0, false), 0);
    ASSERT_TRUE(body(100001).applyAngularImpulse(3));
    ASSERT_TRUE(body(100002).applyImpulse(centre(100002).x, centre(100002).y, 4, -2));
    const double start = angleOf(100002) - angleOf(100001);
    double worst = 0;
    run([&](int) { worst = std::max(worst, std::fabs(angleOf(100002) - angleOf(100001) - start)); });
    EXPECT_LT(worst, 0.01);
    EXPECT_GT(std::fabs(angleOf(100001)), 1.0);  // the pair did turn
}

TEST_F(Joints, APulleyKeepsLengthAPlusRatioTimesLengthB) {
    // The heavy crate has twice the mass: balanced at ratio 2, set moving by an impulse.
    play({"500 400 2 100001", "800 400 3 100002"});
    // The ropes hang from (500, 100) and (800, 100) and are 30 m long each, so the kept total
    // starts at 30 + 2 * 30 = 90. At ratio 2 a pull of T on the first crate goes with 2 T on the
    // heavy one, which matches their weights.
    ASSERT_GT(world().createPulleyJoint(body(100001), body(100002), 500, 100, 800, 100, 0, 0, 0, 0, 2, false), 0);
    ASSERT_TRUE(body(100001).applyImpulse(centre(100001).x, centre(100001).y, 0, 2));
    auto total = [] {
        return b2Distance(centre(100001), b2Vec2(50, 10)) + 2 * b2Distance(centre(100002), b2Vec2(80, 10));
    };
    const double start = total();
    double worst = 0, lowest = centre(100001).y;
    run([&](int) {
        worst = std::max(worst, std::fabs(total() - start) / start);
        lowest = std::max<double>(lowest, centre(100001).y);
    });
    EXPECT_LT(worst, 0.01);
    EXPECT_GT(lowest, 40 + 1);  // crate A went down
}

TEST_F(Joints, AGearKeepsAngleOnePlusRatioTimesAngleTwo) {
    play({"400 300 0 100001", "400 300 2 100002", "600 300 0 100003", "600 300 2 100004"});
    const int32_t r1 = world().createRevoluteJoint(body(100001), body(100002), 400, 300, 0, 0, false, 0, 0, false, false);
    const int32_t r2 = world().createRevoluteJoint(body(100003), body(100004), 600, 300, 0, 0, false, 0, 0, false, false);
    ASSERT_GT(world().createGearJoint(body(100002), body(100004), *findJoint(r1), *findJoint(r2), 2), 0);
    // The push goes to the first crate alone. The second turns through the gear, half as far and
    // the other way, because angle one plus twice angle two has to stay put.
    ASSERT_TRUE(body(100002).applyAngularImpulse(5));
    auto coordinate = [&] {
        return findJoint(r1)->getValue(JointValue::Angle) + 2 * findJoint(r2)->getValue(JointValue::Angle);
    };
    const double start = coordinate();
    double worst = 0;
    run([&](int) { worst = std::max(worst, std::fabs(coordinate() - start)); });
    EXPECT_LT(worst, 0.01);
    EXPECT_GT(std::fabs(findJoint(r1)->getValue(JointValue::Angle)), 1.0f);
}

TEST_F(Joints, ARevoluteMotorReachesItsSpeedWhenTheTorqueSuffices) {
    play({"640 300 0 100001", "640 300 2 100002", "800 300 0 100003", "800 300 2 100004"});
    const int32_t strong =
        world().createRevoluteJoint(body(100001), body(100002), 640, 300, 0, 0, false, 1000, 2, true, false);
    // Too weak to get there within the run.
    world().createRevoluteJoint(body(100003), body(100004), 800, 300, 0, 0, false, 0.001f, 2, true, false);
    steps(Frames);
    EXPECT_NEAR(body(100002).body->GetAngularVelocity(), 2.0, 1e-3);
    EXPECT_NEAR(findJoint(strong)->getValue(JointValue::MotorSpeed), 2.0, 1e-6);
    EXPECT_LT(body(100004).body->GetAngularVelocity(), 1.0);
}

// ---------------------------------------------------------------- value codes

TEST_F(Joints, ValueCodesReadAndWriteAsTheTableSays) {
    play({"640 100 0 100001", "740 100 2 100002", "840 100 2 100003"});
    PhysicsWorld& w = world();
    PhysicsBody &pivot = body(100001), &crate = body(100002), &other = body(100003);
    const int32_t firstId = w.createRevoluteJoint(pivot, crate, 740, 100, -45, 45, true, 0, 0, false, false);
    const int32_t secondId = w.createDistanceJoint(crate, other, 740, 100, 840, 100, false);
    EXPECT_EQ(secondId, firstId + 1);
    const int32_t weldId = w.createWeldJoint(pivot, other, 840, 100, 30, 0, 0, false);
    EXPECT_EQ(weldId, secondId + 1);
    ASSERT_TRUE(w.destroyJoint(weldId));
    EXPECT_FALSE(w.destroyJoint(weldId));
    const int32_t weld = w.createWeldJoint(pivot, other, 840, 100, 30, 0, 0, false);
    EXPECT_EQ(weld, weldId + 1);  // never reused
    PhysicsJoint& revolute = *findJoint(firstId);
    PhysicsJoint& distance = *findJoint(secondId);
    PhysicsJoint& welded = *findJoint(weld);

    struct Case {
        const char* what;
        PhysicsJoint* joint;
        int32_t writeCode;  // -1: no write
        float written;
        int32_t readCode;
        double expected;
    };
    // The rows run in order on shared joints, so a later row sees earlier writes: the upper limit
    // of 30 is in force when the lower one is read again. Length is not symmetric: the 10 m joint
    // reads as 10 / 0.1 = 100, but a written 100 is taken as metres and reads back as 1000. The
    // weld was made with 30 degrees and answers -pi / 6, about -0.52.
    const Case cases[] = {
        {"revolute lower limit in degrees", &revolute, -1, 0, JointValue::LowerAngleLimit, -45},
        {"upper limit written", &revolute, JointValue::UpperAngleLimit, 30, JointValue::UpperAngleLimit, 30},
        {"lower limit kept", &revolute, -1, 0, JointValue::LowerAngleLimit, -45},
        {"limit switched off with 0", &revolute, JointValue::LimitEnabled, 0, JointValue::LimitEnabled, 0},
        {"limit switched on with 1", &revolute, JointValue::LimitEnabled, 1, JointValue::LimitEnabled, 1},
        {"anchor A in room units", &revolute, -1, 0, JointValue::AnchorAX, 740},
        {"distance length in room units", &distance, -1, 0, JointValue::Length, 100},
        {"distance length written unscaled", &distance, JointValue::Length, 100, JointValue::Length, 100 / Scale},
        {"frequency kept as set", &distance, JointValue::Frequency, 3, JointValue::Frequency, 3},
        {"damping ratio kept as set", &distance, JointValue::DampingRatio, 0.5f, JointValue::DampingRatio, 0.5f},
        {"weld has no motor speed", &welded, JointValue::MotorSpeed, 5, JointValue::MotorSpeed, 0},
        {"weld reference angle negated in radians", &welded, -1, 0, JointValue::Angle, -Pi / 6},
        {"a code the kind lacks reads 0", &distance, -1, 0, JointValue::MaxForce, 0},
        {"a code past the table reads 0", &revolute, 25, 1, 25, 0},
        {"a read-only code ignores writes", &revolute, JointValue::AnchorAX, 5, JointValue::AnchorAX, 740},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.writeCode >= 0) {
            // True is expected even for codes the joint's kind lacks, for read-only codes and for
            // 25, so the result does not tell whether a value was stored.
            EXPECT_TRUE(c.joint->setValue(c.writeCode, c.written));
        }
        // The tolerance is a thousandth of the expected value but at least 0.001: 0.74 for the
        // anchor at 740, and 0.001 where 0 is expected.
        EXPECT_NEAR(c.joint->getValue(c.readCode), c.expected, 1e-3 * std::max(1.0, std::fabs(c.expected)));
    }

    // Code 8 of a revolute joint is the library angle in radians.
    crate.body->SetTransform(crate.body->GetPosition(), 0.5f);
    // The pivot stands at angle 0, so the joint's angle equals the crate's. The limit on the next
    // line still reads in degrees, so the two codes of one joint use different units.
    EXPECT_NEAR(revolute.getValue(JointValue::Angle), 0.5, 1e-6);
    EXPECT_NEAR(revolute.getValue(JointValue::LowerAngleLimit), -45, 1e-4);
}

TEST_F(Joints, LimitsThatWouldCrossAreRefusedAndKept) {
    play({"640 100 0 100001", "740 100 2 100002"});
    PhysicsJoint& j = *findJoint(
        world().createRevoluteJoint(body(100001), body(100002), 740, 100, -45, 45, true, 0, 0, false, false));
    // A lower limit of 60 would pass the upper one at 45, and an upper limit of -60 would fall
    // under the lower one at -45. A refused write returns false and changes neither value.
    EXPECT_FALSE(j.setValue(JointValue::LowerAngleLimit, 60));
    EXPECT_FALSE(j.setValue(JointValue::UpperAngleLimit, -60));
    EXPECT_NEAR(j.getValue(JointValue::LowerAngleLimit), -45, 1e-4);
    EXPECT_NEAR(j.getValue(JointValue::UpperAngleLimit), 45, 1e-4);
    EXPECT_NE(ErrorCapture::lastReport().find("lower angle limit"), std::string::npos);
}

TEST_F(Joints, ADistanceJointGivenAFrequencyBecomesASpring) {
    play({"640 100 0 100001", "740 100 1 100002"});
    PhysicsJoint& j = *findJoint(world().createDistanceJoint(body(100001), body(100002), 640, 100, 740, 100, false));
    ASSERT_TRUE(j.setValue(JointValue::Frequency, 1));
    ASSERT_TRUE(j.setValue(JointValue::DampingRatio, 0.1f));
    // Hanging from a soft spring the bob stretches it well past its rest length.
    double longest = 0;
    run([&](int) { longest = std::max<double>(longest, b2Distance(centre(100002), centre(100001))); }, 120);
    // At 1 Hz the bob's weight alone stretches the spring by 10 / (2 pi)², about 0.25 m. Falling
    // from level, the bob pulls with roughly three times its weight at the bottom, about 0.76 m,
    // which clears the 0.5 m asked for. It gets there in just under the 2 s that 120 frames last.
    EXPECT_GT(longest, 10.5);
}

TEST_F(Joints, DestroyingAJointFirstDestroysTheGearsThatUseIt) {
    play({"400 300 0 100001", "400 300 2 100002", "600 300 0 100003", "600 300 2 100004"});
    PhysicsWorld& w = world();
    const int32_t r1 = w.createRevoluteJoint(body(100001), body(100002), 400, 300, 0, 0, false, 0, 0, false, false);
    const int32_t r2 = w.createRevoluteJoint(body(100003), body(100004), 600, 300, 0, 0, false, 0, 0, false, false);
    const int32_t gear = w.createGearJoint(body(100002), body(100004), *findJoint(r1), *findJoint(r2), 1);
    ASSERT_GT(gear, 0);
    // The library's gear joint keeps pointers to the two joints it couples, so it has to go before
    // either of them. The other revolute does not depend on the gear and stays.
    ASSERT_TRUE(w.destroyJoint(r1));
    EXPECT_EQ(findJoint(gear), nullptr);
    EXPECT_NE(findJoint(r2), nullptr);
    steps(3);  // the solver meets no freed joint

    // Destroying a body takes its joints and their gears with it.
    const int32_t r3 = w.createRevoluteJoint(body(100001), body(100002), 400, 300, 0, 0, false, 0, 0, false, false);
    const int32_t gear2 = w.createGearJoint(body(100002), body(100004), *findJoint(r3), *findJoint(r2), 1);
    ASSERT_GT(gear2, 0);
    delete byId(100003)->physicsBody;
    // delete leaves the instance's pointer as it was; it is cleared so that the steps below and
    // the teardown do not meet a freed body.
    byId(100003)->physicsBody = nullptr;
    EXPECT_EQ(findJoint(r2), nullptr);
    EXPECT_EQ(findJoint(gear2), nullptr);
    EXPECT_NE(findJoint(r3), nullptr);
    steps(3);
}

TEST_F(Joints, AWorldsTeardownUnregistersItsJoints) {
    play({"640 100 0 100001", "740 100 2 100002"});
    const int32_t id = world().createDistanceJoint(body(100001), body(100002), 640, 100, 740, 100, false);
    // Taken after the joint is made, so the teardown has to bring the count down by exactly one.
    const int32_t before = registeredJointCount();
    ASSERT_NE(findJoint(id), nullptr);
    // The library world goes with its room.
    endRunningGame();
    EXPECT_EQ(findJoint(id), nullptr);
    EXPECT_EQ(registeredJointCount(), before - 1);
}

TEST_F(Joints, AGearNeedsRevoluteOrPrismaticJoints) {
    play({"400 300 0 100001", "400 300 2 100002", "600 300 2 100003"});
    PhysicsWorld& w = world();
    const int32_t revolute =
        w.createRevoluteJoint(body(100001), body(100002), 400, 300, 0, 0, false, 0, 0, false, false);
    const int32_t weld = w.createWeldJoint(body(100002), body(100003), 500, 300, 0, 0, 0, false);
    const int32_t count = registeredJointCount();
    // The refusal is -1, outside the positive ids of real joints, and the unchanged count shows
    // that nothing half made stays registered.
    EXPECT_EQ(w.createGearJoint(body(100002), body(100003), *findJoint(revolute), *findJoint(weld), 1), -1);
    EXPECT_EQ(registeredJointCount(), count);
}

}  // namespace
