// Switching the game window between a window and full screen on SDL's
// offscreen driver: the host's switch, the frame tick's device reset on the
// OpenGL device, and the window's flags and sizes that follow.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "data/game_data.h"
#include "graphics/device/display_modes.h"
#include "graphics/device/frame.h"
#include "graphics/device/render_device.h"
#include "host/display_mapping.h"
#include "host/main_window.h"
#include "platform/fake_render.h"
#include "platform/render_api.h"
#include "platform/window.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "world/builtins/instance_variables.h"
#include "world/loop/frame_tick.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/game_control.h"
#include "world/rooms/room_transitions.h"

namespace {

// These repeat the `window 320 240` of kGame, so the two must be changed together. Every return
// from full screen is checked against this size.
constexpr int32_t kWidth = 320, kHeight = 240;

// One empty room is enough: runFrame needs a loaded game with a room to run, and no object code
// can touch the window or ask for a reset by itself.
const char* kGame = R"(general
    version 15
    name "switch"
    window 320 240
    room_order 0
end
room only
end
)";

// Fake clock in microseconds. It is not reset between tests, so the time a frame reads never goes
// backwards.
int64_t gNow = 0;

// The window, the device and the loop live in globals, not in the fixture. SetUp and TearDown
// therefore both assign default values to them, and one test's full screen state cannot leak into
// the next.
class FullScreenSwitch : public testing::Test, protected BuiltGameScope {
protected:
    // The order matters: video is started before the window, and the window exists before
    // initGraphics, which takes its native handle. A failed ASSERT here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        begin([] {});
        initBuiltinVariables();
        initGameGlobals();
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(kGame, game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        ASSERT_TRUE(loadBytes(files.dataFile, "switch.form")) << loadError;

        displayState = DisplayState{};
        keyboardHook = KeyboardHookRecord{};
        installWindowOperationHooks();
        createMainWindow(kWidth, kHeight);
        ASSERT_NE(mainWindow.window, nullptr);
        // Chosen before initGraphics, so that the device made there is the OpenGL one whose reset
        // these tests exercise.
        platform::useOpenGlRender();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        // The last argument is 0 for a start in a window; the test of a game that starts full
        // screen passes 1.
        ASSERT_TRUE(initGraphics(platform::nativeWindowHandle(mainWindow.window), kWidth, kHeight, 0));

        // The tick as start-up wires it for the window change, on a clock that never waits.
        FrameLoopHooks& h = frameLoopHooks;
        h = FrameLoopHooks{};
        // Each reading moves the clock on by 1000 microseconds, so time passes because it is read.
        // With the sleep below doing nothing, a wait for a later time still ends.
        h.microseconds = [] { return gNow += 1000; };
        h.sleepMicroseconds = [](int64_t) {};
        h.timerTick = [] {};
        h.timerRate = [] { return 60.0; };
        h.timerFixedRate = [] { return 0.0; };
        h.beginDrawFrame = [] { (void)beginDrawFrame(); };
        h.endDrawFrame = [](bool present) { (void)endDrawFrame(present); };
        h.applyPendingWindowPlacement = applyPendingWindowPlacement;
        // The result is dropped, so a reset that fails inside a tick shows up only in the size and
        // flag checks that follow it.
        h.resetGraphicsDevice = [] { (void)resetGraphicsDevice(); };
        // The loop gets the address of the window's own counter, not a copy. That is how a request
        // made by setFullScreen reaches the tick, and how tick() can see it go from 1 to 0.
        h.windowChangedCountdown = &mainWindow.windowChangedCountdown;
        frameTickState = FrameTickState{};
        beginRunning();
    }
    // Takes things down in the reverse of their making: the running game, then the device, then
    // the window the device was made on, and last the scope opened by begin.
    void TearDown() override {
        endRunningGame();
        frameLoopHooks = FrameLoopHooks{};
        frameTickState = FrameTickState{};
        shutdownGraphics();
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        renderDeviceHooks.windowModeApplied = nullptr;
        destroyMainWindow(mainWindow.window);
        mainWindow = MainWindowState{};
        displayState = DisplayState{};
        keyboardHook = KeyboardHookRecord{};
        end();
    }

    // One frame tick, which performs the reset the switch asked for.
    static void tick() {
        // Exactly one request must be waiting, so call this only after setFullScreen. A failure
        // here returns from the helper alone; the calling test goes on.
        ASSERT_EQ(mainWindow.windowChangedCountdown, 1);
        runFrame();
        EXPECT_EQ(mainWindow.windowChangedCountdown, 0);
    }
    static void expectWindowSize(int32_t width, int32_t height) {
        int32_t w = 0, h = 0;
        ASSERT_TRUE(platform::windowClientSize(mainWindow.window, w, h));
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
    }
    // The size of the device's own back buffer, and the render device's record of it.
    static void expectBackBuffer(int32_t width, int32_t height) {
        platform::RenderSurface* back = nullptr;
        // The surface is handed out for the caller to release. The size checks are EXPECTs, which
        // do not return, so release() is reached even when a size is wrong.
        ASSERT_EQ(renderDevice.device->getBackBuffer(&back), platform::kRenderOk);
        EXPECT_EQ(back->width(), width);
        EXPECT_EQ(back->height(), height);
        back->release();
        EXPECT_EQ(renderDevice.backBufferWidth, width);
        EXPECT_EQ(renderDevice.backBufferHeight, height);
    }
};

TEST_F(FullScreenSwitch, TheTickTakesTheWindowToTheDesktopAndBack) {
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    ASSERT_FALSE(platform::isWindowFullScreen(mainWindow.window));
    expectBackBuffer(kWidth, kHeight);

    // This only records the request. The window keeps its state until the next frame, as the check
    // before tick() shows.
    setFullScreen(true);
    EXPECT_FALSE(platform::isWindowFullScreen(mainWindow.window)) << "not before the tick";
    tick();
    const uint32_t flags = platform::windowSdlFlags(mainWindow.window);
    // SDL's desktop kind is two bits, 0x1001, and includes the plain full screen bit 0x1.
    // Comparing the masked value with the whole constant is needed: an exclusive window gives 0x1,
    // which a test for non-zero would accept.
    EXPECT_EQ(flags & SDL_WINDOW_FULLSCREEN_DESKTOP, uint32_t(SDL_WINDOW_FULLSCREEN_DESKTOP))
        << "no display mode was applied: the desktop's size";
    EXPECT_TRUE(platform::isWindowFullScreen(mainWindow.window));
    expectWindowSize(desktop.w, desktop.h);
    expectBackBuffer(desktop.w, desktop.h);
    EXPECT_TRUE(isFullScreen());
    EXPECT_TRUE(keyboardHook.swallowWindowsKeys);

    setFullScreen(false);
    tick();
    EXPECT_FALSE(platform::isWindowFullScreen(mainWindow.window));
    expectWindowSize(kWidth, kHeight);
    expectBackBuffer(kWidth, kHeight);
    EXPECT_FALSE(isFullScreen());
    EXPECT_FALSE(keyboardHook.swallowWindowsKeys);

    // Frames go on in the window afterwards without another reset.
    runFrame();
    // The frame above calls runFrame directly, because tick() insists on a waiting request and
    // there is none now.
    EXPECT_FALSE(platform::isWindowFullScreen(mainWindow.window));
    expectWindowSize(kWidth, kHeight);
}

TEST_F(FullScreenSwitch, AnAppliedDisplayModeMakesItExclusiveUntilTheWindowReturns) {
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    // True only for full screen with a display mode of its own: flags 0x1 give true, 0x1001
    // (desktop kind) gives false, and 0 (a window) gives false.
    const auto exclusive = [] {
        const uint32_t flags = platform::windowSdlFlags(mainWindow.window);
        return (flags & SDL_WINDOW_FULLSCREEN) && (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) != SDL_WINDOW_FULLSCREEN_DESKTOP;
    };
    struct Case {
        const char* order;
        bool modeFirst;
    };
    // Both orders must end in the same exclusive state. They differ in who performs the reset: the
    // tick when the mode comes first, the test itself when full screen comes first.
    for (const Case& c : {Case{"mode applied, then full screen", true}, Case{"mode applied in full screen", false}}) {
        SCOPED_TRACE(c.order);
        // The offscreen driver lists one mode: its own size is the one a test can apply.
        if (c.modeFirst) {
            ASSERT_TRUE(applyDisplayMode(desktop.w, desktop.h, 0, 0));
        }
        setFullScreen(true);
        tick();
        if (!c.modeFirst) {
            EXPECT_FALSE(exclusive()) << "the desktop kind before a mode is applied";
            // What the display-mode built-ins do: apply, then reset.
            ASSERT_TRUE(applyDisplayMode(desktop.w, desktop.h, 0, 0));
            // The tick has already used up the request of setFullScreen, so nothing else would
            // reset the device here for the newly applied mode.
            ASSERT_TRUE(resetGraphicsDevice());
        }
        EXPECT_TRUE(exclusive());
        expectWindowSize(desktop.w, desktop.h);
        setFullScreen(false);
        tick();
        EXPECT_FALSE(platform::isWindowFullScreen(mainWindow.window));
        expectWindowSize(kWidth, kHeight);
        expectBackBuffer(kWidth, kHeight);
        // A fresh window, without a mode of its own, for the next case.
        shutdownGraphics();
        destroyMainWindow(mainWindow.window);
        // Cleared after shutdownGraphics has finished with them, so initGraphics starts from the
        // same defaults as in SetUp.
        renderDevice = RenderDevice{};
        renderWindowState = RenderWindowState{};
        createMainWindow(kWidth, kHeight);
        ASSERT_NE(mainWindow.window, nullptr);
        ASSERT_TRUE(initGraphics(platform::nativeWindowHandle(mainWindow.window), kWidth, kHeight, 0));
    }
}

TEST_F(FullScreenSwitch, AGameThatStartsFullScreenLeavesItForTheSizeItAskedFor) {
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    shutdownGraphics();
    destroyMainWindow(mainWindow.window);
    renderDevice = RenderDevice{};
    renderWindowState = RenderWindowState{};
    // The window is made in the pop-up style. (The offscreen driver keeps a
    // window's border as created, so the windowed style on leaving cannot be seen here.)
    gameData.general.flags = kGeneralFullScreen;
    // The full screen flag has to be in gameData before this call, because the window's style is
    // settled when it is made. That is why the window from SetUp was thrown away first.
    createMainWindow(kWidth, kHeight);
    ASSERT_NE(mainWindow.window, nullptr);
    // The windowed size is passed although the start is full screen. The back buffer comes up at
    // the desktop's size, and 320 by 240 is what the later switch returns to.
    ASSERT_TRUE(initGraphics(platform::nativeWindowHandle(mainWindow.window), kWidth, kHeight, 1));
    EXPECT_TRUE(platform::isWindowFullScreen(mainWindow.window));
    expectWindowSize(desktop.w, desktop.h);
    expectBackBuffer(desktop.w, desktop.h);
    EXPECT_TRUE(isFullScreen()) << "the host knows from the start";
    EXPECT_TRUE(keyboardHook.swallowWindowsKeys);

    setFullScreen(false);
    tick();
    EXPECT_FALSE(platform::isWindowFullScreen(mainWindow.window));
    expectWindowSize(kWidth, kHeight);
    expectBackBuffer(kWidth, kHeight);
}

TEST_F(FullScreenSwitch, AModalDialogLeavesFullScreenAndTheHostKnows) {
    setFullScreen(true);
    tick();
    ASSERT_TRUE(platform::isWindowFullScreen(mainWindow.window));
    // Unlike setFullScreen, this takes effect at once: no frame runs between the call and the
    // checks, since a dialog would hold up the loop that performs a waiting reset.
    prepareForModalDialog();
    EXPECT_FALSE(platform::isWindowFullScreen(mainWindow.window));
    expectWindowSize(kWidth, kHeight);
    EXPECT_FALSE(isFullScreen());
    EXPECT_FALSE(keyboardHook.swallowWindowsKeys);
}

}  // namespace
