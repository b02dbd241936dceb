/*
 * Turns script calls that change render state, draw 2D shapes or build a primitive vertex by
 * vertex into calls on the render-state, draw2d and path code. A function that takes arguments
 * first gives haveArguments the least count it needs and returns when that is false; after that it
 * converts the values by position and hands them on. No state is kept here: blending, alpha test,
 * write mask, circle precision and the open primitive live behind the called functions, so one
 * script call affects later ones. The primitive members depend on order: open, then vertices, then
 * close.
 */
#include "graphics/builtins/draw_primitive_builtins.h"

#include <climits>
#include <string>

#include "data/path.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/colour.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/path_drawing.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"

namespace {

// Scripts pass colours as signed integers, and the cast keeps the 32 bits as they are: -1 becomes
// 0xFFFFFFFF. The colour's top bit therefore survives the trip through int32_t.
uint32_t argColour(Value* args, int32_t i) { return uint32_t(getArgInt32(args, i)); }
// The two members whose outline flag is on for any real above 0.
bool argPositive(Value* args, int32_t i) { return getArgDouble(args, i) > 0.0; }

// A fabricated or out-of-range handle raises the invalid-handle error in beginPrimitive.
TextureHandle argTextureHandle(Value* args, int32_t i) { return getArgTexture(args, i, INT32_MIN); }

}  // namespace

// ---------------------------------------------------------------- render states

void drawSetBlending(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // The count check must come before the first read, because args[0] exists only when argc is at
    // least 1. The number here has to be one more than the highest index read below, so change
    // both together.
    if (!haveArguments(result, argc, 1)) return;
    setBlendMode(getArgInt32(args, 0));
}

void drawSetBlendingFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // Both factors are set in one call, as unsigned numbers. The cast wraps a negative value, so
    // -1 would reach setBlendFactors as 4294967295.
    setBlendFactors(uint32_t(getArgInt32(args, 0)), uint32_t(getArgInt32(args, 1)));
}

void drawSetChannelWriteMask(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    // The four flags are replaced together, so a script that wants to change one channel has to
    // pass the wanted state of the other three as well.
    setColourWriteMask(getArgBool(args, 0), getArgBool(args, 1), getArgBool(args, 2), getArgBool(args, 3));
}

void drawSetAlphaTest(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setAlphaTest(getArgBool(args, 0));  // ignored while there is no device
}

void drawSetAlphaTestThreshold(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The reference is passed on as unsigned; drawGetAlphaTestThreshold reads it back through
    // getAlphaReference.
    setAlphaReference(uint32_t(getArgInt32(args, 0)));
}

// Takes no arguments, so there is no count check and argc and args stay unnamed. The flag goes
// back as a real, 1 for on and 0 for off.
void drawGetAlphaTest(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, isAlphaTestOn() ? 1 : 0);
}

void drawGetAlphaTestThreshold(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    setRealResult(result, getAlphaReference());
}

void drawClear(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The alpha byte of the script's colour is overwritten with 255, so a plain clear is opaque
    // even when the colour was given with a zero alpha byte.
    clearScreen(replaceAlphaByte(argColour(args, 0), 0xFF));
}

void drawClearWithAlpha(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // Unlike drawClear, the alpha is a value of its own, a float from argument 1, and the colour
    // is passed on without its alpha byte being replaced.
    clearScreenAlpha(argColour(args, 0), getArgFloat(args, 1));
}

// ---------------------------------------------------------------- shapes in the draw colour

void drawPointBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    drawPoint(getArgFloat(args, 0), getArgFloat(args, 1));
}

void drawLineBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    drawLine(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3));
}

void drawThickLine(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    // The width is the fifth value, after both end points.
    drawLineWidth(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                  getArgFloat(args, 4));
}

void drawRectangleBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    // The outline flag goes through getArgBool here, whereas drawRoundedRectFull and
    // drawTriangleBuiltin test theirs with argPositive. The two readers are not interchangeable
    // without changing what scripts see for fractional values.
    drawRectangle(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                  getArgBool(args, 4));
}

void drawRoundedRect(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    // The script gives no radii, so both are the default of 10 and the flag sits at index 4. In
    // drawRoundedRectFull the radii take indexes 4 and 5 and push the flag to 6.
    drawRoundRect(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                  kDefaultCornerRadius, kDefaultCornerRadius, getArgBool(args, 4));
}

void drawRoundedRectFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    // With argPositive a flag of 0.25 or 1 asks for the outline, while 0 and -1 do not.
    drawRoundRect(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                  getArgFloat(args, 4), getArgFloat(args, 5), argPositive(args, 6));
}

void drawTriangleBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    // Six coordinates, two for each corner, fill indexes 0 to 5, which leaves the flag at 6.
    drawTriangle(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                 getArgFloat(args, 4), getArgFloat(args, 5), argPositive(args, 6));
}

void drawCircleBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    drawCircle(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgBool(args, 3));
}

void drawEllipseBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    drawEllipse(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                getArgBool(args, 4));
}

void drawArrowBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    // The fifth value is a float size here, not a flag as in the rectangle and ellipse members.
    drawArrow(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
              getArgFloat(args, 4));
}

void drawButtonBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    drawButton(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
               getArgBool(args, 4));
}

// (x1, y1, x2, y2, amount, back, empty, full, direction, show back, show border).
void drawLevelBar(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 11)) return;
    // These two are read into locals because each is used twice below: once as itself and once to
    // mix the middle colour.
    const uint32_t empty = argColour(args, 6), full = argColour(args, 7);
    // The colours are handed over as back, empty, middle, full, with the middle one computed
    // rather than taken from the script. The factor of 0.5 puts it half way: a channel that is 0
    // in empty and 200 in full comes out near 100. The amount stays a double, unlike the
    // coordinates.
    drawHealthBar(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                  getArgDouble(args, 4), argColour(args, 5), empty, mergeColour(empty, full, kLevelBarMiddleFactor),
                  full, getArgInt32(args, 8), getArgBool(args, 9), getArgBool(args, 10));
}

// (path, x, y, absolute): relative draws start at (x, y); absolute ones at the
// path's own coordinates, the position ignored.
void drawPathBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    const int32_t index = getArgInt32(args, 0);
    // This test has to come before getPath, whose result is dereferenced below without a null
    // check.
    if (!pathExists(index)) {
        // The string is a named local so that the pointer from c_str stays valid for the whole
        // raiseRuntimeError call. For index 7 the text ends in "(7)".
        const std::string text = "Trying to draw a path that does not exist (" + std::to_string(index) + ")";
        raiseRuntimeError(text.c_str(), false);
        // The error call may come back, so the return is what keeps the missing path from being
        // drawn.
        return;
    }
    // Both are read before the flag is looked at, so the position is converted even for an
    // absolute draw that then ignores it.
    const float x = getArgFloat(args, 1), y = getArgFloat(args, 2);
    // The last argument of drawPath repeats the choice made here: true goes with a zero position,
    // false with the script's x and y.
    if (getArgBool(args, 3))
        drawPath(*getPath(index), 0, 0, true);
    else
        drawPath(*getPath(index), x, y, false);
}

// ---------------------------------------------------------------- shapes with their own colours

void drawPointColourBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    drawPointColour(getArgFloat(args, 0), getArgFloat(args, 1), argColour(args, 2));
}

void drawLineColourBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    // Two colours follow the four coordinates, one for each end of the line.
    drawLineColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                   argColour(args, 4), argColour(args, 5));
}

void drawThickLineColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    // The width sits between the coordinates and the colours, so the colours are at 5 and 6 rather
    // than at 4 and 5 as in drawLineColourBuiltin.
    drawLineWidthColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                        getArgFloat(args, 4), argColour(args, 5), argColour(args, 6));
}

void drawRectangleColourBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 9)) return;
    // Four colours take indexes 4 to 7, in the order drawRectangleColoured expects, and the
    // outline flag comes last at 8.
    drawRectangleColoured(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                          argColour(args, 4), argColour(args, 5), argColour(args, 6), argColour(args, 7),
                          getArgBool(args, 8));
}

void drawRoundedRectColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    drawRoundRectColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                        kDefaultCornerRadius, kDefaultCornerRadius, argColour(args, 4), argColour(args, 5),
                        getArgBool(args, 6));
}

void drawRoundedRectColourFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 9)) return;
    // The script's radii at 4 and 5 shift the colours to 6 and 7 and the flag to 8;
    // drawRoundedRectColour has them at 4, 5 and 6.
    drawRoundRectColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                        getArgFloat(args, 4), getArgFloat(args, 5), argColour(args, 6), argColour(args, 7),
                        getArgBool(args, 8));
}

void drawTriangleColourBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 10)) return;
    // One colour for each corner, in the same order as the three coordinate pairs. The flag uses
    // getArgBool, not argPositive as in the version without colours.
    drawTriangleColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                       getArgFloat(args, 4), getArgFloat(args, 5), argColour(args, 6), argColour(args, 7),
                       argColour(args, 8), getArgBool(args, 9));
}

void drawCircleColourBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    drawCircleColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), argColour(args, 3),
                     argColour(args, 4), getArgBool(args, 5));
}

void drawEllipseColourBuiltin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    drawEllipseGradient(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3),
                        argColour(args, 4), argColour(args, 5), getArgBool(args, 6));
}

void drawSetCircleSegments(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // Draws nothing itself; it changes a setting kept by the drawing code.
    setCirclePrecision(getArgInt32(args, 0));
}

// ---------------------------------------------------------------- the user primitive

void drawPrimitiveOpen(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // kNoTextureHandle marks the primitive as untextured. The vertices come through the drawVertex
    // members and drawPrimitiveClose ends it.
    beginPrimitive(getArgInt32(args, 0), kNoTextureHandle);
}

// Only the texture table's checked handles name a texture; anything else is
// the invalid-handle error and the primitive has no texture.
void drawPrimitiveOpenTexture(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // The kind is read in its own statement so that argument 0 is converted before the texture
    // handle; C++ leaves the order open when both are read inside one call.
    const int32_t kind = getArgInt32(args, 0);
    beginPrimitive(kind, argTextureHandle(args, 1));
}

// Ends the primitive begun by either open member. It reads no arguments and leaves the result
// alone.
void drawPrimitiveClose(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) { endPrimitive(); }

void drawVertex(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    addPrimitiveVertex(getArgFloat(args, 0), getArgFloat(args, 1));
}

void drawVertexColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    // The vertex alpha is a separate float at index 3, after the colour at 2.
    addPrimitiveVertexColour(getArgFloat(args, 0), getArgFloat(args, 1), argColour(args, 2), getArgFloat(args, 3));
}

void drawVertexTexture(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    // Indexes 2 and 3 are the texture coordinates, not a colour and alpha as in drawVertexColour,
    // although both members take four arguments.
    addPrimitiveVertexTextured(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2), getArgFloat(args, 3));
}

void drawVertexTextureColour(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    // Joins the two layouts: position, texture coordinates, then colour at 4 and alpha at 5.
    addPrimitiveVertexTexturedColour(getArgFloat(args, 0), getArgFloat(args, 1), getArgFloat(args, 2),
                                     getArgFloat(args, 3), argColour(args, 4), getArgFloat(args, 5));
}
