#pragma once
// The voice tests' fixture: sine and sweep WAVs made by numpy once, a game of
// those sounds loaded on a loopback device, rendering by game frames and
// levels measured by numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/emitters.h"
#include "audio/listener.h"
#include "audio/sound_asset.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "data/game_data.h"
#include "tests/audio/audio_test_support.h"
#include "world/rooms/room.h"

namespace audio_test {

// Sound ids of the fixture's game.
enum FixtureSound : int32_t { Sine1k, Sine441, Sweep, Stereo44, Short };

// Samples of one 60 fps game frame at the loopback rate.
constexpr int32_t kFrameSamples = 800;

class VoiceEngineTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = scratchDirectory("voices");
        std::string out;
        // A mono 1 kHz and 441 Hz sine at half scale, a 48 kHz sweep, a 1.0 s
        // stereo 44100 Hz file and a 50 ms blip.
        ASSERT_EQ(reference("sine " + path("sine1k.wav") + " 1 48000 48000 1000 0.5", out), 0) << out;
        ASSERT_EQ(reference("sine " + path("sine441.wav") + " 1 48000 48000 441 0.5", out), 0) << out;
        ASSERT_EQ(reference("wav " + path("sweep.wav") + " 1 16 48000 48000", out), 0) << out;
        ASSERT_EQ(reference("sine " + path("stereo44.wav") + " 2 44100 44100 440 0.5", out), 0) << out;
        ASSERT_EQ(reference("sine " + path("short.wav") + " 1 48000 2400 1000 0.5", out), 0) << out;
    }
    static void TearDownTestSuite() { removeDirectory(dir); }

    void SetUp() override {
        // The listener outlives engine starts; each test begins with a fresh one.
        if (audioListener) *audioListener = AudioListener{};
        std::string error;
        ASSERT_TRUE(loadSoundFile(buildSoundGame({soundWithData("sine1k", "sine1k.wav"),
                                                  soundWithData("sine441", "sine441.wav"),
                                                  soundWithData("sweep", "sweep.wav"),
                                                  soundWithData("stereo44", "stereo44.wav"),
                                                  soundWithData("short", "short.wav")},
                                                 dir),
                                  error))
            << error;
        ASSERT_TRUE(audio.start());
        ASSERT_TRUE(loadAudioAssetsStep());
        ASSERT_TRUE(audioEngineEnabled);
    }

    void TearDown() override {
        currentRoom = nullptr;
        audio.stop();
        freeGameData();
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    static std::string path(const std::string& name) { return dir + "/" + name; }

    // One update and one game frame rendered, appended to the recording.
    void frame(int32_t count = 1) {
        for (int32_t i = 0; i < count; ++i) {
            updateAudioEngine();
            std::vector<float> out = audio.render(kFrameSamples);
            recording.insert(recording.end(), out.begin(), out.end());
        }
    }
    std::vector<float> render(int32_t samples) { return audio.render(samples); }

    // numpy's RMS (dB) of the last tail samples (a quarter by default) of each
    // block of the samples, left channel.
    std::vector<double> blockLevels(const std::vector<float>& samples, int32_t blockSize, int32_t tail = 0) {
        writeFloats(path("blocks.raw"), samples);
        std::string out;
        EXPECT_EQ(reference("blocks " + path("blocks.raw") + " " + std::to_string(blockSize) + " " +
                                std::to_string(tail > 0 ? tail : blockSize / 4),
                            out),
                  0)
            << out;
        std::istringstream in(out);
        std::vector<double> levels;
        for (double x; in >> x;) levels.push_back(x);
        return levels;
    }
    // numpy's RMS (dB) of left and right over the samples after the mixer settles.
    std::pair<double, double> level(const std::vector<float>& samples) {
        writeFloats(path("level.raw"), samples);
        std::string out;
        EXPECT_EQ(reference("level " + path("level.raw"), out), 0) << out;
        std::istringstream in(out);
        std::pair<double, double> v{-999, -999};
        in >> v.first >> v.second;
        return v;
    }
    double peakFrequency(const std::vector<float>& samples) {
        writeFloats(path("peak.raw"), samples);
        std::string out;
        EXPECT_EQ(reference("peak " + path("peak.raw") + " " + std::to_string(kLoopbackAudioRate), out), 0) << out;
        return std::stod(out);
    }
    std::vector<double> numbers(const std::string& command) {
        std::string out;
        EXPECT_EQ(reference(command, out), 0) << out;
        std::istringstream in(out);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        return v;
    }

    static std::string dir;
    LoopbackAudio audio;
    LogCapture log;
    std::vector<float> recording;
};
inline std::string VoiceEngineTest::dir;

}  // namespace audio_test
