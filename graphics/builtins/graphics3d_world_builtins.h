#pragma once
// The 3D family's older interface, second block: the world-transform setters
// and stack, models (with their text file in the save area or the bundle) and
// the eight lights, whose settings are kept in lightState3D for shaders and
// the layer-mode getters.
// The registrar in graphics3d_builtins.cpp lists them in their places.
#include <cstdint>

#include "vm/builtin_registry.h"

void graphics3dTransformSetIdentity(Call& call);
void graphics3dTransformSetTranslation(Call& call);
void graphics3dTransformSetScaling(Call& call);
void graphics3dTransformSetRotationX(Call& call);
void graphics3dTransformSetRotationY(Call& call);
void graphics3dTransformSetRotationZ(Call& call);
void graphics3dTransformSetRotationAxis(Call& call);
void graphics3dTransformAddTranslation(Call& call);
void graphics3dTransformAddScaling(Call& call);
void graphics3dTransformAddRotationX(Call& call);
void graphics3dTransformAddRotationY(Call& call);
void graphics3dTransformAddRotationZ(Call& call);
void graphics3dTransformAddRotationAxis(Call& call);
void graphics3dTransformStackClear(Call& call);
void graphics3dTransformStackEmpty(Call& call);
void graphics3dTransformStackPush(Call& call);
void graphics3dTransformStackPop(Call& call);
void graphics3dTransformStackTop(Call& call);
void graphics3dTransformStackDrop(Call& call);
void graphics3dTransformVertex(Call& call);

void graphics3dModelCreate(Call& call);
void graphics3dModelDestroy(Call& call);
void graphics3dModelClear(Call& call);
void graphics3dModelLoad(Call& call);
void graphics3dModelSave(Call& call);
void graphics3dModelDraw(Call& call);
void graphics3dModelPrimitiveOpen(Call& call);
void graphics3dModelPrimitiveClose(Call& call);
void graphics3dModelVertex(Call& call);
void graphics3dModelVertexColour(Call& call);
void graphics3dModelVertexTexture(Call& call);
void graphics3dModelVertexTextureColour(Call& call);
void graphics3dModelVertexNormal(Call& call);
void graphics3dModelVertexNormalColour(Call& call);
void graphics3dModelVertexNormalTexture(Call& call);
void graphics3dModelVertexNormalTextureColour(Call& call);
void graphics3dModelBox(Call& call);
void graphics3dModelCylinder(Call& call);
void graphics3dModelCone(Call& call);
void graphics3dModelEllipsoid(Call& call);
void graphics3dModelWall(Call& call);
void graphics3dModelFloor(Call& call);

// Light indices outside 0..7 (read as unsigned) raise a non-fatal error and change nothing.
void graphics3dLightSetAmbient(Call& call);
void graphics3dLightMakeDirectional(Call& call);
void graphics3dLightMakePoint(Call& call);
void graphics3dLightEnable(Call& call);
void graphics3dLayerLightGetAmbient(Call& call);
// Checks its own argument count: anything but one is a non-fatal error and 0.
void graphics3dLayerLightGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dLayerGetLighting(Call& call);
