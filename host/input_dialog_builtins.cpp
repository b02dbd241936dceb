/*
 * Implements the input_dialog built-ins through which scripts open message boxes, text entries and
 * file choosers, query or clear keys, mouse and legacy joysticks, and wait for input. A call
 * arrives as a handler with an argument count and an argument array; the handler checks the count,
 * converts the arguments, calls the host or platform layer and writes the answer into result.
 * Handlers that differ by one flag, field or function share a template, and the tables near the
 * end bind script names to the instantiations. Modal handlers clear the input state when they
 * finish, and clearing or waiting handlers pump window messages first. registerInputDialogBuiltins
 * must run after the game data is loaded, because it takes the dialog caption and the joystick
 * choice from there.
 */
#include "host/input_dialog_builtins.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "data/game_data.h"
#include "graphics/draw2d/colour.h"
#include "host/dialogs.h"
#include "host/high_score_builtins.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "platform/error_dialog.h"
#include "platform/file_dialog.h"
#include "platform/input_devices.h"
#include "platform/message_pump.h"
#include "platform/window_messages.h"
#include "vm/argument_readers.h"
#include "vm/builtin_registry.h"
#include "vm/builtins/default_result_real.h"
#include "vm/runtime_error.h"

// The title handed to the question, text-entry and queued message dialogs. It is empty until
// registerInputDialogBuiltins copies the game's display name into it.
std::string DialogCaption;
// Shared store of the setting built-ins. Some of the show-file handlers write into it as well, so
// a field holds whatever the latest of these calls put there.
LegacyDisplaySettingsRecord LegacyDisplaySettings;
// Asked by the waits to learn whether a display can bring input at all. It is a replaceable
// pointer, and waitCanGoOn treats null like an answer of false.
bool (*inputWaitHasDisplay)() = platform::errorDialogHasDisplay;

namespace {

using Args = Value*;

// The virtual-key code of Num Lock, used both for reading its state and for the synthesised press
// and release.
constexpr int32_t kNumLockKey = 144;
constexpr size_t kDefaultNameLimit = 259;  // bytes of the default name a chooser is given
// The legacy joystick's point of view: hundredths of a degree, and the largest angle.
constexpr double kPointOfViewDivisor = 100.0;
// An angle above this counts as no direction: a raw reading of 65535 becomes 655.35 and is
// rejected, while 35999 becomes 359.99 and passes.
constexpr double kPointOfViewLimit = 360.0;
// Maps a legacy axis position 0..65535 onto -1..1.
constexpr double kLegacyAxisScale = 32767.5;

// Null and empty text look the same to the script, so handlers can pass on a missing answer
// without testing it.
void setTextResult(Value* result, const char* text) { result->setString(text ? text : ""); }

// The longest prefix of at most limit bytes that ends at a character boundary.
std::string cutAtCharacter(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() <= limit) return s;
    // The text is longer than limit here, so s[limit] exists. Stepping back while that byte is a
    // UTF-8 continuation byte (10xxxxxx) puts the cut before a split character: with limit 259 and
    // a two-byte character at 258 and 259, the result has 258 bytes.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

// The text a dialog shows for a value: its text form with '#' as a line break.
struct DialogText {
    // A tracked allocation owned by this object and freed by its destructor. A pointer taken from
    // it is valid just as long as the object lives.
    char* text;
    // valueText accepts the value itself, so numbers can be shown as well as strings. The
    // line-break conversion then edits the owned buffer in place and leaves the script's value
    // alone.
    explicit DialogText(Value& value) : text(valueText(value)) { convertHashNewlines(text); }
    ~DialogText() { freeTracked(text); }
    // A copy would hold the same pointer and free it a second time, so copying is ruled out.
    DialogText(const DialogText&) = delete;
    DialogText& operator=(const DialogText&) = delete;
};

// For callees that need a real string: null becomes an empty text. Code that must tell a missing
// text from an empty one calls getArgString directly, as settingText and fileChooser do.
const char* stringArg(Args args, int32_t i) {
    const char* text = getArgString(args, i);
    return text ? text : "";
}

// ---------------------------------------------------------------- stored settings

template <bool LegacyDisplaySettingsRecord::*Flag>
void setFlag(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // The count is checked before args is touched, because the argument readers index into the
    // array. The handlers below follow the same order.
    if (!haveArguments(result, argc, 1)) return;
    // Flag is a member pointer fixed at compile time, so each flag row of the table gets its own
    // function without a switch.
    LegacyDisplaySettings.*Flag = getArgBool(args, 0);
}

void settingText(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    const char* text = getArgString(args, 0);
    if (text) {
        // Text and no text are kept apart: a null argument resets the setting, while an empty
        // string is stored as a text of length zero.
        LegacyDisplaySettings.settingText = text;
    } else {
        LegacyDisplaySettings.settingText.reset();
    }
}

void settingPair(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    LegacyDisplaySettings.pairFirst = getArgInt32(args, 0);
    LegacyDisplaySettings.pairSecond = getArgInt32(args, 1);
}

void settingNumber(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    LegacyDisplaySettings.settingNumber = getArgInt32(args, 0);
}

void settingReal(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    LegacyDisplaySettings.settingReal = getArgDouble(args, 0);
}

// Registered without arguments: a call that passes none stores nothing.
void settingFlagJ(Value*, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // The row is registered with takingAtMost<1>, so zero arguments is a valid call. The count has
    // to be tested here instead of with haveArguments, and an earlier value stays as it was.
    if (argc > 0) LegacyDisplaySettings.flagJ = getArgBool(args, 0);
}

// ---------------------------------------------------------------- file-showing operations

void reportShowFailure(bool succeeded) {
    // The second argument is the fatal flag, the same one raiseError takes from the script; false
    // reports the failure as a non-fatal error.
    if (!succeeded) raiseRuntimeError("The file could not be shown", false);
    clearInputState();
}

// The arguments are still read although their values are dropped, so their conversion runs as for
// a handler that uses them. The outcome comes entirely from the operation function.
void showFileA(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    (void)getArgBool(args, 1);
    (void)getArgString(args, 0);
    reportShowFailure(stubSucceedsA());
}

// Operation supplies the outcome, so rows B and C share this body. Unlike showFileA, the second
// argument is read as an integer, not as a truth value.
template <bool (*Operation)()>
void showFileInt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    (void)getArgInt32(args, 1);
    (void)getArgString(args, 0);
    reportShowFailure(Operation());
}

// Keeps the two flags opposite: true gives A true and E false. The plain flag setters write A and
// E separately, so the relation holds only until one of those is called.
void setFlagsAE(bool a) {
    LegacyDisplaySettings.flagA = a;
    LegacyDisplaySettings.flagE = !a;
}

void showFileBExt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 3)) return;
    // The flags are stored before the outcome is known, so they keep the new values even when the
    // operation reports failure.
    setFlagsAE(getArgBool(args, 1));
    (void)getArgInt32(args, 2);
    (void)getArgString(args, 0);
    reportShowFailure(stubSucceedsB());
}

void showFileAExt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 3)) return;
    setFlagsAE(getArgBool(args, 1));
    (void)getArgBool(args, 2);
    (void)getArgString(args, 0);
    reportShowFailure(stubSucceedsA());
}

void showFileCExt(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 4)) return;
    setFlagsAE(getArgBool(args, 1));
    // This is the same field input_dialog_setting_number writes, so the call replaces a number set
    // earlier through that row.
    LegacyDisplaySettings.settingNumber = getArgInt32(args, 2);
    (void)getArgInt32(args, 3);
    (void)getArgString(args, 0);
    reportShowFailure(stubSucceedsC());
}

// ---------------------------------------------------------------- dialogs

void message(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    {
        // The inner block frees the converted text as soon as the box has closed, before the input
        // state is cleared.
        DialogText text(args[0]);
        showErrorBox(text.text);
    }
    // The keys and clicks used to answer the box belong to the dialog. Clearing the state keeps
    // them from being seen by the game as input of its own.
    clearInputState();
}

void question(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // Declared outside the block because the answer must outlive the text, which is freed at the
    // closing brace.
    bool yes;
    {
        DialogText text(args[0]);
        yes = askQuestionModal(DialogCaption.c_str(), text.text);
    }
    setRealResult(result, yes ? 1 : 0);
    clearInputState();
}

// Shared by the asynchronous message and question rows. The script receives the id returned by
// Request rather than the player's answer.
template <int32_t (*Request)(const char*, const char*)>
void queuedDialog(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t id;
    {
        DialogText text(args[0]);
        // The text is freed when this block ends, so a function used as Request must not hold on
        // to the pointer after it returns.
        id = Request(DialogCaption.c_str(), text.text);
    }
    setRealResult(result, id);
    clearInputState();
}

void raiseError(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    const char* text = stringArg(args, 0);
    // An absent message is raised as an empty text. The script's second argument decides whether
    // the error is fatal.
    raiseRuntimeError(text, getArgBool(args, 1));
}

// The modal text entry of rows 54 and 56: true with the answer (a tracked text
// the caller frees) after OK.
bool askForText(Args args, char** answer) {
    // The prompt is read as a string and shown as it stands, while the default goes through
    // DialogText, so it may be a number and has its '#' marks converted.
    const char* prompt = stringArg(args, 0);
    DialogText defaultText(args[1]);
    *answer = nullptr;
    // The default text is released when this function returns. The answer is a separate
    // allocation, which the caller must free after using it.
    return getStringModal(DialogCaption.c_str(), prompt, defaultText.text, answer);
}

void getNumber(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    char* answer = nullptr;
    // Without OK, result is not written and keeps the value it had on entry. strtod reads the
    // leading number and ignores the rest, so "12abc" gives 12 and a text with no number gives 0.
    if (askForText(args, &answer) && answer) setRealResult(result, std::strtod(answer, nullptr));
    // Reached on each path after the dialog, so the answer is freed after OK and a null is passed
    // when there was none.
    freeTracked(answer);
    clearInputState();
}

void getText(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    char* answer = nullptr;
    // The return value is not needed: a null answer turns into an empty text below. A script
    // therefore cannot tell a missing answer from an empty one.
    askForText(args, &answer);
    // The answer must still be alive here; it is freed on the next line, after the result has been
    // set from it.
    setTextResult(result, answer);
    freeTracked(answer);
    clearInputState();
}

void queuedInput(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    const char* prompt = stringArg(args, 0);
    DialogText defaultText(args[1]);
    // Serves both the number and the text row, so the request carries no sign of which kind is
    // wanted. The script gets the request's id, and the input state is not cleared as it is in
    // queuedDialog.
    setRealResult(result, requestInputDialog(DialogCaption.c_str(), prompt, defaultText.text));
}

void queuedLogin(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    const char* user = stringArg(args, 0);
    const char* password = stringArg(args, 1);
    // Both texts are passed on unconverted, so a '#' in a user name or password stays a '#'.
    setRealResult(result, requestLoginDialog(user, password));
}

// ---------------------------------------------------------------- file choosers

template <bool Saving, int32_t Arguments>
void fileChooser(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    // Arguments is 2 for the plain rows and 4 for the extended ones, and must equal the count in
    // the table row.
    if (!haveArguments(result, argc, Arguments)) return;
    const char* filter = stringArg(args, 0);
    const char* name = stringArg(args, 1);
    // In the two-argument form the condition is false at compile time, so args[2] and args[3] are
    // not read and the chooser gets null for both.
    const char* directory = Arguments > 2 ? getArgString(args, 2) : nullptr;
    const char* title = Arguments > 3 ? getArgString(args, 3) : nullptr;
    std::optional<std::string> chosen = Saving ? saveFileDialog(filter, name, directory, title)
                                               : openFileDialog(filter, name, directory, title);
    // A cancelled chooser gives an empty text. This stays unambiguous because runFileChooser turns
    // an empty path into no choice.
    setTextResult(result, chosen ? chosen->c_str() : "");
    clearInputState();
}

std::vector<platform::FileDialogFilter> splitFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The last part ends at the end of the text, after which start is size + 1 and the loop stops.
    // A trailing bar therefore yields one more empty part: "a|" gives "a" and "". An empty filter
    // is excluded, as it would otherwise give one empty part.
    while (start <= filter.size() && !filter.empty()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    // Pairs of description and pattern; a description without its pattern is dropped.
    std::vector<platform::FileDialogFilter> filters;
    // Testing k + 1 avoids size() - 1, which would wrap for an empty list. "Text|*.txt|All" has
    // three parts and gives one pair, Text with *.txt; "All" is left out.
    for (size_t k = 0; k + 1 < parts.size(); k += 2) filters.push_back({parts[k], parts[k + 1]});
    return filters;
}

// The common path of both choosers: build the request, run the platform dialog, restore the
// working directory, then record the chosen path in the allow list.
std::optional<std::string> runFileChooser(bool saving, const char* filter, const char* defaultName,
                                          const char* directory, const char* title) {
    namespace fs = std::filesystem;
    platform::OpenFileRequest request;
    const std::string filterText = filter ? filter : "";
    request.filters = splitFilter(filterText);
    request.defaultName = cutAtCharacter(defaultName, kDefaultNameLimit);
    // A null directory or title leaves the request's own default in place, which is how the
    // two-argument rows end up without either.
    if (directory) request.initialDirectory = directory;
    if (title) request.title = title;
    // An extension is completed just for saving, where the player may type a new name. Opening
    // picks the name as given.
    if (saving) request.defaultExtension = defaultExtensionOf(filterText);

    std::error_code error;
    // A native file dialog can change the process's working directory, which would shift the
    // meaning of relative paths elsewhere. It is noted here and put back after the dialog.
    const fs::path savedDirectory = fs::current_path(error);
    std::optional<std::string> chosen =
        saving ? platform::chooseFileToSave(request) : platform::chooseFileToOpen(request);
    // Restored only if it could be read beforehand; otherwise savedDirectory is empty. The
    // error_code form keeps a failed restore from throwing, and the choice is still returned.
    if (!error) fs::current_path(savedDirectory, error);

    if (chosen && chosen->empty()) chosen.reset();
    // The player's choice is what permits the script to use the path: opening adds it to the read
    // list, saving to the write list, and one choice does not go onto both. A cancelled dialog
    // adds nothing.
    if (chosen) addAllowedPath(saving ? writeAllowList : readAllowList, *chosen, false);
    return chosen;
}

// ---------------------------------------------------------------- notices and inert rows

enum class Answer { Nothing, Zero, One, EmptyText };

// Row serves just for the printed message, Arguments for the count check, Result for the value
// given back and Clear for resetting input as a real dialog would. A script calling such a row
// goes on running with a plain answer.
template <int32_t Row, int32_t Arguments, Answer Result, bool Clear>
void unavailable(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args) {
    if (!haveArguments(result, argc, Arguments)) return;
    debugOutputStream.print("input_dialog function %d is not available on this platform\n", int(Row));
    switch (Result) {
        case Answer::Zero: setRealResult(result, 0); break;
        case Answer::One: setRealResult(result, 1); break;
        case Answer::EmptyText: setTextResult(result, ""); break;
        // The result is left as it was on entry, unlike Zero, which writes a 0.
        case Answer::Nothing: break;
    }
    if (Clear) clearInputState();
}

// Registered through takingAtLeast<0>, so any number of arguments is accepted; none is read and
// the result is not written.
void inert(Value*, ScriptObject*, ScriptObject*, int32_t, Args) {}

// ---------------------------------------------------------------- keys and buttons

void numLock(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, numLockStateHolds() ? 1 : 0);
}

void setNumLock(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    bool wish = getArgBool(args, 0);
    // No events are posted when the state already matches, so repeating the call does not send the
    // game further Num Lock keys.
    if (numLockStateHolds() == wish) return;
    // The toggle state is set first, then a press and a release are posted so that message
    // handling sees a complete key stroke.
    platform::setNumLockToggled(wish);
    platform::postSynthesisedKey(kNumLockKey, true);
    platform::postSynthesisedKey(kNumLockKey, false);
}

template <bool Down>
void sendKey(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t key = getArgInt32(args, 0);
    // The range is tested while the key is still signed; a negative value cast to unsigned would
    // become a very large code. Code 0 is refused as well.
    if (key > 0 && key < kKeyCodeCount) platform::postSynthesisedKey(uint32_t(key), Down);
}

void keyMapSet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    int32_t code = getArgInt32(args, 0);
    setKeyMapping(code, getArgInt32(args, 1));
}

void keyMapGet(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // Gives the code as the current map translates it, which reflects earlier
    // input_dialog_key_map_set calls until the map is reset.
    setRealResult(result, mapKeyCode(getArgInt32(args, 0)));
}

void keyMapReset(Value*, ScriptObject*, ScriptObject*, int32_t, Args) { resetKeyMap(); }

// One instantiation for held, pressed and released. keyTest also accepts the special codes 0 for
// no key and 1 for any key.
template <KeyFlag Flag>
void keyState(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    setRealResult(result, keyTest(Flag, getArgInt32(args, 0)) ? 1 : 0);
}

void keyDownNow(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t key = getArgInt32(args, 0);
    // Asks the platform for the state at this moment instead of the frame's record. Codes 0 and 1
    // have no special meaning here, and the range test comes first so that an outside code does
    // not reach the platform call.
    bool down = key >= 0 && key < kKeyCodeCount && platform::isVirtualKeyDownNow(uint32_t(key));
    setRealResult(result, down ? 1 : 0);
}

template <KeyFlag Flag>
void mouseState(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // The query goes to device 0. Button 0 asks for no button and -1 for any, as mouseButtonTest
    // defines them.
    setRealResult(result, mouseButtonTest(Flag, getArgInt32(args, 0), 0) ? 1 : 0);
}

// Up and down differ just in the test function, which is called for device 0.
template <bool (*Test)(int32_t)>
void wheel(Value* result, ScriptObject*, ScriptObject*, int32_t, Args) {
    setRealResult(result, Test(0) ? 1 : 0);
}

void keyClear(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t key = getArgInt32(args, 0);
    // Pumping first delivers events still waiting in the queue, so that the clear removes them
    // too. In the reverse order an old key press could arrive right after the clear.
    platform::runMessagePumpStep();
    clearKey(key);
}

void mouseClear(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    int32_t button = getArgInt32(args, 0);
    platform::runMessagePumpStep();
    // -1 stands for all buttons, which are numbered from 1, so the loop includes kMouseButtonCount
    // itself.
    if (button == -1) {
        for (int32_t b = 1; b <= kMouseButtonCount; ++b) clearMouseButton(b, 0);
    } else {
        clearMouseButton(button, 0);
    }
}

void inputClear(Value*, ScriptObject*, ScriptObject*, int32_t, Args) {
    platform::runMessagePumpStep();
    clearInputState();
}

void pumpMessages(Value*, ScriptObject*, ScriptObject*, int32_t, Args) { platform::runMessagePumpStep(); }

// The waits watch the message side, which the window procedure writes as input
// arrives. They also end when the window closes or the runtime is stopping, and
// after the first pump when no display can bring input.
bool waitCanGoOn() {
    // Checked again on each round of a wait, so closing the window or a stop request ends it even
    // though no key was pressed.
    if (hostStopRequested || mainWindow.closed || !mainWindow.window) return false;
    return inputWaitHasDisplay && inputWaitHasDisplay();
}

// watched must be a reference to the live field: the pump changes it from the window procedure,
// and a copy would stay 0 and keep the loop running.
void waitUntil(const int32_t& watched) {
    // One pump happens in any case, so input already queued can satisfy the wait without a sleep,
    // and a run without a display still handles its messages once.
    platform::runMessagePumpStep();
    if (watched != 0 || !waitCanGoOn()) return;
    while (watched == 0 && waitCanGoOn()) {
        // The pause keeps the wait from occupying a processor core. It limits the loop to about 20
        // pumps a second, so a key press may be noticed some 50 milliseconds late.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::runMessagePumpStep();
    }
}

void waitKey(Value*, ScriptObject*, ScriptObject*, int32_t, Args) {
    // The last key is reset before waiting; a code left over from an earlier press would end the
    // wait at once.
    setLastKeyCode(0);
    waitUntil(inputState.message.lastKey);
}

void waitMouse(Value*, ScriptObject*, ScriptObject*, int32_t, Args) {
    // Both the frame side and the message side are reset. The wait watches the message side, and
    // resetting the frame side as well keeps an older button from being reported there.
    inputState.frame.lastButton[0] = 0;
    inputState.message.lastButton = 0;
    waitUntil(inputState.message.lastButton);
}

// ---------------------------------------------------------------- legacy joystick

// Joystick number 2 names the second joystick; any other number the first.
int32_t legacyIndex(Args args) { return getArgInt32(args, 0) == 2 ? 1 : 0; }

bool readPosition(Args args, platform::LegacyJoystickPosition& position) {
    int32_t index = legacyIndex(args);
    // The devices are refreshed before the read so that the position is current. Each joystick
    // query does this for itself, so a script that asks for x and then y takes two separate
    // readings.
    platform::updateGameDevices();
    return platform::readLegacyJoystick(index, position);
}

bool readCapabilities(Args args, platform::LegacyJoystickCapabilities& caps) {
    int32_t index = legacyIndex(args);
    platform::updateGameDevices();
    return platform::readLegacyJoystickCapabilities(index, caps);
}

void joystickPresent(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    platform::LegacyJoystickPosition position;
    // A joystick counts as present when its position can be read; the position itself is dropped.
    setRealResult(result, readPosition(args, position) ? 1 : 0);
}

// The numeric keypad's keys 1 to 9 laid out like the stick; 101 (keypad 5) when there is none.
void joystickDirection(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    platform::LegacyJoystickPosition p;
    if (!readPosition(args, p)) {
        setRealResult(result, 101);
        return;
    }
    // Small y is the top of the stick. The middle band runs from 20000 to 44000 inclusive, and 97
    // to 99 are the codes of keypad 1 to 3. Centred at 32767 gives 98 + 3 = 101, keypad 5; the
    // upper left corner gives 97 + 6 = 103, keypad 7.
    int32_t row = p.y < 20000 ? 6 : p.y <= 44000 ? 3 : 0;
    int32_t column = p.x < 20000 ? 97 : p.x <= 44000 ? 98 : 99;
    setRealResult(result, column + row);
}

void joystickLabel(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    platform::LegacyJoystickCapabilities caps;
    // The name pointer belongs to caps, which lives until the handler returns, after the result
    // has been set.
    setTextResult(result, readCapabilities(args, caps) ? caps.name.c_str() : "");
}

// Field picks the capability to report. With AsFlag the value is reduced to 0 or 1, so the caps
// row tells whether flags are present, not which ones.
template <uint32_t platform::LegacyJoystickCapabilities::*Field, bool AsFlag>
void joystickCapability(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // Set before the read, so a joystick that cannot be read answers 0.
    setRealResult(result, 0);
    platform::LegacyJoystickCapabilities caps;
    if (!readCapabilities(args, caps)) return;
    uint32_t value = caps.*Field;
    setRealResult(result, AsFlag ? (value != 0 ? 1 : 0) : double(value));
}

void joystickButton(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 2)) return;
    int32_t button = getArgInt32(args, 1);
    setRealResult(result, 0);
    platform::LegacyJoystickPosition p;
    // Button numbers start at 1 and the mask has 32 bits. The range test keeps the shift below
    // between 0 and 31, since shifting a 32-bit value by more is undefined.
    if (!readPosition(args, p) || button < 1 || button > 32) return;
    // Button n is bit n - 1. With a mask of 5, button 3 gives 5 >> 2 = 1 and reads as down, while
    // button 2 gives 2, whose lowest bit is 0.
    setRealResult(result, (p.buttons >> (button - 1)) & 1u ? 1 : 0);
}

template <uint32_t platform::LegacyJoystickPosition::*Axis>
void joystickAxis(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // An unreadable joystick answers 0, the middle of the range, so it looks like a stick at rest.
    setRealResult(result, 0);
    platform::LegacyJoystickPosition p;
    if (!readPosition(args, p)) return;
    // Position 0 gives -1 and 65535 gives 2 - 1 = 1. No whole position gives exactly 0: 32767
    // comes out at about -0.000015, so scripts should compare with a small tolerance.
    setRealResult(result, double(p.*Axis) / kLegacyAxisScale - 1.0);
}

void joystickPointOfView(Value* result, ScriptObject*, ScriptObject*, int32_t argc, Args args) {
    if (!haveArguments(result, argc, 1)) return;
    // The default answer stands both for an unreadable joystick and for an angle beyond the limit,
    // so 0 remains a real direction.
    setRealResult(result, DefaultResultReal);
    platform::LegacyJoystickPosition p;
    if (!readPosition(args, p)) return;
    // The raw value is in hundredths of a degree: 9000 gives 90.
    double degrees = double(p.pointOfView) / kPointOfViewDivisor;
    if (degrees <= kPointOfViewLimit) setRealResult(result, degrees);
}

// ---------------------------------------------------------------- the table

using LDS = LegacyDisplaySettingsRecord;
using Caps = platform::LegacyJoystickCapabilities;
using Position = platform::LegacyJoystickPosition;

// Each row holds the script name, the handler and the argument count. That count must agree with
// the one the handler or its template checks. The numbers in the unavailable names are positions
// counted from 1 across the three tables, so a new row in the middle would put them out of step.
const BuiltinTableRow kRowsBeforeJoystick[] = {
    {"input_dialog_setting_text", settingText, 1, 1},
    {"input_dialog_setting_flag_a", setFlag<&LDS::flagA>, 1, 1},
    {"input_dialog_setting_flag_b", setFlag<&LDS::flagB>, 1, 1},
    {"input_dialog_setting_pair", settingPair, 2, 1},
    {"input_dialog_setting_flag_c", setFlag<&LDS::flagC>, 1, 1},
    {"input_dialog_setting_flag_d", setFlag<&LDS::flagD>, 1, 1},
    {"input_dialog_setting_number", settingNumber, 1, 1},
    {"input_dialog_setting_flag_e", setFlag<&LDS::flagE>, 1, 1},
    {"input_dialog_setting_real", settingReal, 1, 1},
    {"input_dialog_setting_flag_f", setFlag<&LDS::flagF>, 1, 1},
    {"input_dialog_setting_flag_g", setFlag<&LDS::flagG>, 1, 1},
    {"input_dialog_setting_flag_h", setFlag<&LDS::flagH>, 1, 1},
    {"input_dialog_setting_flag_i", setFlag<&LDS::flagI>, 1, 1},
    {"input_dialog_show_file_a", showFileA, 2, 1},
    {"input_dialog_show_file_b", showFileInt<stubSucceedsB>, 2, 1},
    {"input_dialog_show_file_c", showFileInt<stubSucceedsC>, 2, 1},
    {"input_dialog_show_file_b_ext", showFileBExt, 3, 1},
    {"input_dialog_show_file_a_ext", showFileAExt, 3, 1},
    {"input_dialog_show_file_c_ext", showFileCExt, 4, 1},
    {"input_dialog_message", message, 1, 0, "text"},
    {"input_dialog_question", question, 1, 0, "text"},
    {"input_dialog_message_async", queuedDialog<requestMessageDialog>, 1, 0, "text"},
    {"input_dialog_question_async", queuedDialog<requestQuestionDialog>, 1, 0, "text"},
    {"input_dialog_raise_error", raiseError, 2, 0, "message, fatal"},
    {"input_dialog_unavailable_25", unavailable<25, 0, Answer::Nothing, true>, 0, 0},
    {"input_dialog_unavailable_26", unavailable<26, 1, Answer::Zero, false>, 1, 0},
    // Rows 27 to 39: the high-score table (host/high_score_builtins.cpp).
    {"input_dialog_score_show", inputDialogScoreShow, 1, 0, "score"},
    {"input_dialog_score_style_value", inputDialogScoreStyleValue, 1, 0},
    {"input_dialog_score_style_flag", inputDialogScoreStyleFlag, 1, 0, "border"},
    {"input_dialog_score_style_text", inputDialogScoreStyleText, 2, 0},
    {"input_dialog_score_style_texts", inputDialogScoreStyleTexts, 3, 0},
    {"input_dialog_score_style_values", inputDialogScoreStyleValues, 3, 0},
    {"input_dialog_score_show_styled", inputDialogScoreShowStyled, 7, 0},
    {"input_dialog_score_clear", inputDialogScoreClear, 0, 0},
    {"input_dialog_score_add", inputDialogScoreAdd, 2, 0, "name, score"},
    {"input_dialog_score_add_current", inputDialogScoreAddCurrent, 0, 0},
    {"input_dialog_score_value", inputDialogScoreValue, 1, 0, "row"},
    {"input_dialog_score_name", inputDialogScoreName, 1, 0, "row"},
    {"input_dialog_score_draw", inputDialogScoreDraw, 4, 0, "x1, y1, x2, y2"},
    {"input_dialog_unavailable_40", unavailable<40, 4, Answer::One, true>, 4, 0},
    {"input_dialog_unavailable_41", unavailable<41, 1, Answer::Nothing, false>, 1, 0},
    {"input_dialog_unavailable_42", unavailable<42, 1, Answer::Nothing, false>, 1, 0},
    {"input_dialog_unavailable_43", unavailable<43, 1, Answer::Nothing, false>, 1, 0},
    {"input_dialog_unavailable_44", unavailable<44, 4, Answer::Nothing, false>, 4, 0},
    {"input_dialog_unavailable_45", unavailable<45, 4, Answer::Nothing, false>, 4, 0},
    {"input_dialog_unavailable_46", unavailable<46, 4, Answer::Nothing, false>, 4, 0},
    {"input_dialog_unavailable_47", unavailable<47, 1, Answer::Nothing, false>, 1, 0},
    {"input_dialog_unavailable_48", unavailable<48, 1, Answer::Nothing, false>, 1, 0},
    {"input_dialog_unavailable_49", unavailable<49, 2, Answer::Nothing, false>, 2, 0},
    {"input_dialog_unavailable_50", unavailable<50, 2, Answer::Nothing, false>, 2, 0},
    {"input_dialog_unavailable_51", unavailable<51, 2, Answer::Nothing, false>, 2, 0},
    {"input_dialog_unavailable_52", unavailable<52, 2, Answer::Zero, true>, 2, 0},
    {"input_dialog_unavailable_53", unavailable<53, 4, Answer::Zero, true>, 4, 0},
    {"input_dialog_get_number", getNumber, 2, 0, "prompt, default"},
    {"input_dialog_get_number_async", queuedInput, 2, 0, "prompt, default"},
    {"input_dialog_get_text", getText, 2, 0, "prompt, default"},
    {"input_dialog_get_text_async", queuedInput, 2, 0, "prompt, default"},
    {"input_dialog_login_async", queuedLogin, 2, 0, "default user, default password"},
    {"input_dialog_unavailable_59", unavailable<59, 1, Answer::Zero, true>, 1, 0},
    {"input_dialog_open_file", fileChooser<false, 2>, 2, 0, "filter, default name"},
    {"input_dialog_save_file", fileChooser<true, 2>, 2, 0, "filter, default name"},
    {"input_dialog_open_file_ext", fileChooser<false, 4>, 4, 0, "filter, default name, initial directory, title"},
    {"input_dialog_save_file_ext", fileChooser<true, 4>, 4, 0, "filter, default name, initial directory, title"},
    {"input_dialog_unavailable_64", unavailable<64, 1, Answer::EmptyText, true>, 1, 0},
    {"input_dialog_unavailable_65", unavailable<65, 2, Answer::EmptyText, true>, 2, 0},
    {"input_dialog_num_lock", numLock, 0, 0},
    {"input_dialog_set_num_lock", setNumLock, 1, 0, "on"},
    {"input_dialog_send_key_down", sendKey<true>, 1, 0, "virtual key"},
    {"input_dialog_send_key_up", sendKey<false>, 1, 0, "virtual key"},
    {"input_dialog_key_map_set", keyMapSet, 2, 0, "code, value"},
    {"input_dialog_key_map_get", keyMapGet, 1, 0, "code"},
    {"input_dialog_key_map_reset", keyMapReset, 0, 0},
    {"input_dialog_key_down", keyState<KeyFlag::Held>, 1, 0, "key"},
    {"input_dialog_key_pressed", keyState<KeyFlag::Pressed>, 1, 0, "key"},
    {"input_dialog_key_released", keyState<KeyFlag::Released>, 1, 0, "key"},
    {"input_dialog_key_down_now", keyDownNow, 1, 0, "virtual key"},
    {"input_dialog_mouse_down", mouseState<KeyFlag::Held>, 1, 0, "button"},
    {"input_dialog_mouse_pressed", mouseState<KeyFlag::Pressed>, 1, 0, "button"},
    {"input_dialog_mouse_released", mouseState<KeyFlag::Released>, 1, 0, "button"},
    {"input_dialog_wheel_up", wheel<isMouseWheelUp>, 0, 0},
    {"input_dialog_wheel_down", wheel<isMouseWheelDown>, 0, 0},
};

// Kept apart so that registration can leave out all joystick rows together. They take positions 82
// to 95, and the numbering of the next table counts them even when they are not registered.
const BuiltinTableRow kJoystickRows[] = {
    {"input_dialog_joystick_present", joystickPresent, 1, 0, "joystick"},
    {"input_dialog_joystick_direction", joystickDirection, 1, 0, "joystick"},
    {"input_dialog_joystick_label", joystickLabel, 1, 0, "joystick"},
    {"input_dialog_joystick_axes", joystickCapability<&Caps::axesInUse, false>, 1, 0, "joystick"},
    {"input_dialog_joystick_buttons", joystickCapability<&Caps::buttonCount, false>, 1, 0, "joystick"},
    {"input_dialog_joystick_caps", joystickCapability<&Caps::flags, true>, 1, 0, "joystick"},
    {"input_dialog_joystick_button", joystickButton, 2, 0, "joystick, button"},
    {"input_dialog_joystick_x", joystickAxis<&Position::x>, 1, 0, "joystick"},
    {"input_dialog_joystick_y", joystickAxis<&Position::y>, 1, 0, "joystick"},
    {"input_dialog_joystick_z", joystickAxis<&Position::z>, 1, 0, "joystick"},
    {"input_dialog_joystick_r", joystickAxis<&Position::r>, 1, 0, "joystick"},
    {"input_dialog_joystick_u", joystickAxis<&Position::u>, 1, 0, "joystick"},
    {"input_dialog_joystick_v", joystickAxis<&Position::v>, 1, 0, "joystick"},
    {"input_dialog_joystick_pov", joystickPointOfView, 1, 0, "joystick"},
};

// Continues at position 96, after the joystick rows. The takingAtMost and takingAtLeast wrappers
// relax the fixed argument count of a row; the handlers behind them must not assume that an
// argument is there.
const BuiltinTableRow kRowsAfterJoystick[] = {
    {"input_dialog_key_clear", keyClear, 1, 0, "key"},
    {"input_dialog_mouse_clear", mouseClear, 1, 0, "button"},
    {"input_dialog_input_clear", inputClear, 0, 0},
    {"input_dialog_pump_messages", pumpMessages, 0, 0},
    takingAtMost<1>({"input_dialog_setting_flag_j", settingFlagJ, 0, 0}),
    {"input_dialog_wait_key", waitKey, 0, 0},
    {"input_dialog_wait_mouse", waitMouse, 0, 0},
    takingAtLeast<0>({"input_dialog_inert_103", inert, 1, 0}),
    takingAtLeast<0>({"input_dialog_inert_104", inert, 2, 0}),
    takingAtLeast<0>({"input_dialog_inert_105", inert, 1, 0}),
    takingAtLeast<0>({"input_dialog_inert_106", inert, 1, 0}),
    takingAtLeast<0>({"input_dialog_inert_107", inert, 2, 0}),
    takingAtLeast<0>({"input_dialog_inert_108", inert, 2, 0}),
};

}  // namespace

void registerInputDialogBuiltins() {
    // Copied once, at registration, so a later change of the display name in the game data does
    // not reach the dialogs.
    DialogCaption = gameData.general.displayName;
    registerBuiltinTable(kRowsBeforeJoystick);
    // In layer mode the joystick names stay unregistered here. The other two tables are registered
    // in both modes, in their numbered order.
    if (!gameData.layerMode) registerBuiltinTable(kJoystickRows);
    registerBuiltinTable(kRowsAfterJoystick);
}

bool keyTest(KeyFlag flag, int32_t code) {
    const InputFrameSide& f = inputState.frame;
    // Selects the frame's array for the question asked. The tests below work on that one array, so
    // the special codes mean the same for held, pressed and released.
    const uint8_t* flags = flag == KeyFlag::Held ? f.keyDown : flag == KeyFlag::Pressed ? f.keyPressed : f.keyReleased;
    // Code 1 asks whether any key has the flag and code 0 whether none has. With just key 65 held,
    // code 1 and code 65 give true for Held and code 0 gives false. The scan stops at the first
    // hit.
    if (code == 0 || code == 1) {
        bool any = false;
        for (int32_t k = 0; k < kKeyCodeCount && !any; ++k) any = flags[k] != 0;
        return code == 0 ? !any : any;
    }
    // Codes 0 and 1 were answered above, so real keys start at 2. Negative or too large codes give
    // false before the array is indexed.
    return code >= 2 && code < kKeyCodeCount && flags[code] != 0;
}

bool mouseButtonTest(KeyFlag flag, int32_t button, int32_t device) {
    // Picks the test function once, so the scan over the buttons and the single-button query use
    // the same one.
    bool (*test)(int32_t, int32_t) = flag == KeyFlag::Held      ? isMouseButtonDown
                                     : flag == KeyFlag::Pressed ? isMouseButtonPressed
                                                                : isMouseButtonReleased;
    // Button -1 asks for any button and 0 for none. The numbers differ from keyTest, where 1 means
    // any, because button 1 is a real button.
    if (button == 0 || button == -1) {
        bool any = false;
        for (int32_t b = 1; b <= kMouseButtonCount && !any; ++b) any = test(b, device);
        return button == 0 ? !any : any;
    }
    // The range is checked first, so the test function is called just for buttons that exist;
    // other numbers give false.
    return button >= 1 && button <= kMouseButtonCount && test(button, device);
}

bool numLockStateHolds() {
    // Bit 0x80 of the key state means the key is down. The lock must be on and its key released,
    // so the answer is false while Num Lock is being held, even if the light is on.
    return platform::numLockToggled() && (platform::keyStateOf(kNumLockKey) & 0x80) == 0;
}

std::string defaultExtensionOf(const std::string& filter) {
    size_t bar = filter.find('|');
    if (bar == std::string::npos) return "";
    // The search starts behind the first bar, so a dot inside the description is not mistaken for
    // the start of an extension.
    size_t dot = filter.find('.', bar + 1);
    if (dot == std::string::npos) return "";
    // The extension ends at the next pattern or the next description. In "Text|*.txt;*.log" the
    // dot is at 6 and the semicolon at 10, so three characters from 7 are taken: "txt".
    size_t end = filter.find_first_of("|;", dot + 1);
    std::string extension = filter.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
    // "*.*" names no extension to add.
    if (extension.find_first_of("*?") != std::string::npos) return "";
    return extension;
}

std::optional<std::string> openFileDialog(const char* filter, const char* defaultName, const char* directory,
                                          const char* title) {
    return runFileChooser(false, filter, defaultName, directory, title);
}

std::optional<std::string> saveFileDialog(const char* filter, const char* defaultName, const char* directory,
                                          const char* title) {
    // The saving flag makes the shared chooser add a default extension and record the path in the
    // write list instead of the read list.
    return runFileChooser(true, filter, defaultName, directory, title);
}
