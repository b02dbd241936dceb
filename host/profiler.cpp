/*
 * Measures nested sections of a running game and collects them in a call tree whose node 0 is the
 * root. A frame runs from beginFrame to captureFrame; in between, beginSection and endSection must
 * pair up, since they move through the tree with a stack. The profiler's own cost is summed in
 * overhead and subtracted from the measured times. Capture mode records every active frame for
 * writeToBuffer, while report mode writes a text table to a file. installProfilerHooks connects
 * all this to the interpreter, the sprite drawing and the frame loop.
 */
#include "host/profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "base/timing.h"
#include "data/game_data.h"
#include "graphics/draw2d/sprite_drawing.h"
#include "io/buffer.h"
#include "vm/builtin_registry.h"
#include "vm/code_table.h"
#include "vm/loop/interpreter.h"
#include "vm/loop/stack_handlers.h"
#include "world/loop/loop_hooks.h"
#include "world/rooms/room_transitions.h"

Profiler profiler;
uint64_t profilerLastOverhead = 0;
double profilerLastOverheadUnits = 0;
// The clock is reached through a pointer so that it can be replaced; a replacement must count in
// microseconds too, as the report interval is compared in that unit.
int64_t (*profilerClock)() = getMicroseconds;

namespace {

constexpr const char* kPlatformNames[19] = {
    "Linux",         "Windows",        "macOS",          "iOS",          "Android",
    "FreeBSD",       "Web browser",    "Console 1",      "Console 2",    "Console 3",
    "Console 4",     "Console 5",      "Console 6",      "Handheld 1",   "Handheld 2",
    "Television 1",  "Television 2",   "Phone 1",        "Phone 2",
};

struct EngineStepName {
    int32_t id;
    const char* name;
};
constexpr EngineStepName kEngineStepNames[] = {
    {kProfileCollisionEvents, "Collision events"},
    {kProfileInstanceCollision, "Instance collision test"},
    {kProfileBoundingBoxes, "Bounding boxes"},
    {kProfileMaskOverlap, "Sprite mask overlap"},
    {kProfileStepEvents, "Step events"},
    {kProfileMotion, "Motion"},
    {kProfilePhysicsStep, "Physics world step"},
    {kProfilePendingChanges, "Pending instance changes"},
    {kProfileAlarmEvents, "Alarm events"},
    {kProfileMouseEvents, "Mouse events"},
    {kProfileOtherEvents, "Other events"},
    {kProfileParticles, "Particle update"},
    {kProfileFrameDrawing, "Frame drawing"},
    {kProfileViewDrawing, "Room view drawing"},
    {kProfileBatchFlush, "Draw batch flush"},
    {kProfileTransformedSprite, "Sprite drawn with a transform"},
    {kProfileSprite, "Sprite drawn"},
    {kProfileAudioUpdate, "Audio update"},
    {kProfileFrameSleep, "Frame-rate sleep"},
    {kProfileGameStep, "Game step"},
    {kProfileBeginDeviceFrame, "Begin of device frame"},
    {kProfileEndDeviceFrame, "End of device frame"},
};

// Packs the category into the top 4 bits and the id into the lower 28, so one integer comparison
// identifies a section. Category 2 with id 5 gives 0x20000005.
uint32_t makeKey(int32_t category, int32_t id) { return uint32_t(category) << 28 | (uint32_t(id) & 0x0FFFFFFFu); }
int32_t keyCategory(uint32_t key) { return int32_t(key >> 28); }
int32_t keyId(uint32_t key) { return int32_t(key & 0x0FFFFFFFu); }
// The transferred form is decimal instead of packed: category 2 with id 5 becomes 200005.
uint32_t captureCode(uint32_t key) { return uint32_t(keyCategory(key)) * 100000u + uint32_t(keyId(key)); }

int64_t now() { return profilerClock(); }

void putLe32(Buffer& buffer, uint32_t value) {
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    buffer.writeBytes(bytes, 1, 4);
}
void putFloat(Buffer& buffer, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    putLe32(buffer, bits);
}

}  // namespace

const char* profilerPlatformName(int32_t platform) {
    if (platform < 0 || platform >= 19) return "Unknown platform";
    return kPlatformNames[platform];
}

// Returns null for an id without a name; writeReport then prints the category and id as numbers.
const char* profilerEngineStepName(int32_t id) {
    for (const EngineStepName& step : kEngineStepNames)
        if (step.id == id) return step.name;
    return nullptr;
}

// The stack is emptied together with the nodes because its entries hold node indices. The root is
// added at once, so current = 0 is a valid index.
void Profiler::resetTree() {
    stack.clear();
    nodes.clear();
    nodes.push_back(ProfilerNode{});
    current = 0;
}

void Profiler::start(const char* path, int32_t intervalSeconds) {
    shutdown();
    initialised = true;
    // A null or empty path selects capture mode. Only report mode switches enabled on here.
    captureMode = !path || !*path;
    reportMode = !captureMode;
    paused = false;
    if (reportMode) {
        enabled = true;
        std::string given = path;
        // A bare name goes to the save area; a path the player wrote is used as given.
        if (given.find('/') == std::string::npos) {
            std::string resolved = resolveSavePath(given);
            // If the save path cannot be resolved, or has 1024 characters or more, the name is
            // used as given.
            reportPath = resolved.empty() || resolved.size() >= 1024 ? given : resolved;
        } else {
            reportPath = given;
        }
        reportInterval = intervalSeconds;
    }
    stack.reserve(kProfilerStackStart);
    nodes.reserve(kProfilerNodesStart);
    if (captureMode) capture.reserve(kProfilerCaptureStart);
    builtinCount = builtinRegistry.count;
    codeCount = CodeTable.count;
    resetTree();
    profilerActiveThisFrame = false;
}

// Replaces the whole object with a new one, which drops the tree, the recorded frames and the
// report path. A report that is still wanted has to be written before this.
void Profiler::shutdown() {
    *this = Profiler{};
    profilerActiveThisFrame = false;
}

void Profiler::writeReportAtExit() {
    if (initialised && reportMode && !reportPath.empty()) writeReport();
}

void Profiler::setEnabled(bool on) {
    enabled = on;
    if (!on) profilerActiveThisFrame = false;
}

void Profiler::setPaused(bool on) {
    paused = on;
    // The flag drops at once, in the middle of a frame if need be, but is not raised again here:
    // after a resume, measuring starts with the next beginFrame.
    if (on) profilerActiveThisFrame = false;
}

void Profiler::beginFrame() {
    if (!initialised || !enabled || paused) {
        profilerActiveThisFrame = false;
        // A negative start marks a break, so the time spent paused or disabled is not added to
        // timeBetweenFrames when measuring resumes.
        frameStart = -1;
        return;
    }
    profilerActiveThisFrame = true;
    insideFrame = true;
    // Keeps the cost of the frame before, because overhead starts again from 0 for each frame.
    profilerLastOverhead = uint64_t(overhead);
    profilerLastOverheadUnits = double(overhead) / kProfilerTimeUnit;
    overhead = 0;
    // Sections left open by an earlier frame are dropped here, so they cannot become parents of
    // this frame's sections.
    stack.clear();
    current = 0;
    const int64_t t = now();
    // This is the time from one frame start to the next, not just the gap between them.
    if (frameStart >= 0 && t > frameStart) timeBetweenFrames += uint64_t(t - frameStart);
    frameStart = t;
}

void Profiler::captureFrame() {
    // Cleared before the early return, so that a frame switched off halfway does not block
    // writeToBuffer.
    insideFrame = false;
    if (!profilerActiveThisFrame) return;
    ++framesSinceTransfer;
    const int64_t t = now();
    const int64_t frameTime = std::max<int64_t>(0, t - overhead - frameStart);
    profiledTime += uint64_t(frameTime);
    if (captureMode) {
        const size_t count = nodes.size();
        // A frame takes three header words and three for each node; five nodes need 3 + 15 = 18
        // words.
        const size_t need = capture.size() + 3 + 3 * count;
        if (need > capture.capacity()) {
            size_t capacity = std::max<size_t>(capture.capacity(), kProfilerCaptureStart);
            while (capacity < need) capacity *= 2;
            capture.reserve(capacity);
        }
        capture.push_back(uint32_t(frameTime));
        capture.push_back(uint32_t(lastStepTime));
        capture.push_back(uint32_t(count));
        // A tree with only the root writes no node words, although the header still gives a count
        // of 1. Whoever reads the words has to treat that count as empty.
        if (count > 1) {
            for (ProfilerNode& node : nodes) {
                capture.push_back(captureCode(node.key));
                capture.push_back(node.frameTime);
                // Cleared after recording, so the next captured frame holds only its own time.
                node.frameTime = 0;
                // The two links share one word, with the sibling in the upper half. A link of -1
                // appears as 0xFFFF.
                capture.push_back(uint32_t(node.nextSibling) << 16 | (uint32_t(node.firstChild) & 0xFFFFu));
            }
        }
    } else if (reportMode && reportInterval > 0) {
        // The first frame only starts the interval. With an interval of 5, a report follows once
        // more than 5,000,000 microseconds have passed.
        if (lastReportTime < 0) {
            lastReportTime = t;
        } else if (t - lastReportTime > int64_t(reportInterval) * 1000000) {
            writeReport();
            lastReportTime = t;
        }
    }
}

void Profiler::beginStep() {
    if (!profilerActiveThisFrame) return;
    // Taken before the section begins, so the cost of beginSection lands in overhead afterwards
    // and is subtracted again in endStep.
    stepStart = now() - overhead;
    lastStepTime = 0;
    beginSection(kProfileEngineStep, kProfileGameStep);
}

void Profiler::endStep() {
    if (!profilerActiveThisFrame) return;
    endSection();
    const int64_t elapsed = std::max<int64_t>(0, now() - overhead - stepStart);
    stepTime += uint64_t(elapsed);
    lastStepTime = uint64_t(elapsed);
}

// Finds the child with this key or appends it after the last sibling. Nodes refer to each other by
// index because the vector may move when it grows. The same section under two parents gets two
// nodes, which writeReport adds together.
int32_t Profiler::childOf(int32_t parent, uint32_t key) {
    int32_t last = -1;
    for (int32_t child = nodes[size_t(parent)].firstChild; child >= 0; child = nodes[size_t(child)].nextSibling) {
        if (nodes[size_t(child)].key == key) return child;
        last = child;
    }
    if (nodes.size() == nodes.capacity()) nodes.reserve(nodes.capacity() * 2);
    const int32_t index = int32_t(nodes.size());
    ProfilerNode node;
    node.key = key;
    nodes.push_back(node);
    if (last < 0) nodes[size_t(parent)].firstChild = index;
    else nodes[size_t(last)].nextSibling = index;
    return index;
}

void Profiler::beginSection(int32_t category, int32_t id) {
    if (nodes.empty()) return;
    const int64_t t0 = now();
    const int32_t child = childOf(current, makeKey(category, id));
    current = child;
    if (stack.size() == stack.capacity()) stack.reserve(stack.capacity() + kProfilerStackGrowth);
    stack.push_back(ProfilerStackEntry{category, id, child, 0});
    const int64_t t1 = now();
    overhead += t1 - t0;
    // The start is stored with the overhead already taken off. With no overhead so far, t0 = 100
    // and t1 = 103, overhead becomes 3 and start 100; an end at 150 gives 150 - 3 - 100 = 47, the
    // time since 103.
    stack.back().start = t1 - overhead;
}

void Profiler::endSection() {
    // An end without a begin is ignored.
    if (stack.empty()) return;
    const ProfilerStackEntry entry = stack.back();
    stack.pop_back();
    const int64_t elapsed = std::max<int64_t>(0, now() - overhead - entry.start);
    ProfilerNode& node = nodes[size_t(entry.node)];
    ++node.calls;
    node.totalTime += uint64_t(elapsed);
    node.frameTime += uint32_t(elapsed);
    // Returns to the enclosing section, or to the root when none is open.
    current = stack.empty() ? 0 : stack.back().node;
}

// Books a time measured elsewhere under the current section. It does not become the current
// section itself, so no endSection belongs to it.
void Profiler::addSample(int32_t category, int32_t id, uint64_t microseconds) {
    if (!profilerActiveThisFrame || nodes.empty()) return;
    ProfilerNode& node = nodes[size_t(childOf(current, makeKey(category, id)))];
    ++node.calls;
    node.totalTime += microseconds;
    node.frameTime += uint32_t(microseconds);
}

void Profiler::writeToBuffer(Buffer& buffer) {
    // In the middle of a frame, or with no new frames, a single 0 is written and the collected
    // data stays for a later transfer.
    if (insideFrame || framesSinceTransfer == 0) {
        putLe32(buffer, 0);
        return;
    }
    putLe32(buffer, uint32_t(framesSinceTransfer));
    putFloat(buffer, float(double(profiledTime) / kProfilerTimeUnit));
    putFloat(buffer, float(double(stepTime) / kProfilerTimeUnit));
    putFloat(buffer, float(double(timeBetweenFrames) / kProfilerTimeUnit));
    putLe32(buffer, uint32_t(nodes.size()));
    if (nodes.size() > 1) {
        for (const ProfilerNode& node : nodes) {
            putLe32(buffer, captureCode(node.key));
            putLe32(buffer, uint32_t(node.calls));
            putLe32(buffer, uint32_t(node.totalTime));
            putLe32(buffer, uint32_t(node.firstChild));
            putLe32(buffer, uint32_t(node.nextSibling));
        }
    }
    if (captureMode) {
        // The recorded words follow this 1 without a total count; each frame's own node count
        // tells where the next begins.
        putLe32(buffer, 1);
        for (uint32_t word : capture) putLe32(buffer, word);
        capture.clear();
    } else {
        putLe32(buffer, 0);
    }
    framesSinceTransfer = 0;
    profiledTime = stepTime = timeBetweenFrames = 0;
    // The tree restarts together with the recorded frames, because their links are indices into
    // it. Until then nodes are only appended, so indices in earlier frames stay valid.
    resetTree();
}

void Profiler::writeReport() {
    debugOutputStream.print("Writing the profile report to %s\n", reportPath.c_str());
    // Written beside the target and renamed, so a failed write never leaves half a report.
    const std::string temporary = reportPath + ".tmp";
    // Only regular files are written or replaced: a pipe or a device is refused, never waited on.
    const std::string reason = unreadableFileReason(reportPath);
    // A missing target is fine, since the first report creates it; any other reason leaves the
    // file null and ends in the error below.
    FILE* file = reason.empty() || reason == "no such file" ? openFileUtf8(temporary, "w") : nullptr;
    if (!file) {
        debugErrorStream.print("Error: the profile report %s could not be opened\n", reportPath.c_str());
        return;
    }
    // The names are collected once and kept for later reports. They are placed by code index, and
    // gaps stay empty strings, which the table below treats as unknown.
    if (!codeNamesBuilt) {
        codeNamesBuilt = true;
        for (int32_t i = 0; i < CodeTable.count; ++i) {
            const CodeEntry* entry = CodeTable.entries[i];
            if (!entry || entry->codeIndex < 0 || !entry->name) continue;
            if (size_t(entry->codeIndex) >= codeNames.size()) codeNames.resize(size_t(entry->codeIndex) + 1);
            codeNames[size_t(entry->codeIndex)] = entry->name;
        }
    }

    struct Aggregate {
        uint32_t key;
        uint64_t calls;
        uint64_t total;
    };
    std::vector<Aggregate> rows;
    std::unordered_map<uint32_t, size_t> byKey;
    // Starts at 1 to leave out the root, which is not a section. Nodes with equal keys are summed
    // into one row wherever they stand in the tree.
    for (size_t i = 1; i < nodes.size(); ++i) {
        auto [at, added] = byKey.emplace(nodes[i].key, rows.size());
        if (added) rows.push_back(Aggregate{nodes[i].key, 0, 0});
        rows[at->second].calls += nodes[i].calls;
        rows[at->second].total += nodes[i].totalTime;
    }
    // The largest totals come first, and rows with equal totals keep the order in which they were
    // first met.
    std::stable_sort(rows.begin(), rows.end(), [](const Aggregate& a, const Aggregate& b) { return a.total > b.total; });

    // At least 1, so a report written before any frame is complete does not divide by zero.
    const double frames = double(std::max(framesSinceTransfer, 1));
    char line[1022];
    auto emit = [&](int written) {
        if (written < 0) return;
        // snprintf returns the length the full text would have had, so a longer line is cut to the
        // 1021 characters that are really in the buffer.
        size_t length = std::min<size_t>(size_t(written), sizeof line - 1);
        std::fwrite(line, 1, length, file);
        std::fputc('\n', file);
    };
    emit(std::snprintf(line, sizeof line, "Profile of %s on %s", gameData.path.c_str(),
                       profilerPlatformName(0)));
    emit(std::snprintf(line, sizeof line, "Frames: %d", framesSinceTransfer));
    emit(std::snprintf(line, sizeof line, "Total frame time (ms): %lld",
                       (long long)(double(profiledTime) / kProfilerTimeUnit)));
    emit(std::snprintf(line, sizeof line, "Average frame time (ms): %f", double(profiledTime) / kProfilerTimeUnit / frames));
    emit(std::snprintf(line, sizeof line, "Average step time (ms): %f", double(stepTime) / kProfilerTimeUnit / frames));
    emit(std::snprintf(line, sizeof line, "%s", ""));
    emit(std::snprintf(line, sizeof line, "Name\tTime per frame (ms)\tTime per call (ms)\tCalls per frame"));
    for (const Aggregate& row : rows) {
        char name[256];
        const int32_t category = keyCategory(row.key), id = keyId(row.key);
        const char* stepName = category == kProfileEngineStep ? profilerEngineStepName(id) : nullptr;
        if (stepName) {
            std::snprintf(name, sizeof name, "[%s]", stepName);
        } else if (category == kProfileBuiltinCall && id < builtinRegistry.count) {
            std::snprintf(name, sizeof name, "%s", builtinRegistry.entries[id].name);
        } else if (category == kProfileCodeRun && size_t(id) < codeNames.size() && !codeNames[size_t(id)].empty()) {
            std::snprintf(name, sizeof name, "%s", codeNames[size_t(id)].c_str());
        } else {
            std::snprintf(name, sizeof name, "Unknown section %d/%d", category, id);
        }
        const double total = double(row.total) / kProfilerTimeUnit;
        // A row with 12 ms in total and 6 calls over 4 frames shows 3 ms per frame, 2 ms per call
        // and 1.5 calls per frame.
        emit(std::snprintf(line, sizeof line, "%s\t%f\t%f\t%f", name, total / frames,
                           row.calls ? total / double(row.calls) : 0.0, double(row.calls) / frames));
    }
    // Read before fclose, after which the stream may not be touched. If writing, closing or
    // renaming fails, the temporary file is removed and the target keeps its former content.
    const bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failed || std::rename(temporary.c_str(), reportPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        debugOutputStream.print("Error: the profile report %s could not be written\n", reportPath.c_str());
    }
}

void installProfilerHooks() {
    InterpreterHooks& h = interpreterHooks;
    h.profilerOn = [] { return profilerActiveThisFrame; };
    h.beginProfilerSection = [](int32_t category, int32_t index) { profiler.beginSection(category, index); };
    h.endProfilerSection = [] { profiler.endSection(); };
    // The sprite hooks test the active flag themselves, whereas the interpreter's section hooks
    // above do not and leave that question to profilerOn.
    spriteDrawHooks.beginProfile = [](int32_t category, int32_t id) {
        if (profilerActiveThisFrame) profiler.beginSection(category, id);
    };
    spriteDrawHooks.endProfile = [](int32_t, int32_t) {
        if (profilerActiveThisFrame) profiler.endSection();
    };
    stackHandlerHooks.setProfilerPaused = [](bool paused) { profiler.setPaused(paused); };
    FrameLoopHooks& loop = frameLoopHooks;
    loop.profilerBeginFrame = [] { profiler.beginFrame(); };
    loop.profilerCaptureFrame = [] { profiler.captureFrame(); };
    loop.profilerBeginStep = [] { profiler.beginStep(); };
    loop.profilerEndStep = [] { profiler.endStep(); };
    gameRunHooks.startProfiler = [](bool debuggerHold) {
        const CommandLineSwitches& c = commandLineSwitches;
        // A debugger hold takes precedence and starts capture mode, even if a report path was
        // given. With neither, the profiler is not started.
        if (debuggerHold) profiler.start(nullptr, 0);
        else if (!c.profileReportPath.empty()) profiler.start(c.profileReportPath.c_str(), c.profileReportInterval);
    };
}
