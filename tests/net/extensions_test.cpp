// Extensions and calls into shared libraries, with a real test library built
// from generated C: every argument shape called from bytecode against the
// digests Python computes, the limits of a definition, library reuse and
// freeing seen in /proc/self/maps, the callback table, the binder's tables,
// init and final functions, libraries refused outside the game's folder, the
// EXTN chunk (builder, reader, listing) and the stream form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/memory_stream.h"
#include "io/async_operations.h"
#include "io/container_builders.h"
#include "io/container_tables.h"
#include "net/extensions.h"
#include "net/external_functions.h"
#include "platform/dynamic_library.h"
#include "tests/support/built_game_scope.h"
#include "tools/data_file_builder.h"
#include "tools/data_file_lister.h"
#include "tools/game_text.h"
#include "tools/runtime_load.h"
#include "vm/builtins/constants.h"
#include "vm/builtins/extension_calls.h"
#include "vm/script_table.h"

namespace fs = std::filesystem;

namespace {

// Position i of a shape takes kReals[i] or kTexts[i], so a shape "rt" is called with 1.5 and the
// second text. The digests are compared against calls with exactly these values, so a change here
// must be matched where the digests are computed. Shapes may have at most four arguments, since
// shapeCode indexes these arrays without a check.
const char* const kReals[] = {"1.5", "-2.25", "3.0", "10.125"};
// The second literal is split because a hex escape takes every hex digit that follows: written in
// one piece, the "e" of "eta" would become part of the \xb2 escape.
const char* const kTexts[] = {"alpha", "\xce\xb2" "eta", "", "delta delta"};

// Filled through captureLog while a test runs. A test that expects an exact number of lines clears
// it first when earlier definitions may have logged something similar.
std::vector<std::string> logLines;

void captureLog(const char* text) { logLines.emplace_back(text); }

// Counts lines, not occurrences: a line that holds the part twice still adds one.
size_t linesWith(const std::string& part) {
    size_t n = 0;
    for (const std::string& l : logLines) n += l.find(part) != std::string::npos;
    return n;
}

// Lines of this process's memory map that name the file.
size_t mappingsOf(const std::string& path) {
    // The map is opened anew on each call, so the count reflects the libraries loaded at that
    // moment. One loaded library usually has several lines here, so this count is only useful for
    // telling zero from some.
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find(path) != std::string::npos;
    return n;
}

// Narrowed to the r-xp lines, which hold the library's code. The tests expect one such line per
// load, so a second load of another copy would show up as 2.
size_t executableMappingsOf(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.find(path) != std::string::npos && line.find(" r-xp ") != std::string::npos;
    return n;
}

// The caller owns the string in the returned value. callReal and callText release their arguments,
// while a direct call of callExternalFunction needs an explicit release.
Value text(const char* t) {
    Value v;
    v.initString(t);
    return v;
}

// Takes over the arguments and releases them. The result starts at -12345, so a test that expects
// 0 also proves that the call wrote a 0; a result that is no real comes back as -999.
double callReal(int32_t index, std::vector<Value> arguments) {
    Value result = Value::makeReal(-12345);
    callExternalFunction(index, int32_t(arguments.size()), arguments.data(), result);
    for (Value& v : arguments) v.release();
    double r = result.is(ValueKind::Real) ? result.real : -999;
    result.release();
    return r;
}

// Works as callReal does, but the text is copied into a std::string before the result is released,
// because stringText must not be read after that.
std::string callText(int32_t index, std::vector<Value> arguments) {
    Value result = Value::makeReal(0);
    callExternalFunction(index, int32_t(arguments.size()), arguments.data(), result);
    for (Value& v : arguments) v.release();
    std::string r = result.is(ValueKind::String) ? result.stringText() : "(not a text)";
    result.release();
    return r;
}

// Kinds here are 0 for a real and 1 for a text, unlike the 2 and 1 of the extension tables. The
// count handed on is the full length of the list even when the slots cannot hold it, so that an
// oversized definition reaches the check under test.
int32_t define(const char* library, const char* symbol, std::vector<int32_t> kinds, bool returnsText = false) {
    int32_t all[kExternalKindSlots] = {};
    for (size_t i = 0; i < kinds.size() && i < size_t(kExternalKindSlots); ++i) all[i] = kinds[i];
    return defineExternalFunction(library, symbol, 0, int32_t(kinds.size()), all, returnsText);
}

// The digests file the generator writes beside the library: name, result kind, digest.
struct Digest {
    // A result of "r" marks a number to compare as a real; the other shapes are compared as text.
    // The value stays in its written form until a test needs it.
    std::string name, result, value;
};
std::vector<Digest> readDigests() {
    std::ifstream in(PLAYFORM_TEST_EXTENSION_DIGESTS);
    std::vector<Digest> out;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Digest d;
        words >> d.name >> d.result;
        // Skips the blanks after the result kind and then takes the rest of the line, since a text
        // digest may itself contain spaces. A line without a digest leaves the value empty.
        std::getline(words >> std::ws, d.value);
        out.push_back(d);
    }
    return out;
}

// A bundle directory holding a copy of the test library, and the hooks the
// extensions fill; everything is released afterwards.
class ExtensionTest : public testing::Test {
protected:
    // The process id in the folder name keeps test processes that run at the same time apart, and
    // the removal clears what an earlier process with the same id may have left.
    void SetUp() override {
        root = fs::path(PLAYFORM_BINARY_DIR) / ("extension_test." + std::to_string(getpid()));
        bundle = root / "game";
        fs::remove_all(root);
        // The "sub" folder has to exist for the refusal test, whose path goes into it and then
        // climbs out twice.
        fs::create_directories(bundle / "sub");
        fs::copy_file(PLAYFORM_TEST_EXTENSION, bundle / "test_extension.so");
        library = (bundle / "test_extension.so").string();
        // Definitions name the library by a relative path, which is looked up in this folder, so
        // it must be set before the first definition.
        ASSERT_TRUE(setDataFileDirectory(bundle.string()));
        installExtensions();
        logLines.clear();
        debuggerCaptureOn = true;
        appendDebuggerCapture = captureLog;
    }
    // Runs even when a test stops at a failed ASSERT, so it resets every global a test may have
    // changed: the call switch, the async hooks, and the maps made by posted events. Without this
    // a failure would spread to later tests in the same process.
    void TearDown() override {
        debuggerCaptureOn = false;
        appendDebuggerCapture = nullptr;
        extensionCallsSwitchedOff = false;
        shutdownExtensions();
        asyncPhaseHooks = AsyncPhaseHooks{};
        deleteAllAsyncOperations();
        destroyAllContainers();
        setDataFileDirectory("");
        fs::remove_all(root);
    }

    fs::path root, bundle;
    std::string library;
};

}  // namespace

// ---------------------------------------------------------------- definitions and calls

TEST_F(ExtensionTest, ArgumentLimitsOfADefinition) {
    // The library weights argument i by i + 1, so two swapped arguments or a lost one change the
    // sum. The values run from -3 to 4.5 in halves and give 272; halves are exact in binary, which
    // allows the comparison with ==.
    int32_t sixteen = define("test_extension.so", "sum16", std::vector<int32_t>(16, 0));
    ASSERT_GE(sixteen, 0);
    std::vector<Value> args;
    double expected = 0;
    for (int i = 0; i < 16; ++i) {
        args.push_back(Value::makeReal(0.5 * i - 3));
        expected += (i + 1) * (0.5 * i - 3);
    }
    EXPECT_EQ(callReal(sixteen, args), expected);

    // One argument past the limit is refused as a whole with -1 and logged once; the list is not
    // cut to sixteen.
    EXPECT_EQ(define("test_extension.so", "sum16", std::vector<int32_t>(17, 0)), -1);
    EXPECT_EQ(linesWith("sum16 asks for 17 arguments"), 1u);

    logLines.clear();
    // With five arguments a text is no longer accepted. Both text positions are reported, not only
    // the first, while the same symbol with five reals is accepted just below.
    EXPECT_EQ(define("test_extension.so", "sum5", {0, 1, 0, 0, 1}), -1);
    EXPECT_EQ(linesWith("External function sum5: argument"), 2u) << "one line per text argument";
    int32_t five = define("test_extension.so", "sum5", {0, 0, 0, 0, 0});
    ASSERT_GE(five, 0);
    // The last argument is 2 with weight 5, so the total is 20; five equal arguments would not
    // show whether the fifth arrived in its place.
    EXPECT_EQ(callReal(five, {Value::makeReal(1), Value::makeReal(1), Value::makeReal(1), Value::makeReal(1),
                              Value::makeReal(2)}),
              1 + 2 + 3 + 4 + 10);
}

TEST_F(ExtensionTest, DecoratedNameTextsAndArgumentConversions) {
    const std::vector<Digest> digests = readDigests();
    std::map<std::string, std::string> byName;
    for (const Digest& d : digests) byName[d.name] = d.value;

    int32_t decorated = define("test_extension.so", "decorated", {0, 0, 1});
    ASSERT_GE(decorated, 0);
    EXPECT_EQ(externalFunctions.at(decorated)->convention, 1) << "found by its decorated name";
    // Two reals at 8 bytes and one text at 4 make 20. A text counts as 4 here even where a pointer
    // is 8 bytes wide, because the decorated name carries the 32-bit size.
    EXPECT_EQ(externalArgumentBytes(3, externalFunctions.at(decorated)->argumentKinds), 20);
    EXPECT_EQ(callReal(decorated, {Value::makeReal(1.5), Value::makeReal(2), text("abc")}),
              std::strtod(byName.at("decorated").c_str(), nullptr));
    // The library itself loads, so the -1 comes from the symbol that neither form of the name
    // finds.
    EXPECT_EQ(define("test_extension.so", "missing_symbol", {0}), -1);

    int32_t greeting = define("test_extension.so", "greeting", {1}, true);
    ASSERT_GE(greeting, 0);
    EXPECT_EQ(externalFunctions.at(greeting)->convention, 0);
    EXPECT_EQ(callText(greeting, {text("world")}), "hello, world");
    // A text position given a number passes the empty text, never a null pointer.
    EXPECT_EQ(callText(greeting, {Value::makeReal(3)}), "hello, ");
    // The result must be a real String value that happens to be empty; a result left as a number
    // would come back from callText as "(not a text)".
    int32_t none = define("test_extension.so", "null_text", {}, true);
    EXPECT_EQ(callText(none, {}), "");

    // Integers and booleans pass as reals; other kinds as 0.
    int32_t one = define("test_extension.so", "shape_r_r", {0});
    EXPECT_EQ(callReal(one, {Value::makeInt32(7)}), 7);
    EXPECT_EQ(callReal(one, {Value::makeInt64(-9)}), -9);
    EXPECT_EQ(callReal(one, {Value::makeBool(true)}), 1);
    EXPECT_EQ(callReal(one, {Value::make(ValueKind::Undefined)}), 0);
}

TEST_F(ExtensionTest, OneLoadPerLibraryFreedByNameAndLoadedAgain) {
    // The baseline for the counts below: a library left loaded by an earlier test would make them
    // meaningless.
    EXPECT_EQ(mappingsOf(library), 0u);
    int32_t first = define("test_extension.so", "shape_r_r", {0});
    int32_t second = define("test_extension.so", "shape_t_t", {1}, true);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(executableMappingsOf(library), 1u);
    EXPECT_EQ(externalFunctions.at(first)->libraryHandle, externalFunctions.at(second)->libraryHandle);
    EXPECT_EQ(callReal(first, {Value::makeReal(4)}), 4);

    // Freeing unmaps the library but leaves its definitions in the table, so their indices stay
    // valid and calls through them must give 0 instead of jumping into unmapped code.
    freeExternalLibrary("test_extension.so");
    EXPECT_EQ(mappingsOf(library), 0u);
    EXPECT_EQ(callReal(first, {Value::makeReal(4)}), 0);
    // Called directly because the kind of the result matters: a function defined to return a text
    // still gives the real 0 once its library is gone. Starting at 1 shows that the 0 was written.
    Value result = Value::makeReal(1);
    Value argument = text("x");
    callExternalFunction(second, 1, &argument, result);
    argument.release();
    EXPECT_TRUE(result.is(ValueKind::Real));
    EXPECT_EQ(result.real, 0);

    int32_t again = define("test_extension.so", "shape_r_r", {0});
    // The two dead definitions keep indices 0 and 1, so the new one gets 2. Indices held by
    // scripts are therefore never handed to another function after a free.
    EXPECT_EQ(again, 2);
    EXPECT_EQ(executableMappingsOf(library), 1u);
    EXPECT_EQ(callReal(again, {Value::makeReal(4)}), 4);
    // The library's path as resolved frees it too; a .dll name finds the .so.
    freeExternalLibrary(library.c_str());
    EXPECT_EQ(mappingsOf(library), 0u);
    EXPECT_GE(define("Test_Extension.DLL", "shape_r_r", {0}), 0);
    EXPECT_EQ(executableMappingsOf(library), 1u);
}

TEST_F(ExtensionTest, WrongCountsAndSwitchedOffCallsCallNothing) {
    int32_t one = define("test_extension.so", "shape_r_r", {0});
    // The library's own counter tells a call that was refused from one that ran and returned 0.
    // Reading it does not raise it, since it still reads 0 on the second query.
    int32_t calls = define("test_extension.so", "calls_made", {});
    EXPECT_EQ(callReal(one, {Value::makeReal(2), Value::makeReal(3)}), 0);
    EXPECT_EQ(callReal(calls, {}), 0) << "nothing was called";
    // Indices outside the table, on either side, behave like a refused call and write 0.
    EXPECT_EQ(callReal(99, {}), 0);
    EXPECT_EQ(callReal(-1, {}), 0);

    extensionCallsSwitchedOff = true;
    int32_t later = define("test_extension.so", "shape_rr_r", {0, 0});
    EXPECT_GE(later, 0) << "definitions still load";
    EXPECT_EQ(callReal(later, {Value::makeReal(2), Value::makeReal(3)}), 0);
    EXPECT_EQ(callReal(one, {Value::makeReal(2)}), 0);
    extensionCallsSwitchedOff = false;
    EXPECT_EQ(callReal(calls, {}), 0);
    // The definition made while calls were off works as soon as they are on again, without being
    // defined anew: 1 * 2 + 2 * 3 = 8.
    EXPECT_EQ(callReal(later, {Value::makeReal(2), Value::makeReal(3)}), 8);
}

// Growth may move the slot array but not the records. The test keeps the pointers of the first
// five, forces the step from 5 to 10 slots with a sixth definition, and checks that each index
// still leads to the same record.
TEST_F(ExtensionTest, TableGrowsByFiveKeepsIndicesAndClearsWithoutReleasing) {
    EXPECT_EQ(externalFunctions.capacity, 0);
    std::vector<ExternalFunction*> records;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(define("test_extension.so", "shape_r_r", {0}), i);
        records.push_back(externalFunctions.at(i));
    }
    EXPECT_EQ(externalFunctions.capacity, 5);
    EXPECT_EQ(define("test_extension.so", "shape_none_r", {}), 5);
    EXPECT_EQ(externalFunctions.capacity, 10);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(externalFunctions.at(i), records[size_t(i)]);
        EXPECT_EQ(callReal(i, {Value::makeReal(i)}), i);
    }
    // Index 10 is the first one past the ten slots, so this checks the bound rather than an empty
    // slot.
    EXPECT_EQ(externalFunctions.at(10), nullptr);

    // Counts records in the whole process, so the 6 also shows that earlier tests left none
    // behind.
    const int32_t before = ExternalFunction::liveRecords;
    EXPECT_EQ(before, 6);
    // Must be read before clear, which deletes the record holding it. After that nothing in the
    // table refers to the library any more, so the test closes it by hand at the end.
    void* handle = externalFunctions.at(0)->libraryHandle;
    externalFunctions.clear();
    EXPECT_EQ(ExternalFunction::liveRecords, 0);
    EXPECT_EQ(externalFunctions.count, 0);
    EXPECT_EQ(externalFunctions.capacity, 0);
    EXPECT_EQ(externalFunctions.slots, nullptr);
    EXPECT_EQ(executableMappingsOf(library), 1u) << "clearing releases no library";
    platform::closeLibrary(handle);
}

TEST_F(ExtensionTest, TheCallbackTableLetsALaterCallPostAnEvent) {
    // Only defined, never called by the test. Nothing else prepares the library before post_event
    // uses the callbacks.
    ASSERT_GE(define("test_extension.so", "keep_ReceiveCallbackTable", {}), 0);
    int32_t post = define("test_extension.so", "post_event", {0, 0});
    ASSERT_GE(post, 0);
    // The arguments are the event's subtype, 70, and a value. The return is the id of the map that
    // goes with the event, and it is negative on failure.
    const int32_t map = int32_t(callReal(post, {Value::makeReal(70), Value::makeReal(4.5)}));
    ASSERT_GE(map, 0);

    // Static because the hook lambda captures nothing. It is cleared since a static outlives the
    // test when tests are repeated in one process.
    static std::vector<std::string> seen;
    seen.clear();
    // Runs inside dispatchAsyncEvents, and currentAsyncMapId is read there to find the map of the
    // event being delivered. A failed ASSERT here leaves only the lambda; the size check after the
    // dispatch then fails too, as no line was added.
    asyncPhaseHooks.performOnInstances = [](int32_t subtype) {
        ValueMap* m = getMap(currentAsyncMapId);
        ASSERT_NE(m, nullptr);
        std::string line = std::to_string(subtype);
        for (const char* key : {"source", "value", "twice", "note"}) {
            Value k = text(key);
            ValueMapEntry* e = m->find(k);
            k.release();
            // A missing key shows as "-", so one string comparison covers presence, kind and value
            // together. Numbers go through std::to_string, which prints six decimals, hence
            // 4.500000.
            line += std::string(" ") + key + "=" +
                    (!e ? "-" : e->value.is(ValueKind::String) ? e->value.stringText() : std::to_string(e->value.real));
        }
        seen.push_back(line);
    };
    dispatchAsyncEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "70 source=test extension value=4.500000 twice=9.000000 note=posted later");
}

TEST_F(ExtensionTest, LibrariesOutsideTheGamesFolderAreRefused) {
    const std::string outside = (root / "test_extension.so").string();
    // A working copy just above the game folder. The absolute path, the \"..\" paths and the link
    // all lead to this file, so a refusal is due to the path rule and not to a file that is
    // absent.
    fs::copy_file(library, outside);
    fs::create_symlink(outside, bundle / "link.so");
    // Set before saveDirectory is first asked for here, so the save area lies under the test's
    // root and goes away with it in TearDown.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setSaveAreaGameName("extension_test");
    fs::create_directories(saveDirectory());
    fs::copy_file(library, saveDirectory() + "saved_only.so");

    // Each name is paired with a part of the log line it must cause, so a library refused for the
    // wrong reason fails the test too.
    struct Case {
        std::string name;
        const char* why;
    } cases[] = {
        {"saved_only.so", "only in the save area"},
        {outside, "absolute path"},
        {"../test_extension.so", "\"..\""},
        {"sub/../../test_extension.so", "\"..\""},
        {"link.so", "no such library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logLines.clear();
        EXPECT_EQ(define(c.name.c_str(), "shape_r_r", {0}), -1);
        EXPECT_EQ(linesWith(c.why), 1u);
    }
    // A refusal must come before the library is opened, not after: loading alone would already run
    // its initialisers, and a mapping would remain visible here.
    EXPECT_EQ(mappingsOf(outside), 0u);
    EXPECT_EQ(mappingsOf(saveDirectory() + "saved_only.so"), 0u);
    EXPECT_EQ(mappingsOf(library), 0u);
    EXPECT_EQ(externalFunctions.count, 0);
    unsetenv("XDG_DATA_HOME");
}

// ---------------------------------------------------------------- the binder and its tables

namespace {

// Kinds in the extension tables are 2 for a real and 1 for a text. The returned reference stays
// valid while more functions are added, because the vector holds pointers and only those move when
// it grows.
ExtensionFunction& addFunction(ExtensionFile& file, const char* name, const char* external, int32_t id,
                               std::vector<int32_t> kinds = {}) {
    file.functions.push_back(std::make_unique<ExtensionFunction>());
    ExtensionFunction& f = *file.functions.back();
    f.name = name;
    f.externalName = external;
    f.id = id;
    f.conventionCode = 12;
    f.argumentCount = int32_t(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) f.setKindAt(int32_t(i), kinds[i]);
    return f;
}

Extension& addPackage(const char* name) {
    extensionPackages.push_back(std::make_unique<Extension>());
    extensionPackages.back()->name = name;
    return *extensionPackages.back();
}

// The tests use kind 1 for a shared library and kind 4 for a file whose functions have no library
// behind them.
ExtensionFile& addFile(Extension& package, const char* fileName, int32_t kind) {
    package.files.push_back(std::make_unique<ExtensionFile>());
    package.files.back()->fileName = fileName;
    package.files.back()->kind = kind;
    return *package.files.back();
}

}  // namespace

// The constants table is global, so it is emptied before and after the test. Binding leaves the
// slot of the reserved package null, which is why its references are not used past that point.
TEST_F(ExtensionTest, BinderTablesReservedPackagesSparseIdsAndFirstNameWins) {
    freeConstants();
    Extension& reserved = addPackage(kReservedExtensionName);
    ExtensionFile& hidden = addFile(reserved, "test_extension.so", 1);
    addFunction(hidden, "hidden", "shape_r_r", 9, {2});
    hidden.resizeConstants(1);
    hidden.constants[0]->name = "HIDDEN_CONSTANT";
    extensionPackages.push_back(nullptr);  // an empty slot
    Extension& game = addPackage("game");
    ExtensionFile& file = addFile(game, "test_extension.so", 1);
    addFunction(file, "twice", "shape_r_r", 0, {2});
    addFunction(file, "twice", "shape_rr_r", 5, {2, 2});
    file.resizeConstants(1);
    file.constants[0]->name = "GAME_CONSTANT";
    ExtensionFile& bodiless = addFile(game, "", 4);
    ExtensionFunction& body = addFunction(bodiless, "bodiless", "", 3);
    body.note = "cleared";
    addFile(game, "unused.so", 7);
    ExtensionFile& far = addFile(game, "test_extension.so", 1);
    // An id just above the limit and a negative one take no place in the tables, so the highest id
    // stays 5, yet binding as a whole still succeeds.
    addFunction(far, "far", "shape_r_r", kExtensionIdLimit + 1, {2});
    addFunction(far, "negative", "shape_r_r", -3, {2});

    ASSERT_TRUE(bindExtensionFunctions());
    EXPECT_EQ(extensionPackages[0], nullptr) << "the reserved package takes no part";
    EXPECT_EQ(findConstant("HIDDEN_CONSTANT"), nullptr);
    EXPECT_NE(findConstant("GAME_CONSTANT"), nullptr);
    EXPECT_EQ(findExtensionFunctionId("hidden"), -1);
    EXPECT_EQ(maxExtensionId, 5);
    // The tables run from 0 to the highest id, six entries here. Ids 1, 2 and 4 are holes and id 3
    // has no library, so all four hold -1; ids 0 and 5 hold the external indices 0 and 1.
    EXPECT_EQ(extensionExternalIndex, (std::vector<int32_t>{0, -1, -1, -1, -1, 1}));
    EXPECT_EQ(extensionCallKind, (std::vector<int32_t>{0, 0, 0, 2, 0, 0}));
    EXPECT_EQ(extensionFunctionCallKind(3), 2);
    EXPECT_EQ(extensionScriptSlotOf(3), 0);
    EXPECT_EQ(body.note, "");
    EXPECT_EQ(extensionFunctionById[3], &body);
    EXPECT_EQ(body.owner, &game);

    EXPECT_EQ(findExtensionFunctionId("twice"), 0) << "the first of two of one name";
    EXPECT_EQ(extensionFunctionArgumentCount(5), 2);
    // -100 marks an id without a function, so it cannot be confused with a function that takes no
    // arguments.
    EXPECT_EQ(extensionFunctionArgumentCount(4), -100);
    EXPECT_STREQ(extensionFunctionName(5), "twice");
    EXPECT_EQ(extensionFunctionName(4), nullptr);
    EXPECT_EQ(functionNameSources.findExtensionFunction("twice"), 0);

    Value args[2] = {Value::makeReal(3), Value::makeReal(4)};
    Value result = Value::makeReal(-1);
    EXPECT_TRUE(callExtensionFunction(5, 2, args, result));
    // Id 5 is shape_rr_r, which weights its arguments: 3 + 2 * 4 = 11.
    EXPECT_EQ(result.real, 11);
    // Global ids of extension functions start at 500000, so this one is id 0, the one-argument
    // function.
    EXPECT_TRUE(callExtensionFunctionByGlobalId(500000, 1, args, result));
    EXPECT_EQ(result.real, 3);
    // A hole inside the table counts as handled and sets the result to 0, a function without a
    // library is handled but leaves the result as it was, and an id outside the table returns
    // false.
    EXPECT_TRUE(callExtensionFunction(2, 0, nullptr, result)) << "a missing id";
    EXPECT_EQ(result.real, 0);
    result = Value::makeReal(42);
    EXPECT_TRUE(callExtensionFunction(3, 0, nullptr, result)) << "a function without a library";
    EXPECT_EQ(result.real, 42);
    EXPECT_FALSE(callExtensionFunction(6, 0, nullptr, result));
    EXPECT_FALSE(callExtensionFunction(-1, 0, nullptr, result));
    freeConstants();
}

TEST_F(ExtensionTest, AMissingInitFunctionIsFatal) {
    ErrorCapture capture(true);
    Extension& game = addPackage("game");
    addFile(game, "test_extension.so", 1).initFunction = "nowhere_to_be_found";
    // Binding does not look up the init function, so it succeeds; the missing name only becomes an
    // error when the init functions run.
    ASSERT_TRUE(bindExtensionFunctions());
    EXPECT_FALSE(runExtensionInitFunctions());
    EXPECT_NE(ErrorCapture::lastReport().find("nowhere_to_be_found"), std::string::npos) << ErrorCapture::lastReport();
    EXPECT_TRUE(runExtensionFinalFunctions()) << "no final function is named";
}

// ---------------------------------------------------------------- a game with extensions

namespace {

// Builds a code entry and a script that calls one shape with its fixed arguments. For shape_rt_r
// the name is cut after "shape_" and before the last underscore, which leaves "rt".
std::string shapeCode(const std::string& name) {
    // shape_<kinds>_<result>: kinds are r and t, or "none".
    std::string kinds = name.substr(6, name.rfind('_') - 6);
    if (kinds == "none") kinds.clear();
    std::string code = "code t_" + name + "\n";
    // Pushes from the last argument to the first, so that the first lies on top of the stack at
    // the call. For "rt" that is kTexts[1], then kReals[0]; each value keeps the index of its
    // position.
    for (size_t i = kinds.size(); i-- > 0;)
        code += kinds[i] == 'r' ? std::string("    push.d ") + kReals[i] + "\n    conv.d.v\n"
                                : std::string("    push.s \"") + kTexts[i] + "\"\n    conv.s.v\n";
    code += "    call.i " + name + "(" + std::to_string(kinds.size()) + ")\n    ret.v\nend\n";
    code += "script t_" + name + " t_" + name + "\n";
    return code;
}

// The result kind comes first, as the function line of the game text wants it: shape_rt_r gives
// "real real text".
std::string kindWords(const std::string& name) {
    std::string kinds = name.substr(6, name.rfind('_') - 6);
    std::string words = name.back() == 'r' ? "real" : "text";
    if (kinds != "none")
        for (char k : kinds) words += k == 'r' ? " real" : " text";
    return words;
}

std::string extensionGameText(const std::vector<Digest>& digests) {
    std::string text = "general\n    version 15\n    name \"extensions\"\nend\n";
    text += "extension tests second \"kept\"\n";
    text += "    file test_extension.so 1 init extension_init final extension_final\n";
    // The shapes take ids 0 to 61 in the order of the digests file, and the fixed functions start
    // at 62. Another shape would collide with extension_init, so the ids below would have to move
    // up.
    int id = 0;
    for (const Digest& d : digests)
        if (d.name.rfind("shape_", 0) == 0)
            text += "    function " + d.name + " " + d.name + " " + std::to_string(id++) + " 12 " + kindWords(d.name) + "\n";
    // also_script names the symbol extension_init on purpose: if the second file's init called
    // this function instead of the script of that name, the library's init counter would rise by
    // two per run.
    text += "    function extension_init extension_init 62 12 real\n"
            "    function extension_final extension_final 63 12 real\n"
            "    function init_calls init_calls 64 12 real\n"
            "    function final_calls final_calls 65 12 real\n"
            "    function also_script extension_init 67 12 real\n"
            "    function greeting greeting 68 12 text text\n"
            "    function null_text null_text 69 12 text\n"
            "    file other.so 1 init also_script\n"
            "    file nolib 4\n"
            "    function bodiless unused 70 12 real\n"
            "end\n";
    for (const Digest& d : digests)
        if (d.name.rfind("shape_", 0) == 0) text += shapeCode(d.name);
    for (const char* f : {"init_calls", "final_calls", "null_text"})
        text += std::string("code t_") + f + "\n    call.i " + f + "(0)\n    ret.v\nend\nscript t_" + f + " t_" + f + "\n";
    text += "code t_greeting\n    push.s \"script\"\n    conv.s.v\n    call.i greeting(1)\n    ret.v\nend\n"
            "script t_greeting t_greeting\n";
    text += "code also_script\n    push.d 1\n    conv.d.v\n    ret.v\nend\nscript also_script also_script\n";
    return text;
}

}  // namespace

class ExtensionGame : public ExtensionTest {
protected:
    // The base comes first because it creates the folder in which the game's library is found. The
    // game is only built here; each test loads the bytes itself.
    void SetUp() override {
        ExtensionTest::SetUp();
        scope.begin(registerRunnerBuiltins);
        installExtensions();
        digests = readDigests();
        GameDescription game;
        std::string error;
        ASSERT_TRUE(parseGameText(extensionGameText(digests), game, error)) << error;
        GameFiles files = buildGameFiles(game);
        ASSERT_TRUE(files.ok()) << files.error;
        dataFile = files.dataFile;
    }
    // The loaded game ends before the base shuts the extensions down and deletes the folder they
    // were loaded from.
    void TearDown() override {
        scope.end();
        ExtensionTest::TearDown();
    }

    // The caller releases the returned value. It starts at -1, so a script that returned nothing
    // is not taken for one that returned 0.
    Value run(const std::string& script) {
        Value result = Value::makeReal(-1);
        EXPECT_TRUE(callScript(findScriptByName(script.c_str()), nullptr, nullptr, 0, &result, nullptr)) << script;
        return result;
    }

    BuiltGameScope scope;
    std::vector<Digest> digests;
    std::vector<uint8_t> dataFile;
};

TEST_F(ExtensionGame, EveryShapeCalledFromBytecodeGivesPythonsDigest) {
    ASSERT_TRUE(scope.loadBytes(dataFile, "extensions.data")) << scope.loadError;
    size_t shapes = 0;
    for (const Digest& d : digests) {
        if (d.name.rfind("shape_", 0) != 0) continue;
        ++shapes;
        SCOPED_TRACE(d.name);
        Value result = run("t_" + d.name);
        if (d.result == "r") {
            ASSERT_TRUE(result.is(ValueKind::Real));
            EXPECT_EQ(result.real, std::strtod(d.value.c_str(), nullptr));
        } else {
            ASSERT_TRUE(result.is(ValueKind::String));
            EXPECT_EQ(std::string(result.stringText()), d.value);
        }
        result.release();
    }
    // Zero to four arguments of two kinds give 1 + 2 + 4 + 8 + 16 = 31 lists, times two result
    // kinds. The count keeps an empty or shortened digests file from passing the loop above.
    EXPECT_EQ(shapes, 62u);
    Value greeting = run("t_greeting");
    EXPECT_STREQ(greeting.stringText(), "hello, script");
    greeting.release();
    Value none = run("t_null_text");
    EXPECT_STREQ(none.stringText(), "");
    none.release();
}

TEST_F(ExtensionGame, InitAndFinalFunctionsPreferScripts) {
    ASSERT_TRUE(scope.loadBytes(dataFile, "extensions.data")) << scope.loadError;
    // other.so does not exist: its file binds nothing, its init names a script.
    ASSERT_TRUE(runExtensionInitFunctions());
    Value inits = run("t_init_calls");
    EXPECT_EQ(inits.real, 1) << "the script of the second file's init ran, not the function";
    // One final run and a second init run must leave the counters at 1 and 2, so each run calls
    // the library's functions exactly once.
    ASSERT_TRUE(runExtensionFinalFunctions());
    ASSERT_TRUE(runExtensionInitFunctions());
    Value finals = run("t_final_calls");
    inits.release();
    inits = run("t_init_calls");
    EXPECT_EQ(inits.real, 2);
    EXPECT_EQ(finals.real, 1);
    Value result = Value::makeReal(7);
    EXPECT_TRUE(callExtensionFunction(70, 0, nullptr, result));
    EXPECT_EQ(result.real, 7);
}

TEST_F(ExtensionGame, TheChunkListsBackAndBuildsAgainToTheSameBytes) {
    std::string listing, error;
    ASSERT_TRUE(listDataFile(dataFile, listing, error)) << error;
    EXPECT_NE(listing.find("extension \"tests\" second \"kept\"\n    file \"test_extension.so\" 1 init \"extension_init\" "
                           "final \"extension_final\"\n"),
              std::string::npos)
        << listing;
    EXPECT_NE(listing.find("    function \"greeting\" \"greeting\" 68 12 text text\n"), std::string::npos);
    GameDescription again;
    ASSERT_TRUE(parseGameText(listing, again, error)) << error;
    GameFiles rebuilt = buildGameFiles(again);
    ASSERT_TRUE(rebuilt.ok()) << rebuilt.error;
    // Comparing bytes catches anything the listing leaves out or reorders, also in parts this test
    // does not look at by name.
    EXPECT_EQ(rebuilt.dataFile, dataFile);

    GameDescription wrong;
    // A function needs a file before it, the kind of a file must be a number, and an argument kind
    // must be a known word.
    EXPECT_FALSE(parseGameText("extension e\n    function f f 0 12 real\nend\n", wrong, error));
    EXPECT_FALSE(parseGameText("extension e\n    file f.so one\nend\n", wrong, error));
    EXPECT_FALSE(parseGameText("extension e\n    file f.so 1\n    function f f 0 12 word\nend\n", wrong, error));
}

// ---------------------------------------------------------------- the chunk reader

namespace {

// Uses EXPECT throughout because ASSERT returns without a value and so cannot stand in a function
// that returns one.
std::vector<uint8_t> buildExtensionFile(const std::string& block) {
    GameDescription game;
    std::string error;
    EXPECT_TRUE(parseGameText("general\n    version 15\n    name \"e\"\nend\n" + block, game, error)) << error;
    GameFiles files = buildGameFiles(game);
    EXPECT_TRUE(files.ok()) << files.error;
    return files.dataFile;
}

// The payload offset of the EXTN chunk.
uint32_t extensionChunkAt(const std::vector<uint8_t>& file, uint32_t& length) {
    // Starts past the 8-byte header of the outer chunk, then steps over each tag, length and
    // payload. A payload can never start at 0, which leaves 0 free to mean that the chunk was not
    // found.
    uint32_t at = 8;
    while (at + 8 <= file.size()) {
        std::memcpy(&length, &file[at + 4], 4);
        if (std::memcmp(&file[at], "EXTN", 4) == 0) return at + 8;
        at += 8 + length;
    }
    return 0;
}

// Runs the chunk reader on its own, so a damaged file reaches it directly and the error can be
// checked without loading a game.
bool readChunk(std::vector<uint8_t>& file, DataError& error) {
    uint32_t length = 0;
    uint32_t at = extensionChunkAt(file, length);
    EXPECT_NE(at, 0u);
    ByteReader chunk = ByteReader::forChunk(file.data(), uint32_t(file.size()), at, length, &error, "test",
                                            makeChunkTag("EXTN"));
    return loadExtensionChunk(chunk);
}

}  // namespace

TEST_F(ExtensionTest, TheChunkReaderKeepsSixteenKindsAndRefusesBadCounts) {
    std::string kinds;
    // Twenty kinds, with a text at index 3 among reals, so a shift by one place would show in the
    // kindAt checks.
    for (int i = 0; i < 20; ++i) kinds += i == 3 ? " text" : " real";
    std::vector<uint8_t> file = buildExtensionFile("extension - third \"t3\"\n    file a.so 1 final fin\n"
                                                   "    function wide wide_symbol 4 0 text" + kinds + "\nend\n");
    DataError error;
    ASSERT_TRUE(readChunk(file, error)) << error.message;
    ASSERT_EQ(extensionPackages.size(), 1u);
    Extension& e = *extensionPackages[0];
    EXPECT_EQ(e.name.rfind("extension_", 0), 0u) << "a package without a name keeps its default: " << e.name;
    EXPECT_EQ(e.thirdText, "t3");
    ExtensionFile& f = *e.files[0];
    EXPECT_EQ(f.finalFunction, "fin");
    EXPECT_EQ(f.initFunction, "");
    ExtensionFunction& w = *f.functions[0];
    // The count keeps the twenty from the file although only sixteen kinds are stored.
    EXPECT_EQ(w.argumentCount, 20);
    EXPECT_EQ(w.kindAt(3), 1);
    EXPECT_EQ(w.kindAt(15), 2);
    EXPECT_EQ(w.kindAt(16), 2);
    EXPECT_EQ(w.kindAt(19), 2);
    EXPECT_EQ(w.returnKind, 1);
    EXPECT_EQ(w.conventionCode, 0);
    EXPECT_EQ(w.externalName, "wide_symbol");

    // Counts past the bytes left: the package, file, function and kind counts in turn.
    uint32_t length = 0;
    const uint32_t at = extensionChunkAt(file, length);
    auto wordAt = [&](uint32_t offset) {
        uint32_t v;
        std::memcpy(&v, &file[offset], 4);
        return v;
    };
    // The pointers in the chunk are offsets from the start of the file, so each word read leads
    // straight to the next record. The first package pointer follows the package count, and the
    // first file and function pointers likewise follow their counts.
    const uint32_t package = wordAt(at + 4), fileRecord = wordAt(package + 16), function = wordAt(fileRecord + 20);
    for (uint32_t countAt : {at, package + 12, fileRecord + 16, function + 20}) {
        SCOPED_TRACE(countAt);
        std::vector<uint8_t> bad = file;
        // Times four this wraps to 0 in 32 bits, so a size check that multiplied without widening
        // would let it through.
        const uint32_t huge = 0x40000000;
        std::memcpy(&bad[countAt], &huge, 4);
        DataError badError;
        EXPECT_FALSE(readChunk(bad, badError));
        EXPECT_NE(badError.message.find("EXTN"), std::string::npos) << badError.message;
    }
    std::vector<uint8_t> badText = file;
    const uint32_t past = uint32_t(file.size()) + 100;
    // The first word of a function record points to its name; here it points 100 bytes past the
    // end of the file.
    std::memcpy(&badText[function], &past, 4);
    DataError textError;
    EXPECT_FALSE(readChunk(badText, textError));
}

TEST_F(ExtensionTest, StreamFormRoundTripsDropsTheSeventeenthKindAndChecksCounts) {
    ExtensionFile file;
    file.fileName = "lib.so";
    file.kind = 1;
    file.initFunction = "begin";
    file.finalFunction = "finish";
    file.resizeFunctions(2);
    file.functions[0]->name = "f";
    file.functions[0]->externalName = "f_symbol";
    file.functions[0]->id = 7;
    file.functions[0]->argumentCount = 2;
    file.functions[0]->setKindAt(1, 1);
    file.functions[0]->returnKind = 1;
    file.functions[1]->name = "g";
    file.resizeConstants(1);
    file.constants[0]->name = "C";
    file.constants[0]->valueText = "12";

    MemoryStream stream;
    file.writeToStream(stream);
    const int64_t size = stream.position();
    stream.setPosition(0);
    ExtensionFile back;
    ASSERT_TRUE(back.readFromStream(stream));
    // The reader must stop exactly where the writer did, or the next record in a longer stream
    // would be read from the wrong place.
    EXPECT_EQ(stream.position(), size);
    EXPECT_EQ(back.fileName, "lib.so");
    EXPECT_EQ(back.initFunction, "begin");
    EXPECT_EQ(back.finalFunction, "finish");
    ASSERT_EQ(back.functions.size(), 2u);
    EXPECT_EQ(back.functions[0]->externalName, "f_symbol");
    EXPECT_EQ(back.functions[0]->id, 7);
    EXPECT_EQ(back.functions[0]->kindAt(1), 1);
    EXPECT_EQ(back.functions[0]->returnKind, 1);
    EXPECT_EQ(back.findFunctionById(7), back.functions[0].get());
    ASSERT_NE(back.findConstant("C"), nullptr);
    EXPECT_EQ(back.findConstant("C")->valueText, "12");

    // A function record by hand: 17 kinds (the last dropped) and a return kind of 5.
    MemoryStream one;
    one.writeInt32(kExtensionStreamVersion);
    one.writeString("h");
    one.writeString("h_symbol");
    one.writeInt32(12);
    one.writeInt32(3);
    one.writeInt32(17);
    // Only the seventeenth kind is 1. If it were stored, kindAt(16) would give 1, and if it were
    // left unread, it would be taken for the return kind.
    for (int i = 0; i < 17; ++i) one.writeInt32(i == 16 ? 1 : 2);
    one.writeInt32(5);
    one.setPosition(0);
    ExtensionFunction h;
    ASSERT_TRUE(h.readFromStream(one));
    // The 5 is not a known kind and becomes 2, a real.
    EXPECT_EQ(h.returnKind, 2);
    EXPECT_EQ(h.kindAt(16), 2);
    // 24 words, which are the version, two text lengths, three numbers, 17 kinds and the return
    // kind, plus the 1 and 8 characters of the names: 105 bytes.
    EXPECT_EQ(one.position(), 4 * 24 + 1 + 8);

    // A wrong version, a truncated record and a count past the bytes left are refused.
    std::vector<uint8_t> bytes(stream.data(), stream.data() + size);
    // Each case overwrites one word and keeps only the first bytes. The truncated case writes the
    // correct version back, so the missing 3 bytes are its only damage. The function count lies at
    // 37, after the version, the kind and three texts with their lengths.
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        size_t keep;
    } cases[] = {
        {"version", 0, 699, bytes.size()},
        {"truncated", 0, kExtensionStreamVersion, bytes.size() - 3},
        {"function count", 4 + 4 + 6 + 4 + 4 + 5 + 4 + 6, 0x10000000, bytes.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad(bytes.begin(), bytes.begin() + std::ptrdiff_t(c.keep));
        std::memcpy(&bad[c.at], &c.value, 4);
        MemoryStream s;
        s.writeBytes(bad.data(), int64_t(bad.size()));
        s.setPosition(0);
        ExtensionFile target;
        EXPECT_FALSE(target.readFromStream(s));
    }

    Extension package;
    package.name = "p";
    package.secondText = "two";
    package.thirdText = "three";
    package.files.push_back(std::make_unique<ExtensionFile>());
    package.files[0]->copyFrom(file);
    Extension copy;
    copy.copyFrom(package);
    EXPECT_EQ(copy.name, "p");
    EXPECT_EQ(copy.secondText, "two");
    // copyFrom carries over the name and the second text but not the third, which stays empty in
    // the copy.
    EXPECT_EQ(copy.thirdText, "");
    ASSERT_EQ(copy.files.size(), 1u);
    // The copy owns records of its own, so changing or destroying one package leaves the other
    // intact.
    EXPECT_NE(copy.files[0]->functions[0].get(), file.functions[0].get());
    EXPECT_NE(copy.findFunction("g"), nullptr);
    EXPECT_NE(copy.findConstant("C"), nullptr);
}
