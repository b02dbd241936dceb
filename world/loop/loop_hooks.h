#pragma once
// What the frame tick and the game step reach outside world/. The clock, the
// sleep and the game-speed timer start on the real ones and tests put a fake
// clock in their place; graphics/ fills the frame drawing and the host the
// rest at start-up. A null service does nothing; a null query reads as its
// default (focused, limit on, no switch pending).
#include <cstdint>

class PhysicsWorld;

struct FrameLoopHooks {
    // Clock, sleep and the game-speed timer (FrameTimer of the game speed).
    int64_t (*microseconds)();
    void (*sleepMicroseconds)(int64_t duration);
    void (*timerTick)();
    double (*timerRate)();       // FrameTimer::currentRate
    double (*timerFixedRate)();  // the timer's fixed rate, 0 when it follows the clock

    // The render frame and the window (graphics and host).
    void (*beginDrawFrame)() = nullptr;
    void (*endDrawFrame)(bool present) = nullptr;
    void (*applyPendingWindowPlacement)() = nullptr;
    void (*resetGraphicsDevice)() = nullptr;
    void (*drawVirtualKeys)() = nullptr;
    // Room drawing: one whole frame of the current room (graphics/).
    void (*drawFrame)() = nullptr;
    int32_t* windowChangedCountdown = nullptr;
    bool (*flipExPresent)() = nullptr;
    bool (*frameRateLimitOn)() = nullptr;
    bool (*gameSwitchPending)() = nullptr;
    bool (*mainWindowHasFocus)() = nullptr;
    void (*pumpMessages)() = nullptr;

    // Input and the per-step host services.
    void (*updateInputForStep)() = nullptr;
    // The platform-request queue and the focus notice, right after the input update.
    void (*updatePlatformRequests)() = nullptr;
    void (*pollJoysticks)() = nullptr;
    void (*postGamepadDiscoveredEvents)() = nullptr;
    // The network polling of the step: sockets, servers and their events (net/).
    void (*updateNetwork)() = nullptr;
    // Then the online service's callbacks and its waiting statistics store (net/).
    void (*serviceOnlineCallbacks)() = nullptr;
    // The asynchronous phase of the step (network results, dialogs, gamepads).
    void (*dispatchAsyncEvents)() = nullptr;
    // The input queries of the event passes (device 0 for the mouse); null
    // reads as not held, and a null switch as mouse events on.
    bool (*keyDown)(int32_t key) = nullptr;
    bool (*keyPressed)(int32_t key) = nullptr;
    bool (*keyReleased)(int32_t key) = nullptr;
    bool (*mouseButtonDown)(int32_t button) = nullptr;
    bool (*mouseButtonPressed)(int32_t button) = nullptr;
    bool (*mouseButtonReleased)(int32_t button) = nullptr;
    bool (*mouseWheelUp)() = nullptr;
    bool (*mouseWheelDown)() = nullptr;
    bool (*mouseEventsEnabled)() = nullptr;

    // Profiler frame and game step; the debugger's poll.
    void (*profilerBeginFrame)() = nullptr;
    void (*profilerCaptureFrame)() = nullptr;
    void (*profilerBeginStep)() = nullptr;
    void (*profilerEndStep)() = nullptr;
    void (*pollDebugger)() = nullptr;
    // The host's end-of-run routine.
    void (*endRun)() = nullptr;
    // Debug-overlay timing zones (colour 0xAARRGGBB, name).
    void (*beginOverlayZone)(uint32_t colour, const char* name) = nullptr;
    void (*endOverlayZone)() = nullptr;
    // The audio tick of the frame, before the game step (audio/).
    void (*updateAudio)() = nullptr;
    // The room's physics world steps one frame at a rate; null: it stands still.
    void (*stepPhysicsWorld)(PhysicsWorld* world, int32_t rate, bool anyPath) = nullptr;
    // The particle phase: every automatically updated particle system steps once.
    void (*updateParticleSystems)() = nullptr;

    FrameLoopHooks();
};
extern FrameLoopHooks frameLoopHooks;

// Calls a hook that may be null.
inline void callHook(void (*hook)()) {
    if (hook) hook();
}
