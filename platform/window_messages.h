#pragma once
// The window-message adapter: SDL events for the game window become message
// records shaped as the window procedure expects them (message codes, key and
// button words numbered as the Windows messages they stand in for), handed to
// one installed handler. Keys carry Windows virtual-key codes: letters and
// digits by the layout's key, other keys by position, the keypad as Num Lock says.
#include <cstdint>
#include <vector>

namespace platform {

struct Window;

// Message codes.
enum WindowMessageCode : uint32_t {
    MessageDestroy = 0x0002,
    MessageSize = 0x0005,
    MessageActivate = 0x0006,
    MessageSetFocus = 0x0007,
    MessageKillFocus = 0x0008,
    MessageClose = 0x0010,
    MessageActivateApp = 0x001C,
    MessageSetCursor = 0x0020,
    MessageNcActivate = 0x0086,
    MessageNcLButtonUp = 0x00A2,
    MessageNcRButtonUp = 0x00A5,
    MessageNcMButtonUp = 0x00A8,
    MessageKeyDown = 0x0100,
    MessageKeyUp = 0x0101,
    MessageChar = 0x0102,
    MessageSysKeyDown = 0x0104,
    MessageSysKeyUp = 0x0105,
    MessageSysChar = 0x0106,
    MessageSysCommand = 0x0112,
    MessageMouseMove = 0x0200,
    MessageLButtonDown = 0x0201,
    MessageLButtonUp = 0x0202,
    MessageRButtonDown = 0x0204,
    MessageRButtonUp = 0x0205,
    MessageMButtonDown = 0x0207,
    MessageMButtonUp = 0x0208,
    MessageMouseWheel = 0x020A,
    MessageSizing = 0x0214,
    MessageDeviceChange = 0x0219,
    MessageExitSizeMove = 0x0232,
};

// Size kinds of MessageSize (wParam).
constexpr uint64_t kSizeRestored = 0, kSizeMinimised = 1, kSizeMaximised = 2;
// Key-message lParam bits: scan code in bits 16-23.
constexpr int64_t kKeyExtendedBit = 1ll << 24;
constexpr int64_t kKeyAltContextBit = 1ll << 29;
constexpr int64_t kKeyRepeatBit = 1ll << 30;
constexpr int64_t kKeyTransitionBit = 1ll << 31;
// Mouse key flags (wParam of button and wheel messages).
constexpr uint32_t kMouseFlagLeft = 0x1, kMouseFlagRight = 0x2, kMouseFlagShift = 0x4, kMouseFlagControl = 0x8,
                   kMouseFlagMiddle = 0x10;
constexpr int32_t kWheelStep = 120;  // one wheel notch
// Device-change kinds (wParam).
constexpr uint64_t kDeviceArrival = 0x8000, kDeviceRemoved = 0x8004;
// The keyboard-menu system command, and the client-area hit code of MessageSetCursor.
constexpr uint64_t kSysCommandKeyMenu = 0xF100;
constexpr int64_t kHitClient = 1;

// Virtual-key codes the host names.
enum VirtualKeyCode : uint32_t {
    VkBack = 0x08, VkTab = 0x09, VkClear = 0x0C, VkReturn = 0x0D,
    VkShift = 0x10, VkControl = 0x11, VkMenu = 0x12, VkPause = 0x13, VkCapital = 0x14, VkEscape = 0x1B,
    VkSpace = 0x20, VkPrior = 0x21, VkNext = 0x22, VkEnd = 0x23, VkHome = 0x24,
    VkLeft = 0x25, VkUp = 0x26, VkRight = 0x27, VkDown = 0x28,
    VkSnapshot = 0x2C, VkInsert = 0x2D, VkDelete = 0x2E,
    VkLeftWindows = 0x5B, VkRightWindows = 0x5C, VkApps = 0x5D,
    VkNumpad0 = 0x60, VkMultiply = 0x6A, VkAdd = 0x6B, VkSubtract = 0x6D, VkDecimal = 0x6E, VkDivide = 0x6F,
    VkF1 = 0x70, VkF4 = 0x73, VkF10 = 0x79,
    VkNumLock = 0x90, VkScroll = 0x91,
    VkLeftShift = 0xA0, VkRightShift = 0xA1, VkLeftControl = 0xA2, VkRightControl = 0xA3,
    VkLeftMenu = 0xA4, VkRightMenu = 0xA5,
};
// Scan codes (bits 16-23 of a key message) of the two Shift keys.
constexpr uint32_t kScanLeftShift = 0x2A, kScanRightShift = 0x36;

// The window procedure's shape: returns the message result.
using WindowMessageHandler = int64_t (*)(Window* window, uint32_t message, uint64_t wParam, int64_t lParam);

// Routes the SDL events of the message pump to the handler as messages of the
// window; null window or handler stops the routing (events stay queued).
void routeWindowMessages(Window* window, WindowMessageHandler handler);

// The keyboard state as the adapter has seen it, by virtual key (bit 7 set
// while down; the generic Shift, Control and Alt follow either side).
uint8_t keyStateOf(uint32_t virtualKey);
// Forgets every held key and button (a new window, tests).
void resetKeyboardState();

// The virtual-key code of an SDL key (scan code, key symbol, modifier word).
uint32_t virtualKeyOf(int32_t scancode, int32_t symbol, uint32_t modifiers);

// The inverse key map: the SDL scan codes of the keys that give this virtual
// key now (letters and digits by the layout, the keypad by the Num Lock state,
// the generic Shift, Control and Alt by either side); empty for a code no key gives.
std::vector<int32_t> scancodesOfVirtualKey(uint32_t virtualKey);
// True when a key that gives this virtual key is down in SDL's keyboard state
// at this moment (as SDL saw it at its last event pump).
bool isVirtualKeyDownNow(uint32_t virtualKey);

// A synthesised key press or release (virtual keys 0 to 255). It goes into this
// program's own SDL event queue only, never to other programs; the adapter hands
// it to the window procedure as a key message at the next pump. False when the
// queue is not running.
bool postSynthesisedKey(uint32_t virtualKey, bool down);

// Num Lock's toggle, kept as SDL's KMOD_NUM modifier state.
bool numLockToggled();
void setNumLockToggled(bool on);

}  // namespace platform
