// The sandbox over a small tree: a bundle, the save area, sibling directories
// whose names only share a text prefix with them, and an outside directory.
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

// Reads past the path layer, so the checks on contents do not depend on the code under test. A
// missing file reads as an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds one tree for each test, with the save area, the bundle and the outside directory as
// siblings under root_. Unlike saveDirectory()'s result, save_ and bundle_ carry no trailing slash
// here, so the tests add one before each name.
class PathSandboxTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        oldCwd_ = fs::current_path().string();
        root_ = testing::TempDir() + "playform-sandbox-XXXXXX";
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        root_ = fs::canonical(root_).string();
        setenv("XDG_DATA_HOME", (root_ + "/xdg").c_str(), 1);
        setSaveAreaGameName("save");
        save_ = root_ + "/xdg/playform/save";
        bundle_ = root_ + "/bundle";
        outside_ = root_ + "/outside";
        for (const std::string& d : {save_ + "/sub", root_ + "/xdg/playform/save2", bundle_ + "/Data", bundle_ + "2",
                                     outside_ + "/dir", outside_ + "/dir2", root_ + "/work"})
            fs::create_directories(d);
        std::ofstream(bundle_ + "/Data/Level.txt") << "bundled level";
        std::ofstream(bundle_ + "/shared.txt") << "from the bundle";
        std::ofstream(save_ + "/shared.txt") << "from the save area";
        std::ofstream(save_ + "/sub/file.txt") << "saved";
        std::ofstream(outside_ + "/secret.txt") << "secret";
        std::ofstream(outside_ + "/picked.txt") << "picked";
        std::ofstream(outside_ + "/dir/in.txt") << "in";
        fs::create_directory_symlink(outside_, save_ + "/out");
        fs::create_directory_symlink(outside_, bundle_ + "/out");
        // The target does not exist yet. Opening this link for writing would create it outside,
        // which the write test looks for.
        fs::create_symlink(outside_ + "/created-by-link.txt", save_ + "/dangling");
        fs::create_directory_symlink(save_ + "/sub", save_ + "/inlink");
        // /proc/self/root links to the process's root directory, so proc/etc/passwd in the save
        // area really names /etc/passwd.
        fs::create_directory_symlink("/proc/self/root", save_ + "/proc");
        // The link lies inside dir but its target lies beside dir, which tests a prefix entry that
        // covers dir alone.
        fs::create_symlink(outside_ + "/secret.txt", outside_ + "/dir/secret-link.txt");
        ASSERT_TRUE(setDataFileDirectory(bundle_ + "/"));
        // Names with ".." are resolved from here. The directory is in neither area, so
        // "../outside" and "../bundle" reach the siblings built above.
        fs::current_path(root_ + "/work");
    }
    void TearDown() override {
        // Leave the tree before it is removed, or the process would be left in a deleted
        // directory.
        fs::current_path(oldCwd_);
        // Both allow lists outlive a test, so an entry left behind would admit paths in the next
        // one.
        clearAllowedPaths(readAllowList);
        clearAllowedPaths(writeAllowList);
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        setDataFileDirectory("");
        fs::remove_all(root_);
    }
    std::string oldCwd_, root_, save_, bundle_, outside_;
};

// One name goes to both resolvers, since the two areas hold different files and links and may
// answer differently.
struct Case {
    std::string name;
    std::string save;    // expected resolveSavePath; empty: refused
    std::string bundle;  // expected resolveBundlePath; empty: refused
};

}  // namespace

TEST_F(PathSandboxTest, EscapesAreRefusedOrReRooted) {
    const std::string S = save_, B = bundle_, R = root_;
    // With work as the current directory, "../work/x.txt" becomes root_/work/x.txt, loses that
    // directory as a prefix and lands as x.txt in each area. "../outside/secret.txt" becomes
    // root_/outside/secret.txt, which is under no known directory, and is refused. "dangling"
    // differs by area because only the save area has that link; for the bundle it is an ordinary
    // missing name. Letter case follows what exists: "SUB\File.Txt" finds sub/file.txt in the save
    // area but stays as written in the bundle, which has no such directory.
    const Case cases[] = {
        {"plain.txt", S + "/plain.txt", B + "/plain.txt"},
        {"a/./b/../c.txt", S + "/a/c.txt", B + "/a/c.txt"},
        // ".." runs: made absolute against the current directory first.
        {"../outside/secret.txt", "", ""},
        {"..\\..\\..\\..\\..\\..\\etc\\passwd", "", ""},
        {"../work/x.txt", S + "/x.txt", B + "/x.txt"},         // back under the current directory
        {"../bundle/Data/Level.txt", S + "/Data/Level.txt", B + "/Data/Level.txt"},  // data-file directory
        {"/etc/passwd", "", ""},
        {"/", "", ""},
        // Directories that only share a text prefix with a root.
        {R + "/xdg/playform/save2/x", "", ""},
        {S + "/../save2/x", "", ""},
        {R + "/bundle2/x", "", ""},
        {S + "/sub/file.txt", S + "/sub/file.txt", ""},  // the bundle never hands out the save area
        // Links inside that point out, also through /proc.
        {"out/secret.txt", "", ""},
        {S + "/out/secret.txt", "", ""},
        {"dangling", "", B + "/dangling"},
        {"proc/etc/passwd", "", B + "/proc/etc/passwd"},
        {"/proc/self/root" + outside_ + "/secret.txt", "", ""},
        {"/proc/self/root" + S + "/sub/file.txt", "", ""},
        {"/proc/self/cwd/x.txt", "", ""},
        {"inlink/file.txt", S + "/inlink/file.txt", B + "/inlink/file.txt"},
        // Backslashes and letter case.
        {"data\\LEVEL.TXT", S + "/data/LEVEL.TXT", B + "/Data/Level.txt"},
        {"SUB\\File.Txt", S + "/sub/file.txt", B + "/SUB/File.Txt"},
        {B + "\\DATA\\level.txt", S + "/DATA/level.txt", B + "/Data/Level.txt"},
        // Names the system cannot hold.
        {"", "", ""},
        {std::string("a\0b", 3), "", ""},
        {std::string(5000, 'a'), "", ""},
        {std::string(300, 'b') + "/x", "", ""},
    };
    for (const Case& c : cases) {
        // Cut to 100 characters so the 5000-character name does not flood a failure message.
        SCOPED_TRACE(c.name.substr(0, 100));
        EXPECT_EQ(resolveSavePath(c.name), c.save);
        EXPECT_EQ(resolveBundlePath(c.name), c.bundle);
    }
}

TEST_F(PathSandboxTest, LetterCaseMatchesAStableName) {
    std::ofstream(save_ + "/Foo") << "1";
    std::ofstream(save_ + "/FOO") << "2";
    EXPECT_EQ(resolveSavePath("Foo"), save_ + "/Foo");  // exact first
    EXPECT_EQ(resolveSavePath("FOO"), save_ + "/FOO");
    // With no exact match, "FOO" wins over "Foo": they first differ at the second letter, and 'O'
    // (0x4F) sorts before 'o' (0x6F). The order of the directory listing therefore does not
    // matter.
    EXPECT_EQ(resolveSavePath("foo"), save_ + "/FOO");  // the least name in byte order
    EXPECT_EQ(resolveSavePath("fOo"), save_ + "/FOO");
    // Below a missing directory the name stays as written, so a write creates it.
    EXPECT_EQ(resolveSavePath("New\\Dir/File.TXT"), save_ + "/New/Dir/File.TXT");
}

TEST_F(PathSandboxTest, CurrentDirectoryEqualToTheDataFileDirectory) {
    fs::current_path(bundle_);
    EXPECT_EQ(resolveBundlePath("shared.txt"), bundle_ + "/shared.txt");
    EXPECT_EQ(resolveSavePath("shared.txt"), save_ + "/shared.txt");
    // The data-file directory is cut off the front and the rest, Data/x, is placed in the save
    // area, even though the bundle has a Data directory of its own.
    EXPECT_EQ(resolveSavePath(bundle_ + "/Data/x"), save_ + "/Data/x");
}

TEST_F(PathSandboxTest, ReadsBundleThenSaveWritesAndDeletesOnlyInTheSaveArea) {
    auto text = [](const std::optional<std::vector<uint8_t>>& b) {
        return b ? std::string(b->begin(), b->end()) : std::string("<none>");
    };
    EXPECT_EQ(text(readBundleFile("shared.txt")), "from the bundle");
    EXPECT_EQ(text(readSaveFile("shared.txt")), "from the save area");
    EXPECT_EQ(bundleFileSize("shared.txt"), 15);
    EXPECT_EQ(saveFileSize("shared.txt"), 18);
    EXPECT_EQ(saveFileSize("missing.txt"), -1);
    EXPECT_EQ(saveFileSize("sub"), -1);  // a directory has no size
    // A write or delete naming a bundle file lands in the save area.
    EXPECT_TRUE(writeSaveFile(bundle_ + "/Data/Level.txt", "mine", 4));
    EXPECT_EQ(readText(bundle_ + "/Data/Level.txt"), "bundled level");
    // SetUp made no Data directory in the save area, so the write created it on the way.
    EXPECT_EQ(readText(save_ + "/Data/Level.txt"), "mine");
    EXPECT_TRUE(deleteSaveFile("shared.txt"));
    EXPECT_FALSE(fs::exists(save_ + "/shared.txt"));
    EXPECT_TRUE(fs::exists(bundle_ + "/shared.txt"));
    // The save copy is gone, and the bundle's file of the same name does not stand in for it.
    EXPECT_FALSE(deleteSaveFile("shared.txt"));
    EXPECT_FALSE(deleteSaveFile("sub"));  // never a directory
    EXPECT_TRUE(fs::exists(save_ + "/sub/file.txt"));
    // Links that lead out are neither written through nor deleted through.
    EXPECT_FALSE(writeSaveFile("dangling", "x", 1));
    EXPECT_FALSE(fs::exists(outside_ + "/created-by-link.txt"));
    EXPECT_FALSE(writeSaveFile("out/secret.txt", "x", 1));
    EXPECT_FALSE(deleteSaveFile("out/secret.txt"));
    EXPECT_EQ(readText(outside_ + "/secret.txt"), "secret");
    EXPECT_FALSE(writeSaveFile("../outside/new.txt", "x", 1));
    EXPECT_FALSE(fs::exists(outside_ + "/new.txt"));
}

TEST_F(PathSandboxTest, PickedPathsAreReadableAsPickedAndWritableOnlyWhenPickedForSaving) {
    const std::string picked = outside_ + "/picked.txt";
    EXPECT_EQ(resolveBundlePath(picked), "");
    // The last argument picks the kind of entry: false admits this one file, true admits a
    // directory and what lies below it.
    ASSERT_TRUE(addAllowedPath(readAllowList, picked, false));
    EXPECT_EQ(resolveBundlePath(picked), picked);
    EXPECT_TRUE(bundleFileExists(picked));
    // An exact entry matches whatever the letter case, and admits only the file picked:
    // a file whose name differs only in case is never reached through it.
    std::ofstream(outside_ + "/PICKED.txt") << "other";
    // PICKED.txt exists by now, yet the result carries the entry's own spelling, so the caller
    // opens the picked file and not the one it named.
    EXPECT_EQ(resolveBundlePath(outside_ + "/PICKED.txt"), picked);
    EXPECT_TRUE(isPathAllowed(readAllowList, outside_ + "/Picked.TXT"));
    EXPECT_FALSE(isPathAllowed(readAllowList, outside_ + "/picked.txt2"));
    EXPECT_EQ(resolveBundlePath(outside_ + "/secret.txt"), "");
    // The read list gives no right to write; resolveSavePath consults the write list, which is
    // still empty here.
    EXPECT_EQ(resolveSavePath(picked), "");
    EXPECT_FALSE(writeSaveFile(picked, "new", 3));
    EXPECT_EQ(readText(picked), "picked");
    // The backslashes turn into slashes and "dir/.." cancels out, which leaves the same path as
    // picked.
    ASSERT_TRUE(addAllowedPath(writeAllowList, outside_ + "\\dir\\..\\picked.txt", false));  // normalised on entry
    EXPECT_EQ(resolveSavePath(picked), picked);
    EXPECT_TRUE(writeSaveFile(picked, "new", 3));
    EXPECT_EQ(readText(picked), "new");
    EXPECT_TRUE(writeSaveFile(outside_ + "/Picked.txt", "x", 1));  // the picked file, in another case
    EXPECT_EQ(readText(picked), "x");
    EXPECT_EQ(readText(outside_ + "/PICKED.txt"), "other");
    // The write went to picked.txt under its own spelling, so no third file appeared.
    EXPECT_FALSE(fs::exists(outside_ + "/Picked.txt"));
    EXPECT_FALSE(writeSaveFile(outside_ + "/Pickled.txt", "x", 1));
    EXPECT_TRUE(deleteSaveFile(picked));
}

TEST_F(PathSandboxTest, PrefixEntriesAdmitWholeComponentsAndNoLinkOut) {
    // The trailing slash is not part of the match: the entry admits dir itself as well as the
    // paths below it.
    ASSERT_TRUE(addAllowedPath(writeAllowList, outside_ + "/dir/", true));
    EXPECT_TRUE(isPathUnderAllowedPrefix(writeAllowList, outside_ + "/dir"));
    EXPECT_TRUE(isPathUnderAllowedPrefix(writeAllowList, outside_ + "/dir/a/b.txt"));
    EXPECT_FALSE(isPathUnderAllowedPrefix(writeAllowList, outside_ + "/dir2/a.txt"));
    // Prefix entries compare letter case exactly, unlike the exact entries of the test above.
    EXPECT_FALSE(isPathUnderAllowedPrefix(writeAllowList, outside_ + "/DIR/a.txt"));
    EXPECT_FALSE(isPathAllowed(readAllowList, outside_ + "/dir/a.txt"));
    EXPECT_EQ(resolveSavePath(outside_ + "/dir/new.txt"), outside_ + "/dir/new.txt");
    // The dots are removed before matching, so this is dir2/x.txt and falls outside the entry
    // although its text begins with dir/.
    EXPECT_EQ(resolveSavePath(outside_ + "/dir/../dir2/x.txt"), "");
    EXPECT_EQ(resolveSavePath(outside_ + "/dir/secret-link.txt"), "");  // the link leads out of the entry
    EXPECT_TRUE(writeSaveFile(outside_ + "/dir/new.txt", "ok", 2));
    EXPECT_EQ(readText(outside_ + "/dir/new.txt"), "ok");
    // Added only after the link check above, so that the link's target was on no list when it was
    // refused.
    ASSERT_TRUE(addAllowedPath(writeAllowList, outside_ + "/secret.txt", false));
    EXPECT_TRUE(isPathAllowed(writeAllowList, outside_ + "/secret.txt"));
    EXPECT_FALSE(isPathUnderAllowedPrefix(writeAllowList, outside_ + "/secret.txt"));  // an exact entry
    EXPECT_FALSE(addAllowedPath(readAllowList, "", false));
    EXPECT_FALSE(addAllowedPath(readAllowList, std::string("a\0b", 3), true));
}

// These calls take the path as given: they work in the outside directory with both allow lists
// empty.
TEST_F(PathSandboxTest, WholeFilesWithoutResolution) {
    const std::string path = outside_ + "/whole.bin";
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(fileSize(path), -1);
    // The length is passed separately because the data starts with a zero byte, where a C string
    // would end at once.
    EXPECT_TRUE(writeWholeFile(path, "\0\1\2", 3));
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(fileSize(path), 3);
    EXPECT_FALSE(fileExists(outside_));
    // Missing parent directories make this write fail, whereas writeSaveFile creates them.
    EXPECT_FALSE(writeWholeFile(outside_ + "/no/such/dir/x", "a", 1));
    // The name holds a zero byte; passed on as a C string it would be cut to "x" and open a
    // different file.
    EXPECT_EQ(openFileUtf8(std::string("x\0y", 3), "rb"), nullptr);
    EXPECT_EQ(openFileUtf8(path, "q"), nullptr);
    std::FILE* f = openFileUtf8(path, "rt");
    ASSERT_NE(f, nullptr);
    // The first byte reads back as 0, which is distinct from EOF, a negative value.
    EXPECT_EQ(std::fgetc(f), 0);
    std::fclose(f);
}
