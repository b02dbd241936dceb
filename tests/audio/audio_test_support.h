#pragma once
// Shared by the audio tests: a loopback device that mixes on demand (start,
// render, stop), the log lines the audio code wrote, a scratch directory, the
// numpy reference script, and data files of sound chunks loaded as the runtime
// loads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/audio_hooks.h"
#include "audio/audio_output.h"
#include "audio/legacy_sound_manager.h"
#include "audio/sound_asset.h"
#include "audio/stream_decoder_group.h"
#include "audio/stream_set.h"
#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/worker_thread.h"
#include "data/game_data.h"
#include "data/game_options.h"
#include "data/sound_hooks.h"
#include "platform/audio_device.h"
#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/form_builder.h"

namespace audio_test {

// Every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { lines().push_back(text); };
    }
    ~LogCapture() {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> all;
        return all;
    }
    // The lines that hold every one of the words.
    static int count(std::initializer_list<const char*> words) {
        int n = 0;
        for (const std::string& line : lines()) {
            bool all = true;
            for (const char* w : words) all = all && line.find(w) != std::string::npos;
            n += all;
        }
        return n;
    }
};

// A loopback device with the engine selected; frames are mixed when asked.
struct LoopbackAudio {
    bool start(int32_t rate = kLoopbackAudioRate) {
        commandLineSwitches.noSound = false;
        gameOptions.flags |= kOptionNewAudioEngine;
        useLoopbackAudioOutput(rate);
        initAudio();
        return audioOutputOpen();
    }
    std::vector<float> render(int32_t frames) {
        std::vector<float> out(size_t(frames) * 2);
        EXPECT_TRUE(renderAudioFrames(frames, out.data()));
        return out;
    }
    void stop() {
        shutdownLegacyAudio();
        useDefaultAudioOutput();
    }
};

// Waits until a streamed source may be rendered a game frame further: any
// refill that was due is done and `depth` buffers are still to play. The
// workers keep the clock while tests render ahead of it, so the wait posts to
// them as the game's update does. False only when it never comes (a hang).
inline bool waitForStreamRefill(uint32_t source, int32_t depth = 2) {
    for (int32_t waited = 0; waited < 300000; ++waited) {
        const int32_t played = platform::sourceBuffersProcessed(source);
        if (played < kStreamRefillBuffers && platform::sourceBuffersQueued(source) - played >= depth) return true;
        streamSet.wakeAll();
        sleepMilliseconds(1);
    }
    return false;
}

inline std::string scratchDirectory(const char* name) {
    std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/playform-audio-" + name +
                      "-" + std::to_string(getpid());
    std::string out;
    runProcess("mkdir -p '" + dir + "'", out);
    return dir;
}

inline void removeDirectory(const std::string& dir) {
    std::string out;
    runProcess("rm -rf '" + dir + "'", out);
}

inline int reference(const std::string& arguments, std::string& output) {
    return runProcess("/usr/bin/python3 " PLAYFORM_SOURCE_DIR "/tests/audio/audio_reference.py " + arguments + " 2>&1",
                      output);
}

inline void writeFloats(const std::string& path, const std::vector<float>& samples) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                                std::streamsize(samples.size() * sizeof(float)));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::string text = readAll(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A general chunk and the options chunk that selects the engine (or not).
inline std::vector<FormChunk> soundFileHead(bool engine = true) {
    GeneralSettings g;
    g.version = 14;
    g.roomOrder = {0};
    OptionsSettings o;
    o.flags = engine ? uint64_t(kOptionNewAudioEngine) : 0;
    return {{"GEN8", generalChunkPayload(g)}, {"OPTN", optionsChunkPayload(o)}};
}

// Runs the loader's walks over the bytes with the audio hooks in place; the
// error is the loader's message.
inline bool loadSoundFile(const std::vector<uint8_t>& bytes, std::string& error) {
    consoleEchoOff = true;
    installAudioHooks();
    freeGameData();
    gameOptions = GameOptions{};
    bool ok = adoptGameDataBytes(bytes.data(), bytes.size(), "sounds.data") &&
              prescanGameData(gameData.bytes, gameData.size) && loadGameDataChunks(gameData.bytes, gameData.size);
    error = gameData.error.message;
    return ok;
}

// A data file of the sounds, their data files found in directory.
inline std::vector<uint8_t> buildSoundGame(const std::vector<SoundDeclaration>& sounds, const std::string& directory,
                                           std::vector<AudioEntry> entries = {}, bool engine = true) {
    GameDescription game;
    game.general.version = 14;
    game.general.roomOrder = {0};
    game.options.emplace();
    game.options->flags = engine ? uint64_t(kOptionNewAudioEngine) : 0;
    game.sounds = sounds;
    game.audioEntries = std::move(entries);
    game.baseDirectory = directory;
    game.writeDebugFile = false;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files.dataFile;
}

inline SoundDeclaration soundWithData(const std::string& name, const std::string& file, int32_t kind = 0) {
    SoundDeclaration s;
    s.name = name;
    s.kind = kind;
    s.file = file;
    s.dataFile = file;
    return s;
}

}  // namespace audio_test
