/*
 * Creates, services and destroys the game's window, and turns its messages into input calls and
 * state changes. A message enters at dispatchWindowMessage, passes the keyboard filter and reaches
 * windowProc, which handles it or hands it to defaultWindowProc; that in turn may send a different
 * message back through windowProc. A resize is not carried out here: the new size is left in
 * mainWindow as pending, with a countdown and a resize notice. Closing and destroying are separate
 * steps: closing hides the window and asks the host to stop, while destroyMainWindow frees it
 * later.
 */
#include "host/main_window.h"

#include <algorithm>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/interrupt.h"
#include "base/process_control.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "host/display_mapping.h"
#include "host/gamepads.h"
#include "host/input_state.h"
#include "host/platform_requests.h"
#include "platform/window_messages.h"
#include "world/loop/game_step.h"
#include "world/rooms/game_control.h"

using namespace platform;

MainWindowState mainWindow;
// Kept apart from mainWindow, so the state reset in createMainWindow does not touch the filter's
// flags.
KeyboardHookRecord keyboardHook;

namespace {

// A placeholder: createMainWindow replaces it with the data file's display name once the window is
// sized.
constexpr const char* kInitialTitle = "playform";

bool showCursorOption() { return gameOptions.has(kOptionShowCursor); }
bool fullScreenKeyOption() { return gameOptions.has(kOptionFullScreenKey); }

int32_t lowWord(int64_t value) { return static_cast<int32_t>(value & 0xFFFF); }
// The signed forms suit coordinates that can fall left of or above the client area: the word
// 0xFFF6 reads as -10 here and as 65526 in lowWord.
int32_t signedLowWord(int64_t value) { return static_cast<int16_t>(value & 0xFFFF); }
int32_t highWord(int64_t value) { return static_cast<int32_t>((value >> 16) & 0xFFFF); }
int32_t signedHighWord(int64_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

// Only bit 0x80 of the key state counts as held; the other bits are ignored.
bool keyDown(uint32_t virtualKey) { return (keyStateOf(virtualKey) & 0x80) != 0; }

// The window hides at once and the main loop ends; the SDL window itself lives
// until shutdown, because the render device's context is still bound to it.
void closeMainWindow(Window* window) {
    // A close can arrive more than once, so the flag makes the interrupt, the hide and the stop
    // request happen a single time.
    if (mainWindow.closed) return;
    mainWindow.closed = true;
    // Code running now (a close seen by the pump inside a script's loop) ends at its next safe point.
    requestInterrupt(interrupt_reason::Close);
    if (window) hideWindow(window);
    // No real destroy message comes from hiding, so it is sent by hand; its handler is what
    // requests the host stop.
    windowProc(window, MessageDestroy, 0, 0);
}

// The modifiers are read afresh for each reported key.
void reportKey(int32_t code, bool repeat) { onKeyDown(code, modifierKeyBits(0), repeat); }

}  // namespace

// Bits are only added, never cleared, so callers pass 0 for a plain reading. Shift and Control
// held together give 1 + 4 = 5.
uint32_t modifierKeyBits(uint32_t value) {
    if (keyDown(VkShift)) value |= 1;
    if (keyDown(VkMenu)) value |= 2;
    if (keyDown(VkControl)) value |= 4;
    return value;
}

void applyCurrentCursor() { setWindowCursor(mainWindow.currentCursor); }

void createMainWindow(int32_t requestedWidth, int32_t requestedHeight) {
    const uint32_t flags = gameData.general.flags;
    const ScreenRect screen = primaryDisplayBounds();
    const bool borderlessFlag = (flags & kGeneralBorderless) != 0;

    // The reset also drops the window pointer without destroying anything, so an earlier window
    // must be destroyed before this runs. It also means a failed creation below leaves the pointer
    // null.
    mainWindow = MainWindowState{};
    mainWindow.designWidth = requestedWidth;
    mainWindow.designHeight = requestedHeight;
    // Borderless wins over resizable. The style is stored even when the game starts in full
    // screen, where the window is created borderless instead, so windowed mode still has its own
    // style to return to.
    mainWindow.windowedStyle = WindowStyle{borderlessFlag, !borderlessFlag && (flags & kGeneralResizable) != 0};
    const WindowStyle creationStyle =
        (flags & kGeneralFullScreen) ? WindowStyle{true, false} : mainWindow.windowedStyle;

    int32_t width = std::min(requestedWidth, screen.width);
    debugOutputStream.print("Creating the game window\n");
    // The frame's size is known only once a window exists: make it hidden,
    // measure, then size and place it.
    Window* window = createWindow(kInitialTitle, screen.x, screen.y, std::max(width, 1),
                                  std::max(std::min(requestedHeight, screen.height), 1), creationStyle);
    if (!window) {
        debugErrorStream.print("The game window could not be created: %s\n", windowErrorText());
        return;
    }
    const FrameSize frame = windowFrameSize(window);
    // The height limit leaves room for the title bar and bottom border, while the width is limited
    // by the screen alone. On a screen 1080 high with a frame of 31 above and 8 below, the client
    // height is at most 1041.
    const int32_t allowance = borderlessFlag ? 0 : frame.top + frame.bottom;
    int32_t height = std::min(requestedHeight, screen.height - allowance);
    // Both sizes stay at least 1, even when the request is zero or the frame leaves no room.
    width = std::max(width, 1);
    height = std::max(height, 1);
    mainWindow.windowWidth = width;
    mainWindow.windowHeight = height;

    mainWindow.placementWidth = width + frame.left + frame.right;
    mainWindow.placementHeight = height + frame.top + frame.bottom;
    // Centres the outer rectangle, then the client is placed inside it by the frame's left and
    // top. For 800x600 on a 1920x1080 screen at 0,0 with a frame of 8, 8, 31 and 8 (left, right,
    // top, bottom), the outer size is 816x639, the outer corner 552,220 and the client corner
    // 560,251.
    const int32_t outerX = screen.x + (screen.width - mainWindow.placementWidth) / 2;
    const int32_t outerY = screen.y + (screen.height - mainWindow.placementHeight) / 2;
    debugOutputStream.print("Game window %dx%d at %d,%d\n", width, height, outerX + frame.left, outerY + frame.top);
    setWindowClientSize(window, width, height);
    setWindowClientPosition(window, outerX + frame.left, outerY + frame.top);

    mainWindow.window = window;
    setWindowCaption(gameData.general.displayName.c_str());

    // The arrow needs both the data file's flag and the player's option; otherwise there is no
    // cursor and the index is -1.
    if ((flags & kGeneralShowSystemCursor) && showCursorOption()) {
        mainWindow.currentCursor = SystemCursor::Arrow;
        mainWindow.cursorIndex = 0;
    } else {
        mainWindow.currentCursor = SystemCursor::None;
        mainWindow.cursorIndex = -1;
    }
    loadSystemCursors();
    applyCurrentCursor();

    resetKeyboardState();
    // Routing starts only once the size, cursor and keyboard state are in place, and before the
    // window is shown, so messages caused by showing it can reach windowProc.
    routeWindowMessages(window, dispatchWindowMessage);
    showWindow(window);
    initDirectInput();
}

void destroyMainWindow(Window* window) {
    if (!window) return;
    // Routing is cut first so that messages caused by the teardown are not dispatched to
    // windowProc.
    routeWindowMessages(nullptr, nullptr);
    if (mainWindow.mouseCaptured) captureMouse(false);
    mainWindow.mouseCaptured = false;
    mainWindow.heldButtonCount = 0;
    freeSystemCursors();
    destroyWindow(window);
    // The pointer is cleared only if it names the window just destroyed.
    if (mainWindow.window == window) mainWindow.window = nullptr;
}

void bringWindowToFront() {
    if (mainWindow.window) raiseWindow(mainWindow.window);
}

bool keyboardHookDropsKey(uint32_t message, uint32_t virtualKey) {
    if (message != MessageKeyDown && message != MessageKeyUp && message != MessageSysKeyDown &&
        message != MessageSysKeyUp)
        return false;
    // Without focus nothing is dropped, whatever the swallow flag says. Key-up messages are
    // filtered as well as key-downs.
    if (!keyboardHook.hookActive) return false;
    return keyboardHook.swallowWindowsKeys && (virtualKey == VkLeftWindows || virtualKey == VkRightWindows);
}

int64_t dispatchWindowMessage(Window* window, uint32_t message, uint64_t wParam, int64_t lParam) {
    // A dropped key returns 1 and never reaches the input state.
    if (keyboardHookDropsKey(message, static_cast<uint32_t>(wParam))) return 1;
    return windowProc(window, message, wParam, lParam);
}

// The two procedures call each other, but the recursion ends: each case here sends a different
// message, which windowProc deals with without returning to the same case.
int64_t defaultWindowProc(Window* window, uint32_t message, uint64_t wParam, int64_t lParam) {
    switch (message) {
        case MessageSysKeyDown:
            if (wParam == VkF4) windowProc(window, MessageClose, 0, 0);
            return 0;
        case MessageSysChar:
            // Alt+Enter becomes a system command with VkReturn as lParam, which is how windowProc
            // tells it from other keyboard-menu commands.
            if (wParam == VkReturn) windowProc(window, MessageSysCommand, kSysCommandKeyMenu, VkReturn);
            return 0;
        case MessageClose:
            closeMainWindow(window);
            return 0;
        default:
            (void)lParam;
            return 0;
    }
}

// Alt, Control and Shift are each reported twice, first under the general code and then under the
// left or right one, so either can be queried. The extended bit marks the right Alt and Control;
// Shift is told apart by key state instead.
void handleKeyDownMessage(uint32_t message, uint32_t virtualKey, int64_t lParam) {
    const bool repeat = (lParam & kKeyRepeatBit) != 0;
    const bool extended = (lParam & kKeyExtendedBit) != 0;
    switch (virtualKey) {
        case VkMenu:
            reportKey(VkMenu, repeat);
            reportKey(extended ? VkRightMenu : VkLeftMenu, repeat);
            return;
        case VkControl:
            reportKey(VkControl, repeat);
            reportKey(extended ? VkRightControl : VkLeftControl, repeat);
            return;
        case VkShift:
            reportKey(VkShift, repeat);
            if (keyDown(VkRightShift)) {
                mainWindow.rightShiftScanCode = highWord(lParam) & 0xFF;
                reportKey(VkRightShift, repeat);
            } else {
                reportKey(VkLeftShift, repeat);
            }
            return;
        default:
            (void)message;
            reportKey(static_cast<int32_t>(virtualKey), repeat);
    }
}

void handleKeyUpMessage(uint32_t virtualKey, int64_t lParam) {
    const bool extended = (lParam & kKeyExtendedBit) != 0;
    // Read once, so the general and the sided release carry the same modifier bits.
    const uint32_t modifiers = modifierKeyBits(0);
    switch (virtualKey) {
        case VkMenu:
            onKeyUp(VkMenu, modifiers);
            onKeyUp(extended ? VkRightMenu : VkLeftMenu, modifiers);
            return;
        case VkControl:
            onKeyUp(VkControl, modifiers);
            onKeyUp(extended ? VkRightControl : VkLeftControl, modifiers);
            return;
        case VkShift:
            onKeyUp(VkShift, modifiers);
            // The side comes from comparing bits 16 to 23 of lParam with the scan code stored on a
            // right Shift press. If 0x36 was stored, a release carrying 0x36 is the right key and
            // any other value the left.
            onKeyUp((highWord(lParam) & 0xFF) == mainWindow.rightShiftScanCode ? VkRightShift : VkLeftShift,
                    modifiers);
            return;
        default:
            onKeyUp(static_cast<int32_t>(virtualKey), modifiers);
    }
}

void handleMouseDownMessage(Window* window, uint32_t message, uint64_t wParam, int64_t lParam) {
    (void)window;
    (void)wParam;
    const int32_t button = message == MessageRButtonDown ? 2 : message == MessageMButtonDown ? 3 : 1;
    // The first held button captures the mouse, so a release outside the window still arrives.
    // Left down, right down, left up, right up counts 1, 2, 1, 0, and capture ends only at the
    // last.
    if (++mainWindow.heldButtonCount == 1) {
        captureMouse(true);
        mainWindow.mouseCaptured = true;
    }
    onMouseButtonDown(button, lowWord(lParam), signedHighWord(lParam));
}

void handleMouseUpMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    (void)wParam;
    const int32_t button = (message == MessageRButtonUp || message == MessageNcRButtonUp)   ? 2
                           : (message == MessageMButtonUp || message == MessageNcMButtonUp) ? 3
                                                                                            : 1;
    // A release whose press was never counted would take the count below zero, so it is put back
    // to 0; otherwise the next press would not reach 1 and would not capture.
    if (--mainWindow.heldButtonCount <= 0) {
        mainWindow.heldButtonCount = 0;
        if (mainWindow.mouseCaptured) captureMouse(false);
        mainWindow.mouseCaptured = false;
    }
    onMouseButtonUp(button, lowWord(lParam), signedHighWord(lParam));
}

bool handleMouseWheelMessage(uint32_t keyFlags, int32_t wheelDelta, int64_t lParam) {
    uint32_t flags = 0;
    if (keyFlags & kMouseFlagShift) flags |= 1;
    // Alt is read from the key state; the other bits come from the message's own flags. Control
    // with the left button gives 4 + 8 = 12.
    if (keyDown(VkMenu)) flags |= 2;
    if (keyFlags & kMouseFlagControl) flags |= 4;
    if (keyFlags & kMouseFlagLeft) flags |= 8;
    if (keyFlags & kMouseFlagRight) flags |= 16;
    if (keyFlags & kMouseFlagMiddle) flags |= 32;
    bool handled = false;
    if (wheelDelta > 0) onMouseWheelUp(flags, lowWord(lParam), highWord(lParam), &handled);
    if (wheelDelta < 0) onMouseWheelDown(flags, lowWord(lParam), highWord(lParam), &handled);
    // The result is inverted: true means not handled. A delta of 0 calls neither function, so it
    // returns true.
    return !handled;
}

int64_t windowProc(Window* window, uint32_t message, uint64_t wParam, int64_t lParam) {
    switch (message) {
        case MessageDestroy:
            // The main loop ends after this pass.
            requestHostStop();
            break;
        case MessageSize: {
            // During a border drag the size is taken once, at MessageExitSizeMove, and in full
            // screen size messages are ignored.
            if (mainWindow.sizingInProgress || displayState.fullScreen) break;
            if (wParam != kSizeRestored && wParam != kSizeMaximised) break;
            // The skip is used up only by a restored or maximised size that passed the checks
            // above; other size messages leave it set.
            if (mainWindow.skipNextSize) {
                mainWindow.skipNextSize = false;
                break;
            }
            mainWindow.windowSizeChanged = true;
            // Width is in the low word and height in the high word: 800x600 arrives as 600 * 65536
            // + 800.
            const int32_t width = lowWord(lParam), height = highWord(lParam);
            if (width != 0 && height != 0) {
                mainWindow.pendingWindowWidth = width;
                mainWindow.pendingWindowHeight = height;
            } else {
                // A size with a zero side stores -1, -1, the same values as when no size is
                // pending, though the countdown and notice still start.
                mainWindow.pendingWindowWidth = -1;
                mainWindow.pendingWindowHeight = -1;
            }
            // Each accepted size restarts the countdown, so a run of resizes is counted from the
            // last one.
            mainWindow.windowChangedCountdown = kWindowChangedFrames;
            setResizeNotice();  // the next step performs the resize draw event
            break;
        }
        case MessageActivate:
            // A low word of 0 means the window was deactivated. The flag is set only when lParam
            // names no other window.
            if ((wParam & 0xFFFF) == 0 && lParam == 0) setFocusLostFlag();
            break;
        case MessageSetFocus:
            keyboardHook.hookActive = true;
            return 0;
        case MessageKillFocus:
            keyboardHook.hookActive = false;
            return 0;
        case MessageClose:
            closeMainWindow(window);
            return 0;
        case MessageActivateApp:
            keyboardHook.hookActive = wParam != 0;
            break;
        case MessageSetCursor:
            if (lowWord(lParam) == kHitClient) {
                // The option is checked at each message, so turning it off hides the cursor
                // without losing currentCursor. Returning 1 marks the message as dealt with.
                setWindowCursor(showCursorOption() ? mainWindow.currentCursor : SystemCursor::None);
                return 1;
            }
            break;
        case MessageNcActivate:
            // Acts only if the filter is still off when the frame becomes active, so an already
            // focused window is not raised again.
            if (!keyboardHook.hookActive && wParam == 1) {
                keyboardHook.hookActive = true;
                raiseWindow(window);
            }
            break;
        // Releases over the title bar or border count too; without them a button pressed inside
        // could leave the held count above zero.
        case MessageNcLButtonUp:
        case MessageNcRButtonUp:
        case MessageNcMButtonUp:
            handleMouseUpMessage(message, wParam, lParam);
            break;
        case MessageKeyDown:
        case MessageSysKeyDown:
            if (message == MessageSysKeyDown && wParam == VkF4) {
                // Alt+F4: after a game switch it ends this game; otherwise the
                // default procedure closes the window.
                if (launchedByGameSwitch) {
                    quitGame();
                    // In this branch F4 is still reported as a key and the window is not closed.
                    // In the ordinary branch below, the close replaces the key report.
                    handleKeyDownMessage(message, VkF4, lParam);
                    return 0;
                }
                return defaultWindowProc(window, message, wParam, lParam);
            }
            handleKeyDownMessage(message, static_cast<uint32_t>(wParam), lParam);
            return 0;
        case MessageKeyUp:
        case MessageSysKeyUp:
            handleKeyUpMessage(static_cast<uint32_t>(wParam), lParam);
            return 0;
        case MessageChar:
            onCharacter(static_cast<uint16_t>(wParam));
            return 0;
        case MessageSysCommand:
            // The mask ignores the command's low four bits. Without the full-screen key option,
            // Alt+Enter does nothing here.
            if ((wParam & 0xFFF0) == kSysCommandKeyMenu && lParam == VkReturn && fullScreenKeyOption())
                setFullScreen(!isFullScreen());
            break;
        case MessageMouseMove:
            onMouseMove(signedLowWord(lParam), signedHighWord(lParam));
            break;
        case MessageLButtonDown:
        case MessageRButtonDown:
        case MessageMButtonDown:
            handleMouseDownMessage(window, message, wParam, lParam);
            break;
        case MessageLButtonUp:
        case MessageRButtonUp:
        case MessageMButtonUp:
            handleMouseUpMessage(message, wParam, lParam);
            break;
        case MessageMouseWheel:
            // The cast keeps the wheel delta's sign: a high word of 0xFF88 becomes -120, a
            // downward turn.
            return handleMouseWheelMessage(static_cast<uint32_t>(wParam & 0xFFFF),
                                           static_cast<int16_t>((wParam >> 16) & 0xFFFF), lParam)
                       ? 1
                       : 0;
        case MessageSizing:
            mainWindow.sizingInProgress = true;
            return 0;
        case MessageDeviceChange:
            probeJoysticks();
            detectXInputPads();
            // The switch skips only this enumeration; the joystick and XInput checks above run
            // regardless.
            if (!commandLineSwitches.noGamepads) reenumerateDirectInputDevices();
            break;
        case MessageExitSizeMove:
            // This message also ends a plain move, which must not trigger a resize, so only a drag
            // that sent MessageSizing gets through. The final client size is then read from the
            // window and kept at 1 or more.
            if (mainWindow.sizingInProgress) {
                mainWindow.sizingInProgress = false;
                mainWindow.windowSizeChanged = true;
                int32_t width = 0, height = 0;
                windowClientSize(window, width, height);
                mainWindow.pendingWindowWidth = std::max(width, 1);
                mainWindow.pendingWindowHeight = std::max(height, 1);
                mainWindow.windowChangedCountdown = kWindowChangedFrames;
                setResizeNotice();
            }
            return 0;
        default:
            break;
    }
    return defaultWindowProc(window, message, wParam, lParam);
}
