/*
 * Turns script arguments into texture handles, texture-coordinate rectangles, sampler settings and
 * drawn or measured text. A member checks its argument count with haveArguments before it reads a
 * value, then writes the result or hands the values on to the texture, render-state or text
 * module. Sprites, backgrounds and fonts pass through a helper that sets the result and raises the
 * error itself, so a null from it means the caller just returns. The rectangles come from
 * textureHandleUvRect. Text is held in a tracked heap copy, which the member that made it frees
 * after its last use.
 */
#include "graphics/builtins/draw_texture_text_builtins.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/tracking_allocator.h"
#include "data/background.h"
#include "data/font.h"
#include "data/sprite_table.h"
#include "data/texture_pages.h"
#include "graphics/builtins/draw_builtins.h"
#include "graphics/builtins/draw_sprite_builtins.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/text_drawing.h"
#include "graphics/textures/device_texture.h"
#include "graphics/textures/texture_table.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/instances/instance.h"

namespace {

// The answer when a sprite exists but is of a kind without a texture; a missing asset answers 0
// instead.
constexpr double kFailureReal = -1;

// A texture argument as a handle; a fabricated or out-of-range one names no texture.
int32_t textureHandleArg(const Value* args, int32_t i) { return getArgTexture(args, i, kNoTextureHandle); }

// A frame argument as the sprite members resolve it; a negative image index
// gives frame 0 here.
int32_t resolveFrame(ScriptObject* self, int32_t frame) { return std::max(resolveSelfFrame(self, frame), 0); }

// The sprite of argument 0 when it can give a texture: a missing sprite and
// the vector and skeletal kinds are non-fatal errors, and the result is then
// set to what the member answers for them.
const Sprite* bitmapSpriteArg(Value* result, const Value* args, bool perKindMessages) {
    // The sprite is tested for null before its kind is read, so the checks below must stay in this
    // order.
    const Sprite* sprite = getSprite(getArgInt32(args, 0));
    if (!sprite) {
        // The result is written before the error is raised; since the error is non-fatal, the
        // script goes on with this 0.
        setRealResult(result, 0);
        raiseRuntimeError("Trying to use the texture of a sprite that does not exist", false);
        return nullptr;
    }
    if (sprite->kind == SpriteKind::Bitmap) return sprite;
    // The flag picks between two ways of refusing the same sprite. The rectangle member passes
    // false and gets one shared message with 0; the texture member passes true and gets a message
    // for the kind with -1. A vector sprite therefore answers 0 from drawSpriteGetUvRect but -1
    // from drawSpriteGetTexture.
    if (!perKindMessages) {
        setRealResult(result, 0);
        raiseRuntimeError("Texture coordinates are only available for bitmap sprites", false);
    } else if (sprite->kind == SpriteKind::Vector) {
        setRealResult(result, kFailureReal);
        raiseRuntimeError("A vector sprite has no texture", false);
    } else {
        // This branch takes whatever is neither bitmap nor vector, so a kind added to SpriteKind
        // later would also be reported as skeletal.
        setRealResult(result, kFailureReal);
        raiseRuntimeError("A skeletal sprite has no texture", false);
    }
    return nullptr;
}

// The id is tested with backgroundExists before the lookup. On failure the result is already 0 and
// the error raised, so callers must not write a result of their own after a null.
const Background* backgroundArg(Value* result, const Value* args) {
    const int32_t id = getArgInt32(args, 0);
    if (!backgroundExists(id)) {
        setRealResult(result, 0);
        raiseRuntimeError("Trying to use the texture of a background that does not exist", false);
        return nullptr;
    }
    return getBackground(id);
}

// Follows the same contract as backgroundArg: null means that the result and the error have been
// dealt with.
const Font* fontArg(Value* result, const Value* args) {
    const int32_t id = getArgInt32(args, 0);
    if (!fontExists(id)) {
        setRealResult(result, 0);
        raiseRuntimeError("Trying to use the texture of a font that does not exist", false);
        return nullptr;
    }
    return getFont(id);
}

// The count sets how much of the rectangle the script sees and must not exceed 8. Sprites and
// plain handles pass 8; backgrounds and fonts pass 4 and so get the two corners only.
// textureHandleUvRect fills eight values in every case, so no unset element can reach the script.
void setUvResult(Value* result, int32_t handle, int32_t count) {
    double uv[8];
    textureHandleUvRect(handle, uv);
    setResultRealArray(result, count, uv);
}

// The text form of a value, as the virtual machine writes it; freeTracked after use.
char* argumentText(Value* args, int32_t i) { return valueText(args[i]); }

// The measuring members read a string only (other kinds raise the reader's error).
void measure(Value* result, int32_t argc, Value* args, bool full, int32_t (*measureText)(const char*, int32_t, int32_t)) {
    // The full form takes text, separation and wrap width, the short form only the text.
    if (!haveArguments(result, argc, full ? 3 : 1)) return;
    // Set early so that 0 is the answer if the copy below cannot be made.
    setRealResult(result, 0);
    // The copy belongs to this function from here on, so a new exit added further down has to free
    // it too.
    char* copy = duplicateString(getArgString(args, 0));
    if (!copy) return;
    // The short form passes -1 for both settings, as the short drawing members do, so both measure
    // and draw with the same defaults.
    const int32_t separation = full ? getArgInt32(args, 1) : -1;
    const int32_t wrapWidth = full ? getArgInt32(args, 2) : -1;
    // The function pointer is textWidth or textHeight; they share one signature, which lets the
    // four measuring members share this body.
    setRealResult(result, measureText(copy, separation, wrapWidth));
    freeTracked(copy);
}

}  // namespace

// Starts from the whole-texture rectangle and replaces it only when both the page entry and its
// device texture are found. For an entry at source (64, 32) with target size 128 by 64 on a 256 by
// 256 texture, the corners become 64/256 = 0.25, 32/256 = 0.125, 192/256 = 0.75 and 96/256 =
// 0.375.
void textureHandleUvRect(int32_t handle, double out[8]) {
    static constexpr double kWhole[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    // The size is taken from kWhole because out is really a pointer here, and sizeof out would
    // give the size of the pointer. Filling it first makes both early returns below valid answers.
    std::memcpy(out, kWhole, sizeof kWhole);
    const TexturePageEntry* entry = pageEntryOfHandle(handle);
    if (!entry) return;
    const DeviceTexture* texture = getDeviceTexture(entry->texture());
    if (!texture) return;
    // Multiplying by these reciprocals turns texel positions into fractions of the texture, which
    // is why the texture's own size is needed and not just the entry.
    const float u = 1.0f / float(texture->width());
    const float v = 1.0f / float(texture->height());
    out[0] = float(entry->sourceX()) * u;
    out[1] = float(entry->sourceY()) * v;
    // The far corner is the source position plus the target size, added as 32-bit integers and
    // converted to float once.
    out[2] = float(int32_t(entry->sourceX()) + int32_t(entry->targetWidth())) * u;
    out[3] = float(int32_t(entry->sourceY()) + int32_t(entry->targetHeight())) * v;
    // The target offset is stored unscaled, unlike the four corner values before it, which are
    // fractions of the texture.
    out[4] = entry->targetX();
    out[5] = entry->targetY();
    // Both sides are converted to float before dividing, since an integer division would drop the
    // fraction: a source width of 48 in a bounding width of 64 gives 0.75, not 0.
    out[6] = float(entry->sourceWidth()) / float(entry->boundingWidth());
    out[7] = float(entry->sourceHeight()) / float(entry->boundingHeight());
}

// ---- textures of assets ----

void drawSpriteGetUvRect(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const Sprite* sprite = bitmapSpriteArg(result, args, false);
    if (!sprite) return;
    // The frame is resolved against the calling instance, and only after the sprite has been
    // accepted. The script gets eight values, so it also sees the offset and the share of the
    // bounding size.
    setUvResult(result, sprite->frameTextureHandle(resolveFrame(self, getArgInt32(args, 1))), 8);
}

void drawBackgroundGetUvRect(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // Only the corners are answered; the offset and share are computed with them but not passed
    // on.
    if (const Background* background = backgroundArg(result, args)) setUvResult(result, background->textureHandle(), 4);
}

void drawFontGetUvRect(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (const Font* font = fontArg(result, args)) setUvResult(result, font->textureHandle(), 4);
}

void drawSpriteGetTexture(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const Sprite* sprite = bitmapSpriteArg(result, args, true);
    if (!sprite) return;
    // Here a handle is answered instead of coordinates; drawTextureGetUvRect can turn that handle
    // into the same rectangle that the sprite member gives.
    setTextureHandleResult(result, sprite->frameTextureHandle(resolveFrame(self, getArgInt32(args, 1))));
}

void drawBackgroundGetTexture(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (const Background* background = backgroundArg(result, args))
        setTextureHandleResult(result, background->textureHandle());
}

void drawFontGetTexture(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    if (const Font* font = fontArg(result, args)) setTextureHandleResult(result, font->textureHandle());
}

// ---- per-texture queries: the handle is a texture id; page entries and
// anything else name no texture ----

void drawTextureExists(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // An argument that is no usable handle has already become kNoTextureHandle, so it takes the
    // same path as an unknown texture.
    setRealResult(result, textureExists(textureHandleArg(args, 0)) ? 1 : 0);
}

void drawTextureGetUvWidth(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, getTextureUvWidth(textureHandleArg(args, 0)));
}

void drawTextureGetUvHeight(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, getTextureUvHeight(textureHandleArg(args, 0)));
}

void drawTexturePreload(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // Called for its effect only; no value is written to the result here.
    preloadTexture(textureHandleArg(args, 0));
}

void drawTextureSetPriority(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // Read in a statement of its own so that argument 0 is handled before argument 1; C++ does not
    // fix the order in which the arguments of one call are evaluated.
    const int32_t handle = textureHandleArg(args, 0);
    // The signed value is converted to unsigned, so a negative priority wraps to a very large one:
    // -1 becomes 4294967295.
    setTextureSlotPriority(handle, uint32_t(getArgInt32(args, 1)));
}

// Any handle: a page entry gives its rectangle, anything else the whole texture.
void drawTextureGetUvRect(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setUvResult(result, textureHandleArg(args, 0), 8);
}

// ---- sampler switches and the scale factor ----

void drawTextureSetSmoothing(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setTextureInterpolation(getArgBool(args, 0));
}

void drawTextureSetSmoothingStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    // The stage is read first for the same reason as in drawTextureSetPriority: errors from the
    // readers then come up in argument order.
    const int32_t stage = getArgInt32(args, 0);
    setStageInterpolation(stage, getArgBool(args, 1));  // stages outside 0..7 are ignored
}

void drawTextureSetColourModulation(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setTextureCombineMode(getArgBool(args, 0));  // flushes the batch first
}

void drawTextureSetWrap(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setTextureRepeat(getArgBool(args, 0));
}

void drawTextureSetWrapStage(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 2)) return;
    const int32_t stage = getArgInt32(args, 0);
    setStageRepeat(stage, getArgBool(args, 1));
}

// Only a positive power of two divides image sizes evenly; anything else ends
// the game and keeps the setting.
void drawTextureSetScaleFactor(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    const int32_t factor = getArgInt32(args, 0);
    // A power of two has a single set bit, so clearing the lowest one leaves zero: 8 & 7 is 0 and
    // passes, 12 & 11 is 8 and is refused, and 1 passes as 1 & 0. The sign test must come first,
    // because 0 would pass the bit test and subtracting 1 from the smallest integer would
    // overflow.
    if (factor <= 0 || (factor & (factor - 1)) != 0) {
        raiseBuiltinError("%s: the texture scale factor %d is not a positive power of two", currentBuiltinName(),
                          factor);
        return;
    }
    textureScaleFactor = factor;
}

// ---- fonts, alignment and measuring ----

void drawSetFont(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The id goes on exactly as read, with no fontExists test, so setDrawFont decides what an
    // unknown id means.
    setDrawFont(getArgInt32(args, 0));
}

void drawSetHorizontalAlignment(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // The number is not checked against the known alignments here; setTextHAlign receives it
    // unchanged.
    setTextHAlign(getArgInt32(args, 0));
}

void drawSetVerticalAlignment(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    setTextVAlign(getArgInt32(args, 0));
}

void drawTextBlockWidth(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    // The four measuring members differ only in the flag for the extra arguments and in the
    // function passed to measure.
    measure(result, argc, args, false, textWidth);
}

void drawTextBlockHeight(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    measure(result, argc, args, false, textHeight);
}

void drawTextBlockWidthFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    measure(result, argc, args, true, textWidth);
}

void drawTextBlockHeightFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    measure(result, argc, args, true, textHeight);
}

// ---- drawing: the value becomes text first, then the other arguments are
// read in order; separation and wrap width -1 mean the font's line height and
// no wrapping ----

namespace {

// The arguments of a drawing variant after the value, read in table order.
struct TextCall {
    // Borrowed from the caller; the cursor neither copies nor frees the values.
    Value* args;
    // Starts at 3 because 0 and 1 are the position and 2 is the value to draw. Each read moves the
    // cursor on, so the order of the calls decides which argument is taken. Keep them in separate
    // declarations: those run left to right, while calls placed inside one argument list could run
    // in another order.
    int32_t next = 3;
    float real() { return getArgFloat(args, next++); }
    int32_t integer() { return getArgInt32(args, next++); }
};

}  // namespace

void drawTextMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    // The text must outlive the drawing call and be freed after it; each drawing member below
    // repeats this pattern.
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    drawText(x, y, text, -1, -1);
    freeTracked(text);
}

void drawTextFullMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // Takes arguments 3 and 4, which brings the total to the 5 checked above.
    const int32_t separation = a.integer(), wrapWidth = a.integer();
    drawText(x, y, text, separation, wrapWidth);
    freeTracked(text);
}

void drawTextTransformedMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // Arguments 3, 4 and 5: with no separation or wrap width in this variant, the scales come
    // straight after the value.
    const float xscale = a.real(), yscale = a.real(), angle = a.real();
    drawTextTransformed(x, y, text, -1, -1, xscale, yscale, angle);
    freeTracked(text);
}

void drawTextFullTransformedMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 8)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // Separation and wrap width take 3 and 4, which moves the scales and the angle to 5, 6 and 7.
    const int32_t separation = a.integer(), wrapWidth = a.integer();
    const float xscale = a.real(), yscale = a.real(), angle = a.real();
    drawTextTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle);
    freeTracked(text);
}

void drawTextColourMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 8)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // The four colours are arguments 3 to 6 and alpha is 7, read as a float.
    const int32_t c1 = a.integer(), c2 = a.integer(), c3 = a.integer(), c4 = a.integer();
    const float alpha = a.real();
    drawTextColoured(x, y, text, -1, -1, c1, c2, c3, c4, alpha);
    freeTracked(text);
}

void drawTextTransformedColourMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 11)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // Scales and angle are 3 to 5, the colours 6 to 9 and alpha 10, so the checked count is 11.
    const float xscale = a.real(), yscale = a.real(), angle = a.real();
    const int32_t c1 = a.integer(), c2 = a.integer(), c3 = a.integer(), c4 = a.integer();
    const float alpha = a.real();
    drawTextTransformedColoured(x, y, text, -1, -1, xscale, yscale, angle, c1, c2, c3, c4, alpha);
    freeTracked(text);
}

void drawTextFullColourMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 10)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // Layout settings are 3 and 4, the colours 5 to 8 and alpha 9.
    const int32_t separation = a.integer(), wrapWidth = a.integer();
    const int32_t c1 = a.integer(), c2 = a.integer(), c3 = a.integer(), c4 = a.integer();
    const float alpha = a.real();
    drawTextColoured(x, y, text, separation, wrapWidth, c1, c2, c3, c4, alpha);
    freeTracked(text);
}

void drawTextFullTransformedColourMember(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 13)) return;
    char* text = argumentText(args, 2);
    const float x = getArgFloat(args, 0), y = getArgFloat(args, 1);
    TextCall a{args};
    // The longest variant: layout 3 and 4, scales and angle 5 to 7, colours 8 to 11, alpha 12. A
    // read added or removed here shifts the later ones and must be matched by the count checked
    // above.
    const int32_t separation = a.integer(), wrapWidth = a.integer();
    const float xscale = a.real(), yscale = a.real(), angle = a.real();
    const int32_t c1 = a.integer(), c2 = a.integer(), c3 = a.integer(), c4 = a.integer();
    const float alpha = a.real();
    drawTextTransformedColoured(x, y, text, separation, wrapWidth, xscale, yscale, angle, c1, c2, c3, c4, alpha);
    freeTracked(text);
}
