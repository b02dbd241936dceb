/*
 * Tests the tables that turn variable names into ids and slots and back again. The NameTables
 * fixture swaps in a fake builtin lookup and puts the global records back afterwards. The tests
 * then fill the tables in three ways: by adding names with a scope and slot, by looking up script
 * names in the older format, and by loading a binary section of local names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vm/loaded_code.h"
#include "vm/name_services.h"
#include "vm/variable_names.h"

namespace {

// Together with fakeBuiltinName this makes "x" and index 3 the only builtin pair; other names give
// -1 and other indexes null.
int32_t fakeBuiltinVariable(const char* name) {
    return std::strcmp(name, "x") == 0 ? 3 : -1;
}
const char* fakeBuiltinName(int32_t index) {
    return index == 3 ? "x" : nullptr;
}

struct NameTables : testing::Test {
    // Both records are copied when the fixture is constructed, which is before SetUp changes them.
    CodeNameServicesRecord savedServices = CodeNameServices;
    LoadedCodeRecord savedCode = LoadedCode;
    void SetUp() override {
        resetVariableNameTables();
        CodeNameServices.findBuiltinVariable = fakeBuiltinVariable;
        CodeNameServices.builtinVariableName = fakeBuiltinName;
        LoadedCode.newFormat = true;
    }
    void TearDown() override {
        resetVariableNameTables();
        CodeNameServices = savedServices;
        LoadedCode = savedCode;
    }
};

}  // namespace

TEST_F(NameTables, GlobalInstanceAndBuiltinNames) {
    allocateVariableNameTables(2, 4);
    // The id is 100000 plus the slot, so slot 1 gives 100001. The builtin "x" below gets its own
    // index, 3, instead.
    EXPECT_EQ(addVariableName("score", -5, 1), 100001);
    EXPECT_EQ(addVariableName("hp", -1, 3), 100003);
    EXPECT_EQ(addVariableName("x", -6, -6), 3);
    EXPECT_EQ(addVariableName("i", -7, 0), 100000);
    EXPECT_EQ(findGlobalVariableSlot("score"), 1);
    EXPECT_EQ(findGlobalVariableSlot("Score"), -1);
    EXPECT_EQ(findInstanceVariableSlot("hp"), 3);
    EXPECT_EQ(findInstanceVariableSlot("i"), -1);
    // Scope -2 (other) names nothing; scope -1 names instance slot 3.
    EXPECT_STREQ(variableName(nullptr, -2, 100003), PlaceholderVariableName);
    EXPECT_STREQ(variableName(nullptr, -1, 100003), "hp");
    EXPECT_STREQ(variableName(nullptr, 100005, 100003), "hp");
    EXPECT_STREQ(variableName(nullptr, -5, 100001), "score");
    // Id 100009 means slot 9, past the two global slots allocated above, so the placeholder comes
    // back.
    EXPECT_STREQ(variableName(nullptr, -5, 100009), PlaceholderVariableName);
    EXPECT_STREQ(variableName(nullptr, -1, 3), "x");
    EXPECT_STREQ(variableName(nullptr, -1, 99), PlaceholderVariableName);
    EXPECT_EQ(findVariableId("x"), 3);
}

TEST_F(NameTables, SlotForScopeFollowsTheGlobalObjectRule) {
    allocateVariableNameTables(1, 2);
    // The same name sits in global slot 0 and instance slot 1, so the slot returned tells which
    // table was searched.
    addVariableName("v", -5, 0);
    addVariableName("v", -1, 1);
    static bool modelOff = true;
    CodeNameServices.usesGlobalNameTable = [](ScriptObject* o) { return o != nullptr && modelOff; };
    // Only a non-null pointer is needed; the fake rule compares it with null and never reads
    // through it.
    ScriptObject* global = reinterpret_cast<ScriptObject*>(&modelOff);
    EXPECT_EQ(findVariableSlotForScope(global, "v"), 0);
    modelOff = false;
    EXPECT_EQ(findVariableSlotForScope(global, "v"), 1);
    EXPECT_EQ(findVariableSlotForScope(nullptr, "v"), 1);
}

TEST_F(NameTables, EarlierVersionListGrowsOnce) {
    LoadedCode.newFormat = false;
    // This lookup must not add the name: "speed" still gets the first id, 100000, just below.
    EXPECT_EQ(findVariableIdIfPresent("speed"), -1);
    int32_t id = findScriptVariableId("speed");
    EXPECT_EQ(id, 100000);
    EXPECT_EQ(findScriptVariableId("speed"), id);
    EXPECT_EQ(findScriptVariableId("other"), 100001);
    EXPECT_EQ(findVariableIdIfPresent("speed"), id);
    EXPECT_STREQ(variableName(nullptr, -7, 100001), "other");
    EXPECT_STREQ(scriptVariableName(100002), PlaceholderVariableName);
}

TEST_F(NameTables, LocalNameListsFromTheFunctionChunk) {
    // A fake data file: texts at known offsets, then the local-name section.
    std::vector<uint8_t> file(64, 0);
    std::memcpy(&file[8], "code_a", 7);
    std::memcpy(&file[16], "i", 2);
    std::memcpy(&file[20], "j", 2);
    LoadedCode.base = file.data();
    LoadedCode.size = file.size();
    // One function with two names, the function's own name at offset 8, then a pair for each local
    // with its text offset second. The first number of both pairs is 0, so "j" gets slot 1 from
    // its place in the list.
    const int32_t section[] = {1, 2, 8, 0, 16, 0, 20};
    ASSERT_TRUE(loadLocalVariableNames(reinterpret_cast<const uint8_t*>(section), sizeof section));
    EXPECT_STREQ(variableName("code_a", -7, 100001), "j");
    EXPECT_STREQ(variableName("code_a", -12, 100000), "i");
    EXPECT_STREQ(variableName("code_a", -7, 100002), PlaceholderVariableName);
    EXPECT_STREQ(variableName("code_b", -7, 100000), PlaceholderVariableName);
    EXPECT_EQ(findLocalVariableSlot("code_a", "j"), 1);
    // A section that claims more than it holds, or names outside the file, loads nothing past the fault.
    const int32_t bad[] = {1, 5, 8, 0, 16};
    EXPECT_FALSE(loadLocalVariableNames(reinterpret_cast<const uint8_t*>(bad), sizeof bad));
    // The section is complete, but both offsets lie beyond the 64-byte file. Loading still reports
    // success.
    const int32_t outside[] = {1, 1, 9999, 0, 100000};
    EXPECT_TRUE(loadLocalVariableNames(reinterpret_cast<const uint8_t*>(outside), sizeof outside));
}
