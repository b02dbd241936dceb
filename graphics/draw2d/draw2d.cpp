/*
 * Turns calls for points, lines, shapes and bars into vertices written straight into memory
 * requested from the vertex batch, each with the current draw depth. The draw colour, alpha and
 * offsets in drawState and the tables in circlePrecision are shared by the shapes, so a change
 * affects later calls, not vertices already written. Engine colours become device words with the
 * draw alpha on the way. The user primitive works differently: beginPrimitive resets it, the
 * addPrimitiveVertex functions collect vertices in userPrimitive, and endPrimitive copies them to
 * the batch.
 */
#include "graphics/draw2d/draw2d.h"

#include <cmath>
#include <utility>

#include "data/texture_pages.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw3d/draw_depth.h"
#include "vm/real_conversions.h"
#include "vm/runtime_error.h"

namespace {

// n already limited and rounded to a multiple of 4.
void fillCircleTables(CirclePrecision& c, int32_t n) {
    // Both tables get n + 1 entries: entry n repeats the starting angle after a full turn, so a
    // loop can read i + 1 without wrapping. With n = 8 the step is 45 degrees.
    c.segments = n;
    for (int32_t i = 0; i <= n; ++i) {
        const float angle = 2.0f * float(M_PI) * float(i) / float(n);
        c.cosines[i] = std::cos(angle);
        c.sines[i] = std::sin(angle);
    }
}

CirclePrecision startCirclePrecision() {
    CirclePrecision c;
    fillCircleTables(c, kDefaultCirclePrecision);
    return c;
}

}  // namespace

// drawColour is a device word whose top byte repeats drawAlpha; setDrawColour and setDrawAlpha
// keep the two in step, so code that writes one directly must update the other.
DrawState drawState;
// Filled here too, so shapes drawn before start-up (tools, tests) have their tables.
CirclePrecision circlePrecision = startCirclePrecision();
// There is one user primitive at a time: a second beginPrimitive before endPrimitive discards the
// vertices collected so far.
UserPrimitive userPrimitive;

namespace {

float depth() { return getDrawDepth(); }

const DeviceTexture* whiteTexture() { return graphicsState.whiteDeviceTexture; }

// The size 16 must equal sizeof(ColourVertex), as 24 must equal sizeof(TexturedVertex) below. The
// result can be null, which callers treat as nothing to draw; otherwise they fill every vertex
// before the next request, which may reuse the memory.
ColourVertex* colourVertices(PrimitiveKind kind, int32_t count) {
    return static_cast<ColourVertex*>(allocBatchVertices(kind, whiteTexture(), 16, count));
}
TexturedVertex* texturedVertices(PrimitiveKind kind, int32_t count) {
    return static_cast<TexturedVertex*>(allocBatchVertices(kind, whiteTexture(), 24, count));
}

ColourVertex colourVertex(float x, float y, uint32_t colour) { return ColourVertex{x, y, depth(), colour}; }
TexturedVertex texturedVertex(float x, float y, uint32_t colour) {
    return TexturedVertex{x, y, depth(), colour, 0.0f, 0.0f};
}

// An engine colour with the draw alpha, as a vertex carries it.
uint32_t withDrawAlpha(uint32_t colour) { return engineColourToDevice(colour, drawState.drawAlpha); }

// A far edge that is a whole number moves out a little, so its pixels are lit.
float nudged(float edge) { return std::floor(edge) == edge ? edge + kFarEdgeNudge : edge; }

void sortCorners(float& x1, float& y1, float& x2, float& y2) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
}

}  // namespace

// Red and blue change places and alpha goes on top: engine red 0x0000FF with alpha 0x80 becomes
// 0x80FF0000. Any top byte in colour is dropped.
uint32_t engineColourToDevice(uint32_t colour, uint32_t alpha) {
    return (alpha & 0xFF) << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

uint32_t rgbaToDevice(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (a & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

uint32_t replaceAlphaByte(uint32_t colour, uint32_t alpha) { return (alpha & 0xFF) << 24 | (colour & 0xFFFFFF); }

uint32_t swapColourRedBlue(uint32_t colour) {
    return (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | ((colour >> 16) & 0xFF);
}

uint8_t alphaToByte(double alpha) {
    if (!(alpha > 0.0)) alpha = 0.0;  // NaN too
    if (alpha > 1.0) alpha = 1.0;
    return uint8_t(truncateToInt32(alpha * 255.0));
}

uint32_t blendColoursRounded(uint32_t a, uint32_t b, float t) { return mergeColour(a, b, t); }

uint32_t makeColour(uint32_t r, uint32_t g, uint32_t b) { return (b & 0xFF) << 16 | (g & 0xFF) << 8 | (r & 0xFF); }

void setDrawColour(uint32_t colour) { drawState.drawColour = engineColourToDevice(colour, drawState.drawAlpha); }

void setDrawAlpha(double alpha) {
    drawState.drawAlpha = alphaToByte(alpha);
    drawState.drawColour = replaceAlphaByte(drawState.drawColour, drawState.drawAlpha);
}

void setDrawColourRgb(uint32_t r, uint32_t g, uint32_t b) { setDrawColour(makeColour(r, g, b)); }

void setDrawColourRgba(uint32_t r, uint32_t g, uint32_t b, double alpha) {
    setDrawAlpha(alpha);
    setDrawColour(makeColour(r, g, b));
}

// The alpha byte comes along in the top bits; the point and line functions mask it off to get a
// plain engine colour.
uint32_t getDrawColour() { return swapColourRedBlue(drawState.drawColour); }
uint32_t getDrawRed() { return (drawState.drawColour >> 16) & 0xFF; }
uint32_t getDrawGreen() { return (drawState.drawColour >> 8) & 0xFF; }
uint32_t getDrawBlue() { return drawState.drawColour & 0xFF; }
uint32_t getDrawColourDevice() { return drawState.drawColour; }
float getDrawAlpha() { return float(drawState.drawAlpha) / 255.0f; }

void setPrimitiveOffsets(float offset) {
    drawState.primitiveOffsetX = offset;
    drawState.primitiveOffsetY = offset;
}

void clearScreen(uint32_t colour) {
    // Shapes still waiting in the batch were asked for before the clear, so they have to go out
    // first; otherwise they would appear on top of the cleared target.
    flushBatch();
    clearScreenUnflushed(colour);
}

void clearScreenAlpha(uint32_t colour, double alpha) { clearScreen(replaceAlphaByte(colour, alphaToByte(alpha))); }

void clearScreenUnflushed(uint32_t colour) { clearRenderTargets(colour, 1.0f, 0, 7); }

void setCirclePrecision(int32_t n) {
    if (n < 4) n = 4;
    if (n > kMaxCirclePrecision) n = kMaxCirclePrecision;
    // Rounded down to a multiple of 4, 10 becoming 8, because rounded rectangles split the table
    // into four equal quarters. The limit of 4 above keeps the result from reaching 0, which
    // fillCircleTables would divide by.
    fillCircleTables(circlePrecision, n & ~3);
}

void initCirclePrecision() { setCirclePrecision(kDefaultCirclePrecision); }

// ---- Points and lines ----

void drawPoint(float x, float y) { drawPointColour(x, y, swapColourRedBlue(drawState.drawColour) & 0xFFFFFF); }

void drawPointColour(float x, float y, uint32_t colour) {
    ColourVertex* v = colourVertices(PrimitiveKind::PointList, 1);
    if (!v) return;
    v[0] = colourVertex(x + drawState.primitiveOffsetX, y + drawState.primitiveOffsetY, withDrawAlpha(colour));
}

void drawLine(float x1, float y1, float x2, float y2) {
    const uint32_t c = swapColourRedBlue(drawState.drawColour) & 0xFFFFFF;
    drawLineColour(x1, y1, x2, y2, c, c);
}

void drawLineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    ColourVertex* v = colourVertices(PrimitiveKind::LineList, 2);
    if (!v) return;
    const float ox = drawState.primitiveOffsetX, oy = drawState.primitiveOffsetY;
    v[0] = colourVertex(x1 + ox, y1 + oy, withDrawAlpha(c1));
    v[1] = colourVertex(x2 + ox, y2 + oy, withDrawAlpha(c2));
}

void drawLineWidth(float x1, float y1, float x2, float y2, float width) {
    const uint32_t c = swapColourRedBlue(drawState.drawColour) & 0xFFFFFF;
    drawLineWidthColour(x1, y1, x2, y2, width, c, c);
}

void drawLineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    const float ox = drawState.primitiveOffsetX, oy = drawState.primitiveOffsetY;
    x1 += ox, y1 += oy, x2 += ox, y2 += oy;
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (!(length > 0.0f)) return;
    // Half the width, turned at right angles to the line. From (0, 0) to (10, 0) with width 4 and
    // no offsets, px is 0 and py is 2, so the fan goes round (0, 2), (10, 2), (10, -2), (0, -2).
    const float px = (y2 - y1) * width / 2.0f / length, py = (x2 - x1) * width / 2.0f / length;
    ColourVertex* v = colourVertices(PrimitiveKind::TriangleFan, 4);
    if (!v) return;
    const uint32_t first = withDrawAlpha(c1), second = withDrawAlpha(c2);
    v[0] = colourVertex(x1 - px, y1 + py, first);
    v[1] = colourVertex(x2 - px, y2 + py, second);
    v[2] = colourVertex(x2 + px, y2 - py, second);
    v[3] = colourVertex(x1 + px, y1 - py, first);
}

// ---- Triangles and rectangles ----

void drawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    const uint32_t c = swapColourRedBlue(drawState.drawColour) & 0xFFFFFF;
    drawTriangleColour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void drawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                        uint32_t c3, bool outline) {
    TexturedVertex* v = texturedVertices(outline ? PrimitiveKind::LineStrip : PrimitiveKind::TriangleList,
                                         outline ? 4 : 3);
    if (!v) return;
    // An outline is lines, which light the pixels whose centres they pass: moved to
    // the pixel centres (half the primitive offset), its pixels are the border of the
    // filled triangle with the same corners instead of a ring one pixel up and left.
    const float ox = outline ? drawState.primitiveOffsetX * 0.5f : 0.0f;
    const float oy = outline ? drawState.primitiveOffsetY * 0.5f : 0.0f;
    v[0] = texturedVertex(x1 + ox, y1 + oy, withDrawAlpha(c1));
    v[1] = texturedVertex(x2 + ox, y2 + oy, withDrawAlpha(c2));
    v[2] = texturedVertex(x3 + ox, y3 + oy, withDrawAlpha(c3));
    if (outline) v[3] = v[0];
}

void drawRectangle(float x1, float y1, float x2, float y2, bool outline) {
    sortCorners(x1, y1, x2, y2);
    const float ox = drawState.primitiveOffsetX, oy = drawState.primitiveOffsetY;
    const uint32_t c = drawState.drawColour;
    if (outline) {
        x1 += ox, y1 += oy, x2 += ox, y2 += oy;
        const float xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
        // Five vertices for four sides: i % 4 brings the last back to the first corner. The strip
        // is filled completely before the points are requested, since that request may draw it and
        // reuse its memory.
        TexturedVertex* strip = texturedVertices(PrimitiveKind::LineStrip, 5);
        if (strip)
            for (int i = 0; i < 5; ++i) strip[i] = texturedVertex(xs[i % 4], ys[i % 4], c);
        // The corner pixels, whatever the rasteriser does with the strip's ends.
        TexturedVertex* corners = texturedVertices(PrimitiveKind::PointList, 4);
        if (corners)
            for (int i = 0; i < 4; ++i) corners[i] = texturedVertex(xs[i], ys[i], c);
        return;
    }
    // Only the far edges move, which makes both given corners inclusive: with an offset of 1, x
    // from 2 to 5 spans 2..6 and covers four pixel columns.
    x2 += ox, y2 += oy;
    TexturedVertex* v = texturedVertices(PrimitiveKind::TriangleList, 6);
    if (!v) return;
    v[0] = texturedVertex(x1, y1, c);
    v[1] = texturedVertex(x2, y1, c);
    v[2] = texturedVertex(x2, y2, c);
    v[3] = v[2];
    v[4] = texturedVertex(x1, y2, c);
    v[5] = v[0];
}

void drawRectangleColoured(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, bool outline) {
    if (outline) {
        // Lines light the pixels whose centres they pass: moved onto the pixel
        // centres (half the primitive offset), the outline lies on the edge pixels
        // of the filled rectangle with the same corners, not in a ring around it.
        const float ox = drawState.primitiveOffsetX * 0.5f, oy = drawState.primitiveOffsetY * 0.5f;
        sortCorners(x1, y1, x2, y2);
        x1 += ox, y1 += oy, x2 += ox, y2 += oy;
    } else {
        x2 += drawState.primitiveOffsetX, y2 += drawState.primitiveOffsetY;
        sortCorners(x1, y1, x2, y2);
        x2 = nudged(x2), y2 = nudged(y2);
    }
    TexturedVertex* v = texturedVertices(outline ? PrimitiveKind::LineStrip : PrimitiveKind::TriangleFan, 5);
    if (!v) return;
    // The colours follow the sorted corners, not the ones passed in: c1 lands on the smallest x
    // and y, then c2, c3 and c4 go round by way of the largest x.
    v[0] = texturedVertex(x1, y1, withDrawAlpha(c1));
    v[1] = texturedVertex(x2, y1, withDrawAlpha(c2));
    v[2] = texturedVertex(x2, y2, withDrawAlpha(c3));
    v[3] = texturedVertex(x1, y2, withDrawAlpha(c4));
    v[4] = v[0];
    if (!outline) return;
    // The corner pixels, whatever the rasteriser does with the strip's ends (copied
    // first: the next request draws the strip and may reuse its memory).
    const TexturedVertex corner[4] = {v[0], v[1], v[2], v[3]};
    TexturedVertex* corners = texturedVertices(PrimitiveKind::PointList, 4);
    if (corners)
        for (int i = 0; i < 4; ++i) corners[i] = corner[i];
}

// ---- Ellipses and rounded rectangles ----

void drawEllipseColoured(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    // centre and edge are device words here, alpha included; drawEllipseGradient converts engine
    // colours before calling. The corners may come in any order, as the radii use absolute
    // differences.
    const float ox = drawState.primitiveOffsetX, oy = drawState.primitiveOffsetY;
    x1 += ox, y1 += oy, x2 += ox, y2 += oy;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    const CirclePrecision& c = circlePrecision;
    const int32_t n = c.segments;
    auto rim = [&](int32_t i) { return colourVertex(cx + c.cosines[i] * rx, cy + c.sines[i] * ry, edge); };
    if (outline) {
        ColourVertex* v = colourVertices(PrimitiveKind::LineStrip, n + 1);
        if (!v) return;
        for (int32_t i = 0; i <= n; ++i) v[i] = rim(i);
        return;
    }
    // Each segment is a separate triangle from the centre to two neighbouring rim points, so 24
    // segments take 72 vertices. The blend from centre to edge colour comes from interpolation
    // across each triangle.
    ColourVertex* v = colourVertices(PrimitiveKind::TriangleList, n * 3);
    if (!v) return;
    for (int32_t i = 0; i < n; ++i) {
        v[i * 3] = colourVertex(cx, cy, centre);
        v[i * 3 + 1] = rim(i);
        v[i * 3 + 2] = rim(i + 1);
    }
}

void drawEllipse(float x1, float y1, float x2, float y2, bool outline) {
    drawEllipseColoured(x1, y1, x2, y2, drawState.drawColour, drawState.drawColour, outline);
}

void drawEllipseGradient(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    drawEllipseColoured(x1, y1, x2, y2, withDrawAlpha(centre), withDrawAlpha(edge), outline);
}

void drawCircle(float x, float y, float r, bool outline) { drawEllipse(x - r, y - r, x + r, y + r, outline); }

void drawCircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline) {
    drawEllipseGradient(x - r, y - r, x + r, y + r, centre, edge, outline);
}

void drawRoundRectColoured(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                           uint32_t centre, uint32_t edge, bool outline) {
    const CirclePrecision& c = circlePrecision;
    const int32_t p = c.segments;
    const float ox = drawState.primitiveOffsetX, oy = drawState.primitiveOffsetY;
    x1 += ox, y1 += oy, x2 += ox, y2 += oy;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    // A corner size is the full width or height of the corner's ellipse, not its radius. Limited
    // to the rectangle, the extreme case has sx and sy at 0 and draws a plain ellipse.
    if (cornerWidth > w) cornerWidth = w;
    if (cornerHeight > h) cornerHeight = h;
    // Distance from the middle to the corner centres: a width of 100 with corners 20 wide gives sx
    // = 40 and rx = 10, which together reach the edge at 50.
    const float sx = w / 2.0f - cornerWidth / 2.0f, sy = h / 2.0f - cornerHeight / 2.0f;
    const float rx = cornerWidth / 2.0f, ry = cornerHeight / 2.0f;
    // One centre, four arcs of p / 4 + 1 points and one closing point: with p = 24 that is 1 + 28
    // + 1 = 30, or p + 6.
    TexturedVertex* v = texturedVertices(outline ? PrimitiveKind::LineStrip : PrimitiveKind::TriangleFan, p + 6);
    if (!v) return;
    v[0] = texturedVertex(cx, cy, centre);
    int32_t at = 1;
    const float centresX[4] = {cx + sx, cx - sx, cx - sx, cx + sx}, centresY[4] = {cy + sy, cy + sy, cy - sy, cy - sy};
    // Neighbouring arcs both use the shared angle, once around each corner centre; the edge
    // between those two points is the straight side of the rectangle.
    for (int32_t quarter = 0; quarter < 4; ++quarter)
        for (int32_t i = quarter * p / 4; i <= (quarter + 1) * p / 4; ++i)
            v[at++] = texturedVertex(centresX[quarter] + c.cosines[i] * rx, centresY[quarter] + c.sines[i] * ry, edge);
    v[at] = v[1];
    // A strip has no hub, so slot 0 takes the first rim point in place of the centre.
    if (outline) v[0] = v[1];
}

namespace {

// Sorted, with whole-number far edges nudged, before the offset is added.
void roundRectNudged(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre, uint32_t edge,
                     bool outline) {
    sortCorners(x1, y1, x2, y2);
    drawRoundRectColoured(x1, y1, nudged(x2), nudged(y2), cw, ch, centre, edge, outline);
}

}  // namespace

void drawRoundRect(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight, bool outline) {
    roundRectNudged(x1, y1, x2, y2, cornerWidth, cornerHeight, drawState.drawColour, drawState.drawColour, outline);
}

void drawRoundRectColour(float x1, float y1, float x2, float y2, float cornerWidth, float cornerHeight,
                         uint32_t centre, uint32_t edge, bool outline) {
    roundRectNudged(x1, y1, x2, y2, cornerWidth, cornerHeight, withDrawAlpha(centre), withDrawAlpha(edge), outline);
}

// ---- Arrows, buttons and health bars ----

void drawArrow(float x1, float y1, float x2, float y2, float size) {
    const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (!(length > 0.0f)) return;
    if (size > length) size = length;
    // drawLine makes its own batch request, so it has to finish before the head's vertices are
    // requested.
    drawLine(x1, y1, x2, y2);
    // A vector of length size along the line. The head's base lies that far behind the tip, and
    // its corners stand size / k to either side.
    const float ux = size * (x2 - x1) / length, uy = size * (y2 - y1) / length;
    const float k = kArrowHeadWidthDivisor;
    TexturedVertex* v = texturedVertices(PrimitiveKind::TriangleList, 3);
    if (!v) return;
    const uint32_t c = drawState.drawColour;
    v[0] = texturedVertex(x2 - ux - uy / k, y2 - uy + ux / k, c);
    v[1] = texturedVertex(x2, y2, c);
    v[2] = texturedVertex(x2 - ux + uy / k, y2 - uy - ux / k, c);
}

void drawButton(float x1, float y1, float x2, float y2, bool raised) {
    const uint32_t light = 0xFFFFFF, dark = kButtonDarkColour;
    // The two triangles meet on the diagonal from upper right to lower left. Swapping their
    // colours moves the light edge from the top and left to the bottom and right, which makes the
    // button look pressed.
    const uint32_t upper = raised ? light : dark, lower = raised ? dark : light;
    drawTriangleColour(x1, y1, x2, y1, x1, y2, upper, upper, upper, false);
    drawTriangleColour(x1, y2, x2, y1, x2, y2, lower, lower, lower, false);
    const float b = kButtonBevelWidth;
    drawRectangle(x1 + b, y1 + b, x2 - b, y2 - b, false);
}

void drawHealthBar(float x1, float y1, float x2, float y2, double amount, uint32_t back, uint32_t low,
                   uint32_t middle, uint32_t high, int32_t direction, bool showBack, bool showBorder) {
    // Comes before the amount is tested, so an empty bar still shows its background and border.
    if (showBack) {
        drawRectangleColoured(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) drawRectangleColoured(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    const double full = kHealthBarFullAmount, half = full / 2.0;
    if (!(amount > 0.0)) return;  // NaN draws no bar either
    if (amount > full) amount = full;
    const double f = amount / full;
    // One edge moves and the other holds: with x from 10 to 50 and a quarter of the full amount,
    // direction 1 draws 40..50 and the default draws 10..20. Direction 2 grows from y1 and 3 from
    // y2.
    switch (direction) {
        case 1: x1 = float(x2 - (x2 - x1) * f); break;
        case 2: y2 = float(y1 + (y2 - y1) * f); break;
        case 3: y1 = float(y2 - (y2 - y1) * f); break;
        default: x2 = float(x1 + (x2 - x1) * f); break;
    }
    // Two blends joined at the middle colour: a quarter of the full amount gives t = 0.5 between
    // low and middle, three quarters gives 0.5 between middle and high. At exactly half the second
    // blend has t = 1, which is middle.
    const uint32_t colour = amount > half ? blendColoursRounded(middle, high, float((amount - half) / half))
                                          : blendColoursRounded(low, middle, float(amount / half));
    drawRectangleColoured(x1, y1, x2, y2, colour, colour, colour, colour, false);
    if (showBorder) drawRectangleColoured(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

// ---- The user primitive ----

void beginPrimitive(int32_t kind, TextureHandle handle) {
    UserPrimitive& p = userPrimitive;
    // Cleared before the handle is looked at, so after an invalid handle nothing of the previous
    // primitive remains. A page size of 0 tells mapPrimitiveUv to leave coordinates alone.
    p.kind = kind;
    p.count = 0;
    p.texture = -1;
    p.entry = nullptr;
    p.pageWidth = p.pageHeight = 0.0f;
    if (handle == kNoTextureHandle) return;
    if (textureExists(handle)) {
        p.texture = handle;
        return;
    }
    if (const TexturePageEntry* entry = pageEntryOfHandle(handle)) {
        p.entry = entry;
        p.texture = entry->texture();
        if (const DeviceTexture* texture = textureExists(p.texture) ? getDeviceTexture(p.texture) : nullptr) {
            p.pageWidth = float(texture->width());
            p.pageHeight = float(texture->height());
        }
        return;
    }
    raiseBuiltinError("Trying to use an invalid texture handle %d for a primitive", handle);
}

namespace {

void storeVertex(float x, float y, uint32_t colour, float u, float v, bool mapped) {
    UserPrimitive& p = userPrimitive;
    if (p.count >= kUserPrimitiveCapacity) return;  // further vertices are dropped
    TexturedVertex& vertex = p.vertices[p.count++];
    // Depth and colour are fixed when the vertex is added, so changing the draw colour between
    // calls gives a gradient across the primitive.
    vertex = TexturedVertex{x, y, depth(), colour, u, v};
    if (mapped) mapPrimitiveUv(vertex, u, v);
}

}  // namespace

void addPrimitiveVertex(float x, float y) { storeVertex(x, y, drawState.drawColour, 0, 0, false); }

void addPrimitiveVertexColour(float x, float y, uint32_t colour, double alpha) {
    storeVertex(x, y, engineColourToDevice(colour, alphaToByte(alpha)), 0, 0, false);
}

void addPrimitiveVertexTextured(float x, float y, float u, float v) {
    storeVertex(x, y, drawState.drawColour, u, v, true);
}

void addPrimitiveVertexTexturedColour(float x, float y, float u, float v, uint32_t colour, double alpha) {
    storeVertex(x, y, engineColourToDevice(colour, alphaToByte(alpha)), u, v, true);
}

void mapPrimitiveUv(TexturedVertex& vertex, float u, float v) {
    const UserPrimitive& p = userPrimitive;
    vertex.u = u;
    vertex.v = v;
    // Without a page size (the entry's texture is gone) the coordinates stay as given.
    if (!p.entry || !(p.pageWidth > 0.0f) || !(p.pageHeight > 0.0f)) return;
    // Coordinates 0..1 across the entry become coordinates on its page: with source x 64, target
    // width 32 and a page 256 wide, u = 0.5 gives (64 + 16) / 256 = 0.3125.
    vertex.u = (float(p.entry->sourceX()) + u * float(p.entry->targetWidth())) / p.pageWidth;
    vertex.v = (float(p.entry->sourceY()) + v * float(p.entry->targetHeight())) / p.pageHeight;
}

void endPrimitive() {
    const UserPrimitive& p = userPrimitive;
    const int32_t n = p.count;
    // Primitives, and the vertices that make whole ones.
    int32_t primitives = 0, used = 0;
    // With 7 vertices, kind 4 makes 2 primitives from 6 of them, while kind 5 makes 5 from all 7.
    // Unknown kinds, and too few vertices for one primitive, leave primitives at 0 or below and
    // draw nothing.
    switch (p.kind) {
        case 1: primitives = n, used = n; break;
        case 2: primitives = n / 2, used = primitives * 2; break;
        case 3: primitives = n - 1, used = n; break;
        case 4: primitives = n / 3, used = primitives * 3; break;
        case 5: case 6: primitives = n - 2, used = n; break;
        default: break;
    }
    if (primitives <= 0) return;
    // Looked up again, since the texture may have been deleted after beginPrimitive; the vertices
    // then go out with a null texture.
    const DeviceTexture* texture = textureExists(p.texture) ? getDeviceTexture(p.texture) : nullptr;
    auto* v = static_cast<TexturedVertex*>(allocBatchVertices(p.kind, texture, 24, n));
    if (!v) return;
    for (int32_t i = 0; i < n; ++i) v[i] = p.vertices[i];
    // Vertices that make no whole primitive go back, so they never join the next one in the batch.
    returnBatchVertices(n - used);
}
