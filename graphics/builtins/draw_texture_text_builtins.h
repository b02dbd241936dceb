#pragma once
// Texture-query and text members of the draw family: the textures behind
// sprites, backgrounds and fonts as handles and texture-coordinate
// rectangles, per-texture queries, sampler switches, the texture scale factor,
// and font, alignment, measuring and the text-drawing variants. The registrar
// in draw_builtins.cpp lists them in their places.
#include <cstdint>

#include "vm/builtin_registry.h"


// The texture-coordinate rectangle of a texture handle: for a page entry on a
// texture, its source corners in texture units, its target offset and its
// share of the bounding size; for anything else the whole texture
// (0, 0, 1, 1, 0, 0, 1, 1).
void textureHandleUvRect(int32_t handle, double out[8]);

void drawSpriteGetUvRect(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundGetUvRect(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawFontGetUvRect(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSpriteGetTexture(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBackgroundGetTexture(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawFontGetTexture(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureExists(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetSmoothing(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetSmoothingStage(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetColourModulation(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetWrap(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetWrapStage(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureGetUvWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureGetUvHeight(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTexturePreload(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetPriority(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureSetScaleFactor(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextureGetUvRect(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

void drawSetFont(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetHorizontalAlignment(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetVerticalAlignment(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextBlockWidth(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextBlockHeight(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextBlockWidthFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextBlockHeightFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// The drawing variants (named apart from the text module's own drawText family).
void drawTextMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextFullMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextTransformedMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextFullTransformedMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextColourMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextTransformedColourMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc,
                                     Value* args);
void drawTextFullColourMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTextFullTransformedColourMember(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc,
                                         Value* args);
