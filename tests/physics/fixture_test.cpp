#include <gtest/gtest.h>

#include <vector>

#include "base/tracking_allocator.h"
#include "data/object_type.h"
#include "physics/fixture_builder.h"
#include "physics/fixture_defaults.h"
#include "physics/physics_world.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/instances/physics_hooks.h"
#include "world/rooms/room.h"

namespace {

// Non-fatal messages are seen through the error-seen flag, with no dialog.
struct SeenErrors {
    SeenErrors() {
        errorDialogsOff = true;
        errorSeenFlag = 0;
    }
    ~SeenErrors() { errorDialogsOff = false; }
    bool raised() const { return errorSeenFlag != 0; }
};

struct Point {
    float x, y;
};

struct FixtureRow {
    const char* what;
    int32_t shapeKind;
    std::vector<Point> points;
    float xScale, yScale;
    bool message;                 // a non-fatal error was shown
    bool bound;                   // a fixture was bound
    FixtureShape shape;
    float radius;
    Point offset;
    std::vector<Point> expected;  // polygon points as bound
};

class Fixtures : public testing::Test {
protected:
    void SetUp() override {
        installPhysicsDefaults();
        instanceVariableCount = 0;
    }
    void TearDown() override {
        freeObjectTypes();
        drainObjectPool();
    }
};

// World scale 0.1 throughout.
TEST_F(Fixtures, ShapesFromTheObjectTable) {
    const std::vector<Point> square = {{0, 0}, {10, 0}, {10, 20}, {0, 20}};
    std::vector<Point> nine;
    for (int k = 0; k < 9; ++k) nine.push_back({float(k), float(k * k)});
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
        {"polygon of nine points keeps eight", 2, nine, 10, 10, true, true, FixtureShape::Polygon, 0, {0, 0},
         {{0, 0}, {1, 1}, {2, 4}, {3, 9}, {4, 16}, {5, 25}, {6, 36}, {7, 49}}},
    };
    PhysicsWorld world(0.1f, 60);
    for (const FixtureRow& row : rows) {
        SCOPED_TRACE(row.what);
        ObjectType* type = createObjectType(4, "crate", nullptr);
        type->usesPhysics = 1;
        type->shapeKind = row.shapeKind;
        type->density = 0.75f;
        type->collisionGroup = 70000;  // kept as 16 bits
        type->kinematic = 1;
        type->shapePointCount = int32_t(row.points.size());
        if (!row.points.empty()) {
            type->shapePoints = static_cast<PhysicsPoint*>(allocateTracked(sizeof(PhysicsPoint) * row.points.size()));
            for (size_t k = 0; k < row.points.size(); ++k) type->shapePoints[k] = {row.points[k].x, row.points[k].y};
        }
        {
            Instance instance(7, 4);
            instance.imageXScale = row.xScale;
            instance.imageYScale = row.yScale;
            SeenErrors quiet;
            buildPhysicsFixture(instance, &world);
            EXPECT_EQ(quiet.raised(), row.message);
            auto* body = dynamic_cast<InstanceBody*>(instance.physicsBody);
            ASSERT_EQ(body != nullptr, row.bound);
            if (body) {
                ASSERT_EQ(body->fixtures.size(), 1u);
                const BoundFixture& f = body->fixtures[0];
                EXPECT_EQ(f.shape.shape, row.shape);
                EXPECT_FLOAT_EQ(f.shape.radius, row.radius);
                EXPECT_FLOAT_EQ(f.offsetX, row.offset.x);
                EXPECT_FLOAT_EQ(f.offsetY, row.offset.y);
                ASSERT_EQ(f.shape.pointCount, int32_t(row.expected.size()));
                for (size_t k = 0; k < row.expected.size(); ++k) {
                    EXPECT_FLOAT_EQ(f.shape.pointX[k], row.expected[k].x) << k;
                    EXPECT_FLOAT_EQ(f.shape.pointY[k], row.expected[k].y) << k;
                }
                EXPECT_FLOAT_EQ(f.shape.density, 0.75f);
                EXPECT_EQ(f.shape.collisionGroup, int16_t(70000 & 0xFFFF));
                EXPECT_TRUE(body->kinematic);
                EXPECT_EQ(world.bodyCount, 1);
            }
        }
        EXPECT_EQ(world.bodyCount, 0);  // a deleted instance's body leaves the world
        deleteObjectType(4);
    }
}

TEST_F(Fixtures, BuildersHaveIdsAndTheAddPointLimit) {
    FixtureBuilder* a = createFixtureBuilder();
    FixtureBuilder* b = createFixtureBuilder();
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_FLOAT_EQ(a->friction, fixtureDefaultFriction);
    EXPECT_EQ(findFixtureBuilder(a->id), a);
    a->setPolygon();
    SeenErrors quiet;
    for (int k = 0; k < MaxPolygonPoints; ++k) EXPECT_TRUE(a->addPoint(float(k), 0));
    EXPECT_FALSE(quiet.raised());
    EXPECT_FALSE(a->addPoint(99, 99));
    EXPECT_TRUE(quiet.raised());
    EXPECT_EQ(a->pointCount, MaxPolygonPoints);
    const int32_t aId = a->id;
    EXPECT_TRUE(destroyFixtureBuilder(aId));
    EXPECT_FALSE(destroyFixtureBuilder(aId));
    EXPECT_TRUE(destroyFixtureBuilder(b->id));
}

TEST_F(Fixtures, RebindingDropsTheOldBody) {
    ObjectType* type = createObjectType(4, "crate", nullptr);
    type->usesPhysics = 1;
    type->shapeKind = 1;
    Room room;
    PhysicsWorld world(0.1f, 60);
    room.physicsWorld = &world;
    Instance instance(7, 4);
    instance.physicsBody = new InstanceBody();
    instance.rebindPhysics(&room);
    // Without a sprite no fixture is built again, and the old body is gone.
    EXPECT_EQ(instance.physicsBody, nullptr);
    PhysicsWorld* copy = PhysicsWorld::initFromWorld(world);
    EXPECT_FLOAT_EQ(copy->pixelsToMetres, 0.1f);
    EXPECT_EQ(copy->frameRate, 60);
    EXPECT_FLOAT_EQ(copy->gravityY, world.gravityY);
    delete copy;
    room.physicsWorld = nullptr;  // a room deletes its own world; this one is the test's
}

}  // namespace
