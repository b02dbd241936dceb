/*
 * Advances the game by one step, reaching the clock, input and drawing through frameLoopHooks.
 * runGameStep takes the time delta, does the work that precedes events and calls runEventPhases;
 * when that returns false, drawing, scrolling and the cursor are skipped. Object, depth and
 * activation changes wait in three shared lists, which flushPendingInstanceChanges empties between
 * phases. pendingRoomCode ends a step early and is tested after each of those flushes. Zones and
 * profiler sections close in destructors, so early returns need no cleanup.
 */
#include "world/loop/game_step.h"

#include "data/game_data.h"
#include "data/game_options.h"
#include "data/object_type.h"
#include "data/sprite_table.h"
#include "vm/garbage_collector.h"
#include "vm/profile_sections.h"
#include "vm/repeated_errors.h"
#include "vm/value.h"
#include "world/collision/collision_phase.h"
#include "world/instances/instance.h"
#include "world/loop/event_dispatch.h"
#include "world/loop/event_passes.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"
#include "world/loop/profiled_section.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/saved_game.h"

namespace {

constexpr int32_t kAnimationEndEvent = 7;
constexpr int32_t kPathEndEvent = 8;
constexpr int32_t kResizeDrawEvent = 65;

bool resizeNotice = false;

// A debug-overlay zone open for the life of the object.
struct OverlayZone {
    OverlayZone(uint32_t colour, const char* name) {
        if (frameLoopHooks.beginOverlayZone) frameLoopHooks.beginOverlayZone(colour, name);
    }
    ~OverlayZone() { callHook(frameLoopHooks.endOverlayZone); }
    OverlayZone(const OverlayZone&) = delete;
    OverlayZone& operator=(const OverlayZone&) = delete;
};

// The game-speed rate truncated the way script integers are (NaN and
// infinities give a defined value).
int32_t truncatedRate(double rate) { return Value::makeReal(rate).toInt(); }

// ---- phase call points ----


void runStepEventPhase(int32_t subtype) {
    ProfiledSection section(kProfileStepEvents);
    dispatchStepEvents(subtype);
}
void runNetworkServices() {
    callHook(frameLoopHooks.updateNetwork);
    callHook(frameLoopHooks.serviceOnlineCallbacks);
}
void runTimelinePhase() { advanceTimelines(); }
void runAlarmPhase() {
    ProfiledSection section(kProfileAlarmEvents);
    dispatchAlarmEvents();
}
void runKeyboardPhase() { dispatchKeyboardEvents(); }
void runMousePhase() {
    ProfiledSection section(kProfileMouseEvents);
    dispatchMouseEvents();
}
void runOtherEventPhase() {  // outside room, boundaries, views
    ProfiledSection section(kProfileOtherEvents);
    dispatchOtherEvents();
}
void runAsyncPhase() { callHook(frameLoopHooks.dispatchAsyncEvents); }
void updateParticleSystems() { callHook(frameLoopHooks.updateParticleSystems); }

// Applies the pending changes, then says whether the step must stop.
bool flushAndCheckRoomChange() {
    // Flushing comes before the test, so a phase that asks for a room change still has its
    // instance changes applied before the step stops.
    flushPendingInstanceChanges();
    return pendingRoomCode != PendingRoomCode::None;
}

}  // namespace

void runCollisionPhase() { dispatchCollisionEvents(); }

void setResizeNotice() { resizeNotice = true; }
bool resizeNoticePending() { return resizeNotice; }

void applyPendingObjectChanges() {
    // Changes added while these are applied are applied too.
    for (int32_t k = 0; k < PendingObjectChanges.count; ++k) PendingObjectChanges.items[k]->applyObjectChange();
    PendingObjectChanges.clear();
}

void applyPendingDepthChanges() {
    Room* room = currentRoom;
    if (room) {
        // Unlinking all first lets each reinsertion see the final order of the others.
        for (int32_t k = 0; k < PendingDepthChanges.count; ++k) {
            Instance* instance = PendingDepthChanges.items[k];
            if (!instance->deactivated) room->activeInstances.remove(instance);
        }
        // Only the instances just taken out go back in; one in no list stays out.
        room->activeInstances.insertEachByDepth(PendingDepthChanges.items, PendingDepthChanges.count);
    }
    PendingDepthChanges.clear();
}

void applyPendingActivationChanges() {
    if (currentRoom) {
        currentRoom->applyActivationChanges();
    }
    PendingActivationChanges.clear();
}

void flushPendingInstanceChanges() {
    ProfiledSection section(kProfilePendingChanges);
    // Each count is read after the previous kind was applied, so a depth change queued by an
    // object change is handled in this same flush, while an object change queued by a later kind
    // waits for the next one.
    if (PendingObjectChanges.count != 0) applyPendingObjectChanges();
    if (PendingDepthChanges.count != 0) applyPendingDepthChanges();
    if (PendingActivationChanges.count != 0) applyPendingActivationChanges();
}

void advanceAnimationFrame(Instance* instance) {
    if (gameData.layerMode) {
        Sprite* sprite = getSprite(instance->spriteIndex);
        const double rate = frameLoopHooks.timerRate();
        // Playback speed 15 at a timer rate of 60 and image speed 1 adds 15 / 60 * 1 = 0.25 a
        // step. Without a sprite, or at rate 0, the index stands still but the wrap test below
        // still runs.
        if (sprite && rate != 0)
            instance->imageIndex = float(double(instance->imageIndex) +
                                         double(sprite->playbackSpeed) / rate * double(instance->imageSpeed));
    } else {
        instance->imageIndex = instance->imageIndex + instance->imageSpeed;
    }
    const int32_t frames = instance->frameCount();
    // Once per step, not a modulo: a speed beyond the frame count leaves the index out of range.
    if (Value::makeReal(double(instance->imageIndex)).toInt() >= frames) {
        // With 4 frames, 3.5 plus a speed of 1 gives 4.5 and wraps to 0.5. The index is stored
        // before the event, so the handler sees the wrapped value and can overwrite it.
        instance->imageIndex = float(double(instance->imageIndex) - double(frames));
        performEventForInstance(instance, instance, EventKind::Other, kAnimationEndEvent);
    } else if (instance->imageIndex < 0) {
        // Running backwards, 0.2 - 0.5 = -0.3 wraps to 3.7 of 4 frames. The sign is tested on the
        // index itself, since truncating -0.3 would give 0.
        instance->imageIndex = float(double(instance->imageIndex) + double(frames));
        performEventForInstance(instance, instance, EventKind::Other, kAnimationEndEvent);
    }
}

bool updateMotion(bool anyPath) {
    ProfiledSection section(kProfileMotion);
    Room* room = currentRoom;
    if (!room) return false;
    if (room->physicsWorld) {
        // Layer mode passes the timer's rate cut to an integer (59.9 becomes 59), otherwise the
        // room's own speed. Even with no hook to step the world, true is returned and the
        // collision phase is skipped.
        const int32_t rate = gameData.layerMode ? truncatedRate(frameLoopHooks.timerRate()) : room->speed;
        if (frameLoopHooks.stepPhysicsWorld) frameLoopHooks.stepPhysicsWorld(room->physicsWorld, rate, anyPath);
        return true;
    }
    const uint64_t passStart = beginEventPass();
    for (Instance* instance = room->activeInstances.head; instance;) {
        // Read before the path-end event, whose code could unlink this instance and lose the way
        // on.
        Instance* next = instance->nextInRoom;
        instance->applyFrictionAndGravity();
        // advanceOnPath is called first, so it runs even for an instance whose stamp is later than
        // this pass's start; only the event is withheld.
        if (instance->advanceOnPath() && instance->passStamp <= passStart)
            performEventForInstance(instance, instance, EventKind::Other, kPathEndEvent);
        // Position and speeds are read only now, so what friction, the path and the path-end
        // handler left in them counts in this step.
        instance->setPosition(float(double(instance->x) + double(instance->hspeed)),
                              float(double(instance->y) + double(instance->vspeed)));
        instance = next;
    }
    return false;
}

namespace {

// Steps 6 to 23 inside the step's overlay zone: false when a pending room
// change stopped the step.
bool runEventPhases() {
    FrameLoopHooks& h = frameLoopHooks;
    OverlayZone zone(0xFF0000FF, "game step");
    if (resizeNotice) {
        // Cleared before the event, so a notice raised by a resize handler is kept for the next
        // step.
        resizeNotice = false;
        if (currentRoom) currentRoom->removeDestroyedInstances();
        performEventForAll(EventKind::Draw, kResizeDrawEvent);
        if (currentRoom) currentRoom->removeDestroyedInstances();
    }

    bool anyTimeline = false;
    bool anyPath = false;
    if (Room* room = currentRoom) {
        for (Instance* instance = room->activeInstances.head; instance;) {
            Instance* next = instance->nextInRoom;
            instance->previousX = instance->x;
            instance->previousY = instance->y;
            instance->pathPreviousPosition = instance->pathPosition;
            advanceAnimationFrame(instance);
            // Read after the animation-end event, so a timeline or path its handler starts on this
            // instance counts. The flags are not gathered again: a timeline first started in begin
            // step, with no other running, waits for the next step.
            anyTimeline = anyTimeline || instance->timelineRunning;
            anyPath = anyPath || instance->pathIndex >= 0;
            instance = next;
        }
        if (gameData.layerMode) room->advanceLayers();
    }

    runStepEventPhase(1);  // begin step
    // If a begin step handler asks for another room, the test sees the code and false skips
    // everything from networking to the cursor frame.
    if (flushAndCheckRoomChange()) return false;
    runNetworkServices();
    if (flushAndCheckRoomChange()) return false;
    if (anyTimeline) runTimelinePhase();
    if (flushAndCheckRoomChange()) return false;
    runAlarmPhase();
    if (flushAndCheckRoomChange()) return false;
    runKeyboardPhase();
    if (flushAndCheckRoomChange()) return false;
    callHook(h.pollJoysticks);  // performs the joystick events itself
    if (flushAndCheckRoomChange()) return false;
    runMousePhase();
    if (flushAndCheckRoomChange()) return false;
    runStepEventPhase(0);
    if (flushAndCheckRoomChange()) return false;
    // Movement comes after the step event and before the outside and collision phases, so those
    // work on this step's positions.
    const bool physicsStepped = updateMotion(anyPath);
    if (flushAndCheckRoomChange()) return false;
    runOtherEventPhase();
    if (flushAndCheckRoomChange()) return false;
    runAsyncPhase();
    if (flushAndCheckRoomChange()) return false;
    if (!physicsStepped) {
        runCollisionPhase();
        if (flushAndCheckRoomChange()) return false;
    }
    runStepEventPhase(2);  // end step
    if (flushAndCheckRoomChange()) return false;
    updateParticleSystems();
    return true;
}

}  // namespace

// The profiler's game step, open for the life of the object.
struct ProfiledStep {
    ProfiledStep() { callHook(frameLoopHooks.profilerBeginStep); }
    ~ProfiledStep() { callHook(frameLoopHooks.profilerEndStep); }
    ProfiledStep(const ProfiledStep&) = delete;
    ProfiledStep& operator=(const ProfiledStep&) = delete;
};

void runGameStep() {
    FrameLoopHooks& h = frameLoopHooks;
    ProfiledStep profiledStep;
    const int64_t now = h.microseconds();
    // From a last start of 1,000,000 to a now of 1,016,667 the delta is 16,667. The start moves on
    // even when the step then freezes or stops, so the next delta does not cover the whole pause.
    stepDeltaMicroseconds = now - frameTickState.gameStartTime;
    frameTickState.gameStartTime = now;
    // The errors the last steps repeated, counted on one line each, once a second.
    reportRepeatedErrors(false);
    {
        OverlayZone zone(0xFF808080, "garbage collection");
        (void)collectGarbage(nullptr);
    }
    applyPendingLoadedGame();
    {
        OverlayZone zone(0xFF00FF00, "input");
        callHook(h.updateInputForStep);
        callHook(h.updatePlatformRequests);
    }
    // In the background with the pause option on, the game stands still; input was latched.
    if (gameOptions.has(kOptionFreezeWhenInactive) && h.mainWindowHasFocus && !h.mainWindowHasFocus()) return;

    if (!runEventPhases()) return;
    {
        OverlayZone zone(0xFF00FFFF, "drawing");
        if (currentRoom) currentRoom->removeDestroyedInstances();
        if (gameGlobals.automaticDrawing) {
            {
                ProfiledSection section(kProfileFrameDrawing);
                callHook(h.drawFrame);
            }
            flushPendingInstanceChanges();
        }
    }
    {
        OverlayZone zone(0xFF008080, "background scroll");
        if (currentRoom) currentRoom->scrollBackgrounds();
        flushPendingInstanceChanges();
        // Reached only by a step that was neither frozen nor stopped, so the cursor animation
        // holds still during both.
        ++gameGlobals.cursorFrame;
    }
}
