// Paths: Path::pointAt as path following calls it (one query per instance per
// step) against a plain scan over a copy of the same samples, and the cost of
// one rebuild after a change (the samples are computed once per change). The
// allocs counter is allocator calls per iteration: queries must make none.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/support/counting_allocator.h"
#include "data/memory_stream.h"
#include "data/path.h"

namespace {

constexpr int32_t kInstances = 1000;  // queries per step

// A closed smooth loop of n points round a wobbly circle, at precision 8.
Path makeLoop(int32_t n) {
    Path path;
    path.setKind(int32_t(PathKind::Smooth));
    path.setPrecision(8);
    for (int32_t i = 0; i < n; ++i) {
        const double a = 2 * 3.141592653589793 * i / n;
        const double r = 200 + 40 * std::sin(5 * a);
        path.addPoint(float(320 + r * std::cos(a)), float(240 + r * std::sin(a)), float(50 + (i % 7) * 10));
    }
    return path;
}

// The fractions the instances stand at, spread over the path.
std::vector<float> fractions() {
    std::vector<float> t(kInstances);
    for (int32_t i = 0; i < kInstances; ++i) t[size_t(i)] = float(i) / kInstances;
    return t;
}

void pointAtPerStep(benchmark::State& state) {
    const Path path = makeLoop(int32_t(state.range(0)));
    const std::vector<float> t = fractions();
    const size_t before = allocatorCallCount();
    for (auto _ : state) {
        float sum = 0;
        for (float f : t) sum += path.pointAt(f).x;
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples"] = double(path.samples().size());
    state.counters["allocs"] = double(allocatorCallCount() - before) / double(state.iterations());
}

// The same walk over a plain array: find the segment by distance, interpolate.
void plainScanPerStep(benchmark::State& state) {
    const Path path = makeLoop(int32_t(state.range(0)));
    const std::vector<PathSample> samples = path.samples();
    const float length = path.length();
    const std::vector<float> t = fractions();
    for (auto _ : state) {
        float sum = 0;
        for (float f : t) {
            const float d = f * length;
            size_t i = 0;
            while (i + 2 < samples.size() && samples[i + 1].distance < d) ++i;
            const PathSample& a = samples[i];
            const PathSample& b = samples[i + 1];
            const float span = b.distance - a.distance;
            sum += span > 0 ? a.x + (b.x - a.x) * ((d - a.distance) / span) : a.x;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void rebuildAfterChange(benchmark::State& state) {
    Path path = makeLoop(int32_t(state.range(0)));
    const PathPoint p = path.point(0);
    int32_t flip = 0;
    for (auto _ : state) {
        path.changePoint(0, p.x + float(flip ^= 1), p.y, p.speed);
        benchmark::DoNotOptimize(path.length());
    }
    state.counters["samples"] = double(path.samples().size());
}

// A path record of n points read from a stream, as a saved or streamed path is
// loaded: the samples are built once, so the time must grow linearly with n.
void loadLongPath(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    MemoryStream stream;
    stream.writeInt32(PathStreamRecordVersion);
    stream.writeInt32(int32_t(PathKind::Straight));
    stream.writeBool(false);
    stream.writeInt32(4);
    stream.writeInt32(n);
    for (int32_t i = 0; i < n; ++i) {
        stream.writeReal(i % 640);
        stream.writeReal((i / 640) * 3);
        stream.writeReal(100);
    }
    for (auto _ : state) {
        stream.setPosition(0);
        Path path;
        if (!path.readFromStream(&stream)) state.SkipWithError("the record was refused");
        benchmark::DoNotOptimize(path.length());
    }
    state.counters["us_per_1000_points"] =
        benchmark::Counter(double(n) / 1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(loadLongPath)->Arg(25000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(pointAtPerStep)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(plainScanPerStep)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(rebuildAfterChange)->Arg(4)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
