#include "graphics/draw2d/path_drawing.h"

#include <cmath>

#include "data/path.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/textures/texture_table.h"

void drawPath(const Path& path, float x, float y, bool absolute) {
    if (!absolute) {
        const PathSample start = path.pointAt(0);
        x -= start.x;
        y -= start.y;
    }
    // Rounded to nearest, ties to even; a path 2 long or shorter draws nothing.
    const float segments = std::nearbyint(path.length() / 4);
    if (!(segments > 0)) return;
    const double m = segments;
    // The user primitive keeps its first 1001 vertices and drops the rest, so a
    // very long path stops there instead of computing points nobody draws.
    const int64_t last = int64_t(std::fmin(m, double(PathDrawVertexLimit - 1)));
    beginPrimitive(int32_t(PrimitiveKind::LineStrip), kNoTextureHandle);
    for (int64_t i = 0; i <= last; ++i) {
        const PathSample p = path.pointAt(float(double(i) / m));
        addPrimitiveVertex(p.x + x, p.y + y);
    }
    endPrimitive();
}
