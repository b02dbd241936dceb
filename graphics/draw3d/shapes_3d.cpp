/*
 * Builds blocks, cylinders, cones, ellipsoids, walls and floors from two opposite corners, as lit
 * and textured triangles sent through the 3D primitive store. Each draw function first opens a
 * scope that turns texture repetition on, so repeat counts above 1 tile the texture, then begins,
 * fills and ends one or more primitives. The round shapes take their points from a precomputed
 * ring. All of them share the one vertex store, so a primitive must be ended before the next
 * begins.
 */
#include "graphics/draw3d/shapes_3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw3d/primitives_3d.h"

namespace {

// Flushes and turns texture repetition on for the shape's lifetime, restoring
// the setting after a last flush on every way out.
class RepeatScope {
public:
    RepeatScope() {
        // Vertices already batched must be drawn under the old setting, so the flush comes before
        // the change.
        flushBatch();
        previous = isTextureRepeatOn();
        setTextureRepeat(true);
    }
    ~RepeatScope() {
        // The shape's own vertices are drawn while repetition is still on; restoring first would
        // draw them with the caller's setting.
        flushBatch();
        setTextureRepeat(previous);
    }
    RepeatScope(const RepeatScope&) = delete;
    RepeatScope& operator=(const RepeatScope&) = delete;

private:
    bool previous = false;
};

// The unit circle of a round shape: entry steps repeats entry 0, so the ring closes.
struct Ring {
    int32_t steps = 0;
    float c[kMaxShapeSteps3D + 1] = {};
    float s[kMaxShapeSteps3D + 1] = {};
    float cx = 0, rx = 0, cy = 0, ry = 0;

    // Fits the ring into the rectangle: x1 = 0 and x2 = 10 give centre 5 and radius 5, so entry 0
    // lies at x = 10 and the entry half way round at x = 0. The radii are signed, so swapped
    // corners mirror the ring.
    Ring(int32_t requested, float x1, float y1, float x2, float y2) : steps(clampShapeSteps3D(requested)) {
        for (int32_t i = 0; i <= steps; ++i) {
            const double theta = 2.0 * std::numbers::pi * double(i) / double(steps);
            c[i] = float(std::cos(theta));
            s[i] = float(std::sin(theta));
        }
        cx = (x1 + x2) / 2, rx = (x2 - x1) / 2;
        cy = (y1 + y2) / 2, ry = (y2 - y1) / 2;
    }
    float x(int32_t i) const { return cx + c[i] * rx; }
    float y(int32_t i) const { return cy + s[i] * ry; }
    // Runs from 0 to hr round the ring: with 8 steps and hr = 2, entry 4 gives 1 and entry 8 gives
    // 2. The closing entry therefore needs its own vertex, although its position matches entry 0.
    float u(int32_t i, float hr) const { return float(i) * hr / float(steps); }
};

// The closed bottom of a cylinder or cone: the ring at z1 from the last entry back to the first.
void bottomCap(const Ring& r, float z1, TextureHandle texture) {
    beginPrimitive3D(6, texture);
    addVertexNormalTexture3D(r.cx, r.cy, z1, 0, 0, -1, 0, 0);
    // Walking the ring backwards gives this cap the opposite winding to the cylinder's top cap, so
    // it faces down.
    for (int32_t i = r.steps; i >= 0; --i) addVertexNormalTexture3D(r.x(i), r.y(i), z1, 0, 0, -1, 0, 0);
    endPrimitive3D();
}

}  // namespace

int32_t clampShapeSteps3D(int32_t steps) { return std::clamp(steps, kMinShapeSteps3D, kMaxShapeSteps3D); }

// Six faces of six vertices make 36, well within the store, so the cursor path without a flush is
// enough.
void drawBlock3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                 float vr) {
    RepeatScope repeat;
    beginPrimitive3D(4, texture);
    // Each face as the triangles (A, B, C) and (C, D, A).
    auto face = [](const float (&p)[4][3], const float (&uv)[4][2], float nx, float ny, float nz) {
        for (int k : {0, 1, 2, 2, 3, 0}) writeShapeVertex3D(p[k][0], p[k][1], p[k][2], nx, ny, nz, uv[k][0], uv[k][1]);
    };
    const float uvA[4][2] = {{0, 0}, {0, vr}, {hr, vr}, {hr, 0}};
    // The top face lists its corners in the other direction to face up. This second table follows
    // that order, so a corner gets the same (u, v) on top as on the bottom.
    const float uvB[4][2] = {{0, 0}, {hr, 0}, {hr, vr}, {0, vr}};
    face({{x1, y1, z1}, {x1, y2, z1}, {x2, y2, z1}, {x2, y1, z1}}, uvA, 0, 0, -1);
    face({{x1, y1, z2}, {x2, y1, z2}, {x2, y2, z2}, {x1, y2, z2}}, uvB, 0, 0, 1);
    face({{x1, y2, z1}, {x1, y2, z2}, {x2, y2, z2}, {x2, y2, z1}}, uvA, 0, 1, 0);
    face({{x2, y2, z1}, {x2, y2, z2}, {x2, y1, z2}, {x2, y1, z1}}, uvA, 1, 0, 0);
    face({{x2, y1, z1}, {x2, y1, z2}, {x1, y1, z2}, {x1, y1, z1}}, uvA, 0, -1, 0);
    face({{x1, y1, z1}, {x1, y1, z2}, {x1, y2, z2}, {x1, y2, z1}}, uvA, -1, 0, 0);
    endPrimitive3D();
}

void drawCylinder3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                    float vr, bool closed, int32_t steps) {
    RepeatScope repeat;
    const Ring r(steps, x1, y1, x2, y2);
    if (closed) {
        beginPrimitive3D(6, texture);
        addVertexNormalTexture3D(r.cx, r.cy, z2, 0, 0, 1, 0, vr);
        for (int32_t i = 0; i <= r.steps; ++i) addVertexNormalTexture3D(r.x(i), r.y(i), z2, 0, 0, 1, 0, vr);
        endPrimitive3D();
    }
    beginPrimitive3D(5, texture);
    // Each ring entry adds a top and a bottom vertex, so 8 steps give 18 vertices and 16
    // triangles. The normals are horizontal and come from the unit circle, whatever the radii.
    for (int32_t i = 0; i <= r.steps; ++i) {
        addVertexNormalTexture3D(r.x(i), r.y(i), z2, r.c[i], r.s[i], 0, r.u(i, hr), vr);
        addVertexNormalTexture3D(r.x(i), r.y(i), z1, r.c[i], r.s[i], 0, r.u(i, hr), 0);
    }
    endPrimitive3D();
    if (closed) bottomCap(r, z1, texture);
}

void drawCone3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr, float vr,
                bool closed, int32_t steps) {
    RepeatScope repeat;
    const Ring r(steps, x1, y1, x2, y2);
    beginPrimitive3D(5, texture);
    for (int32_t i = 0; i <= r.steps; ++i) {
        // The apex is repeated for each ring entry so that it can carry that entry's u. One of the
        // two triangles per step has the apex twice and covers no area.
        addVertexNormalTexture3D(r.cx, r.cy, z2, 0, 0, 1, r.u(i, hr), vr);
        addVertexNormalTexture3D(r.x(i), r.y(i), z1, r.c[i], r.s[i], 0, r.u(i, hr), 0);
    }
    endPrimitive3D();
    if (closed) bottomCap(r, z1, texture);
}

void drawEllipsoid3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                     float vr, int32_t steps) {
    RepeatScope repeat;
    const Ring r(steps, x1, y1, x2, y2);
    const float cz = (z1 + z2) / 2, rz = (z2 - z1) / 2;
    // Half as many bands as steps, rounded up: 8 steps give 4 bands and 9 give 5.
    const int32_t bands = (r.steps + 1) / 2;
    for (int32_t j = 0; j < bands; ++j) {
        const double t0 = double(j) * std::numbers::pi / double(bands);
        // The lower angle of one band is computed just as the upper angle of the next, so
        // neighbouring strips meet without a gap. The bands run from z2, where v is 0, to z1,
        // where v is vr.
        const double t1 = double(j + 1) * std::numbers::pi / double(bands);
        const float s0 = float(std::sin(t0)), c0 = float(std::cos(t0));
        const float s1 = float(std::sin(t1)), c1 = float(std::cos(t1));
        const float v0 = float(j) * vr / float(bands), v1 = float(j + 1) * vr / float(bands);
        beginPrimitive3D(5, texture);
        for (int32_t i = 0; i <= r.steps; ++i) {
            const float u = r.u(i, hr);
            addVertexNormalTexture3D(r.cx + r.rx * s0 * r.c[i], r.cy + r.ry * s0 * r.s[i], cz + rz * c0,
                                     s0 * r.c[i], s0 * r.s[i], c0, u, v0);
            addVertexNormalTexture3D(r.cx + r.rx * s1 * r.c[i], r.cy + r.ry * s1 * r.s[i], cz + rz * c1,
                                     s1 * r.c[i], s1 * r.s[i], c1, u, v1);
        }
        endPrimitive3D();
    }
}

void drawWall3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                float vr) {
    RepeatScope repeat;
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Without a horizontal direction there is no normal, and the division below would be by zero.
    // The scope still restores the repeat setting on this return.
    if (length == 0) return;
    // The normal is the wall's direction turned a quarter: dx = 3 and dy = 4 give (0.8, -0.6), so
    // swapping the end points turns the lit side round.
    const float nx = dy / length, ny = -dx / length;
    beginPrimitive3D(6, texture);
    addVertexNormalTexture3D(x1, y1, z1, nx, ny, 0, 0, 0);
    addVertexNormalTexture3D(x2, y2, z1, nx, ny, 0, hr, 0);
    addVertexNormalTexture3D(x2, y2, z2, nx, ny, 0, hr, vr);
    addVertexNormalTexture3D(x1, y1, z2, nx, ny, 0, 0, vr);
    endPrimitive3D();
}

void drawFloor3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                 float vr) {
    RepeatScope repeat;
    const float dx = x2 - x1, dz = z2 - z1;
    const float length = std::sqrt(dx * dx + dz * dz);
    if (length == 0) return;
    // The floor slopes along x only, from z1 at x1 to z2 at x2. With dx = 4 and dz = 3 the normal
    // is (-0.6, 0, 0.8); a level floor with x2 above x1 gets (0, 0, 1).
    const float nx = -dz / length, nz = dx / length;
    beginPrimitive3D(6, texture);
    addVertexNormalTexture3D(x1, y1, z1, nx, 0, nz, 0, 0);
    addVertexNormalTexture3D(x1, y2, z1, nx, 0, nz, 0, vr);
    addVertexNormalTexture3D(x2, y2, z2, nx, 0, nz, hr, vr);
    addVertexNormalTexture3D(x2, y1, z2, nx, 0, nz, hr, 0);
    endPrimitive3D();
}
