#pragma once
// The input_dialog built-in family: key and mouse tests over the frame side of
// the input state, the key map, synthesised keys and Num Lock, the waits for a
// key or a click, the legacy joystick, the script dialogs and the open and save
// file choosers, the high-score rows and a group of stored settings that
// nothing reads. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

// The caption of every dialog of the family: the game's display name, copied
// by the registrar before its first registration.
extern std::string DialogCaption;

// Values that built-ins store and that nothing else in the runtime reads.
struct LegacyDisplaySettingsRecord {
    std::optional<std::string> settingText;
    bool flagA = false, flagB = false, flagC = false, flagD = false, flagE = false;
    bool flagF = false, flagG = false, flagH = false, flagI = false, flagJ = false;
    int32_t pairFirst = 0, pairSecond = 0;
    int32_t settingNumber = 0;
    double settingReal = 0;
};
extern LegacyDisplaySettingsRecord LegacyDisplaySettings;

// Registers the family's rows in their fixed order. The legacy joystick rows
// are left out for games whose pre-scan set layer mode.
void registerInputDialogBuiltins();

// The key test over one of the frame side's flag tables: 0 "no key", 1 "any
// key", 2 to 255 that key; any other code gives false.
enum class KeyFlag { Held, Pressed, Released };
bool keyTest(KeyFlag flag, int32_t code);
// The mouse-button test of a pointer device: 0 "no button", -1 "any button",
// 1 to 3 that button; any other code gives false.
bool mouseButtonTest(KeyFlag flag, int32_t button, int32_t device);

// The Num Lock state test: toggled on and the key not held down.
bool numLockStateHolds();

// The default extension a save chooser takes from a filter text: the text
// after the first '.' that follows the first '|', up to the next separator;
// empty when there is none or it holds a wildcard.
std::string defaultExtensionOf(const std::string& filter);

// The file choosers of the family (filter, default name, initial directory and
// title, the last two may be null). A chosen path is added to the read
// allow-list (open) or the write allow-list (save); cancel gives nullopt and
// adds nothing. The current directory is the same afterwards.
std::optional<std::string> openFileDialog(const char* filter, const char* defaultName, const char* directory,
                                          const char* title);
std::optional<std::string> saveFileDialog(const char* filter, const char* defaultName, const char* directory,
                                          const char* title);

// Whether a player can give input that ends the waits for a key or a click
// (a real display). Tests replace it.
extern bool (*inputWaitHasDisplay)();
