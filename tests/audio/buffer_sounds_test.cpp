// Buffer sounds and play queues: sounds made from ranges of script buffers,
// their checks and use counts, what they render, and queues of ranges played
// back to back with their events; on a loopback device.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>

#include "audio/audio_engine_life.h"
#include "audio/buffer_sounds.h"
#include "audio/play_queues.h"
#include "audio/voice_playback.h"
#include "io/async_operations.h"
#include "io/buffer_table.h"
#include "platform/audio_device.h"
#include "tests/audio/async_event_support.h"
#include "tests/audio/audio_test_support.h"
#include "vm/runtime_error.h"

namespace {

using namespace audio_test;

// Each test turns ranges of script buffers into sounds or queue entries and checks the ids, use
// counts, log lines and events that come back. Where the sound itself matters, the frames helper
// alternates an engine update with a render on the loopback device, and the samples go through a
// raw file to the reference script, which measures frequency, level or correlation. Every test
// gets a freshly loaded game and a newly started engine, and the buffers it registers are deleted
// only after the engine has stopped.
constexpr int32_t kFrameSamples = 800;
constexpr int32_t kAsyncPlayQueue = 74;

class PcmSounds : public testing::Test {
protected:
    static void SetUpTestSuite() { dir = scratchDirectory("pcm"); }
    static void TearDownTestSuite() { removeDirectory(dir); }

    // The wave file must exist before the game is built from it. Loading resets the game options,
    // so the engine is started afterwards, when start() can set its option flag for good.
    void SetUp() override {
        std::string out;
        ASSERT_EQ(reference("sine " + dir + "/one.wav 1 48000 480 1000 0.5", out), 0) << out;
        std::string error;
        ASSERT_TRUE(loadSoundFile(buildSoundGame({soundWithData("one", "one.wav")}, dir), error)) << error;
        ASSERT_TRUE(audio.start());
        ASSERT_TRUE(audioEngineEnabled);
        errorDialogsOff = true;
    }

    // The engine stops first because a test may end with sounds or queues still made from these
    // buffers. The options and switches are globals, so they return to their defaults for the next
    // test.
    void TearDown() override {
        audio.stop();
        deleteAllAsyncOperations();
        for (int32_t id : buffers) deleteBuffer(id);
        freeGameData();
        errorDialogsOff = false;
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    // A registered buffer holding the bytes, all of them used.
    int32_t bufferOf(const void* bytes, size_t n) {
        int32_t id = createBuffer(int32_t(n), 1, 1);
        Buffer* b = getBuffer(id);
        std::memcpy(b->data(), bytes, n);
        // Copying through data() does not move the used size, and ranges are checked against that
        // size, so it is set by hand.
        b->used = int32_t(n);
        buffers.push_back(id);
        return id;
    }
    int32_t bufferOf(const std::vector<int16_t>& samples) { return bufferOf(samples.data(), samples.size() * 2); }

    // Half-scale 16-bit mono sine of freq cycles per second at rate.
    static std::vector<int16_t> tone(double freq, int32_t rate, int32_t count) {
        std::vector<int16_t> s(static_cast<size_t>(count));
        // 16383 is half of the 16-bit maximum 32767. The first sample is 0, so a tone starts
        // without a step.
        for (int32_t i = 0; i < count; ++i) s[size_t(i)] = int16_t(std::lround(16383 * std::sin(2 * M_PI * freq * i / rate)));
        return s;
    }

    // Runs count game frames, each an update followed by 800 stereo frames, or 1/60 s at 48000 Hz.
    // The result is interleaved: 30 game frames give 24000 stereo frames in 48000 floats.
    std::vector<float> frames(int32_t count) {
        std::vector<float> all;
        for (int32_t i = 0; i < count; ++i) {
            updateAudioEngine();
            std::vector<float> out = audio.render(kFrameSamples);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }

    // The script's whole output is parsed as one number. The raw file is overwritten by each call,
    // so calls must not overlap.
    double peakFrequency(const std::vector<float>& stereo) {
        writeFloats(dir + "/peak.raw", stereo);
        std::string out;
        EXPECT_EQ(reference("peak " + dir + "/peak.raw " + std::to_string(kLoopbackAudioRate), out), 0) << out;
        return std::stod(out);
    }

    // Stereo frames [from, from + count) of a rendering.
    static std::vector<float> slice(const std::vector<float>& stereo, int32_t from, int32_t count) {
        // Positions count stereo frames, hence the factor 2 into the interleaved floats. The range
        // must lie inside the rendering, as nothing here checks it.
        return std::vector<float>(stereo.begin() + 2 * from, stereo.begin() + 2 * (from + count));
    }

    static std::string dir;
    LoopbackAudio audio;
    LogCapture log;
    std::vector<int32_t> buffers;
};
std::string PcmSounds::dir;

using BufferSounds = PcmSounds;
using PlayQueues = PcmSounds;

TEST_F(BufferSounds, RangesAreCheckedAndCutToWholeSampleFrames) {
    std::vector<uint8_t> hundred(100, 0x80);
    const int32_t bytes = bufferOf(hundred.data(), hundred.size());
    // The buffer has 16 bytes of room but none used, which shows that the used size decides and
    // not the allocated one.
    const int32_t empty = createBuffer(16, 1, 1);
    getBuffer(empty)->used = 0;
    buffers.push_back(empty);
    struct Case {
        const char* name;
        int32_t buffer, type, rate, offset, length, kind;
        int32_t uploaded;  // bytes in the OpenAL buffer; -1: refused
        bool scriptError;  // refused through the non-fatal error, not a log line
    };
    // Lengths are cut down to whole sample frames: 99 bytes of 16-bit stereo hold 24 frames of 4
    // bytes, so 96 are uploaded, while 1 byte of 16-bit mono holds none and is refused. INT_MAX -
    // 10 plus 100 exceeds the 32-bit range, where a wrapped sum would be negative and look as if
    // it fitted.
    const Case cases[] = {
        {"data type 2", bytes, 2, 44100, 0, 0, 0, -1, true},
        {"channel kind 3", bytes, 1, 44100, 0, 0, 3, -1, true},
        {"no such buffer", 9999, 1, 44100, 0, 0, 0, -1, false},
        {"an empty buffer", empty, 1, 44100, 0, 0, 0, -1, false},
        {"offset 50 length 60 of 100", bytes, 1, 44100, 50, 60, 0, -1, false},
        {"offset 50 length 0 takes the rest", bytes, 1, 44100, 50, 0, 0, 50, false},
        {"offset -10 counts from 0", bytes, 1, 44100, -10, 0, 0, 100, false},
        {"a negative length", bytes, 1, 44100, 0, -4, 0, -1, false},
        {"an offset at the used size", bytes, 1, 44100, 100, 0, 0, -1, false},
        {"offset + length past 2^31", bytes, 1, 44100, INT_MAX - 10, 100, 0, -1, false},
        {"16-bit stereo cut to whole frames", bytes, 4, 44100, 0, 99, 1, 96, false},
        {"less than one 16-bit frame", bytes, 4, 44100, 0, 1, 0, -1, false},
        {"kind 2 plays as mono 8-bit", bytes, 1, 44100, 0, 0, 2, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag and the log keep their state between cases, so both are cleared to count only
        // what this case reports.
        errorSeenFlag = 0;
        LogCapture::lines().clear();
        int32_t id = createBufferSound(c.buffer, c.type, c.rate, c.offset, c.length, c.kind);
        if (c.uploaded < 0) {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(errorSeenFlag, c.scriptError ? 1 : 0);
            EXPECT_EQ(LogCapture::lines().size(), 1u) << "one report";
            continue;
        }
        ASSERT_GE(id, kBufferSoundIdBase);
        // The size is read back from the OpenAL buffer, so it is the cut length that really
        // reached the device and not the requested one.
        platform::AudioBufferInfo info = platform::audioBufferInfo(uint32_t(getSoundAsset(id)->openALBuffer));
        EXPECT_EQ(info.size, c.uploaded);
        EXPECT_EQ(freeBufferSound(id), 1);
    }
    // Even the cases refused with a script error must leave the game running.
    EXPECT_FALSE(gameAborting);
}

TEST_F(BufferSounds, LengthRateAndUseCountFollowTheRange) {
    // 88200 samples of 2 bytes make 176400 bytes, exactly one second of 16-bit stereo at 44100 Hz.
    std::vector<int16_t> second(44100 * 2, 0);
    const int32_t stereo = bufferOf(second);
    const int32_t id = createBufferSound(stereo, 4, 44100, 0, 44100 * 4, 1);
    ASSERT_GE(id, kBufferSoundIdBase);
    EXPECT_FLOAT_EQ(getSoundAsset(id)->length, 1.0f);
    EXPECT_EQ(getSoundAsset(id)->channels, 2);
    EXPECT_EQ(getBuffer(stereo)->useCount, 1);

    // A second sound over the same buffer takes the next id and adds its own use, so the count
    // follows sounds and not distinct ranges.
    const int32_t slow = createBufferSound(stereo, 1, 500, 0, 1000, 0);
    ASSERT_EQ(slow, id + 1);
    EXPECT_EQ(platform::audioBufferInfo(uint32_t(getSoundAsset(slow)->openALBuffer)).frequency, 1000) << "rate clamped";
    EXPECT_EQ(getBuffer(stereo)->useCount, 2);

    EXPECT_EQ(freeBufferSound(id), 1);
    EXPECT_EQ(getBuffer(stereo)->useCount, 1);
    EXPECT_EQ(freeBufferSound(id), 0) << "a free slot";
    EXPECT_EQ(freeBufferSound(kBufferSoundIdBase - 1), 0);
    // The other sound is still alive here, so reuse has to pick the gap below it. The count is
    // back at 2 until the two frees that follow.
    EXPECT_EQ(createBufferSound(stereo, 4, 44100, 0, 0, 0), id) << "the freed id is reused";
    EXPECT_EQ(freeBufferSound(id), 1);
    EXPECT_EQ(freeBufferSound(slow), 1);
    EXPECT_EQ(getBuffer(stereo)->useCount, 0);
}

TEST_F(BufferSounds, ASoundMadeAtRate500PlaysAt1000Hz) {
    // 100 cycles per second at 500 samples a second: 200 Hz once played at 1000.
    const int32_t b = bufferOf(tone(100, 500, 1000));
    const int32_t id = createBufferSound(b, 4, 500, 0, 0, 0);
    ASSERT_GE(playSound(id, 1, 1), kFirstVoiceId);
    std::vector<float> out = frames(30);
    // The 1000 samples last 1 s at the raised rate, longer than the 0.5 s rendered. The slice
    // skips the first 0.1 s and measures a third of a second of steady tone.
    EXPECT_NEAR(peakFrequency(slice(out, 4800, 16000)), 200, 3);
}

TEST_F(BufferSounds, TheRenderedOutputIsTheBuffersSamples) {
    std::string out;
    ASSERT_EQ(reference("wav " + dir + "/sweep.wav 1 16 48000 24000", out), 0) << out;
    std::vector<uint8_t> wav = readBytes(dir + "/sweep.wav");
    ASSERT_GT(wav.size(), 44u);
    // The wave module writes a plain 44-byte header before the samples.
    const int32_t b = bufferOf(wav.data() + 44, wav.size() - 44);
    const int32_t id = createBufferSound(b, 4, 48000, 0, 0, 0);
    ASSERT_GE(playSound(id, 1, 0), kFirstVoiceId);
    // 40 game frames are 32000 stereo frames, about 0.67 s. The sound has the loopback rate of
    // 48000 Hz, so the output can be compared with the file sample by sample.
    std::vector<float> rendered = frames(40);
    writeFloats(dir + "/rendered.raw", rendered);
    ASSERT_EQ(reference("correlate " + dir + "/rendered.raw " + dir + "/sweep.wav", out), 0) << out;
    EXPECT_GE(std::stod(out), 0.999);
}

TEST_F(PlayQueues, RangesPlayBackToBackAndEachIsReportedInOrder) {
    const int32_t rate = 48000, segment = 9600;  // 0.2 s each
    const int32_t tones[3] = {bufferOf(tone(500, rate, segment)), bufferOf(tone(1000, rate, segment)),
                              bufferOf(tone(1500, rate, segment))};
    const int32_t queue = createPlayQueue(4, rate, 0);
    ASSERT_GE(queue, kPlayQueueIdBase);
    int32_t voice = -1;
    // Queueing already returns a voice id although nothing sounds until playSound is called on the
    // queue.
    for (int32_t b : tones) {
        voice = queuePlayQueueBuffer(queue, b, 0, 0);
        ASSERT_GE(voice, kFirstVoiceId);
    }
    EXPECT_EQ(getBuffer(tones[0])->useCount, 1);
    frames(2);
    EXPECT_TRUE(postedEvents(kAsyncPlayQueue).empty()) << "nothing plays before playSound";
    ASSERT_GE(playSound(queue, 1, 0), kFirstVoiceId);
    EXPECT_EQ(playSound(queue, 1, 0), -1) << "the queue already plays";
    // The three ranges end after 28800 stereo frames and 36000 are rendered, which leaves 9 more
    // game frames for the last range to be noticed and reported.
    std::vector<float> out = frames(45);  // 0.75 s

    // No gap: every 10 ms block of the 0.6 s is loud.
    writeFloats(dir + "/queue.raw", slice(out, 0, 3 * segment));
    std::string text;
    ASSERT_EQ(reference("blocks " + dir + "/queue.raw 480 480", text), 0) << text;
    std::istringstream in(text);
    int blocks = 0;
    // The count rises only when a level was read, so the check for 60 blocks (28800 / 480) also
    // catches short output from the script.
    for (double level; in >> level; ++blocks) EXPECT_GT(level, -20) << "block " << blocks;
    EXPECT_EQ(blocks, 60);
    const double expected[3] = {500, 1000, 1500};
    // Each window covers frames 2400 to 7200 of its 9600, clear of the joins. A window of 0.1 s
    // resolves about 10 Hz, which the tolerance of 12 allows for.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(peakFrequency(slice(out, i * segment + 2400, 4800)), expected[i], 12) << "segment " << i;

    std::vector<PostedEvent> events = postedEvents(kAsyncPlayQueue);
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mapReal(events[size_t(i)].mapId, "queue_id"), queue);
        EXPECT_EQ(mapReal(events[size_t(i)].mapId, "buffer_id"), tones[i]);
        EXPECT_EQ(mapReal(events[size_t(i)].mapId, "queue_shutdown"), 0);
    }
    EXPECT_EQ(getBuffer(tones[0])->useCount, 0) << "played ranges free their sounds";
    EXPECT_EQ(freePlayQueue(queue), 1);
    EXPECT_EQ(freePlayQueue(queue), 0);
}

TEST_F(PlayQueues, FreeingAQueueReportsItsPendingRangesAsShutDown) {
    const int32_t b = bufferOf(tone(1000, 48000, 48000));
    // A second queue so that the freed one's id is not the first.
    const int32_t first = createPlayQueue(4, 48000, 0);
    // Read as 8-bit stereo, the 96000 bytes are 48000 frames and last about 2.2 s at 22050 Hz, so
    // two game frames leave the range far from finished.
    const int32_t queue = createPlayQueue(1, 22050, 1);
    ASSERT_EQ(queue, first + 1);
    ASSERT_GE(queuePlayQueueBuffer(queue, b, 0, 0), kFirstVoiceId);
    ASSERT_GE(playSound(queue, 1, 0), kFirstVoiceId);
    frames(2);
    EXPECT_TRUE(postedEvents(kAsyncPlayQueue).empty()) << "still playing";
    EXPECT_EQ(freePlayQueue(queue), 1);
    // No update runs between the free and this check, so freeing itself must post the event for
    // the unfinished range.
    std::vector<PostedEvent> events = postedEvents(kAsyncPlayQueue);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(mapReal(events[0].mapId, "queue_id"), queue);
    EXPECT_EQ(mapReal(events[0].mapId, "buffer_id"), b);
    EXPECT_EQ(mapReal(events[0].mapId, "queue_shutdown"), 1);
    EXPECT_EQ(getBuffer(b)->useCount, 0);
    EXPECT_LT(std::fabs(frames(2).back()), 1e-4) << "silent once freed";
    EXPECT_EQ(freePlayQueue(first), 1);
}

TEST_F(PlayQueues, BadFormatsAndMissingQueuesAreRefused) {
    errorSeenFlag = 0;
    EXPECT_EQ(createPlayQueue(2, 44100, 0), -1);
    EXPECT_EQ(createPlayQueue(4, 44100, 3), -1);
    EXPECT_EQ(errorSeenFlag, 1);
    const int32_t b = bufferOf(tone(1000, 48000, 100));
    EXPECT_EQ(queuePlayQueueBuffer(kPlayQueueIdBase + 7, b, 0, 0), -1);
    // As with buffer sounds, a rate of 100 is raised to 1000 instead of being refused.
    const int32_t queue = createPlayQueue(4, 100, 0);
    EXPECT_EQ(getSoundAsset(queue)->sampleRate, 1000);
    // The buffer holds 100 samples, or 200 bytes, so offset 500 starts beyond its end.
    EXPECT_EQ(queuePlayQueueBuffer(queue, b, 500, 0), -1) << "a range past the buffer";
    EXPECT_EQ(freePlayQueue(queue), 1);
}

}  // namespace
