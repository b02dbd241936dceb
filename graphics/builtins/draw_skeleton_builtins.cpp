/*
 * Lets scripts steer the skeletal animation of the calling instance and list the names held in a
 * skeletal sprite. Most members fetch the skeleton state through selfState, set a fallback result
 * first, and replace it once the state is known to exist. The list members work from a sprite
 * index instead and share listTarget, which checks the sprite and the script list before anything
 * is written. The table at the end ties the functions to their script names and argument counts;
 * the functions that take a Call do not check the count themselves, so a row's count must cover
 * the indexes its function reads.
 */
#include "graphics/builtins/draw_skeleton_builtins.h"

#include "data/skeleton_instance.h"
#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"
#include "graphics/builtins/draw_skeleton_frame_builtins.h"
#include "io/container_tables.h"
#include "vm/argument_readers.h"
#include "vm/value.h"
#include "world/instances/instance.h"

namespace {

// The failure real the members set before anything can fail.
constexpr double kFailure = -1;

// The static_cast is valid only for objects flagged isInstance, so the flag is tested first. A
// null self or another kind of script object gives null.
Instance* selfInstance(ScriptObject* self) { return self && self->isInstance ? static_cast<Instance*>(self) : nullptr; }

// The self instance's skeleton state, null for anything else.
SkeletonInstance* selfState(ScriptObject* self) {
    // Null can mean two things to the caller: self is not an instance, or the instance has no
    // skeleton state.
    Instance* instance = selfInstance(self);
    return instance ? instance->skeletonState() : nullptr;
}

// Turns a null name into an empty string, so the callers can pass on what the state returns
// without testing it.
void setText(Value* result, const char* text) { result->setString(text ? text : ""); }

void drawSkeletonAnimationSet(Call& c) {
    // Failure is 0 here, not kFailure as in the mix and full setters.
    setRealResult(c.result, 0);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    state->setAnimationTrack0(getArgString(c.args, 0));
    // Found or not, the instance starts the animation from its first frame.
    selfInstance(c.self)->imageIndex = 0;
    // Reports that there was a skeleton state to act on, not that the animation name was found.
    setRealResult(c.result, 1);
}

// Reads argument 0 as the track only when the call gives exactly one argument.
void drawSkeletonAnimationGet(Value* result, ScriptObject* self, ScriptObject*, int32_t argumentCount, Value* args) {
    SkeletonInstance* state = selfState(self);
    // With no argument, or with two or more, the track is 0. This needs the real count, which is
    // why the function takes the raw builtin signature instead of a Call.
    const int32_t track = argumentCount == 1 ? getArgInt32(args, 0) : 0;
    setText(result, state ? state->trackAnimationName(track) : "");
}

void drawSkeletonAnimationMix(Call& c) {
    setRealResult(c.result, kFailure);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    // Reads the two animation names, from and to, and then the mix duration as a float.
    state->setMix(getArgString(c.args, 0), getArgString(c.args, 1), getArgFloat(c.args, 2));
    setRealResult(c.result, 1);
}

void drawSkeletonAnimationSetFull(Call& c) {
    setRealResult(c.result, kFailure);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    // Unlike drawSkeletonAnimationSet, this takes the track from the script and leaves the
    // instance's imageIndex as it is.
    state->setAnimation(getArgString(c.args, 0), getArgInt32(c.args, 1));
    setRealResult(c.result, 1);
}

void drawSkeletonAnimationGetDuration(Call& c) {
    // A missing skeleton state reads as a duration of 0.
    setRealResult(c.result, 0);
    if (SkeletonInstance* state = selfState(c.self))
        setRealResult(c.result, state->animationDuration(getArgString(c.args, 0)));
}

void drawSkeletonAnimationClear(Call& c) {
    // The result is 0 whether or not a track was cleared, so a script learns nothing from it.
    setRealResult(c.result, 0);
    if (SkeletonInstance* state = selfState(c.self)) state->clearTrack(getArgInt32(c.args, 0));
}

// The second argument is not read.
void drawSkeletonSkinSet(Call& c) {
    setRealResult(c.result, kFailure);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    state->setSkin(getArgString(c.args, 0));
    // Says only that the state exists; what setSkin made of the name is not reported.
    setRealResult(c.result, 1);
}

// Neither argument is read.
void drawSkeletonSkinGet(Call& c) {
    SkeletonInstance* state = selfState(c.self);
    setText(c.result, state ? state->skinName() : "");
}

// The attachment is a sprite index when it is a real (the sprite's name, or no
// name when there is no such sprite: the slot empties), else a name.
void drawSkeletonAttachmentSet(Call& c) {
    setRealResult(c.result, kFailure);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    // Null stands for no attachment and is what remains when the real names no existing sprite.
    const char* attachment = nullptr;
    // The kind has to be tested before reading, since it decides whether argument 1 is read as a
    // number or as text.
    if (c.args[1].is(ValueKind::Real)) {
        const int32_t sprite = getArgInt32(c.args, 1);
        // spriteName is asked only about an index that exists.
        if (spriteExists(sprite)) attachment = spriteName(sprite);
    } else {
        attachment = getArgString(c.args, 1);
    }
    state->setAttachment(getArgString(c.args, 0), attachment);
    setRealResult(c.result, 1);
}

// The second argument is not read.
void drawSkeletonAttachmentGet(Call& c) {
    SkeletonInstance* state = selfState(c.self);
    setText(c.result, state ? state->slotAttachmentName(getArgString(c.args, 0)) : "");
}

// Builds an attachment from one frame of a sprite and gives it the name in argument 0. The result
// stays -1 unless the state, the sprite and the frame number pass their checks.
void drawSkeletonAttachmentCreate(Call& c) {
    setRealResult(c.result, kFailure);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    const Sprite* sprite = getSprite(getArgInt32(c.args, 1));
    const int32_t frame = getArgInt32(c.args, 2);
    // Frame 0 is accepted and -1 is refused. The sprite test must precede the call below, which
    // dereferences the pointer.
    if (!sprite || frame < 0) return;
    // Arguments 3 to 7 are x offset, y offset, x scale, y scale and angle, in that order.
    state->attachmentFromSprite(getArgString(c.args, 0), *sprite, frame, getArgFloat(c.args, 3),
                                getArgFloat(c.args, 4), getArgFloat(c.args, 5), getArgFloat(c.args, 6),
                                getArgFloat(c.args, 7));
    setRealResult(c.result, 1);
}

void drawSkeletonCollisionDrawSet(Call& c) {
    setRealResult(c.result, kFailure);
    SkeletonInstance* state = selfState(c.self);
    if (!state) return;
    // Only stores the choice as 1 or 0 in the skeleton state; nothing is drawn by this call.
    state->drawBounds = getArgBool(c.args, 0) ? 1 : 0;
    setRealResult(c.result, 1);
}

// Bone exchanges with a script map: 1 when the bone and the map exist.
template <bool (SkeletonInstance::*Exchange)(const char*, int32_t)>
void exchangeBone(Call& c) {
    setRealResult(c.result, 0);
    SkeletonInstance* state = selfState(c.self);
    // The state is tested first, so the member pointer is not called on null. A false return
    // leaves the 0 set above.
    if (state && (state->*Exchange)(getArgString(c.args, 0), getArgInt32(c.args, 1))) setRealResult(c.result, 1);
}
// The same exchange for const members. A pointer to a const member function has a different type
// and does not fit exchangeBone's template parameter, so the getters need this second template.
template <bool (SkeletonInstance::*Exchange)(const char*, int32_t) const>
void readBone(Call& c) {
    setRealResult(c.result, 0);
    SkeletonInstance* state = selfState(c.self);
    if (state && (state->*Exchange)(getArgString(c.args, 0), getArgInt32(c.args, 1))) setRealResult(c.result, 1);
}

void drawSkeletonBoneDataGet(Call& c) { readBone<&SkeletonInstance::getBoneData>(c); }
// The setters change the skeleton and so go through exchangeBone, while the getters on either side
// use readBone.
void drawSkeletonBoneDataSet(Call& c) { exchangeBone<&SkeletonInstance::setBoneData>(c); }
void drawSkeletonBoneStateGet(Call& c) { readBone<&SkeletonInstance::getBoneState>(c); }
void drawSkeletonBoneStateSet(Call& c) { exchangeBone<&SkeletonInstance::setBoneState>(c); }

// The skeleton data of argument 0's sprite and the list of argument 1, each
// missing one raising its error; null when either is missing.
const SkeletonData* listTarget(Call& c, const char* what, ValueList*& list) {
    setRealResult(c.result, kFailure);
    const int32_t index = getArgInt32(c.args, 0);
    const Sprite* sprite = getSprite(index);
    // The order matters: the sprite pointer and its kind are checked before its skeleton is
    // touched, and isComplete is asked only of a skeleton that is there.
    if (!sprite || sprite->kind != SpriteKind::Skeleton || !sprite->skeleton || !sprite->skeleton->isComplete()) {
        // The word in what completes the message: index 5 with "skins" reads "sprite 5 is not a
        // skeletal sprite, so it has no skins".
        raiseNamedBuiltinError("sprite %d is not a skeletal sprite, so it has no %s", int(index), what);
        return nullptr;
    }
    const int32_t listId = getArgInt32(c.args, 1);
    // Looked up only after the sprite has passed, so a call with both arguments wrong raises the
    // sprite error alone. The list is handed back through the reference parameter.
    list = getList(listId);
    if (!list) {
        raiseContainerError("%s: data structure with index %d does not exist", currentBuiltinName(), int(listId));
        return nullptr;
    }
    return sprite->skeleton;
}

// The list is safe to use only when listTarget returns data, because a non-null return means both
// lookups succeeded. The skin and slot members below follow the same pattern.
void drawSkeletonAnimationList(Call& c) {
    ValueList* list = nullptr;
    if (const SkeletonData* data = listTarget(c, "animations", list)) data->listAnimations(list);
}

void drawSkeletonSkinList(Call& c) {
    ValueList* list = nullptr;
    if (const SkeletonData* data = listTarget(c, "skins", list)) data->listSkins(list);
}

void drawSkeletonSlotList(Call& c) {
    ValueList* list = nullptr;
    if (const SkeletonData* data = listTarget(c, "slots", list)) data->listSlots(list);
}

}  // namespace

// Rows 265 to 287 of the draw family, in order.
const BuiltinTableRow kDrawSkeletonRows[kDrawSkeletonRowCount] = {
    // The self instance's skeleton state.
    builtinRow<1, drawSkeletonAnimationSet, "name">("draw_skeleton_animation_set", 1),  // 265
    // 266 and 269 are one function: it reads a track only when given one argument.
    {"draw_skeleton_animation_get", drawSkeletonAnimationGet, 0, 1},  // 266
    builtinRow<3, drawSkeletonAnimationMix, "from name, to name, duration">("draw_skeleton_animation_mix", 1),  // 267
    builtinRow<2, drawSkeletonAnimationSetFull, "name, track">("draw_skeleton_animation_set_full", 1),  // 268
    takingAtLeast<0>({"draw_skeleton_animation_get_full", drawSkeletonAnimationGet, 1, 1, "track"}),  // 269
    builtinRow<1, drawSkeletonAnimationGetDuration, "name">("draw_skeleton_animation_get_duration", 1),  // 270
    builtinRow<1, drawSkeletonAnimationClear, "track">("draw_skeleton_animation_clear", 1),  // 271
    builtinRow<2, drawSkeletonSkinSet>("draw_skeleton_skin_set", 1),  // 272
    builtinRow<2, drawSkeletonSkinGet>("draw_skeleton_skin_get", 1),  // 273
    builtinRow<2, drawSkeletonAttachmentSet, "slot name, attachment">("draw_skeleton_attachment_set", 1),  // 274
    builtinRow<2, drawSkeletonAttachmentGet>("draw_skeleton_attachment_get", 1),  // 275
    builtinRow<8, drawSkeletonAttachmentCreate, "name, sprite, frame, x offset, y offset, x scale, y scale, angle">("draw_skeleton_attachment_create", 1),  // 276
    builtinRow<1, drawSkeletonCollisionDrawSet, "on">("draw_skeleton_collision_draw_set", 1),  // 277
    builtinRow<2, drawSkeletonBoneDataGet, "bone name, map">("draw_skeleton_bone_data_get", 1),  // 278
    builtinRow<2, drawSkeletonBoneDataSet, "bone name, map">("draw_skeleton_bone_data_set", 1),  // 279
    builtinRow<2, drawSkeletonBoneStateGet, "bone name, map">("draw_skeleton_bone_state_get", 1),  // 280
    builtinRow<2, drawSkeletonBoneStateSet, "bone name, map">("draw_skeleton_bone_state_set", 1),  // 281

    // Drawing a skeletal sprite directly.
    builtinRow<11, drawSkeletonFrame, "sprite, animation name, skin name, frame, x, y, x scale, y scale, angle, colour, alpha">("draw_skeleton", 1),  // 282
    builtinRow<11, drawSkeletonTime, "sprite, animation name, skin name, time, x, y, x scale, y scale, angle, colour, alpha">("draw_skeleton_time", 1),  // 283
    builtinRow<9, drawSkeletonBounds, "sprite, animation name, frame, x, y, x scale, y scale, angle, colour">("draw_skeleton_collision", 1),  // 284

    // The names in a sprite's skeleton, into a script list.
    builtinRow<2, drawSkeletonAnimationList, "sprite, list">("draw_skeleton_animation_list", 1),  // 285
    builtinRow<2, drawSkeletonSkinList, "sprite, list">("draw_skeleton_skin_list", 1),  // 286
    builtinRow<2, drawSkeletonSlotList, "sprite, list">("draw_skeleton_slot_list", 1),  // 287
};
