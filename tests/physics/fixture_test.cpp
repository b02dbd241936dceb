// Fixture builders and binding: shapes from the object table, the builder's
// registry and vertex lists, the body a bind makes, and bad dimensions that
// the library would abort on.
#include <gtest/gtest.h>

#include <box2d/b2_chain_shape.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_polygon_shape.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "physics/fixture_builder.h"
#include "physics/fixture_defaults.h"
#include "physics/physics_body.h"
#include "physics/physics_checks.h"
#include "physics/physics_world.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/instances/physics_hooks.h"
#include "world/rooms/room.h"

namespace {

// Feeds shapes to the physics layer by three routes: object table fields through
// buildPhysicsFixture, FixtureBuilder calls followed by bindFixtureToInstance, and a small game
// run as a child process. The in-process tests capture errors, so a refused value shows as
// errorSeenFlag and a report text. After a bind they look at Box2D's own bodies, fixtures and body
// count, to see that one body was made or none. Where a test has both, the world is declared
// before the instance: the instance is then destroyed first and can take its body out of a world
// that still exists.
struct Point {
    float x, y;
    // By x, then by y, which gives std::sort the strict order it needs to line up two corner
    // lists.
    bool operator<(const Point& o) const { return x < o.x || (x == o.x && y < o.y); }
};

// One object table entry and what building it must give. The rows use shapeKind 0 for a circle, 1
// for a box and 2 for a polygon.
struct FixtureRow {
    const char* what;
    int32_t shapeKind;
    // In pixels, before the image scales and the world scale are applied.
    std::vector<Point> points;
    float xScale, yScale;
    bool message;  // a non-fatal error was shown
    bool bound;    // a fixture was bound
    FixtureShape shape;
    float radius;  // metres
    // In pixels, unlike the radius: the image scale is applied, the world scale is not.
    Point offset;
    std::vector<Point> expected;  // polygon corners in metres, any order
};

class Fixtures : public testing::Test {
protected:
    void SetUp() override {
        installPhysicsDefaults();
        instanceVariableCount = 0;
        // The flag stays set once an error is shown, so it is cleared before each test, and again
        // inside tests that check several cases.
        errorSeenFlag = 0;
    }
    // Types from crateType stay in the table until here, unless a test deletes its own between
    // rows.
    void TearDown() override {
        freeObjectTypes();
        drainObjectPool();
    }
    // The default index 4 is the one the tests pass to Instance(7, 4), and "crate" is the name
    // they look for in error reports.
    ObjectType* crateType(int32_t index = 4) {
        ObjectType* type = createObjectType(index, "crate", nullptr);
        type->usesPhysics = 1;
        return type;
    }
    ErrorCapture errors{true};
};

// Null while nothing is bound, so tests can use it both as a check and as an accessor.
b2Body* bodyOf(const Instance& i) { return i.physicsBody ? i.physicsBody->body : nullptr; }

}  // namespace

// World scale 0.1 throughout.
TEST_F(Fixtures, ShapesFromTheObjectTable) {
    // Counter-clockwise by its signed area, the winding Box2D wants. Mirroring one axis turns it
    // clockwise, so the builder has to reverse the points; mirroring both restores it.
    const std::vector<Point> square = {{0, 0}, {10, 0}, {10, 20}, {0, 20}};
    std::vector<Point> nine;
    // Points on a parabola are convex however many are kept, so dropping the ninth, (8, 64), still
    // leaves a proper polygon.
    for (int k = 0; k < 9; ++k) nine.push_back({float(k), float(k * k)});
    // A circle's first point is its centre and the second point's x its radius: 20 * 2 * 0.1 = 4
    // metres, with offset -(3 * 2), -(4 * 2) = (-6, -8). Under scales 2 and 3 both count as 1,
    // giving radius 2 and offset (-3, -4). The box corner (10, 20) under scales 1 and 2 becomes
    // (1, 4) metres.
    const FixtureRow rows[] = {
        {"circle of two points", 0, {{3, 4}, {20, 0}}, 2, 2, false, true, FixtureShape::Circle, 4, {-6, -8}, {}},
        {"circle of one point binds nothing", 0, {{3, 4}}, 1, 1, true, false, FixtureShape::None, 0, {0, 0}, {}},
        {"circle without points binds nothing", 0, {}, 1, 1, true, false, FixtureShape::None, 0, {0, 0}, {}},
        {"circle under unequal scales takes the unit scale", 0, {{3, 4}, {20, 0}}, 2, 3, true, true,
         FixtureShape::Circle, 2, {-3, -4}, {}},
        {"box in stored order", 1, square, 1, 2, false, true, FixtureShape::Polygon, 0, {0, 0},
         {{0, 0}, {1, 0}, {1, 4}, {0, 4}}},
        {"box mirrored in x is reversed", 1, square, -1, 1, false, true, FixtureShape::Polygon, 0, {0, 0},
         {{0, 2}, {-1, 2}, {-1, 0}, {0, 0}}},
        {"polygon mirrored in both keeps its order", 2, square, -1, -1, false, true, FixtureShape::Polygon, 0,
         {0, 0}, {{0, 0}, {-1, 0}, {-1, -2}, {0, -2}}},
        {"polygon of nine points keeps eight, quietly", 2, nine, 10, 10, false, true, FixtureShape::Polygon, 0,
         {0, 0}, {{0, 0}, {1, 1}, {2, 4}, {3, 9}, {4, 16}, {5, 25}, {6, 36}, {7, 49}}},
    };
    PhysicsWorld world(0.1f, 60);
    for (const FixtureRow& row : rows) {
        SCOPED_TRACE(row.what);
        ObjectType* type = crateType();
        type->shapeKind = row.shapeKind;
        type->density = 0.75f;
        // 70000 - 65536 = 4464 is what remains, which is positive as a signed 16-bit number.
        type->collisionGroup = 70000;  // kept as 16 bits
        type->kinematic = 1;
        type->shapePointCount = int32_t(row.points.size());
        // A row without points leaves shapePoints as createObjectType set it, with a count of 0.
        if (!row.points.empty()) {
            type->shapePoints = static_cast<PhysicsPoint*>(allocateTracked(sizeof(PhysicsPoint) * row.points.size()));
            for (size_t k = 0; k < row.points.size(); ++k) type->shapePoints[k] = {row.points[k].x, row.points[k].y};
        }
        {
            // Lives in its own block, so it is destroyed before the body count is checked again
            // below.
            Instance instance(7, 4);
            instance.imageXScale = row.xScale;
            instance.imageYScale = row.yScale;
            errorSeenFlag = 0;
            buildPhysicsFixture(instance, &world);
            EXPECT_EQ(errorSeenFlag != 0, row.message);
            EXPECT_TRUE(ErrorCapture::exitCodes().empty());  // no convexity error: the winding holds
            // An assertion, because the checks that follow mean nothing if a body is there when
            // none should be, or the reverse.
            ASSERT_EQ(bodyOf(instance) != nullptr, row.bound);
            if (b2Body* body = bodyOf(instance)) {
                const b2Fixture* f = instance.physicsBody->fixture(0);
                ASSERT_NE(f, nullptr);
                // The cast relies on FixtureShape using the same numbers as b2Shape::Type for
                // circles and polygons.
                EXPECT_EQ(FixtureShape(int32_t(f->GetType())), row.shape);
                EXPECT_FLOAT_EQ(instance.physicsBody->offsetX, row.offset.x);
                EXPECT_FLOAT_EQ(instance.physicsBody->offsetY, row.offset.y);
                if (row.shape == FixtureShape::Circle) {
                    EXPECT_NEAR(f->GetShape()->m_radius, row.radius, 1e-6);
                }
                if (row.shape == FixtureShape::Polygon) {
                    const auto* p = static_cast<const b2PolygonShape*>(f->GetShape());
                    std::vector<Point> corners;
                    for (int k = 0; k < p->m_count; ++k) corners.push_back({p->m_vertices[k].x, p->m_vertices[k].y});
                    std::vector<Point> expected = row.expected;
                    // Box2D builds its own hull and may start at another corner, so both lists are
                    // sorted and compared as sets of points.
                    std::sort(corners.begin(), corners.end());
                    std::sort(expected.begin(), expected.end());
                    ASSERT_EQ(corners.size(), expected.size());
                    for (size_t k = 0; k < expected.size(); ++k) {
                        EXPECT_NEAR(corners[k].x, expected[k].x, 1e-5) << k;
                        EXPECT_NEAR(corners[k].y, expected[k].y, 1e-5) << k;
                    }
                }
                EXPECT_FLOAT_EQ(f->GetDensity(), 0.75f);
                EXPECT_EQ(instance.physicsBody->entryOf(f)->filter.group, int16_t(70000 & 0xFFFF));
                EXPECT_EQ(body->GetType(), b2_dynamicBody);  // density wins over the kinematic flag
                EXPECT_EQ(world.world->GetBodyCount(), 1);
            }
        }
        EXPECT_EQ(world.world->GetBodyCount(), 0);  // a deleted instance's body leaves the world
        // Frees index 4 so that the next row can create its type afresh.
        deleteObjectType(4);
    }
}

TEST_F(Fixtures, TheRegistryHandsOutIdsOnce) {
    FixtureBuilder* a = createFixtureBuilder();
    FixtureBuilder* b = createFixtureBuilder();
    EXPECT_GE(a->id, 1);
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_EQ(findFixtureBuilder(a->id), a);
    EXPECT_EQ(findFixtureBuilder(b->id), b);
    // The library's defaults.
    EXPECT_FLOAT_EQ(a->definition.friction, fixtureDefaultFriction);
    EXPECT_FLOAT_EQ(a->definition.restitution, 0);
    EXPECT_FLOAT_EQ(a->definition.density, 0);
    EXPECT_EQ(a->definition.filter.categoryBits, 1);
    EXPECT_EQ(a->definition.filter.maskBits, 0xFFFF);
    EXPECT_EQ(a->awake, 1);
    EXPECT_EQ(a->shape(), FixtureShape::None);
    // Many builders share buckets; each is found and destroyed by its own id.
    std::vector<int32_t> ids;
    for (int k = 0; k < 200; ++k) ids.push_back(createFixtureBuilder()->id);
    // Copied out first: after the destroy, a no longer points to a live builder, yet the id is
    // needed for two more calls.
    const int32_t aId = a->id;
    EXPECT_TRUE(destroyFixtureBuilder(aId));
    EXPECT_FALSE(destroyFixtureBuilder(aId));
    EXPECT_EQ(findFixtureBuilder(aId), nullptr);
    // Taking out every second builder tests the unlinking: the ones between them must still be
    // found afterwards, even where they shared a bucket with a removed one.
    for (size_t k = 0; k < ids.size(); k += 2) EXPECT_TRUE(destroyFixtureBuilder(ids[k]));
    for (size_t k = 1; k < ids.size(); k += 2) EXPECT_EQ(findFixtureBuilder(ids[k])->id, ids[k]);
    for (size_t k = 1; k < ids.size(); k += 2) EXPECT_TRUE(destroyFixtureBuilder(ids[k]));
    EXPECT_GT(createFixtureBuilder()->id, ids.back());  // never reused
    EXPECT_TRUE(destroyFixtureBuilder(b->id));
}

TEST_F(Fixtures, VertexLists) {
    FixtureBuilder& f = *createFixtureBuilder();
    // Polygon points one by one stay convex until one breaks it.
    f.setPolygon();
    EXPECT_TRUE(f.addPoint(0, 0));
    EXPECT_TRUE(f.addPoint(1, 0));
    EXPECT_TRUE(f.addPoint(1, 1));
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());
    {
        // In a quiet evaluation the convexity error is left pending instead of ending the run. The
        // pending mark is cleared first, so a nonzero value comes from this one point.
        quietEvaluation = true;
        ScriptErrorState.pending = 0;
        // The path turns counter-clockwise at (1, 1), with cross product 0.5, but clockwise at
        // (0.5, -1), with -1.5, so the outline is no longer convex.
        EXPECT_FALSE(f.addPoint(0.5f, -1));
        EXPECT_NE(ScriptErrorState.pending, 0);
        quietEvaluation = false;
    }
    EXPECT_EQ(f.vertexCount, 4);  // the point stays
    // Eight corners of a counter-clockwise octagon, then a ninth is refused quietly.
    f.setPolygon();
    for (int k = 0; k < 8; ++k) {
        const double a = k * 3.14159265358979 / 4;
        EXPECT_TRUE(f.addPoint(float(std::cos(a)), float(std::sin(a)))) << k;
    }
    // Cleared so that the check below shows the refusal itself raised no error.
    errorSeenFlag = 0;
    EXPECT_FALSE(f.addPoint(0, 0));
    EXPECT_EQ(f.vertexCount, 8);
    EXPECT_EQ(errorSeenFlag, 0);
    // A chain takes any number, growing by half.
    f.setChain(false);
    std::vector<int32_t> capacities;
    for (int k = 0; k < 30; ++k) {
        EXPECT_TRUE(f.addPoint(float(k), float(k % 2)));
        // Notes a capacity only when it changes, which leaves the list of growth steps.
        if (capacities.empty() || capacities.back() != f.vertexCapacity) capacities.push_back(f.vertexCapacity);
    }
    // Half is rounded down: 8 + 4 = 12, 12 + 6 = 18, 18 + 9 = 27, 27 + 13 = 40, and 30 points fit
    // in that.
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 12, 18, 27, 40}));
    EXPECT_EQ(f.vertexCount, 30);
    // An edge holds its two ends; a circle or box takes no points.
    f.setEdge(1, 2, 3, 4);
    EXPECT_EQ(f.vertexCount, 2);
    // The roomy chain capacity of 40 does not carry over; an edge has exactly its two places.
    EXPECT_EQ(f.vertexCapacity, 2);
    f.setCircle(1);
    EXPECT_FALSE(f.addPoint(1, 1));
    f.setBox(1, 1);
    EXPECT_FALSE(f.addPoint(1, 1));
    destroyFixtureBuilder(f.id);
}

TEST_F(Fixtures, BindingMakesTheBodyOnce) {
    PhysicsWorld world(0.1f, 30);
    crateType();
    struct Kind {
        float density;
        bool kinematic;
        b2BodyType type;
    };
    // Positive density makes a dynamic body whatever the flag says; at density 0 the flag chooses
    // between kinematic and static.
    for (const Kind& k : {Kind{0, false, b2_staticBody}, Kind{0, true, b2_kinematicBody}, Kind{0.5f, true, b2_dynamicBody},
                          Kind{2, false, b2_dynamicBody}}) {
        // Adding 10 for the flag gives each case its own number: 0, 10, 10.5 and 2.
        SCOPED_TRACE(k.density + (k.kinematic ? 10 : 0));
        // A new instance each round starts without a body, and its end removes the round's body,
        // so the count of 1 below holds in every round.
        Instance instance(7, 4);
        FixtureBuilder& f = *createFixtureBuilder();
        f.setBox(1, 1);
        f.setDensity(k.density);
        f.setKinematic(k.kinematic);
        // The result is the fixture's index on its body, counted from 0; -1 means nothing was
        // bound.
        EXPECT_EQ(world.bindFixtureToInstance(f, instance, 0, 0), 0);
        EXPECT_EQ(bodyOf(instance)->GetType(), k.type);
        // A second builder adds fixture 1 to the same body, whose kind stays.
        FixtureBuilder& g = *createFixtureBuilder();
        g.setCircle(0.5f);
        // Chosen to argue for the other kind: 0 against a dynamic body, 3 against a static or
        // kinematic one. A bind that decided the kind anew would be caught.
        g.setDensity(k.density > 0 ? 0 : 3);
        EXPECT_EQ(world.bindFixtureToInstance(g, instance, 5, 5), 1);
        EXPECT_EQ(bodyOf(instance)->GetType(), k.type);
        EXPECT_EQ(world.world->GetBodyCount(), 1);
        // The offset belongs to the first bind; the (5, 5) given with the second fixture does not
        // replace it.
        EXPECT_EQ(instance.physicsBody->offsetX, 0);
        // The builder is not consumed: it binds again.
        EXPECT_EQ(world.bindFixtureToInstance(g, instance, 0, 0), 2);
        destroyFixtureBuilder(f.id);
        destroyFixtureBuilder(g.id);
    }
}

TEST_F(Fixtures, TheOffsetTurnsWithTheImageAngle) {
    PhysicsWorld world(0.1f, 30);
    crateType();
    Instance instance(7, 4);
    instance.x = 100;
    instance.y = 50;
    instance.imageAngle = 90;
    FixtureBuilder& f = *createFixtureBuilder();
    f.setBox(0.5f, 0.5f);
    ASSERT_EQ(world.bindFixtureToInstance(f, instance, 16, 0), 0);
    b2Body* body = bodyOf(instance);
    // The sign flips: 90 degrees on the image is -pi/2 on the body.
    EXPECT_NEAR(body->GetAngle(), -3.14159265f / 2, 1e-6);
    EXPECT_NEAR(body->GetPosition().x, 100 * 0.1f, 1e-4);
    // Turned by -90 degrees, the offset (16, 0) becomes (0, -16). Taking that from (100, 50) gives
    // (100, 66) pixels, or 10 and 6.6 metres.
    EXPECT_NEAR(body->GetPosition().y, 66 * 0.1f, 1e-4);
    // Density was left at 0, so the body is static and does not move. After the step the instance
    // must still stand at its own place, not at the body's shifted one.
    world.step(30, false);
    EXPECT_NEAR(instance.x, 100, 1e-3);
    EXPECT_NEAR(instance.y, 50, 1e-3);
    EXPECT_NEAR(instance.imageAngle, 90, 1e-4);
    destroyFixtureBuilder(f.id);
}

TEST_F(Fixtures, AShapelessBuilderOrAShortPolygonBindsNothing) {
    PhysicsWorld world(0.1f, 30);
    crateType();
    Instance instance(7, 4);
    FixtureBuilder& f = *createFixtureBuilder();
    EXPECT_EQ(world.bindFixtureToInstance(f, instance, 0, 0), -1);
    f.setPolygon();
    f.addPoint(0, 0);
    // Adding points does not complain that there are too few, since more may follow; that is
    // judged at the bind.
    f.addPoint(1, 0);
    EXPECT_EQ(world.bindFixtureToInstance(f, instance, 0, 0), -1);
    EXPECT_NE(errorSeenFlag, 0);  // fewer than three points
    EXPECT_NE(ErrorCapture::lastReport().find("crate"), std::string::npos);
    // The refusal comes before anything is attached, so neither the instance nor the world holds a
    // half-made body.
    EXPECT_EQ(instance.physicsBody, nullptr);
    EXPECT_EQ(world.world->GetBodyCount(), 0);
    destroyFixtureBuilder(f.id);
}

// What the library would abort on is refused with an error; nothing is made.
TEST_F(Fixtures, BadDimensionsAreErrorsNotAborts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each row carries a function that puts its bad shape on a fresh builder, since some need one
    // setter and others a run of points.
    struct Row {
        const char* what;
        std::function<void(FixtureBuilder&)> shape;
    };
    const Row rows[] = {
        {"NaN radius", [=](FixtureBuilder& f) { f.setCircle(nan); }},
        {"infinite radius", [=](FixtureBuilder& f) { f.setCircle(inf); }},
        {"zero radius", [](FixtureBuilder& f) { f.setCircle(0); }},
        {"negative radius", [](FixtureBuilder& f) { f.setCircle(-1); }},
        {"NaN half width", [=](FixtureBuilder& f) { f.setBox(nan, 1); }},
        {"infinite half height", [=](FixtureBuilder& f) { f.setBox(1, inf); }},
        {"zero half width", [](FixtureBuilder& f) { f.setBox(0, 1); }},
        {"negative half height", [](FixtureBuilder& f) { f.setBox(1, -2); }},
        {"three collinear points", [](FixtureBuilder& f) {
             // The three points lie on one line, so they enclose no area and make no polygon.
             f.setPolygon();
             quietEvaluation = true;  // the convexity error is fatal outside a quiet evaluation
             f.addPoint(0, 0);
             f.addPoint(1, 0);
             f.addPoint(2, 0);
             quietEvaluation = false;
         }},
        {"NaN polygon point", [=](FixtureBuilder& f) {
             f.setPolygon();
             quietEvaluation = true;
             f.addPoint(0, 0);
             f.addPoint(1, 0);
             f.addPoint(nan, 1);
             quietEvaluation = false;
         }},
        {"empty chain", [](FixtureBuilder& f) { f.setChain(false); }},
        {"loop of two points", [](FixtureBuilder& f) {
             // A closed chain needs at least three points; two would only run back over the same
             // segment.
             f.setChain(true);
             f.addPoint(0, 0);
             f.addPoint(1, 0);
         }},
        {"chain neighbours closer than the slop", [](FixtureBuilder& f) {
             // Box2D's linear slop is 0.005 metres, and its chains require neighbours to be
             // further apart than that; 0.001 is not.
             f.setChain(false);
             f.addPoint(0, 0);
             f.addPoint(0.001f, 0);
         }},
        {"zero-length edge", [](FixtureBuilder& f) { f.setEdge(1, 1, 1, 1); }},
        {"NaN edge end", [=](FixtureBuilder& f) { f.setEdge(0, 0, nan, 1); }},
    };
    PhysicsWorld world(0.1f, 30);
    crateType();
    // The first pass runs without the assert hook, so the refusals cannot depend on it. The second
    // also checks that the context text reaches a report.
    for (bool hooked : {false, true}) {
        if (hooked) installPhysicsAssertHook();
        setPhysicsAssertContext("binding a crate");
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (hooked ? " (hook)" : ""));
            // A fixture left without a shape ends the game at the bind: each row starts a fresh one.
            resetRuntimeErrorState();
            // Set anew for each row, so the text is in place whatever the previous row's error did
            // to it.
            if (hooked) setPhysicsAssertContext("binding a crate");
            errorSeenFlag = 0;
            Instance instance(7, 4);
            FixtureBuilder& f = *createFixtureBuilder();
            row.shape(f);
            // A refused shape is reported where it is set; a bad vertex list at the bind.
            const std::string shapeReport = ErrorCapture::lastReport();
            EXPECT_EQ(world.bindFixtureToInstance(f, instance, 0, 0), -1);
            EXPECT_NE(errorSeenFlag, 0);
            EXPECT_EQ(instance.physicsBody, nullptr);
            EXPECT_EQ(world.world->GetBodyCount(), 0);
            if (hooked) {
                // Either report may carry the context, because a bad radius is refused by the
                // setter and a bad vertex list by the bind.
                EXPECT_TRUE(shapeReport.find("binding a crate") != std::string::npos ||
                            ErrorCapture::lastReport().find("binding a crate") != std::string::npos)
                    << shapeReport << ErrorCapture::lastReport();
            }
            destroyFixtureBuilder(f.id);
        }
    }
    // The hook is global, so it comes out before the last check and before later tests.
    uninstallPhysicsAssertHook();
    // A chain that is fine binds.
    Instance instance(7, 4);
    FixtureBuilder& f = *createFixtureBuilder();
    f.setChain(true);
    // Three separate points are the fewest a loop can have, so this is the nearest good neighbour
    // of the refused two-point loop.
    for (Point p : {Point{0, 0}, Point{1, 0}, Point{1, 1}}) f.addPoint(p.x, p.y);
    EXPECT_EQ(world.bindFixtureToInstance(f, instance, 0, 0), 0);
    EXPECT_EQ(bodyOf(instance)->GetFixtureList()->GetType(), b2Shape::e_chain);
    destroyFixtureBuilder(f.id);
}

TEST_F(Fixtures, ARoomScaleThatIsNotPositiveGivesNoWorld) {
    installPhysicsDefaults();
    // NaN fails a test for scale > 0 but infinity passes it, so the two need separate care.
    for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(scale);
        errorSeenFlag = 0;
        EXPECT_EQ(instancePhysicsHooks.createWorld("hall", scale, 30, 0, 10), nullptr);
        EXPECT_NE(errorSeenFlag, 0);
        EXPECT_NE(ErrorCapture::lastReport().find("hall"), std::string::npos);
    }
    // Gravity is 1 and 5 so that a copy that swapped the axes or fell back to a default would
    // show.
    PhysicsWorld* made = instancePhysicsHooks.createWorld("hall", 0.1f, 30, 1, 5);
    ASSERT_NE(made, nullptr);
    PhysicsWorld* copy = instancePhysicsHooks.copyWorld(made);
    EXPECT_FLOAT_EQ(copy->scale, 0.1f);
    EXPECT_EQ(copy->updateSpeed, 30);
    EXPECT_EQ(copy->world->GetGravity().x, 1);
    EXPECT_EQ(copy->world->GetGravity().y, 5);
    // The copy is a world of its own, so both are destroyed.
    instancePhysicsHooks.destroyWorld(copy);
    instancePhysicsHooks.destroyWorld(made);
}

TEST_F(Fixtures, RebindingDropsTheOldBody) {
    ObjectType* type = crateType();
    type->shapeKind = 1;
    Room room;
    PhysicsWorld world(0.1f, 60);
    // The room only borrows the world here, so that rebindPhysics has a room with a world to work
    // in.
    room.physicsWorld = &world;
    Instance instance(7, 4);
    FixtureBuilder& f = *createFixtureBuilder();
    f.setCircle(1);
    world.bindFixtureToInstance(f, instance, 0, 0);
    ASSERT_EQ(world.world->GetBodyCount(), 1);
    instance.rebindPhysics(&room);
    // Without a sprite no fixture is built again, and the old body is gone.
    EXPECT_EQ(instance.physicsBody, nullptr);
    EXPECT_EQ(world.world->GetBodyCount(), 0);
    destroyFixtureBuilder(f.id);
    room.physicsWorld = nullptr;  // a room deletes its own world; this one is the test's
}

// A game whose create event attaches a fixture that has no shape: the run
// ends at once with exit code 1 and the message naming the object. On the
// sanitizer build with leak detection on, nothing leaks, also when the call
// stands inside an expression whose text is half built, there or in a script
// the event calls.
TEST(FixtureGame, AFixtureWithoutAShapeEndsTheGameWithExitCode1) {
    // Leaves -1 and the new builder's id on the stack for the attach call. No shape is set between
    // the two calls, which is what makes the bind fail.
    const std::string attach = "    push.i -1\n    conv.i.v\n    call.i physics_fixture_new(0)\n"
                               "    call.i physics_fixture_attach(2)\n";
    // create is the body of the object's event code; script is the body of inner, which must leave
    // one value for its ret.v.
    struct Case {
        const char* what;
        std::string create, script;
    };
    // The cases differ in what is unfinished when the run ends: nothing, then "OUT AT " on the
    // event's stack, then that string and "IN " in the script it called. The first two never call
    // inner, so there it just returns 0.
    const Case cases[] = {
        {"the call alone", attach + "    popz.v\n", "    push.i 0\n    conv.i.v\n"},
        {"the call in an expression", "    push.s \"OUT AT \"\n    conv.s.v\n" + attach + "    add.v.v\n    popz.v\n",
         "    push.i 0\n    conv.i.v\n"},
        {"the call in an expression of a script called in an expression",
         "    push.s \"OUT AT \"\n    conv.s.v\n    call.i inner(0)\n    add.v.v\n    popz.v\n",
         "    push.s \"IN \"\n    conv.s.v\n" + attach + "    add.v.v\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            "general\n    version 15\n    name \"shapeless\"\n    mode 0\n    room_order 0\n    game_speed 30\nend\n"
            "sprite box\n    size 16 16\nend\n"
            "code attach\n" + c.create + "    exit.i\nend\n"
            "code inner\n" + c.script + "    ret.v\nend\nscript inner inner\n"
            "object holder\n    sprite 0\n    event 0 0 attach\nend\n"
            "room r0\n    size 64 64\n    speed 30\n    physics 1 0 10 0.1\n"
            "    instance 8 8 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        const char* tmp = std::getenv("TMPDIR");
        const std::string path =
            std::string(tmp ? tmp : "/tmp") + "/playform_shapeless_" + std::to_string(getpid()) + ".form";
        // The stream is a temporary that closes at the end of this statement, so the file is fully
        // written before the game opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
        std::string output;
        // With no display variables and the offscreen driver the game needs no screen. 2>&1 puts
        // error text and sanitizer reports into output, where the checks look for them.
        const int code = runProcess("env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                                    "ASAN_OPTIONS=detect_leaks=1 " HANG_GUARD "'" PLAYFORM_BINARY_DIR
                                    "/app/playform' -unattended -frames 30 -datafile '" + path + "' 2>&1",
                                    output);
        // Removed before the checks, so a failing case does not leave the file behind.
        std::remove(path.c_str());
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find("A physics fixture of object holder has no shape"), std::string::npos) << output;
        // AddressSanitizer also exits with 1 by default, so the exit code alone could not tell its
        // report from the expected error.
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
}
