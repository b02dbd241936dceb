/*
 * Keeps the keyboard, mouse and text state twice: the event handlers fill a message side as events
 * arrive, and the game's queries read a frame side. Once per step updateInputForStep empties the
 * frame's press, release and wheel flags, then either plays back a recorded frame or latches the
 * message side across and lets gamepads and virtual keys follow. A setter or clear that has to
 * survive the next latch writes both sides. initInput must run before the first event, because it
 * fills the key map that the key handlers look codes up in.
 */
#include "host/input_state.h"

#include <cstring>

#include "base/error_context.h"
#include "base/utf8.h"
#include "host/gamepads.h"
#include "platform/input_devices.h"
#include "world/loop/loop_hooks.h"

// Shared by the handlers, the latch and the accessors without a lock, so they have to run on one
// thread.
InputState inputState;
InputHooks inputHooks;

namespace {

bool validKey(int32_t code) { return code >= 0 && code < kKeyCodeCount; }
// Buttons count from 1 but their tables from 0, so button 3 is at index 2.
bool validButton(int32_t button) { return button >= 1 && button <= kMouseButtonCount; }
bool validDevice(int32_t device) { return device >= 0 && device < kPointerDeviceCount; }

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Stops at the capacity even if no terminator is found.
int32_t textLength(const uint16_t* text) {
    int32_t n = 0;
    while (n < kKeyboardTextCapacity && text[n]) ++n;
    return n;
}

// Copies the terminator's slot too, so both arrays need capacity + 1 units.
void copyText(uint16_t* to, const uint16_t* from) {
    std::memcpy(to, from, sizeof(uint16_t) * (kKeyboardTextCapacity + 1));
}

void clearKeysOf(InputFrameSide& f) {
    std::memset(f.keyDown, 0, sizeof f.keyDown);
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    f.lastKey = f.currentKey = 0;
}

// Forgets previousKey as well, or a later key-up could bring a cleared key back as the current
// one.
void clearKeysOf(InputMessageSide& m) {
    std::memset(m.keyDown, 0, sizeof m.keyDown);
    std::memset(m.keyPressed, 0, sizeof m.keyPressed);
    std::memset(m.keyReleased, 0, sizeof m.keyReleased);
    m.lastKey = m.currentKey = m.previousKey = 0;
}

// Frame side back to the message side, for a frame side edited since the last latch.
void copyFrameToMessage() {
    // Replaces the message side's keys, text and buttons whole. Only device 0 is copied, since the
    // message side holds a single pointer.
    InputFrameSide& f = inputState.frame;
    InputMessageSide& m = inputState.message;
    copyText(m.keyboardText, f.keyboardText);
    // The frame side stores no length, and onCharacter needs one that matches the text to append
    // in the right place.
    m.textLength = textLength(m.keyboardText);
    m.lastCharacter = f.lastCharacter;
    m.lastKey = f.lastKey;
    m.currentKey = f.currentKey;
    std::memcpy(m.keyDown, f.keyDown, sizeof m.keyDown);
    std::memcpy(m.keyReleased, f.keyReleased, sizeof m.keyReleased);
    std::memcpy(m.keyPressed, f.keyPressed, sizeof m.keyPressed);
    m.lastButton = f.lastButton[0];
    m.currentButton = f.currentButton[0];
    std::memcpy(m.buttonDown, f.buttonDown[0], sizeof m.buttonDown);
    std::memcpy(m.buttonReleased, f.buttonReleased[0], sizeof m.buttonReleased);
    std::memcpy(m.buttonPressed, f.buttonPressed[0], sizeof m.buttonPressed);
    m.wheelUp = f.wheelUp[0];
    m.wheelDown = f.wheelDown[0];
}

}  // namespace

// ---- message side ----

void onKeyDown(int32_t virtualKey, uint32_t, bool repeat) {
    // The map is applied before the range check. With 65 mapped to 37, pressing 65 sets only the
    // flags of 37; a code outside the table comes back unchanged and is dropped below.
    int32_t code = mapKeyCode(virtualKey);
    if (!validKey(code)) return;
    InputMessageSide& m = inputState.message;
    // Auto-repeat of the current key must not overwrite the key held before it.
    if (m.currentKey != code) m.previousKey = m.currentKey;
    m.lastKey = m.currentKey = code;
    // A press counts only on the change from up to down. A repeat for a key whose state was
    // cleared while held marks it down again without a new press.
    if (!m.keyDown[code] && !repeat) m.keyPressed[code] = 1;
    m.keyDown[code] = 1;
}

void onKeyUp(int32_t virtualKey, uint32_t) {
    int32_t code = mapKeyCode(virtualKey);
    if (!validKey(code)) return;
    InputMessageSide& m = inputState.message;
    // Releasing some other key leaves the current one alone.
    if (code == m.currentKey) {
        // The key held before comes back as the current one.
        bool previousHeld = validKey(m.previousKey) && m.keyDown[m.previousKey];
        // Hold 37, then 39: releasing 39 makes 37 current again, with previousKey still 37.
        // Releasing 37 then finds its own down flag still set, and the comparison with code is
        // what gives 0 instead of 37. The range check is needed because setCurrentKeyCode can
        // store a negative code that later becomes previousKey.
        m.currentKey = previousHeld && m.previousKey != code ? m.previousKey : 0;
    }
    m.keyDown[code] = 0;
    // keyPressed is left alone, so a key tapped between two latches shows both a press and a
    // release.
    m.keyReleased[code] = 1;
}

void onCharacter(uint16_t unit) {
    InputMessageSide& m = inputState.message;
    m.lastCharacter = unit;
    // A full text starts again empty, so no stale unit or terminator stays inside it.
    if (m.textLength >= kKeyboardTextRestartLength) {
        // The length and the units are reset together, because the length is the next write
        // position.
        m.textLength = 0;
        std::memset(m.keyboardText, 0, sizeof m.keyboardText);
    }
    // Backspace has to be handled before the control characters are dropped below, as 8 is one of
    // them.
    if (unit == 8) {
        if (m.textLength > 0) {
            // With the units 0061 D83D DE00 the length goes from 3 to 2; units 2 and 1 then form a
            // pair, so it drops to 1 and only 0061 is left.
            --m.textLength;
            // A character of two units goes as one.
            if (m.textLength > 0 && isLowSurrogate(m.keyboardText[m.textLength]) &&
                isHighSurrogate(m.keyboardText[m.textLength - 1]))
                --m.textLength;
            m.keyboardText[m.textLength] = 0;
        }
        return;
    }
    // Control characters such as Enter (13) reach lastCharacter but not the text.
    if (unit < 32) return;
    // The restart length must not exceed the capacity: the index after this step also has to fit,
    // for the terminator.
    m.keyboardText[m.textLength++] = unit;
    m.keyboardText[m.textLength] = 0;
}

// The position arguments are unused; the pointer position comes from onMouseMove.
void onMouseButtonDown(int32_t button, int32_t, int32_t) {
    if (!validButton(button)) return;
    InputMessageSide& m = inputState.message;
    m.lastButton = m.currentButton = button;
    // A second down event without an up between them is not a new press.
    if (!m.buttonDown[button - 1]) m.buttonPressed[button - 1] = 1;
    m.buttonDown[button - 1] = 1;
}

void onMouseButtonUp(int32_t button, int32_t, int32_t) {
    if (!validButton(button)) return;
    InputMessageSide& m = inputState.message;
    // Becomes 0 even while another button is still held.
    m.currentButton = 0;
    m.buttonDown[button - 1] = 0;
    // Withdraws a press that has not been latched yet, so a click that falls wholly between two
    // latches shows up as a release only. Keys behave differently.
    m.buttonPressed[button - 1] = 0;
    m.buttonReleased[button - 1] = 1;
}

// Only stored here; the frame side sees the position at the next latch.
void onMouseMove(int32_t x, int32_t y) {
    inputState.message.rawMouseX = x;
    inputState.message.rawMouseY = y;
}

void onMouseWheelUp(uint32_t, int32_t, int32_t, bool* handled) {
    // A flag and not a count: several notches before one latch read as one.
    inputState.message.wheelUp = 1;
    if (handled) *handled = true;
}

void onMouseWheelDown(uint32_t, int32_t, int32_t, bool* handled) {
    inputState.message.wheelDown = 1;
    if (handled) *handled = true;
}

// ---- per step ----

void latchInputState() {
    InputFrameSide& f = inputState.frame;
    InputMessageSide& m = inputState.message;
    // Has to come first, or the copies below would overwrite the edited frame side with older
    // message values.
    if (inputState.frameSideEdited) {
        copyFrameToMessage();
        inputState.frameSideEdited = false;
    }
    // Asked from the platform directly, while the window position below comes from the last move
    // event.
    platform::cursorScreenPosition(&f.cursorX, &f.cursorY);
    f.mouseX = f.windowMouseX[0] = m.rawMouseX;
    f.mouseY = f.windowMouseY[0] = m.rawMouseY;
    f.lastCharacter = m.lastCharacter;
    copyText(f.keyboardText, m.keyboardText);
    f.currentKey = m.currentKey;
    // Down tables are states, so they are copied whole, released keys included.
    std::memcpy(f.keyDown, m.keyDown, sizeof f.keyDown);
    f.lastKey = m.lastKey;
    f.currentButton[0] = m.currentButton;
    f.lastButton[0] = m.lastButton;
    std::memcpy(f.buttonDown[0], m.buttonDown, sizeof m.buttonDown);
    f.wheelUp[0] = m.wheelUp;
    f.wheelDown[0] = m.wheelDown;
    // Presses and releases are only added, never cleared here. A second latch within the same step
    // therefore keeps the ones already shown; updateInputForStep clears them at the next step.
    for (int32_t k = 0; k < kKeyCodeCount; ++k) {
        if (m.keyPressed[k]) f.keyPressed[k] = 1;
        if (m.keyReleased[k]) f.keyReleased[k] = 1;
    }
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
        if (m.buttonPressed[b]) f.buttonPressed[0][b] = 1;
        if (m.buttonReleased[b]) f.buttonReleased[0][b] = 1;
    }
    // Each event is handed over once; left set, these flags would report the same press at each
    // later latch.
    std::memset(m.keyPressed, 0, sizeof m.keyPressed);
    std::memset(m.keyReleased, 0, sizeof m.keyReleased);
    std::memset(m.buttonPressed, 0, sizeof m.buttonPressed);
    std::memset(m.buttonReleased, 0, sizeof m.buttonReleased);
    m.wheelUp = m.wheelDown = 0;
}

// The latch goes first because it overwrites the frame's down tables whole, and anything put there
// before it would be lost.
void refreshInput() {
    latchInputState();
    pollGamepads();
    applyVirtualKeys();
}

void updateInputForStep() {
    InputFrameSide& f = inputState.frame;
    ++inputState.stepCount;
    // Press, release and wheel flags last one step. The down tables stay, since the latch or the
    // recorded frame replaces them.
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
    std::memset(f.buttonPressed, 0, sizeof f.buttonPressed);
    std::memset(f.buttonReleased, 0, sizeof f.buttonReleased);
    // Playback skips the latch, so live events wait on the message side and do not mix with the
    // recorded frame.
    if (inputRecordMode == InputRecordMode::playback) {
        playBackInputFrame();
    } else {
        refreshInput();
    }
    // Runs last, so the record holds the frame as the game will see it, after gamepads and virtual
    // keys.
    if (inputRecordMode == InputRecordMode::recording) recordInputFrame();
}

// ---- start and end ----

void initInput() {
    for (TouchRecord& t : inputState.touches) t = TouchRecord{};
    inputState.previousTouchMask = 0;
    clearInputState();
    // Until a game remaps a key, each code stands for itself.
    resetKeyMap();
    openInputRecordFile();
    // The options file may have configured keys already; the table is kept then.
    if (!virtualKeys) clearVirtualKeys();
    // Lets the runtime error code reset the input through a hook.
    runtimeErrorHooks.clearInputState = clearInputState;
}

void shutdownInput() {
    shutdownGamepads();
    closeInputRecordFile();
    // The table is owned here at the end and must have come from new[]. The null pointer makes a
    // later initInput set it up again.
    delete[] virtualKeys;
    virtualKeys = nullptr;
    virtualKeySlotCount = kVirtualKeySlotCount;
    // Removes the hook only if it is still this function, so a replacement set by other code
    // survives.
    if (runtimeErrorHooks.clearInputState == clearInputState) runtimeErrorHooks.clearInputState = nullptr;
}

// ---- clearing ----

void clearInputState() {
    // Where the pointer is stays known: the latch reads it again.
    int32_t rawX = inputState.message.rawMouseX, rawY = inputState.message.rawMouseY;
    // Both sides are reset, since the next latch would otherwise bring the old state back from the
    // message side. The key map, touches and step count are kept.
    inputState.frame = InputFrameSide{};
    inputState.message = InputMessageSide{};
    inputState.message.rawMouseX = rawX;
    inputState.message.rawMouseY = rawY;
    inputState.frameSideEdited = false;
}

// Typed text and the last character are not touched.
void clearKeyboardState() {
    clearKeysOf(inputState.frame);
    clearKeysOf(inputState.message);
}

void clearKeyboardText() {
    inputState.frame.keyboardText[0] = 0;
    inputState.message.keyboardText[0] = 0;
    // Without this the next character would be stored behind the terminator and never be seen.
    inputState.message.textLength = 0;
}

// Takes a code as the tables use it, after mapping. The last and current key codes stay as they
// are.
void clearKey(int32_t code) {
    if (!validKey(code)) return;
    InputFrameSide& f = inputState.frame;
    InputMessageSide& m = inputState.message;
    f.keyDown[code] = f.keyPressed[code] = f.keyReleased[code] = 0;
    m.keyDown[code] = m.keyPressed[code] = m.keyReleased[code] = 0;
}

void clearMouseButton(int32_t button, int32_t device) {
    if (!validButton(button) || !validDevice(device)) return;
    InputFrameSide& f = inputState.frame;
    f.buttonDown[device][button - 1] = f.buttonPressed[device][button - 1] = f.buttonReleased[device][button - 1] = 0;
    // The other devices exist only on the frame side.
    if (device == 0) {
        InputMessageSide& m = inputState.message;
        m.buttonDown[button - 1] = m.buttonPressed[button - 1] = m.buttonReleased[button - 1] = 0;
    }
}

void clearPointerDevice(int32_t device) {
    if (!validDevice(device)) return;
    InputFrameSide& f = inputState.frame;
    // Counts from 1 because clearMouseButton takes button numbers, not indexes.
    for (int32_t b = 1; b <= kMouseButtonCount; ++b) clearMouseButton(b, device);
    f.lastButton[device] = f.currentButton[device] = 0;
    f.wheelUp[device] = f.wheelDown[device] = 0;
    if (device == 0) {
        InputMessageSide& m = inputState.message;
        m.lastButton = m.currentButton = 0;
        m.wheelUp = m.wheelDown = 0;
    }
}

// ---- frame-side accessors ----

int32_t lastCharacter() { return inputState.frame.lastCharacter; }

// The message side is written too, or the next latch would undo the change.
void setLastCharacter(int32_t value) { inputState.frame.lastCharacter = inputState.message.lastCharacter = value; }

const char* keyboardTextUtf8() {
    // Each unit takes at most 3 bytes (a pair of units 4).
    static char text[kKeyboardTextCapacity * 3 + 1];
    const uint16_t* units = inputState.frame.keyboardText;
    char* out = text;
    for (int32_t i = 0; i < kKeyboardTextCapacity && units[i]; ++i) {
        uint32_t c = units[i];
        if (isHighSurrogate(c) && i + 1 < kKeyboardTextCapacity && isLowSurrogate(units[i + 1])) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            // Half a pair on its own has no valid UTF-8 form, so the replacement character stands
            // in for it.
            c = 0xFFFD;
        }
        utf8Encode(&out, c);
    }
    *out = 0;
    // The buffer is static: the next call overwrites the text, so a caller that keeps it must copy
    // it.
    return text;
}

// Null or an empty string clears the text.
void setKeyboardText(const char* utf8) {
    uint16_t* units = inputState.frame.keyboardText;
    int32_t n = 0;
    if (utf8) {
        const char* cursor = utf8;
        while (*cursor) {
            uint32_t c = utf8DecodeNext(&cursor);
            // Stops where the next character no longer fits whole.
            if (c >= 0x10000) {
                if (n + 2 > kKeyboardTextCapacity) break;
                // 0x1F600 leaves 0xF600: the upper bits 0x3D give D83D and the lower ten, 0x200,
                // give DE00.
                c -= 0x10000;
                units[n++] = uint16_t(0xD800 + (c >> 10));
                units[n++] = uint16_t(0xDC00 + (c & 0x3FF));
            } else {
                if (n + 1 > kKeyboardTextCapacity) break;
                units[n++] = uint16_t(c);
            }
        }
    }
    // n is at most the capacity, so at least one unit is zeroed and the text is terminated.
    std::memset(units + n, 0, sizeof(uint16_t) * size_t(kKeyboardTextCapacity + 1 - n));
    inputState.message.textLength = n;
    copyText(inputState.message.keyboardText, units);
}

int32_t lastKeyCode() { return inputState.frame.lastKey; }

void setLastKeyCode(int32_t code) {
    inputState.frame.lastKey = inputState.message.lastKey = code;
    // From the next latch on the current key reads 0; until then the frame side keeps its old one.
    inputState.message.currentKey = 0;
}

int32_t currentKeyCode() { return inputState.frame.currentKey; }

void setCurrentKeyCode(int32_t code) {
    // Larger codes are ignored and the current key stays.
    if (code > 255) return;
    // Both sides, so that the next latch keeps it.
    inputState.frame.currentKey = inputState.message.currentKey = code;
}

// The range check comes first, so a code outside the table answers false without being used as an
// index.
bool isKeyDown(int32_t code) { return validKey(code) && inputState.frame.keyDown[code]; }
bool isKeyPressed(int32_t code) { return validKey(code) && inputState.frame.keyPressed[code]; }
bool isKeyReleased(int32_t code) { return validKey(code) && inputState.frame.keyReleased[code]; }

int32_t lastMouseButton(int32_t device) { return validDevice(device) ? inputState.frame.lastButton[device] : 0; }
int32_t currentMouseButton(int32_t device) {
    return validDevice(device) ? inputState.frame.currentButton[device] : 0;
}

// Button 0 is refused, so this cannot reset the value; clearPointerDevice does that.
void setLastMouseButton(int32_t button, int32_t device) {
    if (!validButton(button) || !validDevice(device)) return;
    inputState.frame.lastButton[device] = button;
    if (device == 0) inputState.message.lastButton = button;
}

void setCurrentMouseButton(int32_t button, int32_t device) {
    if (!validButton(button) || !validDevice(device)) return;
    inputState.frame.currentButton[device] = button;
    if (device == 0) inputState.message.currentButton = button;
}

bool isMouseButtonDown(int32_t button, int32_t device) {
    return validButton(button) && validDevice(device) && inputState.frame.buttonDown[device][button - 1];
}
bool isMouseButtonPressed(int32_t button, int32_t device) {
    return validButton(button) && validDevice(device) && inputState.frame.buttonPressed[device][button - 1];
}
bool isMouseButtonReleased(int32_t button, int32_t device) {
    return validButton(button) && validDevice(device) && inputState.frame.buttonReleased[device][button - 1];
}
bool isMouseWheelUp(int32_t device) { return validDevice(device) && inputState.frame.wheelUp[device]; }
bool isMouseWheelDown(int32_t device) { return validDevice(device) && inputState.frame.wheelDown[device]; }

// ---- key map ----

int32_t mapKeyCode(int32_t code) { return validKey(code) ? inputState.keyMap[code] : code; }

void setKeyMapping(int32_t code, int32_t value) {
    // The value is cut to 8 bits, so 300 is stored as 44.
    if (validKey(code)) inputState.keyMap[code] = uint8_t(value);
}

void resetKeyMap() {
    for (int32_t k = 0; k < kKeyCodeCount; ++k) inputState.keyMap[k] = uint8_t(k);
}

// Gives the frame loop the same frame-side tests that the accessors offer. The mouse hooks take no
// device, so they are bound to device 0.
void installInputQueryHooks() {
    FrameLoopHooks& h = frameLoopHooks;
    h.keyDown = isKeyDown;
    h.keyPressed = isKeyPressed;
    h.keyReleased = isKeyReleased;
    h.mouseButtonDown = [](int32_t button) { return isMouseButtonDown(button, 0); };
    h.mouseButtonPressed = [](int32_t button) { return isMouseButtonPressed(button, 0); };
    h.mouseButtonReleased = [](int32_t button) { return isMouseButtonReleased(button, 0); };
    h.mouseWheelUp = [] { return isMouseWheelUp(0); };
    h.mouseWheelDown = [] { return isMouseWheelDown(0); };
    // Read at each call, so a later change of the setting takes effect without installing the
    // hooks again.
    h.mouseEventsEnabled = [] { return inputState.mouseEventsEnabled != 0; };
}
