// Making things one at a time, as a script does: a path point by point (its
// samples read once, at the end) and buffers one after another (all deleted
// between runs). Both stay linear in the count: the Big-O line of each reads N.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "data/path.h"
#include "io/buffer_table.h"

namespace {

void pathPointByPoint(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        Path path;
        path.setClosed(false);
        for (int32_t i = 0; i < n; ++i) path.addPoint(float(i % 640), float(i * 7 % 480), 100);
        benchmark::DoNotOptimize(path.length());
    }
    state.SetComplexityN(n);
}

void buffersOneAfterAnother(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    std::vector<int32_t> ids(size_t(n), -1);
    for (auto _ : state) {
        for (int32_t& id : ids) id = createBuffer(1, 0, 1);
        state.PauseTiming();
        for (int32_t id : ids) deleteBuffer(id);
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}

}  // namespace

BENCHMARK(pathPointByPoint)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(buffersOneAfterAnother)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_MAIN();
