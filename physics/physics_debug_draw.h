#pragma once
// The library's debug drawing of a whole world, drawn with the engine's
// lines, ellipses and triangles in room units.
#include <box2d/b2_draw.h>

#include <cstdint>

class PhysicsWorld;

// Length of the centre-of-mass axes, metres; half size of a revolute cross, room units.
constexpr float DebugAxisLength = 0.5f;
constexpr float RevoluteCrossHalfSize = 4.0f;

// A library colour as an engine colour (red low), each channel truncated.
uint32_t libraryColourToEngine(const b2Color& colour);

class PhysicsDebugDraw : public b2Draw {
public:
    explicit PhysicsDebugDraw(PhysicsWorld* owner) : world(owner) {}

    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& transform) override;
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override;
    // Physics particles: an outline per particle in its colour bytes (red,
    // green, blue, alpha; four per particle), white when there are none.
    void DrawParticles(const b2Vec2* centres, float radius, const uint8_t* colours, int32_t count);

private:
    float factor() const;
    PhysicsWorld* world;
};
