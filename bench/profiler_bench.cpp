// The profiler's cost: a beginSection/endSection pair at depth 3 in a steady
// frame against an empty loop of the same length (with the allocator calls a
// steady frame makes), and the interpreter benchmark's loop and call
// workloads run with the profiler active against inactive. bench/profiler
// runs it and prints the table.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "bench/support/counting_allocator.h"
#include "data/game_data.h"
#include "data/object_type.h"
#include "data/script_chunk.h"
#include "host/profiler.h"
#include "host/startup.h"
#include "physics/fixture_defaults.h"
#include "script_objects/accessor_record.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/loop/interpreter.h"
#include "vm/runtime_error.h"
#include "vm/script_table.h"
#include "vm/value.h"
#include "vm/variables.h"
#include "world/builtins/global_variables.h"
#include "world/rooms/room.h"

namespace {

// Shared by both loop benchmarks, so their ns_per_pair figures divide by the same count and the
// bare loop's cost can be subtracted from the pair's.
constexpr int32_t kPairsPerFrame = 1000;

// A profiled frame: two sections open, then pairs at depth 3.
void profiledFrame(int32_t pairs) {
    profiler.beginFrame();
    profiler.beginSection(kProfileEngineStep, kProfileGameStep);
    profiler.beginSection(kProfileCodeRun, 7);
    for (int32_t n = 0; n < pairs; ++n) {
        // The flag is tested inside the loop, so the pair's figure includes the guard. The index
        // cycles through 0 to 3, so every frame after the first repeats the same four keys.
        if (profilerActiveThisFrame) profiler.beginSection(kProfileBuiltinCall, n & 3);
        // A compiler barrier that keeps the loop from being folded away. The empty loop has the
        // same one, so it cancels out in the comparison.
        benchmark::ClobberMemory();
        if (profilerActiveThisFrame) profiler.endSection();
    }
    // These close the code section first and then the step section; both must be closed before the
    // frame is captured.
    profiler.endSection();
    profiler.endSection();
    profiler.captureFrame();
}

void startSteadyProfiler() {
    // Report mode with no interval: nothing is written, no capture array grows.
    profiler.start("/nonexistent-directory/profile.txt", 0);
    profiledFrame(kPairsPerFrame);  // the tree reaches its size
}

void BM_SectionPair(benchmark::State& state) {
    startSteadyProfiler();
    // The baseline is read after the warm-up frame, so allocations made while the tree first grows
    // are not charged to the steady frames.
    const size_t before = allocatorCallCount();
    int64_t frames = 0;
    for (auto _ : state) {
        profiledFrame(kPairsPerFrame);
        ++frames;
    }
    state.counters["allocs_per_frame"] = double(allocatorCallCount() - before) / double(frames);
    // The rate divides pairs by elapsed time and the inversion turns that into time per pair: 2000
    // frames in 0.1 s are 2,000,000 pairs, giving 5e-8 s, or 50 ns.
    state.counters["ns_per_pair"] = benchmark::Counter(double(frames) * kPairsPerFrame,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    profiler.shutdown();
}
BENCHMARK(BM_SectionPair)->Unit(benchmark::kMicrosecond);

void BM_EmptyLoop(benchmark::State& state) {
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t n = 0; n < kPairsPerFrame; ++n) benchmark::ClobberMemory();
        ++frames;
    }
    state.counters["ns_per_pair"] = benchmark::Counter(double(frames) * kPairsPerFrame,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EmptyLoop)->Unit(benchmark::kMicrosecond);

// ---- the interpreter workload ----

bool gameLoaded = false;

// The library may enter a benchmark function several times while it settles on an iteration count,
// so the load happens once per process. The flag is set only after the last step succeeds, so a
// failed load is tried again on the next call.
bool loadAlgorithms() {
    if (gameLoaded) return true;
    std::ifstream in(PLAYFORM_SOURCE_DIR "/bench/vm/algorithms.game.txt");
    std::stringstream text;
    text << in.rdbuf();
    GameDescription game;
    std::string error;
    if (!parseGameText(text.str(), game, error)) {
        std::fprintf(stderr, "profiler bench: %s\n", error.c_str());
        return false;
    }
    GameFiles files = buildGameFiles(game);
    if (!files.ok()) {
        std::fprintf(stderr, "profiler bench: %s\n", files.error.c_str());
        return false;
    }
    consoleEchoOff = true;
    errorDialogsOff = true;
    initBuiltinVariableTable();
    loaderHooks.registerAllBuiltins = registerRunnerBuiltins;
    loaderHooks.initGameDirectory = initGameDirectory;
    installPhysicsDefaults();
    installWorldEventHooks();
    installEventDispatch();
    installAccessorHooks();
    if (!loadGameDataLikeTheRuntime(files.dataFile, "algorithms", error)) return false;
    installInterpreter();
    installProfilerHooks();
    if (!bindScriptsAfterLoad()) return false;
    gameLoaded = true;
    return true;
}

// Both variants make the same frame calls around the script, so the gap between them is the cost
// of active profiling. Loading and the name lookup stay outside the timed loop.
void runScript(benchmark::State& state, const char* name, bool profiled) {
    if (!loadAlgorithms()) {
        state.SkipWithError("the workload did not load");
        return;
    }
    const int32_t index = findScriptByName(name);
    if (index < 0) {
        state.SkipWithError("no such script");
        return;
    }
    if (profiled) profiler.start(nullptr, 0);
    // Set in both cases, so the unprofiled run is switched off explicitly and does not rely on the
    // state left by an earlier benchmark.
    profiler.setEnabled(profiled);
    for (auto _ : state) {
        profiler.beginFrame();
        Value result = Value::makeReal(0);
        ScriptArgumentRow row{0, nullptr};
        callScript(index, GlobalObject, GlobalObject, 0, &result, &row);
        result.release();
        profiler.captureFrame();
        if (profiled) profiler.capture.clear();  // the debugger would take it each frame
    }
    profiler.shutdown();
}

void BM_VmLoop(benchmark::State& state) { runScript(state, "count_main", state.range(0) != 0); }
// Argument 1 runs with the profiler and 0 without: 12 ms against 10 ms would mean a 20% overhead.
BENCHMARK(BM_VmLoop)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
void BM_VmCalls(benchmark::State& state) { runScript(state, "call_main", state.range(0) != 0); }
BENCHMARK(BM_VmCalls)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
