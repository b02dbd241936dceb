#include "io/file_builtins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

TEST(CreateParentDirectories, CutsAtTheLastSeparator) {
    std::string dir = testing::TempDir() + "playform-parents-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    EXPECT_TRUE(createParentDirectories(dir + "/a/b/c/file.png"));
    EXPECT_TRUE(fs::is_directory(dir + "/a/b/c"));
    EXPECT_FALSE(fs::exists(dir + "/a/b/c/file.png"));
    // A backslash wins over later slashes.
    EXPECT_TRUE(createParentDirectories(dir + "/d\\e/f"));
    EXPECT_TRUE(fs::is_directory(dir + "/d"));
    EXPECT_FALSE(fs::exists(dir + "/d\\e"));
    EXPECT_TRUE(createParentDirectories("no-separator.txt"));
    EXPECT_FALSE(fs::exists("no-separator.txt"));
    std::ofstream(dir + "/plain") << "x";
    EXPECT_FALSE(createParentDirectories(dir + "/plain/inner/file"));  // a file stands in the way
    fs::remove_all(dir);
}
