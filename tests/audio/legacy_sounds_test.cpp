// The older sound layer's table: SOND and AUDO read with the engine option off,
// names, preloading, sounds added from files, and the stream form of a sound
// as Python's struct and zlib write it.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/audio_engine.h"
#include "data/memory_stream.h"
#include "script_objects/resource_names.h"
#include "tests/audio/legacy_audio_support.h"
#include "vm/builtins/constants.h"

namespace audio_test {
namespace {

using LegacySounds = LegacyAudioTest;

// The table holds six sounds, so indices 0 to 5 are the valid ones. -1 and 6 probe just outside
// them and 99 far beyond. A bad index is answered softly: a null record, an empty name or false.
TEST_F(LegacySounds, TheChunksReachTheOlderLayerWithTheirFields) {
    ASSERT_EQ(legacySoundCount(), 6);
    // With the older layer in use the newer layer's table stays empty, so a sound is held in one
    // table and not in both.
    EXPECT_TRUE(soundAssets.empty());
    const LegacySound* beep = getLegacySound(Beep);
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(beep->kind, 0);
    EXPECT_EQ(beep->extension, ".wav");
    EXPECT_EQ(beep->fileName, "sine1k.wav");
    EXPECT_TRUE(beep->preload);
    ASSERT_NE(beep->audoEntry, nullptr);
    // The entry is the WAV file behind its length word.
    const std::vector<uint8_t> wav = readBytes(path("sine1k.wav"));
    uint32_t length;
    // Copying the word out with memcpy works at any address, where reading through a cast pointer
    // would need an aligned entry.
    std::memcpy(&length, beep->audoEntry, 4);
    // This has to be an ASSERT: the memcmp below takes its size from the file and would read past
    // the entry if the stored length were smaller.
    ASSERT_EQ(length, wav.size());
    EXPECT_EQ(std::memcmp(beep->audoEntry + 4, wav.data(), wav.size()), 0);
    EXPECT_FALSE(getLegacySound(Quiet)->preload);
    EXPECT_EQ(getLegacySound(Music)->audoEntry, nullptr);
    EXPECT_STREQ(legacySoundName(Quiet), "quiet");
    EXPECT_STREQ(legacySoundName(99), "");
    EXPECT_EQ(getLegacySound(-1), nullptr);
    EXPECT_FALSE(legacySoundExists(6));
}

// A voice field of -1 means no voice has been made yet. The fixture has already preloaded when the
// body starts, so the first checks read the result of loading, before anything here asks for a
// voice.
TEST_F(LegacySounds, PreloadMakesVoicesOnlyForMarkedSounds) {
    EXPECT_GE(getLegacySound(Beep)->voice, 0);
    EXPECT_NE(handleOf(Beep), nullptr);
    EXPECT_EQ(getLegacySound(Quiet)->voice, -1);
    EXPECT_EQ(getLegacySound(Blip)->voice, -1);
    // A music sound's voice has no handle and is stored as kind 1.
    const LegacySound* music = getLegacySound(Music);
    // The voice number becomes an index into legacyVoices on the next lines, so a negative one
    // must end the test here.
    ASSERT_GE(music->voice, 0);
    EXPECT_EQ(legacyVoices[size_t(music->voice)].handle, nullptr);
    EXPECT_EQ(legacyVoices[size_t(music->voice)].kind, 1);
    // First use makes the voice; the second use finds it.
    const int32_t voice = getLegacySound(Quiet)->voiceHandle();
    EXPECT_GE(voice, 0);
    EXPECT_EQ(getLegacySound(Quiet)->voiceHandle(), voice);
    EXPECT_NE(handleOf(Quiet), nullptr);
}

TEST_F(LegacySounds, NameLookupsFindTheFirstOfEqualNames) {
    EXPECT_EQ(findLegacySound("beep"), Beep);
    EXPECT_EQ(findLegacySound("blip"), Blip);
    // Lookup is case-sensitive: "Beep" misses although "beep" is in the table.
    EXPECT_EQ(findLegacySound("Beep"), -1);
    EXPECT_EQ(findLegacySound("nothing"), -1);
    // The lookup and name tables hold function pointers that the older layer has to register. Each
    // is checked for null before it is called.
    ASSERT_NE(assetNameLookups[AssetNameLegacySound], nullptr);
    EXPECT_EQ(assetNameLookups[AssetNameLegacySound]("beep"), Beep);
    const ResourceNameSource& names = resourceNameSources[int32_t(ResourceKind::LegacySound)];
    ASSERT_NE(names.count, nullptr);
    EXPECT_EQ(names.count(), 6);
    EXPECT_STREQ(names.name(Music), "music");
}

// The count is the thread through this test. It starts at 6, the first add takes index 6, the
// failed add still takes index 7, and replacing or deleting leaves the total at 8. Indices handed
// out earlier therefore stay valid.
TEST_F(LegacySounds, AddingFromFilesKeepsTheSlotOfAMissingFile) {
    const int32_t added = addLegacySound("sine441.wav", 0, true);
    ASSERT_EQ(added, 6);
    const LegacySound* s = getLegacySound(added);
    EXPECT_EQ(s->extension, ".wav");
    EXPECT_EQ(s->fileName, "sine441.wav");
    ASSERT_NE(s->fileData, nullptr);
    EXPECT_EQ(s->fileData->size(), int64_t(readBytes(path("sine441.wav")).size()));
    EXPECT_NE(handleOf(added), nullptr);  // preloaded from the file's bytes
    EXPECT_STREQ(legacySoundName(added), "sine441.wav");

    // A result of -1 does not mean the table is unchanged. The record is appended under its name,
    // so the count goes from 7 to 8 and the name can be looked up at 7.
    EXPECT_EQ(addLegacySound("missing.wav", 0, true), -1);
    EXPECT_EQ(legacySoundCount(), 8);
    EXPECT_STREQ(legacySoundName(7), "missing.wav");
    EXPECT_EQ(findLegacySound("missing.wav"), 7);

    EXPECT_FALSE(replaceLegacySound(Quiet, "missing.wav", 0, false));
    EXPECT_TRUE(replaceLegacySound(Quiet, "short.wav", 0, false));
    // Replacing swaps the file behind the sound but keeps the sound's own name, so lookups by
    // "quiet" still work.
    EXPECT_EQ(getLegacySound(Quiet)->fileName, "short.wav");
    EXPECT_STREQ(legacySoundName(Quiet), "quiet");

    EXPECT_TRUE(deleteLegacySound(Quiet));
    // The slot is already empty after the first delete, so a repeated delete reports false.
    EXPECT_FALSE(deleteLegacySound(Quiet));
    EXPECT_FALSE(legacySoundExists(Quiet));
    EXPECT_STREQ(legacySoundName(Quiet), "");
    EXPECT_EQ(legacySoundCount(), 8);
}

// Two spellings are tried, an absolute path and one that climbs out with "..", because each takes
// a different route out of the game folders.
TEST_F(LegacySounds, AFileOutsideTheGameFoldersIsNotAdded) {
    EXPECT_EQ(addLegacySound("/etc/hostname", 0, false), -1);
    EXPECT_EQ(addLegacySound("../../../../etc/hostname", 0, false), -1);
}

// The stream form, written by Python's struct (and zlib for version 600).
class LegacySoundStream : public LegacyAudioTest {
protected:
    // Parses raw bytes as one record. The empty case skips memcpy, which must not be given a null
    // pointer even for zero bytes. The stream is gone on return while callers still read
    // sound.fileData, so the sound has to keep its data independently of the stream.
    bool readRecord(const std::vector<uint8_t>& bytes, LegacySound& sound) {
        MemoryStream stream(int64_t(bytes.size()));
        if (!bytes.empty()) std::memcpy(stream.data(), bytes.data(), bytes.size());
        return sound.readFromStream(&stream);
    }
    // Has the reference script write record.bin and returns its bytes; without data the WAV
    // argument is left off. EXPECT is used because gtest's ASSERT macros cannot appear in a
    // function that returns a value.
    std::vector<uint8_t> record(int version, bool data) {
        std::string out;
        EXPECT_EQ(reference("record " + path("record.bin") + " " + std::to_string(version) +
                                (data ? " " + path("short.wav") : std::string()),
                            out),
                  0)
            << out;
        return readBytes(path("record.bin"));
    }
};

TEST_F(LegacySoundStream, VersionsSixHundredAndEightHundredReadEveryField) {
    const std::vector<uint8_t> wav = readBytes(path("short.wav"));
    for (int version : {600, 800}) {
        SCOPED_TRACE(version);
        // A new sound for each version keeps fields read for 600 from hiding ones missed for 800.
        LegacySound s;
        ASSERT_TRUE(readRecord(record(version, true), s));
        EXPECT_EQ(s.kind, 0);
        EXPECT_EQ(s.extension, ".wav");
        EXPECT_EQ(s.fileName, "tone.wav");
        ASSERT_NE(s.fileData, nullptr);
        ASSERT_EQ(s.fileData->size(), int64_t(wav.size()));
        EXPECT_EQ(std::memcmp(s.fileData->data(), wav.data(), wav.size()), 0);
        EXPECT_EQ(s.effects, 5);
        // 0.25 and -0.5 are exact in binary, so plain equality works for these doubles.
        EXPECT_EQ(s.volume, 0.25);
        EXPECT_EQ(s.pan, -0.5);
        EXPECT_TRUE(s.preload);
        // The data makes a voice that plays.
        s.createVoice();
        ASSERT_GE(s.voice, 0);
        EXPECT_NE(legacyVoices[size_t(s.voice)].handle, nullptr);
    }
    LegacySound empty;
    ASSERT_TRUE(readRecord(record(800, false), empty));
    EXPECT_EQ(empty.fileData, nullptr);
    // The pan comes after the data in the record, so reading it correctly shows that absent data
    // does not shift the later fields.
    EXPECT_EQ(empty.pan, -0.5);
}

TEST_F(LegacySoundStream, OtherVersionsAndShortRecordsAreRefused) {
    LegacySound s;
    std::vector<uint8_t> bytes = record(800, true);
    // The version is little-endian: 0x02BC is 2 * 256 + 188 = 700. The upper two bytes are already
    // zero for 800.
    bytes[0] = 0xBC;  // 700
    bytes[1] = 0x02;
    EXPECT_FALSE(readRecord(bytes, s));
    for (int version : {600, 800}) {
        const std::vector<uint8_t> whole = record(version, true);
        // Cut inside the version, a text, the data's length, the data, the doubles
        // and the last flag.
        for (size_t cut : {size_t(2), size_t(10), size_t(30), size_t(40), whole.size() / 2, whole.size() - 12,
                           whole.size() - 1}) {
            SCOPED_TRACE(testing::Message() << version << " cut at " << cut);
            std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
            EXPECT_FALSE(readRecord(part, s));
        }
    }
    // A compressed block that is not zlib.
    std::vector<uint8_t> bad = record(600, true);
    // The sum is 36: the version and one more word, then 8 bytes for a length word with ".wav", 12
    // for a length word with "tone.wav", and two further words. That lands on the first byte of
    // the compressed block, and flipping all its bits spoils the zlib header.
    bad[4 + 4 + 8 + 12 + 4 + 4] ^= 0xFF;
    EXPECT_FALSE(readRecord(bad, s));
}

}  // namespace
}  // namespace audio_test
