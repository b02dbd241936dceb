// The game window on SDL's offscreen driver: creation from the general chunk's
// size and flags, the window operations, and the window procedure from pushed
// SDL events through the message adapter and the input latch.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/process_control.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "host/display_mapping.h"
#include "host/input_state.h"
#include "host/main_window.h"
#include "host/platform_requests.h"
#include "platform/message_pump.h"
#include "platform/window_messages.h"
#include "world/rooms/game_control.h"

namespace {

using namespace platform;

// The keys pressed, held and released in the frame side after one game step.
std::string keys() {
    std::string out;
    for (int32_t k = 0; k < kKeyCodeCount; ++k) {
        // A key tapped within one step gives "+65 -65 ", and '=' marks a key held from an earlier
        // step. Codes run upwards, so a generic modifier such as 18 comes before its side key 164
        // or 165. Every entry ends in a space, which the expected strings must include.
        if (isKeyPressed(k)) out += "+" + std::to_string(k) + ' ';
        if (isKeyReleased(k)) out += "-" + std::to_string(k) + ' ';
        if (isKeyDown(k) && !isKeyPressed(k)) out += "=" + std::to_string(k) + ' ';
    }
    return out;
}

// The window code works on global state, so the fixture saves what belongs to the loaded game,
// sets the rest to defaults and undoes both afterwards. Tests either send() a message straight to
// the window procedure or push SDL events and let pump() carry them through the adapter.
class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        savedGeneral = gameData.general;
        savedOptions = gameOptions.flags;
        // Flags are zeroed before a window exists because creation reads them; a test that needs
        // other flags sets them before it calls open().
        gameData.general.flags = 0;
        gameData.general.displayName = "Test game";
        gameOptions.flags = 0;
        displayState = DisplayState{};
        keyboardHook = KeyboardHookRecord{};
        launchedByGameSwitch = 0;
        hostStopRequested = false;
        pendingRoomCode = PendingRoomCode::None;
        focusNoticePending = false;
        clearInputState();
        resetKeyMap();
    }
    void TearDown() override {
        // Must come before the state is reset, which would lose the handle. Some tests have
        // already destroyed their window, so the handle may be null here.
        destroyMainWindow(mainWindow.window);
        mainWindow = MainWindowState{};
        clearInputState();
        gameData.general = savedGeneral;
        gameOptions.flags = savedOptions;
        displayState = DisplayState{};
        keyboardHook = KeyboardHookRecord{};
        launchedByGameSwitch = 0;
        hostStopRequested = false;
        pendingRoomCode = PendingRoomCode::None;
    }
    // A window with the messages of its creation already handled.
    void open(int32_t width = 320, int32_t height = 240) {
        createMainWindow(width, height);
        // A failed assertion returns from this helper but does not end the calling test.
        ASSERT_NE(mainWindow.window, nullptr);
        // Creating a window queues messages of its own. Handling them and latching once here keeps
        // them out of what the test observes next.
        pumpPendingMessages();
        step();
    }
    // One game step: the message side is latched into the frame side.
    static void step() { updateInputForStep(); }
    // Calls the window procedure directly, past the SDL queue, and returns its result. Changes to
    // mainWindow are visible at once, but key and button queries need a step() first.
    static int64_t send(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) {
        return dispatchWindowMessage(mainWindow.window, message, wParam, lParam);
    }
    // Queues a key event and does nothing more; it takes effect in the next pump(). Several calls
    // before one pump() land in the same game step.
    static void key(bool down, SDL_Scancode scancode, SDL_Keycode symbol, uint8_t repeat = 0, uint16_t mod = 0) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.repeat = repeat;
        event.key.keysym.mod = mod;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = symbol;
        // SDL_PushEvent() returns 0 for an event that a filter dropped, so anything but 1 means
        // the event never got into the queue.
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    // Handles the pushed events, runs a game step and lists the frame's keys.
    static std::string pump() {
        pumpPendingMessages();
        step();
        return keys();
    }

    GeneralChunkInfo savedGeneral;
    uint32_t savedOptions = 0;
};

// Borderless wins over resizable when both are set, and full screen starts out as a borderless
// window. The windowed style kept in mainWindow must agree with the flags SDL reports.
TEST_F(MainWindow, StyleFlagsChooseTheSdlWindowFlags) {
    struct Case {
        uint32_t flags;
        bool borderless, resizable;
    };
    const Case cases[] = {
        {0, false, false},
        {kGeneralResizable, false, true},
        {kGeneralBorderless, true, false},
        {kGeneralBorderless | kGeneralResizable, true, false},
        {kGeneralFullScreen, true, false},  // the pop-up style until the device goes full screen
    };
    for (const Case& c : cases) {
        gameData.general.flags = c.flags;
        open();
        const uint32_t sdl = windowSdlFlags(mainWindow.window);
        EXPECT_TRUE(sdl & SDL_WINDOW_OPENGL) << c.flags;
        EXPECT_TRUE(sdl & SDL_WINDOW_SHOWN) << c.flags;
        EXPECT_EQ((sdl & SDL_WINDOW_BORDERLESS) != 0, c.borderless) << c.flags;
        EXPECT_EQ((sdl & SDL_WINDOW_RESIZABLE) != 0, c.resizable) << c.flags;
        EXPECT_EQ(mainWindow.windowedStyle.resizable, c.resizable) << c.flags;
        // The next round opens a new window, so this one goes first; the handle must be null
        // afterwards.
        destroyMainWindow(mainWindow.window);
        EXPECT_EQ(mainWindow.window, nullptr);
    }
}

TEST_F(MainWindow, SizeIsClampedToTheDisplayAndTheWindowCentred) {
    const ScreenRect screen = primaryDisplayBounds();
    // Larger than the display on both sides. The design size and displayWidth() keep the requested
    // values, while the window and its client area are cut to the screen.
    open(screen.width + 500, screen.height + 400);
    EXPECT_EQ(mainWindow.designWidth, screen.width + 500);
    EXPECT_EQ(mainWindow.designHeight, screen.height + 400);
    EXPECT_EQ(displayWidth(), screen.width + 500);
    // The offscreen driver reports no frame: the whole display height remains.
    EXPECT_EQ(mainWindow.windowWidth, screen.width);
    EXPECT_EQ(mainWindow.windowHeight, screen.height);
    EXPECT_EQ(clientWidth(), screen.width);
    EXPECT_EQ(clientHeight(), screen.height);
    destroyMainWindow(mainWindow.window);

    open(300, 200);
    EXPECT_EQ(clientWidth(), 300);
    EXPECT_EQ(clientHeight(), 200);
    // Centring leaves half of the free space on either side: on a display 1024 wide starting at 0,
    // a width of 300 gives x = 362.
    EXPECT_EQ(windowX(), screen.x + (screen.width - 300) / 2);
    EXPECT_EQ(windowY(), screen.y + (screen.height - 200) / 2);
    setWindowPosition(10, 20);
    EXPECT_EQ(windowX(), 10);
    EXPECT_EQ(windowY(), 20);
    // Brings the window back after the explicit move, so centring does not depend on where the
    // window was.
    centreWindow();
    EXPECT_EQ(windowX(), screen.x + (screen.width - 300) / 2);
}

TEST_F(MainWindow, CaptionComesFromTheGeneralChunkAndFollowsTheScript) {
    gameData.general.displayName = "Ünïcode game ✓";
    open();
    EXPECT_STREQ(windowTitle(mainWindow.window), "Ünïcode game ✓");
    // A caption set at run time replaces the name from the general chunk.
    setWindowCaption("Room 2");
    EXPECT_STREQ(windowTitle(mainWindow.window), "Room 2");
}

TEST_F(MainWindow, SizeLimitsClampSdlSizes) {
    open(400, 300);
    setMinWindowWidth(200);
    setMinWindowHeight(150);
    setMaxWindowWidth(500);
    setMaxWindowHeight(0);  // none: SDL's own limit stays
    // Both sides are below their minimum and are raised to 200 by 150. In the next call the width
    // is cut to 500, while 700 stays because the height has no maximum.
    setWindowClientSize(mainWindow.window, 50, 50);
    EXPECT_EQ(clientWidth(), 200);
    EXPECT_EQ(clientHeight(), 150);
    setWindowClientSize(mainWindow.window, 900, 700);
    EXPECT_EQ(clientWidth(), 500);
    EXPECT_EQ(clientHeight(), 700);
    // A maximum below the minimum never makes SDL refuse the pair.
    setMaxWindowWidth(100);
    // With minimum 200 and maximum 100 the minimum wins, so the width becomes 200.
    setWindowClientSize(mainWindow.window, 900, 700);
    EXPECT_EQ(clientWidth(), 200);
    // Zero removes a limit again, for the minimum as for the maximum; the full 900 then goes
    // through.
    setMinWindowWidth(0);
    setMaxWindowWidth(0);
    setWindowClientSize(mainWindow.window, 900, 700);
    EXPECT_EQ(clientWidth(), 900);
}

TEST_F(MainWindow, RequestedSizesArmTheCountdown) {
    open(400, 300);
    // Asking for the current size still records it as pending but starts no countdown, so no
    // device reset follows.
    requestWindowSize(400, 300);  // the current size: nothing
    EXPECT_EQ(mainWindow.windowChangedCountdown, 0);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 400);
    // A zero side makes the whole request void, and the pending size stays as it was.
    requestWindowSize(0, 300);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 400);
    // A real change stores the new size and sets the countdown to 10.
    requestWindowSize(500, 300);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 500);
    mainWindow.windowChangedCountdown = 1;  // a device reset already due stays due
    requestWindowSize(600, 300);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 1);
    // Back to 0, so that the 10 seen below can only come from setWindowRect().
    mainWindow.windowChangedCountdown = 0;
    // Position and size take different ways: the window moves at once, while the size goes through
    // the countdown and the changed flag.
    setWindowRect(5, 6, 640, 480);
    EXPECT_EQ(windowX(), 5);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_TRUE(mainWindow.windowSizeChanged);
}

TEST_F(MainWindow, CursorShapesFollowTheTable) {
    gameData.general.flags = kGeneralShowSystemCursor;
    open();
    // The general flag alone is not enough; without the option the index stays -1, and a shape set
    // now is stored but no cursor is chosen.
    EXPECT_EQ(mainWindow.cursorIndex, -1);  // the show-cursor option is off
    setCursorShape(-20);
    EXPECT_EQ(cursorShape(), -20);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::None);
    destroyMainWindow(mainWindow.window);

    gameOptions.flags = kOptionShowCursor;
    open();
    EXPECT_EQ(mainWindow.cursorIndex, 0);
    EXPECT_TRUE(cursorShown());
    // Indexed by the negated shape number, so shape -20 is entry 20, Help. Entries 1 and 5 are
    // None, for which cursorShown() must be false.
    const SystemCursor table[23] = {
        SystemCursor::Arrow, SystemCursor::None, SystemCursor::Arrow, SystemCursor::Cross, SystemCursor::IBeam,
        SystemCursor::None, SystemCursor::SizeNeSw, SystemCursor::SizeNs, SystemCursor::SizeNwSe,
        SystemCursor::SizeWe, SystemCursor::UpArrow, SystemCursor::Wait, SystemCursor::Hand, SystemCursor::No,
        SystemCursor::No, SystemCursor::No, SystemCursor::No, SystemCursor::No, SystemCursor::No,
        SystemCursor::AppStarting, SystemCursor::Help, SystemCursor::Hand, SystemCursor::SizeAll,
    };
    for (int32_t type = 0; type >= -22; --type) {
        setCursorShape(type);
        EXPECT_EQ(mainWindow.currentCursor, table[-type]) << type;
        EXPECT_EQ(cursorShown(), table[-type] != SystemCursor::None) << type;
    }
    setCursorShape(-20);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::Help);
    // The cursor index is a separate numbering: shape -20 is entry 20 above but cursor 13.
    EXPECT_EQ(mainWindow.cursorIndex, 13);
    setCursorShape(3);  // outside the table: only stored
    EXPECT_EQ(cursorShape(), 3);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::Help);
    // One past the last entry, -22. Like the positive number before it, it leaves the cursor in
    // use unchanged.
    setCursorShape(-23);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::Help);
}

TEST_F(MainWindow, ModifierKeysReportTheGenericAndTheSideKey) {
    open();
    // One physical key gives two codes, the generic 18 and the side key 165, both on press and on
    // release.
    key(true, SDL_SCANCODE_RALT, SDLK_RALT);
    EXPECT_EQ(pump(), "+18 +165 ");
    key(false, SDL_SCANCODE_RALT, SDLK_RALT);
    EXPECT_EQ(pump(), "-18 -165 ");
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(false, SDL_SCANCODE_LALT, SDLK_LALT);
    EXPECT_EQ(pump(), "+18 -18 +164 -164 ");
    key(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
    // Both controls go down in one step: the generic 17 shows one press, and the two side keys one
    // each.
    key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    EXPECT_EQ(pump(), "+17 +162 +163 ");
    // Letting go of one side releases the generic 17 although the other side is still held. The
    // release of the left key then reports -17 a second time, so code that pairs presses with
    // releases of 17 must allow for this.
    key(false, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
    EXPECT_EQ(pump(), "-17 =162 -163 ");
    key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    EXPECT_EQ(pump(), "-17 -162 ");

    key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    EXPECT_EQ(pump(), "+16 +161 ");
    key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 1);  // repeats are no new presses
    EXPECT_EQ(pump(), "=16 =161 ");
    key(false, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    EXPECT_EQ(pump(), "-16 -161 ");
    // Both shifts share the generic code 16 and are told apart by scan code; the one of the right
    // shift is kept in mainWindow.
    EXPECT_EQ(mainWindow.rightShiftScanCode, static_cast<int32_t>(kScanRightShift));
    key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    EXPECT_EQ(pump(), "+16 +160 ");
    key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    EXPECT_EQ(pump(), "-16 -160 ");

    key(true, SDL_SCANCODE_A, SDLK_a);
    // A repeat in the same step as the first press does not hide the press edge; one in a later
    // step adds none.
    key(true, SDL_SCANCODE_A, SDLK_a, 1);
    EXPECT_EQ(pump(), "+65 ");
    key(true, SDL_SCANCODE_A, SDLK_a, 1);
    EXPECT_EQ(pump(), "=65 ");
    key(false, SDL_SCANCODE_A, SDLK_a);
    EXPECT_EQ(pump(), "-65 ");
    // The last key outlives its release.
    EXPECT_EQ(lastKeyCode(), 65);
}

TEST_F(MainWindow, TheKeypadFollowsNumLock) {
    open();
    // With Num Lock on, keypad 1 is the digit, code 97. Without it the same key is End, 35, and
    // the keypad period is Delete, 46.
    key(true, SDL_SCANCODE_KP_1, SDLK_KP_1, 0, KMOD_NUM);
    key(false, SDL_SCANCODE_KP_1, SDLK_KP_1, 0, KMOD_NUM);
    EXPECT_EQ(pump(), "+97 -97 ");
    key(true, SDL_SCANCODE_KP_1, SDLK_KP_1);
    key(false, SDL_SCANCODE_KP_1, SDLK_KP_1);
    EXPECT_EQ(pump(), "+35 -35 ");
    key(true, SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD);
    EXPECT_EQ(pump(), "+46 ");
}

TEST_F(MainWindow, TextReachesTheKeyboardText) {
    open();
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // SDL delivers the text as UTF-8, here 8 bytes, and it reaches the input state as UTF-16
    // units. The last character is therefore 0xDE00, the second half of the emoji's pair.
    std::strcpy(event.text.text, "жé😀");
    SDL_PushEvent(&event);
    pump();
    EXPECT_STREQ(keyboardTextUtf8(), "жé😀");
    EXPECT_EQ(lastCharacter(), 0xDE00);
    // A key event without any text event: the backspace must arrive both as key 8 and as character
    // 8. It removes the whole emoji, not one half of it.
    key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    pump();
    EXPECT_STREQ(keyboardTextUtf8(), "жé");
    EXPECT_EQ(lastCharacter(), 8);
    EXPECT_TRUE(isKeyPressed(8));
}

TEST_F(MainWindow, MouseCaptureFollowsTheHeldButtonsAndNeverGoesBelowZero) {
    open();
    // The position is packed into lParam, x in the low 16 bits and y in the next 16; wParam holds
    // the buttons and modifiers that are down.
    send(MessageLButtonDown, kMouseFlagLeft, 10 | (20 << 16));
    EXPECT_EQ(mainWindow.heldButtonCount, 1);
    EXPECT_TRUE(mainWindow.mouseCaptured);
    // The second button raises the count to 2. Its y of 0xFFFE is -2 as a signed 16-bit value, a
    // point above the client area.
    send(MessageRButtonDown, kMouseFlagLeft | kMouseFlagRight, 11 | (0xFFFE << 16));
    step();
    EXPECT_TRUE(isMouseButtonPressed(1, 0));
    EXPECT_TRUE(isMouseButtonPressed(2, 0));
    EXPECT_EQ(currentMouseButton(0), 2);
    // One button is still held, so the capture stays until the right one is released too.
    send(MessageLButtonUp, kMouseFlagRight, 12 | (22 << 16));
    EXPECT_TRUE(mainWindow.mouseCaptured);
    send(MessageRButtonUp, 0, 13 | (23 << 16));
    EXPECT_EQ(mainWindow.heldButtonCount, 0);
    EXPECT_FALSE(mainWindow.mouseCaptured);
    // Releases without a press must leave the count at 0. If it fell to -1, the next press would
    // only bring it back to 0 and the mouse would not be captured; the middle press further down
    // checks this.
    send(MessageMButtonUp, 0, 0);  // unmatched
    send(MessageNcRButtonUp, 0, 0);
    EXPECT_EQ(mainWindow.heldButtonCount, 0);
    step();
    EXPECT_TRUE(isMouseButtonReleased(1, 0));
    EXPECT_TRUE(isMouseButtonReleased(2, 0));
    EXPECT_FALSE(isMouseButtonDown(2, 0));
    send(MessageMButtonDown, kMouseFlagMiddle, 1 | (2 << 16));
    EXPECT_EQ(mainWindow.heldButtonCount, 1);
    EXPECT_TRUE(mainWindow.mouseCaptured);
    step();
    EXPECT_TRUE(isMouseButtonDown(3, 0));
}

TEST_F(MainWindow, WheelMessagesMarkTheWheelAndDeltaZeroChangesNothing) {
    open();
    // The wheel delta is the upper half of wParam, here 0. The result 1 says that the message was
    // not handled, against 0 for a real turn; the low half holds flags and must not be taken for a
    // delta.
    EXPECT_EQ(send(MessageMouseWheel, kMouseFlagShift, 5), 1);
    step();
    EXPECT_FALSE(isMouseWheelUp(0));
    EXPECT_FALSE(isMouseWheelDown(0));
    EXPECT_EQ(send(MessageMouseWheel, kMouseFlagControl | kMouseFlagLeft | (120ull << 16), 5 | (6 << 16)), 0);
    step();
    EXPECT_TRUE(isMouseWheelUp(0));
    EXPECT_FALSE(isMouseWheelDown(0));
    // The cast to 16 bits keeps the sign bits of -120 out of the rest of wParam. The position is
    // extreme on purpose: 0xFFFF and 0x8000 are -1 and -32768 as signed halves.
    EXPECT_EQ(send(MessageMouseWheel, kMouseFlagRight | (uint64_t(uint16_t(-120)) << 16), 0xFFFF | (0x8000 << 16)), 0);
    step();
    EXPECT_FALSE(isMouseWheelUp(0));
    EXPECT_TRUE(isMouseWheelDown(0));
    // A real wheel event takes the same way.
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    // A positive y is a turn away from the user, which counts as wheel up.
    event.wheel.y = 3;
    SDL_PushEvent(&event);
    pump();
    EXPECT_TRUE(isMouseWheelUp(0));
}

TEST_F(MainWindow, ResizesSetThePendingSizeAndTheCountdown) {
    open();
    send(MessageSize, kSizeRestored, 800 | (600 << 16));
    EXPECT_TRUE(mainWindow.windowSizeChanged);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 800);
    EXPECT_EQ(mainWindow.pendingWindowHeight, 600);
    // A maximised size with a width of 0 stores no usable size: both pending sides become -1.
    send(MessageSize, kSizeMaximised, 0 | (600 << 16));
    EXPECT_EQ(mainWindow.pendingWindowWidth, -1);
    EXPECT_EQ(mainWindow.pendingWindowHeight, -1);

    // Serves as a marker: a size message that was acted on would set it back to 10. The three that
    // follow, minimised, during full screen and marked to be skipped, must all leave it at 3.
    mainWindow.windowChangedCountdown = 3;
    send(MessageSize, kSizeMinimised, 0);
    displayState.fullScreen = true;
    send(MessageSize, kSizeRestored, 100 | (100 << 16));
    displayState.fullScreen = false;
    mainWindow.skipNextSize = true;
    send(MessageSize, kSizeRestored, 100 | (100 << 16));
    EXPECT_EQ(mainWindow.windowChangedCountdown, 3);
    // The skip holds for one size message and is used up by it.
    EXPECT_FALSE(mainWindow.skipNextSize);

    // A resize of the real window arrives the same way.
    setWindowClientSize(mainWindow.window, 500, 400);
    pumpPendingMessages();
    EXPECT_EQ(mainWindow.pendingWindowWidth, 500);
    EXPECT_EQ(mainWindow.pendingWindowHeight, 400);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);

    // A sizing drag acts when it ends, with each side at least 1.
    mainWindow.windowChangedCountdown = 0;
    // Starts a drag. Size messages that arrive during it do not start the countdown.
    send(MessageSizing);
    send(MessageSize, kSizeRestored, 1 | (1 << 16));
    EXPECT_EQ(mainWindow.windowChangedCountdown, 0);
    send(MessageExitSizeMove);
    EXPECT_FALSE(mainWindow.sizingInProgress);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    // The pending width is that of the real window, 500, and not the 1 from the message sent
    // during the drag.
    EXPECT_EQ(mainWindow.pendingWindowWidth, 500);
}

TEST_F(MainWindow, AltF4ClosesTheWindowUnlessAGameSwitchStartedTheRun) {
    open();
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(true, SDL_SCANCODE_F4, SDLK_F4);
    EXPECT_EQ(pump(), "+18 +164 ");  // the window closes; F4 is not reported
    EXPECT_TRUE(mainWindow.closed);
    EXPECT_TRUE(hostStopRequested);
    // Closing hides the window but does not destroy it, so the handle can still be queried here.
    EXPECT_FALSE(windowSdlFlags(mainWindow.window) & SDL_WINDOW_SHOWN);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::None);
    destroyMainWindow(mainWindow.window);

    hostStopRequested = false;
    // Alt was never released in the first half; without this it would show as "=18" instead of a
    // new press.
    clearInputState();
    launchedByGameSwitch = 1;
    open();
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(true, SDL_SCANCODE_F4, SDLK_F4);
    EXPECT_EQ(pump(), "+18 +115 +164 ");
    // A run started by a game switch ends the game through the room code instead, with the window
    // left open and F4, code 115, reported as a normal key.
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::EndGame);
    EXPECT_FALSE(mainWindow.closed);
    EXPECT_FALSE(hostStopRequested);
}

TEST_F(MainWindow, CloseEventEndsTheMainLoop) {
    open();
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&event);
    // No game step is needed, because the window procedure sets both flags while the message is
    // handled.
    pumpPendingMessages();
    EXPECT_TRUE(mainWindow.closed);
    EXPECT_TRUE(hostStopRequested);
    EXPECT_NE(mainWindow.window, nullptr);  // destroyed at shutdown, after the render device
}

TEST_F(MainWindow, WindowsKeysAreDroppedOnlyWhileFocusedInFullScreen) {
    open();
    key(true, SDL_SCANCODE_LGUI, SDLK_LGUI);
    EXPECT_EQ(pump(), "+91 ");
    // Not sufficient by itself: the hook becomes active when the window gains focus, so the right
    // key still gets through here.
    keyboardHook.swallowWindowsKeys = true;
    key(true, SDL_SCANCODE_RGUI, SDLK_RGUI);
    EXPECT_EQ(pump(), "=91 +92 ");  // not focused
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&event);
    // This release is swallowed, so 92 stays down in the frame side, as "=92" below shows. Z
    // proves that other keys still pass.
    key(false, SDL_SCANCODE_RGUI, SDLK_RGUI);
    key(true, SDL_SCANCODE_Z, SDLK_z);
    EXPECT_EQ(pump(), "+90 =91 =92 ");
    EXPECT_TRUE(keyboardHook.hookActive);
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&event);
    pump();
    // Losing the focus switches the hook off and leaves a notice for later handling.
    EXPECT_FALSE(keyboardHook.hookActive);
    EXPECT_TRUE(focusNoticePending);
}

TEST_F(MainWindow, AltEnterTogglesFullScreenWhenTheOptionIsOn) {
    open();
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    pump();
    EXPECT_FALSE(isFullScreen());
    gameOptions.flags = kOptionFullScreenKey;
    // Alt is still held from above. Return was not released either, so this one is a repeat, and
    // it toggles full screen all the same.
    key(true, SDL_SCANCODE_RETURN, SDLK_RETURN, 1);
    pump();
    EXPECT_TRUE(isFullScreen());
    // The switch is due on the next count, unlike a size change, which waits for 10.
    EXPECT_EQ(mainWindow.windowChangedCountdown, 1);
}

TEST_F(MainWindow, MouseWarpsOnlyWhileTheWindowHasTheFocus) {
    open(200, 100);
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    // Where SDL first places the pointer is not fixed, so the start is read and compared rather
    // than assumed.
    const int startX = x, startY = y;
    // Stands for the window being without focus; the request is then dropped, not kept for later.
    keyboardHook.hookActive = false;
    setMousePosition(31, 41);
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, startX);
    EXPECT_EQ(y, startY);
    keyboardHook.hookActive = true;
    setMousePosition(30, 40);
    SDL_GetMouseState(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    // The move reaches the window procedure as a mouse-move message, and the
    // latch gives it to the mapping.
    pump();
    EXPECT_EQ(windowMouseX(), 30);
    EXPECT_EQ(windowMouseY(), 40);
}

TEST_F(MainWindow, MonitorsIntersectTheGivenRectangle) {
    const ScreenRect screen = primaryDisplayBounds();
    std::vector<double> out;
    ASSERT_EQ(listMonitors(-100, 10, 200, 20, out), 1);
    // Eight numbers for a monitor: left, top, right and bottom of its overlap with the given
    // rectangle, then the same four for the monitor itself. The left edge -100 is cut to the
    // screen's.
    EXPECT_EQ(out, (std::vector<double>{double(screen.x), 10, 200, 20, double(screen.x), double(screen.y),
                                        double(screen.x + screen.width), double(screen.y + screen.height)}));
    // The rectangle misses the screen. The monitor is still listed with its full bounds, but its
    // overlap is all zeros, and the earlier contents of out are replaced.
    listMonitors(5000, 5000, 6000, 6000, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[6], screen.x + screen.width);
}

}  // namespace
