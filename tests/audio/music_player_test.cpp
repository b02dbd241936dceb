// Music through the older layer: an MP3 made by lame from a numpy tone, played
// by name, measured against sox's decode of the same file; MIDI names, repeats,
// the alias numbers of the music player and its mode replies.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audio_engine_life.h"
#include "audio/music_stream.h"
#include "tests/audio/legacy_audio_support.h"

namespace audio_test {
namespace {

using MusicPlayer = LegacyAudioTest;

TEST_F(MusicPlayer, AnMp3PlaysWithTheToneAndLevelSoxDecodes) {
    const int32_t voice = getLegacySound(Music)->voiceHandle();
    playLegacySound("tone.mp3", voice, false);
    ASSERT_EQ(musicAlias, 1);
    frame(45);
    // sox's level and frequency of its own decode, over its loudest quarter second.
    const std::vector<double> sox = numbers("wavtone " + path("tone.mp3.wav"));
    ASSERT_EQ(sox.size(), 2u);
    const std::vector<double> rendered = level(9600, 24000);
    ASSERT_EQ(rendered.size(), 2u);
    EXPECT_NEAR(rendered[0], sox[0], 0.5);
    EXPECT_NEAR(rendered[1], sox[0], 0.5);
    writeFloats(path("music.raw"), recording);
    const std::vector<double> peak = numbers("peak " + path("music.raw") + " 48000");
    ASSERT_EQ(peak.size(), 1u);
    EXPECT_NEAR(peak[0], sox[1], 2.0);
    EXPECT_NEAR(peak[0], 440.0, 2.0);
}

TEST_F(MusicPlayer, MidiNamesPlayTheMp3OfTheSameName) {
    std::vector<std::string> commands;
    platform::recordMultimediaCommands(&commands);
    for (const char* name : {"tone.mid", "tone.midi"}) {
        SCOPED_TRACE(name);
        commands.clear();
        playLegacySound(name, -1, false);
        const std::string open = "open \"" + dataFileDirectory() + "tone.mp3\" alias music1";
        EXPECT_NE(std::find(commands.begin(), commands.end(), open), commands.end());
        EXPECT_EQ(currentMusicName, "tone.mp3");
        EXPECT_EQ(currentMusicSound, name);
        frame();
        EXPECT_TRUE(isLegacySoundPlaying(name, -1));
    }
    EXPECT_EQ(musicAlias, 1);
}

TEST_F(MusicPlayer, ARepeatingMusicLoopsAndAPlainOneEndsUnclosed) {
    // short.mp3 lasts a quarter second; two seconds of frames.
    playLegacySound("short.mp3", -1, true);
    frame(120);
    EXPECT_EQ(mode(1), "playing");
    EXPECT_GT(level(110 * kFrameSamples, 8 * kFrameSamples)[0], -15);

    stopAllLegacySounds();
    EXPECT_EQ(musicAlias, 0);
    EXPECT_EQ(openMusicStreamCount(), 0);
    recording.clear();
    playLegacySound("short.mp3", -1, false);
    ASSERT_EQ(musicAlias, 1);
    frame(60);
    // Finished: stopped, its decoder gone, its alias still open.
    EXPECT_EQ(mode(1), "stopped");
    EXPECT_EQ(openMusicStreamCount(), 1);
    EXPECT_LT(level(50 * kFrameSamples, 8 * kFrameSamples)[0], -80);
    EXPECT_FALSE(isLegacySoundPlaying("short.mp3", -1));
    std::string reply;
    EXPECT_EQ(platform::sendMultimediaCommand("play music1", reply), platform::kMultimediaEnded);
    // The next open closes the finished music and takes the next number.
    playLegacySound("tone.mp3", -1, false);
    EXPECT_EQ(musicAlias, 2);
    EXPECT_EQ(openMusicStreamCount(), 1);
    EXPECT_EQ(platform::openMultimediaAliasCount(), 1);
    EXPECT_EQ(mode(2), "playing");
}

TEST_F(MusicPlayer, TracksThatPlayToTheirEndDoNotUseUpTheAliases) {
    // More finished tracks than the device has aliases: each next one still plays.
    for (int32_t track = 1; track <= platform::kMaxMultimediaAliases + 4; ++track) {
        SCOPED_TRACE(track);
        playLegacySound("short.mp3", -1, false);
        ASSERT_EQ(musicAlias, track);
        frame();
        ASSERT_EQ(mode(track), "playing");
        frame(30);
        ASSERT_EQ(mode(track), "stopped");
    }
    EXPECT_EQ(platform::openMultimediaAliasCount(), 1);
}

TEST_F(MusicPlayer, ASecondMusicClosesTheFirstAndTakesAliasOneAgain) {
    std::vector<std::string> commands;
    platform::recordMultimediaCommands(&commands);
    playLegacySound("tone.mp3", -1, true);
    frame(2);
    playLegacySound("short.mp3", -1, true);
    EXPECT_EQ(musicAlias, 1);
    EXPECT_EQ(openMusicStreamCount(), 1);
    EXPECT_EQ(platform::openMultimediaAliasCount(), 1);
    const std::string openSecond = "open \"" + dataFileDirectory() + "short.mp3\" alias music1";
    EXPECT_NE(std::find(commands.begin(), commands.end(), "close music1"), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), openSecond), commands.end());
    EXPECT_EQ(currentMusicName, "short.mp3");
}

TEST_F(MusicPlayer, PauseAndResumeAnswerTheModeTexts) {
    playLegacySound("tone.mp3", -1, true);
    frame();
    EXPECT_EQ(mode(1), "playing");
    pauseLegacyMusic();
    EXPECT_EQ(mode(1), "paused");
    EXPECT_TRUE(isMusicPlayingOrPaused());
    EXPECT_FALSE(isMusicModePlaying());
    frame(2);
    EXPECT_LT(level(kFrameSamples, 2 * kFrameSamples)[0], -80);
    resumeLegacyMusic();
    EXPECT_EQ(mode(1), "playing");
    EXPECT_TRUE(isMusicModePlaying());
}

TEST_F(MusicPlayer, AMusicFadeMovesTheStoredVolumeAndClampsTheDevicesLevel) {
    const int32_t voice = getLegacySound(Music)->voiceHandle();
    playLegacySound("tone.mp3", voice, true);
    std::vector<std::string> commands;
    platform::recordMultimediaCommands(&commands);
    // 100 ms at 30 frames a second: three frames of -0.6 each.
    setLegacyVoiceVolume(voice, -0.8f, 100);
    EXPECT_EQ(musicFadeFrames, 3);
    frame(3);
    EXPECT_NEAR(musicVolume, -0.8f, 1e-5);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "setaudio music1 volume to 0");
    frame(2);
    EXPECT_LT(level(3 * kFrameSamples, 2 * kFrameSamples)[0], -80);
}

}  // namespace
}  // namespace audio_test
