// file_zip_unzip through the file family's row, over archives that Python's
// zipfile writes: the entry count, the files' bytes, unsafe entries kept inside
// the target folder or skipped, and a file that is not an archive.
#include "world/builtins/zip_builtins.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/run_process.h"
#include "base/path_layer.h"
#include "io/file_builtins.h"
#include "tests/host/builtin_call.h"

namespace fs = std::filesystem;
using builtin_call::real;
using builtin_call::str;

namespace {

// Each test works in its own temporary root, which XDG_DATA_HOME names while the test runs, so
// archives and output stay apart from the user's data.
class ZipUnzipRow : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        freeBuiltinRegistry();
        registerFileBuiltins();
        installZipBuiltins();
        // mkdtemp overwrites the six trailing X characters in place, so root_ holds the created
        // folder's name afterwards.
        root_ = testing::TempDir() + "playform-unzip-XXXXXX";
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        root_ = fs::canonical(root_).string();
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        setSaveAreaGameName("unzip");
        save_ = root_ + "/playform/unzip/";
        fs::create_directories(save_);
        std::string output;
        // Standard error is folded into output so that a failing script shows its message. A
        // failed assertion here skips the test body, but TearDown still runs.
        ASSERT_EQ(runProcess("python3 " PLAYFORM_SOURCE_DIR "/tests/world/make_zip_archives.py " + save_ + " 2>&1", output), 0)
            << output;
    }
    void TearDown() override {
        freeBuiltinRegistry();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        fs::remove_all(root_);
        consoleEchoOff = false;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string root_, save_;
};

TEST_F(ZipUnzipRow, UnpacksTheSafeEntriesAndCountsThemAll) {
    // The answer counts archive entries, not files written, so skipped entries are among the 13.
    EXPECT_EQ(real("file_zip_unzip", {str("mixed.zip"), str("level")}), 13);
    EXPECT_EQ(read(save_ + "level/top.txt"), "top");
    std::string nested;
    for (int i = 0; i < 100; ++i) nested += "nested ";
    EXPECT_EQ(read(save_ + "level/a/b/c.txt"), nested);
    EXPECT_EQ(read(save_ + "level/keep/y.txt"), "kept");
    // Climbing, absolute and link entries stay out of everything outside the folder.
    EXPECT_FALSE(fs::exists(save_ + "evil"));
    EXPECT_FALSE(fs::exists(root_ + "/playform/evil"));
    EXPECT_FALSE(fs::exists("/abs"));
    // is_symlink looks at the link itself, whereas exists would follow it and miss a dangling one.
    EXPECT_FALSE(fs::is_symlink(save_ + "level/link"));
    // Outside level, a regular file may only sit directly in save_, as the generated archives do.
    // parent_path has no trailing slash, so one is added before comparing.
    for (const auto& entry : fs::recursive_directory_iterator(root_))
        if (entry.is_regular_file() && entry.path().string().find("/level/") == std::string::npos) {
            EXPECT_EQ(entry.path().parent_path().string() + "/", save_) << entry.path();
        }
}

TEST_F(ZipUnzipRow, AFileThatIsNotAnArchiveGivesNothing) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the call reads them.
    std::ofstream(save_ + "plain.zip") << "not a zip archive";
    EXPECT_EQ(real("file_zip_unzip", {str("plain.zip"), str("out")}), 0);
    EXPECT_EQ(real("file_zip_unzip", {str("missing.zip"), str("out")}), 0);
    EXPECT_FALSE(fs::exists(save_ + "out"));
}

}  // namespace
