/*
 * Runs the path layer against real directories in a temporary tree, checking where a name lands in
 * the writable save area and in the read-only bundle. The environment, game name and data-file
 * directory are process-wide, so the fixture points all three at a fresh tree before a test and
 * resets them afterwards. Names then pass through the resolvers, where an empty result means
 * refused, and through the whole-file calls built on the same rules. The last test moves the
 * bundle around to see that it cannot overlap the save areas.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"

namespace fs = std::filesystem;

namespace {

class PathLayerTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        dir_ = testing::TempDir() + "playform-paths-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // The expected paths are compared as text, so a link in the temporary directory's own path
        // has to be resolved here first.
        dir_ = fs::canonical(dir_).string();
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        setSaveAreaGameName("My Game");
        save_ = dir_ + "/playform/My Game/";
        fs::create_directories(save_);
        fs::create_directories(dir_ + "/bundle");
        setDataFileDirectory(dir_ + "/bundle/");
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        setDataFileDirectory("");
        fs::remove_all(dir_);
    }
    std::string dir_, save_;
};

}  // namespace

TEST_F(PathLayerTest, SaveDirectoryFollowsXdgAndHome) {
    EXPECT_EQ(saveDirectory(), save_);
    unsetenv("XDG_DATA_HOME");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(saveDirectory(), "/home/someone/.local/share/playform/My Game/");
    setenv("XDG_DATA_HOME", "relative/dir", 1);  // not absolute: ignored
    EXPECT_EQ(saveDirectory(), "/home/someone/.local/share/playform/My Game/");
    setenv("HOME", oldHome.c_str(), 1);
}

TEST_F(PathLayerTest, GameNamesCannotLeaveTheSaveRoot) {
    for (const char* name : {"..", ".", "", "a/../../b", "x\\y"}) {
        SCOPED_TRACE(name);
        setSaveAreaGameName(name);
        fs::path dir = saveDirectory();
        // saveDirectory() ends in a slash, so the first parent_path() drops only that slash and
        // the second drops the game's component. The rest must be the playform directory itself;
        // "a/../../b" kept as written would leave playform/a/../.. instead.
        EXPECT_EQ(dir.parent_path().parent_path(), fs::path(dir_ + "/playform"));
    }
}

TEST_F(PathLayerTest, NamesResolveIntoTheSaveArea) {
    struct Case {
        std::string name;
        std::string expected;  // empty: refused
    };
    // Dots are worked out before the area check: in "a/../../escape.txt" the first ".." cancels
    // "a" and the second climbs out, while "./a/./b/../c.txt" shrinks to a/c.txt and stays.
    const Case cases[] = {
        {"slot1.sav", save_ + "slot1.sav"},
        {"saves\\slot2.sav", save_ + "saves/slot2.sav"},
        {"./a/./b/../c.txt", save_ + "a/c.txt"},
        {save_ + "abs.txt", save_ + "abs.txt"},
        {dir_ + "/bundle/sub/x.ini", save_ + "sub/x.ini"},  // under the data-file directory: re-rooted
        {"../escape.txt", ""},
        {"a/../../escape.txt", ""},
        {"..\\..\\escape.txt", ""},
        {"/etc/passwd", ""},
        {dir_ + "/playform/My Game2/x", ""},  // a name that only shares a text prefix
        {save_ + "../My Game2/x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveSavePath(c.name), c.expected);
    }
}

TEST_F(PathLayerTest, SymbolicLinksCannotLeadOut) {
    fs::create_directories(dir_ + "/elsewhere");
    fs::create_directory_symlink(dir_ + "/elsewhere", save_ + "link");
    fs::create_directories(save_ + "inside");
    fs::create_directory_symlink(save_ + "inside", save_ + "goodlink");
    EXPECT_EQ(resolveSavePath("link/file.txt"), "");
    EXPECT_FALSE(writeSaveFile("link/file.txt", "x", 1));
    EXPECT_FALSE(fs::exists(dir_ + "/elsewhere/file.txt"));
    // An inner link is followed for the check, but the result keeps the name as asked, goodlink
    // and not inside.
    EXPECT_EQ(resolveSavePath("goodlink/file.txt"), save_ + "goodlink/file.txt");
    EXPECT_TRUE(writeSaveFile("goodlink/file.txt", "x", 1));
}

TEST_F(PathLayerTest, WholeFilesInBothAreas) {
    EXPECT_TRUE(writeSaveFile("deep\\er/file.bin", "abc", 3));
    EXPECT_TRUE(saveFileExists("deep/er/file.bin"));
    auto bytes = readSaveFile("deep/er/file.bin");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "abc");
    // The limit is in bytes: the file holds 3, so a limit of 2 gives no value rather than a
    // shortened one.
    EXPECT_FALSE(readSaveFile("deep/er/file.bin", 2).has_value());  // larger than allowed
    std::ofstream(dir_ + "/bundle/data.txt") << "bundled";
    EXPECT_TRUE(bundleFileExists("data.txt"));
    EXPECT_FALSE(bundleFileExists("../bundle/data.txt"));  // climbs out of the bundle first
    EXPECT_EQ(resolveBundlePath("../outside"), "");
    auto bundled = readBundleFile("data.txt");
    ASSERT_TRUE(bundled.has_value());
    EXPECT_EQ(std::string(bundled->begin(), bundled->end()), "bundled");
    EXPECT_FALSE(isExistingFile(dir_));  // a directory is not a file
}

// The bundle is read-only: a data-file directory inside the save areas gives no
// bundle at all, and a bundle that holds the save areas does not hand out their files.
TEST_F(PathLayerTest, TheBundleIsNeverInsideTheSaveAreas) {
    std::ofstream(save_ + "ext.so") << "x";
    fs::create_directories(dir_ + "/playform/Other Game/sub");
    // The current game's area, a directory below it that does not exist, the parent of every
    // game's area, and another game's area.
    for (const std::string& inside : {save_, save_ + "sub/", dir_ + "/playform/", dir_ + "/playform/Other Game/sub"}) {
        SCOPED_TRACE(inside);
        EXPECT_FALSE(setDataFileDirectory(inside));
        // A refused call also drops the bundle that SetUp had set, so later bundle names resolve
        // to nothing.
        EXPECT_EQ(dataFileDirectory(), "");
        EXPECT_EQ(resolveBundlePath("ext.so"), "");
        EXPECT_FALSE(bundleFileExists("ext.so"));
        EXPECT_EQ(resolveBundlePath(save_ + "ext.so"), "");
    }
    // A link into the save area is followed before the check.
    fs::create_directory_symlink(save_, dir_ + "/looks-like-a-bundle");
    EXPECT_FALSE(setDataFileDirectory(dir_ + "/looks-like-a-bundle/"));
    EXPECT_EQ(resolveBundlePath("ext.so"), "");
    // A bundle above the save areas keeps its own files but not theirs.
    std::ofstream(dir_ + "/own.txt") << "y";
    EXPECT_TRUE(setDataFileDirectory(dir_ + "/"));
    EXPECT_EQ(resolveBundlePath("own.txt"), dir_ + "/own.txt");
    EXPECT_EQ(resolveBundlePath("playform/My Game/ext.so"), "");
    EXPECT_FALSE(readBundleFile("playform/My Game/ext.so").has_value());
    // The save area itself still resolves.
    EXPECT_EQ(resolveSavePath("ext.so"), save_ + "ext.so");
    EXPECT_TRUE(setDataFileDirectory(dir_ + "/bundle/"));
}
