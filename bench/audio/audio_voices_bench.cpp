// The voice engine's per-frame path against the same OpenAL sources driven by
// a hand-written loop. N looping voices of a 1 s mono 16-bit sine on a
// loopback device (48000 Hz stereo float, 256 sources): half on emitters that
// move every frame, half listener-relative with a fade running. A frame is the
// emitter setters, the engine update and 800 rendered samples; the baseline
// sets the moving sources' positions and the fading sources' gains itself and
// renders the same. Prints frame and update lines: N PLAYFORM_US BASELINE_US RATIO.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/best_times.h"
#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/audio_output.h"
#include "audio/emitters.h"
#include "audio/legacy_sound_manager.h"
#include "audio/sound_asset.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/command_line_switches.h"
#include "data/game_options.h"
#include "platform/audio_device.h"

namespace {

// Times two scenes that play one shared sine with the same motion and fade schedule, one through
// the engine's calls and one by setting sources directly. startEngine has to run first, because it
// opens the output and fills soundBuffer, which both scenes depend on. For every N, main registers
// benchmarks that build a scene, step it once per iteration and destroy it, so its voices are gone
// before the next scene starts. The results come back by benchmark name and are paired into
// ratios.
constexpr int32_t kRate = 48000;
// 800 samples at 48000 Hz are 1/60 s of sound.
constexpr int32_t kFrameSamples = 800;
constexpr int32_t kFadeFrames = 30;  // a 1000 ms fade without a room

std::vector<float> mixBuffer(size_t(kFrameSamples) * 2);
int32_t soundBuffer = 0;

void startEngine() {
    commandLineSwitches.noSound = false;
    gameOptions.flags |= kOptionNewAudioEngine;
    // The loopback output and the engine option are chosen before initAudio.
    useLoopbackAudioOutput(kRate);
    initAudio();
    setAudioChannelCount(256);
    std::vector<int16_t> samples(kRate);
    // 440 whole cycles fit in the 48000 samples, so the end of the buffer meets its start and the
    // loop has no jump.
    for (int32_t i = 0; i < kRate; ++i) samples[size_t(i)] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * i / kRate)));
    soundBuffer = int32_t(platform::createPcm16Buffer(1, samples.data(), samples.size() * 2, kRate));
    SoundAsset* asset = new SoundAsset();
    asset->init();
    asset->openALBuffer = soundBuffer;
    // Both kinds of engine voice ask for sound 0, which relies on this asset being the first
    // entry.
    soundAssets.push_back(asset);
    soundNames.emplace_back("sine");
}

// Stays within -200 to 200. The 7 * i term puts neighbouring emitters 0.35 radians apart, so they
// don't move in step.
float wobble(int32_t frame, int32_t i) { return 200.0f * std::sin(0.05f * float(frame + 7 * i)); }

struct EngineScene {
    std::vector<int32_t> emitters, fading;
    int32_t frame = 0;

    explicit EngineScene(int32_t n) {
        for (int32_t i = 0; i < n / 2; ++i) {
            int32_t e = createAudioEmitter();
            emitters.push_back(e);
            playSoundOnEmitter(e, 0, 1, 1);
        }
        for (int32_t i = 0; i < n - n / 2; ++i) fading.push_back(playSound(0, 1, 1));
    }
    // Voices are stopped before the emitters they play on are freed.
    ~EngineScene() {
        stopAllSounds(true);
        for (int32_t e : emitters) freeEmitter(e);
    }
    void step(bool mix) {
        for (size_t i = 0; i < emitters.size(); ++i)
            setEmitterPosition(emitters[i], wobble(frame, int32_t(i)), 0, 100 + wobble(frame + 13, int32_t(i)));
        // Each fade is re-armed when it ends, so one always runs.
        if (frame % kFadeFrames == 0) {
            // The target alternates by fade number: frame 0 fades to 0.2, frame 30 to 1.0, frame
            // 60 to 0.2 again.
            const float target = (frame / kFadeFrames) % 2 ? 1.0f : 0.2f;
            for (int32_t id : fading) fadeSoundGain(id, target, 1000);
        }
        updateAudioEngine();
        if (mix) renderAudioFrames(kFrameSamples, mixBuffer.data());
        ++frame;
    }
};

// The same sources driven directly, as a hand-written loop would.
struct BaselineScene {
    std::vector<uint32_t> moving, fading;
    // Both run parallel to fading: gain[i] and step[i] belong to source fading[i].
    std::vector<float> gain, step;
    int32_t frame = 0;

    explicit BaselineScene(int32_t n) {
        moving.resize(size_t(n / 2));
        fading.resize(size_t(n - n / 2));
        platform::generateAudioSources(int32_t(moving.size()), moving.data());
        platform::generateAudioSources(int32_t(fading.size()), fading.data());
        for (uint32_t s : moving) {
            platform::setSourceRelative(s, false);
            platform::setSourceFloat(s, platform::SourceFloat::ReferenceDistance, kEmitterReferenceDistance);
            platform::setSourceFloat(s, platform::SourceFloat::MaxDistance, kEmitterMaxDistance);
            start(s);
        }
        for (uint32_t s : fading) {
            // No position is set for these sources, so listener movement does not change their
            // level.
            platform::setSourceRelative(s, true);
            start(s);
        }
        gain.assign(fading.size(), 1.0f);
        step.assign(fading.size(), 0.0f);
    }
    static void start(uint32_t s) {
        platform::setSourceBuffer(s, uint32_t(soundBuffer));
        platform::setSourceLooping(s, true);
        platform::playSource(s);
    }
    ~BaselineScene() {
        for (auto* list : {&moving, &fading}) {
            for (uint32_t s : *list) {
                platform::stopSource(s);
                // Detaches the shared sine, which outlives the scene and is used again by the next
                // one.
                platform::setSourceBuffer(s, 0);
            }
            platform::deleteAudioSources(int32_t(list->size()), list->data());
        }
    }
    void step_(bool mix) {
        for (size_t i = 0; i < moving.size(); ++i) {
            platform::setSourceVector(moving[i], platform::SourceVector::Position, wobble(frame, int32_t(i)), 0,
                                      100 + wobble(frame + 13, int32_t(i)));
            // OpenAL takes Doppler shift from velocity and not from changes in position, so these
            // moving sources add none of their own.
            platform::setSourceVector(moving[i], platform::SourceVector::Velocity, 0, 0, 0);
        }
        if (frame % kFadeFrames == 0) {
            const float target = (frame / kFadeFrames) % 2 ? 1.0f : 0.2f;
            // Starts from the gain actually reached, so rounding does not build up over fades.
            // From 1.0 to 0.2 the step is -0.8 / 30, about -0.027 a frame.
            for (size_t i = 0; i < fading.size(); ++i) step[i] = (target - gain[i]) / kFadeFrames;
        }
        for (size_t i = 0; i < fading.size(); ++i) {
            // The clamp keeps rounding in the repeated additions from pushing the gain outside 0
            // to 1.
            gain[i] = std::fmin(std::fmax(gain[i] + step[i], 0.0f), 1.0f);
            platform::setSourceFloat(fading[i], platform::SourceFloat::Gain, gain[i]);
        }
        if (mix) renderAudioFrames(kFrameSamples, mixBuffer.data());
        ++frame;
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    startEngine();
    // The largest N is 256, so a smaller pool could not give each voice its own source.
    if (!audioOutputOpen() || soundBuffer <= 0 || audioSources.size() != 256) {
        std::fprintf(stderr, "audio-voices: the loopback device or its 256 sources could not be had\n");
        return 1;
    }
    std::printf("NAME N PLAYFORM_US BASELINE_US RATIO\n");
    for (int32_t n : {32, 128, 256}) {
        // The names don't contain N, so benchmarks left from the previous N would run again under
        // the same names.
        benchmark::ClearRegisteredBenchmarks();
        for (bool mix : {true, false}) {
            const std::string part = mix ? "frame" : "update";
            // n and mix are captured by value because the lambda runs later, in
            // RunSpecifiedBenchmarks, when this loop's mix no longer exists.
            benchmark::RegisterBenchmark((part + "-playform").c_str(), [n, mix](benchmark::State& state) {
                EngineScene scene(n);
                for (auto _ : state) scene.step(mix);
            })->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((part + "-baseline").c_str(), [n, mix](benchmark::State& state) {
                BaselineScene scene(n);
                for (auto _ : state) scene.step_(mix);
            })->Unit(benchmark::kMicrosecond);
        }
        // A fresh collector for each N keeps a faster time from a smaller N out of this row.
        BestTimes collect;
        benchmark::RunSpecifiedBenchmarks(&collect);
        for (const char* part : {"frame", "update"}) {
            const double ours = collect.best[std::string(part) + "-playform"];
            const double theirs = collect.best[std::string(part) + "-baseline"];
            // A ratio above 1 means the engine is slower: 30 us against 20 us prints 1.500. A
            // baseline of zero prints 0.000 instead of dividing by it.
            std::printf("%s %d %.1f %.1f %.3f\n", part, n, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        }
        std::fflush(stdout);
    }
    shutdownLegacyAudio();
    return 0;
}
