// Zip extraction into the save area, over archives that Python's zipfile
// writes: exactly the safe entries land, inside the target folder, and
// nothing reaches outside the save area.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/game_options.h"
#include "world/instances/instance_operations.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> gLines;

class ZipExtraction : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        gLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = [](const char* text) { gLines.push_back(text); };
        root_ = testing::TempDir() + "playform-zip-XXXXXX";
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        root_ = fs::canonical(root_).string();
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        setSaveAreaGameName("zips");
        save_ = root_ + "/playform/zips/";
        outside_ = root_ + "/outside/";
        fs::create_directories(save_);
        fs::create_directories(outside_);
        std::string output;
        ASSERT_EQ(runProcess("python3 " PLAYFORM_SOURCE_DIR "/tests/world/make_zip_archives.py " + save_ + " 2>&1", output),
                  0)
            << output;
    }
    void TearDown() override {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        consoleEchoOff = false;
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        fs::remove_all(root_);
    }
    // Every regular file below the folder, as relative paths.
    static std::set<std::string> filesUnder(const std::string& folder) {
        std::set<std::string> files;
        if (!fs::exists(folder)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
        return files;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    int linesMentioning(const std::string& text) const {
        return int(std::count_if(gLines.begin(), gLines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    std::string root_, save_, outside_;
};

TEST_F(ZipExtraction, OnlyTheSafeEntriesLandInsideTheFolder) {
    const std::set<std::string> before = filesUnder(root_);
    constexpr int32_t stride = 32;
    char names[20 * stride];
    std::fill(std::begin(names), std::end(names), '#');
    EXPECT_EQ(extractZipArchive("mixed.zip", "out", 20, stride, names), 13);  // every entry is counted
    EXPECT_EQ(filesUnder(save_ + "out"),
              (std::set<std::string>{"top.txt", "a/b/c.txt", "keep/y.txt", "dup.txt", "win/sub/w.txt"}));
    std::string nested;
    for (int k = 0; k < 100; ++k) nested += "nested ";
    EXPECT_EQ(read(save_ + "out/a/b/c.txt"), nested);
    EXPECT_EQ(read(save_ + "out/dup.txt"), "second");  // the later entry of a name wins
    EXPECT_FALSE(fs::exists(save_ + "out/empty"));   // empty entries make nothing
    // Nothing else appeared anywhere under the temporary root.
    std::set<std::string> after = filesUnder(root_);
    for (const std::string& f : before) after.erase(f);
    EXPECT_EQ(after.size(), 5u);
    for (const std::string& f : after) EXPECT_EQ(f.rfind("playform/zips/out/", 0), 0u) << f;
    // One line on the output stream for each skipped entry, naming it.
    for (const char* skipped : {"../evil", "/abs", "C:\\x", "a\\..\\..\\b", "link"})
        EXPECT_EQ(linesMentioning(std::string("entry ") + skipped + " would land outside"), 1) << skipped;
    // The names handed back: the output path, or empty for a skipped entry.
    const char* expected[] = {"out/top.txt", "out/a", "out/a/b/c.txt", "out/empty", "", "", "", "", "out/keep/y.txt",
                              "",            "out/dup.txt", "out/dup.txt", "out/win/sub/w.txt"};
    for (int i = 0; i < 13; ++i) EXPECT_STREQ(names + i * stride, expected[i]) << i;
    EXPECT_EQ(names[13 * stride], '#');
}

TEST_F(ZipExtraction, NamesAreCutToTheirSlots) {
    char names[3 * 6];
    EXPECT_EQ(extractZipArchive("mixed.zip", "out/", 3, 6, names), 13);
    EXPECT_STREQ(names, "out/t");
    EXPECT_STREQ(names + 6, "out/a");
    EXPECT_STREQ(names + 12, "out/a");
    EXPECT_TRUE(fs::exists(save_ + "out/top.txt"));  // the trailing '/' of the folder is not doubled
}

TEST_F(ZipExtraction, AStatedSizeThatLiesMakesNoFile) {
    EXPECT_EQ(extractZipArchive("lying.zip", "l", 0, 0, nullptr), 3);
    EXPECT_EQ(filesUnder(save_ + "l"), (std::set<std::string>{"good.txt"}));
    EXPECT_EQ(read(save_ + "l/good.txt"), "good");
    EXPECT_GE(linesMentioning("big.txt"), 1);
    EXPECT_GE(linesMentioning("small.txt"), 1);
}

// Entries are streamed to their files against a cap on the bytes of one
// archive: an entry that would pass it stops the extraction, leaving no file
// (and no temporary) for it or after it, and nothing outside the save area.
TEST_F(ZipExtraction, ExtractionStopsAtTheCap) {
    const int64_t saved = optionsFileSettings.zipExtractionCap;
    optionsFileSettings.zipExtractionCap = int64_t(32) << 20;
    EXPECT_EQ(extractZipArchive("zeros.zip", "z", 0, 0, nullptr), 3);
    optionsFileSettings.zipExtractionCap = saved;
    EXPECT_EQ(filesUnder(save_ + "z"), (std::set<std::string>{"a.bin"}));
    EXPECT_EQ(fs::file_size(save_ + "z/a.bin"), uint64_t(24) << 20);
    EXPECT_EQ(linesMentioning("past the extraction cap"), 1);
    EXPECT_TRUE(fs::is_empty(outside_));
    std::set<std::string> all = filesUnder(root_);
    for (const std::string& f : all) EXPECT_EQ(f.rfind("playform/zips/", 0), 0u) << f;
    // Under the default cap every entry lands.
    EXPECT_EQ(extractZipArchive("zeros.zip", "all", 0, 0, nullptr), 3);
    EXPECT_EQ(filesUnder(save_ + "all"), (std::set<std::string>{"a.bin", "b.bin", "c.txt"}));
}

// An archive that stops at the cap on its first entry still names nothing in
// the later entries' slots: the zip fuzz target's own check (every slot up to
// the answered count terminated) passes on it.
TEST_F(ZipExtraction, AnArchiveStoppedAtTheCapWritesEverySlotItAnswersFor) {
    constexpr int32_t stride = 48;
    char names[10 * stride];
    std::memset(names, 'x', sizeof names);
    EXPECT_EQ(extractZipArchive("capped.zip", "c", 10, stride, names), 10);
    EXPECT_EQ(linesMentioning("states 2532682857 bytes, past the extraction cap"), 1);
    EXPECT_STREQ(names, "c/huge.bin");
    for (int32_t i = 1; i < 10; ++i) EXPECT_STREQ(names + i * stride, "") << i;
    EXPECT_FALSE(fs::exists(save_ + "c"));
    std::string output;
    EXPECT_EQ(runProcess("'" PLAYFORM_BINARY_DIR "/fuzz/zip_extract_fuzz' '" + save_ + "capped.zip' 2>&1", output), 0)
        << output;
}

TEST_F(ZipExtraction, ALinkPlantedInTheSaveAreaLeadsNowhere) {
    fs::create_directories(save_ + "t");
    fs::create_directory_symlink(outside_, save_ + "t/planted");
    EXPECT_EQ(extractZipArchive("through.zip", "t", 0, 0, nullptr), 2);
    EXPECT_TRUE(fs::is_empty(outside_));
    EXPECT_EQ(read(save_ + "t/inside.txt"), "inside");
    EXPECT_GE(linesMentioning("could not be written"), 1);
}

TEST_F(ZipExtraction, AMissingOrBrokenArchiveGivesNoEntries) {
    EXPECT_EQ(extractZipArchive("nothing.zip", "x", 0, 0, nullptr), 0);
    EXPECT_EQ(linesMentioning("nothing.zip could not be opened"), 1);
    std::ofstream(save_ + "broken.zip", std::ios::binary) << "PK\x03\x04 not really";
    EXPECT_EQ(extractZipArchive("broken.zip", "x", 0, 0, nullptr), 0);
    EXPECT_EQ(extractZipArchive(nullptr, nullptr, 0, 0, nullptr), 0);
    EXPECT_FALSE(fs::exists(save_ + "x"));
}

}  // namespace
