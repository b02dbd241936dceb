#pragma once
// The runtime's clock, the precise frame sleep and the game-speed timer.
#include <cstdint>

// Starts the clock (module initialisation). getMicroseconds starts it on first
// use when nothing did before.
void initClock();
// Microseconds since initClock.
int64_t getMicroseconds();
// The raw counter value at start (nanoseconds of the monotonic clock), kept
// for modules that mix it into seeds.
int64_t clockStartCount();

// Sleep settings: the margin (milliseconds) the timer sleep ends early, to be
// spun away, and a switch that leaves only the spin.
extern int32_t sleepMarginMilliseconds;
extern bool timerSleepOff;

// What a sleep of durationMicroseconds does: the (capped) length, and the
// whole milliseconds slept on the timer before the spin takes over.
constexpr int64_t kLongestSleepMicroseconds = 3000000;
struct SleepPlan {
    int64_t durationMicroseconds;  // 0: return at once
    int64_t timerMilliseconds;     // 0: spin only
};
SleepPlan planSleep(int64_t durationMicroseconds, int32_t marginMilliseconds, bool timerOff);

// Sleeps until durationMicroseconds after the call: the timer for the bulk,
// then a spin that runs the message-pump step until the deadline. At most 3 s.
void sleepPrecise(int64_t durationMicroseconds);
// The frame tick's and the render device's pacing sleep (the same sleep).
void sleepMicroseconds(int64_t durationMicroseconds);

// The game-speed timer: measured time, or a fixed rate that advances virtual
// time by whole microseconds per tick whatever the wall clock does.
struct FrameTimer {
    static constexpr double kRateThreshold = 1e-4;  // a rate above this is fixed
    static constexpr double kDefaultRate = 60.0;    // before any measured tick

    int64_t total = 0;     // microseconds accumulated while not paused
    int64_t lastTick = 0;  // clock value or virtual time of the last tick
    bool paused = false;
    double rate = 0;       // frames per second; not above the threshold: measured time
    int64_t delta = 0;     // length of the last tick

    bool hasFixedRate() const { return rate > kRateThreshold; }
    void reset();
    void setRate(double newRate);
    void tick();
    double currentRate() const;
};
