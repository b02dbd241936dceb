/*
 * Feeds damaged data files to the sound loader and checks how far the damage reaches. A broken
 * SOND chunk must fail the whole load with an error, while a bad AUDO entry or sound image must
 * cost only its own sound, which ends with buffer 0 and a log line. Suite setup makes one good WAV
 * and one good Ogg and keeps their bytes, and the tests patch or cut copies of them. loadImage
 * takes such bytes through the full path: build and load the file, start the device, run the asset
 * step, read the buffer, stop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "audio/audio_engine.h"
#include "audio/sound_asset.h"
#include "tests/audio/audio_test_support.h"

namespace {

using namespace audio_test;

class SoundBadInputTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = scratchDirectory("bad");
        std::string out;
        // 2000 mono 16-bit frames are 4000 bytes of samples after a 44-byte header, and the cuts
        // and patches below rely on that layout.
        ASSERT_EQ(reference("wav " + dir + "/good.wav 1 16 22050 2000", out), 0) << out;
        ASSERT_EQ(runProcess("oggenc -Q -o " + dir + "/good.ogg " + dir + "/good.wav 2>&1", out), 0) << out;
        wav = readBytes(dir + "/good.wav");
        ogg = readBytes(dir + "/good.ogg");
    }
    static void TearDownTestSuite() { removeDirectory(dir); }
    void TearDown() override {
        // A failed ASSERT leaves a test before its own stop, so the device is stopped here as
        // well, ahead of freeing the data its sounds came from.
        audio.stop();
        freeGameData();
        gameOptions = GameOptions{};
    }

    // Loads one sound whose AUDO entry holds the bytes, on a loopback device;
    // the sound's buffer (0: silent).
    int32_t loadImage(const std::vector<uint8_t>& bytes, int32_t kind) {
        SoundDeclaration s;
        s.name = "victim";
        s.kind = kind;
        s.audioIndex = 0;
        std::string error;
        // These checks are EXPECT because the ASSERT forms return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(loadSoundFile(buildSoundGame({s}, dir, {AudioEntry{true, bytes}}), error)) << error;
        EXPECT_TRUE(audio.start());
        EXPECT_TRUE(loadAudioAssetsStep());
        SoundAsset* a = getSoundAsset(0);
        // A missing asset gives -1, so it cannot pass for a silent sound, whose buffer is 0.
        int32_t buffer = a ? a->openALBuffer : -1;
        audio.stop();
        return buffer;
    }

    static std::string dir;
    static std::vector<uint8_t> wav, ogg;
    LoopbackAudio audio;
};
std::string SoundBadInputTest::dir;
std::vector<uint8_t> SoundBadInputTest::wav, SoundBadInputTest::ogg;

// The chunks in order with the pooled texts ahead of them, so the last chunk ends the file.
std::vector<uint8_t> formWithTextsFirst(const std::vector<FormChunk>& chunks) {
    FormBuilder form;
    form.addStringChunk();
    for (const FormChunk& c : chunks) form.addChunk(c.tag, c.payload);
    return form.finish();
}

// Overwrites n bytes in place, lowest byte first: 4044 over 4 bytes becomes CC 0F 00 00. The
// vector is not grown, so at + n must not exceed its size.
void putLe(std::vector<uint8_t>& bytes, size_t at, uint32_t value, int n) {
    for (int k = 0; k < n; ++k) bytes[at + size_t(k)] = uint8_t(value >> (8 * k));
}

TEST_F(SoundBadInputTest, BrokenChunksFailTheLoadNamingTheChunk) {
    struct Case {
        const char* what;
        std::function<ChunkPayload()> sond;
        const char* expected;
    } cases[] = {
        {"entry offset past the file", [] { return ChunkPayload().u32(1).u32(0x7FFFFF00); }, "0x7FFFFF00"},
        {"count past the chunk", [] { return ChunkPayload().u32(1000).u32(0); }, "SOND"},
        {"entry cut short", [] { return ChunkPayload().u32(1).local(8).u32(0).u32(0); }, "sound entry"},
        {"unterminated name", [] {
             // The name runs to the end of the file, the SOND chunk being the last one.
             ChunkPayload p;
             // The count fills bytes 0 to 3, the entry's offset 4 to 7, its name offset 8 to 11
             // and its zeroed fields 12 to 43, so local(44) points exactly at abc.
             p.u32(1).local(8).local(44).zeros(32).raw("abc", 3);
             return p;
         }, "sound name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FormChunk> chunks = soundFileHead();
        chunks.push_back({"SOND", c.sond()});
        std::string error;
        EXPECT_FALSE(loadSoundFile(formWithTextsFirst(chunks), error));
        EXPECT_NE(error.find("SOND"), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST_F(SoundBadInputTest, AudoEntriesThatDoNotFitBindNoData) {
    SoundDeclaration s;
    s.name = "victim";
    // None of these may fail the load. Each table has one entry, so the indices 3 and -1 miss it;
    // the other two cases use index 0 and break the entry's offset or its length word.
    struct Case {
        const char* what;
        int32_t audioIndex;
        std::function<ChunkPayload()> audo;
        const char* logWords;
    } cases[] = {
        {"audio index past the table", 3, [] { return audioChunkPayload({AudioEntry{true, {1, 2, 3, 4}}}); }, "outside the AUDO table"},
        {"negative audio index", -1, [] { return audioChunkPayload({AudioEntry{true, {1, 2, 3, 4}}}); }, "outside the AUDO table"},
        {"entry past the file", 0, [] { return ChunkPayload().u32(1).u32(0x7FFFFFF0); }, "past the end of the file"},
        {"length word past the file", 0, [] { return ChunkPayload().u32(1).local(8).u32(0x10000000).u32(0); }, "running past"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.audioIndex = c.audioIndex;
        ChunkPayload sond;
        std::string error;
        ASSERT_TRUE(soundChunkPayload({s}, sond, error));
        std::vector<FormChunk> chunks = soundFileHead();
        chunks.push_back({"SOND", sond});
        chunks.push_back({"AUDO", c.audo()});
        // Declared before the load to catch the line logged while entries are bound. Two cases log
        // the same words, so the count of 1 also needs each capture to start empty.
        LogCapture log;
        ASSERT_TRUE(loadSoundFile(buildForm(chunks), error)) << error;
        EXPECT_EQ(getSoundAsset(0)->audoEntry, nullptr);
        EXPECT_EQ(LogCapture::count({"victim", c.logWords}), 1);
        ASSERT_TRUE(audio.start());
        EXPECT_TRUE(loadAudioAssetsStep());
        EXPECT_EQ(getSoundAsset(0)->openALBuffer, 0);
        audio.stop();
    }
}

TEST_F(SoundBadInputTest, DamagedImagesLeaveOneSilentSoundAndALogLine) {
    // The bytes come in by value, so each patch changes a copy and wav stays good for the next
    // case.
    auto patched = [](std::vector<uint8_t> bytes, size_t at, uint32_t value, int n) {
        putLe(bytes, at, value, n);
        return bytes;
    };
    // The good file: RIFF header, a 16-byte format chunk at 12, the data chunk at 36.
    ASSERT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                      0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 0x1F, 0x15, 0xC4, 0x89};
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        int32_t kind;
    };
    // Offsets into the WAV header: 16 is the format chunk's length, 22 the channels, 24 the rate,
    // 34 the bits and 40 the data length. Writing the file's full size, 4044, at 40 claims more
    // than the 4000 bytes that follow the header.
    std::vector<Case> cases = {
        {"data chunk longer than the image", patched(wav, 40, uint32_t(wav.size()), 4), 0},
        {"0 channels", patched(wav, 22, 0, 2), 0},
        {"3 channels", patched(wav, 22, 3, 2), 0},
        {"rate 0", patched(wav, 24, 0, 4), 0},
        {"24 bits", patched(wav, 34, 24, 2), 0},
        {"format chunk longer than the image", patched(wav, 16, 0xFFFFFF, 4), 0},
        {"a PNG as a sound", png, 0},
        {"a PNG decoded on load", png, 103},
        {"an empty entry", {}, 0},
        {"truncated Ogg headers", std::vector<uint8_t>(ogg.begin(), ogg.begin() + 100), 103},
    };
    // The cuts fall inside and at the edges of the header's parts: 12 ends the RIFF header, 35 is
    // one byte short of the format chunk's end, 44 leaves no samples, and 1000 leaves 956 of the
    // 4000 bytes promised.
    for (size_t cut : {1, 3, 4, 11, 12, 20, 35, 40, 44, 1000}) {
        cases.push_back({"WAV cut at " + std::to_string(cut), std::vector<uint8_t>(wav.begin(), wav.begin() + long(cut)), 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_EQ(loadImage(c.bytes, c.kind), 0);
        // A decode on load may announce itself with a line that also names the sound, so that line
        // is taken off before counting the failure.
        const int announced = LogCapture::count({"decoding victim"});
        EXPECT_EQ(LogCapture::count({"victim"}) - announced, 1) << "one log line naming the sound";
    }
}

TEST_F(SoundBadInputTest, OggCutInTheMiddleLoadsWhatItHolds) {
    LogCapture log;
    int32_t buffer = loadImage(std::vector<uint8_t>(ogg.begin(), ogg.begin() + long(ogg.size() / 2)), 103);
    // Half a file may or may not yield samples. Both outcomes pass, but a silent one has to be
    // logged.
    EXPECT_TRUE(buffer > 0 || LogCapture::count({"victim"}) >= 1);
    EXPECT_EQ(loadImage(ogg, 103) > 0, true) << "the whole file decodes";
}

}  // namespace
