/*
 * Turns the precomputed triangle lists of a vector sprite frame into batch vertices, with optional
 * fringe triangles that soften the edges and stencil counting that clips shapes to masks.
 * drawVectorFrame builds the placement matrix and colour sets once, then walks the frame's
 * references in order and passes each to drawShapeRef. That transforms the points into shared
 * scratch buffers, picks a paint for each fill or line, and has emit copy the result into the
 * batch before the next list overwrites the buffers. Sampler addressing and stencil states change
 * along the way, and drawVectorFrame puts them back at the end. Tiled drawing repeats
 * drawVectorFrame, and the install function connects both to the sprite hooks.
 */
#include "graphics/draw2d/vector_sprite_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "data/background.h"
#include "data/sprite_table.h"
#include "data/vector_sprite.h"
#include "graphics/device/render_device.h"
#include "graphics/device/render_state.h"
#include "graphics/device/vertex_batch.h"
#include "graphics/device/vertex_layouts.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/shaders/device_shader.h"
#include "graphics/textures/texture_table.h"

namespace {

constexpr uint32_t kCompareAlways = 8, kCompareEqual = 3;
constexpr uint32_t kStencilIncrement = 7, kStencilDecrement = 8, kStencilKeep = 1;
constexpr uint32_t kAddressWrap = 0, kAddressClamp = 1;

// Transformed fill vertices, fill fringe outer points, line vertices, line fringe outer points.
struct Scratch {
    std::vector<VectorPoint> fill, fillOuter, line, lineOuter;
    Scratch() {
        // Sized once to the full limit, so transformPoints can write by index without growing the
        // vectors.
        for (auto* v : {&fill, &fillOuter, &line, &lineOuter}) v->resize(kVectorScratchPoints);
    }
};
Scratch& scratch() {
    // Built on first use and shared by every call, so the contents last only until the next list
    // is transformed.
    static Scratch s;
    return s;
}

// Points are row vectors with z taken as 0: elements 12 and 13 hold the translation and no
// perspective divide is done. With a pure translation of 5 in x, the point (2, 3) becomes (7, 3).
VectorPoint applyMatrix(const Matrix4& m, VectorPoint p) {
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[12], m.m[1] * p.x + m.m[5] * p.y + m.m[13]};
}

Matrix4 toMatrix4(const VectorMatrix& v) {
    Matrix4 out;
    std::copy(std::begin(v.m), std::end(v.m), out.m);
    return out;
}

// Takes a wide signed value so that sums outside a byte saturate instead of wrapping: 300 gives
// 255 and -20 gives 0.
uint8_t clampByte(int64_t v) { return uint8_t(std::clamp<int64_t>(v, 0, 255)); }

// Channel 0 lands in the lowest byte and channel 3, the alpha, in the highest. Colour sets,
// multipliers and addends must use the same blue, green, red, alpha order.
uint32_t packBgra(const int64_t channel[4]) {
    return uint32_t(clampByte(channel[0])) | uint32_t(clampByte(channel[1])) << 8 |
           uint32_t(clampByte(channel[2])) << 16 | uint32_t(clampByte(channel[3])) << 24;
}

// Solid colour c through a colour set and the reference's transform.
uint32_t solidColour(uint32_t c, const uint8_t* set, const int32_t* multiply, const int32_t* add) {
    int64_t out[4];
    for (int k = 0; k < 4; ++k) {
        const int64_t channel = (c >> (8 * k)) & 0xFF;
        // Each shift divides by 256, so a multiplier of 256 leaves the channel as it is, while a
        // set value of 255 loses slightly. Channel 200 with set 255, multiplier 256 and addend 0
        // gives 51000 >> 8 = 199, then 199 again. The addend comes last and may push the sum out
        // of range, which packBgra clamps.
        out[k] = ((((channel * set[k]) >> 8) * multiply[k]) >> 8) + add[k];
    }
    return packBgra(out);
}

// A texture fill's vertex colour: the colour set through the transform.
uint32_t textureColour(const uint8_t* set, const int32_t* multiply, const int32_t* add) {
    int64_t out[4];
    // The wide type keeps the product from overflowing. Set 255, multiplier 128 and addend 10 give
    // 127 + 10 = 137.
    for (int k = 0; k < 4; ++k) out[k] = int64_t(set[k]) * multiply[k] / 256 + add[k];
    return packBgra(out);
}

// The fringe width in shape units: A over the screen pixels one unit covers.
float fringeWidth(const Matrix4& m) {
    Matrix4 world, view, projection;
    getTransform(int32_t(TransformKind::World), world);
    getTransform(int32_t(TransformKind::View), view);
    getTransform(int32_t(TransformKind::Projection), projection);
    // With row vectors the leftmost matrix acts first: shape placement, then world, view and
    // projection.
    const Matrix4 all = multiplyMatrix4(multiplyMatrix4(multiplyMatrix4(m, world), view), projection);
    const float depth = getDrawDepth();
    const float vw = float(renderDevice.viewport.width), vh = float(renderDevice.viewport.height);
    auto project = [&](float x, float y, float& sx, float& sy) {
        const float* a = all.m;
        const float cx = a[0] * x + a[4] * y + a[8] * depth + a[12];
        const float cy = a[1] * x + a[5] * y + a[9] * depth + a[13];
        float w = a[3] * x + a[7] * y + a[11] * depth + a[15];
        // Avoids a division by zero for points that project to w = 0.
        if (w == 0) w = 1;
        // Clip space spans two units across the viewport, so multiplying by the full width gives
        // twice the pixel distance. The viewport offset is left out because only differences
        // between projected points are used.
        sx = cx / w * vw;
        sy = cy / w * vh;
    };
    float x0, y0, x1, y1, x2, y2;
    project(0, 0, x0, y0);
    project(1, 0, x1, y1);
    project(0, 1, x2, y2);
    const float lx = std::hypot(x1 - x0, y1 - y0), ly = std::hypot(x2 - x0, y2 - y0);
    // Takes the longer of the two projected unit axes, and the halving undoes the doubled scale
    // from project.
    const float half = std::max(lx, ly) / 2;
    const float a = graphicsState.vectorAntiAliasWidth;
    // If one shape unit covers 4 pixels and the setting is 1, the fringe is 0.25 units wide, which
    // is one pixel on screen. A collapsed or non-finite projection falls back to the plain setting
    // rather than dividing by it.
    return half > 0 && std::isfinite(half) ? a / half : a;
}

// How one fill's vertices are written.
struct Paint {
    // The inner colour goes to the shape's own points, the outer one to the far side of the
    // fringe; interpolation between them makes the soft edge.
    uint32_t inner = 0, outer = 0;
    const DeviceTexture* texture = nullptr;
    bool textured = false;
    // Texture coordinates of a point in shape units (gradient and bitmap fills).
    bool mapped = false;
    Matrix4 uv;
    float uScale = 1, vScale = 1;
    // Expects the point before placement, in shape units, so a fill stays fixed to its shape
    // however the sprite is moved or scaled.
    void coordinates(VectorPoint p, float& u, float& v) const {
        if (!mapped) {
            u = v = 0;
            return;
        }
        const VectorPoint q = applyMatrix(uv, p);
        u = q.x * uScale;
        v = q.y * vScale;
    }
};

// Transforms a list's points (at most the scratch size) and their fringe outer points.
int32_t transformPoints(const std::vector<VectorPoint>& points, const std::vector<VectorPoint>& offsets,
                        const Matrix4& m, float s, bool antialias, std::vector<VectorPoint>& out,
                        std::vector<VectorPoint>& outer) {
    // Points past the scratch size are dropped here; emit then skips whatever refers to them,
    // using the returned count.
    const int32_t n = std::min<int32_t>(int32_t(points.size()), kVectorScratchPoints);
    for (int32_t i = 0; i < n; ++i) out[size_t(i)] = applyMatrix(m, points[size_t(i)]);
    if (antialias)
        for (int32_t i = 0; i < n; ++i) {
            // A point without a stored offset gets a zero one, so its outer point coincides with
            // it and the fringe has no width there.
            VectorPoint o = size_t(i) < offsets.size() ? offsets[size_t(i)] : VectorPoint{};
            const float u = s * o.x, v = s * o.y;
            // The offset is a direction, so only the linear part of the matrix applies to it. The
            // result equals transforming the point already moved by s times its offset.
            outer[size_t(i)] = {out[size_t(i)].x + m.m[0] * u + m.m[4] * v, out[size_t(i)].y + m.m[1] * u + m.m[5] * v};
        }
    return n;
}

// Writes the fringe blocks and triangles of one list; the triangles written.
int32_t emit(const Paint& paint, const std::vector<VectorPoint>& points, const std::vector<VectorPoint>& offsets,
             const std::vector<uint16_t>& triangles, const std::vector<uint16_t>& edges, float s, bool antialias,
             const std::vector<VectorPoint>& out, const std::vector<VectorPoint>& outer, int32_t transformed) {
    const float z = getDrawDepth();
    struct Corner {
        uint16_t index;
        bool isOuter;
    };
    // Corners are collected first because the batch needs the exact vertex count when space is
    // allocated, and skipped edges or triangles make that count unknown beforehand.
    std::vector<Corner> corners;
    if (antialias)
        for (size_t e = 0; e + 1 < edges.size(); e += 2) {
            // Edges are stored as index pairs; a leftover single index is ignored by the loop
            // bound.
            const uint16_t i = edges[e], j = edges[e + 1];
            if (i >= transformed || j >= transformed) continue;
            // Two triangles fill the strip between edge i-j and its outward copy: i, j, outer i
            // and then outer i, j, outer j.
            corners.insert(corners.end(), {{i, false}, {j, false}, {i, true}, {i, true}, {j, false}, {j, true}});
        }
    const size_t fringeCorners = corners.size();
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        // A triangle with even one untransformed index is dropped whole, since the scratch entry
        // would hold a stale point from an earlier list.
        if (triangles[t] >= transformed || triangles[t + 1] >= transformed || triangles[t + 2] >= transformed) continue;
        for (int k = 0; k < 3; ++k) corners.push_back({triangles[t + size_t(k)], false});
    }
    if (corners.empty()) return 0;
    const auto count = int32_t(corners.size());
    // Gives the untransformed position of a corner, fringe offset included, so that texture
    // coordinates carry on into the fringe instead of repeating the edge's value.
    auto shapePoint = [&](const Corner& c) {
        VectorPoint p = points[c.index];
        if (c.isOuter && c.index < offsets.size()) {
            p.x += s * offsets[c.index].x;
            p.y += s * offsets[c.index].y;
        }
        return p;
    };
    if (paint.textured) {
        auto* v = static_cast<TexturedVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleList, paint.texture, int32_t(sizeof(TexturedVertex)), count));
        if (!v) return 0;
        for (int32_t k = 0; k < count; ++k) {
            const Corner& c = corners[size_t(k)];
            const VectorPoint p = c.isOuter ? outer[c.index] : out[c.index];
            float u, w;
            paint.coordinates(shapePoint(c), u, w);
            v[k] = {p.x, p.y, z, c.isOuter ? paint.outer : paint.inner, u, w};
        }
    } else {
        auto* v = static_cast<ColourVertex*>(
            allocBatchVertices(PrimitiveKind::TriangleList, nullptr, int32_t(sizeof(ColourVertex)), count));
        if (!v) return 0;
        for (int32_t k = 0; k < count; ++k) {
            const Corner& c = corners[size_t(k)];
            const VectorPoint p = c.isOuter ? outer[c.index] : out[c.index];
            v[k] = {p.x, p.y, z, c.isOuter ? paint.outer : paint.inner};
        }
    }
    // Each fringe edge adds six corners and each triangle three. Four edges and two triangles make
    // 24 + 6 = 30 vertices and return 8 + 2 = 10.
    return int32_t(fringeCorners / 3) + int32_t((corners.size() - fringeCorners) / 3);
}

// A solid colour's paint: the white texture while a shader is active.
Paint solidPaint(uint32_t colour, const VectorShapeRef& ref, const uint8_t* set1, const uint8_t* set2) {
    Paint paint;
    paint.inner = solidColour(colour, set1, ref.multiply, ref.add);
    // The outer colour has its own set and addend. With a set alpha of 0, as drawVectorFrame
    // supplies, the outer alpha is just the fringe addend's, clamped.
    paint.outer = solidColour(colour, set2, ref.multiply, ref.fringeAdd);
    if (activeShader && graphicsState.whiteDeviceTexture) {
        paint.textured = true;
        paint.texture = graphicsState.whiteDeviceTexture;
    }
    return paint;
}

// Changes sampler 0 and does not restore it; drawVectorFrame saves both modes before drawing and
// sets them back afterwards.
void setAddress(uint32_t mode) {
    renderStateCache.setSamplerState(0, kSamplerAddressU, mode);
    renderStateCache.setSamplerState(0, kSamplerAddressV, mode);
}

// The paint of a fill style; false when it draws nothing.
bool fillPaint(const Sprite& sprite, const VectorFillStyle* fill, const VectorShapeRef& ref, const Matrix4& gradientBase,
               const uint8_t* set1, const uint8_t* set2, Paint& paint) {
    if (!fill) return false;
    if (fill->type == kVectorFillSolid) {
        paint = solidPaint(fill->colour, ref, set1, set2);
        return true;
    }
    paint.inner = textureColour(set1, ref.multiply, ref.add);
    paint.outer = textureColour(set2, ref.multiply, ref.fringeAdd);
    paint.textured = true;
    paint.mapped = true;
    if (fill->type == kVectorFillGradient) {
        if (!fill->texture) return false;
        paint.texture = fill->texture;
        // A shape point goes through the fill's matrix first and then through the gradient base,
        // which yields texture coordinates directly, so the scales stay 1.
        paint.uv = multiplyMatrix4(toMatrix4(fill->matrix), gradientBase);
        setAddress(kAddressClamp);
        return true;
    }
    // Every type other than solid and gradient is handled as a bitmap, whose index refers to the
    // sprite's own item table.
    if (fill->bitmapIndex < 0 || fill->bitmapIndex >= sprite.shapeItemCount) return false;
    const VectorItem* item = sprite.shapeItems[fill->bitmapIndex];
    // The kind must be checked before the cast, because the table mixes shapes and bitmaps.
    if (!item || item->kind != kVectorItemBitmap) return false;
    const auto* bitmap = static_cast<const VectorBitmapItem*>(item);
    if (!bitmap->texture || bitmap->width <= 0 || bitmap->height <= 0) return false;
    paint.texture = bitmap->texture;
    paint.uv = toMatrix4(fill->matrix);
    // Texels over the texture's own size, which may be padded past the image's.
    paint.uScale = getTextureUvWidth(bitmap->textureSlot) / float(bitmap->width);
    // For an image 100 texels high whose used part ends at v = 0.78125, the factor is 0.0078125,
    // so texel row 50 maps to 0.390625. The size check above keeps the divisor positive.
    paint.vScale = getTextureUvHeight(bitmap->textureSlot) / float(bitmap->height);
    setAddress(fill->flags == 0 || fill->flags == 2 ? kAddressWrap : kAddressClamp);
    return true;
}

Matrix4 translation(float x, float y) {
    Matrix4 m;
    buildTranslation(m, x, y, 0);
    return m;
}
Matrix4 scaling(float x, float y) {
    Matrix4 m;
    buildScaling(m, x, y, 1);
    return m;
}

}  // namespace

// Returns the number of triangles written, or 0 when the reference does not lead to a shape. It
// leaves stencil state alone, so the caller decides whether the triangles are visible or only
// count in the stencil.
int32_t drawShapeRef(const Sprite& sprite, const VectorShapeRef& ref, const Matrix4& w, const Matrix4& gradientBase,
                     const uint8_t* set1, const uint8_t* set2, bool antialias) {
    if (!ref.itemFlag || ref.itemIndex < 0 || ref.itemIndex >= sprite.shapeItemCount) return 0;
    const VectorItem* item = sprite.shapeItems[ref.itemIndex];
    if (!item || item->kind != kVectorItemShape) return 0;
    const auto& shape = *static_cast<const VectorShapeItem*>(item);
    // The reference's own matrix places the shape within the frame before w places the frame on
    // screen.
    const Matrix4 m = multiplyMatrix4(toMatrix4(ref.matrix), w);
    const float s = antialias ? fringeWidth(m) : 0;
    Scratch& buffers = scratch();
    int32_t written = 0;
    for (const VectorSubShape& sub : shape.subShapes)
        for (const VectorTriangleList& list : sub.lists) {
            // A list can carry a fill, a line or both; an index out of range means that part is
            // absent. The fill is emitted first, so the line lies over it.
            if (list.fillIndex >= 0 && list.fillIndex < int32_t(sub.fills.size()) && !list.triangles.empty()) {
                const int32_t n = transformPoints(list.vertices, list.fringeOffsets, m, s, antialias, buffers.fill,
                                                  buffers.fillOuter);
                Paint paint;
                if (fillPaint(sprite, sub.fills[size_t(list.fillIndex)].get(), ref, gradientBase, set1, set2, paint))
                    written += emit(paint, list.vertices, list.fringeOffsets, list.triangles, list.fringeEdges, s,
                                    antialias, buffers.fill, buffers.fillOuter, n);
            }
            if (list.lineIndex >= 0 && list.lineIndex < int32_t(sub.lineColours.size()) &&
                !list.lineTriangles.empty()) {
                const int32_t n = transformPoints(list.lineVertices, list.lineFringeOffsets, m, s, antialias,
                                                  buffers.line, buffers.lineOuter);
                const Paint paint = solidPaint(sub.lineColours[size_t(list.lineIndex)], ref, set1, set2);
                written += emit(paint, list.lineVertices, list.lineFringeOffsets, list.lineTriangles,
                                list.lineFringeEdges, s, antialias, buffers.line, buffers.lineOuter, n);
            }
        }
    return written;
}

void Sprite::drawVectorFrame(int32_t n, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                             int32_t colour, float alpha) const {
    if (!shapeItems || shapeItemCount <= 0 || !vectorFrames || vectorFrames->frames.empty()) return;
    RenderStateCache& states = renderStateCache;
    // The states changed below are read up front so that later drawing finds them as they were.
    const uint32_t keptU = states.getSamplerState(0, kSamplerAddressU), keptV = states.getSamplerState(0, kSamplerAddressV);
    const uint32_t keptRef = states.getRenderState(kRenderStateStencilReference),
                   keptStencil = states.getRenderState(kRenderStateStencilTest),
                   keptFunc = states.getRenderState(kRenderStateStencilFunction),
                   keptPass = states.getRenderState(kRenderStateStencilPass),
                   keptMask = states.getRenderState(kRenderStateColourWriteMask),
                   keptDepthWrite = states.getRenderState(kRenderStateDepthWrite);
    const auto count = int32_t(vectorFrames->frames.size());
    int32_t f = n % count;
    // The remainder keeps the sign of n, so negative frames need a lift: with 5 frames, n = -1
    // gives -1 and then 4.
    if (f < 0) f += count;
    const VectorFrame& frame = vectorFrames->frames[size_t(f)];

    // Angles turn the way bitmap sprites turn: degrees, counter-clockwise on screen.
    const float radians = float(double(angle) * std::numbers::pi / 180.0);
    // The origin is in pixels while points are in shape units, so it is divided by kVectorScale
    // before the scaling multiplies it back. A point p ends up at (p * kVectorScale - xo) *
    // xscale, then is rotated about the origin and moved to x, y.
    Matrix4 w = multiplyMatrix4(translation(-xo / kVectorScale, -yo / kVectorScale),
                                scaling(kVectorScale * xscale, kVectorScale * yscale));
    w = multiplyMatrix4(multiplyMatrix4(w, buildRotationZ(-radians)), translation(x, y));
    // Gradient space is centred on zero, and the shift by 0.5 puts that centre in the middle of
    // the texture.
    const Matrix4 u = multiplyMatrix4(scaling(kGradientScale, kGradientScale), translation(0.5f, 0.5f));

    const uint32_t packed = packColourWithAlpha(uint32_t(colour), alpha);
    const uint8_t set1[4] = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24)};
    // Swaps red and blue from the engine's order into the channel order of the sets and forces
    // alpha to 0, so the fringe fades out. Pure red, 0x0000FF, becomes 0, 0, 255, 0.
    const uint8_t set2[4] = {uint8_t(uint32_t(colour) >> 16), uint8_t(uint32_t(colour) >> 8), uint8_t(colour), 0};
    const bool antialiasOn = graphicsState.vectorAntiAlias;

    // Draws into the stencil only: the test always passes, the count changes by the given
    // operation, and colour and depth stay untouched.
    auto hideWrites = [&](uint32_t pass) {
        states.setRenderState(kRenderStateStencilFunction, kCompareAlways);
        states.setRenderState(kRenderStateStencilPass, pass);
        states.setRenderState(kRenderStateColourWriteMask, 0);
        states.setRenderState(kRenderStateDepthWrite, 0);
    };
    // Turns visible drawing back on, limited to pixels whose stencil count equals the reference,
    // the number of masks in force. This relies on the stencil being 0 under the sprite at the
    // start.
    auto testAgainst = [&](uint32_t reference) {
        states.setRenderState(kRenderStateStencilReference, reference);
        states.setRenderState(kRenderStateStencilFunction, kCompareEqual);
        states.setRenderState(kRenderStateStencilPass, kStencilKeep);
        states.setRenderState(kRenderStateColourWriteMask, keptMask);
        states.setRenderState(kRenderStateDepthWrite, keptDepthWrite);
    };

    // Masks still in force, in the order they were met. The pointers stay valid because the
    // frame's list is not changed during drawing.
    std::vector<const VectorShapeRef*> masks;
    masks.reserve(frame.refs.size());
    bool allowed = true;
    for (const VectorShapeRef& ref : frame.refs) {
        for (size_t k = 0; k < masks.size();) {
            // A mask applies to references up to and including its clip depth and is retired by
            // the first deeper one.
            if (masks[k]->clipDepth >= ref.depth) {
                ++k;
                continue;
            }
            hideWrites(kStencilDecrement);
            // Drawing the same mask again with decrement cancels its earlier increment. Both
            // passes must go without fringe, or they would cover different pixels and leave counts
            // behind.
            drawShapeRef(*this, *masks[k], w, u, set1, set2, false);
            // The retiring mask is still in the list here, hence the minus one.
            testAgainst(uint32_t(masks.size()) - 1);
            // k is not advanced, because the erase moves the next mask into this position.
            masks.erase(masks.begin() + long(k));
            allowed = true;
        }
        const bool isMask = ref.clipDepth >= 1;
        if (isMask) {
            masks.push_back(&ref);
            states.setRenderState(kRenderStateStencilTest, 1);
            hideWrites(kStencilIncrement);
            // Turns the fringe off for the mask's own pass, to match the later decrement.
            allowed = false;
        } else if (masks.empty()) {
            states.setRenderState(kRenderStateStencilTest, 0);
            allowed = true;
        }
        drawShapeRef(*this, ref, w, u, set1, set2, allowed && antialiasOn);
        if (isMask) {
            // The new mask is already in the list, so the first one gives reference 1 and a nested
            // one 2.
            testAgainst(uint32_t(masks.size()));
            allowed = true;
        }
    }
    // Masks that no deeper reference retired are undone here, which returns their stencil counts
    // to the starting values for the next sprite. The stencil test is still on whenever any
    // remain.
    for (const VectorShapeRef* mask : masks) {
        hideWrites(kStencilDecrement);
        drawShapeRef(*this, *mask, w, u, set1, set2, false);
    }
    states.setSamplerState(0, kSamplerAddressU, keptU);
    states.setSamplerState(0, kSamplerAddressV, keptV);
    states.setRenderState(kRenderStateStencilReference, keptRef);
    states.setRenderState(kRenderStateStencilTest, keptStencil);
    states.setRenderState(kRenderStateStencilFunction, keptFunc);
    states.setRenderState(kRenderStateStencilPass, keptPass);
    states.setRenderState(kRenderStateColourWriteMask, keptMask);
    states.setRenderState(kRenderStateDepthWrite, keptDepthWrite);
}

void Sprite::drawVectorTiled(int32_t n, float x, float y, float xscale, float yscale, bool tileHorizontally,
                             bool tileVertically, float left, float top, float width, float height, int32_t colour,
                             float alpha) const {
    // A zero scale would give empty tiles and a division by zero in the tile counts.
    if (xscale == 0 || yscale == 0) return;
    const float tw = std::fabs(xscale) * float(this->width), th = std::fabs(yscale) * float(this->height);
    // Written as a negation so that a NaN size is rejected too.
    if (!(tw > 0) || !(th > 0)) return;
    float ox = float(xOrigin) * xscale, oy = float(yOrigin) * yscale;
    // ox is the distance from a tile's left edge to its origin. Under a negative scale the tile is
    // mirrored: with width 64, origin 10 and scale -1 it reaches 54 to the left of the origin, and
    // -10 + 64 gives that 54.
    if (ox < 0) ox += tw;
    if (oy < 0) oy += th;
    if (!tileHorizontally) left = 0;
    if (!tileVertically) top = 0;
    float sx = wrapOffset(x - left - ox, tw);
    // Moves a positive start back one tile so that no gap opens at the left edge: 10 with 64-wide
    // tiles becomes -54.
    if (sx > 0) sx -= tw;
    float sy = wrapOffset(y - top - oy, th);
    // The vertical start is moved back only when it exceeds kVectorTileThreshold, not merely 0 as
    // in the horizontal case.
    if (sy > kVectorTileThreshold) sy -= th;
    // The extra column makes up for the first one starting before the edge. For a width of 200 and
    // 64-wide tiles that is 4 + 1 = 5, which from -54 reaches 266.
    const int32_t columns = tileHorizontally ? int32_t(std::ceil(width / tw)) + 1 : 1;
    const int32_t rows = tileVertically ? int32_t(std::ceil(height / th)) + 1 : 1;
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < columns; ++column)
            drawVectorFrame(n, float(xOrigin), float(yOrigin), ox + left + sx + float(column) * tw,
                            oy + top + sy + float(row) * th, xscale, yscale, 0, colour, alpha);
}

// Sprite drawing reaches the vector code only through these two hooks, so this has to run before
// vector sprites are drawn through them. The lambdas capture nothing and just forward to the
// sprite's methods.
void installVectorSpriteDrawing() {
    spriteDrawHooks.drawVectorFrame = [](const Sprite& sprite, int32_t frame, float xo, float yo, float x, float y,
                                         float xs, float ys, float angle, int32_t colour, float alpha) {
        sprite.drawVectorFrame(frame, xo, yo, x, y, xs, ys, angle, colour, alpha);
    };
    spriteDrawHooks.drawVectorTiled = [](const Sprite& sprite, int32_t frame, float x, float y, float xs, float ys,
                                         bool tileX, bool tileY, float left, float top, float width, float height,
                                         int32_t colour, float alpha) {
        sprite.drawVectorTiled(frame, x, y, xs, ys, tileX, tileY, left, top, width, height, colour, alpha);
    };
}
