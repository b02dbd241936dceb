/*
 * Drives FileHandle and Buffer against real files in a temporary directory tree that is built and
 * removed around each test. The fixture points the bundle and save areas at two separate
 * directories, so a test can tell which one a read came from and where a write landed. Tests plant
 * raw bytes with a plain stream, act through a handle, then read the disk back with a plain
 * stream, which keeps the checks independent of the code under test. Written data stays in the
 * handle's memory stream until close(), so disk contents are compared after that call.
 */
#include "io/file_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../support/run_process.h"
#include "base/debug_output.h"
#include "base/path_layer.h"

namespace fs = std::filesystem;

namespace {

class FileHandleTest : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        root_ = testing::TempDir() + "playform-handles-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // storage, and root_ then holds the real name.
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        // The temporary directory may be reached through a symbolic link; resolving it here gives
        // the later paths one canonical prefix.
        root_ = fs::canonical(root_).string();
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        setSaveAreaGameName("handles");
        save_ = root_ + "/playform/handles/";
        bundle_ = root_ + "/bundle/";
        fs::create_directories(save_);
        fs::create_directories(bundle_);
        ASSERT_TRUE(setDataFileDirectory(bundle_));
    }
    // The environment variable, game name and data directory outlive the fixture object, so they
    // are reset here to keep them from leaking into later tests in the same process.
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        setDataFileDirectory("");
        fs::remove_all(root_);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before put returns. Parent directories must already exist.
    void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Takes the length from used, not from a terminator, so zero bytes survive and the current
    // position has no effect.
    std::string contents(FileHandle& h) { return std::string(reinterpret_cast<char*>(h.stream.dataBytes), size_t(h.stream.used)); }
    std::string root_, save_, bundle_;
};

}  // namespace

TEST_F(FileHandleTest, MissingFilesByMode) {
    EXPECT_EQ(FileHandle::open("missing.txt", "r"), nullptr);
    EXPECT_EQ(FileHandle::open("missing.txt", "rt"), nullptr);
    EXPECT_EQ(FileHandle::open(nullptr, "r"), nullptr);
    EXPECT_EQ(FileHandle::open("../../escape.txt", "r"), nullptr);
    // The handles are dropped without close(). Since the name is reused, the existence check in a
    // later pass also shows that destroying the previous handle wrote nothing.
    for (const char* mode : {"w", "a", "wt", "r+"}) {
        SCOPED_TRACE(mode);
        auto h = FileHandle::open("missing.txt", mode);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(h->writable);
        EXPECT_EQ(h->position(), 0);
        EXPECT_EQ(h->stream.used, 0);
        EXPECT_TRUE(h->atEnd());
        EXPECT_TRUE(h->atEndOfLine());
        EXPECT_FALSE(fs::exists(save_ + "missing.txt"));  // nothing reaches the disk before close
    }
}

TEST_F(FileHandleTest, OpeningReadsBundleThenSaveAndAppends) {
    put(bundle_ + "both.txt", "bundle");
    put(save_ + "both.txt", "save");
    put(save_ + "only.txt", "saved");
    auto both = FileHandle::open("both.txt", "r");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(contents(*both), "bundle");
    EXPECT_FALSE(both->writable);
    // The file on disk is named only.txt, so this also covers a lookup with different letter case.
    auto only = FileHandle::open("ONLY.TXT", "r");
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(contents(*only), "saved");
    auto appending = FileHandle::open("only.txt", "a");
    ASSERT_NE(appending, nullptr);
    EXPECT_EQ(appending->position(), 5);
    EXPECT_EQ(appending->writeText("+more"), 5);
    EXPECT_TRUE(appending->close());
    EXPECT_EQ(get(save_ + "only.txt"), "saved+more");
    // A bundle file opened for writing is written to the save area.
    auto w = FileHandle::open("both.txt", "r+");
    ASSERT_NE(w, nullptr);
    // r+ keeps the loaded bytes and starts at 0, so one byte turns "bundle" into "Bundle". The
    // save area's old "save" text is replaced, because the bundle copy was the one loaded.
    EXPECT_EQ(w->writeBytes("B", 1, 1), 1);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(get(save_ + "both.txt"), "Bundle");
    EXPECT_EQ(get(bundle_ + "both.txt"), "bundle");
    // The backslash acts as a directory separator, and the missing dir is created on the way.
    // Closing without a write still produces an empty file.
    auto fresh = FileHandle::open("dir\\new.txt", "w");
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->close());
    EXPECT_TRUE(fs::exists(save_ + "dir/new.txt"));
    EXPECT_EQ(fs::file_size(save_ + "dir/new.txt"), 0u);
}

TEST_F(FileHandleTest, ByteOrderMarkIsSkippedOnlyInTextMode) {
    struct Case {
        std::string bytes;
        const char* mode;
        int32_t position;
    };
    // The mark is skipped by moving the position to 3, not by removing bytes. Two of its three
    // bytes do not count as a mark, and append mode goes to the end regardless: 3 + 2 = 5.
    const Case cases[] = {
        {"\xEF\xBB\xBFhi", "rt", 3}, {"\xEF\xBB\xBFhi", "r", 0}, {"\xEF\xBB\xBF", "rt", 3},
        {"\xEF\xBB", "rt", 0},       {"hi", "rt", 0},            {"\xEF\xBB\xBFhi", "at", 5},
    };
    for (const Case& c : cases) {
        // The parentheses make the first addition involve a std::string; adding c.mode to a
        // literal directly would be adding two pointers.
        SCOPED_TRACE(c.mode + (" " + std::to_string(c.bytes.size())));
        put(bundle_ + "bom.txt", c.bytes);
        auto h = FileHandle::open("bom.txt", c.mode);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->position(), c.position);
        EXPECT_EQ(h->textMode, std::string(c.mode).find('t') != std::string::npos);
    }
}

TEST_F(FileHandleTest, WriteTextMakesLoneLineFeedsCrLfInEveryMode) {
    struct Case {
        const char* text;
        const char* stored;
    };
    // An existing CR LF pair is not expanded again, and a lone CR is kept. The return value counts
    // stored bytes: the first case takes 6 characters and reports 7.
    const Case cases[] = {
        {"a\nb\r\nc", "a\r\nb\r\nc"}, {"\n", "\r\n"}, {"\r\n", "\r\n"}, {"\n\n", "\r\n\r\n"},
        {"x\r", "x\r"},              {"", ""},       {"plain", "plain"},
    };
    for (const char* mode : {"w", "wt"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.text);
            // The same file is reopened for each case, so a longer earlier result would show up as
            // a leftover tail if these modes did not start empty.
            auto h = FileHandle::open("lines.txt", mode);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->writeText(c.text), int32_t(std::strlen(c.stored)));
            EXPECT_TRUE(h->close());
            EXPECT_EQ(get(save_ + "lines.txt"), c.stored);
        }
    }
}

TEST_F(FileHandleTest, ReadingBytesLinesAndSeeking) {
    // Offsets are A=0, CR=1, LF=2, z=3 and 0xFE=4, with the end at 5.
    put(bundle_ + "bytes.bin", std::string("A\r\nz\xFE", 5));
    auto h = FileHandle::open("bytes.bin", "r");
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->atEndOfLine());
    EXPECT_EQ(h->readByte(), 'A');
    EXPECT_TRUE(h->atEndOfLine());
    EXPECT_EQ(h->seek(3, 0), 3);
    EXPECT_FALSE(h->atEndOfLine());
    EXPECT_EQ(h->seek(1, 1), 4);
    EXPECT_EQ(h->seek(7, 9), 4);  // an unknown origin only reports the position
    EXPECT_EQ(h->readByte(), 0xFE);
    EXPECT_TRUE(h->atEnd());
    // This value equals a genuine 0xFF byte, so callers need atEnd() to tell the two apart.
    EXPECT_EQ(h->readByte(), 0xFF);  // past the end, and the position still moves
    EXPECT_EQ(h->position(), 6);
    EXPECT_EQ(h->readByte(), 0xFF);
    EXPECT_EQ(h->position(), 7);
    EXPECT_TRUE(h->atEndOfLine());
    // Origin 2 counts backwards from the end with a positive offset: 5 - 2 = 3.
    EXPECT_EQ(h->seek(2, 2), 3);
    char out[8] = {};
    // Two bytes remain, so a request for eight gives a short count.
    EXPECT_EQ(h->readBytes(out, 1, 8), 2);
    EXPECT_EQ(std::string(out, 2), "z\xFE");
    // A target before the start is clamped to 0.
    EXPECT_EQ(h->seek(-5, 0), 0);
}

// Numbers are checked against Python's float() of the part that should be consumed.
TEST_F(FileHandleTest, ReadNumberMatchesPythonFloat) {
    struct Case {
        std::string text;
        std::string number;  // the text consumed after the blanks; empty: no number
        int32_t blanks;
    };
    // An exponent without digits is left unread, so "1e" consumes 1 character and "1.5e+x"
    // consumes 3. The extreme values cover overflow to infinity and the smallest doubles, where
    // rounding mistakes show.
    const Case cases[] = {
        {"  3.25abc", "3.25", 2},
        {"\t\r\n -1e5x", "-1e5", 4},
        {"1e", "1", 0},
        {"1.5e+x", "1.5", 0},
        {".5", ".5", 0},
        {"-.5e-3 7", "-.5e-3", 0},
        {"+12", "+12", 0},
        {"0.1", "0.1", 0},
        {"1e400", "1e400", 0},
        {"4.9e-324", "4.9e-324", 0},
        {"2.2250738585072011e-308", "2.2250738585072011e-308", 0},
        {"123456789012345678901234567890", "123456789012345678901234567890", 0},
        {"  x1", "", 0},
        {"   ", "", 0},
        {"", "", 0},
        {"-", "", 0},
        {"7", "7", 0},  // a number ending the stream exactly
    };
    // repr prints enough digits to recover the identical double, which lets the comparison below
    // be exact.
    std::string script = "import sys\nfor line in sys.stdin.read().split():\n    print(repr(float(line)))\n";
    std::string input;
    for (const Case& c : cases)
        if (!c.number.empty()) input += c.number + " ";
    std::string scriptPath = root_ + "/float.py", inputPath = root_ + "/numbers.txt";
    put(scriptPath, script);
    put(inputPath, input);
    std::string output;
    ASSERT_EQ(runProcess("python3 " + scriptPath + " < " + inputPath, output), 0);
    std::istringstream expected(output);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put(bundle_ + "n.txt", c.text);
        auto h = FileHandle::open("n.txt", "r");
        ASSERT_NE(h, nullptr);
        // Starts at a value no failing case should leave behind, proving that readNumber stores
        // 0.0 when it finds no number.
        double value = -1;
        int32_t consumed = h->readNumber(&value);
        if (c.number.empty()) {
            EXPECT_EQ(consumed, 0);
            EXPECT_EQ(value, 0.0);
            // Failure also gives back the skipped blanks, so "  x1" leaves the position at 0 and
            // not 2.
            EXPECT_EQ(h->position(), 0);
            continue;
        }
        std::string repr;
        // Cases without a number were left out of the script's input, so a result is taken here,
        // after the continue, to keep both sequences in step.
        expected >> repr;
        double want = repr == "inf" ? HUGE_VAL : std::strtod(repr.c_str(), nullptr);
        EXPECT_EQ(value, want) << repr;
        // Skipped blanks count as consumed: "\t\r\n -1e5x" gives 4 + 4 = 8.
        EXPECT_EQ(consumed, c.blanks + int32_t(c.number.size()));
        EXPECT_EQ(h->position(), consumed);
    }
}

TEST_F(FileHandleTest, SaveToFileWritesARangeOfTheUsedBytes) {
    Buffer b;
    b.initAllocated(0, BufferKind::Grow, 1);
    EXPECT_EQ(b.writeBytes("0123456789", 1, 10), 10);
    // The arguments are a start offset and a length. A length of -1 runs to the end of the used
    // bytes, and one that is too long is cut there: offset 8 with 100 requested writes 2 bytes.
    EXPECT_TRUE(b.saveToFile("range.bin", 2, 3));
    EXPECT_EQ(get(save_ + "range.bin"), "234");
    EXPECT_TRUE(b.saveToFile("all.bin", 0, -1));
    EXPECT_EQ(get(save_ + "all.bin"), "0123456789");
    EXPECT_TRUE(b.saveToFile("tail.bin", 8, 100));
    EXPECT_EQ(get(save_ + "tail.bin"), "89");
    EXPECT_FALSE(b.saveToFile("../../escape.bin", 0, -1));
    EXPECT_FALSE(b.saveToFile(nullptr, 0, -1));
}
