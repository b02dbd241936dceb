// Voices: allocation and stealing, play results, stops, positions, lengths and
// the channel count, on a loopback device.
#include <gtest/gtest.h>

#include <climits>

#include "platform/audio_device.h"
#include "tests/audio/voice_engine_support.h"

namespace {

using namespace audio_test;

using VoiceAllocation = VoiceEngineTest;
using VoiceResults = VoiceEngineTest;
using VoiceStops = VoiceEngineTest;
using AudioChannels = VoiceEngineTest;

// Checks which voice a play request receives and what the calls on sounds and voices return,
// mostly by reading engine state and by rendering where sound or time matters. A request reuses a
// free voice or adds one up to voiceLimit, and then takes a busy one of lower priority;
// sourceIndex tells which voice that was, with -1 for none. A sound id addresses the sound and its
// voices, a voice id just one voice. Rendering moves the sources on, while updateAudioEngine lets
// the engine notice stopped ones, so the order of the two matters.
int32_t indexOf(const Voice* v) { return v ? v->sourceIndex : -1; }

// With priorities 5, 3, 3, 5 a request at 6 may take any of the four. The lowest priority is 3,
// held by voices 1 and 2, and the earlier one is taken.
TEST_F(VoiceAllocation, StealingTakesTheEarliestOfTheLowestPriorityStrictlyBelowTheRequest) {
    setAudioChannelCount(4);
    ASSERT_EQ(voiceLimit, 4);
    const float priorities[] = {5, 3, 3, 5};
    for (float p : priorities) ASSERT_GE(playSound(Sine1k, p, 1), kFirstVoiceId);
    // All four busy: a request at 3 (equal to the lowest) gets nothing.
    EXPECT_EQ(acquireVoice(Sine1k, 3), nullptr);
    // Through playSound the same refusal comes back as -1, and the four voices keep playing.
    EXPECT_EQ(playSound(Sine1k, 3, 1), -1);
    Voice* taken = acquireVoice(Sine1k, 6);
    EXPECT_EQ(indexOf(taken), 1);

    // Asking for the current count does nothing, so the count goes to 8 and back to 4 to start
    // again with no voices.
    setAudioChannelCount(8);
    setAudioChannelCount(4);
    for (int i = 0; i < 4; ++i) ASSERT_GE(playSound(Sine1k, 5, 1), kFirstVoiceId);
    EXPECT_EQ(playSound(Sine1k, 5, 1), -1);
    int32_t id = playSound(Sine1k, 6, 1);
    ASSERT_GE(id, kFirstVoiceId);
    // All four voices tie at 5, so the request at 6 takes the first in the list.
    EXPECT_EQ(indexOf(voiceWithId(id)), 0);
}

// The short sound plays once and the sine loops, so after 100 ms of rendering only the first voice
// has ended.
TEST_F(VoiceAllocation, InactiveAndFinishedVoicesAreReusedInPlace) {
    int32_t first = playSound(Short, 1, 0);
    int32_t second = playSound(Sine1k, 1, 1);
    Voice* a = voiceWithId(first);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(indexOf(voiceWithId(second)), 1);
    // The 50 ms blip ends; the next play takes its voice again, not a new one.
    render(4800);
    // No update has run, so the engine has not yet processed the end. The next play must find the
    // voice free from the state of its source.
    EXPECT_EQ(platform::sourceState(voiceSource(a)), platform::SourceState::Stopped);
    int32_t third = playSound(Sine1k, 1, 1);
    EXPECT_EQ(voiceWithId(third), a);
    EXPECT_EQ(VoiceList.size(), 2u);
    // Stopped at once, the voices are free and reused from the start of the list.
    stopAllSounds(true);
    // With true the voices are free when the call returns, without the update that stopSound
    // needs.
    EXPECT_FALSE(a->active);
    EXPECT_EQ(indexOf(voiceWithId(playSound(Sine1k, 1, 1))), 0);
    EXPECT_EQ(VoiceList.size(), 2u);
}

TEST_F(VoiceAllocation, StreamedVoicesAreStolenOnlyByStreamedRequests) {
    setAudioChannelCount(4);
    for (int i = 0; i < 4; ++i) ASSERT_GE(playSound(Sine1k, 5, 1), kFirstVoiceId);
    // Voice 0 stands for a streamed voice of the lowest priority.
    VoiceList[0]->streamed = 1;
    // At priority 1 this voice would be the first choice by priority alone, so skipping it can
    // only come from its streamed flag.
    VoiceList[0]->priority = 1;
    EXPECT_EQ(indexOf(acquireVoice(Sine1k, 9)), 1);
    // acquireVoice stopped voice 1 and left it free, so a play at 5, which could steal nothing
    // from the others at 5, still gets it.
    ASSERT_EQ(indexOf(voiceWithId(playSound(Sine1k, 5, 1))), 1);
    for (Voice* v : VoiceList) v->streamed = 1;
    // With every voice streamed, even priority 9 finds nothing to take for a sound that is not
    // streamed.
    EXPECT_EQ(acquireVoice(Sine1k, 9), nullptr);
    // A streamed request may take it.
    SoundAsset* streamedSound = getSoundAsset(Sine441);
    streamedSound->streamed = 1;
    // Voice 0 still has priority 1, the lowest, so it is the one a streamed request takes.
    EXPECT_EQ(indexOf(acquireVoice(Sine441, 9)), 0);
    // The flags were set by hand on ordinary sounds and voices, so they are put back before the
    // teardown stops the engine.
    streamedSound->streamed = 0;
    for (Voice* v : VoiceList) v->streamed = 0;
}

TEST_F(VoiceAllocation, AQueueVoiceWithBuffersQueuedIsSkipped) {
    int32_t id = playSound(Sine1k, 1, 0);
    Voice* v = voiceWithId(id);
    ASSERT_NE(v, nullptr);
    // The immediate stop makes the voice inactive, so from here on only its queue id and its
    // source's buffers can keep it from being reused.
    stopVoice(v, true);
    ASSERT_FALSE(v->active);
    // As a play queue's voice whose source still holds a buffer, it is passed by.
    v->soundId = kPlayQueueIdBase;
    platform::setSourceBuffer(voiceSource(v), uint32_t(getSoundAsset(Sine1k)->openALBuffer));
    ASSERT_GT(platform::sourceBuffersQueued(voiceSource(v)), 0);
    // Voice 0 is inactive but passed over, and a second voice is added.
    EXPECT_EQ(indexOf(acquireVoice(Sine1k, 1)), 1);
    platform::setSourceBuffer(voiceSource(v), 0);
    // With the buffer detached nothing is queued any more, and the same voice is available
    // although it still carries a queue id.
    EXPECT_EQ(acquireVoice(Sine1k, 1), v);
}

TEST_F(VoiceResults, MissingSoundsAndUnloadedGroupsGiveThePartsValues) {
    // A missing sound gives 0 from both calls. A sound whose group is not loaded gives -1 from
    // playSound but 0 from playSoundAt, so callers cannot test both calls with the same value.
    EXPECT_EQ(playSound(77, 1, 0), 0);
    EXPECT_EQ(playSoundAt(77, 0, 0, 0, 100, 1000, 1, 0, 1), 0);
    getSoundAsset(Sine1k)->audioGroup = 3;
    EXPECT_EQ(playSound(Sine1k, 1, 0), -1);
    EXPECT_EQ(playSoundAt(Sine1k, 0, 0, 0, 100, 1000, 1, 0, 1), 0);
    // Each of the two refused plays logs a line with the sound's name and its group number.
    EXPECT_EQ(LogCapture::count({"sine1k", "3"}), 2);
    getSoundAsset(Sine1k)->audioGroup = 0;
    int32_t id = playSoundAt(Sine1k, 0, 0, 0, 100, 1000, 1, 0, 1);
    EXPECT_GE(id, kFirstVoiceId);
    EXPECT_TRUE(isSoundPlaying(id));
    EXPECT_TRUE(isSoundPlaying(Sine1k));
    EXPECT_TRUE(soundOrVoiceExists(id));
    EXPECT_TRUE(soundOrVoiceExists(Sine1k));
    // Short is the last sound, so the next number names nothing.
    EXPECT_FALSE(soundOrVoiceExists(Short + 1));
}

TEST_F(VoiceResults, DisabledAndEngineOffOperationsReturnTheirFailureValues) {
    int32_t emitter = createAudioEmitter();
    ASSERT_EQ(emitter, 0);
    // Each value differs from the one returned while audio is off, so a getter that still read the
    // emitter would be caught: 0.5 against 0, 2 against 1 and 6 against 1.
    setEmitterGain(emitter, 0.5f);
    setEmitterPitch(emitter, 2);
    setEmitterListenerMask(emitter, 6);
    setEmitterPosition(emitter, 1, 2, 3);
    // A looping voice cannot end by itself, so if it is still playing at the end of a pass, the
    // stop calls had no effect.
    int32_t voice = playSound(Sine1k, 1, 1);
    ASSERT_GE(voice, kFirstVoiceId);
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode ? "engine off" : "audio disabled");
        if (mode == 0) audioDisabled = 1;
        else audioEngineEnabled = 0;
        EXPECT_EQ(playSound(Sine1k, 1, 0), -1);
        // playSoundAt also gives -1 here, unlike its 0 for a missing sound or an unloaded group.
        EXPECT_EQ(playSoundAt(Sine1k, 0, 0, 0, 1, 2, 1, 0, 1), -1);
        EXPECT_EQ(playSoundOnEmitter(emitter, Sine1k, 0, 1), -1);
        EXPECT_FALSE(isSoundPlaying(voice));
        EXPECT_FALSE(isSoundPaused(voice));
        EXPECT_FALSE(soundOrVoiceExists(voice));
        EXPECT_FALSE(soundOrVoiceExists(Sine1k));
        EXPECT_EQ(soundGain(voice), 0);
        EXPECT_EQ(soundPitch(voice), 1);
        EXPECT_EQ(soundLength(Sine1k), kLengthNotComputed);
        EXPECT_EQ(voicePosition(voice), 0);
        EXPECT_EQ(voiceUserValue(voice), 1);
        EXPECT_EQ(createAudioEmitter(), -1);
        EXPECT_FALSE(emitterExists(emitter));
        EXPECT_EQ(emitterGain(emitter), 0);
        EXPECT_EQ(emitterPitch(emitter), 1);
        EXPECT_EQ(emitterListenerMask(emitter), 1);
        EXPECT_EQ(emitterPosition(emitter).z, 0);
        // Control calls change nothing.
        stopSound(voice);
        stopAllSounds(true);
        setAudioChannelCount(16);
        // Both flags are restored before the checks, since isSoundPlaying answers false whenever
        // either one blocks the engine.
        audioDisabled = 0;
        audioEngineEnabled = 1;
        EXPECT_TRUE(isSoundPlaying(voice));
        // The count is still the 128 the engine started with, so the request for 16 was dropped
        // and not kept for later.
        EXPECT_EQ(audioSources.size(), 128u);
    }
}

TEST_F(VoiceStops, StopSoundSilencesAtOnceAndTheNextUpdateFreesTheVoice) {
    int32_t id = playSound(Sine1k, 1, 1);
    Voice* v = voiceWithId(id);
    frame(6);
    // A half-scale sine has an RMS of 0.5 / 1.414 = 0.354, about -9 dB, so this bound shows that
    // the voice is clearly sounding before the stop.
    EXPECT_GT(level(audio.render(kFrameSamples)).first, -12);
    stopSound(id);
    EXPECT_TRUE(v->active);
    EXPECT_EQ(v->stopping, 1);
    // The mixer brings the gain down across one rendered block, so this block still holds sound
    // and is discarded; the next must be silent.
    render(kFrameSamples);
    std::vector<float> next = render(kFrameSamples);
    writeFloats(path("stop.raw"), next);
    EXPECT_LT(numbers("level " + path("stop.raw") + " 0")[0], -80);
    updateAudioEngine();
    EXPECT_FALSE(v->active);
    EXPECT_EQ(v->stopping, 0);
    // Once the voice is freed, its id no longer leads to it, so a stored id can go stale after any
    // update.
    EXPECT_EQ(voiceWithId(id), nullptr);
}

TEST_F(VoiceStops, LengthIsComputedOnceFromTheBuffer) {
    // The file has 44100 frames at 44100 Hz, which is 1.0 s; counting the samples of both channels
    // would give 2.
    EXPECT_FLOAT_EQ(soundLength(Stereo44), 1.0f);
    SoundAsset* a = getSoundAsset(Stereo44);
    EXPECT_FLOAT_EQ(a->length, 1.0f);
    a->length = 2.5f;  // the stored value is what later calls see
    EXPECT_FLOAT_EQ(soundLength(Stereo44), 2.5f);
    // A voice id gives the length of the voice's sound, here 48000 / 48000 = 1 s.
    EXPECT_FLOAT_EQ(soundLength(playSound(Sine1k, 1, 0)), 1.0f);
    EXPECT_EQ(soundLength(99), kLengthNotComputed);
}

// A sweep is used because its frequency keeps changing, so a piece of it fits at one place; a
// steady sine would match again after each period.
TEST_F(VoiceStops, VoicePositionStartsTheOutputThere) {
    int32_t id = playSound(Sweep, 1, 0);
    setVoicePosition(id, 0.5f);
    std::vector<float> out = render(8192);
    // 8192 samples at 48 kHz are about 0.171 s, so the position should read near 0.671.
    EXPECT_NEAR(voicePosition(id), 0.5f + 8192.0f / 48000, 0.01);
    writeFloats(path("position.raw"), out);
    std::vector<double> offset = numbers("offset " + path("position.raw") + " " + path("sweep.wav"));
    ASSERT_EQ(offset.size(), 1u);
    // Half a second is sample 24000, and 48 samples allow an error of 1 ms.
    EXPECT_NEAR(offset[0], 24000, 48);
}

TEST_F(VoiceStops, SoundPositionsInsideTheLengthOnlyAndQueuesOnlyLog) {
    // The sound is 1 s long, so 5.0 lies outside it and the start position stays 0.
    setVoicePosition(Sine1k, 5.0f);
    EXPECT_EQ(getSoundAsset(Sine1k)->startPosition, 0);
    EXPECT_EQ(voicePosition(Sine1k), 0);
    setVoicePosition(Sine1k, 0.25f);
    EXPECT_FLOAT_EQ(voicePosition(Sine1k), 0.25f);
    int32_t id = playSound(Sine1k, 1, 0);
    // The position set on the sound is where its later voices start.
    EXPECT_NEAR(voicePosition(id), 0.25f, 0.001);
    // A negative position takes the stored 0.25 back to 0.
    setVoicePosition(Sine1k, -3);
    EXPECT_EQ(getSoundAsset(Sine1k)->startPosition, 0);
    const size_t lines = LogCapture::lines().size();
    setVoicePosition(kPlayQueueIdBase, 1);
    EXPECT_EQ(LogCapture::lines().size(), lines + 1);
}

TEST_F(VoiceStops, PauseAndResumeBySoundAndVoice) {
    int32_t a = playSound(Sine1k, 1, 1);
    int32_t b = playSound(Sine1k, 1, 1);
    // Pausing by sound id reaches both voices, while resuming by voice id below affects only one.
    pauseSound(Sine1k);
    EXPECT_TRUE(isSoundPaused(a));
    EXPECT_TRUE(isSoundPaused(b));
    EXPECT_TRUE(isSoundPlaying(a));  // a paused source still counts as playing
    resumeSound(a);
    EXPECT_FALSE(isSoundPaused(a));
    EXPECT_TRUE(isSoundPaused(b));
    resumeAllVoices();
    EXPECT_FALSE(isSoundPaused(Sine1k));
    pauseAllVoices();
    EXPECT_TRUE(isSoundPaused(a) && isSoundPaused(b));
}

// Counts are rounded up to a multiple of four and are at least four: 5 becomes 8, 130 becomes 132,
// and 1 and -7 become 4. Each case differs from the count before it, so each one rebuilds the
// sources.
TEST_F(AudioChannels, CountsRoundUpToFoursAndPlaysWorkAfter) {
    EXPECT_EQ(audioSources.size(), 128u);
    struct Case {
        int32_t asked, sources;
    } cases[] = {{1, 4}, {5, 8}, {2, 4}, {130, 132}, {-7, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        playSound(Sine1k, 1, 1);
        setAudioChannelCount(c.asked);
        EXPECT_EQ(int32_t(audioSources.size()), c.sources);
        EXPECT_EQ(voiceLimit, c.sources);
        // Without the rebuild, the voice of the previous case would still be listed beside the new
        // one.
        EXPECT_TRUE(VoiceList.size() <= 1u);
        int32_t id = playSound(Sine1k, 1, 1);
        EXPECT_GE(id, kFirstVoiceId);
        EXPECT_TRUE(isSoundPlaying(id));
    }
    // The current count changes nothing: the voice plays on.
    int32_t id = playSound(Sine441, 1, 1);
    // 3 rounds up to 4, the count already in force, so nothing is rebuilt and the last voice of
    // the loop stays listed with this one.
    setAudioChannelCount(3);
    EXPECT_TRUE(isSoundPlaying(id));
    EXPECT_EQ(VoiceList.size(), 2u);
}

TEST_F(AudioChannels, TheLargestCountIsCappedAtTheContextsSources) {
    const int32_t offered = platform::audioMonoSourceLimit();
    ASSERT_GT(offered, 0);
    setAudioChannelCount(INT_MAX);
    // At the cap the count is rounded down, since rounding up would ask for more sources than the
    // context has: 255 would give 252.
    EXPECT_EQ(int32_t(audioSources.size()), offered - offered % 4);
    EXPECT_EQ(voiceLimit, int32_t(audioSources.size()));
    EXPECT_GE(playSound(Sine1k, 1, 1), kFirstVoiceId);
}

}  // namespace
