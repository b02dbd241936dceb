/*
 * Tone files are written once per suite, and each test then loads a small game that names them and
 * starts audio on them. Sound moves on only when a test asks: frame() updates the layer and
 * appends what it renders to recording, and level() hands that recording to an outside command and
 * reads back the numbers it prints. handleOf() leads from a sound id to the layer's own playing
 * state, while mode() asks the multimedia interface about music. Much of the state is global, so
 * TearDown puts it back before the next test loads its game.
 */
#pragma once
// The older sound layer's fixture: a game with the engine option off whose
// sounds are numpy sines (and a lame MP3 of one), loaded as the runtime loads
// them and started on a loopback device; frames are an audio update and 800
// rendered samples.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "audio/legacy_sound_manager.h"
#include "audio/legacy_sounds.h"
#include "audio/music_player.h"
#include "base/path_layer.h"
#include "data/sound_hooks.h"
#include "platform/multimedia_commands.h"
#include "tests/audio/audio_test_support.h"

namespace audio_test {

// Sound ids of the fixture's game.
enum LegacyFixtureSound : int32_t { Beep, Quiet, Music, BeepAgain, UpperMp3, Blip };

class LegacyAudioTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = scratchDirectory("legacy");
        std::string out;
        ASSERT_EQ(reference("sine " + path("sine1k.wav") + " 1 48000 48000 1000 0.5", out), 0) << out;
        ASSERT_EQ(reference("sine " + path("sine441.wav") + " 1 48000 48000 441 0.5", out), 0) << out;
        ASSERT_EQ(reference("sine " + path("short.wav") + " 1 48000 2400 1000 0.5", out), 0) << out;
        // Stereo music tones: a second of 440 Hz and a quarter second of 660 Hz.
        ASSERT_EQ(reference("sine " + path("tone.wav") + " 2 48000 48000 440 0.5", out), 0) << out;
        ASSERT_EQ(reference("mp3 " + path("tone.wav") + " " + path("tone.mp3"), out), 0) << out;
        // short.wav already holds the mono tone of 2400 samples, so the stereo source of short.mp3
        // needs a name of its own.
        ASSERT_EQ(reference("sine " + path("short.wav.src") + " 2 48000 12000 660 0.5", out), 0) << out;
        ASSERT_EQ(reference("mp3 " + path("short.wav.src") + " " + path("short.mp3"), out), 0) << out;
    }
    static void TearDownTestSuite() { removeDirectory(dir); }

    static SoundDeclaration sound(const std::string& name, int32_t kind, const std::string& extension,
                                  const std::string& file, const std::string& data, bool preload) {
        SoundDeclaration s;
        s.name = name;
        s.kind = kind;
        s.extension = extension;
        s.file = file;
        s.dataFile = data;
        s.group = preload ? 1 : 0;
        return s;
    }

    // The order has to match LegacyFixtureSound, whose values serve as indexes into this list. Two
    // entries share the name "beep" but not the file, and "upper" gives wave data an .MP3 file
    // name, so the name and the content point to different kinds of sound.
    static std::vector<SoundDeclaration> fixtureSounds() {
        return {sound("beep", 0, ".wav", "sine1k.wav", "sine1k.wav", true),
                sound("quiet", 0, ".wav", "sine441.wav", "sine441.wav", false),
                sound("music", 1, ".mp3", "tone.mp3", "", true),
                sound("beep", 0, ".wav", "short.wav", "short.wav", true),
                sound("upper", 0, ".MP3", "X.MP3", "sine1k.wav", true),
                sound("blip", 0, ".wav", "short.wav", "short.wav", false)};
    }

    void SetUp() override {
        commandLineSwitches = CommandLineSwitches{};
        std::string error;
        ASSERT_TRUE(loadSoundFile(buildSoundGame(fixtureSounds(), dir, {}, false), error)) << error;
        ASSERT_FALSE(audioEngineEnabled);
        // No room and no layers: fades count 30 frames a second.
        gameData.layerMode = false;
        setDataFileDirectory(dir);
        start();
    }

    // Apart from SetUp so that a test can shut audio down, change a switch and start again. The
    // loopback output is chosen before initAudio, which opens the output.
    void start() {
        useLoopbackAudioOutput(kLoopbackAudioRate);
        initAudio();
        ASSERT_TRUE(preloadSoundsStep());
    }

    void TearDown() override {
        // Tests hand the recorder the address of a local vector, which is gone by now, so it is
        // detached before the shutdown.
        platform::recordMultimediaCommands(nullptr);
        shutdownLegacyAudio();
        useDefaultAudioOutput();
        clearLegacySounds();
        freeGameData();
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
        musicVolume = 1.0f;
        musicFadeFrames = 0;
    }

    static std::string path(const std::string& name) { return dir + "/" + name; }

    // Frame n of a recording starts at sample n * 800, and each sample is a left and right pair,
    // so one call adds 1600 floats.
    void frame(int32_t count = 1) {
        for (int32_t i = 0; i < count; ++i) {
            updateAudio();
            std::vector<float> out(size_t(kFrameSamples) * 2);
            ASSERT_TRUE(renderAudioFrames(kFrameSamples, out.data()));
            recording.insert(recording.end(), out.begin(), out.end());
        }
    }

    // ASSERT macros need a void function, so a failing command is noted with EXPECT and its output
    // is still parsed, up to the first word that is not a number.
    std::vector<double> numbers(const std::string& command) {
        std::string out;
        EXPECT_EQ(reference(command, out), 0) << out;
        std::istringstream in(out);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        return v;
    }
    // numpy's RMS (dB) of left and right of the recording from sample from on.
    std::vector<double> level(int32_t from, int32_t count) {
        writeFloats(path("level.raw"), recording);
        return numbers("level " + path("level.raw") + " " + std::to_string(from) + " " + std::to_string(count));
    }

    // Null for an unknown sound and for a voice number outside the table; the table's own entry
    // can be null too, as when audio is off.
    static LegacySoundHandle* handleOf(int32_t id) {
        LegacySound* s = getLegacySound(id);
        if (!s || s->voice < 0 || size_t(s->voice) >= legacyVoices.size()) return nullptr;
        return legacyVoices[size_t(s->voice)].handle;
    }
    static std::string mode(int32_t alias) {
        std::string reply;
        platform::sendMultimediaCommand("status " + musicAliasName(alias) + " mode", reply);
        return reply;
    }

    static constexpr int32_t kFrameSamples = 800;
    static std::string dir;
    LogCapture log;
    std::vector<float> recording;
};
// Inline, because several test files may include this header and would otherwise each define the
// member.
inline std::string LegacyAudioTest::dir;

// The floor keeps a gain of zero finite: it gives -180 dB instead of minus infinity. A gain of
// 0.25 gives about -12.04 dB.
inline double gainDb(double gain) { return 20 * std::log10(gain > 1e-9 ? gain : 1e-9); }

}  // namespace audio_test
