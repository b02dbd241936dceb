/*
 * Resolves a sprite index to a complete skeleton and hands the script's arguments to that
 * skeleton's own drawing methods. The entry points share one order: store the failure result, look
 * up the skeleton, return if there is none, then draw. Nothing is kept between calls here.
 */
#include "graphics/builtins/draw_skeleton_frame_builtins.h"

#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "vm/argument_readers.h"
#include "world/instances/instance.h"

namespace {

constexpr double kFailureReal = -1;

// The complete skeleton of a skeletal sprite, else null.
const SkeletonData* skeletonOfSprite(int32_t index) {
    const Sprite* sprite = spriteExists(index) ? getSprite(index) : nullptr;
    // The kind is tested as well as the pointer, so a bitmap or vector sprite gives null and its
    // caller draws nothing.
    if (!sprite || sprite->kind != SpriteKind::Skeleton || !sprite->skeleton) return nullptr;
    return sprite->skeleton->isComplete() ? sprite->skeleton : nullptr;
}

// The cast is unchecked, so the isInstance flag has to be tested first; a null self also gives
// null.
Instance* selfInstance(ScriptObject* self) { return self && self->isInstance ? static_cast<Instance*>(self) : nullptr; }

}  // namespace

void drawSkeletonFrame(Call& c) {
    // Stored before the lookup so that the early return leaves a defined result; nothing later
    // replaces it.
    setRealResult(c.result, kFailureReal);
    const SkeletonData* skeleton = skeletonOfSprite(getArgInt32(c.args, 0));
    if (!skeleton) return;
    skeleton->draw(selfInstance(c.self), getArgString(c.args, 1), getArgString(c.args, 2), getArgInt32(c.args, 3),
                   getArgFloat(c.args, 4), getArgFloat(c.args, 5), getArgFloat(c.args, 6), getArgFloat(c.args, 7),
                   getArgFloat(c.args, 8), getArgInt32(c.args, 9), getArgFloat(c.args, 10));
}

void drawSkeletonTime(Call& c) {
    setRealResult(c.result, kFailureReal);
    const SkeletonData* skeleton = skeletonOfSprite(getArgInt32(c.args, 0));
    if (!skeleton) return;
    // Argument 3 is read as a float here, so fractions of a second survive, where
    // drawSkeletonFrame reads a whole frame number.
    skeleton->drawAtTime(getArgString(c.args, 1), getArgString(c.args, 2), getArgFloat(c.args, 3),
                         getArgFloat(c.args, 4), getArgFloat(c.args, 5), getArgFloat(c.args, 6), getArgFloat(c.args, 7),
                         getArgFloat(c.args, 8), getArgInt32(c.args, 9), getArgFloat(c.args, 10));
}

void drawSkeletonBounds(Call& c) {
    setRealResult(c.result, kFailureReal);
    const SkeletonData* skeleton = skeletonOfSprite(getArgInt32(c.args, 0));
    if (!skeleton) return;
    (void)getArgInt32(c.args, 8);
    // There is no skin argument, so the position starts at argument 3, one lower than in the other
    // two.
    skeleton->drawBoundsAt(getArgString(c.args, 1), getArgInt32(c.args, 2), getArgFloat(c.args, 3),
                           getArgFloat(c.args, 4), getArgFloat(c.args, 5), getArgFloat(c.args, 6),
                           getArgFloat(c.args, 7));
}
