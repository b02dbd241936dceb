/*
 * Tests arguments before they reach the physics library and reports the ones that fail through
 * showError. physicsCheck is the reporting entry: with the hook installed it hands over to
 * physicsAssertHook, which adds the stored context text, and otherwise it names the operation
 * itself. The mass, hull and chain tests report nothing; they repeat the library's own arithmetic
 * and return false where it could not go on. The hook flag and the context text are the shared
 * state, and the context can be set only after the hook is installed.
 */
#include "physics/physics_checks.h"

#include <box2d/b2_body.h>
#include <box2d/b2_common.h>
#include <box2d/b2_fixture.h>
#include <box2d/b2_polygon_shape.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vm/runtime_error.h"

namespace {

bool hookInstalled = false;
char assertContext[512] = {};

// Twice the signed area of triangle o, a, b, positive when the turn from a to b is anticlockwise:
// (0,0), (1,0), (0,1) gives 1.
float cross(const b2Vec2& o, const b2Vec2& a, const b2Vec2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

// Empties the context so that text from an earlier installation does not show up in a new report.
void installPhysicsAssertHook() {
    hookInstalled = true;
    assertContext[0] = 0;
}

void uninstallPhysicsAssertHook() { hookInstalled = false; }

bool physicsAssertHookInstalled() { return hookInstalled; }

// Copies the text, cut to 511 characters, so the caller's buffer need not outlive the call. Null
// stores an empty context.
void setPhysicsAssertContext(const char* text) {
    if (!hookInstalled) return;
    std::snprintf(assertContext, sizeof assertContext, "%s", text ? text : "");
}

void physicsAssertHook(bool ok, const char* expression) {
    if (ok) return;
    char message[1024];
    std::snprintf(message, sizeof message, "Physics check failed: %s (%s)", expression ? expression : "",
                  assertContext);
    (void)showError(message, false);
}

// Hands the verdict back so a caller can test and leave in one statement. The operation name
// appears in the message without the hook only.
bool physicsCheck(bool ok, const char* expression, const char* operation) {
    if (ok) return true;
    if (hookInstalled) {
        physicsAssertHook(false, expression);
    } else {
        char message[1024];
        std::snprintf(message, sizeof message, "%s: invalid physics argument (%s)", operation, expression);
        (void)showError(message, false);
    }
    return false;
}

bool finite(float v) { return std::isfinite(v); }
bool finite(const b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

bool within(float v, float limit) { return std::fabs(v) <= limit; }
bool within(const b2Vec2& v, float limit) { return within(v.x, limit) && within(v.y, limit); }
bool withinPositive(float v, float limit) { return v >= 0 && v <= limit; }

namespace {

// A shape's mass data as the library computes it; false where the library
// would assert (a polygon without area, summed from its first vertex as the
// library does) or the result is not finite.
bool shapeMass(const b2Shape& shape, float density, b2MassData& out) {
    if (shape.GetType() == b2Shape::e_polygon) {
        const auto& polygon = static_cast<const b2PolygonShape&>(shape);
        if (polygon.m_count < 3) return false;
        const b2Vec2 s = polygon.m_vertices[0];
        float area = 0;
        for (int32_t i = 0; i < polygon.m_count; ++i) {
            const b2Vec2 e1 = polygon.m_vertices[i] - s;
            const b2Vec2 e2 = (i + 1 < polygon.m_count ? polygon.m_vertices[i + 1] : polygon.m_vertices[0]) - s;
            area += 0.5f * b2Cross(e1, e2);
        }
        // The negated test also refuses NaN, and a clockwise polygon fails because its sum is
        // negative. A unit square sums to 0.5 + 0.5 = 1.
        if (!(area > 2 * b2_epsilon)) return false;
    }
    shape.ComputeMass(&out, density);
    return std::isfinite(out.mass) && std::isfinite(out.I) && finite(out.center);
}

}  // namespace

bool massSumUsable(const b2Body* body, const MassChange& change) {
    if (body && body->GetType() != b2_dynamicBody) return true;
    // In the library's order: a new fixture heads the body's list.
    float mass = 0, inertia = 0;
    b2Vec2 centre(0, 0);
    const auto add = [&](const b2Shape* shape, float density) {
        // A fixture without density has no part in the sum, which is also how a negative density
        // leaves one out.
        if (density <= 0) return true;
        b2MassData m;
        if (!shapeMass(*shape, density, m)) return false;
        mass += m.mass;
        centre += m.mass * m.center;
        inertia += m.I;
        return true;
    };
    if (change.added && !add(change.added, change.addedDensity)) return false;
    if (body)
        for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
            if (!add(f->GetShape(), f == change.changed ? change.density : f->GetDensity())) return false;
    // Negated so that a NaN sum fails as well.
    if (!(mass <= PhysicsMaxMass && inertia <= PhysicsMaxInertia && finite(centre))) return false;
    if (mass > 0) {
        if (mass < PhysicsMinMass) return false;
        // Until here centre is a sum weighted by mass. Mass 1 at x = 0 and mass 3 at x = 4 sum to
        // 12, and dividing by 4 puts the centre at 3.
        centre *= 1.0f / mass;
    }
    if (inertia <= 0 || change.fixedRotation) return true;
    // The inertia about the centre must keep a share the rounding cannot take.
    const float centred = inertia - mass * b2Dot(centre, centre);
    // Moving the inertia from the body origin to the centre subtracts two large, nearly equal
    // numbers. A mass of 1 with inertia 0.5 about its own centre, placed 1000 m from the origin,
    // has 1000000.5 in total; the 0.5 left is below the limit of about 1, so it is refused.
    return centred > inertia * 1e-6f;
}

bool polygonHullUsable(const b2Vec2* points, int32_t count) {
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    // The library welds points closer than half the linear slop.
    b2Vec2 welded[b2_maxPolygonVertices];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!finite(points[i])) return false;
        // Each point is compared with those already kept, so the first of a cluster stays. With a
        // slop of 0.005, points less than 0.0025 apart become one.
        bool unique = true;
        for (int32_t j = 0; j < n && unique; ++j)
            unique = b2DistanceSquared(points[i], welded[j]) >= 0.5f * b2_linearSlop * 0.5f * b2_linearSlop;
        if (unique) welded[n++] = points[i];
    }
    if (n < 3) return false;
    // Gift wrapping as the library does: the hull must have 3 or more corners
    // with an area the centroid computation accepts.
    int32_t start = 0;
    // The rightmost point, the lowest on a tie, is certain to be a hull corner, so the walk can
    // begin and end there.
    for (int32_t i = 1; i < n; ++i)
        if (welded[i].x > welded[start].x || (welded[i].x == welded[start].x && welded[i].y < welded[start].y))
            start = i;
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0;
    int32_t ih = start;
    for (;;) {
        // Keeps the index inside the array and ends a walk that rounding keeps from returning to
        // its start.
        if (m >= b2_maxPolygonVertices) return false;
        hull[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = welded[ie] - welded[hull[m]];
            const b2Vec2 v = welded[j] - welded[hull[m]];
            const float c = b2Cross(r, v);
            // A negative cross product puts j clockwise of the candidate edge, so j takes over and
            // the hull runs anticlockwise. On a tie the farther point wins, which drops the middle
            // of (0,0), (1,0), (2,0).
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == start) break;
    }
    // Points on one line wrap to 2 corners and stop here.
    if (m < 3) return false;
    float area = 0;
    for (int32_t i = 1; i + 1 < m; ++i) area += 0.5f * cross(welded[hull[0]], welded[hull[i]], welded[hull[i + 1]]);
    return std::fabs(area) > 4 * FLT_EPSILON;
}

bool chainUsable(const b2Vec2* points, int32_t count, bool loop) {
    if (!points || count < (loop ? 3 : 2)) return false;
    for (int32_t i = 0; i < count; ++i)
        if (!finite(points[i])) return false;
    const float slop2 = b2_linearSlop * b2_linearSlop;
    for (int32_t i = 1; i < count; ++i)
        if (b2DistanceSquared(points[i - 1], points[i]) <= slop2) return false;
    // A loop gets an edge from its last point back to the first, so repeating the first point at
    // the end fails with distance 0.
    return !loop || b2DistanceSquared(points[count - 1], points[0]) > slop2;
}
