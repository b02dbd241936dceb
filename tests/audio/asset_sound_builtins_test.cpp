// The sound rows of the asset built-ins over the older layer's fixture game:
// names, kinds and preload flags, sounds added, replaced and deleted from the
// bundle's files, and, with the newer engine serving the game, rows that
// answer 0 and change nothing.
#include <gtest/gtest.h>

#include "audio/audio_engine.h"
#include "data/game_data.h"
#include "host/asset_builtins.h"
#include "tests/audio/legacy_audio_support.h"
#include "tests/support/asset_row_calls.h"
#include "tests/vm/error_capture.h"

namespace audio_test {
namespace {

// Calls the sound built-ins by name and checks both their answers and what getLegacySound shows in
// the table afterwards. The base class brings up the fixture game first, then the error capture is
// made, and the registry is emptied and refilled with the asset built-ins before a row is called.
// TearDown goes the other way, so the capture is gone before the base class takes the game down;
// holding it by pointer makes that order possible.
class SoundRows : public LegacyAudioTest, protected AssetRowCalls {
protected:
    std::unique_ptr<ErrorCapture> capture;
    void SetUp() override {
        LegacyAudioTest::SetUp();
        capture = std::make_unique<ErrorCapture>();
        catchReports();
        freeBuiltinRegistry();
        registerAssetBuiltins();
    }
    void TearDown() override {
        // The flag is global and the last test sets it to 1; left that way, the older rows would
        // stay shut off for the next test.
        audioEngineEnabled = 0;
        freeBuiltinRegistry();
        capture.reset();
        LegacyAudioTest::TearDown();
    }
};

TEST_F(SoundRows, QueriesReadTheOlderTable) {
    EXPECT_EQ(text("sound_name", {n(Quiet)}), "quiet");
    EXPECT_EQ(text("sound_get_name", {n(Music)}), "music");
    EXPECT_EQ(text("sound_name", {n(99)}), "");
    EXPECT_EQ(real("sound_exists", {n(Beep)}), 1);
    EXPECT_EQ(real("sound_exists", {n(99)}), 0);
    EXPECT_EQ(real("sound_get_kind", {n(Music)}), 1);
    EXPECT_EQ(real("sound_get_kind", {n(99)}), -1);
    EXPECT_EQ(real("sound_get_preload", {n(Beep)}), 1);
    EXPECT_EQ(real("sound_get_preload", {n(Quiet)}), 0);
    EXPECT_EQ(real("sound_get_preload", {n(99)}), 0);
    EXPECT_TRUE(reports().empty());
}

TEST_F(SoundRows, AddReplaceAndDeleteGoThroughTheBundle) {
    // The answer is the new sound's id, and the two checks after it use that id: the name is the
    // file name as given, and the preload flag is the last argument.
    const double added = real("sound_add", {"sine441.wav", n(0), n(1)});
    EXPECT_EQ(added, 6);
    EXPECT_EQ(text("sound_name", {n(added)}), "sine441.wav");
    EXPECT_EQ(real("sound_get_preload", {n(added)}), 1);
    // A failed add answers -1, since 0 could be a real id; a failed replace below answers 0,
    // because it answers 1 or 0 for done or not.
    EXPECT_EQ(real("sound_add", {"missing.wav", n(0), n(1)}), -1);
    EXPECT_EQ(real("sound_add", {"/etc/hostname", n(0), n(0)}), -1);

    EXPECT_EQ(real("sound_replace", {n(Quiet), "short.wav", n(2), n(1)}), 1);
    EXPECT_EQ(getLegacySound(Quiet)->fileName, "short.wav");
    EXPECT_EQ(real("sound_get_kind", {n(Quiet)}), 2);
    EXPECT_EQ(real("sound_replace", {n(Quiet), "missing.wav", n(0), n(0)}), 0);
    EXPECT_EQ(real("sound_replace", {n(99), "short.wav", n(0), n(0)}), 0);
    // Checked before the deletions because the second removal of Blip does report, and the count
    // after it must be exactly 1.
    EXPECT_TRUE(reports().empty());

    EXPECT_EQ(real("sound_delete", {n(Blip)}), 1);
    EXPECT_EQ(real("sound_exists", {n(Blip)}), 0);
    EXPECT_EQ(real("sound_remove", {n(Blip)}), 0);
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(real("sound_replace", {n(Blip), "short.wav", n(0), n(0)}), 0);  // an empty slot is missing

    // Discard lets the voice go; restore makes it again.
    ASSERT_GE(getLegacySound(Beep)->voice, 0);
    real("sound_discard", {n(Beep)});
    EXPECT_EQ(getLegacySound(Beep)->voice, -1);
    real("sound_restore", {n(Beep)});
    EXPECT_GE(getLegacySound(Beep)->voice, 0);
}

TEST_F(SoundRows, WithTheNewerEngineTheOlderRowsAnswerZeroAndChangeNothing) {
    // Set only after SetUp, so the older table is already filled and there is something the rows
    // could wrongly change.
    audioEngineEnabled = 1;
    const int32_t before = legacySoundCount();
    const int32_t voice = getLegacySound(Beep)->voice;
    EXPECT_EQ(real("sound_add", {"sine441.wav", n(0), n(1)}), 0);
    EXPECT_EQ(real("sound_replace", {n(Quiet), "short.wav", n(0), n(1)}), 0);
    EXPECT_EQ(real("sound_delete", {n(Blip)}), 0);
    EXPECT_EQ(real("sound_remove", {n(Blip)}), 0);
    EXPECT_EQ(real("sound_discard", {n(Beep)}), 0);
    EXPECT_EQ(real("sound_restore", {n(Quiet)}), 0);
    EXPECT_EQ(legacySoundCount(), before);
    EXPECT_EQ(getLegacySound(Quiet)->fileName, "sine441.wav");
    EXPECT_NE(getLegacySound(Blip), nullptr);
    EXPECT_EQ(getLegacySound(Beep)->voice, voice);
    // Quiet had no voice to begin with, so -1 here shows that the sound_restore call made none.
    EXPECT_EQ(getLegacySound(Quiet)->voice, -1);
    // The kind and preload rows still read the older table.
    EXPECT_EQ(real("sound_get_kind", {n(Music)}), 1);
    EXPECT_EQ(real("sound_get_preload", {n(Beep)}), 1);
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace audio_test
