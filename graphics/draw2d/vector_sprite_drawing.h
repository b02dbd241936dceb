#pragma once
// Vector sprite drawing: one frame's shape references transformed, coloured
// through each reference's colour transform, clipped by masks kept in the
// stencil buffer and edged with an anti-aliased fringe; and tiling. The
// Sprite::drawVectorFrame and Sprite::drawVectorTiled members are defined here.
#include <cstdint>

#include "graphics/draw3d/transforms.h"

class Sprite;
struct VectorShapeRef;

// Draws one shape reference with the sprite matrix; the number of triangles written.
int32_t drawShapeRef(const Sprite& sprite, const VectorShapeRef& reference, const Matrix4& matrix,
                     const Matrix4& gradientMatrix, const uint8_t* colourSet1, const uint8_t* colourSet2,
                     bool antialias);
// Points sprite drawing's vector hooks at the members above.
void installVectorSpriteDrawing();
