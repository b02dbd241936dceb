/*
 * Declares the script-callable functions with one shared signature, so that they can be listed in
 * a single table of function pointers. The result goes out through the first parameter, and args
 * is an array of argc values whose meaning depends on position alone. The self and other objects
 * are part of the signature but have no effect on these members. The plain and the "Full" or
 * "Colour" variants of a shape differ mainly in how many values they take, which shifts the later
 * indexes.
 */
#pragma once
// Draw-state and primitive members of the draw family: blending, alpha test,
// write mask and clears, the 2D shapes in the draw colour or with their own
// colours, paths and the user primitive. The registrar in draw_builtins.cpp
// lists them in their places.
#include <cstdint>

#include "vm/builtin_registry.h"

// Both corner radii of the plain rounded rectangles.
constexpr float kDefaultCornerRadius = 10.0f;
// Where between the empty and the full colour a level bar's middle colour lies.
constexpr float kLevelBarMiddleFactor = 0.5f;

// Render states.
void drawSetBlending(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Takes two factors where drawSetBlending takes a single mode number.
void drawSetBlendingFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Needs four flags, one for each channel.
void drawSetChannelWriteMask(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetAlphaTest(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawSetAlphaTestThreshold(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Returns 1 or 0 as a real and needs no arguments.
void drawGetAlphaTest(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawGetAlphaTestThreshold(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawClear(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Needs two arguments, the colour and a separate alpha, where drawClear takes the colour alone and
// forces it opaque.
void drawClearWithAlpha(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

// Shapes in the draw colour.
void drawPointBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawLineBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Needs five arguments, the last being the width.
void drawThickLine(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawRectangleBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Needs five arguments and uses kDefaultCornerRadius for both radii; the Full variant below needs
// seven, with the radii before the flag.
void drawRoundedRect(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawRoundedRectFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTriangleBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawCircleBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawEllipseBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawArrowBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawButtonBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Needs eleven arguments. The middle colour is not one of them: it is mixed from the empty and
// full colours with kLevelBarMiddleFactor.
void drawLevelBar(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Raises a runtime error and draws nothing when the path index does not exist.
void drawPathBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

// Shapes with their own colours.
void drawPointColourBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawLineColourBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawThickLineColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawRectangleColourBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawRoundedRectColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Nine arguments against the seven of drawRoundedRectColour, the two extra being the corner radii.
void drawRoundedRectColourFull(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawTriangleColourBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawCircleColourBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawEllipseColourBuiltin(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// A setting rather than a shape.
void drawSetCircleSegments(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);

// The user primitive.
void drawPrimitiveOpen(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Begins a primitive just as drawPrimitiveOpen does, but with a texture handle as second argument.
// Vertices belong between one of these two and drawPrimitiveClose.
void drawPrimitiveOpenTexture(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawPrimitiveClose(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawVertex(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawVertexColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
void drawVertexTexture(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
// Needs six arguments, the most of the vertex members: position, texture coordinates, colour and
// alpha.
void drawVertexTextureColour(Value* result, ScriptObject* self, ScriptObject* other, int32_t argc, Value* args);
