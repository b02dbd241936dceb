// The named-constant table: search from the last entry, declared names,
// identifier resolution through the asset lookups, and the built-in table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "error_capture.h"
#include "platform/error_dialog.h"
#include "vm/builtins/builtin_constants.h"
#include "vm/builtins/constants.h"

namespace {

std::map<std::string, int32_t> sprites, rooms;

int32_t findSprite(const char* name) {
    auto it = sprites.find(name);
    // -1 means no such asset; 0 is a valid index, as room_start shows further down.
    return it == sprites.end() ? -1 : it->second;
}
int32_t findRoom(const char* name) {
    auto it = rooms.find(name);
    return it == rooms.end() ? -1 : it->second;
}

int platformRegistrations = 0;
// Called through platformConstantRegistrar. It counts its calls and adds one entry whose place in
// the table shows when it ran.
void registerPlatformStandIn() {
    ++platformRegistrations;
    addRealConstant("PLATFORM_LAST", 99);
}

class Constants : public testing::Test {
protected:
    void SetUp() override {
        // The table, the lookups and the pending dialogs are global, so each test starts by
        // emptying them.
        freeConstants();
        for (auto& lookup : assetNameLookups) lookup = nullptr;
        sprites.clear();
        rooms.clear();
        // Taking the showings also clears them, so dialogs left by an earlier test are not counted
        // in this one.
        platform::takeErrorDialogShowings();
    }
    void TearDown() override {
        freeConstants();
        for (auto& lookup : assetNameLookups) lookup = nullptr;
        // This list can point to an array local to a test body, so it must not outlast that test.
        ListedConstantNames = {};
        platformConstantRegistrar = nullptr;
        externalCallsDisabled = 0;
    }
    ErrorCapture errors{true};
};

// A missing name is reported but does not stop the test, hence the null guard; -12345 matches none
// of the expected values and also marks a constant that is not a Real.
double realOf(const char* name) {
    Value* v = findConstant(name);
    EXPECT_NE(v, nullptr) << name;
    return v && v->is(ValueKind::Real) ? v->real : -12345;
}

}  // namespace

TEST_F(Constants, BuiltinTableHasTheBooleanPairAndTheInputPrefixes) {
    platformConstantRegistrar = registerPlatformStandIn;
    registerBuiltinConstants();
    // The one extra entry is PLATFORM_LAST, so with external calls allowed no built-in definition
    // is skipped.
    EXPECT_EQ(ConstantTable.count, BuiltinConstantDefinitionCount + 1);
    EXPECT_EQ(platformRegistrations, 1);
    EXPECT_STREQ(ConstantTable.names[ConstantTable.count - 1], "PLATFORM_LAST");  // platform ones come last
    // The names the boolean text form prints.
    EXPECT_EQ(realOf("false"), 0.0);
    EXPECT_NE(realOf("true"), 0.0);
    EXPECT_EQ(realOf("VK_LEFT"), 37);
    EXPECT_EQ(realOf("VK_F12"), 123);
    EXPECT_EQ(realOf("MB_RIGHT"), 2);
    EXPECT_EQ(realOf("INSTANCE_NONE"), -4);
    int keys = 0, buttons = 0;
    for (int32_t k = 0; k < ConstantTable.count; ++k) {
        EXPECT_TRUE(isIdentifier(ConstantTable.names[k])) << ConstantTable.names[k];
        EXPECT_TRUE(ConstantTable.values[k].is(ValueKind::Real));
        // The comparison adds 1 for each name with the prefix and 0 for the rest.
        keys += std::strncmp(ConstantTable.names[k], "VK_", 3) == 0;
        buttons += std::strncmp(ConstantTable.names[k], "MB_", 3) == 0;
    }
    EXPECT_GT(keys, 40);
    EXPECT_EQ(buttons, 5);
    // Every name is defined once: the table has no entry that hides another.
    for (int32_t k = 0; k < BuiltinConstantDefinitionCount; ++k) {
        // The search must return the very definition it was given. If two shared a name, it could
        // return only one of them and the other would fail here.
        EXPECT_EQ(findBuiltinConstantDefinition(BuiltinConstantDefinitions[k].name), &BuiltinConstantDefinitions[k]);
    }
    EXPECT_EQ(findConstant("vk_left"), nullptr);  // exact letter case
}

TEST_F(Constants, ExternalCallConstantsAreLeftOutWhileThoseCallsAreOff) {
    registerBuiltinConstants();
    EXPECT_NE(findConstant("EXTERNAL_TYPE_REAL"), nullptr);
    int32_t all = ConstantTable.count;
    freeConstants();
    // The flag is read during registration, so it must be set before the table is filled again;
    // the two external type constants then stay out.
    externalCallsDisabled = 1;
    registerBuiltinConstants();
    EXPECT_EQ(findConstant("EXTERNAL_TYPE_REAL"), nullptr);
    EXPECT_EQ(findConstant("EXTERNAL_TYPE_TEXT"), nullptr);
    EXPECT_EQ(ConstantTable.count, all - 2);
}

TEST_F(Constants, LaterEntriesHideEarlierOnes) {
    registerBuiltinConstants();
    // A declared name starts as Real 0, so hiding VK_LEFT changes what it reads as from 37 to 0.
    EXPECT_TRUE(declareConstantName("VK_LEFT"));
    EXPECT_EQ(realOf("VK_LEFT"), 0.0);  // the declared name hides the built-in one
    addRealConstant("twice", 1);
    addRealConstant("twice", 2);
    EXPECT_EQ(realOf("twice"), 2.0);
    int32_t count = ConstantTable.count;
    // Declaring an existing name is no error and does not reuse its entry: the table grows by one
    // and the new 0 hides the earlier 2.
    EXPECT_TRUE(declareConstantName("twice"));
    EXPECT_EQ(ConstantTable.count, count + 1);
    EXPECT_EQ(realOf("twice"), 0.0);
}

TEST_F(Constants, DeclaredNamesAreTrimmedAndChecked) {
    EXPECT_TRUE(declareConstantName(" \t spaced_Name1 \r\n"));
    EXPECT_NE(findConstant("spaced_Name1"), nullptr);
    EXPECT_TRUE(platform::takeErrorDialogShowings().empty());
    // Each refusal must leave the table unchanged and show exactly one dialog. Blank text trims
    // down to an empty name, and a letter outside ASCII is refused like a hyphen.
    for (const char* bad : {"1abc", "has-hyphen", "", "   ", "caf\xC3\xA9"}) {
        int32_t count = ConstantTable.count;
        EXPECT_FALSE(declareConstantName(bad)) << bad;
        EXPECT_EQ(ConstantTable.count, count);
        auto shown = platform::takeErrorDialogShowings();
        ASSERT_EQ(shown.size(), 1u) << bad;
    }
    EXPECT_FALSE(declareConstantName("  two words "));
    // The message quotes the name after trimming, without the outer spaces.
    EXPECT_NE(platform::takeErrorDialogShowings()[0].text.find("\"two words\""), std::string::npos);
}

TEST_F(Constants, ListedDeclarationsStopAtTheFirstRefusal) {
    const char* names[] = {"first", "second", "3rd", "fourth"};
    ListedConstantNames = {names, 4};
    EXPECT_FALSE(declareListedConstants());
    EXPECT_NE(findConstant("second"), nullptr);
    EXPECT_EQ(findConstant("fourth"), nullptr);
    // Names accepted before the refusal stay in the table; nothing is rolled back.
    EXPECT_EQ(ConstantTable.count, 2);
    ListedConstantNames = {names, 2};
    EXPECT_TRUE(declareListedConstants());
}

TEST_F(Constants, AssetsResolveBeforeConstants) {
    registerBuiltinConstants();
    addStringConstant("greeting", "hello");
    // The same name exists as sprite 3, room 9 and constant 77, so the resolved number shows which
    // source won.
    addRealConstant("spr_hero", 77);
    assetNameLookups[AssetNameSprite] = findSprite;
    assetNameLookups[AssetNameRoom] = findRoom;
    sprites["spr_hero"] = 3;
    rooms["spr_hero"] = 9;
    rooms["room_start"] = 0;

    Value out = Value::makeReal(5);
    EXPECT_TRUE(resolveIdentifier("spr_hero", out));
    EXPECT_EQ(out.real, 3.0);  // sprites come first, then rooms, then constants
    // Index 0 must count as found; a test for nonzero would miss the first room.
    EXPECT_TRUE(resolveIdentifier("room_start", out));
    EXPECT_EQ(out.real, 0.0);
    EXPECT_TRUE(resolveIdentifier("VK_UP", out));
    EXPECT_EQ(out.real, 38.0);

    EXPECT_TRUE(resolveIdentifier("greeting", out));
    ASSERT_TRUE(out.is(ValueKind::String));
    EXPECT_STREQ(out.stringText(), "hello");
    EXPECT_EQ(out.str, findConstant("greeting")->str);  // a copy sharing the record
    // One reference belongs to the table and one to out; no second string is made.
    EXPECT_EQ(out.str->refCount, 2);

    // A failed lookup still writes its result. It must first give up the string that out holds, or
    // the count checked below would stay at 2.
    EXPECT_FALSE(resolveIdentifier("nothing_here", out));  // releases the string it held
    EXPECT_TRUE(out.is(ValueKind::Real));
    EXPECT_EQ(out.real, NotFoundNumber);
    EXPECT_EQ(findConstant("greeting")->str->refCount, 1);
    EXPECT_FALSE(resolveIdentifier("VK_up", out));  // exact comparison
}

TEST_F(Constants, FreeingReturnsEveryBlock) {
    // Taken before registration, so names, strings and array storage added later must be gone for
    // the counts to match.
    size_t before = TrackingAllocator::blocksInUse();
    registerBuiltinConstants();
    addStringConstant("text", "a text");
    Value array;
    array.setRaw(ValueKind::Undefined);
    Value one = Value::makeReal(1);
    // Storing at index 3 turns the undefined cell into an array whose row has four elements, 0 to
    // 3.
    writeValueCell(array, one, 3);
    addConstant("array", array);
    // The table holds its own share of the array, so it stays readable after the local one is
    // released.
    array.release();
    EXPECT_EQ(findConstant("array")->arr->rows[0].count, 4);
    freeConstants();
    EXPECT_EQ(ConstantTable.count, 0);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), before);
}
