/*
 * Turns SDL events into window messages: translateEvent filters an event by window and passes it
 * to a sender, which packs wParam and lParam and calls the routed handler. Nothing is sent until
 * routeWindowMessages has stored both a window and a handler. The senders share keyState, sideDown
 * and mouseButtons and update them before calling the handler, so keyStateOf called inside a
 * handler already reflects the key being reported. Synthesised keys travel through SDL's own queue
 * and join real keys in sendKeyMessage. The inverse key lookup runs virtualKeyOf over the scan
 * codes, so both directions follow one mapping.
 */
#include "platform/window_messages.h"

#include <SDL.h>
#include <utf8proc.h>

#include "platform/sdl_events.h"
#include "platform/sdl_window.h"
#include "platform/window.h"

namespace platform {

namespace {

// Borrowed pointer: it is dereferenced for each event that names a window, so the window must
// outlive the routing.
Window* routedWindow = nullptr;
WindowMessageHandler routedHandler = nullptr;

// Indexed by virtual key; an entry is 0x80 while the key is held and 0 otherwise, with no toggle
// bit kept.
uint8_t keyState[256] = {};
// Each side of the three modifier pairs, so the generic key follows either.
bool sideDown[6] = {};  // left/right Shift, Control, Alt
uint32_t mouseButtons = 0;  // kMouseFlagLeft, Right, Middle

// The senders here ignore the handler's result. With no handler the message is dropped and the
// result is 0.
int64_t send(uint32_t message, uint64_t wParam, int64_t lParam) {
    return routedHandler ? routedHandler(routedWindow, message, wParam, lParam) : 0;
}

// Packs x into bits 0-15 and y into bits 16-31. Masking keeps the two's complement form of
// negative coordinates, so x = -1, y = 2 gives 0x2FFFF, and a receiver must sign-extend each half.
// The unsigned step also keeps the 64-bit result non-negative.
int64_t pointWord(int32_t x, int32_t y) {
    return static_cast<int64_t>((static_cast<uint32_t>(x) & 0xFFFF) | ((static_cast<uint32_t>(y) & 0xFFFF) << 16));
}

bool isDown(uint32_t vk) { return (keyState[vk & 0xFF] & 0x80) != 0; }

// Reads the state as it stands at the call, so callers must update mouseButtons first. Left button
// and Shift held give 0x1 | 0x4 = 0x5.
uint32_t mouseKeyFlags() {
    uint32_t flags = mouseButtons;
    if (isDown(VkShift)) flags |= kMouseFlagShift;
    if (isDown(VkControl)) flags |= kMouseFlagControl;
    return flags;
}

// Index of a modifier side in sideDown, or -1.
int modifierSide(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_LSHIFT: return 0;
        case SDL_SCANCODE_RSHIFT: return 1;
        case SDL_SCANCODE_LCTRL: return 2;
        case SDL_SCANCODE_RCTRL: return 3;
        case SDL_SCANCODE_LALT: return 4;
        case SDL_SCANCODE_RALT: return 5;
        default: return -1;
    }
}

void setKey(uint32_t vk, bool down) { keyState[vk & 0xFF] = down ? 0x80 : 0; }

// Keeps the side key and its generic key in step. With both Shifts held, releasing the left one
// clears sideDown[0] and VkLeftShift, but sideDown[1] is still true, so VkShift stays at 0x80.
// Keys without sides are written directly.
void updateKeyState(SDL_Scancode sc, uint32_t vk, bool down) {
    int side = modifierSide(sc);
    if (side < 0) {
        setKey(vk, down);
        return;
    }
    sideDown[side] = down;
    static constexpr uint32_t kSideKeys[6] = {VkLeftShift, VkRightShift, VkLeftControl, VkRightControl, VkLeftMenu,
                                              VkRightMenu};
    static constexpr uint32_t kGeneric[3] = {VkShift, VkControl, VkMenu};
    setKey(kSideKeys[side], down);
    // Sides are numbered in pairs, so side 3 (right Control) gives pair 1, which reads sides 2 and
    // 3 and sets kGeneric[1]. The order in modifierSide, kSideKeys and kGeneric must stay matched.
    int pair = side / 2;
    setKey(kGeneric[pair], sideDown[pair * 2] || sideDown[pair * 2 + 1]);
}

// Marks keys whose messages carry kKeyExtendedBit. It separates keys that share a virtual key,
// such as the two Enter keys, or the arrows and the keypad with Num Lock off.
bool isExtendedKey(SDL_Scancode sc) {
    switch (sc) {
        case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
        case SDL_SCANCODE_APPLICATION: case SDL_SCANCODE_INSERT: case SDL_SCANCODE_DELETE:
        case SDL_SCANCODE_HOME: case SDL_SCANCODE_END: case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN:
        case SDL_SCANCODE_LEFT: case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN:
        case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_KP_DIVIDE: case SDL_SCANCODE_NUMLOCKCLEAR:
        case SDL_SCANCODE_PRINTSCREEN:
            return true;
        default:
            return false;
    }
}

// The scan code a key message carries: the two Shift keys are told apart by it.
uint32_t messageScanCode(SDL_Scancode sc) {
    // Keys outside the three modifier pairs carry scan code 0, so a handler has to identify them
    // by virtual key.
    switch (sc) {
        case SDL_SCANCODE_LSHIFT: return kScanLeftShift;
        case SDL_SCANCODE_RSHIFT: return kScanRightShift;
        case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return 0x1D;
        case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return 0x38;
        default: return 0;
    }
}

// The keypad's keys with Num Lock on and off.
uint32_t keypadKey(SDL_Scancode sc, bool numLock) {
    // Indexed by the digit on the key, from 0 to 9. Keypad 7 gives digit 7: VkNumpad0 + 7 = 0x67
    // with Num Lock on, kOff[7] = VkHome with it off.
    static constexpr uint32_t kOff[10] = {VkInsert, VkEnd, VkDown, VkNext, VkLeft, VkClear, VkRight, VkHome, VkUp,
                                          VkPrior};
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
        int digit = sc - SDL_SCANCODE_KP_1 + 1;
        return numLock ? VkNumpad0 + digit : kOff[digit];
    }
    // SDL places keypad 0 after keypad 9, so it falls outside the range above and needs its own
    // test.
    if (sc == SDL_SCANCODE_KP_0) return numLock ? VkNumpad0 : kOff[0];
    if (sc == SDL_SCANCODE_KP_PERIOD) return numLock ? VkDecimal : VkDelete;
    return 0;
}

// Maps by physical position, ignoring the layout. The range tests rely on SDL numbering these keys
// consecutively; 0 follows 9 there, so it is tested apart. A result of 0 means the key has no
// virtual key here.
uint32_t scancodeKey(SDL_Scancode sc, bool numLock) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    if (sc == SDL_SCANCODE_0) return '0';
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return VkF1 + (sc - SDL_SCANCODE_F1);
    // SDL's F13 to F24 do not follow directly after F12, hence a second range. F13 gives 0x70 + 12
    // = 0x7C.
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return VkF1 + 12 + (sc - SDL_SCANCODE_F13);
    if (uint32_t pad = keypadKey(sc, numLock)) return pad;
    switch (sc) {
        case SDL_SCANCODE_RETURN: case SDL_SCANCODE_KP_ENTER: return VkReturn;
        case SDL_SCANCODE_ESCAPE: return VkEscape;
        case SDL_SCANCODE_BACKSPACE: return VkBack;
        case SDL_SCANCODE_TAB: return VkTab;
        case SDL_SCANCODE_SPACE: return VkSpace;
        case SDL_SCANCODE_MINUS: return 0xBD;
        case SDL_SCANCODE_EQUALS: return 0xBB;
        case SDL_SCANCODE_LEFTBRACKET: return 0xDB;
        case SDL_SCANCODE_RIGHTBRACKET: return 0xDD;
        case SDL_SCANCODE_BACKSLASH: return 0xDC;
        case SDL_SCANCODE_NONUSHASH: return 0xDC;
        case SDL_SCANCODE_SEMICOLON: return 0xBA;
        case SDL_SCANCODE_APOSTROPHE: return 0xDE;
        case SDL_SCANCODE_GRAVE: return 0xC0;
        case SDL_SCANCODE_COMMA: return 0xBC;
        case SDL_SCANCODE_PERIOD: return 0xBE;
        case SDL_SCANCODE_SLASH: return 0xBF;
        case SDL_SCANCODE_NONUSBACKSLASH: return 0xE2;
        case SDL_SCANCODE_CAPSLOCK: return VkCapital;
        case SDL_SCANCODE_PRINTSCREEN: return VkSnapshot;
        case SDL_SCANCODE_SCROLLLOCK: return VkScroll;
        case SDL_SCANCODE_PAUSE: return VkPause;
        case SDL_SCANCODE_INSERT: return VkInsert;
        case SDL_SCANCODE_HOME: return VkHome;
        case SDL_SCANCODE_PAGEUP: return VkPrior;
        case SDL_SCANCODE_DELETE: return VkDelete;
        case SDL_SCANCODE_END: return VkEnd;
        case SDL_SCANCODE_PAGEDOWN: return VkNext;
        case SDL_SCANCODE_RIGHT: return VkRight;
        case SDL_SCANCODE_LEFT: return VkLeft;
        case SDL_SCANCODE_DOWN: return VkDown;
        case SDL_SCANCODE_UP: return VkUp;
        case SDL_SCANCODE_NUMLOCKCLEAR: return VkNumLock;
        case SDL_SCANCODE_KP_DIVIDE: return VkDivide;
        case SDL_SCANCODE_KP_MULTIPLY: return VkMultiply;
        case SDL_SCANCODE_KP_MINUS: return VkSubtract;
        case SDL_SCANCODE_KP_PLUS: return VkAdd;
        case SDL_SCANCODE_APPLICATION: return VkApps;
        // Both sides give the generic code; the side reaches the handler through the scan code or
        // the extended bit, and keyState through updateKeyState.
        case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: return VkShift;
        case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL: return VkControl;
        case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: return VkMenu;
        case SDL_SCANCODE_LGUI: return VkLeftWindows;
        case SDL_SCANCODE_RGUI: return VkRightWindows;
        default: return 0;
    }
}

// The event type of synthesised keys: code the virtual key, data1 non-null for a press.
Uint32 synthesisedKeyEvent = 0;

// Registers the event type on first use and reuses it afterwards. Zero means not registered, so a
// failed registration is tried again at the next call.
Uint32 synthesisedKeyEventType() {
    if (synthesisedKeyEvent == 0) {
        Uint32 type = SDL_RegisterEvents(1);
        if (type != Uint32(-1)) synthesisedKeyEvent = type;
    }
    return synthesisedKeyEvent;
}

void sendKeyMessage(SDL_Scancode sc, uint32_t vk, bool down, bool repeat);

void sendKey(const SDL_KeyboardEvent& key) {
    const bool down = key.type == SDL_KEYDOWN;
    const SDL_Scancode sc = key.keysym.scancode;
    // The modifier word comes from the event itself, so Num Lock is taken as it was when the key
    // moved, even if it has changed since.
    const uint32_t vk = virtualKeyOf(sc, key.keysym.sym, key.keysym.mod);
    if (vk == 0) return;
    sendKeyMessage(sc, vk, down, key.repeat != 0);
}

// A synthesised key carries its virtual key; the scan code of a key that gives
// it tells the sides of Shift, Control and Alt apart.
void sendSynthesisedKey(const SDL_UserEvent& event) {
    const uint32_t vk = uint32_t(event.code) & 0xFF;
    if (vk == 0) return;
    // The list is in ascending scan code order, so a generic VkShift, VkControl or VkMenu resolves
    // to its left key. With no matching key the scan code is unknown, and updateKeyState then sets
    // just the virtual key itself.
    std::vector<int32_t> scancodes = scancodesOfVirtualKey(vk);
    SDL_Scancode sc = scancodes.empty() ? SDL_SCANCODE_UNKNOWN : static_cast<SDL_Scancode>(scancodes.front());
    const bool down = event.data1 != nullptr;
    // The queue carries no repeat flag, so a press of a key already held counts as a repeat. This
    // must be read before sendKeyMessage marks the key down.
    sendKeyMessage(sc, vk, down, down && isDown(vk));
}

void sendKeyMessage(SDL_Scancode sc, uint32_t vk, bool down, bool repeat) {
    // Alt counts as held for its own press and release.
    if (down) updateKeyState(sc, vk, true);
    // Sampled after a press is recorded but before a release is. Recording the release first would
    // make Alt's own release an ordinary MessageKeyUp without the Alt context bit.
    const bool alt = isDown(VkMenu);
    // Alt without Control makes a system key, while Control+Alt stays ordinary; F10 is a system
    // key even alone.
    const bool system = (alt && !isDown(VkControl)) || vk == VkF10;
    if (!down) updateKeyState(sc, vk, false);

    // The low word is a repeat count of 1. Left Shift's first press gives 0x002A0001; its release
    // adds the repeat and transition bits, giving 0xC02A0001.
    int64_t lParam = 1 | (static_cast<int64_t>(messageScanCode(sc)) << 16);
    if (isExtendedKey(sc)) lParam |= kKeyExtendedBit;
    if (alt) lParam |= kKeyAltContextBit;
    // This bit tells whether the key was down before the message, so releases set it as well as
    // repeats.
    if (!down || repeat) lParam |= kKeyRepeatBit;
    if (!down) lParam |= kKeyTransitionBit;
    uint32_t message = down ? (system ? MessageSysKeyDown : MessageKeyDown) : (system ? MessageSysKeyUp : MessageKeyUp);
    send(message, vk, lParam);
    // SDL's text events carry no control characters: these four keys give theirs.
    if (down && !system && (vk == VkBack || vk == VkTab || vk == VkReturn || vk == VkEscape))
        send(MessageChar, vk, lParam);
    // Alt+Enter reaches the default procedure as a system character.
    if (down && system && vk == VkReturn) send(MessageSysChar, vk, lParam);
}

// Decodes UTF-8 text into UTF-16 units, one character message each; a
// malformed sequence is skipped byte by byte.
void sendText(const char* text) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text);
    while (*p) {
        utf8proc_int32_t code = -1;
        // A length of -1 makes utf8proc stop at the terminator, and an error comes back as a
        // negative count. Stepping one byte on error keeps the loop moving and lets decoding
        // resume at the next valid sequence.
        utf8proc_ssize_t used = utf8proc_iterate(p, -1, &code);
        if (used <= 0) {
            ++p;
            continue;
        }
        p += used;
        uint32_t cp = uint32_t(code);
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair, high half first. U+1F600 leaves
            // 0xF600 after the subtraction: 0xF600 >> 10 = 0x3D gives 0xD83D, and the low ten
            // bits, 0x200, give 0xDE00.
            cp -= 0x10000;
            send(MessageChar, 0xD800 + (cp >> 10), 1);
            send(MessageChar, 0xDC00 + (cp & 0x3FF), 1);
        } else {
            send(MessageChar, cp, 1);
        }
    }
}

void sendMouseButton(const SDL_MouseButtonEvent& button) {
    const bool down = button.type == SDL_MOUSEBUTTONDOWN;
    uint32_t flag = 0, message = 0;
    switch (button.button) {
        case SDL_BUTTON_LEFT: flag = kMouseFlagLeft; message = down ? MessageLButtonDown : MessageLButtonUp; break;
        case SDL_BUTTON_RIGHT: flag = kMouseFlagRight; message = down ? MessageRButtonDown : MessageRButtonUp; break;
        case SDL_BUTTON_MIDDLE: flag = kMouseFlagMiddle; message = down ? MessageMButtonDown : MessageMButtonUp; break;
        default: return;  // the side buttons have no message here
    }
    // Updated before the flags are built, so a press message includes its own button and a release
    // message does not.
    mouseButtons = down ? (mouseButtons | flag) : (mouseButtons & ~flag);
    send(message, mouseKeyFlags(), pointWord(button.x, button.y));
}

void sendWheel(const SDL_MouseWheelEvent& wheel) {
    // SDL reports a flipped direction when the system reverses scrolling; negating undoes that.
    int32_t notches = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -wheel.y : wheel.y;
    if (notches == 0) return;  // sideways only
    int32_t delta = notches * kWheelStep;
    // The delta has to fit a signed 16-bit half of wParam. 300 notches would be 36000 and wrap to
    // a negative value, so it is held at 32767.
    if (delta > 32767) delta = 32767;
    if (delta < -32768) delta = -32768;
    int32_t x = wheel.mouseX, y = wheel.mouseY;
    // The wheel message carries screen coordinates.
    int32_t left = 0, top = 0;
    // If the position cannot be had, the coordinates stay relative to the client area.
    if (windowClientPosition(routedWindow, left, top)) {
        x += left;
        y += top;
    }
    // The cast to uint16_t stops a negative delta from spreading its sign into the higher bits.
    // One notch back is -120, or 0xFF88, giving 0xFF880000 plus the key flags.
    uint64_t wParam = mouseKeyFlags() | (static_cast<uint64_t>(static_cast<uint16_t>(delta)) << 16);
    send(MessageMouseWheel, wParam, pointWord(x, y));
}

void sendWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            // The window is asked for its state at this moment, because the SDL size event carries
            // just the new width and height.
            uint64_t kind = windowMaximised(routedWindow) ? kSizeMaximised : kSizeRestored;
            send(MessageSize, kind, pointWord(event.data1, event.data2));
            break;
        }
        case SDL_WINDOWEVENT_MINIMIZED:
            send(MessageSize, kSizeMinimised, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // The order matters to handlers that track activation: the application is activated
            // before its window, and focus comes last.
            send(MessageActivateApp, 1, 0);
            send(MessageNcActivate, 1, 0);
            send(MessageActivate, 1, 0);
            send(MessageSetFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            send(MessageNcActivate, 0, 0);
            send(MessageActivate, 0, 0);  // lParam 0: another program's window
            send(MessageActivateApp, 0, 0);
            send(MessageKillFocus, 0, 0);
            break;
        case SDL_WINDOWEVENT_ENTER:
            // The low word holds the hit code and the high word the message that caused it, here
            // 0x02000001.
            send(MessageSetCursor, 0, kHitClient | (static_cast<int64_t>(MessageMouseMove) << 16));
            break;
        case SDL_WINDOWEVENT_CLOSE:
            // This just asks; the handler decides whether the window is closed.
            send(MessageClose, 0, 0);
            break;
        default:
            break;
    }
}

// Events of another window are not the game window's; 0 names no window.
bool forThisWindow(Uint32 windowId) {
    return windowId == 0 || windowId == SDL_GetWindowID(routedWindow->sdl);
}

void translateEvent(const SDL_Event& event) {
    // Besides dropping events with no receiver, this protects forThisWindow, which dereferences
    // routedWindow.
    if (!routedWindow || !routedHandler) return;
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (forThisWindow(event.key.windowID)) sendKey(event.key);
            break;
        case SDL_TEXTINPUT:
            if (forThisWindow(event.text.windowID)) sendText(event.text.text);
            break;
        case SDL_MOUSEMOTION:
            if (!forThisWindow(event.motion.windowID)) break;
            send(MessageMouseMove, mouseKeyFlags(), pointWord(event.motion.x, event.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (forThisWindow(event.button.windowID)) sendMouseButton(event.button);
            break;
        case SDL_MOUSEWHEEL:
            if (forThisWindow(event.wheel.windowID)) sendWheel(event.wheel);
            break;
        case SDL_WINDOWEVENT:
            if (forThisWindow(event.window.windowID)) sendWindowEvent(event.window);
            break;
        case SDL_QUIT:
            send(MessageClose, 0, 0);
            break;
        // SDL can report a game controller both as a joystick and as a controller, so one device
        // may produce two messages.
        case SDL_JOYDEVICEADDED:
        case SDL_CONTROLLERDEVICEADDED:
            send(MessageDeviceChange, kDeviceArrival, 0);
            break;
        case SDL_JOYDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEREMOVED:
            send(MessageDeviceChange, kDeviceRemoved, 0);
            break;
        default:
            // The type is assigned at run time and cannot be a case label. The zero test keeps an
            // unregistered type from matching.
            if (event.type == synthesisedKeyEvent && synthesisedKeyEvent != 0) sendSynthesisedKey(event.user);
            break;
    }
}

}  // namespace

uint32_t virtualKeyOf(int32_t scancode, int32_t symbol, uint32_t modifiers) {
    // Letters and digits follow the layout; keys of layouts without Latin
    // letters fall back to their position.
    if (symbol >= 'a' && symbol <= 'z') return static_cast<uint32_t>(symbol - 'a' + 'A');
    // Keypad keys are left out so that Num Lock decides their code. On a French layout the
    // unshifted 1 key has the symbol '&', so it misses both tests and gets '1' from its position.
    if (symbol >= '0' && symbol <= '9' && !(scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_0))
        return static_cast<uint32_t>(symbol);
    return scancodeKey(static_cast<SDL_Scancode>(scancode), (modifiers & KMOD_NUM) != 0);
}

std::vector<int32_t> scancodesOfVirtualKey(uint32_t virtualKey) {
    std::vector<int32_t> out;
    if (virtualKey == 0 || virtualKey > 255) return out;
    // virtualKeyOf yields just the generic modifiers, so the search below would find nothing for
    // these six.
    switch (virtualKey) {
        case VkLeftShift: return {SDL_SCANCODE_LSHIFT};
        case VkRightShift: return {SDL_SCANCODE_RSHIFT};
        case VkLeftControl: return {SDL_SCANCODE_LCTRL};
        case VkRightControl: return {SDL_SCANCODE_RCTRL};
        case VkLeftMenu: return {SDL_SCANCODE_LALT};
        case VkRightMenu: return {SDL_SCANCODE_RALT};
        default: break;
    }
    const bool numLock = numLockToggled();
    // Letters and digits: the key that types them in the current layout.
    if ((virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9')) {
        // Digits sort below letters in ASCII, so one comparison separates them; SDL names letter
        // keys in lower case. If the layout has no such key, the search by position below still
        // runs.
        SDL_Keycode symbol = virtualKey <= '9' ? SDL_Keycode(virtualKey) : SDL_Keycode(virtualKey - 'A' + 'a');
        SDL_Scancode sc = SDL_GetScancodeFromKey(symbol);
        if (sc != SDL_SCANCODE_UNKNOWN) return {int32_t(sc)};
    }
    // Several keys can match: with Num Lock off, VkEnd yields both the End key and keypad 1.
    for (int sc = 1; sc < SDL_NUM_SCANCODES; ++sc) {
        SDL_Scancode code = static_cast<SDL_Scancode>(sc);
        // Keys that type letters and digits are named by their symbol above.
        SDL_Keycode symbol = SDL_GetKeyFromScancode(code);
        uint32_t vk = virtualKeyOf(sc, symbol, numLock ? KMOD_NUM : KMOD_NONE);
        if (vk == virtualKey) out.push_back(sc);
    }
    return out;
}

// Asks SDL rather than keyState, so keys posted by postSynthesisedKey do not count as down here.
bool isVirtualKeyDownNow(uint32_t virtualKey) {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (!state) return false;
    for (int32_t sc : scancodesOfVirtualKey(virtualKey))
        if (sc < count && state[sc]) return true;
    return false;
}

bool postSynthesisedKey(uint32_t virtualKey, bool down) {
    if (virtualKey > 255 || !SDL_WasInit(SDL_INIT_EVENTS)) return false;
    Uint32 type = synthesisedKeyEventType();
    if (type == 0) return false;
    SDL_Event event{};
    event.type = type;
    event.user.windowID = 0;
    event.user.code = Sint32(virtualKey);
    // The address serves as a non-null mark for a press; the receiver does not read through it.
    event.user.data1 = down ? &synthesisedKeyEvent : nullptr;
    // SDL returns 1 when the event was queued; 0 (filtered out) and negative errors both become
    // false.
    return SDL_PushEvent(&event) == 1;
}

bool numLockToggled() { return (SDL_GetModState() & KMOD_NUM) != 0; }

// Replaces just the Num Lock bit and keeps the other modifiers. Later calls to
// scancodesOfVirtualKey map the keypad by the new state.
void setNumLockToggled(bool on) {
    SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}

// Both pointers are stored before the SDL handler is installed. Held keys and buttons carry over
// to the new route unless resetKeyboardState is called.
void routeWindowMessages(Window* window, WindowMessageHandler handler) {
    routedWindow = window;
    routedHandler = handler;
    setSdlEventHandler(window && handler ? translateEvent : nullptr);
}

uint8_t keyStateOf(uint32_t virtualKey) { return virtualKey < 256 ? keyState[virtualKey] : 0; }

// Clears sideDown along with keyState; a stale side would keep its generic key down after the
// other side's next release. No release messages are sent.
void resetKeyboardState() {
    for (uint8_t& key : keyState) key = 0;
    for (bool& side : sideDown) side = false;
    mouseButtons = 0;
}

}  // namespace platform
