// The game window on SDL's offscreen driver: creation from the general chunk's
// size and flags, the window operations, and the window procedure from pushed
// SDL events through the message adapter to the input calls.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "data/game_data.h"
#include "data/game_options.h"
#include "host/display_mapping.h"
#include "host/main_window.h"
#include "host/pending_input_calls.h"
#include "host/platform_requests.h"
#include "host/process_control.h"
#include "platform/message_pump.h"
#include "platform/window_messages.h"
#include "world/game_control.h"

namespace {

using namespace platform;

std::vector<std::string> calls;
void recordCall(const char* call, int64_t a, int64_t b, int64_t c) {
    calls.push_back(std::string(call) + ' ' + std::to_string(a) + ' ' + std::to_string(b) + ' ' + std::to_string(c));
}

class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        savedGeneral = gameData.general;
        savedOptions = gameOptions.flags;
        gameData.general.flags = 0;
        gameData.general.displayName = "Test game";
        gameOptions.flags = 0;
        displayState = DisplayState{};
        keyboardHook = KeyboardHookRecord{};
        launchedByGameSwitch = 0;
        hostStopRequested = false;
        pendingRoomCode = PendingRoomCode::None;
        focusNoticePending = false;
        pendingInputRecorder = recordCall;
        calls.clear();
    }
    void TearDown() override {
        destroyMainWindow(mainWindow.window);
        mainWindow = MainWindowState{};
        pendingInputRecorder = nullptr;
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
        ASSERT_NE(mainWindow.window, nullptr);
        pumpPendingMessages();
        calls.clear();
    }
    static int64_t send(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0) {
        return dispatchWindowMessage(mainWindow.window, message, wParam, lParam);
    }
    static void key(bool down, SDL_Scancode scancode, SDL_Keycode symbol, uint8_t repeat = 0) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.repeat = repeat;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = symbol;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    static std::vector<std::string> pump() {
        calls.clear();
        pumpPendingMessages();
        std::vector<std::string> result;
        for (const std::string& call : calls)
            if (call.rfind("move", 0) != 0) result.push_back(call);
        return result;
    }

    GeneralChunkInfo savedGeneral;
    uint32_t savedOptions = 0;
};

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
        destroyMainWindow(mainWindow.window);
        EXPECT_EQ(mainWindow.window, nullptr);
    }
}

TEST_F(MainWindow, SizeIsClampedToTheDisplayAndTheWindowCentred) {
    const ScreenRect screen = primaryDisplayBounds();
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
    EXPECT_EQ(windowX(), screen.x + (screen.width - 300) / 2);
    EXPECT_EQ(windowY(), screen.y + (screen.height - 200) / 2);
    setWindowPosition(10, 20);
    EXPECT_EQ(windowX(), 10);
    EXPECT_EQ(windowY(), 20);
    centreWindow();
    EXPECT_EQ(windowX(), screen.x + (screen.width - 300) / 2);
}

TEST_F(MainWindow, CaptionComesFromTheGeneralChunkAndFollowsTheScript) {
    gameData.general.displayName = "Ünïcode game ✓";
    open();
    EXPECT_STREQ(windowTitle(mainWindow.window), "Ünïcode game ✓");
    setWindowCaption("Room 2");
    EXPECT_STREQ(windowTitle(mainWindow.window), "Room 2");
}

TEST_F(MainWindow, SizeLimitsClampSdlSizes) {
    open(400, 300);
    setMinWindowWidth(200);
    setMinWindowHeight(150);
    setMaxWindowWidth(500);
    setMaxWindowHeight(0);  // none: SDL's own limit stays
    setWindowClientSize(mainWindow.window, 50, 50);
    EXPECT_EQ(clientWidth(), 200);
    EXPECT_EQ(clientHeight(), 150);
    setWindowClientSize(mainWindow.window, 900, 700);
    EXPECT_EQ(clientWidth(), 500);
    EXPECT_EQ(clientHeight(), 700);
    // A maximum below the minimum never makes SDL refuse the pair.
    setMaxWindowWidth(100);
    setWindowClientSize(mainWindow.window, 900, 700);
    EXPECT_EQ(clientWidth(), 200);
    setMinWindowWidth(0);
    setMaxWindowWidth(0);
    setWindowClientSize(mainWindow.window, 900, 700);
    EXPECT_EQ(clientWidth(), 900);
}

TEST_F(MainWindow, RequestedSizesArmTheCountdown) {
    open(400, 300);
    requestWindowSize(400, 300);  // the current size: nothing
    EXPECT_EQ(mainWindow.windowChangedCountdown, 0);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 400);
    requestWindowSize(0, 300);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 400);
    requestWindowSize(500, 300);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 500);
    mainWindow.windowChangedCountdown = 1;  // a device reset already due stays due
    requestWindowSize(600, 300);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 1);
    mainWindow.windowChangedCountdown = 0;
    setWindowRect(5, 6, 640, 480);
    EXPECT_EQ(windowX(), 5);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_TRUE(mainWindow.windowSizeChanged);
}

TEST_F(MainWindow, CursorShapesFollowTheTable) {
    gameData.general.flags = kGeneralShowSystemCursor;
    open();
    EXPECT_EQ(mainWindow.cursorIndex, -1);  // the show-cursor option is off
    setCursorShape(-20);
    EXPECT_EQ(cursorShape(), -20);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::None);
    destroyMainWindow(mainWindow.window);

    gameOptions.flags = kOptionShowCursor;
    open();
    EXPECT_EQ(mainWindow.cursorIndex, 0);
    EXPECT_TRUE(cursorShown());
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
    EXPECT_EQ(mainWindow.cursorIndex, 13);
    setCursorShape(3);  // outside the table: only stored
    EXPECT_EQ(cursorShape(), 3);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::Help);
    setCursorShape(-23);
    EXPECT_EQ(mainWindow.currentCursor, SystemCursor::Help);
}

TEST_F(MainWindow, ModifierKeysReportTheGenericAndTheSideKey) {
    open();
    key(true, SDL_SCANCODE_RALT, SDLK_RALT);
    key(false, SDL_SCANCODE_RALT, SDLK_RALT);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 18 2 0", "down 165 2 0", "up 18 0 0", "up 165 0 0"}));
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(false, SDL_SCANCODE_LALT, SDLK_LALT);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 18 2 0", "down 164 2 0", "up 18 0 0", "up 164 0 0"}));
    key(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
    key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    key(false, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
    key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 17 4 0", "down 163 4 0", "down 17 4 0", "down 162 4 0",
                                                "up 17 4 0", "up 163 4 0", "up 17 0 0", "up 162 0 0"}));
    key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    key(true, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, 1);
    key(false, SDL_SCANCODE_RSHIFT, SDLK_RSHIFT);
    key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 16 1 0", "down 161 1 0", "down 16 1 1", "down 161 1 1",
                                                "up 16 0 0", "up 161 0 0", "down 16 1 0", "down 160 1 0",
                                                "up 16 0 0", "up 160 0 0"}));
    EXPECT_EQ(mainWindow.rightShiftScanCode, static_cast<int32_t>(kScanRightShift));
    key(true, SDL_SCANCODE_A, SDLK_a);
    key(true, SDL_SCANCODE_A, SDLK_a, 1);
    key(false, SDL_SCANCODE_A, SDLK_a);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 65 0 0", "down 65 0 1", "up 65 0 0"}));
}

TEST_F(MainWindow, TextReachesTheCharacterCall) {
    open();
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strcpy(event.text.text, "ж😀");
    SDL_PushEvent(&event);
    key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    EXPECT_EQ(pump(), (std::vector<std::string>{"char 1078 0 0", "char 55357 0 0", "char 56832 0 0", "down 8 0 0",
                                                "char 8 0 0"}));
}

TEST_F(MainWindow, MouseCaptureFollowsTheHeldButtonsAndNeverGoesBelowZero) {
    open();
    send(MessageLButtonDown, kMouseFlagLeft, 10 | (20 << 16));
    EXPECT_EQ(mainWindow.heldButtonCount, 1);
    EXPECT_TRUE(mainWindow.mouseCaptured);
    send(MessageRButtonDown, kMouseFlagLeft | kMouseFlagRight, 11 | (0xFFFE << 16));
    send(MessageLButtonUp, kMouseFlagRight, 12 | (22 << 16));
    EXPECT_TRUE(mainWindow.mouseCaptured);
    send(MessageRButtonUp, 0, 13 | (23 << 16));
    EXPECT_EQ(mainWindow.heldButtonCount, 0);
    EXPECT_FALSE(mainWindow.mouseCaptured);
    send(MessageMButtonUp, 0, 0);  // unmatched
    send(MessageNcRButtonUp, 0, 0);
    EXPECT_EQ(mainWindow.heldButtonCount, 0);
    send(MessageMButtonDown, kMouseFlagMiddle, 1 | (2 << 16));
    EXPECT_EQ(mainWindow.heldButtonCount, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"press 1 10 20", "press 2 11 -2", "release 1 12 22",
                                               "release 2 13 23", "release 3 0 0", "release 2 0 0",
                                               "press 3 1 2"}));
}

TEST_F(MainWindow, WheelMessagesCarryTheFlagsAndDeltaZeroChangesNothing) {
    open();
    EXPECT_EQ(send(MessageMouseWheel, kMouseFlagShift, 5), 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(send(MessageMouseWheel, kMouseFlagControl | kMouseFlagLeft | (120ull << 16), 5 | (6 << 16)), 0);
    EXPECT_EQ(send(MessageMouseWheel, kMouseFlagRight | kMouseFlagMiddle | (uint64_t(uint16_t(-120)) << 16),
                   0xFFFF | (0x8000 << 16)),
              0);
    EXPECT_EQ(calls, (std::vector<std::string>{"wheelup 12 5 6", "wheeldown 48 65535 32768"}));
}

TEST_F(MainWindow, ResizesSetThePendingSizeAndTheCountdown) {
    open();
    send(MessageSize, kSizeRestored, 800 | (600 << 16));
    EXPECT_TRUE(mainWindow.windowSizeChanged);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 800);
    EXPECT_EQ(mainWindow.pendingWindowHeight, 600);
    send(MessageSize, kSizeMaximised, 0 | (600 << 16));
    EXPECT_EQ(mainWindow.pendingWindowWidth, -1);
    EXPECT_EQ(mainWindow.pendingWindowHeight, -1);

    mainWindow.windowChangedCountdown = 3;
    send(MessageSize, kSizeMinimised, 0);
    displayState.fullScreen = true;
    send(MessageSize, kSizeRestored, 100 | (100 << 16));
    displayState.fullScreen = false;
    mainWindow.skipNextSize = true;
    send(MessageSize, kSizeRestored, 100 | (100 << 16));
    EXPECT_EQ(mainWindow.windowChangedCountdown, 3);
    EXPECT_FALSE(mainWindow.skipNextSize);

    // A resize of the real window arrives the same way.
    setWindowClientSize(mainWindow.window, 500, 400);
    pumpPendingMessages();
    EXPECT_EQ(mainWindow.pendingWindowWidth, 500);
    EXPECT_EQ(mainWindow.pendingWindowHeight, 400);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);

    // A sizing drag acts when it ends, with each side at least 1.
    mainWindow.windowChangedCountdown = 0;
    send(MessageSizing);
    send(MessageSize, kSizeRestored, 1 | (1 << 16));
    EXPECT_EQ(mainWindow.windowChangedCountdown, 0);
    send(MessageExitSizeMove);
    EXPECT_FALSE(mainWindow.sizingInProgress);
    EXPECT_EQ(mainWindow.windowChangedCountdown, 10);
    EXPECT_EQ(mainWindow.pendingWindowWidth, 500);
}

TEST_F(MainWindow, AltF4ClosesTheWindowUnlessAGameSwitchStartedTheRun) {
    open();
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(true, SDL_SCANCODE_F4, SDLK_F4);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 18 2 0", "down 164 2 0"}));
    EXPECT_TRUE(mainWindow.closed);
    EXPECT_TRUE(hostStopRequested);
    EXPECT_FALSE(windowSdlFlags(mainWindow.window) & SDL_WINDOW_SHOWN);
    EXPECT_EQ(pendingRoomCode, PendingRoomCode::None);
    destroyMainWindow(mainWindow.window);

    hostStopRequested = false;
    launchedByGameSwitch = 1;
    open();
    key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    key(true, SDL_SCANCODE_F4, SDLK_F4);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 18 2 0", "down 164 2 0", "down 115 2 0"}));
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
    pumpPendingMessages();
    EXPECT_TRUE(mainWindow.closed);
    EXPECT_TRUE(hostStopRequested);
    EXPECT_NE(mainWindow.window, nullptr);  // destroyed at shutdown, after the render device
}

TEST_F(MainWindow, WindowsKeysAreDroppedOnlyWhileFocusedInFullScreen) {
    open();
    key(true, SDL_SCANCODE_LGUI, SDLK_LGUI);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 91 0 0"}));
    keyboardHook.swallowWindowsKeys = true;
    key(true, SDL_SCANCODE_RGUI, SDLK_RGUI);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 92 0 0"}));  // not focused
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&event);
    key(true, SDL_SCANCODE_RGUI, SDLK_RGUI, 1);
    key(true, SDL_SCANCODE_Z, SDLK_z);
    EXPECT_EQ(pump(), (std::vector<std::string>{"down 90 0 0"}));
    EXPECT_TRUE(keyboardHook.hookActive);
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&event);
    pump();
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
    key(true, SDL_SCANCODE_RETURN, SDLK_RETURN, 1);
    pump();
    EXPECT_TRUE(isFullScreen());
    EXPECT_EQ(mainWindow.windowChangedCountdown, 1);
}

TEST_F(MainWindow, DeviceChangesProbeTheGamepads) {
    open();
    send(MessageDeviceChange, kDeviceArrival);
    EXPECT_EQ(calls, (std::vector<std::string>{"probeJoysticks 0 0 0", "detectXInputPads 0 0 0", "reenumerate 0 0 0"}));
}

TEST_F(MainWindow, MouseWarpsOnlyWhileTheWindowHasTheFocus) {
    open(200, 100);
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    const int startX = x, startY = y;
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
    // The move reaches the window procedure as a mouse-move message.
    calls.clear();
    pumpPendingMessages();
    EXPECT_EQ(calls, (std::vector<std::string>{"move 30 40 0"}));
}

TEST_F(MainWindow, MonitorsIntersectTheGivenRectangle) {
    const ScreenRect screen = primaryDisplayBounds();
    std::vector<double> out;
    ASSERT_EQ(listMonitors(-100, 10, 200, 20, out), 1);
    EXPECT_EQ(out, (std::vector<double>{double(screen.x), 10, 200, 20, double(screen.x), double(screen.y),
                                        double(screen.x + screen.width), double(screen.y + screen.height)}));
    listMonitors(5000, 5000, 6000, 6000, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[6], screen.x + screen.width);
}

}  // namespace
