#pragma once
// The matrix members of the 3D family: the three transforms as arrays, matrix
// builders and products, the view-frustum test and the scripts' matrix stack.
// Matrices cross into scripts as one-row arrays of 16 reals in Matrix4 order.
// The registrar in graphics3d_builtins.cpp lists them in their places.
#include <cstdint>

#include "graphics/draw3d/transforms.h"
#include "vm/builtin_registry.h"

// Six planes (a, b, c, d); all zero until the first update.
struct FrustumPlanes {
    float planes[6][4] = {};
};
extern FrustumPlanes frustumPlanes;

// Planes of m = view x projection, each divided by the length of its (a, b, c);
// a plane whose (a, b, c) is zero is left as it is.
void extractFrustumPlanes(FrustumPlanes& out, const Matrix4& m);
// 0 as soon as a plane has the sphere wholly behind it, else 1.
bool sphereInFrustum(const FrustumPlanes& frustum, float x, float y, float z, float radius);

// Entry 0 is the base: the stack is empty when the top is 0.
constexpr int32_t kMatrixStackSize = 51;
struct MatrixStack {
    Matrix4 entries[kMatrixStackSize] = {};
    int32_t top = 0;
};
extern MatrixStack matrixStack;
// Entry 0 the identity, top 0.
void clearMatrixStack();

void graphics3dMatrixGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMakeIdentity(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMakeTransform(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMakeLookAt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMakeOrthographic(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMakePerspective(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMakePerspectiveAngle(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixMultiply(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixTransformVertex(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dFrustumUpdate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dSphereIsVisible(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dTextureReleaseAll(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dFlush(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixStackPush(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixStackPop(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixStackSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixStackClear(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixStackTop(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dMatrixStackIsEmpty(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
