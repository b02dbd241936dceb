#pragma once
// The profiler: where a frame's time goes, as a tree of nested sections
// (engine steps, code runs, built-in calls). Capture mode collects each
// frame's tree for the remote debugger; report mode writes a text report every
// few seconds. Callers test profilerActiveThisFrame before opening a section,
// so the profiler costs one flag test while it is off. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "vm/profile_sections.h"

class Buffer;

// Microseconds per unit of the float totals and the report: milliseconds.
constexpr double kProfilerTimeUnit = 1000.0;

struct ProfilerNode {
    uint32_t key = 0;  // category << 28 | (id & 0x0FFFFFFF)
    uint64_t calls = 0;
    uint64_t totalTime = 0;  // microseconds
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t frameTime = 0;  // microseconds since the last capture
};

struct ProfilerStackEntry {
    int32_t category = 0;
    int32_t id = 0;
    int32_t node = 0;
    int64_t start = 0;  // less the overhead at the time it opened
};

constexpr int32_t kProfilerStackStart = 10;
constexpr int32_t kProfilerStackGrowth = 10;
constexpr int32_t kProfilerNodesStart = 128;
constexpr int32_t kProfilerCaptureStart = 32768;

struct Profiler {
    int64_t overhead = 0;  // the profiler's own time this frame
    std::vector<ProfilerStackEntry> stack;
    std::vector<ProfilerNode> nodes;
    bool initialised = false;
    bool enabled = false;
    bool paused = false;
    bool insideFrame = false;
    bool captureMode = false;
    bool reportMode = false;
    std::string reportPath;
    int32_t reportInterval = 0;  // seconds
    int64_t lastReportTime = -1;
    std::vector<std::string> codeNames;  // by code index, built for the first report
    bool codeNamesBuilt = false;
    int32_t framesSinceTransfer = 0;
    int32_t builtinCount = 0;
    int32_t codeCount = 0;
    int64_t frameStart = -1;  // -1: no frame started
    uint64_t profiledTime = 0;
    uint64_t timeBetweenFrames = 0;
    int64_t stepStart = 0;
    uint64_t stepTime = 0;
    uint64_t lastStepTime = 0;
    int32_t current = 0;
    std::vector<uint32_t> capture;

    // Capture mode without a path, report mode with one (a bare name goes
    // into the save area, a path is used as given).
    void start(const char* reportPath, int32_t intervalSeconds);
    void shutdown();
    void writeReportAtExit();
    void setEnabled(bool on);
    void setPaused(bool on);
    void beginFrame();
    void captureFrame();
    void beginStep();
    void endStep();
    void beginSection(int32_t category, int32_t id);
    void endSection();
    void addSample(int32_t category, int32_t id, uint64_t microseconds);
    void writeToBuffer(Buffer& buffer);
    void writeReport();

private:
    void resetTree();
    int32_t childOf(int32_t parent, uint32_t key);
};
extern Profiler profiler;

// The last frame's overhead, published at each frame start.
extern uint64_t profilerLastOverhead;         // microseconds
extern double profilerLastOverheadUnits;      // in kProfilerTimeUnit
// The clock the profiler reads (microseconds); tests put a fake one here.
extern int64_t (*profilerClock)();

// The report's name of a platform value (0 is this one).
const char* profilerPlatformName(int32_t platform);
// The report's name of an engine step; null for an unused id.
const char* profilerEngineStepName(int32_t id);

// Fills the interpreter's and the frame loop's profiler hooks.
void installProfilerHooks();
