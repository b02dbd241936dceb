// The action family's second slice: creating, changing and destroying
// instances, appearance, rooms, alarms, timelines, the sleep, messages, the
// end and restart of the game, saved games and replacing a background.
#include <climits>
#include <cmath>
#include <cstdint>

#include "base/debug_output.h"
#include "base/error_context.h"
#include "base/path_layer.h"
#include "base/timing.h"
#include "base/tracking_allocator.h"
#include "data/background.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/well_random.h"
#include "vm/code_table.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "world/builtins/action_builtins.h"
#include "world/builtins/action_builtins_rows.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"
#include "world/rooms/saved_game.h"

// Carries out actions that change instances, rooms, timing and the running game. Table rows lead
// to handlers that read the arguments and either write to self's fields or pass the work on to the
// instance, room and game control functions. Creation runs through createForAction, whichever
// action asked for it. Most handlers that need a self do nothing without one, while creating and
// destroying at a position then take the coordinates as given. The plain functions outside the
// inner namespace hold the action logic itself, and the handlers only feed them arguments.
bool mediaFullScreen = false;
// Kept the opposite of mediaFullScreen: both start that way, and showVideo writes the two
// together.
bool mediaInWindow = true;

namespace {

// The new instance of a create action: created in the current room, its motion
// set when asked, then its create event with it as self and other; done after.
Instance* createForAction(Instance* self, int32_t object, float x, float y, const float* speedDirection) {
    // Checked before anything else, so an unknown object costs a non-fatal error and creates
    // nothing.
    if (!objectExists(object)) {
        raiseRuntimeError(formatMessageWithNumber("Creating an instance of an object that does not exist: ", object)
                              .c_str(),
                          false);
        return nullptr;
    }
    // With self at 100, 50 and the flag set, an argument of 10, -5 creates at 110, 45. Without a
    // self the coordinates are room positions even when the flag is set.
    if (self && isActionRelative()) {
        x = float(double(self->x) + double(x));
        y = float(double(self->y) + double(y));
    }
    if (!currentRoom) return nullptr;
    Instance* created = currentRoom->createInstance(x, y, object);
    if (!created) return nullptr;
    // The motion goes in before the create event runs, so that event's code sees the speed and
    // direction and has the last word on them.
    if (speedDirection) {
        created->setSpeed(speedDirection[0]);
        created->setDirection(speedDirection[1]);
    }
    (void)performEventForInstance(created, created, EventKind::Create, 0);
    created->createDone = 1;
    return created;
}

// Used after the message, info and video actions; it does nothing when the hook is not installed.
void clearInput() {
    if (runtimeErrorHooks.clearInputState) runtimeErrorHooks.clearInputState();
}

}  // namespace

void actionCreateInstance(Instance* self, int32_t object, float x, float y) {
    (void)createForAction(self, object, x, y, nullptr);
}

void actionCreateInstanceMoving(Instance* self, int32_t object, float x, float y, float speed, float direction) {
    // The order matters: createForAction reads index 0 as the speed and index 1 as the direction.
    const float motion[2] = {speed, direction};
    (void)createForAction(self, object, x, y, motion);
}

void actionChangeObject(Instance* self, int32_t object, bool performEvents) {
    changeInstanceObject(self, object, performEvents);
}

void actionDestroySelf(Instance* self) { destroyInstance(self); }

void actionNextRoom() { requestNextRoom(); }

// The alarm number is passed on unchecked. The argument order, value first and alarm second,
// matches the table row.
void actionSetAlarm(Instance* self, int32_t value, int32_t alarm) {
    if (!self) return;
    // Read first because a negative alarm is replaced, not added to: with the flag set and a value
    // of 30, an alarm at 10 becomes 40, but one at -1 becomes 30 and not 29.
    const int32_t current = self->alarm(alarm);
    // The sum wraps as the stored 32-bit alarm does.
    self->setAlarm(alarm, isActionRelative() && current >= 0 ? int32_t(uint32_t(current) + uint32_t(value)) : value);
}

void actionEndGame() { requestGameEnd(); }
void actionRestartGame() { requestGameRestart(); }

// Turns milliseconds into whole microseconds between 0 and kLongestSleepMicroseconds: 1.5 gives
// 1500, and a negative time gives 0.
int64_t actionSleepMicroseconds(double milliseconds) {
    // Compared as a real first, so a huge or NaN time never reaches the integer conversion.
    const double product = std::nearbyint(milliseconds * 1000);
    // Negated so that NaN, which fails every comparison, also ends as no sleep.
    if (!(product > 0)) return 0;
    return product >= double(kLongestSleepMicroseconds) ? kLongestSleepMicroseconds : int64_t(product);
}

namespace action_builtins {
namespace {

void destroySelf(Call& c) { actionDestroySelf(c.self); }

void createInstance(Call& c) {
    actionCreateInstance(c.self, getArgInt32(c.args, 0), getArgFloat(c.args, 1), getArgFloat(c.args, 2));
}

void createInstanceMoving(Call& c) {
    actionCreateInstanceMoving(c.self, getArgInt32(c.args, 0), getArgFloat(c.args, 1), getArgFloat(c.args, 2),
                               getArgFloat(c.args, 3), getArgFloat(c.args, 4));
}

// Picks among the four object slots by drawing again until one exists. Slots that exist stay
// equally likely, and an object named in two slots has twice the chance. The number of draws
// varies, so later random numbers depend on how many slots are empty.
void createRandomInstance(Call& c) {
    int32_t objects[4];
    bool any = false;
    for (int32_t i = 0; i < 4; ++i) {
        objects[i] = getArgInt32(c.args, i);
        any = any || objectExists(objects[i]);
    }
    const float x = getArgFloat(c.args, 4), y = getArgFloat(c.args, 5);
    // Required before the loop below, which would never end if none of the four objects existed.
    if (!any) return;
    int32_t pick = randomInt(4);
    while (!objectExists(objects[pick])) pick = randomInt(4);
    actionCreateInstance(c.self, objects[pick], x, y);
}

void changeObject(Call& c) { actionChangeObject(c.self, getArgInt32(c.args, 0), getArgBool(c.args, 1)); }

// Works without a self, taking the arguments as room coordinates; with one, the flag makes them
// offsets from self.
void destroyAtPosition(Call& c) {
    const float x = getArgFloat(c.args, 0), y = getArgFloat(c.args, 1);
    const float px = c.self ? relative(c.self->x, x) : x;
    const float py = c.self ? relative(c.self->y, y) : y;
    destroyInstancesAtPoint(px, py);
}

void setSprite(Call& c) {
    const int32_t sprite = getArgInt32(c.args, 0);
    const float index = getArgFloat(c.args, 1), speed = getArgFloat(c.args, 2);
    if (!c.self) return;
    // The outcome is not checked, so the image index and speed below are set whatever becomes of
    // the sprite change.
    trySetInstanceSprite(c.self, sprite);
    // A negative index, such as -1, keeps the current image; the speed is replaced in any case.
    if (index >= 0) c.self->imageIndex = index;
    c.self->imageSpeed = speed;
}

// The scales and angle replace the current ones, and the relative flag plays no part.
void transformSprite(Call& c) {
    const float xs = getArgFloat(c.args, 0), ys = getArgFloat(c.args, 1), angle = getArgFloat(c.args, 2);
    const int32_t mirror = getArgInt32(c.args, 3);
    Instance* self = c.self;
    if (!self) return;
    self->setXScale(xs);
    self->setYScale(ys);
    self->setAngle(angle);
    // Mirror 1 flips x, 2 flips y and 3 flips both; other values flip nothing. The argument is
    // negated, not the stored scale, so repeating the action gives the same picture: x scale 2
    // with mirror 1 ends at -2 each time.
    if (mirror == 1 || mirror == 3) self->setXScale(-xs);
    if (mirror == 2 || mirror == 3) self->setYScale(-ys);
}

// Serves two table rows, action_set_blend and action_set_blend_2, so a change here affects both.
void setBlend(Call& c) {
    const int32_t colour = getArgInt32(c.args, 0);
    const float alpha = getArgFloat(c.args, 1);
    if (!c.self) return;
    c.self->imageBlend = colour;
    c.self->imageAlpha = alpha;
}

void gotoRoom(Call& c) { requestRoomGoto(getArgInt32(c.args, 0)); }
void restartRoom(Call&) { requestRoomRestart(); }
void previousRoom(Call&) { requestPreviousRoom(); }
void nextRoom(Call&) { actionNextRoom(); }

// The place in the room order decides, not the size of the index: in an order of 5, 2, 9 with room
// 5 current, this gives 0 and nextRoomExists gives 1.
void previousRoomExists(Call& c) { setRealResult(c.result, firstRoomInOrder() != gameGlobals.roomIndex ? 1 : 0); }
void nextRoomExists(Call& c) { setRealResult(c.result, lastRoomInOrder() != gameGlobals.roomIndex ? 1 : 0); }

void setAlarm(Call& c) { actionSetAlarm(c.self, getArgInt32(c.args, 0), getArgInt32(c.args, 1)); }

void sleepFor(Call& c) {
    const double milliseconds = getArgDouble(c.args, 0);
    const bool redraw = getArgBool(c.args, 1);
    // Draws and ends a frame before the wait, so the screen shows the present state during the
    // sleep. A new frame is begun straight after, because the code that follows the action goes on
    // drawing into it.
    if (redraw) {
        callHook(frameLoopHooks.drawFrame);
        if (frameLoopHooks.endDrawFrame) frameLoopHooks.endDrawFrame(true);
        callHook(frameLoopHooks.beginDrawFrame);
    }
    const int64_t micro = actionSleepMicroseconds(milliseconds);
    // An installed hook takes the place of sleepPrecise, so the wait happens once. Either way the
    // time has already been limited by actionSleepMicroseconds.
    if (actionBuiltinHooks.sleep) {
        actionBuiltinHooks.sleep(micro);
    } else {
        sleepPrecise(micro);
    }
}

// Sets the timeline running at an absolute position, ignoring the relative flag. The loop setting
// is left as it was, unlike in startTimeline.
void setTimeline(Call& c) {
    const int32_t timeline = getArgInt32(c.args, 0);
    const float position = getArgFloat(c.args, 1);
    if (!c.self) return;
    c.self->timelineIndex = timeline;
    c.self->timelinePosition = position;
    c.self->timelineRunning = 1;
}

void setTimelinePosition(Call& c) {
    const float v = getArgFloat(c.args, 0);
    // With the flag set the argument moves the position: 12 and an argument of -2 give 10.
    if (c.self) c.self->timelinePosition = relative(c.self->timelinePosition, v);
}

void setTimelineSpeed(Call& c) {
    const float v = getArgFloat(c.args, 0);
    if (c.self) c.self->timelineSpeed = relative(c.self->timelineSpeed, v);
}

void startTimeline(Call& c) {
    const int32_t timeline = getArgInt32(c.args, 0);
    const float position = getArgFloat(c.args, 1);
    const int32_t start = getArgInt32(c.args, 2), loop = getArgInt32(c.args, 3);
    if (!c.self) return;
    c.self->timelineIndex = timeline;
    c.self->timelinePosition = position;
    // The start option is inverted: 0 runs the timeline and any other value leaves it paused. The
    // loop option below is on only for exactly 1, so options 0 and 1 give a running, looping
    // timeline.
    c.self->timelineRunning = start == 0 ? 1 : 0;
    c.self->timelineLoop = loop == 1 ? 1 : 0;
}

void resumeTimeline(Call& c) {
    if (c.self) c.self->timelineRunning = 1;
}

// Keeps the position, so resumeTimeline goes on from the same place.
void pauseTimeline(Call& c) {
    if (c.self) c.self->timelineRunning = 0;
}

// Rewinds as well as pausing. The timeline index, speed and loop setting stay, so a later resume
// plays the same timeline from 0.
void stopTimeline(Call& c) {
    if (!c.self) return;
    c.self->timelinePosition = 0;
    c.self->timelineRunning = 0;
}

void showMessage(Call& c) {
    // The buffer is owned here: the hook converts it in place, the box shows it, and only then is
    // it freed.
    char* text = valueText(c.args[0]);
    if (actionBuiltinHooks.convertHashNewlines) actionBuiltinHooks.convertHashNewlines(text);
    (void)showErrorBox(text);
    freeTracked(text);
    clearInput();
}

void showInfo(Call&) { clearInput(); }

void showVideo(Call& c) {
    const char* file = getArgString(c.args, 0);
    const bool fullScreen = getArgBool(c.args, 1);
    (void)getArgBool(c.args, 2);
    (void)file;
    mediaFullScreen = fullScreen;
    mediaInWindow = !fullScreen;
    if (!stubSucceedsA()) raiseRuntimeError("The video could not be shown", false);
    clearInput();
}

void endGame(Call&) { actionEndGame(); }
void restartGame(Call&) { actionRestartGame(); }

void saveGame(Call& c) { (void)saveGameToFile(getArgString(c.args, 0)); }
void loadGame(Call& c) { loadGameFromFile(getArgString(c.args, 0)); }

void replaceBackground(Call& c) {
    const int32_t id = getArgInt32(c.args, 0);
    const char* file = getArgString(c.args, 1);
    // The lookup happens only for an existing id, so the null pointer also serves as the answer to
    // whether the background exists.
    Background* background = backgroundExists(id) ? getBackground(id) : nullptr;
    // Returns for a null background, having raised the error itself, which is what allows the
    // pointer to be used below. The transparent, smooth and preload settings are read from the old
    // background and passed on with the new file.
    if (!replacementReady("background", id, background != nullptr, file)) return;
    (void)replaceBackgroundFromFile(id, file, background->isTransparent(), background->isSmooth(),
                                    background->isPreloaded());
}

}  // namespace

// The rows fill positions 33 to 70 in this order, so a row added or moved shifts the ones after
// it. A handler may stand in more than one row, and each row's number must cover the highest
// argument index its handler reads: createInstanceMoving reads 0 to 4 and takes 5.
const BuiltinTableRow kInstanceRows[kInstanceRowCount] = {
    builtinRow<0, destroySelf>("action_destroy_self"),
    builtinRow<3, createInstance, "object, x, y">("action_create_instance"),
    builtinRow<5, createInstanceMoving, "object, x, y, speed, direction">("action_create_instance_moving"),
    builtinRow<6, createRandomInstance, "object 1, object 2, object 3, object 4, x, y">("action_create_random_instance"),
    builtinRow<2, changeObject, "object, perform events">("action_change_object"),
    builtinRow<2, destroyAtPosition, "x, y">("action_destroy_at_position"),
    builtinRow<3, setSprite, "sprite, image index, image speed">("action_set_sprite"),
    builtinRow<4, transformSprite, "x scale, y scale, angle, mirror">("action_transform_sprite", 1),
    builtinRow<2, setBlend, "colour, alpha">("action_set_blend", 1),
    builtinRow<2, setBlend, "colour, alpha">("action_set_blend_2", 1),
    builtinRow<2, playSound, "sound, loop">("action_play_sound"),
    builtinRow<1, stopSound, "sound">("action_stop_sound"),
    builtinRow<1, soundPlaying, "sound">("action_sound_playing"),
    builtinRow<1, gotoRoom, "room">("action_goto_room"),
    builtinRow<0, restartRoom>("action_restart_room"),
    builtinRow<0, previousRoom>("action_previous_room"),
    builtinRow<0, nextRoom>("action_next_room"),
    builtinRow<0, previousRoomExists>("action_previous_room_exists"),
    builtinRow<0, nextRoomExists>("action_next_room_exists"),
    builtinRow<2, setAlarm, "value, alarm number">("action_set_alarm"),
    builtinRow<2, sleepFor, "milliseconds, redraw">("action_sleep"),
    builtinRow<2, setTimeline, "timeline, position">("action_set_timeline"),
    builtinRow<1, setTimelinePosition, "position">("action_set_timeline_position"),
    builtinRow<1, setTimelineSpeed, "speed">("action_set_timeline_speed"),
    builtinRow<4, startTimeline, "timeline, position, start option, loop option">("action_start_timeline"),
    builtinRow<0, resumeTimeline>("action_resume_timeline"),
    builtinRow<0, pauseTimeline>("action_pause_timeline"),
    builtinRow<0, stopTimeline>("action_stop_timeline"),
    builtinRow<1, showMessage, "any value">("action_show_message"),
    builtinRow<0, showInfo>("action_show_info"),
    builtinRow<3, showVideo, "file name, full screen, loop">("action_show_video", 1),
    builtinRow<0, endGame>("action_end_game"),
    builtinRow<0, restartGame>("action_restart_game"),
    builtinRow<1, saveGame, "file name">("action_save_game"),
    builtinRow<1, loadGame, "file name">("action_load_game"),
    builtinRow<3, replaceSprite, "sprite, file name, frame count">("action_replace_sprite", 1),
    builtinRow<2, replaceSound, "sound, file name">("action_replace_sound", 1),
    builtinRow<2, replaceBackground, "background, file name">("action_replace_background", 1),
};

}  // namespace action_builtins
