#pragma once
// Display, window and colour members of the draw family; the registrar in
// draw_builtins.cpp lists them in their places.
#include <cstdint>

#include "vm/builtin_registry.h"

// Colour arithmetic: making colours from RGB and HSV bytes, taking them apart
// and blending them.
void drawMakeColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawMakeColourFromHsv(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetRed(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetGreen(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetBlue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetHue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetSaturation(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawColourGetValue(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawBlendColours(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
