#pragma once
// Ready-made solids built from the 3D vertex store, with normals for lighting:
// each is given by two opposite corners, a texture handle (as for
// beginPrimitive3D) and horizontal and vertical texture repeat counts. Every
// shape flushes before and after and draws with texture repetition on,
// restoring the repeat setting afterwards.
#include <cstdint>

#include "graphics/textures/texture_table.h"

constexpr int32_t kMinShapeSteps3D = 3;
constexpr int32_t kMaxShapeSteps3D = 128;

// Steps clamped to 3..128.
int32_t clampShapeSteps3D(int32_t steps);

void drawBlock3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                 float vr);
void drawCylinder3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                    float vr, bool closed, int32_t steps);
void drawCone3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr, float vr,
                bool closed, int32_t steps);
void drawEllipsoid3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                     float vr, int32_t steps);
// A vertical quad from (x1, y1) to (x2, y2), z1 to z2; nothing when the base has length 0.
void drawWall3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                float vr);
// A quad spanning y1..y2 that rises from z1 at x1 to z2 at x2; nothing when the base has length 0.
void drawFloor3D(float x1, float y1, float z1, float x2, float y2, float z2, TextureHandle texture, float hr,
                 float vr);
