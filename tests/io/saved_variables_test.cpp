// The saved form of script variables: the section of globals, checked against
// bytes built by Python, and the variable maps of saved instances.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "io/saved_variables.h"
#include "tests/support/quiet_errors.h"
#include "tests/support/saved_bytes.h"
#include "tests/support/variable_name_hooks.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"
#include "vm/variable_map.h"
#include "vm/variables.h"

namespace {

// The expected section, built independently with Python's struct module.
const char* const kExpectedSection = R"PY(
import struct, sys
def i32(n): return struct.pack('<i', n)
def f64(d): return struct.pack('<d', d)
def text(s): return s.encode('utf-8') + b'\0'
out = i32(6)
out += i32(0) + f64(3.25)
out += i32(1) + text('h\u00e9llo')
# two-dimensional array: an empty row, [1, "x"], [[[7]]]
out += i32(2) + i32(3)
out += i32(0)
out += i32(2) + i32(0) + f64(1.0) + i32(1) + text('x')
out += i32(1) + i32(2) + i32(1) + i32(1) + i32(0) + f64(7.0)
out += i32(0xFFFFFF)      # never assigned
out += i32(10)            # 64-bit integer: kind only
out += i32(1) + b'\x04\0' # a string without a record
flags = [0] * 10000
flags[1] = 1
flags[9999] = 1
out += i32(len(flags)) + b''.join(i32(f) for f in flags)
sys.stdout.write(out.hex())
)PY";

// Writes the program to a script in the build directory, runs it with python3 and decodes the hex
// it prints, so "06000000" becomes the bytes 6, 0, 0, 0. If the pipe can't open or the script
// prints nothing, the result is empty and the caller has to check for that.
std::vector<uint8_t> runPython(const char* program) {
    std::string path = std::string(PLAYFORM_BINARY_DIR) + "/saved_globals_expected.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 opens it.
    std::ofstream(path) << program;
    std::FILE* pipe = popen(("python3 " + path).c_str(), "r");
    std::string hex;
    char chunk[4096];
    size_t n;
    while (pipe && (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) hex.append(chunk, n);
    if (pipe) pclose(pipe);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Formats a value of any kind as text, nested arrays included, so the tests can compare whole
// values before and after a load with one string comparison.
std::string textOf(const Value& v) {
    std::string s;
    appendFormattedValue(s, v);
    return s;
}

// Six globals whose kinds and contents mirror kExpectedSection slot by slot; a change in SetUp
// needs the same change in the Python program. Slot 3 is deliberately left unwritten, because the
// section has an entry for a global that was never assigned.
class SavedGlobals : public testing::Test {
protected:
    void SetUp() override {
        createGlobalObject(6, 2);
        Value v = Value::makeReal(3.25);
        // Global ids start at 100000, so id 100000 + n is read back through slot(n).
        setGlobalVariable(100000, WholeValueIndex, v);
        v.setString("h\xc3\xa9llo");
        setGlobalVariable(100001, WholeValueIndex, v);
        v.clear();
        v = Value::makeReal(1);
        // An element index is row * 32000 + column: 32000 is row 1 column 0, 32001 is row 1 column
        // 1, and 64000 below is row 2 column 0. Row 0 is never written, which produces the empty
        // row in the expected bytes.
        setGlobalVariable(100002, 32000 + 0, v);
        v.setString("x");
        setGlobalVariable(100002, 32000 + 1, v);
        v.clear();
        Value inner = Value::make(ValueKind::Undefined);
        Value seven = Value::makeReal(7);
        // Writing to element 0 turns the undefined value into the array [[7]]. Stored as an
        // element of row 2, it makes the save recurse into a nested array.
        writeValueCell(inner, seven, 0);
        setGlobalVariable(100002, 64000, inner);
        inner.release();
        // A nonzero number, so that the 0 expected after loading shows that the payload was not
        // saved.
        Value big = Value::makeInt64(123);
        setGlobalVariable(100004, WholeValueIndex, big);
        Value nullString = Value::make(ValueKind::String);
        setGlobalVariable(100005, WholeValueIndex, nullString);
        resetGlobalIdFlags();
        // Flags are indexed by id minus 100000: these two set entries 1 and 9999, the second being
        // the last of the 10000 entries in the table.
        flagIdGlobal(100001);
        flagIdGlobal(109999);
    }
    void TearDown() override {
        destroyGlobalObject();
        // The flag table is separate from the global object, so it is reset on its own to keep
        // flags out of the next test.
        resetGlobalIdFlags();
    }
    Value& slot(int n) { return GlobalObject->variableSlot(n); }
};

TEST_F(SavedGlobals, SectionMatchesPythonStructBytes) {
    std::vector<uint8_t> expected = runPython(kExpectedSection);
    ASSERT_GT(expected.size(), 40000u) << "python3 produced no output";
    WriteBuffer writer;
    writeGlobalsToBuffer(writer);
    // Sizes are compared first because the byte comparison below reports only true or false, not
    // where the two sections differ.
    ASSERT_EQ(writer.bytes().size(), expected.size());
    EXPECT_TRUE(writer.bytes() == expected);
}

TEST_F(SavedGlobals, LoadingRestoresValuesAndFlags) {
    WriteBuffer writer;
    writeGlobalsToBuffer(writer);
    std::vector<std::string> before;
    for (int n = 0; n < 6; ++n) before.push_back(textOf(slot(n)));
    // Change everything, then load.
    for (int n = 0; n < 6; ++n) {
        // No saved slot holds -1, so a slot the load failed to restore can't pass by accident.
        Value zero = Value::makeReal(-1);
        setGlobalVariable(100000 + n, WholeValueIndex, zero);
    }
    resetGlobalIdFlags();
    // A flag absent from the saved section: loading has to replace the table, not merge into it.
    flagIdGlobal(100500);
    ReadBuffer reader(writer.bytes());
    ASSERT_TRUE(readGlobalsFromBuffer(reader));
    EXPECT_EQ(reader.remaining(), 0u);
    // Slots 4 and 5 are left out because their saved form loses information; they are checked
    // separately below.
    for (int n = 0; n < 4; ++n) EXPECT_EQ(textOf(slot(n)), before[size_t(n)]) << n;
    EXPECT_EQ(slot(1).kind(), ValueKind::String);
    EXPECT_STREQ(slot(1).stringText(), "h\xc3\xa9llo");
    EXPECT_EQ(slot(3).kind(), ValueKind::Unset);
    // The saved form keeps only the kind of other kinds, and a missing string
    // comes back as the marker text.
    EXPECT_EQ(slot(4).kind(), ValueKind::Int64);
    EXPECT_EQ(slot(4).i64, 0);
    EXPECT_STREQ(slot(5).stringText(), "\x04");
    EXPECT_EQ(GlobalIdFlags.count, 10000);
    EXPECT_TRUE(isGlobalId(100001));
    EXPECT_TRUE(isGlobalId(109999));
    EXPECT_FALSE(isGlobalId(100500));
    // The loaded array is a private record that element writes can change.
    Value nine = Value::makeReal(9);
    setGlobalVariable(100002, 32000, nine);
    Value out = Value::make(ValueKind::Unset);
    EXPECT_TRUE(getGlobalVariable(100002, 32000, out));
    EXPECT_EQ(out.real, 9.0);
}

TEST_F(SavedGlobals, ADifferentGlobalCountIsRefusedAndChangesNothing) {
    WriteBuffer writer;
    writeGlobalsToBuffer(writer);
    // The writer still holds a section that begins with the count 6, while the live object now has
    // five variables.
    createGlobalObject(5, 2);
    Value keep = Value::makeReal(42);
    setGlobalVariable(100000, WholeValueIndex, keep);
    QuietErrors quiet;
    ReadBuffer reader(writer.bytes());
    EXPECT_FALSE(readGlobalsFromBuffer(reader));
    EXPECT_TRUE(quiet.raised());
    // The section's first value is 3.25, so 42 shows that the count was rejected before any slot
    // was written.
    EXPECT_EQ(slot(0).real, 42.0);
}

TEST_F(SavedGlobals, EveryTruncationIsAnErrorAndChangesNothing) {
    WriteBuffer writer;
    writeGlobalsToBuffer(writer);
    const std::string firstBefore = textOf(slot(0));
    const std::string arrayBefore = textOf(slot(2));
    QuietErrors quiet;
    // Each prefix lives in its own exact-size heap block, so an over-read is caught.
    for (size_t length = 0; length < writer.bytes().size(); length += (length < 200 ? 1 : 997)) {
        std::vector<uint8_t> all = writer.bytes();
        std::vector<uint8_t> prefix(all.begin(), all.begin() + long(length));
        ReadBuffer reader(prefix);
        // Cleared on each round, so an error left by the previous prefix can't count for this one.
        ScriptErrorState.pending = 0;
        ASSERT_FALSE(readGlobalsFromBuffer(reader)) << length;
        ASSERT_TRUE(quiet.raised()) << length;
    }
    // Many of these prefixes contain slot 0 and the array in full, so this holds only if nothing
    // is stored until the whole section has been read.
    EXPECT_EQ(textOf(slot(0)), firstBefore);
    EXPECT_EQ(textOf(slot(2)), arrayBefore);
    EXPECT_EQ(GlobalIdFlags.count, 10000);
}

TEST_F(SavedGlobals, HugeCountsAreRefusedBeforeAllocating) {
    WriteBuffer writer;
    writeGlobalsToBuffer(writer);
    QuietErrors quiet;
    // The id-flag count is the word after the six values.
    std::vector<uint8_t> bytes = writer.bytes();
    // Counted back from the end, past 10000 flags of four bytes each, so the position doesn't
    // depend on how long the values are.
    const size_t flagCountAt = bytes.size() - 4 - 4 * 10000;
    // Little-endian FF FF FF 7F is 2147483647, the largest positive 32-bit count. A check for
    // negative counts would let it through, and four bytes per flag would overflow 32 bits.
    for (int i = 0; i < 4; ++i) bytes[flagCountAt + size_t(i)] = i == 3 ? 0x7F : 0xFF;
    ReadBuffer reader(bytes);
    EXPECT_FALSE(readGlobalsFromBuffer(reader));
    EXPECT_TRUE(quiet.raised());
    // An array claiming two billion rows.
    WriteBuffer arrayWriter;
    // Kind 2 is an array; the row count follows and then the data ends.
    writeBufferInt32(arrayWriter, 2);
    writeBufferInt32(arrayWriter, 0x7FFFFFFF);
    Value out = Value::make(ValueKind::Undefined);
    ReadBuffer arrayReader(arrayWriter.bytes());
    EXPECT_FALSE(readValueFromBuffer(out, arrayReader));
    // A refused read leaves the target as it was, with no half-built array in it.
    EXPECT_EQ(out.kind(), ValueKind::Undefined);
}

TEST_F(SavedGlobals, NoFlagsFreesTheFlagTable) {
    WriteBuffer writer;
    writeBufferInt32(writer, 6);
    // Six values to match the fixture's global count; with another count the section would be
    // refused before its flags mattered.
    for (int n = 0; n < 6; ++n) Value::writeToBuffer(Value::makeReal(n), writer);
    writeBufferInt32(writer, 0);
    ReadBuffer reader(writer.bytes());
    ASSERT_TRUE(readGlobalsFromBuffer(reader));
    EXPECT_EQ(GlobalIdFlags.count, 0);
    EXPECT_EQ(GlobalIdFlags.bytes, nullptr);
    // The lookup has to cope with a table that is null.
    EXPECT_FALSE(isGlobalId(100001));
    EXPECT_EQ(slot(5).real, 5.0);
}

// ---------------------------------------------------------------- variable maps

TEST(SavedVariableMaps, RemovingTheThirdNodeOfAChainKeepsTheOthersAndTheSave) {
    NameHooks hooks;
    VariableMap map;
    // Ids 64 apart share a bucket; each insertion goes to the chain's head.
    const int32_t a = 100001, b = a + 64, c = a + 128;
    for (int32_t id : {a, b, c}) {
        Value v = Value::makeReal(id - 100000);
        map.writeById(id, WholeValueIndex, v);
    }
    VariableNode* third = map.buckets[a & 63];
    // The chain runs c, b, a from its head, so two links lead to a, the first one inserted.
    // Removing it has to unlink it from b rather than move the bucket's head.
    third = third->bucketLink->bucketLink;
    ASSERT_EQ(third->key.i32, a);
    map.removeNode(third);
    EXPECT_EQ(map.count, 2);
    EXPECT_NE(map.findById(b), nullptr);
    EXPECT_NE(map.findById(c), nullptr);
    EXPECT_EQ(map.findById(a), nullptr);

    WriteBuffer writer;
    map.writeToBuffer(writer);
    VariableMap loaded;
    ReadBuffer reader(writer.bytes());
    ASSERT_TRUE(loaded.readFromBuffer(reader));
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(loaded.count, 2);
    EXPECT_EQ(loaded.findById(b)->value.real, 65.0);
    EXPECT_EQ(loaded.findById(c)->value.real, 129.0);
}

TEST(SavedVariableMaps, LoadingSkipsNamesThatAreNoLongerVariables) {
    NameHooks hooks;
    VariableMap map;
    Value v = Value::makeReal(5);
    map.writeById(100002, WholeValueIndex, v);
    // Built by name and inserted directly. The save then holds two entries, and the load has to
    // read past this one's value to stay in step with the data.
    VariableNode* named = newVariableNode("gone");  // not an instance variable name
    named->value.setString("lost");
    map.insertNode(named);
    WriteBuffer writer;
    map.writeToBuffer(writer);
    VariableMap loaded;
    ReadBuffer reader(writer.bytes());
    // The note goes to the log stream's copy on standard output, which file tests turn off.
    const bool echoOff = consoleEchoOff;
    consoleEchoOff = false;
    testing::internal::CaptureStdout();
    const bool read = loaded.readFromBuffer(reader);
    std::string log = testing::internal::GetCapturedStdout();
    // Restored before the assertion, which leaves the test on failure and would otherwise keep the
    // echo on for later tests.
    consoleEchoOff = echoOff;
    ASSERT_TRUE(read);
    EXPECT_NE(log.find("gone"), std::string::npos);
    EXPECT_EQ(loaded.count, 1);
    EXPECT_EQ(loaded.findById(100002)->value.real, 5.0);
}

TEST(SavedVariableMaps, TruncatedSavedMapsFailWithoutOverReading) {
    NameHooks hooks;
    VariableMap map;
    Value s;
    s.flags = 0;
    s.initString("text");
    map.writeById(100001, WholeValueIndex, s);
    // Row 1, column 1 of an array, so the cuts below fall inside nested data as well as inside a
    // plain text.
    map.writeById(100002, 32000 + 1, s);
    s.release();
    WriteBuffer writer;
    map.writeToBuffer(writer);
    // The full length is excluded because that load would succeed.
    for (size_t length = 0; length < writer.bytes().size(); ++length) {
        std::vector<uint8_t> all = writer.bytes();
        std::vector<uint8_t> prefix(all.begin(), all.begin() + long(length));
        ReadBuffer reader(prefix);
        // A new map for each prefix, so entries from an earlier partial load don't carry over.
        VariableMap loaded;
        EXPECT_FALSE(loaded.readFromBuffer(reader)) << length;
    }
}

}  // namespace
