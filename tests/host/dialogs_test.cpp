// Script dialogs: requests queued and shown oldest first, the answers' event
// maps through the scripted backend and through the drawn layer driven by
// pushed SDL events, password hygiene, blocking dialogs and text fitting.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "host/dialogs.h"
#include "io/async_operations.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "platform/dialog_layer.h"
#include "platform/message_pump.h"
#include "tests/support/run_process.h"

namespace {

using platform::DialogRect;
using platform::ScriptedDialogAnswer;

using Entries = std::map<std::string, std::string>;

// Every dialog event the phase performed: its map's entries ("s:text", "r:number").
std::vector<Entries> events;

// Looks up one key in the event map and returns its value as tagged text, so a test can compare
// kind and value in one string: the string bob gives "s:bob", the number -2000 gives "r:-2000",
// and an absent key gives "-". Whatever is not a string is read through value.real.
std::string entryOf(ValueMap* map, const char* key) {
    Value k = Value::makeReal(0);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    // The temporary key is released before either return, so the lookup leaves nothing behind
    // whether or not the entry exists.
    k.release();
    if (!e) return "-";
    if (e->value.kind() == ValueKind::String) return std::string("s:") + e->value.stringText();
    char text[32];
    std::snprintf(text, sizeof text, "r:%g", e->value.real);
    return text;
}

// Installed by SetUp as the hook that receives dispatched events. It copies the entries out of the
// map named by currentAsyncMapId while the event is running, so the tests never need the map
// itself afterwards. A failed ASSERT returns from this function only: the event is then not
// recorded, and the test's own count of events fails as well.
void recordEvent(int32_t subtype) {
    ASSERT_EQ(subtype, 63);
    ValueMap* map = getMap(currentAsyncMapId);
    ASSERT_NE(map, nullptr);
    Entries entries;
    // Absent keys are left out instead of being stored as "-", so comparing whole maps also proves
    // that a key is missing, such as "result" for a message dialog. A key outside this list would
    // go unnoticed; a new one must be added here to be tested.
    for (const char* key : {"id", "result", "value", "status", "username", "password"}) {
        std::string value = entryOf(map, key);
        if (value != "-") entries[key] = value;
    }
    events.push_back(entries);
}

class Dialogs : public testing::Test {
protected:
    // Everything reset here is global, so each test starts from no recorded events, no leftover
    // answers and only the recording hook. Tests for the drawn or automatic backend switch over
    // themselves after this has run.
    void SetUp() override {
        events.clear();
        platform::setDialogBackend(platform::DialogBackend::Scripted);
        platform::clearScriptedDialogAnswers();
        asyncPhaseHooks = {};
        asyncPhaseHooks.performOnInstances = recordEvent;
    }
    // Runs even when a test stopped at a failed ASSERT, so it must cope with requests still queued
    // and dialogs still on screen. The shown hook is cleared because the modal test installs one,
    // which would otherwise push events into the dialogs of later tests.
    void TearDown() override {
        deleteAllAsyncOperations();
        closeRequestDialogs();
        platform::clearScriptedDialogAnswers();
        platform::setDialogBackend(platform::DialogBackend::Automatic);
        platform::dialogShownHook = nullptr;
        asyncPhaseHooks = {};
        destroyAllContainers();
    }
};

// Builds a scripted answer: the edits as pairs of item id and text, and the button that ends the
// dialog. Most dialogs need no edits, so they default to none.
ScriptedDialogAnswer press(int32_t button, std::vector<std::pair<int32_t, std::string>> edits = {}) {
    ScriptedDialogAnswer answer;
    answer.button = button;
    answer.edits = std::move(edits);
    return answer;
}

// Opens a request with fixed texts and returns its id. The prefilled values matter to the cases: a
// cancelled login expects an empty username, which proves that "guest" is not passed back. Login
// leaves the switch and uses the last return, so every path returns an id.
int32_t openRequest(DialogKind kind) {
    switch (kind) {
        case DialogKind::InputString:
            return requestInputDialog("Caption", "Your answer?", "default");
        case DialogKind::Question:
            return requestQuestionDialog("Caption", "Really?");
        case DialogKind::Message:
            return requestMessageDialog("Caption", "Hello");
        case DialogKind::Login:
            break;
    }
    return requestLoginDialog("guest", "hunter2");
}

// Formats a number exactly as entryOf does, so request ids can be compared as text. With %g, six
// significant digits are kept: 12 gives "r:12", but 1234567 gives "r:1.23457e+06", so two ids that
// large could look equal.
std::string real(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "r:%g", v);
    return text;
}

// One answer and the event map it must give (the id is checked apart).
struct AnswerCase {
    // Shown in the failure trace, which is how a failing row of the table is recognised.
    const char* name;
    DialogKind kind;
    int32_t button;
    std::vector<std::pair<int32_t, std::string>> edits;
    // The complete map apart from "id", which differs for each request and is added by the test.
    Entries expected;
};

// The table is shared by the scripted and the drawn tests, which holds both backends to the same
// results. For input, "value" is the number at the start of the text: "3.5abc" gives 3.5, "
// -2e3x" skips the blanks and gives -2000, and "abc" gives 0, while "result" keeps the text
// unchanged. Cancel discards what was typed. A login accepted with a name has status 4, but with
// an empty name it has status 0 even though the password is still delivered.
const std::vector<AnswerCase>& answerCases() {
    static const std::vector<AnswerCase> cases = {
        {"input 3.5abc", DialogKind::InputString, kDialogOk, {{kInputAnswerEdit, "3.5abc"}},
         {{"result", "s:3.5abc"}, {"value", "r:3.5"}, {"status", "r:1"}}},
        {"input abc", DialogKind::InputString, kDialogOk, {{kInputAnswerEdit, "abc"}},
         {{"result", "s:abc"}, {"value", "r:0"}, {"status", "r:1"}}},
        {"input blanks then -2e3", DialogKind::InputString, kDialogOk, {{kInputAnswerEdit, "  -2e3x"}},
         {{"result", "s:  -2e3x"}, {"value", "r:-2000"}, {"status", "r:1"}}},
        {"input cancel", DialogKind::InputString, kDialogCancel, {{kInputAnswerEdit, "typed"}},
         {{"result", "s:"}, {"value", "r:0"}, {"status", "r:0"}}},
        {"question yes", DialogKind::Question, kYesButton, {}, {{"result", "s:1"}, {"value", "r:1"}, {"status", "r:1"}}},
        {"question no", DialogKind::Question, kNoButton, {}, {{"result", "s:"}, {"value", "r:0"}, {"status", "r:0"}}},
        {"message ok", DialogKind::Message, kDialogOk, {}, {{"status", "r:1"}}},
        {"login name and password", DialogKind::Login, kDialogOk, {{kLoginUserEdit, "bob"}, {kLoginPasswordEdit, "pa#ss"}},
         {{"username", "s:bob"}, {"password", "s:pa#ss"}, {"status", "r:4"}}},
        {"login password only", DialogKind::Login, kDialogOk, {{kLoginUserEdit, ""}, {kLoginPasswordEdit, "secret"}},
         {{"username", "s:"}, {"password", "s:secret"}, {"status", "r:0"}}},
        {"login cancel", DialogKind::Login, kDialogCancel, {{kLoginUserEdit, "bob"}},
         {{"username", "s:"}, {"password", "s:"}, {"status", "r:0"}}},
    };
    return cases;
}

TEST_F(Dialogs, ScriptedAnswersGiveTheKindsMaps) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.name);
        events.clear();
        // The answer has to be queued before the request, because a request with nothing ahead of
        // it is shown at once and the scripted backend answers it then.
        platform::queueScriptedDialogAnswer(press(c.button, c.edits));
        int32_t id = openRequest(c.kind);
        dispatchAsyncEvents();
        ASSERT_EQ(events.size(), 1u);
        // A copy, since the table is constant and reused by the drawn test while the id belongs to
        // this request alone.
        Entries expected = c.expected;
        expected["id"] = real(id);
        EXPECT_EQ(events[0], expected);
        // A completed request must leave the queue, or it would hold up the next case's dialog.
        EXPECT_EQ(dialogQueue, nullptr);
    }
}

TEST_F(Dialogs, TwoRequestsAreShownOldestFirst) {
    // Answers are used in the order they were queued, so OK goes to the message and No to the
    // question.
    platform::queueScriptedDialogAnswer(press(kDialogOk));
    platform::queueScriptedDialogAnswer(press(kNoButton));
    int32_t first = requestMessageDialog("First", "one");
    int32_t second = requestQuestionDialog("Second", "two?");
    // Taking the showings also empties the record, which is why the second call below returns only
    // the question and not both dialogs.
    auto shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 1u);  // only the oldest is on screen
    EXPECT_EQ(shown[0].title, "First");
    EXPECT_EQ(shown[0].itemText(kMessageTextItem), "one");

    dispatchAsyncEvents();  // the first completes and the second is shown and answered
    shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Second");
    EXPECT_EQ(shown[0].itemText(kQuestionTextItem), "two?");
    // Both events come from the single dispatch above: the second request is answered as soon as
    // it is shown, and its event is performed in the same call.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["id"], real(first));
    EXPECT_EQ(events[1]["id"], real(second));
    EXPECT_EQ(events[1]["status"], "r:0");
}

TEST_F(Dialogs, WithNothingToShowOnARequestCompletesAsCancelled) {
    // Even a message, whose only scripted outcome is OK with status 1, completes with status 0
    // when it cannot be shown. The game therefore still gets one event per request and does not
    // wait forever.
    platform::setDialogBackend(platform::DialogBackend::Automatic);  // offscreen: no display
    int32_t message = requestMessageDialog("Caption", "text");
    int32_t login = requestLoginDialog("user", "pw");
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Entries{{"id", real(message)}, {"status", "r:0"}}));
    EXPECT_EQ(events[1], (Entries{{"id", real(login)}, {"username", "s:"}, {"password", "s:"}, {"status", "r:0"}}));

    // The blocking calls fail at once in the same situation. The output pointer stays null, so the
    // caller has nothing to free.
    char* out = nullptr;
    EXPECT_FALSE(getStringModal("Caption", "prompt", "x", &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(askQuestionModal("Caption", "sure?"));
}

TEST_F(Dialogs, AResultForADeletedRequestIsDropped) {
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    int32_t id = requestInputDialog("Caption", "prompt", "");
    ASSERT_EQ(platform::openDialogs().size(), 1u);
    // Deleting the request does not close its window, so this pointer stays usable until the click
    // below is pumped and the dialog closes.
    platform::Dialog* open = platform::openDialogs()[0];
    deleteAllAsyncOperations();  // the request goes while its dialog is on screen
    EXPECT_EQ(dialogQueue, nullptr);

    DialogRect ok;
    ASSERT_TRUE(platform::dialogItemRect(open, kDialogOk, &ok));
    // A full click at the centre of the OK button, so the result is stored through the ordinary
    // path of a player's answer. SDL_PushEvent copies the event, which lets these locals be built
    // and altered freely.
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.windowID = platform::dialogWindowId(open);
    down.button.button = SDL_BUTTON_LEFT;
    down.button.clicks = 1;
    down.button.x = ok.x + ok.width / 2;
    down.button.y = ok.y + ok.height / 2;
    SDL_Event up = down;
    up.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&down);
    SDL_PushEvent(&up);
    platform::pumpPendingMessages();
    EXPECT_TRUE(platform::openDialogs().empty());
    EXPECT_EQ(asyncOperations, nullptr);
    // The same late result given directly, with no text, to check the id lookup apart from the
    // window handling.
    storeDialogResult(id, 1, nullptr);  // no such request: nothing happens
    dispatchAsyncEvents();
    EXPECT_TRUE(events.empty());
}

TEST_F(Dialogs, BlockingDialogsReturnTheirAnswers) {
    // The output starts as a tracked block because the call replaces the string it holds and the
    // final one is released with freeTracked. Four bytes hold "old" and its terminator; "typed"
    // needs six, so the answer does not fit in the old block.
    char* out = static_cast<char*>(allocateTracked(4));
    std::memcpy(out, "old", 4);
    platform::queueScriptedDialogAnswer(press(kDialogOk, {{kInputAnswerEdit, "typed"}}));
    EXPECT_TRUE(getStringModal("Caption", "Name?", "def", &out));
    EXPECT_STREQ(out, "typed");
    platform::queueScriptedDialogAnswer(press(kDialogCancel));
    // A refused dialog must leave the earlier string in place, so the caller's pointer is still
    // valid and still its own to free.
    EXPECT_FALSE(getStringModal("Caption", "Name?", "def", &out));
    EXPECT_STREQ(out, "typed");
    freeTracked(out);
    auto shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 2u);
    // The showing records the texts the dialog opened with, hence "def" and not the "typed" that
    // the answer put in its place.
    EXPECT_EQ(shown[0].itemText(kInputAnswerEdit), "def");
    EXPECT_EQ(shown[0].itemText(kInputPromptItem), "Name?");

    // The question dialog also prints its answer to standard output, so both calls run inside one
    // capture and the text is searched afterwards.
    testing::internal::CaptureStdout();
    platform::queueScriptedDialogAnswer(press(kYesButton));
    EXPECT_TRUE(askQuestionModal("Caption", "Sure?"));
    platform::queueScriptedDialogAnswer(press(kNoButton));
    EXPECT_FALSE(askQuestionModal("Caption", "Sure?"));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("yes"), std::string::npos);
    EXPECT_NE(printed.find("no"), std::string::npos);
    EXPECT_TRUE(events.empty());  // blocking dialogs raise no events
}

// Checks every byte of the block and returns false at the first that is not zero. A size of zero
// gives true.
bool allZero(const char* block, size_t size) {
    for (size_t k = 0; k < size; ++k)
        if (block[k] != 0) return false;
    return true;
}

TEST_F(Dialogs, ThePasswordReachesOnlyTheResultMap) {
    const std::string password = "Zq7-unlikely-pw";
    std::string outLog = testing::TempDir() + "playform_dialog_out.log";
    std::string errLog = testing::TempDir() + "playform_dialog_err.log";
    // Logs left by an earlier run are removed first, so that what is read back comes from this
    // test alone.
    std::remove(outLog.c_str());
    std::remove(errLog.c_str());
    // These globals point into the two local strings, so they must be set back to null before the
    // strings are destroyed.
    outputLogPath = outLog.c_str();
    errorLogPath = errLog.c_str();
    // Static because the capture hook is a lambda without captures and can reach only static
    // storage. It is cleared explicitly since it would keep its text if the test were repeated in
    // one process.
    static std::string captured;
    captured.clear();
    debuggerCaptureOn = true;
    appendDebuggerCapture = [](const char* text) { captured += text; };

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    platform::queueScriptedDialogAnswer(press(kDialogOk, {{kLoginUserEdit, "bob"}, {kLoginPasswordEdit, password}}));
    requestLoginDialog("guest", "default-pw-1");
    // A marker that must turn up in the debugger capture. Without it, an empty capture would pass
    // the password search while proving nothing.
    debugOutputStream.print("after the login\n");
    dispatchAsyncEvents();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    // The output globals are restored here, ahead of the first ASSERT, because TearDown does not
    // touch them and an early return would leave them pointing at destroyed strings.
    debuggerCaptureOn = false;
    appendDebuggerCapture = nullptr;
    outputLogPath = nullptr;
    errorLogPath = nullptr;

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["password"], "s:" + password);  // the game asked for it
    EXPECT_NE(captured.find("after the login"), std::string::npos);
    auto shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].itemText(kLoginUserEdit), "guest");
    // The password edit is recorded as empty although the request had a default password, while
    // the user name is recorded as given.
    EXPECT_EQ(shown[0].itemText(kLoginPasswordEdit), "");
    // Each output is searched for both the typed password and the default one, since either could
    // leak by its own route.
    for (const std::string& text : {out, err, captured, readAll(outLog), readAll(errLog)}) {
        EXPECT_EQ(text.find(password), std::string::npos);
        EXPECT_EQ(text.find("default-pw-1"), std::string::npos);
    }
    for (const auto& [id, text] : shown[0].items) {
        EXPECT_EQ(text.find(password), std::string::npos);
        EXPECT_EQ(text.find("default-pw-1"), std::string::npos);
    }
    // The whole capacity is checked, not just the text length, so remains of a longer string
    // behind a terminator are found too.
    EXPECT_TRUE(allZero(nativeDialogState.entry.rawBlock(), nativeDialogState.entry.rawCapacity()));
    EXPECT_TRUE(allZero(nativeDialogState.second.rawBlock(), nativeDialogState.second.rawCapacity()));
    std::remove(outLog.c_str());
    std::remove(errLog.c_str());
}

// ---- the drawn layer ----

void pushText(platform::Dialog* dialog, const std::string& text) {
    // An SDL text event holds 32 bytes including the terminator, so the text is sent in pieces of
    // 16: 20 characters become one event of 16 and one of 4. Empty text pushes nothing. The cut is
    // made by bytes, which suits the ASCII texts used here but could split a multibyte character.
    for (size_t at = 0; at < text.size(); at += 16) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = platform::dialogWindowId(dialog);
        std::string piece = text.substr(at, 16);
        std::memcpy(e.text.text, piece.c_str(), piece.size() + 1);
        SDL_PushEvent(&e);
    }
}

// Pushes a press and its release, reusing one struct because SDL copies it. Pushed key events
// produce no text input, so characters go through pushText and this serves for Backspace, Return
// and Escape.
void pushKey(platform::Dialog* dialog, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = platform::dialogWindowId(dialog);
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

void pushClick(platform::Dialog* dialog, int32_t item) {
    DialogRect r;
    // The position is looked up when the click is pushed, not when it is handled, so the dialog
    // must already be open and its layout must not change before the events are pumped.
    ASSERT_TRUE(platform::dialogItemRect(dialog, item, &r));
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = platform::dialogWindowId(dialog);
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = r.x + r.width / 2;
    e.button.y = r.y + r.height / 2;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// Stands for the player pressing the window's close box; what happens next is the dialog's
// decision, since the window is not destroyed here.
void pushClose(platform::Dialog* dialog) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = platform::dialogWindowId(dialog);
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
}

// Types a case's answer as a player would: a click into each edit, the old
// text erased with Backspace, the new text typed; then the button, pressed
// with Return or Escape where the keyboard has one, else clicked.
void drive(platform::Dialog* dialog, const AnswerCase& c, int round) {
    for (const auto& [item, text] : c.edits) {
        pushClick(dialog, item);
        // Nothing has been pumped yet, so this is still the text the dialog opened with, and one
        // Backspace is queued for each of its bytes: "default" takes seven. Listing the same item
        // twice in a case would therefore erase the wrong amount.
        std::string old = platform::dialogItemText(dialog, item);
        for (size_t k = 0; k < old.size(); ++k) pushKey(dialog, SDLK_BACKSPACE);
        pushText(dialog, text);
    }
    const platform::DialogTemplate& layout = dialogTemplate(c.kind);
    // Round 0 clicks every button. Round 1 uses a key only where the dialog's template names the
    // button as its accept or refuse id, so a button without a key is still tested by a click.
    if (round == 1 && c.button == layout.acceptId)
        pushKey(dialog, SDLK_RETURN);
    else if (round == 1 && c.button == layout.refuseId)
        pushKey(dialog, SDLK_ESCAPE);
    else
        pushClick(dialog, c.button);
}

TEST_F(Dialogs, TheDrawnLayerGivesTheScriptedAnswers) {
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    for (int round = 0; round < 2; ++round) {
        for (const AnswerCase& c : answerCases()) {
            SCOPED_TRACE(std::string(c.name) + (round ? " (keys)" : " (clicks)"));
            events.clear();
            int32_t id = openRequest(c.kind);
            auto open = platform::openDialogs();
            ASSERT_EQ(open.size(), 1u);
            // The events are only queued here. The pump then delivers them and closes the dialog,
            // and the dispatch after it performs the event, so the three steps must stay in this
            // order.
            drive(open[0], c, round);
            platform::pumpPendingMessages();
            EXPECT_TRUE(platform::openDialogs().empty());
            dispatchAsyncEvents();
            ASSERT_EQ(events.size(), 1u);
            Entries expected = c.expected;
            expected["id"] = real(id);
            EXPECT_EQ(events[0], expected);
        }
    }
}

TEST_F(Dialogs, TheMessageDialogIgnoresEscapeAndTheCloseBox) {
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    int32_t id = requestMessageDialog("Caption", "Read me");
    platform::Dialog* open = platform::openDialogs().at(0);
    // Both refusals are pumped and an event phase is run before checking, so a late close or event
    // would show. The dialog must survive for the Return below, which uses the same pointer.
    pushKey(open, SDLK_ESCAPE);
    pushClose(open);
    platform::pumpPendingMessages();
    dispatchAsyncEvents();
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(platform::openDialogs().size(), 1u);
    pushKey(open, SDLK_RETURN);
    platform::pumpPendingMessages();
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Entries{{"id", real(id)}, {"status", "r:1"}}));
}

TEST_F(Dialogs, TwoDrawnRequestsOpenOneAfterTheOther) {
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    requestMessageDialog("First", "one");
    requestMessageDialog("Second", "two");
    ASSERT_EQ(platform::openDialogs().size(), 1u);
    pushClick(platform::openDialogs()[0], kDialogOk);
    platform::pumpPendingMessages();
    // Closing the first window does not open the second; that waits for the first request's event,
    // so for a moment no dialog is open.
    EXPECT_TRUE(platform::openDialogs().empty());
    dispatchAsyncEvents();  // the first's event shows the second
    // Only one event, unlike the scripted run, because the second dialog is now on screen waiting
    // for a player.
    EXPECT_EQ(events.size(), 1u);
    ASSERT_EQ(platform::openDialogs().size(), 1u);
    EXPECT_EQ(std::string(platform::dialogItemText(platform::openDialogs()[0], kMessageTextItem)), "two");
}

// Modal dialogs get their events from a hook that runs once they are on screen.
std::vector<SDL_Keycode> modalKeys;
std::string modalText;
// The item to click after the text and keys, or 0 for no click.
int32_t modalClick = 0;

// A blocking call does not return until the dialog is answered, so the test cannot push events
// after it and does so from this hook. Text goes first, then keys, then the click; together they
// must end in an answer.
void driveModal(platform::Dialog* dialog) {
    pushText(dialog, modalText);
    for (SDL_Keycode key : modalKeys) pushKey(dialog, key);
    if (modalClick) pushClick(dialog, modalClick);
}

TEST_F(Dialogs, DrawnBlockingDialogsTakeTypingBackspaceAndTheirButtons) {
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    platform::dialogShownHook = driveModal;
    char* out = nullptr;

    modalText = "abc";
    // The typing is added to the default without clicking the edit first: "x" becomes "xabc", two
    // Backspaces leave "xa", and Return accepts it.
    modalKeys = {SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_RETURN};
    modalClick = 0;
    EXPECT_TRUE(getStringModal("Caption", "Name?", "x", &out));
    EXPECT_STREQ(out, "xa");

    modalText = "zzz";
    modalKeys = {SDLK_ESCAPE};
    // Escape discards "zzz", and the output keeps the string from the call before.
    EXPECT_FALSE(getStringModal("Caption", "Name?", "", &out));
    EXPECT_STREQ(out, "xa");
    freeTracked(out);

    testing::internal::CaptureStdout();
    modalText = "";
    modalKeys = {};
    modalClick = kYesButton;
    EXPECT_TRUE(askQuestionModal("Caption", "Sure?"));
    // Reset so that Escape alone answers the second question; otherwise the Yes click would be
    // queued behind it for a dialog already closed.
    modalClick = 0;
    modalKeys = {SDLK_ESCAPE};
    EXPECT_FALSE(askQuestionModal("Caption", "Sure?"));
    testing::internal::GetCapturedStdout();
}

// Counts the pixels whose three low bytes are all below 0x80, ignoring the top byte: 0x00404040
// counts, 0x00FF0000 does not. This tells dark text from a light background without depending on
// exact glyph shapes.
int32_t darkPixels(platform::Dialog* dialog, const DialogRect& r) {
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(platform::readDialogPixels(dialog, r, pixels));
    int32_t dark = 0;
    for (uint32_t p : pixels)
        if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
    return dark;
}

TEST_F(Dialogs, FittingGrowsTheTextItemToItsLinesAndMovesTheButton) {
    int32_t width = 0, lineHeight = 0;
    ASSERT_TRUE(platform::measureDialogText("Ag", &width, &lineHeight));
    // A zero line height would make the size checks below meaningless, so the test stops here.
    ASSERT_GT(lineHeight, 0);
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    requestMessageDialog("Caption", "one\rtwo\rthree");
    platform::Dialog* open = platform::openDialogs().at(0);

    const platform::DialogTemplate& layout = dialogTemplate(DialogKind::Message);
    const platform::DialogItemTemplate& text = layout.items[0];
    const platform::DialogItemTemplate& ok = layout.items[1];
    // The carriage returns split the text into three lines, and the item's height becomes exactly
    // that many line heights. With a line height of 16 and a template height of 20, growth would
    // be 48 - 20 = 28, and the button and the window's height must change by the same amount.
    const int32_t growth = 3 * lineHeight - text.rect.height;
    DialogRect item, button;
    ASSERT_TRUE(platform::dialogItemRect(open, kMessageTextItem, &item));
    ASSERT_TRUE(platform::dialogItemRect(open, kDialogOk, &button));
    EXPECT_EQ(item.height, 3 * lineHeight);
    EXPECT_EQ(item.width, text.rect.width);
    EXPECT_EQ(button.y, ok.rect.y + growth);
    EXPECT_EQ(button.x, ok.rect.x);
    EXPECT_EQ(platform::dialogWindowRect(open).height, layout.height + growth);

    // The text item holds drawn text; the space beside the button does not.
    EXPECT_GT(darkPixels(open, item), 20);
    // The strip runs from 4 pixels inside the window to 4 pixels short of the button, hence the
    // width of button.x - 8, so that neither the window's edge nor the button's border is counted.
    EXPECT_EQ(darkPixels(open, {4, button.y, button.x - 8, button.height}), 0);

    // Fitting the same text again must change nothing. The item already has the height of three
    // lines, so the growth is now zero; measuring from the template's height instead would push
    // the button down a second time.
    const int32_t moved[] = {kDialogOk};
    fitDialogToText(open, "one\rtwo\rthree", kMessageTextItem, false, moved, 1);
    DialogRect again;
    platform::dialogItemRect(open, kDialogOk, &again);
    EXPECT_EQ(again.y, button.y);
    platform::dialogItemRect(open, kMessageTextItem, &again);
    EXPECT_EQ(again.height, item.height);
    EXPECT_EQ(platform::dialogWindowRect(open).height, layout.height + growth);
}

}  // namespace
