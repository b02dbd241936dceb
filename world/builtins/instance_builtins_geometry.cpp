// The instance family's pure geometry tests: a point in a rectangle, a
// triangle or a circle, and a rectangle against a rectangle, a triangle or a
// circle (0 apart, 1 inside, 2 overlapping). Every step is single precision.
#include <algorithm>
#include <cmath>

#include "vm/argument_readers.h"
#include "world/builtins/instance_builtins_rows.h"
#include "world/builtins/instance_builtins.h"

namespace {

// Forces a value through single precision even where the compiler would keep more.
inline float f32(float v) {
    volatile float kept = v;
    return kept;
}

// Expects minX <= maxX and minY <= maxY: it doesn't sort, and swapped bounds hold no point. All
// four borders count as inside, so two rectangles that only share an edge already touch. A NaN
// coordinate fails the comparisons and answers false.
bool withinSorted(float px, float py, float minX, float minY, float maxX, float maxY) {
    return px >= minX && px <= maxX && py >= minY && py <= maxY;
}

// Compares squared distances, which saves the root; the border counts as inside. Because r is
// squared too, a negative radius acts like its positive value here, unlike in pointWithinCircle.
bool withinRadius(float px, float py, float cx, float cy, float r) {
    const float dx = f32(px - cx), dy = f32(py - cy);
    return f32(f32(dx * dx) + f32(dy * dy)) <= f32(r * r);
}

}  // namespace

// Writes the point as corner 1 plus u times the edge to corner 2 plus w times the edge to corner
// 3, solved from dot products, so the winding of the corners doesn't matter. For (0,0), (4,0),
// (0,4) and the point (1,1): a = c = 16, b = 0, d = e = 4, det = 256, so u = w = 0.25 and the
// point is inside.
bool pointWithinTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float ex = f32(x2 - x1), ey = f32(y2 - y1);
    const float gx = f32(x3 - x1), gy = f32(y3 - y1);
    const float qx = f32(px - x1), qy = f32(py - y1);
    const float a = f32(f32(ex * ex) + f32(ey * ey));
    const float b = f32(f32(ex * gx) + f32(ey * gy));
    const float c = f32(f32(gx * gx) + f32(gy * gy));
    const float d = f32(f32(ex * qx) + f32(ey * qy));
    const float e = f32(f32(gx * qx) + f32(gy * qy));
    const float det = f32(f32(a * c) - f32(b * b));
    if (det == 0) return false;  // a degenerate triangle holds no point
    const float k = f32(1 / det);
    const float u = f32(f32(f32(c * d) - f32(b * e)) * k);
    const float w = f32(f32(f32(a * e) - f32(b * d)) * k);
    // The two edges that meet at corner 1 belong to the triangle, the edge between corners 2 and 3
    // does not: in the same triangle (2,2) gives u + w = 1 and is refused.
    return w >= 0 && u >= 0 && f32(u + w) < 1;
}

// Takes the root and compares it with r itself, so a negative radius holds nothing. The border is
// inside: an offset of 3 and 4 gives 5, which passes for r = 5.
bool pointWithinCircle(float px, float py, float cx, float cy, float r) {
    const float dx = f32(px - cx), dy = f32(py - cy);
    return r >= f32(std::sqrt(f32(f32(dx * dx) + f32(dy * dy))));
}

int32_t rectangleVersusRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                 float dy2) {
    // Either pair of opposite corners may come in any order; withinSorted and the edge tests below
    // rely on this sorting.
    const float sMinX = std::min(sx1, sx2), sMaxX = std::max(sx1, sx2);
    const float sMinY = std::min(sy1, sy2), sMaxY = std::max(sy1, sy2);
    const float dMinX = std::min(dx1, dx2), dMaxX = std::max(dx1, dx2);
    const float dMinY = std::min(dy1, dy2), dMaxY = std::max(dy1, dy2);
    int32_t inside = 0;
    // Counts the source's corners inside the destination, borders included. Four mean containment,
    // so two identical rectangles answer 1.
    for (float x : {sMinX, sMaxX})
        for (float y : {sMinY, sMaxY}) inside += withinSorted(x, y, dMinX, dMinY, dMaxX, dMaxY);
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    // Catches a source that surrounds the destination: 0 to 10 against 2 to 4 on both axes has no
    // source corner inside, yet (2,2) lies in the source and the answer is 2.
    for (float x : {dMinX, dMaxX})
        for (float y : {dMinY, dMaxY})
            if (withinSorted(x, y, sMinX, sMinY, sMaxX, sMaxY)) return 2;
    // Edges crossing with no corner inside either (a cross).
    for (float x : {dMinX, dMaxX}) {
        // The destination's vertical edges against the source's horizontal ones. Source
        // (0,4)-(10,6) and destination (4,0)-(6,10): x = 4 lies in 0 to 10 and y = 4 lies in 0 to
        // 10, so they overlap.
        if (x < sMinX || x > sMaxX) continue;
        for (float y : {sMinY, sMaxY})
            if (y >= dMinY && y <= dMaxY) return 2;
    }
    // The same cross turned by 90 degrees: the source is now the tall one and its vertical edges
    // meet the destination's horizontal ones.
    for (float x : {sMinX, sMaxX}) {
        if (x < dMinX || x > dMaxX) continue;
        for (float y : {dMinY, dMaxY})
            if (y >= sMinY && y <= sMaxY) return 2;
    }
    return 0;
}

int32_t rectangleVersusTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                                float x3, float y3) {
    const float corners[4][2] = {{sx1, sy1}, {sx2, sy1}, {sx2, sy2}, {sx1, sy2}};
    int32_t inside = 0;
    // With the triangle (0,0), (10,0), (0,10), the rectangle (1,1)-(2,2) has all four corners
    // inside and answers 1; (1,1)-(8,8) loses only the corner (8,8) and answers 2.
    for (const auto& p : corners) inside += pointWithinTriangle(p[0], p[1], x1, y1, x2, y2, x3, y3);
    return inside == 4 ? 1 : inside > 0 ? 2 : 0;
}

int32_t rectangleVersusCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r) {
    // Clamping the centre into the rectangle gives the rectangle's nearest point to it, which is
    // the centre itself when that lies inside. This needs sx1 <= sx2 and sy1 <= sy2, as nothing is
    // sorted here.
    const float nx = std::min(std::max(sx1, cx), sx2), ny = std::min(std::max(sy1, cy), sy2);
    if (!withinRadius(nx, ny, cx, cy, r)) return 0;
    // A circle is convex, so four corners within it mean the whole rectangle is.
    const bool all = withinRadius(sx1, sy1, cx, cy, r) && withinRadius(sx2, sy1, cx, cy, r) &&
                     withinRadius(sx2, sy2, cx, cy, r) && withinRadius(sx1, sy2, cx, cy, r);
    return all ? 1 : 2;
}

int32_t circleVersusRectangle(float cx, float cy, float r, float sx1, float sy1, float sx2, float sy2) {
    const float nx = std::min(std::max(sx1, cx), sx2), ny = std::min(std::max(sy1, cy), sy2);
    if (!withinRadius(nx, ny, cx, cy, r)) return 0;
    // Strict comparisons: in a rectangle from 0 to 10 on both axes with the centre at (5,5), r = 4
    // answers 1, while r = 5 touches the edges and answers 2.
    const bool clear = f32(cx - sx1) > r && f32(sx2 - cx) > r && f32(cy - sy1) > r && f32(sy2 - cy) > r;
    return clear ? 1 : 2;
}

namespace instance_builtins {
namespace {

float arg(const Call& c, int32_t i) { return getArgFloat(c.args, i); }

void pointWithinRect(Call& c) {
    const float px = arg(c, 0), py = arg(c, 1), x1 = arg(c, 2), y1 = arg(c, 3), x2 = arg(c, 4), y2 = arg(c, 5);
    setRealResult(c.result, withinSorted(px, py, x1, y1, x2, y2) ? 1 : 0);
}

void pointWithinTriangleEntry(Call& c) {
    float v[8];
    for (int32_t i = 0; i < 8; ++i) v[i] = arg(c, i);
    setRealResult(c.result, pointWithinTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1 : 0);
}

void pointWithinCircleEntry(Call& c) {
    float v[5];
    for (int32_t i = 0; i < 5; ++i) v[i] = arg(c, i);
    setRealResult(c.result, pointWithinCircle(v[0], v[1], v[2], v[3], v[4]) ? 1 : 0);
}

void rectVsRect(Call& c) {
    float v[8];
    for (int32_t i = 0; i < 8; ++i) v[i] = arg(c, i);
    setRealResult(c.result, rectangleVersusRectangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]));
}

void rectVsTriangle(Call& c) {
    float v[10];
    for (int32_t i = 0; i < 10; ++i) v[i] = arg(c, i);
    setRealResult(c.result, rectangleVersusTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
}

void rectVsCircle(Call& c) {
    float v[7];
    for (int32_t i = 0; i < 7; ++i) v[i] = arg(c, i);
    setRealResult(c.result, rectangleVersusCircle(v[0], v[1], v[2], v[3], v[4], v[5], v[6]));
}

}  // namespace

// Position matters: these are rows 88 to 93 of the family, so a row added or moved here shifts the
// numbers of those behind it. The number in each row matches the arguments its body reads.
const BuiltinTableRow kGeometryRows[kGeometryRowCount] = {
    builtinRow<6, pointWithinRect, "px, py, x1, y1, x2, y2">("instance_point_within_rect", 1),
    builtinRow<8, pointWithinTriangleEntry, "px, py, x1, y1, x2, y2, x3, y3">("instance_point_within_triangle", 1),
    builtinRow<5, pointWithinCircleEntry, "px, py, cx, cy, r">("instance_point_within_circle", 1),
    builtinRow<8, rectVsRect, "sx1, sy1, sx2, sy2, dx1, dy1, dx2, dy2">("instance_rect_vs_rect", 1),
    builtinRow<10, rectVsTriangle, "sx1, sy1, sx2, sy2, x1, y1, x2, y2, x3, y3">("instance_rect_vs_triangle", 1),
    builtinRow<7, rectVsCircle, "sx1, sy1, sx2, sy2, cx, cy, r">("instance_rect_vs_circle", 1),
};

}  // namespace instance_builtins
