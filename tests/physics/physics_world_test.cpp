// The physics world over games built from game text: free fall, projectiles,
// stacking and bounces against the closed formulas, the contact records and
// their collision events, the collision categories, and bodies that outlive
// or follow their rooms.
#include <gtest/gtest.h>

#include <box2d/b2_body.h>
#include <box2d/b2_fixture.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "data/object_type.h"
#include "physics/fixture_builder.h"
#include "physics/physics_body.h"
#include "physics/physics_world.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/builtin_registry.h"
#include "world/builtins/instance_variables.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/instances/physics_hooks.h"
#include "world/loop/frame_tick.h"
#include "world/loop/game_step.h"
#include "world/rooms/room.h"
#include "world/rooms/room_transitions.h"

namespace {

// What the collision handlers saw: "self>other points", object names.
std::vector<std::string> gHits;
// Filled by captureLine while debugger capture is on. The contact test searches these lines for
// "dropped" and clears them before the frame it measures.
std::vector<std::string> gLogLines;
// Run by test_hit before it notes the hit (a handler that changes the world).
std::function<void(Instance* self, Instance* other)> gOnHit;

// Stores its own copy of the text as a std::string, so a line stays readable after the caller's
// buffer is reused.
void captureLine(const char* text) { gLogLines.push_back(text); }

// Falls back to "?" when the instance, its object type or the type's name is null, so a hit can
// still be written as text.
const char* nameOf(const Instance* i) {
    return i && i->objectType && i->objectType->name ? i->objectType->name : "?";
}

// test_hit(): notes self, other and the reported contact's point count.
void builtinHit(Value* result, ScriptObject* self, ScriptObject* other, int32_t, Value*) {
    // Both pointers are dereferenced for their ids below, so test_hit must run where self and
    // other are instances, as in a collision event.
    auto* s = static_cast<Instance*>(self);
    auto* o = static_cast<Instance*>(other);
    PhysicsWorld* w = currentPhysicsWorld();
    // Gives text such as "crate#100002>floor#100001 4", which tests compare literally. The count
    // is the one self sees in the contact being reported, or -1 when there is no current physics
    // world.
    gHits.push_back(std::string(nameOf(s)) + "#" + std::to_string(s->id) + ">" + nameOf(o) + "#" +
                    std::to_string(o->id) + " " +
                    std::to_string(w ? w->contactPointCount(s) : -1));
    // The hit is already in gHits at this point, so a hook that destroys a body or changes an
    // object cannot alter the noted text. Later events of the same frame do see its changes.
    if (gOnHit) gOnHit(s, o);
    *result = Value::makeReal(0);
}
// Handed to begin() in SetUp. The name has to match the call in the "hit" code entry that header()
// writes.
void registerTestBuiltins() { registerBuiltin("test_hit", builtinHit, 0, 0); }

// Shared start of each game text. It supplies the code entry "hit", which calls test_hit and
// discards the result, and the sprite that objectText refers to as sprite 0.
std::string header() {
    return "general\n    version 15\n    name \"physics\"\n    mode 0\n    room_order 0 1\nend\n"
           "code hit\n    call.i test_hit(0)\n    popz.v\n    exit.i\nend\n"
           "sprite box\n    size 16 16\nend\n";
}

// Objects are numbered by the order in which their texts are appended, and hits and parent use
// those numbers. With a floor appended first and a crate second, the floor lists {1} and the crate
// lists {0}.
struct ObjectSpec {
    std::string name;
    std::string physics;              // the fields after "physics uses 1 "
    std::vector<std::string> points;  // "X Y"
    std::vector<int> hits;            // object indices with a collision handler
    int parent = -1;
    bool persistent = false;
};

// The object's index is not written here; it follows from where the caller places this text.
// Reordering the objectText calls of a test therefore changes what its hits, parent and instance
// lines mean.
std::string objectText(const ObjectSpec& o) {
    std::string t = "object " + o.name + "\n    sprite 0\n    parent " + std::to_string(o.parent) + "\n";
    if (o.persistent) t += "    persistent 1\n";
    // No damping: the closed formulas assume none.
    t += "    physics uses 1 linear_damping 0 angular_damping 0 " + o.physics + "\n";
    for (const std::string& p : o.points) t += "    point " + p + "\n";
    // Each listed index becomes a collision event against that object, and all of them run the
    // same "hit" code. These events also decide what can collide: objects with no pair between
    // them pass through each other.
    for (int h : o.hits) t += "    event 4 " + std::to_string(h) + " hit\n";
    return t + "end\n";
}

// A box of w x h pixels with its origin at the top left.
std::vector<std::string> boxPoints(int w, int h) {
    // The corners run in order around the outline. For 320 x 16 they are (0,0), (320,0), (320,16)
    // and (0,16), so the top face lies exactly at the instance's y.
    return {"0 0", std::to_string(w) + " 0", std::to_string(w) + " " + std::to_string(h), "0 " + std::to_string(h)};
}

// Each instance string is "X Y object id". The default physics fields give a downward gravity of
// 10 and 0.1 metres per pixel; the tests repeat these as g and scale, so the two must change
// together.
std::string roomText(const std::string& name, const std::vector<std::string>& instances, int speed = 30,
                     const std::string& physics = "1 0 10 0.1") {
    std::string t = "room " + name + "\n    size 640 480\n    speed " + std::to_string(speed) + "\n    physics " +
                    physics + "\n";
    for (const std::string& i : instances) t += "    instance " + i + " - 1 1 0xFFFFFFFF 0\n";
    return t + "end\n";
}

// Each test builds its text, calls play() to load and start the game, then advances it with
// frames() or runGameStep(). Hits and log lines live in globals, which SetUp clears so that one
// case cannot leak into the next.
class PhysicsGames : public ::testing::Test, protected BuiltGameScope {
protected:
    void SetUp() override {
        begin(registerTestBuiltins);
        initBuiltinVariables();
        initGameGlobals();
        gameRunHooks = GameRunHooks{};
        gHits.clear();
        gLogLines.clear();
        gOnHit = nullptr;
        // From here on debugger output goes to captureLine. TearDown undoes both settings.
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLine;
    }
    void TearDown() override {
        // Hooks often capture locals of the test body by reference. Those are gone by the time
        // TearDown runs, so the hook is dropped before ending the game can raise further events.
        gOnHit = nullptr;
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        endRunningGame();
        end();
    }
    // A fresh slate for the next case of a table.
    void restart() {
        // Calls the two fixture steps by hand. The pairs stay balanced, because the framework's
        // own TearDown then closes the SetUp made here.
        TearDown();
        SetUp();
    }
    // Takes the text through parsing, building the data file and loading it from memory, then
    // starts the first room. The ASSERT macros need a void function and leave only play() when
    // they fail, not the calling test.
    void play(const std::string& text) {
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error << "\n" << text;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "physics.form")) << loadError;
        beginRunning();
    }
    static void frames(int n) {
        for (int k = 0; k < n; ++k) runGameStep();
    }
    // Valid only while a room with a physics world is current. The reference must not be kept
    // across a room change or a restart.
    static PhysicsWorld& world() { return *currentRoom->physicsWorld; }
    static Instance* byId(int32_t id) { return findInstanceById(id); }
    // Null when the instance is unknown or has no wrapper, and also when the wrapper is detached
    // because its world was freed.
    static b2Body* bodyOf(int32_t id) {
        Instance* i = byId(id);
        return i && i->physicsBody ? i->physicsBody->body : nullptr;
    }
};

// A ball of radius 8 pixels (density 1) and a 320 x 16 static floor.
const ObjectSpec kBall{"ball", "shape 0 density 1", {"0 0", "8 0"}, {}};

}  // namespace

// ---------------------------------------------------------------- stepping

// Semi-implicit Euler over the sub-steps of one frame: updateSpeed / roomRate
// steps of 1 / updateSpeed, the last shortened to the remainder.
TEST_F(PhysicsGames, FreeFallFollowsTheSubStepSum) {
    // At 30 frames per second an update speed of 50 gives 50/30 = 1.67 steps: one of 0.02 s and a
    // remainder of 0.667/50 = 0.0133 s, together one frame of 0.0333 s.
    struct Case {
        int updateSpeed;
        std::vector<double> subSteps;  // seconds, per frame at room speed 30
    };
    const Case cases[] = {
        {30, {1.0 / 30}},
        {60, {1.0 / 60, 1.0 / 60}},
        {50, {1.0 / 50, (50.0 / 30 - 1) / 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updateSpeed);
        play(header() + objectText(kBall) + roomText("r0", {"100 50 0 100001"}));
        world().setUpdateSpeed(c.updateSpeed);
        const double g = 10, scale = 0.1;
        double v = 0, y = 0, t = 0;
        for (int frame = 1; frame <= 60; ++frame) {
            runGameStep();
            for (double h : c.subSteps) {
                // The velocity is advanced before the position, and the order matters. The first
                // step of 1/30 s gives v = 0.333 and y = 0.0111 m, where the opposite order would
                // give y = 0.
                v += g * h;
                y += v * h;
                t += h;
            }
            const double fallen = (byId(100001)->y - 50) * scale;
            ASSERT_NEAR(fallen, y, 1e-4) << "frame " << frame;
        }
        // Two seconds of fall, within 1% of the continuous half g t squared
        // (the method's own excess is 1/n of it: 1.7% at 60 steps of 1/30 s).
        const double fallen = (byId(100001)->y - 50) * scale;
        EXPECT_NEAR(t, 2.0, 1e-9);
        // The excess over the continuous formula is about 0.83% at 60 and 0.87% at 50, so both fit
        // the 1% bound. At 30 it is 1.7%, so that case relies on the per-frame check alone.
        if (c.updateSpeed > 30) {
            EXPECT_NEAR(fallen, 0.5 * g * t * t, 0.01 * 0.5 * g * t * t);
        }
        if (c.updateSpeed == 60) {
            const double h = 1.0 / 60;
            const int n = 120;
            // Closed form of the sum for equal steps: 10 / 3600 * 120 * 121 / 2 = 20.167 m,
            // against 20 m for the continuous fall.
            EXPECT_NEAR(fallen, g * h * h * n * (n + 1) / 2, 1e-4);
        }
        restart();
    }
}

TEST_F(PhysicsGames, ARateOfZeroOrAnUpdateSpeedOfZeroAdvancesNothing) {
    play(header() + objectText(kBall) + roomText("r0", {"100 50 0 100001"}));
    world().step(0, false);
    world().step(-30, false);
    // Exact equality is intended: a single step of 1/60 s would already move the ball by about
    // 0.03 pixels.
    EXPECT_EQ(byId(100001)->y, 50);
    world().setUpdateSpeed(0);
    frames(5);
    EXPECT_EQ(byId(100001)->y, 50);
}

TEST_F(PhysicsGames, AProjectileReachesItsApexAndRange) {
    play(header() + objectText(kBall) + roomText("r0", {"0 400 0 100001"}, 60));
    const float vx = 10, vy = -10;  // metres per second, upwards
    // Set on the Box2D body directly, hence in metres per second rather than pixels per frame. The
    // y axis points down, so a negative vy rises.
    bodyOf(100001)->SetLinearVelocity(b2Vec2(vx, vy));
    const double g = 10, scale = 0.1;
    double apex = 0, range = -1, previousY = 400;
    // The flight lasts 2 s, about 120 frames at this room speed. The limit of 200 only ends the
    // loop if the ball never lands, and range then keeps its -1 and fails the check.
    for (int frame = 0; frame < 200 && range < 0; ++frame) {
        runGameStep();
        const Instance* i = byId(100001);
        apex = std::max(apex, (400 - double(i->y)) * scale);
        // Landing is the first frame back at or below the starting height after one above it.
        // Starting previousY at 400 keeps the launch itself from counting.
        if (i->y >= 400 && previousY < 400) range = double(i->x) * scale;
        previousY = i->y;
    }
    // The formulas give an apex of 100 / 20 = 5 m and a range of 2 * 10 * 10 / 10 = 20 m. The 2%
    // allows for finite steps and for reading positions once per frame.
    EXPECT_NEAR(apex, vy * vy / (2 * g), 0.02 * vy * vy / (2 * g));
    EXPECT_NEAR(range, 2 * vx * -vy / g, 0.02 * 2 * vx * -vy / g);
}

TEST_F(PhysicsGames, TenStackedBoxesComeToRestAndSleep) {
    const ObjectSpec floor{"floor", "shape 1 density 0", boxPoints(320, 16), {1}};
    const ObjectSpec box{"crate", "shape 1 density 1 friction 0.6", boxPoints(16, 16), {0, 1}};
    std::vector<std::string> instances = {"0 400 0 100001"};
    // Each box rests its bottom on the one below: y runs from 384 just above the floor up to 240,
    // with ids 100002 to 100011.
    for (int k = 0; k < 10; ++k)
        instances.push_back("100 " + std::to_string(400 - 16 * (k + 1)) + " 1 " + std::to_string(100002 + k));
    play(header() + objectText(floor) + objectText(box) + roomText("r0", instances, 60));
    // The boxes first settle into the polygons' contact skin.
    frames(30);
    std::vector<std::pair<float, float>> settled;
    for (int k = 0; k < 10; ++k) settled.push_back({byId(100002 + k)->x, byId(100002 + k)->y});
    // Ten seconds at 60 frames per second. Box2D puts touching bodies to sleep as a group, so one
    // box that keeps jittering would keep the whole stack awake.
    frames(600);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        const Instance* i = byId(100002 + k);
        EXPECT_LT(std::hypot(i->x - settled[k].first, i->y - settled[k].second), 0.5);
        EXPECT_FALSE(bodyOf(100002 + k)->IsAwake());
    }
}

TEST_F(PhysicsGames, RestitutionScalesTheBounceHeightBySquare) {
    const ObjectSpec floor{"floor", "shape 1 density 0", boxPoints(320, 16), {1}};
    for (float e : {0.0f, 0.5f, 0.8f}) {
        SCOPED_TRACE(e);
        ObjectSpec ball = kBall;
        ball.physics = "shape 0 density 1 restitution " + std::to_string(e);
        // kBall lists no collision partner. Without this pair, and the floor's matching {1}, the
        // ball would fall through the floor.
        ball.hits = {0};
        play(header() + objectText(floor) + objectText(ball) + roomText("r0", {"0 400 0 100001", "100 192 1 100002"}, 60));
        // Falls 200 pixels (20 m) onto the floor: far above the library's bounce threshold.
        double lowest = 0;
        // The fall of 20 m takes 2 s, or 120 frames, so 180 frames include the impact. y grows
        // downwards, so the largest y is the lowest point.
        for (int frame = 0; frame < 180; ++frame) {
            runGameStep();
            lowest = std::max(lowest, double(byId(100002)->y));
        }
        const double drop = lowest - 192;
        double apex = lowest;
        // The ball may still be rising here: with 0.8 it leaves the floor at about 16 m/s and
        // climbs for 1.6 s, or 96 frames. The smallest y seen is the apex.
        for (int frame = 0; frame < 240; ++frame) {
            runGameStep();
            apex = std::min(apex, double(byId(100002)->y));
            if (byId(100002)->y > apex + 1) break;  // falling again
        }
        const double bounce = lowest - apex;
        // Zero needs its own bound in pixels, because the relative tolerance below would shrink to
        // nothing.
        if (e == 0) {
            EXPECT_LT(bounce, 0.5);
        } else {
            // Rebound speed scales with e and height with its square, so 0.5 returns a quarter of
            // the drop and 0.8 returns 0.64 of it.
            EXPECT_NEAR(bounce / drop, e * e, 0.05 * e * e);
        }
        restart();
    }
}

// ---------------------------------------------------------------- contacts

namespace {

// These two name each other by index, so a game using them must append kFloor first and kCrate
// second.
const ObjectSpec kFloor{"floor", "shape 1 density 0", boxPoints(320, 16), {1}};
const ObjectSpec kCrate{"crate", "shape 1 density 1", boxPoints(16, 16), {0}};

// Used where the test is about which events occurred, not about which side of the pair was told
// first.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(PhysicsGames, ContactsBecomeOneRecordPerPairAndFrame) {
    // The number ending each hit is two points per manifold times the manifolds kept. At room
    // speed 30, 60 gives 2 sub-steps and 4 points; 270 gives 9 sub-steps, of which 8 manifolds are
    // kept, so 16 points.
    struct Case {
        const char* what;
        int updateSpeed;  // room speed 30
        bool dropFloorOnHit;
        std::vector<std::string> hits;  // of the one frame, sorted
        bool droppedLine;
    };
    const Case cases[] = {
        {"two sub-steps: two manifolds, one event each way", 60, false,
         {"crate#100002>floor#100001 4", "floor#100001>crate#100002 4"}, false},
        {"one sub-step", 30, false, {"crate#100002>floor#100001 2", "floor#100001>crate#100002 2"}, false},
        {"nine sub-steps keep eight manifolds", 270, false,
         {"crate#100002>floor#100001 16", "floor#100001>crate#100002 16"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        play(header() + objectText(kFloor) + objectText(kCrate) +
             roomText("r0", {"0 400 0 100001", "100 384 1 100002"}));
        world().setUpdateSpeed(c.updateSpeed);
        // Lets the crate settle, so that it touches the floor in each sub-step of the measured
        // frame. What these frames recorded is then thrown away.
        frames(10);
        gHits.clear();
        gLogLines.clear();
        frames(1);
        EXPECT_EQ(sorted(gHits), c.hits);
        int dropped = 0;
        // Adds one for each captured line containing "dropped", so an overflow must be logged
        // exactly once in the frame.
        for (const std::string& line : gLogLines) dropped += line.find("dropped") != std::string::npos;
        EXPECT_EQ(dropped, c.droppedLine ? 1 : 0);
        EXPECT_EQ(world().contactCount, 0);  // empty between frames
        restart();
    }
}

TEST_F(PhysicsGames, ASensorReportsOnceWithNoPoints) {
    const ObjectSpec zone{"zone", "shape 1 density 0 sensor 1", boxPoints(64, 64), {1}};
    const ObjectSpec crate{"crate", "shape 1 density 1", boxPoints(16, 16), {0}};
    play(header() + objectText(zone) + objectText(crate) + roomText("r0", {"80 300 0 100001", "100 250 1 100002"}));
    std::vector<std::string> queries;
    // Adds three marks per event: point 0, normal 0 and point -1. A "-" means the query returned
    // false, so "---" shows that a sensor contact yields no data and that a negative index is
    // refused.
    gOnHit = [&](Instance* self, Instance*) {
        float x = 0, y = 0;
        queries.push_back(std::string(world().contactPoint(self, 0, x, y) ? "point" : "-") +
                          (world().contactNormal(self, 0, x, y) ? "normal" : "-") +
                          (world().contactPoint(self, -1, x, y) ? "negative" : "-"));
    };
    // Two seconds carry the crate about 200 pixels down, right through the 64-pixel zone. It
    // overlaps for many frames, yet each side gets a single event.
    frames(60);
    EXPECT_EQ(sorted(gHits), (std::vector<std::string>{"crate#100002>zone#100001 0", "zone#100001>crate#100002 0"}));
    EXPECT_EQ(queries, (std::vector<std::string>{"---", "---"}));
    EXPECT_GT(byId(100002)->y, 300);  // it passed into the zone
}

TEST_F(PhysicsGames, PointsAndNormalsAreCountedAcrossTheManifolds) {
    play(header() + objectText(kFloor) + objectText(kCrate) + roomText("r0", {"0 400 0 100001", "100 384 1 100002"}));
    world().setUpdateSpeed(60);
    frames(10);
    std::vector<std::string> seen;
    gOnHit = [&](Instance* self, Instance*) {
        // The hook runs for both directions of the pair. Probing only from the crate's side leaves
        // one entry in seen.
        if (self->id != 100002) return;
        float x = 0, y = 0, nx = 0, ny = 0;
        // Two sub-steps with two points each make indices 0 to 3 valid, numbered on from one
        // manifold to the next. Index 4 is the first to fail, hence "end 4".
        for (int i = 0; i <= 4; ++i) {
            const bool p = world().contactPoint(self, i, x, y);
            const bool n = world().contactNormal(self, i, nx, ny);
            ASSERT_EQ(p, n) << i;
            if (!p) {
                seen.push_back("end " + std::to_string(i));
                break;
            }
            // On the floor's top face, under the crate, the normal vertical.
            EXPECT_NEAR(y, 400, 0.5) << i;
            EXPECT_GE(x, 99.5) << i;
            EXPECT_LE(x, 116.5) << i;
            // Only the direction is checked, not the sign, so the test does not depend on which of
            // the two fixtures the normal points away from.
            EXPECT_NEAR(std::fabs(ny), 1, 1e-5) << i;
            EXPECT_NEAR(nx, 0, 1e-5) << i;
        }
        // An instance outside the pair reads nothing.
        EXPECT_EQ(world().contactPointCount(nullptr), 0);
    };
    frames(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"end 4"}));
}

TEST_F(PhysicsGames, AFixtureRemovedByAnEarlierEventIsSkipped) {
    play(header() + objectText(kFloor) + objectText(kCrate) +
         roomText("r0", {"0 400 0 100001", "40 384 1 100002", "200 384 1 100003"}));
    frames(10);
    gHits.clear();
    // Two crates on the floor would give four events, one each way for both records. Once the
    // floor's body is gone, the reverse event and the whole second record have to be skipped.
    gOnHit = [](Instance*, Instance*) {
        Instance* floor = findInstanceById(100001);
        if (floor->physicsBody) instancePhysicsHooks.destroyBody(*floor);
    };
    frames(1);
    // Two records name the floor; the first event removes it from both.
    EXPECT_EQ(gHits.size(), 1u);
}

TEST_F(PhysicsGames, TheLastRecordedContactIsReportedFirst) {
    play(header() + objectText(kFloor) + objectText(kCrate) +
         roomText("r0", {"0 400 0 100001", "40 384 1 100002", "200 384 1 100003"}));
    frames(10);
    gHits.clear();
    // Steps the Box2D world directly, past the game step that would also dispatch. The contacts
    // are thus recorded but still pending, and can be read in their recorded order.
    world().world->Step(1.0f / 30, 10, 10);
    ASSERT_EQ(world().contactCount, 2);
    std::vector<int32_t> recorded;
    for (int k = 0; k < 2; ++k) {
        const PhysicsContact& c = world().contacts[k];
        // Which fixture is A and which is B is left open, so both are looked at and the floor is
        // skipped by its id. The body's user data holds the owning instance.
        for (b2Fixture* f : {c.fixtureA, c.fixtureB}) {
            const auto* i = reinterpret_cast<Instance*>(f->GetBody()->GetUserData().pointer);
            if (i->id != 100001) recorded.push_back(i->id);
        }
    }
    world().dispatchCollisionEvents();
    ASSERT_EQ(gHits.size(), 4u);
    std::vector<int32_t> reported;
    for (const std::string& hit : gHits) {
        const int32_t id = hit.find("crate#100002") != std::string::npos ? 100002 : 100003;
        // Collapses neighbouring events of the same crate, turning four hits into two ids. If the
        // two records were interleaved, the list would be longer and the comparison would fail.
        if (reported.empty() || reported.back() != id) reported.push_back(id);
    }
    EXPECT_EQ(reported, (std::vector<int32_t>{recorded[1], recorded[0]}));
}

TEST_F(PhysicsGames, APausedWorldMovesOnlyBodiesOnPaths) {
    const ObjectSpec lift{"lift", "shape 1 density 0 kinematic 1", boxPoints(32, 8), {1}};
    play(header() + "path track\n    kind straight\n    closed 0\n    point 100 100 100\n    point 300 100 100\nend\n" +
         objectText(lift) + objectText(kCrate) + roomText("r0", {"100 100 0 100001", "100 50 1 100002"}));
    world().pause();
    // Moves 4 pixels per frame, so ten frames bring the lift from 100 to about 140, clear of the
    // 130 checked below.
    byId(100001)->startPath(0, 4, 1, 0, false, 0);
    frames(10);
    const Instance* lift0 = byId(100001);
    EXPECT_GT(lift0->x, 130);
    const b2Vec2 p = bodyOf(100001)->GetPosition();
    // Dividing by the scale turns the body's metres back into pixels. The body has to follow the
    // instance along the path even while the world is paused.
    EXPECT_NEAR(p.x / 0.1f, lift0->x, 1e-3);
    EXPECT_NEAR(p.y / 0.1f, lift0->y, 1e-3);
    EXPECT_EQ(byId(100002)->y, 50);  // the dynamic crate stays
    EXPECT_TRUE(gHits.empty());
    world().resume();
    frames(5);
    EXPECT_GT(byId(100002)->y, 50);
}

// ---------------------------------------------------------------- categories

TEST_F(PhysicsGames, AnObjectWithoutCollisionPairsFallsThroughTheFloor) {
    const ObjectSpec floor{"floor", "shape 1 density 0", boxPoints(320, 16), {}};
    const ObjectSpec stone{"stone", "shape 1 density 1", boxPoints(16, 16), {}};
    // Gives the floor a partner, and so a category, while the stone still has none. The marker
    // stands at x 600, away from the fall.
    const ObjectSpec marker{"marker", "shape 1 density 0", boxPoints(4, 4), {0}};  // pairs only with the floor
    play(header() + objectText(floor) + objectText(stone) + objectText(marker) +
         roomText("r0", {"0 400 0 100001", "100 360 1 100002", "600 0 2 100003"}));
    frames(60);
    EXPECT_GT(byId(100002)->y, 420);
    const FixtureBuilder* none = nullptr;
    (void)none;
    // -1 means that no category slot was assigned. The fixture's filter then has neither category
    // nor mask bits, so it matches no other fixture.
    EXPECT_EQ(byId(100002)->physicsBody->categorySlot, -1);
    const BodyFixture* e = byId(100002)->physicsBody->entryOf(bodyOf(100002)->GetFixtureList());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->filter.category, 0u);
    EXPECT_EQ(e->filter.mask, 0u);
}

// Only a lists the pair, yet both masks must be filled. Reversing the instance lines changes which
// object is bound first while the object indices stay the same.
TEST_F(PhysicsGames, PartnersGetEachOthersBitsInEitherOrder) {
    const ObjectSpec a{"a", "shape 1 density 0", boxPoints(16, 16), {1}};
    const ObjectSpec b{"b", "shape 1 density 0", boxPoints(16, 16), {}};
    const ObjectSpec loner{"loner", "shape 1 density 0", boxPoints(16, 16), {2}};  // pairs with itself
    for (bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst);
        play(header() + objectText(a) + objectText(b) + objectText(loner) +
             roomText("r0", aFirst ? std::vector<std::string>{"0 0 0 100001", "50 0 1 100002", "100 0 2 100003"}
                                   : std::vector<std::string>{"50 0 1 100002", "0 0 0 100001", "100 0 2 100003"}));
        const auto filterOf = [&](int32_t id) {
            return byId(id)->physicsBody->entryOf(bodyOf(id)->GetFixtureList())->filter;
        };
        const FixtureFilter fa = filterOf(100001), fb = filterOf(100002), fl = filterOf(100003);
        EXPECT_NE(fa.category, fb.category);
        EXPECT_EQ(fa.mask, fb.category);
        EXPECT_EQ(fb.mask, fa.category);
        // An object paired with itself carries its own bit in its mask, and shares no bit with the
        // unrelated pair.
        EXPECT_EQ(fl.mask, fl.category);
        EXPECT_EQ(fa.category & fl.category, 0u);
        restart();
    }
}

TEST_F(PhysicsGames, AChildSharesTheSlotOfItsAncestors) {
    const ObjectSpec wall{"wall", "shape 1 density 0", boxPoints(16, 16), {}};
    ObjectSpec parent{"parent", "shape 1 density 0", boxPoints(16, 16), {0}};
    ObjectSpec child{"child", "shape 1 density 0", boxPoints(16, 16), {}};
    child.parent = 1;
    play(header() + objectText(wall) + objectText(parent) + objectText(child) +
         roomText("r0", {"0 0 0 100001", "50 0 1 100002", "100 0 2 100003"}));
    EXPECT_GE(byId(100002)->physicsBody->categorySlot, 0);
    EXPECT_EQ(byId(100003)->physicsBody->categorySlot, byId(100002)->physicsBody->categorySlot);
    // The slot is recorded under the parent's index 1, because that is where the collision event
    // is defined. The child, index 2, reuses it instead of taking a slot of its own.
    EXPECT_EQ(world().categories[byId(100002)->physicsBody->categorySlot].objectIndex, 1);
}

TEST_F(PhysicsGames, TheThirtyThirdObjectCollidesWithNothing) {
    std::string text = header();
    std::vector<std::string> instances;
    for (int k = 0; k < 33; ++k) {
        // Each object is paired with itself, so each one asks for its own category. Objects o0 to
        // o31 use up the 32 available, which leaves o32 without one.
        text += objectText({"o" + std::to_string(k), "shape 1 density 0", boxPoints(8, 8), {k}});
        instances.push_back(std::to_string(k * 10) + " 0 " + std::to_string(k) + " " + std::to_string(100001 + k));
    }
    play(text + roomText("r0", instances));
    EXPECT_NE(ErrorCapture::lastReport().find("o32"), std::string::npos) << ErrorCapture::lastReport();
    Instance* last = byId(100033);
    EXPECT_EQ(last->physicsBody->categorySlot, -1);
    EXPECT_EQ(last->physicsBody->entryOf(bodyOf(100033)->GetFixtureList())->filter.mask, 0u);
    // Each further binding of it raises the error again.
    errorSeenFlag = 0;
    // Creating another o32 binds its fixture again, and this has to set the flag that was just
    // cleared.
    createInstanceAt(32, 400, 0);
    EXPECT_NE(errorSeenFlag, 0);
}

// ---------------------------------------------------------------- bodies and rooms

TEST_F(PhysicsGames, APersistentInstanceTakesItsBodyFromRoomToRoom) {
    ObjectSpec crate = kCrate;
    crate.persistent = true;
    play(header() + objectText(kFloor) + objectText(crate) +
         roomText("r0", {"0 400 0 100001", "100 300 1 100002"}) + roomText("r1", {"0 200 0 100003"}));
    frames(3);
    // Play starts in room 0, so each entry is a real change of room. Going back and forth also
    // covers entering a room that was left before.
    for (int32_t room : {1, 0, 1}) {
        SCOPED_TRACE(room);
        switchToRoom(room);
        Instance* carried = byId(100002);
        ASSERT_NE(carried, nullptr);
        ASSERT_NE(carried->physicsBody, nullptr);
        EXPECT_EQ(carried->physicsBody->world, currentRoom->physicsWorld);
        frames(3);
        // The world holds the bodies of its own instances only.
        int bodies = 0, withBodies = 0;
        // Three counts must agree: Box2D's own bodies, the wrappers linked to this world and the
        // instances holding one. A body left behind in the old world, or added twice to the new
        // one, would break the match.
        for (PhysicsBody* b = world().firstBody; b; b = b->nextInWorld) ++bodies;
        for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) withBodies += i->physicsBody != nullptr;
        EXPECT_EQ(world().world->GetBodyCount(), bodies);
        EXPECT_EQ(bodies, withBodies);
    }
}

TEST_F(PhysicsGames, AWorldFreedBeforeItsInstancesLeavesThemNothingToFree) {
    play(header() + objectText(kFloor) + objectText(kCrate) + roomText("r0", {"0 400 0 100001"}));
    auto* elsewhere = new PhysicsWorld(0.1f, 30);
    Instance* stray = createInstanceAt(1, 100, 100);
    // Creation in the current room already gave the instance a body there. It has to go first, so
    // that the binding below makes a new one in the other world.
    instancePhysicsHooks.destroyBody(*stray);
    FixtureBuilder* builder = createFixtureBuilder();
    builder->setCircle(1);
    builder->setDensity(1);
    ASSERT_EQ(elsewhere->bindFixtureToInstance(*builder, *stray, 0, 0), 0);
    ASSERT_EQ(stray->physicsBody->world, elsewhere);
    // This world belongs to no room, so the test deletes it itself. The instance's wrapper
    // survives with a null body, which is what lets the instance be destroyed or bound again
    // later.
    delete elsewhere;
    EXPECT_EQ(stray->physicsBody->body, nullptr);
    // A detached wrapper gives way to a new body in the next world.
    EXPECT_EQ(world().bindFixtureToInstance(*builder, *stray, 0, 0), 0);
    EXPECT_EQ(stray->physicsBody->world, &world());
    // The builder serves both bindings and is released only after the second, through its id
    // rather than with delete.
    destroyFixtureBuilder(builder->id);
    frames(2);
}

TEST_F(PhysicsGames, AnObjectChangeInACollisionEventRebuildsTheBody) {
    const ObjectSpec ball{"ball", "shape 0 density 1", {"0 0", "8 0"}, {0}};
    play(header() + objectText(kFloor) + objectText(kCrate) + objectText(ball) +
         roomText("r0", {"0 400 0 100001", "100 384 1 100002"}));
    int changes = 0;
    gOnHit = [&](Instance* self, Instance*) {
        // The index test comes first, so changes counts only events that arrive while the instance
        // is still a crate. The switch to object 2 happens inside the event, while contacts are
        // being dispatched.
        if (self->id == 100002 && self->objectIndex == 1 && changes++ == 0) changeInstanceObject(self, 2, false);
    };
    frames(5);
    EXPECT_EQ(changes, 1);
    Instance* changed = byId(100002);
    ASSERT_NE(changed->physicsBody, nullptr);
    // The crate's fixture was a polygon, so a circle shows that the body was rebuilt from the
    // ball's shape. The frames after it step the world with the replaced body.
    EXPECT_EQ(changed->physicsBody->body->GetFixtureList()->GetType(), b2Shape::e_circle);
    frames(5);
}
