// The file family's rows called through the registry by name, over a
// temporary save area and bundle.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/command_line_switches.h"
#include "base/debug_output.h"
#include "base/file_search.h"
#include "base/path_layer.h"
#include "host/os_services.h"
#include "io/file_builtins.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "tests/vm/error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace fs = std::filesystem;

namespace {

struct Undefined {};
using Arg = std::variant<double, std::string, Undefined>;

// Gives each test its own save area and bundle under one temporary root, with the file rows
// freshly registered. Tests place files with put(), run members through call() and look at the
// disk with get(). The registry, working directory, environment and program switch are
// process-wide, so TearDown resets them for the next test.
class FileFamily : public testing::Test {
protected:
    void SetUp() override {
        consoleEchoOff = true;
        root_ = testing::TempDir() + "playform-files-XXXXXX";
        ASSERT_NE(mkdtemp(root_.data()), nullptr);
        // Resolves symbolic links in the temporary path, so that paths built from root_ are
        // spelled the way the system reports them.
        root_ = fs::canonical(root_).string();
        setenv("XDG_DATA_HOME", root_.c_str(), 1);
        setSaveAreaGameName("files");
        // Spells out the expected save area by hand: the data home, then "playform", then the game
        // name set just above. The directory is made here, so tests can put files in it before any
        // member runs.
        save_ = root_ + "/playform/files/";
        bundle_ = root_ + "/bundle/";
        fs::create_directories(save_);
        fs::create_directories(bundle_);
        ASSERT_TRUE(setDataFileDirectory(bundle_));
        // The working directory is the bundle's, as when a game runs from its folder.
        previous_ = fs::current_path();
        fs::current_path(bundle_);
        freeBuiltinRegistry();
        registerFileBuiltins();
        installFileBuiltinServices();
    }
    void TearDown() override {
        // Goes through the registry, so it has to come before freeBuiltinRegistry. It also drops
        // an INI that a test left open, as the text INI at the end of the INI test is.
        call("file_ini_close", {});
        shutdownFileBuiltins();
        freeBuiltinRegistry();
        // ProgramsShellAndEnvironment turns this on, and the test for the refused case asserts
        // that it starts off.
        commandLineSwitches.allowPrograms = false;
        // Steps out of the bundle before the tree that holds it is removed.
        fs::current_path(previous_);
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        setDataFileDirectory("");
        fs::remove_all(root_);
    }

    // Calls a row by name; the result as text ("r:N" for reals, "t:..." for strings).
    std::string call(const char* name, std::vector<Arg> args, bool* raised = nullptr) {
        FunctionId index;
        EXPECT_TRUE(findFunctionIndex(name, &index)) << name;
        std::vector<Value> values;
        for (const Arg& a : args) {
            Value v = Value::make(ValueKind::Undefined);
            if (auto d = std::get_if<double>(&a)) v = Value::makeReal(*d);
            if (auto s = std::get_if<std::string>(&a)) v.initString(s->c_str());
            values.push_back(v);
        }
        // The pointers are taken only once values is complete, since a push_back that reallocates
        // would leave earlier ones dangling.
        std::vector<Value*> pointers;
        for (Value& v : values) pointers.push_back(&v);
        Value result = Value::make(ValueKind::Undefined);
        // Cleared before each call, so that raised reports on this call alone and not on an error
        // from an earlier one.
        errorSeenFlag = 0;
        callBuiltinByIndex(nullptr, nullptr, &result, int32_t(values.size()), int32_t(index), pointers.data());
        if (raised) *raised = errorSeenFlag != 0;
        std::ostringstream out;
        // Numbers print with the stream's default six significant digits, the same as in r()
        // below, so 3.0 gives "r:3" on both sides of a comparison. A string result without text
        // counts as empty, and a result of another kind gives "u".
        if (result.is(ValueKind::Real)) out << "r:" << result.real;
        else if (result.is(ValueKind::String)) out << "t:" << (result.stringText() ? result.stringText() : "");
        else out << "u";
        // The result and the arguments are released here, after the text has been copied into the
        // stream.
        result.release();
        for (Value& v : values) v.release();
        return out.str();
    }
    // Makes missing parent directories first. Binary mode keeps CR, LF and zero bytes exactly as
    // the test wrote them.
    static void put(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A file that cannot be opened also reads as "", so where existence matters the tests ask
    // fs::exists as well.
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // save_ and bundle_ end in a slash, so a test can append a relative name directly.
    std::string root_, save_, bundle_;
    fs::path previous_;
    ErrorCapture capture_{true};
    QuietErrors quiet_;
};

// These two build the text call() returns, so a comparison checks the kind as well as the content:
// s("1") is "t:1" while r(1) is "r:1".
std::string s(const std::string& text) { return "t:" + text; }
std::string r(double value) {
    std::ostringstream out;
    out << "r:" << value;
    return out.str();
}

}  // namespace

TEST_F(FileFamily, IniRowsKeepOneCurrentFileAndFlushOnOpenAndClose) {
    EXPECT_EQ(call("file_ini_close", {}), s(""));  // none current
    bool raised = false;
    // With no INI open a read raises but still hands back the caller's default, here 2.5. The
    // write and the delete that follow raise too.
    EXPECT_EQ(call("file_ini_read_real", {std::string("s"), std::string("k"), 2.5}, &raised), r(2.5));
    EXPECT_TRUE(raised);
    call("file_ini_write_string", {std::string("s"), std::string("k"), std::string("v")}, &raised);
    EXPECT_TRUE(raised);
    call("file_ini_key_delete", {std::string("s"), std::string("k")}, &raised);
    EXPECT_TRUE(raised);

    call("file_ini_open", {std::string("conf/first.ini")});
    call("file_ini_write_string", {std::string("game"), std::string("name"), std::string("two\r\nlines")});
    call("file_ini_write_real", {std::string("game"), std::string("speed"), 0.1});
    // A numeric default comes back from the string reader as text, without a trailing ".0": 3.0
    // gives "3" and 2.5 gives "2.5".
    EXPECT_EQ(call("file_ini_read_string", {std::string("game"), std::string("missing"), 3.0}), s("3"));
    EXPECT_EQ(call("file_ini_read_string", {std::string("game"), std::string("missing"), 2.5}), s("2.5"));
    EXPECT_EQ(call("file_ini_read_real", {std::string("game"), std::string("speed"), 7.0}), r(0.1));
    EXPECT_EQ(call("file_ini_key_exists", {std::string("game"), std::string("speed")}), r(1));
    // Key names are case-sensitive, unlike file names, which this family matches in any letter
    // case.
    EXPECT_EQ(call("file_ini_key_exists", {std::string("game"), std::string("Speed")}), r(0));
    EXPECT_EQ(call("file_ini_section_exists", {std::string("game")}), r(1));
    // Writes stay in memory until the INI is closed or another one is opened, so no file is there
    // yet.
    EXPECT_FALSE(fs::exists(save_ + "conf/first.ini"));
    // Opening another INI writes the first one, parents made; CR and LF became spaces.
    call("file_ini_open", {std::string("second.ini")});
    // The key written last comes first: name was written before speed but follows it here. Values
    // are quoted, reals included, and each of CR and LF became one space, hence the two spaces in
    // "two  lines".
    EXPECT_EQ(get(save_ + "conf/first.ini"), "[game]\r\nspeed=\"0.1\"\r\nname=\"two  lines\"\r\n");
    call("file_ini_write_string", {std::string("a"), std::string("b"), std::string("c")});
    call("file_ini_section_delete", {std::string("a")});
    EXPECT_EQ(call("file_ini_section_exists", {std::string("a")}), r(0));
    EXPECT_EQ(call("file_ini_close", {}), s(""));
    EXPECT_EQ(get(save_ + "second.ini"), "");
    // A text INI is never written.
    call("file_ini_open_from_string", {std::string("[x]\ny=1\n")});
    call("file_ini_write_string", {std::string("x"), std::string("z"), std::string("2")});
    // Closing a text INI returns its whole content, where closing a file INI returned "". The new
    // key z stands ahead of y, and the value of y, unquoted in the input, comes back quoted.
    EXPECT_EQ(call("file_ini_close", {}), s("[x]\r\nz=\"2\"\r\ny=\"1\"\r\n"));
    // A non-string name opens nothing: the current INI stays.
    call("file_ini_open_from_string", {std::string("[k]\nv=1\n")});
    call("file_ini_open", {4.0});
    EXPECT_EQ(call("file_ini_read_string", {std::string("k"), std::string("v"), std::string("")}), s("1"));
}

TEST_F(FileFamily, BinarySlotsModesAndTheThirtySecondOpen) {
    put(bundle_ + "data.bin", std::string("\x01\x02\x03", 3));
    std::vector<std::string> ids;
    // Handles run from 1 to 31 and the same file may be open in all of them at once. The next open
    // finds no slot, raises and returns -1.
    for (int i = 0; i < 31; ++i) ids.push_back(call("file_bin_open", {std::string("data.bin"), 0.0}));
    EXPECT_EQ(ids.front(), r(1));
    EXPECT_EQ(ids.back(), r(31));
    bool raised = false;
    EXPECT_EQ(call("file_bin_open", {std::string("data.bin"), 0.0}, &raised), r(-1));
    EXPECT_TRUE(raised);
    // Slot 7 is now the only free one, so the next open must be given 7.
    call("file_bin_close", {7.0});
    EXPECT_EQ(call("file_bin_open", {std::string("out/new.bin"), 1.0}), r(7));
    // Closes all but slot 7, which stays open in mode 1 for the write checks further down.
    for (int i = 1; i <= 31; ++i)
        if (i != 7) call("file_bin_close", {double(i)});

    // Mode 0: writes are ignored silently; reading past the end raises and gives 0.
    EXPECT_EQ(call("file_bin_open", {std::string("data.bin"), 0.0}), r(1));
    call("file_bin_write_byte", {1.0, 99.0}, &raised);
    EXPECT_FALSE(raised);
    EXPECT_EQ(call("file_bin_size", {1.0}), r(3));
    call("file_bin_seek", {1.0, 2.0});
    // After the seek to offset 2 this reads the last of the three bytes, so the read that follows
    // is the one past the end.
    EXPECT_EQ(call("file_bin_read_byte", {1.0}), r(3));
    EXPECT_EQ(call("file_bin_read_byte", {1.0}, &raised), r(0));
    EXPECT_TRUE(raised);
    call("file_bin_close", {1.0});
    EXPECT_EQ(get(bundle_ + "data.bin"), std::string("\x01\x02\x03", 3));
    // Opening for reading and trying to write must not leave a copy in the save area.
    EXPECT_FALSE(fs::exists(save_ + "data.bin"));

    // Mode 1: reading raises; the bytes reach the save area on close only.
    call("file_bin_write_byte", {7.0, 321.0});
    EXPECT_EQ(call("file_bin_read_byte", {7.0}, &raised), r(0));
    EXPECT_TRUE(raised);
    // One byte was written, and the refused read did not move the position.
    EXPECT_EQ(call("file_bin_position", {7.0}), r(1));
    EXPECT_FALSE(fs::exists(save_ + "out/new.bin"));
    call("file_bin_close", {7.0});
    EXPECT_EQ(get(save_ + "out/new.bin"), "A");
    // Closing a binary handle that is already closed raises, whereas a text handle accepts a
    // second close silently.
    call("file_bin_close", {7.0}, &raised);
    EXPECT_TRUE(raised);

    // Mode 2 reads the bundle copy and writes to the save area; rewrite empties it.
    EXPECT_EQ(call("file_bin_open", {std::string("data.bin"), 2.0}), r(1));
    EXPECT_EQ(call("file_bin_read_byte", {1.0}), r(1));
    // Reading and writing share one position. The read above moved it to 1, so the 9 replaces the
    // second byte and 01 02 03 becomes 01 09 03.
    call("file_bin_write_byte", {1.0, 9.0});
    call("file_bin_close", {1.0});
    EXPECT_EQ(get(save_ + "data.bin"), std::string("\x01\x09\x03", 3));
    EXPECT_EQ(call("file_bin_open", {std::string("data.bin"), 2.0}), r(1));
    call("file_bin_rewrite", {1.0});
    call("file_bin_write_byte", {1.0, 66.0});
    // After the rewrite only the new byte counts, so the size is 1 and the file holds just byte
    // 66, "B".
    EXPECT_EQ(call("file_bin_size", {1.0}), r(1));
    call("file_bin_close", {1.0});
    EXPECT_EQ(get(save_ + "data.bin"), "B");
    EXPECT_EQ(call("file_bin_open", {std::string("missing.bin"), 0.0}), r(-1));
}

// file_text_read_string stops in front of a line end and leaves it there, so a second read gives
// "" until file_text_readln takes the rest of the line together with its CR LF.
TEST_F(FileFamily, TextHandlesReadLinesAsTheRulesSay) {
    put(bundle_ + "lines.txt", "ab\r\ncd");
    EXPECT_EQ(call("file_text_open_read", {std::string("lines.txt")}), r(1));
    EXPECT_EQ(call("file_text_eoln", {1.0}), r(0));
    EXPECT_EQ(call("file_text_read_string", {1.0}), s("ab"));
    EXPECT_EQ(call("file_text_eoln", {1.0}), r(1));
    EXPECT_EQ(call("file_text_read_string", {1.0}), s(""));
    EXPECT_EQ(call("file_text_readln", {1.0}), s("\r\n"));
    EXPECT_EQ(call("file_text_read_string", {1.0}), s("cd"));
    EXPECT_EQ(call("file_text_eof", {1.0}), r(1));
    // At the end of the file a further file_text_readln gives an empty string.
    EXPECT_EQ(call("file_text_readln", {1.0}), s(""));
    bool raised = false;
    // A handle opened for reading refuses writes with an error. The writer further down refuses
    // reads in the same way.
    call("file_text_write_string", {1.0, std::string("x")}, &raised);
    EXPECT_TRUE(raised);
    call("file_text_close", {1.0});
    call("file_text_close", {1.0}, &raised);
    EXPECT_FALSE(raised);  // already free
    // Handle 32 raises, although handle 1, merely free, did not.
    call("file_text_close", {32.0}, &raised);
    EXPECT_TRUE(raised);

    EXPECT_EQ(call("file_text_open_from_string", {std::string("1.5 \xff-2e1\nz")}), r(1));
    // The real takes just "1.5" from the text. The space after it stays, which is why the string
    // read next begins with one.
    EXPECT_EQ(call("file_text_read_real", {1.0}), r(1.5));
    EXPECT_EQ(call("file_text_read_string", {1.0}), s(" -2e1"));  // 0xFF skipped
    call("file_text_close", {1.0});
    // An argument that is not a string opens nothing and gives -1, as a missing file does.
    EXPECT_EQ(call("file_text_open_from_string", {3.0}), r(-1));
    EXPECT_EQ(call("file_text_open_read", {std::string("nowhere.txt")}), r(-1));

    // Writers: a bare LF becomes CR LF; reals in shortest form.
    EXPECT_EQ(call("file_text_open_write", {std::string("logs/out.txt")}), r(1));
    call("file_text_write_string", {1.0, std::string("a\nb")});
    call("file_text_write_string", {1.0, 5.0});  // not a string: nothing
    call("file_text_write_real", {1.0, 0.1});
    call("file_text_writeln", {1.0});
    call("file_text_read_string", {1.0}, &raised);
    EXPECT_TRUE(raised);
    call("file_text_close", {1.0});
    // The LF between a and b became CR LF, the number 5 left no trace, and 0.1 went out as "0.1"
    // before the line end from file_text_writeln.
    EXPECT_EQ(get(save_ + "logs/out.txt"), "a\r\nb0.1\r\n");
}

TEST_F(FileFamily, AppendCopiesABundleOnlyFileAndDeleteLeavesTheBundle) {
    put(bundle_ + "log.txt", "old\r\n");
    EXPECT_EQ(call("file_text_open_append", {std::string("log.txt")}), r(1));
    call("file_text_write_string", {1.0, std::string("new")});
    call("file_text_close", {1.0});
    // Appending copied the bundle's text into the save area first and wrote there, so the bundle
    // file keeps its old content.
    EXPECT_EQ(get(save_ + "log.txt"), "old\r\nnew");
    EXPECT_EQ(get(bundle_ + "log.txt"), "old\r\n");
    put(bundle_ + "only.txt", "b");
    // Deleting reaches only the save area: a file that exists just in the bundle gives 0 and
    // stays.
    EXPECT_EQ(call("file_delete", {std::string("only.txt")}), r(0));
    EXPECT_TRUE(fs::exists(bundle_ + "only.txt"));
    EXPECT_EQ(call("file_delete", {std::string("log.txt")}), r(1));
    EXPECT_FALSE(fs::exists(save_ + "log.txt"));
    // A text file left open at shutdown is written back.
    EXPECT_EQ(call("file_text_open_write", {std::string("open.txt")}), r(1));
    call("file_text_write_string", {1.0, std::string("kept")});
    // Called directly so the write-back can be checked here. TearDown calls it again, so a second
    // shutdown with nothing open has to work.
    shutdownFileBuiltins();
    EXPECT_EQ(get(save_ + "open.txt"), "kept");
}

// These members take no handle: they work on one current file, so each open must be paired with a
// file_close before the next part of the test.
TEST_F(FileFamily, OlderApiReadsInPiecesAndConsumesLineEnds) {
    const std::string longLine(1500, 'x');
    put(save_ + "old.txt", longLine + "\nnext\r\n3.25 tail");
    call("file_open_read", {std::string("old.txt")});
    // One read returns at most 1023 bytes, so the line of 1500 comes in two pieces, 1023 and 477.
    EXPECT_EQ(call("file_read_string", {}), s(std::string(1023, 'x')));
    EXPECT_EQ(call("file_read_string", {}), s(std::string(477, 'x')));
    EXPECT_EQ(call("file_read_string", {}), s("next"));
    // The LF after the long line was gone by the time "next" was read. Of the CR LF after "next",
    // only the LF is left for file_readln to return.
    EXPECT_EQ(call("file_readln", {}), s("\n"));
    EXPECT_EQ(call("file_read_real", {}), r(3.25));
    // file_readln returns what the number left on the line, and as no line end follows, the file
    // is then at its end.
    EXPECT_EQ(call("file_readln", {}), s(" tail"));
    EXPECT_EQ(call("file_eof", {}), r(1));
    call("file_close", {});
    bool raised = false;
    // With no file open a read raises. An open whose name is not a string raises as well.
    call("file_read_string", {}, &raised);
    EXPECT_TRUE(raised);
    call("file_open_write", {2.0}, &raised);
    EXPECT_TRUE(raised);
    call("file_open_write", {std::string("older/w.txt")});
    call("file_write_string", {std::string("a")});
    call("file_write_real", {2.5});
    call("file_writeln", {});
    call("file_close", {});
    EXPECT_EQ(get(save_ + "older/w.txt"), "a2.5\r\n");
    call("file_open_append", {std::string("older/w.txt")});
    call("file_write_string", {std::string("b")});
    call("file_close", {});
    EXPECT_EQ(get(save_ + "older/w.txt"), "a2.5\r\nb");
    call("file_open_read", {std::string("missing.txt")});
    // file_open_read gives no handle to check, so a raising file_eof is how the test sees that the
    // open failed.
    call("file_eof", {}, &raised);
    EXPECT_TRUE(raised);  // the slot stayed closed
}

// Every name-taking member, given names that try to leave the game's areas.
TEST_F(FileFamily, NamesNeverLeaveTheSaveAreaOrTheBundle) {
    // The target lies one level above the bundle and two above the save area, so "../outside.txt"
    // would reach it from the first and "..\..\outside.txt" from the second. The other names try
    // an absolute path, an absolute path behind dots, a detour through "sub" and different letter
    // case.
    const std::string outside = root_ + "/outside.txt";
    put(outside, "secret");
    const std::vector<std::string> names = {"../outside.txt", "..\\..\\outside.txt", outside, "../../../" + outside,
                                            "sub/../../outside.txt", "..\\OUTSIDE.TXT"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call("file_exists", {name}), r(0));
        EXPECT_EQ(call("file_bin_open", {name, 0.0}), r(-1));
        EXPECT_EQ(call("file_text_open_read", {name}), r(-1));
        // Whether an append or a write opens something is left open here, since a file inside the
        // game's own area would be acceptable. What opens is closed again, so that handle 1 is
        // free for the next name.
        const std::string appended = call("file_text_open_append", {name});
        if (appended != r(-1)) call("file_text_close", {1.0});
        call("file_open_read", {name});
        bool raised = false;
        call("file_eof", {}, &raised);
        // The raise shows that file_open_read left no file open for this name.
        EXPECT_TRUE(raised);
        call("file_open_write", {name});
        call("file_write_string", {std::string("x")});
        call("file_close", {});
        const std::string written = call("file_bin_open", {name, 1.0});
        if (written != r(-1)) call("file_bin_close", {1.0});
        EXPECT_EQ(call("file_delete", {name}), r(0));
        EXPECT_EQ(call("file_rename", {name, std::string("taken.txt")}), r(0));
        EXPECT_EQ(call("file_copy", {name, std::string("copy.txt")}), r(-1));
        call("file_copy", {std::string("copy-source.txt"), name});
        EXPECT_EQ(call("file_attributes", {name, 0.0}), r(0));
        EXPECT_EQ(call("file_load_csv", {name}), r(-1));
        call("file_directory_delete", {name});
        // Checked after every name, once appending, writing, deleting, renaming and copying have
        // all been tried on it.
        EXPECT_EQ(get(outside), "secret");
    }
    // Directory members: the parent of the save area stays, and so does the area itself.
    for (const char* name : {"..", "../..", "", ".", "/"}) {
        call("file_directory_delete", {std::string(name)});
        EXPECT_TRUE(fs::is_directory(save_)) << name;
        EXPECT_EQ(get(outside), "secret");
    }
    // Backslashes and other letter cases reach the game's own files.
    put(save_ + "Sub/Inner.txt", "in");
    EXPECT_EQ(call("file_exists", {std::string("sub\\INNER.txt")}), r(1));
    // The source is found in any letter case. The backslash in the new name becomes a directory
    // separator, and "Copied" keeps the case it was given.
    EXPECT_EQ(call("file_copy", {std::string("SUB\\inner.TXT"), std::string("Copied\\x.txt")}), r(0));
    EXPECT_EQ(get(save_ + "Copied/x.txt"), "in");
}

TEST_F(FileFamily, FilesAndDirectories) {
    // A zero byte, high bytes and 5000 more, 5004 in all, so a copy that stopped at a zero or
    // changed bytes would show in the comparison by Python.
    put(bundle_ + "b.dat", std::string("\0\x01\xfe\xff", 4) + std::string(5000, 'q'));
    EXPECT_EQ(call("file_copy", {std::string("b.dat"), std::string("deep/dir/c.dat")}), r(0));
    std::string out;
    ASSERT_EQ(runProcess("python3 -c \"import sys; a, b = (open(p, 'rb').read() for p in sys.argv[1:]); "
                         "print(a == b, len(a))\" '" + save_ + "deep/dir/c.dat' '" + bundle_ + "b.dat'",
                         out),
              0);
    EXPECT_EQ(out, "True 5004\n");
    EXPECT_EQ(call("file_copy", {std::string("none.dat"), std::string("x.dat")}), r(-1));
    EXPECT_EQ(call("file_rename", {std::string("deep/dir/c.dat"), std::string("deep/d.dat")}), r(1));
    EXPECT_TRUE(fs::exists(save_ + "deep/d.dat"));
    // Renaming, like deleting, does not act on a file that exists only in the bundle.
    EXPECT_EQ(call("file_rename", {std::string("b.dat"), std::string("e.dat")}), r(0));  // bundle only
    EXPECT_EQ(call("file_directory_create", {std::string("made/one")}), r(1));
    EXPECT_EQ(call("file_directory_exists", {std::string("MADE")}), r(1));
    // A file is not reported as a directory, even though the path exists.
    EXPECT_EQ(call("file_directory_exists", {std::string("deep/d.dat")}), r(0));
    // Removes the directory with its contents, here d.dat and the now empty "dir".
    call("file_directory_delete", {std::string("deep")});
    EXPECT_FALSE(fs::exists(save_ + "deep"));
    EXPECT_TRUE(fs::exists(save_ + "made/one"));
    EXPECT_EQ(call("file_attributes", {std::string("missing"), 0.0}), r(0));
    // Attributes are bit values: 16 marks a directory and 32 an ordinary file, while a missing
    // name gives 0.
    EXPECT_EQ(call("file_attributes", {std::string("made"), 0.0}), r(16));
    EXPECT_EQ(call("file_attributes", {std::string("b.dat"), 0.0}), r(32));
    // A resolved path past the limit is refused, not cut.
    const std::string longName = std::string(600, 'a') + "/" + std::string(600, 'b');
    // The name alone is 600 + 1 + 600 = 1201 bytes, before the path of the save area is put in
    // front.
    EXPECT_EQ(call("file_bin_open", {longName, 1.0}), r(-1));
    EXPECT_EQ(call("file_directory_create", {longName}), r(0));
}

TEST_F(FileFamily, SearchesMatchPythonFnmatch) {
    // a.txt is in both places so that a duplicate turns up: the save area is searched first, and
    // the bundle's copy must not be listed again.
    for (const char* f : {"a.txt", "B.TXT", "c.dat", ".hidden.txt", "dir.txt/x"}) put(save_ + "saves/" + f, "x");
    for (const char* f : {"a.txt", "d.Txt", "e.bin"}) put(bundle_ + "saves/" + f, "x");
    chmod((save_ + "saves/c.dat").c_str(), 0444);
    const std::vector<std::string> patterns = {"*.txt", "?.*", "*", "[ab]*", "*.TXT", "nothing*"};
    const std::vector<int> masks = {0, 16, 1, 2, 32};
    // The reference adds 2 for a leading dot and 1 for a file it may not write, so c.dat is 32 + 1
    // = 33. A directory needs bit 16 in the mask. A file passes when the mask is 0 or 16, or when
    // the two share a bit: mask 1 therefore lists c.dat, since 33 & 1 is 1, but not a.txt, since
    // 32 & 1 is 0.
    std::string command = "python3 -c \"import fnmatch, os, sys\n"
                          "def attrs(p):\n"
                          "    if os.path.isdir(p): return 16\n"
                          "    a = 32\n"
                          "    if os.path.basename(p).startswith('.'): a |= 2\n"
                          "    if not os.access(p, os.W_OK): a |= 1\n"
                          "    return a\n"
                          "def passes(a, m):\n"
                          "    if a & 16: return bool(m & 16)\n"
                          "    return (m & ~16) == 0 or bool(a & m & 0x37)\n"
                          "for pattern in sys.argv[3].split(' '):\n"
                          "    for m in map(int, sys.argv[4].split(' ')):\n"
                          "        seen = []\n"
                          "        for d in sys.argv[1:3]:\n"
                          "            for n in sorted(os.listdir(d)):\n"
                          "                if fnmatch.fnmatchcase(n.lower(), pattern.lower()) and "
                          "passes(attrs(os.path.join(d, n)), m) and n not in seen:\n"
                          "                    seen.append(n)\n"
                          "        print('|'.join(seen))\" '" +
                          save_ + "saves' '" + bundle_ + "saves' '";
    // The patterns travel as one argument that the script splits at spaces, so no pattern may
    // contain a space.
    for (const std::string& p : patterns) command += (&p == &patterns[0] ? "" : " ") + p;
    // Repeats the list in masks and must keep its order, because the script prints one line per
    // pattern and mask and the loops below read the lines in that sequence.
    command += "' '0 16 1 2 32'";
    std::string out;
    ASSERT_EQ(runProcess(command, out), 0);
    std::istringstream lines(out);
    for (const std::string& pattern : patterns) {
        for (int mask : masks) {
            SCOPED_TRACE(pattern + " " + std::to_string(mask));
            std::string want;
            std::getline(lines, want);
            std::string got;
            // An empty name ends the search. "Saves" is written with a capital to show that the
            // directory part is matched in any letter case too.
            for (std::string name = call("file_find_first", {"Saves/" + pattern, double(mask)}); name != "t:";
                 name = call("file_find_next", {})) {
                got += (got.empty() ? "" : "|") + name.substr(2);
            }
            EXPECT_EQ(got, want);
        }
    }
    call("file_find_first", {std::string("saves/*.txt"), 0.0});
    call("file_find_close", {});
    // Several names match "*.txt" and just one was fetched, so the empty answer comes from
    // file_find_close and not from the end of the list.
    EXPECT_EQ(call("file_find_next", {}), s(""));
    chmod((save_ + "saves/c.dat").c_str(), 0644);
}

TEST_F(FileFamily, NamePartsAgainstNtpath) {
    // file_name_name, file_name_dir + "\\" as path, drive, ext; the Part's own rules
    // where they differ from ntpath are in the second table.
    const std::vector<std::string> paths = {"C:\\games\\save.dat", "dir/sub/file.tar.gz", "plain", "a\\b\\",
                                            "dir.v2\\name", "mixed/dir\\f.ini", "D:\\top.txt"};
    std::string command = "python3 -c \"import ntpath, sys\nfor p in sys.argv[1:]:\n"
                          "    print(ntpath.basename(p)); print(ntpath.dirname(p)); print(ntpath.splitdrive(p)[0]);"
                          " print(ntpath.splitext(p)[1])\"";
    // Single quotes keep the shell from treating the backslashes as escapes.
    for (const std::string& path : paths) command += " '" + path + "'";
    std::string out;
    ASSERT_EQ(runProcess(command, out), 0);
    std::istringstream lines(out);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string base, dir, drive, ext;
        // The script prints four lines per path, in this order: name, directory, drive, extension.
        // An empty part still takes up its line.
        std::getline(lines, base);
        std::getline(lines, dir);
        std::getline(lines, drive);
        std::getline(lines, ext);
        EXPECT_EQ(call("file_name_name", {path}), s(base));
        EXPECT_EQ(call("file_name_drive", {path}), s(drive));
        EXPECT_EQ(call("file_name_ext", {path}), s(ext));
        // ntpath keeps a drive's separator ("C:\\"); ours is the text before the last separator.
        const std::string ours = dir.size() == 3 && dir[1] == ':' ? dir.substr(0, 2) : dir;
        // Skipped for a bare name such as "plain", whose directory depends on whether the file
        // exists: the checks below expect "" for an absent file and the save area's path for one
        // stored there.
        if (!ours.empty()) {
            EXPECT_EQ(call("file_name_dir", {path}), s(ours));
            EXPECT_EQ(call("file_name_path", {path}), s(ours + "\\"));
        }
    }
    // A new extension replaces the text from the last dot on and gets no dot of its own, so "ini"
    // turns a.txt into "aini", but a name without a dot does receive one: "readme.md". The dot may
    // even lie in a directory part: "dir.v2\name" becomes "dir.x", although file_name_ext finds no
    // extension there.
    struct Case {
        const char* member;
        std::vector<Arg> args;
        std::string want;
    } cases[] = {
        {"file_name_change_ext", {std::string("a.txt"), std::string(".ini")}, s("a.ini")},
        {"file_name_change_ext", {std::string("a.txt"), std::string("ini")}, s("aini")},
        {"file_name_change_ext", {std::string("readme"), std::string("md")}, s("readme.md")},
        {"file_name_change_ext", {std::string("readme"), std::string("")}, s("readme")},
        {"file_name_change_ext", {std::string("dir.v2\\name"), std::string(".x")}, s("dir.x")},
        {"file_name_ext", {std::string(".profile")}, s(".profile")},  // ntpath: ""
        {"file_name_name", {std::string("x:rel.txt")}, s("x:rel.txt")},  // ntpath: "rel.txt"
        {"file_name_dir", {std::string("a\\b\\")}, s("a\\b")},  // ntpath: "a\\b" too; path part only
        {"file_name_path", {std::string("absent.txt")}, s("")},
        {"file_name_dir", {std::string("absent.txt")}, s("")},
        {"file_name_name", {4.0}, s("")},
        {"file_name_ext", {4.0}, s("")},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.member, c.args), c.want) << c.member;
    put(save_ + "here.txt", "x");
    std::string dir = save_.substr(0, save_.size() - 1);
    // The directory keeps its slashes, and just the final separator added by file_name_path is a
    // backslash.
    EXPECT_EQ(call("file_name_path", {std::string("here.txt")}), s(dir + "\\"));
    EXPECT_EQ(call("file_name_dir", {std::string("here.txt")}), s(dir));
}

// Lives outside the test because the hook installed below is a lambda without captures and needs
// somewhere to put its text.
std::string capturedLog;

// Without -allowprograms neither member starts anything: each answers -1 and logs
// one line naming the option that allows it.
TEST_F(FileFamily, ProgramsAndDocumentsNeedThePlayersSwitch) {
    ASSERT_FALSE(commandLineSwitches.allowPrograms);
    // The shell command creates this file, so its absence at the end shows that no case ran.
    const std::string marker = root_ + "/ran";
    const std::string writer = "-c \"echo X > " + marker + "\"";
    struct Case {
        const char* member;
        std::vector<Arg> args;
    } cases[] = {
        {"file_execute_program", {std::string("/bin/sh"), writer, 1.0}},
        {"file_execute_program", {std::string("/bin/sh"), writer, 0.0}},
        {"file_execute_shell", {std::string("/bin/sh"), writer}},
        {"file_execute_shell", {marker, std::string("")}},
    };
    capturedLog.clear();
    debuggerCaptureOn = true;
    appendDebuggerCapture = [](const char* text) { capturedLog += text; };
    for (const Case& c : cases) {
        // Marks where this call's text begins, so that each case is judged by its own log line.
        const size_t before = capturedLog.size();
        EXPECT_EQ(call(c.member, c.args), r(-1)) << c.member;
        const std::string line = capturedLog.substr(before);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_NE(line.find(std::string(c.member) + ": not starting"), std::string::npos) << line;
        EXPECT_NE(line.find("-allowprograms"), std::string::npos) << line;
    }
    // The hook is global, so it is switched off again before later tests log anything.
    debuggerCaptureOn = false;
    appendDebuggerCapture = nullptr;
    // Leaves time for a program started in the background to write the marker before its absence
    // is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(FileFamily, ProgramsShellAndEnvironment) {
    commandLineSwitches.allowPrograms = true;
    const std::string record = root_ + "/args.txt";
    const std::string script = "import sys; open(sys.argv[1], 'w').write(repr(sys.argv[2:]))";
    EXPECT_EQ(call("file_execute_program",
                   {std::string("python3"), "-c \"" + script + "\" " + record + " \"two words\" mid\" \"quoted 'single' plain", 1.0}),
              r(0));
    // Read right after the call, which relies on the third argument, 1, making the call wait until
    // the program has ended.
    std::string seen = get(record);
    // Quotes group and are dropped, wherever they stand; single quotes are plain bytes.
    EXPECT_EQ(seen, "['two words', 'mid quoted', \"'single'\", 'plain']") << seen;
    // A program that cannot be started gives -1, not an exit code.
    EXPECT_EQ(call("file_execute_program", {std::string("/no/such/program"), std::string(""), 1.0}), r(-1));

    // The shell opens documents through xdg-open: a fake one records its arguments.
    const std::string bin = root_ + "/bin";
    fs::create_directories(bin);
    const std::string opened = root_ + "/opened.txt";
    // Writes the argument count and the arguments to a ".part" file and then renames it, so the
    // polling loop below cannot catch a half-written record.
    put(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + opened + ".part'; mv '" + opened + ".part' '" +
                               opened + "'\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    const std::string path = getenv("PATH");
    // The fake's directory goes in front of the old path so that it is found before an installed
    // xdg-open. The old value is put back further down.
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    EXPECT_EQ(call("file_execute_shell", {std::string("https://example.invalid/a b?c=1"), std::string("")}), r(0));
    // Waits up to 12000 * 25 ms, which is five minutes, but stops as soon as the record appears.
    // file_execute_shell may return before the opener has finished.
    for (int i = 0; i < 12000 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The leading 1 is the argument count: the space in the document name did not split it in two.
    EXPECT_EQ(get(opened), "1\nhttps://example.invalid/a b?c=1\n");
    // Must go before the next calls, as the check after them takes a present file to mean that the
    // opener ran again.
    fs::remove(opened);
    // A leading dash would make the name an option of xdg-open, so it is refused with -1. A name
    // that is not a string gives 0, yet starts nothing either.
    EXPECT_EQ(call("file_execute_shell", {std::string("--help"), std::string("")}), r(-1));
    EXPECT_EQ(call("file_execute_shell", {3.0, std::string("")}), r(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(opened));
    setenv("PATH", path.c_str(), 1);

    setenv("PLAYFORM_FILE_TEST", "value 1", 1);
    EXPECT_EQ(call("file_environment_variable", {std::string("PLAYFORM_FILE_TEST")}), s("value 1"));
    unsetenv("PLAYFORM_FILE_TEST");
    // An unset variable and a name that is not a string both give an empty string.
    EXPECT_EQ(call("file_environment_variable", {std::string("PLAYFORM_FILE_TEST")}), s(""));
    EXPECT_EQ(call("file_environment_variable", {1.0}), s(""));
}
