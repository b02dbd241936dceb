/*
 * Generates small WAV, AU and Ogg sounds, packs them into data files and checks the loaded result
 * against what outside tools read from the same sounds. Most tests go through loadAndRender, which
 * loads the file, starts the device, runs the asset step, plays the buffer and leaves the output
 * in rendered.raw for the reference script to compare. The buffer it returns must be queried
 * before audio.stop(). Other tests cover the storage kinds, the older sound layer and a run with
 * no device. Options and switches are process-wide, so TearDown resets them after stopping audio
 * and freeing the data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "audio/audio_engine.h"
#include "audio/legacy_sounds.h"
#include "audio/music_stream.h"
#include "audio/sound_asset.h"
#include "platform/audio_device.h"
#include "tests/audio/audio_test_support.h"

namespace {

using namespace audio_test;

// Sound files made by Python, sox and oggenc in a scratch directory, loaded
// through the builder's data files on a loopback device.
class SoundLoadingTest : public testing::Test {
protected:
    static void SetUpTestSuite() { dir = scratchDirectory("loading"); }
    static void TearDownTestSuite() { removeDirectory(dir); }
    void TearDown() override {
        audio.stop();
        freeGameData();
        gameOptions = GameOptions{};
        commandLineSwitches = CommandLineSwitches{};
    }

    static std::string path(const std::string& name) { return dir + "/" + name; }

    // channels bits rate frames, as Python reads the file.
    static std::vector<int> info(const std::string& name) {
        std::string out;
        EXPECT_EQ(reference("info " + path(name), out), 0) << out;
        std::istringstream in(out);
        // Starts as four zeros, so output that is too short leaves zeros in the unread places and
        // callers can still index all four values.
        std::vector<int> v(4, 0);
        for (int& x : v) in >> x;
        return v;
    }

    // Loads one sound of the file at the rate, plays its buffer on a plain
    // source and renders it whole plus a margin into rendered.raw.
    int32_t loadAndRender(const std::string& file, int32_t kind, int32_t rate, int32_t frames) {
        std::string error;
        EXPECT_TRUE(loadSoundFile(buildSoundGame({soundWithData("s", file, kind)}, dir), error)) << error;
        // Callers pass the file's own rate, so the mixer has no need to resample and the output
        // can be compared with the file sample by sample.
        EXPECT_TRUE(audio.start(rate));
        EXPECT_TRUE(loadAudioAssetsStep());
        SoundAsset* a = getSoundAsset(0);
        EXPECT_NE(a, nullptr);
        // EXPECT_NE does not leave the function, so a missing asset or one without a buffer
        // returns 0 here and fails the caller's ASSERT_GT.
        if (!a || a->openALBuffer <= 0) return 0;
        uint32_t source = platform::playBufferOnNewSource(uint32_t(a->openALBuffer));
        EXPECT_NE(source, 0u);
        writeFloats(path("rendered.raw"), audio.render(frames + 2048));
        // OpenAL refuses to delete a buffer that a source still holds, so the source goes first
        // and leaves the buffer free for the later stop.
        platform::deleteAudioSource(source);
        return a->openALBuffer;
    }

    static std::string dir;
    LoopbackAudio audio;
};
std::string SoundLoadingTest::dir;

TEST_F(SoundLoadingTest, WavImagesLoadAsPythonReadsThemAndPlayBackFaithfully) {
    struct Case {
        int channels, bits, rate;
    } cases[] = {{1, 8, 11025}, {1, 16, 22050}, {2, 16, 48000}, {1, 16, 44100}, {2, 8, 32000}};
    for (const Case& c : cases) {
        std::string name = "sine" + std::to_string(c.channels) + "_" + std::to_string(c.bits) + "_" + std::to_string(c.rate) + ".wav";
        SCOPED_TRACE(name);
        // Half a second of sound, rounded down: 11025 Hz gives 5512 frames, and the rendering then
        // covers 7560 with its margin.
        const int frames = c.rate / 2;
        std::string out;
        ASSERT_EQ(reference("wav " + path(name) + " " + std::to_string(c.channels) + " " + std::to_string(c.bits) + " " +
                                std::to_string(c.rate) + " " + std::to_string(frames),
                            out),
                  0)
            << out;
        std::vector<int> expected = info(name);
        int32_t buffer = loadAndRender(name, 0, c.rate, frames);
        ASSERT_GT(buffer, 0);
        platform::AudioBufferInfo got = platform::audioBufferInfo(uint32_t(buffer));
        EXPECT_EQ(got.channels, expected[0]);
        EXPECT_EQ(got.bits, expected[1]);
        EXPECT_EQ(got.frequency, expected[2]);
        // Frames times channels times bits, over 8, is the size in bytes: the stereo 16-bit case
        // at 48000 Hz has 24000 frames and so 96000 bytes.
        EXPECT_EQ(got.size, expected[3] * expected[0] * expected[1] / 8);
        ASSERT_EQ(reference("correlate " + path("rendered.raw") + " " + path(name), out), 0) << out;
        EXPECT_GE(std::stod(out), 0.999) << "correlation " << out;
        // The device has to be stopped before the next case starts it at another rate.
        audio.stop();
    }
}

TEST_F(SoundLoadingTest, AuImageFromSoxLoadsAndPlays) {
    std::string out;
    // Half a second at 16000 Hz is the 8000 frames rendered below. AU files hold their samples
    // with the high byte first, so a loader that kept that order on a little-endian machine would
    // fail the correlation.
    ASSERT_EQ(runProcess("sox -n -r 16000 -c 1 -b 16 -e signed-integer " + path("tone.au") + " synth 0.5 sine 523 vol 0.5 2>&1", out), 0)
        << out;
    std::vector<int> expected = info("tone.au");
    int32_t buffer = loadAndRender("tone.au", 0, 16000, 8000);
    ASSERT_GT(buffer, 0);
    platform::AudioBufferInfo got = platform::audioBufferInfo(uint32_t(buffer));
    EXPECT_EQ(got.channels, expected[0]);
    EXPECT_EQ(got.bits, expected[1]);
    EXPECT_EQ(got.frequency, expected[2]);
    EXPECT_EQ(got.size, expected[3] * 2);
    ASSERT_EQ(reference("correlate " + path("rendered.raw") + " " + path("tone.au"), out), 0) << out;
    EXPECT_GE(std::stod(out), 0.999) << "correlation " << out;
}

TEST_F(SoundLoadingTest, DecodeOnLoadMatchesTheReferenceDecoder) {
    std::string out;
    ASSERT_EQ(reference("wav " + path("music.wav") + " 2 16 44100 44100", out), 0) << out;
    ASSERT_EQ(runProcess("oggenc -Q -q 6 -o " + path("music.ogg") + " " + path("music.wav") + " 2>&1", out), 0) << out;
    // Vorbis is lossy, so the rendering is compared with oggdec's decode and not with music.wav;
    // otherwise the encoder's own loss would count as an error of the loader.
    ASSERT_EQ(runProcess("oggdec -Q -o " + path("decoded.wav") + " " + path("music.ogg") + " 2>&1", out), 0) << out;
    std::vector<int> expected = info("decoded.wav");
    int32_t buffer = loadAndRender("music.ogg", 103, 44100, expected[3]);
    ASSERT_GT(buffer, 0);
    platform::AudioBufferInfo got = platform::audioBufferInfo(uint32_t(buffer));
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.bits, 16);
    EXPECT_EQ(got.frequency, 44100);
    // A stereo frame of two 16-bit samples takes 4 bytes.
    EXPECT_EQ(got.size, expected[3] * 4);
    ASSERT_EQ(reference("snr " + path("rendered.raw") + " " + path("decoded.wav"), out), 0) << out;
    // At 50 dB the difference has about 1/316 of the signal's amplitude, which leaves room for
    // rounding between two decoders but not for a shifted or lost stretch of sound.
    EXPECT_GE(std::stod(out), 50.0) << "SNR " << out << " dB";
}

// Chained Ogg files (two oggenc files, end to end) as music and as a sound decoded
// on load: a second section of the same layout plays on; one of another rate or
// channel count is not played.
TEST_F(SoundLoadingTest, ChainedMusicStopsWhereTheLayoutChanges) {
    // channels and rate describe the second section only; frames is what the whole chain should
    // play.
    struct Case {
        const char* second;
        int channels, rate;
        int64_t frames;
    };
    // Each section lasts a tenth of a second. The matching one adds its 2205 frames for 4410 in
    // all, while the 44100 Hz section has 4410 frames of its own and none of them count.
    const Case cases[] = {{"same", 1, 22050, 2205 + 2205}, {"rate", 1, 44100, 2205}, {"stereo", 2, 22050, 2205}};
    std::string out;
    ASSERT_EQ(reference("wav " + path("first.wav") + " 1 16 22050 2205", out), 0) << out;
    ASSERT_EQ(runProcess("oggenc -Q -o " + path("first.ogg") + " " + path("first.wav") + " 2>&1", out), 0) << out;
    const std::string first = readAll(path("first.ogg"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second);
        const std::string name = std::string("second-") + c.second;
        ASSERT_EQ(reference("wav " + path(name + ".wav") + " " + std::to_string(c.channels) + " 16 " +
                                std::to_string(c.rate) + " " + std::to_string(c.rate / 10),
                            out),
                  0)
            << out;
        ASSERT_EQ(runProcess("oggenc -Q -o " + path(name + ".ogg") + " " + path(name + ".wav") + " 2>&1", out), 0)
            << out;
        const std::string chained = first + readAll(path(name + ".ogg"));
        std::string reason;
        // The decoder is handed a pointer into chained. It is declared after that string and so
        // destroyed before it.
        std::unique_ptr<MusicDecoder> decoder =
            openMusicDecoder(reinterpret_cast<const uint8_t*>(chained.data()), chained.size(), reason);
        ASSERT_NE(decoder, nullptr) << reason;
        EXPECT_EQ(decoder->channels, 1);
        EXPECT_EQ(decoder->rate, 22050);
        // The total must already leave out a section that will not be played, not just the reads
        // that follow.
        EXPECT_EQ(decoder->totalFrames, c.frames);
        // Room for 4096 stereo frames, so a read would fit even if a section had two channels.
        std::vector<int16_t> samples(4096 * 2);
        int64_t frames = 0;
        // A read may return fewer frames than asked for, so the loop adds them up until one
        // returns zero or less. The sum has to equal the announced total.
        for (int64_t got; (got = decoder->read(samples.data(), 4096)) > 0;) frames += got;
        EXPECT_EQ(frames, c.frames);

        // The same file as a sound decoded on load.
        std::ofstream(path(name + "-chained.ogg"), std::ios::binary) << chained;
        const int32_t buffer = loadAndRender(name + "-chained.ogg", 103, 22050, int32_t(c.frames));
        ASSERT_GT(buffer, 0);
        const platform::AudioBufferInfo got = platform::audioBufferInfo(uint32_t(buffer));
        EXPECT_EQ(got.channels, 1);
        EXPECT_EQ(got.frequency, 22050);
        // The result stays mono 16-bit, 2 bytes a frame: 8820 bytes when both sections play and
        // 4410 when only the first does.
        EXPECT_EQ(got.size, c.frames * 2);
        audio.stop();
        // The next case loads another file in the same test, so the data is freed here, after the
        // stop, instead of waiting for TearDown.
        freeGameData();
    }
}

TEST_F(SoundLoadingTest, StorageKindsKeepTheirDataWithoutAGroupTable) {
    std::string out;
    ASSERT_EQ(reference("wav " + path("click.wav") + " 1 16 22050 2205", out), 0) << out;
    ASSERT_EQ(runProcess("oggenc -Q -o " + path("click.ogg") + " " + path("click.wav") + " 2>&1", out), 0) << out;
    // The same click is stored in four ways. Only the plain WAV and the Ogg of kind 103 should own
    // a buffer after the asset step; kinds 102 and 1 are streamed and get none.
    std::vector<SoundDeclaration> sounds = {soundWithData("plain", "click.wav"), soundWithData("memory", "click.ogg", 102),
                                            soundWithData("file", "click.ogg", 1), soundWithData("decoded", "click.ogg", 103)};
    for (SoundDeclaration& s : sounds) s.group = 3;  // no AGRP: every sound is group 0
    SoundDeclaration silent;
    silent.name = "silent";
    silent.audioIndex = 0;  // the AUDO entry at offset 0
    sounds.push_back(silent);
    std::vector<AudioEntry> entries(1);
    entries[0].present = false;
    std::string error;
    ASSERT_TRUE(loadSoundFile(buildSoundGame(sounds, dir, entries), error)) << error;
    ASSERT_TRUE(audio.start());
    ASSERT_TRUE(loadAudioAssetsStep());
    // Ids follow the order of declaration, so 0 to 3 are the sounds with data and 4 is the silent
    // one. The checks below dereference all five, so a wrong count ends the test here.
    ASSERT_EQ(soundCount(), 5);
    for (int32_t id = 0; id < 5; ++id) EXPECT_EQ(getSoundAsset(id)->audioGroup, 0) << soundNameAt(id);
    EXPECT_GT(getSoundAsset(0)->openALBuffer, 0);
    EXPECT_NE(getSoundAsset(1)->streamData, nullptr);
    EXPECT_EQ(getSoundAsset(1)->openALBuffer, 0) << "streamed from memory: no buffer";
    EXPECT_EQ(getSoundAsset(2)->streamData, nullptr) << "streamed from a file: nothing kept";
    EXPECT_EQ(getSoundAsset(2)->openALBuffer, 0);
    EXPECT_GT(getSoundAsset(3)->openALBuffer, 0);
    EXPECT_EQ(getSoundAsset(4)->audoEntry, nullptr);
    EXPECT_EQ(getSoundAsset(4)->openALBuffer, 0);
    EXPECT_EQ(findSoundByName("decoded"), 3);
}

TEST_F(SoundLoadingTest, WithoutTheEngineOptionTheOlderLayerTakesTheChunks) {
    ChunkPayload sond;
    std::string error;
    SoundDeclaration s;
    s.name = "x";
    ASSERT_TRUE(soundChunkPayload({s}, sond, error)) << error;
    // The false leaves the engine option out of the file's head. The same SOND chunk then has to
    // fill the legacy table and leave the engine's own sound list empty.
    std::vector<FormChunk> chunks = soundFileHead(false);
    chunks.push_back({"SOND", sond});
    LogCapture log;
    ASSERT_TRUE(loadSoundFile(buildForm(chunks), error)) << error;
    EXPECT_EQ(soundCount(), 0);
    EXPECT_EQ(legacySoundCount(), 1);
    EXPECT_STREQ(legacySoundName(0), "x");
    clearLegacySounds();
}

// OpenAL reads ALSOFT_DRIVERS once per process, so the run without a device is a
// fresh child process (a re-executed death test) that exits 0 when all held.
TEST_F(SoundLoadingTest, NoDeviceSwitchesAudioOffAndTheGameLoads) {
    std::string out;
    ASSERT_EQ(reference("wav " + path("beep.wav") + " 1 16 22050 2205", out), 0) << out;
    // In this style the child runs the test again from its start, so it makes its own beep.wav
    // before it reaches the block below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The driver variable is set before anything in the block can open a device. The block ends in
    // std::exit, which skips TearDown and the destructors of locals, so it shuts audio down and
    // frees the game data itself.
    EXPECT_EXIT(
        {
            setenv("ALSOFT_DRIVERS", "nosuchdriver", 1);
            std::string error;
            bool ok = loadSoundFile(buildSoundGame({soundWithData("beep", "beep.wav")}, dir), error);
            LogCapture log;
            commandLineSwitches.noSound = false;
            ok = ok && startAudioStep() && loadAudioAssetsStep();
            updateAudio();  // the frame's audio tick runs silent
            auto check = [&](bool held, const char* what) {
                // A failed check is printed and remembered in ok instead of ending the run, so one
                // run shows every check that failed. The exit code alone carries the result to the
                // parent.
                if (!held) std::fprintf(stderr, "failed: %s\n", what);
                ok = ok && held;
            };
            check(audioDisabled == 1 && audioEngineEnabled == 0, "audio is switched off");
            check(LogCapture::count({"Audio:", "without sound"}) == 1, "one log line says so");
            check(getSoundAsset(0) && getSoundAsset(0)->openALBuffer == 0, "nothing loads");
            check(soundName(0)[0] == 0, "queries answer their failure values");
            shutdownLegacyAudio();
            freeGameData();
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
