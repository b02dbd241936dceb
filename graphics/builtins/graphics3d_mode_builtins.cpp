/*
 * Unpacks script arguments and hands them to the 3D drawing layer, keeping almost no state of its
 * own. Each function reads its arguments by fixed position through the small readers at the top,
 * then makes one or two calls into the mode, projection, shape, light or render-state code.
 * Primitives are built over several script calls: one of the open functions starts a primitive,
 * the vertex functions add to it and the close function ends it. The shape functions need no such
 * sequence, as each passes a whole shape at once.
 */
#include "graphics/builtins/graphics3d_mode_builtins.h"

#include <array>
#include <cmath>

#include "graphics/builtins/draw_builtins.h"
#include "graphics/device/render_state.h"
#include "graphics/draw3d/draw_depth.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/models_3d.h"
#include "graphics/draw3d/primitives_3d.h"
#include "graphics/draw3d/shapes_3d.h"
#include "graphics/draw3d/world_transforms.h"
#include "vm/argument_readers.h"

namespace {

// Arguments are read left to right, so the first bad one is the one reported.
template <int32_t N>
std::array<float, N> floats(const Call& call, int32_t first = 0) {
    // The loop fixes the reading order, which several reads inside one function call would not, as
    // C++ leaves the order of call arguments open. As an example of the offset, floats<2>(call, 7)
    // reads arguments 7 and 8.
    std::array<float, N> out{};
    for (int32_t k = 0; k < N; ++k) out[size_t(k)] = getArgFloat(call.args, first + k);
    return out;
}
// The signed integer keeps its bits in the cast, so -1 becomes 0xFFFFFFFF.
uint32_t colour(const Call& call, int32_t i) { return uint32_t(getArgInt32(call.args, i)); }
double alpha(const Call& call, int32_t i) { return getArgFloat(call.args, i); }
// A handle that names no texture draws untextured.
TextureHandle texture(const Call& call, int32_t i) { return getArgTexture(call.args, i, kNoTextureHandle); }

// Corners (x1, y1, z1, x2, y2, z2), texture, hrepeat, vrepeat from argument 0.
struct ShapeArguments {
    std::array<float, 6> c;
    TextureHandle texture;
    std::array<float, 2> repeat;
};
// A braced list is evaluated left to right, so arguments 0 to 8 are read in order. Whatever a
// shape needs beyond these starts at argument 9.
ShapeArguments shapeArguments(const Call& call) { return {floats<6>(call), texture(call, 6), floats<2>(call, 7)}; }

}  // namespace

// Entering and leaving are the only functions here that write call.result; the rest leave it as
// they found it.
void graphics3dEnter(Call& call) {
    setMode3D(true);
    setRealResult(call.result, 1);
}
void graphics3dLeave(Call& call) {
    setMode3D(false);
    setRealResult(call.result, 1);
}
void graphics3dSetPerspective(Call& call) { setPerspectiveProjection(getArgBool(call.args, 0)); }
void graphics3dSetDepthTest(Call& call) { setDepthTest(getArgBool(call.args, 0)); }
void graphics3dSetDepth(Call& call) { setDrawDepth(getArgFloat(call.args, 0)); }
void graphics3dSetSmoothShading(Call& call) { setSmoothShading(getArgBool(call.args, 0)); }

// The colour arrives as a real and is rounded to the nearest integer.
void graphics3dSetFog(Call& call) {
    const bool on = getArgBool(call.args, 0);
    // Rounding comes before the narrowing to an integer, so 254.6 gives 255 and not 254. In the
    // default rounding mode a tie goes to the even neighbour, so 2.5 gives 2.
    const uint32_t fogColour = uint32_t(saturatingInt32(std::nearbyint(getArgDouble(call.args, 1))));
    const int32_t start = getArgInt32(call.args, 2);
    const int32_t end = getArgInt32(call.args, 3);
    setFog(on, fogColour, start, end);
}

void graphics3dSetBackfaceCulling(Call& call) { setCulling(getArgBool(call.args, 0)); }
void graphics3dSetDepthWrite(Call& call) { setDepthWrite(getArgBool(call.args, 0)); }

void graphics3dPrimitiveOpen(Call& call) { beginPrimitive3D(getArgInt32(call.args, 0), kNoTextureHandle); }
void graphics3dPrimitiveOpenTexture(Call& call) {
    // Read into a local first, so that the kind is read before the texture.
    const int32_t kind = getArgInt32(call.args, 0);
    beginPrimitive3D(kind, texture(call, 1));
}
void graphics3dPrimitiveClose(Call&) { endPrimitive3D(); }

void graphics3dVertex(Call& call) {
    const auto p = floats<3>(call);
    addVertex3D(p[0], p[1], p[2]);
}
void graphics3dVertexColour(Call& call) {
    const auto p = floats<3>(call);
    // With the colour in a local, alpha is the only argument still read inside the call; two reads
    // there could run in either order. The other coloured vertex functions follow the same
    // pattern.
    const uint32_t c = colour(call, 3);
    addVertexColour3D(p[0], p[1], p[2], c, alpha(call, 4));
}
void graphics3dVertexTexture(Call& call) {
    const auto p = floats<5>(call);
    addVertexTexture3D(p[0], p[1], p[2], p[3], p[4]);
}
void graphics3dVertexTextureColour(Call& call) {
    const auto p = floats<5>(call);
    const uint32_t c = colour(call, 5);
    addVertexTextureColour3D(p[0], p[1], p[2], p[3], p[4], c, alpha(call, 6));
}
void graphics3dVertexNormal(Call& call) {
    const auto p = floats<6>(call);
    addVertexNormal3D(p[0], p[1], p[2], p[3], p[4], p[5]);
}
void graphics3dVertexNormalColour(Call& call) {
    const auto p = floats<6>(call);
    const uint32_t c = colour(call, 6);
    addVertexNormalColour3D(p[0], p[1], p[2], p[3], p[4], p[5], c, alpha(call, 7));
}
void graphics3dVertexNormalTexture(Call& call) {
    const auto p = floats<8>(call);
    addVertexNormalTexture3D(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}
void graphics3dVertexNormalTextureColour(Call& call) {
    const auto p = floats<8>(call);
    const uint32_t c = colour(call, 8);
    addVertexNormalTextureColour3D(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], c, alpha(call, 9));
}

void graphics3dDrawBox(Call& call) {
    const ShapeArguments a = shapeArguments(call);
    drawBlock3D(a.c[0], a.c[1], a.c[2], a.c[3], a.c[4], a.c[5], a.texture, a.repeat[0], a.repeat[1]);
}
void graphics3dDrawCylinder(Call& call) {
    const ShapeArguments a = shapeArguments(call);
    // Taken before the call so that argument 9 is read ahead of argument 10.
    const bool closed = getArgBool(call.args, 9);
    drawCylinder3D(a.c[0], a.c[1], a.c[2], a.c[3], a.c[4], a.c[5], a.texture, a.repeat[0], a.repeat[1], closed,
                   getArgInt32(call.args, 10));
}
void graphics3dDrawCone(Call& call) {
    const ShapeArguments a = shapeArguments(call);
    const bool closed = getArgBool(call.args, 9);
    drawCone3D(a.c[0], a.c[1], a.c[2], a.c[3], a.c[4], a.c[5], a.texture, a.repeat[0], a.repeat[1], closed,
               getArgInt32(call.args, 10));
}
// There is no closed flag here, so the trailing integer sits at argument 9, not at 10 as for the
// cylinder and cone.
void graphics3dDrawEllipsoid(Call& call) {
    const ShapeArguments a = shapeArguments(call);
    drawEllipsoid3D(a.c[0], a.c[1], a.c[2], a.c[3], a.c[4], a.c[5], a.texture, a.repeat[0], a.repeat[1],
                    getArgInt32(call.args, 9));
}
void graphics3dDrawWall(Call& call) {
    const ShapeArguments a = shapeArguments(call);
    drawWall3D(a.c[0], a.c[1], a.c[2], a.c[3], a.c[4], a.c[5], a.texture, a.repeat[0], a.repeat[1]);
}
void graphics3dDrawFloor(Call& call) {
    const ShapeArguments a = shapeArguments(call);
    drawFloor3D(a.c[0], a.c[1], a.c[2], a.c[3], a.c[4], a.c[5], a.texture, a.repeat[0], a.repeat[1]);
}

void graphics3dLookAt(Call& call) {
    const auto v = floats<9>(call);
    setViewLookAt(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}
void graphics3dLookAtFull(Call& call) {
    const auto v = floats<13>(call);
    setProjectionLookAtPerspective(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]);
}
void graphics3dSetOrthographicView(Call& call) {
    const auto v = floats<5>(call);
    setProjectionOrtho2D(v[0], v[1], v[2], v[3], v[4]);
}
void graphics3dSetPerspectiveView(Call& call) {
    const auto v = floats<5>(call);
    setProjectionPerspective2D(v[0], v[1], v[2], v[3], v[4]);
}

void graphics3dSetLighting(Call& call) {
    const bool on = getArgBool(call.args, 0);
    lightState3D.lighting = on;
    setLighting(on);
}

void graphics3dSetAlphaBlend(Call& call) {
    // This is the entry that graphics3dStateGetBlendEnable reads, so a change made here shows
    // there, as 1 for any nonzero integer.
    renderStateCache.setRenderState(kRenderStateAlphaBlending, uint32_t(getArgInt32(call.args, 0)));
}
