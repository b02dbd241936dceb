#pragma once
// Two sides of a side-by-side bench timed in turns, so that a change in the
// machine's load falls on both; each side keeps its best run.
#include <algorithm>
#include <ctime>

inline double monotonicSeconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// After WARMUPS frames of each side, RUNS runs of FRAMES frames each, taking
// turns; a frame handles ITEMS items. The rates are items per second.
template <typename A, typename B>
void bestRatesTakingTurns(A ours, B theirs, int warmups, int runs, int frames, double items, double& ourRate,
                          double& theirRate) {
    for (int i = 0; i < warmups; ++i) {
        ours();
        theirs();
    }
    ourRate = theirRate = 0;
    auto run = [&](auto& frame) {
        const double started = monotonicSeconds();
        for (int f = 0; f < frames; ++f) frame();
        return items * frames / (monotonicSeconds() - started);
    };
    for (int r = 0; r < runs; ++r) {
        ourRate = std::max(ourRate, run(ours));
        theirRate = std::max(theirRate, run(theirs));
    }
}
