/*
 * Turns polled input, alarm counts, positions and timelines into events performed on instances.
 * Most passes take a number from beginEventPass and hand it to walkListed, which filters the own
 * instances of the listed types; a test or countdown then decides who gets the event. Timelines
 * walk the room's active instances instead. The mouse phase stores the pointer position before
 * containsMouse reads it. Alarm counts, the outside-room flag, the mouse state and the previous
 * timeline position stay on the instance and link one step to the next.
 */
#include "world/loop/event_dispatch.h"

#include <algorithm>
#include <cmath>

#include "data/game_data.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "data/timeline.h"
#include "vm/real_conversions.h"
#include "world/builtins/global_variables.h"
#include "world/instances/instance.h"
#include "world/loop/event_passes.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/camera.h"
#include "world/rooms/room.h"

namespace {

// An input query through the host's hooks; an empty hook reads as not held.
bool askKey(bool (*query)(int32_t), int32_t code) { return query && query(code); }
bool askInput(bool (*query)()) { return query && query(); }
constexpr int32_t kEventMouseButtons = 3;  // 1 left, 2 right, 3 middle, as the host's input state counts them

}  // namespace

int32_t mouseStepX = 0;
int32_t mouseStepY = 0;

namespace {

constexpr int32_t kFirstKeyCode = 8;
constexpr int32_t kLastKeyCode = 255;
constexpr int32_t kNoKey = 0;
constexpr int32_t kAnyKey = 1;

constexpr int32_t kMouseEnter = 10;
constexpr int32_t kMouseLeave = 11;
constexpr int32_t kMouseNoButton = 3;
constexpr int32_t kMouseAnyPressed = 12;
constexpr int32_t kMouseAnyReleased = 13;
constexpr int32_t kMouseWheelUp = 60;
constexpr int32_t kMouseWheelDown = 61;

constexpr int32_t kOutsideRoom = 0;
constexpr int32_t kIntersectBoundary = 1;
constexpr int32_t kOutsideView = 40;
constexpr int32_t kIntersectViewBoundary = 50;

// Equality passes because beginEventPass returns the value before the increment. With 7
// remembered, an instance stamped 7 was there already, while one made by a handler of this pass
// carries 8 or more and waits.
bool passesCommonChecks(const Instance* instance, uint64_t remembered) {
    return !instance->destroyed && !instance->deactivated && instance->passStamp <= remembered;
}

// Calls visit for each own instance of each type listed for (kind, subtype)
// that passes the common checks. The list and the next node are read afresh
// around each handler, so handlers may add instances or rebuild the lists.
template <class Visit>
void walkListed(int32_t kind, int32_t subtype, uint64_t remembered, Visit visit) {
    const EventDispatchList& list = eventDispatchList(kind, subtype);
    for (int32_t k = 0; k < list.count; ++k) {
        ObjectType* type = findObjectByIndex(list.items[k]);
        if (!type) continue;
        for (ObjectInstanceNode* node = type->ownInstances.head; node && node->instance;) {
            // Taken before the visit, so the walk can go on when a handler unlinks the current
            // node.
            ObjectInstanceNode* next = node->next;
            Instance* instance = node->instance;
            if (passesCommonChecks(instance, remembered)) visit(instance);
            node = next;
        }
    }
}

// The common pass: one remembered counter, then the listed instances that pass
// the optional test get the event.
template <class Test>
void commonPass(int32_t kind, int32_t subtype, Test test) {
    const uint64_t remembered = beginEventPass();
    if (eventDispatchList(kind, subtype).count == 0) return;
    walkListed(kind, subtype, remembered, [&](Instance* instance) {
        // The test runs just before each instance's own event, not for all of them up front, so an
        // earlier handler can change its outcome.
        if (test(instance)) performEventForInstance(instance, instance, kind, subtype);
    });
}

void commonPass(int32_t kind, int32_t subtype) {
    commonPass(kind, subtype, [](Instance*) { return true; });
}

bool containsMouse(Instance* instance) { return instance->containsPoint(mouseStepX, mouseStepY, true); }

bool hasShape(const Instance* instance) {
    return getSprite(instance->spriteIndex) != nullptr || getSprite(instance->maskIndex) != nullptr;
}

void refreshBox(Instance* instance) {
    if (instance->boundsDirty) instance->computeBoundingBox(true);
}

bool pointInside(const Instance* instance, double left, double top, double right, double bottom) {
    return instance->x >= left && instance->x <= right && instance->y >= top && instance->y <= bottom;
}

// Network events (68) come from the network update, which performs them at once.
bool isAcceptedAsyncSubtype(int32_t subtype) {
    return (subtype >= 60 && subtype <= 64) || (subtype >= 67 && subtype <= 75);
}

int32_t mouseRoomPosition(int32_t (*hook)(int32_t)) { return hook ? hook(0) : 0; }

// Performs moments first..last of the instance's timeline, ascending or descending.
void performMoments(Instance* instance, int32_t timelineIndex, int32_t from, int32_t to, int32_t direction) {
    // Both ends are inclusive, and a range that starts beyond its end runs nothing. The caller
    // fixed the range, so a moment that moves the position does not alter which moments follow
    // here.
    for (int32_t m = from; direction > 0 ? m <= to : m >= to; m += direction)
        performTimelineMoment(instance, instance, timelineIndex, m);
}

void advanceTimeline(Instance* instance) {
    const int32_t index = instance->timelineIndex;
    Timeline* timeline = getTimeline(index);
    if (!timeline || timeline->momentCount() < 1) return;
    const float p = instance->timelinePosition;
    const float speed = instance->timelineSpeed;
    if (speed == 0) {
        // This branch does not move the position itself. If a script moved it from 3 to 6, the
        // moments at steps 3 to 5 run; a move back runs none. The previous position then catches
        // up.
        const int32_t first = timeline->firstMomentAtOrAfter(double(instance->timelinePreviousPosition));
        const int32_t end = timeline->firstMomentAtOrAfter(double(p));
        performMoments(instance, index, first, end - 1, 1);
        // A moment may have moved the position; otherwise it stays where the script put it.
        instance->timelinePreviousPosition = p;
    } else if (speed > 0) {
        const float q = p + speed;
        // With moments at 0, 5 and 10, p = 5 and speed 5, first is 1 and end is 2, so the moment
        // at 5 runs and the one at 10 waits for the next step.
        const int32_t first = timeline->firstMomentAtOrAfter(double(p));
        const int32_t end = timeline->firstMomentAtOrAfter(double(q));
        performMoments(instance, index, first, end - 1, 1);
        // A moment that set another position keeps it; setting it to p again counts as untouched
        // and still advances.
        if (instance->timelinePosition == p) instance->timelinePosition = q;
        instance->timelinePreviousPosition = p;
    } else {
        // Backwards the moments with q < step <= p run, highest first: the
        // mirror of p <= step < q going forwards.
        const float q = p + speed;
        const int32_t first = timeline->lastMomentAtOrBefore(double(p));
        const int32_t end = timeline->lastMomentAtOrBefore(double(q));
        performMoments(instance, index, first, end + 1, -1);
        if (instance->timelinePosition == p) instance->timelinePosition = q;
        instance->timelinePreviousPosition = p;
    }
    if (!instance->timelineLoop) return;
    // The moments may have changed the timeline: read it again.
    timeline = getTimeline(instance->timelineIndex);
    if (!timeline || timeline->momentCount() < 1) return;
    const float lastStep = float(timeline->momentStep(timeline->momentCount() - 1));
    // Landing exactly on the last step does not wrap, because the range excluded q and that moment
    // still has to run. The overshoot is dropped: with a last step of 10, both 10.5 and 14 go to
    // 0, and backwards -3 goes to 10.
    if (speed >= 0 && instance->timelinePosition > lastStep) instance->timelinePosition = 0;
    if (speed < 0 && instance->timelinePosition < 0) instance->timelinePosition = lastStep;
}

}  // namespace

void dispatchStepEvents(int32_t subtype) { commonPass(EventKind::Step, subtype); }
void dispatchKeyEvent(int32_t key) { commonPass(EventKind::Keyboard, key); }
void dispatchKeyPressEvent(int32_t key) { commonPass(EventKind::KeyPress, key); }
void dispatchKeyReleaseEvent(int32_t key) { commonPass(EventKind::KeyRelease, key); }
void dispatchGlobalMouseEvent(int32_t subtype) { commonPass(EventKind::Mouse, subtype); }
void dispatchMouseFamilyEvent(int32_t subtype) { commonPass(EventKind::Mouse, subtype); }
void dispatchInstanceMouseEvent(int32_t subtype) { commonPass(EventKind::Mouse, subtype, containsMouse); }

void performAsyncEventOnInstances(int32_t subtype) {
    if (isAcceptedAsyncSubtype(subtype)) performOtherEventPass(subtype);
}

void performOtherEventPass(int32_t subtype) {
    const uint64_t remembered = beginEventPass();
    if (eventDispatchList(EventKind::Other, subtype).count == 0) return;
    // No pending-room filter: results keep arriving after a handler asked for another room.
    walkListed(EventKind::Other, subtype, remembered, [&](Instance* instance) {
        performEvent(instance, instance, instance->objectIndex, EventKind::Other, subtype);
    });
}

// Each key gets its events in the order held, pressed, released, by rising code. Pressed counts as
// held, so a key tapped and let go between two steps still gets its keyboard event.
void dispatchKeyboardEvents() {
    bool anyHeld = false, anyPressed = false, anyReleased = false;
    for (int32_t key = kFirstKeyCode; key <= kLastKeyCode; ++key) {
        const bool pressed = askKey(frameLoopHooks.keyPressed, key);
        if (askKey(frameLoopHooks.keyDown, key) || pressed) {
            dispatchKeyEvent(key);
            anyHeld = true;
        }
        if (pressed) {
            dispatchKeyPressEvent(key);
            anyPressed = true;
        }
        if (askKey(frameLoopHooks.keyReleased, key)) {
            dispatchKeyReleaseEvent(key);
            anyReleased = true;
        }
    }
    // Each kind ends with exactly one summary event. With only key 65 held from before, this sends
    // keyboard 1, key press 0 and key release 0.
    dispatchKeyEvent(anyHeld ? kAnyKey : kNoKey);
    dispatchKeyPressEvent(anyPressed ? kAnyKey : kNoKey);
    dispatchKeyReleaseEvent(anyReleased ? kAnyKey : kNoKey);
}

void dispatchMouseEvents() {
    // An empty switch hook counts as enabled, unlike the input queries, where it reads as no.
    if (frameLoopHooks.mouseEventsEnabled && !frameLoopHooks.mouseEventsEnabled()) return;
    mouseStepX = mouseRoomPosition(globalVariableHooks.mouseRoomX);
    mouseStepY = mouseRoomPosition(globalVariableHooks.mouseRoomY);
    bool anyHeld = false;
    for (int32_t b = 1; b <= kEventMouseButtons; ++b) {
        if (askKey(frameLoopHooks.mouseButtonDown, b) || askKey(frameLoopHooks.mouseButtonPressed, b)) {
            // Held button b maps to instance subtype b - 1 and global subtype b + 49: left is 0
            // and 50, middle is 2 and 52. Pressed counts as held here too.
            dispatchInstanceMouseEvent(b - 1);
            dispatchGlobalMouseEvent(b + 49);
            anyHeld = true;
        }
    }
    if (!anyHeld) dispatchInstanceMouseEvent(kMouseNoButton);
    for (int32_t b = 1; b <= kEventMouseButtons; ++b) {
        if (!askKey(frameLoopHooks.mouseButtonPressed, b)) continue;
        dispatchInstanceMouseEvent(b + 3);
        // The any-button event goes out once per pressed button, so two buttons pressed in one
        // step send 12 twice. It ignores the mouse position, unlike the instance event before it.
        dispatchGlobalMouseEvent(kMouseAnyPressed);
        dispatchGlobalMouseEvent(b + 52);
    }
    for (int32_t b = 1; b <= kEventMouseButtons; ++b) {
        if (!askKey(frameLoopHooks.mouseButtonReleased, b)) continue;
        dispatchInstanceMouseEvent(b + 6);
        dispatchGlobalMouseEvent(kMouseAnyReleased);
        dispatchGlobalMouseEvent(b + 55);
    }
    dispatchMouseEnterLeaveEvents();
    if (askInput(frameLoopHooks.mouseWheelUp)) dispatchGlobalMouseEvent(kMouseWheelUp);
    if (askInput(frameLoopHooks.mouseWheelDown)) dispatchGlobalMouseEvent(kMouseWheelDown);
}

// Works in two stages: all mouse states are updated without running a handler, then the events are
// performed from those states. A handler that moves an instance therefore cannot change the edge
// already recorded for it.
void dispatchMouseEnterLeaveEvents() {
    const uint64_t update = beginEventPass();
    for (int32_t subtype : {kMouseEnter, kMouseLeave}) {
        const EventDispatchList& list = eventDispatchList(EventKind::Mouse, subtype);
        for (int32_t k = 0; k < list.count; ++k) {
            ObjectType* type = findObjectByIndex(list.items[k]);
            if (!type) continue;
            for (ObjectInstanceNode* node = type->ownInstances.head; node && node->instance; node = node->next) {
                Instance* instance = node->instance;
                // The stamp marks the instance as updated, so a type in both lists updates once.
                if (instance->destroyed || instance->deactivated || instance->passStamp >= update) continue;
                instance->passStamp = update;
                const int32_t current = containsMouse(instance) ? 1 : 2;
                // The low two bits tell where the mouse is, 1 inside or 2 outside; the next two
                // hold the bits that changed. Going from 2 to 1 gives 3 shifted to 12, plus 1:
                // 0b1101, which matches the enter mask. Staying inside gives 0b0001 and matches
                // neither mask. From a state of 0 the first update counts as a change.
                instance->mouseState = ((current ^ (instance->mouseState & 3)) << 2) | current;
            }
        }
    }
    commonPass(EventKind::Mouse, kMouseEnter, [](Instance* i) { return (i->mouseState & 0b0101) == 0b0101; });
    commonPass(EventKind::Mouse, kMouseLeave, [](Instance* i) { return (i->mouseState & 0b1010) == 0b1010; });
}

void dispatchAlarmEvents() {
    const uint64_t remembered = beginEventPass();
    for (int32_t a = 0; a < InstanceAlarmCount; ++a) {
        walkListed(EventKind::Alarm, a, remembered, [&](Instance* instance) {
            // An alarm at 1 drops to 0 and fires. One left at 0 drops to -1 without firing, and
            // negative values stay idle. Only types listed for alarm a are visited, so without a
            // handler the count does not run down.
            if (instance->alarms[a] >= 0) --instance->alarms[a];
            if (instance->alarms[a] == 0) performEventForInstance(instance, instance, EventKind::Alarm, a);
        });
    }
}

ViewRectangle viewRectangle(int32_t view) {
    ViewRectangle r;
    Room* room = currentRoom;
    if (!room || view < 0 || view >= kRoomViewCount) return r;
    const RoomView& v = room->views[view];
    if (!gameData.layerMode) {
        r.left = roundToNearestInt32(double(v.viewX));
        r.top = roundToNearestInt32(double(v.viewY));
        r.right = roundToNearestInt32(double(v.viewX) + double(v.viewWidth));
        r.bottom = roundToNearestInt32(double(v.viewY) + double(v.viewHeight));
        return r;
    }
    Camera* camera = cameraManager.findCamera(v.cameraId);
    if (!camera) return r;
    float m[16];
    camera->inverseViewProjectionMatrix(m);
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (float cx : {-1.0f, 1.0f}) {
        for (float cy : {-1.0f, 1.0f}) {
            // Maps a clip-space corner back to the room with z = 0, w = 1 and no divide, which
            // suits an orthographic camera. With m[0] = 160, m[4] = 0 and m[12] = 160, cx of -1
            // and 1 give 0 and 320.
            const float x = cx * m[0] + cy * m[4] + m[12];
            const float y = cx * m[1] + cy * m[5] + m[13];
            // Taking the extremes of the four corners keeps left <= right and top <= bottom for a
            // rotated or flipped camera. The first corner seeds them, so the initial zeros do not
            // widen the result.
            minX = first ? x : std::min(minX, x);
            maxX = first ? x : std::max(maxX, x);
            minY = first ? y : std::min(minY, y);
            maxY = first ? y : std::max(maxY, y);
            first = false;
        }
    }
    r.left = truncateToInt32(double(minX));
    r.top = truncateToInt32(double(minY));
    r.right = truncateToInt32(double(maxX));
    r.bottom = truncateToInt32(double(maxY));
    return r;
}

void dispatchOtherEvents() {
    Room* room = currentRoom;
    if (!room) return;
    const double width = room->width, height = room->height;

    // Fires once on leaving the room: the flag holds the event back until the instance has been
    // inside again. Touching an edge is still inside, so in a room 640 wide a box whose left is
    // 640 is inside and one at 641 is outside.
    commonPass(EventKind::Other, kOutsideRoom, [&](Instance* i) {
        refreshBox(i);
        const bool inside = hasShape(i) ? i->bboxRight >= 0 && i->bboxLeft <= width && i->bboxBottom >= 0 &&
                                              i->bboxTop <= height
                                        : pointInside(i, 0, 0, width, height);
        if (inside) {
            i->wasOutsideRoom = 0;
            return false;
        }
        const bool fire = !i->wasOutsideRoom;
        i->wasOutsideRoom = 1;
        return fire;
    });

    // Keeps no flag, so it fires on each step while part of the box, or all of it, lies beyond an
    // edge.
    commonPass(EventKind::Other, kIntersectBoundary, [&](Instance* i) {
        refreshBox(i);
        const bool within = hasShape(i) ? i->bboxLeft >= 0 && i->bboxRight <= width && i->bboxTop >= 0 &&
                                              i->bboxBottom <= height
                                        : pointInside(i, 0, 0, width, height);
        return !within;
    });

    if (!room->viewsEnabled) return;
    // One remembered counter for the eight views of each kind.
    for (int32_t base : {kOutsideView, kIntersectViewBoundary}) {
        const uint64_t remembered = beginEventPass();
        for (int32_t view = 0; view < kRoomViewCount; ++view) {
            if (!currentRoom || !currentRoom->views[view].visible) continue;
            const int32_t subtype = base + view;
            if (eventDispatchList(EventKind::Other, subtype).count == 0) continue;
            // Computed once before the walk, so a handler that moves the view does not change the
            // test for the remaining instances.
            const ViewRectangle r = viewRectangle(view);
            walkListed(EventKind::Other, subtype, remembered, [&](Instance* i) {
                refreshBox(i);
                bool skip;
                if (!hasShape(i)) {
                    skip = pointInside(i, r.left, r.top, r.right, r.bottom);
                } else if (base == kOutsideView) {
                    // Outside needs no overlap at all; the boundary kind needs only a part
                    // sticking out. For a view from 0 to 320 and a box from 300 to 340, the
                    // outside event is skipped and the boundary event fires.
                    skip = i->bboxRight >= r.left && i->bboxLeft <= r.right && i->bboxBottom >= r.top &&
                           i->bboxTop <= r.bottom;
                } else {
                    skip = i->bboxLeft >= r.left && i->bboxRight <= r.right && i->bboxTop >= r.top &&
                           i->bboxBottom <= r.bottom;
                }
                if (!skip) performEventForInstance(i, i, EventKind::Other, subtype);
            });
        }
    }
}

// Goes over the room's active list, not the event lists, because a timeline is set on the instance
// and needs no handler in its type.
void advanceTimelines() {
    Room* room = currentRoom;
    if (!room) return;
    const uint64_t remembered = beginEventPass();
    for (Instance* instance = room->activeInstances.head; instance;) {
        Instance* next = instance->nextInRoom;
        if (passesCommonChecks(instance, remembered) && instance->timelineRunning && instance->timelineIndex >= 0)
            advanceTimeline(instance);
        instance = next;
    }
}
