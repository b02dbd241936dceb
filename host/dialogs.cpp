/*
 * Shows input, question, message and login dialogs, either blocking the caller or queued as
 * asynchronous requests. A new request goes in at the head of dialogQueue and the one at the tail
 * is opened, so requests appear in the order they were made. A button press stores the answer into
 * the request found by its id and marks it Done; the completion callback then builds the event
 * map, unlinks the request and opens the next one. The dialog procedures read their texts from
 * nativeDialogState, which has to be filled before a dialog opens. A blocking dialog uses the same
 * procedures with a null context, and its answer stays in that shared state.
 */
#include "host/dialogs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string.h>
#include <string>

#include "base/debug_output.h"
#include "base/error_context.h"
#include "base/tracking_allocator.h"
#include "base/utf8.h"
#include "host/debugger_link.h"
#include "io/container_builders.h"
#include "platform/message_pump.h"

DialogRequest* dialogQueue = nullptr;
NativeDialogState nativeDialogState;

namespace {

using platform::DialogItemKind;
using platform::DialogRect;
using platform::DialogTemplate;

const char* const kYesText = "The player answered yes\n";
const char* const kNoText = "The player answered no\n";
// The message dialog has no edit to read, so this stands as its stored answer;
// messageDialogCompleted leaves it out of the event map.
const char* const kMessageAnswer = "OK";
// Ids of the login dialog's two labels (no procedure reads them).
constexpr int32_t kLoginUserLabel = 1090;
constexpr int32_t kLoginPasswordLabel = 1091;

// Each template gives width, height, the items with their x, y, width and height, then the
// accepting and the refusing button. Items with a null text are filled when the dialog is
// initialised.
const DialogTemplate kInputTemplate{
    360,
    140,
    {{kInputPromptItem, DialogItemKind::Text, {12, 12, 336, 20}, nullptr},
     {kInputAnswerEdit, DialogItemKind::Edit, {12, 42, 336, 24}, nullptr},
     {kDialogOk, DialogItemKind::Button, {180, 100, 80, 26}, "OK"},
     {kDialogCancel, DialogItemKind::Button, {268, 100, 80, 26}, "Cancel"}},
    kDialogOk,
    kDialogCancel};

// The two buttons lie evenly about the middle of the 360 wide dialog: 92 to 172 and 188 to 268,
// each 8 from the centre at 180.
const DialogTemplate kQuestionTemplate{
    360,
    90,
    {{kQuestionTextItem, DialogItemKind::CentredText, {12, 12, 336, 20}, nullptr},
     {kYesButton, DialogItemKind::Button, {92, 50, 80, 26}, "Yes"},
     {kNoButton, DialogItemKind::Button, {188, 50, 80, 26}, "No"}},
    kYesButton,
    kNoButton};

// The message dialog closes only through OK: no refusing button.
const DialogTemplate kMessageTemplate{
    360,
    90,
    {{kMessageTextItem, DialogItemKind::Text, {12, 12, 336, 20}, nullptr},
     {kDialogOk, DialogItemKind::Button, {140, 50, 80, 26}, "OK"}},
    kDialogOk,
    0};

// The labels are fixed and short, so this layout is used as it stands and loginInitialise does no
// fitting.
const DialogTemplate kLoginTemplate{
    360,
    124,
    {{kLoginUserLabel, DialogItemKind::Text, {12, 16, 84, 20}, "User name"},
     {kLoginUserEdit, DialogItemKind::Edit, {100, 12, 248, 24}, nullptr},
     {kLoginPasswordLabel, DialogItemKind::Text, {12, 48, 84, 20}, "Password"},
     {kLoginPasswordEdit, DialogItemKind::PasswordEdit, {100, 44, 248, 24}, nullptr},
     {kDialogOk, DialogItemKind::Button, {180, 86, 80, 26}, "OK"},
     {kDialogCancel, DialogItemKind::Button, {268, 86, 80, 26}, "Cancel"}},
    kDialogOk,
    kDialogCancel};

// A dialog's procedure context: the id of its request plus 1, or 0 for a blocking dialog.
void* requestContext(int32_t requestId) { return reinterpret_cast<void*>(intptr_t(requestId) + 1); }
// Request id 0 still gives a non-null context (0 + 1 = 1), so null can stand for a blocking
// dialog. The mode is tested too: once closeRequestDialogs has set it to None, a command stores
// nothing.
bool isRequestDialog(void* context) { return context != nullptr && nativeDialogState.mode == DialogMode::Request; }
// Undoes requestContext: a context of 8 belongs to request 7.
int32_t contextRequestId(void* context) { return int32_t(reinterpret_cast<intptr_t>(context) - 1); }

// A request may wait behind others before it is shown, so it keeps its own copies of the caller's
// texts. Null stays null, which marks a text the kind doesn't use.
std::unique_ptr<char[]> ownedCopy(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

// Uses explicit_bzero because a plain memset just before the free could be optimised away. The
// blocks come from ownedCopy, so strlen covers the whole text.
void wipeOwned(std::unique_ptr<char[]>& text) {
    if (text) explicit_bzero(text.get(), std::strlen(text.get()));
    text.reset();
}

// A zero-ended block holding the text (the request's data block).
std::unique_ptr<uint8_t[]> blockOf(const platform::WipedText& text) {
    // The extra byte takes the terminator along; the store functions measure the block with strlen
    // and depend on it.
    std::unique_ptr<uint8_t[]> block(new uint8_t[text.size() + 1]);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    return block;
}

// The answer of a cancelled login or of a dialog that could not open: a real block of one zero
// byte, so it is measured and stored like any other answer.
std::unique_ptr<uint8_t[]> emptyBlock() {
    std::unique_ptr<uint8_t[]> block(new uint8_t[1]);
    block[0] = 0;
    return block;
}

// Looks in the list of all asynchronous operations, not in dialogQueue. The id may belong to
// another kind of operation, and the dynamic_cast then gives null just as for an unknown id.
DialogRequest* findRequest(int32_t requestId) {
    for (AsyncOperation* node = asyncOperations; node; node = node->next) {
        if (node->id == requestId) return dynamic_cast<DialogRequest*>(node);
    }
    return nullptr;
}

// A modal dialog blocks the main thread: meanwhile the keep-alive thread
// answers a connected debugger.
int32_t runModalKeepingDebugger(const platform::DialogTemplate& layout, const platform::DialogProcedure& procedure) {
    // The connection is sampled once so that start and stop stay paired even if the debugger
    // connects or drops while the dialog is open.
    const bool debugger = isDebuggerConnected();
    if (debugger) startDebuggerPollThread();
    const int32_t result = platform::runModalDialog(layout, procedure);
    if (debugger) stopDebuggerPollThread();
    return result;
}

void prepareWindow() {
    if (runtimeErrorHooks.prepareForModalDialog) runtimeErrorHooks.prepareForModalDialog();
}

// ---- dialog procedures ----

void fitInput(platform::Dialog* dialog) {
    // The items below the prompt; they have to move when the prompt's height changes, or a long
    // prompt would run over them.
    static const int32_t moved[] = {kDialogOk, kDialogCancel, kInputAnswerEdit};
    fitDialogToText(dialog, nativeDialogState.text, kInputPromptItem, true, moved, 3);
}

void fitQuestion(platform::Dialog* dialog) {
    static const int32_t moved[] = {kYesButton, kNoButton};
    fitDialogToText(dialog, nativeDialogState.text, kQuestionTextItem, true, moved, 2);
}

void fitMessage(platform::Dialog* dialog) {
    static const int32_t moved[] = {kDialogOk};
    fitDialogToText(dialog, nativeDialogState.text, kMessageTextItem, false, moved, 1);
}

void inputInitialise(platform::Dialog* dialog, void*) {
    platform::setDialogTitle(dialog, nativeDialogState.caption);
    platform::setDialogItemText(dialog, kInputAnswerEdit, nativeDialogState.entry.c_str());
    platform::setDialogItemText(dialog, kInputPromptItem, nativeDialogState.text);
    fitInput(dialog);
    platform::focusDialogItem(dialog, kInputAnswerEdit);
}

// Ends an input, question or message dialog with its answer (null: emptied);
// a request dialog also stores it into its request.
void answerDialog(platform::Dialog* dialog, void* context, int32_t number, const char* answer) {
    // The answer is copied before endDialog because it may point at text held by the open dialog.
    // The number has two uses: it becomes the result of a blocking dialog, where 1 means accepted,
    // and the status of a request.
    NativeDialogState& s = nativeDialogState;
    s.entry.assign(answer);
    if (isRequestDialog(context)) storeDialogResult(contextRequestId(context), number, blockOf(s.entry));
    platform::endDialog(dialog, number);
}

// Cancel gives number 0 with an empty text, so a script can tell it from OK with an empty answer,
// which gives number 1. Other ids are ignored.
void inputCommand(platform::Dialog* dialog, int32_t id, void* context) {
    if (id == kDialogOk)
        answerDialog(dialog, context, 1, platform::dialogItemText(dialog, kInputAnswerEdit));
    else if (id == kDialogCancel)
        answerDialog(dialog, context, 0, nullptr);
}

void questionInitialise(platform::Dialog* dialog, void*) {
    platform::setDialogTitle(dialog, nativeDialogState.caption);
    platform::setDialogItemText(dialog, kQuestionTextItem, nativeDialogState.text);
    fitQuestion(dialog);
}

void questionCommand(platform::Dialog* dialog, int32_t id, void* context) {
    if (id == kYesButton) {
        // The text "1" makes the event map of a Yes hold result "1" and value 1, while No leaves
        // an empty result and value 0.
        answerDialog(dialog, context, 1, "1");
        debugOutputStream.write(kYesText);
    } else if (id == kNoButton) {
        answerDialog(dialog, context, 0, nullptr);
        debugOutputStream.write(kNoText);
    }
}

void messageInitialise(platform::Dialog* dialog, void*) {
    platform::setDialogTitle(dialog, nativeDialogState.caption);
    platform::setDialogItemText(dialog, kMessageTextItem, nativeDialogState.text);
    // The entry may still hold the answer of an earlier dialog.
    nativeDialogState.entry.clear();
    fitMessage(dialog);
}

void messageCommand(platform::Dialog* dialog, int32_t id, void* context) {
    if (id == kDialogOk) answerDialog(dialog, context, 1, kMessageAnswer);
}

// Here entry holds the default user name and second the default password, as showOldestRequest put
// them there.
void loginInitialise(platform::Dialog* dialog, void*) {
    platform::setDialogItemText(dialog, kLoginUserEdit, nativeDialogState.entry.c_str());
    platform::setDialogItemText(dialog, kLoginPasswordEdit, nativeDialogState.second.c_str());
    // The default password now lives in the edit only.
    nativeDialogState.second.clear();
    platform::focusDialogItem(dialog, kLoginUserEdit);
}

void loginCommand(platform::Dialog* dialog, int32_t id, void* context) {
    NativeDialogState& s = nativeDialogState;
    if (id == kDialogOk) {
        s.entry.clear();
        s.second.clear();
        s.entry.assign(platform::dialogItemText(dialog, kLoginUserEdit));
        // The name's length is taken before the separator is added. User "ann" with password "pw"
        // gives "ann#pw" and length 3, so a '#' inside the name or password cannot shift the
        // split.
        int32_t userLength = int32_t(s.entry.size());
        s.entry.append('#');
        const char* password = platform::dialogItemText(dialog, kLoginPasswordEdit);
        s.entry.append(password, std::strlen(password));
        if (isRequestDialog(context))
            storeLoginResult(contextRequestId(context), userLength, blockOf(s.entry));
        else
            s.mode = DialogMode::LoginClosed;
        s.entry.clear();  // the joined answer held the password
        platform::endDialog(dialog, 1);
    } else if (id == kDialogCancel) {
        // A cancelled request login is stored with name length 0 and an empty block, which
        // loginDialogCompleted turns into an empty name, an empty password and status 0.
        s.entry.clear();
        s.second.clear();
        if (isRequestDialog(context))
            storeLoginResult(contextRequestId(context), 0, emptyBlock());
        else
            s.mode = DialogMode::LoginClosed;
        platform::endDialog(dialog, 0);
    }
}

// Pairs the two callbacks of a kind with the context that tells them where the answer goes: null
// for a blocking dialog, otherwise the value made by requestContext.
platform::DialogProcedure procedureFor(DialogKind kind, void* context) {
    platform::DialogProcedure p;
    switch (kind) {
        case DialogKind::InputString:
            p.initialise = inputInitialise;
            p.command = inputCommand;
            break;
        case DialogKind::Question:
            p.initialise = questionInitialise;
            p.command = questionCommand;
            break;
        case DialogKind::Message:
            p.initialise = messageInitialise;
            p.command = messageCommand;
            break;
        case DialogKind::Login:
            p.initialise = loginInitialise;
            p.command = loginCommand;
            break;
    }
    p.context = context;
    return p;
}

// ---- the queue ----

DialogRequest* oldestRequest() {
    // New requests are pushed at the head, so the oldest is the tail, reached by walking the list;
    // null when the queue is empty.
    DialogRequest* r = dialogQueue;
    while (r && r->nextDialog) r = r->nextDialog;
    return r;
}

// Opens the dialog of the oldest request. With nothing to show it on, the
// request is answered as cancelled, so that scripts still get their event.
void showOldestRequest() {
    DialogRequest* request = oldestRequest();
    if (!request) return;
    NativeDialogState& s = nativeDialogState;
    // These pointers are borrowed from the request, not copied, so the request must live for as
    // long as its dialog may read them.
    s.caption = request->text1.get();
    s.text = request->text2.get();
    s.requestId = request->id;
    s.mode = DialogMode::Request;
    const int32_t id = request->id;
    switch (request->kind) {
        case DialogKind::InputString:
            s.entry.assign(request->text3.get());
            break;
        case DialogKind::Question:
            platform::runMessagePumpStep();
            break;
        case DialogKind::Message:
            break;
        case DialogKind::Login:
            // In this mode isRequestDialog is false, so no command can store an answer while the
            // defaults are being copied. The caption and text are cleared because text1 and text2
            // hold the name and password here.
            s.mode = DialogMode::PreparingLogin;
            s.caption = nullptr;
            s.text = nullptr;
            s.entry.assign(request->text1.get());
            s.second.assign(request->text2.get());
            s.mode = DialogMode::Request;
            break;
    }
    // Kind and id are held in locals, so nothing after the dialog opens has to read the request
    // again.
    const DialogKind kind = request->kind;
    platform::DialogOpenResult opened = platform::openModelessDialog(dialogTemplate(kind), procedureFor(kind, requestContext(id)));
    // loginInitialise clears the default password after filling the edit; this clears it also when
    // no dialog could be opened.
    nativeDialogState.second.clear();
    if (opened != platform::DialogOpenResult::Unavailable) return;
    // Marks the request Done with status 0. Its completion callback then runs finishRequest as
    // usual, so one dialog that cannot open does not hold up those behind it.
    if (kind == DialogKind::Login)
        storeLoginResult(id, 0, emptyBlock());
    else
        storeDialogResult(id, 0, emptyBlock());
}

int32_t queueRequest(DialogKind kind, const char* a, const char* b, const char* c) {
    auto* request = new DialogRequest();
    // Indexed by the DialogKind value, so the order must follow the enum: input 0, question 1,
    // message 2, login 3.
    AsyncCompletion completions[] = {inputDialogCompleted, questionDialogCompleted, messageDialogCompleted,
                                     loginDialogCompleted};
    // A request that cannot be registered is deleted before it is linked, and the caller gets -1
    // in place of an id.
    if (!request->init(nullptr, 0, completions[int32_t(kind)], nullptr, nullptr, false)) {
        delete request;
        return -1;
    }
    request->kind = kind;
    request->text1 = ownedCopy(a);
    request->text2 = ownedCopy(b);
    request->text3 = ownedCopy(c);
    // Taken before the push. If the queue already had a request, its dialog comes first and
    // finishRequest opens this one later. Kind and texts are set before linking because
    // showOldestRequest reads them at once.
    const bool wasEmpty = dialogQueue == nullptr;
    request->nextDialog = dialogQueue;
    dialogQueue = request;
    const int32_t id = request->id;
    if (wasEmpty) showOldestRequest();
    return id;
}

// Unlinks the request from the queue; the next oldest is then shown.
void finishRequest(int32_t requestId) {
    // Walking the links instead of the nodes lets one assignment remove the head, a middle request
    // or the tail.
    for (DialogRequest** link = &dialogQueue; *link; link = &(*link)->nextDialog) {
        if ((*link)->id == requestId) {
            DialogRequest* found = *link;
            *link = found->nextDialog;
            found->nextDialog = nullptr;
            break;
        }
    }
    showOldestRequest();
}

// The answer read as a decimal number from its start: blanks skipped, then a
// sign, digits, a fraction and an exponent; 0 when there is no number.
double leadingDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* start = p;
    // std::from_chars accepts a leading minus but not a plus, so start moves past '+' and stays on
    // '-'.
    if (*p == '+') start = ++p;
    else if (*p == '-') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char* fraction = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        any = any || p != fraction;
    }
    // Needs a digit before or after the point: ".5" is a number, while "-", "." and "inf" give 0.
    if (!any) return 0;
    if (*p == 'e' || *p == 'E') {
        // The exponent counts only when digits follow it: "2e1" is 20, but "2e" and "2e+x" are
        // read as 2.
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    double value = 0;
    // Independent of the locale. A number out of range, such as "1e999", leaves value as it was,
    // so the result is 0.
    std::from_chars(start, p, value, std::chars_format::general);
    return value;
}

// The answer text of a finished request: the first received-count bytes of its block.
std::string answerText(AsyncOperation* operation) {
    if (!operation->data) return {};
    const char* text = reinterpret_cast<const char*>(operation->data.get());
    // The stored length includes the zero byte: "OK" has length 3 and strnlen cuts it to 2. A
    // negative length counts as 0, and the capacity bounds the read whatever the length says.
    size_t count = size_t(std::max(operation->dataLength.load(std::memory_order_acquire), 0));
    return std::string(text, strnlen(text, std::min(count, size_t(operation->dataCapacity))));
}

// Shared by input and question dialogs. The map carries the answer twice, as text in "result" and
// as a number in "value", so "12 apples" gives both that text and 12.
int32_t completeAnswer(AsyncOperation* operation, int32_t* mapId) {
    std::string text = answerText(operation);
    const double status = double(operation->resultNumber.load(std::memory_order_acquire));
    *mapId = createMapFromPairs(4, "id", double(operation->id), static_cast<const char*>(nullptr),  //
                                "result", 0.0, text.c_str(),                                         //
                                "value", leadingDecimal(text.c_str()), static_cast<const char*>(nullptr),
                                "status", status, static_cast<const char*>(nullptr));
    // Comes last because it may open the next dialog, which refills nativeDialogState; this
    // event's map is complete by then.
    finishRequest(operation->id);
    return int32_t(AsyncEventKind::Dialog);
}

}  // namespace

DialogRequest::~DialogRequest() {
    // Keeps dialogQueue from pointing at freed memory. After finishRequest the request is no
    // longer linked and the walk finds nothing.
    for (DialogRequest** link = &dialogQueue; *link; link = &(*link)->nextDialog) {
        if (*link == this) {
            *link = nextDialog;
            break;
        }
    }
    wipeOwned(text1);
    wipeOwned(text2);
    wipeOwned(text3);
    // Wipes by capacity, not by strlen: a login block has a zero byte after the user name, and
    // strlen would stop there and leave the password.
    if (data && dataCapacity > 0) explicit_bzero(data.get(), size_t(dataCapacity));
}

const platform::DialogTemplate& dialogTemplate(DialogKind kind) {
    switch (kind) {
        case DialogKind::InputString:
            return kInputTemplate;
        case DialogKind::Question:
            return kQuestionTemplate;
        case DialogKind::Message:
            return kMessageTemplate;
        case DialogKind::Login:
            // Login leaves the switch for the final return, so the function returns a layout on
            // each path.
            break;
    }
    return kLoginTemplate;
}

int32_t queueInputDialog(const char* caption, const char* prompt, const char* defaultText) {
    return queueRequest(DialogKind::InputString, caption, prompt, defaultText);
}
int32_t queueQuestionDialog(const char* caption, const char* text) {
    return queueRequest(DialogKind::Question, caption, text, nullptr);
}
int32_t queueMessageDialog(const char* caption, const char* text) {
    return queueRequest(DialogKind::Message, caption, text, nullptr);
}
int32_t queueLoginDialog(const char* defaultUser, const char* defaultPassword) {
    return queueRequest(DialogKind::Login, defaultUser, defaultPassword, nullptr);
}

// The request functions differ from the queue functions by calling prepareWindow, and must do so
// first, since queueing into an empty queue opens the dialog at once.
int32_t requestInputDialog(const char* caption, const char* prompt, const char* defaultText) {
    prepareWindow();
    return queueInputDialog(caption, prompt, defaultText);
}
int32_t requestQuestionDialog(const char* caption, const char* text) {
    prepareWindow();
    return queueQuestionDialog(caption, text);
}
int32_t requestMessageDialog(const char* caption, const char* text) {
    prepareWindow();
    return queueMessageDialog(caption, text);
}
int32_t requestLoginDialog(const char* defaultUser, const char* defaultPassword) {
    prepareWindow();
    return queueLoginDialog(defaultUser, defaultPassword);
}

bool getStringModal(const char* caption, const char* prompt, const char* defaultText, char** out) {
    prepareWindow();
    NativeDialogState& s = nativeDialogState;
    // The caller's texts can be borrowed because the caller waits here until the dialog has
    // closed.
    s.caption = caption;
    s.text = prompt;
    s.entry.assign(defaultText);
    // With a null context the answer stays in entry, even if a request dialog has left the mode at
    // Request.
    int32_t result = runModalKeepingDebugger(kInputTemplate, procedureFor(DialogKind::InputString, nullptr));
    if (result != 1) return false;
    char* copy = static_cast<char*>(allocateTracked(s.entry.size() + 1));
    if (!copy) return false;
    std::memcpy(copy, s.entry.c_str(), s.entry.size() + 1);
    // The old text is freed after the new copy exists, so a failed allocation leaves *out as it
    // was.
    if (*out) freeTracked(*out);
    *out = copy;
    return true;
}

// A result other than 1 counts as No.
bool askQuestionModal(const char* caption, const char* text) {
    prepareWindow();
    nativeDialogState.caption = caption;
    nativeDialogState.text = text;
    return runModalKeepingDebugger(kQuestionTemplate, procedureFor(DialogKind::Question, nullptr)) == 1;
}

// Copies the answer into the request's block and wipes the caller's copy.
static void moveAnswerText(DialogRequest* request, std::unique_ptr<uint8_t[]> text, size_t length) {
    // Without a text, or when no memory can be had, the request ends up with no block, and the
    // callers then set its capacity to 0.
    if (!text || !request->data.allocate(length)) {
        request->data.reset();
        if (text) explicit_bzero(text.get(), length);
        return;
    }
    std::memcpy(request->data.get(), text.get(), length);
    explicit_bzero(text.get(), length);
}

void storeDialogResult(int32_t requestId, int32_t number, std::unique_ptr<uint8_t[]> text) {
    DialogRequest* request = findRequest(requestId);
    // Counts the terminator, so "yes" gives 4. It must be measured before the text is moved away.
    const size_t length = text ? std::strlen(reinterpret_cast<const char*>(text.get())) + 1 : 0;
    if (!request) {
        if (text) explicit_bzero(text.get(), length);
        return;
    }
    request->resultNumber.store(number, std::memory_order_relaxed);
    // Wipes the previous answer while its size is still known; dataCapacity is overwritten below.
    if (request->data && request->dataCapacity > 0) explicit_bzero(request->data.get(), size_t(request->dataCapacity));
    moveAnswerText(request, std::move(text), length);
    request->dataCapacity = request->data ? int32_t(length) : 0;
    request->dataLength.store(int32_t(length), std::memory_order_relaxed);
    // Done is set last, so the request isn't marked finished before its number, length and text
    // are in place.
    request->storeStatus(AsyncStatus::Done);
}

void storeLoginResult(int32_t requestId, int32_t userLength, std::unique_ptr<uint8_t[]> text) {
    DialogRequest* request = findRequest(requestId);
    const size_t length = text ? std::strlen(reinterpret_cast<const char*>(text.get())) + 1 : 0;
    if (!request) {
        if (text) explicit_bzero(text.get(), length);
        return;
    }
    // An impossible name length is treated as an empty name, which keeps the write below inside
    // the block. With no text, length is 0 and each userLength becomes 0, so the null pointer is
    // not touched.
    if (userLength < 0 || size_t(userLength) >= length) userLength = 0;
    int32_t number = userLength;
    if (userLength != 0) {
        // For "ann#pw" with name length 3 the block becomes "ann", zero, "pw", and number is 4,
        // the offset of the password. The total length of 7 was taken before this zero, so copy
        // and wipe still cover the password.
        text[size_t(userLength)] = 0;  // user name, zero byte, password
        number = userLength + 1;
    }
    if (request->data && request->dataCapacity > 0) explicit_bzero(request->data.get(), size_t(request->dataCapacity));
    moveAnswerText(request, std::move(text), length);
    request->dataCapacity = request->data ? int32_t(length) : 0;
    // Unlike in storeDialogResult, this is the length of the name alone; the size of the whole
    // block is in dataCapacity.
    request->dataLength.store(userLength, std::memory_order_relaxed);
    request->resultNumber.store(number, std::memory_order_relaxed);
    request->storeStatus(AsyncStatus::Done);
}

int32_t inputDialogCompleted(AsyncOperation* operation, void*, int32_t* mapId) { return completeAnswer(operation, mapId); }

int32_t questionDialogCompleted(AsyncOperation* operation, void*, int32_t* mapId) {
    return completeAnswer(operation, mapId);
}

// There is nothing to answer in a message, so its event has just the id and the status.
int32_t messageDialogCompleted(AsyncOperation* operation, void*, int32_t* mapId) {
    *mapId = createMapFromPairs(2, "id", double(operation->id), static_cast<const char*>(nullptr),  //
                                "status", double(operation->resultNumber.load(std::memory_order_acquire)),
                                static_cast<const char*>(nullptr));
    finishRequest(operation->id);
    return int32_t(AsyncEventKind::Dialog);
}

int32_t loginDialogCompleted(AsyncOperation* operation, void*, int32_t* mapId) {
    const char* block = operation->data ? reinterpret_cast<const char*>(operation->data.get()) : "";
    // A missing block reads as an empty text of capacity 1, so the password test below fails even
    // for name length 0 (0 + 1 is not less than 1).
    const size_t capacity = operation->data ? size_t(operation->dataCapacity) : 1;
    const size_t userLength = size_t(std::max(operation->dataLength.load(std::memory_order_acquire), 0));
    // The name ends with a zero byte when it is not empty; the password starts
    // one byte later, and is empty when the block ends first (a cancelled login).
    const char* user = userLength > 0 ? block : "";
    const char* password = userLength + 1 < capacity ? block + userLength + 1 : "";
    *mapId = createMapFromPairs(4, "id", double(operation->id), static_cast<const char*>(nullptr),  //
                                "username", 0.0, user,                                                //
                                "password", 0.0, password,                                            //
                                "status", double(operation->resultNumber.load(std::memory_order_acquire)),
                                static_cast<const char*>(nullptr));
    finishRequest(operation->id);
    return int32_t(AsyncEventKind::Dialog);
}

void fitDialogToText(platform::Dialog* dialog, const char* text, int32_t textItem, bool, const int32_t* buttonIds,
                     int32_t buttonCount) {
    DialogRect window = platform::dialogWindowRect(dialog);
    DialogRect item;
    if (!platform::dialogItemRect(dialog, textItem, &item)) return;
    int32_t sampleWidth = 0;
    int32_t lineHeight = 0;
    // Gives a line height to fall back on if measuring a piece fails. If text cannot be measured
    // at all, the dialog keeps its template layout.
    if (!platform::measureDialogText("Ag", &sampleWidth, &lineHeight)) return;
    const int32_t wrapWidth = item.width;

    // Each piece ends just after a carriage return or at the end of the text.
    int32_t lines = 0;
    const char* cursor = text ? text : "";
    std::string piece;
    while (*cursor) {
        const char* start = cursor;
        // Steps by whole UTF-8 characters, so a piece is not cut inside one.
        uint32_t code = utf8DecodeNext(&cursor);
        piece.append(start, size_t(cursor - start));
        if (code == '\r' || *cursor == '\0') {
            int32_t width = 0;
            platform::measureDialogText(piece.c_str(), &width, &lineHeight);
            // Estimates the wrapped lines from the width: 700 wide in a 336 wide item gives 700 /
            // 336 + 1 = 3. An empty line still counts as 1.
            lines += wrapWidth > 0 ? width / wrapWidth + 1 : 1;
            piece.clear();
        }
    }

    const int32_t textHeight = lines * lineHeight;
    // Three lines of 16 in an item 20 high give a growth of 28, so a 140 high dialog becomes 168
    // and a button at 100 moves to 128. One such line gives -4, and the dialog shrinks.
    const int32_t growth = textHeight - item.height;
    platform::setDialogWindowSize(dialog, window.width, window.height + growth);
    platform::setDialogItemRect(dialog, textItem, {item.x, item.y, item.width, textHeight});
    for (int32_t k = 0; k < buttonCount; ++k) {
        DialogRect button;
        if (!platform::dialogItemRect(dialog, buttonIds[k], &button)) continue;
        button.y += growth;
        platform::setDialogItemRect(dialog, buttonIds[k], button);
    }
}

void closeRequestDialogs() {
    platform::closeAllDialogs();
    // Requests are unlinked, not deleted. Clearing each link and then the head means a destructor
    // that runs later finds no queue to repair.
    for (DialogRequest* r = dialogQueue; r;) {
        DialogRequest* following = r->nextDialog;
        r->nextDialog = nullptr;
        r = following;
    }
    dialogQueue = nullptr;
    nativeDialogState.entry.release();
    nativeDialogState.second.release();
    nativeDialogState.mode = DialogMode::None;
}
