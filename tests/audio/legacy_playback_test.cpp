// The older sound layer's playback on a loopback device: the four sources
// taking turns, volume changes and fades measured by numpy, music names, and
// the switch that turns audio off.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/audio_engine.h"
#include "audio/music_stream.h"
#include "audio/stream_debug_page.h"
#include "platform/audio_device.h"
#include "tests/audio/legacy_audio_support.h"
#include "tests/audio/voice_engine_support.h"

namespace audio_test {
namespace {

using LegacyPlayback = LegacyAudioTest;

// The id must be one the fixture declares, since the lookup's result is used unchecked.
int32_t voiceOf(int32_t id) { return getLegacySound(id)->voiceHandle(); }

// Offsets tell the sources apart. With one frame after each play, the four have played 3200, 2400,
// 1600 and 800 samples, well inside the file's 48000, so none has ended by itself before the fifth
// play.
TEST_F(LegacyPlayback, TheFifthQuickPlayRestartsTheFirstSource) {
    const int32_t voice = voiceOf(Beep);
    LegacySoundHandle* h = handleOf(Beep);
    ASSERT_NE(h, nullptr);
    std::vector<int32_t> startedAt;
    for (int k = 0; k < 4; ++k) {
        playLegacySound("sine1k.wav", voice, false);
        frame();
    }
    for (uint32_t s : h->sources) EXPECT_EQ(platform::sourceState(s), platform::SourceState::Playing);
    // Each copy has played one frame longer than the next.
    const int32_t firstOffset = platform::sourceSampleOffset(h->sources[0]);
    EXPECT_EQ(firstOffset - platform::sourceSampleOffset(h->sources[1]), kFrameSamples);
    playLegacySound("sine1k.wav", voice, false);
    // The fifth play took source 0 again, so the turn has moved on to source 1.
    EXPECT_EQ(h->nextSource, 1);
    frame();
    EXPECT_EQ(platform::sourceSampleOffset(h->sources[0]), kFrameSamples);
    // Source 1 had played 2400 samples and gains 800 more: restarting its neighbour did not
    // disturb it.
    EXPECT_EQ(platform::sourceSampleOffset(h->sources[1]), 4 * kFrameSamples);
    EXPECT_TRUE(isLegacySoundPlaying("sine1k.wav", voice));
    stopLegacySound("sine1k.wav", voice);
    EXPECT_FALSE(isLegacySoundPlaying("sine1k.wav", voice));
}

// Six frames are recorded, three on each side of the change. The windows start at samples 1600 and
// 4000, the third and the sixth frame, so the frame in which the volume changes is not measured.
// The expected difference is about -12.04 dB.
TEST_F(LegacyPlayback, AVolumeWithTimeZeroIsReachedInTheNextFrame) {
    const int32_t voice = voiceOf(Beep);
    playLegacySound("sine1k.wav", voice, true);
    frame(3);
    setLegacyVoiceVolume(voice, 0.25f, 0);
    frame(3);
    // The last frame before the change against the last frame after it.
    const std::vector<double> before = level(2 * kFrameSamples, kFrameSamples);
    const std::vector<double> after = level(5 * kFrameSamples, kFrameSamples);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NEAR(after[0] - before[0], gainDb(0.25), 0.2);
    EXPECT_FLOAT_EQ(handleOf(Beep)->gain, 0.25f);
    // Nothing is left to count down, so later updates do not move the gain again.
    EXPECT_EQ(handleOf(Beep)->fadeFrames, 0);
}

TEST_F(LegacyPlayback, AFadeFollowsTheRampFrameByFrame) {
    const int32_t voice = voiceOf(Beep);
    playLegacySound("sine1k.wav", voice, true);
    frame(4);
    // Without a room the fade counts 30 frames a second: 500 ms are 15 frames.
    setLegacyVoiceVolume(voice, 0.1f, 500);
    ASSERT_EQ(handleOf(Beep)->fadeFrames, 15);
    // The four frames at full volume are dropped, so that level k belongs to frame k of the fade.
    recording.clear();
    frame(20);
    writeFloats(path("fade.raw"), recording);
    const std::vector<double> levels = numbers("closing " + path("fade.raw") + " 800 1000 48000");
    // Twenty values for a ramp of 15 frames: the last five check that the volume stays at its
    // target once the fade is over.
    const std::vector<double> ramp = numbers("ramp 1 0.1 15 20");
    ASSERT_EQ(levels.size(), 20u);
    ASSERT_EQ(ramp.size(), 20u);
    // The tone's full level is worked out from the first frame, which makes the comparison
    // independent of the absolute loudness. Frame 0 therefore matches by construction, and the
    // real check begins with frame 1.
    const double full = levels[0] - gainDb(ramp[0]);
    for (size_t k = 0; k < ramp.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(levels[k] - full, gainDb(ramp[k]), 0.3);
    }
    EXPECT_NEAR(handleOf(Beep)->gain, 0.1f, 1e-5);
}

// Names ending in lower-case .mp3 go to the music player. This one differs in case, so it must
// play on the voice's sources and leave the music state and the multimedia commands untouched.
TEST_F(LegacyPlayback, AnUpperCaseMp3NamePlaysAsAnOrdinarySound) {
    std::vector<std::string> commands;
    platform::recordMultimediaCommands(&commands);
    const int32_t voice = voiceOf(UpperMp3);
    ASSERT_NE(handleOf(UpperMp3), nullptr);
    playLegacySound("X.MP3", voice, false);
    frame(3);
    EXPECT_TRUE(isLegacySoundPlaying("X.MP3", voice));
    // The second frame is measured as well, since a playing state alone would not show that sound
    // reached the mix.
    EXPECT_GT(level(kFrameSamples, kFrameSamples)[0], -20);
    EXPECT_EQ(musicAlias, 0);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(currentMusicName.empty());
}

TEST_F(LegacyPlayback, StoppingTheMusicSoundStopsTheMusicAndNotItsSources) {
    // A sound whose file name is the music's: its own voice plays too.
    const int32_t voice = voiceOf(Beep);
    // Looped, so that the voice cannot run out by itself before the last checks.
    playLegacySound("sine1k.wav", voice, true);
    playLegacySound("tone.mp3", voice, false);
    frame(2);
    EXPECT_EQ(musicAlias, 1);
    EXPECT_EQ(mode(1), "playing");
    EXPECT_TRUE(isLegacySoundPlaying("tone.mp3", voice));
    stopLegacySound("tone.mp3", voice);
    EXPECT_EQ(musicAlias, 0);
    // The alias has to be closed and not merely stopped, or it would still be counted here.
    EXPECT_EQ(platform::openMultimediaAliasCount(), 0);
    EXPECT_TRUE(currentMusicName.empty());
    // The voice's source still plays: the call was about the music only.
    EXPECT_TRUE(isLegacySoundPlaying("sine1k.wav", voice));
    EXPECT_EQ(platform::sourceState(handleOf(Beep)->sources[0]), platform::SourceState::Playing);
}

// The paused mark separates the two voices. Were Quiet marked as well, resuming could start a
// sound that the game never played.
TEST_F(LegacyPlayback, PauseAllAndResumeAllTouchOnlyWhatPlayed) {
    const int32_t beep = voiceOf(Beep), quiet = voiceOf(Quiet);
    playLegacySound("sine1k.wav", beep, true);
    frame();
    pauseAllLegacySounds();
    EXPECT_TRUE(legacyVoices[size_t(beep)].paused);
    EXPECT_FALSE(legacyVoices[size_t(quiet)].paused);
    EXPECT_FALSE(isLegacySoundPlaying("sine1k.wav", beep));
    resumeAllLegacySounds();
    EXPECT_TRUE(isLegacySoundPlaying("sine1k.wav", beep));
    EXPECT_FALSE(isLegacySoundPlaying("sine441.wav", quiet));
    EXPECT_FALSE(legacyVoices[size_t(beep)].paused);
    stopAllLegacySounds();
    EXPECT_FALSE(isLegacySoundPlaying("sine1k.wav", beep));
}

TEST_F(LegacyPlayback, VoicesOutsideTheTableAreIgnored) {
    const size_t voices = legacyVoices.size();
    // Just below the table, the first index past its end, and one far beyond it. The size is
    // compared afterwards because a call that grew the table to fit would otherwise go unnoticed.
    for (int32_t bad : {-1, int32_t(voices), 1 << 30}) {
        setLegacyVoiceVolume(bad, 0.5f, 100);
        playLegacySound("sine1k.wav", bad, false);
        stopLegacySound("sine1k.wav", bad);
        EXPECT_FALSE(isLegacySoundPlaying("sine1k.wav", bad));
    }
    EXPECT_EQ(legacyVoices.size(), voices);
}

TEST_F(LegacyPlayback, WithNoSoundNothingPlays) {
    shutdownLegacyAudio();
    // SetUp has already started audio with sound on, so it is shut down first, and the switch is
    // set before start() runs the initialisation again.
    commandLineSwitches.noSound = true;
    start();
    ASSERT_TRUE(audioDisabled);
    // No device: no voice has sources to play on.
    const int32_t voice = voiceOf(Beep);
    EXPECT_EQ(handleOf(Beep), nullptr);
    std::vector<std::string> commands;
    platform::recordMultimediaCommands(&commands);
    // The voice number is still handed to each call although no handle stands behind it, so a
    // wave, a music name and a volume change all have to cope with that.
    playLegacySound("sine1k.wav", voice, true);
    playLegacySound("tone.mp3", voice, true);
    setLegacyVoiceVolume(voice, 0.5f, 0);
    updateAudio();
    EXPECT_FALSE(isLegacySoundPlaying("sine1k.wav", voice));
    EXPECT_FALSE(isLegacySoundPlaying("tone.mp3", voice));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(openMusicStreamCount(), 0);
}

// The source overlay lists the engine's playing sources, one row each.
using SourceOverlay = VoiceEngineTest;

// The hook lambdas below capture nothing, so the texts they receive are gathered at namespace
// scope.
std::vector<std::string> overlayTexts;

TEST_F(SourceOverlay, EachPlayingSourceGetsOneRowWithItsScaledGain) {
    overlayTexts.clear();
    streamOverlayHooks.drawOutlinedDebugText = [](float, float, uint32_t, uint32_t, const char* text) {
        overlayTexts.push_back(text);
        return int32_t(0);
    };
    streamOverlayHooks.drawOverlayRect = [](float, float, float, float, uint32_t) {};
    const int32_t voice = playSound(Sine1k, 1, 0);
    frame(2);
    drawAudioSourceDebugOverlay();
    // The hooks go back to their defaults right after the drawing, before any check, so that they
    // do not outlast this test.
    streamOverlayHooks = StreamOverlayHooks{};
    const uint32_t source = voiceSource(voiceWithId(voice));
    // rfind with position 0 matches only at the start of the text, which makes it a prefix test.
    // One such row, together with the exact text looked for next, shows that the row belongs to
    // this voice's source.
    EXPECT_EQ(std::count_if(overlayTexts.begin(), overlayTexts.end(),
                            [](const std::string& t) { return t.rfind("source ", 0) == 0; }),
              1);
    EXPECT_NE(std::find(overlayTexts.begin(), overlayTexts.end(), "source " + std::to_string(source)),
              overlayTexts.end());
    EXPECT_NE(std::find(overlayTexts.begin(), overlayTexts.end(), "100.00"), overlayTexts.end());
}

}  // namespace
}  // namespace audio_test
