/*
 * Gives scripts their built-in global variables by pairing each name with a getter and, where
 * writing is allowed, a setter over engine state: script arguments, game globals, the current
 * room, the running event, the clock and host hooks. A getter fills the value it is handed; a
 * setter that returns false has refused the value and left the state alone.
 * registerGlobalVariables enters the two tables around the room variables, and that order fixes
 * the ids, so rows must keep their places. Hooks are tested on each use, so a host may leave them
 * unset. The game directory is kept separately, by the first call to initGameDirectory.
 */
#include "world/builtins/global_variables.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/timing.h"
#include "base/utf8.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/builtins/date_time.h"
#include "world/builtins/room_variables.h"
#include "world/builtins/variable_conversions.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room.h"
#include "world/rooms/room_table.h"

// Shared with the host, which fills in what it supports. A hook left unset stays null, and its
// reader then answers with a fallback such as 0, an empty string or -1.
GlobalVariableHooks globalVariableHooks;

namespace {

// Empty until initGameDirectory finds a separator in its path; from then on it ends with that
// separator.
std::string keptGameDirectory;
// Set by the first initGameDirectory call even when that call finds no directory, so an empty
// directory does not mean that none was offered.
bool gameDirectoryKept = false;

// The real for no instance (the INSTANCE_NONE constant).
constexpr double NoInstanceValue = -4;

// ---------------------------------------------------------------- shapes

void setStringResult(Value& out, const char* text) {
    // Whatever the cell held is released before initString fills it, otherwise an earlier string
    // would keep its reference. Null text becomes the empty string.
    out.release();
    out.initString(text ? text : "");
}

// A counted text as a string value; none reads as the empty string.
void setRecordResult(Value& out, RefString* record) {
    out.release();
    if (record) {
        out.initStringRecord(record);
    } else {
        out.initString("");
    }
}

// The real a value stands for: numbers and booleans only. The room, transition
// and error variables store it; a value without one (text, undefined, arrays,
// pointers, objects) is refused.
bool numericReal(const Value& value, double& real) {
    // A boolean keeps its number in the same field as a real, so the two share a case. Int64
    // values beyond 2 to the power 53 lose their lowest digits in the conversion. On refusal the
    // output is not written, so callers must test the answer before using it.
    switch (value.kind()) {
        case ValueKind::Real:
        case ValueKind::Bool:
            real = value.real;
            return true;
        case ValueKind::Int32:
            real = double(value.i32);
            return true;
        case ValueKind::Int64:
            real = double(value.i64);
            return true;
        default:
            return false;
    }
}

// Replaces a held caption with the string's record (one more reference),
// dropping the old one; anything but a string is refused.
bool storeRecord(RefString*& held, Value& value) {
    if (!value.is(ValueKind::String)) return false;
    RefString* record = value.str;
    // The new reference is taken before the old one is dropped. If a script assigns a caption to
    // itself, both are the same record, and releasing first could free it while it is still
    // needed.
    addStringRef(record);
    releaseString(held);
    held = record;
    return true;
}

template <auto Field>
bool readGameField(ScriptObject*, int32_t, Value& out) {
    // The field is chosen at compile time through a member pointer, so one template serves
    // integers, reals and truth values; the cast turns true into 1 and false into 0.
    setVariableResult(out, double(gameGlobals.*Field));
    return true;
}

template <auto Field>
bool storeGameInt(ScriptObject*, int32_t, Value& value) {
    gameGlobals.*Field = variableInt(value);
    return true;
}

template <auto Field>
bool storeGameTruth(ScriptObject*, int32_t, Value& value) {
    gameGlobals.*Field = variableTruth(value);
    return true;
}

template <auto Field>
bool readGameRecord(ScriptObject*, int32_t, Value& out) {
    setRecordResult(out, gameGlobals.*Field);
    return true;
}

template <auto Field>
bool storeGameRecord(ScriptObject*, int32_t, Value& value) {
    // A refused value returns before captionsSet is touched, so the flag records only captions
    // that were really stored.
    if (!storeRecord(gameGlobals.*Field, value)) return false;
    gameGlobals.captionsSet = true;
    return true;
}

template <int N>
bool readConstant(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, N);
    return true;
}

// Reports success and stores nothing, so a script may assign to legacy_zero without a write error;
// a null setter would make it read-only.
bool acceptAndIgnore(ScriptObject*, int32_t, Value&) { return true; }

// ---------------------------------------------------------------- arguments

bool readArgumentCount(ScriptObject*, int32_t, Value& out) {
    // Outside a script there is no argument array, and whatever count is left over must not show,
    // so the answer is 0.
    setVariableResult(out, currentArguments ? currentArgumentCount : 0);
    return true;
}

template <int N>
bool readArgument(ScriptObject*, int32_t index, Value& out) {
    out.release();
    // The index reaches into the argument when it holds an array. An argument that was not passed
    // reads as undefined and still succeeds: with two arguments, argument1 is the second one and
    // argument2 is undefined. readArgumentArray raises an error in that case.
    if (currentArguments && currentArgumentCount > N) return readValueCell(out, currentArguments[N], index);
    out.setRaw(ValueKind::Undefined);
    return true;
}

// Only the running script's arguments can be written: a position at or beyond
// its argument count fails with the interpreter's write error.
template <int N>
bool writeArgument(ScriptObject*, int32_t index, Value& value) {
    if (!currentArguments || currentArgumentCount <= N) return false;
    // Writes into the running script's own argument cell, and the index picks an element when one
    // is given.
    writeValueCell(currentArguments[N], value, index);
    return true;
}

// The whole-value index names no argument.
bool argumentIndexHeld(int32_t index) { return currentArguments && index >= 0 && index < currentArgumentCount; }

bool readArgumentArray(ScriptObject*, int32_t index, Value& out) {
    // The message shows the whole-value index as -1, because a script that reads plain "argument"
    // gave no index of its own. The true passed with the error makes it fatal, unlike the
    // room_speed error further down.
    if (!argumentIndexHeld(index)) {
        char message[96];
        std::snprintf(message, sizeof message, "argument index %d is out of range (the script has %d arguments)",
                      index == WholeValueIndex ? -1 : int(index), currentArguments ? int(currentArgumentCount) : 0);
        raiseRuntimeError(message, true);
        return false;
    }
    out.release();
    // Copies the whole argument, arrays included, because the index has already been used to
    // choose the argument.
    copyValue(out, currentArguments[index]);
    return true;
}

bool writeArgumentArray(ScriptObject*, int32_t index, Value& value) {
    // An index outside 0 to 15 stands for argument 0, and this includes the whole-value index: 3
    // stays 3 and 20 becomes 0. The result is then checked against the argument count, so a script
    // called without arguments refuses the write.
    const int32_t n = index >= 0 && index <= 15 ? index : 0;
    if (!currentArguments || n >= currentArgumentCount) return false;
    assignValue(currentArguments[n], value);
    return true;
}

// ---------------------------------------------------------------- value-model constants

bool readActionRelative(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, isActionRelative() ? 1 : 0);
    return true;
}

bool readDebugMode(ScriptObject*, int32_t, Value& out) {
    // Only the lowest bit counts, and it counts against debug mode: a field of 2 reads as 1, a
    // field of 3 reads as 0.
    setVariableResult(out, (gameData.general.debugLinkVeto & 1) == 0 ? 1 : 0);
    return true;
}

// The address is passed as an integer because a pointer made from a number cannot be a template
// argument. -1 gives the address with all bits set, and 0 gives null.
template <intptr_t P>
bool readPointer(ScriptObject*, int32_t, Value& out) {
    out.release();
    out = Value::makePointer(reinterpret_cast<void*>(P));
    return true;
}

template <ValueKind K>
bool readKind(ScriptObject*, int32_t, Value& out) {
    out.release();
    out = Value::make(K);
    return true;
}

// ---------------------------------------------------------------- room, score, lives, health

bool writeRoom(ScriptObject*, int32_t, Value& value) {
    // Left without a start value, because numericReal fills it whenever it returns true. The
    // setter only requests the change and does not write roomIndex, the field the getter reads.
    // The number is rounded, so 2.6 asks for room 3.
    double real;
    if (!numericReal(value, real)) return false;
    requestRoomGoto(roundToNearestInt32(real));
    return true;
}

// The first and last entries of the room order; -1 when the order is empty.
bool readRoomFirst(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, firstRoomInOrder());
    return true;
}

bool readRoomLast(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, lastRoomInOrder());
    return true;
}

// Transitions are not drawn: the kind is noted in the log and reads 0 again.
bool writeTransitionKind(ScriptObject*, int32_t, Value& value) {
    double real;
    if (!numericReal(value, real)) return false;
    gameGlobals.transitionKind = roundToNearestInt32(real);
    debugOutputStream.print("Room transition %d is not drawn: rooms change without a transition\n",
                            int(gameGlobals.transitionKind));
    gameGlobals.transitionKind = 0;
    return true;
}

bool writeLives(ScriptObject*, int32_t, Value& value) {
    // The event belongs to the step from above zero to zero or below: 3 to 0 performs it, 0 to -1
    // does not. The new value is stored first, so handlers that read lives see it, and a handler
    // that sets lives back to 3 starts no second event.
    const int32_t old = gameGlobals.lives;
    gameGlobals.lives = variableInt(value);
    if (old > 0 && gameGlobals.lives <= 0) performEventForAll(EventKind::Other, 6);
    return true;
}

bool writeHealth(ScriptObject*, int32_t, Value& value) {
    // The same crossing rule as for lives, with subtype 9, but on a real number: a health of 0.5
    // is still above zero and performs nothing.
    const double old = gameGlobals.health;
    gameGlobals.health = variableReal(value);
    if (old > 0 && gameGlobals.health <= 0) performEventForAll(EventKind::Other, 9);
    return true;
}

// Also sets captionsSet, as the caption setters do, which is why show_score does not use the plain
// storeGameTruth.
bool writeShowScore(ScriptObject*, int32_t, Value& value) {
    gameGlobals.captionsSet = true;
    gameGlobals.showScore = variableTruth(value);
    return true;
}

// ---------------------------------------------------------------- names and directories

bool readEmptyString(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, "");
    return true;
}

bool readDisplayName(ScriptObject*, int32_t, Value& out) {
    const std::string& name = gameData.general.displayName;
    // An empty display name is replaced by the default, so scripts that show it have something to
    // print.
    setStringResult(out, name.empty() ? kDefaultDisplayName : name.c_str());
    return true;
}

bool readGameName(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, gameData.general.gameName.c_str());
    return true;
}

bool readSaveDirectory(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, saveDirectory().c_str());
    return true;
}

bool readGameDirectory(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, keptGameDirectory.c_str());
    return true;
}

bool readTempDirectory(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, globalVariableHooks.tempDirectory ? globalVariableHooks.tempDirectory().c_str() : "");
    return true;
}

bool readProgramDirectory(ScriptObject*, int32_t, Value& out) {
    std::string directory = executableDirectory();
    // One closing separator of either style is dropped, so "/opt/game/" reads as "/opt/game". The
    // game_directory variable does keep its separator, so scripts must join paths differently for
    // the two.
    if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
    setStringResult(out, directory.c_str());
    return true;
}

// ---------------------------------------------------------------- the current room
// Without a current room these read 0 or the empty string and refuse writes.

bool readInstanceCount(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, currentRoom ? currentRoom->activeInstances.count : 0);
    return true;
}

// The id of the n-th active instance in depth order; the no-instance value
// for an index outside the list (the whole-value index among them).
bool readInstanceId(ScriptObject*, int32_t index, Value& out) {
    if (!currentRoom) {
        setVariableResult(out, 0);
        return true;
    }
    // Stays as the answer when no entry is reached. Having no room is a different case and answers
    // 0 above.
    double result = NoInstanceValue;
    if (index >= 0 && index < currentRoom->activeInstances.count) {
        Instance* instance = currentRoom->activeInstances.head;
        // The active instances form a linked list, so entry n takes n steps from the head, and a
        // script that loops over all of them does quadratic work. The null test ends the walk if
        // the list is shorter than its count.
        for (int32_t k = 0; k < index && instance; ++k) instance = instance->nextInRoom;
        if (instance) result = instance->id;
    }
    setVariableResult(out, result);
    return true;
}

template <auto Field>
bool readRoomField(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, currentRoom ? double(currentRoom->*Field) : 0.0);
    return true;
}

template <auto Field>
bool storeRoomInt(ScriptObject*, int32_t, Value& value) {
    // Returning false reports a refused write, while the matching getter quietly answers 0; a
    // script can therefore read room variables before a room exists but cannot set them.
    if (!currentRoom) return false;
    currentRoom->*Field = variableInt(value);
    return true;
}

template <auto Field>
bool storeRoomTruth(ScriptObject*, int32_t, Value& value) {
    if (!currentRoom) return false;
    // The room is tested on each access because a pointer kept from earlier could belong to a room
    // that is no longer current.
    currentRoom->*Field = variableTruth(value);
    return true;
}

bool readRoomCaption(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, currentRoom ? currentRoom->caption.c_str() : "");
    return true;
}

// Only a string sets the caption (a string without a record sets none).
bool writeRoomCaption(ScriptObject*, int32_t, Value& value) {
    if (!currentRoom || !value.is(ValueKind::String)) return false;
    const char* text = value.stringText();
    currentRoom->caption = text ? text : "";
    return true;
}

bool readRoomSpeed(ScriptObject*, int32_t, Value& out) {
    double speed = 0;
    // In layer mode the speed belongs to the game's frame timer and not to the room, so reading
    // and writing must choose by the same flag. Without a room the answer is 0 in both modes.
    if (currentRoom) speed = gameData.layerMode ? gameFrameTimer.currentRate() : double(currentRoom->speed);
    setVariableResult(out, speed);
    return true;
}

bool writeRoomSpeed(ScriptObject*, int32_t, Value& value) {
    if (!currentRoom) return false;
    // The test is made on the value as variableInt converts it, so a fraction that becomes 0 is
    // refused even in layer mode, where the timer takes reals. The error is non-fatal, and the old
    // speed stays.
    if (variableInt(value) <= 0) {
        raiseRuntimeError("room_speed must be greater than 0", false);
        return false;
    }
    if (gameData.layerMode) {
        // The timer gets the real value, so a rate such as 59.94 keeps its fraction; the room's
        // own speed is stored through variableTruncated.
        gameFrameTimer.setRate(variableReal(value));
    } else {
        currentRoom->speed = variableTruncated(value);
    }
    return true;
}

bool readRoomColour(ScriptObject*, int32_t, Value& out) {
    // The cast to unsigned keeps a colour with its top bit set from reading as a negative number:
    // all bits set reads as 4294967295 and not as -1.
    setVariableResult(out, currentRoom ? double(uint32_t(currentRoom->colour)) : 0.0);
    return true;
}

// ---------------------------------------------------------------- input

template <int32_t (*GlobalVariableHooks::*Hook)(int32_t)>
bool readDeviceInput(ScriptObject*, int32_t, Value& out) {
    auto hook = globalVariableHooks.*Hook;
    // The 0 is the device number, so these variables show the first device only.
    setVariableResult(out, hook ? hook(0) : 0);
    return true;
}

template <void (*GlobalVariableHooks::*Hook)(int32_t, int32_t)>
bool writeDeviceInput(ScriptObject*, int32_t, Value& value) {
    // The value comes first and the device second. Without a hook the write is accepted and has no
    // effect, so scripts run the same on a host without this input.
    if (auto hook = globalVariableHooks.*Hook) hook(variableInt(value), 0);
    return true;
}

template <int32_t (*GlobalVariableHooks::*Hook)()>
bool readKeyInput(ScriptObject*, int32_t, Value& out) {
    // The keyboard hooks take no device number, which is why they need templates of their own.
    auto hook = globalVariableHooks.*Hook;
    setVariableResult(out, hook ? hook() : 0);
    return true;
}

template <void (*GlobalVariableHooks::*Hook)(int32_t)>
bool writeKeyInput(ScriptObject*, int32_t, Value& value) {
    if (auto hook = globalVariableHooks.*Hook) hook(variableInt(value));
    return true;
}

bool readLastCharacter(ScriptObject*, int32_t, Value& out) {
    // A UTF-8 character has at most four bytes, so eight leave room for the closing zero. The
    // buffer starts zeroed, so no character, or a code above the Unicode limit of 0x10FFFF, reads
    // as an empty string.
    char text[8] = {};
    const int32_t code = globalVariableHooks.lastCharacter ? globalVariableHooks.lastCharacter() : 0;
    if (code > 0 && code <= 0x10FFFF) {
        char* cursor = text;
        // Moves the cursor past the bytes it writes, so the closing zero lands right after them:
        // code 0xE9 takes two bytes and the zero goes into the third.
        utf8Encode(&cursor, uint32_t(code));
        *cursor = '\0';
    }
    setStringResult(out, text);
    return true;
}

// A string sets its first character (the whole code point); other values change nothing.
bool writeLastCharacter(ScriptObject*, int32_t, Value& value) {
    const char* text = value.stringText();
    // Passes on the whole code point and not the first byte, so an accented letter arrives as one
    // character.
    if (text && globalVariableHooks.setLastCharacter) globalVariableHooks.setLastCharacter(int32_t(utf8Decode(text)));
    return true;
}

bool readKeyboardText(ScriptObject*, int32_t, Value& out) {
    setStringResult(out, globalVariableHooks.keyboardText ? globalVariableHooks.keyboardText() : "");
    return true;
}

bool writeKeyboardText(ScriptObject*, int32_t, Value& value) {
    // A value that is not a string reaches the hook as null, so the hook must be ready for a null
    // pointer.
    if (globalVariableHooks.setKeyboardText)
        globalVariableHooks.setKeyboardText(value.is(ValueKind::String) ? value.stringText() : nullptr);
    return true;
}

// ---------------------------------------------------------------- clock and calendar

bool readFps(ScriptObject*, int32_t, Value& out) {
    // Reads the figure the frame loop keeps, while fps_instant asks the host through a hook and
    // answers 0 without one.
    setVariableResult(out, frameTickState.framesPerSecond);
    return true;
}

bool readFpsInstant(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, globalVariableHooks.instantFrameRate ? double(globalVariableHooks.instantFrameRate()) : 0.0);
    return true;
}

bool readCurrentTime(ScriptObject*, int32_t, Value& out) {
    // The division comes before the conversion to a real, so scripts see whole milliseconds:
    // 1234999 microseconds read as 1234.
    setVariableResult(out, double(getMicroseconds() / 1000));
    return true;
}

template <int std::tm::*Field, int Offset>
bool readCalendar(ScriptObject*, int32_t, Value& out) {
    // The clock is asked anew on every read, so a script that reads the hour and then the minute
    // can straddle a change between them. The offset corrects the C calendar, where years count
    // from 1900 and months from 0: a tm_year of 124 reads as 2024 and January as 1. Weekdays keep
    // the C numbering, with Sunday as 0.
    std::tm fields;
    currentDateTime(fields);
    setVariableResult(out, double(fields.*Field + Offset));
    return true;
}

// ---------------------------------------------------------------- event and error

template <int32_t CurrentEventRecord::*Field>
bool readEvent(ScriptObject*, int32_t, Value& out) {
    // Reads the live event record, so the answer changes as soon as another event starts running.
    setVariableResult(out, CurrentEvent.*Field);
    return true;
}

bool readErrorOccurred(ScriptObject*, int32_t, Value& out) {
    setVariableResult(out, errorSeenFlag ? 1 : 0);
    return true;
}

bool writeErrorOccurred(ScriptObject*, int32_t, Value& value) {
    double real;
    if (!numericReal(value, real)) return false;
    // Stored as 1 or 0 by comparing with truthThreshold, so the flag reads back as a plain truth
    // value whatever number was assigned.
    errorSeenFlag = real >= truthThreshold ? 1 : 0;
    return true;
}

bool readErrorLast(ScriptObject*, int32_t, Value& out) {
    setRecordResult(out, lastErrorMessage);
    return true;
}

// The message slot is passed by reference, so storeRecord swaps the shared record itself; a value
// that is not a string leaves the last message in place.
bool writeErrorLast(ScriptObject*, int32_t, Value& value) { return storeRecord(lastErrorMessage, value); }

bool readApplicationSurface(ScriptObject*, int32_t, Value& out) {
    // The fallback is -1 and not 0, because 0 could be taken for the number of a real surface.
    setVariableResult(out, globalVariableHooks.applicationSurface ? globalVariableHooks.applicationSurface() : -1);
    return true;
}

// ---------------------------------------------------------------- the table

struct GlobalVariableRow {
    const char* name;
    // Called with an object, an index and the cell to fill. The functions in this file ignore the
    // object, so these variables read the same from any instance.
    BuiltinVariableGetter getter;
    BuiltinVariableSetter setter;  // null: read-only
};

using G = GameGlobals;
using R = Room;
using H = GlobalVariableHooks;

// Ids 85 to 135, in registration order.
const GlobalVariableRow RowsBeforeRoomSlots[] = {
    {"action_relative", readActionRelative, nullptr},
    {"argument", readArgumentArray, writeArgumentArray},
    {"argument0", readArgument<0>, writeArgument<0>},
    {"argument1", readArgument<1>, writeArgument<1>},
    {"argument2", readArgument<2>, writeArgument<2>},
    {"argument3", readArgument<3>, writeArgument<3>},
    {"argument4", readArgument<4>, writeArgument<4>},
    {"argument5", readArgument<5>, writeArgument<5>},
    {"argument6", readArgument<6>, writeArgument<6>},
    {"argument7", readArgument<7>, writeArgument<7>},
    {"argument8", readArgument<8>, writeArgument<8>},
    {"argument9", readArgument<9>, writeArgument<9>},
    {"argument10", readArgument<10>, writeArgument<10>},
    {"argument11", readArgument<11>, writeArgument<11>},
    {"argument12", readArgument<12>, writeArgument<12>},
    {"argument13", readArgument<13>, writeArgument<13>},
    {"argument14", readArgument<14>, writeArgument<14>},
    {"argument15", readArgument<15>, writeArgument<15>},
    {"argument_count", readArgumentCount, nullptr},
    {"debug_mode", readDebugMode, nullptr},
    {"pointer_invalid", readPointer<-1>, nullptr},
    {"pointer_null", readPointer<0>, nullptr},
    {"undefined", readKind<ValueKind::Undefined>, nullptr},
    {"null", readKind<ValueKind::Null>, nullptr},
    {"room", readGameField<&G::roomIndex>, writeRoom},
    {"room_first", readRoomFirst, nullptr},
    {"room_last", readRoomLast, nullptr},
    {"transition_kind", readGameField<&G::transitionKind>, writeTransitionKind},
    {"legacy_zero", readConstant<0>, acceptAndIgnore},
    {"score", readGameField<&G::score>, storeGameInt<&G::score>},
    {"lives", readGameField<&G::lives>, writeLives},
    {"health", readGameField<&G::health>, writeHealth},
    {"game_id", readGameField<&G::gameId>, nullptr},
    {"empty_string", readEmptyString, nullptr},
    {"game_display_name", readDisplayName, nullptr},
    {"game_name", readGameName, nullptr},
    {"save_directory", readSaveDirectory, nullptr},
    {"game_directory", readGameDirectory, nullptr},
    {"temp_directory", readTempDirectory, nullptr},
    {"program_directory", readProgramDirectory, nullptr},
    {"instance_count", readInstanceCount, nullptr},
    {"instance_id", readInstanceId, nullptr},
    {"room_width", readRoomField<&R::width>, storeRoomInt<&R::width>},
    {"room_height", readRoomField<&R::height>, storeRoomInt<&R::height>},
    {"room_caption", readRoomCaption, writeRoomCaption},
    {"room_speed", readRoomSpeed, writeRoomSpeed},
    {"room_persistent", readRoomField<&R::persistent>, storeRoomTruth<&R::persistent>},
    {"room_colour", readRoomColour, storeRoomInt<&R::colour>},
    {"room_colour_visible", readRoomField<&R::showColour>, storeRoomTruth<&R::showColour>},
    {"background_colour", readRoomColour, storeRoomInt<&R::colour>},
    {"background_colour_visible", readRoomField<&R::showColour>, storeRoomTruth<&R::showColour>},
};

// Ids 170 to 202.
const GlobalVariableRow RowsAfterRoomSlots[] = {
    {"mouse_x", readDeviceInput<&H::mouseRoomX>, nullptr},
    {"mouse_y", readDeviceInput<&H::mouseRoomY>, nullptr},
    {"mouse_button", readDeviceInput<&H::currentMouseButton>, writeDeviceInput<&H::setCurrentMouseButton>},
    {"mouse_last_button", readDeviceInput<&H::lastMouseButton>, writeDeviceInput<&H::setLastMouseButton>},
    {"keyboard_key", readKeyInput<&H::currentKeyCode>, writeKeyInput<&H::setCurrentKeyCode>},
    {"keyboard_last_key", readKeyInput<&H::lastKeyCode>, writeKeyInput<&H::setLastKeyCode>},
    {"keyboard_last_char", readLastCharacter, writeLastCharacter},
    {"keyboard_text", readKeyboardText, writeKeyboardText},
    {"cursor_sprite", readGameField<&G::cursorSprite>, storeGameInt<&G::cursorSprite>},
    {"show_score", readGameField<&G::showScore>, writeShowScore},
    {"show_lives", readGameField<&G::showLives>, storeGameTruth<&G::showLives>},
    {"show_health", readGameField<&G::showHealth>, storeGameTruth<&G::showHealth>},
    {"score_caption", readGameRecord<&G::scoreCaption>, storeGameRecord<&G::scoreCaption>},
    {"lives_caption", readGameRecord<&G::livesCaption>, storeGameRecord<&G::livesCaption>},
    {"health_caption", readGameRecord<&G::healthCaption>, storeGameRecord<&G::healthCaption>},
    {"fps", readFps, nullptr},
    {"fps_instant", readFpsInstant, nullptr},
    {"current_time", readCurrentTime, nullptr},
    {"current_year", readCalendar<&std::tm::tm_year, 1900>, nullptr},
    {"current_month", readCalendar<&std::tm::tm_mon, 1>, nullptr},
    {"current_day", readCalendar<&std::tm::tm_mday, 0>, nullptr},
    {"current_weekday", readCalendar<&std::tm::tm_wday, 0>, nullptr},
    {"current_hour", readCalendar<&std::tm::tm_hour, 0>, nullptr},
    {"current_minute", readCalendar<&std::tm::tm_min, 0>, nullptr},
    {"current_second", readCalendar<&std::tm::tm_sec, 0>, nullptr},
    {"event_type", readEvent<&CurrentEventRecord::kind>, nullptr},
    {"event_subtype", readEvent<&CurrentEventRecord::subtype>, nullptr},
    {"event_object", readEvent<&CurrentEventRecord::objectIndex>, nullptr},
    {"event_action", readConstant<0>, nullptr},
    {"fixed_zero", readConstant<0>, nullptr},
    {"error_occurred", readErrorOccurred, writeErrorOccurred},
    {"error_last", readErrorLast, writeErrorLast},
    {"application_surface", readApplicationSurface, nullptr},
};

template <size_t N>
void registerRows(const GlobalVariableRow (&rows)[N]) {
    // Walks the table from top to bottom, so a row's place in it decides its id.
    for (const GlobalVariableRow& row : rows) registerBuiltinVariable(row.name, row.getter, row.setter);
}

}  // namespace

void registerGlobalVariables() {
    // Must be read before the first table is registered, since it is the id its first row will
    // get. The marks below use offsets from it, so they hit the right rows even if more variables
    // come earlier. With a first id of 85, "argument" is 86, argument0 is 87 and argument15 is
    // 102.
    const int32_t first = BuiltinVariableTable.count;
    registerRows(RowsBeforeRoomSlots);
    // Each argumentN reads argument N as it stands, so the fast loop may read it in place.
    const int32_t argument0 = first + (GlobalVariableId::Argument0 - GlobalVariableId::First);
    for (int32_t n = 0; n < 16; ++n) markArgumentVariable(argument0 + n, n);
    // Lets a lookup by name find out beforehand whether argument holds the index, because reading
    // it without one would raise the fatal error of readArgumentArray.
    setBuiltinVariableIndexCheck(first + (GlobalVariableId::Argument - GlobalVariableId::First), argumentIndexHeld);
    // Has to stay between the two tables: the room variables take ids 136 to 169, and the second
    // table counts on starting at 170.
    registerRoomVariables();
    registerRows(RowsAfterRoomSlots);
    // Runs last so that the number of platform variables cannot move the ids above. The hook must
    // be set before this function is called.
    if (globalVariableHooks.registerPlatformVariables) globalVariableHooks.registerPlatformVariables();
}

// Keeps everything up to and including the last separator: "/data/pack/main.bin" gives
// "/data/pack/". The flag is set before the path is examined, so a null path or a bare file name
// uses up the one chance and leaves the directory empty.
void initGameDirectory(const char* path) {
    if (gameDirectoryKept) return;
    gameDirectoryKept = true;
    const std::string text = path ? path : "";
    size_t separator = text.rfind('/');
    // Backslashes count only when the path has no forward slash at all, so a path that mixes both
    // is cut at its last forward slash.
    if (separator == std::string::npos) separator = text.rfind('\\');
    if (separator == std::string::npos) return;
    keptGameDirectory = text.substr(0, separator + 1);
    debugOutputStream.print("----------------------------------------\n");
    debugOutputStream.print("Game directory: %s\n", keptGameDirectory.c_str());
    debugOutputStream.print("----------------------------------------\n");
}

// Returns a reference to the kept string itself, which lives as long as the program; it is empty
// if read before initGameDirectory has run.
const std::string& gameDirectory() { return keptGameDirectory; }
