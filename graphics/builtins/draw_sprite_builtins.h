#pragma once
// Sprite and background members of the draw family (the registrar in
// draw_builtins.cpp lists them in their places): a sprite frame or a
// background drawn plain, transformed, stretched, cropped, with corner
// colours, on four corners or tiled over the room; the corner-id switch; the
// vector sprites' anti-alias settings.
//
// A frame below 0 means the self instance's frame (the floor of its image
// index); a self that is no instance (a layer script in object-model mode)
// counts as frame 0. In layer games a background index names a sprite, whose
// frame 0 is drawn.
#include <cstdint>

#include "vm/builtin_registry.h"

// A frame below 0 is the self instance's current frame (the floor of its
// image index; 0 without an instance or for an index past the 32-bit range).
int32_t resolveSelfFrame(ScriptObject* self, int32_t frame);
// The current room's size, which the tiled members cover; 0 x 0 without a room.
void roomArea(float& width, float& height);

void drawOwnSprite(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSprite(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteOnCorners(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteSized(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteSizedFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteRegion(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteRegionFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteRegionTransformed(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteRepeated(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteRepeatedFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackground(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundSized(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundSizedFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundRegion(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundRegionFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundRegionTransformed(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundRepeated(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundRepeatedFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetCornerIds(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawVectorSetAntialias(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawVectorSetAntialiasWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawVectorGetAntialiasWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
