#include "physics/physics_checks.h"

#include <box2d/b2_common.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vm/runtime_error.h"

namespace {

bool hookInstalled = false;
char assertContext[512] = {};

float cross(const b2Vec2& o, const b2Vec2& a, const b2Vec2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

}  // namespace

void installPhysicsAssertHook() {
    hookInstalled = true;
    assertContext[0] = 0;
}

void uninstallPhysicsAssertHook() { hookInstalled = false; }

bool physicsAssertHookInstalled() { return hookInstalled; }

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

bool polygonHullUsable(const b2Vec2* points, int32_t count) {
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    // The library welds points closer than half the linear slop.
    b2Vec2 welded[b2_maxPolygonVertices];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!finite(points[i])) return false;
        bool unique = true;
        for (int32_t j = 0; j < n && unique; ++j)
            unique = b2DistanceSquared(points[i], welded[j]) >= 0.5f * b2_linearSlop * 0.5f * b2_linearSlop;
        if (unique) welded[n++] = points[i];
    }
    if (n < 3) return false;
    // Gift wrapping as the library does: the hull must have 3 or more corners
    // with an area the centroid computation accepts.
    int32_t start = 0;
    for (int32_t i = 1; i < n; ++i)
        if (welded[i].x > welded[start].x || (welded[i].x == welded[start].x && welded[i].y < welded[start].y))
            start = i;
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0;
    int32_t ih = start;
    for (;;) {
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
            if (c < 0.0f) ie = j;
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == start) break;
    }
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
    return !loop || b2DistanceSquared(points[count - 1], points[0]) > slop2;
}
