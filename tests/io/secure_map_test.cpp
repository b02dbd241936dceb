// Machine-bound map files: the tag's HMAC against Python's hmac, saved files
// decoded by Python's base64 and json, loads that refuse another key, another
// machine or damaged data, the buffer members, and the per-user key file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/machine_identifier.h"
#include "base/path_layer.h"
#include "io/buffer_builtins.h"
#include "io/buffer_table.h"
#include "io/container_tables.h"
#include "io/data_structure_builtins.h"
#include "io/json_maps.h"
#include "io/secure_map.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/run_process.h"
#include "tests/vm/core_call.h"

namespace fs = std::filesystem;

namespace {

// Mixes text, a fraction, an array that holds a map and a map with an empty array, so the round
// trip meets each kind of nesting. Keep single quotes and backslashes out of it: one test pastes
// it into a single-quoted Python literal.
const char* kMapJson =
    R"({"name":"Ann","score":12.5,"items":[1,"two",{"deep":[3,4]}],"nested":{"k":"v","list":[]}})";

// Two lower-case digits a byte, as Python's hexdigest prints them. The loop variable has to be
// unsigned: 0xff then gives 15 and 15, while a signed char would shift to a negative index.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs the program from a file of its own, named by process id and a counter so that test
// processes running at once do not overwrite each other, and returns what it printed.
std::string python(const std::string& program) {
    std::string out;
    static int count = 0;
    const std::string path =
        testing::TempDir() + "secure-map-check-" + std::to_string(getpid()) + "-" + std::to_string(count++) + ".py";
    // The unnamed stream closes at the end of this statement, so the whole program is written out
    // before python3 opens it.
    std::ofstream(path) << program;
    EXPECT_EQ(runProcess("python3 '" + path + "' 2>&1", out), 0) << out;
    std::remove(path.c_str());
    return out;
}

// Gives each test a directory of its own holding saves, settings and machine identifiers, then
// points the process-wide settings at it. A test can then change the key or the machine by
// changing one variable or one list of files.
class SecureMap : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "playform-secure-map-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        dir_ = fs::canonical(dir_).string();
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setSaveAreaGameName("secure");
        fs::create_directories(saveDirectory());
        std::ofstream(dir_ + "/machine-id") << "5f3c0a9e1b2d4c6e8f7a9b0c1d2e3f40\n";
        std::ofstream(dir_ + "/other-id") << "0000aaaa1111bbbb2222cccc3333dddd\n";
        setMachineIdentifierFiles({dir_ + "/machine-id"});
        freeBuiltinRegistry();
        registerDataStructureBuiltins();
        registerBufferBuiltins();
        mapId_ = createMapFromJsonText(kMapJson, -1);
        ASSERT_GE(mapId_, 0);
    }
    void TearDown() override {
        destroyAllContainers();
        for (int32_t id = 0; id < 64; ++id) deleteBuffer(id);
        freeBuiltinRegistry();
        setMachineIdentifierFiles({});
        setMachineKeyOverride(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        setSaveAreaGameName("game");
        fs::remove_all(dir_);
    }

    // Calls a member as the interpreter does (result preset to 0); errored
    // tells whether it raised a non-fatal error.
    double call(const std::string& name, std::vector<Arg> args) {
        ArgumentRow row;
        for (Arg& a : args) row.add(a.v);
        Value r;
        // -99 is neither a success, the refusal -1 nor a possible id, so a call that does not run
        // fails the comparison made by the test. errored keeps its earlier value on this path.
        if (!callRowPresetToZero(name, row, r)) return -99;
        // Set anew by each call that runs, so a test must check errored before its next call.
        errored = errorSeenFlag != 0 || ScriptErrorState.pending != 0;
        EXPECT_EQ(r.kind(), ValueKind::Real) << name;
        const double d = r.real;
        r.release();
        return d;
    }
    static Value r(double d) { return Value::makeReal(d); }

    // No separator is added, so this relies on saveDirectory() ending in one.
    std::string savePath(const std::string& name) { return saveDirectory() + name; }
    std::string readFile(const std::string& path) { return readAll(path); }
    void writeSave(const std::string& name, const std::string& bytes) {
        std::ofstream(savePath(name), std::ios::binary) << bytes;
    }
    std::string keyBytes() { return readAll(dir_ + "/config/playform/machine-key"); }
    // The tag Python computes for this machine's identifier and key file.
    std::string pythonTag(const std::string& identifier) {
        // Each SHA-1 digest is 40 hex digits, or five words of eight. The join takes word 0 of d1,
        // word 0 of d2, word 1 of d1 and so on, giving 80 characters, and end='' keeps a newline
        // off the result.
        return python("import hmac, hashlib\n"
                      "key = bytes.fromhex('" + hex(keyBytes()) + "')\n"
                      "ident = b'" + identifier + "'\n"
                      "d1 = hmac.new(key, b'" + SecureMapFirstLabel + "' + ident, hashlib.sha1).hexdigest()\n"
                      "d2 = hmac.new(key, b'" + SecureMapSecondLabel + "' + ident, hashlib.sha1).hexdigest()\n"
                      "print(''.join(d1[8*i:8*i+8] + d2[8*i:8*i+8] for i in range(5)), end='')\n");
    }

    std::string dir_;
    int32_t mapId_ = -1;
    bool errored = false;
    ErrorCapture capture{true};
    QuietErrors quiet;
};

}  // namespace

// The keys fall on both sides of SHA-1's 64-byte block: shorter keys are padded with zeros, one of
// 64 is used as it is and one of 100 is digested first.
TEST(SecureMapHmac, MatchesPythonsHmacForShortLongAndEmptyKeys) {
    struct Case {
        std::string key, message;
    };
    // The last row gives lengths 4 and 15 explicitly. Built from the bare literals, the key would
    // be empty because its first byte is zero, and the message would end after five characters, so
    // the test would no longer show that lengths rather than terminators are used.
    const std::vector<Case> cases = {
        {"key", "The quick brown fox jumps over the lazy dog"},
        {"", ""},
        {std::string(64, '\x0b'), "exactly one block of key"},
        {std::string(100, '\xaa'), "a key longer than the block is digested first"},
        {std::string("\0\x01\x02\xff", 4), std::string("bytes\0with zero", 15)},
    };
    std::string program = "import hmac, hashlib\n";
    std::string mine;
    for (const Case& c : cases) {
        uint8_t out[20];
        hmacSha1(reinterpret_cast<const uint8_t*>(c.key.data()), c.key.size(), c.message.data(), c.message.size(),
                 out);
        mine += hex(std::string(reinterpret_cast<char*>(out), 20)) + "\n";
        program += "print(hmac.new(bytes.fromhex('" + hex(c.key) + "'), bytes.fromhex('" + hex(c.message) +
                   "'), hashlib.sha1).hexdigest())\n";
    }
    EXPECT_EQ(mine, python(program));
}

TEST(SecureMapHmac, TheTagInterleavesTheWordsOfTheTwoDigests) {
    MachineKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(255 - i);
    const std::string tag = secureMapTag("machine-1234", key);
    const std::string expected = python(
        "import hmac, hashlib\n"
        "key = bytes(255 - i for i in range(32))\n"
        "d1 = hmac.new(key, b'" + std::string(SecureMapFirstLabel) + "machine-1234', hashlib.sha1).hexdigest()\n"
        "d2 = hmac.new(key, b'" + std::string(SecureMapSecondLabel) + "machine-1234', hashlib.sha1).hexdigest()\n"
        "print(''.join(d1[8*i:8*i+8] + d2[8*i:8*i+8] for i in range(5)), end='')\n");
    EXPECT_EQ(tag, expected);
    EXPECT_EQ(tag.size(), SecureMapTagLength);
    EXPECT_NE(secureMapTag("machine-1235", key), tag);
}

TEST_F(SecureMap, ASavedFileIsTheTagThenBase64JsonWithItsZeroAndLoadsBackEqual) {
    // SetUp makes no slots directory, so the save has to. The result 0 does not prove a write,
    // since a save without a key gives 0 too; the file is read back for that.
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "slots/one.sav"}), 0);
    const std::string file = readFile(savePath("slots/one.sav"));
    ASSERT_GT(file.size(), SecureMapTagLength);
    EXPECT_EQ(file.substr(0, SecureMapTagLength), pythonTag("5f3c0a9e1b2d4c6e8f7a9b0c1d2e3f40"));

    const double loaded = call("data_structure_map_secure_load", {"slots/one.sav"});
    ASSERT_GE(loaded, 0);
    EXPECT_NE(int32_t(loaded), mapId_);
    std::string loadedJson;
    ASSERT_TRUE(encodeMapAsJsonText(int32_t(loaded), loadedJson));
    // Parsed by Python rather than compared as text, because a map walks by bucket and not in the
    // order keys were added.
    std::ofstream(dir_ + "/loaded.json") << loadedJson;

    // data[80:] is what follows the tag. validate=True makes Python refuse characters outside the
    // alphabet, and body[:-1] drops the single closing zero before parsing. Python counts 1 and
    // 1.0 as equal, so the way whole numbers are written does not matter.
    EXPECT_EQ(python("import base64, json\n"
                     "data = open('" + savePath("slots/one.sav") + "', 'rb').read()\n"
                     "body = base64.b64decode(data[80:], validate=True)\n"
                     "assert body.endswith(b'\\0') and body.count(b'\\0') == 1, body\n"
                     "saved = json.loads(body[:-1])\n"
                     "expected = json.loads('" + std::string(kMapJson) + "')\n"
                     "assert saved == expected, saved\n"
                     "assert json.load(open('" + dir_ + "/loaded.json')) == expected\n"
                     "print('ok')\n"),
              "ok\n");
}

TEST_F(SecureMap, AnotherKeyOrAnotherMachineLoadsAsMinusOne) {
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "bound.sav"}), 0);
    EXPECT_GE(call("data_structure_map_secure_load", {"bound.sav"}), 0);

    setenv("XDG_CONFIG_HOME", (dir_ + "/config-of-another-user").c_str(), 1);
    EXPECT_EQ(call("data_structure_map_secure_load", {"bound.sav"}), -1);
    EXPECT_FALSE(errored) << "fails quietly";
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);

    setMachineIdentifierFiles({dir_ + "/other-id"});
    EXPECT_EQ(call("data_structure_map_secure_load", {"bound.sav"}), -1);
    setMachineIdentifierFiles({dir_ + "/machine-id"});
    EXPECT_GE(call("data_structure_map_secure_load", {"bound.sav"}), 0) << "the same machine and key again";

    // A file outside the save area is never read, even when it exists.
    fs::copy_file(savePath("bound.sav"), dir_ + "/outside.sav");
    // The copy has a valid tag and body, so its location alone accounts for the refusal.
    EXPECT_EQ(call("data_structure_map_secure_load", {(dir_ + "/outside.sav").c_str()}), -1);
    EXPECT_EQ(call("data_structure_map_secure_load", {"missing.sav"}), -1);
}

TEST_F(SecureMap, ADeadMapIdWritesTheFallbackAndGivesZero) {
    EXPECT_EQ(call("data_structure_map_secure_save", {r(999), "dead.sav"}), 0);
    EXPECT_FALSE(errored);
    EXPECT_EQ(python("import base64\n"
                     "data = open('" + savePath("dead.sav") + "', 'rb').read()\n"
                     "print(base64.b64decode(data[80:], validate=True))\n"),
              "b'{}\\x00'\n");
    const double loaded = call("data_structure_map_secure_load", {"dead.sav"});
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(getMap(int32_t(loaded))->size(), 0);
}

TEST_F(SecureMap, ShortTruncatedOrDamagedDataLoadsAsMinusOne) {
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "good.sav"}), 0);
    const std::string good = readFile(savePath("good.sav"));
    const std::string tag = good.substr(0, SecureMapTagLength);
    struct Case {
        const char* label;
        std::string bytes;
    };
    // Rows that put other text after tag keep the right tag and are refused for their body alone.
    // The cut body loses three characters of a base64 text whose length is a multiple of four,
    // leaving one over, which no encoding gives. In the last row the first digit becomes another
    // hex digit, so length and body stay good.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"79 bytes", good.substr(0, 79)},
        {"the tag alone", tag},
        {"a character outside base64", tag + "eyJ!In0A"},
        {"a cut body", good.substr(0, good.size() - 3)},
        {"padding in the middle", tag + "e30=e30A"},
        {"base64 of text that is not JSON", tag + "aGVsbG8A"},
        {"base64 of a JSON array", tag + "WzEsMl0A"},
        {"the tag with one digit changed", std::string(1, tag[0] == 'a' ? 'b' : 'a') + good.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        writeSave("bad.sav", c.bytes);
        EXPECT_EQ(call("data_structure_map_secure_load", {"bad.sav"}), -1);
        const int32_t buffer = createBuffer(std::max<int32_t>(1, int32_t(c.bytes.size())), 0, 1);
        getBuffer(buffer)->writeBytes(c.bytes.data(), 1, int32_t(c.bytes.size()));
        // The load reads from the position, so it has to return to where the bytes begin.
        getBuffer(buffer)->position = 0;
        if (c.bytes.empty()) getBuffer(buffer)->resize(1);
        EXPECT_EQ(call("data_structure_map_secure_load_buffer", {r(buffer)}), -1);
        deleteBuffer(buffer);
    }
    // A body whose zero byte is missing still parses within its length.
    writeSave("no-zero.sav", tag + "e30=");
    EXPECT_GE(call("data_structure_map_secure_load", {"no-zero.sav"}), 0);
}

TEST_F(SecureMap, TheBufferMembersWriteAtThePositionAndReadFromIt) {
    // Four bytes hold only the number written next, so saving the map has to make the buffer grow.
    const int32_t buffer = int32_t(call("buffer_create", {r(4), r(1), r(1)}));
    ASSERT_GE(buffer, 0);
    EXPECT_EQ(call("buffer_write", {r(buffer), r(5), r(0xdeadbeef)}), 0);
    EXPECT_EQ(call("data_structure_map_secure_save_buffer", {r(mapId_), r(buffer)}), 0);
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "same.sav"}), 0);
    const Buffer* b = getBuffer(buffer);
    // Skips the four bytes of the number and stops at the position. A terminator written by the
    // save would move the position and show up here as an extra byte.
    const std::string written(reinterpret_cast<const char*>(b->data()) + 4, size_t(b->position - 4));
    EXPECT_EQ(written, readFile(savePath("same.sav"))) << "the same bytes as the file, no terminator";

    call("buffer_seek", {r(buffer), r(0), r(4)});
    const double loaded = call("data_structure_map_secure_load_buffer", {r(buffer)});
    ASSERT_GE(loaded, 0);
    std::string original, back;
    encodeMapAsJsonText(mapId_, original);
    encodeMapAsJsonText(int32_t(loaded), back);
    // Compares the texts, so the order of the entries has to survive as well as their values.
    EXPECT_EQ(back, original);

    // From the start, the four bytes before the text make the tag wrong.
    call("buffer_seek", {r(buffer), r(0), r(0)});
    EXPECT_EQ(call("data_structure_map_secure_load_buffer", {r(buffer)}), -1);
}

TEST_F(SecureMap, ADeadBufferRaisesOnSaveAndIsQuietOnLoad) {
    // Id 40 was never created. Saving reports it by number, while loading treats a dead or
    // negative id like a file it refuses: -1 and no error.
    EXPECT_EQ(call("data_structure_map_secure_save_buffer", {r(mapId_), r(40)}), -1);
    EXPECT_TRUE(errored);
    EXPECT_NE(ErrorCapture::lastReport().find("40"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_EQ(call("data_structure_map_secure_load_buffer", {r(40)}), -1);
    EXPECT_FALSE(errored);
    EXPECT_EQ(call("data_structure_map_secure_load_buffer", {r(-1)}), -1);
    EXPECT_FALSE(errored);
}

TEST_F(SecureMap, TheKeyFileIsPrivateMadeOnceAndReused) {
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "a.sav"}), 0);
    const std::string keyPath = dir_ + "/config/playform/machine-key";
    struct stat st;
    ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string key = keyBytes();
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "b.sav"}), 0);
    EXPECT_EQ(keyBytes(), key);
    // Equal files show that a save depends on map, key and machine alone, with no time or random
    // part.
    EXPECT_EQ(readFile(savePath("a.sav")), readFile(savePath("b.sav")));
    for (const auto& entry : fs::directory_iterator(dir_ + "/config/playform"))
        EXPECT_EQ(entry.path().filename(), "machine-key") << "no temporary file is left";
}

TEST_F(SecureMap, RunsRacingToMakeTheKeyEndWithOne) {
    setenv("XDG_CONFIG_HOME", (dir_ + "/raced").c_str(), 1);
    std::vector<MachineKey> keys(8);
    // int and not bool: vector<bool> packs its elements into shared words, and threads setting
    // neighbouring ones would race.
    std::vector<int> ok(keys.size());
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while threads run. Each thread
    // writes only its own two elements, and neither vector changes size.
    for (size_t i = 0; i < keys.size(); ++i) threads.emplace_back([&, i] { ok[i] = loadMachineKey(keys[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_TRUE(ok[i]);
        // A thread that loses the race must return the winner's key, not one it made itself.
        EXPECT_EQ(keys[i], keys[0]);
    }
    EXPECT_EQ(readAll(dir_ + "/raced/playform/machine-key"), std::string(keys[0].begin(), keys[0].end()));
}

TEST_F(SecureMap, WithoutAKeyNothingIsWrittenAndNothingLoads) {
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "keyed.sav"}), 0);
    // A regular file where the key's directory would go: no key can be read or made.
    std::ofstream(dir_ + "/blocked") << "x";
    setenv("XDG_CONFIG_HOME", (dir_ + "/blocked").c_str(), 1);
    // The file member gives 0 even though nothing is written, so only the missing file shows the
    // outcome. The buffer member below gives -1 and leaves the position where it was.
    EXPECT_EQ(call("data_structure_map_secure_save", {r(mapId_), "unkeyed.sav"}), 0);
    EXPECT_FALSE(fs::exists(savePath("unkeyed.sav")));
    EXPECT_EQ(call("data_structure_map_secure_load", {"keyed.sav"}), -1);
    const int32_t buffer = createBuffer(8, 1, 1);
    EXPECT_EQ(call("data_structure_map_secure_save_buffer", {r(mapId_), r(buffer)}), -1);
    EXPECT_EQ(getBuffer(buffer)->position, 0);

    // A key file of the wrong size is left alone rather than replaced.
    setenv("XDG_CONFIG_HOME", (dir_ + "/short").c_str(), 1);
    fs::create_directories(dir_ + "/short/playform");
    std::ofstream(dir_ + "/short/playform/machine-key") << "too short";
    MachineKey key;
    EXPECT_FALSE(loadMachineKey(key));
    EXPECT_EQ(readAll(dir_ + "/short/playform/machine-key"), "too short");
}
