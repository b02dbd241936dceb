/*
 * Unpacks the arguments of script calls and hands them to the world transform, model and light
 * code. The transform and model built-ins are mostly thin: they read numbers in argument order and
 * forward them. The light setters do more: they check the index, write the settings into
 * lightState3D and then pass them to the device. The layer getters answer from that record alone,
 * so a setter that changed the device but not the record would make them report stale settings.
 */
#include "graphics/builtins/graphics3d_world_builtins.h"

#include <array>
#include <cmath>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/builtins/draw_texture_text_builtins.h"
#include "graphics/draw3d/lights.h"
#include "graphics/draw3d/models_3d.h"
#include "graphics/draw3d/world_transforms.h"
#include "io/file_builtins.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

constexpr const char* kBadLightIndex = "A 3D light index must be 0 to 7";
constexpr const char* kWrongLightGetCount = "Reading a 3D light needs exactly one argument, the light";

// Arguments are read left to right, so the first bad one is the one reported.
template <int32_t N>
std::array<float, N> floats(const Call& call, int32_t first) {
    std::array<float, N> out{};
    // The loop fixes the reading order, which C++ leaves open for calls inside one argument list.
    // With N = 3 and first = 1 it reads arguments 1, 2 and 3.
    for (int32_t k = 0; k < N; ++k) out[size_t(k)] = getArgFloat(call.args, first + k);
    return out;
}
int32_t integer(const Call& call, int32_t i) { return getArgInt32(call.args, i); }
void setFlag(Value* result, bool on) { setRealResult(result, on ? 1 : 0); }

// Reads the light index; outside 0..7 as an unsigned value it is reported.
bool lightIndex(const Call& call, int32_t& light) {
    light = getArgInt32(call.args, 0);
    // One compare covers both ends: -1 becomes 4294967295 as unsigned and fails just as 8 does.
    // Callers must stop on false, since light is then no valid index into the arrays of
    // lightState3D.
    if (uint32_t(light) <= 7) return true;
    raiseRuntimeError(kBadLightIndex, false);
    return false;
}

// An engine colour with its alpha byte forced to 255, kept as red, green, blue / 255 and 1.
uint32_t storeLightColour(int32_t light, uint32_t colour) {
    // Red sits in the lowest byte: 0x000080FF becomes 0xFF0080FF and is stored as 1, 128 / 255
    // (about 0.502), 0 and 1. Callers pass the returned value to the device, so both sides get
    // full alpha.
    colour |= 0xFF000000u;
    float* out = lightState3D.colour[light];
    out[0] = float(colour & 0xFF) / 255.0f;
    out[1] = float((colour >> 8) & 0xFF) / 255.0f;
    out[2] = float((colour >> 16) & 0xFF) / 255.0f;
    out[3] = 1.0f;
    return colour;
}

void setFour(float (&out)[4], float a, float b, float c, float d) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

// Truncates rather than rounds, so 0.5 gives 127 and 1 gives 255. The component has to lie in 0 to
// 1, which storeLightColour keeps to.
uint8_t channelByte(float component) { return uint8_t(int32_t(component * 255.0f)); }

}  // namespace

// ---------------------------------------------------------------- world transforms

void graphics3dTransformSetIdentity(Call&) { setWorldIdentity(); }
void graphics3dTransformSetTranslation(Call& call) {
    const auto v = floats<3>(call, 0);
    setWorldTranslation(v[0], v[1], v[2]);
}
void graphics3dTransformSetScaling(Call& call) {
    const auto v = floats<3>(call, 0);
    setWorldScaling(v[0], v[1], v[2]);
}
void graphics3dTransformSetRotationX(Call& call) { setWorldRotationX(getArgFloat(call.args, 0)); }
void graphics3dTransformSetRotationY(Call& call) { setWorldRotationY(getArgFloat(call.args, 0)); }
void graphics3dTransformSetRotationZ(Call& call) { setWorldRotationZ(getArgFloat(call.args, 0)); }
void graphics3dTransformSetRotationAxis(Call& call) {
    const auto v = floats<4>(call, 0);
    setWorldRotationAxis(v[0], v[1], v[2], v[3]);
}
void graphics3dTransformAddTranslation(Call& call) {
    const auto v = floats<3>(call, 0);
    addWorldTranslation(v[0], v[1], v[2]);
}
void graphics3dTransformAddScaling(Call& call) {
    const auto v = floats<3>(call, 0);
    addWorldScaling(v[0], v[1], v[2]);
}
void graphics3dTransformAddRotationX(Call& call) { addWorldRotationX(getArgFloat(call.args, 0)); }
void graphics3dTransformAddRotationY(Call& call) { addWorldRotationY(getArgFloat(call.args, 0)); }
void graphics3dTransformAddRotationZ(Call& call) { addWorldRotationZ(getArgFloat(call.args, 0)); }
void graphics3dTransformAddRotationAxis(Call& call) {
    const auto v = floats<4>(call, 0);
    addWorldRotationAxis(v[0], v[1], v[2], v[3]);
}

void graphics3dTransformStackClear(Call&) { worldTransformStack.clear(); }
// The boolean from the stack becomes the result here and in the four calls below; clearing leaves
// the result as it was.
void graphics3dTransformStackEmpty(Call& call) { setFlag(call.result, worldTransformStack.isEmpty()); }
void graphics3dTransformStackPush(Call& call) { setFlag(call.result, worldTransformStack.push()); }
void graphics3dTransformStackPop(Call& call) { setFlag(call.result, worldTransformStack.pop()); }
void graphics3dTransformStackTop(Call& call) { setFlag(call.result, worldTransformStack.top()); }
void graphics3dTransformStackDrop(Call& call) { setFlag(call.result, worldTransformStack.discard()); }

void graphics3dTransformVertex(Call& call) {
    auto v = floats<3>(call, 0);
    // The point is transformed in place: the elements go in as input and come out as the result,
    // which is why v is not const.
    transformPointByWorld(v[0], v[1], v[2]);
    setResultRealArray(call.result, {v[0], v[1], v[2]});
}

// ---------------------------------------------------------------- models

void graphics3dModelCreate(Call& call) { setRealResult(call.result, createModel()); }
void graphics3dModelDestroy(Call& call) { destroyModel(integer(call, 0)); }
void graphics3dModelClear(Call& call) { clearModel(integer(call, 0)); }

// The save area is looked at first, then the bundle.
void graphics3dModelLoad(Call& call) {
    const int32_t model = integer(call, 0);
    const char* name = getArgString(call.args, 1);
    if (!name) return;
    std::string path;
    // A file in the save area hides a bundled one of the same name. Each check is paired with the
    // resolver of its own area.
    if (saveFileExists(name))
        path = resolveSavePath(name);
    else if (bundleFileExists(name))
        path = resolveBundlePath(name);
    // Empty covers two cases: neither area has the file, or the resolver gave back no path.
    if (path.empty()) {
        debugOutputStream.print("3D model file not found: %s\n", name);
        setRealResult(call.result, 0);
        return;
    }
    // The 1 means that a file was found. It is set before loading, and nothing loadModel does is
    // fed back into it.
    setRealResult(call.result, 1);
    loadModel(model, path);
}

// Written into the save area, its missing directories made; a name the path layer refuses writes nothing.
void graphics3dModelSave(Call& call) {
    const int32_t model = integer(call, 0);
    const char* name = getArgString(call.args, 1);
    if (!name) return;
    const std::string path = resolveSavePath(name);
    // The steps run left to right and stop at the first failure, so directories are made only for
    // an accepted path and the model is written only once they exist. The three failures share one
    // message, and the result is not set.
    if (path.empty() || !createParentDirectories(path) || !saveModel(model, path))
        debugOutputStream.print("3D model file cannot be written: %s\n", name);
}

void graphics3dModelDraw(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<3>(call, 1);
    drawModel(model, p[0], p[1], p[2], getArgTexture(call.args, 4, kNoTextureHandle));
}

void graphics3dModelPrimitiveOpen(Call& call) {
    // Read in a statement of its own so that it comes before argument 1; inside one call the order
    // would be open.
    const int32_t model = integer(call, 0);
    addModelPrimitiveBegin(model, integer(call, 1));
}
void graphics3dModelPrimitiveClose(Call& call) { addModelPrimitiveEnd(integer(call, 0)); }

void graphics3dModelVertex(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<3>(call, 1);
    addModelVertex(model, p[0], p[1], p[2]);
}
void graphics3dModelVertexColour(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<3>(call, 1);
    // The coordinates fill arguments 1 to 3, so the colour is 4 and the last float 5. The coloured
    // variants below shift both by the floats they read: five floats put them at 6 and 7, six at 7
    // and 8, eight at 9 and 10.
    const int32_t colour = integer(call, 4);
    addModelVertexColour(model, p[0], p[1], p[2], colour, getArgFloat(call.args, 5));
}
void graphics3dModelVertexTexture(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<5>(call, 1);
    addModelVertexTexture(model, p[0], p[1], p[2], p[3], p[4]);
}
void graphics3dModelVertexTextureColour(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<5>(call, 1);
    const int32_t colour = integer(call, 6);
    addModelVertexTextureColour(model, p[0], p[1], p[2], p[3], p[4], colour, getArgFloat(call.args, 7));
}
void graphics3dModelVertexNormal(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<6>(call, 1);
    addModelVertexNormal(model, p[0], p[1], p[2], p[3], p[4], p[5]);
}
void graphics3dModelVertexNormalColour(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<6>(call, 1);
    const int32_t colour = integer(call, 7);
    addModelVertexNormalColour(model, p[0], p[1], p[2], p[3], p[4], p[5], colour, getArgFloat(call.args, 8));
}
void graphics3dModelVertexNormalTexture(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<8>(call, 1);
    addModelVertexNormalTexture(model, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}
void graphics3dModelVertexNormalTextureColour(Call& call) {
    const int32_t model = integer(call, 0);
    const auto p = floats<8>(call, 1);
    const int32_t colour = integer(call, 9);
    addModelVertexNormalTextureColour(model, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], colour,
                                      getArgFloat(call.args, 10));
}

// Model shapes: model, corners (x1, y1, z1, x2, y2, z2), hrepeat, vrepeat, then what the shape adds.
void graphics3dModelBox(Call& call) {
    const int32_t model = integer(call, 0);
    const auto v = floats<8>(call, 1);
    addModelBlock(model, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}
void graphics3dModelCylinder(Call& call) {
    const int32_t model = integer(call, 0);
    const auto v = floats<8>(call, 1);
    // The eight shared floats end at argument 8, so the closed flag is 9 and the integer after it
    // 10. The ellipsoid has no such flag, and its integer moves up to 9.
    const bool closed = getArgBool(call.args, 9);
    addModelCylinder(model, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], closed, integer(call, 10));
}
void graphics3dModelCone(Call& call) {
    const int32_t model = integer(call, 0);
    const auto v = floats<8>(call, 1);
    const bool closed = getArgBool(call.args, 9);
    addModelCone(model, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], closed, integer(call, 10));
}
void graphics3dModelEllipsoid(Call& call) {
    const int32_t model = integer(call, 0);
    const auto v = floats<8>(call, 1);
    addModelEllipsoid(model, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], integer(call, 9));
}
void graphics3dModelWall(Call& call) {
    const int32_t model = integer(call, 0);
    const auto v = floats<8>(call, 1);
    addModelWall(model, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}
void graphics3dModelFloor(Call& call) {
    const int32_t model = integer(call, 0);
    const auto v = floats<8>(call, 1);
    addModelFloor(model, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
}

// ---------------------------------------------------------------- lights

void graphics3dLightSetAmbient(Call& call) {
    // The full 32 bits are kept, upper byte included, unlike the numbered lights, whose alpha is
    // forced to 255. Being unsigned, a colour with its top bit set is answered by the getter as a
    // positive number.
    const uint32_t colour = uint32_t(integer(call, 0));
    lightState3D.ambientColour = colour;
    setAmbientLight(colour);
}

// A zero direction has no unit vector: the record keeps (0, 0, 0, 1) rather
// than 0 / 0, and the device, given the zero direction, keeps the light as it was.
void graphics3dLightMakeDirectional(Call& call) {
    int32_t light = 0;
    // The index is checked before the other arguments are read, so a bad one leaves both the
    // record and the device alone.
    if (!lightIndex(call, light)) return;
    const auto d = floats<3>(call, 1);
    uint32_t colour = uint32_t(integer(call, 4));
    // Dividing by the length gives a unit vector: (3, 0, 4) has length 5 and becomes (0.6, 0,
    // 0.8).
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float nx = 0, ny = 0, nz = 0;
    if (length > 0.0f) {
        nx = d[0] / length;
        ny = d[1] / length;
        nz = d[2] / length;
    }
    colour = storeLightColour(light, colour);
    // The record points the opposite way from the device: it holds (-0.6, 0, -0.8, 1) in the
    // example above, while setDirectionalLight gets (0.6, 0, 0.8). The two signs must stay
    // different.
    setFour(lightState3D.direction[light], -nx, -ny, -nz, 1.0f);
    setFour(lightState3D.position[light], 0, 0, 0, 0);
    lightState3D.type[light] = LightState3D::kDirectional;
    setDirectionalLight(light, nx, ny, nz, colour);
}

void graphics3dLightMakePoint(Call& call) {
    int32_t light = 0;
    if (!lightIndex(call, light)) return;
    const auto p = floats<4>(call, 1);
    uint32_t colour = uint32_t(integer(call, 5));
    colour = storeLightColour(light, colour);
    setFour(lightState3D.position[light], p[0], p[1], p[2], p[3]);
    // Clears the direction left by an earlier directional light. The getter picks its row by type,
    // so the type has to change together with the rows.
    setFour(lightState3D.direction[light], 0, 0, 0, 0);
    lightState3D.type[light] = LightState3D::kPoint;
    setPointLight(light, p[0], p[1], p[2], p[3], colour);
}

void graphics3dLightEnable(Call& call) {
    int32_t light = 0;
    if (!lightIndex(call, light)) return;
    const bool on = getArgBool(call.args, 1);
    // Only this flag changes, so colour, type and place keep what the last make call stored.
    lightState3D.enabled[light] = on ? 1.0f : 0.0f;
    enableLight(light, on);
}

void graphics3dLayerLightGetAmbient(Call& call) { setRealResult(call.result, double(lightState3D.ambientColour)); }

// Enabled, type, the direction (directional) or position (point) and the colour as an unsigned 0xAABBGGRR.
void graphics3dLayerLightGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // Set first so that both error returns leave 0 behind; the array replaces it at the end.
    setRealResult(result, 0);
    if (argc != 1) {
        raiseRuntimeError(kWrongLightGetCount, false);
        return;
    }
    Call call{result, nullptr, nullptr, args};
    int32_t light = 0;
    if (!lightIndex(call, light)) return;
    // Whatever is not a point light answers with its direction row, in the reversed sign the
    // record uses.
    const float* place = lightState3D.type[light] == LightState3D::kPoint ? lightState3D.position[light]
                                                                          : lightState3D.direction[light];
    const float* c = lightState3D.colour[light];
    // Each byte is widened to uint32_t before its shift, because 255 << 24 does not fit an int. A
    // colour of (1, 0.5, 0, 1) gives the bytes 255, 127, 0 and 255, so the result is 0xFF007FFF,
    // or 4278222847.
    const uint32_t colour = uint32_t(channelByte(c[0])) | uint32_t(channelByte(c[1])) << 8 |
                            uint32_t(channelByte(c[2])) << 16 | uint32_t(channelByte(c[3])) << 24;
    setResultRealArray(result, {lightState3D.enabled[light], double(lightState3D.type[light]), place[0], place[1],
                                place[2], place[3], double(colour)});
}

void graphics3dLayerGetLighting(Call& call) { setFlag(call.result, lightState3D.lighting); }
