// Values on their way to OpenAL: the device layer's gate refuses what the
// library would refuse (or mix into noise) before the call, and every audio
// built-in that takes a number, given an infinite, NaN, out-of-range or
// negative one, leaves OpenAL without an error and reads back finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_builtins.h"
#include "platform/audio_device.h"
#include "tests/audio/voice_engine_support.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/value.h"

namespace audio_test {
namespace {

using platform::SourceFloat;
using platform::SourceVector;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What a game may pass: the infinities, NaN, reals past a single's range and a
// negative distance.
const double kHostile[] = {double(kInf), -double(kInf), double(kNaN), 1e40, -1e40, -5};

using DeviceGate = VoiceEngineTest;
using HostileValues = VoiceEngineTest;

int openAlErrorLines() { return LogCapture::count({"OpenAL error"}); }

TEST_F(DeviceGate, SourceValuesTheLibraryWouldRefuseAreNeverSent) {
    const uint32_t source = audioSources[0];
    const SourceFloat kinds[] = {SourceFloat::Gain, SourceFloat::Pitch, SourceFloat::ReferenceDistance,
                                 SourceFloat::MaxDistance, SourceFloat::RolloffFactor};
    for (SourceFloat what : kinds) {
        SCOPED_TRACE(int(what));
        ASSERT_TRUE(platform::setSourceFloat(source, what, 0.5f));
        EXPECT_EQ(platform::takeAudioError(), 0);
        for (double bad : kHostile) {
            EXPECT_FALSE(platform::audioFloatAccepted(what, float(bad))) << bad;
            EXPECT_FALSE(platform::setSourceFloat(source, what, float(bad))) << bad;
            EXPECT_EQ(platform::takeAudioError(), 0) << bad;
            EXPECT_EQ(platform::sourceFloat(source, what), 0.5f) << "the last value stays, after " << bad;
        }
    }
    for (SourceVector what : {SourceVector::Position, SourceVector::Velocity}) {
        ASSERT_TRUE(platform::setSourceVector(source, what, 1, 2, 3));
        for (double bad : kHostile) {
            const bool finite = std::isfinite(float(bad));
            for (int part = 0; part < 3; ++part) {
                float v[3] = {1, 2, 3};
                v[part] = float(bad);
                EXPECT_EQ(platform::setSourceVector(source, what, v[0], v[1], v[2]), finite) << bad;
                EXPECT_EQ(platform::takeAudioError(), 0) << bad;
                EXPECT_EQ(platform::setListenerVector(what, v[0], v[1], v[2]), finite) << bad;
                EXPECT_EQ(platform::takeAudioError(), 0) << bad;
            }
        }
    }
    for (int part = 0; part < 6; ++part) {
        for (double bad : kHostile) {
            float o[6] = {0, 0, -1, 0, 1, 0};
            o[part] = float(bad);
            EXPECT_EQ(platform::setListenerOrientation(o), std::isfinite(o[part])) << part << " " << bad;
            EXPECT_EQ(platform::takeAudioError(), 0) << part << " " << bad;
        }
        EXPECT_FALSE(platform::setListenerGain(float(kHostile[size_t(part)])));
        EXPECT_EQ(platform::takeAudioError(), 0);
    }
}

// A second offset is clamped into the source's buffer: past the end it is the
// last sample frame's start, OpenAL takes it, and it reads back finite.
TEST_F(DeviceGate, ASecondOffsetStopsAtTheBuffersLastFrameAndNaNIsRefused) {
    const int32_t id = playSound(Short, 1, 1);
    ASSERT_GE(id, kFirstVoiceId);
    const uint32_t source = voiceSource(voiceWithId(id));
    const float last = float(2399) / 48000;
    for (float at : {kInf, 1e30f, 0.06f, 1.0f}) {
        EXPECT_TRUE(platform::setSourceFloat(source, SourceFloat::SecondOffset, at)) << at;
        EXPECT_EQ(platform::takeAudioError(), 0) << at;
        EXPECT_NEAR(platform::sourceFloat(source, SourceFloat::SecondOffset), last, 1.0 / 48000) << at;
    }
    EXPECT_TRUE(platform::setSourceFloat(source, SourceFloat::SecondOffset, -kInf));
    EXPECT_EQ(platform::sourceFloat(source, SourceFloat::SecondOffset), 0);
    ASSERT_TRUE(platform::setSourceFloat(source, SourceFloat::SecondOffset, 0.025f));
    EXPECT_FALSE(platform::setSourceFloat(source, SourceFloat::SecondOffset, kNaN));
    EXPECT_NEAR(platform::sourceFloat(source, SourceFloat::SecondOffset), 0.025f, 1.0 / 48000);
    EXPECT_EQ(platform::takeAudioError(), 0);
}

// The listener keeps its last good position, velocity and orientation, as an
// emitter does, and the update sends them without an error line.
TEST_F(HostileValues, TheListenerKeepsItsLastGoodValues) {
    setListenerPosition(0, 1, 2, 3);
    setListenerVelocity(0, 4, 5, 6);
    setListenerOrientation(0, 0, 0, 1, 0, 1, 0);
    const AudioListener good = *audioListener;
    for (double bad : kHostile) {
        if (std::isfinite(float(bad))) continue;
        for (int part = 0; part < 6; ++part) {
            float v[6] = {1, 2, 3, 4, 5, 6};
            v[part] = float(bad);
            if (part < 3) {
                setListenerPosition(0, v[0], v[1], v[2]);
                setListenerVelocity(0, v[0], v[1], v[2]);
            }
            setListenerOrientation(0, v[0], v[1], v[2], v[3], v[4], v[5]);
            frame();
            EXPECT_EQ(audioListener->positionX, good.positionX);
            EXPECT_EQ(audioListener->positionZ, good.positionZ);
            EXPECT_EQ(audioListener->velocityY, good.velocityY);
            EXPECT_EQ(audioListener->atZ, good.atZ);
            EXPECT_EQ(audioListener->upY, good.upY);
        }
    }
    EXPECT_EQ(openAlErrorLines(), 0);
}

// A voice that cannot start answers -1 and leaves no voice behind; one that
// can answers its id.
TEST_F(HostileValues, APlayThatCannotStartAnswersMinusOne) {
    SoundAsset* asset = getSoundAsset(Short);
    ASSERT_NE(asset, nullptr);
    const int32_t buffer = asset->openALBuffer;
    asset->openALBuffer = 0;  // as a sound whose data did not load
    const int32_t emitter = createAudioEmitter();
    EXPECT_EQ(playSound(Short, 1, 0), -1);
    EXPECT_EQ(playSoundAt(Short, 0, 0, 0, 1, 10, 1, 0, 1), -1);
    EXPECT_EQ(playSoundOnEmitter(emitter, Short, 0, 1), -1);
    for (Voice* v : VoiceList) EXPECT_FALSE(v && v->active);
    asset->openALBuffer = buffer;
    const int32_t id = playSound(Short, 1, 0);
    EXPECT_GE(id, kFirstVoiceId);
    EXPECT_TRUE(soundOrVoiceExists(id));
}

// Static voices sought past either end or to NaN keep a finite position in
// the sound; NaN leaves it where it was.
TEST_F(HostileValues, SeeksOnAStaticVoiceReadBackInsideTheSound) {
    const int32_t id = playSound(Sine1k, 1, 1);
    ASSERT_GE(id, kFirstVoiceId);
    for (float at : {kInf, 1e30f, -1.0f, -kInf, 0.5f, kNaN}) {
        setVoicePosition(id, at);
        const float read = voicePosition(id);
        EXPECT_TRUE(std::isfinite(read)) << at;
        EXPECT_GE(read, 0) << at;
        EXPECT_LT(read, 1.0f) << at;
        if (std::isnan(at)) {
            EXPECT_NEAR(read, 0.5f, 0.001f);
        }
    }
    EXPECT_EQ(openAlErrorLines(), 0);
}

// The audio family, each row that takes an argument called with every hostile
// value in each argument in turn, the others usual ones, and a game frame
// after each call. No OpenAL error line appears, and everything a game reads
// back (emitter, listener, gains, pitches, positions, lengths) stays finite.
class AudioFamilyHostile : public VoiceEngineTest {
protected:
    void SetUp() override {
        VoiceEngineTest::SetUp();
        freeBuiltinRegistry();
        registerAudioBuiltins();
    }
    void TearDown() override {
        freeBuiltinRegistry();
        VoiceEngineTest::TearDown();
    }
    double call(const char* name, std::vector<double> args) {
        FunctionId id = -1;
        EXPECT_TRUE(findFunctionIndex(name, &id)) << name;
        return callIndex(id, args);
    }
    double callIndex(int32_t index, const std::vector<double>& args) {
        std::vector<Value> values;
        for (double a : args) values.push_back(Value::makeReal(a));
        std::vector<Value*> pointers;
        for (Value& v : values) pointers.push_back(&v);
        Value result = Value::makeReal(0);
        resetRuntimeErrorState();
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(values.size()), index, pointers.data());
        const double answer = result.is(ValueKind::Real) ? result.real : 0;
        result.release();
        return answer;
    }
    // The usual value of an argument, by the name its row gives it.
    double usual(const std::string& name) {
        if (name == "emitter") return emitter;
        if (name == "id" || name == "voice") return voice;
        if (name == "sound" || name == "listener" || name == "group" || name == "index") return 0;
        if (name == "loop") return 1;
        if (name == "gain" || name == "seconds") return 0.5;
        if (name == "reference distance") return 100;
        if (name == "maximum distance") return 1000;
        if (name == "at z") return -1;
        if (name == "up y") return 1;
        if (name == "model") return 1;
        if (name == "n") return double(audioSources.size());
        if (name == "milliseconds" || name == "ms" || name == "flag") return 0;
        return 1;
    }
    // Keeps one looping voice and one emitter for the rows to act on.
    void keepTargets() {
        if (!emitterExists(emitter)) emitter = createAudioEmitter();
        if (!voiceWithId(voice)) voice = playSound(Sine1k, 1, 1);
    }
    std::vector<double> readBacks() {
        std::vector<double> v;
        for (const char* getter : {"audio_emitter_get_gain", "audio_emitter_get_pitch", "audio_emitter_get_x",
                                   "audio_emitter_get_y", "audio_emitter_get_z", "audio_emitter_get_vx",
                                   "audio_emitter_get_vy", "audio_emitter_get_vz"})
            v.push_back(call(getter, {double(emitter)}));
        for (const char* getter : {"audio_sound_get_gain", "audio_sound_get_pitch", "audio_sound_get_track_position",
                                   "audio_sound_length"}) {
            v.push_back(call(getter, {double(voice)}));
            v.push_back(call(getter, {double(Sine1k)}));
        }
        v.push_back(call("audio_get_master_gain", {0}));
        const AudioListener& l = *audioListener;
        for (float x : {l.positionX, l.positionY, l.positionZ, l.velocityX, l.velocityY, l.velocityZ, l.atX, l.atY,
                        l.atZ, l.upX, l.upY, l.upZ, l.gain})
            v.push_back(x);
        if (Voice* played = voiceWithId(voice)) {
            const uint32_t source = voiceSource(played);
            for (SourceFloat what : {SourceFloat::Gain, SourceFloat::Pitch, SourceFloat::SecondOffset,
                                     SourceFloat::ReferenceDistance, SourceFloat::MaxDistance,
                                     SourceFloat::RolloffFactor})
                v.push_back(platform::sourceFloat(source, what));
        }
        return v;
    }

    ErrorCapture errors{true};
    int32_t emitter = -1;
    int32_t voice = -1;
};

TEST_F(AudioFamilyHostile, EveryNumberArgumentTakesEveryHostileValueWithoutAnErrorAndReadsBackFinite) {
    int32_t rows = 0, calls = 0;
    for (int32_t index = 0;; ++index) {
        BuiltinEntry* entry = nullptr;
        BuiltinFunction function = nullptr;
        int32_t count = -100;
        uint8_t flag = 0;
        getBuiltinEntry(index, &entry, &function, &count, &flag);
        if (!entry) break;
        if (count <= 0) continue;
        // The argument names the row gives, else none.
        std::vector<std::string> names(static_cast<size_t>(count), std::string());
        if (entry->argumentNames) {
            std::string all = entry->argumentNames;
            size_t k = 0;
            for (size_t at = 0; k < names.size() && at <= all.size(); ++k) {
                const size_t end = std::min(all.find(", ", at), all.size());
                names[k] = all.substr(at, end - at);
                at = end + 2;
            }
        }
        ++rows;
        for (int32_t position = 0; position < count; ++position) {
            for (double bad : kHostile) {
                keepTargets();
                std::vector<double> args;
                for (const std::string& name : names) args.push_back(usual(name));
                args[size_t(position)] = bad;
                SCOPED_TRACE(std::string(entry->name) + " argument " + std::to_string(position) + " = " +
                             std::to_string(bad));
                callIndex(index, args);
                ++calls;
                frame();
                EXPECT_EQ(openAlErrorLines(), 0);
                for (double x : readBacks()) ASSERT_TRUE(std::isfinite(x));
                LogCapture::lines().clear();
            }
        }
    }
    EXPECT_GT(rows, 80);
    EXPECT_GT(calls, 1000);
}

}  // namespace
}  // namespace audio_test
