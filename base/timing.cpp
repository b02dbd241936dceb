#include "base/timing.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/message_pump.h"

int32_t sleepMarginMilliseconds = 0;
bool timerSleepOff = false;

namespace {

// What the spin keeps after the timer's wake-up: enough for a late wake-up on a busy machine.
constexpr int64_t kSpinNanoseconds = 250000;

// The counter runs in nanoseconds; 0 means the clock has not started.
int64_t startCount = 0;

int64_t readCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Sleeps on the monotonic clock until an absolute time; signals resume the wait.
void sleepUntilCounter(int64_t nanoseconds) {
    timespec until{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace

void initClock() {
    startCount = readCounter();
    if (startCount == 0) startCount = 1;
}

int64_t getMicroseconds() {
    if (startCount == 0) initClock();
    return (readCounter() - startCount) / 1000;
}

int64_t clockStartCount() {
    if (startCount == 0) initClock();
    return startCount;
}

SleepPlan planSleep(int64_t durationMicroseconds, int32_t marginMilliseconds, bool timerOff) {
    if (durationMicroseconds <= 0) return {0, 0};
    if (durationMicroseconds > kLongestSleepMicroseconds) durationMicroseconds = kLongestSleepMicroseconds;
    int64_t wait = 0;
    if (!timerOff) {
        wait = (durationMicroseconds - int64_t(marginMilliseconds) * 1000) / 1000;
        if (wait < 0) wait = 0;
    }
    return {durationMicroseconds, wait};
}

void sleepPrecise(int64_t durationMicroseconds) {
    SleepPlan plan = planSleep(durationMicroseconds, sleepMarginMilliseconds, timerSleepOff);
    if (plan.durationMicroseconds == 0) return;
    // The deadline is kept in the counter's nanoseconds, so the sleep never ends a fraction early.
    int64_t start = readCounter();
    int64_t deadline = start + plan.durationMicroseconds * 1000;
    if (!timerSleepOff) {
        // The timer sleeps to the margin before the deadline, to the nanosecond rather than in
        // whole milliseconds, so only the last fraction of a millisecond is spun.
        int64_t timerEnd = std::max(start + plan.timerMilliseconds * 1000000,
                                    deadline - int64_t(std::max(sleepMarginMilliseconds, 0)) * 1000000 - kSpinNanoseconds);
        if (timerEnd > start) sleepUntilCounter(timerEnd);
    }
    for (;;) {
        platform::runMessagePumpStep();
        int64_t now = readCounter();
        if (now >= deadline || now < start) break;
    }
}

void sleepMicroseconds(int64_t durationMicroseconds) { sleepPrecise(durationMicroseconds); }

void FrameTimer::reset() {
    total = 0;
    delta = 0;
    paused = false;
    lastTick = hasFixedRate() ? getMicroseconds() : 0;
}

void FrameTimer::setRate(double newRate) {
    rate = newRate;
    reset();
}

void FrameTimer::tick() {
    int64_t now = hasFixedRate() ? lastTick + int64_t(1000000.0 / rate) : getMicroseconds();
    delta = now - lastTick;
    if (!paused) total += delta;
    lastTick = now;
}

double FrameTimer::currentRate() const {
    if (hasFixedRate()) return rate;
    if (delta > 0) return 1000000.0 / double(delta);
    return kDefaultRate;
}
