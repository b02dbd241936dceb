// The action family's first slice: the inert actions, the relative flag, and
// the motion and path actions.
#include <cstdint>
#include <cstring>

#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/well_random.h"
#include "vm/code_table.h"
#include "vm/runtime_error.h"
#include "world/builtins/action_builtins.h"
#include "world/builtins/action_builtins_rows.h"
#include "world/builtins/instance_builtins_rows.h"
#include "world/collision/instance_queries.h"
#include "world/collision/motion_planners.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"

// Moves the instance an action runs on: its speed, direction, gravity, friction, position and
// path. Scripts reach the code through kMotionRows at the end; a row function reads its arguments
// and calls a setter or motion routine on self, or one of the free functions here, which other
// code can call directly with an instance. Many values pass through relative, which adds the
// current value while the relative flag is set, so the flag must be set before the action it
// should affect. Without a self instance the motion functions here that test for it do nothing.
void setActionRelativeFlag(uint8_t flag) { setActionRelative(flag ? 1 : 0); }

// Both values obey the relative flag. With gravity 0.5 towards 270 and the flag set, the arguments
// 10 and 0.5 give 280 and 1.
void actionSetGravity(Instance* self, float direction, float amount) {
    if (!self) return;
    self->gravityDirection = action_builtins::relative(self->gravityDirection, direction);
    self->gravity = action_builtins::relative(self->gravity, amount);
}

void actionMoveTowardsPoint(Instance* self, float x, float y, float speed) {
    if (!self) return;
    // Only the target is relative; the speed is used as given. From (100, 100) with the flag set,
    // the arguments 50 and 0 aim at (150, 100).
    const float tx = action_builtins::relative(self->x, x), ty = action_builtins::relative(self->y, y);
    moveInstanceTowards(self, tx, ty, speed);
}

// Negates the current speed, so calling it twice restores the first value. The relative flag plays
// no part.
void actionReverseHorizontal(Instance* self) {
    if (self) self->setHorizontalSpeed(-self->hspeed);
}

void actionReverseVertical(Instance* self) {
    if (self) self->setVerticalSpeed(-self->vspeed);
}

void actionStartPath(Instance* self, int32_t path, float speed, int32_t endAction, bool absolute) {
    // startPath takes the opposite sense of the action's flag, hence the negation. The relative
    // flag is not consulted: the absolute argument alone decides.
    if (self) self->startPath(path, speed, 1, 0, !absolute, endAction);
}

// Makes one step per call, so it has to be repeated to arrive. The result of the step is dropped,
// and the caller is not told whether the target was reached.
void actionStepTowards(Instance* self, float x, float y, float speed, bool all) {
    if (!self) return;
    const float tx = action_builtins::relative(self->x, x), ty = action_builtins::relative(self->y, y);
    (void)motionLinearStep(self, tx, ty, speed, InstanceTargetAll, all);
}

namespace action_builtins {
namespace {

// The one body of the eight inert names, whatever their argument counts.
void inert(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}
// The inert rows differ only in name and argument count. They can share one body because it reads
// none of its parameters and leaves the result untouched.
template <int32_t N>
constexpr BuiltinTableRow inertRow(const char* name) {
    return {name, inert, N, 0};
}

void setSpriteScaled(Call& c) {
    const int32_t sprite = getArgInt32(c.args, 0);
    const float scale = getArgFloat(c.args, 1);
    if (!c.self) return;
    trySetInstanceSprite(c.self, sprite);
    // A scale of 0 or below keeps the present scale, while the sprite has already been changed. A
    // positive scale applies to both axes, which drops any earlier mirroring.
    if (scale > 0) {
        c.self->setXScale(scale);
        c.self->setYScale(scale);
    }
}

void setRelative(Call& c) { setActionRelativeFlag(getArgBool(c.args, 0) ? 1 : 0); }

// Keypad layout: cells 0-2 the bottom row, 3-5 the middle, 6-8 the top.
constexpr float kCellDirections[9] = {225, 270, 315, 180, 0, 0, 135, 90, 45};

// Picks one of the cells marked 1 at random and moves that way. The pattern 000101000 marks cells
// 3 and 5, so the move goes towards 180 or 0.
void moveFixedDirections(Call& c) {
    const char* pattern = getArgString(c.args, 0);
    const float speed = getArgFloat(c.args, 1);
    // The exact length also keeps the reads below within the string, as the cell number indexes
    // both the pattern and the nine directions.
    if (!pattern || std::strlen(pattern) != 9) {
        raiseRuntimeError("The direction pattern of a fixed move must be nine characters", false);
        return;
    }
    Instance* self = c.self;
    // A pattern without a 1 must leave here, since the drawing loop below would never end.
    if (!self || !std::strchr(pattern, '1')) return;
    self->setSpeed(relative(self->speed, speed));
    // Drawing again after a miss gives each marked cell the same chance, wherever it lies. The
    // number of draws varies, so later random numbers depend on the pattern too.
    int32_t cell = randomInt(9);
    while (pattern[cell] != '1') cell = randomInt(9);
    self->setDirection(kCellDirections[cell]);
    // The middle cell means stop. Its entry in the direction table is only a filler, and this line
    // must come after the earlier setSpeed to cancel it.
    if (cell == 4) self->setSpeed(0);
}

void setMotion(Call& c) {
    const float direction = getArgFloat(c.args, 0), speed = getArgFloat(c.args, 1);
    if (!c.self) return;
    // In relative mode the new motion is combined with the present one by addMotion, instead of
    // adding the two numbers to direction and speed one by one.
    if (isActionRelative()) {
        c.self->addMotion(direction, speed);
    } else {
        c.self->setDirection(direction);
        c.self->setSpeed(speed);
    }
}

void setHorizontalSpeed(Call& c) {
    const float v = getArgFloat(c.args, 0);
    // With the flag set, a speed of 3 and an argument of -5 give -2; without it the speed becomes
    // -5.
    if (c.self) c.self->setHorizontalSpeed(relative(c.self->hspeed, v));
}

void setVerticalSpeed(Call& c) {
    const float v = getArgFloat(c.args, 0);
    if (c.self) c.self->setVerticalSpeed(relative(c.self->vspeed, v));
}

void setGravity(Call& c) { actionSetGravity(c.self, getArgFloat(c.args, 0), getArgFloat(c.args, 1)); }

void setFriction(Call& c) {
    const float v = getArgFloat(c.args, 0);
    if (c.self) c.self->friction = relative(c.self->friction, v);
}

void moveTowardsPoint(Call& c) {
    actionMoveTowardsPoint(c.self, getArgFloat(c.args, 0), getArgFloat(c.args, 1), getArgFloat(c.args, 2));
}

void jumpToPosition(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    if (c.self) c.self->setPosition(relative(c.self->x, x), relative(c.self->y, y));
}

// Returns to the stored start position whatever the relative flag says.
void jumpToStart(Call& c) {
    if (c.self) c.self->setPosition(c.self->startX, c.self->startY);
}

void jumpToRandom(Call& c) {
    const int32_t hsnap = getArgInt32(c.args, 0), vsnap = getArgInt32(c.args, 1);
    instance_builtins::jumpToRandomFreePlace(c.self, hsnap, vsnap, kActionRandomJumpAttempts);
}

void snapToGrid(Call& c) {
    const float hsnap = getArgFloat(c.args, 0), vsnap = getArgFloat(c.args, 1);
    if (c.self) snapInstanceToGrid(c.self, hsnap, vsnap);
}

void wrap(Call& c) {
    const int32_t mode = getArgInt32(c.args, 0);
    // Mode 0 sets the first flag, mode 1 the second and mode 2 both. Any other mode sets neither.
    if (c.self) wrapInstanceInRoom(c.self, mode == 0 || mode == 2, mode == 1 || mode == 2);
}

void reverseHorizontal(Call& c) { actionReverseHorizontal(c.self); }
void reverseVertical(Call& c) { actionReverseVertical(c.self); }

void moveToContact(Call& c) {
    const float direction = getArgFloat(c.args, 0), maximum = getArgFloat(c.args, 1);
    const bool all = getArgBool(c.args, 2);
    if (c.self) moveUntilContact(c.self, direction, maximum, all);
}

void bounce(Call& c) {
    const bool advanced = getArgBool(c.args, 0), all = getArgBool(c.args, 1);
    if (c.self) bounceOffSolids(c.self, advanced, all);
}

void pathStart(Call& c) {
    const int32_t path = getArgInt32(c.args, 0);
    const float speed = getArgFloat(c.args, 1);
    const int32_t endAction = getArgInt32(c.args, 2);
    const bool absolute = getArgBool(c.args, 3);
    actionStartPath(c.self, path, speed, endAction, absolute);
}

void pathEnd(Call& c) {
    // A path is ended by starting path -1 with speed 0, so ending goes through the same routine as
    // starting.
    if (c.self) c.self->startPath(-1, 0, 1, 0, false, 0);
}

void setPathPosition(Call& c) {
    const float v = getArgFloat(c.args, 0);
    // With the flag set, a position of 0.25 and an argument of 0.5 ask for 0.75. Any limit on the
    // sum is left to the setter.
    if (c.self) c.self->setPathPosition(relative(c.self->pathPosition, v));
}

void setPathSpeed(Call& c) {
    const float v = getArgFloat(c.args, 0);
    if (c.self) c.self->setPathSpeed(relative(c.self->pathSpeed, v));
}

void stepTowards(Call& c) {
    actionStepTowards(c.self, getArgFloat(c.args, 0), getArgFloat(c.args, 1), getArgFloat(c.args, 2),
                      getArgBool(c.args, 3));
}

// Works like stepTowards but uses the potential step in place of the linear one. Its last flag is
// true only for a positive argument, so -1 counts as off.
void stepTowardsAvoiding(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), speed = getArgFloat(c.args, 2);
    const int32_t avoid = getArgInt32(c.args, 3);
    Instance* self = c.self;
    if (!self) return;
    (void)motionPotentialStep(self, relative(self->x, x), relative(self->y, y), speed, InstanceTargetAll,
                              avoid > 0);
}

}  // namespace

// Each row ties a script name to its function and argument count. The count and the argument text
// must match the indexes the function reads, and the number of rows must match kMotionRowCount.
const BuiltinTableRow kMotionRows[kMotionRowCount] = {
    takingAtLeast<0>(inertRow<3>("action_inert_1")),
    builtinRow<2, setSpriteScaled, "sprite, scale">("action_set_sprite_scaled"),
    takingAtLeast<0>(inertRow<1>("action_inert_2")),
    takingAtLeast<0>(inertRow<6>("action_inert_3")),
    takingAtLeast<0>(inertRow<1>("action_inert_4")),
    takingAtLeast<0>(inertRow<1>("action_inert_5")),
    takingAtLeast<0>(inertRow<1>("action_inert_6")),
    takingAtLeast<0>(inertRow<1>("action_inert_7")),
    inertRow<0>("action_inert_8"),
    builtinRow<1, setRelative, "flag">("action_set_relative"),
    builtinRow<2, moveFixedDirections, "pattern, speed">("action_move_fixed_directions"),
    builtinRow<2, setMotion, "direction, speed">("action_set_motion"),
    builtinRow<1, setHorizontalSpeed, "value">("action_set_horizontal_speed"),
    builtinRow<1, setVerticalSpeed, "value">("action_set_vertical_speed"),
    builtinRow<2, setGravity, "direction, amount">("action_set_gravity"),
    builtinRow<1, setFriction, "amount">("action_set_friction"),
    builtinRow<3, moveTowardsPoint, "x, y, speed">("action_move_towards_point"),
    builtinRow<2, jumpToPosition, "x, y">("action_jump_to_position"),
    builtinRow<0, jumpToStart>("action_jump_to_start"),
    builtinRow<2, jumpToRandom, "hsnap, vsnap">("action_jump_to_random"),
    builtinRow<2, snapToGrid, "hsnap, vsnap">("action_snap_to_grid"),
    builtinRow<1, wrap, "mode">("action_wrap"),
    builtinRow<0, reverseHorizontal>("action_reverse_horizontal"),
    builtinRow<0, reverseVertical>("action_reverse_vertical"),
    builtinRow<3, moveToContact, "direction, maximum distance, all">("action_move_to_contact"),
    builtinRow<2, bounce, "advanced, all">("action_bounce"),
    builtinRow<4, pathStart, "path, speed, end action, absolute">("action_path_start"),
    builtinRow<0, pathEnd>("action_path_end"),
    builtinRow<1, setPathPosition, "position">("action_set_path_position"),
    builtinRow<1, setPathSpeed, "speed">("action_set_path_speed"),
    builtinRow<4, stepTowards, "x, y, speed, all">("action_step_towards"),
    builtinRow<4, stepTowardsAvoiding, "x, y, speed, avoid">("action_step_towards_avoiding"),
};

}  // namespace action_builtins
