#pragma once
// Fixture builders: the shape and settings of a fixture collected before it is
// bound to a body. Each builder has an id from one counter (never reused) and
// stays in the builder registry until destroyed.
#include <box2d/b2_fixture.h>

#include <cstdint>

constexpr int32_t MaxPolygonPoints = 8;
// Library shape types, as b2Shape::Type numbers them; None when no shape is set.
enum class FixtureShape : int32_t { None = -1, Circle = 0, Edge = 1, Polygon = 2, Chain = 3 };
// Closer than this to an edge line, a vertex counts as breaking convexity.
constexpr float ConvexTolerance = 1e-6f;

struct Instance;

class FixtureBuilder {
public:
    float linearDamping = 0;
    float angularDamping = 0;
    uint8_t awake = 1;
    int32_t vertexCount = 0;
    int32_t vertexCapacity = 0;
    b2Vec2* vertices = nullptr;  // metres; owned
    uint8_t kinematic = 0;
    uint8_t chainLoop = 0;
    int32_t id = 0;
    // The library's fixture defaults; the shape is owned, null until one is set.
    b2FixtureDef definition;

    explicit FixtureBuilder(int32_t fixtureId);
    ~FixtureBuilder();
    FixtureBuilder(const FixtureBuilder&) = delete;
    FixtureBuilder& operator=(const FixtureBuilder&) = delete;

    FixtureShape shape() const;
    // Each setter replaces the shape and the vertex list. A dimension the
    // library would refuse (not finite, not above 0, past the length range, a
    // zero-length edge, a box without area) is reported and leaves the
    // builder without a shape; false then.
    bool setCircle(float radius);
    bool setBox(float halfWidth, float halfHeight);
    bool setEdge(float x1, float y1, float x2, float y2);
    void setPolygon();
    void setChain(bool loop);
    // Polygon: up to 8 points, then false; the answer is checkConvex's.
    // Chain: any number of points. Other shapes, and a point past the length
    // range (reported): false.
    bool addPoint(float x, float y);
    // Every vertex strictly on the positive-cross side of every edge; a
    // failure raises the fatal built-in error naming the fixture id.
    bool checkConvex();
    // Hands the vertex list to the shape just before a bind; false when the
    // shape cannot be made from it (the error is raised, the shape kept).
    bool applyVertices(const Instance& instance);

    // Material and damping: a value outside the library's range is reported
    // and leaves the setting as it was; false then.
    bool setDensity(float value);
    bool setRestitution(float value);
    bool setFriction(float value);
    bool setLinearDamping(float value);
    bool setAngularDamping(float value);
    void setGroup(int16_t value) { definition.filter.groupIndex = value; }
    void setSensor(bool value) { definition.isSensor = value; }
    void setAwake(bool value) { awake = value ? 1 : 0; }
    void setKinematic(bool value) { kinematic = value ? 1 : 0; }

private:
    void clearShape();
    void reserveVertices(int32_t capacity);
};

// A new builder with the next id, kept in the registry.
FixtureBuilder* createFixtureBuilder();
FixtureBuilder* findFixtureBuilder(int32_t id);
// True when the id named a builder, which is then deleted.
bool destroyFixtureBuilder(int32_t id);
// The number of builders in the registry.
int32_t fixtureBuilderCount();
