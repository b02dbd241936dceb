// Damaged sound files played in every way a game can play them: an Ogg file
// with a page cut in half, lying page and chunk lengths and cut headers, as an
// in-memory stream, a sound decoded on load, a file stream and (WAV) a plain
// sound; each sought, paused and resumed over several frames. Nothing
// crashes, OpenAL reports no error and every position reads back finite.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio_engine_life.h"
#include "audio/file_streams.h"
#include "audio/voice_gain.h"
#include "audio/voice_playback.h"
#include "base/path_layer.h"
#include "tests/audio/audio_test_support.h"

namespace audio_test {
namespace {

// The pages of an Ogg file as [start, length) pairs, from their headers.
std::vector<std::pair<size_t, size_t>> oggPages(const std::vector<uint8_t>& file) {
    std::vector<std::pair<size_t, size_t>> pages;
    for (size_t at = 0; at + 27 <= file.size();) {
        size_t length = 27 + file[at + 26];
        for (size_t k = 0; k < file[at + 26] && at + 27 + k < file.size(); ++k) length += file[at + 27 + k];
        length = std::min(length, file.size() - at);
        pages.push_back({at, length});
        at += length;
    }
    return pages;
}

struct Damaged {
    std::string name;
    std::vector<uint8_t> bytes;
};

class DamagedPlayback : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = scratchDirectory("damaged");
        std::string out;
        ASSERT_EQ(reference("wav " + dir + "/tone.wav 1 16 48000 288000", out), 0) << out;
        ASSERT_EQ(runProcess("oggenc -Q -q 6 -o " + dir + "/tone.ogg " + dir + "/tone.wav 2>&1", out), 0) << out;
        const std::vector<uint8_t> ogg = readBytes(dir + "/tone.ogg");
        const std::vector<uint8_t> wav = readBytes(dir + "/tone.wav");
        const auto pages = oggPages(ogg);
        ASSERT_GE(pages.size(), 6u);
        auto without = [&](size_t from, size_t count) {
            std::vector<uint8_t> b = ogg;
            b.erase(b.begin() + long(from), b.begin() + long(from + count));
            return b;
        };
        auto patched = [](std::vector<uint8_t> b, size_t at, uint32_t value, int n) {
            for (int k = 0; k < n && at + size_t(k) < b.size(); ++k) b[at + size_t(k)] = uint8_t(value >> (8 * k));
            return b;
        };
        // The fifth page's second half gone, the pages after it kept.
        const auto [fifth, fifthLength] = pages[4];
        cases = {
            {"fifth-page-halved", without(fifth + fifthLength / 2, fifthLength - fifthLength / 2)},
            {"third-page-halved", without(pages[2].first + pages[2].second / 2, pages[2].second / 2)},
            {"page-lying-segments", patched(ogg, pages[3].first + 26, 255, 1)},
            {"page-lying-lacing", patched(ogg, pages[4].first + 27, 255, 1)},
            {"cut-in-headers", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 120)},
            {"cut-in-half", std::vector<uint8_t>(ogg.begin(), ogg.begin() + long(ogg.size() / 2) + 3)},
            {"wav-lying-data", patched(wav, 40, uint32_t(wav.size() * 4), 4)},
            {"wav-cut-header", std::vector<uint8_t>(wav.begin(), wav.begin() + 30)},
            {"wav-short-data", patched(wav, 40, 3, 4)},
        };
        for (const Damaged& c : cases)
            std::ofstream(dir + "/" + c.name + ".bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    }
    static void TearDownTestSuite() { removeDirectory(dir); }

    void SetUp() override {
        // Each damaged file as an uncompressed sound, an in-memory stream and
        // a sound decoded on load.
        std::vector<SoundDeclaration> sounds;
        for (const Damaged& c : cases)
            for (int32_t kind : {0, 102, 103})
                sounds.push_back(soundWithData(c.name + "-" + std::to_string(kind), c.name + ".bin", kind));
        std::string error;
        ASSERT_TRUE(loadSoundFile(buildSoundGame(sounds, dir), error)) << error;
        ASSERT_TRUE(audio.start());
        ASSERT_TRUE(loadAudioAssetsStep());
        ASSERT_TRUE(setDataFileDirectory(dir + "/"));
    }
    void TearDown() override {
        audio.stop();
        freeGameData();
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    void frames(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            updateAudioEngine();
            audio.render(800);
            sleepMilliseconds(1);
        }
    }
    // Plays the sound or stream id and works it: seeks, pauses, resumes.
    void workOver(int32_t id) {
        const float kInf = std::numeric_limits<float>::infinity();
        const int32_t voice = playSound(id, 1, 1);
        EXPECT_TRUE(voice == -1 || voice == 0 || voice >= kFirstVoiceId) << voice;
        frames(2);
        for (float at : {0.5f, kInf, -1.0f, 1.25f}) {
            setVoicePosition(voice, at);
            frames(1);
            EXPECT_TRUE(std::isfinite(voicePosition(voice)));
            pauseSound(voice);
            frames(1);
            resumeSound(voice);
            frames(1);
            EXPECT_TRUE(std::isfinite(voicePosition(voice)));
        }
        stopAllSounds(true);
        frames(2);
    }

    static std::string dir;
    static std::vector<Damaged> cases;
    LoopbackAudio audio;
    LogCapture log;
};
std::string DamagedPlayback::dir;
std::vector<Damaged> DamagedPlayback::cases;

TEST_F(DamagedPlayback, EveryKindIsSoughtPausedAndResumedWithoutAnErrorOrACrash) {
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        for (int32_t k = 0; k < 3; ++k) workOver(int32_t(c * 3 + size_t(k)));
        const int32_t stream = createStreamFromFile((cases[c].name + ".bin").c_str());
        ASSERT_GE(stream, kFileStreamIdBase);
        workOver(stream);
        EXPECT_EQ(freeStream(stream), 1);
        frames(2);
    }
    EXPECT_EQ(log.count({"OpenAL error"}), 0);
}

}  // namespace
}  // namespace audio_test
