// The instance family's entries that reach the room: finds and counts,
// creation, copies, object changes and destruction, putting instances to
// sleep and waking them, room and game requests, saved games and the pause.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/timing.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/argument_readers.h"
#include "vm/runtime_error.h"
#include "vm/variables.h"
#include "world/builtins/instance_builtins.h"
#include "world/builtins/instance_builtins_rows.h"
#include "world/collision/collision_tree.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/instances/instance_scope.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/saved_game.h"

// Starts with a null sleep, so the pause goes to sleepPrecise until a caller installs its own
// function.
InstanceBuiltinHooks instanceBuiltinHooks;

namespace instance_builtins {
namespace {

// Goes by the flags and not by the room list an instance stands in, since deactivate and activate
// change the flag at once while the lists follow at the flush.
bool isLive(const Instance* i) { return i && !i->destroyed && !i->deactivated; }

// ---------------------------------------------------------------- finds

void hitAtPoint(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t target = getArgInt32(c.args, 2);
    const bool precise = getArgBool(c.args, 3), notMe = getArgBool(c.args, 4);
    Instance* found = findInstanceAtPoint(c.self, x, y, target, precise, notMe);
    // The hit tests answer a plain id as a number, or -4, whereas nthOf answers through
    // setInstanceResult and can hand out the instance itself in object-model mode.
    setRealResult(c.result, found ? found->id : kNoInstance);
}

// The four shapes given by two corners: rectangle, ellipse and segment.
template <Instance* (*Find)(Instance*, double, double, double, double, int32_t, bool, bool)>
void hitInShape(Call& c) {
    // Coordinates are read in single precision and only then widened to the doubles Find takes, so
    // finer digits are already gone: 16777217 arrives as 16777216.
    const float x1 = getArgFloat(c.args, 0), y1 = getArgFloat(c.args, 1);
    const float x2 = getArgFloat(c.args, 2), y2 = getArgFloat(c.args, 3);
    const int32_t target = getArgInt32(c.args, 4);
    const bool precise = getArgBool(c.args, 5), notMe = getArgBool(c.args, 6);
    Instance* found = Find(c.self, x1, y1, x2, y2, target, precise, notMe);
    setRealResult(c.result, found ? found->id : kNoInstance);
}

void hitInCircle(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), r = getArgFloat(c.args, 2);
    const int32_t target = getArgInt32(c.args, 3);
    const bool precise = getArgBool(c.args, 4), notMe = getArgBool(c.args, 5);
    // A circle is searched as the ellipse filling its bounding square: centre (100,50) with radius
    // 10 becomes the corners (90,40) and (110,60).
    Instance* found = findInstanceInEllipse(c.self, x - r, y - r, x + r, y + r, target, precise, notMe);
    setRealResult(c.result, found ? found->id : kNoInstance);
}

// Walks every member of the target's list, counting live, active instances
// from -1, and stops where the count reaches n; without a stop, the list's last
// instance. An id answers only its live instance, for n = 0.
void nthOf(Call& c) {
    const int32_t target = getArgInt32(c.args, 0), n = getArgInt32(c.args, 1);
    Instance* match = nullptr;
    Instance* last = nullptr;
    int32_t count = -1;
    walkTargetInstances(target, nullptr, nullptr, TargetWalk::EveryMember, [&](Instance* i) {
        last = i;
        // The order of the two tests matters: the count rises only for live instances. With a
        // destroyed A, then B and C, n = 1 skips A, counts B as 0 and stops at C. A negative n
        // never matches, because the first live instance already makes the count 0.
        if (!isLive(i) || ++count != n) return true;
        match = i;
        return false;
    });
    // The fallback applies only to targets below the first id. Since last is noted before the
    // liveness test, it may be a destroyed or sleeping instance; an id asked for with n = 1
    // answers none instead.
    setInstanceResult(c.result, match ? match : target >= InstanceTargetFirstId ? nullptr : last);
}

// Woken in the running phase, an instance is not back in its type's lists before the flush.
bool isLiveTarget(const Call& c, int32_t target) {
    constexpr uint32_t walk = TargetWalk::SelfAndOther | TargetWalk::ActivationsPending |
                              TargetWalk::PendingByInheritance | TargetWalk::RequireObjectType;
    // One instance settles the question, so the callback ends the walk at the first one it is
    // handed.
    return walkTargetInstances(target, c.self, c.other, walk, [](Instance*) { return false; }) > 0;
}

void isLiveEntry(Call& c) { setRealResult(c.result, isLiveTarget(c, getArgInt32(c.args, 0)) ? 1 : 0); }

void countOf(Call& c) { setRealResult(c.result, countInstancesFor(c.self, c.other, getArgInt32(c.args, 0))); }

template <Instance* (*Find)(double, double, int32_t)>
void findByPoint(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    Instance* found = Find(x, y, getArgInt32(c.args, 2));
    setRealResult(c.result, found ? found->id : kNoInstance);
}

void metAt(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t target = getArgInt32(c.args, 2);
    // The test places self at the point, so a caller that is not an instance gets -4 without a
    // search.
    Instance* found = c.self ? findInstanceMeetingAt(c.self, x, y, target) : nullptr;
    setRealResult(c.result, found ? found->id : kNoInstance);
}

// ---------------------------------------------------------------- creation and change

void creationResult(Value* result, Instance* made) {
    if (made) {
        setInstanceResult(result, made);
    } else {
        setRealResult(result, -1);
    }
}

void spawn(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    creationResult(c.result, createInstanceAt(getArgInt32(c.args, 2), x, y));
}

void spawnAtDepth(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1), depth = getArgFloat(c.args, 2);
    creationResult(c.result, createInstanceAtDepth(getArgInt32(c.args, 3), x, y, depth));
}

void spawnOnLayer(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const int32_t object = getArgInt32(c.args, 3);
    // The kind of the value decides, not its content: the string "5" is looked up as a layer name,
    // the number 5 goes to the numeric form.
    Instance* made = c.args[2].is(ValueKind::String)
                         ? createInstanceOnNamedLayer(object, x, y, getArgString(c.args, 2))
                         : createInstanceOnLayer(object, x, y, getArgInt32(c.args, 2));
    creationResult(c.result, made);
}

void duplicateSelf(Call& c) {
    const bool performCreate = getArgBool(c.args, 0);
    Instance* self = c.self;
    // Unlike the spawns, this entry reports failure as -4, both without a self or a room and when
    // the room makes no instance.
    if (!self || !currentRoom) return setRealResult(c.result, kNoInstance);
    Instance* copy = currentRoom->createInstance(self->x, self->y, self->objectIndex);
    if (!copy) return setRealResult(c.result, kNoInstance);
    // Kept before copyFrom writes self's state over the copy, so that the copy can be given its
    // own id back.
    const int32_t id = copy->id;
    copy->copyFrom(*self, true);
    copy->setId(id, false);  // the id map already holds the copy under its own id
    addPendingDepthChange(copy);
    // The Create event runs after the copying, so its code starts from self's values rather than
    // fresh ones, with the copy as both self and other. Without the event, createDone is not
    // touched here.
    if (performCreate) {
        (void)performEventForInstance(copy, copy, EventKind::Create, 0);
        copy->createDone = 1;
    }
    // Uses the saved number, so the result does not depend on what the Create event did to the
    // copy.
    setRealResult(c.result, id);
}

void switchObject(Call& c) {
    const int32_t object = getArgInt32(c.args, 0);
    const bool performEvents = getArgBool(c.args, 1);
    if (c.self) changeInstanceObject(c.self, object, performEvents);
}

void removeSelf(Call& c) {
    if (c.self) destroyInstance(c.self);
}

void setSpriteChecked(Call& c) {
    const int32_t sprite = getArgInt32(c.args, 0);
    if (c.self) trySetInstanceSprite(c.self, sprite);
}

void pointIsVacant(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    // The answer is inverted: 1 means that nothing covers the point.
    setRealResult(c.result, anyInstanceCoversPoint(x, y, InstanceTargetAll) ? 0 : 1);
}

void pointTouches(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const bool touches = instancePointTouches(c.self, c.other, x, y, getArgInt32(c.args, 2));
    // The result slot is overwritten directly here, so whatever it held must be released first.
    // This entry answers a boolean where its neighbours answer a real 1 or 0.
    c.result->release();
    *c.result = Value::makeBool(touches);
}

void removeAtPoint(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    destroyInstancesAtPoint(x, y);
}

void switchAtPoint(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    changeInstancesAtPoint(x, y, getArgInt32(c.args, 2), getArgBool(c.args, 3));
}

void nthActiveId(Call& c) {
    const int32_t n = getArgInt32(c.args, 0);
    int32_t id = kNoInstance;
    // n counts from 0, and a negative n, one at or past the count, or no current room leaves the
    // answer at -4.
    if (currentRoom && n >= 0 && n < currentRoom->activeInstances.count) {
        Instance* i = currentRoom->activeInstances.head;
        // Walks the links from the head, so the cost grows with n. The flags are not looked at: an
        // instance suspended since the last flush still stands in this list and still answers its
        // id.
        for (int32_t k = 0; k < n && i; ++k) i = i->nextInRoom;
        if (i) id = i->id;
    }
    setRealResult(c.result, id);
}

// ---------------------------------------------------------------- sleep and wake

// Takes effect at the next flush; until then the flag alone speaks for it.
void deactivate(Instance* i) {
    // The queue receives only the instance, not the direction; the flag carries that. An instance
    // suspended and then resumed before the flush therefore ends with the flag at 0.
    PendingActivationChanges.add(i);
    i->deactivated = 1;
}

void activate(Instance* i) {
    PendingActivationChanges.add(i);
    i->deactivated = 0;
}

// The undestroyed instances of both room lists that are (or are not) asleep,
// gathered first so that changing flags cannot disturb the walk.
std::vector<Instance*>& collectInstances(bool sleeping) {
    // One buffer shared by all callers, which saves an allocation per call. The returned reference
    // is valid only until the next call, which clears it, so a loop over the result must not reach
    // collectInstances again.
    static std::vector<Instance*> collected;
    if (collected.capacity() < 32) collected.reserve(32);
    collected.clear();
    if (!currentRoom) return collected;
    // Both lists are needed because membership lags behind the flags: an instance suspended a
    // moment ago is still in the active list, yet resumeEveryone must find it.
    for (InstanceList* list : {&currentRoom->activeInstances, &currentRoom->inactiveInstances}) {
        for (Instance* i = list->head; i; i = i->nextInRoom)
            if (!i->destroyed && (i->deactivated != 0) == sleeping) collected.push_back(i);
    }
    return collected;
}

struct Region {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool inside = false;
};
// Shared by the suspending and the resuming area entries. Each of them refills it through
// storeRegion before its first outsideRegion call, so nothing carries over between calls.
Region storedRegion;

void storeRegion(const Call& c) {
    storedRegion.left = getArgFloat(c.args, 0);
    storedRegion.top = getArgFloat(c.args, 1);
    // Width and height become far edges: left 100, top 50, width 200, height 80 are stored as
    // right 300 and bottom 130.
    storedRegion.right = storedRegion.left + getArgFloat(c.args, 2);
    storedRegion.bottom = storedRegion.top + getArgFloat(c.args, 3);
    storedRegion.inside = getArgBool(c.args, 4);
}

// Boxes and points on the border count as inside the region.
bool outsideRegion(Instance* i) {
    const Region& r = storedRegion;
    // Either a sprite or a mask is enough to judge by the bounding box; with neither, the position
    // alone is tested.
    if (getSprite(i->spriteIndex) || getSprite(i->maskIndex)) {
        // A box marked dirty is recomputed first, otherwise an instance that has moved would be
        // judged by its former place.
        if (i->boundsDirty) i->computeBoundingBox(true);
        // Outside means wholly past one of the four sides. A box from 90 to 120 against a region
        // from 0 to 100 overlaps and so counts as inside.
        return r.left > i->bboxRight || i->bboxLeft > r.right || r.top > i->bboxBottom || i->bboxTop > r.bottom;
    }
    return r.left > i->x || i->x > r.right || r.top > i->y || i->y > r.bottom;
}

void suspendEveryone(Call& c) {
    const bool notMe = getArgBool(c.args, 0);
    for (Instance* i : collectInstances(false)) deactivate(i);
    // Self is suspended with the rest and then taken back, which leaves its flag at 0. A self that
    // was already asleep is woken as well.
    if (c.self && notMe && !c.self->destroyed) activate(c.self);
}

void suspendTarget(Call& c) {
    const int32_t target = getArgInt32(c.args, 0);
    // The order of these branches matters: ids are also above zero, so they must be sorted out
    // before the object test further down. A negative target that none of the branches names does
    // nothing.
    if (target == -1 || target == -2) {
        if (Instance* i = target == -1 ? c.self : c.other) deactivate(i);
    } else if (target == InstanceTargetAll) {
        for (Instance* i : collectInstances(false)) deactivate(i);
    } else if (target >= InstanceTargetFirstId) {
        Instance* i = findInstanceById(target);
        if (i && !i->destroyed && !i->deactivated) deactivate(i);
    } else if (target >= 0 && findObjectByIndex(target)) {
        // Instances of the object and of its descendants both match. The list is complete before
        // the first flag changes, as the loop sets the very flag that collectInstances selects by.
        for (Instance* i : collectInstances(false))
            if (i->objectIndex == target || i->isInstanceOf(target)) deactivate(i);
    }
}

void suspendArea(Call& c) {
    storeRegion(c);
    const bool notMe = getArgBool(c.args, 5);
    // The comparison works as a switch: with inside true it suspends those that are not outside,
    // with inside false those that are.
    for (Instance* i : collectInstances(false))
        if (outsideRegion(i) != storedRegion.inside) deactivate(i);
    // Runs after the loop because self may have been among the suspended. The flag is checked, so
    // a self that the area left alone is not queued again.
    if (c.self && notMe && !c.self->destroyed && c.self->deactivated) activate(c.self);
}

void resumeEveryone(Call&) {
    for (Instance* i : collectInstances(true)) activate(i);
}

void resumeTarget(Call& c) {
    const int32_t target = getArgInt32(c.args, 0);
    if (target == -1 || target == -2) {
        Instance* i = target == -1 ? c.self : c.other;
        // Queued even when already awake, whereas the id branch below first checks that the
        // instance sleeps.
        if (i && !i->destroyed) activate(i);
    } else if (target == InstanceTargetAll) {
        for (Instance* i : collectInstances(true)) activate(i);
    } else if (target >= InstanceTargetFirstId) {
        Instance* i = findInstanceById(target);
        if (i && !i->destroyed && i->deactivated) activate(i);
    } else {
        // No object lookup precedes this, unlike in suspendTarget: the comparison alone decides,
        // and a target that fits no sleeping instance wakes nobody.
        for (Instance* i : collectInstances(true))
            if (i->objectIndex == target || i->isInstanceOf(target)) activate(i);
    }
}

void resumeArea(Call& c) {
    storeRegion(c);
    // The same switch as in suspendArea, over the sleeping instances. There is no not-me argument,
    // so self gets no special treatment.
    for (Instance* i : collectInstances(true))
        if (outsideRegion(i) != storedRegion.inside) activate(i);
}

// ---------------------------------------------------------------- rooms, the game and the pause

void requestRoom(Call& c) { requestRoomGoto(getArgInt32(c.args, 0)); }
void requestPrevious(Call&) { requestPreviousRoom(); }
void requestNext(Call&) { requestNextRoom(); }
void requestAgain(Call&) { requestRoomRestart(); }
void requestEnd(Call&) { requestGameEnd(); }
void requestRestart(Call&) { requestGameRestart(); }

void roomBefore(Call& c) {
    const int32_t room = getArgInt32(c.args, 0);
    // The room is checked before its neighbour is asked for; an unknown room answers -1.
    setRealResult(c.result, roomExists(room) ? previousRoomInOrder(room) : -1);
}

void roomAfter(Call& c) {
    const int32_t room = getArgInt32(c.args, 0);
    setRealResult(c.result, roomExists(room) ? nextRoomInOrder(room) : -1);
}

void loadGameFile(Call& c) { loadGameFromFile(getArgString(c.args, 0)); }
// The outcome of the save is dropped, as it is for both buffer entries below, so a script gets no
// result from these calls that tells it of a failure.
void saveGameFile(Call& c) { (void)saveGameToFile(getArgString(c.args, 0)); }
void saveGameBuffer(Call& c) { (void)saveGameToBuffer(getArgInt32(c.args, 0)); }
void loadGameBuffer(Call& c) { (void)scheduleGameLoad(getArgInt32(c.args, 0)); }

// Serves both inert rows: it reads no argument and answers -1.
void inert(Call& c) { setRealResult(c.result, -1); }

void pause(Call& c) {
    const int64_t microseconds = pauseMicroseconds(getArgInt32(c.args, 0));
    // The script continues only once the chosen sleep returns. A pause of 16 passes 16000
    // microseconds to either function.
    if (instanceBuiltinHooks.sleep) {
        instanceBuiltinHooks.sleep(microseconds);
    } else {
        sleepPrecise(microseconds);
    }
}

}  // namespace

// These are rows 43 to 87 of the family, and the order is part of the contract: inserting a row in
// the middle renumbers the ones after it, including the geometry slice. The entries that fill one
// template with different finds share a body, so a change to that body reaches several built-ins.
const BuiltinTableRow kWorldRows[kWorldRowCount] = {
    builtinRow<5, hitAtPoint, "x, y, target, precise, not-me">("instance_hit_at_point"),
    builtinRow<7, hitInShape<findInstanceInRectangle>, "x1, y1, x2, y2, target, precise, not-me">("instance_hit_in_rectangle"),
    builtinRow<6, hitInCircle, "x, y, radius, target, precise, not-me">("instance_hit_in_circle"),
    builtinRow<7, hitInShape<findInstanceInEllipse>, "x1, y1, x2, y2, target, precise, not-me">("instance_hit_in_ellipse"),
    builtinRow<7, hitInShape<findInstanceOnLine>, "x1, y1, x2, y2, target, precise, not-me">("instance_hit_on_segment"),
    builtinRow<2, nthOf, "target, n">("instance_nth_of"),
    builtinRow<1, isLiveEntry, "target">("instance_is_live"),
    builtinRow<1, countOf, "target">("instance_count_of"),
    builtinRow<3, findByPoint<findInstanceCoveringPoint>, "x, y, target">("instance_covering_point"),
    builtinRow<3, findByPoint<findNearestInstance>, "x, y, target">("instance_closest_to_point"),
    builtinRow<3, findByPoint<findFurthestInstance>, "x, y, target">("instance_farthest_from_point"),
    builtinRow<3, metAt, "x, y, target">("instance_met_at"),
    builtinRow<3, spawn, "x, y, object">("instance_spawn"),
    builtinRow<4, spawnAtDepth, "x, y, depth, object">("instance_spawn_at_depth"),
    builtinRow<4, spawnOnLayer, "x, y, layer, object">("instance_spawn_on_layer"),
    builtinRow<1, duplicateSelf, "perform create">("instance_duplicate_self"),
    builtinRow<2, switchObject, "object, perform events">("instance_switch_object"),
    builtinRow<0, removeSelf>("instance_remove_self"),
    builtinRow<1, setSpriteChecked, "sprite">("instance_set_sprite_checked"),
    builtinRow<2, pointIsVacant, "x, y">("instance_point_is_vacant"),
    builtinRow<3, pointTouches, "x, y, target">("instance_point_touches"),
    builtinRow<2, removeAtPoint, "x, y">("instance_remove_at_point"),
    builtinRow<4, switchAtPoint, "x, y, object, perform events">("instance_switch_at_point"),
    builtinRow<1, nthActiveId, "n">("instance_nth_active_id"),
    builtinRow<1, suspendEveryone, "not-me">("instance_suspend_everyone"),
    builtinRow<1, suspendTarget, "target">("instance_suspend_target"),
    builtinRow<6, suspendArea, "left, top, width, height, inside, not-me">("instance_suspend_area"),
    builtinRow<0, resumeEveryone>("instance_resume_everyone"),
    builtinRow<1, resumeTarget, "target">("instance_resume_target"),
    builtinRow<5, resumeArea, "left, top, width, height, inside">("instance_resume_area"),
    builtinRow<1, requestRoom, "room">("instance_request_room"),
    builtinRow<0, requestPrevious>("instance_request_previous_room"),
    builtinRow<0, requestNext>("instance_request_next_room"),
    builtinRow<1, roomBefore, "room">("instance_room_before"),
    builtinRow<1, roomAfter, "room">("instance_room_after"),
    builtinRow<0, requestAgain>("instance_request_room_again"),
    builtinRow<0, requestEnd>("instance_request_game_end"),
    builtinRow<0, requestRestart>("instance_request_game_restart"),
    builtinRow<1, loadGameFile, "file name">("instance_load_game_file"),
    builtinRow<1, saveGameFile, "file name">("instance_save_game_file"),
    builtinRow<1, saveGameBuffer, "buffer">("instance_save_game_buffer"),
    builtinRow<1, loadGameBuffer, "buffer">("instance_load_game_buffer"),
    // The inert rows declare 2 and 1 arguments to callers but read none.
    takingAtLeast<0>({"instance_inert_1", entry<0, inert>, 2, 1}),
    takingAtLeast<0>({"instance_inert_2", entry<0, inert>, 1, 1}),
    builtinRow<1, pause, "milliseconds">("instance_pause_ms"),
};

}  // namespace instance_builtins

using namespace instance_builtins;

int32_t countInstancesFor(Instance* self, Instance* other, int32_t target) {
    // The target comes last in this form but first in countInstances; self and other serve the
    // targets -1 and -2.
    return countInstances(target, self, other);
}

int32_t spawnInstanceId(int32_t object, float x, float y) {
    Instance* made = createInstanceAt(object, x, y);
    // Answers a number in every mode, while the spawn built-in may answer the instance itself.
    return made ? made->id : -1;
}

namespace {

// Travels through the tree search as its untyped context: the point and target go in, found comes
// out.
struct PointSearch {
    double x, y;
    int32_t target;
    bool found;
};

// Returning true asks the tree for the next candidate, false ends the search. The flag and type
// tests come before containsPoint, so the exact test runs only for candidates that could count.
bool pointCandidate(Instance* candidate, void* context) {
    auto* s = static_cast<PointSearch*>(context);
    if (!isLive(candidate) || !candidate->isInstanceOf(s->target)) return true;
    if (!candidate->containsPoint(s->x, s->y, true)) return true;
    s->found = true;
    return false;
}

}  // namespace

bool instancePointTouches(Instance* self, Instance* other, double x, double y, int32_t target) {
    // Self and other become plain ids before the path is chosen. When the named instance is null,
    // the target stays -1 or -2 and chooseQueryPath decides on that.
    if (target == -1 && self) target = self->id;
    if (target == -2 && other) target = other->id;
    // Both searching paths answer the same question: the walk hands the whole job to
    // anyInstanceCoversPoint, while the tree path gathers candidates by place and tests each one
    // in pointCandidate.
    switch (chooseQueryPath(target)) {
        case QueryPath::Nothing: return false;
        case QueryPath::Walk: return anyInstanceCoversPoint(x, y, target);
        case QueryPath::Tree: break;
    }
    // Must come before the search: the tree finds candidates by their boxes, so an instance with
    // an outdated box could be missed at its present place.
    refreshStaleBoxes();
    // The point's own pixel, and the real point for the exact test, as the walk has it.
    PointSearch search{x, y, target, false};
    collisionTree->searchRect(rectReachedBy(x, y, x, y), pointCandidate, &search);
    return search.found;
}

// Widened before the product, so a long pause cannot overflow into a short or negative one.
int64_t pauseMicroseconds(int32_t milliseconds) { return int64_t(milliseconds) * 1000; }
