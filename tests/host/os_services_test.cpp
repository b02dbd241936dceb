/*
 * Exercises process launching, opening through xdg-open, directory creation and removal, path
 * splitting, environment lookup and the private temporary directory. Each fixture test works in a
 * fresh directory of its own; the programs it launches run with that directory as their working
 * directory and report back through files written there, which the test then reads. Several tests
 * change state the whole process shares, such as PATH, TMPDIR and the message pump hook, and put
 * it back in their own body. The path tests need no directory and work on text alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/os_services.h"
#include "platform/message_pump.h"
#include "vm/builtins/well_random.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, closed at the end of the statement, so the text can be read by a
// child started on the next line.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Shared between the test and countPump, which takes no arguments; the test sets both before it
// installs the hook.
int gPumps = 0;
std::string gPumpedMark;  // written at the third pump: the waiting program's cue to end
void countPump() {
    // Equality, not "at least": later pumps keep counting but do not write the mark again.
    if (++gPumps == 3) writeText(gPumpedMark, "");
}

// A file that cannot be opened gives empty text, so a missing result shows up as a failed
// comparison.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits for a file that a program started without waiting writes whole (by a
// rename, or empty); false only when it never comes (a hang, not load).
bool waitForFile(const std::string& path) {
    // At most 30000 sleeps of 10 ms, five minutes in all. The check after the loop also catches a
    // file that came during the last sleep.
    for (int k = 0; k < 30000 && !fs::exists(path); ++k) usleep(10000);
    return fs::exists(path);
}

class OsServices : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-os-XXXXXX";
        // mkdtemp overwrites the six X's in place, so dir_ itself holds the real name afterwards.
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        dir_ = fs::canonical(dir_).string();
    }
    // remove_all deletes links without following them, so the link tests cannot reach past dir_
    // here.
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

}  // namespace

TEST_F(OsServices, RunProcessHandsEveryArgumentOverLiterally) {
    writeText(dir_ + "/argv.py", "import json, sys\nopen(sys.argv[1], 'w').write(json.dumps(sys.argv[2:]))\n");
    // out.json is relative, so finding it in dir_ also proves the working directory was applied.
    // Double quotes group words and vanish, an empty pair still makes an argument, and the
    // apostrophe in it's is an ordinary character.
    ASSERT_TRUE(runProcess("python3",
                           "argv.py out.json \"a b\" it's ; \"$(touch pwned)\" * `id` \"x;y\" \"\" caf\xc3\xa9 |&>",
                           dir_.c_str(), true));
    EXPECT_EQ(readText(dir_ + "/out.json"),
              R"json(["a b", "it's", ";", "$(touch pwned)", "*", "`id`", "x;y", "", "caf\u00e9", "|&>"])json");
    // This file would appear only if a shell had expanded the $(...) argument.
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
}

TEST_F(OsServices, RunProcessWaitsWhilePumpingUntilTheProgramEnds) {
    auto saved = platform::messagePumpStep;
    platform::messagePumpStep = countPump;
    gPumps = 0;
    gPumpedMark = dir_ + "/pumped";
    // The program ends only once the wait has pumped three times (or after ten minutes).
    writeText(dir_ + "/wait.py", "import os, time\nfor _ in range(60000):\n    if os.path.exists('pumped'): break\n"
                                 "    time.sleep(0.01)\nopen('done', 'w')\n");
    ASSERT_TRUE(runProcess("python3", "wait.py", dir_.c_str(), true));
    EXPECT_TRUE(fs::exists(dir_ + "/done"));
    // The script writes done even when its loop runs out, so this mark is what shows that the pump
    // let it finish.
    EXPECT_TRUE(fs::exists(dir_ + "/pumped"));
    EXPECT_GE(gPumps, 3);
    platform::messagePumpStep = saved;
}

TEST_F(OsServices, RunProcessReportsWhetherItStarted) {
    EXPECT_FALSE(runProcess(nullptr, nullptr, nullptr, false));
    EXPECT_FALSE(runProcess("", "x", nullptr, false));
    EXPECT_FALSE(runProcess("no-such-program-playform-test", nullptr, nullptr, true));
    // The program is the one started successfully elsewhere, so false can only come from the
    // missing working directory.
    EXPECT_FALSE(runProcess("python3", "-c pass", (dir_ + "/missing").c_str(), true));
    // Started without waiting: true at once; the child is reaped later.
    ASSERT_TRUE(runProcess("python3", "-c \"open('later','w')\"", dir_.c_str(), false));
    EXPECT_TRUE(waitForFile(dir_ + "/later"));
}

TEST_F(OsServices, ShellExecuteOpensThroughXdgOpenWithOneArgument) {
    std::string bin = dir_ + "/bin";
    fs::create_directories(bin);
    writeText(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$PLAYFORM_RECORD.tmp\"\nmv \"$PLAYFORM_RECORD.tmp\" \"$PLAYFORM_RECORD\"\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
    std::string record = dir_ + "/record";
    setenv("PLAYFORM_RECORD", record.c_str(), 1);

    std::string url = "https://example.com/a b?x=1&y=$(id);rm -rf ~ \"q\"";
    ASSERT_TRUE(shellExecute(url.c_str(), nullptr, dir_.c_str()));
    ASSERT_TRUE(waitForFile(record));
    // The leading 1 shows that the spaces, semicolon and quotes did not split the address.
    EXPECT_EQ(readText(record), "1\n" + url + "\n");

    // With parameters the file is started as a program, the parameters split as runProcess does.
    fs::remove(record);
    ASSERT_TRUE(shellExecute((bin + "/xdg-open").c_str(), "one \"two words\" $HOME", dir_.c_str()));
    ASSERT_TRUE(waitForFile(record));
    EXPECT_EQ(readText(record), "3\none\ntwo words\n$HOME\n");

    EXPECT_FALSE(shellExecute(nullptr, nullptr, nullptr));
    setenv("PATH", oldPath.c_str(), 1);
    unsetenv("PLAYFORM_RECORD");
}

TEST_F(OsServices, DeleteDirectoryTreeNeverFollowsALink) {
    std::string outside = dir_ + "/outside";
    fs::create_directories(outside + "/keep");
    writeText(outside + "/keep/file", "keep");
    std::string tree = dir_ + "/tree";
    fs::create_directories(tree + "/a/b/c");
    writeText(tree + "/a/b/c/f", "x");
    writeText(tree + "/top", "y");
    // On POSIX, removing a file needs write permission on its directory, not on the file, so a
    // read-only file must not stop the deletion.
    chmod((tree + "/top").c_str(), 0444);
    fs::create_directory_symlink(outside, tree + "/a/link-to-dir");
    fs::create_symlink(outside + "/keep/file", tree + "/link-to-file");
    // A check that follows links would call this one absent, and the entry left behind would keep
    // its directory from being removed.
    fs::create_symlink(dir_ + "/nowhere", tree + "/a/b/dangling");

    // A path that is itself a link is refused.
    fs::create_directory_symlink(tree, dir_ + "/tree-link");
    EXPECT_FALSE(deleteDirectoryTree((dir_ + "/tree-link").c_str()));
    EXPECT_TRUE(fs::exists(tree + "/a/b/c/f"));

    EXPECT_TRUE(deleteDirectoryTree(tree.c_str()));
    // symlink_status looks at the entry itself rather than at a target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(readText(outside + "/keep/file"), "keep");
    EXPECT_FALSE(deleteDirectoryTree(tree.c_str()));  // gone already
    EXPECT_FALSE(deleteDirectoryTree(nullptr));
}

TEST(PathPieces, DirectoryFileDriveExtension) {
    // The last backslash wins over a later forward slash: "C:\games\a/b.txt" splits after games,
    // leaving "a/b.txt" as the file. A file directly under the root gives an empty directory, the
    // same as a bare name, and "d:x.y" keeps its drive in the file part.
    struct Case {
        const char* path;
        const char* directory;
        const char* file;
        const char* drive;
        const char* extension;
    } cases[] = {
        {"C:\\games\\a/b.txt", "C:\\games", "a/b.txt", "C:", ".txt"},
        {"/home/jo/save.dat", "/home/jo", "save.dat", "", ".dat"},
        {"plain", "", "plain", "", ""},
        {"/root", "", "root", "", ""},
        {"\\top", "", "top", "", ""},
        {"dir.d/name", "dir.d", "name", "", ""},
        {"a/b.tar.gz", "a", "b.tar.gz", "", ".gz"},
        {"d:x.y", "", "d:x.y", "d:", ".y"},
        {"dir/", "dir", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directoryOfPath(c.path), c.directory) << c.path;
        EXPECT_EQ(fileNameOfPath(c.path), c.file) << c.path;
        EXPECT_EQ(driveOfPath(c.path), c.drive) << c.path;
        EXPECT_EQ(extensionOfPath(c.path), c.extension) << c.path;
    }
}

TEST(PathPieces, BackslashHelpersAndCodePoints) {
    std::string a = "x\\";
    stripTrailingBackslash(a);
    EXPECT_EQ(a, "x");
    std::string b = "\\";
    stripTrailingBackslash(b);
    EXPECT_EQ(b, "\\");
    // Index 0 gives false even though a backslash stands there; index 2 of "a\" is past the last
    // character and gives false too.
    EXPECT_FALSE(isBackslashAt("\\ab", 0));
    EXPECT_TRUE(isBackslashAt("a\\b", 1));
    EXPECT_FALSE(isBackslashAt("a\\", 2));

    // Byte offsets: a 0, é 1 and 5, / 3, b 4, € 7, ! 10. Results point at the first byte of the
    // last match, so é gives 5, not 1 or 6.
    const char* text = "a\xc3\xa9/b\xc3\xa9\xe2\x82\xac!";
    EXPECT_EQ(findLastCodePoint(text, 0xE9), text + 5);
    EXPECT_EQ(findLastCodePoint(text, 0x20AC), text + 7);
    EXPECT_EQ(findLastCodePoint(text, '/'), text + 3);
    EXPECT_EQ(findLastCodePoint(text, 'a'), text);
    EXPECT_EQ(findLastCodePoint(text, 'z'), nullptr);
    EXPECT_EQ(findLastCodePoint(nullptr, 'a'), nullptr);
}

TEST_F(OsServices, CreateDirectoryTree) {
    std::string deep = dir_ + "/x/y/z";
    EXPECT_TRUE(createDirectoryTree(deep));
    EXPECT_TRUE(isExistingDirectory(deep));
    std::string withBackslash = dir_ + "/x\\";
    EXPECT_TRUE(createDirectoryTree(withBackslash));
    // The argument is changed in place: the caller's string loses its trailing backslash. The
    // directory already existed, and that counts as success.
    EXPECT_EQ(withBackslash, dir_ + "/x");
    std::string withSlash = dir_ + "/p/q/";
    EXPECT_TRUE(createDirectoryTree(withSlash));
    EXPECT_TRUE(isExistingDirectory(dir_ + "/p/q"));
    std::string empty;
    EXPECT_FALSE(createDirectoryTree(empty));
    std::string bare = "playform-no-separator-dir";
    // A name without any separator is refused, like an empty one.
    EXPECT_FALSE(createDirectoryTree(bare));
    writeText(dir_ + "/file", "");
    std::string underFile = dir_ + "/file/sub";
    EXPECT_FALSE(createDirectoryTree(underFile));
    EXPECT_FALSE(isExistingDirectory(dir_ + "/file"));
    EXPECT_TRUE(createDirectoryUtf8(dir_ + "/one"));
    // Unlike createDirectoryTree, creating a directory that already exists fails here.
    EXPECT_FALSE(createDirectoryUtf8(dir_ + "/one"));
}

TEST_F(OsServices, EnvironmentAndCurrentDirectory) {
    setenv("PLAYFORM_TEST_VALUE", "caf\xc3\xa9", 1);
    EXPECT_EQ(getEnvironmentVariableUtf8("PLAYFORM_TEST_VALUE"), std::string("caf\xc3\xa9"));
    unsetenv("PLAYFORM_TEST_VALUE");
    EXPECT_EQ(getEnvironmentVariableUtf8("PLAYFORM_TEST_VALUE"), std::nullopt);
    EXPECT_EQ(currentDirectory(), fs::current_path().string());
}

TEST_F(OsServices, PrivateTemporaryDirectory) {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may not survive the setenv below.
    std::string savedText = saved ? saved : "";
    setenv("TMPDIR", (dir_ + "/").c_str(), 1);
    initTempDirectory();
    std::string temp = tempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    // TMPDIR was given with a trailing slash, so this also checks that the slash is not doubled.
    EXPECT_EQ(temp.rfind(dir_ + "/playform-", 0), 0u) << temp;
    struct stat st;
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Names come from their own generator: the game's seeded sequence does not move.
    wellSeed(1234);
    int32_t expected[3];
    for (int32_t& e : expected) e = randomInt(100000);
    wellSeed(1234);
    std::string first = uniqueTempFileName(7);
    for (int k = 0; k < 20; ++k) uniqueTempFileName(k);
    // Seeding again and making 21 names in between must leave the same three draws; a name that
    // used the game's generator would shift them.
    for (int32_t e : expected) EXPECT_EQ(randomInt(100000), e);
    EXPECT_EQ(first.rfind(temp, 0), 0u);
    EXPECT_NE(first.find("_7"), std::string::npos);
    writeText(first, "taken");
    // Once the first name exists on disk, it must not be handed out again for the same number.
    for (int k = 0; k < 50; ++k) EXPECT_NE(uniqueTempFileName(7), first);

    removeTempDirectoryAtExit();
    // The directory still held the file written above, so removal has to cope with contents.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(tempDirectory().empty());
    EXPECT_TRUE(fs::exists(dir_));  // never the system directory itself
    // A variable that was unset before is unset again, not left as empty text.
    if (saved) setenv("TMPDIR", savedText.c_str(), 1); else unsetenv("TMPDIR");
}
