#pragma once
// Fixture builders: the shape and settings of a fixture collected before it is
// bound to a body. Each builder has an id from one counter and stays in the
// builder table until destroyed.
#include <cstdint>

constexpr int32_t MaxPolygonPoints = 8;

enum class FixtureShape : int32_t { None = 0, Circle = 1, Polygon = 2 };

class FixtureBuilder {
public:
    int32_t id = 0;
    FixtureShape shape = FixtureShape::None;
    float radius = 0;
    int32_t pointCount = 0;
    float pointX[MaxPolygonPoints] = {};
    float pointY[MaxPolygonPoints] = {};
    float linearDamping = 0.1f;
    float angularDamping = 0.1f;
    bool sensor = false;
    int16_t collisionGroup = 0;
    float density = 0.5f;
    float restitution = 0.1f;
    float friction;
    bool awake = true;
    bool kinematic = false;

    FixtureBuilder();
    void setCircle(float r);
    // Starts a polygon with no points.
    void setPolygon();
    // A point past the eighth is refused with a non-fatal message; false then.
    bool addPoint(float x, float y);
};

// A new builder with the next id, kept in the builder table.
FixtureBuilder* createFixtureBuilder();
FixtureBuilder* findFixtureBuilder(int32_t id);
// True when the id named a builder, which is then deleted.
bool destroyFixtureBuilder(int32_t id);
