/*
 * Draws physics state with the engine's 2D primitives, by two routes. For a whole world, drawDebug
 * translates its flags and drawDebugLibrary has the library call back into PhysicsDebugDraw, which
 * scales metres to room units and sets the colour before each shape. Particles are drawn by a
 * direct call after that, since the library's draw interface has no callback for them. For a
 * single body, PhysicsBody walks its own fixtures and joints, takes the factor from the caller and
 * leaves the current draw colour alone. The world route changes that colour and does not restore
 * it. testOverlap draws nothing and works on the shapes alone.
 */
#include "physics/physics_debug_draw.h"

#include <box2d/b2_body.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_collision.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_joint.h>
#include <box2d/b2_polygon_shape.h>
#include <box2d/b2_pulley_joint.h>

#include <cmath>

#include "graphics/draw2d/draw2d.h"
#include "physics/physics_body.h"
#include "physics/physics_joints.h"
#include "physics/physics_world.h"

namespace {

// Engine colours hold red in the lowest byte and blue in the third.
constexpr uint32_t EngineRed = 0x0000FF;
constexpr uint32_t EngineBlue = 0xFF0000;
constexpr uint32_t EngineWhite = 0xFFFFFF;

// Clamps before converting, because a float outside the integer's range has no defined conversion.
// The fraction is cut off: 0.5 gives 127.5 and then 127.
uint32_t channel(float v) {
    const float c = v * 255.0f;
    return c <= 0 ? 0 : c >= 255 ? 255 : uint32_t(c);
}

}  // namespace

uint32_t libraryColourToEngine(const b2Color& colour) {
    return makeColour(channel(colour.r), channel(colour.g), channel(colour.b));
}

// Room units per metre: a scale of 0.05 gives 20. Without a world or a positive scale the factor
// is 1, which avoids a division by zero.
float PhysicsDebugDraw::factor() const { return world && world->scale > 0 ? 1.0f / world->scale : 1.0f; }

void PhysicsDebugDraw::DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    const float f = factor();
    setDrawColour(libraryColourToEngine(colour));
    for (int32 i = 0; i < count; ++i) {
        const b2Vec2& a = v[i];
        // The remainder closes the outline: with 4 corners the last line runs from 3 to 0.
        const b2Vec2& b = v[(i + 1) % count];
        drawLine(a.x * f, a.y * f, b.x * f, b.y * f);
    }
}

void PhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) {
    if (count < 3) return;
    const float f = factor();
    setDrawColour(libraryColourToEngine(colour));
    // A fan around corner 0, which covers a convex polygon: 5 corners give 3 triangles.
    for (int32 i = 1; i + 1 < count; ++i)
        drawTriangle(v[0].x * f, v[0].y * f, v[i].x * f, v[i].y * f, v[i + 1].x * f, v[i + 1].y * f, false);
}

void PhysicsDebugDraw::DrawCircle(const b2Vec2& c, float radius, const b2Color& colour) {
    const float f = factor();
    setDrawColour(libraryColourToEngine(colour));
    // The ellipse is given by the corners of its box. Centre (2,3) with radius 1 and factor 20
    // gives (20,40) to (60,80). The last argument asks for an outline; DrawSolidCircle passes
    // false to fill.
    drawEllipse((c.x - radius) * f, (c.y - radius) * f, (c.x + radius) * f, (c.y + radius) * f, true);
}

// The axis is ignored, so a circle's rotation does not show.
void PhysicsDebugDraw::DrawSolidCircle(const b2Vec2& c, float radius, const b2Vec2&, const b2Color& colour) {
    const float f = factor();
    setDrawColour(libraryColourToEngine(colour));
    drawEllipse((c.x - radius) * f, (c.y - radius) * f, (c.x + radius) * f, (c.y + radius) * f, false);
}

void PhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) {
    const float f = factor();
    setDrawColour(libraryColourToEngine(colour));
    drawLine(p1.x * f, p1.y * f, p2.x * f, p2.y * f);
}

// The rotation's x axis is (c, s) and its y axis (-s, c). At angle 0 red points along +x and blue
// along +y; after a quarter turn red points along +y and blue along -x. The length is in metres
// and scales with the world.
void PhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
    const float f = factor();
    const b2Vec2 p = xf.p;
    const float c = xf.q.c, s = xf.q.s;
    setDrawColour(EngineRed);
    drawLine(p.x * f, p.y * f, (p.x + DebugAxisLength * c) * f, (p.y + DebugAxisLength * s) * f);
    setDrawColour(EngineBlue);
    drawLine(p.x * f, p.y * f, (p.x - DebugAxisLength * s) * f, (p.y + DebugAxisLength * c) * f);
}

void PhysicsDebugDraw::DrawPoint(const b2Vec2& p, float, const b2Color& colour) {
    const float f = factor();
    setDrawColour(libraryColourToEngine(colour));
    drawPoint(p.x * f, p.y * f);
}

// Colours are read as 4 bytes a particle, of which the first three are used. Without a colour
// array, white is set once for the whole run.
void PhysicsDebugDraw::DrawParticles(const b2Vec2* centres, float radius, const uint8_t* colours, int32_t count) {
    if (!centres) return;
    const float f = factor();
    if (!colours) setDrawColour(EngineWhite);
    for (int32_t i = 0; i < count; ++i) {
        if (colours) {
            const uint8_t* c = colours + 4 * i;
            setDrawColour(makeColour(c[0], c[1], c[2]));
        }
        const b2Vec2& p = centres[i];
        drawEllipse((p.x - radius) * f, (p.y - radius) * f, (p.x + radius) * f, (p.y + radius) * f, true);
    }
}

// ---------------------------------------------------------------- world

void PhysicsWorld::drawDebug(uint32_t flags) {
    // Bits other than the five tested are dropped. A value of 9 turns on shapes and bounding
    // boxes.
    uint32_t libraryFlags = 0;
    if (flags & 1) libraryFlags |= b2Draw::e_shapeBit;
    if (flags & 2) libraryFlags |= b2Draw::e_jointBit;
    if (flags & 4) libraryFlags |= b2Draw::e_centerOfMassBit;
    if (flags & 8) libraryFlags |= b2Draw::e_aabbBit;
    if (flags & 0x40) libraryFlags |= b2Draw::e_pairBit;
    drawDebugLibrary(libraryFlags);
}

void PhysicsWorld::drawDebugLibrary(uint32_t libraryFlags) {
    if (!libraryFlags) return;
    // Made on first use. The library keeps the bare pointer, so this object must stay alive for as
    // long as the world may draw.
    if (!debugDraw) {
        debugDraw = std::make_unique<PhysicsDebugDraw>(this);
        world->SetDebugDraw(debugDraw.get());
    }
    // The particle bit is the engine's own and must not reach the library. With that bit alone,
    // the library's walk over the world is skipped.
    debugDraw->SetFlags(libraryFlags & ~DebugDrawParticleBit);
    if (libraryFlags & ~DebugDrawParticleBit) world->DebugDraw();
    if ((libraryFlags & DebugDrawParticleBit) && particles->count() > 0) {
        // Guards the cast below, as DrawParticles steps 4 bytes from one particle to the next.
        static_assert(sizeof(ParticleColour) == 4);
        debugDraw->DrawParticles(particles->position.data(), particles->radius,
                                 reinterpret_cast<const uint8_t*>(particles->colour.data()), particles->count());
    }
    // With the flags cleared, the library draws nothing through this object until the next call
    // sets them again.
    debugDraw->SetFlags(0);
}

// Asks whether the caller's shapes would touch the target if placed at x, y in metres and angle in
// radians. The caller's body is not moved, and its present position plays no part. The first
// overlapping pair ends the search. Child 0 is the whole of a circle or polygon.
bool PhysicsWorld::testOverlap(const PhysicsBody& caller, float x, float y, float angle,
                               const PhysicsBody& target) const {
    if (!caller.body || !target.body) return false;
    const b2Transform placed(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& current = target.body->GetTransform();
    for (const b2Fixture* a = caller.body->GetFixtureList(); a; a = a->GetNext())
        for (const b2Fixture* b = target.body->GetFixtureList(); b; b = b->GetNext())
            if (b2TestOverlap(a->GetShape(), 0, b->GetShape(), 0, placed, current)) return true;
    return false;
}

// ---------------------------------------------------------------- one body

void PhysicsBody::drawDebug(float factor) const {
    // Joints come second so that their lines lie over the shapes.
    drawFixtures(factor);
    drawJoints(factor);
}

void PhysicsBody::drawFixtures(float f) const {
    if (!body) return;
    const b2Vec2 p = body->GetPosition();
    const b2Transform& xf = body->GetTransform();
    for (const b2Fixture* fixture = body->GetFixtureList(); fixture; fixture = fixture->GetNext()) {
        const b2Shape* shape = fixture->GetShape();
        // Shapes other than circles and polygons draw nothing.
        if (shape->GetType() == b2Shape::e_circle) {
            const float r = shape->m_radius;
            drawEllipse((p.x - r) * f, (p.y - r) * f, (p.x + r) * f, (p.y + r) * f, true);
        } else if (shape->GetType() == b2Shape::e_polygon) {
            const auto* polygon = static_cast<const b2PolygonShape*>(shape);
            const int32 n = polygon->m_count;
            for (int32 i = 0; i < n; ++i) {
                // Vertices are stored relative to the body, so the transform turns and moves them
                // into the world before scaling.
                const b2Vec2 a = b2Mul(xf, polygon->m_vertices[i]);
                const b2Vec2 b = b2Mul(xf, polygon->m_vertices[(i + 1) % n]);
                drawLine(a.x * f, a.y * f, b.x * f, b.y * f);
            }
        }
    }
}

void PhysicsBody::drawJoints(float f) const {
    if (!body) return;
    // Added after scaling, so the revolute cross keeps its size on screen units whatever the
    // factor.
    const float h = RevoluteCrossHalfSize;
    for (const b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next) {
        b2Joint* joint = edge->joint;
        const PhysicsJoint* record = findJointByLibraryJoint(joint);
        // A joint without an engine record has no kind to choose a drawing by, so it is passed
        // over.
        if (!record) continue;
        const b2Vec2 a = joint->GetAnchorA();
        switch (record->kind) {
        case JointKind::Revolute: {
            const float ax = a.x * f, ay = a.y * f;
            drawLine(ax - h, ay - h, ax + h, ay + h);
            drawLine(ax - h, ay + h, ax + h, ay - h);
            break;
        }
        case JointKind::Prismatic:
            // Runs from the first anchor to this body's own position, so the joint's two bodies
            // draw different lines.
            drawLine(a.x * f, a.y * f, body->GetPosition().x * f, body->GetPosition().y * f);
            break;
        case JointKind::Distance: {
            const b2Vec2 b = joint->GetAnchorB();
            drawLine(a.x * f, a.y * f, b.x * f, b.y * f);
            break;
        }
        case JointKind::Pulley: {
            const auto* pulley = static_cast<const b2PulleyJoint*>(joint);
            // Each body draws the rope on its own side, then the bar between the two ground
            // anchors. Drawing both bodies shows the full pulley, with the bar drawn twice.
            const bool isA = joint->GetBodyA() == body;
            const b2Vec2 mine = isA ? a : joint->GetAnchorB();
            const b2Vec2 ground = isA ? pulley->GetGroundAnchorA() : pulley->GetGroundAnchorB();
            drawLine(mine.x * f, mine.y * f, ground.x * f, ground.y * f);
            const b2Vec2 ga = pulley->GetGroundAnchorA(), gb = pulley->GetGroundAnchorB();
            drawLine(ga.x * f, ga.y * f, gb.x * f, gb.y * f);
            break;
        }
        default: break;
        }
    }
}
