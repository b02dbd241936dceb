// The audio family called from game scripts: games in game text, built by the
// data-file builder and loaded in process as playform-vm loads them, playing on
// a loopback device. What they play is measured by numpy; what they print is
// read from the debug output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_engine_life.h"
#include "audio/audio_hooks.h"
#include "audio/audio_output.h"
#include "audio/legacy_sound_manager.h"
#include "audio/listener.h"
#include "audio/sound_asset.h"
#include "audio/stream_mix_group.h"
#include "audio/voice_playback.h"
#include "base/path_layer.h"
#include "base/worker_thread.h"
#include "platform/audio_device.h"
#include "tests/audio/audio_test_support.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/script_table.h"
#include "vm/variables.h"

namespace {

using namespace audio_test;

// Samples of one 60 fps game frame at the loopback rate.
constexpr int32_t kFrameSamples = 800;

// Assembler text of script calls: arguments pushed last first, answers kept in
// globals or printed on the debug output as "> value".
std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return "    push.d " + s.str() + "\n    conv.d.v\n";
}
std::string str(const std::string& t) { return "    push.s \"" + t + "\"\n    conv.s.v\n"; }
std::string glob(const std::string& name) { return "    push.v global." + name + "\n"; }
std::string call(const std::string& name, std::vector<std::string> args = {}) {
    std::string text;
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(args.size()) + ")\n";
}
std::string keep(const std::string& value, const std::string& name) { return value + "    pop.v.v global." + name + "\n"; }
std::string run(const std::string& value) { return value + "    popz.v\n"; }
std::string say(const std::string& value) {
    return run(call("game_control_write_debug_line", {str("> ") + value + "    call.i core_to_text(1)\n    add.v.v\n"}));
}
std::string script(const std::string& name, const std::string& body) {
    return "code " + name + "\n" + body + "    exit.i\nend\nscript " + name + " " + name + "\n";
}

class AudioScripts : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = scratchDirectory("scripts");
        std::string out;
        // Mono sines at half scale: 1 kHz and 441 Hz for a second each.
        ASSERT_EQ(reference("sine " + dir + "/tone1k.wav 1 48000 48000 1000 0.5", out), 0) << out;
        ASSERT_EQ(reference("sine " + dir + "/tone441.wav 1 48000 48000 441 0.5", out), 0) << out;
        // The same tones as Ogg Vorbis, for streams.
        for (const char* name : {"tone1k", "tone441"})
            ASSERT_EQ(runProcess("oggenc -Q -q 6 -o " + dir + "/" + name + ".ogg " + dir + "/" + name + ".wav 2>&1", out),
                      0)
                << out;
    }
    static void TearDownTestSuite() { removeDirectory(dir); }

    // Builds the game (the two tones as sounds 0 and 1, the engine selected)
    // and loads it as the runtime does, on a loopback device.
    void load(const std::string& scripts, const std::string& globals, const std::string& moreSounds = "") {
        const std::string text = "general\n    version 15\n    name \"sounds\"\nend\noptions\n    flags 4\nend\n"
                                 "globals " + globals + "\n"
                                 "sound tone1k\n    data tone1k.wav\n    file tone1k.wav\nend\n"
                                 "sound tone441\n    data tone441.wav\n    file tone441.wav\nend\n" + moreSounds + scripts;
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(text, game, error)) << error;
        game.baseDirectory = dir;
        game.writeDebugFile = false;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        // The listener outlives engine starts; each game begins with a fresh one.
        if (audioListener) *audioListener = AudioListener{};
        scope.begin(registerRunnerBuiltins);
        installAudioHooks();
        commandLineSwitches.noSound = false;
        useLoopbackAudioOutput();
        ASSERT_TRUE(scope.loadBytes(files.dataFile, "sounds.data")) << scope.loadError;
        ASSERT_TRUE(audioOutputOpen());
        // The scratch directory is the game's bundle.
        ASSERT_TRUE(setDataFileDirectory(dir + "/"));
        loaded = true;
    }
    void TearDown() override {
        if (loaded) {
            shutdownLegacyAudio();
            scope.endRunningGame();
        }
        useDefaultAudioOutput();
        setDataFileDirectory("");
        scope.end();
        commandLineSwitches = CommandLineSwitches{};
        gameOptions = GameOptions{};
    }

    // Runs the script; the lines it printed since.
    std::vector<std::string> runScript(const char* name) {
        const size_t first = LogCapture::lines().size();
        const int32_t index = findScriptByName(name);
        EXPECT_GE(index, 0) << name;
        Value result = Value::makeReal(0);
        ScriptArgumentRow row{0, nullptr};
        callScript(index, GlobalObject, GlobalObject, 0, &result, &row);
        result.release();
        std::vector<std::string> printed;
        for (size_t k = first; k < LogCapture::lines().size(); ++k) {
            const std::string& line = LogCapture::lines()[k];
            if (line.compare(0, 2, "> ") == 0) printed.push_back(line.substr(2, line.find_last_not_of('\n') - 1));
        }
        return printed;
    }
    // Game frames: one audio update and one frame of samples each.
    std::vector<float> frames(int32_t count) {
        std::vector<float> all;
        for (int32_t k = 0; k < count; ++k) {
            updateAudioEngine();
            std::vector<float> out(size_t(kFrameSamples) * 2);
            EXPECT_TRUE(renderAudioFrames(kFrameSamples, out.data()));
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
    static bool waitUntil(const std::function<bool()>& done) {
        for (int32_t waited = 0; waited < 300000 && !done(); ++waited) sleepMilliseconds(1);
        return done();
    }
    // Frames of a streamed source: each block is mixed once the decoder has
    // made its due refill, with two buffers left to play.
    std::vector<float> streamFrames(uint32_t source, int32_t count) {
        std::vector<float> all;
        for (int32_t k = 0; k < count; ++k) {
            EXPECT_TRUE(waitForStreamRefill(source));
            std::vector<float> out(size_t(kFrameSamples) * 2);
            EXPECT_TRUE(renderAudioFrames(kFrameSamples, out.data()));
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
    std::vector<double> numbers(const std::string& command) {
        std::string out;
        EXPECT_EQ(reference(command, out), 0) << out;
        std::istringstream in(out);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        return v;
    }
    double peak(const std::vector<float>& samples) {
        writeFloats(dir + "/peak.raw", samples);
        std::vector<double> v = numbers("peak " + dir + "/peak.raw " + std::to_string(kLoopbackAudioRate));
        return v.empty() ? -1 : v[0];
    }
    // RMS in dB of the left channel over the samples after the mixer settles.
    double level(const std::vector<float>& samples) {
        writeFloats(dir + "/level.raw", samples);
        std::vector<double> v = numbers("level " + dir + "/level.raw");
        return v.empty() ? -999 : v[0];
    }

    static std::string dir;
    BuiltGameScope scope;
    LogCapture log;
    bool loaded = false;
};
std::string AudioScripts::dir;

TEST_F(AudioScripts, PlaybackAndVoices) {
    load(script("first", keep(call("audio_play_sound", {num(0), num(10), num(0)}), "v") +
                             say(call("audio_is_playing", {glob("v")})) + say(call("audio_get_name", {glob("v")})) +
                             say(call("audio_sound_length", {num(0)})) + say(call("audio_exists", {num(5)}))) +
             script("stop", run(call("audio_stop_sound", {glob("v")}))) +
             script("second", keep(call("audio_play_sound", {num(1), num(10), num(0)}), "w")) +
             script("quieter", say(call("audio_is_playing", {glob("v")})) + say(call("audio_exists", {glob("v")})) +
                               run(call("audio_sound_gain", {glob("w"), num(0.5), num(0)}))) +
             script("paused", run(call("audio_pause_sound", {glob("w")})) +
                              say(call("audio_is_paused", {glob("w")})) + say(call("audio_is_playing", {num(1)}))) +
             script("stopped", run(call("audio_stop_all"))) +
             script("check", say(call("audio_is_playing", {num(1)})) + say(call("audio_exists", {glob("w")}))),
         "v w");
    EXPECT_EQ(runScript("first"), (std::vector<std::string>{"1", "tone1k", "1", "0"}));
    std::vector<float> first = frames(12);
    runScript("stop");
    frames(3);
    EXPECT_LT(level(frames(6)), -80);
    runScript("second");
    std::vector<float> second = frames(12);
    // The first tone's voice has ended by now.
    EXPECT_EQ(runScript("quieter"), (std::vector<std::string>{"0", "0"}));
    frames(2);
    std::vector<float> third = frames(12);
    // The tones in the order the script played them, the second halved.
    EXPECT_NEAR(peak(first), 1000, 5);
    EXPECT_NEAR(peak(second), 441, 5);
    EXPECT_NEAR(peak(third), 441, 5);
    EXPECT_NEAR(level(third) - level(second), -6.02, 0.3);
    EXPECT_EQ(runScript("paused"), (std::vector<std::string>{"1", "1"}));
    EXPECT_LT(level(frames(6)), -80);
    runScript("stopped");
    frames(3);
    EXPECT_EQ(runScript("check"), (std::vector<std::string>{"0", "0"}));
}

TEST_F(AudioScripts, EmittersAndFalloff) {
    load(script("near", keep(call("audio_emitter_create"), "e") + run(call("audio_falloff_model", {num(1)})) +
                            run(call("audio_emitter_falloff", {glob("e"), num(100), num(100000), num(1)})) +
                            run(call("audio_emitter_position", {glob("e"), num(0), num(0), num(100)})) +
                            keep(call("audio_play_sound_on", {glob("e"), num(0), num(1), num(10)}), "w") +
                            say(call("audio_emitter_exists", {glob("e")})) + say(call("audio_is_playing", {glob("w")}))) +
             script("far", run(call("audio_emitter_position", {glob("e"), num(0), num(0), num(400)})) +
                           say(call("audio_emitter_get_z", {glob("e")}))) +
             script("softer", run(call("audio_emitter_gain", {glob("e"), num(0.5)})) +
                              say(call("audio_emitter_get_gain", {glob("e")}))) +
             script("gone", run(call("audio_emitter_free", {glob("e")})) +
                            say(call("audio_emitter_exists", {glob("e")}))),
         "e w");
    EXPECT_EQ(runScript("near"), (std::vector<std::string>{"1", "1"}));
    frames(2);
    const double near = level(frames(12));
    EXPECT_EQ(runScript("far"), (std::vector<std::string>{"400"}));
    frames(2);
    const double far = level(frames(12));
    EXPECT_EQ(runScript("softer"), (std::vector<std::string>{"0.5"}));
    frames(2);
    const double softer = level(frames(12));
    const std::vector<double> expected = numbers("distance 1 100 100000 1 100 400");
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_NEAR(far - near, expected[1] - expected[0], 0.3);
    EXPECT_NEAR(softer - far, -6.02, 0.3);
    EXPECT_EQ(runScript("gone"), (std::vector<std::string>{"0"}));
}

TEST_F(AudioScripts, MasksAndListenerDataMaps) {
    const std::string find = "data_structure_map_find_value";
    load(script("listener",
                run(call("audio_listener_set_position", {num(0), num(1), num(2), num(3)})) +
                    keep(call("audio_listener_get_data", {num(0)}), "m") +
                    say(call(find, {glob("m"), str("position_z")})) + say(call(find, {glob("m"), str("at_z")})) +
                    say(call("audio_listener_get_data", {num(2)})) +
                    keep(call("audio_get_listener_info", {num(0)}), "i") + say(call(find, {glob("i"), str("name")})) +
                    say(call("audio_get_listener_info", {num(1)})) + say(call("audio_get_listener_count")) +
                    run(call("audio_listener_set_position", {num(0), num(0), num(0), num(0)}))) +
             script("masks", keep(call("audio_emitter_create"), "e") +
                                 run(call("audio_emitter_set_listener_mask", {glob("e"), num(4294967295.0)})) +
                                 say(call("audio_emitter_get_listener_mask", {glob("e")})) +
                                 keep(call("audio_play_sound", {num(0), num(10), num(1)}), "v") +
                                 run(call("audio_sound_set_listener_mask", {glob("v"), num(-2)})) +
                                 say(call("audio_sound_get_listener_mask", {glob("v")})) +
                                 say(call("audio_get_master_gain", {num(0)}))) +
             script("quiet", run(call("audio_set_master_gain", {num(0), num(0.25)})) +
                             say(call("audio_get_master_gain", {num(0)}))),
         "m i e v");
    EXPECT_EQ(runScript("listener"),
              (std::vector<std::string>{"3", "1", "-1", "default listener", "-1", "1"}));
    EXPECT_EQ(runScript("masks"), (std::vector<std::string>{"4294967295", "4294967294", "1"}));
    frames(2);
    const double full = level(frames(12));
    EXPECT_EQ(runScript("quiet"), (std::vector<std::string>{"0.25"}));
    frames(2);
    EXPECT_NEAR(level(frames(12)) - full, -12.04, 0.3);
    EXPECT_NEAR(peak(frames(6)), 1000, 5);
}

// Assembler text of a loop that fills buffer global.NAME with periods of a
// square wave of 16-bit samples at +-8000, each half HALF samples long.
std::string squareWave(const std::string& name, int periods, int half) {
    const std::string top = name + "_top", done = name + "_done";
    const std::string offset = "    push.v global.k\n    push.i " + std::to_string(4 * half) + "\n    mul.i.v\n";
    return keep(num(0), "k") + top + ":\n    push.v global.k\n    pushi.e " + std::to_string(periods) +
           "\n    cmp.i.v lt\n    bf " + done + "\n" +
           run(call("buffer_fill", {glob(name), offset, num(4), num(8000), num(2 * half)})) +
           run(call("buffer_fill", {glob(name), offset + "    push.i " + std::to_string(2 * half) + "\n    add.i.v\n",
                                    num(4), num(-8000), num(2 * half)})) +
           "    push.v global.k\n    push.i 1\n    add.i.v\n    pop.v.v global.k\n    b " + top + "\n" + done +
           ":\n";
}

TEST_F(AudioScripts, BufferSoundsAndAPlayQueue) {
    // Half a second of a 1 kHz and of a 500 Hz square wave, each in a buffer of its own.
    const std::string make = keep(call("buffer_create", {num(48000), num(0), num(1)}), "a") +
                             keep(call("buffer_create", {num(48000), num(0), num(1)}), "b") +
                             squareWave("a", 500, 24) + squareWave("b", 250, 48);
    load(script("sounds", make + keep(call("audio_create_buffer_sound", {glob("a"), num(4), num(48000), num(0),
                                                                        num(48000), num(0)}), "s") +
                              say(call("audio_sound_length", {glob("s")})) +
                              keep(call("audio_play_sound", {glob("s"), num(10), num(1)}), "v")) +
             script("queue", run(call("audio_stop_sound", {glob("v")})) +
                             keep(call("audio_create_play_queue", {num(4), num(48000), num(0)}), "q") +
                             say(glob("q")) + run(call("audio_queue_sound", {glob("q"), glob("a"), num(0), num(48000)})) +
                             run(call("audio_queue_sound", {glob("q"), glob("b"), num(0), num(48000)})) +
                             keep(call("audio_play_sound", {glob("q"), num(10), num(0)}), "w")) +
             script("free", say(call("audio_free_buffer_sound", {glob("s")})) +
                            say(call("audio_free_buffer_sound", {glob("s")})) +
                            say(call("audio_free_play_queue", {glob("q")}))),
         "a b k s v q w");
    EXPECT_EQ(runScript("sounds"), (std::vector<std::string>{"0.5"}));
    frames(2);
    EXPECT_NEAR(peak(frames(12)), 1000, 5);
    EXPECT_EQ(runScript("queue"), (std::vector<std::string>{"200000"}));
    // The queue plays its ranges back to back in the order queued.
    std::vector<float> played = frames(60);
    EXPECT_NEAR(peak({played.begin() + 2 * 4 * kFrameSamples, played.begin() + 2 * 24 * kFrameSamples}), 1000, 5);
    EXPECT_NEAR(peak({played.begin() + 2 * 36 * kFrameSamples, played.begin() + 2 * 56 * kFrameSamples}), 500, 5);
    EXPECT_EQ(runScript("free"), (std::vector<std::string>{"1", "0", "1"}));
}

// audio_is_paused and audio_is_playing of a streamed voice and a plain one
// through a pause and a resume, a step at a time.
TEST_F(AudioScripts, PauseStateOfAStreamedAndAPlainVoice) {
    const std::string state = say(call("audio_is_paused", {glob("v")})) + say(call("audio_is_playing", {glob("v")})) +
                              say(call("audio_is_paused", {glob("w")})) + say(call("audio_is_playing", {glob("w")}));
    load(script("start", keep(call("audio_play_sound", {num(2), num(10), num(1)}), "v") +
                             keep(call("audio_play_sound", {num(1), num(10), num(1)}), "w")) +
             script("state", state) +
             script("pause", run(call("audio_pause_sound", {glob("v")})) + run(call("audio_pause_sound", {glob("w")}))) +
             script("resume", run(call("audio_resume_sound", {glob("v")})) + run(call("audio_resume_sound", {glob("w")}))),
         "v w", "sound stream1k\n    kind 102\n    extension .ogg\n    data tone1k.ogg\nend\n");
    runScript("start");
    Voice* voice = voiceWithId(int32_t(kFirstVoiceId));
    ASSERT_NE(voice, nullptr);
    ASSERT_TRUE(voice->streamed);
    const uint32_t source = voiceSource(voice);
    ASSERT_TRUE(waitUntil([&] { return platform::sourceState(source) == platform::SourceState::Playing; }));
    const std::vector<std::string> playing = {"0", "1", "0", "1"}, paused = {"1", "1", "1", "1"};
    struct Step {
        const char* script;  // run before the step's state; null for none
        const std::vector<std::string>& expected;
    } const steps[] = {{nullptr, playing}, {"pause", paused}, {nullptr, paused}, {nullptr, paused},
                       {"resume", playing}, {nullptr, playing}, {"pause", paused}, {"resume", playing}};
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        if (step.script) runScript(step.script);
        frames(1);
        EXPECT_EQ(runScript("state"), step.expected);
    }
}

TEST_F(AudioScripts, AFileStreamAndAMixGroup) {
    load(script("stream", keep(call("audio_create_stream", {str("tone441.ogg")}), "s") +
                              say(call("audio_sound_is_stream", {glob("s")})) +
                              say(call("audio_create_stream", {str("../tone441.ogg")})) +
                              keep(call("audio_play_sound", {glob("s"), num(10), num(1)}), "v")) +
             script("mix", run(call("audio_stop_sound", {glob("v")})) +
                           say(call("audio_destroy_stream", {glob("s")})) + say(call("audio_destroy_stream", {glob("s")})) +
                           keep(call("audio_create_mix_group", {num(1)}), "g") + say(glob("g")) +
                           say(call("audio_play_in_mix_group", {glob("g"), num(2), num(0), num(0)})) +
                           say(call("audio_mix_group_is_playing", {glob("g")})) +
                           run(call("audio_start_mix_group", {glob("g")}))) +
             script("end", say(call("audio_mix_group_is_playing", {glob("g")})) +
                           run(call("audio_stop_mix_group", {glob("g")})) +
                           say(call("audio_mix_group_is_playing", {glob("g")})) +
                           run(call("audio_destroy_mix_group", {glob("g")}))),
         "s v g", "sound stream1k\n    kind 102\n    extension .ogg\n    data tone1k.ogg\nend\n");
    EXPECT_EQ(runScript("stream"), (std::vector<std::string>{"1", "-1"}));
    Voice* voice = voiceWithId(int32_t(kFirstVoiceId));
    ASSERT_NE(voice, nullptr);
    const uint32_t source = voiceSource(voice);
    ASSERT_TRUE(waitUntil([&] { return platform::sourceState(source) == platform::SourceState::Playing; }));
    EXPECT_NEAR(peak(streamFrames(source, 12)), 441, 5);

    EXPECT_EQ(runScript("mix"), (std::vector<std::string>{"1", "-1", "0", "0", "0"}));
    StreamMixGroup* group = mixGroupAt(0);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(waitUntil([&] { return platform::sourceState(group->source) == platform::SourceState::Playing; }));
    EXPECT_NEAR(peak(streamFrames(group->source, 12)), 1000, 5);
    EXPECT_EQ(runScript("end"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(mixGroupAt(0), nullptr);
}

}  // namespace

// Builds the game text (its sound data and group files from dir), writes it
// into dir and plays it there with playform for that many frames, OpenAL
// Soft's wave writer recording into dir/heard.wav; the exit status, with the
// output in out.
int playWithTheWaveWriter(const std::string& dir, const std::string& text, int frames, std::string& out) {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text, game, error)) << error;
    game.baseDirectory = dir;
    game.writeDebugFile = false;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    std::ofstream(dir + "/heard.form", std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    for (const AudioGroupFile& group : files.audioGroupFiles)
        std::ofstream(dir + "/" + group.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(group.bytes.data()), std::streamsize(group.bytes.size()));
    const std::string conf = dir + "/alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers=wave\nfrequency=48000\nchannels=stereo\nsample-type=int16\n"
                        << "[wave]\nfile=" << dir << "/heard.wav\n";
    return runProcess("mkdir -p '" + dir + "/tmp' && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen "
                      "ALSOFT_DRIVERS=wave ALSOFT_CONF='" + conf + "' TMPDIR='" + dir + "/tmp' XDG_DATA_HOME='" + dir +
                          "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -frames " + std::to_string(frames) +
                          " -datafile '" + dir + "/heard.form' 2>&1",
                      out);
}

namespace {

// A game of the two tones (sound 0 at 1 kHz, sound 1 at 441 Hz, half scale,
// a second each, made by numpy into dir) whose one object runs the tick body
// every step, with global t counting the steps from 0.
std::string toneGame(const std::string& dir, const std::string& name, const std::string& globals,
                     const std::string& tick) {
    std::string out;
    EXPECT_EQ(reference("sine " + dir + "/tone1k.wav 1 48000 48000 1000 0.5", out), 0) << out;
    EXPECT_EQ(reference("sine " + dir + "/tone441.wav 1 48000 48000 441 0.5", out), 0) << out;
    return "general\n    version 15\n    name \"" + name + "\"\n    mode 2\n    window 64 64\n    game_speed 60\n"
           "    room_order 0\n    first_instance_id 100001\nend\noptions\n    flags 4\nend\nglobals t " + globals + "\n"
           "sound tone1k\n    data tone1k.wav\nend\nsound tone441\n    data tone441.wav\nend\n"
           "code start\n" + keep(num(0), "t") + "    exit.i\nend\nglobalinit start\n"
           "code tick\n    push.v global.t\n    push.i 1\n    add.i.v\n    pop.v.v global.t\n" + tick +
           "    exit.i\nend\n"
           "object player\n    event 3 0 tick\nend\n"
           "room main\n    size 64 64\n    speed 60\n    format 2\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
           "    layer \"Instances\" 1 2 0\n        instances 100001\n    end\nend\n";
}

// The lines a run printed as "> value", without the mark.
std::vector<std::string> printedValues(const std::string& out) {
    std::vector<std::string> printed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 2, "> ") == 0) printed.push_back(line.substr(2));
    return printed;
}

// Reals no device takes: infinite, past a single's range, NaN, -inf.
const double kHostileReals[] = {std::numeric_limits<double>::infinity(), 1e40,
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()};

// The frequencies of the tones heard_reference.py finds in what the wave
// writer recorded, in order.
std::vector<int> heardFrequencies(const std::string& dir) {
    std::string out;
    EXPECT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/audio/heard_reference.py '" + dir +
                             "/heard.wav' 2>&1",
                         out),
              0)
        << out;
    std::vector<int> frequencies;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "peak") != 0) frequencies.push_back(std::stoi(line));
    return frequencies;
}

// Game text that runs a body at one step of the game, counted in global t;
// each body gets a jump label of its own.
struct StepSwitch {
    int label = 0;
    std::string operator()(int step, const std::string& body) {
        const std::string name = "after" + std::to_string(++label);
        return "    push.v global.t\n    pushi.e " + std::to_string(step) + "\n    cmp.i.v eq\n    bf " + name + "\n" +
               body + name + ":\n";
    }
};

}  // namespace

// As a new user hears it: playform plays a built game for a number of frames
// with OpenAL Soft's wave writer as its device. The object's step plays a tone,
// then a looping tone on an emitter 100 and then 400 units away, then a tone
// fading out; the recording holds them in that order. The device keeps real
// time while the first frames may be slow, so the game waits half a second and
// nothing is measured across the steps' timing.
TEST(AudioHeard, PlayformsRecordingHoldsTheTonesTheFalloffAndTheFade) {
    const std::string dir = scratchDirectory("heard");
    std::string out;
    StepSwitch at;
    const std::string tick =
        at(30, keep(call("audio_play_sound", {num(0), num(10), num(0)}), "v")) +
        at(54, run(call("audio_stop_sound", {glob("v")}))) +
        at(64, keep(call("audio_emitter_create"), "e") + run(call("audio_falloff_model", {num(1)})) +
                   run(call("audio_emitter_falloff", {glob("e"), num(100), num(100000), num(1)})) +
                   run(call("audio_emitter_position", {glob("e"), num(0), num(0), num(100)})) +
                   keep(call("audio_play_sound_on", {glob("e"), num(1), num(1), num(10)}), "w")) +
        at(94, run(call("audio_emitter_position", {glob("e"), num(0), num(0), num(400)}))) +
        at(124, run(call("audio_stop_sound", {glob("w")}))) +
        at(134, keep(call("audio_play_sound", {num(0), num(10), num(1)}), "f") +
                    run(call("audio_sound_gain", {glob("f"), num(0), num(800)})));
    ASSERT_EQ(playWithTheWaveWriter(dir, toneGame(dir, "heard", "v e w f", tick), 200, out), 0) << out;
    const std::string wav = dir + "/heard.wav";

    ASSERT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/audio/heard_reference.py '" + wav + "' 2>&1",
                         out),
              0)
        << out;
    std::istringstream in(out);
    std::vector<std::pair<int, std::vector<double>>> segments;
    double peak = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "peak") {
            words >> peak;
            continue;
        }
        int count = 0;
        words >> count;
        std::vector<double> levels(static_cast<size_t>(count));
        for (double& l : levels) words >> l;
        segments.push_back({std::stoi(first), levels});
    }
    ASSERT_EQ(segments.size(), 3u) << out;
    EXPECT_NEAR(segments[0].first, 1000, 20);
    EXPECT_NEAR(segments[1].first, 441, 20);
    EXPECT_NEAR(segments[2].first, 1000, 20);

    // The emitter's two distances: the inverse distance model's ratio.
    const std::vector<double>& emitter = segments[1].second;
    ASSERT_GE(emitter.size(), 40u) << out;
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double near = median({emitter.begin() + 3, emitter.begin() + 20});
    const double far = median({emitter.end() - 20, emitter.end() - 3});
    std::string expected;
    ASSERT_EQ(reference("distance 1 100 100000 1 100 400", expected), 0) << expected;
    std::istringstream ratio(expected);
    double at100 = 0, at400 = 0;
    ratio >> at100 >> at400;
    EXPECT_NEAR(far - near, at400 - at100, 0.5) << out;

    // The fade falls: no quarter of the last tone is louder than the one before,
    // and the last is far below the first.
    const std::vector<double>& fade = segments[2].second;
    ASSERT_GE(fade.size(), 8u) << out;
    const size_t q = fade.size() / 4;
    std::vector<double> quarters;
    for (size_t k = 0; k < 4; ++k)
        quarters.push_back(median({fade.begin() + long(k * q), fade.begin() + long((k + 1) * q)}));
    for (size_t k = 1; k < 4; ++k) EXPECT_LT(quarters[k], quarters[k - 1] + 0.5) << out;
    EXPECT_LT(quarters[3], quarters[0] - 6) << out;

    // sox reads the same peak from the file.
    ASSERT_EQ(runProcess("sox '" + wav + "' -n stat 2>&1", out), 0) << out;
    const size_t top = out.find("Maximum amplitude:"), bottom = out.find("Minimum amplitude:");
    ASSERT_NE(top, std::string::npos) << out;
    ASSERT_NE(bottom, std::string::npos) << out;
    const double soxPeak = std::max(std::stod(out.substr(top + 18)), -std::stod(out.substr(bottom + 18)));
    EXPECT_NEAR(soxPeak, peak, 1e-4) << out;
    EXPECT_GT(peak, 0.1);
    removeDirectory(dir);
}

// A master gain no device takes (infinite, past a single's range, NaN, -inf)
// counts as 0, as the other gains do: read back as 0, and a tone played under
// it is not heard. Each value follows a gain of 1; a last tone at gain 1 is.
TEST(AudioHeard, AMasterGainOfInfinityOrNaNReadsAndSoundsAsSilence) {
    const std::string dir = scratchDirectory("master");
    std::string out;
    StepSwitch at;
    std::string tick;
    int step = 30;
    for (double gain : kHostileReals) {
        tick += at(step, run(call("audio_master_gain", {num(1)})) + run(call("audio_master_gain", {num(gain)})) +
                             say(call("audio_get_master_gain", {num(0)})) +
                             keep(call("audio_play_sound", {num(1), num(10), num(0)}), "v")) +
                at(step + 20, run(call("audio_stop_sound", {glob("v")})));
        step += 30;
    }
    tick += at(step, run(call("audio_master_gain", {num(1)})) + say(call("audio_get_master_gain", {num(0)})) +
                         keep(call("audio_play_sound", {num(0), num(10), num(0)}), "v")) +
            at(step + 30, run(call("audio_stop_sound", {glob("v")})));
    ASSERT_EQ(playWithTheWaveWriter(dir, toneGame(dir, "master", "v", tick), step + 50, out), 0) << out;
    EXPECT_EQ(printedValues(out), (std::vector<std::string>{"0", "0", "0", "0", "1"})) << out;

    // Only the last tone is heard.
    const std::vector<int> frequencies = heardFrequencies(dir);
    ASSERT_EQ(frequencies.size(), 1u);
    EXPECT_NEAR(frequencies[0], 1000, 20);
    removeDirectory(dir);
}

// An emitter given a value no device takes (infinite, past a single's range,
// NaN, -inf) as its gain, pitch, position or velocity: the gain counts as 0,
// the pitch is clamped to the top of the range or (NaN, -inf) ignored, and the
// position and velocity keep their last finite values. Each value follows a
// finite one, is read back and a tone is played on the emitter: silence for
// every gain; for a pitch clamped to the top, a sound pitched down to the
// bottom of the range gives the tone's own frequency back. OpenAL never
// reports an error.
TEST(AudioHeard, AnEmittersInfiniteOrNaNValuesReadBackSoundRightAndNeverReachOpenAl) {
    const std::string dir = scratchDirectory("emitter");
    std::string out;
    StepSwitch at;
    const std::string e = glob("e");
    auto setValue = [&](const char* name, double v) { return run(call(name, {e, num(v)})); };
    auto setVector = [&](const char* name, double x, double y, double z) {
        return run(call(name, {e, num(x), num(y), num(z)}));
    };
    struct Property {
        const char* what;
        std::function<std::string(double)> set;  // the finite value first, then the one given
        const char* getter;
        int sound;
    } properties[] = {
        {"pitch",
         [&](double v) {
             // A pitch clamped to the top meets a sound pitched to the bottom.
             return run(call("audio_sound_pitch", {num(1), num(v > 0 ? 0.01 : 1)})) +
                    setValue("audio_emitter_pitch", 1) + setValue("audio_emitter_pitch", v);
         },
         "audio_emitter_get_pitch", 1},
        {"position",
         [&](double v) {
             return setVector("audio_emitter_position", 0, 0, 100) + setVector("audio_emitter_position", 0, 0, v);
         },
         "audio_emitter_get_z", 0},
        {"velocity",
         [&](double v) {
             return setVector("audio_emitter_velocity", 1, 2, 3) + setVector("audio_emitter_velocity", v, 2, 3);
         },
         "audio_emitter_get_vx", 0},
        // Distances OpenAL would refuse leave the last ones: the tone still plays, the position is kept.
        {"falloff",
         [&](double v) {
             return run(call("audio_emitter_falloff", {e, num(100), num(100000), num(1)})) +
                    run(call("audio_emitter_falloff", {e, num(v), num(v), num(v)}));
         },
         "audio_emitter_get_z", 0},
        // Last, as it leaves the emitter silent.
        {"gain", [&](double v) { return setValue("audio_emitter_gain", 1) + setValue("audio_emitter_gain", v); },
         "audio_emitter_get_gain", 0},
    };
    std::string tick = at(20, keep(call("audio_emitter_create"), "e") +
                                  run(call("audio_emitter_position", {e, num(0), num(0), num(100)})));
    std::vector<std::string> expected;
    std::vector<int> heard;
    int step = 30;
    for (const Property& p : properties) {
        for (double v : kHostileReals) {
            tick += at(step, p.set(v) + say(call(p.getter, {e})) +
                                 keep(call("audio_play_sound_on", {e, num(p.sound), num(1), num(10)}), "v")) +
                    at(step + 12, run(call("audio_stop_sound", {glob("v")})));
            step += 20;
            const std::string what = p.what;
            if (what == "gain") expected.push_back("0");
            else if (what == "pitch") expected.push_back(v > 0 ? "100" : "1");
            else expected.push_back(what == "position" || what == "falloff" ? "100" : "1");
            if (what != "gain") heard.push_back(p.sound == 1 ? 441 : 1000);
        }
    }
    ASSERT_EQ(playWithTheWaveWriter(dir, toneGame(dir, "emitter", "v e", tick), step + 20, out), 0) << out;
    EXPECT_EQ(printedValues(out), expected) << out;
    EXPECT_EQ(out.find("OpenAL error"), std::string::npos) << out;

    const std::vector<int> frequencies = heardFrequencies(dir);
    ASSERT_EQ(frequencies.size(), heard.size());
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_NEAR(frequencies[i], heard[i], 20) << i;
    removeDirectory(dir);
}

// An audio group loaded by a game's step: its end reaches the game as
// asynchronous event 72, whose handler reads the event's map and plays the
// group's sound, which the wave writer records.
TEST(AudioHeard, AGroupLoadedByAScriptIsAnnouncedByEvent72AndThenPlays) {
    const std::string dir = scratchDirectory("group");
    std::string out;
    ASSERT_EQ(reference("sine " + dir + "/tone441.wav 1 48000 24000 441 0.5", out), 0) << out;
    const std::string step = "    push.v global.t\n    push.i 1\n    add.i.v\n    pop.v.v global.t\n"
                             "    push.v global.t\n    pushi.e 30\n    cmp.i.v eq\n    bf later\n" +
                             say(call("audio_group_is_loaded", {num(1)})) +
                             say(call("audio_play_sound", {num(1), num(10), num(0)})) +
                             say(call("audio_group_load", {num(1)})) + "later:\n";
    const std::string loaded =
        say(call("data_structure_map_find_value", {"    pushbltn.v builtin.async_map\n", str("group_id")})) +
        say(call("audio_group_is_loaded", {num(1)})) + say(call("audio_group_name", {num(1)})) +
        say(call("audio_group_load_progress", {num(1)})) + run(call("audio_play_sound", {num(1), num(10), num(0)}));
    const std::string text =
        "general\n    version 15\n    name \"group\"\n    mode 2\n    window 64 64\n    game_speed 60\n"
        "    room_order 0\n    first_instance_id 100001\nend\noptions\n    flags 4\nend\nglobals t\n"
        "builtin async_map\n"
        "audio_group \"default\"\naudio_group \"level\"\n"
        "sound menu\n    data tone441.wav\nend\nsound level\n    data tone441.wav\n    group 1\nend\n"
        "code start\n" + keep(num(0), "t") + "    exit.i\nend\nglobalinit start\n"
        "code tick\n" + step + "    exit.i\nend\ncode loaded\n" + loaded + "    exit.i\nend\n"
        "object player\n    event 3 0 tick\n    event 7 72 loaded\nend\n"
        "room main\n    size 64 64\n    speed 60\n    format 2\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
        "    layer \"Instances\" 1 2 0\n        instances 100001\n    end\nend\n";
    ASSERT_EQ(playWithTheWaveWriter(dir, text, 240, out), 0) << out;
    const std::vector<std::string> printed = printedValues(out);
    // Before the load the group's sound cannot play; the event names the group.
    EXPECT_EQ(printed, (std::vector<std::string>{"0", "-1", "1", "1", "1", "level", "100"})) << out;

    const std::vector<int> frequencies = heardFrequencies(dir);
    ASSERT_EQ(frequencies.size(), 1u);
    EXPECT_NEAR(frequencies[0], 441, 20);
    removeDirectory(dir);
}

// The sound actions as a game's drag-and-drop actions call them: a long tone
// played at step 30 and stopped at step 54, through the engine (options flag 4)
// and through the older layer (no flag). The game prints whether it plays
// after the start and ten steps after the stop (the engine's stop lets the voice
// end first); the recording holds the tone once.
TEST(AudioHeard, TheSoundActionsPlayAndStopAToneThroughEitherLayer) {
    for (const std::string flags : {"4", "0"}) {
        SCOPED_TRACE("options flags " + flags);
        const std::string dir = scratchDirectory(("actions" + flags).c_str());
        std::string out;
        ASSERT_EQ(reference("sine " + dir + "/tone1k.wav 1 48000 192000 1000 0.5", out), 0) << out;
        const std::string step =
            "    push.v global.t\n    push.i 1\n    add.i.v\n    pop.v.v global.t\n"
            "    push.v global.t\n    pushi.e 30\n    cmp.i.v eq\n    bf later\n" +
            run(call("action_play_sound", {num(0), num(0)})) + say(call("action_sound_playing", {num(0)})) +
            "later:\n    push.v global.t\n    pushi.e 54\n    cmp.i.v eq\n    bf done\n" +
            run(call("action_stop_sound", {num(0)})) +
            "done:\n    push.v global.t\n    pushi.e 64\n    cmp.i.v eq\n    bf quiet\n" +
            say(call("action_sound_playing", {num(0)})) + "quiet:\n";
        const std::string text =
            "general\n    version 15\n    name \"actions\"\n    mode 2\n    window 64 64\n    game_speed 60\n"
            "    room_order 0\n    first_instance_id 100001\nend\noptions\n    flags " + flags + "\nend\nglobals t\n"
            "sound tone1k\n    data tone1k.wav\n    file tone1k.wav\nend\n"
            "code start\n" + keep(num(0), "t") + "    exit.i\nend\nglobalinit start\n"
            "code tick\n" + step + "    exit.i\nend\n"
            "object player\n    event 3 0 tick\nend\n"
            "room main\n    size 64 64\n    speed 60\n    format 2\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\n"
            "    layer \"Instances\" 1 2 0\n        instances 100001\n    end\nend\n";
        ASSERT_EQ(playWithTheWaveWriter(dir, text, 120, out), 0) << out;
        EXPECT_EQ(printedValues(out), (std::vector<std::string>{"1", "0"})) << out;

        ASSERT_EQ(runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/audio/heard_reference.py '" + dir +
                                 "/heard.wav' 2>&1",
                             out),
                  0)
            << out;
        std::istringstream in(out);
        int segments = 0, frequency = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.compare(0, 4, "peak") == 0) continue;
            ++segments;
            frequency = std::stoi(line);
        }
        EXPECT_EQ(segments, 1) << out;
        EXPECT_NEAR(frequency, 1000, 20) << out;
        removeDirectory(dir);
    }
}
