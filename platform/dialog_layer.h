#pragma once
// The runtime's own dialogs: a small window of text items, edit fields, a list
// and buttons, drawn by SDL's software renderer in a window of its own with
// text through FreeType. A dialog procedure (initialisation and button
// commands, as the host's dialogs are written) fills and reads the items.
//
// Backends: Automatic draws where there is a display and otherwise shows
// nothing (the dialog answers as cancelled); Drawn draws on any video driver,
// the offscreen one too (tests drive it with pushed SDL events); Scripted shows
// nothing and answers with queued answers, recording every showing.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct DialogRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

enum class DialogItemKind : uint8_t {
    Text,          // wrapped text, left-aligned
    CentredText,   // wrapped text, each line centred
    Edit,          // one-line edit field
    PasswordEdit,  // an edit field shown masked; its text is never recorded
    Button,
    List,          // a list of entries, one selectable
};

struct DialogItemTemplate {
    int32_t id;
    DialogItemKind kind;
    DialogRect rect;    // in the dialog's client area
    const char* label;  // a button's label, a text item's first text; may be null
};

struct DialogTemplate {
    int32_t width;   // client size
    int32_t height;
    std::vector<DialogItemTemplate> items;
    int32_t acceptId;  // the button Return presses (0: none)
    int32_t refuseId;  // the button Escape and the close box press (0: both ignored)
};

class Dialog;

// The dialog's own handling: once when it is created, and for each command
// (a button pressed, or a list entry chosen with a double click).
//
// A dialog with a key handler takes the keyboard itself: its edit fields and
// buttons no longer see keys. It receives each typed character as its code
// point and Backspace (8), Tab (9), Enter (13) and Escape (27) as those codes;
// keys pressed with Control held go nowhere. Closing its window sends Escape
// when it has no refusing button.
struct DialogProcedure {
    void (*initialise)(Dialog* dialog, void* context) = nullptr;
    void (*command)(Dialog* dialog, int32_t id, void* context) = nullptr;
    void* context = nullptr;
    void (*key)(Dialog* dialog, int32_t code, void* context) = nullptr;
};

// A list entry chosen by a double click sends the list's id with this bit set.
constexpr int32_t kDialogListActivated = 0x10000;
// Edit fields hold at most this many UTF-16 units; typing beyond is refused.
constexpr int32_t kDialogEditUnits = 4096;

// Item access (items named by id; an unknown id changes nothing and reads as empty).
void setDialogTitle(Dialog* dialog, const char* title);
void setDialogItemText(Dialog* dialog, int32_t id, const char* text);
// The item's text, owned by the dialog (wiped when replaced or destroyed).
const char* dialogItemText(Dialog* dialog, int32_t id);
bool dialogHasItem(Dialog* dialog, int32_t id);
void focusDialogItem(Dialog* dialog, int32_t id);
void setDialogListEntries(Dialog* dialog, int32_t id, const std::vector<std::string>& entries);
int32_t dialogListSelection(Dialog* dialog, int32_t id);  // -1: none
std::vector<std::string> dialogListEntries(Dialog* dialog, int32_t id);
// Ends the dialog with that code once the procedure returns.
void endDialog(Dialog* dialog, int32_t code);

// Geometry: the window's rectangle (position on screen and outer size), an
// item's rectangle in the client area. Sizes take effect at once.
DialogRect dialogWindowRect(Dialog* dialog);
void setDialogWindowSize(Dialog* dialog, int32_t width, int32_t height);
bool dialogItemRect(Dialog* dialog, int32_t id, DialogRect* out);
void setDialogItemRect(Dialog* dialog, int32_t id, const DialogRect& rect);
// Measures one line of text in the dialog font (carriage returns and line
// feeds take no room): its width and the line height. False when no font can
// be had.
bool measureDialogText(const char* text, int32_t* width, int32_t* lineHeight);

// Runs a dialog until its procedure ends it; the end code, or -1 when nothing
// could be shown (no display, or no scripted answer left).
int32_t runModalDialog(const DialogTemplate& layout, const DialogProcedure& procedure);

enum class DialogOpenResult { Shown, Answered, Unavailable };
// Creates and shows a dialog that runs beside the game: its events arrive
// through the message pump, and it is destroyed once its procedure ends it.
// The scripted backend answers it at once (Answered, nothing left open);
// Unavailable when nothing can be shown.
DialogOpenResult openModelessDialog(const DialogTemplate& layout, const DialogProcedure& procedure);
// Modeless dialogs open now (newest last), and closing them all (shutdown).
std::vector<Dialog*> openDialogs();
void closeAllDialogs();

enum class DialogBackend { Automatic, Drawn, Scripted };
void setDialogBackend(DialogBackend backend);
DialogBackend dialogBackend();

// Scripted backend: each showing takes the oldest answer; its key codes go to
// the dialog's key handler (until the dialog ends), texts are typed into the
// named edits (their ids with the texts), then the button is pressed (0: none).
struct ScriptedDialogAnswer {
    int32_t button = 0;
    std::vector<std::pair<int32_t, std::string>> edits;
    std::vector<int32_t> keys;
};
void queueScriptedDialogAnswer(ScriptedDialogAnswer answer);
void clearScriptedDialogAnswers();  // also forgets the showings

// What a showing displayed: the title and every item's text after
// initialisation; password edits are recorded empty.
struct DialogShowing {
    std::string title;
    std::vector<std::pair<int32_t, std::string>> items;
    std::string itemText(int32_t id) const;
};
std::vector<DialogShowing> takeDialogShowings();

// Drawn dialogs, for tests: the SDL window id, a hook called once a dialog is
// on screen (modal ones too, before their loop starts), and the drawn pixels
// of a client rectangle as 0xAARRGGBB.
uint32_t dialogWindowId(Dialog* dialog);
extern void (*dialogShownHook)(Dialog* dialog);
bool readDialogPixels(Dialog* dialog, const DialogRect& rect, std::vector<uint32_t>& pixels);

}  // namespace platform
