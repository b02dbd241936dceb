// Levels, fades, pitch, distance models, panning, emitters and the listener,
// measured by numpy on what the loopback device mixed.
#include <gtest/gtest.h>

#include <cmath>

#include "io/container_tables.h"
#include "io/value_containers.h"
#include "platform/audio_device.h"
#include "tests/audio/voice_engine_support.h"

namespace {

using namespace audio_test;

using VoiceLevels = VoiceEngineTest;
using VoiceFades = VoiceEngineTest;
using VoicePitch = VoiceEngineTest;
using DistanceModels = VoiceEngineTest;
using Emitters = VoiceEngineTest;
using Listener = VoiceEngineTest;

// Plays known sines on the loopback device and compares the levels, frequencies and channel
// balance numpy finds in the mix with values worked out here or by the numpy reference; other
// tests read the engine's own state. The level, distance and panning tests set gains or positions,
// play, call updateAudioEngine once and render, then stop everything and discard one rendered
// frame so that no tail reaches the next case. The fade tests point currentRoom at a local Room,
// whose speed decides a fade's frame count. A block is 4800 samples, a tenth of a second, and
// blockLevels reads its last 1200, after the gain has settled.
constexpr int32_t kBlock = 4800;

// Converts an amplitude ratio, so halving gives about -6.02 dB. A gain of zero gives minus
// infinity, so callers must handle silence before comparing with a tolerance.
double dB(double gain) { return 20 * std::log10(gain); }

TEST_F(VoiceLevels, SoundVoiceEmitterAndMasterGainsMultiply) {
    // The expected value below is the product of four gains with no distance term, so the model is
    // fixed before an emitter plays.
    setDistanceModel(0);
    struct Case {
        float sound, voice, emitter, master;
        bool onEmitter;
    } cases[] = {
        {1, 1, 1, 1, false},      {0.5f, 1, 1, 1, false},  {1, 0.25f, 1, 1, false}, {1, 1, 1, 0.5f, false},
        {1, 1, 0.5f, 1, true},    {0.5f, 0.5f, 0.5f, 0.5f, true}, {0.3f, 0.7f, 1, 1, false}, {1, 1, 1, -1, false},
    };
    // One emitter serves all cases. Cases that play without it keep its factor at 1, so the same
    // product formula holds for both kinds of play.
    const int32_t emitter = createAudioEmitter();
    std::vector<float> all;
    for (const Case& c : cases) {
        // Sound, emitter and master gains outlive a voice, so each case sets all of them again;
        // otherwise the 0.5 of one case would leak into the next. A fade of 0 ms has to be in
        // force by the single update before rendering.
        fadeSoundGain(Sine1k, c.sound, 0);
        setEmitterGain(emitter, c.emitter);
        setMasterGain(0, c.master);
        int32_t id = c.onEmitter ? playSoundOnEmitter(emitter, Sine1k, 1, 1) : playSound(Sine1k, 1, 1);
        ASSERT_GE(id, kFirstVoiceId);
        // The same call takes a voice id here, which changes this one voice and leaves the gain of
        // the sound itself alone.
        fadeSoundGain(id, c.voice, 0);
        updateAudioEngine();
        std::vector<float> out = render(kBlock);
        all.insert(all.end(), out.begin(), out.end());
        stopAllSounds(true);
        // This output is thrown away: it takes up whatever the mixer still plays after the stop,
        // so the next block begins clean.
        render(kFrameSamples);
    }
    std::vector<double> levels = blockLevels(all, kBlock);
    ASSERT_EQ(levels.size(), std::size(cases));
    // Block 0 has every gain at 1 and serves as the reference. Comparing differences removes the
    // sine's own level and the mixer's fixed scaling from the result.
    for (size_t i = 1; i < levels.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // With all four gains at 0.5 the product is 0.0625, about -24.1 dB; 0.3 times 0.7 is 0.21,
        // about -13.6 dB. A negative master gain counts as zero.
        double product = double(c.sound) * c.voice * c.emitter * std::max(c.master, 0.0f);
        if (product == 0) {
            EXPECT_LT(levels[i], -100);
        } else {
            EXPECT_NEAR(levels[i] - levels[0], dB(product), 0.1);
        }
    }
    // The last case asked for -1, and the stored gain reads back as 0, so the clamp is in the
    // state and not only in the mix.
    EXPECT_EQ(masterGain(0), 0);
}

// The expected counts agree with whole-number division done twice: at speed 60 a frame is 1000 /
// 60 = 16 ms, and 1000 / 16 = 62 frames, not 60. At 2000 the frame length would be 0 and counts as
// 1 ms, giving 1000 frames. A 5 ms fade still takes one frame, and speeds of zero or less give the
// 30 frames that speed 30 gives.
TEST_F(VoiceFades, FadeLengthsFollowTheGameSpeed) {
    gameData.layerMode = false;
    Room room;
    struct Case {
        int32_t speed, milliseconds, frames;
    } cases[] = {{60, 1000, 62}, {2000, 1000, 1000}, {30, 1000, 30}, {60, 5, 1}, {0, 1000, 30}, {-5, 1000, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        room.speed = c.speed;
        currentRoom = &room;
        EXPECT_EQ(fadeFrameCount(c.milliseconds), c.frames);
    }
    currentRoom = nullptr;
    // Without a current room the length falls back to the same 30 frames, so a fade may be asked
    // for before any room exists.
    EXPECT_EQ(fadeFrameCount(1000), 30);
    room.speed = 60;
    currentRoom = &room;
    int32_t id = playSound(Sine1k, 1, 1);
    fadeSoundGain(id, 0, 1000);
    // A voice and a sound each keep their own frame count, worked out when the fade is requested,
    // so a later change of room does not alter these stored values by itself.
    EXPECT_EQ(voiceWithId(id)->fadeFrames, 62);
    fadeSoundGain(Sine441, 0, 1000);
    EXPECT_EQ(getSoundAsset(Sine441)->fadeFrames, 62);
    // The pointer is cleared while the local room still exists, so it never points at a dead
    // object.
    currentRoom = nullptr;
}

TEST_F(VoiceFades, EachFramesClosingLevelFollowsTheRamp) {
    gameData.layerMode = false;
    Room room;
    room.speed = 60;
    currentRoom = &room;
    int32_t id = playSound(Sine1k, 1, 1);
    // Four frames at full gain come first, so the onset of the voice is over before the fade;
    // clearing the recording below then drops them.
    frame(4);
    fadeSoundGain(id, 0.05f, 500);  // 31 frames
    ASSERT_EQ(voiceWithId(id)->fadeFrames, 31);
    recording.clear();
    // Each pass does one update and renders 800 samples, so fade steps and blocks of the recording
    // match one to one. Forty frames cover the 31 of the fade and nine more at the target.
    frame(40);
    // The mixer moves a source's gain in a straight line across each rendered
    // block, so the closing level comes from a fit over the whole frame.
    writeFloats(path("fade.raw"), recording);
    // The arguments after the file are the frame size, the tone's frequency and the sample rate.
    std::vector<double> levels = numbers("closing " + path("fade.raw") + " 800 1000 48000");
    std::vector<double> ramp = numbers("ramp 1 0.05 31 40");
    ASSERT_EQ(levels.size(), 40u);
    ASSERT_EQ(ramp.size(), 40u);
    // The level at full gain, from the frame before the fade.
    const double full = levels[0] - dB(ramp[0]);
    for (size_t k = 0; k < ramp.size(); ++k) {
        SCOPED_TRACE(k);
        // The target of 0.05 is about -26 dB, above this floor, so the frames after the fade's end
        // are compared as well.
        if (dB(ramp[k]) > -40) {
            EXPECT_NEAR(levels[k] - full, dB(ramp[k]), 0.3);
        }
    }
    // After more updates than the fade has frames, the gain rests on the target and has not run
    // past it.
    EXPECT_NEAR(soundGain(id), 0.05f, 1e-5);
}

// Both targets lie outside the range, -0.5 for the sound and 3.0 for the voice. The voice is first
// set to 0.5 at once so that its fade has room to rise. The fades last 100 / 16 = 6 and 200 / 16 =
// 12 frames, so 20 updates pass the end of both, and every step between is checked too.
TEST_F(VoiceFades, GainsStayBetweenZeroAndOne) {
    gameData.layerMode = false;
    Room room;
    room.speed = 60;
    currentRoom = &room;
    int32_t voice = playSound(Sine1k, 1, 1);
    fadeSoundGain(Sine1k, -0.5f, 100);
    fadeSoundGain(voice, 0.5f, 0);
    fadeSoundGain(voice, 3.0f, 200);
    for (int k = 0; k < 20; ++k) {
        updateAudioEngine();
        float a = soundGain(Sine1k), v = soundGain(voice);
        EXPECT_TRUE(a >= 0 && a <= 1) << k << " " << a;
        EXPECT_TRUE(v >= 0 && v <= 1) << k << " " << v;
    }
    EXPECT_EQ(soundGain(Sine1k), 0);
    EXPECT_EQ(soundGain(voice), 1);
    currentRoom = nullptr;
}

// A sound pitch of 2 turns 441 Hz into 882 Hz; a sound at 0.5 on an emitter at 2 comes out at 441
// Hz again. The first 2048 samples are dropped to keep the onset out of the measurement. The 16384
// that follow resolve about 2.9 Hz at 48 kHz, which the tolerance of 4 Hz allows for.
TEST_F(VoicePitch, SoundAndEmitterPitchesMultiply) {
    fadeSoundGain(Sine441, 1, 0);
    setSoundPitch(Sine441, 2);
    int32_t id = playSound(Sine441, 1, 1);
    render(2048);
    EXPECT_NEAR(peakFrequency(render(16384)), 882, 4);
    stopAllSounds(true);

    setSoundPitch(Sine441, 0.5f);
    int32_t e = createAudioEmitter();
    setEmitterPitch(e, 2);
    id = playSoundOnEmitter(e, Sine441, 1, 1);
    // No update has run since the play, so the product of both pitches must already be on the
    // source when playing starts.
    EXPECT_FLOAT_EQ(platform::sourceFloat(voiceSource(voiceWithId(id)), platform::SourceFloat::Pitch), 1.0f);
    render(2048);
    EXPECT_NEAR(peakFrequency(render(16384)), 441, 4);
    // The clamp keeps the pitch where OpenAL takes it.
    setSoundPitch(id, 0);
    EXPECT_FLOAT_EQ(soundPitch(id), kMinimumPitch);
    setSoundPitch(id, 1e9f);
    EXPECT_FLOAT_EQ(soundPitch(id), kMaximumPitch);
    // An id that names neither a sound nor a voice reads as pitch 1, the neutral factor.
    EXPECT_EQ(soundPitch(99), 1);
}

// The distances fall below, on and between the reference 100 and the maximum 1000, and beyond it,
// so clamped and unclamped models part ways. In OpenAL's inverse formula a distance of 200 gives
// 100 / (100 + 100) = 0.5, or -6 dB, at falloff 1, and 100 / 300, about -9.5 dB, at falloff 2.
TEST_F(DistanceModels, LevelsFollowOpenAlsFormulas) {
    const std::vector<int> distances = {60, 100, 200, 500, 1000, 2000};
    std::string list;
    for (int d : distances) list += " " + std::to_string(d);
    const int32_t e = createAudioEmitter();
    for (int model = 0; model <= 6; ++model) {
        for (float falloff : {1.0f, 2.0f}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " falloff " << falloff);
            setDistanceModel(model);
            setEmitterFalloff(e, 100, 1000, falloff);
            std::vector<float> all;
            for (int d : distances) {
                // Moving along z alone keeps the emitter straight ahead of the listener, so the
                // left channel changes with distance and not with panning.
                setEmitterPosition(e, 0, 0, float(d));
                ASSERT_GE(playSoundOnEmitter(e, Sine1k, 1, 1), kFirstVoiceId);
                updateAudioEngine();
                std::vector<float> out = render(kBlock);
                all.insert(all.end(), out.begin(), out.end());
                stopAllSounds(true);
                render(kFrameSamples);
            }
            std::vector<double> levels = blockLevels(all, kBlock);
            std::vector<double> expected =
                numbers("distance " + std::to_string(model) + " 100 1000 " + std::to_string(falloff) + list);
            ASSERT_EQ(levels.size(), distances.size());
            ASSERT_EQ(expected.size(), distances.size());
            for (size_t i = 0; i < distances.size(); ++i) {
                SCOPED_TRACE(distances[i]);
                // Index 1 is the distance of 100, the reference, where the formulas give a gain of
                // 1 and thus 0 dB.
                const double relative = levels[i] - levels[1];
                // A linear model reaches a gain of zero at the maximum distance: 1 - 900 / 900 =
                // 0. Its level has no finite value to compare, so a ceiling is checked instead.
                if (expected[i] < -60) {
                    EXPECT_LT(relative, -60);
                } else {
                    EXPECT_NEAR(relative, expected[i], 0.2);
                }
            }
        }
    }
    const size_t lines = LogCapture::lines().size();
    // Models run from 0 to 6; the first number past them adds exactly one log line.
    setDistanceModel(7);
    EXPECT_EQ(LogCapture::lines().size(), lines + 1);
}

TEST_F(DistanceModels, EmittersOnEitherSideAreMirroredAndTheRightEarFollowsAtCrossUp) {
    // OpenAL's right = at x up, with the engine's at (0, 0, 1) and up (0, 1, 0).
    const float at[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    // The product comes to (-1, 0, 0), so right is toward negative x here: the first emitter
    // stands at x = -100 and the second at x = 100.
    const float right[3] = {at[1] * up[2] - at[2] * up[1], at[2] * up[0] - at[0] * up[2], at[0] * up[1] - at[1] * up[0]};
    const int32_t e = createAudioEmitter();
    std::pair<double, double> sides[2];
    for (int side = 0; side < 2; ++side) {
        const float s = side == 0 ? 100.0f : -100.0f;
        setEmitterPosition(e, right[0] * s, right[1] * s, right[2] * s);
        playSoundOnEmitter(e, Sine1k, 1, 1);
        updateAudioEngine();
        sides[side] = level(render(kBlock));
        stopAllSounds(true);
        render(kFrameSamples);
    }
    EXPECT_GT(sides[0].second - sides[0].first, 3.0);  // on the right: the right channel leads
    // Both emitters are equally far away, so swapping sides must swap the two channels and change
    // nothing else.
    EXPECT_NEAR(sides[0].first, sides[1].second, 0.2);
    EXPECT_NEAR(sides[0].second, sides[1].first, 0.2);
}

TEST_F(Emitters, FreedSlotsComeBackWithTheirValuesAndTheTableDoubles) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(createAudioEmitter(), i);
    setEmitterPosition(2, 5, 6, 7);
    setEmitterGain(2, 0.4f);
    // A negative gain is ignored and not clamped to zero: the 0.4 set before it stays.
    setEmitterGain(2, -1);
    EXPECT_FLOAT_EQ(emitterGain(2), 0.4f);
    freeEmitter(2);
    EXPECT_FALSE(emitterExists(2));
    // The lowest free slot is handed out again and still holds its old position and gain, so code
    // that creates an emitter must set what it depends on.
    EXPECT_EQ(createAudioEmitter(), 2);
    EXPECT_EQ(emitterPosition(2).y, 6);
    EXPECT_FLOAT_EQ(emitterGain(2), 0.4f);
    EXPECT_EQ(audioEmitters.size(), 8u);
    // The ninth emitter no longer fits in 8 slots, which doubles the table to 16.
    for (int i = 3; i < 9; ++i) EXPECT_EQ(createAudioEmitter(), i);
    EXPECT_EQ(audioEmitters.size(), 16u);
    EXPECT_TRUE(emitterExists(8));
    // Slot 9 lies inside the table but was never created, so the table's size alone does not
    // decide whether an emitter exists.
    EXPECT_FALSE(emitterExists(9));
    EXPECT_FALSE(emitterExists(-1));
    EXPECT_EQ(emitterGain(40), 0);
    EXPECT_EQ(emitterPitch(40), 1);
    EXPECT_EQ(emitterListenerMask(40), 1);
    // A missing emitter gives -1, while a missing sound on a valid emitter gives 0.
    EXPECT_EQ(playSoundOnEmitter(40, Sine1k, 0, 1), -1);
    EXPECT_EQ(playSoundOnEmitter(0, 99, 0, 1), 0);
    // Past 16 the table doubles, and a freed low slot is still the next one taken.
    for (int i = 9; i < 17; ++i) EXPECT_EQ(createAudioEmitter(), i);
    EXPECT_EQ(audioEmitters.size(), 32u);
    freeEmitter(4);
    EXPECT_EQ(createAudioEmitter(), 4);
    EXPECT_EQ(createAudioEmitter(), 17);
}

TEST_F(Emitters, VoicesFollowTheirEmitterAndLeaveItWhenTheyEnd) {
    const int32_t e = createAudioEmitter();
    setEmitterListenerMask(e, 5);
    // The loop flag comes before the priority here, the reverse of playSound: the blip plays once
    // and the sine loops.
    int32_t shortId = playSoundOnEmitter(e, Short, 0, 1);
    int32_t loopId = playSoundOnEmitter(e, Sine1k, 1, 1);
    Voice* blip = voiceWithId(shortId);
    Voice* loop = voiceWithId(loopId);
    ASSERT_TRUE(blip && loop);
    // The voice carries the emitter's listener mask of 5 from the moment it is played.
    EXPECT_EQ(voiceUserValue(loopId), 5);
    EXPECT_EQ(audioEmitters[0]->voices.size(), 2u);
    setEmitterPosition(e, 10, 20, 30);
    updateAudioEngine();
    EXPECT_EQ(blip->emitter, audioEmitters[0]);
    // 4800 samples are 100 ms, twice the blip's length. The source stops by itself, but the voice
    // leaves the emitter only in the next update.
    render(4800);  // the 50 ms blip ends
    updateAudioEngine();
    // The entry is set to null and not erased, so the loop keeps index 1; code that walks this
    // list must expect null entries.
    EXPECT_EQ(audioEmitters[0]->voices[0], nullptr);
    EXPECT_FALSE(blip->active);
    EXPECT_EQ(blip->emitter, nullptr);
    EXPECT_EQ(audioEmitters[0]->voices[1], loop);
    // Freeing the emitter stops its voices with the two-frame stop.
    freeEmitter(e);
    // The voice is only marked here and is let go by the following update, so its entry in the
    // emitter's list has to outlast the call.
    EXPECT_EQ(loop->stopping, 1);
    updateAudioEngine();
    EXPECT_FALSE(loop->active);
    EXPECT_EQ(audioEmitters[0]->voices[1], nullptr);
}

TEST_F(Listener, StateInfoAndIndexOneRefused) {
    // The setters store 1 to 12 in the order of the keys below, so a swapped pair of components
    // would show. The values of 99 sent to index 1 must appear nowhere.
    setListenerPosition(0, 1, 2, 3);
    setListenerVelocity(0, 4, 5, 6);
    setListenerOrientation(0, 7, 8, 9, 10, 11, 12);
    setListenerPosition(1, 99, 99, 99);
    const int32_t map = listenerState(0);
    ASSERT_GE(map, 0);
    const char* keys[] = {"position_x", "position_y", "position_z", "velocity_x", "velocity_y", "velocity_z",
                          "at_x", "at_y", "at_z", "up_x", "up_y", "up_z"};
    ASSERT_EQ(getMap(map)->size(), 12);
    for (int i = 0; i < 12; ++i) {
        Value k = Value::makeReal(0);
        k.initString(keys[i]);
        ValueMapEntry* entry = getMap(map)->find(k);
        // The key's string is needed only for the lookup and is released before the assertion,
        // which leaves the function when it fails.
        k.release();
        ASSERT_NE(entry, nullptr) << keys[i];
        EXPECT_EQ(entry->value.real, i + 1) << keys[i];
    }
    EXPECT_EQ(listenerState(1), -1);
    EXPECT_EQ(listenerInfo(1), -1);
    const int32_t info = listenerInfo(0);
    ASSERT_GE(info, 0);
    EXPECT_EQ(getMap(info)->size(), 3);
    EXPECT_EQ(listenerCount(), 1);
    // Listener 1 does not exist: setting its gain leaves listener 0 at 1, and reading it gives 0.
    setMasterGain(1, 0.5f);
    EXPECT_EQ(masterGain(0), 1);
    EXPECT_EQ(masterGain(1), 0);
    // listenerState and listenerInfo each made a map that the caller has to free.
    destroyAllContainers();
}

}  // namespace
