/*
 * Measures the microsecond clock and the precise sleep against real elapsed time, and the sleep
 * planner and frame timer against exact arithmetic. The clock test calls initClock before it reads
 * the start count or the time. The sleep test swaps two process-wide settings, the pump hook and
 * the sleep margin, and puts them back at its end. Timed checks set lower bounds, because a busy
 * machine can stretch a pause but not shorten it.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "base/timing.h"

TEST(Clock, CountsMicrosecondsFromItsStart) {
    initClock();
    int64_t start = clockStartCount();
    EXPECT_GT(start, 0);
    int64_t a = getMicroseconds();
    timespec pause{0, 3000000};  // 3 ms
    nanosleep(&pause, nullptr);
    int64_t b = getMicroseconds();
    EXPECT_GE(a, 0);
    EXPECT_GE(b - a, 3000);
    EXPECT_EQ(clockStartCount(), start);  // the start stays put
}

#include <time.h>

#include "platform/message_pump.h"

namespace {

int gPumpCount = 0;
void countPump() { ++gPumpCount; }

// Reads the system clock directly, so sleepPrecise is not judged by the clock functions under
// test.
int64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The seconds are widened before the multiplication. Nanoseconds are cut to whole
    // microseconds: 1 s and 2999 ns give 1000002.
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

// The timer gets the capped duration in whole milliseconds less the margin, and not below 0. For
// 16667 and margin 2 that is 16 - 2 = 14; for 3000001 it is 3000 - 2 = 2998.
TEST(SleepPlan, CapsTheDurationAndEndsTheTimerAMarginEarly) {
    struct Case {
        int64_t duration;
        int32_t margin;
        bool timerOff;
        SleepPlan plan;
    } cases[] = {
        {5000000, 0, false, {3000000, 3000}},
        {3000001, 2, false, {3000000, 2998}},
        {16667, 2, false, {16667, 14}},
        {16667, 0, false, {16667, 16}},
        {16667, 17, false, {16667, 0}},
        {16667, 2, true, {16667, 0}},
        {999, 0, false, {999, 0}},
        {0, 2, false, {0, 0}},
        {-5, 2, false, {0, 0}},
    };
    for (const Case& c : cases) {
        SleepPlan p = planSleep(c.duration, c.margin, c.timerOff);
        EXPECT_EQ(p.durationMicroseconds, c.plan.durationMicroseconds) << c.duration << " margin " << c.margin;
        EXPECT_EQ(p.timerMilliseconds, c.plan.timerMilliseconds) << c.duration << " margin " << c.margin;
    }
}

TEST(SleepPrecise, NeverEndsBeforeItsDeadlineAndPumpsWhileSpinning) {
    auto savedPump = platform::messagePumpStep;
    platform::messagePumpStep = countPump;
    int32_t savedMargin = sleepMarginMilliseconds;
    sleepMarginMilliseconds = 2;
    // With a margin of 2, planSleep's arithmetic leaves 14, 0 and 0 timer milliseconds for these,
    // so both long and spin-only waits are covered.
    for (int64_t duration : {16667, 2500, 300}) {
        gPumpCount = 0;
        int64_t before = monotonicMicroseconds();
        sleepPrecise(duration);
        int64_t slept = monotonicMicroseconds() - before;
        EXPECT_GE(slept, duration);  // how soon after it ends is for the benchmarks, not a busy machine
        EXPECT_GT(gPumpCount, 0) << duration;
    }
    // Nothing to wait for: it returns without a timer or a single spin.
    gPumpCount = 0;
    sleepPrecise(0);
    sleepPrecise(-100);
    EXPECT_EQ(gPumpCount, 0);
    sleepMarginMilliseconds = savedMargin;
    platform::messagePumpStep = savedPump;
}

TEST(FrameTimer, TicksByRateOrByTheClock) {
    FrameTimer fixed;
    fixed.setRate(60);
    int64_t start = fixed.lastTick;
    for (int k = 0; k < 3; ++k) fixed.tick();
    // 1000000 / 60 is cut to 16666, and the lost fraction is not carried over: three ticks add
    // 49998, not 50000.
    EXPECT_EQ(fixed.delta, 16666);
    EXPECT_EQ(fixed.total, 3 * 16666);
    EXPECT_EQ(fixed.lastTick, start + 3 * 16666);
    EXPECT_DOUBLE_EQ(fixed.currentRate(), 60);

    // Paused: the total stands still, the delta keeps being measured.
    fixed.paused = true;
    fixed.tick();
    EXPECT_EQ(fixed.total, 3 * 16666);
    EXPECT_EQ(fixed.delta, 16666);
    EXPECT_EQ(fixed.lastTick, start + 4 * 16666);

    FrameTimer other;
    other.setRate(30);
    other.tick();
    EXPECT_EQ(other.delta, 33333);

    FrameTimer measured;
    measured.reset();
    EXPECT_EQ(measured.lastTick, 0);
    EXPECT_DOUBLE_EQ(measured.currentRate(), FrameTimer::kDefaultRate);
    measured.tick();
    int64_t first = measured.lastTick;
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
    measured.tick();
    EXPECT_GE(measured.delta, 2000);
    // The last tick was 0 after the reset, so the first delta spans everything since the clock's
    // start and the deltas add up to the latest reading.
    EXPECT_EQ(measured.total, measured.lastTick);  // from 0 over both ticks
    EXPECT_NEAR(measured.currentRate(), 1000000.0 / double(measured.delta), 1e-9);
    EXPECT_GT(measured.lastTick, first);

    // A rate not above the threshold measures time.
    FrameTimer tiny;
    tiny.setRate(FrameTimer::kRateThreshold);
    EXPECT_FALSE(tiny.hasFixedRate());
    EXPECT_DOUBLE_EQ(tiny.currentRate(), FrameTimer::kDefaultRate);
}
