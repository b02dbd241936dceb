#include "graphics/builtins/draw_skeleton_builtins.h"

#include "graphics/builtins/draw_skeleton_frame_builtins.h"

namespace {

void drawSkeletonAnimationSet(Call&) {}
// Reads argument 0 as the track only when the call gives exactly one argument.
void drawSkeletonAnimationGet(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}
void drawSkeletonAnimationMix(Call&) {}
void drawSkeletonAnimationSetFull(Call&) {}
void drawSkeletonAnimationGetDuration(Call&) {}
void drawSkeletonAnimationClear(Call&) {}
void drawSkeletonSkinSet(Call&) {}
void drawSkeletonSkinGet(Call&) {}
void drawSkeletonAttachmentSet(Call&) {}
void drawSkeletonAttachmentGet(Call&) {}
void drawSkeletonAttachmentCreate(Call&) {}
void drawSkeletonCollisionDrawSet(Call&) {}
void drawSkeletonBoneDataGet(Call&) {}
void drawSkeletonBoneDataSet(Call&) {}
void drawSkeletonBoneStateGet(Call&) {}
void drawSkeletonBoneStateSet(Call&) {}
void drawSkeletonAnimationList(Call&) {}
void drawSkeletonSkinList(Call&) {}
void drawSkeletonSlotList(Call&) {}

}  // namespace

// Rows 265 to 287 of the draw family, in order.
const BuiltinTableRow kDrawSkeletonRows[kDrawSkeletonRowCount] = {
    // The self instance's skeleton state.
    builtinRow<1, drawSkeletonAnimationSet>("draw_skeleton_animation_set", 1),  // 265
    // 266 and 269 are one function: it reads a track only when given one argument.
    {"draw_skeleton_animation_get", drawSkeletonAnimationGet, 0, 1},  // 266
    builtinRow<3, drawSkeletonAnimationMix>("draw_skeleton_animation_mix", 1),  // 267
    builtinRow<2, drawSkeletonAnimationSetFull>("draw_skeleton_animation_set_full", 1),  // 268
    {"draw_skeleton_animation_get_full", drawSkeletonAnimationGet, 1, 1},  // 269
    builtinRow<1, drawSkeletonAnimationGetDuration>("draw_skeleton_animation_get_duration", 1),  // 270
    builtinRow<1, drawSkeletonAnimationClear>("draw_skeleton_animation_clear", 1),  // 271
    builtinRow<2, drawSkeletonSkinSet>("draw_skeleton_skin_set", 1),  // 272
    builtinRow<2, drawSkeletonSkinGet>("draw_skeleton_skin_get", 1),  // 273
    builtinRow<2, drawSkeletonAttachmentSet>("draw_skeleton_attachment_set", 1),  // 274
    builtinRow<2, drawSkeletonAttachmentGet>("draw_skeleton_attachment_get", 1),  // 275
    builtinRow<8, drawSkeletonAttachmentCreate>("draw_skeleton_attachment_create", 1),  // 276
    builtinRow<1, drawSkeletonCollisionDrawSet>("draw_skeleton_collision_draw_set", 1),  // 277
    builtinRow<2, drawSkeletonBoneDataGet>("draw_skeleton_bone_data_get", 1),  // 278
    builtinRow<2, drawSkeletonBoneDataSet>("draw_skeleton_bone_data_set", 1),  // 279
    builtinRow<2, drawSkeletonBoneStateGet>("draw_skeleton_bone_state_get", 1),  // 280
    builtinRow<2, drawSkeletonBoneStateSet>("draw_skeleton_bone_state_set", 1),  // 281

    // Drawing a skeletal sprite directly.
    builtinRow<11, drawSkeletonFrame>("draw_skeleton", 1),  // 282
    builtinRow<11, drawSkeletonTime>("draw_skeleton_time", 1),  // 283
    builtinRow<9, drawSkeletonBounds>("draw_skeleton_collision", 1),  // 284

    // The names in a sprite's skeleton, into a script list.
    builtinRow<2, drawSkeletonAnimationList>("draw_skeleton_animation_list", 1),  // 285
    builtinRow<2, drawSkeletonSkinList>("draw_skeleton_skin_list", 1),  // 286
    builtinRow<2, drawSkeletonSlotList>("draw_skeleton_slot_list", 1),  // 287
};
