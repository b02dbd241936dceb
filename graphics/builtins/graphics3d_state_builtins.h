/*
 * Declares builtins that share one calling form: the answer goes into result, the two script
 * objects are unused, and args holds argc values. Setters answer -1, push and pop answer 0, and
 * getters answer with a real or an array of reals. A wrong argument count raises an error and
 * changes no state, though the fog getter, push, pop and the saving function do not check it. To
 * put states back later, a script either pairs push with pop or keeps the map id from
 * graphics3dStateToMap and passes it to graphics3dStateFromMap.
 */
#pragma once
// The GPU-state members of the 3D family (layer mode): set and read the
// requested render and sampler states of the render-state cache, push and pop
// the cache, and save and restore the listed states through a map.
// The registrar in graphics3d_builtins.cpp lists them in their places.
#include <cstdint>

#include "vm/builtin_registry.h"

void graphics3dStateSetBlendEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetDepthTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetDepthFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetDepthWriteEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Accepts four separate values or one array of four, as do the separate blending setter and the
// channel mask setter.
void graphics3dStateSetFog(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetCullMode(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Takes a single mode number and ends any separate alpha blending.
void graphics3dStateSetBlending(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// The array form may be longer than two; the surplus is ignored.
void graphics3dStateSetBlendingFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetBlendingFullSeparate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetChannelWriteMask(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetAlphaTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetAlphaTestThreshold(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetAlphaTestFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetTextureSmoothing(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Arguments are the stage, then the switch. A stage out of range has no effect.
void graphics3dStateSetTextureSmoothingStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetTextureWrap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateSetTextureWrapStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetBlendEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetDepthTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetDepthFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetDepthWriteEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetFog(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetCullMode(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Answers -1 both when no preset matches and when the argument count is wrong.
void graphics3dStateGetBlending(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetBlendingFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetBlendingFullSeparate(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// This getter and the three after it each return one factor, and 0 on a wrong count, where the
// array getters above return -1.
void graphics3dStateGetBlendSrc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetBlendDest(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetBlendSrcAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetBlendDestAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetChannelWriteMask(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetAlphaTestEnable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetAlphaTestThreshold(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetAlphaTestFunc(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Reports stage 0 only, so it speaks for all stages just when they were set together.
void graphics3dStateGetTextureSmoothing(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetTextureSmoothingStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetTextureWrap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStateGetTextureWrapStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStatePush(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
void graphics3dStatePop(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Creates a new map on each call and returns its id.
void graphics3dStateToMap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
// Raises an error if the id names no map. The map is only read, so it can be applied again.
void graphics3dStateFromMap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args);
