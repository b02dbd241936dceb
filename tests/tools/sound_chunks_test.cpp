// The builder's SOND, AUDO and AGRP writers and group files: Python's struct reads the entries back,
// the listing builds the same bytes again, and bad sound lines are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/run_process.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"

namespace {

// The index 3 on "music" leaves slots 1 and 2 empty, and the unnamed sound after it takes slot 4.
// The audio_entry line fills AUDO entry 0 with nothing, so the bytes of "shot" become entry 1, and
// the unnamed sound points at that same entry through audio_index 1. No extension is given for
// "shot", so the .wav read back later comes from its file name.
const char* const kSoundGame = R"(options
    flags 4
end
sound "shot"
    kind 0
    file "shot.wav"
    volume 0.5
    pan -0.25
    effects 3
    group 2
    data sound_test_shot.bin
end
sound "music" index 3
    kind 100
    extension ".ogg"
    file "music.ogg"
end
sound -
    extension -
    file -
    audio_index 1
end
audio_entry -
)";

// The sample file has to exist before buildGameFiles runs, because the data line is read at build
// time and looked up under baseDirectory. The printf command adds no newline, so the file holds
// exactly the ten bytes the Python reader prints. The caller passes in the error string to use it
// again for its own calls.
GameDescription soundGame(std::string& error) {
    std::string out;
    runProcess("printf 'RIFF-bytes' > " + std::string(PLAYFORM_BINARY_DIR) + "/sound_test_shot.bin", out);
    GameDescription game;
    EXPECT_TRUE(parseGameText(kSoundGame, game, error)) << error;
    game.baseDirectory = PLAYFORM_BINARY_DIR;
    return game;
}

// Prints each SOND slot as Python's struct reads it, then each AUDO entry.
const char* const kReadBack = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
chunks, at = {}, 8
while at < len(d):
    tag, n = d[at:at + 4].decode(), struct.unpack_from('<I', d, at + 4)[0]
    chunks[tag] = at + 8
    at += 8 + n
def text(o):
    return '-' if o == 0 else d[o:d.index(b'\0', o)].decode()
s = chunks['SOND']
for k in range(struct.unpack_from('<I', d, s)[0]):
    e = struct.unpack_from('<I', d, s + 4 + 4 * k)[0]
    if e == 0:
        print('empty'); continue
    name, kind, ext, file, fx, vol, pan, group, index = struct.unpack_from('<IiIIiffii', d, e)
    print(text(name), kind, text(ext), text(file), fx, vol, pan, group, index)
a = chunks['AUDO']
for k in range(struct.unpack_from('<I', d, a)[0]):
    e = struct.unpack_from('<I', d, a + 4 + 4 * k)[0]
    print('entry', 'none' if e == 0 else d[e + 4:e + 4 + struct.unpack_from('<I', d, e)[0]].decode())
)";

}  // namespace

TEST(SoundChunks, PythonReadsTheEntriesBack) {
    std::string error, out;
    GameFiles files = buildGameFiles(soundGame(error));
    ASSERT_TRUE(files.ok()) << files.error;
    std::string path = std::string(PLAYFORM_BINARY_DIR) + "/sound_test.data";
    std::string script = std::string(PLAYFORM_BINARY_DIR) + "/sound_test_read.py";
    ASSERT_TRUE(writeFileBytes(path, files.dataFile, error)) << error;
    // The length comes from strlen, so the terminating zero of the literal stays out of the script
    // file.
    ASSERT_TRUE(writeFileBytes(script, std::vector<uint8_t>(kReadBack, kReadBack + std::strlen(kReadBack)), error));
    ASSERT_EQ(runProcess("python3 " + script + " " + path + " 2>&1", out), 0) << out;
    // The columns are name, kind, extension, file, effects, volume, pan, group and audio index.
    // "music" has no data and no audio_index, so it reads -1, and its volume and pan show the
    // defaults 1.0 and 0.0. The values 0.5 and -0.25 are exact in a 32-bit float, so Python prints
    // them without rounding digits.
    EXPECT_EQ(out,
              "shot 0 .wav shot.wav 3 0.5 -0.25 2 1\n"
              "empty\nempty\n"
              "music 100 .ogg music.ogg 0 1.0 0.0 0 -1\n"
              "- 0 - - 0 1.0 0.0 0 1\n"
              "entry none\n"
              "entry RIFF-bytes\n");
}

// The parsed listing is built without setting baseDirectory, so the text itself has to supply the
// audio bytes, the empty slots and the audio indexes for the two files to match.
TEST(SoundChunks, ListingAndBuildingAgainGivesTheSameBytes) {
    std::string error;
    GameFiles first = buildGameFiles(soundGame(error));
    ASSERT_TRUE(first.ok()) << first.error;
    std::string text;
    ASSERT_TRUE(listDataFile(first.dataFile, text, error)) << error;
    // The index must be spelled out here. Without it "music" would move up into slot 1 when the
    // listing is built again.
    EXPECT_NE(text.find("sound \"music\" index 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    audio_index 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("audio_entry -\n"), std::string::npos) << text;
    GameDescription again;
    ASSERT_TRUE(parseGameText(text, again, error)) << error << "\n" << text;
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.dataFile, first.dataFile);
}

TEST(SoundChunks, BadSoundLinesAreRefused) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"sound a\n    kind x\nend\n", "line 2: kind takes a number"},
        {"sound a\n    volume\nend\n", "line 2: volume takes a number"},
        {"sound a\n    loud 1\nend\n", "line 2: unknown sound line loud"},
        {"sound a\n    file\nend\n", "line 2: file takes a text, or - for none"},
        {"sound a\n", "sound has no end"},
        {"audio_entry 0G\n", "audio_entry takes hex bytes"},
    };
    for (const Case& c : cases) {
        GameDescription game;
        std::string error;
        EXPECT_FALSE(parseGameText(c.text, game, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    GameDescription game;
    std::string error;
    // Parsing does not open the sample file, so a missing one is reported by the build, together
    // with the sound that asked for it.
    ASSERT_TRUE(parseGameText("sound a\n    data no_such_sound_file.wav\nend\n", game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_NE(files.error.find("sound a: data no_such_sound_file.wav"), std::string::npos) << files.error;
    GameDescription twice;
    // Sound a has no index and takes slot 0 by its position, so the explicit index 0 of sound b
    // collides with it. The parser lets this through and the builder refuses it.
    ASSERT_TRUE(parseGameText("sound a\nend\nsound b index 0\nend\n", twice, error)) << error;
    EXPECT_NE(buildGameFiles(twice).error.find("sound index 0 is given twice"), std::string::npos);
}

namespace {

// Groups are numbered in the order of their audio_group lines, so "default" is 0 and "level one"
// is 1. "menu" names no group and belongs to group 0, while "step" and "door" go to group 1.
const char* const kGroupGame = R"(options
    flags 4
end
audio_group "default"
audio_group "level one"
sound "menu"
    data sound_group_menu.bin
end
sound "step"
    group 1
    data sound_group_step.bin
end
sound "door"
    group 1
    data sound_group_door.bin
end
)";

// The AGRP names of a data file, then the entries of a group file (offsets from
// the start of that file), as Python's struct reads them.
const char* const kReadGroups = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
at = 8
while at < len(d):
    tag, n = d[at:at + 4].decode(), struct.unpack_from('<I', d, at + 4)[0]
    if tag == 'AGRP':
        p = at + 8
        for k in range(struct.unpack_from('<I', d, p)[0]):
            e = struct.unpack_from('<I', d, p + 4 + 4 * k)[0]
            o = struct.unpack_from('<I', d, e)[0]
            print('group', k, d[o:d.index(b'\0', o)].decode())
    at += 8 + n
g = open(sys.argv[2], 'rb').read()
assert g[8:12] == b'AUDO' and struct.unpack_from('<I', g, 12)[0] == len(g) - 16
for k in range(struct.unpack_from('<I', g, 16)[0]):
    e = struct.unpack_from('<I', g, 20 + 4 * k)[0]
    print('entry', g[e + 4:e + 4 + struct.unpack_from('<I', g, e)[0]].decode())
)";

}  // namespace

// Checks both halves of a split build: the group names in the data file and the audio entries in
// the separate group file. The sample files are written first because the build reads them.
TEST(SoundChunks, GroupSoundsGoIntoTheirGroupFile) {
    std::string error, out;
    const std::string dir = PLAYFORM_BINARY_DIR;
    runProcess("printf menu-bytes > " + dir + "/sound_group_menu.bin; printf step-bytes > " + dir +
                   "/sound_group_step.bin; printf door > " + dir + "/sound_group_door.bin",
               out);
    GameDescription game;
    ASSERT_TRUE(parseGameText(kGroupGame, game, error)) << error;
    game.baseDirectory = dir;
    GameFiles files = buildGameFiles(game);
    ASSERT_TRUE(files.ok()) << files.error;
    // Group 0 gets no file of its own, so two declared groups give one group file. This has to be
    // an ASSERT, since element 0 is read straight after it.
    ASSERT_EQ(files.audioGroupFiles.size(), 1u);
    EXPECT_EQ(files.audioGroupFiles[0].group, 1);
    EXPECT_EQ(files.audioGroupFiles[0].name, "audiogroup1.dat");
    // The group file is saved under a test name instead of audiogroup1.dat. That is harmless here
    // because the script receives both paths as arguments.
    const std::string data = dir + "/sound_group.data", group = dir + "/sound_group1.dat";
    const std::string script = dir + "/sound_group_read.py";
    ASSERT_TRUE(writeFileBytes(data, files.dataFile, error)) << error;
    ASSERT_TRUE(writeFileBytes(group, files.audioGroupFiles[0].bytes, error)) << error;
    ASSERT_TRUE(writeFileBytes(script, std::vector<uint8_t>(kReadGroups, kReadGroups + std::strlen(kReadGroups)), error));
    ASSERT_EQ(runProcess("python3 " + script + " " + data + " " + group + " 2>&1", out), 0) << out;
    // The group lines come from the data file and the entry lines from the group file. The bytes
    // of "menu" must not appear among the entries, and "step" comes before "door" as in the text.
    EXPECT_EQ(out, "group 0 default\ngroup 1 level one\nentry step-bytes\nentry door\n");

    // The listing names the groups, and the data file builds again from it.
    std::string text;
    ASSERT_TRUE(listDataFile(files.dataFile, text, error)) << error;
    EXPECT_NE(text.find("audio_group \"level one\"\n"), std::string::npos) << text;
    GameDescription again;
    ASSERT_TRUE(parseGameText(text, again, error)) << error << "\n" << text;
    // Only the data files are compared, since the listing was made from the data file alone and
    // never saw the group file.
    GameFiles second = buildGameFiles(again);
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_EQ(second.dataFile, files.dataFile);
}
