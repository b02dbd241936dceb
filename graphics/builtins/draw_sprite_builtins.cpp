/*
 * Turns script arguments into calls on the 2D drawing functions for sprites and backgrounds. Each
 * drawing member that takes arguments checks their count, resolves its target, reports an error
 * and stops if the target is missing, and only then draws. Sprite members mostly go through
 * spriteAndFrame, background members through backgroundTarget, which picks a sprite or a
 * background by the game's layer mode. Members without colour and alpha arguments use white and
 * the current draw alpha. The remaining members read or change drawing settings that outlive the
 * call.
 */
#include "graphics/builtins/draw_sprite_builtins.h"

#include <cmath>
#include <cstdio>

#include "data/background.h"
#include "data/game_data.h"
#include "data/sprite_table.h"
#include "graphics/device/render_state.h"
#include "graphics/draw2d/background_drawing.h"
#include "graphics/draw2d/draw2d.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "graphics/draw2d/textured_quads.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "world/instances/instance.h"
#include "world/rooms/room.h"

namespace {

// Passed as the blend colour by the members that take none; their alpha then comes from
// getDrawAlpha().
constexpr int32_t kWhite = 0xFFFFFF;

// Layer scripts in object-model mode run with the global object as self, so
// self is not always an instance.
Instance* selfInstance(ScriptObject* self) { return self && self->isInstance ? static_cast<Instance*>(self) : nullptr; }

// The floor of an image index; 0 for NaN or a value past the 32-bit range.
int32_t floorFrame(float index) {
    // The test is done in double because 2147483647 has no exact float: as a float the bound would
    // round up to 2147483648 and let that value through to an overflowing cast.
    const double f = std::floor(double(index));
    // NaN fails both comparisons and so gives 0. Flooring differs from a plain cast below zero:
    // 2.75 gives 2, but -0.25 gives -1.
    return f >= -2147483648.0 && f <= 2147483647.0 ? int32_t(f) : 0;
}

// The format must take a string and then an int, in that order, as every message in this file
// does.
void raiseMessage(const char* format, const char* member, int32_t index) {
    char text[256];
    // A message longer than the buffer is cut off and still terminated.
    std::snprintf(text, sizeof text, format, member, int(index));
    raiseRuntimeError(text, false);
}

// The sprite of an index, or null after the sprite-missing error.
const Sprite* existingSprite(int32_t index) {
    // The index is checked before the lookup, so an index with no sprite reaches the error below
    // as null.
    const Sprite* sprite = spriteExists(index) ? getSprite(index) : nullptr;
    if (!sprite) raiseMessage("%s: sprite %d does not exist", currentBuiltinName(), index);
    return sprite;
}

// Argument 1 resolved as a frame, then the sprite of argument 0.
const Sprite* spriteAndFrame(ScriptObject* self, Value* args, int32_t& frame) {
    // The frame is written even when the sprite turns out to be missing, so callers must test the
    // returned pointer before using it.
    frame = resolveSelfFrame(self, getArgInt32(args, 1));
    return existingSprite(getArgInt32(args, 0));
}

// The cropping and corner variants draw bitmap sprites only: the others get
// an error naming the member and the kind.
bool isBitmapOrRaise(const char* member, const Sprite* sprite, int32_t index) {
    // The caller must have ruled out a null sprite already, since the kind is read straight away.
    if (sprite->kind == SpriteKind::Vector) {
        raiseMessage("%s cannot draw vector sprite %d", member, index);
        return false;
    }
    if (sprite->kind == SpriteKind::Skeleton) {
        raiseMessage("%s cannot draw skeletal sprite %d", member, index);
        return false;
    }
    return true;
}

// What a background index of argument 0 names: a sprite in layer games
// (drawn at frame 0), else a background. False after the error when neither.
struct BackgroundTarget {
    // Both start as null and backgroundTarget fills at most one, so after a successful call a null
    // sprite means that background is set. The drawing members rely on this when they test only
    // the sprite.
    const Sprite* sprite = nullptr;
    const Background* background = nullptr;
};
bool backgroundTarget(Value* args, BackgroundTarget& target) {
    const int32_t index = getArgInt32(args, 0);
    // The same number is looked up in a different table depending on the mode; there is no
    // fallback to the other table when the lookup finds nothing.
    if (gameData.layerMode) target.sprite = getSprite(index);
    else target.background = getBackground(index);
    if (target.sprite || target.background) return true;
    raiseMessage("%s: background %d does not exist", currentBuiltinName(), index);
    return false;
}

float arg(Value* args, int32_t i) { return getArgFloat(args, i); }
int32_t colourArg(Value* args, int32_t i) { return getArgInt32(args, i); }

}  // namespace

// The tiled variants cover the current room, whatever view is drawn.
void roomArea(float& width, float& height) {
    width = currentRoom ? float(currentRoom->width) : 0.0f;
    height = currentRoom ? float(currentRoom->height) : 0.0f;
}

// Frames of 0 and up pass through untouched, with no check against the sprite's frame count. With
// an image index of 3.7, a frame of -1 becomes 3.
int32_t resolveSelfFrame(ScriptObject* self, int32_t frame) {
    if (frame >= 0) return frame;
    const Instance* instance = selfInstance(self);
    // The result can still be negative: an image index of -0.5 gives -1, which goes on to the
    // drawing function as it is.
    return instance ? floorFrame(instance->imageIndex) : 0;
}

// Takes everything from the instance's own fields, so it reads no arguments and checks no count. A
// self that is no instance draws nothing and raises no error, while a missing sprite does raise
// one.
void drawOwnSprite(Value*, ScriptObject* self, ScriptObject*, int32_t, Value*) {
    Instance* instance = selfInstance(self);
    if (!instance) return;
    const Sprite* sprite = existingSprite(instance->spriteIndex);
    if (!sprite) return;
    // Shared state that holds only for the draw below. It is set after both early returns, so
    // neither can leave it pointing at this instance.
    drawingInstance = instance;
    drawSpriteTransformed(*sprite, floorFrame(instance->imageIndex), instance->x, instance->y, instance->imageXScale,
                          instance->imageYScale, instance->imageAngle, instance->imageBlend, instance->imageAlpha);
    // Cleared to null rather than put back to an earlier value, so a value set before this call is
    // lost.
    drawingInstance = nullptr;
}

void drawSprite(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    // The count is checked before any argument is read; arguments 0 to 3 are used here, hence 4.
    // The other members follow the same pattern, with the count one above their highest index.
    if (!haveArguments(result, argc, 4)) return;
    int32_t frame = 0;
    if (const Sprite* sprite = spriteAndFrame(self, args, frame))
        drawSpriteAt(*sprite, frame, arg(args, 2), arg(args, 3));
}

void drawSpriteFull(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 9)) return;
    int32_t frame = 0;
    if (const Sprite* sprite = spriteAndFrame(self, args, frame))
        drawSpriteTransformed(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), arg(args, 6),
                              colourArg(args, 7), arg(args, 8));
}

// The frame goes on as given: the sprite wraps -1 to its last frame.
void drawSpriteOnCorners(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 11)) return;
    const int32_t index = getArgInt32(args, 0);
    // Looked up directly instead of through spriteAndFrame, which would replace a negative frame
    // with the instance's own.
    const Sprite* sprite = getSprite(index);
    if (!sprite) {
        raiseMessage("%s: sprite %d does not exist", "draw_sprite_on_corners", index);
        return;
    }
    // Has to follow the null check, because the helper dereferences the sprite.
    if (!isBitmapOrRaise("draw_sprite_on_corners", sprite, index)) return;
    // Arguments 2 to 9 are the four corner positions as x and y pairs. The colour has all 32 bits
    // set, unlike kWhite, and the alpha comes from argument 10.
    drawSpriteCorners(*sprite, getArgInt32(args, 1), arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5),
                      arg(args, 6), arg(args, 7), arg(args, 8), arg(args, 9), int32_t(0xFFFFFFFFu), arg(args, 10));
}

void drawSpriteSized(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 6)) return;
    int32_t frame = 0;
    if (const Sprite* sprite = spriteAndFrame(self, args, frame))
        drawSpriteStretched(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), kWhite,
                            getDrawAlpha());
}

void drawSpriteSizedFull(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 8)) return;
    int32_t frame = 0;
    // Same call as in drawSpriteSized, with colour and alpha taken from arguments 6 and 7 instead
    // of the defaults.
    if (const Sprite* sprite = spriteAndFrame(self, args, frame))
        drawSpriteStretched(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), colourArg(args, 6),
                            arg(args, 7));
}

void drawSpriteRegion(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 8)) return;
    int32_t frame = 0;
    const Sprite* sprite = spriteAndFrame(self, args, frame);
    // The null test comes first so that the kind is never read from a missing sprite. Either
    // failure has already raised its error, so returning is enough.
    if (!sprite || !isBitmapOrRaise("draw_sprite_region", sprite, getArgInt32(args, 0))) return;
    // Arguments 2 to 5 are left, top, width and height within the sprite, and 6 and 7 the
    // position; the scale is fixed at 1.
    drawSpritePart(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), arg(args, 6), arg(args, 7),
                   1, 1, kWhite, getDrawAlpha());
}

void drawSpriteRegionFull(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 12)) return;
    int32_t frame = 0;
    const Sprite* sprite = spriteAndFrame(self, args, frame);
    if (!sprite || !isBitmapOrRaise("draw_sprite_region_full", sprite, getArgInt32(args, 0))) return;
    drawSpritePart(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), arg(args, 6), arg(args, 7),
                   arg(args, 8), arg(args, 9), colourArg(args, 10), arg(args, 11));
}

void drawSpriteRegionTransformed(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 16)) return;
    int32_t frame = 0;
    const Sprite* sprite = spriteAndFrame(self, args, frame);
    if (!sprite || !isBitmapOrRaise("draw_sprite_region_transformed", sprite, getArgInt32(args, 0))) return;
    // Arguments 2 to 10 are the region, position, scales and angle. Then come four separate corner
    // colours, 11 to 14, and one alpha for the whole quad.
    drawSpriteGeneral(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), arg(args, 6),
                      arg(args, 7), arg(args, 8), arg(args, 9), arg(args, 10), colourArg(args, 11), colourArg(args, 12),
                      colourArg(args, 13), colourArg(args, 14), arg(args, 15));
}

void drawSpriteRepeated(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 4)) return;
    int32_t frame = 0;
    const Sprite* sprite = spriteAndFrame(self, args, frame);
    if (!sprite) return;
    float width = 0, height = 0;
    // Without a current room this gives 0 x 0 as the area to cover.
    roomArea(width, height);
    drawSpriteTiled(*sprite, frame, arg(args, 2), arg(args, 3), 1, 1, true, true, 0, 0, width, height, kWhite,
                    getDrawAlpha());
}

void drawSpriteRepeatedFull(Value* result, ScriptObject* self, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 8)) return;
    int32_t frame = 0;
    const Sprite* sprite = spriteAndFrame(self, args, frame);
    if (!sprite) return;
    float width = 0, height = 0;
    roomArea(width, height);
    // Vector and skeletal sprites are not turned away here as they are in the region members; the
    // sprite goes on whatever its kind.
    drawSpriteTiled(*sprite, frame, arg(args, 2), arg(args, 3), arg(args, 4), arg(args, 5), true, true, 0, 0, width,
                    height, colourArg(args, 6), arg(args, 7));
}

void drawBackground(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    BackgroundTarget t;
    if (!backgroundTarget(args, t)) return;
    // Backgrounds have no frame argument, so the position is at 1 and 2 where drawSprite has it at
    // 2 and 3.
    if (t.sprite) drawSpriteAt(*t.sprite, 0, arg(args, 1), arg(args, 2));
    else drawBackgroundAt(*t.background, arg(args, 1), arg(args, 2));
}

void drawBackgroundFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 8)) return;
    BackgroundTarget t;
    if (!backgroundTarget(args, t)) return;
    const float x = arg(args, 1), y = arg(args, 2), xs = arg(args, 3), ys = arg(args, 4), angle = arg(args, 5);
    const int32_t colour = colourArg(args, 6);
    const float alpha = arg(args, 7);
    // The background functions take the colour as unsigned and the sprite ones as signed; the cast
    // in the other branch keeps the same 32 bits.
    if (t.sprite) drawSpriteTransformed(*t.sprite, 0, x, y, xs, ys, angle, colour, alpha);
    else drawBackgroundTransformed(*t.background, x, y, xs, ys, angle, uint32_t(colour), alpha);
}

namespace {

// Shared by the sized members, which check the argument count first: this reads arguments 0 to 4
// without checking. Colour and alpha are parameters because only the full member has them as
// arguments.
void backgroundStretched(Value* args, int32_t colour, float alpha) {
    BackgroundTarget t;
    if (!backgroundTarget(args, t)) return;
    const float x = arg(args, 1), y = arg(args, 2), w = arg(args, 3), h = arg(args, 4);
    if (t.sprite) drawSpriteStretched(*t.sprite, 0, x, y, w, h, colour, alpha);
    else drawBackgroundStretched(*t.background, x, y, w, h, uint32_t(colour), alpha);
}

// Shared by the plain and full region members and reads arguments 0 to 6. There is no bitmap check
// on this path, even when the target is a sprite.
void backgroundPart(Value* args, float xs, float ys, int32_t colour, float alpha) {
    BackgroundTarget t;
    if (!backgroundTarget(args, t)) return;
    const float left = arg(args, 1), top = arg(args, 2), w = arg(args, 3), h = arg(args, 4);
    const float x = arg(args, 5), y = arg(args, 6);
    if (t.sprite) drawSpritePart(*t.sprite, 0, left, top, w, h, x, y, xs, ys, colour, alpha);
    else drawBackgroundPart(*t.background, left, top, w, h, x, y, xs, ys, uint32_t(colour), alpha);
}

// Shared by the repeated members and reads arguments 0 to 2. The scales are parameters because the
// plain member fixes them at 1.
void backgroundTiled(Value* args, float xs, float ys, int32_t colour, float alpha) {
    BackgroundTarget t;
    if (!backgroundTarget(args, t)) return;
    float width = 0, height = 0;
    roomArea(width, height);
    const float x = arg(args, 1), y = arg(args, 2);
    if (t.sprite) drawSpriteTiled(*t.sprite, 0, x, y, xs, ys, true, true, 0, 0, width, height, colour, alpha);
    else drawBackgroundTiled(*t.background, x, y, xs, ys, true, true, 0, 0, width, height, uint32_t(colour), alpha);
}

}  // namespace

void drawBackgroundSized(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 5)) return;
    backgroundStretched(args, kWhite, getDrawAlpha());
}

void drawBackgroundSizedFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    // Arguments 5 and 6 are read before the helper looks up the target, so the count of 7 has to
    // be accepted first.
    backgroundStretched(args, colourArg(args, 5), arg(args, 6));
}

void drawBackgroundRegion(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    backgroundPart(args, 1, 1, kWhite, getDrawAlpha());
}

void drawBackgroundRegionFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 11)) return;
    // The region and position fill arguments 1 to 6, so the scales start at 7.
    backgroundPart(args, arg(args, 7), arg(args, 8), colourArg(args, 9), arg(args, 10));
}

void drawBackgroundRegionTransformed(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 15)) return;
    BackgroundTarget t;
    if (!backgroundTarget(args, t)) return;
    const float left = arg(args, 1), top = arg(args, 2), w = arg(args, 3), h = arg(args, 4);
    const float x = arg(args, 5), y = arg(args, 6), xs = arg(args, 7), ys = arg(args, 8), angle = arg(args, 9);
    // One colour per corner, handed on in argument order. Each index is one lower than in
    // drawSpriteRegionTransformed because there is no frame.
    const int32_t c1 = colourArg(args, 10), c2 = colourArg(args, 11), c3 = colourArg(args, 12), c4 = colourArg(args, 13);
    const float alpha = arg(args, 14);
    if (t.sprite) drawSpriteGeneral(*t.sprite, 0, left, top, w, h, x, y, xs, ys, angle, c1, c2, c3, c4, alpha);
    else
        drawBackgroundGeneral(*t.background, left, top, w, h, x, y, xs, ys, angle, uint32_t(c1), uint32_t(c2),
                              uint32_t(c3), uint32_t(c4), alpha);
}

void drawBackgroundRepeated(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 3)) return;
    backgroundTiled(args, 1, 1, kWhite, getDrawAlpha());
}

void drawBackgroundRepeatedFull(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 7)) return;
    backgroundTiled(args, arg(args, 3), arg(args, 4), colourArg(args, 5), arg(args, 6));
}

void drawSetCornerIds(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    // A global switch that stays as set for later draws until the next call.
    encodeCornerIds = getArgBool(args, 0);
}

void drawVectorSetAntialias(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    graphicsState.vectorAntiAlias = getArgBool(args, 0);
}

// Below 0 (or NaN) stores 0, above 1 stores 1.
void drawVectorSetAntialiasWidth(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (!haveArguments(result, argc, 1)) return;
    float width = getArgFloat(args, 0);
    // Written as a negated test because NaN fails every comparison: width < 0 would let NaN
    // through, while this turns it into 0. So -2 stores 0, 0.4 stays and 3 stores 1.
    if (!(width >= 0)) width = 0;
    else if (width > 1) width = 1;
    graphicsState.vectorAntiAliasWidth = width;
}

void drawVectorGetAntialiasWidth(Value* result, ScriptObject*, ScriptObject*, int32_t, Value*) {
    // Returns the stored width, so a script that set 3 reads back 1.
    setRealResult(result, graphicsState.vectorAntiAliasWidth);
}
