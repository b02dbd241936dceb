// The multimedia command interpreter: each verb's reply, the refusals, and the
// CD player over no disc and over a scripted one.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/cd_player.h"
#include "audio/music_stream.h"
#include "platform/multimedia_commands.h"
#include "tests/audio/legacy_audio_support.h"

namespace audio_test {
namespace {

using platform::sendMultimediaCommand;

using MultimediaCommands = LegacyAudioTest;

// The rows are one script, not independent cases: each runs against the state left by the rows
// above, so reordering or removing one changes the expected replies further down.
TEST_F(MultimediaCommands, EachVerbAnswersAndTheRefusalsOpenNothing) {
    const std::string tone = "\"" + path("tone.mp3") + "\"";
    struct Row {
        std::string command;
        int32_t code;
        std::string reply;
    };
    // The alias goes from open to stopped, playing, paused, playing, stopped and closed. Alias
    // names ignore case: "SONG" collides with "song", and "Song" finds it. The last open rows
    // cover a missing alias and a quote that is never closed.
    const Row rows[] = {
        {"open " + tone + " alias song", 0, ""},
        {"open " + tone + " alias SONG", platform::kMultimediaAliasInUse, ""},
        {"set song time format milliseconds", 0, ""},
        {"set song time format tmsf", platform::kMultimediaBadArguments, ""},
        {"status song mode", 0, "stopped"},
        {"status song length", 0, "1000"},
        {"status song media present", 0, "true"},
        {"status song number of tracks", 0, "1"},
        {"play song", 0, ""},
        {"status Song mode", 0, "playing"},
        {"setaudio song volume to 500", 0, ""},
        {"setaudio song volume to loud", platform::kMultimediaBadArguments, ""},
        {"pause song", 0, ""},
        {"status song mode", 0, "paused"},
        {"resume song", 0, ""},
        {"status song mode", 0, "playing"},
        {"stop song", 0, ""},
        {"status song mode", 0, "stopped"},
        {"seek song to start", 0, ""},
        {"status song position", 0, "0"},
        {"play song repeat", 0, ""},
        {"status song shape", platform::kMultimediaBadArguments, ""},
        {"close song", 0, ""},
        {"status song mode", platform::kMultimediaNotOpen, ""},
        {"", platform::kMultimediaUnknownCommand, ""},
        {"delete song", platform::kMultimediaUnknownCommand, ""},
        {"sysinfo all quantity", platform::kMultimediaUnknownCommand, ""},
        {"open \"/etc/passwd\" alias out", platform::kMultimediaFileRefused, ""},
        {"open \"" + dir + "/../../etc/passwd\" alias out", platform::kMultimediaFileRefused, ""},
        {"open \"" + path("missing.mp3") + "\" alias out", platform::kMultimediaFileRefused, ""},
        {"open \"" + path("sine1k.wav.level") + "\" alias out", platform::kMultimediaFileRefused, ""},
        {"open " + tone, platform::kMultimediaBadArguments, ""},
        {"open \"" + path("tone.mp3") + " alias out", platform::kMultimediaBadArguments, ""},
        {"close nothing", platform::kMultimediaNotOpen, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // The reply starts out filled so that a command with nothing to say, or one that is
        // refused, has to clear it and not just leave it alone.
        std::string reply = "left over";
        EXPECT_EQ(sendMultimediaCommand(row.command, reply), row.code);
        EXPECT_EQ(reply, row.reply);
        if (row.code) {
            EXPECT_STRNE(platform::multimediaErrorText(row.code), "");
        }
    }
    // One row opens a file and a later one closes it, so any alias or stream left here would come
    // from a refused open.
    EXPECT_EQ(platform::openMultimediaAliasCount(), 0);
    EXPECT_EQ(openMusicStreamCount(), 0);
}

TEST_F(MultimediaCommands, OnlyMusicFormatsOpen) {
    std::string reply;
    EXPECT_EQ(sendMultimediaCommand("open \"" + path("sine1k.wav") + "\" alias wave", reply), 0);
    EXPECT_EQ(sendMultimediaCommand("status wave length", reply), 0);
    // The length is in milliseconds even though no time format was set for this alias.
    EXPECT_EQ(reply, "1000");
    // The name ends in .mp3 but the content is 4096 equal floats, so the extension alone must not
    // be enough to open it.
    writeFloats(path("noise.mp3"), std::vector<float>(4096, 0.25f));
    EXPECT_EQ(sendMultimediaCommand("open \"" + path("noise.mp3") + "\" alias noise", reply),
              platform::kMultimediaUnsupportedFormat);
    // Only "wave" is counted; the refused file leaves no alias behind.
    EXPECT_EQ(platform::openMultimediaAliasCount(), 1);
}

// The loop names its aliases from a0 upward, with 16 of them a0 to a15. "a16" is then an unused
// name, so its refusal comes from the limit and not from a name clash.
TEST_F(MultimediaCommands, TheSeventeenthAliasIsRefused) {
    std::string reply;
    for (int i = 0; i < platform::kMaxMultimediaAliases; ++i)
        ASSERT_EQ(sendMultimediaCommand("open \"" + path("short.mp3") + "\" alias a" + std::to_string(i), reply), 0);
    EXPECT_EQ(sendMultimediaCommand("open \"" + path("short.mp3") + "\" alias a16", reply),
              platform::kMultimediaTooManyAliases);
    // The CD device draws on the same alias limit as music files, so it is turned away too.
    EXPECT_EQ(sendMultimediaCommand("open cdaudio", reply), platform::kMultimediaTooManyAliases);
    EXPECT_EQ(platform::openMultimediaAliasCount(), platform::kMaxMultimediaAliases);
    EXPECT_EQ(openMusicStreamCount(), platform::kMaxMultimediaAliases);
    // Closing any one alias makes room again, after which the open that was just refused succeeds.
    EXPECT_EQ(sendMultimediaCommand("close a3", reply), 0);
    EXPECT_EQ(sendMultimediaCommand("open \"" + path("short.mp3") + "\" alias a16", reply), 0);
}

// Recording starts after the base set-up, so the list begins with what the test body sends. The
// recorder is given the address of the commands member and appends to it, which lets a test clear
// the list to look at one step alone.
class CdAudio : public LegacyAudioTest {
protected:
    void SetUp() override {
        LegacyAudioTest::SetUp();
        platform::recordMultimediaCommands(&commands);
    }
    void TearDown() override {
        platform::removeScriptedDisc();
        LegacyAudioTest::TearDown();
    }
    bool sent(const std::string& command) const {
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }
    bool anyPlay() const {
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        return std::any_of(commands.begin(), commands.end(), [](const std::string& c) { return c.rfind("play", 0) == 0; });
    }
    std::vector<std::string> commands;
};

// Opening the device succeeds without a disc; it is the queries that answer false or 0. The
// control calls must then do nothing harmful: no play or stop is sent, while the door command
// still goes out because a door needs no disc.
TEST_F(CdAudio, WithoutADiscEveryQueryAnswersNothing) {
    EXPECT_TRUE(cdOpen());
    EXPECT_FALSE(cdMediaPresent());
    EXPECT_EQ(cdTrackCount(), 0);
    EXPECT_FALSE(cdIsPlaying());
    EXPECT_FALSE(cdIsPaused());
    EXPECT_EQ(cdCurrentTrack(), 0);
    EXPECT_EQ(cdLength(), 0);
    EXPECT_EQ(cdTrackLength(1), 0);
    EXPECT_EQ(cdPosition(), 0);
    EXPECT_EQ(cdTrackPosition(), 0);
    cdPlayTracks(1, 3);
    cdStop();
    cdPause();
    cdResume();
    cdSetPosition(1000);
    cdSetTrackPosition(1000);
    cdOpenDoor();
    cdCloseDoor();
    EXPECT_FALSE(anyPlay());
    EXPECT_FALSE(sent("stop cdaudio"));
    EXPECT_TRUE(sent("set cdaudio door open"));
    // Tracks count from 1, so track 0 is answered without asking the device. The list is cleared
    // first so that it shows this call alone.
    commands.clear();
    EXPECT_EQ(cdTrackLength(0), 0);
    EXPECT_TRUE(commands.empty());
}

TEST_F(CdAudio, AScriptedDiscPlaysTheTracksAsked) {
    std::vector<int64_t> tracks;
    // Track i lasts 60 + i seconds, from 61 to 72. As the lengths all differ, a position or length
    // shows which track was used.
    for (int i = 1; i <= 12; ++i) tracks.push_back(60000 + i * 1000);
    platform::insertScriptedDisc(tracks);
    EXPECT_TRUE(cdMediaPresent());
    EXPECT_EQ(cdTrackCount(), 12);
    EXPECT_EQ(cdTrackLength(3), 63000);
    // 78 is 1 + 2 + ... + 12, giving 798000 ms in total.
    EXPECT_EQ(cdLength(), 12 * 60000 + 78 * 1000);

    commands.clear();
    // A range whose first track lies after its last plays nothing; the two are not swapped.
    cdPlayTracks(3, 2);
    EXPECT_FALSE(anyPlay());
    EXPECT_FALSE(cdIsPlaying());

    // 0 and 99 are clamped to the disc's tracks 1 to 12. When the range reaches the last track the
    // command carries no "to".
    cdPlayTracks(0, 99);
    EXPECT_TRUE(sent("play cdaudio from 1"));
    EXPECT_TRUE(cdIsPlaying());
    EXPECT_EQ(cdCurrentTrack(), 1);

    commands.clear();
    cdPlayTracks(2, 5);
    // The end given to the device is exclusive: playing tracks 2 to 5 stops where track 6 starts.
    EXPECT_TRUE(sent("play cdaudio from 2 to 6"));
    EXPECT_EQ(cdCurrentTrack(), 2);
    // Track 2 begins after track 1's 61000 ms.
    EXPECT_EQ(cdPosition(), 61000);

    commands.clear();
    cdSetTrackPosition(45500);
    // The position is written as track:minute:second, so 45500 ms loses its half second and the
    // position read back is 45000.
    EXPECT_TRUE(sent("play cdaudio from 02:00:45"));
    EXPECT_EQ(cdTrackPosition(), 45000);
    EXPECT_EQ(cdPosition(), 61000 + 45000);
    // Past the track's end the position runs into the next track.
    cdSetTrackPosition(125500);
    EXPECT_TRUE(sent("play cdaudio from 02:02:05"));
    // 125500 ms becomes 2:05, or 125 seconds. Tracks 2 and 3 last 62 + 63 = 125 seconds, so the
    // position falls exactly on the start of track 4.
    EXPECT_EQ(cdCurrentTrack(), 4);

    cdPause();
    EXPECT_TRUE(cdIsPaused());
    EXPECT_FALSE(cdIsPlaying());
    commands.clear();
    cdSetPosition(5000);
    // While paused, a new position is sent as a seek and the pause ends without playback starting.
    // While playing, as at 7000 below, it is sent as a play from that position so the sound goes
    // on.
    EXPECT_TRUE(sent("seek cdaudio to 5000"));
    EXPECT_EQ(cdPosition(), 5000);
    EXPECT_FALSE(cdIsPaused());
    cdPlayTracks(1, 1);
    EXPECT_TRUE(sent("play cdaudio from 1 to 2"));
    cdSetPosition(7000);
    EXPECT_TRUE(sent("play cdaudio from 7000"));
    EXPECT_TRUE(cdIsPlaying());
    cdStop();
    EXPECT_FALSE(cdIsPlaying());
    EXPECT_FALSE(cdIsPaused());
}

}  // namespace
}  // namespace audio_test
