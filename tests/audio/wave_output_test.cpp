// The real device path once: OpenAL Soft's wave writer (chosen by ALSOFT_CONF,
// read when the library is opened) records what playSound played. The play
// runs in a child process of this program, so the configuration reaches a
// freshly opened library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/audio/voice_engine_support.h"

namespace {

using namespace audio_test;

using WaveOutput = VoiceEngineTest;

// Run only as the child: plays the half-second sine on the default device.
TEST(WaveOutputChild, PlaysOnTheDefaultDevice) {
    const char* dir = std::getenv("PLAYFORM_WAVE_CHILD");
    if (!dir) GTEST_SKIP() << "run by WaveOutput.TheWaveWriterHoldsThePlayedSine";
    std::string error;
    ASSERT_TRUE(loadSoundFile(buildSoundGame({soundWithData("half", "half.wav")}, dir), error)) << error;
    commandLineSwitches.noSound = false;
    gameOptions.flags |= kOptionNewAudioEngine;
    useDefaultAudioOutput();
    ASSERT_TRUE(initAudio());
    ASSERT_TRUE(audioOutputOpen());
    ASSERT_TRUE(loadAudioAssetsStep());
    const int32_t id = playSound(0, 1, 0);
    ASSERT_GE(id, kFirstVoiceId);
    // The device writes the file as it mixes: once the voice has ended, all of
    // it is in the file, however slowly a busy machine ran the device.
    for (int i = 0; i < 600000 && isSoundPlaying(id); ++i) {
        updateAudioEngine();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(isSoundPlaying(id));
    shutdownLegacyAudio();
    freeGameData();
}

TEST_F(WaveOutput, TheWaveWriterHoldsThePlayedSine) {
    std::string out;
    ASSERT_EQ(reference("sine " + path("half.wav") + " 1 48000 24000 1000 0.5", out), 0) << out;
    // The level the mixer gives the same play, from the loopback device.
    int32_t id = playSound(Sine1k, 1, 1);
    ASSERT_GE(id, kFirstVoiceId);
    render(4800);
    const double expected = level(render(12000)).first;

    const std::string conf = path("alsoft.conf"), wav = path("played.wav");
    std::ofstream(conf) << "[general]\ndrivers=wave\nfrequency=48000\nchannels=stereo\nsample-type=int16\n"
                        << "[wave]\nfile=" << wav << "\n";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ASSERT_EQ(runProcess("env ALSOFT_DRIVERS=wave ALSOFT_CONF='" + conf + "' PLAYFORM_WAVE_CHILD='" + dir + "' '" +
                             self + "' --gtest_filter=WaveOutputChild.PlaysOnTheDefaultDevice 2>&1",
                         out),
              0)
        << out;
    ASSERT_EQ(reference("wavtone " + wav, out), 0) << out;
    std::istringstream in(out);
    double rms = 0, frequency = 0;
    in >> rms >> frequency;
    EXPECT_NEAR(frequency, 1000, 8);
    EXPECT_NEAR(rms, expected, 0.5);
}

}  // namespace
