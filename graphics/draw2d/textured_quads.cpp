/*
 * Turns loaded texture slots and page entries into textured triangles in the shared vertex batch.
 * A draw call looks up the slot, places four corners, works out texture coordinates, packs colours
 * and hands the finished quad to the batch writer; the two tiled calls reserve batch vertices
 * themselves. Depth, and in some calls alpha, come from the current draw state. Page entry calls
 * also map between an entry's full frame and the trimmed rectangle stored on its page. A false
 * result means the slot or scale was unusable, while true can also mean that clipping or a refused
 * batch left nothing to draw.
 */
#include "graphics/draw2d/textured_quads.h"

#include <algorithm>
#include <cmath>

#include "data/background.h"
#include "data/texture_pages.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/textures/texture_table.h"
#include "vm/real_conversions.h"

// Read by markCorners when a quad is built, so changing it affects later quads and not vertices
// already in the batch.
bool encodeCornerIds = false;

// Overwrites bit 0 and bit 16 of the colour with the corner's index, so two colour channels shift
// by at most one step and alpha is untouched. For index 2, 0xFFFFFFFF is masked to 0xFFFEFFFE and
// becomes 0xFFFFFFFE.
uint32_t applyCornerId(uint32_t colour, QuadCorner corner) {
    static constexpr uint32_t kIdBits[4] = {0x000000u, 0x000001u, 0x010000u, 0x010001u};
    return (colour & ~0x010001u) | kIdBits[int32_t(corner)];
}

namespace {

using Corner = QuadCorner;

// Vertex orders of the two triangles, by corner.
constexpr Corner kOrderA[6] = {Corner::TopLeft, Corner::TopRight, Corner::BottomRight,
                               Corner::BottomRight, Corner::BottomLeft, Corner::TopLeft};
// Cuts the quad along the top right to bottom left diagonal, where kOrderA cuts from top left to
// bottom right. The cut decides how unequal corner colours blend across the quad.
constexpr Corner kOrderB[6] = {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft,
                               Corner::TopRight, Corner::BottomRight, Corner::BottomLeft};
// The same two triangles as kOrderB, with the first one started at the bottom left corner.
constexpr Corner kOrderC[6] = {Corner::BottomLeft, Corner::TopLeft, Corner::TopRight,
                               Corner::TopRight, Corner::BottomRight, Corner::BottomLeft};

// A quad ready to write: corner positions and colours TL, TR, BR, BL.
struct Quad {
    QuadPoint corners[4];
    QuadTexCoords coords;
    // Zero is fully transparent, so a builder has to fill these before the quad is emitted.
    uint32_t colours[4] = {};
};

// The loaded slot of an id, or null.
TextureTableEntry* loadedSlot(int32_t id) {
    // The table is indexed only after textureExists has accepted the id. The pointer is borrowed;
    // the table keeps ownership.
    return textureExists(id) ? textureTable.entries[size_t(id)].get() : nullptr;
}

// A null entry and an entry whose texture is not loaded both give null, so callers need a single
// check.
TextureTableEntry* entrySlot(const TexturePageEntry* entry) { return entry ? loadedSlot(entry->texture()) : nullptr; }

// Alpha x 255 limited to 0..255 and rounded to the nearest whole number (NaN 0).
uint32_t roundedAlphaByte(float alpha) {
    // An alpha of 0.25 gives 63.75 and so 64, where truncation would give 63. The upper limit is
    // applied before the conversion, the lower one after it.
    float scaled = alpha * 255.0f;
    if (scaled > 255.0f) scaled = 255.0f;
    const int32_t whole = roundToNearestInt32(double(scaled));
    return whole < 0 ? 0u : uint32_t(whole);
}
// Keeps only the colour channels of packColourWithAlpha and puts the rounded alpha in the top
// byte.
uint32_t packColourRounded(uint32_t colour, float alpha) {
    return (packColourWithAlpha(colour, 0.0f) & 0x00FFFFFFu) | roundedAlphaByte(alpha) << 24;
}

// The four corners of the local rectangle L, T, R, B placed at (x, y) and
// turned by the angle; each product is rounded to a single before the sums.
void placeCorners(QuadPoint out[4], float x, float y, float l, float t, float r, float b, float angle) {
    // Corners run top left, top right, bottom right, bottom left; Quad's arrays and the coordinate
    // tables in writeVertices rely on this order.
    const QuadPoint local[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
    // A near-zero angle skips the sine and cosine, so unrotated corners are plain sums of position
    // and offset.
    if (std::fabs(angle) < kNoRotationAngle) {
        for (int i = 0; i < 4; ++i) out[i] = QuadPoint{x + local[i].x, y + local[i].y};
        return;
    }
    // The angle is in radians and turns about (x, y). A quarter turn (pi / 2) takes the local
    // point (10, 0) to about (x, y - 10), so positive angles lead towards smaller y.
    const float c = std::cos(angle), s = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        const float pc = local[i].x * c, ps = local[i].y * s, qs = local[i].x * s, qc = local[i].y * c;
        out[i] = QuadPoint{x + pc + ps, y - qs + qc};
    }
}

void oneColour(Quad& quad, uint32_t colour) { std::fill(quad.colours, quad.colours + 4, colour); }

// Has to run after the colours are filled in, since a later fill would wipe out the id bits.
void markCorners(Quad& quad) {
    if (!encodeCornerIds) return;
    for (int i = 0; i < 4; ++i) quad.colours[i] = applyCornerId(quad.colours[i], Corner(i));
}

// Writes six vertices at v, which must have room for them. The depth is read once, so the whole
// quad lies at one depth.
void writeVertices(TexturedVertex* v, const Quad& quad, const Corner (&order)[6]) {
    const float z = getDrawDepth();
    const QuadTexCoords& t = quad.coords;
    // Spreads the two u and two v limits over the four corners, so one corner index picks
    // position, colour and texture coordinates alike.
    const float us[4] = {t.uLeft, t.uRight, t.uRight, t.uLeft};
    const float vs[4] = {t.vTop, t.vTop, t.vBottom, t.vBottom};
    for (int i = 0; i < 6; ++i) {
        const int c = int(order[i]);
        v[i] = TexturedVertex{quad.corners[c].x, quad.corners[c].y, z, quad.colours[c], us[c], vs[c]};
    }
}

void emitQuad(const DeviceTexture* texture, const Quad& quad, const Corner (&order)[6]) {
    // The batch may return null; the quad is then dropped silently and the calling draw function
    // still reports true.
    auto* v = static_cast<TexturedVertex*>(allocBatchVertices(PrimitiveKind::TriangleList, texture, 24, 6));
    if (v) writeVertices(v, quad, order);
}

// The whole image of a slot: 0 to texel size x image size.
QuadTexCoords wholeImage(const TextureTableEntry& slot) {
    // An image can be smaller than its texture: 100 pixels wide with a texel width of 1/128 ends
    // at u = 0.78125, not at 1.
    return QuadTexCoords{0.0f, 0.0f, slot.texelWidth * float(slot.imageWidth), slot.texelHeight * float(slot.imageHeight)};
}

// The entry's page rectangle in texture coordinates.
QuadTexCoords pageRectangle(const TexturePageEntry& e, const TextureTableEntry& slot) {
    return QuadTexCoords{float(e.sourceX()) * slot.texelWidth, float(e.sourceY()) * slot.texelHeight,
                         float(e.sourceX() + e.sourceWidth()) * slot.texelWidth,
                         float(e.sourceY() + e.sourceHeight()) * slot.texelHeight};
}

// Changes the entry itself, so the size of 1 stays for later draws of the same entry.
void fixEmptyTarget(TexturePageEntry& e) {
    if (e.targetWidth() == 0) e.setTargetWidth(1);
    if (e.targetHeight() == 0) e.setTargetHeight(1);
}

// A part of a page entry's full frame clipped to its trimmed area: the moved
// position and the part's rectangle inside the trimmed area.
struct ClippedPart {
    // x and y are already moved to the first visible pixel; innerLeft, innerTop, w and h are in
    // unscaled frame pixels, so callers still multiply the size by the scale.
    float x, y, innerLeft, innerTop, w, h;
};
// False when nothing of the part lies inside the trimmed area.
bool clipToTrim(const TexturePageEntry& e, float left, float top, float w, float h, float x, float y, float xs,
                float ys, float angle, ClippedPart& out) {
    // Works on one axis at a time. With a target X of 4 and width of 20, a part at left 0 and 10
    // wide, scale 2 and no rotation, 4 columns are cut: x moves by 8, w becomes 6 and innerLeft is
    // 0. On false, out is left unwritten.
    const float c = std::cos(angle), s = std::sin(angle);
    const float targetX = float(e.targetX()), targetY = float(e.targetY());
    float innerLeft, innerTop;
    if (targetX > left) {
        const float cut = targetX - left;
        // The position moves along the quad's own axes by whole pixels.
        x += float(truncateToInt32(double(cut * c * xs)));
        // The signs match placeCorners: a step along the local x axis raises x by the cosine and
        // lowers y by the sine.
        y -= float(truncateToInt32(double(cut * s * xs)));
        w -= cut;
        innerLeft = 0.0f;
    } else {
        innerLeft = left - targetX;
    }
    if (targetY > top) {
        const float cut = targetY - top;
        x += float(truncateToInt32(double(cut * s * ys)));
        y += float(truncateToInt32(double(cut * c * ys)));
        h -= cut;
        innerTop = 0.0f;
    } else {
        innerTop = top - targetY;
    }
    // The near edge is already settled, so only the far edge can still stick out. A part starting
    // beyond the trimmed area gets a negative size here and is rejected below.
    if (innerLeft + w > float(e.targetWidth())) w = float(e.targetWidth()) - innerLeft;
    if (innerTop + h > float(e.targetHeight())) h = float(e.targetHeight()) - innerTop;
    // Written so that a NaN size also draws nothing.
    if (!(w > 0.0f) || !(h > 0.0f)) return false;
    out = ClippedPart{x, y, innerLeft, innerTop, w, h};
    return true;
}

// The first tile start of one axis of whole-texture tiling: r = the position
// rounded, moved back by whole tiles to the first tile reaching the area.
double firstTileStart(float position, bool tiled, int32_t tile, float areaStart) {
    // tile must be above zero when tiled is set, since it is used as a divisor. For position 70,
    // tile 32 and area start 100: 70 % 32 is 6, moved back to -26; the gap of 94 skips two tiles
    // to 38, and the loop settles on 70, whose tile ends at 102.
    const int32_t r = roundToNearestInt32(double(position));
    if (!tiled) return double(r);
    // The remainder keeps the sign of r, so a positive one is moved back a tile; the start then
    // lies above -tile and at most at 0.
    double start = double(r % tile);
    if (start > 0) start -= tile;
    // Skip whole tiles at once (the area can start far away), then settle.
    const double gap = double(areaStart) - (start + tile);
    if (gap > 0) start += std::floor(gap / tile) * tile;
    while (double(areaStart) > start + tile) start += tile;
    return start;
}

}  // namespace

// --- whole textures ------------------------------------------------------------------

bool drawTexture(int32_t id, float x, float y) {
    TextureTableEntry* slot = loadedSlot(id);
    if (!slot) return false;
    Quad quad;
    placeCorners(quad.corners, x, y, 0.0f, 0.0f, float(slot->imageWidth), float(slot->imageHeight), 0.0f);
    quad.coords = wholeImage(*slot);
    float scaled = getDrawAlpha() * 255.0f;
    if (scaled > 255.0f) scaled = 255.0f;
    // Truncated rather than rounded: a draw alpha of 0.25 gives 63 here, while roundedAlphaByte
    // gives 64. Negative results become 0.
    const int32_t alpha = std::max(truncateToInt32(double(scaled)), 0);
    oneColour(quad, uint32_t(alpha) << 24 | 0x00FFFFFFu);
    markCorners(quad);
    emitQuad(slot->texture, quad, kOrderA);
    return true;
}

// w and h are the final size on screen, not scales, and the whole image is stretched over them.
// Corner ids are not applied here.
bool drawTextureStretched(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha) {
    TextureTableEntry* slot = loadedSlot(id);
    if (!slot) return false;
    Quad quad;
    placeCorners(quad.corners, x, y, 0.0f, 0.0f, w, h, 0.0f);
    quad.coords = wholeImage(*slot);
    oneColour(quad, packColourWithAlpha(colour, alpha));
    emitQuad(slot->texture, quad, kOrderA);
    return true;
}

bool drawTextureTransformed(int32_t id, float xo, float yo, float x, float y, float xs, float ys, float angle,
                            uint32_t colour, float alpha) {
    TextureTableEntry* slot = loadedSlot(id);
    if (!slot) return false;
    if (slot->imageWidth == 0 || slot->imageHeight == 0) {
        // An image without width or height is turned into an 8 by 8 one in the slot itself, so
        // later draws of this texture see that size too.
        slot->imageWidth = slot->imageHeight = 8;
        slot->texelWidth = slot->texelHeight = kEmptyImageTexelSize;
    }
    // The origin is in image pixels and lands on (x, y), which is also the turning point. With xs
    // 2, xo 16 and an image width of 32, the quad runs from -32 to 32 around x.
    const float l = -xs * xo, t = -ys * yo;
    const float r = xs * float(slot->imageWidth) + l, b = ys * float(slot->imageHeight) + t;
    Quad quad;
    placeCorners(quad.corners, x, y, l, t, r, b, angle);
    quad.coords = wholeImage(*slot);
    oneColour(quad, packColourWithAlpha(colour, alpha));
    emitQuad(slot->texture, quad, kOrderA);
    return true;
}

namespace {

// Shared by the single-colour and four-colour part draws. The part's top left corner sits at (x,
// y) and is the pivot; colours must already be packed, in Quad's corner order.
bool texturePart(int32_t id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                 float angle, const uint32_t colours[4]) {
    TextureTableEntry* slot = loadedSlot(id);
    if (!slot) return false;
    Quad quad;
    placeCorners(quad.corners, x, y, 0.0f, 0.0f, w * xs, h * ys, angle);
    // The part is not limited to the image. With a texel width of 1/128, left 16 and w 32 give u
    // from 0.125 to 0.375.
    quad.coords = QuadTexCoords{left * slot->texelWidth, top * slot->texelHeight, (left + w) * slot->texelWidth,
                                (top + h) * slot->texelHeight};
    std::copy(colours, colours + 4, quad.colours);
    emitQuad(slot->texture, quad, kOrderA);
    return true;
}

}  // namespace

bool drawTexturePart(int32_t id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                     float angle, uint32_t colour, float alpha) {
    const uint32_t c = packColourWithAlpha(colour, alpha);
    const uint32_t colours[4] = {c, c, c, c};
    return texturePart(id, left, top, w, h, x, y, xs, ys, angle, colours);
}

bool drawTextureGeneral(int32_t id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                        float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) {
    // c1 to c4 belong to top left, top right, bottom right and bottom left, and share one alpha.
    const uint32_t colours[4] = {packColourWithAlpha(c1, alpha), packColourWithAlpha(c2, alpha),
                                 packColourWithAlpha(c3, alpha), packColourWithAlpha(c4, alpha)};
    return texturePart(id, left, top, w, h, x, y, xs, ys, angle, colours);
}

bool drawTextureTiled(int32_t id, float xo, float yo, float x, float y, float xs, float ys, bool tileX, bool tileY,
                      float left, float top, float width, float height, uint32_t colour, float alpha) {
    TextureTableEntry* slot = loadedSlot(id);
    if (!slot) return false;
    // The step between tiles is cut to whole pixels while each quad keeps its exact size: a 10
    // pixel image at scale 1.25 steps by 12 but is 12.5 wide, so neighbours overlap by half a
    // pixel.
    const int32_t tileW = truncateToInt32(double(float(slot->imageWidth) * xs));
    const int32_t tileH = truncateToInt32(double(float(slot->imageHeight) * ys));
    // A step of zero would divide by zero in firstTileStart and never advance the loops. Negative
    // scales end here as well.
    if (tileW <= 0 || tileH <= 0) return false;
    // f and g are the left and right edges relative to a tile's start, fy and i the top and bottom
    // ones, with the scaled origin taken off.
    const float f = -xs * xo, g = float(slot->imageWidth) * xs + f;
    const float fy = -ys * yo, i = float(slot->imageHeight) * ys + fy;
    const QuadTexCoords whole = wholeImage(*slot);
    const uint32_t c = packColourRounded(colour, alpha);
    const float z = getDrawDepth();
    const double rightEnd = double(left) + double(width), bottomEnd = double(top) + double(height);
    // An area reaching past the 32-bit coordinates (or an infinite one) would
    // never be covered; it draws nothing rather than hang.
    constexpr double kCoordinateLimit = 2147483648.0;
    // Phrased as a negated "inside" test so that NaN counts as beyond.
    auto beyond = [](double a, double b) { return !(std::fabs(a) < kCoordinateLimit && std::fabs(b) < kCoordinateLimit); };
    if ((tileX && beyond(left, rightEnd)) || (tileY && beyond(top, bottomEnd))) return true;
    // Without tiling an axis has the one start; with it, starts run to the area's end.
    const double startX = firstTileStart(x, tileX, tileW, left);
    // An untiled axis runs once, because adding the step makes cx differ from startX. Doubles
    // guarantee that: a float near the coordinate limit could swallow a small step and loop
    // forever.
    for (double cx = startX; tileX ? cx < rightEnd : cx == startX; cx += tileW) {
        const double startY = firstTileStart(y, tileY, tileH, top);
        for (double cy = startY; tileY ? cy < bottomEnd : cy == startY; cy += tileH) {
            auto* v = static_cast<TexturedVertex*>(
                allocBatchVertices(PrimitiveKind::TriangleFan, slot->texture, 24, 4));
            // Tiles written so far stay in the batch; the remaining ones are skipped.
            if (!v) return true;
            const float px = float(cx), py = float(cy);
            v[0] = TexturedVertex{px + f, py + fy, z, c, 0.0f, 0.0f};
            v[1] = TexturedVertex{px + g, py + fy, z, c, whole.uRight, 0.0f};
            v[2] = TexturedVertex{px + g, py + i, z, c, whole.uRight, whole.vBottom};
            v[3] = TexturedVertex{px + f, py + i, z, c, 0.0f, whole.vBottom};
        }
    }
    return true;
}

// --- page entries ----------------------------------------------------------------------

bool drawPageEntryTransformed(TexturePageEntry* entry, float xo, float yo, float x, float y, float xs, float ys,
                              float angle, uint32_t colour, float alpha) {
    TextureTableEntry* slot = entrySlot(entry);
    if (!slot) return false;
    TexturePageEntry& e = *entry;
    // Comes before the edges are computed, so an empty target still covers one frame pixel before
    // scaling.
    fixEmptyTarget(e);
    // The origin counts from the full frame, so the trimmed area's offset is added before scaling.
    // Target X 4, origin 10, scale 2 and target width 20 give edges at -12 and 28.
    const float l = (float(e.targetX()) - xo) * xs, t = (float(e.targetY()) - yo) * ys;
    const float r = xs * float(e.targetWidth()) + l, b = ys * float(e.targetHeight()) + t;
    Quad quad;
    placeCorners(quad.corners, x, y, l, t, r, b, angle);
    quad.coords = pageRectangle(e, *slot);
    oneColour(quad, packColourWithAlpha(colour, alpha));
    markCorners(quad);
    emitQuad(slot->texture, quad, kOrderA);
    return true;
}

bool drawPageEntry(TexturePageEntry* entry, float x, float y) {
    // White with the current draw alpha, at natural size, with the frame's top left corner at (x,
    // y).
    return drawPageEntryTransformed(entry, 0.0f, 0.0f, x, y, 1.0f, 1.0f, 0.0f, 0xFFFFFFu, getDrawAlpha());
}

bool drawPageEntryQuad(TexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                       float y4, uint32_t colour, float alpha) {
    TextureTableEntry* slot = entrySlot(entry);
    if (!slot) return false;
    Quad quad;
    // The points are taken as they are, in the order top left, top right, bottom right, bottom
    // left. The trimmed rectangle fills them fully, without its frame offset.
    quad.corners[0] = QuadPoint{x1, y1};
    quad.corners[1] = QuadPoint{x2, y2};
    quad.corners[2] = QuadPoint{x3, y3};
    quad.corners[3] = QuadPoint{x4, y4};
    quad.coords = pageRectangle(*entry, *slot);
    oneColour(quad, packColourWithAlpha(colour, alpha));
    markCorners(quad);
    emitQuad(slot->texture, quad, kOrderA);
    return true;
}

bool drawPageEntryPart(TexturePageEntry* entry, float left, float top, float w, float h, float x, float y, float xs,
                       float ys, float angle, uint32_t colour, float alpha) {
    TextureTableEntry* slot = entrySlot(entry);
    if (!slot) return false;
    const TexturePageEntry& e = *entry;
    ClippedPart part;
    // A part lying wholly in the trimmed margin is a successful draw of nothing, hence true.
    if (!clipToTrim(e, left, top, w, h, x, y, xs, ys, angle, part)) return true;
    Quad quad;
    // The local rectangle starts at zero because clipToTrim has already moved the position past
    // the cut margin.
    placeCorners(quad.corners, part.x, part.y, 0.0f, 0.0f, part.w * xs, part.h * ys, angle);
    // From frame pixels to page pixels (the trimmed area can be stored scaled).
    const float sx = float(e.sourceWidth()) / float(e.targetWidth());
    // If 20 frame pixels are stored as 10 page pixels, the factor is 0.5 and an inner offset of 4
    // starts 2 pixels into the page rectangle.
    const float sy = float(e.sourceHeight()) / float(e.targetHeight());
    const float u0 = float(e.sourceX()) + part.innerLeft * sx, v0 = float(e.sourceY()) + part.innerTop * sy;
    quad.coords = QuadTexCoords{u0 * slot->texelWidth, v0 * slot->texelHeight, (u0 + part.w * sx) * slot->texelWidth,
                                (v0 + part.h * sy) * slot->texelHeight};
    oneColour(quad, packColourWithAlpha(colour, alpha));
    markCorners(quad);
    emitQuad(slot->texture, quad, kOrderB);
    return true;
}

bool drawPageEntryGeneral(TexturePageEntry* entry, float left, float top, float w, float h, float x, float y,
                          float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          float alpha) {
    TextureTableEntry* slot = entrySlot(entry);
    if (!slot) return false;
    const TexturePageEntry& e = *entry;
    ClippedPart part;
    if (!clipToTrim(e, left, top, w, h, x, y, xs, ys, angle, part)) return true;
    Quad quad;
    placeCorners(quad.corners, part.x, part.y, 0.0f, 0.0f, part.w * xs, part.h * ys, angle);
    const float u0 = float(e.sourceX()) + part.innerLeft, v0 = float(e.sourceY()) + part.innerTop;
    quad.coords = QuadTexCoords{u0 * slot->texelWidth, v0 * slot->texelHeight, (u0 + part.w) * slot->texelWidth,
                                (v0 + part.h) * slot->texelHeight};
    const uint32_t given[4] = {c1, c2, c3, c4};
    // Each corner is packed separately with rounded alpha, then marked, because writeTexturedQuad
    // passes colours on unchanged.
    for (int i = 0; i < 4; ++i) quad.colours[i] = packColourRounded(given[i], alpha);
    markCorners(quad);
    writeTexturedQuad(slot->texture, quad.corners, quad.coords, quad.colours);
    return true;
}

// The four unnamed area values are ignored; tiling covers the visible rectangle of the graphics
// state instead.
bool drawPageEntryTiled(TexturePageEntry* entry, float xo, float yo, float x, float y, float xs, float ys, bool tileX,
                        bool tileY, float, float, float, float, uint32_t colour, float alpha) {
    TextureTableEntry* slot = entrySlot(entry);
    // Written so that a NaN scale also draws nothing.
    if (!slot || !(xs >= kMinTileScale) || !(ys >= kMinTileScale)) return false;
    // With no repeating axis this is an ordinary draw, and only here do the origin arguments take
    // part.
    if (!tileX && !tileY) return drawPageEntryTransformed(entry, xo, yo, x, y, xs, ys, 0.0f, colour, alpha);
    TexturePageEntry& e = *entry;
    // The step is the full frame size, trimmed margins included, so the gaps around the image
    // repeat with it.
    const float tileW = xs * float(e.boundingWidth()), tileH = ys * float(e.boundingHeight());
    // An entry with an empty frame has no tile to repeat.
    if (!(tileW > 0.0f) || !(tileH > 0.0f)) return true;
    const IntRect& visible = graphicsState.visibleRectangle;
    int32_t columns = 1, rows = 1;
    if (tileX) {
        const float visibleWidth = float(visible.right - visible.left);
        // Adding tileW - 1 makes the truncated division count a partly covered tile: 100 visible
        // pixels and tiles of 32 give 131 / 32, so 4, plus kExtraTiles.
        columns = truncateToInt32(double((tileW - 1.0f + visibleWidth) / tileW + float(kExtraTiles)));
        // fmod keeps the sign of its first argument, so taking off one more tile puts the start
        // left of the visible edge either way. With the edge at 0 and tiles of 32, x = 70 starts
        // at -26 and x = -70 at -38.
        x = float(visible.left) + std::fmod(x - float(visible.left), tileW) - tileW;
    }
    if (tileY) {
        const float visibleHeight = float(visible.bottom - visible.top);
        rows = truncateToInt32(double((tileH - 1.0f + visibleHeight) / tileH + float(kExtraTiles)));
        y = float(visible.top) + std::fmod(y - float(visible.top), tileH) - tileH;
    }
    // Also keeps columns from being zero in the division and remainder below.
    if (columns <= 0 || rows <= 0) return true;

    // The trim offset is the same for each tile, so it is added once to the base.
    const float baseX = x + xs * float(e.targetX()), baseY = y + ys * float(e.targetY());
    const float quadW = xs * float(e.targetWidth()), quadH = ys * float(e.targetHeight());
    Quad quad;
    quad.coords = pageRectangle(e, *slot);
    oneColour(quad, packColourWithAlpha(colour, alpha));
    // Texture coordinates and colours are shared by the tiles, so they are prepared once and only
    // the corners change in the loop.
    markCorners(quad);
    // Whole batches of quads, split anywhere (also inside a row) at the batch limit.
    const int64_t total = int64_t(columns) * rows;
    // Rounds down to whole quads, so a batch boundary never splits one.
    const int64_t perBatch = getMaxBatchVertices() / 6;
    int64_t done = 0;
    while (done < total) {
        const int64_t count = std::min(perBatch, total - done);
        auto* v = static_cast<TexturedVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleList, slot->texture, 24, int32_t(count * 6)));
        if (!v) return true;
        for (int64_t k = 0; k < count; ++k, ++done) {
            // done runs on across batches, and column and row are derived from it: with 5 columns,
            // tile 7 is column 2 of row 1. A batch can therefore start in mid-row.
            const float left = baseX + float(done % columns) * tileW;
            const float top = baseY + float(done / columns) * tileH;
            placeCorners(quad.corners, left, top, 0.0f, 0.0f, quadW, quadH, 0.0f);
            writeVertices(v + k * 6, quad, kOrderC);
        }
    }
    return true;
}

// Takes finished corners, coordinates and packed colours, copies them and writes one quad at the
// current draw depth. It adds no corner ids, so a caller that needs them has to mark the colours
// first.
void writeTexturedQuad(const DeviceTexture* texture, const QuadPoint corners[4], const QuadTexCoords& coords,
                       const uint32_t colours[4]) {
    Quad quad;
    std::copy(corners, corners + 4, quad.corners);
    std::copy(colours, colours + 4, quad.colours);
    quad.coords = coords;
    emitQuad(texture, quad, kOrderA);
}
