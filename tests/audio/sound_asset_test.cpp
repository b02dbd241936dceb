/*
 * Checks the tables behind the sound functions: how an id or a name leads to a record, which
 * values new records start with, and what queries answer for missing sounds or with audio off. Ids
 * are split into ranges, and inside a range the offset from its base is the index into that
 * range's table. Engine flags, tables and the listener mask are globals shared by the tests, so
 * the fixture fills them by hand and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "audio/audio_engine.h"
#include "audio/audio_engine_life.h"
#include "audio/sound_asset.h"
#include "tests/audio/audio_test_support.h"

namespace {

// Tables filled by hand: one sound asset per name, one buffer sound, one play
// queue and two file streams (the second freed).
class SoundTablesTest : public testing::Test {
protected:
    // The order of the adds fixes the indices used throughout: sounds 0 to 3 are shot, boom, shot
    // and music. Both flags must be set, since queries give their failure values otherwise.
    void SetUp() override {
        audioDisabled = 0;
        audioEngineEnabled = 1;
        for (const char* name : {"shot", "boom", "shot", "music"}) add(soundAssets, name);
        add(bufferSounds, nullptr);
        add(playQueues, nullptr);
        add(fileStreams, nullptr);
        // The freed stream keeps its place in the table, so id 300001 has a record behind it and
        // must still be treated as missing.
        add(fileStreams, nullptr)->freed = 1;
        soundAssets[3]->streamedFromFile = 1;
        soundAssets[1]->gain = 0.25f;
    }
    void TearDown() override {
        shutdownAudioEngine();
        audioEngineEnabled = 0;
        audioDisabled = 0;
        // The mask outlives a test, and others expect to find it at 1.
        defaultListenerMask = 1;
    }
    SoundAsset* add(std::vector<SoundAsset*>& table, const char* name) {
        auto* a = new SoundAsset();
        table.push_back(a);
        // Comparing addresses tells which table was passed. Only soundAssets has a parallel name
        // list, and a name is pushed with each of its records so that both share one index.
        if (&table == &soundAssets) soundNames.push_back(name ? std::optional<std::string>(name) : std::nullopt);
        return a;
    }
};

// Kinds 1 to 100 stream from a file, 102 streams from memory and 103 decodes on load. 101 and the
// tested values outside these fall back to uncompressed. The cases sit on both sides of each
// boundary.
TEST(SoundStorage, KindWordsChooseTheStorageFlags) {
    struct Case {
        int32_t kind;
        SoundStorage storage;
        uint8_t fromFile, streamed, decode;
    } cases[] = {
        {-5, SoundStorage::Uncompressed, 0, 0, 0},      {0, SoundStorage::Uncompressed, 0, 0, 0},
        {1, SoundStorage::StreamFromFile, 1, 1, 0},     {50, SoundStorage::StreamFromFile, 1, 1, 0},
        {100, SoundStorage::StreamFromFile, 1, 1, 0},   {101, SoundStorage::Uncompressed, 0, 0, 0},
        {102, SoundStorage::StreamFromMemory, 0, 1, 0}, {103, SoundStorage::DecodeOnLoad, 0, 0, 1},
        {104, SoundStorage::Uncompressed, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SoundStorageFlags f = soundStorageForKind(c.kind);
        EXPECT_EQ(f.storage, c.storage) << "kind " << c.kind;
        EXPECT_EQ(f.streamedFromFile, c.fromFile) << "kind " << c.kind;
        EXPECT_EQ(f.streamed, c.streamed) << "kind " << c.kind;
        EXPECT_EQ(f.decodeOnLoad, c.decode) << "kind " << c.kind;
    }
}

TEST(SoundAssetRecord, InitAndVoiceInitGiveTheStartingValues) {
    SoundAsset a;
    a.gain = 0.5f;
    a.openALBuffer = 7;
    a.channels = 2;
    a.fileName = "x.wav";
    // The fields were given other values first, so init has to reset a used record and cannot lean
    // on the constructor.
    a.init();
    EXPECT_EQ(a.gain, 1.0f);
    EXPECT_EQ(a.pitch, 1.0f);
    EXPECT_EQ(a.openALBuffer, -1);
    EXPECT_EQ(a.channels, 1);
    EXPECT_TRUE(a.fileName.empty());
    EXPECT_EQ(a.audoEntry, nullptr);

    // 6 differs from the usual 1, which shows that a voice copies the current default mask when it
    // is initialised. It is put back by hand below because this test has no fixture to do it.
    defaultListenerMask = 6;
    Voice v;
    v.gain = 0.1f;
    v.sourceIndex = 3;
    v.init();
    EXPECT_EQ(v.sourceIndex, -1);
    EXPECT_EQ(v.priority, 1.0f);
    EXPECT_EQ(v.pitch, 1.0f);
    EXPECT_EQ(v.gain, 1.0f);
    EXPECT_EQ(v.listenerMask, 6);
    EXPECT_EQ(v.emitter, nullptr);
    defaultListenerMask = 1;
}

TEST(SoundIds, RangesAndTheirBoundaries) {
    EXPECT_FALSE(isPlayQueueId(199999));
    EXPECT_TRUE(isPlayQueueId(200000));
    EXPECT_TRUE(isPlayQueueId(299999));
    EXPECT_FALSE(isPlayQueueId(300000));
    EXPECT_FALSE(isStreamId(299999));
    EXPECT_TRUE(isStreamId(300000));
    EXPECT_TRUE(isStreamId(voiceIdBase - 1));
    EXPECT_FALSE(isStreamId(voiceIdBase));
    EXPECT_EQ(voiceIdBase, 400000);
    EXPECT_EQ(voiceLimit + 1, 128);
    // The number of voices has to stay a multiple of 4.
    EXPECT_EQ((voiceLimit + 1) % 4, 0);
    EXPECT_EQ(defaultListenerMask, 1);
}

TEST_F(SoundTablesTest, GetSoundAssetFindsEachRange) {
    const int32_t count = int32_t(soundAssets.size());
    EXPECT_EQ(getSoundAsset(count - 1), soundAssets[size_t(count - 1)]);
    EXPECT_EQ(getSoundAsset(count), nullptr);
    EXPECT_EQ(getSoundAsset(-1), nullptr);
    // The index is the id minus the range's base: 100000 is buffer sound 0, and 100001 is past the
    // end of a table with one entry.
    EXPECT_EQ(getSoundAsset(100000), bufferSounds[0]);
    EXPECT_EQ(getSoundAsset(100001), nullptr);
    EXPECT_EQ(getSoundAsset(200000), playQueues[0]);
    EXPECT_EQ(getSoundAsset(300000), fileStreams[0]);
    EXPECT_EQ(getSoundAsset(300001), nullptr) << "a freed file stream counts as missing";
    // Ids in the gaps, at the voice base and at the largest int32 must all give null and never
    // index a table.
    for (int32_t between : {50000, 150000, 250000, 350000, 399999, 400000, 2147483647})
        EXPECT_EQ(getSoundAsset(between), nullptr) << between;
}

TEST_F(SoundTablesTest, FindSoundByNameTakesTheLastOfEqualNames) {
    // "shot" is stored at 0 and 2, and the later one wins.
    EXPECT_EQ(findSoundByName("shot"), 2);
    EXPECT_EQ(findSoundByName("boom"), 1);
    EXPECT_EQ(findSoundByName("sho"), -1);
    EXPECT_EQ(findSoundByName("unknown"), -1);
    EXPECT_EQ(findSoundByName(nullptr), -1);
    EXPECT_EQ(soundCount(), 4);
    EXPECT_STREQ(soundNameAt(1), "boom");
    EXPECT_EQ(soundNameAt(4), nullptr);
}

TEST_F(SoundTablesTest, QueriesAnswerTheirValuesWhileTheEngineRuns) {
    EXPECT_STREQ(soundName(1), "boom");
    EXPECT_STREQ(soundName(9), "");
    EXPECT_EQ(soundIsFileStream(3), 1);
    EXPECT_EQ(soundIsFileStream(0), 0);
    // -1 means no such sound, which keeps it apart from 0 for a sound that is not streamed from a
    // file.
    EXPECT_EQ(soundIsFileStream(9), -1);
    EXPECT_FLOAT_EQ(assetGain(1), 0.25f);
    EXPECT_FLOAT_EQ(assetGain(9), 1.0f);
    EXPECT_EQ(isAudioEngineEnabled(), 1);
    setDefaultListenerMask(5);
    EXPECT_EQ(getDefaultListenerMask(), 5);

    // A voice id names the sound it plays.
    auto* v = new Voice();
    v->init();
    // A voice id resolves only while its voice is active: the lookup goes from the id to the voice
    // and on to its soundId, here 1 for "boom". Clearing active below makes the same id answer an
    // empty name.
    v->active = 1;
    v->voiceId = voiceIdBase + 3;
    v->soundId = 1;
    VoiceList.push_back(v);
    EXPECT_STREQ(soundName(voiceIdBase + 3), "boom");
    EXPECT_STREQ(soundName(voiceIdBase + 4), "");
    v->active = 0;
    EXPECT_STREQ(soundName(voiceIdBase + 3), "");
}

TEST_F(SoundTablesTest, QueriesAnswerTheirFailureValuesWithAudioOff) {
    struct Case {
        const char* what;
        uint8_t disabled, engine;
    } cases[] = {{"-nosound", 1, 1}, {"engine off", 0, 0}};
    // Either flag alone turns the queries off: the first case disables audio with the engine on,
    // the second has the engine off without the disable flag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        audioDisabled = c.disabled;
        audioEngineEnabled = c.engine;
        EXPECT_STREQ(soundName(1), "");
        EXPECT_EQ(soundIsFileStream(3), -1);
        EXPECT_EQ(soundIsFileStream(0), -1);
        EXPECT_FLOAT_EQ(assetGain(1), 1.0f);
        EXPECT_EQ(getDefaultListenerMask(), 0);
        setDefaultListenerMask(9);
        // The variable is read directly because the getter answers 0 in this state whatever is
        // stored.
        EXPECT_EQ(defaultListenerMask, 1) << "the set is ignored";
        // The tables themselves still answer: identifiers resolve sound names.
        EXPECT_EQ(findSoundByName("boom"), 1);
    }
    audioDisabled = 0;
    audioEngineEnabled = 0;
    EXPECT_EQ(isAudioEngineEnabled(), 0);
}

}  // namespace
