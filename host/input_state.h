#pragma once
// Keyboard and mouse input, held twice: the message side that the window
// procedure writes as events arrive, and the frame side that scripts and event
// dispatch read. Once per game step the message side is latched into the frame
// side (or a recorded frame is played back), gamepads are polled and the
// on-screen virtual keys are applied; the frame can be written to an input
// recording. Also the key map, the keyboard text and the virtual-key table.
// Main thread only.
#include <cstdint>
#include <cstdio>
#include <string>

class Buffer;
class IniFile;

constexpr int32_t kKeyCodeCount = 256;
constexpr int32_t kPointerDeviceCount = 10;
constexpr int32_t kMouseButtonCount = 3;            // 1 left, 2 right, 3 middle
constexpr int32_t kKeyboardTextCapacity = 1024;     // units, plus the terminator
constexpr int32_t kKeyboardTextRestartLength = 1023;  // a text this long restarts empty
constexpr int32_t kTouchRecordCount = 128;
constexpr int32_t kVirtualKeySlotCount = 128;
constexpr int32_t kVirtualKeySaveVersion = 851;
constexpr uint32_t kInputRecordFrameSize = 3034;  // bytes per step in a recording

// Modifier bits passed with key messages.
enum InputModifierBit : uint32_t { kModifierShift = 1, kModifierAlt = 2, kModifierControl = 4 };

struct InputFrameSide {
    int32_t lastCharacter = 0;  // a 16-bit unit from typing; a whole code point when a script set it
    uint16_t keyboardText[kKeyboardTextCapacity + 1] = {};  // UTF-16, NUL-terminated
    int32_t lastKey = 0;
    int32_t currentKey = 0;
    uint8_t keyDown[kKeyCodeCount] = {};
    uint8_t keyReleased[kKeyCodeCount] = {};
    uint8_t keyPressed[kKeyCodeCount] = {};
    int32_t lastButton[kPointerDeviceCount] = {};
    int32_t currentButton[kPointerDeviceCount] = {};
    uint8_t buttonDown[kPointerDeviceCount][kMouseButtonCount] = {};
    uint8_t buttonReleased[kPointerDeviceCount][kMouseButtonCount] = {};
    uint8_t buttonPressed[kPointerDeviceCount][kMouseButtonCount] = {};
    uint8_t wheelUp[kPointerDeviceCount] = {};
    uint8_t wheelDown[kPointerDeviceCount] = {};
    int32_t cursorX = 0, cursorY = 0;  // screen pixels, read at every latch
    int32_t mouseX = 0, mouseY = 0;    // client pixels from the last latch
    int32_t windowMouseX[kPointerDeviceCount] = {};  // not recorded
    int32_t windowMouseY[kPointerDeviceCount] = {};
};

struct InputMessageSide {
    uint8_t keyDown[kKeyCodeCount] = {};
    uint8_t keyPressed[kKeyCodeCount] = {};
    uint8_t keyReleased[kKeyCodeCount] = {};
    int32_t lastKey = 0;
    int32_t currentKey = 0;
    int32_t previousKey = 0;  // the key that was current before the current one
    int32_t lastCharacter = 0;
    uint16_t keyboardText[kKeyboardTextCapacity + 1] = {};
    int32_t textLength = 0;
    // Pointer device 0 only.
    int32_t lastButton = 0;
    int32_t currentButton = 0;
    uint8_t buttonDown[kMouseButtonCount] = {};
    uint8_t buttonPressed[kMouseButtonCount] = {};
    uint8_t buttonReleased[kMouseButtonCount] = {};
    uint8_t wheelUp = 0;
    uint8_t wheelDown = 0;
    int32_t rawMouseX = 0, rawMouseY = 0;  // the last mouse-move position, client pixels
};

// A touch: bit 31 of state marks a new touch; x, y in window pixels.
struct TouchRecord {
    uint32_t state = 0;
    int32_t x = 0, y = 0;
};

struct InputState {
    InputFrameSide frame;
    InputMessageSide message;
    // Set by code that edited the frame side wholesale: the next latch copies
    // the frame side back to the message side first.
    bool frameSideEdited = false;
    // Mouse events are dispatched only while this is on.
    uint8_t mouseEventsEnabled = 1;
    uint32_t stepCount = 0;
    uint8_t keyMap[kKeyCodeCount] = {};
    TouchRecord touches[kTouchRecordCount];
    uint32_t previousTouchMask = 0;
};
extern InputState inputState;

// An on-screen key: a rectangle that raises a key (or device 0's mouse button) while touched.
enum VirtualKeyFlag : uint16_t { kVirtualKeyActive = 1, kVirtualKeyVisible = 2 };
struct VirtualKey {
    uint16_t flags = 0;  // 0: free
    uint16_t slotIndex = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width = 0, height = 0;
    int32_t value1 = 0, value2 = 0;  // kept with the key from the options file
    int32_t keyCode = 0;             // 0..255, 0 for none
    int32_t mouseButton = 0;         // 1..3, used when no key code is set
};

// The slot table (null when not allocated) and the count of slots in use by the
// table's walks (128 unless a saved game stored fewer).
extern VirtualKey* virtualKeys;
extern int32_t virtualKeySlotCount;
// The text the options file's virtual-key section carries, kept as read.
extern std::string virtualKeyConfigText;

// Options-file names of the virtual-key configuration: the count and the text in
// the first section, then one section per key named with the prefix and its index.
constexpr const char* kVirtualKeySection = "VirtualKeys";
constexpr const char* kVirtualKeyCountKey = "Count";
constexpr const char* kVirtualKeyTextKey = "Text";
constexpr const char* kVirtualKeySectionPrefix = "VirtualKey";
constexpr const char* kVirtualKeyLeftKey = "Left";
constexpr const char* kVirtualKeyTopKey = "Top";
constexpr const char* kVirtualKeyWidthKey = "Width";
constexpr const char* kVirtualKeyHeightKey = "Height";
constexpr const char* kVirtualKeyValue1Key = "Value1";
constexpr const char* kVirtualKeyValue2Key = "Value2";
constexpr const char* kVirtualKeyKeyKey = "Key";
constexpr const char* kVirtualKeyButtonKey = "Button";

// What input reads of the graphics device. A null hook reads as the identity matrix.
struct InputHooks {
    // The render device's current world matrix, row-major 4 x 4 (m[row * 4 + column]).
    void (*readWorldMatrix)(float out[16]) = nullptr;
};
extern InputHooks inputHooks;

// ---- message side: the window procedure's calls ----
void onKeyDown(int32_t virtualKey, uint32_t modifiers, bool repeat);
void onKeyUp(int32_t virtualKey, uint32_t modifiers);
void onCharacter(uint16_t unit);
void onMouseButtonDown(int32_t button, int32_t x, int32_t y);
void onMouseButtonUp(int32_t button, int32_t x, int32_t y);
void onMouseMove(int32_t x, int32_t y);
void onMouseWheelUp(uint32_t flags, int32_t x, int32_t y, bool* handled);
void onMouseWheelDown(uint32_t flags, int32_t x, int32_t y, bool* handled);

// ---- per step ----
void updateInputForStep();
void latchInputState();
void refreshInput();
void applyVirtualKeys();

// ---- start and end ----
void initInput();
void shutdownInput();

// ---- clearing ----
void clearInputState();  // also the runtime error path's hook
void clearKeyboardState();
void clearKeyboardText();
void clearKey(int32_t code);
void clearMouseButton(int32_t button, int32_t device);
void clearPointerDevice(int32_t device);

// ---- frame-side accessors ----
int32_t lastCharacter();
void setLastCharacter(int32_t value);
const char* keyboardTextUtf8();  // valid until the next call
void setKeyboardText(const char* utf8);
int32_t lastKeyCode();
void setLastKeyCode(int32_t code);
int32_t currentKeyCode();
void setCurrentKeyCode(int32_t code);
// Fills the event passes' input queries (the game loop's hooks) with these.
void installInputQueryHooks();

bool isKeyDown(int32_t code);
bool isKeyPressed(int32_t code);
bool isKeyReleased(int32_t code);
int32_t lastMouseButton(int32_t device);
int32_t currentMouseButton(int32_t device);
void setLastMouseButton(int32_t button, int32_t device);
void setCurrentMouseButton(int32_t button, int32_t device);
bool isMouseButtonDown(int32_t button, int32_t device);
bool isMouseButtonPressed(int32_t button, int32_t device);
bool isMouseButtonReleased(int32_t button, int32_t device);
bool isMouseWheelUp(int32_t device);
bool isMouseWheelDown(int32_t device);

// ---- key map ----
int32_t mapKeyCode(int32_t code);
void setKeyMapping(int32_t code, int32_t value);
void resetKeyMap();

// ---- virtual keys ----
int32_t parseKeyName(const char* text);
int32_t parseMouseButtonName(const char* text);
int32_t findFreeVirtualKey();  // -1 when none
void freeVirtualKey(int32_t index);
void clearVirtualKeys();
void readVirtualKeyConfig(const IniFile* file);
void saveVirtualKeys(Buffer& stream);
// False, with the table unchanged, when the stream does not hold a whole table
// of this version with at most 128 slots.
bool loadVirtualKeys(Buffer& stream);

// ---- recording and playback ----
enum class InputRecordMode { live, recording, playback };
extern InputRecordMode inputRecordMode;
void recordInputFrame();
void playBackInputFrame();
// The 3,034-byte form of a frame side, and back. Reading takes a whole record:
// false (frame untouched) for fewer bytes; the keyboard text is re-terminated.
void encodeInputRecordFrame(const InputFrameSide& frame, uint8_t out[kInputRecordFrameSize]);
bool decodeInputRecordFrame(const uint8_t* bytes, size_t size, InputFrameSide& frame);
// Opens the record or playback file named on the command line (playback wins);
// a file that cannot be opened leaves input live. Closes an open one first.
void openInputRecordFile();
void closeInputRecordFile();
