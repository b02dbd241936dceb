// The high-score table: insertion, the file in the save area (bytes checked
// with Python's struct, damaged files row by row), the built-ins, drawing
// through the text hooks, the name-entry dialog and the score text codec.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "host/high_score_builtins.h"
#include "host/high_scores.h"
#include "host/input_state.h"
#include "platform/dialog_layer.h"
#include "platform/message_pump.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "vm/value.h"
#include "world/rooms/game_control.h"

namespace {

using Name = std::optional<std::string>;
// One table row as the tests compare it. An absent name (nullopt) and an empty one are different
// values, since the table and its file treat them differently.
struct Row {
    Name name;
    int32_t score;
    bool operator==(const Row& o) const { return name == o.name && score == o.score; }
};
using Rows = std::vector<Row>;

// googletest finds this by the argument's type and uses it in failure messages. Names are cut to
// 20 bytes because some tests use names of 256 bytes and more.
void PrintTo(const Row& r, std::ostream* os) {
    *os << (r.name ? "\"" + r.name->substr(0, 20) + (r.name->size() > 20 ? "...\"" : "\"") : "none") << ":" << r.score;
}

Rows tableRows() {
    Rows rows;
    for (const HighScoreEntry& e : highScoreTable.entries) rows.push_back({e.entryName, e.entryScore});
    return rows;
}

// Writes the entries directly, without insertHighScore, so neither the changed mark nor
// newEntryRow moves. The caller must pass at least kHighScoreRows rows.
void setRows(const Rows& rows) {
    for (int32_t k = 0; k < kHighScoreRows; ++k) {
        highScoreTable.entries[k].entryName = rows[size_t(k)].name;
        highScoreTable.entries[k].entryScore = rows[size_t(k)].score;
    }
}

// Row n: name "rN", score 1100 - 100 N.
Rows rankedRows() {
    // Row 1 has 1000 points and row 10 has 100, in steps of 100, so the place of an inserted score
    // is easy to work out: 750 goes to row 4.
    Rows rows;
    for (int32_t n = 1; n <= 10; ++n) rows.push_back({"r" + std::to_string(n), 1100 - 100 * n});
    return rows;
}

// What a load replaces: name "old", score -N.
Rows oldRows() {
    // The negative scores occur nowhere in rankedRows(), so a row that a load left alone can be
    // told from one it replaced.
    Rows rows;
    for (int32_t n = 1; n <= 10; ++n) rows.push_back({std::string("old"), -n});
    return rows;
}

// Wraps the text without escaping anything, so it must not contain a single quote itself. That is
// why the Python programs here use double quotes throughout.
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

class HighScores : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
        // Each test gets its own directory.
        char pattern[] = "/tmp/playform_scores_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // The environment variable and the game name together decide where the save file lies, so
        // both are set before the table is initialised. The scripted dialog backend keeps windows
        // from opening.
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        setSaveAreaGameName("score game");
        initHighScores();
        clearInputState();
        gameGlobals.score = 0;
        platform::setDialogBackend(platform::DialogBackend::Scripted);
        platform::clearScriptedDialogAnswers();
    }
    void TearDown() override {
        platform::clearScriptedDialogAnswers();
        platform::setDialogBackend(platform::DialogBackend::Automatic);
        platform::dialogShownHook = nullptr;
        highScoreTextHooks = {};
        // Initialising again drops any change a test left in the table, so the shutdown that
        // follows has nothing to write. The directory can only go after that.
        initHighScores();
        shutdownHighScores();  // nothing changed: only the style texts go
        setSaveAreaGameName("game");
        unsetenv("XDG_DATA_HOME");
        std::filesystem::remove_all(dir_);
    }

    std::string filePath() const { return resolveSavePath(kHighScoreFileName); }
    void writeFile(const std::vector<uint8_t>& bytes) const {
        // ASSERT works here because the function returns nothing. It ends just this helper, not
        // the test that called it.
        ASSERT_TRUE(writeSaveFile(kHighScoreFileName, bytes.data(), bytes.size()));
    }
    // Runs a python3 program with the file's path as its argument.
    std::string python(const std::string& program) const {
        // A non-zero exit status is reported together with the program's output, and whatever was
        // printed is still returned for the caller to compare.
        std::string out;
        EXPECT_EQ(runProcess("python3 -c " + shellQuoted(program) + " " + shellQuoted(filePath()), out), 0) << out;
        return out;
    }

    std::string dir_;
};

// ---- insertion ----

TEST_F(HighScores, InsertionPlacesBelowEqualScoresAndDropsTheLastRow) {
    Rows zeros(10, Row{std::string("z"), 0});
    Rows tens;
    for (int32_t n = 1; n <= 10; ++n) tens.push_back({"t" + std::to_string(n), 110 - 10 * n});
    // Builds the expected table: the row goes in at a 0-based place and the last row falls off, so
    // there are ten again. It works on its own copy, which leaves zeros and tens unchanged for the
    // other cases.
    auto with = [](Rows rows, size_t at, Row row) {
        rows.insert(rows.begin() + std::ptrdiff_t(at), row);
        rows.pop_back();
        return rows;
    };
    struct Case {
        const char* what;
        Rows before;
        const char* name;
        int32_t score;
        // With scores 100, 90, ... 10, an 80 meets its equal in row 3 and goes below it, to index
        // 3. A 55 fits between 60 in row 5 and 50 in row 6, so index 5. A score equal to the last
        // row gets no place.
        Rows after;
        int32_t newRow;  // -1: no change at all
    } cases[] = {
        {"0 into ten zeros", zeros, "new", 0, zeros, -1},
        {"1 into ten zeros", zeros, "new", 1, with(zeros, 0, {std::string("new"), 1}), 0},
        {"equal to row 3 goes to row 4", tens, "new", 80, with(tens, 3, {std::string("new"), 80}), 3},
        {"above all", tens, "top", 1000, with(tens, 0, {std::string("top"), 1000}), 0},
        {"just above the last", tens, "low", 11, with(tens, 9, {std::string("low"), 11}), 9},
        {"equal to the last", tens, "low", 10, tens, -1},
        {"a missing name stays none", tens, nullptr, 55, with(tens, 5, {std::nullopt, 55}), 5},
        {"negative into zeros", zeros, "neg", -5, zeros, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRows(c.before);
        // -7 is a value that no insertion produces. If it is still there afterwards, the refused
        // score didn't touch the field.
        highScoreTable.newEntryRow = -7;
        highScoreTable.changed = false;
        insertHighScore(c.name, c.score);
        EXPECT_EQ(tableRows(), c.after);
        EXPECT_EQ(highScoreTable.newEntryRow, c.newRow == -1 ? -7 : c.newRow);
        EXPECT_EQ(highScoreTable.changed, c.newRow != -1);
    }
}

TEST_F(HighScores, ResetAndRowsOutsideTheTable) {
    EXPECT_EQ(tableRows(), Rows(10, Row{std::string("<nobody>"), 0}));
    setHighScoreEntry(3, "three", 33);
    setHighScoreEntry(4, nullptr, 44);
    EXPECT_STREQ(highScoreName(3), "three");
    EXPECT_STREQ(highScoreName(4), "");  // a missing name is stored as an empty text
    Rows before = tableRows();
    // Rows count from 1 to 10 here, so 0 and 11 are the nearest misses. The two extreme values
    // catch a range check that would overflow when it turns the row into an index.
    for (int32_t n : {0, 11, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(n);
        setHighScoreEntry(n, "outside", 5);
        EXPECT_STREQ(highScoreName(n), "");
        EXPECT_EQ(highScoreValue(n), 0);
        // Both outputs start with other values, so the empty text and the 0 prove that the call
        // wrote them and didn't just leave them alone.
        const char* name = "x";
        int32_t score = 9;
        highScoreEntry(n, &name, &score);
        EXPECT_STREQ(name, "");
        EXPECT_EQ(score, 0);
    }
    EXPECT_EQ(tableRows(), before);
    resetHighScores();
    EXPECT_EQ(tableRows(), Rows(10, Row{std::string("<nobody>"), 0}));
}

// ---- the file ----

constexpr const char* kStructReader = R"(
import struct, sys
data = open(sys.argv[1], "rb").read()
tag, total = struct.unpack_from("<4sI", data, 0)
print(tag.decode(), total, len(data))
at = 8
for row in range(10):
    (length,) = struct.unpack_from("<I", data, at)
    name = data[at + 4:at + 4 + length]
    pad = data[at + 4 + length:at + 4 + (length + 3) // 4 * 4]
    (score,) = struct.unpack_from("<i", data, at + 4 + (length + 3) // 4 * 4)
    size = 4 + (length + 3) // 4 * 4 + 4
    print(size, name.decode(), pad.hex(), score)
    at += size
)";

TEST_F(HighScores, TenThreeLetterNamesMakeTwelveByteRecords) {
    Rows rows;
    // Gives the names "abz" to "akz" and scores from -4000 to 5000, so negative scores are covered
    // too.
    for (int32_t n = 1; n <= 10; ++n) rows.push_back({"a" + std::string(1, char('a' + n)) + "z", 1000 * n - 5000});
    setRows(rows);
    highScoreTable.changed = true;
    EXPECT_TRUE(saveHighScoreFile(filePath()));
    EXPECT_FALSE(highScoreTable.changed);
    // A record is 4 bytes of length, 3 of name, 1 of padding and 4 of score, 12 in all. Ten of
    // them after the 8-byte header make 128, which must match both the length word and the real
    // size. The padding byte is 0xF0.
    std::string expected = "HISC 128 128\n";
    for (const Row& r : rows) expected += "12 " + *r.name + " f0 " + std::to_string(r.score) + "\n";
    EXPECT_EQ(python(kStructReader), expected);
}

TEST_F(HighScores, AFileWrittenWithStructLoads) {
    // Builds the file without the writer under test, so a mistake shared by writer and reader
    // can't hide. The rows cover an empty name, two-byte characters, the longest name of 256 bytes
    // and "four", which needs no padding. The program makes the directory first, as nothing has
    // been saved yet.
    python(R"(
import os, struct, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
rows = [("Ann", 900), ("", 800), ("\u00e9l\u00e8ve", 700), ("x" * 256, 600), ("four", -1)]
rows += [("r%d" % n, 10 - n) for n in range(6, 11)]
body = b""
for name, score in rows:
    raw = name.encode()
    body += struct.pack("<I", len(raw)) + raw + b"\xf0" * (-len(raw) % 4) + struct.pack("<i", score)
open(sys.argv[1], "wb").write(struct.pack("<4sI", b"HISC", 8 + len(body)) + body)
)");
    // Fills the table with rows that the load must replace and sets the mark that it must clear.
    setRows(oldRows());
    highScoreTable.changed = true;
    loadHighScores();
    Rows expected = {{std::string("Ann"), 900},         {std::string(""), 800},    {std::string("\u00e9l\u00e8ve"), 700},
                     {std::string(256, 'x'), 600},     {std::string("four"), -1}, {std::string("r6"), 4},
                     {std::string("r7"), 3},           {std::string("r8"), 2},    {std::string("r9"), 1},
                     {std::string("r10"), 0}};
    EXPECT_EQ(tableRows(), expected);
    EXPECT_FALSE(highScoreTable.changed);
}

// Offset of row n's (1-based) record in a file that the writer made of rankedRows().
uint32_t recordOffset(int32_t n) { return 8 + uint32_t(n - 1) * 12; }

// Writes the word with its lowest byte first, as the file format has it. The four bytes must
// already exist in the vector.
void putWordAt(std::vector<uint8_t>& bytes, size_t at, uint32_t word) {
    for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(word >> (8 * k));
}

// The loader takes rows over one by one. A fault in the header leaves the table as it was, while a
// fault in a record keeps the rows already read and stops there. Each case pairs a damaged file
// with the table that must result.
TEST_F(HighScores, DamagedFilesLoadRowByRow) {
    Rows ranked = rankedRows();
    Rows old = oldRows();
    // The first rows of ranked, then row `at` without a name and keeping its old
    // score, and old rows below it.
    auto stoppedAt = [&](int32_t at, Rows base) {
        // For example, stoppedAt(3, old) gives "r1" and "r2" with their scores, then a row without
        // a name and with score -3, then "old" from row 4 on.
        Rows rows = base;
        for (int32_t k = 0; k < at - 1; ++k) rows[size_t(k)] = ranked[size_t(k)];
        rows[size_t(at - 1)] = {std::nullopt, base[size_t(at - 1)].score};
        return rows;
    };
    Rows longNames = ranked;
    longNames[1].name = std::string(256, 'n');
    Rows emptyNames = ranked;
    emptyNames[2].name = std::string();
    emptyNames[6].name = std::string();
    // Goes through the real table, so it overwrites whatever rows are there. The loop below
    // therefore builds the file first and sets the old rows afterwards.
    auto encoded = [](const Rows& rows) {
        setRows(rows);
        return encodeHighScoreFile();
    };
    auto longFile = [&] {  // row 2 holds 256 bytes: its record is 264 bytes long
        std::vector<uint8_t> bytes = encoded(longNames);
        // The 4 bytes of padded name in row 2 become 256, so the file grows from 128 to 380 bytes.
        // Row 2 still starts at offset 20, because just the records after it move.
        EXPECT_EQ(bytes.size(), 128u + 256 - 4);
        return bytes;
    };
    auto padded = [&](size_t size) {
        std::vector<uint8_t> bytes = encoded(ranked);
        // Adds zero bytes behind row 10 and leaves the length word at 128. A length word below the
        // real size is accepted, so the size of the file alone decides between the last two cases.
        bytes.resize(size, 0);
        return bytes;
    };
    using Bytes = std::vector<uint8_t>;
    // The cuts in row 3 count from its start: +2 is inside the length word, +5 after one name
    // byte, +7 after one padding byte and +10 halfway into the score. Each cut also corrects the
    // length word, since a word above the file's size would be refused at the header.
    struct Case {
        const char* what;
        std::function<std::optional<Bytes>()> file;  // nullopt: no file
        Rows expected;
    } cases[] = {
        {"missing file", [] { return std::nullopt; }, old},
        {"whole file", [&] { return encoded(ranked); }, ranked},
        {"wrong tag", [&] { Bytes b = encoded(ranked); b[3] = 'X'; return b; }, old},
        {"length word one over the size", [&] { Bytes b = encoded(ranked); putWordAt(b, 4, uint32_t(b.size()) + 1); return b; }, old},
        {"length word 0xFFFFFFFF", [&] { Bytes b = encoded(ranked); putWordAt(b, 4, 0xFFFFFFFFu); return b; }, old},
        {"length word under the size", [&] { Bytes b = encoded(ranked); putWordAt(b, 4, 8); return b; }, ranked},
        {"empty file", [] { return Bytes{}; }, old},
        {"only the tag", [] { return Bytes{'H', 'I', 'S', 'C'}; }, old},
        {"header only", [&] { Bytes b = encoded(ranked); b.resize(8); putWordAt(b, 4, 8); return b; }, stoppedAt(1, old)},
        {"cut inside row 3's length", [&] { Bytes b = encoded(ranked); b.resize(recordOffset(3) + 2); putWordAt(b, 4, uint32_t(b.size())); return b; }, stoppedAt(3, old)},
        {"cut inside row 3's name", [&] { Bytes b = encoded(ranked); b.resize(recordOffset(3) + 5); putWordAt(b, 4, uint32_t(b.size())); return b; }, stoppedAt(3, old)},
        {"cut inside row 3's padding", [&] { Bytes b = encoded(ranked); b.resize(recordOffset(3) + 7); putWordAt(b, 4, uint32_t(b.size())); return b; }, stoppedAt(3, old)},
        {"cut inside row 3's score", [&] { Bytes b = encoded(ranked); b.resize(recordOffset(3) + 10); putWordAt(b, 4, uint32_t(b.size())); return b; }, stoppedAt(3, old)},
        {"cut after row 10's length", [&] { Bytes b = encoded(ranked); b.resize(recordOffset(10) + 4); putWordAt(b, 4, uint32_t(b.size())); return b; }, stoppedAt(10, old)},
        {"name length 256", longFile, longNames},
        {"name length 257", [&] { Bytes b = longFile(); putWordAt(b, recordOffset(2), 257); return b; }, stoppedAt(2, old)},
        {"name length 0xFFFFFFFF", [&] { Bytes b = longFile(); putWordAt(b, recordOffset(2), 0xFFFFFFFFu); return b; }, stoppedAt(2, old)},
        {"name length 0x80000000", [&] { Bytes b = encoded(ranked); putWordAt(b, recordOffset(5), 0x80000000u); return b; }, stoppedAt(5, old)},
        {"empty names keep their scores", [&] { return encoded(emptyNames); }, emptyNames},
        {"a NUL inside a name ends it", [&] { Bytes b = encoded(ranked); b[recordOffset(4) + 5] = 0; return b; }, [&] { Rows r = ranked; r[3].name = "r"; return r; }()},
        {"a file of 64 KiB loads", [&] { return padded(65536); }, ranked},
        {"a file of 64 KiB + 1 is refused", [&] { return padded(65537); }, old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the case before, so the case without a file really finds none.
        // Removing a file that doesn't exist is no error.
        std::filesystem::remove(filePath());
        std::optional<Bytes> bytes = c.file();
        if (bytes) writeFile(*bytes);
        setRows(old);
        // The mark must be cleared by each load, also by one that refuses the file and keeps the
        // old rows.
        highScoreTable.changed = true;
        loadHighScores();
        EXPECT_EQ(tableRows(), c.expected);
        EXPECT_FALSE(highScoreTable.changed);
    }
}

TEST_F(HighScores, SavedTablesLoadBackWhole) {
    // A 300-byte name of three-byte characters: 256 would split the 86th, so 255 bytes stay.
    std::string euros;
    // 85 characters of 3 bytes make 255, and the 86th would end at 258, beyond the limit of 256.
    for (int k = 0; k < 100; ++k) euros += "\u20ac";
    ASSERT_EQ(euros.size(), 300u);
    Rows rows = rankedRows();
    rows[0].name = euros;
    rows[1].name = std::string();
    rows[2].name = std::string(256, 'a');
    // One byte over the limit: plain letters are cut at exactly 256. The neighbouring row, at 256,
    // must come back whole.
    rows[3].name = std::string(257, 'b');
    rows[4].name = std::string(75, 'y') + std::string(75, 'z');
    rows[9].score = INT32_MIN;
    setRows(rows);
    highScoreTable.changed = true;
    saveHighScoresIfChanged();
    EXPECT_FALSE(highScoreTable.changed);
    setRows(oldRows());
    loadHighScores();
    Rows expected = rows;
    expected[0].name = euros.substr(0, 255);
    expected[3].name = std::string(256, 'b');
    EXPECT_EQ(tableRows(), expected);

    // Saved again, the bytes are the same.
    std::vector<uint8_t> first = *readSaveFile(kHighScoreFileName);
    // Encoding the loaded table gives the stored bytes again, so names that were shortened once
    // aren't shortened further by another round.
    EXPECT_EQ(encodeHighScoreFile(), first);

    // An entry without a name is stored without its score.
    setRows(rankedRows());
    // The insertion marks the table as changed, without which the next save would write nothing.
    // It also moves "r1" down to row 2.
    insertHighScore(nullptr, 2000);
    saveHighScoresIfChanged();
    setRows(oldRows());
    loadHighScores();
    // The missing name comes back as an empty text and its 2000 points as 0, while the row below
    // keeps its score.
    EXPECT_EQ(tableRows()[0], (Row{std::string(), 0}));
    EXPECT_EQ(tableRows()[1], (Row{std::string("r1"), 1000}));
}

TEST_F(HighScores, SavingOnlyWhenChanged) {
    // setRows() leaves the changed mark off, so the first save must not even create the file. The
    // insertion below sets the mark.
    setRows(rankedRows());
    saveHighScoresIfChanged();
    EXPECT_FALSE(std::filesystem::exists(filePath()));
    insertHighScore("new", 5000);
    saveHighScoresIfChanged();
    EXPECT_TRUE(std::filesystem::exists(filePath()));
    EXPECT_EQ(filePath(), dir_ + "/playform/score game/" + kHighScoreFileName);
}

TEST_F(HighScores, AFailedSaveIsLoggedAndLosesTheMark) {
    // The save area's parent is a plain file: nothing can be created below it.
    std::filesystem::create_directories(dir_);
    // An empty file takes the name that the save area's parent directory needs, so creating the
    // directory fails, whatever rights the test runs with.
    std::FILE* blocker = std::fopen((dir_ + "/playform").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    std::string errLog = dir_ + "/errors.log";
    // errorLogPath only points at the characters of errLog, so it is set back to null before that
    // string goes away.
    errorLogPath = errLog.c_str();
    testing::internal::CaptureStderr();
    insertHighScore("lost", 5000);
    saveHighScoresIfChanged();
    std::string err = testing::internal::GetCapturedStderr();
    errorLogPath = nullptr;
    // The mark goes even though nothing was written, so a later saveHighScoresIfChanged() doesn't
    // try again.
    EXPECT_FALSE(highScoreTable.changed);
    EXPECT_NE(err.find("high-score table could not be saved"), std::string::npos) << err;
    EXPECT_NE(readAll(errLog).find("high-score table could not be saved"), std::string::npos);
    EXPECT_FALSE(std::filesystem::is_directory(dir_ + "/playform"));
}

// ---- built-ins ----

struct Args {
    // The arguments of one built-in call. The strings in them belong to this struct, whose
    // destructor releases them after the call.
    std::vector<Value> values;
    Args& real(double d) {
        values.push_back(Value::makeReal(d));
        return *this;
    }
    Args& text(const char* s) {
        Value v = Value::makeReal(0);
        v.initString(s);
        // The copy in the vector takes over the text, so v must not be released here; the
        // destructor does it once.
        values.push_back(v);
        return *this;
    }
    ~Args() {
        for (Value& v : values) v.release();
    }
};

using Builtin = void (*)(Value*, ScriptObject*, ScriptObject*, int32_t, Value*);

// Calls a built-in the way the script engine would, but without the two instances, which are
// passed as null. The returned value belongs to the caller, so a string result has to be released,
// which text() does.
Value call(Builtin f, Args& args) {
    Value result = Value::makeReal(0);
    f(&result, nullptr, nullptr, int32_t(args.values.size()), args.values.data());
    return result;
}
// Needed for a bare Args(), which can't bind to the reference above. A chain such as
// Args().real(1) yields a reference and takes the first overload.
Value call(Builtin f, Args&& args) { return call(f, args); }

// Takes over the value and releases it after copying its text. A result of another kind gives a
// text that no test expects, so it fails with a readable message.
std::string text(Value v) {
    std::string s = v.kind() == ValueKind::String && v.stringText() ? v.stringText() : "<not a string>";
    v.release();
    return s;
}

TEST_F(HighScores, ValueAndNameBuiltinsReadRowsOneToTen) {
    setRows(rankedRows());
    // Row 6 then has a score but no name: the built-ins must return 500 and an empty string for
    // it. The rows outside 1 to 10 give 0 and an empty string.
    highScoreTable.entries[5].entryName.reset();
    struct Case {
        int32_t n;
        double value;
        const char* name;
    } cases[] = {{1, 1000, "r1"}, {10, 100, "r10"}, {6, 500, ""}, {0, 0, ""}, {11, 0, ""}, {-1, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Value v = call(inputDialogScoreValue, Args().real(c.n));
        EXPECT_EQ(v.kind(), ValueKind::Real);
        EXPECT_EQ(v.real, c.value);
        EXPECT_EQ(text(call(inputDialogScoreName, Args().real(c.n))), c.name);
    }
}

TEST_F(HighScores, AddClearAndAddCurrent) {
    setRows(rankedRows());
    // 650 fits between 700 in row 4 and 600 in row 5, so it lands at index 4.
    call(inputDialogScoreAdd, Args().text("Zoe").real(650));
    EXPECT_EQ(tableRows()[4], (Row{std::string("Zoe"), 650}));
    EXPECT_EQ(highScoreTable.newEntryRow, 4);

    // A held key, to see that adding the current score also clears the input. Its 720 points go in
    // below 800, at index 3, and push the row added before down by one.
    inputState.frame.keyDown[65] = 1;
    gameGlobals.score = 720;
    call(inputDialogScoreAddCurrent, Args());
    EXPECT_EQ(tableRows()[3], (Row{std::string(kCurrentPlayerName), 720}));
    EXPECT_EQ(inputState.frame.keyDown[65], 0);

    {
        // A name of the wrong kind raises the argument error and enters no name.
        QuietErrors quiet;
        // The wrong kind of name doesn't stop the insertion: the 5000 points go in at the top, in
        // a row without a name. The block limits the quiet error handling to this one call.
        call(inputDialogScoreAdd, Args().real(3).real(5000));
        EXPECT_TRUE(quiet.raised());
    }
    EXPECT_EQ(tableRows()[0], (Row{std::nullopt, 5000}));

    // The second of the three texts is the default name, which clearing the table then gives to
    // all ten rows.
    call(inputDialogScoreStyleTexts, Args().text("a").text("anon").text("c"));
    call(inputDialogScoreClear, Args());
    EXPECT_EQ(tableRows(), Rows(10, Row{std::string("anon"), 0}));
}

TEST_F(HighScores, StyleBuiltinsStoreTheirValuesAndReleaseReplacedTexts) {
    setRows(rankedRows());
    highScoreTable.newEntryRow = 2;
    highScoreTable.changed = false;
    Rows rows = tableRows();

    call(inputDialogScoreStyleValue, Args().real(12));
    call(inputDialogScoreStyleFlag, Args().real(0));
    call(inputDialogScoreStyleValues, Args().real(1).real(2).real(3));
    const HighScoreStyle& s = highScoreTable.style;
    EXPECT_EQ(s.mainValue, 12);
    EXPECT_FALSE(s.borderFlag);
    EXPECT_EQ(s.valueA, 1);
    EXPECT_EQ(s.valueB, 2);
    EXPECT_EQ(s.valueC, 3);

    // The old texts lose the table's reference when replaced.
    RefString* first = s.textFirst;
    RefString* name = s.defaultName;
    // The test takes a reference of its own, so each count is 2 as long as the table holds the
    // text too. After the replacement it must be 1. Without this reference, reading the count
    // could touch freed memory.
    first->addRef();
    name->addRef();
    // The second argument is a number, so the default name becomes an empty text, while the texts
    // around it are stored as given.
    call(inputDialogScoreStyleTexts, Args().text("one").real(7).text("three"));
    EXPECT_EQ(first->refCount, 1);
    EXPECT_EQ(name->refCount, 1);
    first->release();
    name->release();
    EXPECT_STREQ(s.textFirst->text, "one");
    EXPECT_STREQ(s.defaultName->text, "");  // not a string: an empty text
    EXPECT_STREQ(s.textThird->text, "three");

    call(inputDialogScoreStyleText, Args().text("title").real(44));
    EXPECT_STREQ(s.styleText->text, "title");
    EXPECT_EQ(s.styleTextValue, 44);
    RefString* title = s.styleText;
    // Here a number in place of the text makes the call do nothing: the same string object stays
    // and the value isn't taken over either. The built-in for three texts differs in this.
    call(inputDialogScoreStyleText, Args().real(1).real(55));  // not a string: no change
    EXPECT_EQ(s.styleText, title);
    EXPECT_EQ(s.styleTextValue, 44);
    title->addRef();
    call(inputDialogScoreStyleText, Args().text("other").real(45));
    EXPECT_EQ(title->refCount, 1);
    title->release();

    // None of the style calls may count as a change to the scores, or the table would be saved for
    // nothing.
    EXPECT_EQ(tableRows(), rows);
    EXPECT_EQ(highScoreTable.newEntryRow, 2);
    EXPECT_FALSE(highScoreTable.changed);
}

TEST_F(HighScores, ShowBuiltinsChangeOnlyTheStyleAndClearInput) {
    setRows(rankedRows());
    highScoreTable.newEntryRow = 4;
    highScoreTable.changed = false;
    Rows rows = tableRows();
    // Round 0 uses the plain call and round 1 the styled one. Both have to return 0, clear the
    // keys and leave the rows, the new row and the changed mark alone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Keys are set in both the frame state and the message state, since clearing just one of
        // them would leave keys behind.
        inputState.frame.keyDown[32] = inputState.frame.keyPressed[32] = 1;
        inputState.message.keyDown[40] = 1;
        Value result = round == 0 ? call(inputDialogScoreShow, Args().real(600))
                                  : call(inputDialogScoreShowStyled,
                                         Args().real(600).real(9).real(1).real(8).real(7).text("styled").real(6));
        EXPECT_EQ(result.kind(), ValueKind::Real);
        EXPECT_EQ(result.real, 0);
        EXPECT_EQ(inputState.frame.keyDown[32], 0);
        EXPECT_EQ(inputState.frame.keyPressed[32], 0);
        EXPECT_EQ(inputState.message.keyDown[40], 0);
        EXPECT_EQ(tableRows(), rows);
        EXPECT_EQ(highScoreTable.newEntryRow, 4);
        EXPECT_FALSE(highScoreTable.changed);
    }
    const HighScoreStyle& s = highScoreTable.style;
    // These values come from the styled call in round 1. After the leading 600 its arguments are
    // the main value, the border flag, valueB, valueC, the text and the text's value.
    EXPECT_EQ(s.mainValue, 9);
    EXPECT_TRUE(s.borderFlag);
    EXPECT_EQ(s.valueA, 0);
    EXPECT_EQ(s.valueB, 8);
    EXPECT_EQ(s.valueC, 7);
    EXPECT_STREQ(s.styleText->text, "styled");
    EXPECT_EQ(s.styleTextValue, 6);
}

// ---- drawing ----

struct DrawCall {
    float x, y;
    std::string text;
    // Exact comparison of floats is fine here, as the expected coordinates are small whole
    // numbers, which a float holds exactly.
    bool operator==(const DrawCall& o) const { return x == o.x && y == o.y && text == o.text; }
};
std::vector<DrawCall> drawn;

void PrintTo(const DrawCall& c, std::ostream* os) { *os << "(" << c.x << ", " << c.y << ") " << c.text; }

TEST_F(HighScores, DrawingStepsDownTheRowsWithScoresEndingAtX2) {
    setRows(rankedRows());
    // Row 2 loses its name. It must still be drawn, with an empty text, so that its score keeps
    // its line.
    highScoreTable.entries[1].entryName.reset();
    // Without text drawing nothing happens.
    drawHighScoreTable(0, 0, 100, 95);
    highScoreTextHooks.drawText = [](float x, float y, const char* t, float separation, float wrap) {
        EXPECT_EQ(separation, -1);
        EXPECT_EQ(wrap, -1);
        drawn.push_back({x, y, t});
    };
    // A fixed 7 units for each character makes the right-aligned positions predictable: "1000" is
    // 28 wide and starts at 72 when x2 is 100.
    highScoreTextHooks.textWidth = [](const char* t, float, float) { return int32_t(7 * std::strlen(t)); };
    struct Case {
        int32_t x1, y1, x2, y2;
        // The row step is the height divided by ten, cut toward zero: 95 gives 9, -95 gives -9 and
        // 9 gives 0, so all rows then share one line. With y2 above y1 the table runs upward.
        int32_t step;
    } cases[] = {{0, 0, 100, 95, 9}, {10, 95, 300, 0, -9}, {0, 5, 50, 14, 0}, {-20, -100, 20, 100, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        drawn.clear();
        call(inputDialogScoreDraw, Args().real(c.x1).real(c.y1).real(c.x2).real(c.y2));
        std::vector<DrawCall> expected;
        for (int32_t n = 1; n <= 10; ++n) {
            float y = float(c.y1 + (n - 1) * c.step);
            std::string score = std::to_string(1100 - 100 * n);
            // The name is drawn before the score of the same row, and the comparison below depends
            // on that order.
            expected.push_back({float(c.x1), y, n == 2 ? "" : "r" + std::to_string(n)});
            expected.push_back({float(c.x2 - 7 * int32_t(score.size())), y, score});
        }
        EXPECT_EQ(drawn, expected);
    }
}

// ---- the name-entry dialog ----

platform::ScriptedDialogAnswer keys(std::vector<int32_t> codes) {
    // One scripted answer is a batch of key codes. Several can be queued, and the dialog goes on
    // to the next while it has seen neither Enter nor Escape.
    platform::ScriptedDialogAnswer answer;
    answer.keys = std::move(codes);
    return answer;
}

TEST_F(HighScores, TheDialogShowsTheRowsWithTheNewRowBlank) {
    setRows(rankedRows());
    // An empty and a missing name at rows 8 and 9. The insertion below moves them to 9 and 10, and
    // both must show as blank.
    highScoreTable.entries[7].entryName = std::string();
    highScoreTable.entries[8].entryName.reset();
    insertHighScore("Newcomer", 750);  // row 4
    platform::queueScriptedDialogAnswer(keys({13}));
    EXPECT_EQ(runHighScoreDialog(), 0);
    auto shown = platform::takeDialogShowings();
    ASSERT_EQ(shown.size(), 1u);
    for (int32_t n = 1; n <= 10; ++n) {
        SCOPED_TRACE(n);
        // The new row is blank although its entry already holds "Newcomer", because the player's
        // name is typed there. Its score is shown as usual.
        std::string name = n == 4 || n == 9 || n == 10 ? "" : *highScoreTable.entries[n - 1].entryName;
        EXPECT_EQ(shown[0].itemText(highScoreNameControl(n)), name);
        EXPECT_EQ(shown[0].itemText(highScoreScoreControl(n)), std::to_string(highScoreValue(n)));
    }
}

TEST_F(HighScores, TheDialogTypesKeysIntoTheNewRow) {
    const std::string twoBytes = "\xC3\xA9";  // é
    // Leaves room for exactly one byte. The two-byte character is refused, "b" then fits, and "c"
    // finds no room. In the last case a three-byte character is refused whole, not cut.
    std::string full(kTypedNameLimit - 1, 'a');
    std::vector<int32_t> fill(full.size(), 'a');
    auto then = [](std::vector<int32_t> a, std::vector<int32_t> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        // Without a new row there is nowhere to type, so the keys are ignored, but Enter still
        // ends the dialog with 0.
        bool newRow;
        std::vector<platform::ScriptedDialogAnswer> answers;
        // nullopt means that nothing was ever typed. An empty string means that text was typed and
        // then erased, so "q" and Backspace differs from Backspace alone.
        Name typed;
        int32_t result;
    } cases[] = {
        {"letters, then Enter", true, {keys({'A', 'b', ' ', '7', 13})}, std::string("Ab 7"), 0},
        {"\u00e9 and a letter beyond the BMP", true, {keys({0xE9, 0x1F600, 27})}, twoBytes + "\xF0\x9F\x98\x80", 0},
        {"Backspace after a two-byte character", true, {keys({'x', 0xE9, 8, 13})}, std::string("x"), 0},
        {"Backspace removes a four-byte character", true, {keys({'x', 0x1F600, 8, 13})}, std::string("x"), 0},
        {"Backspace on nothing", true, {keys({8, 8, 13})}, std::nullopt, 0},
        {"Backspace down to empty", true, {keys({'q', 8, 8, 13})}, std::string(), 0},
        {"control keys add nothing", true, {keys({'k', 1, 9, 10, 31, 0, -5, 13})}, std::string("k"), 0},
        {"surrogates and codes past Unicode add nothing", true, {keys({0xD800, 0xDFFF, 0x110000, 'z', 13})}, std::string("z"), 0},
        {"Escape ends too", true, {keys({'e', 27, 'f'})}, std::string("e"), 0},
        {"answers go on until Enter", true, {keys({'a'}), keys({'b', 13})}, std::string("ab"), 0},
        {"no Enter: the dialog gives up", true, {keys({'a'})}, std::string("a"), -1},
        {"no new row: keys change nothing", false, {keys({'a', 0xE9, 8, 13})}, std::nullopt, 0},
        {"the limit is never passed", true, {keys(then(fill, {0xE9, 'b', 'c', 13}))}, full + "b", 0},
        {"a character that does not fit is refused whole", true, {keys(then(fill, {0x20AC, 13}))}, full, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case afresh, so no new row or typed name is carried over from the one
        // before.
        initHighScores();
        setRows(rankedRows());
        if (c.newRow) insertHighScore("placed", 450);  // row 7
        Rows rows = tableRows();
        platform::clearScriptedDialogAnswers();
        for (const auto& a : c.answers) platform::queueScriptedDialogAnswer(a);
        EXPECT_EQ(runHighScoreDialog(), c.result);
        EXPECT_EQ(highScoreTable.typedName, c.typed);
        if (c.typed) {
            EXPECT_LE(c.typed->size(), kTypedNameLimit);
        }
        EXPECT_EQ(tableRows(), rows);  // typing never changes the table
    }
}

TEST_F(HighScores, WithoutADisplayTheDialogEndsAtOnce) {
    // The fixture's scripted backend is switched off, so no answers are read. The dialog must
    // return -1 without waiting and without a typed name.
    platform::setDialogBackend(platform::DialogBackend::Automatic);
    insertHighScore("placed", 450);
    EXPECT_EQ(runHighScoreDialog(), -1);
    EXPECT_FALSE(highScoreTable.typedName);
}

// The drawn dialog, driven with SDL events once it is on screen.
std::vector<SDL_Event> pendingEvents;
std::string shownNameText;

SDL_Event textEvent(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL's text field has a fixed size; snprintf keeps within it and ends the text with a zero.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

SDL_Event keyEvent(SDL_Keycode key, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    return e;
}

TEST_F(HighScores, TheDrawnDialogTakesTypedTextAndKeys) {
    platform::setDialogBackend(platform::DialogBackend::Drawn);
    setRows(rankedRows());
    insertHighScore("placed", 450);  // row 7
    // The texts and keys build the name step by step: "h" with the two-byte character, which
    // Backspace removes whole, then "y!", which gives "hy!".
    pendingEvents = {textEvent("h\u00e9"), keyEvent(SDLK_BACKSPACE), textEvent("y!"), keyEvent(SDLK_RETURN, KMOD_LCTRL),
                     keyEvent(SDLK_RETURN)};
    platform::dialogShownHook = [](platform::Dialog* dialog) {
        // The window ID exists only once the dialog is on screen, so it is filled in here, on a
        // copy of each event. Text and key events keep it in different members.
        for (SDL_Event e : pendingEvents) {
            if (e.type == SDL_TEXTINPUT)
                e.text.windowID = platform::dialogWindowId(dialog);
            else
                e.key.windowID = platform::dialogWindowId(dialog);
            SDL_PushEvent(&e);
        }
    };
    int32_t result = runHighScoreDialog();
    // -1 with nothing typed means that no window could be opened, as on a machine without a
    // display, so the test is skipped. If text did arrive, the checks below still apply.
    if (result == -1 && !highScoreTable.typedName) GTEST_SKIP() << "no dialog could be drawn here";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(highScoreTable.typedName, std::string("hy!"));
}

// ---- the score text codec ----

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned, because a byte from 0x80 up could otherwise be negative and
    // index outside the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs the Python model over jobs, one a line; its answers, one a line.
std::vector<std::string> model(const std::vector<std::string>& jobs) {
    std::string input = testing::TempDir() + "playform_codec_jobs.txt";
    std::FILE* f = std::fopen(input.c_str(), "w");
    EXPECT_NE(f, nullptr);
    for (const std::string& job : jobs) std::fprintf(f, "%s\n", job.c_str());
    std::fclose(f);
    std::string out;
    std::string command = "python3 " PLAYFORM_SOURCE_DIR "/tests/host/score_codec_model.py < " + input;
    EXPECT_EQ(runProcess(command, out), 0) << command;
    std::remove(input.c_str());
    std::vector<std::string> lines;
    // Empty lines are kept, so that answer k still belongs to job k. The newline at the very end
    // adds no extra line.
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST_F(HighScores, TheCodecMatchesItsFormula) {
    struct Case {
        // The keys include values below 0 and above 255, and one text isn't valid UTF-8, since the
        // codec must treat texts as plain bytes.
        int32_t key;
        int32_t number;
        std::string text;
    } cases[] = {
        {173, 0, ""},
        {173, 12345, "Ann"},
        {0, INT32_MAX, "\u00e9l\u00e8ve \u20ac"},
        {255, 1, std::string("\xFF\x80\x01", 3)},
        {1000, -1, "neg"},
        {-300, INT32_MIN, "key below zero"},
        {173, 7, std::string(kScoreTextLimit, 'w')},
    };
    // Each case's code, then the code decoded when it is in range.
    std::vector<std::string> jobs;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        scoreCodecKey = c.key;
        std::string code = encodeScoreText(c.number, c.text.c_str());
        // Each byte becomes two letters from A to P, and 16 bytes are added to the text. "Ann"
        // thus gives 2 * (16 + 3) = 38 letters.
        ASSERT_EQ(code.size(), 2 * (16 + c.text.size()));
        EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOP"), std::string::npos);
        jobs.push_back("encode " + std::to_string(c.key) + " " + std::to_string(c.number) + " " + hex(c.text));
        expected.push_back(code);
        // The encoder accepts longer texts than the decoder can take back, so such a code is only
        // compared with the model.
        if (code.size() <= kScoreCodeLimit) {
            DecodedScoreText back = decodeScoreText(code.c_str());
            EXPECT_EQ(back.text, c.text);
            // A negative number isn't required to survive the round trip. What it decodes to is
            // still checked, against the model.
            if (c.number >= 0) {
                EXPECT_EQ(back.number, c.number);
            }
            jobs.push_back("decode " + std::to_string(c.key) + " " + code);
            expected.push_back(std::to_string(back.number) + " " + hex(back.text));
        }
    }
    // Arbitrary codes decode as the formula says, short and odd ones too.
    scoreCodecKey = 173;
    // These codes were not made by the encoder: one is a single letter, one has characters outside
    // A to P, and the last, with 512 letters, is as long as the decoder allows.
    for (std::string code : {std::string("ZZ"), std::string("A"), std::string("abcdefghijklmnopqrstuvwxyz0123456789!?"),
                             std::string(512, 'Q')}) {
        DecodedScoreText back = decodeScoreText(code.c_str());
        jobs.push_back("decode 173 " + code);
        expected.push_back(std::to_string(back.number) + " " + hex(back.text));
    }
    std::vector<std::string> answers = model(jobs);
    ASSERT_EQ(answers.size(), expected.size());
    // The job in the message is cut to 60 characters, because the longest ones would fill the
    // screen.
    for (size_t k = 0; k < jobs.size(); ++k) EXPECT_EQ(expected[k], answers[k]) << jobs[k].substr(0, 60);
}

TEST_F(HighScores, TheCodecRefusesInputBeyondItsRange) {
    // One byte over the limit gives an empty result, not a shortened text. Exactly at the limit,
    // the text is encoded in full.
    EXPECT_EQ(encodeScoreText(5, std::string(kScoreTextLimit + 1, 'x').c_str()), "");
    EXPECT_EQ(encodeScoreText(5, std::string(kScoreTextLimit, 'x').c_str()).size(), 2 * (16 + kScoreTextLimit));
    EXPECT_EQ(encodeScoreText(5, nullptr), encodeScoreText(5, ""));
    // 240 bytes of text plus 16 make 256, so 512 letters, exactly the longest code that can be
    // decoded.
    std::string code = encodeScoreText(99, std::string(240, 'k').c_str());
    ASSERT_EQ(code.size(), kScoreCodeLimit);
    EXPECT_EQ(decodeScoreText(code.c_str()).number, 99);
    EXPECT_EQ(decodeScoreText(code.c_str()).text, std::string(240, 'k'));
    // Two more letters, a single byte, pass the limit. The whole code is then refused with 0 and
    // an empty text, the same result as for a null pointer.
    code += "AB";
    DecodedScoreText refused = decodeScoreText(code.c_str());
    EXPECT_EQ(refused.number, 0);
    EXPECT_EQ(refused.text, "");
    DecodedScoreText none = decodeScoreText(nullptr);
    EXPECT_EQ(none.number, 0);
    EXPECT_EQ(none.text, "");
}

}  // namespace
