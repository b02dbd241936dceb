// The game-control family: events performed from code, calls into dynamic
// libraries (through the external-call hooks), handles, debug and test output,
// the main thread's priority, the window text, alarms, variables by name, the
// clipboard and the game speed; the date and time rows register from
// date_time_builtins.cpp in their place.
#include "world/builtins/game_control_builtins.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "data/object_type.h"
#include "platform/clipboard.h"
#include "platform/process.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"
#include "vm/variable_names.h"
#include "vm/variables.h"
#include "world/builtins/date_time_builtins.h"
#include "world/builtins/instance_builtins_rows.h"
#include "world/instances/instance.h"
#include "world/loop/frame_tick.h"
#include "world/rooms/game_control.h"

// Starts from CurrentEvent.objectIndex, the object whose handler is running, and not from self's
// own object. With C derived from B and B from A, a handler of B running on an instance of C must
// go on to A; starting from the instance's object would pick B again and get no further up. Kind
// and subtype stay those of the running event.
void runParentEvent(Instance* self, Instance* other) {
    // A timeline moment's owner is a timeline, which has no parent object.
    if (CurrentEvent.kind == EventKind::TimelineMoment) return;
    // The lookup can give null, so it is tested before parentIndex is read. A parentIndex that
    // names no existing object ends the climb quietly, without an error.
    const ObjectType* owner = findObjectByIndex(CurrentEvent.objectIndex);
    if (!owner || !objectExists(owner->parentIndex)) return;
    performObjectEvent(self, other, owner->parentIndex, CurrentEvent.kind, CurrentEvent.subtype);
}

// On POSIX systems a higher nice value means less processor time, so the sign turns round: level
// -3 asks for 19, the weakest, and level 2 for -10. Levels outside the range are not clamped to
// the nearest one: level 7 gives 0, just like level 0.
int gameControlNiceValue(int32_t level) {
    switch (level) {
        case -3: return 19;
        case -2: return 10;
        case -1: return 5;
        case 1: return -5;
        case 2: return -10;
        case 3: return -15;  // never a real-time class: a busy game must not freeze the desktop
        default: return 0;
    }
}

namespace {

using Call = BasicCall<Instance>;

// Also the index of the first argument kind: n itself is argument 4 and the kinds follow from
// argument 5.
constexpr int32_t kBindFixedArguments = 5;  // library, function, convention, result kind, n
// Sizes the kinds array in libraryFunctionBind, so the check against it has to come before that
// array is filled.
constexpr int32_t kMaxExternalArguments = 16;
constexpr int32_t kMaxRealOnlyThreshold = 4;  // beyond this many arguments only reals
// Sizes the value row in libraryFunctionInvoke and bounds the copy into it; the id is not counted.
constexpr int32_t kInvokeRowLength = 17;
// The result kind that asks for a text result. The comparison with it becomes a yes or no for the
// hook, so every other number counts as not text.
constexpr int32_t kTextKind = 1;
constexpr int32_t kElementLimit = ArrayRowStride;  // one index stays below it
// Converts both ways between frames per second and microseconds per frame, since each is this
// number divided by the other.
constexpr double kMicrosecondsPerSecond = 1000000.0;

// The false marks the error as non-fatal, so control comes back to the caller, which must leave a
// usable result behind.
void raiseNonFatal(const std::string& text) { raiseRuntimeError(text.c_str(), false); }

// Puts the name of the running built-in in front, so that helpers shared by several rows, such as
// oneIndex and defineExternal, still report the function the script called.
void raiseFromBuiltin(const char* text) { raiseNonFatal(std::string(currentBuiltinName()) + ": " + text); }

// The external-call service is absent: -1 and the "not available" error.
void reportNoExternalCalls(Value* result) {
    // The -1 is stored before the error is raised, so a script that carries on reads the same
    // value as after a failed bind. The small call record is built here because the callers hold
    // different shapes (a Call over Instance or bare arguments) and share only the result cell.
    setRealResult(result, -1);
    BasicCall<ScriptObject> call{result, nullptr, nullptr, nullptr};
    reportUnavailable(call);
}

// ---------------------------------------------------------------- events

void eventRunParent(Call& c) { runParentEvent(c.self, c.other); }

// Kind and subtype go on unchecked. Without a self there is no instance to run the handler on, and
// the call does nothing.
void eventRun(Call& c) {
    const int32_t kind = getArgInt32(c.args, 0), subtype = getArgInt32(c.args, 1);
    if (c.self) performEventForInstance(c.self, c.other, kind, subtype);
}

// Numbered events sit ten places up among the subtypes of the Other kind: n = 0 performs subtype
// 10 and n = 5 performs subtype 15.
void eventRunNumbered(Call& c) {
    const int32_t n = getArgInt32(c.args, 0);
    if (c.self) performEventForInstance(c.self, c.other, EventKind::Other, n + 10);
}

// Runs the handler of the named object, while self stays the instance it acts on. The instance
// need not be of that object, and the index is passed on without a check here.
void eventRunOfObject(Call& c) {
    const int32_t object = getArgInt32(c.args, 0), kind = getArgInt32(c.args, 1), subtype = getArgInt32(c.args, 2);
    if (c.self) performObjectEvent(c.self, c.other, object, kind, subtype);
}

// ---------------------------------------------------------------- external functions

// Binds through the hook; id -1 is also a non-fatal error when errorOnFailure.
void defineExternal(Value* result, const char* library, const char* function, int32_t convention, int32_t count,
                    const int32_t* kinds, int32_t resultKind) {
    // All bind rows end here, so the test for a missing hook and the handling of a failed bind
    // exist once.
    if (!externalCallHooks.define) return reportNoExternalCalls(result);
    // Null names become empty strings, so the hook is not handed a null pointer for either of
    // them.
    const int32_t id = externalCallHooks.define(library ? library : "", function ? function : "", convention, count,
                                                kinds, resultKind == kTextKind);
    // The id is stored before the error is raised, so after a failed bind the script finds -1 in
    // its variable and libraryFunctionInvoke later turns that id away.
    setRealResult(result, id);
    if (id == -1) raiseFromBuiltin("binding the external function failed");
}

// The row accepts any number of arguments, so the count is checked here: the five fixed ones plus
// one kind for each of the n arguments. For n = 2 exactly seven are needed, with the kinds at
// positions 5 and 6. The result is set to -1 first, which lets each early return leave a failed
// id.
void libraryFunctionBind(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    setRealResult(result, -1);
    if (argc < kBindFixedArguments) return raiseFromBuiltin("wrong number of arguments");
    const int32_t n = getArgInt32(args, 4);
    if (argc != n + kBindFixedArguments) return raiseFromBuiltin("wrong number of arguments");
    // Must stay ahead of the loop below, which writes n entries into an array of sixteen.
    if (n > kMaxExternalArguments) return raiseFromBuiltin("too many arguments (at most 16)");
    int32_t kinds[kMaxExternalArguments] = {};
    for (int32_t k = 0; k < n; ++k) {
        kinds[k] = getArgInt32(args, kBindFixedArguments + k);
        // Kind 0 is a real. With n = 4 the kinds may be mixed, but with n = 5 a single kind other
        // than 0 refuses the whole bind before the hook is reached.
        if (n > kMaxRealOnlyThreshold && kinds[k] != 0)
            return raiseFromBuiltin("only real arguments are allowed with more than four arguments");
    }
    const char* library = getArgString(args, 0);
    const char* function = getArgString(args, 1);
    const int32_t convention = getArgInt32(args, 2), resultKind = getArgInt32(args, 3);
    defineExternal(result, library, function, convention, n < 0 ? 0 : n, kinds, resultKind);
}

// Calls through the hook with a fresh result, which then replaces the built-in's.
void callExternal(Value* result, int32_t id, int32_t count, Value* arguments) {
    // The hook writes into a local value that starts as real 0, so a function that stores no
    // result answers 0. The built-in's own result changes only once the call is over, and the
    // local value then gives up its hold.
    if (!externalCallHooks.call) return reportNoExternalCalls(result);
    Value fresh = Value::makeReal(0);
    externalCallHooks.call(id, count, arguments, fresh);
    assignValue(*result, fresh);
    fresh.release();
}

// A negative id, such as the -1 of a failed bind, answers -1 without a further error. Too many
// arguments also give -1 but do raise one, because the row could not hold them.
void libraryFunctionInvoke(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Value* args) {
    if (argc < 1) return setRealResult(result, -1);
    const int32_t id = getArgInt32(args, 0);
    if (id < 0) return setRealResult(result, -1);
    const int32_t count = argc - 1;
    if (count > kInvokeRowLength) {
        setRealResult(result, -1);
        return raiseFromBuiltin("too many arguments (at most 17 after the id)");
    }
    // Plain copies: the row lends the caller's values for the call.
    Value row[kInvokeRowLength];
    // Every cell becomes a real 0 first, so cells past the count are valid values: with two
    // arguments, cells 2 to 16 read 0. The copy below adds no references, so the row must not be
    // released afterwards; that would drop references the caller still owns.
    for (Value& v : row) v = Value::makeReal(0);
    if (count > 0) std::memcpy(static_cast<void*>(row), args + 1, sizeof(Value) * size_t(count));
    callExternal(result, id, count, row);
}

// A missing name returns before the hook is looked at, so it raises no error even when external
// calls are unavailable.
void libraryUnload(Call& c) {
    const char* library = getArgString(c.args, 0);
    if (!library) return;
    if (!externalCallHooks.freeLibrary) return reportNoExternalCalls(c.result);
    externalCallHooks.freeLibrary(library);
}

// library, function, K kinds, result kind: the first convention, K arguments.
template <int32_t K>
void libraryFunctionBindTyped(Call& c) {
    // C++ has no arrays of length zero, hence one unused entry when K is 0. The result kind
    // follows the K kinds: for K = 2 the kinds are arguments 2 and 3 and the result kind is
    // argument 4; for K = 0 it is argument 2.
    int32_t kinds[K > 0 ? K : 1] = {};
    for (int32_t k = 0; k < K; ++k) kinds[k] = getArgInt32(c.args, 2 + k);
    defineExternal(c.result, getArgString(c.args, 0), getArgString(c.args, 1), 0, K, kinds,
                   getArgInt32(c.args, 2 + K));
}

// library, function, result kind: K arguments that are all reals.
template <int32_t K>
void libraryFunctionBindReals(Call& c) {
    // The empty braces set all entries to 0, the kind of a real, which keeps the rule
    // libraryFunctionBind enforces above four arguments. The table uses K from 5 to 8, so the
    // array has a legal length.
    const int32_t kinds[K] = {};
    defineExternal(c.result, getArgString(c.args, 0), getArgString(c.args, 1), 0, K, kinds, getArgInt32(c.args, 2));
}

template <int32_t K>
void libraryFunctionInvokeTyped(Call& c) {
    // Skips the id and hands over the caller's values in place; K is fixed by the row, so no count
    // check or copied row is needed.
    callExternal(c.result, getArgInt32(c.args, 0), K, c.args + 1);
}

// ---------------------------------------------------------------- handles and output

void mainWindowHandle(Call& c) {
    // Without the hook the script gets a null pointer value, not a number, so the kind of the
    // result does not depend on the host.
    void* handle = gameControlHostHooks.mainWindowHandle ? gameControlHostHooks.mainWindowHandle() : nullptr;
    c.result->release();
    *c.result = Value::makePointer(handle);
}

// Follows the same path as mainWindowHandle: null when the hook is unset, and the old result
// released before the new value is put in.
void renderDeviceHandle(Call& c) {
    void* handle = gameControlHostHooks.renderDeviceHandle ? gameControlHostHooks.renderDeviceHandle() : nullptr;
    c.result->release();
    *c.result = Value::makePointer(handle);
}

void writeDebugLine(Call& c) {
    Value& v = c.args[0];
    std::string line;
    // A string lends its own characters, which must not be freed here. Other kinds are turned into
    // text that valueText allocates, and that text has to go back through freeTracked. If there is
    // no text in either case, an empty line is written.
    if (v.is(ValueKind::String)) {
        const char* text = v.stringText();
        line = text ? text : "";
    } else if (char* text = valueText(v)) {
        line = text;
        freeTracked(text);
    }
    line += '\n';
    debugErrorStream.write(line.c_str());  // never taken as a format
}

void setDebugOverlay(Call& c) {
    constexpr int32_t kFrameDisplayBit = 2;
    const int32_t flags = commandLineSwitches.debugOverlayFlags;
    // Only the frame display bit changes and the others keep their state: with flags 5, showing
    // gives 7 and hiding gives 5.
    setDebugOverlayFlags(getArgBool(c.args, 0) ? (flags | kFrameDisplayBit) : (flags & ~kFrameDisplayBit));
}

// Ends the process with code 0 now, without the game end or shutdown; what the
// streams hold is written out first so nothing printed before is lost.
void endProcessAtOnce() {
    // The project's two streams are flushed before the C library's, so text they pass on to stdio
    // is still caught by fflush(nullptr), which covers all open output streams. std::_Exit runs no
    // exit handlers or destructors and cannot be relied on to flush.
    debugOutputStream.flush();
    debugErrorStream.flush();
    std::fflush(nullptr);
    // A handler that is set takes the place of _Exit. If it returns, so does this function, and
    // the built-in then ends normally.
    if (exitProcessHandler) return exitProcessHandler(0);
    std::_Exit(0);
}

void testOutput(Call& c) {
    const char* text = getArgString(c.args, 0);
    if (!text) return;
    // Written by length and without an added line break, so per cent signs are plain text and the
    // caller controls the lines. This comes before the marker test, so the marker itself also
    // appears in the output.
    std::fwrite(text, 1, std::strlen(text), stdout);
    std::fflush(stdout);
    // Only the start of the text is compared: "@@QUIT done" ends the process, while "done @@QUIT"
    // is just printed.
    if (std::strncmp(text, kTestOutputQuitMarker, std::strlen(kTestOutputQuitMarker)) == 0) endProcessAtOnce();
}

void setProcessPriority(Call& c) {
    // A refused change (raising priority without privilege) is silent.
    (void)platform::setCurrentThreadNice(gameControlNiceValue(getArgInt32(c.args, 0)));
}

void setWindowText(Call& c) {
    const char* text = getArgString(c.args, 0);
    if (!text || !gameControlHostHooks.setWindowText) return;
    // The repaired text is a temporary that ends with this statement, so a hook that needs the
    // text later must take a copy.
    gameControlHostHooks.setWindowText(utf8Repaired(text, std::strlen(text)).c_str());
}

// ---------------------------------------------------------------- alarms

void setAlarm(Call& c) {
    const int32_t n = getArgInt32(c.args, 0), value = getArgInt32(c.args, 1);
    if (c.self) c.self->setAlarm(n, value);
}

void getAlarm(Call& c) {
    const int32_t n = getArgInt32(c.args, 0);
    // Without a self the answer is -1.
    setRealResult(c.result, c.self ? c.self->alarm(n) : -1);
}

// ---------------------------------------------------------------- variables by name

// One index addresses element i of row 0; it must stay below 32000.
bool oneIndex(const Value* args, int32_t at, int32_t& index) {
    // Accepts up to 31999 and refuses 32000; negative numbers pass. The output index is written
    // only on success, so callers must test the answer before using it.
    const int32_t i = getArgInt32(args, at);
    if (i >= kElementLimit) {
        raiseFromBuiltin("array index out of range (at most 31999)");
        return false;
    }
    index = i;
    return true;
}

// Two indices address element (i, j); each must be at most 31999.
bool twoIndices(const Value* args, int32_t at, int32_t& index) {
    const int32_t i = getArgInt32(args, at), j = getArgInt32(args, at + 1);
    // The limit on j keeps it from running into the next row: with a stride of 32000, (0, 32000)
    // would be the same element as (1, 0).
    if (i >= kElementLimit || j >= kElementLimit) {
        raiseFromBuiltin("array index out of range (at most 31999)");
        return false;
    }
    // For example (2, 3) becomes 64003, and the largest pair, (31999, 31999), becomes 1023999999,
    // which fits. The sum is unsigned because signed overflow is undefined in C++, and large
    // negative indices could cause it.
    index = int32_t(uint32_t(i) * uint32_t(ArrayRowStride) + uint32_t(j));  // negatives pass on, wrapping as stored
    return true;
}

// The variable id of the name argument, or -1 when there is no name or the
// name is a built-in variable without an element at the index (as "argument"
// read whole): such a name answers as one that does not exist.
int32_t variableIdByName(const Call& c, bool global, int32_t index) {
    const char* name = getArgString(c.args, 0);
    if (!name) return -1;
    // A name not met before can get an id here, even when a script only asks whether it exists. An
    // id is therefore no proof of a variable, and variableExists also looks at the value.
    const int32_t id = findOrAddScopedVariableId(name, global ? ScopeGlobal : ScopeSelf);
    return id >= 0 && builtinVariableHoldsIndex(id, index) ? id : -1;
}

// A built-in variable's name reaches its getter and setter on self in both scopes.
bool readByName(const Call& c, bool global, int32_t index, Value& out) {
    // Ids below ScriptVariableBase are built-in variables. They go to getInstanceVariable even in
    // the global scope and even with a null self, since a variable such as the score needs no
    // instance. Only a script variable in the local scope requires one, hence the narrower null
    // test.
    const int32_t id = variableIdByName(c, global, index);
    if (id < 0) return false;
    if (global && id >= ScriptVariableBase) return getGlobalVariable(id, index, out);
    if (id >= ScriptVariableBase && !c.self) return false;
    return getInstanceVariable(c.self, id, index, out);
}

// Chooses the target just as readByName does, so a name written in one scope is read back from the
// same place. Failures are silent: an unknown name, a missing self or a refused value leaves
// everything as it was.
void writeByName(const Call& c, bool global, int32_t index, Value& value) {
    const int32_t id = variableIdByName(c, global, index);
    if (id < 0) return;
    if (global && id >= ScriptVariableBase) {
        // The global may have only an id so far, so its slot is made first and the value is stored
        // only if that succeeds.
        if (makeGlobalSlotFor(id)) setGlobalVariable(id, index, value);
        return;
    }
    if (id >= ScriptVariableBase && !c.self) return;
    (void)setInstanceVariable(c.self, id, index, value);
}

// When nothing is found, or the variable is still unset, the built-in's result is left as it was.
// The local value is released on both paths, because a successful read may have left a string or
// array in it.
void readInto(Call& c, bool global, int32_t index) {
    Value out = Value::make(ValueKind::Unset);
    if (readByName(c, global, index, out) && !out.is(ValueKind::Unset)) setCopyResult(c.result, out);
    out.release();
}

template <bool Global>
void variableExists(Call& c) {
    Value out = Value::make(ValueKind::Unset);
    // A declared slot that was never written reads as unset: it does not exist yet.
    const bool found = readByName(c, Global, WholeValueIndex, out) && !out.is(ValueKind::Unset);
    out.release();
    setRealResult(c.result, found ? 1 : 0);
}

template <bool Global>
void variableRead(Call& c) {
    readInto(c, Global, WholeValueIndex);
}

template <bool Global>
void variableReadElement(Call& c) {
    int32_t index = 0;
    // A refused index has already raised its error, so the variable is not looked up and the
    // result stays untouched.
    if (oneIndex(c.args, 1, index)) readInto(c, Global, index);
}

template <bool Global>
void variableReadElement2d(Call& c) {
    int32_t index = 0;
    if (twoIndices(c.args, 1, index)) readInto(c, Global, index);
}

template <bool Global>
void variableWrite(Call& c) {
    // The value comes after the name and the indices: argument 1 here, argument 2 with one index
    // and argument 3 with two.
    writeByName(c, Global, WholeValueIndex, c.args[1]);
}

template <bool Global>
void variableWriteElement(Call& c) {
    int32_t index = 0;
    if (oneIndex(c.args, 1, index)) writeByName(c, Global, index, c.args[2]);
}

template <bool Global>
void variableWriteElement2d(Call& c) {
    int32_t index = 0;
    if (twoIndices(c.args, 1, index)) writeByName(c, Global, index, c.args[3]);
}

// ---------------------------------------------------------------- clipboard

void clipboardHoldsText(Call& c) { setRealResult(c.result, platform::hasClipboardText() ? 1 : 0); }

void clipboardWriteText(Call& c) {
    const char* text = getArgString(c.args, 0);
    // A missing text leaves the clipboard as it is.
    if (!text) return;
    (void)platform::setClipboardText(utf8Repaired(text, std::strlen(text)).c_str());
}

void clipboardReadText(Call& c) { c.result->setString(platform::getClipboardText().c_str()); }

// ---------------------------------------------------------------- game speed

void gameSpeedSet(Call& c) {
    const double value = getArgDouble(c.args, 0);
    const int32_t type = getArgInt32(c.args, 1);
    // Refused before the timer is touched, so the game keeps its present speed.
    if (value < 0) {
        showError("The game speed cannot be negative\n", false);
        return;
    }
    // Zero is handled for every type before the division below, so a frame time of 0 cannot divide
    // by zero.
    if (value == 0) return gameFrameTimer.setRate(0);
    // Type 0 gives frames per second and type 1 microseconds per frame: 20000 with type 1 sets
    // 1000000 / 20000 = 50 frames per second. With another type a positive value changes nothing.
    if (type == 0) gameFrameTimer.setRate(value);
    if (type == 1) gameFrameTimer.setRate(kMicrosecondsPerSecond / value);
}

void gameSpeedGet(Call& c) {
    const int32_t type = getArgInt32(c.args, 0);
    // Written as a negated comparison so that a rate that is not a number also answers 0, and the
    // division below is not reached with an unset rate. At 50 frames per second, type 0 answers 50
    // and any other type 20000.
    if (!(gameFrameTimer.rate > 0)) return setRealResult(c.result, 0);
    const double rate = gameFrameTimer.currentRate();
    setRealResult(c.result, type == 0 ? rate : kMicrosecondsPerSecond / rate);
}

// ---------------------------------------------------------------- the table

// A row of any number of arguments; the names are those of its leading ones.
constexpr BuiltinTableRow variadic(const char* name, BuiltinFunction function, const char* leadingNames) {
    return {name, function, -1, 1, leadingNames};
}

// Positions 1 to 4. Rows are registered in table order, so sorting this table or adding a row in
// the middle would move each row that follows, in the later tables too.
const BuiltinTableRow kEventRows[] = {
    builtinRow<0, eventRunParent>("game_control_event_run_parent"),
    builtinRow<2, eventRun, "kind, subtype">("game_control_event_run"),
    builtinRow<1, eventRunNumbered, "n">("game_control_event_run_numbered"),
    builtinRow<3, eventRunOfObject, "object, kind, subtype">("game_control_event_run_of_object"),
};

// Positions 5 to 25. Up to four arguments, a bind row takes a kind for each argument, K + 3
// arguments in all; from five on it takes just three, because all the kinds are real.
const BuiltinTableRow kExternalRows[] = {
    variadic("game_control_library_function_bind", libraryFunctionBind, "library, function name, convention, result kind, n"),
    variadic("game_control_library_function_invoke", libraryFunctionInvoke, "id"),
    builtinRow<1, libraryUnload, "library">("game_control_library_unload", 1),
    builtinRow<3, libraryFunctionBindTyped<0>, "library, function name, result kind">("game_control_library_function_bind_0", 1),
    builtinRow<1, libraryFunctionInvokeTyped<0>, "id">("game_control_library_function_invoke_0", 1),
    builtinRow<4, libraryFunctionBindTyped<1>, "library, function name, argument kind 1, result kind">("game_control_library_function_bind_1", 1),
    builtinRow<2, libraryFunctionInvokeTyped<1>, "id, argument 1">("game_control_library_function_invoke_1", 1),
    builtinRow<5, libraryFunctionBindTyped<2>, "library, function name, argument kind 1, argument kind 2, result kind">("game_control_library_function_bind_2", 1),
    builtinRow<3, libraryFunctionInvokeTyped<2>, "id, argument 1, argument 2">("game_control_library_function_invoke_2", 1),
    builtinRow<6, libraryFunctionBindTyped<3>, "library, function name, argument kind 1, argument kind 2, argument kind 3, result kind">("game_control_library_function_bind_3", 1),
    builtinRow<4, libraryFunctionInvokeTyped<3>, "id, argument 1, argument 2, argument 3">("game_control_library_function_invoke_3", 1),
    builtinRow<7, libraryFunctionBindTyped<4>, "library, function name, argument kind 1, argument kind 2, argument kind 3, argument kind 4, result kind">("game_control_library_function_bind_4", 1),
    builtinRow<5, libraryFunctionInvokeTyped<4>, "id, argument 1, argument 2, argument 3, argument 4">("game_control_library_function_invoke_4", 1),
    builtinRow<3, libraryFunctionBindReals<5>, "library, function name, result kind">("game_control_library_function_bind_5", 1),
    builtinRow<6, libraryFunctionInvokeTyped<5>, "id, argument 1, argument 2, argument 3, argument 4, argument 5">("game_control_library_function_invoke_5", 1),
    builtinRow<3, libraryFunctionBindReals<6>, "library, function name, result kind">("game_control_library_function_bind_6", 1),
    builtinRow<7, libraryFunctionInvokeTyped<6>, "id, argument 1, argument 2, argument 3, argument 4, argument 5, argument 6">("game_control_library_function_invoke_6", 1),
    builtinRow<3, libraryFunctionBindReals<7>, "library, function name, result kind">("game_control_library_function_bind_7", 1),
    builtinRow<8, libraryFunctionInvokeTyped<7>, "id, argument 1, argument 2, argument 3, argument 4, argument 5, argument 6, argument 7">("game_control_library_function_invoke_7", 1),
    builtinRow<3, libraryFunctionBindReals<8>, "library, function name, result kind">("game_control_library_function_bind_8", 1),
    builtinRow<9, libraryFunctionInvokeTyped<8>, "id, argument 1, argument 2, argument 3, argument 4, argument 5, argument 6, argument 7, argument 8">("game_control_library_function_invoke_8", 1),
};

// Positions 26 to 51. Each access by name appears twice, with true for the global scope and false
// for self, so a change to one of the templates affects both.
const BuiltinTableRow kServiceRows[] = {
    builtinRow<0, mainWindowHandle>("game_control_main_window_handle"),
    builtinRow<0, renderDeviceHandle>("game_control_render_device_handle"),
    builtinRow<1, writeDebugLine, "value">("game_control_write_debug_line"),
    builtinRow<1, setDebugOverlay, "show">("game_control_set_debug_overlay"),
    builtinRow<1, testOutput, "text">("game_control_test_output"),
    builtinRow<1, setProcessPriority, "level">("game_control_set_process_priority"),
    builtinRow<1, setWindowText, "text">("game_control_set_window_text"),
    builtinRow<2, setAlarm, "n, value">("game_control_set_alarm"),
    builtinRow<1, getAlarm, "n">("game_control_get_alarm"),
    builtinRow<1, variableExists<true>, "name">("game_control_global_variable_exists"),
    builtinRow<1, variableRead<true>, "name">("game_control_global_variable_read"),
    builtinRow<2, variableReadElement<true>, "name, i">("game_control_global_variable_read_element"),
    builtinRow<3, variableReadElement2d<true>, "name, i, j">("game_control_global_variable_read_element_2d"),
    builtinRow<2, variableWrite<true>, "name, value">("game_control_global_variable_write"),
    builtinRow<3, variableWriteElement<true>, "name, i, value">("game_control_global_variable_write_element"),
    builtinRow<4, variableWriteElement2d<true>, "name, i, j, value">("game_control_global_variable_write_element_2d"),
    builtinRow<1, variableExists<false>, "name">("game_control_local_variable_exists"),
    builtinRow<1, variableRead<false>, "name">("game_control_local_variable_read"),
    builtinRow<2, variableReadElement<false>, "name, i">("game_control_local_variable_read_element"),
    builtinRow<3, variableReadElement2d<false>, "name, i, j">("game_control_local_variable_read_element_2d"),
    builtinRow<2, variableWrite<false>, "name, value">("game_control_local_variable_write"),
    builtinRow<3, variableWriteElement<false>, "name, i, value">("game_control_local_variable_write_element"),
    builtinRow<4, variableWriteElement2d<false>, "name, i, j, value">("game_control_local_variable_write_element_2d"),
    builtinRow<0, clipboardHoldsText>("game_control_clipboard_holds_text"),
    builtinRow<1, clipboardWriteText, "text">("game_control_clipboard_write_text"),
    builtinRow<0, clipboardReadText>("game_control_clipboard_read_text"),
};

// Positions 101 and 102, after the date and time rows.
const BuiltinTableRow kSpeedRows[] = {
    builtinRow<2, gameSpeedSet, "value, type">("game_control_game_speed_set", 1),
    builtinRow<1, gameSpeedGet, "type">("game_control_game_speed_get", 1),
};

// Adds 4 + 21 + 26 + 49 + 2. It counts the library rows even when they are left out at run time,
// so it guards the tables and not the number actually registered.
static_assert(std::size(kEventRows) + std::size(kExternalRows) + std::size(kServiceRows) + size_t(kDateTimeBuiltinCount) +
                      std::size(kSpeedRows) ==
                  size_t(kGameControlBuiltinCount),
              "the family has 102 rows");

}  // namespace

void registerGameControlBuiltins() {
    registerBuiltinTable(kEventRows);
    // When these rows are skipped, the service rows follow the event rows directly and each later
    // row registers 21 places earlier.
    if (!externalCallsDisabled) registerBuiltinTable(kExternalRows);
    registerBuiltinTable(kServiceRows);
    registerDateTimeBuiltins();  // positions 52 to 100
    registerBuiltinTable(kSpeedRows);
}
