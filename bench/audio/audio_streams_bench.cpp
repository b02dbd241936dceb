// Streamed Ogg Vorbis: the decoder and mix workers' processor time per second
// of audio against oggdec decoding the same files in the same run. Sixteen
// streamed one-shot voices (four decoder groups) and one mix group of four
// streams play files of the directory given (all of one length) on a loopback
// device, rendered in game frames of 800 samples paced at 60 a second by the
// main thread, until every stream has ended. A worker's time is read from its
// own thread's run time (/proc/self/task/TID/schedstat), so the render loop
// on the main thread is not counted. oggdec decodes the voices' files in one
// process and the mix group's in another (raw output to /dev/null); its time
// is the child's user and system time. Prints NAME PLAYFORM_MS OGGDEC_MS RATIO
// (milliseconds of processor time per second of audio, the best of RUNS) for
// the voices, the mix group and both; then plain-decode: all twenty files
// through a bare ov_read loop on the main thread, the decoder library's share
// without the engine, against oggdec's time for the same files; then
// voices16-together and all-together: the same playform figures against oggdec
// run as the engine runs its workers, one process for each decoder group's four
// voice files and one for the mix group's, all at once (concurrent decoders
// cost more on a machine whose cores share caches or a host, and oggdec shows
// how much). IDLE_MS is
// the five workers' time per second with nothing to decode, part of every
// figure above, and IDLE_SHARE its part of the playform figure for all.
// WAKES_PER_S is how often the five workers slept (voluntary context
// switches) per second of audio during a run, the fewest of RUNS.
// Then the same streams looping in real time under a parallel processor load
// (LOAD spinning processes, one a core by default): the device is rendered
// in steps of 1 ms as the clock passes, with no wait for the workers, and the
// game update runs every 1/60 s. Prints LOAD PROCESSES WORST_LATE_MS
// WORST_GAP_MS GAPS: the longest a source stayed due for its refill (half
// its queue played) before its worker took the played buffers off, the longest a source had nothing left to play, and
// how many times that happened; then the render loop's own worst lag and
// whether it had the real-time priority a device's mixer thread asks for.
#include <dirent.h>
#include <sched.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tremor/ivorbisfile.h>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/audio_hooks.h"
#include "audio/audio_output.h"
#include "audio/file_streams.h"
#include "audio/legacy_sound_manager.h"
#include "audio/sound_asset.h"
#include "audio/stream_decoder_group.h"
#include "audio/stream_mix_group.h"
#include "audio/stream_set.h"
#include "audio/voice_playback.h"
#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_options.h"
#include "platform/audio_device.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kFrameSamples = 800;
constexpr int32_t kVoices = 16;
constexpr int32_t kMixStreams = 4;

std::set<int32_t> threadIds() {
    std::set<int32_t> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
        closedir(d);
    }
    return ids;
}

// Nanoseconds the thread has run, or -1 once it has gone.
int64_t threadRunNanoseconds(int32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    if (!(in >> ns)) return -1;
    return ns;
}

// Times the thread has given up the processor of its own accord (each sleep
// or wait), or -1 once it has gone.
int64_t threadSleeps(int32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + 24);
    return -1;
}

std::map<int32_t, int64_t> runTimes(const std::set<int32_t>& ids) {
    std::map<int32_t, int64_t> times;
    for (int32_t tid : ids) times[tid] = threadRunNanoseconds(tid);
    return times;
}

// oggdec's user and system time decoding each list of files, one process a
// list, all started at once: milliseconds a list, empty on a failure.
std::vector<double> oggdecMilliseconds(const std::vector<std::vector<std::string>>& lists) {
    std::vector<pid_t> children;
    bool failed = false;
    for (const std::vector<std::string>& files : lists) {
        std::vector<std::string> args = {"oggdec", "-Q", "-R", "-o", "/dev/null"};
        args.insert(args.end(), files.begin(), files.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Spawned rather than forked: a fork marks every page of this process
        // copy-on-write, and the workers' first writes to them would fault in the next run.
        pid_t pid = 0;
        if (posix_spawnp(&pid, "oggdec", nullptr, nullptr, argv.data(), environ) != 0) {
            failed = true;
            break;
        }
        children.push_back(pid);
    }
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    std::vector<double> times;
    for (pid_t pid : children) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
        times.push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
    if (failed) times.clear();
    return times;
}

double oggdecMilliseconds(const std::vector<std::string>& files) {
    const std::vector<double> times = oggdecMilliseconds(std::vector<std::vector<std::string>>{files});
    return times.empty() ? -1 : times[0];
}

// The files dealt into count lists in turn, as the engine deals streams to its workers.
std::vector<std::vector<std::string>> dealt(const std::vector<std::string>& files, size_t count) {
    std::vector<std::vector<std::string>> lists(count);
    for (size_t i = 0; i < files.size(); ++i) lists[i % count].push_back(files[i]);
    return lists;
}

// The same files decoded by a plain ov_read loop on this thread, without the
// engine: the decoder library's own share. Milliseconds of this thread's time.
double bareDecodeMilliseconds(const std::vector<std::string>& files) {
    timespec from{}, to{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &from);
    std::vector<char> chunk(0x4000);
    for (const std::string& name : files) {
        FILE* file = std::fopen(name.c_str(), "rb");
        OggVorbis_File decoder{};
        if (!file || ov_open(file, &decoder, nullptr, 0) != 0) {
            if (file) std::fclose(file);
            return -1;
        }
        int section = 0;
        while (ov_read(&decoder, chunk.data(), int(chunk.size()), &section) > 0) {
        }
        ov_clear(&decoder);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &to);
    return double(to.tv_sec - from.tv_sec) * 1000.0 + double(to.tv_nsec - from.tv_nsec) / 1e6;
}

struct Figures {
    double voicesMs = 0, mixMs = 0;  // worker time over the whole run
    double otherMs = 0;              // threads that are neither (the device's own)
    int64_t workerSleeps = 0;        // the five workers' sleeps over the run
    double renderedSeconds = 0;
    bool ok = false;
};

// Threads of the decoder groups, found when the first voices start them.
std::set<int32_t> decoderThreads;

bool slotsDone(StreamMixGroup* group) {
    std::lock_guard<std::mutex> lock(group->worker.mutex);
    for (int32_t i = 0; i < kMixStreams; ++i)
        if (group->slots[i].active) return false;
    return true;
}

Figures runOnce(const std::vector<int32_t>& voiceStreams, const std::vector<int32_t>& mixStreams, double seconds) {
    Figures f;
    const int32_t mainThread = int32_t(getpid());
    const std::set<int32_t> before = threadIds();
    const std::map<int32_t, int64_t> start = runTimes(before);
    std::map<int32_t, int64_t> startSleeps;
    for (int32_t tid : before) startSleeps[tid] = threadSleeps(tid);

    std::vector<int32_t> voices;
    for (int32_t id : voiceStreams) voices.push_back(playSound(id, 1, 0));
    for (int32_t tid : threadIds())
        if (!before.count(tid)) decoderThreads.insert(tid);
    const std::set<int32_t> beforeMix = threadIds();
    const int32_t g = createMixGroup(false);
    if (g < 0) {
        std::fprintf(stderr, "audio-streams: no mix group could be made\n");
        return f;
    }
    std::set<int32_t> mixThreads;
    for (int32_t tid : threadIds())
        if (!beforeMix.count(tid)) mixThreads.insert(tid);
    for (int32_t id : mixStreams) addSourcelessStream(g, id);
    playMixGroup(g);
    StreamMixGroup* group = mixGroupAt(g);
    for (int32_t v : voices) {
        if (v < 0 || !voiceWithId(v)) {
            std::fprintf(stderr, "audio-streams: a streamed voice did not start\n");
            return f;
        }
    }

    // Game frames at 60 a second; before each render the frame waits (bounded)
    // while a source has played more than its refill point and its worker has
    // not yet taken the played buffers off.
    std::vector<float> mix(size_t(kFrameSamples) * 2);
    std::vector<uint32_t> sources;
    for (int32_t v : voices) sources.push_back(voiceSource(voiceWithId(v)));
    sources.push_back(group->source);
    const auto frameTime = std::chrono::nanoseconds(1000000000LL / 60);
    auto next = std::chrono::steady_clock::now();
    int64_t rendered = 0;
    const int64_t limit = int64_t((seconds + 5) * kRate);
    double loud = 0;
    for (;;) {
        updateAudioEngine();
        bool playing = !slotsDone(group);
        for (int32_t v : voices) playing = playing || voiceWithId(v) != nullptr;
        if (!playing || rendered >= limit) break;
        std::this_thread::sleep_until(next);
        next += frameTime;
        for (int32_t waited = 0; waited < 1000; ++waited) {
            bool refilled = true;
            for (uint32_t s : sources)
                refilled = refilled && platform::sourceBuffersProcessed(s) <= kStreamRefillBuffers;
            if (refilled) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        renderAudioFrames(kFrameSamples, mix.data());
        for (float x : mix) loud = std::max(loud, double(std::fabs(x)));
        rendered += kFrameSamples;
    }
    const std::set<int32_t> after = threadIds();
    const std::map<int32_t, int64_t> end = runTimes(after);
    for (int32_t tid : after) {
        if (!decoderThreads.count(tid) && !mixThreads.count(tid)) continue;
        const auto was = startSleeps.find(tid);
        f.workerSleeps += threadSleeps(tid) - (was == startSleeps.end() ? 0 : was->second);
    }
    destroyMixGroup(g);
    if (rendered >= limit || loud < 0.01) {
        std::fprintf(stderr, "audio-streams: the streams did not end or were silent (%.1f s rendered, peak %.3f)\n",
                     double(rendered) / kRate, loud);
        return f;
    }
    for (int32_t tid : after) {
        if (tid == mainThread) continue;
        const auto was = start.find(tid);
        const double ms = double(end.at(tid) - (was == start.end() ? 0 : was->second)) / 1e6;
        if (decoderThreads.count(tid)) f.voicesMs += ms;
        else if (mixThreads.count(tid)) f.mixMs += ms;
        else f.otherMs += ms;
    }
    if (decoderThreads.size() != 4 || mixThreads.size() != 1) {
        std::fprintf(stderr, "audio-streams: %zu decoder and %zu mix threads found, not 4 and 1\n",
                     decoderThreads.size(), mixThreads.size());
        return f;
    }
    f.renderedSeconds = double(rendered) / kRate;
    f.ok = true;
    return f;
}

// The five workers' time per second with nothing to decode: the four decoder
// threads (started by the runs) and a new mix group that is never played.
double idleMillisecondsPerSecond() {
    const std::set<int32_t> before = threadIds();
    const int32_t g = createMixGroup(false);
    if (g < 0) return -1;
    std::set<int32_t> workers = decoderThreads;
    for (int32_t tid : threadIds())
        if (!before.count(tid)) workers.insert(tid);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::map<int32_t, int64_t> start = runTimes(workers);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::map<int32_t, int64_t> end = runTimes(workers);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    destroyMixGroup(g);
    double ms = 0;
    for (int32_t tid : workers) ms += double(end.at(tid) - start.at(tid)) / 1e6;
    return workers.size() == 5 ? ms / wall : -1;
}

// Children spinning until killed, at the parent's priority.
std::vector<pid_t> startLoad(int32_t processes) {
    std::vector<pid_t> children;
    for (int32_t i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            volatile uint64_t x = 0;
            for (;;) x = x + 1;
        }
        if (pid > 0) children.push_back(pid);
    }
    return children;
}

void stopLoad(const std::vector<pid_t>& children) {
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
}

struct LoadFigures {
    double worstLateMs = 0, worstGapMs = 0;
    double worstRenderLagMs = 0;  // the render loop's own lateness
    int32_t gaps = 0;
    bool realTimeRender = false;
    bool ok = false;
};

// Every stream looping for the given seconds in real time while the load
// runs. A source is starved while every buffer on it has been played.
LoadFigures runUnderLoad(const std::vector<int32_t>& voiceStreams, const std::vector<int32_t>& mixStreams,
                         double seconds, int32_t processes) {
    LoadFigures f;
    std::vector<int32_t> voices;
    for (int32_t id : voiceStreams) voices.push_back(playSound(id, 1, 1));
    const int32_t g = createMixGroup(true);
    if (g < 0) return f;
    for (int32_t id : mixStreams) addSourcelessStream(g, id);
    playMixGroup(g);
    std::vector<uint32_t> sources;
    for (int32_t v : voices) {
        if (v < 0 || !voiceWithId(v)) return f;
        sources.push_back(voiceSource(voiceWithId(v)));
    }
    sources.push_back(mixGroupAt(g)->source);
    // Let every worker queue its first buffers before the clock starts.
    for (int32_t waited = 0; waited < 2000; ++waited) {
        bool queued = true;
        for (uint32_t s : sources) queued = queued && platform::sourceBuffersQueued(s) == kStreamBufferCount;
        if (queued) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::vector<pid_t> load = startLoad(processes);
    // The render loop stands in for the device's mixer thread, which asks for
    // a real-time priority; where that is refused it runs as it is.
    sched_param realTime{};
    realTime.sched_priority = 1;
    sched_param normal{};
    f.realTimeRender = sched_setscheduler(0, SCHED_FIFO, &realTime) == 0;
    using Clock = std::chrono::steady_clock;
    const int32_t step = kRate / 1000;
    std::vector<float> mix(size_t(step) * 2);
    std::vector<Clock::time_point> playedSince(sources.size());
    std::vector<int64_t> starvedSamples(sources.size(), 0);
    const auto from = Clock::now();
    auto nextUpdate = from;
    int64_t rendered = 0;
    const int64_t total = int64_t(seconds * kRate);
    while (rendered < total) {
        const auto now = Clock::now();
        if (now >= nextUpdate) {
            updateAudioEngine();
            nextUpdate += std::chrono::nanoseconds(1000000000LL / 60);
        }
        const int64_t due = std::min(total, int64_t(std::chrono::duration<double>(now - from).count() * kRate));
        f.worstRenderLagMs = std::max(f.worstRenderLagMs, double(due - rendered) * 1000.0 / kRate);
        for (; rendered + step <= due; rendered += step) {
            for (size_t i = 0; i < sources.size(); ++i) {
                const int32_t played = platform::sourceBuffersProcessed(sources[i]);
                const auto seen = Clock::now();
                const bool refillDue = played >= kStreamRefillBuffers;
                if (refillDue && playedSince[i] == Clock::time_point()) playedSince[i] = seen;
                if (!refillDue && playedSince[i] != Clock::time_point()) {
                    f.worstLateMs = std::max(f.worstLateMs, std::chrono::duration<double, std::milli>(seen - playedSince[i]).count());
                    playedSince[i] = Clock::time_point();
                }
                if (played > 0 && played >= platform::sourceBuffersQueued(sources[i])) {
                    if (starvedSamples[i] == 0) ++f.gaps;
                    starvedSamples[i] += step;
                    f.worstGapMs = std::max(f.worstGapMs, double(starvedSamples[i]) * 1000.0 / kRate);
                } else {
                    starvedSamples[i] = 0;
                }
            }
            renderAudioFrames(step, mix.data());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (f.realTimeRender) sched_setscheduler(0, SCHED_OTHER, &normal);
    stopLoad(load);
    for (int32_t v : voices) stopSound(v);
    destroyMixGroup(g);
    updateAudioEngine();
    f.ok = true;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: playform-audio-streams DIRECTORY SECONDS [RUNS]\n"
                             "  DIRECTORY holds voice00.ogg .. voice15.ogg and mix0.ogg .. mix3.ogg, SECONDS long\n");
        return 2;
    }
    const std::string dir = argv[1];
    const double seconds = std::atof(argv[2]);
    const int32_t runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    consoleEchoOff = true;
    installAudioHooks();
    commandLineSwitches.noSound = false;
    gameOptions.flags |= kOptionNewAudioEngine;
    useLoopbackAudioOutput(kRate);
    initAudio();
    setAudioChannelCount(32);
    if (!audioOutputOpen() || !setDataFileDirectory(dir + "/")) {
        std::fprintf(stderr, "audio-streams: the loopback device or the directory could not be had\n");
        return 1;
    }
    std::vector<std::string> voiceFiles, mixFiles;
    std::vector<int32_t> voiceStreams, mixStreams;
    for (int32_t i = 0; i < kVoices + kMixStreams; ++i) {
        char name[32];
        if (i < kVoices) std::snprintf(name, sizeof name, "voice%02d.ogg", int(i));
        else std::snprintf(name, sizeof name, "mix%d.ogg", int(i - kVoices));
        const int32_t id = createStreamFromFile(name);
        if (id < 0) {
            std::fprintf(stderr, "audio-streams: %s/%s cannot be streamed\n", dir.c_str(), name);
            return 1;
        }
        (i < kVoices ? voiceStreams : mixStreams).push_back(id);
        (i < kVoices ? voiceFiles : mixFiles).push_back(dir + "/" + name);
    }

    // [voices, mix, both, bare decode of all, voices and both against oggdec
    // decoding as the workers do, at once][playform, oggdec]
    double best[6][2];
    for (auto& row : best) row[0] = row[1] = 1e300;
    double fewestSleeps = 1e300;
    std::vector<std::string> allFiles = voiceFiles;
    allFiles.insert(allFiles.end(), mixFiles.begin(), mixFiles.end());
    for (int32_t run = 0; run < runs; ++run) {
        Figures f = runOnce(voiceStreams, mixStreams, seconds);
        const double voicesRef = oggdecMilliseconds(voiceFiles);
        const double mixRef = oggdecMilliseconds(mixFiles);
        const double bare = bareDecodeMilliseconds(allFiles);
        // One oggdec a worker, started together: a decoder group's four voices each, and the mix group's.
        std::vector<std::vector<std::string>> lists = dealt(voiceFiles, size_t(kStreamGroupCount));
        lists.push_back(mixFiles);
        const std::vector<double> together = oggdecMilliseconds(lists);
        if (!f.ok || voicesRef < 0 || mixRef < 0 || bare < 0 || together.empty()) {
            std::fprintf(stderr, "audio-streams: run %d failed%s\n", int(run + 1),
                         f.ok ? " (oggdec or the plain decode could not read the files)" : "");
            return 1;
        }
        std::fprintf(stderr, "run %d: decoders %.1f ms, mixer %.1f ms, other threads %.1f ms, %.2f s rendered; "
                             "oggdec %.1f ms and %.1f ms, five at once %.1f ms; plain decode %.1f ms\n",
                     int(run + 1), f.voicesMs, f.mixMs, f.otherMs, f.renderedSeconds, voicesRef, mixRef,
                     std::accumulate(together.begin(), together.end(), 0.0), bare);
        best[0][0] = std::min(best[0][0], f.voicesMs / seconds);
        best[1][0] = std::min(best[1][0], f.mixMs / seconds);
        best[0][1] = std::min(best[0][1], voicesRef / seconds);
        best[1][1] = std::min(best[1][1], mixRef / seconds);
        best[2][0] = std::min(best[2][0], (f.voicesMs + f.mixMs) / seconds);
        best[2][1] = std::min(best[2][1], (voicesRef + mixRef) / seconds);
        best[3][0] = std::min(best[3][0], bare / seconds);
        best[3][1] = best[2][1];
        const double voicesTogether = std::accumulate(together.begin(), together.end() - 1, 0.0);
        best[4][0] = best[0][0];
        best[4][1] = std::min(best[4][1], voicesTogether / seconds);
        best[5][0] = best[2][0];
        best[5][1] = std::min(best[5][1], (voicesTogether + together.back()) / seconds);
        fewestSleeps = std::min(fewestSleeps, double(f.workerSleeps) / f.renderedSeconds);
    }
    std::printf("NAME PLAYFORM_MS OGGDEC_MS RATIO\n");
    const char* names[6] = {"voices16", "mix4", "all", "plain-decode", "voices16-together", "all-together"};
    for (int32_t i = 0; i < 6; ++i)
        std::printf("%s %.2f %.2f %.3f\n", names[i], best[i][0], best[i][1], best[i][0] / best[i][1]);
    std::fflush(stdout);
    const double idle = idleMillisecondsPerSecond();
    std::printf("IDLE_MS %.2f\nIDLE_SHARE %.3f\nWAKES_PER_S %.1f\n", idle, idle / best[2][0], fewestSleeps);
    std::fflush(stdout);
    const char* loadText = std::getenv("LOAD");
    const int32_t processes = loadText ? std::max(0, std::atoi(loadText))
                                       : int32_t(std::max(1u, std::thread::hardware_concurrency()));
    const LoadFigures load = runUnderLoad(voiceStreams, mixStreams, seconds, processes);
    if (!load.ok) {
        std::fprintf(stderr, "audio-streams: the streams did not start for the run under load\n");
        return 1;
    }
    std::printf("LOAD PROCESSES WORST_LATE_MS WORST_GAP_MS GAPS RENDER_LAG_MS RENDER\nLOAD %d %.1f %.1f %d %.1f %s\n",
                int(processes), load.worstLateMs, load.worstGapMs, int(load.gaps), load.worstRenderLagMs,
                load.realTimeRender ? "real-time" : "normal");
    shutdownLegacyAudio();
    return 0;
}
