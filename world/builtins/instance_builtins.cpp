// The instance family's registration and its placement and motion entries:
// free places, random placement, the grid, contact moves, bounces, wrapping,
// motion, box distances, paths, the step planners and the motion grids.
#include "world/builtins/instance_builtins.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "data/object_type.h"
#include "data/path.h"
#include "data/sprite_table.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/well_random.h"
#include "vm/runtime_error.h"
#include "vm/variables.h"
#include "world/builtins/instance_builtins_rows.h"
#include "world/collision/instance_queries.h"
#include "world/collision/motion_grid.h"
#include "world/collision/motion_planners.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/instances/instance_scope.h"
#include "world/rooms/room.h"

namespace instance_builtins {

// Hands an instance to a script in the form the value model expects: the kNoInstance number for
// null, an object value in ObjectModelMode, the plain id otherwise. Callers need no null check of
// their own.
void setInstanceResult(Value* result, Instance* instance) {
    if (!instance) {
        setRealResult(result, kNoInstance);
    } else if (ObjectModelMode) {
        // The old value gives up what it holds before the assignment overwrites it; afterwards it
        // could no longer be reached through this slot.
        result->release();
        *result = Value::makeObject(instance);
    } else {
        setRealResult(result, instance->id);
    }
}

namespace {

// Either a sprite or a separate mask is enough, since a bounding box can come from one without the
// other. jumpToRandomFreePlace reads the box only when this holds.
bool hasShape(const Instance* i) { return getSprite(i->spriteIndex) || getSprite(i->maskIndex); }

// A bound rounded to the nearest integer, clamped into 32 bits.
int32_t nearestInt(double v) {
    // Only NaN differs from itself. It passes neither clamp below, and converting it to an integer
    // is undefined, so it becomes 0 here.
    if (!(v == v)) return 0;
    // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    v = std::nearbyint(v);
    // Both clamps come before the cast, because converting a double outside the int32 range is
    // undefined.
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// low + a draw below the width; a range of width 0 keeps its low end without a draw.
int32_t drawInRange(int32_t low, int32_t high) {
    // Taken in 64 bits because the ends are clamped only to 32 bits each: INT32_MAX minus
    // INT32_MIN does not fit into an int32.
    const int64_t width = int64_t(high) - int64_t(low);
    // The sign is dropped so that randomInt gets a positive bound even when high lies below low;
    // the draw is added to low in both cases.
    const int64_t span = width < 0 ? -width : width;
    if (span == 0) return low;
    // A span wider than int32 is cut to INT32_MAX, the largest bound the parameter can carry.
    const int32_t draw = randomInt(int32_t(span > INT32_MAX ? INT32_MAX : span));
    return int32_t(uint32_t(low) + uint32_t(draw));  // a signed sum that wraps as the stored number does
}

// Rounds down to a multiple of grid; a grid of 0 or less leaves the value alone, which also keeps
// the division away from zero. The floor works on doubles so that negative values go down as well:
// with grid 16, 37 becomes 32 and -5 becomes -16, where integer division would give 0.
int32_t snapDown(int32_t v, int32_t grid) {
    if (grid <= 0) return v;
    return int32_t(std::floor(double(v) / grid) * grid);
}

}  // namespace

// Draws up to attempts positions, snaps each to the grid and takes the first one free of solids.
// When none is free, or attempts is 0 or less, the instance stays where it was. Without an
// instance or a current room nothing happens and no random number is drawn.
void jumpToRandomFreePlace(Instance* self, int32_t hsnap, int32_t vsnap, int32_t attempts) {
    if (!self || !currentRoom) return;
    const int32_t w = currentRoom->width, h = currentRoom->height;
    int32_t lowX = 0, highX = w, lowY = 0, highY = h;
    if (hasShape(self)) {
        // The four box edges are read directly below, so a stale box has to be recomputed first.
        if (self->boundsDirty) self->computeBoundingBox(true);
        // The range is narrowed by how far the box reaches from the origin, so that the box and
        // not just the origin fits the room. With x 100, a box from 92 to 108 and a room 640 wide,
        // x is drawn between 8 and 632.
        lowX = nearestInt(double(self->x) - self->bboxLeft);
        highX = nearestInt(double(w) + self->x - self->bboxRight);
        lowY = nearestInt(double(self->y) - self->bboxTop);
        highY = nearestInt(double(h) + self->y - self->bboxBottom);
    }
    // Each try consumes draws from the shared random sequence, x before y, so changing the order
    // or the number of draws changes what later random calls return.
    for (int32_t attempt = 0; attempt < attempts; ++attempt) {
        const int32_t x = snapDown(drawInRange(lowX, highX), hsnap);
        const int32_t y = snapDown(drawInRange(lowY, highY), vsnap);
        // The test uses the snapped position, the same one that is then stored. Snapping after the
        // test could put the instance onto a solid.
        if (isFreeOfSolidsAt(self, x, y)) {
            self->setPosition(float(x), float(y));
            return;
        }
    }
}

namespace {

void jumpToRandomFree(Call& c) {
    const int32_t hsnap = getArgInt32(c.args, 0), vsnap = getArgInt32(c.args, 1);
    jumpToRandomFreePlace(c.self, hsnap, vsnap, kRandomPlacementTries);
}

// The check of c.self comes first in the condition, so without an instance the query is not run
// and the answer is 0.
void freeOfSolidsAt(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    setRealResult(c.result, c.self && isFreeOfSolidsAt(c.self, x, y) ? 1 : 0);
}

void freeOfAllAt(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    setRealResult(c.result, c.self && isFreeOfInstancesAt(c.self, x, y) ? 1 : 0);
}

// -1 and -2 as the ids of self and other, when there are such instances.
int32_t resolveSelfOther(const Call& c, int32_t target) {
    // Without a matching instance the -1 or -2 is passed on unchanged, and the caller decides what
    // it means.
    if (target == -1 && c.self) return c.self->id;
    if (target == -2 && c.other) return c.other->id;
    return target;
}

void meetsTargetAtEntry(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t target = resolveSelfOther(c, getArgInt32(c.args, 2));
    // Tested after the translation, so that a target naming self or other has already become a
    // real id and is not mistaken for no instance.
    if (target == kNoInstance || !c.self) {
        setRealResult(c.result, 0);
        return;
    }
    setRealResult(c.result, meetsTargetAt(c.self, target, x, y) ? 1 : 0);
}

// Measures the distance to the nearest multiple of snap, on either side: with snap 16, both 31 and
// 33 lie 1 away from 32. The tolerance absorbs float error in stored positions. snap must not be
// 0, which isOnGrid checks before calling.
bool offGrid(double v, double snap) { return std::fabs(v - std::nearbyint(v / snap) * snap) >= kGridTolerance; }

// An axis whose snap is not above its threshold counts as on the grid, so passing 0 for hsnap
// tests the vertical axis alone. The two axes have different thresholds: 0 for the horizontal one,
// kVerticalGridThreshold for the vertical one.
void isOnGrid(Call& c) {
    const double hsnap = getArgDouble(c.args, 0), vsnap = getArgDouble(c.args, 1);
    if (!c.self) return setRealResult(c.result, 0);
    bool on = true;
    if (hsnap > 0 && offGrid(c.self->x, hsnap)) {
        on = false;
    } else if (vsnap > kVerticalGridThreshold && offGrid(c.self->y, vsnap)) {
        on = false;
    }
    setRealResult(c.result, on ? 1 : 0);
}

void snapToGrid(Call& c) {
    const float hsnap = getArgFloat(c.args, 0), vsnap = getArgFloat(c.args, 1);
    if (c.self) snapInstanceToGrid(c.self, hsnap, vsnap);
}

void headTowards(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), speed = getArgFloat(c.args, 2);
    if (c.self) moveInstanceTowards(c.self, x, y, speed);
}

// The reach used by settleInDirection, whose script call has no distance argument.
constexpr double kDefaultContactDistance = 1000;

// Picks the movement from the present position: a free instance advances until it touches a solid,
// one already inside a solid is stepped out of it. Both cases use the same direction and consider
// solids only.
void settleInDirection(Call& c) {
    const float direction = getArgFloat(c.args, 0);
    if (!c.self) return;
    if (isFreeOfSolidsAt(c.self, c.self->x, c.self->y)) {
        moveUntilContact(c.self, direction, kDefaultContactDistance, false);
    } else {
        (void)stepOutOfContact(c.self, direction, kDefaultContactDistance, false);
    }
}

// All is fixed at compile time, so one body serves two table rows: false for solids, true for any
// instance. moveOutOf and bounce are built the same way.
template <bool All>
void moveUntil(Call& c) {
    const float direction = getArgFloat(c.args, 0), distance = getArgFloat(c.args, 1);
    if (c.self) moveUntilContact(c.self, direction, distance, All);
}

// The outcome of stepOutOfContact is dropped on purpose; the script's result is not written.
template <bool All>
void moveOutOf(Call& c) {
    const float direction = getArgFloat(c.args, 0), distance = getArgFloat(c.args, 1);
    if (c.self) (void)stepOutOfContact(c.self, direction, distance, All);
}

template <bool All>
void bounce(Call& c) {
    const bool advanced = getArgBool(c.args, 0);
    if (c.self) bounceOffSolids(c.self, advanced, All);
}

// Shifts a position beyond the margin by one period, the room size plus two margins. With a width
// of 640 and a margin of 10, x -11 becomes 649 and x 651 becomes -9. The comparisons are strict,
// so an instance exactly at -10 or 650 stays. One call shifts by a single period, however far out
// the instance is.
void wrapWithMargin(Call& c) {
    const bool horizontal = getArgBool(c.args, 0), vertical = getArgBool(c.args, 1);
    const float m = getArgFloat(c.args, 2);
    Instance* self = c.self;
    if (!self || !currentRoom) return;
    const float w = float(currentRoom->width), h = float(currentRoom->height);
    if (horizontal) {
        float x = self->x;
        if (x < -m) x = w + x + 2 * m;
        if (x > w + m) x = x - w - 2 * m;
        self->setPosition(x, self->y);
    }
    if (vertical) {
        float y = self->y;
        if (y < -m) y = h + y + 2 * m;
        if (y > h + m) y = y - h - 2 * m;
        // Reads self->x afresh, so a horizontal wrap made just above is kept.
        self->setPosition(self->x, y);
    }
}

// Needs no check of c.self, because setInstanceMotion ignores null; addMotion calls a member and
// has to check.
void setMotion(Call& c) {
    const float direction = getArgFloat(c.args, 0), speed = getArgFloat(c.args, 1);
    setInstanceMotion(c.self, direction, speed);
}

void addMotion(Call& c) {
    const float direction = getArgFloat(c.args, 0), amount = getArgFloat(c.args, 1);
    if (c.self) c.self->addMotion(direction, amount);
}

// Each axis contributes only the part by which the point lies outside the box, and 0 between the
// edges. For a box from 10 to 20 on both axes, the point (23, 24) gives 3 and 4, so 5; a point
// inside gives 0.
void boxDistanceToPoint(Call& c) {
    const double x = getArgDouble(c.args, 0), y = getArgDouble(c.args, 1);
    Instance* self = c.self;
    if (!self) return setRealResult(c.result, 0);
    // Brings a stale box up to date before its edges are compared.
    if (self->boundsDirty) self->computeBoundingBox(true);
    const double dx = x < self->bboxLeft ? x - self->bboxLeft : x > self->bboxRight ? x - self->bboxRight : 0;
    const double dy = y < self->bboxTop ? y - self->bboxTop : y > self->bboxBottom ? y - self->bboxBottom : 0;
    setRealResult(c.result, std::sqrt(dx * dx + dy * dy));
}

// Distance between the nearest edges of two boxes, 0 when they touch or overlap. An axis on which
// the boxes overlap adds nothing, so boxes side by side are measured straight across. Instances
// that must not count yield kNoBoxDistance, which the caller's minimum then ignores. self must not
// be null.
double boxDistance(Instance* self, Instance* a) {
    if (!a || a == self || a->destroyed || a->deactivated) return kNoBoxDistance;
    if (a->boundsDirty) a->computeBoundingBox(true);
    if (self->boundsDirty) self->computeBoundingBox(true);
    // Kept in 64 bits because of the squares: a gap of 50000 already squares to 2500000000, more
    // than an int32 holds.
    int64_t dx = 0, dy = 0;
    if (a->bboxRight < self->bboxLeft) {
        dx = int64_t(a->bboxRight) - self->bboxLeft;
    } else if (self->bboxRight < a->bboxLeft) {
        dx = int64_t(a->bboxLeft) - self->bboxRight;
    }
    if (a->bboxBottom < self->bboxTop) {
        dy = int64_t(a->bboxBottom) - self->bboxTop;
    } else if (self->bboxBottom < a->bboxTop) {
        dy = int64_t(a->bboxTop) - self->bboxBottom;
    }
    // Narrowed to float before it is returned, so the script sees a single-precision value
    // although the result is carried as a double.
    return float(std::sqrt(double(dx * dx + dy * dy)));
}

// Visits the instances the target stands for and keeps the smallest distance. With no eligible
// instance the answer is the starting value kNoBoxDistance; without a calling instance it is 0.
void boxDistanceToTarget(Call& c) {
    const int32_t target = getArgInt32(c.args, 0);
    Instance* self = c.self;
    if (!self) return setRealResult(c.result, 0);
    // Self, destroyed and deactivated instances are never nearer than no instance.
    double best = kNoBoxDistance;
    walkTargetInstances(target, self, c.other, TargetWalk::SelfAndOther, [&](Instance* i) {
        best = std::fmin(best, boxDistance(self, i));
        // Returned for every instance, as the minimum is known only after the whole walk.
        return true;
    });
    setRealResult(c.result, best);
}

void followPath(Call& c) {
    const int32_t path = getArgInt32(c.args, 0);
    const float speed = getArgFloat(c.args, 1);
    const int32_t endAction = getArgInt32(c.args, 2);
    const bool absolute = getArgBool(c.args, 3);
    // The script's flag says absolute while startPath takes the opposite sense, hence the
    // negation.
    if (c.self) c.self->startPath(path, speed, 1, 0, !absolute, endAction);
}

void stopPath(Call& c) {
    // Stopping goes through startPath as well, with -1 as the path index and speed 0.
    if (c.self) c.self->startPath(-1, 0, 1, 0, false, 0);
}


// ---- planners and motion grids

// The path a planning entry writes into; a missing one is a non-fatal error.
Path* planningPath(int32_t index) {
    // The error raised here is non-fatal, so control comes back and the function returns null.
    // Every caller must test for that and leave before planning; the script's result is then not
    // written.
    Path* path = getPath(index);
    if (!path) {
        const std::string text = "path " + std::to_string(index) + " does not exist";
        raiseRuntimeError(text.c_str(), false);
    }
    return path;
}

// Tests against all instances as the target and lets the script's flag choose between solids and
// everything. When there is no calling instance it returns without writing a result. The other
// step and plan entries follow the same pattern.
void stepStraight(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), step = getArgFloat(c.args, 2);
    const bool all = getArgBool(c.args, 3);
    if (!c.self) return;
    setRealResult(c.result, motionLinearStep(c.self, x, y, step, InstanceTargetAll, all) ? 1 : 0);
}

void planStraightPath(Call& c) {
    // The path is resolved before anything else is read, so a missing one is reported even when
    // there is no calling instance.
    Path* path = planningPath(getArgInt32(c.args, 0));
    if (!path) return;
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2), step = getArgFloat(c.args, 3);
    const bool all = getArgBool(c.args, 4);
    if (!c.self) return;
    setRealResult(c.result, motionLinearPath(c.self, path, x, y, step, InstanceTargetAll, all) ? 1 : 0);
}

// The reverse of stepStraight: the script names the target, and the flag is fixed at true, so the
// target alone decides what is to be avoided.
void stepStraightAvoiding(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), step = getArgFloat(c.args, 2);
    const int32_t object = getArgInt32(c.args, 3);
    if (!c.self) return;
    setRealResult(c.result, motionLinearStep(c.self, x, y, step, object, true) ? 1 : 0);
}

void planStraightPathAvoiding(Call& c) {
    Path* path = planningPath(getArgInt32(c.args, 0));
    if (!path) return;
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2), step = getArgFloat(c.args, 3);
    const int32_t object = getArgInt32(c.args, 4);
    if (!c.self) return;
    setRealResult(c.result, motionLinearPath(c.self, path, x, y, step, object, true) ? 1 : 0);
}

// The calling instance is not passed on, so the settings are not tied to it. The order is maximum
// turn, turn step, look-ahead, turn on the spot.
void setDetourSettings(Call& c) {
    setMotionPotentialSettings(getArgFloat(c.args, 0), getArgFloat(c.args, 1), getArgFloat(c.args, 2),
                               getArgBool(c.args, 3));
}

void stepDetouring(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), step = getArgFloat(c.args, 2);
    const bool all = getArgBool(c.args, 3);
    if (!c.self) return;
    setRealResult(c.result, motionPotentialStep(c.self, x, y, step, InstanceTargetAll, all) ? 1 : 0);
}

// Like planStraightPath, but factor sits at position 4 and moves the all flag to 5. The indexes
// must agree with the parameter list in this entry's table row.
void planDetourPath(Call& c) {
    Path* path = planningPath(getArgInt32(c.args, 0));
    if (!path) return;
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2), step = getArgFloat(c.args, 3);
    const float factor = getArgFloat(c.args, 4);
    const bool all = getArgBool(c.args, 5);
    if (!c.self) return;
    setRealResult(c.result, motionPotentialPath(c.self, path, x, y, step, factor, InstanceTargetAll, all) ? 1 : 0);
}

void stepDetouringAvoiding(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), step = getArgFloat(c.args, 2);
    const int32_t object = getArgInt32(c.args, 3);
    if (!c.self) return;
    setRealResult(c.result, motionPotentialStep(c.self, x, y, step, object, true) ? 1 : 0);
}

void planDetourPathAvoiding(Call& c) {
    Path* path = planningPath(getArgInt32(c.args, 0));
    if (!path) return;
    const float x = getArgFloat(c.args, 1), y = getArgFloat(c.args, 2), step = getArgFloat(c.args, 3);
    const float factor = getArgFloat(c.args, 4);
    const int32_t object = getArgInt32(c.args, 5);
    if (!c.self) return;
    setRealResult(c.result, motionPotentialPath(c.self, path, x, y, step, factor, object, true) ? 1 : 0);
}

int32_t intArg(Call& c, int32_t k) { return getArgInt32(c.args, k); }

// Arguments arrive as left, top, columns, rows, cell width, cell height. The number returned is
// the grid index that the other cell grid entries take first.
void cellGridNew(Call& c) {
    setRealResult(c.result,
                  createMotionGrid(intArg(c, 0), intArg(c, 1), intArg(c, 2), intArg(c, 3), intArg(c, 4), intArg(c, 5)));
}

void cellGridFree(Call& c) { destroyMotionGrid(intArg(c, 0)); }

void cellGridOpenAll(Call& c) { clearMotionGrid(intArg(c, 0)); }

void cellGridOpenCell(Call& c) { clearMotionGridCell(intArg(c, 0), intArg(c, 1), intArg(c, 2)); }

void cellGridOpenArea(Call& c) {
    clearMotionGridRectangle(intArg(c, 0), intArg(c, 1), intArg(c, 2), intArg(c, 3), intArg(c, 4));
}

void cellGridBlockCell(Call& c) { blockMotionGridCell(intArg(c, 0), intArg(c, 1), intArg(c, 2)); }

void cellGridCellValue(Call& c) { setRealResult(c.result, motionGridCell(intArg(c, 0), intArg(c, 1), intArg(c, 2))); }

void cellGridBlockArea(Call& c) {
    blockMotionGridRectangle(intArg(c, 0), intArg(c, 1), intArg(c, 2), intArg(c, 3), intArg(c, 4));
}

void cellGridBlockInstances(Call& c) {
    const int32_t grid = intArg(c, 0), target = intArg(c, 1);
    const bool precise = getArgBool(c.args, 2);
    // Checked once before the walk, so that a grid that does not exist costs no visit to the
    // target's instances.
    if (!getMotionGrid(grid)) return;
    // An id must be live and active; every other target takes its list's members as they are.
    const uint32_t walk = target >= InstanceTargetFirstId ? TargetWalk::SelfAndOther
                                                          : TargetWalk::SelfAndOther | TargetWalk::EveryMember;
    walkTargetInstances(target, c.self, c.other, walk, [&](Instance* i) {
        blockMotionGridInstance(grid, i, precise);
        return true;
    });
}

// The start and goal are passed as x, y pairs in arguments 2 to 5, and the diagonal flag comes
// last at 6. The script gets 1 when a route was found and 0 otherwise.
void cellGridRoute(Call& c) {
    const int32_t grid = intArg(c, 0);
    Path* path = getPath(intArg(c, 1));
    const bool diagonal = getArgBool(c.args, 6);
    const bool found = findMotionGridPath(grid, path, intArg(c, 2), intArg(c, 3), intArg(c, 4), intArg(c, 5), diagonal);
    setRealResult(c.result, found ? 1 : 0);
}

void cellGridDraw(Call& c) { drawMotionGrid(intArg(c, 0)); }

void cellGridCopyToValueGrid(Call& c) { copyMotionGridToValueGrid(intArg(c, 0), intArg(c, 1)); }

}  // namespace

// Flag byte 1 marks positions 23, 25, 28 and 30 to 42 (and 85, 86, 88 to 93).
const BuiltinTableRow kMotionRows[kMotionRowCount] = {
    builtinRow<2, jumpToRandomFree, "hsnap, vsnap">("instance_jump_to_random_free"),
    builtinRow<2, freeOfSolidsAt, "x, y">("instance_free_of_solids_at"),
    builtinRow<2, freeOfAllAt, "x, y">("instance_free_of_all_at"),
    builtinRow<3, meetsTargetAtEntry, "x, y, target">("instance_meets_target_at"),
    builtinRow<2, isOnGrid, "hsnap, vsnap">("instance_is_on_grid"),
    builtinRow<2, snapToGrid, "hsnap, vsnap">("instance_snap_to_grid"),
    builtinRow<3, headTowards, "x, y, speed">("instance_head_towards"),
    builtinRow<1, settleInDirection, "direction">("instance_settle_in_direction"),
    builtinRow<2, moveUntil<false>, "direction, max distance">("instance_move_until_solid"),
    builtinRow<2, moveUntil<true>, "direction, max distance">("instance_move_until_any"),
    builtinRow<2, moveOutOf<false>, "direction, max distance">("instance_move_out_of_solids"),
    builtinRow<2, moveOutOf<true>, "direction, max distance">("instance_move_out_of_any"),
    builtinRow<1, bounce<false>, "advanced">("instance_bounce_off_solids"),
    builtinRow<1, bounce<false>, "advanced">("instance_bounce_off_solids_2"),
    builtinRow<1, bounce<true>, "advanced">("instance_bounce_off_any"),
    builtinRow<3, wrapWithMargin, "horizontal, vertical, margin">("instance_wrap_with_margin"),
    builtinRow<2, setMotion, "direction, speed">("instance_set_motion"),
    builtinRow<2, addMotion, "direction, amount">("instance_add_motion"),
    builtinRow<2, boxDistanceToPoint, "x, y">("instance_box_distance_to_point"),
    builtinRow<1, boxDistanceToTarget, "target">("instance_box_distance_to_target"),
    builtinRow<4, followPath, "path, speed, end action, absolute">("instance_follow_path"),
    builtinRow<0, stopPath>("instance_stop_path"),
    builtinRow<4, stepStraight, "x, y, step, all">("instance_step_straight", 0),
    builtinRow<5, planStraightPath, "path, x, y, step, all">("instance_plan_straight_path", 1),
    builtinRow<4, stepStraightAvoiding, "x, y, step, object">("instance_step_straight_avoiding", 0),
    builtinRow<5, planStraightPathAvoiding, "path, x, y, step, object">("instance_plan_straight_path_avoiding", 1),
    builtinRow<4, setDetourSettings, "maximum turn, turn step, look-ahead, turn on the spot">("instance_set_detour_settings", 0),
    builtinRow<4, stepDetouring, "x, y, step, all">("instance_step_detouring", 0),
    builtinRow<6, planDetourPath, "path, x, y, step, factor, all">("instance_plan_detour_path", 1),
    builtinRow<4, stepDetouringAvoiding, "x, y, step, object">("instance_step_detouring_avoiding", 0),
    builtinRow<6, planDetourPathAvoiding, "path, x, y, step, factor, object">("instance_plan_detour_path_avoiding", 1),
    builtinRow<6, cellGridNew, "left, top, columns, rows, cell width, cell height">("instance_cell_grid_new", 1),
    builtinRow<1, cellGridFree, "grid">("instance_cell_grid_free", 1),
    builtinRow<1, cellGridOpenAll, "grid">("instance_cell_grid_open_all", 1),
    builtinRow<3, cellGridOpenCell, "grid, column, row">("instance_cell_grid_open_cell", 1),
    builtinRow<5, cellGridOpenArea, "grid, x1, y1, x2, y2">("instance_cell_grid_open_area", 1),
    builtinRow<3, cellGridBlockCell, "grid, column, row">("instance_cell_grid_block_cell", 1),
    builtinRow<3, cellGridCellValue, "grid, column, row">("instance_cell_grid_cell_value", 1),
    builtinRow<5, cellGridBlockArea, "grid, x1, y1, x2, y2">("instance_cell_grid_block_area", 1),
    builtinRow<3, cellGridBlockInstances, "grid, target, precise">("instance_cell_grid_block_instances", 1),
    builtinRow<7, cellGridRoute, "grid, path, x start, y start, x goal, y goal, diagonal">("instance_cell_grid_route", 1),
    builtinRow<1, cellGridDraw, "grid">("instance_cell_grid_draw", 1),
    builtinRow<2, cellGridCopyToValueGrid, "grid, value grid">("instance_cell_grid_copy_to_value_grid", 1),
};

}  // namespace instance_builtins

using namespace instance_builtins;

// The order of the three tables matters: instanceBuiltinName counts through them in the same
// sequence, so a table moved or added here must be moved or added there too.
void registerInstanceBuiltins() {
    registerBuiltinTable(kMotionRows);
    registerBuiltinTable(kWorldRows);
    registerBuiltinTable(kGeometryRows);
}

// Maps a row number counted across all three tables to its name by subtracting the size of each
// table passed. With the 43 motion rows listed above, row 45 is entry 2 of kWorldRows.
// Out-of-range rows give null.
const char* instanceBuiltinName(int32_t row) {
    // Must come first: the comparisons below cast row to size_t, which would turn a negative
    // number into a huge one and send it past the first table.
    if (row < 0 || row >= kInstanceBuiltinCount) return nullptr;
    if (size_t(row) < kMotionRowCount) return kMotionRows[row].name;
    row -= int32_t(kMotionRowCount);
    if (size_t(row) < kWorldRowCount) return kWorldRows[row].name;
    // No bound is checked here; this relies on kInstanceBuiltinCount being the sum of the three
    // table sizes.
    return kGeometryRows[row - int32_t(kWorldRowCount)].name;
}

// Sets direction first and speed second, both through the instance's setters. A null instance is
// accepted and ignored, which setMotion depends on.
void setInstanceMotion(Instance* self, float direction, float speed) {
    if (!self) return;
    self->setDirection(direction);
    self->setSpeed(speed);
}
