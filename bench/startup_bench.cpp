// Start-up cost of the playform executable, each case a whole process on the
// headless driver (offscreen SDL, Mesa's software GL, OpenAL's null output):
//   demo_one_frame  playform -frames 1 on the demo: start-up, one frame, shut-down;
//   version_only    playform --version: the process and its libraries alone;
//   device_only     this program again with --device-only: an offscreen window
//                   and the render device the runtime makes, nothing else.
// Wall time is the benchmark's time; cpu_ms is the child's user and system time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/taking_turns.h"
#include "graphics/device/render_device.h"
#include "platform/render_api.h"

extern char** environ;

namespace {

// Runs the command; false when it could not start or did not end with 0.
bool runChild(const std::vector<std::string>& arguments, double& wallSeconds, double& cpuSeconds) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double started = monotonicSeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    wallSeconds = monotonicSeconds() - started;
    cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void timeChild(benchmark::State& state, const std::vector<std::string>& arguments) {
    double cpu = 0;
    for (auto _ : state) {
        double wall = 0, used = 0;
        if (!runChild(arguments, wall, used)) {
            state.SkipWithError(("the run failed: " + arguments[0]).c_str());
            return;
        }
        state.SetIterationTime(wall);
        cpu += used;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

const std::string kPlayform = PLAYFORM_BINARY_DIR "/app/playform";

void DemoOneFrame(benchmark::State& state) {
    timeChild(state, {kPlayform, "-frames", "1", "-datafile", PLAYFORM_BINARY_DIR "/demo/demo.data"});
}
void VersionOnly(benchmark::State& state) { timeChild(state, {kPlayform, "--version"}); }
void DeviceOnly(benchmark::State& state) { timeChild(state, {"/proc/self/exe", "--device-only"}); }

BENCHMARK(DemoOneFrame)->Name("demo_one_frame")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(VersionOnly)->Name("version_only")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(DeviceOnly)->Name("device_only")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The window and render device of a 640 x 480 game, made and released.
int deviceOnly() {
    void* window = platform::createOpenGlWindow("startup", 640, 480);
    if (!window || !createRenderDevice(window, 640, 480, 0)) return 1;
    releaseRenderDevice();
    platform::destroyOpenGlWindow(window);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (argc > 1 && std::strcmp(argv[1], "--device-only") == 0) return deviceOnly();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
