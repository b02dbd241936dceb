// Streamed Ogg Vorbis on a loopback device: fixtures made by oggenc from numpy
// signals, expectations from oggdec's decode and numpy. The decoder threads run
// in real time while the tests render on demand, so each rendering step waits
// (bounded) until the worker has refilled what the source played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <functional>
#include <limits>
#include <sstream>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/file_streams.h"
#include "audio/music_stream.h"
#include "audio/ogg_decode.h"
#include "audio/sound_asset.h"
#include "audio/stream_debug_page.h"
#include "audio/stream_decoder_group.h"
#include "audio/stream_mix_group.h"
#include "audio/stream_set.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/command_line_switches.h"
#include "base/path_layer.h"
#include "base/worker_thread.h"
#include "data/game_data.h"
#include "platform/audio_device.h"
#include "tests/audio/audio_test_support.h"

namespace audio_test {
namespace {

enum StreamSound : int32_t { Sweep, Tone, Long, Short, Stereo, Loud };

class StreamTest : public testing::Test {
protected:
    // The Ogg fixtures are made once per build tree (in a scratch directory
    // first, then moved into place whole, so parallel test processes share them).
    static void SetUpTestSuite() {
        dir = scratchDirectory("streams");
        fixtures = PLAYFORM_BINARY_DIR "/tests/stream-fixtures";
        if (fileExists(fixtures + "/complete")) return;
        const std::string made = dir + "/made";
        std::string out;
        runProcess("mkdir -p '" + made + "'", out);
        auto make = [&](const std::string& name, const std::string& command) {
            const std::string base = made + "/" + name;
            ASSERT_EQ(reference(command, out), 0) << out;
            ASSERT_EQ(runProcess("oggenc -Q -q 6 -o " + base + ".ogg " + base + ".wav 2>&1", out), 0) << out;
            ASSERT_EQ(runProcess("oggdec -Q -o " + base + ".dec.wav " + base + ".ogg 2>&1", out), 0) << out;
        };
        make("sweep", "wav " + made + "/sweep.wav 1 16 48000 96000");
        make("tone", "sine " + made + "/tone.wav 1 48000 14400 1000 0.5");
        make("long", "sine " + made + "/long.wav 1 48000 48000 440 0.3");
        make("short", "sine " + made + "/short.wav 1 48000 33600 650 0.3");
        make("stereo", "sine " + made + "/stereo.wav 2 48000 24000 500 0.3");
        make("loud", "sine " + made + "/loud.wav 1 48000 24000 300 0.95");
        make("six", "sine " + made + "/six.wav 6 48000 9600 500 0.3");
        runProcess("touch '" + made + "/complete' && mv -T '" + made + "' '" + fixtures + "' 2>&1", out);
        ASSERT_TRUE(fileExists(fixtures + "/complete")) << out;
    }
    static bool fileExists(const std::string& name) { return std::ifstream(name).good(); }
    static void TearDownTestSuite() { removeDirectory(dir); }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(loadSoundFile(buildSoundGame({soundWithData("sweep", "sweep.ogg", 102),
                                                  soundWithData("tone", "tone.ogg", 102),
                                                  soundWithData("long", "long.ogg", 102),
                                                  soundWithData("short", "short.ogg", 102),
                                                  soundWithData("stereo", "stereo.ogg", 102),
                                                  soundWithData("loud", "loud.ogg", 102)},
                                                 fixtures),
                                  error))
            << error;
        ASSERT_TRUE(audio.start());
        ASSERT_TRUE(loadAudioAssetsStep());
        ASSERT_TRUE(audioEngineEnabled);
        ASSERT_GE(audioSources.size(), 8u);
    }

    void TearDown() override {
        streamSuspendFlag.store(0);
        audio.stop();
        freeGameData();
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    // A fixture, and a file of this process's own directory.
    static std::string path(const std::string& name) { return fixtures + "/" + name; }
    static std::string work(const std::string& name) { return dir + "/" + name; }

    // Waits until done() holds; false only when it never does (a hang, not load).
    static bool waitUntil(const std::function<bool()>& done, int32_t milliseconds = 300000) {
        for (int32_t waited = 0; waited < milliseconds; ++waited) {
            if (done()) return true;
            sleepMilliseconds(1);
        }
        return done();
    }

    // The decoder slot of a playing voice.
    static StreamSlot* slotOfVoice(int32_t voiceId) {
        Voice* v = voiceWithId(voiceId);
        return v ? streamSet.slotOf(v->sourceIndex, -1) : nullptr;
    }
    static std::mutex& mutexOf(StreamSlot* slot) { return *slot->mutex; }
    // True once the worker has taken the slot's command.
    static bool commandTaken(StreamSlot* slot) {
        std::lock_guard<std::mutex> lock(mutexOf(slot));
        return slot->command == 0;
    }
    static bool slotActive(StreamSlot* slot) {
        std::lock_guard<std::mutex> lock(mutexOf(slot));
        return slot->active != 0;
    }

    // Renders frames in steps the size of a game frame, each once the worker
    // has made its due refill, with `depth` buffers left to play.
    std::vector<float> renderSource(uint32_t source, int32_t frames, int32_t depth = 2) {
        std::vector<float> out;
        while (frames > 0) {
            EXPECT_TRUE(waitForStreamRefill(source, depth));
            const int32_t n = std::min(frames, 800);
            std::vector<float> block = audio.render(n);
            out.insert(out.end(), block.begin(), block.end());
            frames -= n;
        }
        return out;
    }

    // Plays a streamed sound and waits until the worker has started it.
    int32_t playStream(int32_t sound, bool loop) {
        int32_t id = playSound(sound, 1, loop ? 1 : 0);
        EXPECT_GE(id, kFirstVoiceId);
        StreamSlot* slot = slotOfVoice(id);
        EXPECT_NE(slot, nullptr);
        if (slot) {
            EXPECT_TRUE(waitUntil([&] {
                return commandTaken(slot) && platform::sourceState(slot->source) == platform::SourceState::Playing;
            }));
        }
        return id;
    }

    std::vector<double> compare(const std::string& command, const std::vector<float>& rendered) {
        writeFloats(work("rendered.raw"), rendered);
        std::string out;
        EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/audio/stream_reference.py " + command +
                                 " 2>&1",
                             out),
                  0)
            << out;
        std::istringstream in(out);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        return v;
    }

    static std::string dir, fixtures;
    LoopbackAudio audio;
    LogCapture log;
};
std::string StreamTest::dir;
std::string StreamTest::fixtures;

TEST_F(StreamTest, StreamedSoundMatchesAnIndependentDecoder) {
    int32_t id = playStream(Sweep, false);
    std::vector<float> out = renderSource(voiceSource(voiceWithId(id)), 72000);
    std::vector<double> v = compare("tiled " + work("rendered.raw") + " " + path("sweep.dec.wav") + " 72000", out);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GE(v[0], 0.999);
}

TEST_F(StreamTest, LoopingStreamHasNoGapOrClickAtTheSeams) {
    int32_t id = playStream(Tone, true);
    std::vector<float> out = renderSource(voiceSource(voiceWithId(id)), 48000);
    std::vector<double> v = compare("tiled " + work("rendered.raw") + " " + path("tone.dec.wav") + " 48000", out);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GE(v[0], 0.999) << "the rendering is the decode tiled";
    EXPECT_LE(v[1], v[2] * 1.2 + 0.01) << "no jump larger than the signal's own";
    EXPECT_LT(v[3], 8) << "no run of zeros";
    EXPECT_TRUE(voiceWithId(id)) << "a looping voice keeps playing past its end";
}

// Past the first queue the chunks come from the slot's store, decoded a turn
// at a time; over several turns (the store's ring wrapping) the rendering stays
// the decode tiled, with no chunk lost, repeated or out of order.
TEST_F(StreamTest, ALoopingStreamStaysTheDecodeTiledThroughSeveralTurnsOfDecodingAhead) {
    int32_t id = playStream(Tone, true);
    const int32_t chunkFrames = kStreamChunkBytes / 2;  // the tone is mono
    const int32_t frames = (kStreamBufferCount + 2 * kStreamDecodeAheadChunks + 3) * chunkFrames;
    std::vector<float> out = renderSource(voiceSource(voiceWithId(id)), frames);
    std::vector<double> v =
        compare("tiled " + work("rendered.raw") + " " + path("tone.dec.wav") + " " + std::to_string(frames), out);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GE(v[0], 0.999);
    EXPECT_LE(v[1], v[2] * 1.2 + 0.01);
    EXPECT_LT(v[3], 8);
}

TEST_F(StreamTest, OneShotReleasesItsVoiceOnceItsLastBufferHasPlayed) {
    int32_t id = playStream(Tone, false);
    StreamSlot* slot = slotOfVoice(id);
    // Its second buffer holds the rest of the sound: after the first, one is queued.
    renderSource(voiceSource(voiceWithId(id)), 9600, 1);
    updateAudioEngine();
    EXPECT_TRUE(voiceWithId(id)) << "still playing at 0.2 s of 0.3 s";
    audio.render(14400);
    ASSERT_TRUE(waitUntil([&] { return !slotActive(slot); }));
    updateAudioEngine();
    EXPECT_FALSE(voiceWithId(id));
}

TEST_F(StreamTest, StopMidStreamSilencesAtOnceAndTheUpdateReleases) {
    int32_t id = playStream(Sweep, true);
    Voice* v = voiceWithId(id);
    StreamSlot* slot = slotOfVoice(id);
    renderSource(voiceSource(v), 4800);
    stopVoice(v, true);
    ASSERT_TRUE(waitUntil([&] { return commandTaken(slot) && !slotActive(slot); }));
    std::vector<float> after = audio.render(2400);
    float peak = 0;
    for (float x : after) peak = std::max(peak, std::abs(x));
    EXPECT_LT(peak, 1e-4f);
    updateAudioEngine();
    EXPECT_FALSE(v->active);
}

TEST_F(StreamTest, SeekingAPausedStreamKeepsItPausedAtTheNewPosition) {
    int32_t id = playStream(Sweep, false);
    StreamSlot* slot = slotOfVoice(id);
    const uint32_t source = voiceSource(voiceWithId(id));
    renderSource(source, 4800);
    pauseSound(id);
    EXPECT_EQ(platform::sourceState(source), platform::SourceState::Paused);
    setVoicePosition(id, 1.25f);
    ASSERT_TRUE(waitUntil([&] { return commandTaken(slot); }));
    sleepMilliseconds(40);
    EXPECT_EQ(platform::sourceState(source), platform::SourceState::Paused);
    EXPECT_NEAR(voicePosition(id), 1.25f, 8192.0f / 48000.0f);
    resumeSound(id);
    EXPECT_EQ(platform::sourceState(source), platform::SourceState::Playing);
}

TEST_F(StreamTest, PlayPausedBeforeTheWorkerTakesItStartsPaused) {
    streamSuspendFlag.store(1);
    int32_t id = playSound(Sweep, 1, 0);
    StreamSlot* slot = slotOfVoice(id);
    ASSERT_NE(slot, nullptr);
    pauseSound(id);
    streamSuspendFlag.store(0);
    ASSERT_TRUE(waitUntil([&] { return commandTaken(slot); }));
    // The worker queues and pauses the source after taking the command: wait
    // for that, then see that later passes leave it paused.
    const uint32_t source = voiceSource(voiceWithId(id));
    EXPECT_TRUE(waitUntil([&] { return platform::sourceState(source) == platform::SourceState::Paused; }));
    sleepMilliseconds(40);
    EXPECT_EQ(platform::sourceState(source), platform::SourceState::Paused);
}

TEST_F(StreamTest, SourcesMapToTheSlotsOfTheirGroups) {
    setAudioChannelCount(8);
    ASSERT_EQ(audioSources.size(), 8u);
    SoundAsset* asset = getSoundAsset(Sweep);
    for (int32_t s = 4; s < 8; ++s) {
        EXPECT_EQ(streamSet.addVoice(s, asset, false, 0, 1, -1), 1) << "source " << s;
        StreamSlot* slot = streamSet.slotOf(s, -1);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->sourceIndex, s);
        EXPECT_EQ(slot, &streamSet.groups[s - 4].slots[1]);
    }
    streamSet.stopAll();
    // Ten sources: groups of two slots serve sources 0 to 7 only.
    setAudioChannelCount(12);
    streamSet.resize(10);
    for (int32_t s : {8, 9}) EXPECT_EQ(streamSet.addVoice(s, asset, false, 0, 1, -1), -1) << "source " << s;
    EXPECT_EQ(log.count({"source", "no stream slot"}), 2);
    EXPECT_EQ(streamSet.addVoice(7, asset, false, 0, 1, -1), 1);
}

TEST_F(StreamTest, SuspendWaitsForRunningWorkersOnly) {
    int32_t id = playStream(Tone, true);
    StreamDecoderGroup* group = streamSet.groupOf(voiceWithId(id)->sourceIndex);
    suspendAudio();
    EXPECT_EQ(group->suspendAcknowledged.load(), 1);
    EXPECT_TRUE(resumeAudioAfterSuspend());
    // A worker that has ended cannot hold the suspend up.
    group->stop();
    group->started = 1;
    suspendAudio();
    group->started = 0;
    EXPECT_TRUE(resumeAudioAfterSuspend());
}

// A worker is due when half a source's queue has played (and not before the
// buffer playing ends), or, once the stream's end is decoded, when that buffer
// ends; then it takes every played buffer in one turn. Read from a real source
// while the suspend holds its worker, on the stereo fixture (4096 frames a
// chunk at the loopback's 48000 Hz).
TEST_F(StreamTest, AWorkerIsDueWhenHalfTheQueueHasPlayedAndRefillsItInOneTurn) {
    const int32_t id = playStream(Stereo, true);
    StreamSlot* slot = slotOfVoice(id);
    const uint32_t source = voiceSource(voiceWithId(id));
    auto refilled = [&] {
        return platform::sourceBuffersProcessed(source) == 0 &&
               platform::sourceBuffersQueued(source) == kStreamBufferCount;
    };
    ASSERT_TRUE(waitUntil(refilled));
    streamSet.suspend();
    const int32_t chunk = 4096;
    auto secondsUntil = [&](bool draining) {
        const auto start = std::chrono::steady_clock::now();
        StreamDeadline deadline(start);
        deadline.addSource(source, 2, 48000, draining);
        return std::chrono::duration<double>(deadline.when() - start).count();
    };
    EXPECT_NEAR(secondsUntil(true), chunk / 48000.0, 0.003) << "draining: the playing buffer's end";
    struct Step {
        int32_t rendered;  // frames played so far
        bool due;
        double until;  // seconds until due
    } steps[] = {
        {0, false, kStreamRefillBuffers * chunk / 48000.0},
        {2048, false, (kStreamRefillBuffers * chunk - 2048) / 48000.0},
        {6144, false, (kStreamRefillBuffers * chunk - 6144) / 48000.0},
        {(kStreamRefillBuffers - 1) * chunk + 800, false, (chunk - 800) / 48000.0},
        {kStreamRefillBuffers * chunk + 800, true, kStreamShortestSleepMicroseconds / 1e6},
    };
    int32_t rendered = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rendered);
        if (step.rendered > rendered) audio.render(step.rendered - rendered);
        rendered = step.rendered;
        EXPECT_EQ(streamSourceDue(source), step.due);
        EXPECT_NEAR(secondsUntil(false), step.until, 0.003);
    }
    streamSet.resume();
    ASSERT_TRUE(waitUntil(refilled));
    EXPECT_EQ(slot->chunkCounter.load(), kStreamRefillBuffers);
}

TEST_F(StreamTest, AnIdleWorkerSleepsUntilPostedToAndAnswersAtOnce) {
    int32_t id = playStream(Tone, false);
    StreamSlot* slot = slotOfVoice(id);
    StreamDecoderGroup* group = streamSet.groupOf(voiceWithId(id)->sourceIndex);
    audio.render(24000);
    ASSERT_TRUE(waitUntil([&] { return !slotActive(slot); }));
    // Nothing is open now: the worker waits without a pace, so the suspend
    // must post to it or it never answers.
    auto suspended = std::async(std::launch::async, [] { streamSet.suspend(); });
    // Unposted, it waits for ever: a generous wait tells the two apart on any machine.
    const bool answered = suspended.wait_for(std::chrono::seconds(300)) == std::future_status::ready;
    if (!answered) group->wakeWorker();  // lets the waiting call return
    suspended.wait();
    EXPECT_TRUE(answered) << "an idle worker acknowledges a suspend";
    streamSet.resume();
    // A new play on the same slot wakes it too.
    ASSERT_EQ(streamSet.addVoice(slot->sourceIndex, getSoundAsset(Tone), true, 0, 1, -1),
              slot->sourceIndex / kStreamGroupCount);
    EXPECT_TRUE(waitUntil([&] {
        return commandTaken(slot) && platform::sourceState(slot->source) == platform::SourceState::Playing;
    }));
}

// File streams: the bundle is the scratch directory, the save area beside it.
class FileStreamTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        setenv("XDG_DATA_HOME", (dir + "/save").c_str(), 1);
        setSaveAreaGameName("streams");
        ASSERT_TRUE(setDataFileDirectory(dir + "/"));
        std::string out;
        ASSERT_EQ(runProcess("cp " + path("sweep.ogg") + " " + path("tone.ogg") + " '" + dir + "/' 2>&1", out), 0) << out;
    }
    void TearDown() override {
        StreamTest::TearDown();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
    }
    static bool copyToSave(const std::string& from, const std::string& name) {
        std::vector<uint8_t> bytes = readBytes(path(from));
        return writeSaveFile(name, bytes.data(), bytes.size());
    }
};

TEST_F(FileStreamTest, TheSaveAreaComesBeforeTheBundle) {
    std::vector<uint8_t> tone = readBytes(path("tone.ogg"));
    ASSERT_TRUE(copyToSave("long.ogg", "tone.ogg"));
    int32_t id = createStreamFromFile("tone.ogg");
    ASSERT_GE(id, kFileStreamIdBase);
    SoundAsset* asset = getSoundAsset(id);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->resolvedPath, resolveSavePath("tone.ogg"));
    streamSet.probe(asset);
    EXPECT_EQ(asset->totalSamples, 48000) << "the save area's one-second file";
    deleteSaveFile("tone.ogg");
    int32_t bundled = createStreamFromFile("tone.ogg");
    EXPECT_EQ(bundled, id + 1);
    streamSet.probe(getSoundAsset(bundled));
    EXPECT_EQ(getSoundAsset(bundled)->totalSamples, 14400);
}

TEST_F(FileStreamTest, PathsOutOfBothAreasAndMissingFilesGiveMinusOne) {
    for (const char* name : {"../tone.ogg", "../../etc/passwd", "/etc/passwd", "missing.ogg"})
        EXPECT_EQ(createStreamFromFile(name), -1) << name;
}

TEST_F(FileStreamTest, FreeingAPlayingStreamSilencesItAndTheRecordGoesOnceUndecoded) {
    int32_t id = createStreamFromFile("sweep.ogg");
    ASSERT_GE(id, kFileStreamIdBase);
    int32_t voice = playStream(id, true);
    StreamSlot* slot = slotOfVoice(voice);
    renderSource(voiceSource(voiceWithId(voice)), 4800);
    EXPECT_EQ(freeStream(id), 1);
    EXPECT_EQ(getSoundAsset(id), nullptr) << "a freed stream counts as missing";
    ASSERT_TRUE(waitUntil([&] { return commandTaken(slot) && !slotActive(slot); }));
    std::vector<float> after = audio.render(2400);
    float peak = 0;
    for (float x : after) peak = std::max(peak, std::abs(x));
    EXPECT_LT(peak, 1e-4f);
    EXPECT_NE(fileStreams[size_t(id - kFileStreamIdBase)], nullptr);
    updateAudioEngine();
    EXPECT_EQ(fileStreams[size_t(id - kFileStreamIdBase)], nullptr);
    EXPECT_EQ(freeStream(id), -1);
    EXPECT_EQ(freeStream(Sweep), -1);
}

// A mix group reads its streams while it lives, and plays them again after a
// stop: a file stream freed meanwhile keeps its record until the group goes.
TEST_F(FileStreamTest, AFreedStreamAMixGroupHoldsStaysUntilTheGroupIsDestroyed) {
    const int32_t id = createStreamFromFile("sweep.ogg");
    ASSERT_GE(id, kFileStreamIdBase);
    const size_t record = size_t(id - kFileStreamIdBase);
    const int32_t g = createMixGroup(true);
    ASSERT_GE(g, 0);
    ASSERT_EQ(addSourcelessStream(g, id), 0);
    playMixGroup(g);
    StreamMixGroup* group = mixGroupAt(g);
    ASSERT_TRUE(waitUntil([&] { return platform::sourceState(group->source) == platform::SourceState::Playing; }));
    auto frames = [&] {
        for (int32_t f = 0; f < 3; ++f) {
            updateAudioEngine();
            audio.render(800);
        }
    };
    EXPECT_EQ(freeStream(id), 1);
    frames();
    EXPECT_NE(fileStreams[record], nullptr) << "the playing group reads it";
    stopMixGroup(g);
    frames();
    EXPECT_NE(fileStreams[record], nullptr) << "a stopped group plays it again";
    destroyMixGroup(g);
    updateAudioEngine();
    EXPECT_EQ(fileStreams[record], nullptr);
    EXPECT_EQ(log.count({"OpenAL error"}), 0);
}

TEST_F(FileStreamTest, BadFilesEndTheirStreamWithALogLineAndReleaseTheVoice) {
    std::vector<uint8_t> ogg = readBytes(path("sweep.ogg"));
    std::vector<uint8_t> wav = readBytes(path("sweep.wav"));
    std::vector<uint8_t> garbage(ogg.begin(), ogg.begin() + long(std::min<size_t>(ogg.size(), 4000)));
    for (size_t i = 0; i < 20000; ++i) garbage.push_back(uint8_t(i * 7919 % 251));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool logs;
    } cases[] = {
        {"cut-header.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 100), true},
        {"cut-third.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + long(ogg.size() / 3)), false},
        {"cut-half.ogg", std::vector<uint8_t>(ogg.begin(), ogg.begin() + long(ogg.size() / 2) + 17), false},
        {"garbage.ogg", garbage, false},
        {"six.ogg", readBytes(path("six.ogg")), true},
        {"wave.ogg", wav, true},
        {"spliced-pages.ogg", readBytes(PLAYFORM_SOURCE_DIR "/tests/fixtures/audio/spliced-pages.ogg"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(work(c.name), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        LogCapture::lines().clear();
        int32_t id = createStreamFromFile(c.name);
        ASSERT_GE(id, kFileStreamIdBase);
        int32_t voice = playSound(id, 1, 0);
        ASSERT_GE(voice, kFirstVoiceId);
        StreamSlot* slot = slotOfVoice(voice);
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(waitUntil([&] {
            audio.render(800);
            updateAudioEngine();
            return !voiceWithId(voice);
        }, 6000)) << "the voice is released";
        if (c.logs) {
            EXPECT_GE(log.count({"decoder group"}), 1);
        }
    }
}

// Seeks past either end of a stream, in memory or from a file, looping or
// once: the position reads back finite and inside the track, at once and after
// the worker has taken the seek; NaN leaves the position where it was.
TEST_F(FileStreamTest, SeeksPastEitherEndReadBackAFinitePositionOnEveryStreamKind) {
    const int32_t file = createStreamFromFile("tone.ogg");
    ASSERT_GE(file, kFileStreamIdBase);
    const float kInf = std::numeric_limits<float>::infinity();
    for (int32_t sound : {int32_t(Tone), file}) {
        for (bool loop : {true, false}) {
            SCOPED_TRACE(std::to_string(sound) + (loop ? " looping" : " once"));
            for (float at : {kInf, 1e30f, -1.0f, -kInf, std::numeric_limits<float>::quiet_NaN()}) {
                SCOPED_TRACE(at);
                const int32_t voice = playStream(sound, loop);
                StreamSlot* slot = slotOfVoice(voice);
                ASSERT_NE(slot, nullptr);
                setVoicePosition(voice, 0.1f);
                setVoicePosition(voice, at);
                for (int step = 0; step < 2; ++step) {
                    const float read = voicePosition(voice);
                    EXPECT_TRUE(std::isfinite(read)) << read;
                    EXPECT_GE(read, 0);
                    EXPECT_LE(read, 0.3f + 1e-3f) << "the tone is 0.3 s long";
                    if (std::isnan(at) && step == 0) {
                        EXPECT_NEAR(read, 0.1f, 1e-3f);
                    }
                    ASSERT_TRUE(waitUntil([&] { return commandTaken(slot); }));
                    updateAudioEngine();
                }
                stopAllSounds(true);
                ASSERT_TRUE(waitUntil([&] { return commandTaken(slot) && !slotActive(slot); }));
                updateAudioEngine();
            }
        }
    }
    EXPECT_EQ(log.count({"OpenAL error"}), 0);
}

// A stop the worker has taken does not end the slot for a play posted while
// it was closing it: that play belongs to the next voice on the source.
TEST(StreamSlotState, APlayPostedBeforeTheSlotIsMarkedInactiveKeepsItActive) {
    std::mutex mutex;
    StreamSlot slot;
    slot.mutex = &mutex;
    slot.active = 1;
    slot.command = StreamPlay | StreamLoop;
    slot.markInactive();
    EXPECT_EQ(slot.active, 1);
    slot.command = 0;
    slot.markInactive();
    EXPECT_EQ(slot.active, 0);
    slot.active = 1;
    slot.command = StreamStop;
    slot.markInactive();
    EXPECT_EQ(slot.active, 0);
}

// A game that restarts its streams: 40 file streams opened and played, all
// stopped and destroyed, and two frames later 40 new ones, over 30 rounds.
// Every id answered stays a voice for the frames that follow, and OpenAL
// reports no error.
TEST_F(FileStreamTest, StreamsTornDownAndReopenedLoseNoVoice) {
    constexpr int32_t kStreams = 40, kRounds = 30;
    ASSERT_GT(int32_t(audioSources.size()), kStreams);
    int32_t lost = 0;
    for (int32_t round = 0; round < kRounds; ++round) {
        std::vector<int32_t> streams, voices;
        for (int32_t k = 0; k < kStreams; ++k) {
            streams.push_back(createStreamFromFile(k % 2 ? "tone.ogg" : "sweep.ogg"));
            ASSERT_GE(streams.back(), kFileStreamIdBase);
            voices.push_back(playSound(streams.back(), 1, 1));
            ASSERT_GE(voices.back(), kFirstVoiceId) << "round " << round;
        }
        for (int32_t f = 0; f < 3; ++f) {
            updateAudioEngine();
            audio.render(800);
            for (int32_t v : voices) lost += soundOrVoiceExists(v) ? 0 : 1;
        }
        for (int32_t v : voices) stopSound(v);
        for (int32_t s : streams) EXPECT_EQ(freeStream(s), 1);
        for (int32_t f = 0; f < 2; ++f) {
            updateAudioEngine();
            audio.render(800);
        }
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(log.count({"OpenAL error"}), 0);
}

// The pages of an Ogg file, cut at the lengths their headers state.
std::vector<std::vector<uint8_t>> oggPagesOf(const std::vector<uint8_t>& file) {
    std::vector<std::vector<uint8_t>> pages;
    for (size_t at = 0; at + 27 <= file.size();) {
        size_t length = 27 + file[at + 26];
        for (size_t k = 0; k < file[at + 26] && at + 27 + k < file.size(); ++k) length += file[at + 27 + k];
        length = std::min(length, file.size() - at);
        pages.emplace_back(file.begin() + long(at), file.begin() + long(at + length));
        at += length;
    }
    return pages;
}

TEST_F(StreamTest, PagesOutOfOrderAreRefusedBeforeTheDecoderIsGivenThem) {
    const auto a = oggPagesOf(readBytes(path("sweep.ogg")));
    const auto b = oggPagesOf(readBytes(path("tone.ogg")));
    ASSERT_GE(a.size(), 4u);
    ASSERT_GE(b.size(), 3u);
    // Pages of a ("a3") and b ("b0"), or a whole file ("a", "b"), or bytes that are no page ("junk").
    auto join = [&](std::initializer_list<std::string> parts) {
        std::vector<uint8_t> out;
        for (const std::string& part : parts) {
            if (part == "junk") {
                out.insert(out.end(), 50, uint8_t('x'));
                continue;
            }
            const auto& file = part[0] == 'a' ? a : b;
            const size_t first = part.size() > 1 ? size_t(std::stoi(part.substr(1))) : 0;
            const size_t end = part.size() > 1 ? first + 1 : file.size();
            for (size_t k = first; k < end; ++k) out.insert(out.end(), file[k].begin(), file[k].end());
        }
        return out;
    };
    const std::string last = "a" + std::to_string(a.size() - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;  // "" when the order is sound
    } cases[] = {
        {"a whole file", join({"a"}), ""},
        {"two files end to end", join({"a", "b"}), ""},
        {"bytes that are no page between pages", join({"a0", "junk", "a1", "a2", "a3"}), ""},
        {"a file without its first page", join({"a1", "a2", "a3"}), "does not begin with its first page"},
        {"the first page given twice", join({"a0", "a0", "a1"}), "begins again"},
        {"a page given twice", join({"a0", "a1", "a2", "a2", "a3"}), "comes after its page"},
        {"a file's last page after another file began", join({"a0", "a1", "a2", "b0", "b1", last}),
         "comes back after stream"},
        // Spliced and cut-short pages of two streams, on which the integer decoder
        // once moved memory by a negative size.
        {"the spliced file", readBytes(PLAYFORM_SOURCE_DIR "/tests/fixtures/audio/spliced-pages.ogg"),
         "comes back after stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string problem = oggPageOrderProblem(c.bytes.data(), c.bytes.size());
        if (!*c.problem) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_EQ(problem.rfind("its Ogg pages are out of order: ", 0), 0u) << problem;
        // Each way a sound is decoded refuses it with that reason and goes on.
        SoundAsset asset;
        asset.streamed = 1;
        asset.streamData = c.bytes.data();
        asset.streamDataSize = int32_t(c.bytes.size());
        LogCapture::lines().clear();
        StreamSlot slot;
        slot.setUp(false);
        slot.asset = &asset;
        startSlot(slot, true, 40);
        EXPECT_EQ(slot.openMode, StreamClosed);
        slot.tearDown();
        EXPECT_EQ(decodeCompressedAsset(&asset), 0);
        EXPECT_EQ(log.count({problem.c_str()}), 2);
        std::string reason;
        EXPECT_EQ(openMusicDecoder(c.bytes.data(), c.bytes.size(), reason), nullptr);
        EXPECT_EQ(reason, problem);
    }
}

// Mix groups.
class MixGroupTest : public StreamTest {
protected:
    StreamMixGroup* playGroup(int32_t index) {
        playMixGroup(index);
        StreamMixGroup* group = mixGroupAt(index);
        EXPECT_TRUE(waitUntil([&] { return platform::sourceState(group->source) == platform::SourceState::Playing; }));
        return group;
    }
};

TEST_F(MixGroupTest, StreamsOfDifferentLengthsStayAlignedAndTheShorterWraps) {
    int32_t g = createMixGroup(true);
    ASSERT_GE(g, 0);
    EXPECT_EQ(addSourcelessStream(g, Long), 0);
    EXPECT_EQ(addSourcelessStream(g, Short), 1);
    EXPECT_FALSE(isMixGroupPlaying(g));
    StreamMixGroup* group = playGroup(g);
    EXPECT_TRUE(isMixGroupPlaying(g));
    std::vector<float> out = renderSource(group->source, 120000);
    std::vector<double> v = compare("mixsum " + work("rendered.raw") + " 120000 " + path("long.dec.wav") + " " +
                                        path("short.dec.wav"),
                                    out);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_GE(v[0], 0.999) << "the sum of both, each tiled";
    EXPECT_NEAR(mixGroupPosition(g), 120000.0 / 48000.0, 0.05);
    stopMixGroup(g);
    EXPECT_FALSE(isMixGroupPlaying(g));
    destroyMixGroup(g);
    EXPECT_EQ(mixGroupAt(g), nullptr);
    EXPECT_LT(mixGroupPosition(g), 0) << "a missing group has no position";
}

TEST_F(MixGroupTest, AStreamOfAnotherLayoutIsLeftOutWithOneLine) {
    int32_t g = createMixGroup(true);
    addSourcelessStream(g, Long);
    addSourcelessStream(g, Stereo);
    StreamMixGroup* group = playGroup(g);
    renderSource(group->source, 4800);
    updateAudioEngine();
    EXPECT_EQ(log.count({"not mixed"}), 1);
    EXPECT_EQ(group->slots[1].openMode, StreamClosed);
    EXPECT_NE(group->slots[0].openMode, StreamClosed);
}

TEST_F(MixGroupTest, AddingRefusesWhatIsNotAStreamedSound) {
    int32_t g = createMixGroup(false);
    EXPECT_EQ(addSourcelessStream(g, 99), -1);
    EXPECT_EQ(addSourcelessStream(g + 1, Long), -1);
    for (int32_t i = 0; i < mixGroupAt(g)->slotCount; ++i) EXPECT_EQ(addSourcelessStream(g, Long), i);
    EXPECT_EQ(addSourcelessStream(g, Long), mixGroupAt(g)->slotCount) << "past the slots: an index, no slot";
    EXPECT_EQ(log.count({"holds"}), 1);
}

// mixStream on a hand-made group: no worker, no device buffers.
class MixStreamTest : public StreamTest {
protected:
    void openOn(StreamMixGroup& group, StreamSlot& slot, int32_t sound) {
        group.loop = 1;
        slot.setUp(false);
        slot.asset = getSoundAsset(sound);
        ASSERT_TRUE(openSlotStream(slot, slot.asset));
        slot.openMode = StreamLooping;
        slot.mutex = &group.worker.mutex;
        slot.messages = &group.messages;
    }
    // One chunk of the sound decoded by itself.
    std::vector<int16_t> plainChunk(int32_t sound) {
        StreamMixGroup group;
        StreamSlot slot;
        openOn(group, slot, sound);
        std::vector<int16_t> half(kStreamChunkBytes / 2, 0);
        mixStream(group, slot, half.data());
        closeSlot(slot);
        return half;
    }
};

TEST_F(MixStreamTest, SumsClampToPlusAndMinus32767) {
    std::vector<int16_t> plain = plainChunk(Loud);
    for (int16_t start : {int16_t(30000), int16_t(-30000)}) {
        StreamMixGroup group;
        StreamSlot slot;
        openOn(group, slot, Loud);
        std::vector<int16_t> half(kStreamChunkBytes / 2, start);
        mixStream(group, slot, half.data());
        int clamped = 0;
        for (size_t i = 0; i < half.size(); ++i) {
            const int32_t sum = int32_t(start) + plain[i];
            EXPECT_EQ(half[i], std::clamp(sum, -32767, 32767)) << i;
            clamped += sum > 32767 || sum < -32767;
        }
        EXPECT_GT(clamped, 100);
        closeSlot(slot);
    }
}

TEST_F(MixStreamTest, AGainChangeRampsLinearlyAcrossOneChunk) {
    std::vector<int16_t> plain = plainChunk(Long);
    StreamMixGroup group;
    StreamSlot slot;
    openOn(group, slot, Long);
    slot.lastGain = 0;
    std::vector<int16_t> half(kStreamChunkBytes / 2, 0);
    mixStream(group, slot, half.data());
    const double n = double(half.size());
    for (size_t i = 0; i < half.size(); ++i) EXPECT_NEAR(half[i], plain[i] * (double(i) / n), 1.0) << i;
    EXPECT_EQ(slot.lastGain, 1.0f);
    // Both gains silent: nothing is added.
    slot.lastGain = 0;
    getSoundAsset(Long)->gain = 0;
    std::vector<int16_t> silent(kStreamChunkBytes / 2, 0);
    mixStream(group, slot, silent.data());
    EXPECT_EQ(silent, std::vector<int16_t>(silent.size(), 0));
    closeSlot(slot);
}

// A steady gain scales each sample, truncated toward zero, before the clamped
// sum; a gain no sample stays in range under drives every sample to the clamp
// of its sign. The gains are powers of two apart (or huge), so the products are
// exact and the expectation is integer arithmetic on a bare decoder's samples.
// The last chunk of a stream that does not loop is short: its count is no
// multiple of the mixing blocks, and the samples past it stay as they were.
TEST_F(MixStreamTest, ASteadyGainScalesFullAndShortChunksExactly) {
    struct Case {
        float gain;
        int64_t fromEnd;  // 0: the first chunk; else the chunk this many samples before the end
        int16_t start;
    };
    const Case cases[] = {{0.5f, 0, 0},        {0.75f, 0, 1000},      {1.5f, 0, 30000},
                          {3.0f, 1001, -20000}, {0.25f, 1001, 0},     {1e9f, 0, 0},
                          {1e9f, 1001, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " from the end " << c.fromEnd);
        StreamMixGroup group;
        StreamSlot slot;
        openOn(group, slot, Long);
        group.loop = 0;
        const int64_t total = slot.totalSamples;
        const int64_t counter = c.fromEnd ? total - c.fromEnd : 0;
        FILE* file = std::fopen(path("long.ogg").c_str(), "rb");
        OggVorbis_File bare{};
        ASSERT_EQ(ov_open(file, &bare, nullptr, 0), 0);
        ASSERT_EQ(ov_pcm_seek(&bare, counter), 0);
        std::vector<int16_t> plain(kStreamChunkBytes / 2, 0);
        size_t fill = 0;
        while (fill < plain.size() * 2) {
            int section = 0;
            const long got =
                ov_read(&bare, reinterpret_cast<char*>(plain.data()) + fill, int(plain.size() * 2 - fill), &section);
            if (got <= 0) break;
            fill += size_t(got);
        }
        ov_clear(&bare);
        const size_t n = fill / 2;
        EXPECT_EQ(n, c.fromEnd ? size_t(c.fromEnd) : plain.size());
        getSoundAsset(Long)->gain = c.gain;
        slot.lastGain = c.gain;
        group.sampleCounter = counter;
        std::vector<int16_t> half(plain.size(), c.start);
        mixStream(group, slot, half.data());
        for (size_t i = 0; i < half.size(); ++i) {
            const double scaled = i < n ? std::trunc(double(plain[i]) * double(c.gain)) : 0;
            const double sum = std::clamp(double(c.start) + scaled, -32767.0, 32767.0);
            ASSERT_EQ(half[i], int16_t(sum)) << i;
        }
        EXPECT_EQ(slot.openMode, c.fromEnd ? StreamClosed : StreamLooping) << "a short last chunk ends the stream";
        closeSlot(slot);
    }
    getSoundAsset(Long)->gain = 1;
}

// A slot torn down gives its memory to the next slot that opens a stream, and
// that slot decodes its own stream there, not what the store held before.
TEST_F(MixStreamTest, ASlotOpeningAfterOneWasTornDownReusesItsMemoryForItsOwnStream) {
    const std::vector<int16_t> stereo = plainChunk(Stereo);
    const uint8_t* given;
    {
        StreamMixGroup group;
        StreamSlot slot;
        openOn(group, slot, Long);
        std::vector<int16_t> half(kStreamChunkBytes / 2, 0);
        mixStream(group, slot, half.data());
        given = slot.aheadBlock;
        closeSlot(slot);
        slot.tearDown();
        EXPECT_EQ(slot.aheadBlock, nullptr);
    }
    StreamMixGroup group;
    StreamSlot slot;
    openOn(group, slot, Stereo);
    EXPECT_EQ(slot.aheadBlock, given);
    std::vector<int16_t> half(kStreamChunkBytes / 2, 0);
    mixStream(group, slot, half.data());
    EXPECT_EQ(half, stereo);
    closeSlot(slot);
}

// A mixed stream's chunks come from its store, decoded ahead from the group's
// counter; a counter the store does not begin at (a jump, or a stream that was
// silent) decodes it again from there. Each chunk is the stream's own decode at
// the counter modulo its length, read by a bare decoder from the fixture file.
TEST_F(MixStreamTest, TheChunkAtTheCounterComesFromTheStoreOrItsNewDecode) {
    StreamMixGroup group;
    StreamSlot slot;
    openOn(group, slot, Long);
    const int64_t total = slot.totalSamples;
    ASSERT_EQ(total, 48000);
    const int64_t frames = kStreamChunkBytes / 2;
    auto reference = [&](int64_t counter) {
        FILE* file = std::fopen(path("long.ogg").c_str(), "rb");
        OggVorbis_File bare{};
        EXPECT_EQ(ov_open(file, &bare, nullptr, 0), 0);
        std::vector<int16_t> chunk(size_t(frames), 0);
        EXPECT_EQ(ov_pcm_seek(&bare, counter % total), 0);
        size_t fill = 0;
        while (fill < chunk.size() * 2) {
            int section = 0;
            long got = ov_read(&bare, reinterpret_cast<char*>(chunk.data()) + fill, int(chunk.size() * 2 - fill),
                               &section);
            if (got <= 0) ov_pcm_seek(&bare, 0);
            else fill += size_t(got);
        }
        ov_clear(&bare);
        return chunk;
    };
    // In order through the store, a jump, on past the stream's end, then back.
    const int64_t counters[] = {0, frames, 2 * frames, 5000, 5000 + frames, 5000 + 2 * frames,
                                total - 1000, total - 1000 + frames, 3 * frames};
    for (int64_t counter : counters) {
        SCOPED_TRACE(counter);
        group.sampleCounter = counter;
        std::vector<int16_t> half(size_t(frames), 0);
        mixStream(group, slot, half.data());
        EXPECT_EQ(half, reference(counter));
    }
    closeSlot(slot);
}

TEST_F(MixStreamTest, AStreamWithNoSamplesIsClosedNotDividedBy) {
    StreamMixGroup group;
    StreamSlot slot;
    openOn(group, slot, Long);
    slot.totalSamples = 0;
    std::vector<int16_t> half(kStreamChunkBytes / 2, 0);
    mixStream(group, slot, half.data());
    EXPECT_EQ(slot.openMode, StreamClosed);
    EXPECT_EQ(slot.active, 0);
}

// The stream page, drawn through recording hooks.
struct OverlayCall {
    bool text;
    uint32_t colour;
    std::string line;
};
std::vector<OverlayCall>& overlayCalls() {
    static std::vector<OverlayCall> calls;
    return calls;
}

TEST_F(MixGroupTest, TheStreamPageDrawsAGroupAndColoursItsStreamsByState) {
    streamOverlayHooks.drawOutlinedDebugText = [](float, float, uint32_t, uint32_t colour, const char* line) {
        overlayCalls().push_back({true, colour, line});
        return int32_t(10);
    };
    streamOverlayHooks.drawOverlayRect = [](float, float, float, float, uint32_t colour) {
        overlayCalls().push_back({false, colour, ""});
    };
    int32_t g = createMixGroup(true);
    addSourcelessStream(g, Long);
    addSourcelessStream(g, Short);
    StreamMixGroup* group = playGroup(g);
    showStreamOverlay(g);
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, kStreamOverlayBit);
    auto draw = [&] {
        overlayCalls().clear();
        drawAudioStreamDebugOverlay();
        std::vector<OverlayCall> texts, bars;
        for (const OverlayCall& c : overlayCalls()) (c.text ? texts : bars).push_back(c);
        return std::make_pair(texts, bars);
    };
    auto [texts, bars] = draw();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].line.find("Mix groups: 1"), std::string::npos) << texts[0].line;
    EXPECT_NE(texts[1].line.find("Queued buffers: " + std::to_string(kStreamBufferCount)), std::string::npos)
        << texts[1].line;
    EXPECT_NE(texts[2].line.find("long.ogg"), std::string::npos) << texts[2].line;
    EXPECT_NE(texts[3].line.find("rate 48000"), std::string::npos) << texts[3].line;
    EXPECT_EQ(texts[2].colour, kOverlayGreen);
    ASSERT_EQ(bars.size(), size_t(kStreamBufferCount) + 1) << "every buffer and the play marker";
    EXPECT_EQ(bars[0].colour, kOverlayWhite);
    EXPECT_EQ(bars[1].colour, kOverlayBlue);
    pauseMixGroup(g);
    ASSERT_TRUE(waitUntil([&] { return platform::sourceState(group->source) == platform::SourceState::Paused; }));
    EXPECT_EQ(draw().first[2].colour, kOverlayRed);
    showStreamOverlay(-1);
    EXPECT_EQ(commandLineSwitches.debugOverlayFlags, 0);
    auto [none, noBars] = draw();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].line, "Mix groups: 1");
    EXPECT_TRUE(noBars.empty());
    streamOverlayHooks = StreamOverlayHooks{};
}

}  // namespace
}  // namespace audio_test
