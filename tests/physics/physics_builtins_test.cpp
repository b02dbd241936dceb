// The physics family through the registry: names, argument counts and flags
// in registration order, the target rules, the rows that need no world,
// and bad input answered with clear errors.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "physics/fixture_builder.h"
#include "physics/physics_checks.h"
#include "physics/physics_joints.h"
#include "tests/physics/physics_game.h"
#include "tests/support/published_rows.h"
#include "world/instances/instance_operations.h"

using namespace physics_game;

namespace {

// Serves both as a hostile input and as the marker for a call without a result. NaN compares
// unequal to itself, so code that meets it has to ask std::isnan; an equality check against it
// would fail even when the value is right.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The family's table as published, in registration order.
const PublishedRow kPublished[] = {
    {"physics_world_create", 1, 1},
    {"physics_world_set_gravity", 2, 1},
    {"physics_world_set_update_speed", 1, 1},
    {"physics_world_set_iterations", 1, 1},
    {"physics_world_draw_debug", 1, 1},
    {"physics_world_set_paused", 1, 1},
    {"physics_fixture_new", 0, 1},
    {"physics_fixture_make_kinematic", 1, 1},
    {"physics_fixture_set_awake", 2, 1},
    {"physics_fixture_set_density", 2, 1},
    {"physics_fixture_set_restitution", 2, 1},
    {"physics_fixture_set_friction", 2, 1},
    {"physics_fixture_set_group", 2, 1},
    {"physics_fixture_set_sensor", 2, 1},
    {"physics_fixture_set_linear_damping", 2, 1},
    {"physics_fixture_set_angular_damping", 2, 1},
    {"physics_fixture_shape_circle", 2, 1},
    {"physics_fixture_shape_box", 3, 1},
    {"physics_fixture_shape_edge", 5, 1},
    {"physics_fixture_shape_polygon", 1, 1},
    {"physics_fixture_shape_chain", 2, 1},
    {"physics_fixture_add_vertex", 3, 1},
    {"physics_fixture_attach", 2, 1},
    {"physics_fixture_attach_offset", 4, 1},
    {"physics_fixture_free", 1, 1},
    {"physics_body_apply_force", 4, 1},
    {"physics_body_apply_impulse", 4, 1},
    {"physics_body_apply_angular_impulse", 1, 1},
    {"physics_body_apply_local_force", 4, 1},
    {"physics_body_apply_local_impulse", 4, 1},
    {"physics_body_apply_torque", 1, 1},
    {"physics_body_set_mass_data", 4, 1},
    {"physics_body_draw_debug", 0, 1},
    {"physics_body_test_overlap", 4, 1},
    {"physics_body_remove_fixture", 2, 1},
    {"physics_body_fixture_friction", 1, 1},
    {"physics_body_fixture_density", 1, 1},
    {"physics_body_fixture_restitution", 1, 1},
    {"physics_body_set_fixture_friction", 2, 1},
    {"physics_body_set_fixture_density", 2, 1},
    {"physics_body_set_fixture_restitution", 2, 1},
    {"physics_joint_new_distance", 7, 1},
    {"physics_joint_new_rope", 8, 1},
    {"physics_joint_new_revolute", 11, 1},
    {"physics_joint_new_prismatic", 13, 1},
    {"physics_joint_new_pulley", 12, 1},
    {"physics_joint_new_wheel", 12, 1},
    {"physics_joint_new_gear", 5, 1},
    {"physics_joint_new_weld", 8, 1},
    {"physics_joint_new_friction", 7, 0},
    {"physics_joint_enable_motor", 2, 1},
    {"physics_joint_get", 2, 1},
    {"physics_joint_set", 3, 1},
    {"physics_joint_free", 1, 1},
    {"physics_particle_new", 8, 1},
    {"physics_particle_free", 1, 1},
    {"physics_particle_free_in_circle", 3, 0},
    {"physics_particle_free_in_box", 4, 0},
    {"physics_particle_free_in_polygon", 1, 0},
    {"physics_particle_set_flags", 2, 0},
    {"physics_particle_set_flags_by_key", 2, 0},
    {"physics_particle_draw_sprite", 4, 1},
    {"physics_particle_draw_sprite_ext", 9, 1},
    {"physics_particle_count", 0, 1},
    {"physics_particle_write_all", 2, 1},
    {"physics_particle_write_one", 3, 1},
    {"physics_group_define", 12, 1},
    {"physics_group_shape_circle", 2, 1},
    {"physics_group_shape_box", 3, 1},
    {"physics_group_shape_polygon", 1, 1},
    {"physics_group_add_vertex", 3, 1},
    {"physics_group_create", 0, 1},
    {"physics_group_join", 2, 1},
    {"physics_group_free", 1, 1},
    {"physics_group_particle_count", 1, 1},
    {"physics_group_write_particles", 3, 1},
    {"physics_group_mass", 1, 0},
    {"physics_group_inertia", 1, 0},
    {"physics_group_centre_x", 1, 0},
    {"physics_group_centre_y", 1, 0},
    {"physics_group_velocity_x", 1, 0},
    {"physics_group_velocity_y", 1, 0},
    {"physics_group_angular_velocity", 1, 0},
    {"physics_group_x", 1, 0},
    {"physics_group_y", 1, 0},
    {"physics_group_angle", 1, 0},
    {"physics_group_set_flags", 2, 0},
    {"physics_group_flags", 1, 0},
    {"physics_particle_max_count", 0, 0},
    {"physics_particle_radius", 0, 0},
    {"physics_particle_density", 0, 0},
    {"physics_particle_damping", 0, 0},
    {"physics_particle_gravity_scale", 0, 0},
    {"physics_particle_set_max_count", 1, 0},
    {"physics_particle_set_radius", 1, 0},
    {"physics_particle_set_density", 1, 0},
    {"physics_particle_set_damping", 1, 0},
    {"physics_particle_set_gravity_scale", 1, 0},
};
// Kept equal to the length of kPublished. It bounds the loop over the rows, and it is the index
// from which a row would count as unavailable: with 98 rows and indices 0 to 97, each row is
// expected to be available.
constexpr int32_t BuiltRows = 98;
// Registrations (1-based) that need no world.
bool needsNoWorld(int32_t n) {
    // The numbers are positions in kPublished plus one, so inserting or moving a row shifts the
    // ranges here. For example 7 to 16 runs from physics_fixture_new to
    // physics_fixture_set_angular_damping, and 51 to 53 are the motor switch, get and set of
    // joints. Neighbours can differ: physics_body_apply_torque (31) is in the set, while the force
    // and impulse rows around it need a world.
    return (n >= 7 && n <= 16) || n == 20 || n == 21 || n == 25 || n == 31 || (n >= 36 && n <= 41) ||
           (n >= 51 && n <= 53);
}

// Adds one lookup to the shared game fixture, so that a test can name the reason for a refusal
// without fixing the whole wording of the message.
class PhysicsBuiltins : public PhysicsGame {
protected:
    // A substring match on the error text of the last call. It passes whatever else the message
    // holds, so pick a fragment that no other refusal of the same built-in would contain.
    bool raised(const char* text) const { return errorText.find(text) != std::string::npos; }
};

// Finds the registry index of the first row by name and then relies on the family lying in one
// unbroken block: row k is read at first + k. A built-in registered in the middle of the family
// would push each later row off its place.
TEST_F(PhysicsBuiltins, TheFamilyIsRegisteredInOrderWithItsCountsAndFlags) {
    play({});
    int32_t first = -1;
    // Fatal on failure, because first would stay -1 and the reads below would start before the
    // registry's first entry.
    ASSERT_TRUE(findFunctionIndex("physics_world_create", &first));
    // Guards the literal 98 as well as the table. Adding a row means changing this number,
    // BuiltRows and possibly the ranges in needsNoWorld together.
    ASSERT_EQ(std::size(kPublished), 98u);
    expectPublishedRows(kPublished, first);
    for (size_t k = 0; k < std::size(kPublished); ++k)
        EXPECT_EQ(isUnavailableBuiltin(builtinRegistry.entries[first + int32_t(k)].function), int32_t(k) >= BuiltRows)
            << kPublished[k].name;
}

// Calls each row but the first twice, once with a room that has no world and once with no room at
// all, and expects the two errors from exactly the rows outside needsNoWorld. Rows inside the set
// may still fail for other reasons, such as an unknown fixture id 0; only the two named messages
// count here.
TEST_F(PhysicsBuiltins, RowsNeedARoomAndAWorldExceptThoseThatNeedNone) {
    // With this second argument the room starts without a physics world, which the null check
    // after the loop relies on.
    play({"100 100 4 100001"}, "0 0 10 0.1");
    Instance* self = byId(100001);
    for (int32_t n = 1; n <= BuiltRows; ++n) {
        const PublishedRow& r = kPublished[n - 1];
        SCOPED_TRACE(r.name);
        // Zeros are enough: the row gets its published argument count, and the missing world or
        // room has to be reported whatever the values are.
        std::vector<double> args(size_t(r.arguments), 0.0);
        if (n == 1) continue;  // it makes the world; below
        call(r.name, args, self);
        // An equality of two booleans tests both directions. Row 2, physics_world_set_gravity,
        // must raise the message; row 7, physics_fixture_new, must not. This needs errorText to
        // hold the latest call's text, since a message left over from the row before would fail
        // row 7.
        EXPECT_EQ(raised("no physics world"), !needsNoWorld(n)) << errorText;
        Room* room = currentRoom;
        // The room is taken away for a single call and put back before the result is checked, so
        // the next row again sees a room without a world. Leaving it null would make the next
        // row's first check report the wrong error.
        currentRoom = nullptr;
        call(r.name, args, self);
        currentRoom = room;
        EXPECT_EQ(raised("no current room"), !needsNoWorld(n)) << errorText;
    }
    // Creating a world needs only the room.
    EXPECT_EQ(currentRoom->physicsWorld, nullptr);
    // The null check just above also shows that none of the other rows made a world as a side
    // effect. The scales 0.5 and 0.25 are exact in single precision, so the comparisons below can
    // be exact too.
    call("physics_world_create", {0.5}, self);
    EXPECT_TRUE(errorText.empty()) << errorText;
    ASSERT_NE(currentRoom->physicsWorld, nullptr);
    EXPECT_EQ(currentRoom->physicsWorld->scale, 0.5f);
    EXPECT_EQ(currentRoom->physicsWorld->updateSpeed, 60);  // the room speed
    // Again: the same world takes the new scale.
    PhysicsWorld* made = currentRoom->physicsWorld;
    // The pointer has to stay the same, since anything that holds the world would be left dangling
    // if a second create replaced it.
    call("physics_world_create", {0.25}, self);
    EXPECT_EQ(currentRoom->physicsWorld, made);
    EXPECT_EQ(made->scale, 0.25f);
}

// Follows one fixture builder through several attaches. The builder survives each of them, so the
// same id is used for a whole group, for the caller and for the failing targets, and the answer is
// the index of the new fixture within the body that received it.
TEST_F(PhysicsBuiltins, AttachingToEveryInstanceAnswersTheLastIndex) {
    // The crate already has fixture 0; the plain instances get their first.
    play({"100 100 4 100001", "200 100 2 100002", "300 100 4 100003", "400 100 4 100004"});
    // The instance is only marked here and can still be found by id, so the attach itself has to
    // skip it.
    markInstanceDestroyed(byId(100003), true);
    const double fixture = call("physics_fixture_new", {});
    call("physics_fixture_shape_circle", {fixture, 4});
    call("physics_fixture_set_density", {fixture, 1});
    const double last = call("physics_fixture_attach", {fixture, -3}, byId(100001));
    EXPECT_TRUE(errorText.empty()) << errorText;
    // The answer tells which instance came last. The crate 100002 receives index 1 because it
    // already has fixture 0, while the plain 100004 receives its first fixture, index 0. An answer
    // of 1 would mean the crate's index was returned.
    EXPECT_EQ(last, 0);
    for (int32_t id : {100001, 100002, 100004}) EXPECT_NE(byId(id)->physicsBody, nullptr) << id;
    EXPECT_EQ(byId(100003)->physicsBody, nullptr);  // marked destroyed: left alone
    // Index 1 on the crate is the fixture just attached. It is also why the later attach with an
    // offset to the same crate answers 2.
    EXPECT_NE(body(100002).fixture(1), nullptr);

    // An object without instances: -1, silently.
    EXPECT_EQ(call("physics_fixture_attach", {fixture, double(HeavyCrate)}), -1);
    // Silence is part of the rule for an object index: -1 with no error. A missing instance id
    // gives the same -1 but does raise an error, so the result alone cannot tell the two apart.
    EXPECT_TRUE(errorText.empty()) << errorText;
    // The caller, with an offset, answers the next index of its body.
    EXPECT_EQ(call("physics_fixture_attach_offset", {fixture, -1, 4, 0}, byId(100002)), 2);
    // An id with no instance: the error and -1.
    EXPECT_EQ(call("physics_fixture_attach", {fixture, 100099}), -1);
    EXPECT_TRUE(raised("100099")) << errorText;
    // A fixture id with no builder.
    EXPECT_EQ(call("physics_fixture_attach", {fixture + 1000, -1}, byId(100002)), -1);
    // The caller is a valid crate here, so the error can only come from the fixture id, which lies
    // 1000 above the one that was made.
    EXPECT_TRUE(raised("no physics fixture")) << errorText;
}

// The overlap test takes a position and an angle for the caller's body instead of the place where
// it stands, so one crate at x 100 can be tried all over the room without moving it. The material
// and removal checks then work on that same crate, with removal last because it takes the fixture
// away.
TEST_F(PhysicsBuiltins, OverlapRemovalAndFixtureMaterials) {
    play({"100 100 2 100001", "110 100 2 100002", "400 100 2 100003"});
    Instance* crate = byId(100001);
    // Against itself where it stands, and against a neighbour.
    EXPECT_EQ(call("physics_body_test_overlap", {100, 100, 0, -1}, crate), 1);
    // The crates at 100 and 110 are 10 units apart and overlap; the one at 400 is 300 units away
    // and does not.
    EXPECT_EQ(call("physics_body_test_overlap", {100, 100, 0, 100002}, crate), 1);
    EXPECT_EQ(call("physics_body_test_overlap", {100, 100, 0, 100003}, crate), 0);
    // The crate still stands at 100, but it is tried at 395 turned by 45 degrees, 5 units from the
    // target's centre. An answer of 0 would mean that the body's own position had been used.
    EXPECT_EQ(call("physics_body_test_overlap", {395, 100, 45, 100003}, crate), 1);
    // The object's instances include the caller.
    EXPECT_EQ(call("physics_body_test_overlap", {600, 600, 0, double(Crate)}, crate), 0);

    EXPECT_NEAR(call("physics_body_fixture_density", {0}, crate), 1, 1e-6);
    // A setter answers 0 on success, so it takes the read that follows to show that the value
    // arrived. The reads allow a small difference because the library stores single precision.
    EXPECT_EQ(call("physics_body_set_fixture_friction", {0, 0.75}, crate), 0);
    EXPECT_NEAR(call("physics_body_fixture_friction", {0}, crate), 0.75, 1e-6);
    // The result separates three outcomes: 1 when a fixture was removed, 0 when the target exists
    // but no longer has that fixture, and -1 when the object has no instance in the room.
    EXPECT_EQ(call("physics_body_remove_fixture", {-1, 0}, crate), 1);
    EXPECT_EQ(call("physics_body_remove_fixture", {-1, 0}, crate), 0);
    EXPECT_EQ(call("physics_body_remove_fixture", {double(Plain), 0}, crate), -1);
    // No caller is passed, so there is no body to read from. Here -1 comes with an error, unlike
    // the removal above.
    EXPECT_EQ(call("physics_body_fixture_density", {0}), -1);
    EXPECT_TRUE(raised("no physics body")) << errorText;
}

// Builds a chain of joints between a pivot and two crates and checks how targets are named, which
// unit each value is read back in, and that ids run on in order. The value numbers passed to get
// and set belong to the kind of joint, so the same number means different things for a revolute
// and a weld.
TEST_F(PhysicsBuiltins, JointsThroughTheirBuiltins) {
    play({"640 100 0 100001", "740 100 2 100002", "840 100 2 100003"});
    Instance* crate = byId(100002);
    // -1 the caller, an object index its first instance, an id.
    const double revolute =
        call("physics_joint_new_revolute", {double(Pivot), -1, 740, 100, -45, 45, 1, 0, 0, 0, 0}, crate);
    EXPECT_TRUE(errorText.empty()) << errorText;
    ASSERT_GT(revolute, 0);
    EXPECT_NEAR(call("physics_joint_get", {revolute, 19}), -45, 1e-4);
    // Setting the upper limit must leave the lower one alone, which is why value 19 is read again.
    // Both limits go in and come out in degrees.
    call("physics_joint_set", {revolute, 20, 30});
    EXPECT_NEAR(call("physics_joint_get", {revolute, 19}), -45, 1e-4);
    EXPECT_NEAR(call("physics_joint_get", {revolute, 20}), 30, 1e-4);
    const double weld = call("physics_joint_new_weld", {100002, 100003, 790, 100, 30, 0, 0, 0});
    // The angle goes in as 30 degrees and is read back in radians with the opposite sign: 30 * pi
    // / 180 is about 0.5236, so -0.5236 is expected.
    EXPECT_NEAR(call("physics_joint_get", {weld, 8}), -3.14159265 / 6, 1e-6);
    // A gear needs two revolute or prismatic joints.
    EXPECT_EQ(call("physics_joint_new_gear", {100002, 100003, revolute, weld, 1}), -1);
    // A wrong kind of joint gives -1 without an error, while an unknown or foreign joint id does
    // raise one.
    EXPECT_TRUE(errorText.empty()) << errorText;
    // -2 is the other instance of the event.
    const double distance = call("physics_joint_new_distance", {-1, -2, 740, 100, 840, 100, 0}, crate, byId(100003));
    // Ids are handed out one after another, and the refused gear between the weld and this joint
    // must not have used one up.
    EXPECT_EQ(distance, weld + 1);
    call("physics_joint_set", {distance, 15, 100});
    // This value is not read back in the unit it was set in: 100 comes back as 100 / Scale. The
    // tolerance is wider than for the angles to allow for rounding in single precision.
    EXPECT_NEAR(call("physics_joint_get", {distance, 15}), 100 / Scale, 1e-2);
    call("physics_joint_enable_motor", {revolute, 1});
    call("physics_joint_set", {revolute, 7, 3});
    EXPECT_NEAR(call("physics_joint_get", {revolute, 7}), 3, 1e-6);
    call("physics_joint_free", {distance});
    EXPECT_TRUE(errorText.empty()) << errorText;
    // After the free, the id must no longer lead to a joint. The built-ins return ids as doubles,
    // so they are narrowed before the lookup.
    EXPECT_EQ(findJoint(int32_t(distance)), nullptr);
}

// Sets up one valid example of each thing a joint call can refer to, then runs a table of calls
// that each break one rule. Each call must name its reason, leave the number of registered joints
// alone and not end the program.
TEST_F(PhysicsBuiltins, BadInputGetsClearErrorsAndNoCrash) {
    play({"640 100 0 100001", "740 100 2 100002", "840 100 2 100003", "940 100 4 100004", "1040 100 2 100005"});
    Instance* crate = byId(100002);
    const double revolute = call("physics_joint_new_revolute", {100001, 100002, 740, 100, 0, 0, 0, 0, 0, 0, 0});
    const double revolute2 = call("physics_joint_new_revolute", {100001, 100003, 840, 100, 0, 0, 0, 0, 0, 0, 0});
    // Both revolutes have the pivot as their first body and a crate as their second. A gear needs
    // that order, because it acts on the second body of each joint.
    const double gear = call("physics_joint_new_gear", {100002, 100003, revolute, revolute2, 1});
    ASSERT_GT(gear, 0);
    // A joint of another world: a standalone world with two bodies of its own.
    PhysicsWorld elsewhere(0.1f, 60);
    // The definition can be reused for both bodies, since CreateBody reads it during the call. The
    // second body is moved to x 3 so that the two do not sit on the same spot.
    b2BodyDef def;
    def.type = b2_dynamicBody;
    auto* otherA = new PhysicsBody(&elsewhere, elsewhere.world->CreateBody(&def), -1, 0, 0);
    def.position.Set(3, 0);
    auto* otherB = new PhysicsBody(&elsewhere, elsewhere.world->CreateBody(&def), -1, 0, 0);
    // Joints of all worlds share one id lookup, so this id can be found from the room's world.
    // That is what makes it possible to pass it to the gear built-in by mistake.
    const double foreign = elsewhere.createRevoluteJoint(*otherA, *otherB, 0, 0, 0, 0, false, 0, 0, false, false);
    ASSERT_GT(foreign, 0);

    const int32_t freedId = 100005;
    destroyInstance(byId(freedId));
    // One step passes before the lookup, and the assertion then confirms that the id leads
    // nowhere. Without that, the row with a freed instance would be testing a live one.
    steps(1);
    ASSERT_EQ(byId(freedId), nullptr);
    struct Case {
        const char* what;
        const char* name;
        std::vector<double> args;
        double expected;    // NaN: a built-in without a result leaves it as preset
        const char* error;  // a part of the error text
    };
    // Argument numbers in the messages count from 1, so the anchor's x after the two instances is
    // argument 3. The value 1e39 is finite as a double but above the largest single, about 3.4e38,
    // and so is refused like an infinity. An object index is reported as it was given: HeavyCrate
    // appears as instance 3.
    const Case cases[] = {
        {"a freed instance", "physics_joint_new_distance", {100001, double(freedId), 0, 0, 0, 0, 0}, -1, "instance 100005 not found"},
        {"an object without instances", "physics_joint_new_distance", {100001, double(HeavyCrate), 0, 0, 0, 0, 0}, -1, "instance 3 not found"},
        {"an instance without a body", "physics_joint_new_weld", {100001, 100004, 0, 0, 0, 0, 0, 0}, -1, "no physics body"},
        {"an instance with itself", "physics_joint_new_distance", {100002, 100002, 0, 0, 10, 0, 0}, -1, "two different bodies"},
        {"a zero prismatic axis", "physics_joint_new_prismatic", {100001, 100002, 740, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1, "axis"},
        {"a zero wheel axis", "physics_joint_new_wheel", {100001, 100002, 740, 100, 0, 0, 0, 0, 0, 0, 0, 0}, -1, "axis"},
        {"a pulley ratio of 0", "physics_joint_new_pulley", {100002, 100003, 740, 0, 840, 0, 0, 0, 0, 0, 0, 0}, -1, "ratio"},
        {"crossed prismatic limits", "physics_joint_new_prismatic", {100001, 100002, 740, 100, 1, 0, 5, -5, 1, 0, 0, 0, 0}, -1, "lower translation"},
        {"a NaN anchor", "physics_joint_new_revolute", {100001, 100002, NaN, 100, 0, 0, 0, 0, 0, 0, 0}, -1, "argument 3 is not a finite number"},
        {"an anchor too large for a single", "physics_joint_new_distance", {100001, 100002, 1e39, 0, 0, 0, 0}, -1, "argument 3 is not a finite number"},
        {"a NaN gear ratio", "physics_joint_new_gear", {100002, 100003, revolute, revolute2, NaN}, -1, "not a finite number"},
        {"a NaN joint value", "physics_joint_set", {revolute, 7, NaN}, NaN, "not a finite number"},
        {"a NaN gravity", "physics_world_set_gravity", {NaN, 10}, NaN, "not a finite number"},
        {"a NaN force", "physics_body_apply_force", {0, 0, NaN, 0}, NaN, "not a finite number"},
        {"a joint id that was never made", "physics_joint_get", {9999999, 0}, -1, "no physics joint"},
        {"a gear over another world's joint", "physics_joint_new_gear", {100002, 100003, revolute, foreign, 1}, -1, "this world"},
        {"scale 0", "physics_world_create", {0}, NaN, "scale"},
        {"scale NaN", "physics_world_create", {NaN}, NaN, "scale"},
        {"scale below 0", "physics_world_create", {-1}, NaN, "scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted anew for each case, so that a joint half made and left behind is blamed on the
        // row that made it.
        const int32_t joints = registeredJointCount();
        const double result = call(c.name, c.args, crate);
        if (std::isnan(c.expected)) {
            // The preset result is still there, which shows that a refused built-in without a
            // result wrote nothing to it.
            EXPECT_TRUE(std::isnan(result)) << result;
        } else {
            EXPECT_EQ(result, c.expected);
        }
        EXPECT_TRUE(raised(c.error)) << errorText;
        EXPECT_EQ(registeredJointCount(), joints);
        // An empty list means that the error was reported without the program being asked to exit.
        EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    }
    EXPECT_EQ(world().scale, Scale);  // unchanged by the refused scales

    // Another world's joint reads and frees in its own world.
    EXPECT_NEAR(call("physics_joint_get", {foreign, 2}), 0, 1e-3);  // anchor B in room units
    // The joint is found and read although the room's world is not the one it belongs to. Only the
    // gear demands that both joints are in the same world.
    EXPECT_TRUE(errorText.empty()) << errorText;
    call("physics_joint_free", {foreign});
    EXPECT_TRUE(errorText.empty()) << errorText;
    EXPECT_EQ(findJoint(int32_t(foreign)), nullptr);
    // Freeing a revolute used by a gear frees the gear first; twice is an error.
    call("physics_joint_free", {revolute});
    // The library needs a gear destroyed before the joints it connects, because it keeps pointers
    // to them. The gear's id was not freed by the test, so its absence shows that the revolute's
    // free took it along.
    EXPECT_EQ(findJoint(int32_t(gear)), nullptr);
    call("physics_joint_free", {revolute});
    EXPECT_TRUE(raised("no physics joint")) << errorText;
    // Runs the solver after the frees, so a joint still linked to a body would be met here.
    steps(3);
    // The bodies were made with new and belong to the test. They go before the local world they
    // live in, which is destroyed at the end of the scope.
    delete otherA;
    delete otherB;
}

// Values no game should give, through the built-ins (and the variable paths'
// body setters): each is refused with the operation's error before the library
// or the particle solver sees it, nothing aborts, and no body, instance or
// particle turns into NaN over the next 40 steps.
TEST_F(PhysicsBuiltins, HostileValuesAreRefusedWithoutAbortOrNaN) {
    // Applies each of six values to one parameter at a time, then steps the world and looks for
    // damage. The rows share the same crate, revolute joint and world, so the state left by one
    // row is the starting point for the next.
    play({"640 100 0 100001", "740 100 2 100002", "840 100 2 100003", "940 100 4 100004"});
    Instance* crate = byId(100002);
    Instance* plain = byId(100004);
    const double revolute = call("physics_joint_new_revolute", {100001, 100002, 740, 100, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_GT(revolute, 0);
    // A group of spring particles beside the crates, and a single particle.
    call("physics_particle_set_radius", {2});
    call("physics_group_define", {0x8, 0, 640, 300, 0, 0, 0, 0, 0xFF, 1, 1, 0});
    call("physics_group_shape_circle", {20, 0});
    ASSERT_GE(call("physics_group_create", {}), 0) << errorText;
    ASSERT_GE(call("physics_particle_new", {0, 700, 300, 0, 0, 0, 1, 0}), 0) << errorText;
    const int32_t particles = world().particleCount();
    ASSERT_GT(particles, 10);
    // Read through the same built-ins as at the end, so the two lists can be compared exactly,
    // with no tolerance for conversion.
    const std::vector<double> parameters = {call("physics_particle_radius", {}), call("physics_particle_density", {}),
                                            call("physics_particle_damping", {}),
                                            call("physics_particle_gravity_scale", {})};
    // A fixture with a good circle, for the material rows.
    const auto circleFixture = [&] {
        // Each use starts a fresh builder with a valid circle. A refusal can then only come from
        // the value under test, and nothing is carried over from an earlier value.
        const double f = call("physics_fixture_new", {});
        call("physics_fixture_shape_circle", {f, 4});
        return f;
    };
    struct Row {
        const char* what;
        std::function<void(double)> apply;  // leaves errorSeen as the refusal
        // False by default, so a row has to opt in. Only the inertia and the motor torque do.
        bool takes1e21 = false;             // 1e21 lies within this value's range
    };
    const Row rows[] = {
        {"circle radius", [&](double v) { call("physics_fixture_shape_circle", {circleFixture(), v}); }},
        {"box half width", [&](double v) { call("physics_fixture_shape_box", {circleFixture(), v, 8}); }},
        {"box half height", [&](double v) { call("physics_fixture_shape_box", {circleFixture(), 8, v}); }},
        {"edge end", [&](double v) { call("physics_fixture_shape_edge", {circleFixture(), 0, 0, v, 0}); }},
        {"polygon point", [&](double v) {
             const double f = circleFixture();
             // Starts a new outline in place of the circle, so that the vertex that follows is
             // judged as a polygon point.
             call("physics_fixture_shape_polygon", {f});
             call("physics_fixture_add_vertex", {f, v, 0});
         }},
        {"fixture density", [&](double v) { call("physics_fixture_set_density", {circleFixture(), v}); }},
        {"fixture friction", [&](double v) { call("physics_fixture_set_friction", {circleFixture(), v}); }},
        {"fixture restitution", [&](double v) { call("physics_fixture_set_restitution", {circleFixture(), v}); }},
        {"fixture damping", [&](double v) { call("physics_fixture_set_linear_damping", {circleFixture(), v}); }},
        {"body density", [&](double v) { call("physics_body_set_fixture_density", {0, v}, crate); }},
        {"body friction", [&](double v) { call("physics_body_set_fixture_friction", {0, v}, crate); }},
        {"impulse", [&](double v) { call("physics_body_apply_impulse", {740, 100, v, 0}, crate); }},
        {"impulse point", [&](double v) { call("physics_body_apply_impulse", {v, 100, 1, 0}, crate); }},
        {"local impulse", [&](double v) { call("physics_body_apply_local_impulse", {0, 0, 0, v}, crate); }},
        {"angular impulse", [&](double v) { call("physics_body_apply_angular_impulse", {v}, crate); }},
        {"force", [&](double v) { call("physics_body_apply_force", {740, 100, 0, v}, crate); }},
        {"local force", [&](double v) { call("physics_body_apply_local_force", {0, 0, v, 0}, crate); }},
        {"torque", [&](double v) { call("physics_body_apply_torque", {v}, crate); }},
        {"mass", [&](double v) { call("physics_body_set_mass_data", {v, 0, 0, 1}, crate); }},
        {"mass centre", [&](double v) { call("physics_body_set_mass_data", {1, v, 0, 1}, crate); }},
        {"inertia", [&](double v) { call("physics_body_set_mass_data", {1, 0, 0, v}, crate); }, true},
        {"gravity", [&](double v) { call("physics_world_set_gravity", {0, v}); }},
        {"joint anchor", [&](double v) { call("physics_joint_new_distance", {100001, 100003, v, 0, 840, 100, 0}); }},
        {"joint motor speed", [&](double v) { call("physics_joint_set", {revolute, JointValue::MotorSpeed, v}); }},
        {"joint motor torque", [&](double v) { call("physics_joint_set", {revolute, JointValue::MaxMotorTorque, v}); },
         true},
        // Axes: a direction with finite components and a finite length above 0.
        {"wheel axis x", [&](double v) { call("physics_joint_new_wheel", {100001, 100003, 840, 100, v, 1, 0, 0, 0, 4, 0.7, 0}); }},
        {"wheel axis y", [&](double v) { call("physics_joint_new_wheel", {100001, 100003, 840, 100, 0, v, 0, 0, 0, 4, 0.7, 0}); }},
        {"prismatic axis x", [&](double v) {
             // The other component is 1, so the direction is valid apart from v. With 1e21 each
             // component still fits in a single, but its square, 1e42, does not, so the length is
             // not finite and the axis is refused.
             call("physics_joint_new_prismatic", {100001, 100003, 840, 100, v, 1, 0, 0, 0, 0, 0, 0, 0});
         }},
        {"prismatic axis y", [&](double v) {
             // Here the other component is 0 and v alone gives the direction.
             call("physics_joint_new_prismatic", {100001, 100003, 840, 100, 0, v, 0, 0, 0, 0, 0, 0, 0});
         }},
        // The particle system's parameters, particles, group definitions and group shapes.
        {"particle radius", [&](double v) { call("physics_particle_set_radius", {v}); }},
        {"particle density", [&](double v) { call("physics_particle_set_density", {v}); }},
        {"particle damping", [&](double v) { call("physics_particle_set_damping", {v}); }},
        {"particle gravity scale", [&](double v) { call("physics_particle_set_gravity_scale", {v}); }},
        {"particle position", [&](double v) { call("physics_particle_new", {0, v, 100, 0, 0, 0, 1, 0}); }},
        {"particle velocity", [&](double v) { call("physics_particle_new", {0, 640, 100, 0, v, 0, 1, 0}); }},
        {"group position", [&](double v) { call("physics_group_define", {0, 0, 640, v, 0, 0, 0, 0, 0, 1, 1, 0}); }},
        {"group velocity", [&](double v) { call("physics_group_define", {0, 0, 640, 100, 0, v, 0, 0, 0, 1, 1, 0}); }},
        {"group angular velocity",
         [&](double v) { call("physics_group_define", {0, 0, 640, 100, 0, 0, 0, v, 0, 1, 1, 0}); }},
        {"group strength", [&](double v) { call("physics_group_define", {0, 0, 640, 100, 0, 0, 0, 0, 0, 1, v, 0}); }},
        {"group circle", [&](double v) { call("physics_group_shape_circle", {v, 0}); }},
        {"group box width", [&](double v) { call("physics_group_shape_box", {v, 8, 0}); }},
        {"group box height", [&](double v) { call("physics_group_shape_box", {8, v, 0}); }},
        {"group polygon point", [&](double v) {
             // Being the last row that touches the pending group shape, this one decides what the
             // checks after the loop find: an empty polygon. Another shape row placed after it
             // would change that expectation.
             call("physics_group_shape_polygon", {0});
             call("physics_group_add_vertex", {v, 0, 0});
         }},
        // The variables' paths, in metres.
        {"velocity", [&](double v) { (void)body(100002).setLinearVelocity(float(v), 0); }},
        {"angular velocity", [&](double v) { (void)body(100002).setAngularVelocity(float(v)); }},
        {"position", [&](double v) { (void)body(100002).setPosition(0, float(v)); }},
    };
    // The values 1e21 and 3e38 are finite even in single precision, so a check for finiteness
    // alone would let them through; they need a limit on range. The others cover the sign, NaN and
    // both infinities.
    const double values[] = {1e21, 3e38, -3e38, NaN, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    const int32_t bodies = world().world->GetBodyCount();
    for (const Row& row : rows) {
        for (double v : values) {
            SCOPED_TRACE(std::string(row.what) + " " + std::to_string(v));
            resetRuntimeErrorState();
            // Cleared by hand for each value. The last three rows call the body's setters
            // directly, and a flag left over from the value before would pass for a refusal.
            errorSeenFlag = 0;
            row.apply(v);
            // For most rows each value must be refused. For the inertia, 1e21 must pass without an
            // error while 3e38 must still be refused, so the expectation is exact in both
            // directions.
            EXPECT_EQ(errorSeenFlag != 0, !(row.takes1e21 && v == 1e21)) << "refused with an error";
            EXPECT_TRUE(ErrorCapture::exitCodes().empty());
        }
        // Whatever was refused, the world steps on with finite bodies and particles.
        steps(40);
        for (const b2Body* b = world().world->GetBodyList(); b; b = b->GetNext()) {
            EXPECT_TRUE(std::isfinite(b->GetPosition().x) && std::isfinite(b->GetPosition().y)) << row.what;
            EXPECT_TRUE(std::isfinite(b->GetLinearVelocity().x) && std::isfinite(b->GetAngularVelocity())) << row.what;
        }
        for (Instance* i : {crate, plain}) EXPECT_TRUE(std::isfinite(i->x) && std::isfinite(i->y)) << row.what;
        const ParticleSolver& solver = *world().particles;
        // Fatal at the first bad particle, since one NaN spreads to its neighbours and would
        // otherwise repeat the same failure many times.
        for (int32_t i = 0; i < solver.count(); ++i)
            ASSERT_TRUE(finite(solver.position[size_t(i)]) && finite(solver.velocity[size_t(i)])) << row.what;
    }
    // Taken before the attach below, which does add a body.
    EXPECT_EQ(world().world->GetBodyCount(), bodies);
    // No refused value made a particle or changed the pending group shape or the solver's parameters.
    EXPECT_EQ(world().particleCount(), particles);
    EXPECT_EQ(world().groupShapeKind, ParticleShapeKind::Polygon);
    EXPECT_TRUE(world().groupPolygon.empty());
    EXPECT_EQ(parameters, (std::vector<double>{call("physics_particle_radius", {}), call("physics_particle_density", {}),
                                               call("physics_particle_damping", {}),
                                               call("physics_particle_gravity_scale", {})}));
    // A fixture of a huge density binds as the builder kept it (density 0: static), no abort.
    const double f = circleFixture();
    call("physics_fixture_set_density", {f, 3e38});
    // The plain instance had no body until now, so this attach creates one, and the body's type
    // follows from the density that the builder holds.
    EXPECT_GE(call("physics_fixture_attach", {f, 100004}, plain), 0);
    EXPECT_EQ(body(100004).body->GetType(), b2_staticBody);
}

// A gear over two revolute or prismatic joints, each made between a ground
// (static) body and a crate in either order: the library gears each joint's
// second body and asserts that it is dynamic, so a gear is made exactly when
// both joints end at a crate and refused by name otherwise, for any ratio;
// nothing aborts and the world steps on finite.
TEST_F(PhysicsBuiltins, GearsOverEveryOrderOfGroundAndCrateJointsAreMadeOrRefusedByName) {
    play({"400 300 0 100001", "400 300 2 100002", "600 300 0 100003", "600 300 2 100004"});
    struct Joint {
        const char* kind;
        bool crateSecond;
    };
    const Joint joints[] = {{"revolute", false}, {"revolute", true}, {"prismatic", false}, {"prismatic", true}};
    // Joint k (0 or 1) between pivot 100001 + 2k and crate 100002 + 2k, in the order asked.
    auto make = [&](const Joint& j, int k) {
        // For k = 1 this gives ground 100003, crate 100004 and x 600, matching the second pair
        // placed above. Anchors lie where both bodies stand.
        const double ground = 100001 + 2 * k, crate = ground + 1, x = 400 + 200 * k;
        // Only the order of the two bodies changes; the anchor, axis and limits stay the same, so
        // a difference in the outcome comes from the order.
        const double a = j.crateSecond ? ground : crate, b = j.crateSecond ? crate : ground;
        if (std::string(j.kind) == "revolute") return call("physics_joint_new_revolute", {a, b, x, 300, 0, 0, 0, 0, 0, 0, 0});
        return call("physics_joint_new_prismatic", {a, b, x, 300, 0, 1, -10, 10, 1, 0, 0, 0, 0});
    };
    for (const Joint& first : joints)
        for (const Joint& second : joints)
            for (double ratio : {0.0, -5.0, 1.0}) {
                SCOPED_TRACE(std::string(first.kind) + (first.crateSecond ? " (ground, crate)" : " (crate, ground)") +
                             " with " + second.kind + (second.crateSecond ? " (ground, crate)" : " (crate, ground)") +
                             ", ratio " + std::to_string(ratio));
                const double j1 = make(first, 0), j2 = make(second, 1);
                ASSERT_GT(j1, 0) << errorText;
                ASSERT_GT(j2, 0) << errorText;
                // Counted after both joints exist, so a gear shows as count + 1 and the free of
                // everything as count - 2.
                const int32_t count = registeredJointCount();
                // The two crates are passed in each round, even when a joint has its crate first.
                // The refusal therefore has to come from looking at the joints' own second bodies.
                const double gear = call("physics_joint_new_gear", {100002, 100004, j1, j2, ratio});
                // The ratio plays no part in the choice: 0 is accepted for a gear, whereas a
                // pulley refuses it.
                if (first.crateSecond && second.crateSecond) {
                    EXPECT_GT(gear, 0) << errorText;
                    EXPECT_TRUE(errorText.empty()) << errorText;
                    EXPECT_EQ(registeredJointCount(), count + 1);
                } else {
                    EXPECT_EQ(gear, -1);
                    EXPECT_TRUE(raised("physics gear joint")) << errorText;
                    // The message must say both which joint was refused and which condition
                    // failed, since -1 alone is also the answer for a joint of the wrong kind.
                    EXPECT_TRUE(raised("second body dynamic")) << errorText;
                    EXPECT_EQ(registeredJointCount(), count);
                }
                EXPECT_TRUE(ErrorCapture::exitCodes().empty());
                // Gives the crate a spin, so that the joints and the gear have motion to pass on
                // while stepping; a world at rest would prove little.
                ASSERT_TRUE(body(100002).applyAngularImpulse(5));
                steps(40);
                for (const b2Body* b = world().world->GetBodyList(); b; b = b->GetNext()) {
                    EXPECT_TRUE(std::isfinite(b->GetPosition().x) && std::isfinite(b->GetPosition().y));
                    EXPECT_TRUE(std::isfinite(b->GetAngle()) && std::isfinite(b->GetAngularVelocity()));
                }
                // Freeing the geared joints frees the gear with them.
                call("physics_joint_free", {j1});
                call("physics_joint_free", {j2});
                // With a gear made there were count + 1 joints, and only two were freed by the
                // test. A gear left behind would give count - 1.
                EXPECT_EQ(registeredJointCount(), count - 2);
            }
    // Two joints gearing the same crate: made, and the world stays finite.
    const double j1 = call("physics_joint_new_revolute", {100001, 100002, 400, 300, 0, 0, 0, 0, 0, 0, 0});
    // Both joints now have crate 100002 as their second body, although the gear call names 100002
    // and 100004. The second bodies are dynamic, which is enough for the gear to be made.
    const double j2 = call("physics_joint_new_prismatic", {100003, 100002, 400, 300, 1, 0, -10, 10, 1, 0, 0, 0, 0});
    EXPECT_GT(call("physics_joint_new_gear", {100002, 100004, j1, j2, 1}), 0) << errorText;
    ASSERT_TRUE(body(100002).applyAngularImpulse(5));
    steps(40);
    for (const b2Body* b = world().world->GetBodyList(); b; b = b->GetNext())
        EXPECT_TRUE(std::isfinite(b->GetPosition().x) && std::isfinite(b->GetAngle()));
}

}  // namespace
