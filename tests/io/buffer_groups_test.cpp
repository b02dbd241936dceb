// Background buffer saves and loads: the queue and group rules through the
// buffer family's rows, the transfers run by the real asynchronous phase and
// their subtype-72 maps, files checked by Python, and a game played by
// playform whose asynchronous event reports a queued save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_layer.h"
#include "io/async_operations.h"
#include "io/buffer_builtins.h"
#include "io/buffer_groups.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/value_containers.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"
#include "tools/data_file_builder.h"
#include "tools/game_text.h"

namespace fs = std::filesystem;

namespace {

// What the pass over instances saw of one asynchronous event.
struct Event {
    // Subtype as passed to the hook by the dispatcher.
    int32_t subtype;
    // Read through mapEntry, so -100 means the entry was absent or not a number.
    double id, status, detail;
};
// Filled by recordEvent in dispatch order and emptied in SetUp, so the indices within a test count
// from that test's first event.
std::vector<Event> events;

// Looks a key up in a map and returns its number, or -100 when the map or key is missing or the
// value is not a real. The tests expect ids from 0 up and statuses of 0 or 1, so a missing entry
// cannot pass for a good one.
double mapEntry(int32_t mapId, const char* key) {
    ValueMap* map = getMap(mapId);
    if (!map) return -100;
    Value k;
    k.setRaw(ValueKind::Undefined);
    k.initString(key);
    ValueMapEntry* e = map->find(k);
    // The key is a temporary made for the lookup. The entry found belongs to the map, so it can
    // still be read after the release.
    k.release();
    return e && e->value.kind() == ValueKind::Real ? e->value.real : -100;
}

// Installed as the performOnInstances hook. It copies the numbers out while the event is being
// dispatched, so the tests can check them after dispatchAsyncEvents returns without needing the
// map any more.
void recordEvent(int32_t subtype) {
    events.push_back({subtype, mapEntry(currentAsyncMapId, "id"), mapEntry(currentAsyncMapId, "status"),
                      mapEntry(currentAsyncMapId, "detail")});
}

// Reads the file in a separate process, so the check does not lean on the I/O code under test. The
// output is bare hex digits with no newline, and an empty file gives "". The path sits in single
// quotes in the shell command and so must not contain one.
std::string pythonFileHex(const std::string& path) {
    std::string out;
    EXPECT_EQ(runProcess("python3 -c \"import sys; print(open(sys.argv[1], 'rb').read().hex(), end='')\" '" + path +
                             "' 2>&1",
                         out),
              0)
        << out;
    return out;
}

// Gives each test its own temporary directory with a save area and a bundle directory, and puts
// back the process-wide state that the buffer code uses.
class BufferGroups : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-buffer-groups-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // Resolves symbolic links so that later path comparisons see one spelling. The directory
        // must already exist for this, hence after mkdtemp.
        dir_ = fs::canonical(dir_).string();
        // The environment and the game name must be set before saveDirectory is asked for the
        // path.
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setSaveAreaGameName("groups");
        save_ = saveDirectory();
        fs::create_directories(save_);
        fs::create_directories(dir_ + "/bundle");
        setDataFileDirectory(dir_ + "/bundle/");
        // Emptied first, so the tests call the rows registered on the next line and not leftovers.
        freeBuiltinRegistry();
        registerBufferBuiltins();
        // Resets all hooks to their defaults, then sets the one through which the tests watch
        // events.
        asyncPhaseHooks = AsyncPhaseHooks{};
        asyncPhaseHooks.performOnInstances = recordEvent;
        events.clear();
    }
    void TearDown() override {
        // Pending operations and open groups go before the buffers they refer to, since a queued
        // load counts as a use of its buffer.
        deleteAllAsyncOperations();
        resetBufferGroups();
        // Covers ids 0 to 63 whether or not they exist. A test that needs more buffers has to
        // raise this bound, or the rest would leak into the next test.
        for (int32_t id = 0; id < 64; ++id) deleteBuffer(id);
        destroyAllContainers();
        asyncPhaseHooks = AsyncPhaseHooks{};
        // The write folder option adds prefixes to this list, which would otherwise still be
        // allowed in later tests.
        clearAllowedPaths(writeAllowList);
        freeBuiltinRegistry();
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        setDataFileDirectory("");
        fs::remove_all(dir_);
    }

    // Calls a row as the interpreter does (result preset to 0): errored tells
    // whether a non-fatal error was raised, fatal whether a fatal one was.
    double call(const std::string& name, std::vector<Arg> args) {
        // Returns the row's numeric result, or -99 when the row could not be called or the result
        // is not a real. After a failed call, errored and fatal keep their values from the call
        // before.
        ArgumentRow row;
        for (Arg& a : args) row.add(a.v);
        Value r;
        if (!callRowPresetToZero(name, row, r)) return -99;
        // Read before errored, which excludes the fatal case, and before pending is cleared so
        // that the next call starts without it.
        fatal = ScriptErrorState.pending != 0;
        errored = errorSeenFlag != 0 && !fatal;
        ScriptErrorState.pending = 0;
        const double d = r.kind() == ValueKind::Real ? r.real : -99;
        r.release();
        return d;
    }
    static Value r(double d) { return Value::makeReal(d); }

    // A buffer of that kind holding the bytes.
    int32_t bufferOf(const std::string& bytes, int32_t kind = 0) {
        // The buffer is exactly as long as the bytes, so offsets and sizes in the tests can be
        // checked against the string's length.
        const int32_t id = createBuffer(int32_t(bytes.size()), kind, 1);
        std::memcpy(getBuffer(id)->data(), bytes.data(), bytes.size());
        return id;
    }
    std::string bytesOf(int32_t id) {
        const Buffer* b = getBuffer(id);
        // Built with an explicit size so that zero bytes are kept. The marker text makes a missing
        // buffer show up plainly in a failed comparison.
        return b ? std::string(reinterpret_cast<const char*>(b->data()), size_t(b->size)) : "<no buffer>";
    }
    void writeFile(const std::string& path, const std::string& bytes) {
        // An output stream does not create directories, and some names, such as g/f.bin, lie in a
        // folder.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // save_ already ends in a separator and is joined directly to file names, while dir_ needs a
    // slash added.
    std::string dir_, save_;
    bool errored = false, fatal = false;
    ErrorCapture capture{true};
    QuietErrors quiet;
};

}  // namespace

TEST_F(BufferGroups, AQueuedSaveStartsAtOnceAndWritesTheBytesOfQueueTime) {
    const int32_t buffer = bufferOf("abcd");
    // Read before the call, which uses this number up for the new operation.
    const int32_t expectedId = nextAsyncId;
    EXPECT_EQ(call("buffer_queue_save", {r(buffer), "one.bin", r(0), r(4)}), expectedId);
    // Changes the live buffer between queueing and writing. The file must still hold abcd, 61 to
    // 64 in hex, which shows that the save took a copy.
    std::memcpy(getBuffer(buffer)->data(), "wxyz", 4);
    EXPECT_FALSE(fs::exists(save_ + "one.bin")) << "written in the asynchronous phase, not before";

    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 72);
    EXPECT_EQ(events[0].id, expectedId);
    EXPECT_EQ(events[0].status, 1);
    EXPECT_EQ(events[0].detail, 0);
    EXPECT_EQ(pythonFileHex(save_ + "one.bin"), "61626364");
    dispatchAsyncEvents();
    EXPECT_EQ(events.size(), 1u) << "one event per transfer";
}

TEST_F(BufferGroups, TheSnapshotOfASaveNeverReachesPastTheBuffer) {
    struct Case {
        int32_t offset, size;
        const char* hex;
    };
    // With the five bytes abcde, size -1 means all of them, and 100 from offset 2 is cut to the
    // three left. Offset -5 becomes 0, offset 10 becomes the last byte, 4, which leaves one byte,
    // and size 0 still writes an empty file.
    const Case cases[] = {
        {0, -1, "6162636465"}, {2, 100, "636465"}, {-5, 2, "6162"}, {10, 3, "65"}, {1, 0, ""},
    };
    const int32_t buffer = bufferOf("abcde");
    int k = 0;
    for (const Case& c : cases) {
        const std::string name = "range" + std::to_string(k++) + ".bin";
        SCOPED_TRACE(name);
        EXPECT_GE(call("buffer_queue_save", {r(buffer), name.c_str(), r(c.offset), r(c.size)}), 0);
        dispatchAsyncEvents();
        EXPECT_EQ(pythonFileHex(save_ + name), c.hex);
    }
    // A Wrap buffer takes the offset modulo its size.
    const int32_t wrapped = bufferOf("abcde", 2);
    // 7 modulo 5 is 2, so the two bytes are c and d. Clamping the offset, as for the buffer above,
    // would have given e alone.
    EXPECT_GE(call("buffer_queue_save", {r(wrapped), "wrapped.bin", r(7), r(2)}), 0);
    dispatchAsyncEvents();
    EXPECT_EQ(pythonFileHex(save_ + "wrapped.bin"), "6364");
}

TEST_F(BufferGroups, AGroupSaveGoesUnderItsFolderAndOneFailedFileMakesStatusZero) {
    // A directory already stands where the second file should go, so opening that file for writing
    // fails whatever rights the test runs with.
    fs::create_directories(save_ + "slot/taken.bin");
    const int32_t buffer = bufferOf("xyz");
    EXPECT_EQ(call("buffer_group_begin", {"slot"}), 0);
    EXPECT_EQ(call("buffer_queue_save", {r(buffer), "ok.bin", r(0), r(-1)}), -1) << "inside a group nothing starts";
    EXPECT_EQ(call("buffer_queue_save", {r(buffer), "taken.bin", r(0), r(-1)}), -1);
    EXPECT_TRUE(events.empty());
    // The whole group takes one id, handed out when it ends. The two queue calls inside it
    // returned -1 instead.
    const int32_t expectedId = nextAsyncId;
    EXPECT_EQ(call("buffer_group_end", {}), expectedId);
    EXPECT_FALSE(fatal);
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 72);
    EXPECT_EQ(events[0].id, expectedId);
    // One status covers both files, so a single failure is enough to make it 0.
    EXPECT_EQ(events[0].status, 0);
    EXPECT_EQ(pythonFileHex(save_ + "slot/ok.bin"), "78797a") << "the other file is still written";
    EXPECT_TRUE(fs::is_directory(save_ + "slot/taken.bin"));
}

TEST_F(BufferGroups, ALoadGrowsEvenAFixedBufferToTheWholeFile) {
    std::string hundred;
    // Byte values 0 to 99 include zero, newline and carriage return, so a load that treated the
    // file as text or stopped at a zero would be noticed.
    for (int i = 0; i < 100; ++i) hundred += char(i);
    writeFile(save_ + "hundred.bin", hundred);
    const int32_t buffer = createBuffer(10, 0, 1);
    const int32_t expectedId = nextAsyncId;
    EXPECT_EQ(call("buffer_queue_load", {r(buffer), "hundred.bin", r(0), r(-1)}), expectedId);
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 1);
    EXPECT_EQ(getBuffer(buffer)->size, 100);
    EXPECT_EQ(bytesOf(buffer), hundred);

    // A part of the file at an offset; a missing file gives status 0.
    const int32_t small = bufferOf("........");
    // The offset is a place in the buffer, not in the file: the file's first three bytes, 0, 1 and
    // 2, land at positions 2 to 4 and the dots around them stay.
    EXPECT_GE(call("buffer_queue_load", {r(small), "hundred.bin", r(2), r(3)}), 0);
    EXPECT_GE(call("buffer_queue_load", {r(small), "missing.bin", r(0), r(-1)}), 0);
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].status, 0) << "the later transfer is at the head and finishes first";
    EXPECT_EQ(events[2].status, 1);
    // The length 8 is given because the literal contains a zero byte, at which the string would
    // otherwise end.
    EXPECT_EQ(bytesOf(small), std::string("..\x00\x01\x02...", 8));
}

TEST_F(BufferGroups, AGroupLoadLooksUnderTheFolderThenAtTheBareNameSaveAreaFirst) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;  // path under dir_, contents
        const char* expected;
    };
    // Each of the first three cases sets a place against the next one in the search order, so
    // together they fix the order: save folder, bundle folder, bare name in the save area, bare
    // name in the bundle.
    const std::vector<Case> cases = {
        {"save area folder before the bundle's", {{"save:g/f.bin", "S"}, {"bundle:g/f.bin", "B"}}, "S"},
        {"bundle folder before the bare name", {{"bundle:g/f.bin", "B"}, {"save:f.bin", "N"}}, "B"},
        {"bare name in the save area", {{"save:f.bin", "N"}, {"bundle:f.bin", "M"}}, "N"},
        {"bare name in the bundle", {{"bundle:f.bin", "M"}}, "M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both places are emptied so that a file from the case before cannot be found.
        fs::remove_all(save_);
        fs::remove_all(dir_ + "/bundle");
        fs::create_directories(save_);
        fs::create_directories(dir_ + "/bundle");
        for (const auto& [where, contents] : c.files) {
            const bool inSave = where.rfind("save:", 0) == 0;
            // Turns the label into a real path: "save:g/f.bin" becomes g/f.bin under save_, and
            // "bundle:" does the same under the bundle directory.
            writeFile((inSave ? save_ : dir_ + "/bundle/") + where.substr(where.find(':') + 1), contents);
        }
        const int32_t buffer = createBuffer(1, 1, 1);
        call("buffer_group_begin", {"g"});
        call("buffer_queue_load", {r(buffer), "f.bin", r(0), r(-1)});
        EXPECT_GE(call("buffer_group_end", {}), 0);
        dispatchAsyncEvents();
        EXPECT_EQ(bytesOf(buffer), c.expected);
        deleteBuffer(buffer);
    }
}

TEST_F(BufferGroups, TheBundleCheckRefusesALoadGroupWhoseFirstFoundNameIsNotTheFirstLookedAt) {
    writeFile(dir_ + "/bundle/first.bin", "1");
    const int32_t buffer = createBuffer(4, 1, 1);
    call("buffer_group_begin", {"g"});
    // The check goes from the newest name back: third.bin and second.bin are missing and first.bin
    // is found, but not at the first look, so the group is refused.
    for (const char* name : {"first.bin", "second.bin", "third.bin"}) call("buffer_queue_load", {r(buffer), name, r(0), r(-1)});
    // Each queued load counts once, even when all three name the same buffer.
    EXPECT_EQ(getBuffer(buffer)->useCount, 3);
    EXPECT_EQ(call("buffer_group_end", {}), -1);
    EXPECT_TRUE(fatal);
    EXPECT_EQ(getBuffer(buffer)->useCount, 0) << "the refused items give their buffer back";
    dispatchAsyncEvents();
    EXPECT_TRUE(events.empty());

    // The most recent name is looked at first: found there, the group starts.
    writeFile(dir_ + "/bundle/last.bin", "L");
    call("buffer_group_begin", {"g"});
    call("buffer_queue_load", {r(buffer), "nowhere.bin", r(0), r(-1)});
    call("buffer_queue_load", {r(buffer), "last.bin", r(0), r(-1)});
    // The check asks about the bundle and not whether all files exist, so the missing nowhere.bin
    // does not stop the group and shows up later as status 0.
    EXPECT_GE(call("buffer_group_end", {}), 0);
    EXPECT_FALSE(fatal);
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 0) << "nowhere.bin is missing";
}

TEST_F(BufferGroups, TheGroupRulesAreFatal) {
    // The refused characters are slash, backslash, space, tab, carriage return and newline, one
    // per name.
    for (const char* name : {"a/b", "a\\b", "a b", "a\tb", "a\rb", "a\nb"}) {
        SCOPED_TRACE(name);
        call("buffer_group_begin", {name});
        EXPECT_TRUE(fatal);
        // A refused name must leave no group open, or the next name would fail for being a second
        // group and prove nothing about its character.
        EXPECT_FALSE(bufferGroupState.open);
    }
    call("buffer_group_end", {});
    EXPECT_TRUE(fatal) << "end without a group";

    call("buffer_group_begin", {"g"});
    EXPECT_FALSE(fatal);
    call("buffer_group_begin", {"h"});
    EXPECT_TRUE(fatal) << "a second group";
    // The refused second begin left group g open but empty, and ending an empty group is fatal
    // too, yet still closes it.
    EXPECT_EQ(call("buffer_group_end", {}), -1);
    EXPECT_TRUE(fatal) << "nothing queued";
    EXPECT_FALSE(bufferGroupState.open);

    const int32_t buffer = bufferOf("ab");
    call("buffer_group_begin", {"g"});
    call("buffer_queue_save", {r(buffer), "s.bin", r(0), r(-1)});
    EXPECT_FALSE(fatal);
    EXPECT_EQ(call("buffer_queue_load", {r(buffer), "l.bin", r(0), r(-1)}), -1);
    EXPECT_TRUE(fatal) << "a load among saves";
    // The save already in the group does not count as a use, since it works from its own copy, and
    // the refused load must not leave a count behind.
    EXPECT_EQ(getBuffer(buffer)->useCount, 0) << "nothing queued";
    // The group still holds the queued save. Dropping it here keeps the next begin from failing as
    // a second group.
    resetBufferGroups();

    call("buffer_group_begin", {"g"});
    call("buffer_queue_load", {r(buffer), "l.bin", r(0), r(-1)});
    call("buffer_queue_save", {r(buffer), "s.bin", r(0), r(-1)});
    EXPECT_TRUE(fatal) << "a save among loads";
}

TEST_F(BufferGroups, AQueuedLoadKeepsItsBufferFromBeingDeletedUntilItHasRun) {
    writeFile(save_ + "data.bin", "payload");
    const int32_t buffer = createBuffer(1, 1, 1);
    EXPECT_GE(call("buffer_queue_load", {r(buffer), "data.bin", r(0), r(-1)}), 0);
    // The waiting load still needs the buffer, so the delete is refused with a non-fatal error and
    // the buffer stays.
    call("buffer_delete", {r(buffer)});
    EXPECT_TRUE(errored);
    EXPECT_NE(ErrorCapture::lastReport().find("in use"), std::string::npos) << ErrorCapture::lastReport();
    ASSERT_NE(getBuffer(buffer), nullptr);
    dispatchAsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 1);
    EXPECT_EQ(bytesOf(buffer), "payload");
    // The finished load has given up its use, so the same call now succeeds.
    call("buffer_delete", {r(buffer)});
    EXPECT_FALSE(errored);
    EXPECT_EQ(getBuffer(buffer), nullptr);
}

TEST_F(BufferGroups, OptionsStoreTheirValuesAndTheWriteFolderStaysInTheSaveArea) {
    Value title;
    title.setRaw(ValueKind::Undefined);
    title.initString("My saves");
    EXPECT_EQ(call("buffer_group_option", {BufferGroupTitleKey, title}), 1);
    title.release();
    // Checked after the value was released, so the stored title must not depend on the argument's
    // own string.
    EXPECT_EQ(bufferGroupState.title, "My saves");
    EXPECT_EQ(call("buffer_group_option", {BufferGroupSubtitleKey, "second"}), 1);
    EXPECT_EQ(bufferGroupState.subtitle, "second");
    EXPECT_EQ(call("buffer_group_option", {BufferGroupShowDialogKey, r(1)}), 1);
    EXPECT_TRUE(bufferGroupState.showDialog);
    // The slot count and save size are stored although the call returns 0, the same as for an
    // unknown option below. The return value therefore does not tell whether an option was
    // accepted.
    EXPECT_EQ(call("buffer_group_option", {BufferGroupSlotCountKey, r(12)}), 0);
    EXPECT_EQ(bufferGroupState.slotCount, 12);
    EXPECT_EQ(call("buffer_group_option", {BufferGroupSaveSizeKey, r(4096)}), 0);
    EXPECT_EQ(bufferGroupState.saveSize, 4096);
    EXPECT_EQ(call("buffer_group_option", {"no_such_option", r(1)}), 0);
    EXPECT_FALSE(errored);
    EXPECT_FALSE(fatal);

    EXPECT_EQ(call("buffer_group_option", {BufferGroupWriteFolderKey, "/opt/x"}), 0);
    EXPECT_FALSE(isPathUnderAllowedPrefix(writeAllowList, "/opt/x/file"));
    EXPECT_EQ(resolveSavePath("/opt/x/file"), "") << "no way out of the save area";
    EXPECT_EQ(call("buffer_group_option", {BufferGroupWriteFolderKey, "../../outside"}), 0);
    // The path is normalised before it is compared, because a prefix check on text that still has
    // ".." in it would say little about where the file lies.
    EXPECT_FALSE(isPathUnderAllowedPrefix(writeAllowList, normalisePath("../../outside/file")));

    // A relative folder is taken from the save area. It allows that folder's contents but not its
    // neighbours, such as other/file.
    EXPECT_EQ(call("buffer_group_option", {BufferGroupWriteFolderKey, "sub/dir"}), 0);
    EXPECT_TRUE(isPathUnderAllowedPrefix(writeAllowList, save_ + "sub/dir/file"));
    EXPECT_FALSE(isPathUnderAllowedPrefix(writeAllowList, save_ + "other/file"));
}

// ---------------------------------------------------------------- a game played by playform

namespace {

// Seventeen digits let a double survive the trip through text. At the stream's default of six,
// 0x64636261 would be written as 1.68423e+09 instead of 1684234849.
std::string push(double d) {
    std::ostringstream text;
    text.precision(17);
    text << "    push.d " << d << "\n    conv.d.v\n";
    return text.str();
}
// The string goes between the quotes as it is, so a caller must already have escaped any quote or
// backslash.
std::string push(const std::string& s) { return "    push.s \"" + s + "\"\n    conv.s.v\n"; }
// Takes the arguments in calling order and emits them reversed, because argument 0 is the last
// item pushed. Each entry must push exactly one value, as the number of entries becomes the
// argument count. The result stays on the stack for run or show to deal with.
std::string callWith(const std::string& name, const std::vector<std::string>& pushes) {
    std::string text;
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) text += *it;
    return text + "    call.i " + name + "(" + std::to_string(pushes.size()) + ")\n";
}
// Drops the result so that the statement leaves the stack as it found it.
std::string run(const std::string& name, const std::vector<std::string>& pushes) {
    return callWith(name, pushes) + "    popz.v\n";
}
// Passes the result straight on as the one argument of the debug line, so the value appears in the
// game's error output.
std::string show(const std::string& name, const std::vector<std::string>& pushes) {
    return callWith(name, pushes) + "    call.i game_control_write_debug_line(1)\n    popz.v\n";
}
std::string say(const std::string& text) { return run("game_control_write_debug_line", {push(text)}); }
// Serves as an argument for callWith, since it pushes one value. It relies on kGameHeader
// declaring async_map.
const std::string asyncMap = "    pushbltn.v builtin.async_map\n";

struct Played {
    int code = -1;
    std::string err;
};

// Builds the game text into a data file, runs playform on it for four frames and returns the exit
// code with the error output. Running it again in the same directory replaces the game and the
// error file.
Played play(const std::string& dir, const std::string& text) {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText(text, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    const std::string path = dir + "/game.form";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(files.dataFile.data()), std::streamsize(files.dataFile.size()));
    fs::create_directories(dir + "/tmp");
    const std::string errPath = dir + "/err.txt";
    Played p;
    std::string out;
    // The display variables are removed so that the run does not depend on the desktop of whoever
    // starts the tests. XDG_DATA_HOME is set for this child process alone, which puts its save
    // area under xdg in dir.
    p.code = runProcess("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER TMPDIR='" + dir + "/tmp' XDG_DATA_HOME='" +
                            dir + "/xdg' " HANG_GUARD "'" PLAYFORM_BINARY_DIR "/app/playform' -frames 4 -datafile '" +
                            path + "' 2>'" + errPath + "'",
                        out);
    p.err = readAll(errPath);
    return p;
}

const char* kGameHeader =
    "general\n    version 15\n    name \"groups\"\n    game_name \"groups\"\n    room_order 0\nend\nbuiltin async_map\n";

}  // namespace

TEST(BufferGroupsPlayed, AQueuedSaveReportsItsEventInTheNextAsynchronousPhase) {
    std::string dir = testing::TempDir() + "playform-played-groups-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string text = kGameHeader;
    // The first buffer of a fresh process gets id 0, which the calls below use as a literal.
    std::string create = run("buffer_create", {push(4), push(0), push(1)});
    // On a little-endian machine the value is stored as 61 62 63 64, the text abcd.
    create += run("buffer_poke", {push(0), push(0), push(5), push(0x64636261)});
    create += say("queued id") + show("buffer_queue_save", {push(0), push("one.bin"), push(0), push(4)});
    // Overwrites the buffer with wxyz after queueing. The file is expected to hold the earlier
    // bytes, as in the fixture test above.
    create += run("buffer_poke", {push(0), push(0), push(5), push(0x7a797877)});
    text += "code create\n" + create + "    exit.i\nend\n";
    std::string handler = say("event id") + show("data_structure_map_find_value", {asyncMap, push("id")});
    handler += say("event status") + show("data_structure_map_find_value", {asyncMap, push("status")});
    text += "code saved\n" + handler + "    exit.i\nend\n";
    // The second event binds the handler to subtype 72, the one that reports buffer transfers.
    text += "object saver\n    event 0 0 create\n    event 7 72 saved\nend\n";
    text += "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const Played p = play(dir, text);
    EXPECT_EQ(p.code, 0) << p.err;
    // Returns the line that follows a label: for "queued id" and then "0" it gives "0". A missing
    // label gives a text that names it, so two missing labels do not compare as equal.
    auto after = [&](const std::string& label) {
        const size_t at = p.err.find(label + "\n");
        if (at == std::string::npos) return "<no " + label + ">";
        const size_t start = at + label.size() + 1;
        return p.err.substr(start, p.err.find('\n', start) - start);
    };
    EXPECT_EQ(after("event id"), after("queued id"));
    EXPECT_EQ(after("event status"), "1");
    // Searches again from one character past the first match, so a second run of the handler would
    // be found.
    EXPECT_EQ(p.err.find("event id", p.err.find("event id") + 1), std::string::npos) << "one event";
    EXPECT_EQ(pythonFileHex(dir + "/xdg/playform/groups/one.bin"), "61626364");

    // A group named with a slash ends the game with the fatal error.
    text = kGameHeader;
    // The line "went on" comes after the failing call, so its absence shows that the event was cut
    // off there.
    text += "code create\n" + run("buffer_group_begin", {push("a/b")}) + say("went on") + "    exit.i\nend\n";
    text += "object grouper\n    event 0 0 create\nend\n";
    text += "room r0\n    instance 0 0 0 100001 - 1 1 0xFFFFFFFF 0\nend\n";
    const Played bad = play(dir, text);
    EXPECT_NE(bad.code, 0) << bad.err;
    EXPECT_NE(bad.err.find("buffer_group_begin"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("went on"), std::string::npos) << bad.err;
    fs::remove_all(dir);
}
