// Map members called from bytecode through the interpreter's built-in call:
// keys of every kind and text keys shared with variables, the id argument in
// every kind the reader takes, short calls, and the reference counts of texts
// passed as arguments, kept by the map and handed back as results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/container_tables.h"
#include "io/data_structure_builtins.h"
#include "tests/vm/stack_program.h"

namespace {

using stack_test::StackWorld;

// Global slots the programs use: 3 and 4 hold texts the test owns a reference
// to ("hello" and "world", records of their own), 5 the map id, 6 a result.
const std::string Map = "global.#100005";
const std::string Kept = "global.#100006";

std::string pushKey(const std::string& form) { return form + "\n"; }

class MapCalls : public StackWorld {
protected:
    void SetUp() override {
        StackWorld::SetUp();
        registerDataStructureBuiltins();
        setSlot(GlobalObject, 3, textValue("hello"));
        setSlot(GlobalObject, 4, textValue("world"));
    }
    void TearDown() override {
        destroyAllContainers();
        setContainerPrecision(1e-7);
        StackWorld::TearDown();
    }
    static Value textValue(const char* t) {
        Value v = Value::makeReal(0);
        v.initString(t);
        return v;
    }
    static int32_t countOf(int32_t slot) { return GlobalObject->variableSlot(slot).str->refCount; }
    // A program that makes a map and keeps its id in the Map global, then the given code.
    std::string withMap(const std::string& code) {
        return "call.i data_structure_map_create(0)\n pop.v.v " + Map + "\n" + code;
    }
};

struct KeyCase {
    const char* name;
    const char* setKey;   // the key data_structure_map_replace stores (value 1)
    const char* findKey;  // the key data_structure_map_find_value looks up
    const char* found;    // the find's result: r:1, or u when no entry answers
};

const char* const Hello = "push.v global.#100003";
const char* const World = "push.v global.#100004";

// clang-format off
const KeyCase KeyCases[] = {
    {"real found by int32",          "push.d 3\n conv.d.v",       "push.i 3\n conv.i.v",        "r:1"},
    {"int32 found by real",          "push.i 3\n conv.i.v",       "push.d 3\n conv.d.v",        "r:1"},
    {"int64 found by real",          "push.l 3\n conv.l.v",       "push.d 3\n conv.d.v",        "r:1"},
    {"real found by bool",           "push.d 1\n conv.d.v",       "push.b true\n conv.b.v",     "r:1"},
    {"-0 found by 0",                "push.d -0\n conv.d.v",      "push.d 0\n conv.d.v",        "r:1"},
    // Within the precision but under another hash: no entry answers.
    {"near real under another hash", "push.d 3\n conv.d.v",       "push.d 3.00000001\n conv.d.v", "u"},
    {"real is not a text",           "push.d 3\n conv.d.v",       Hello,                        "u"},
    {"constant text found by shared","push.s \"hello\"@1\n conv.s.v", Hello,                     "r:1"},
    {"shared text found by constant",Hello,                       "push.s \"hello\"@1\n conv.s.v", "r:1"},
    {"shared text found by itself",  Hello,                       Hello,                        "r:1"},
    {"shared text, other text",      Hello,                       World,                        "u"},
    {"constant, other constant",     "push.s \"hello\"@1\n conv.s.v", "push.s \"world\"@2\n conv.s.v", "u"},
};
// clang-format on

TEST_F(MapCalls, KeysOfEveryKindFromBytecode) {
    for (const KeyCase& c : KeyCases) {
        const std::string code = withMap(
            "push.d 1\n conv.d.v\n" + pushKey(c.setKey) + "push.v " + Map +
            "\n call.i data_structure_map_replace(3)\n popz.v\n" + pushKey(c.findKey) + "push.v " + Map +
            "\n call.i data_structure_map_find_value(2)\n ret.v\n");
        EXPECT_EQ(run(code), c.found) << c.name;
        EXPECT_EQ(ErrorCapture::lastReport(), "") << c.name;
        destroyAllContainers();
    }
    // The shared texts hold only the test's reference once the maps are gone.
    EXPECT_EQ(countOf(3), 1);
    EXPECT_EQ(countOf(4), 1);
}

struct IdCase {
    const char* name;
    const char* id;        // how the map id argument is pushed
    const char* result;    // data_structure_map_find_value's result
    const char* error;     // a text the error report holds, or "" for none
};

// clang-format off
const IdCase IdCases[] = {
    {"real",                "push.d 0\n conv.d.v",          "r:7", ""},
    {"real truncated",      "push.d 0.9\n conv.d.v",        "r:7", ""},
    {"negative real to 0",  "push.d -0.9\n conv.d.v",       "r:7", ""},
    {"int32",               "push.i 0\n conv.i.v",          "r:7", ""},
    {"int64",               "push.l 4294967296\n conv.l.v", "r:7", ""},
    {"bool",                "push.b false\n conv.b.v",      "r:7", ""},
    {"dead id",             "push.d 1\n conv.d.v",          "r:0", "data structure with index 1 does not exist"},
    {"past 32 bits",        "push.d 2147483648\n conv.d.v", "r:0", "data structure with index -2147483648 does not exist"},
    {"text not a number",   Hello,                          "r:7", ""},
};
// clang-format on

TEST_F(MapCalls, TheIdArgumentInEveryKindTheReaderTakes) {
    for (const IdCase& c : IdCases) {
        // Map 0 holds key 5 -> 7; the find asks for key 5 in the map the argument names.
        const std::string code = withMap(
            "push.d 7\n conv.d.v\n push.d 5\n conv.d.v\n push.v " + Map +
            "\n call.i data_structure_map_add(3)\n popz.v\n push.d 5\n conv.d.v\n" + pushKey(c.id) +
            "call.i data_structure_map_find_value(2)\n ret.v\n");
        capture.reset();
        capture = std::make_unique<ErrorCapture>();
        EXPECT_EQ(run(code), c.result) << c.name;
        if (*c.error) {
            EXPECT_NE(ErrorCapture::lastReport().find(c.error), std::string::npos)
                << c.name << "\n" << ErrorCapture::lastReport();
        } else {
            EXPECT_EQ(ErrorCapture::lastReport(), "") << c.name;
        }
        destroyAllContainers();
    }
    EXPECT_EQ(countOf(3), 1);
}

TEST_F(MapCalls, AShortCallRaisesTheArgumentErrorAndGivesRealZero) {
    const std::string code =
        withMap("push.v " + Map + "\n call.i data_structure_map_find_value(1)\n ret.v\n");
    // The argument error is fatal: the run ends at the call, so its own return never comes.
    EXPECT_EQ(run(code), "u");
    EXPECT_NE(ErrorCapture::lastReport().find("data_structure_map_find_value: 2 arguments expected, 1 given"),
              std::string::npos)
        << ErrorCapture::lastReport();
}

TEST_F(MapCalls, TextsPassedKeptAndHandedBackCountTheirReferences) {
    // The map keeps "hello" -> "world": one more reference each.
    run(withMap(std::string(World) + "\n" + Hello + "\n push.v " + Map +
                "\n call.i data_structure_map_replace(3)\n popz.v\n"));
    EXPECT_EQ(countOf(3), 2);
    EXPECT_EQ(countOf(4), 2);
    // A found value handed back and stored: "world" gains the kept copy; an
    // answer nobody keeps is released with the call's arguments.
    run(std::string(Hello) + "\n push.v " + Map + "\n call.i data_structure_map_find_value(2)\n pop.v.v " + Kept +
        "\n" + Hello + "\n push.v " + Map + "\n call.i data_structure_map_find_value(2)\n popz.v\n");
    EXPECT_EQ(countOf(3), 2);
    EXPECT_EQ(countOf(4), 3);
    EXPECT_EQ(GlobalObject->variableSlot(6).str, GlobalObject->variableSlot(4).str);
    // Replacing under an equal text of its own record: the map lets go of both shared records.
    run("push.d 5\n conv.d.v\n push.s \"hello\"@1\n conv.s.v\n push.v " + Map +
        "\n call.i data_structure_map_replace(3)\n popz.v\n");
    EXPECT_EQ(countOf(3), 1);
    EXPECT_EQ(countOf(4), 2);
    // The shared record finds the entry by its text; deleting it leaves only the test's references.
    EXPECT_EQ(run(std::string(Hello) + "\n push.v " + Map + "\n call.i data_structure_map_find_value(2)\n ret.v\n"),
              "r:5");
    run(std::string(Hello) + "\n push.v " + Map + "\n call.i data_structure_map_delete(2)\n popz.v\n push.v " + Map +
        "\n call.i data_structure_map_size(1)\n ret.v\n");
    EXPECT_EQ(countOf(3), 1);
    EXPECT_EQ(countOf(4), 2);
    EXPECT_EQ(ErrorCapture::lastReport(), "");
}

}  // namespace
