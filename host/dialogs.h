#pragma once
// The runtime's own dialogs for scripts: text input, yes/no question, message
// and login. A queued request returns its id at once and later hands its
// answer to scripts as a dialog event (asynchronous kind 63); a blocking
// dialog returns the answer to its caller. One request dialog is on screen at
// a time; the others wait in dialogQueue, oldest shown first.
#include <cstdint>

#include "io/async_operations.h"
#include "platform/dialog_layer.h"
#include "platform/wiped_text.h"

enum class DialogKind : int32_t { InputString = 0, Question = 1, Message = 2, Login = 3 };

// What the dialog procedures do with an answer.
enum class DialogMode : int32_t {
    None = 0,
    PreparingLogin = 1,  // a login dialog's defaults are being copied
    LoginClosed = 2,     // a login dialog closed outside a request
    Request = 3,         // a request dialog is open: answers go into its request
};

class DialogRequest : public AsyncOperation {
public:
    // Unlinks the request from dialogQueue and wipes its texts and data block
    // (a login's answer holds the password) before they are freed.
    ~DialogRequest() override;

    DialogRequest* nextDialog = nullptr;
    std::unique_ptr<char[]> text1;  // caption; login: default user name
    std::unique_ptr<char[]> text2;  // prompt or text; login: default password
    std::unique_ptr<char[]> text3;  // input: default answer
    DialogKind kind = DialogKind::Message;
};

// Pending requests, newest first; the oldest (the tail) is the one on screen.
extern DialogRequest* dialogQueue;

// Shared by the four dialog procedures. The answer buffers hold an answer whole
// and are wiped once it is used.
struct NativeDialogState {
    const char* caption = nullptr;
    const char* text = nullptr;
    platform::WipedText entry;   // in: default answer or user name; out: the answer
    platform::WipedText second;  // the login's default password
    DialogMode mode = DialogMode::None;
    int32_t requestId = -1;
};
extern NativeDialogState nativeDialogState;

// Control ids of the dialogs' items.
enum DialogControl : int32_t {
    kDialogOk = 1,
    kDialogCancel = 2,
    kInputPromptItem = 1055,
    kInputAnswerEdit = 1061,
    kLoginPasswordEdit = 1062,
    kYesButton = 1066,
    kNoButton = 1067,
    kQuestionTextItem = 1068,
    kLoginUserEdit = 1070,
    kMessageTextItem = 1084,
};

// Queued dialogs: each prepares the window for a dialog, then queues; the request id.
int32_t requestInputDialog(const char* caption, const char* prompt, const char* defaultText);
int32_t requestQuestionDialog(const char* caption, const char* text);
int32_t requestMessageDialog(const char* caption, const char* text);
int32_t requestLoginDialog(const char* defaultUser, const char* defaultPassword);
int32_t queueInputDialog(const char* caption, const char* prompt, const char* defaultText);
int32_t queueQuestionDialog(const char* caption, const char* text);
int32_t queueMessageDialog(const char* caption, const char* text);
int32_t queueLoginDialog(const char* defaultUser, const char* defaultPassword);

// Blocking input dialog: after OK, true with *out (a tracked text) replaced by
// a copy of the answer; after Cancel, or with nothing to show, false and *out unchanged.
bool getStringModal(const char* caption, const char* prompt, const char* defaultText, char** out);
// Blocking yes/no dialog: true after Yes.
bool askQuestionModal(const char* caption, const char* text);

// Completes the request with that id (status Done, the number, the zero-ended
// text taken over as its data block); no such request: the text is wiped and dropped.
void storeDialogResult(int32_t requestId, int32_t number, std::unique_ptr<uint8_t[]> text);
// The login form: text is user name, '#', password; userLength the name's bytes.
void storeLoginResult(int32_t requestId, int32_t userLength, std::unique_ptr<uint8_t[]> text);

// Completion callbacks of the four kinds: the event map, then the next request shown.
int32_t inputDialogCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
int32_t questionDialogCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
int32_t messageDialogCompleted(AsyncOperation* operation, void* context, int32_t* mapId);
int32_t loginDialogCompleted(AsyncOperation* operation, void* context, int32_t* mapId);

// Grows or shrinks a dialog to its text: the text item becomes as high as its
// lines, the dialog changes by as much and the listed items move down by it.
void fitDialogToText(platform::Dialog* dialog, const char* text, int32_t textItem, bool centred, const int32_t* buttonIds,
                     int32_t buttonCount);

// The dialog layouts, for tests that click on their buttons.
const platform::DialogTemplate& dialogTemplate(DialogKind kind);

// Shutdown: closes open request dialogs and forgets the queue.
void closeRequestDialogs();
