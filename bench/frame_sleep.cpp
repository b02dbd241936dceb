// Frame-sleep precision: SLEEPS sleeps of 16,667 us by sleepPrecise (timer for
// the bulk, then a pumping spin) and by a plain relative clock_nanosleep. One
// line per mode: MODE MEDIAN_LATE_US P99_LATE_US CPU_PERCENT, lateness being
// how long after its deadline a sleep returned.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/timing.h"

namespace {

constexpr int64_t kFrameMicroseconds = 16667;

int64_t nowMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

int64_t cpuMicroseconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

void plainSleep(int64_t microseconds) {
    timespec t{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
}

void measure(const std::string& mode, void (*sleep)(int64_t), int count) {
    std::vector<int64_t> late;
    late.reserve(size_t(count));
    int64_t wallStart = nowMicroseconds(), cpuStart = cpuMicroseconds();
    for (int k = 0; k < count; ++k) {
        int64_t start = nowMicroseconds();
        sleep(kFrameMicroseconds);
        late.push_back(nowMicroseconds() - start - kFrameMicroseconds);
    }
    double cpu = 100.0 * double(cpuMicroseconds() - cpuStart) / double(nowMicroseconds() - wallStart);
    std::sort(late.begin(), late.end());
    std::printf("%s %lld %lld %.1f\n", mode.c_str(), (long long)late[late.size() / 2],
                (long long)late[std::min(late.size() - 1, late.size() * 99 / 100)], cpu);
    std::fflush(stdout);
}

}  // namespace

int main() {
    int count = std::getenv("SLEEPS") ? std::atoi(std::getenv("SLEEPS")) : 1000;
    if (count < 1) count = 1;
    sleepMarginMilliseconds = std::getenv("MARGIN") ? std::atoi(std::getenv("MARGIN")) : 1;
    initClock();
    std::printf("MODE MEDIAN_LATE_US P99_LATE_US CPU_PERCENT\n");
    measure("sleepPrecise(margin=" + std::to_string(sleepMarginMilliseconds) + "ms)", sleepPrecise, count);
    measure("clock_nanosleep", plainSleep, count);
    return 0;
}
