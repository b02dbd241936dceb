// The built-in registry: registration and growth, name resolution across
// scripts, extension functions and built-ins, native calls, the row style
// (entry, the not-available placeholder) and value keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "core_call.h"
#include "error_capture.h"
#include "vm/builtin_registry.h"
#include "vm/runtime_error.h"
#include "vm/script_object.h"

namespace {

// Two bodies with the same signature and different addresses, so a test can tell from an entry's
// function pointer which one it holds. Neither writes its result.
void noop(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}
void other(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {}

// Stand-ins for the script and extension tables.
std::map<std::string, int32_t> scripts;
std::map<std::string, int32_t> extensions;

int32_t findScript(const char* name) {
    auto it = scripts.find(name);
    return it == scripts.end() ? -1 : it->second;
}
int32_t findExtension(const char* name) {
    auto it = extensions.find(name);
    return it == extensions.end() ? -1 : it->second;
}
// Only extension index 3 is known, with two arguments. The other indexes give -100, the same value
// functionArgumentCount gives for an id it can't resolve.
int32_t extensionCount(int32_t index) { return index == 3 ? 2 : -100; }

// The registry, the name sources and runsNativeScriptBodies are process-wide, so each test starts
// from an empty table and puts them back afterwards. That is why the first registerBuiltin in a
// test lands at index 0.
class Registry : public testing::Test {
protected:
    void SetUp() override {
        freeBuiltinRegistry();
        scripts.clear();
        extensions.clear();
        // Filled by position: script lookup, extension lookup, then extension argument count.
        functionNameSources = {findScript, findExtension, extensionCount};
        runsNativeScriptBodies = false;
    }
    void TearDown() override {
        freeBuiltinRegistry();
        functionNameSources = {};
        runsNativeScriptBodies = false;
    }
};

TEST_F(Registry, NameResolvesScriptThenExtensionThenBuiltin) {
    registerBuiltin("core_first", noop, 1, 0);
    // registerBuiltin returns the new entry count, so the entry's own index is one less. With
    // core_first at index 0, this one is 1, and a lookup that just answered 0 would be noticed.
    int32_t builtin = registerBuiltin("shared_name", noop, 1, 0) - 1;
    scripts["shared_name"] = 7;
    extensions["shared_name"] = 3;

    // A value no lookup here yields, so the checks below prove that the id was written.
    FunctionId id = 12345;
    EXPECT_TRUE(findFunctionIndex("shared_name", &id));
    EXPECT_EQ(id, FunctionIdScriptBase + 7);

    // Removing the sources one at a time uncovers the next in order: base + 7 from the script,
    // base + 3 from the extension, then the plain table index.
    scripts.clear();
    EXPECT_TRUE(findFunctionIndex("shared_name", &id));
    EXPECT_EQ(id, FunctionIdExtensionBase + 3);

    extensions.clear();
    EXPECT_TRUE(findFunctionIndex("shared_name", &id));
    EXPECT_EQ(id, builtin);

    EXPECT_FALSE(findFunctionIndex("nothing_has_this", &id));
    EXPECT_EQ(id, FunctionIdUnresolved);
    // The failed lookup before this already left the id unresolved, so it is changed first to show
    // that an empty name writes it as well.
    id = 5;
    EXPECT_FALSE(findFunctionIndex("", &id));
    EXPECT_EQ(id, FunctionIdUnresolved);
    EXPECT_FALSE(findFunctionIndex(nullptr, &id));
    // Names compare byte for byte.
    EXPECT_FALSE(findFunctionIndex("Shared_Name", &id));
}

// While runsNativeScriptBodies is false, this one name resolves to a reserved id instead of its
// table index. With the flag set, it resolves to the index like other built-ins.
TEST_F(Registry, ScriptByIndexBuiltinResolvesToItsOwnId) {
    int32_t index = registerBuiltin(ScriptByIndexBuiltinName, noop, -1, 0) - 1;
    FunctionId id;
    EXPECT_TRUE(findFunctionIndex(ScriptByIndexBuiltinName, &id));
    EXPECT_EQ(id, FunctionIdScriptByIndex);
    // A script of that name still wins.
    scripts[ScriptByIndexBuiltinName] = 2;
    EXPECT_TRUE(findFunctionIndex(ScriptByIndexBuiltinName, &id));
    EXPECT_EQ(id, FunctionIdScriptBase + 2);
    scripts.clear();
    runsNativeScriptBodies = true;
    EXPECT_TRUE(findFunctionIndex(ScriptByIndexBuiltinName, &id));
    EXPECT_EQ(id, index);
}

TEST_F(Registry, FirstOfTwoSameNamedBuiltinsWins) {
    registerBuiltin("dup", noop, 1, 0);
    registerBuiltin("dup", other, 2, 0);
    FunctionId id;
    ASSERT_TRUE(findFunctionIndex("dup", &id));
    EXPECT_EQ(id, 0);
    // Both entries share the name, yet the result is 1. Entry 0 goes from noop to other, while
    // entry 1 has held other since its registration. A name that isn't found gives 0.
    EXPECT_EQ(rebindBuiltin("dup", other), 1);
    EXPECT_EQ(builtinRegistry.entries[0].function, other);
    EXPECT_EQ(builtinRegistry.entries[1].function, other);
    EXPECT_EQ(rebindBuiltin("missing", noop), 0);
    EXPECT_EQ(builtinRegistry.count, 2);
}

TEST_F(Registry, The501stRegistrationGrowsAndKeepsEarlierIds) {
    char name[32];
    for (int i = 0; i < 500; ++i) {
        std::snprintf(name, sizeof name, "core_fn_%d", i);
        // The argument count and flag vary with i, so an entry that was mixed up or lost while the
        // table grew would show in the later checks. Entry 6, for example, has count 2 and flag 0.
        ASSERT_EQ(registerBuiltin(name, noop, i % 4, uint8_t(i & 1)), i + 1);
    }
    EXPECT_EQ(builtinRegistry.capacity, 500);
    // 500 entries fill the first capacity exactly, so this registration is the one that doubles it
    // to 1000.
    EXPECT_EQ(registerBuiltin("core_fn_500", other, 3, 1), 501);
    EXPECT_EQ(builtinRegistry.capacity, 1000);
    // Samples every fiftieth entry. The last step, 500, is the entry added by the growth, with its
    // own function, count and flag.
    for (int i = 0; i <= 500; i += 50) {
        std::snprintf(name, sizeof name, "core_fn_%d", i);
        FunctionId id;
        ASSERT_TRUE(findFunctionIndex(name, &id));
        EXPECT_EQ(id, i);
        BuiltinEntry* entry = nullptr;
        BuiltinFunction function = nullptr;
        // Neither -9 nor 9 is ever registered, so a query that leaves the outputs alone would fail
        // below.
        int32_t count = -9;
        uint8_t flag = 9;
        getBuiltinEntry(i, &entry, &function, &count, &flag);
        EXPECT_STREQ(entry->name, name);
        EXPECT_EQ(function, i == 500 ? other : noop);
        EXPECT_EQ(count, i == 500 ? 3 : i % 4);
        EXPECT_EQ(flag, i == 500 ? 1 : (i & 1));
        EXPECT_EQ(entry->reserved, -1);
    }
}

TEST_F(Registry, EntryQueriesOutsideTheTableLeaveOutputsUntouched) {
    registerBuiltin("core_a", noop, 4, 1);
    // An invalid address used only as a marker: it is compared and never dereferenced.
    BuiltinEntry* entry = reinterpret_cast<BuiltinEntry*>(0x1);
    BuiltinFunction function = other;
    int32_t count = 77;
    uint8_t flag = 5;
    // With one entry, index 1 is just past the end and -1 just before the start, so both bounds
    // are checked.
    getBuiltinEntry(1, &entry, &function, &count, &flag);
    getBuiltinEntry(-1, &entry, &function, &count, &flag);
    EXPECT_EQ(entry, reinterpret_cast<BuiltinEntry*>(0x1));
    EXPECT_EQ(function, other);
    EXPECT_EQ(count, 77);
    EXPECT_EQ(flag, 5);
}

TEST_F(Registry, ArgumentCountsByFunctionId) {
    char name[32];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(name, sizeof name, "core_fn_%d", i);
        // Entry 10 is registered with -1, which must come back as it is and stay distinct from
        // -100, the answer for an unknown id.
        registerBuiltin(name, noop, i == 10 ? -1 : 3, 0);
    }
    EXPECT_EQ(functionArgumentCount(0), 3);
    EXPECT_EQ(functionArgumentCount(10), -1);
    // 1999 is the last of the 2000 entries, so 2000 is the first id past the table.
    EXPECT_EQ(functionArgumentCount(1999), 3);
    EXPECT_EQ(functionArgumentCount(2000), -100);
    EXPECT_EQ(functionArgumentCount(99999), -100);
    EXPECT_EQ(functionArgumentCount(-1), -100);
    // Script ids report -1 whatever the script, and so does the reserved script-by-index id.
    EXPECT_EQ(functionArgumentCount(FunctionIdScriptBase), -1);
    EXPECT_EQ(functionArgumentCount(FunctionIdScriptByIndex), -1);
    EXPECT_EQ(functionArgumentCount(FunctionIdExtensionBase + 3), 2);
    EXPECT_EQ(functionArgumentCount(FunctionIdExtensionBase + 4), -100);
    // Without the callback, even extension 3, which just answered 2, counts as unknown.
    functionNameSources.extensionArgumentCount = nullptr;
    EXPECT_EQ(functionArgumentCount(FunctionIdExtensionBase + 3), -100);
}

// A 100-character name is accepted and keeps its first 63 characters, still terminated.
TEST_F(Registry, LongNamesAreCutToTheEntry) {
    std::string longName(100, 'x');
    registerBuiltin(longName.c_str(), noop, 0, 0);
    EXPECT_EQ(std::strlen(builtinRegistry.entries[0].name), 63u);
}

// callBuiltinByIndex: bitwise copies, a fresh Undefined result, the current
// entry set for the call (also when nested) and restored after.
struct CallLog {
    std::string seenEntry;
    std::string innerEntry;
    int32_t count = -1;
    ValueKind resultKind = ValueKind::Real;
    std::string firstText;
    int32_t firstRefs = 0;
    bool copiedNotAliased = false;
} callLog;
// Set by the test before the call, because the native signature has no way to hand outer the
// caller's address or the index to nest into.
const Value* callerFirst = nullptr;
int32_t innerIndex = -1;

void inner(Value*, ScriptObject*, ScriptObject*, int32_t, Value*) {
    callLog.innerEntry = BuiltinRegistry::currentEntry->name;
}

// Runs as the outer of two nested calls. It records what it was given before it nests, then checks
// that the inner call put the current entry back to core_outer.
void outer(Value* result, ScriptObject*, ScriptObject*, int32_t count, Value* arguments) {
    callLog.seenEntry = BuiltinRegistry::currentEntry->name;
    callLog.count = count;
    callLog.resultKind = result->kind();
    callLog.firstText = arguments[0].stringText();
    callLog.firstRefs = arguments[0].str->refCount;
    callLog.copiedNotAliased = &arguments[0] != callerFirst;
    Value nestedResult = Value::makeReal(0);
    // A count of 0 goes with a null argument array.
    callBuiltinByIndex(nullptr, nullptr, &nestedResult, 0, innerIndex, nullptr);
    EXPECT_STREQ(BuiltinRegistry::currentEntry->name, "core_outer");
    result->setString("done");
}

TEST_F(Registry, CallByIndexCopiesArgumentsAndRestoresTheCurrentEntry) {
    ErrorCapture capture(true);
    int32_t outerIndex = registerBuiltin("core_outer", outer, -1, 0) - 1;
    innerIndex = registerBuiltin("core_inner", inner, 0, 0) - 1;
    Value first, second = Value::makeReal(2), result;
    first.initString("argument");
    result.initString("old result");
    // The call replaces the result, so the old string is remembered here to read its reference
    // count later. The extra reference makes it 2, and the call must bring it down to 1. Without
    // it the string could be gone before the check.
    RefString* oldResult = result.str;
    oldResult->addRef();  // keep it alive to see the call drop its reference
    callerFirst = &first;
    // The caller passes an array of pointers, while the body receives the values themselves in a
    // row, which is why the call has to copy them.
    Value* arguments[] = {&first, &second};

    // A known starting value, so the check after the call shows that the entry was restored and
    // not just left at core_outer.
    BuiltinRegistry::currentEntry = nullptr;
    callBuiltinByIndex(nullptr, nullptr, &result, 2, outerIndex, arguments);

    EXPECT_EQ(callLog.seenEntry, "core_outer");
    EXPECT_EQ(callLog.innerEntry, "core_inner");
    EXPECT_EQ(callLog.count, 2);
    EXPECT_EQ(callLog.resultKind, ValueKind::Undefined);
    EXPECT_EQ(callLog.firstText, "argument");
    EXPECT_EQ(callLog.firstRefs, 1);  // no reference taken for the copy
    EXPECT_TRUE(callLog.copiedNotAliased);
    EXPECT_EQ(BuiltinRegistry::currentEntry, nullptr);
    EXPECT_EQ(oldResult->refCount, 1);
    EXPECT_STREQ(result.stringText(), "done");
    EXPECT_EQ(first.str->refCount, 1);  // the argument is still the caller's
    // Gives back the test's own reference. The result now holds "done" and is released separately.
    releaseString(oldResult);
    first.release();
    result.release();
}

TEST_F(Registry, CallByIndexOutsideTheTableIsAnError) {
    ErrorCapture capture(true);
    registerBuiltin("core_a", noop, 0, 0);
    // Starts as a real so that the Undefined checked below must come from the failed call.
    Value result = Value::makeReal(3);
    callBuiltinByIndex(nullptr, nullptr, &result, 0, 1, nullptr);
    EXPECT_EQ(result.kind(), ValueKind::Undefined);
    EXPECT_NE(ErrorCapture::lastReport().find("no built-in function has the index 1"), std::string::npos);
}

// Row-style bodies: one reading its callers as script objects, one reading
// them as a narrower type the way the instance family reads instances.
struct Tagged : ScriptObject {
    int32_t tag = 0;
};

// Shared by both row bodies. The runs field counts across them, which shows when a body was
// skipped.
struct RowCallLog {
    int32_t runs = 0;
    ScriptObject* self = nullptr;
    ScriptObject* other = nullptr;
    int32_t selfTag = -1;
    bool otherNull = false;
} rowLog;

// Reads two arguments without looking at the count; the row's declared count of 2 guarantees they
// are there.
void pairBody(Call& c) {
    ++rowLog.runs;
    rowLog.self = c.self;
    rowLog.other = c.other;
    setRealResult(c.result, c.args[0].real + c.args[1].real);
}

}  // namespace

// A specialization has to sit in the primary template's namespace and come before the first use
// that would instantiate it, so the unnamed namespace is closed around it. The cast relies on
// isInstance alone: here, an object with that field set must really be a Tagged.
template <>
inline Tagged* callObjectAs<Tagged>(ScriptObject* object) {
    return object && object->isInstance ? static_cast<Tagged*>(object) : nullptr;
}

namespace {

// Turns a null self into tag -1, which differs from the 7 the test sets.
void taggedBody(BasicCall<Tagged>& c) {
    ++rowLog.runs;
    rowLog.selfTag = c.self ? c.self->tag : -1;
    rowLog.otherNull = c.other == nullptr;
}

TEST_F(Registry, ARowRunsItsBodyOnlyWithTheCountItDeclares) {
    ErrorCapture capture(true);
    // The template argument is the declared argument count. The second parameter is the flag,
    // which is 0 when left out, as for core_tagged.
    const BuiltinTableRow rows[] = {builtinRow<2, pairBody>("core_pair", 1), builtinRow<0, taggedBody>("core_tagged")};
    registerBuiltinTable(rows);
    ASSERT_EQ(builtinRegistry.count, 2);
    EXPECT_EQ(builtinRegistry.entries[0].argumentCount, 2);
    EXPECT_EQ(builtinRegistry.entries[0].flag, 1);
    EXPECT_EQ(builtinRegistry.entries[1].argumentCount, 0);
    EXPECT_EQ(builtinRegistry.entries[1].flag, 0);

    ScriptObject self, other;
    Value one = Value::makeReal(1), two = Value::makeReal(2), three = Value::makeReal(3);
    Value* arguments[] = {&one, &two, &three};
    rowLog = {};
    // Extra arguments are accepted: with two or three given, the body adds the first two, 1 + 2 =
    // 3, and ignores the third.
    for (int32_t given : {2, 3}) {
        Value result = Value::makeReal(-1);
        callBuiltinByIndex(&self, &other, &result, given, 0, arguments);
        EXPECT_TRUE(result.is(ValueKind::Real) && result.real == 3) << given;
    }
    EXPECT_EQ(rowLog.runs, 2);
    EXPECT_EQ(rowLog.self, &self);
    EXPECT_EQ(rowLog.other, &other);
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());

    // One short: the body never runs; the fatal argument error names the row.
    Value result = Value::makeReal(-1);
    callBuiltinByIndex(&self, &other, &result, 1, 0, arguments);
    EXPECT_EQ(rowLog.runs, 2);
    EXPECT_TRUE(result.is(ValueKind::Real) && result.real == 0);
    EXPECT_NE(ErrorCapture::lastReport().find("core_pair: 2 arguments expected, 1 given"), std::string::npos)
        << ErrorCapture::lastReport();
    EXPECT_FALSE(ErrorCapture::exitCodes().empty());

    // A narrowing family sees a caller of its type as itself and any other as null.
    Tagged tagged;
    // This field is what lets the narrowing accept the object. The plain other doesn't have it
    // set, so the body sees null in its place.
    tagged.isInstance = 1;
    tagged.tag = 7;
    callBuiltinByIndex(&tagged, &other, &result, 0, 1, nullptr);
    // Two runs of core_pair plus this one. The short call added none.
    EXPECT_EQ(rowLog.runs, 3);
    EXPECT_EQ(rowLog.selfTag, 7);
    EXPECT_TRUE(rowLog.otherNull);
}

// Every family holds its unbuilt rows with the one placeholder: checked like
// any row, then the one non-fatal error naming it, the result left as preset.
// Every family's rows are built now, so the placeholders are made here.
TEST_F(CoreBuiltins, UnbuiltRowsOfEveryFamilyRaiseTheOneNotAvailableError) {
    const BuiltinTableRow placeholders[] = {unavailableRow<0>("unbuilt_without_arguments"),
                                            unavailableRow<11>("unbuilt_with_eleven", 1)};
    registerBuiltinTable(placeholders);
    // The counts repeat the template arguments above and are compared with the registered entries.
    const struct {
        const char* name;
        int32_t count;
    } cases[] = {
        {"unbuilt_without_arguments", 0},
        {"unbuilt_with_eleven", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Found by name, so the test doesn't depend on where in the table the rows landed.
        const int32_t index = builtinIndexOf(c.name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(builtinRegistry.entries[index].argumentCount, c.count);
        // One more than the row needs, so the vector is not empty even for a count of 0. It isn't
        // resized afterwards, which keeps the pointers taken below valid.
        std::vector<Value> values(size_t(c.count) + 1, Value::makeReal(0));
        std::vector<Value*> arguments;
        for (Value& v : values) arguments.push_back(&v);

        // Clears what an earlier case left behind, so the report, flag and exit codes checked
        // below come from this call alone.
        resetRuntimeErrorState();
        ErrorCapture::exitCodes().clear();
        errorSeenFlag = 0;
        Value result;
        result.setRaw(ValueKind::Undefined);
        callBuiltinByIndex(nullptr, nullptr, &result, c.count, index, arguments.data());
        // The message line is exactly the one text.
        const std::string line = "\n" + std::string(c.name) + " is not available in this version of the runtime\n";
        EXPECT_NE(ErrorCapture::lastReport().find(line), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_NE(errorSeenFlag, 0);
        EXPECT_TRUE(result.is(ValueKind::Undefined)) << describe(result);
        EXPECT_TRUE(ErrorCapture::exitCodes().empty());

        // A row without arguments can't be given too few; the call below would pass -1.
        if (c.count == 0) continue;
        resetRuntimeErrorState();
        // With 10 of 11 given, the argument check comes before the placeholder body: the report is
        // the count error, the result becomes real 0, and an exit code is recorded, unlike for the
        // not-available error.
        callBuiltinByIndex(nullptr, nullptr, &result, c.count - 1, index, arguments.data());
        const std::string expected = std::string(c.name) + ": " + std::to_string(c.count) + " arguments expected, " +
                                     std::to_string(c.count - 1) + " given";
        EXPECT_NE(ErrorCapture::lastReport().find(expected), std::string::npos) << ErrorCapture::lastReport();
        EXPECT_TRUE(result.is(ValueKind::Real) && result.real == 0) << describe(result);
        EXPECT_FALSE(ErrorCapture::exitCodes().empty());
    }
    // The short call left an expected exit code, which is dropped so it doesn't outlast the test.
    ErrorCapture::exitCodes().clear();
}

TEST(TextHash, IsThirtyTwoBitFnv1a) {
    // Published FNV-1a test vectors.
    EXPECT_EQ(textHash(""), 0x811c9dc5u);
    EXPECT_EQ(textHash("a"), 0xe40c292cu);
    EXPECT_EQ(textHash("foobar"), 0xbf9cf968u);
    // Null gives 0, unlike an empty text, which gives the hash's starting value.
    EXPECT_EQ(textHash(nullptr), 0u);
}

// Kinds that hold a number, text or address must give a 32-bit key without an error; only the
// unset value reports one.
TEST(ValueKeyHash, ByKind) {
    ErrorCapture capture(true);
    Value text;
    text.initString("foobar");
    // A string and an array value with nothing behind them, which must key as 0.
    Value nullText = Value::make(ValueKind::String);
    Value noRows = Value::make(ValueKind::Array);
    Value pointer = Value::makePointer(reinterpret_cast<void*>(0x123456789abcULL));

    EXPECT_EQ(valueKeyHash(Value::makeReal(3.7)), 3);
    // Reals are cut toward zero, so -3.7 gives -3 and not -4.
    EXPECT_EQ(valueKeyHash(Value::makeReal(-3.7)), -3);
    // NaN and 1e12 have no 32-bit integer value, so both get INT32_MIN. Such reals therefore share
    // one key.
    EXPECT_EQ(valueKeyHash(Value::makeReal(NAN)), INT32_MIN);
    EXPECT_EQ(valueKeyHash(Value::makeReal(1e12)), INT32_MIN);
    // Text keys by its textHash, with the same bits read as a signed number.
    EXPECT_EQ(valueKeyHash(text), int32_t(0xbf9cf968u));
    EXPECT_EQ(valueKeyHash(nullText), 0);
    EXPECT_EQ(valueKeyHash(noRows), 0);
    EXPECT_EQ(valueKeyHash(Value::make(ValueKind::Undefined)), 0);
    EXPECT_EQ(valueKeyHash(Value::makeInt32(-5)), -5);
    // Only the low 32 bits remain: 0x100000009 gives 9, and the pointer below loses its leading
    // 0x1234.
    EXPECT_EQ(valueKeyHash(Value::makeInt64(0x100000009LL)), 9);
    EXPECT_EQ(valueKeyHash(pointer), int32_t(0x56789abc));
    EXPECT_TRUE(ErrorCapture::exitCodes().empty());

    Value unset = Value::make(ValueKind::Unset);
    valueKeyHash(unset);
    EXPECT_NE(ErrorCapture::lastReport().find("an unset value cannot be used as a key"), std::string::npos);
    text.release();
}

TEST(ValueKeyHash, ArraysKeyByTheirRows) {
    Value holder = Value::makeReal(0);
    // Writing to element 0 turns the real into an array with rows.
    ASSERT_NE(Value::arrayElementForWrite(holder, 0), nullptr);
    ASSERT_EQ(holder.kind(), ValueKind::Array);
    // The key is the low half of the rows' address, not a hash of the contents, so two arrays with
    // equal elements in separate rows generally differ.
    EXPECT_EQ(valueKeyHash(holder), int32_t(uint32_t(reinterpret_cast<uintptr_t>(holder.arr->rows))));
    holder.release();
}

}  // namespace
