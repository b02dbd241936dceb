#include "host/timing.h"

#include <ctime>

namespace {

// The counter runs in nanoseconds; 0 means the clock has not started.
int64_t startCount = 0;

int64_t readCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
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
