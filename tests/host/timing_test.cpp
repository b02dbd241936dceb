/*
 * Starts the clock, sleeps 3 ms and checks that the microsecond count grew by at least 3000 while
 * the recorded start stayed unchanged.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "host/timing.h"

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
