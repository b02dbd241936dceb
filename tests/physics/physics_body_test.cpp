// The body operations against the closed forms of a rigid box, and the
// physics instance variables read and written by game-text scripts: units,
// scale, step rate, flags, contacts of a collision event and bad input; and
// the debugger's physics block, which carries the same values.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/game_data.h"
#include "host/debugger_records.h"
#include "io/buffer.h"
#include "physics/fixture_builder.h"
#include "physics/physics_body.h"
#include "physics/physics_variables.h"
#include "physics/physics_world.h"
#include "tests/support/built_game_scope.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loaded_code.h"
#include "vm/runtime_error.h"
#include "vm/variables.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/frame_tick.h"
#include "world/loop/game_step.h"
#include "world/rooms/room.h"

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// What the scripts noted with test_note(value), as "%.9g" texts.
std::vector<std::string> gNotes;
// Run by test_probe() inside a script (a collision event).
std::function<void(Instance* self, Instance* other)> gProbe;

// Nine digits are enough to bring a single back unchanged, and they hide the last digits of a
// double. Tests either compare these texts directly or read them back as numbers through
// expectNotes.
std::string noteText(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

void builtinNote(Value* result, ScriptObject*, ScriptObject*, int32_t, Value* arguments) {
    gNotes.push_back(noteText(arguments[0].toReal()));
    *result = Value::makeReal(0);
}

// Lets a test run C++ in the middle of a script, while a collision event is still in progress.
// Both objects are cast straight to Instance, so test_probe belongs in code that runs on
// instances. With no probe set the call does nothing and returns 0.
void builtinProbe(Value* result, ScriptObject* self, ScriptObject* other, int32_t, Value*) {
    if (gProbe) gProbe(static_cast<Instance*>(self), static_cast<Instance*>(other));
    *result = Value::makeReal(0);
}

// Handed to begin() in SetUp, so both functions are registered before a game that calls them is
// loaded.
void registerTestBuiltins() {
    registerBuiltin("test_note", builtinNote, 1, 0);
    registerBuiltin("test_probe", builtinProbe, 0, 0);
}

// The order is that of the PhysicsVariable numbers: tests find a name as PhysicsNames[v -
// PhysicsVariable::Angle], so a name moved or inserted here shifts the ones after it. The same
// list goes into the game text as its builtin line.
const char* const PhysicsNames[] = {
    "physics_angle", "physics_x", "physics_y", "physics_angular_velocity", "physics_velocity_x",
    "physics_velocity_y", "physics_step_speed_x", "physics_step_speed_y", "physics_angular_damping",
    "physics_linear_damping", "physics_bullet", "physics_fixed_rotation", "physics_active", "physics_mass",
    "physics_inertia", "physics_centre_x", "physics_centre_y", "physics_step_speed", "physics_dynamic",
    "physics_kinematic", "physics_sleeping", "physics_previous_x", "physics_previous_y", "physics_contact_count",
    "physics_contact_x", "physics_contact_y", "physics_contact_normal_x", "physics_contact_normal_y"};

// Script text: note a variable of self (with an index when given), write one.
std::string note(const std::string& name) { return "    push.v self." + name + "\n    call.i test_note(1)\n    popz.v\n"; }
// The index is pushed before the array read that consumes it. Tests also pass indices that hold no
// contact, such as -1 or 2, to provoke the read error.
std::string noteAt(const std::string& name, int index) {
    return "    push.i " + std::to_string(index) + "\n    push.v self." + name + "[]\n    call.i test_note(1)\n    popz.v\n";
}
// The value is pushed as a double, so texts such as nan, inf or 1e39 reach the variable's setter
// unnarrowed and it has to deal with them itself.
std::string write(const std::string& name, const std::string& value) {
    return "    push.d " + value + "\n    pop.v.d self." + name + "\n";
}

// Corners start at the object's origin, not around its centre: a 32 by 16 box has its centre of
// mass at (16, 8), which is 1.6 m and 0.8 m at scale 0.1. The expected inertia about the origin
// and the centre of mass at (116, 108) both follow from this.
std::string boxPoints(int w, int h) {
    return "    point 0 0\n    point " + std::to_string(w) + " 0\n    point " + std::to_string(w) + " " +
           std::to_string(h) + "\n    point 0 " + std::to_string(h) + "\n";
}

// Objects: 0 crate (32 x 16 box, density 2), 1 floor (static 320 x 16 box),
// 2 plain (no physics), 3 ball (radius 8, density 1), 4 lift (kinematic box).
std::string objects(const std::string& ballCollision = "") {
    // The position in this text is the object's number, which the instance lines and the two
    // collision events use. The ball's event against object 1, the floor, is written only when a
    // code name is passed; otherwise a contact between them runs no script.
    return "object crate\n    sprite 0\n    physics uses 1 shape 1 density 2 linear_damping 0 angular_damping 0\n" +
           boxPoints(32, 16) + "end\n" +
           "object floor\n    sprite 0\n    physics uses 1 shape 1 density 0 linear_damping 0 angular_damping 0\n" +
           boxPoints(320, 16) + "    event 4 3 -\nend\n" + "object plain\n    sprite 0\nend\n" +
           "object ball\n    sprite 0\n    physics uses 1 shape 0 density 1 linear_damping 0 angular_damping 0\n"
           "    point 0 0\n    point 8 0\n" +
           (ballCollision.empty() ? "" : "    event 4 1 " + ballCollision + "\n") + "end\n" +
           "object lift\n    sprite 0\n    physics uses 1 shape 1 density 0 kinematic 1 linear_damping 0 "
           "angular_damping 0\n" +
           boxPoints(16, 16) + "end\n";
}

// The defaults give a room with physics on, no gravity, a scale of 0.1 metres per room unit and 30
// steps a second, the conditions under which the closed forms hold. The collision code has no
// constructor argument and is set afterwards, as restingBall does.
struct GameSpec {
    GameSpec(std::string codes, std::vector<std::string> instances, int speed = 30,
             std::string physics = "1 0 0 0.1", int mode = 0)
        : codes(std::move(codes)), instances(std::move(instances)), speed(speed), physics(std::move(physics)),
          mode(mode) {}
    std::string codes;                   // code blocks
    std::vector<std::string> instances;  // "X Y OBJECT ID"
    int speed;
    std::string physics;  // enabled, gravity x and y, scale
    int mode;             // 2: layer mode
    std::string ballCollision;
};

// Joins the pieces into one game with a single room. The one speed is written both as the game's
// and as the room's, so a test that wants the two rates to differ has to change one of them after
// the start.
std::string gameText(const GameSpec& g) {
    std::string t = "general\n    version 15\n    name \"bodies\"\n    mode " + std::to_string(g.mode) +
                    "\n    room_order 0\n    game_speed " + std::to_string(g.speed) + "\nend\nbuiltin";
    for (const char* name : PhysicsNames) t += std::string(" ") + name;
    t += "\nsprite box\n    size 16 16\nend\n" + g.codes + objects(g.ballCollision) + "room r0\n    size 640 480\n    speed " +
         std::to_string(g.speed) + "\n    physics " + g.physics + "\n";
    for (const std::string& i : g.instances) t += "    instance " + i + " - 1 1 0xFFFFFFFF 0\n";
    return t + "end\n";
}

// Builds a whole game from text for each test and runs it in this process, so bodies are made by
// the same loading and room start as in play. Some tests play several games in a row with
// restart() between them.
class PhysicsBodies : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerTestBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        // Hooks installed by an earlier test would otherwise act on this game. The notes and the
        // probe are globals as well and are cleared for the same reason.
        gameRunHooks = GameRunHooks{};
        gNotes.clear();
        gProbe = nullptr;
    }
    // The probe goes first because it may hold references to locals of a test that has already
    // returned. The running game is then ended before the loaded data is released.
    void TearDown() override {
        gProbe = nullptr;
        endRunningGame();
        end();
    }
    // Tears down and sets up again inside one test. References to bodies or instances taken before
    // this call are no longer valid after it, which is why the loops fetch theirs anew in each
    // round.
    void restart() {
        TearDown();
        SetUp();
    }
    // Goes from text to a description, to file bytes, to a loaded and running game, stopping at
    // the first stage that fails. An ASSERT here returns from play() alone; the calling test
    // continues, though it is marked as failed.
    void play(const GameSpec& spec) {
        const std::string text = gameText(spec);
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "bodies.form")) << loadError;
        beginRunning();
    }
    static Instance* byId(int32_t id) { return findInstanceById(id); }
    // Dereferences without a check, so the id must belong to a live instance that has a body.
    // Object 2, the plain one, has none.
    static PhysicsBody& body(int32_t id) { return *byId(id)->physicsBody; }
    static PhysicsWorld& world() { return *currentRoom->physicsWorld; }
    // Runs a code block of the game on the instance; false when the
    // interpreter reported an error.
    static bool run(const char* code, Instance* self) {
        // Errors of an earlier run are cleared first, so that the return value speaks for this
        // code alone.
        ErrorCapture::exitCodes().clear();
        resetRuntimeErrorState();
        // Entries are made for the codes events name; the others on demand.
        for (int32_t k = 0; k < LoadedCode.codeCount; ++k) {
            // Looks the code up by name, making entries along the way, because a block that no
            // event names, such as the probe scripts, has none until someone asks for it. The
            // instance is passed as both self and other.
            CodeEntry* entry = getCodeEntry(addCodeEntry(k, 0));
            if (entry && entry->name && std::strcmp(entry->name, code) == 0) {
                executeCode(entry, self, self, nullptr, nullptr, 0, nullptr, nullptr);
                return ErrorCapture::exitCodes().empty();
            }
        }
        // A wrong name is a mistake in the test, so it is reported apart from the false that also
        // stands for an interpreter error.
        ADD_FAILURE() << "no code " << code;
        return false;
    }
};

// The notes against the expected values, to a few single-precision steps:
// room units are metres (singles) over a single-precision scale.
void expectNotes(const std::vector<double>& expected) {
    // The sizes must agree before the loop, which indexes the notes by the expected list. The
    // tolerance is 1e-6 for values up to 1 and grows with larger ones: 400 allows 0.0004.
    ASSERT_EQ(gNotes.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(std::stod(gNotes[k]), expected[k], 1e-6 * std::max(1.0, std::fabs(expected[k]))) << k;
}

// ---------------------------------------------------------------- closed forms

// The crate: 3.2 m x 1.6 m at density 2 (scale 0.1), no gravity, no damping,
// one library step of 1/30 s per frame.
constexpr double CrateMass = 2 * 3.2 * 1.6;
// A solid box has m(w² + h²)/12 about its centre. Here the mass is 10.24 and the inertia 10.24 *
// 12.8 / 12, about 10.92.
constexpr double CrateInertia = CrateMass * (3.2 * 3.2 + 1.6 * 1.6) / 12;  // about its centre
constexpr double StepLength = 1.0 / 30;

struct Motion {
    double vx, vy, w;  // metres per second, radians per second
};

Motion motionOf(const b2Body* b) { return {b->GetLinearVelocity().x, b->GetLinearVelocity().y, b->GetAngularVelocity()}; }

// (x, y) turned by a quarter turn, as the body's rotation turns body vectors.
void quarterTurn(double x, double y, double& rx, double& ry) {
    // For example, (1, 0) becomes (0, 1) and (0, 3) becomes (-3, 0).
    rx = -y;
    ry = x;
}

}  // namespace

TEST_F(PhysicsBodies, ImpulsesForcesAndTorquesFollowTheClosedForms) {
    // The operation and its expected result sit in one function, so both use the same centre and
    // origin, measured just before the call. Forces and torques act when the world steps and need
    // a frame before they show; impulses change the motion at once.
    struct Case {
        const char* what;
        bool turned;  // the body turned 90 degrees first
        bool step;    // one frame between the operation and the reading
        // Applies the operation; answers the expected change of motion.
        std::function<Motion(PhysicsBody&, const b2Vec2& centre, const b2Vec2& origin)> apply;
    };
    const Case cases[] = {
        {"impulse at the centre", false, false,
         [](PhysicsBody& b, const b2Vec2& c, const b2Vec2&) {
             // The divisor is the mass alone because the line of action passes through the centre:
             // 3 / 10.24 is about 0.293 m/s, with no turning.
             EXPECT_TRUE(b.applyImpulse(c.x, c.y, 3, -2));
             return Motion{3 / CrateMass, -2 / CrateMass, 0};
         }},
        {"impulse at an offset", false, false,
         [](PhysicsBody& b, const b2Vec2& c, const b2Vec2&) {
             // An offset of 1.2 m across an impulse of 5 gives an angular impulse of 6, so about 6
             // / 10.92 = 0.549 rad/s on top of the straight motion.
             EXPECT_TRUE(b.applyImpulse(c.x + 1.2f, c.y, 0, 5));
             return Motion{0, 5 / CrateMass, 1.2 * 5 / CrateInertia};
         }},
        {"force for one step", false, true,
         [](PhysicsBody& b, const b2Vec2& c, const b2Vec2&) {
             // A force acts for the length of the step, so 6 N over 1/30 s counts as an impulse of
             // 0.2 and adds about 0.0195 m/s.
             EXPECT_TRUE(b.applyForce(c.x, c.y, 6, 0));
             return Motion{6 * StepLength / CrateMass, 0, 0};
         }},
        {"torque for one step", false, true,
         [](PhysicsBody& b, const b2Vec2&, const b2Vec2&) {
             EXPECT_TRUE(b.applyTorque(4));
             return Motion{0, 0, 4 * StepLength / CrateInertia};
         }},
        {"angular impulse", false, false,
         [](PhysicsBody& b, const b2Vec2&, const b2Vec2&) {
             EXPECT_TRUE(b.applyAngularImpulse(2.5f));
             return Motion{0, 0, 2.5 / CrateInertia};
         }},
        {"local impulse on a turned body", true, false,
         [](PhysicsBody& b, const b2Vec2& c, const b2Vec2& p) {
             // Point and impulse are given in body axes, so both are turned before use. The lever
             // arm runs from the centre of mass, not from the origin: (-0.2, 0.5) less the turned
             // centre (-0.8, 1.6) is (0.6, -1.1). With the impulse turned to (0, 1) the cross
             // product is 0.6, about 0.055 rad/s.
             EXPECT_TRUE(b.applyLocalImpulse(0.5f, 0.2f, 1, 0));
             double px, py, ix, iy;
             quarterTurn(0.5, 0.2, px, py);
             quarterTurn(1, 0, ix, iy);
             const double rx = p.x + px - c.x, ry = p.y + py - c.y;
             return Motion{ix / CrateMass, iy / CrateMass, (rx * iy - ry * ix) / CrateInertia};
         }},
        {"local force on a turned body", true, true,
         [](PhysicsBody& b, const b2Vec2& c, const b2Vec2& p) {
             // The same path as for the local impulse, with the step length added. The point turns
             // to (-0.4, -1), the force to (-3, 0) and the arm is (0.4, -2.6), so the torque is
             // -7.8. The negative sign would expose a turn in the wrong direction.
             EXPECT_TRUE(b.applyLocalForce(-1, 0.4f, 0, 3));
             double px, py, fx, fy;
             quarterTurn(-1, 0.4, px, py);
             quarterTurn(0, 3, fx, fy);
             const double rx = p.x + px - c.x, ry = p.y + py - c.y;
             return Motion{fx * StepLength / CrateMass, fy * StepLength / CrateMass,
                           (rx * fy - ry * fx) * StepLength / CrateInertia};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play({"", {"100 100 0 100001"}});
        PhysicsBody& b = body(100001);
        ASSERT_NEAR(b.mass(), CrateMass, 1e-4);
        // Turned before the centre is measured, because the body turns about its origin and its
        // centre of mass moves with it.
        if (c.turned) {
            ASSERT_TRUE(b.setAngle(90));
        }
        const b2Vec2 centre(b.centreX(), b.centreY());
        const b2Vec2 origin(b.x(), b.y());
        const Motion expected = c.apply(b, centre, origin);
        // The step comes after the operation and before the reading; impulse cases skip it and are
        // read straight away.
        if (c.step) runGameStep();
        const Motion seen = motionOf(b.body);
        EXPECT_NEAR(seen.vx, expected.vx, 1e-5);
        EXPECT_NEAR(seen.vy, expected.vy, 1e-5);
        EXPECT_NEAR(seen.w, expected.w, 1e-5);
        if (c.step) {
            // The force or torque was cleared after its frame.
            runGameStep();
            const Motion after = motionOf(b.body);
            EXPECT_NEAR(after.vx, seen.vx, 1e-6);
            EXPECT_NEAR(after.vy, seen.vy, 1e-6);
            EXPECT_NEAR(after.w, seen.w, 1e-6);
        }
        restart();
    }
}

// Object 1 is static and object 4 kinematic. The operations are expected to answer true although
// they change nothing, so a caller cannot learn from the result whether a body was pushed. The
// velocities are compared exactly, as nothing should have been added to them.
TEST_F(PhysicsBodies, OnlyDynamicBodiesTakeForces) {
    play({"", {"0 400 1 100001", "100 100 4 100002"}});
    for (int32_t id : {100001, 100002}) {
        SCOPED_TRACE(id);
        PhysicsBody& b = body(id);
        const b2Vec2 p(b.x(), b.y());
        EXPECT_TRUE(b.applyForce(p.x, p.y, 50, 50));
        EXPECT_TRUE(b.applyImpulse(p.x + 1, p.y, 50, 50));
        EXPECT_TRUE(b.applyLocalImpulse(1, 0, 50, 50));
        EXPECT_TRUE(b.applyTorque(50));
        EXPECT_TRUE(b.applyAngularImpulse(50));
        runGameStep();
        EXPECT_EQ(b.velocityX(), 0);
        EXPECT_EQ(b.velocityY(), 0);
        EXPECT_EQ(b.body->GetAngularVelocity(), 0);
        EXPECT_EQ(b.x(), p.x);
        EXPECT_EQ(b.y(), p.y);
    }
}

// A static body given a real velocity must change its type to move at all, while a zero velocity
// must not convert it. At 2 m/s for three frames of 1/30 s it goes 0.2 m, and the instance follows
// by 2 room units.
TEST_F(PhysicsBodies, AVelocityMakesAStaticBodyKinematicAndZeroLeavesItStatic) {
    play({"", {"0 400 1 100001", "0 200 1 100002"}});
    PhysicsBody& moved = body(100001);
    const float x0 = moved.x();
    EXPECT_TRUE(moved.setLinearVelocity(2, 0));
    EXPECT_TRUE(moved.kinematic());
    EXPECT_FALSE(moved.sleeping());
    for (int k = 0; k < 3; ++k) runGameStep();
    EXPECT_NEAR(moved.x(), x0 + 2 * 3 * StepLength, 1e-5);
    EXPECT_NEAR(byId(100001)->x, (x0 + 2 * 3 * StepLength) / 0.1, 1e-3);

    PhysicsBody& kept = body(100002);
    const b2Vec2 p(kept.x(), kept.y());
    EXPECT_TRUE(kept.setLinearVelocity(0, 0));
    // The library ignores an angular velocity on a static body, so after a frame the second floor
    // must be just where it was.
    EXPECT_TRUE(kept.setAngularVelocity(90));
    runGameStep();
    EXPECT_EQ(kept.body->GetType(), b2_staticBody);
    EXPECT_EQ(kept.x(), p.x);
    EXPECT_EQ(kept.y(), p.y);
    EXPECT_EQ(kept.body->GetAngularVelocity(), 0);
}

TEST_F(PhysicsBodies, PositionAngleAndVelocitySettersWakeTheBody) {
    play({"", {"100 100 0 100001"}});
    PhysicsBody& b = body(100001);
    // The setters write values the body already has, so waking is the one effect to look for. A
    // setter that returned early on an unchanged value would fail here.
    const std::function<bool()> setters[] = {
        [&] { return b.setPosition(b.x(), b.y()); },
        [&] { return b.setAngle(0); },
        [&] { return b.setLinearVelocity(0, 0); },
        [&] { return b.setAngularVelocity(0); },
    };
    for (const auto& set : setters) {
        // Put to sleep directly through the library before each setter, since the setter before it
        // has just woken the body.
        b.body->SetAwake(false);
        ASSERT_TRUE(b.sleeping());
        EXPECT_TRUE(set());
        EXPECT_FALSE(b.sleeping());
    }
    // Scripts use degrees and the library radians. The sign must survive both ways: 30 degrees is
    // stored as +0.5236 and reads back as 30.
    EXPECT_TRUE(b.setAngle(30));
    EXPECT_NEAR(b.body->GetAngle(), 30 * Pi / 180, 1e-6);
    EXPECT_NEAR(b.angle(), 30, 1e-4);  // not negated
    EXPECT_TRUE(b.setAngularVelocity(-45));
    EXPECT_NEAR(b.body->GetAngularVelocity(), -Pi / 4, 1e-6);
    EXPECT_NEAR(b.angularVelocity(), -45, 1e-4);
}

TEST_F(PhysicsBodies, DensityChangesTheMassAtOnceAndTheOtherMaterialsDoNot) {
    play({"", {"100 100 0 100001"}});
    PhysicsBody& b = body(100001);
    EXPECT_TRUE(b.setFixtureFriction(0, 0.9f));
    EXPECT_TRUE(b.setFixtureRestitution(0, 0.5f));
    EXPECT_NEAR(b.mass(), CrateMass, 1e-4);
    EXPECT_FLOAT_EQ(b.fixtureFriction(0), 0.9f);
    EXPECT_FLOAT_EQ(b.fixtureRestitution(0), 0.5f);
    // The body's mass follows without another call: twice the density makes 20.48 out of 10.24.
    // Friction and restitution were set first to show that they leave the mass alone.
    EXPECT_TRUE(b.setFixtureDensity(0, 4));
    EXPECT_FLOAT_EQ(b.fixtureDensity(0), 4);
    EXPECT_NEAR(b.mass(), 2 * CrateMass, 2e-4);
    // An index that holds no fixture reads 0 and takes nothing.
    EXPECT_EQ(b.fixtureFriction(7), 0);
    EXPECT_EQ(b.fixtureDensity(-1), 0);
    EXPECT_EQ(b.fixtureRestitution(1), 0);
    // Answers true although there is no fixture 7; the mass check after it shows that nothing was
    // written.
    EXPECT_TRUE(b.setFixtureDensity(7, 10));
    EXPECT_NEAR(b.mass(), 2 * CrateMass, 2e-4);
}

TEST_F(PhysicsBodies, MassDataReadsBackAboutTheOrigin) {
    // The inertia passed in is about the centre of mass, while inertia() reports it about the
    // origin, so the expected value adds mass times the squared distance of the centre: 2 + 3 *
    // (0.16 + 0.01) = 2.51. The case without inertia has to stay last, because the check after the
    // loop uses the body it leaves behind.
    struct Case {
        float mass, cx, cy, inertia;
        double expectedMass, expectedInertia;
    } const cases[] = {
        {3, 0.4f, 0.1f, 2, 3, 2 + 3 * (0.16 + 0.01)},
        {5, 0, 0, 1.5f, 5, 1.5},
        {0, 0.5f, 0, 1, 1, 1 + 1 * 0.25},   // mass 0 counts as 1
        {-2, 0, 0.5f, 1, 1, 1 + 1 * 0.25},  // so does a negative one
        {4, 0.5f, 0, 0, 4, 4 * 0.25},       // no inertia: the body keeps no rotation of its own
    };
    play({"", {"100 100 0 100001"}});
    PhysicsBody& b = body(100001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mass);
        ASSERT_TRUE(b.setMassData(c.mass, c.cx, c.cy, c.inertia));
        EXPECT_NEAR(b.mass(), c.expectedMass, 1e-5);
        EXPECT_NEAR(b.inertia(), c.expectedInertia, 1e-5);
        EXPECT_NEAR(b.body->GetLocalCenter().x, c.cx, 1e-6);
        EXPECT_NEAR(b.body->GetLocalCenter().y, c.cy, 1e-6);
    }
    // With no inertia an angular impulse turns nothing.
    EXPECT_TRUE(b.applyAngularImpulse(10));
    // Exactly zero: without inertia the library has nothing to divide by and leaves the rotation
    // alone.
    EXPECT_EQ(b.body->GetAngularVelocity(), 0);
}

// An index is a lasting name for a fixture, so a script holding an old one must not reach a newer
// fixture by accident. Index 0 is removed while 1 stays, and the next binding has to answer 2
// instead of filling the gap.
TEST_F(PhysicsBodies, ARemovedFixtureIndexIsNeverHandedOutAgain) {
    play({"", {"100 100 0 100001"}});
    PhysicsBody& b = body(100001);
    FixtureBuilder* circle = createFixtureBuilder();
    circle->setCircle(0.5f);
    circle->setDensity(1);
    // The circle's radius is in metres: 0.5 at density 1 gives pi * 0.25, about 0.785, on top of
    // the crate's 10.24.
    ASSERT_EQ(world().bindFixtureToInstance(*circle, *byId(100001), 0, 0), 1);
    const float both = b.mass();
    EXPECT_TRUE(b.removeFixture(0));
    // Removing twice and removing an index that was not given out both answer false.
    EXPECT_FALSE(b.removeFixture(0));
    EXPECT_FALSE(b.removeFixture(5));
    EXPECT_EQ(b.fixture(0), nullptr);
    EXPECT_EQ(b.fixtureDensity(0), 0);
    // The library recomputed the mass from the circle alone.
    EXPECT_NEAR(b.mass(), both - CrateMass, 1e-4);
    EXPECT_NEAR(b.mass(), Pi * 0.25, 1e-4);
    // Counts the library's own list, to show that the fixture left the body itself and not just
    // the index table.
    int fixtures = 0;
    for (b2Fixture* f = b.body->GetFixtureList(); f; f = f->GetNext()) ++fixtures;
    EXPECT_EQ(fixtures, 1);
    EXPECT_EQ(world().bindFixtureToInstance(*circle, *byId(100001), 0, 0), 2);
    // The builder is a template and can go while fixtures made from it live on; the frame that
    // follows steps the body without it.
    destroyFixtureBuilder(circle->id);
    runGameStep();
}

// Values that are not finite, negative dampings and an inertia the library
// would assert on: each refused with the operation's error, the body as it was.
TEST_F(PhysicsBodies, BadArgumentsLeaveTheBodyAsItWas) {
    play({"", {"100 100 0 100001"}});
    PhysicsBody& b = body(100001);
    // The starting values differ from zero, so an operation that reset a field on failure would be
    // noticed.
    ASSERT_TRUE(b.setLinearVelocity(1, 2));
    ASSERT_TRUE(b.setAngularVelocity(10));
    ASSERT_TRUE(b.setLinearDamping(0.5f));
    ASSERT_TRUE(b.setAngularDamping(0.25f));
    // Fields are compared exactly, and a NaN equals nothing, itself included, so one that slipped
    // into the body would also fail the comparison. The angle and the angular velocity come from
    // the library in radians to avoid the rounding of a conversion.
    struct Snapshot {
        float x, y, a, vx, vy, w, ld, ad, m, i, f, d, r;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot = [&] {
        return Snapshot{b.x(), b.y(), b.body->GetAngle(), b.velocityX(), b.velocityY(), b.body->GetAngularVelocity(),
                        b.linearDamping(), b.angularDamping(), b.mass(), b.inertia(), b.fixtureFriction(0),
                        b.fixtureDensity(0), b.fixtureRestitution(0)};
    };
    const Snapshot before = snapshot();
    // One argument varies and the others are fixed at valid values, so a refusal can be traced to
    // that argument.
    struct Case {
        const char* what;
        std::function<bool(float)> call;
        std::vector<float> values;
    };
    const std::vector<float> notFinite = {NaN, Inf, -Inf};
    // Most rows try NaN and both infinities; dampings, density and inertia add negative values. In
    // the rounding row the mass is 1e8 and the centre 100 away, so the shift to the origin is
    // 1e12. An inertia of 0.001 vanishes beside that in single precision, and nothing positive
    // would remain once the shift is taken off again.
    const Case cases[] = {
        {"position x", [&](float v) { return b.setPosition(v, 1); }, notFinite},
        {"position y", [&](float v) { return b.setPosition(1, v); }, notFinite},
        {"angle", [&](float v) { return b.setAngle(v); }, notFinite},
        {"velocity x", [&](float v) { return b.setLinearVelocity(v, 0); }, notFinite},
        {"velocity y", [&](float v) { return b.setLinearVelocity(0, v); }, notFinite},
        {"angular velocity", [&](float v) { return b.setAngularVelocity(v); }, notFinite},
        {"force point", [&](float v) { return b.applyForce(v, 0, 1, 1); }, notFinite},
        {"force", [&](float v) { return b.applyForce(0, 0, 1, v); }, notFinite},
        {"impulse point", [&](float v) { return b.applyImpulse(0, v, 1, 1); }, notFinite},
        {"impulse", [&](float v) { return b.applyImpulse(0, 0, v, 1); }, notFinite},
        {"local force", [&](float v) { return b.applyLocalForce(0, 0, v, 1); }, notFinite},
        {"local impulse point", [&](float v) { return b.applyLocalImpulse(v, 0, 1, 1); }, notFinite},
        {"torque", [&](float v) { return b.applyTorque(v); }, notFinite},
        {"angular impulse", [&](float v) { return b.applyAngularImpulse(v); }, notFinite},
        {"mass", [&](float v) { return b.setMassData(v, 0, 0, 1); }, notFinite},
        {"mass centre", [&](float v) { return b.setMassData(1, v, 0, 1); }, notFinite},
        {"inertia", [&](float v) { return b.setMassData(1, 0, 0, v); }, {NaN, Inf, -Inf, -1, -1e-6f}},
        {"inertia lost in rounding", [&](float v) { return b.setMassData(1e8f, v, 0, 1e-3f); }, {100}},
        {"linear damping", [&](float v) { return b.setLinearDamping(v); }, {NaN, Inf, -Inf, -0.5f}},
        {"angular damping", [&](float v) { return b.setAngularDamping(v); }, {NaN, Inf, -Inf, -0.5f}},
        {"friction", [&](float v) { return b.setFixtureFriction(0, v); }, notFinite},
        {"restitution", [&](float v) { return b.setFixtureRestitution(0, v); }, notFinite},
        {"density", [&](float v) { return b.setFixtureDensity(0, v); }, {NaN, Inf, -Inf, -1}},
    };
    for (const Case& c : cases) {
        for (float v : c.values) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(v));
            // Cleared before each call, so that an error left by the previous value cannot stand
            // in for this one.
            errorSeenFlag = 0;
            EXPECT_FALSE(c.call(v));
            EXPECT_NE(errorSeenFlag, 0) << "the operation's error";
            EXPECT_TRUE(snapshot() == before);
        }
    }
    // The library still steps the body as before: the centre moves at the damped velocity.
    const float centreX = b.centreX();
    runGameStep();
    EXPECT_TRUE(std::isfinite(b.x()) && std::isfinite(b.y()));
    // The library divides a velocity by 1 + step * damping, so at 1 m/s with damping 0.5 the
    // centre moves (1/30) / (1 + 1/60), about 0.0328 m. The centre is measured because the body
    // also turns, which moves its origin along a different path.
    EXPECT_NEAR(b.centreX(), centreX + before.vx * StepLength / (1 + StepLength * 0.5), 1e-5);
}

// ---------------------------------------------------------------- variables

TEST_F(PhysicsBodies, VariablesReadAndWriteTheBodyInRoomUnits) {
    // The defaults describe a game with a crate, a floor and an instance without a body. The
    // before step prepares the body from C++, the script then runs on self, and its notes, its
    // success and the final body are checked in turn.
    struct Case {
        const char* what;
        std::string script;
        int32_t self = 100001;                         // crate at (100, 100)
        std::function<void()> before = nullptr;        // after the game starts
        std::vector<double> notes;                     // what the script noted
        bool fails = false;                            // the interpreter's read or write error
        std::function<void(PhysicsBody&)> after = nullptr;
        GameSpec game = {"", {"100 100 0 100001", "0 400 1 100002", "300 300 2 100003"}};
    };
    // Looks the crate up on each call, because the table is filled before any of its games exists
    // and every case plays a new one.
    const auto crate = [] { return findInstanceById(100001)->physicsBody; };
    // In layer mode the rate comes from the frame timer, so the room's 60 must be ignored once the
    // case sets the timer to 50: 10 m/s is 100 room units a second and 2 a step. A rate of 60
    // would read 1.67.
    GameSpec layered = {"", {"100 100 0 100001"}, 60, "1 0 0 0.1", 2};
    Case cases[] = {
        {"no body: read error", note("physics_x"), 100003, nullptr, {}, true},
        {"no body: write error", write("physics_angle", "3"), 100003, nullptr, {}, true},
        {"contact count outside an event", note("physics_contact_count"), 100001, nullptr, {0}},
        {"contact count of an instance without a body", note("physics_contact_count"), 100003, nullptr, {0}},
        {"contact point outside an event", noteAt("physics_contact_x", 0), 100001, nullptr, {}, true},
        {"position at scale 0.1", note("physics_x") + write("physics_x", "50") + note("physics_x") + note("physics_y"),
         100001, [&] { crate()->setPosition(3, 7.5f); }, {30, 50, 75}, false,
         [](PhysicsBody& b) {
             // At scale 0.1 room units are ten times the metres: 3 m reads 30, and writing 50 puts
             // the body at 5 m. Writing one coordinate must keep the other, here 7.5 m.
             EXPECT_FLOAT_EQ(b.x(), 5);
             EXPECT_FLOAT_EQ(b.y(), 7.5f);
         }},
        {"x then y in one step", write("physics_x", "20") + write("physics_y", "40"), 100001, nullptr, {}, false,
         [](PhysicsBody& b) {
             // The second write has to start from the position the first one left; taken from the
             // instance's older position, it would undo the 2.
             EXPECT_FLOAT_EQ(b.x(), 2);
             EXPECT_FLOAT_EQ(b.y(), 4);
         }},
        {"step speed at room speed 30",
         note("physics_velocity_x") + note("physics_step_speed_x") + write("physics_step_speed_x", "1") +
             note("physics_velocity_x") + note("physics_velocity_y"),
         100001, [&] { crate()->setLinearVelocity(6, -1.5f); }, {60, 2, 30, -15}, false,
         [](PhysicsBody& b) {
             // Per-step speeds divide by 30 as well: 6 m/s is 60 room units a second and 2 a step.
             // Writing 1 a step goes the other way, 1 * 30 * 0.1 = 3 m/s, and leaves y at -1.5.
             EXPECT_FLOAT_EQ(b.velocityX(), 3);
             EXPECT_FLOAT_EQ(b.velocityY(), -1.5f);
         }},
        {"step speed is the length of the two", note("physics_step_speed") + write("physics_step_speed_y", "-4") +
                                                    note("physics_step_speed"),
         100001, [&] { crate()->setLinearVelocity(9, 0); }, {3, 5}},
        {"velocity y keeps x", write("physics_velocity_y", "-20") + note("physics_velocity_x"), 100001,
         [&] { crate()->setLinearVelocity(1, 1); }, {10}, false,
         [](PhysicsBody& b) { EXPECT_FLOAT_EQ(b.velocityY(), -2); }},
        {"layer mode takes the frame timer's rate", note("physics_step_speed_x") + write("physics_step_speed_y", "2"),
         100001, [&] {
             gameFrameTimer.setRate(50);
             crate()->setLinearVelocity(10, 0);
         },
         {2}, false, [](PhysicsBody& b) { EXPECT_FLOAT_EQ(b.velocityY(), 2 * 0.1f * 50); }, layered},
        {"angle in degrees, not negated, single", note("physics_angle") + write("physics_angle", "-30"), 100001,
         [&] { crate()->body->SetTransform(crate()->body->GetPosition(), 0.5f); },
         {0.5 * 180 / Pi}, false,
         [](PhysicsBody& b) { EXPECT_NEAR(b.body->GetAngle(), -Pi / 6, 1e-6); }},
        {"angular velocity in degrees per second",
         write("physics_angular_velocity", "90") + note("physics_angular_velocity"), 100001, nullptr,
         {90}, false,
         [](PhysicsBody& b) { EXPECT_FLOAT_EQ(b.body->GetAngularVelocity(), float(Pi / 2)); }},
        {"bullet sets and clears its own bit",
         write("physics_bullet", "1") + note("physics_bullet") + note("physics_fixed_rotation") +
             note("physics_active") + write("physics_bullet", "0.4") + note("physics_bullet") +
             note("physics_fixed_rotation"),
         100001, [&] { crate()->setFixedRotation(true); }, {1, 1, 1, 0, 1}, false,
         [](PhysicsBody& b) {
             // Fixed rotation is switched on beforehand and the body is active, so a write that
             // touched their flags as well would show. The value 0.4 counts as false and clears
             // the bullet flag again.
             EXPECT_FALSE(b.bullet());
             EXPECT_TRUE(b.fixedRotation());
             EXPECT_TRUE(b.active());
         }},
        {"fixed rotation and active by real truth",
         write("physics_fixed_rotation", "0.6") + write("physics_active", "0.5") + note("physics_fixed_rotation") +
             note("physics_active"),
         100001, nullptr, {1, 0}, false,
         [](PhysicsBody& b) {
             // A real is true only above one half: 0.6 turns fixed rotation on, while exactly 0.5
             // turns active off.
             EXPECT_TRUE(b.fixedRotation());
             EXPECT_FALSE(b.body->IsEnabled());
         }},
        {"dampings", write("physics_linear_damping", "0.25") + write("physics_angular_damping", "1.5") +
                         note("physics_linear_damping") + note("physics_angular_damping"),
         100001, nullptr, {0.25, 1.5}},
        {"mass, inertia and kind", note("physics_mass") + note("physics_inertia") + note("physics_dynamic") +
                                       note("physics_kinematic"),
         100001, nullptr,
         {CrateMass, CrateInertia + CrateMass * (1.6 * 1.6 + 0.8 * 0.8), 1, 0}},
        {"static floor", note("physics_dynamic") + note("physics_kinematic") + note("physics_sleeping"), 100002,
         nullptr, {0, 0, 1}},
        {"centre of mass in room units", note("physics_centre_x") + note("physics_centre_y"), 100001, nullptr,
         {116, 108}},
        {"the remembered position", note("physics_previous_x") + note("physics_x"), 100001, [&] {
             // One frame at 3 m/s moves the crate 0.1 m, which is 1 room unit, so x is 101 while
             // the previous position still reads 100.
             crate()->setLinearVelocity(3, 0);
             runGameStep();
         },
         {100, 101}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameSpec withCode = c.game;
        // The lines of the case become a code block named probe, which no event uses, so it runs
        // when asked for below and at no other time.
        withCode.codes = "code probe\n" + c.script + "    exit.i\nend\n";
        play(withCode);
        if (c.before) c.before();
        // Cleared after the preparation step, which may run frames, so that just the script's own
        // notes are compared.
        gNotes.clear();
        const bool ok = run("probe", byId(c.self));
        EXPECT_EQ(ok, !c.fails) << ErrorCapture::lastReport();
        if (c.fails) {
            // The report has to name a physics variable, otherwise an unrelated interpreter error
            // would pass for the expected one.
            EXPECT_NE(ErrorCapture::lastReport().find("physics_"), std::string::npos) << ErrorCapture::lastReport();
        }
        expectNotes(c.notes);
        if (c.after) c.after(*byId(c.self)->physicsBody);
        restart();
    }
}

TEST_F(PhysicsBodies, VariablesComputeInDoubleAndNarrowWhereTheTableSaysSingle) {
    play({"", {"100 100 0 100001"}});
    Instance* crate = byId(100001);
    PhysicsBody& b = body(100001);
    // Set through the library rather than by the body's setters, so that the stored singles are
    // known exactly and the results can be compared without a tolerance.
    b.body->SetTransform(b2Vec2(3, 2), 0.5f);
    b.body->SetLinearVelocity(b2Vec2(0.3f, 0.4f));
    b.body->SetAngularVelocity(0.7f);
    // The scale is the single 0.1 widened to double, slightly more than 0.1. That is why 3.0 / s
    // comes out a little under 30 and the check against 30.0 expects a difference.
    const double s = double(0.1f), r = 30;
    // Starts from -1, so a read that reported success without writing a value would be seen.
    const auto read = [&](int32_t variable) {
        Value out = Value::makeReal(-1);
        EXPECT_TRUE(readPhysicsVariable(variable, crate, 0, out)) << variable;
        return out.toReal();
    };
    const auto single = [](double d) { return double(float(d)); };
    // Room units: the single metres over the single scale, in double.
    EXPECT_EQ(read(PhysicsVariable::X), 3.0 / s);
    EXPECT_NE(read(PhysicsVariable::X), 30.0);
    EXPECT_EQ(read(PhysicsVariable::VelocityY), double(0.4f) / s);
    EXPECT_EQ(read(PhysicsVariable::StepSpeedX), double(0.3f) / s / r);
    // Singles.
    EXPECT_EQ(read(PhysicsVariable::Angle), single(double(0.5f) * 180 / Pi));
    EXPECT_EQ(read(PhysicsVariable::AngularVelocity), single(double(0.7f) * 180 / Pi));
    // Exact equality depends on the order of rounding: each component is divided in double and
    // narrowed, and the length is then computed from the narrowed values and narrowed once more.
    const double a = single(double(0.3f) / s / r), c = single(double(0.4f) / s / r);
    EXPECT_EQ(read(PhysicsVariable::StepSpeed), single(std::sqrt(a * a + c * c)));
    EXPECT_EQ(read(PhysicsVariable::Inertia), double(b.inertia()));
    EXPECT_EQ(read(PhysicsVariable::Mass), double(b.mass()));
    // Every row's read for the debugger's block is the same number.
    for (int32_t v = InstanceVariableId::FirstPhysics; v < PhysicsVariable::ContactCount; ++v)
        EXPECT_EQ(physicsVariableOr0(v, *crate), read(v)) << v;
}

// A room speed of 0 gives no step: the per-step speeds read 0, never an
// infinity or NaN, and writing one is refused without touching the body.
TEST_F(PhysicsBodies, PerStepSpeedsWithoutAStepRateReadZeroAndRefuseWrites) {
    play({"", {"100 100 0 100001"}});
    Instance* crate = byId(100001);
    PhysicsBody& b = body(100001);
    b.body->SetLinearVelocity(b2Vec2(0.3f, 0.4f));
    // Changed after the start, so the body and its world exist as usual and just the rate is
    // missing. Dividing by it would give an infinity, or NaN for a speed of 0.
    currentRoom->speed = 0;
    for (int32_t v : {PhysicsVariable::StepSpeedX, PhysicsVariable::StepSpeedY, PhysicsVariable::StepSpeed}) {
        Value out = Value::makeReal(-1);
        ASSERT_TRUE(readPhysicsVariable(v, crate, 0, out)) << v;
        EXPECT_EQ(out.toReal(), 0.0) << v;
    }
    // The combined step speed is left out here because it is read-only in any case.
    for (int32_t v : {PhysicsVariable::StepSpeedX, PhysicsVariable::StepSpeedY}) {
        Value two = Value::makeReal(2);
        EXPECT_FALSE(writePhysicsVariable(v, crate, 0, two)) << v;
    }
    EXPECT_EQ(b.body->GetLinearVelocity().x, 0.3f);
    EXPECT_EQ(b.body->GetLinearVelocity().y, 0.4f);
}

TEST_F(PhysicsBodies, ScaledRowsNeedTheRoomsWorldAndADetachedBodyFailsLikeNone) {
    // A room without a world; the instance's body lives in another one.
    play({"", {"300 300 2 100003"}, 30, "0 0 0 0.1"});
    ASSERT_EQ(currentRoom->physicsWorld, nullptr);
    Instance* plain = byId(100003);
    // This world belongs to the test, not to the room. Binding a fixture gives the plain instance
    // a body in it, which separates two conditions that usually go together: having a body and
    // being in a room with a world.
    auto* elsewhere = new PhysicsWorld(0.1f, 30);
    FixtureBuilder* builder = createFixtureBuilder();
    builder->setCircle(1);
    builder->setDensity(1);
    ASSERT_EQ(elsewhere->bindFixtureToInstance(*builder, *plain, 0, 0), 0);
    destroyFixtureBuilder(builder->id);
    Value out = Value::makeReal(0);
    Value one = Value::makeReal(1);
    for (int32_t v = InstanceVariableId::FirstPhysics; v <= InstanceVariableId::LastPhysics; ++v) {
        // Angles, dampings, flags, mass and inertia need no scale, so the body is enough for them.
        // Positions, centres, speeds and the contact rows need the room's world and must fail, the
        // contact count included.
        const bool body = v == PhysicsVariable::Angle || v == PhysicsVariable::AngularVelocity ||
                          (v >= PhysicsVariable::AngularDamping && v <= PhysicsVariable::Inertia) ||
                          (v >= PhysicsVariable::Dynamic && v <= PhysicsVariable::Sleeping);
        EXPECT_EQ(readPhysicsVariable(v, plain, 0, out), body) << v;
    }
    EXPECT_FALSE(writePhysicsVariable(PhysicsVariable::X, plain, 0, one));
    EXPECT_FALSE(writePhysicsVariable(PhysicsVariable::VelocityY, plain, 0, one));
    EXPECT_TRUE(writePhysicsVariable(PhysicsVariable::Angle, plain, 0, one));
    EXPECT_TRUE(writePhysicsVariable(PhysicsVariable::LinearDamping, plain, 0, one));
    // Deleting the world takes the library's body with it but leaves the instance's PhysicsBody
    // object, now with a null body inside. Code that checks just the outer pointer would go wrong
    // from here on.
    delete elsewhere;
    ASSERT_NE(plain->physicsBody, nullptr);
    ASSERT_EQ(plain->physicsBody->body, nullptr);
    // Stops before the contact rows. For the rest, such an emptied body must behave as if there
    // were none: reads and writes fail, and the debugger's form gives 0.
    for (int32_t v = InstanceVariableId::FirstPhysics; v < PhysicsVariable::ContactCount; ++v) {
        EXPECT_FALSE(readPhysicsVariable(v, plain, 0, out)) << v;
        EXPECT_FALSE(writePhysicsVariable(v, plain, 0, one)) << v;
        EXPECT_EQ(physicsVariableOr0(v, *plain), 0) << v;
    }
}

namespace {

// A ball of radius 8 resting on the floor's top face at y = 400, in a room
// with gravity; its collision code with the floor runs the script.
GameSpec restingBall(const std::string& touch) {
    // The ball's centre at y = 392 with a radius of 8 puts its lowest point at 400, the floor's
    // top face, so contact should begin within a few frames under a gravity of 10. Instance 100003
    // has no body and serves as an outsider to the contact.
    GameSpec g{"code touch\n" + touch + "    exit.i\nend\n", {"0 400 1 100002", "100 392 3 100004", "300 300 2 100003"},
               30, "1 0 10 0.1"};
    g.ballCollision = "touch";
    return g;
}

}  // namespace

TEST_F(PhysicsBodies, ContactVariablesDuringACollisionEvent) {
    std::vector<std::string> probed;
    play(restingBall(note("physics_contact_count") + noteAt("physics_contact_x", 0) + noteAt("physics_contact_y", 0) +
                     noteAt("physics_contact_normal_x", 0) + noteAt("physics_contact_normal_y", 0) +
                     "    call.i test_probe(0)\n    popz.v\n"));
    // Called by the script's last line, so the contact is still current while other instances and
    // bad indices are tried. The findings are joined in one line and compared after the frame; a
    // dash stands for a refused read.
    gProbe = [&](Instance* self, Instance* other) {
        const auto read = [](int32_t variable, Instance* i, int32_t index, double& v) {
            Value out = Value::makeReal(0);
            // Goes through the variable table's getter instead of calling readPhysicsVariable
            // directly, so the table's entry is tested too.
            const bool ok = BuiltinVariableTable.entries[variable].getter(i, index, out);
            v = out.toReal();
            return ok;
        };
        double mine = 0, theirs = 0, count = 0;
        std::string line = std::to_string(self->id) + ":";
        // This index stands for a read without brackets, which must fail for an array row. Index 1
        // fails because the event has one contact, and -1 lies below the range.
        line += read(PhysicsVariable::ContactX, self, int32_t(0x80000000), mine) ? " whole" : " -";
        line += read(PhysicsVariable::ContactX, self, 1, mine) ? " 1" : " -";
        line += read(PhysicsVariable::ContactNormalY, self, -1, mine) ? " -1" : " -";
        // The other instance of the pair reads the same record.
        for (int32_t variable : {PhysicsVariable::ContactX, PhysicsVariable::ContactY, PhysicsVariable::ContactNormalX,
                                 PhysicsVariable::ContactNormalY}) {
            EXPECT_TRUE(read(variable, self, 0, mine));
            EXPECT_TRUE(read(variable, other, 0, theirs));
            EXPECT_EQ(mine, theirs) << variable;
        }
        // An instance outside the pair reads no contact.
        Instance* outsider = findInstanceById(100003);
        // The count succeeds with 0 for an outsider, so a script may ask it anywhere, whereas
        // reading a contact point there is an error.
        line += read(PhysicsVariable::ContactCount, outsider, 0, count) ? " " + noteText(count) : " fails";
        line += read(PhysicsVariable::ContactX, outsider, 0, mine) ? " x" : " -";
        probed.push_back(line);
    };
    // Stops at the first frame that produced notes, so the script has run once; the limit of 20
    // keeps a missed contact from looping forever.
    for (int k = 0; k < 20 && gNotes.empty(); ++k) runGameStep();
    ASSERT_EQ(gNotes.size(), 5u) << "the ball touched the floor";
    EXPECT_EQ(gNotes[0], "1");
    EXPECT_NEAR(std::stod(gNotes[1]), byId(100004)->x, 0.5);
    EXPECT_NEAR(std::stod(gNotes[2]), 400, 0.5);
    EXPECT_NEAR(std::stod(gNotes[3]), 0, 1e-6);
    // Which way the normal points depends on the order of the two bodies in the contact, so just
    // its length along y is fixed here.
    EXPECT_NEAR(std::fabs(std::stod(gNotes[4])), 1, 1e-6);
    EXPECT_EQ(probed, std::vector<std::string>{"100004: - - - 0 -"});
    // After the event nothing is reported.
    Value out = Value::makeReal(5);
    // The output starts at 5, so the 0 must have been written by the read.
    EXPECT_TRUE(readPhysicsVariable(PhysicsVariable::ContactCount, byId(100004), 0, out));
    EXPECT_EQ(out.toReal(), 0);
    EXPECT_FALSE(readPhysicsVariable(PhysicsVariable::ContactX, byId(100004), 0, out));
}

// The count is noted before the bad read. One note and no more shows that the event ran with a
// contact present and that the error ended the script at the read.
TEST_F(PhysicsBodies, ContactArraysWithoutAValidIndexRaiseTheReadError) {
    for (const std::string& read : {note("physics_contact_x"), noteAt("physics_contact_y", 1),
                                    noteAt("physics_contact_normal_x", -1), noteAt("physics_contact_normal_y", 2)}) {
        SCOPED_TRACE(read);
        play(restingBall(note("physics_contact_count") + read));
        for (int k = 0; k < 20 && gNotes.empty(); ++k) runGameStep();
        EXPECT_EQ(gNotes, std::vector<std::string>{"1"});
        EXPECT_FALSE(ErrorCapture::exitCodes().empty());
        EXPECT_NE(ErrorCapture::lastReport().find("physics_contact_"), std::string::npos) << ErrorCapture::lastReport();
        restart();
    }
}

TEST_F(PhysicsBodies, ABodyAtRestReadsSleepingUntilASetterWakesIt) {
    GameSpec g = restingBall("");
    g.codes += "code probe\n" + note("physics_sleeping") + write("physics_angle", "0") + note("physics_sleeping") +
               "    exit.i\nend\n";
    play(g);
    // Bodies fall asleep after resting for a while, so frames are run until that happens, for at
    // most 300 frames or ten seconds of game time.
    for (int k = 0; k < 300 && !body(100004).sleeping(); ++k) runGameStep();
    ASSERT_TRUE(body(100004).sleeping());
    // The script writes the angle the ball should already have, so what changes between the two
    // notes is that the setter woke it.
    EXPECT_TRUE(run("probe", byId(100004)));
    EXPECT_EQ(gNotes, (std::vector<std::string>{"1", "0"}));
}

TEST_F(PhysicsBodies, ReadOnlyRowsRefuseWrites) {
    std::string codes;
    // One script per row, named by the variable's number, because a refused write ends the code it
    // stands in. The range runs from the mass to the last contact row and relies on the read-only
    // rows being neighbours.
    for (int32_t v = PhysicsVariable::Mass; v <= PhysicsVariable::ContactNormalY; ++v)
        codes += "code ro" + std::to_string(v) + "\n" + write(PhysicsNames[v - PhysicsVariable::Angle], "1") +
                 "    exit.i\nend\n";
    play({codes, {"100 100 0 100001"}});
    const float mass = body(100001).mass();
    for (int32_t v = PhysicsVariable::Mass; v <= PhysicsVariable::ContactNormalY; ++v) {
        SCOPED_TRACE(PhysicsNames[v - PhysicsVariable::Angle]);
        EXPECT_FALSE(run(("ro" + std::to_string(v)).c_str(), byId(100001)));
        EXPECT_NE(ErrorCapture::lastReport().find(std::string("unable to set the variable ") +
                                                  PhysicsNames[v - PhysicsVariable::Angle]),
                  std::string::npos)
            << ErrorCapture::lastReport();
    }
    // The written value was 1 while the mass is about 10.24, so a write that got through would
    // show.
    EXPECT_EQ(body(100001).mass(), mass);
}

// NaN and the infinities written to every writable row, and negative
// dampings: the finite rows refuse them with the write error and the body and
// instance stay as they were; the truth rows take them as false or true.
TEST_F(PhysicsBodies, WritesThatAreNotFiniteLeaveTheBodyAndInstanceAsTheyWere) {
    // The truth rows stand last on purpose of order: fixing the rotation clears the angular
    // velocity in the library, which would spoil the snapshot comparison for rows after it.
    struct Row {
        const char* name;
        bool truth;
    } const rows[] = {
        {"physics_angle", false},          {"physics_x", false},
        {"physics_y", false},              {"physics_angular_velocity", false},
        {"physics_velocity_x", false},     {"physics_velocity_y", false},
        {"physics_step_speed_x", false},   {"physics_step_speed_y", false},
        {"physics_angular_damping", false}, {"physics_linear_damping", false},
        {"physics_bullet", true},          {"physics_fixed_rotation", true},
        {"physics_active", true},
    };
    // The position in this list is the k used in the conditions below: 3 is the finite negative
    // value, and 4 is finite as a double but too large for a single.
    const char* values[] = {"nan", "inf", "-inf", "-0.5", "1e39"};
    std::string codes;
    for (const Row& row : rows)
        for (int k = 0; k < 5; ++k)
            codes += "code " + std::string(row.name) + "_" + std::to_string(k) + "\n" + write(row.name, values[k]) +
                     "    exit.i\nend\n";
    play({codes, {"100 100 0 100001"}});
    PhysicsBody& b = body(100001);
    ASSERT_TRUE(b.setLinearVelocity(1, -1));
    ASSERT_TRUE(b.setAngularVelocity(20));
    // Unlike the snapshot of the body test, this one includes the instance's position and image
    // angle, since a write could reach the instance even if the body refused it.
    struct Snapshot {
        float x, y, a, vx, vy, w, ld, ad, ix, iy, ia;
        bool operator==(const Snapshot&) const = default;
    };
    const auto snapshot = [&] {
        const Instance* i = byId(100001);
        return Snapshot{b.x(), b.y(), b.body->GetAngle(), b.velocityX(), b.velocityY(), b.body->GetAngularVelocity(),
                        b.linearDamping(), b.angularDamping(), i->x, i->y, i->imageAngle};
    };
    const Snapshot before = snapshot();
    for (const Row& row : rows) {
        for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(std::string(row.name) + " " + values[k]);
            const bool damping = std::strstr(row.name, "damping") != nullptr;
            // Negative values are refused by the dampings only; 1e39 is an
            // infinity as a single.
            const bool refused = !row.truth && (k != 3 || damping);
            // The names match those built above, for example physics_x_0 for nan written to x.
            const bool ok = run((std::string(row.name) + "_" + std::to_string(k)).c_str(), byId(100001));
            EXPECT_EQ(ok, !refused) << ErrorCapture::lastReport();
            if (refused) {
                EXPECT_NE(ErrorCapture::lastReport().find(std::string("unable to set the variable ") + row.name),
                          std::string::npos)
                    << ErrorCapture::lastReport();
                EXPECT_TRUE(snapshot() == before);
            }
            if (row.truth) {
                // NaN and negative reals are not above the threshold.
                const bool on = k == 1 || k == 4;
                // Reads the flag from the body, not through the variable, so an error in the read
                // cannot cancel one in the write.
                const bool seen = std::strcmp(row.name, "physics_bullet") == 0          ? b.bullet()
                                  : std::strcmp(row.name, "physics_fixed_rotation") == 0 ? b.fixedRotation()
                                                                                         : b.active();
                EXPECT_EQ(seen, on);
            }
            // These cases are the -0.5 written to angles, positions and speeds. Without putting
            // the old state back, the following rows would be compared with a snapshot that no
            // longer applies.
            if (!refused && !row.truth) {
                // A finite negative angle, position or speed is taken: put it back.
                b.body->SetTransform(b2Vec2(before.x, before.y), before.a);
                b.body->SetLinearVelocity(b2Vec2(before.vx, before.vy));
                b.body->SetAngularVelocity(before.w);
            }
        }
    }
    // The last truth values left the rotation fixed, so it is freed and given a speed again before
    // a final frame shows that the body still moves with finite numbers.
    b.setActive(true);
    b.setFixedRotation(false);
    ASSERT_TRUE(b.setAngularVelocity(20));
    runGameStep();
    EXPECT_TRUE(std::isfinite(b.x()) && std::isfinite(byId(100001)->x));
}

// The debugger's instance record carries the values the variables report,
// read back by the debugger's record reader (tests/host/debugger_decode.py).
TEST_F(PhysicsBodies, TheDebuggersPhysicsBlockCarriesTheVariablesValues) {
    // One instance with a body and one without, so the block is tested both filled and empty.
    play({"", {"100 100 0 100001", "300 300 2 100003"}});
    Instance* crate = byId(100001);
    PhysicsBody& b = body(100001);
    // Distinct values in the different fields let a swapped pair show up; a freshly made body
    // would read 0 in many of them.
    ASSERT_TRUE(b.setLinearVelocity(6, -3));
    ASSERT_TRUE(b.setAngularVelocity(45));
    ASSERT_TRUE(b.setAngle(30));
    b.setBullet(true);
    Buffer buffer;
    buffer.initEmpty();
    BufferDebuggerWriter out{buffer};
    // Two records go into one buffer, and the reader numbers them in this order: the crate's
    // fields start with 0. and the plain instance's with 1.
    writeInstanceForDebugger(out, crate);
    writeInstanceForDebugger(out, byId(100003));
    // Takes just the bytes written so far, up to the buffer's position.
    const std::string bytes(reinterpret_cast<const char*>(buffer.data()), size_t(buffer.position));
    std::string output;
    ASSERT_EQ(runProcessWithInput(std::string("python3 ") + PLAYFORM_SOURCE_DIR +
                                      "/tests/host/debugger_decode.py instance instance",
                                  bytes, "/tmp/playform-physics-debugger", output),
              0)
        << output;
    std::map<std::string, double> fields;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Keeps the physics lines of the reader's name=value output and splits at the last equals
        // sign.
        const size_t equals = line.rfind('=');
        if (equals != std::string::npos && line.find("physics_") != std::string::npos)
            fields[line.substr(0, equals)] = std::stod(line.substr(equals + 1));
    }
    namespace V = PhysicsVariable;
    // Pairs the names printed by the reader with the variables. They differ in places: speed_x is
    // the velocity, step_x the per-step speed and mass_x the centre of mass, not a mass.
    const std::pair<const char*, int32_t> block[] = {
        {"active", V::Active},       {"fixed_rotation", V::FixedRotation}, {"angular_velocity", V::AngularVelocity},
        {"speed_x", V::VelocityX},   {"speed_y", V::VelocityY},            {"step_x", V::StepSpeedX},
        {"step_y", V::StepSpeedY},   {"x", V::X},                          {"y", V::Y},
        {"angle", V::Angle},         {"bullet", V::Bullet},                {"mass_x", V::CentreX},
        {"mass_y", V::CentreY},      {"dynamic", V::Dynamic},              {"kinematic", V::Kinematic},
        {"inertia", V::Inertia},     {"mass", V::Mass},                    {"sleeping", V::Sleeping},
    };
    // 18 names for two records make 36. The check also matters for the loop below, where looking
    // up a missing name in the map would quietly give 0.
    ASSERT_EQ(fields.size(), 2 * std::size(block)) << output;
    for (const auto& [name, variable] : block) {
        SCOPED_TRACE(name);
        const double value = physicsVariableOr0(variable, *crate);
        // The record holds singles, so the double from the variable is narrowed before an exact
        // comparison.
        EXPECT_EQ(fields["0.physics_" + std::string(name)], double(float(value)));
        EXPECT_EQ(fields["1.physics_" + std::string(name)], 0);
    }
    // Worked out from the input instead of read from the variable, so that an error shared by the
    // block and the variables would still be caught: 6 m/s at scale 0.1 is 60 room units a second.
    EXPECT_EQ(fields["0.physics_speed_x"], double(float(double(6.0f) / double(0.1f))));
    EXPECT_EQ(fields["0.physics_bullet"], 1);
    EXPECT_EQ(fields["0.physics_dynamic"], 1);
}
