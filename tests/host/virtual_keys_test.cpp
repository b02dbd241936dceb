// Virtual keys: the options-file configuration, touches turned into key and
// button edges, and the saved-game form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/run_process.h"
#include "base/command_line_switches.h"
#include "host/input_state.h"
#include "io/buffer.h"
#include "io/ini_file.h"
#include "vm/builtins/constants.h"

namespace {

class VirtualKeys : public testing::Test {
protected:
    // Each test begins with the fixture's five keys in slots 0 to 4. If the fixture fails to
    // parse, the fatal check skips the test body.
    void SetUp() override {
        commandLineSwitches = CommandLineSwitches{};
        registerBuiltinConstants();
        initInput();
        IniFile ini;
        ASSERT_TRUE(ini.openFromText(readAll(std::string(PLAYFORM_SOURCE_DIR) + "/tests/fixtures/host/virtual_keys.ini")));
        readVirtualKeyConfig(&ini);
    }
    void TearDown() override {
        // One test installs a world-matrix hook; left in place, it would move the touches of the
        // tests that run after it.
        inputHooks = {};
        shutdownInput();
        freeConstants();
    }
    // updateInputForStep sets the state back to zero, so a finger that stays down must be written
    // again before each step.
    static void touch(int32_t slot, int32_t x, int32_t y) {
        inputState.touches[slot].state = 0x80000000u;
        inputState.touches[slot].x = x;
        inputState.touches[slot].y = y;
    }
};

std::string keyText(const VirtualKey& k) {
    char text[160];
    std::snprintf(text, sizeof text, "flags=%d index=%d ltrb=%d,%d,%d,%d wh=%d,%d values=%d,%d key=%d button=%d",
                  k.flags, k.slotIndex, k.left, k.top, k.right, k.bottom, k.width, k.height, k.value1, k.value2,
                  k.keyCode, k.mouseButton);
    return text;
}

TEST_F(VirtualKeys, TheOptionsFileFillsFreeSlots) {
    ASSERT_NE(virtualKeys, nullptr);
    EXPECT_EQ(virtualKeyConfigText, "pad.png");
    const char* expected[] = {
        "flags=1 index=0 ltrb=10,20,40,60 wh=30,40 values=7,8 key=37 button=0",
        "flags=1 index=1 ltrb=100,0,150,50 wh=50,50 values=0,0 key=0 button=2",
        "flags=1 index=2 ltrb=200,0,210,10 wh=10,10 values=0,0 key=122 button=0",
        "flags=1 index=3 ltrb=0,100,10,110 wh=10,10 values=0,0 key=0 button=3",
        "flags=1 index=4 ltrb=0,0,0,0 wh=0,0 values=0,0 key=0 button=0",  // only MB_ names give buttons
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(keyText(virtualKeys[i]), expected[i]) << i;
    EXPECT_EQ(virtualKeys[5].flags, 0);
    // The lowest inactive slot is returned: 5 after the five configured keys, then 2 once that
    // slot is freed.
    EXPECT_EQ(findFreeVirtualKey(), 5);
    freeVirtualKey(2);
    freeVirtualKey(128);  // ignored
    EXPECT_EQ(findFreeVirtualKey(), 2);
    // initInput keeps what the options file (read before it) configured.
    initInput();
    EXPECT_EQ(virtualKeys[0].keyCode, 37);
}

TEST_F(VirtualKeys, KeyAndButtonNamesFollowTheirTextRules) {
    EXPECT_EQ(parseKeyName("VK_SPACE"), 32);
    EXPECT_EQ(parseKeyName("MB_LEFT"), 0);
    // A one-character text gives its own code, as Q does below. This one has two characters and
    // names no constant, so it gives 0.
    EXPECT_EQ(parseKeyName("\tA"), 0);
    EXPECT_EQ(parseKeyName(""), 0);
    EXPECT_EQ(parseKeyName("Q"), 'Q');
    EXPECT_EQ(parseMouseButtonName("MB_MIDDLE"), 3);
    EXPECT_EQ(parseMouseButtonName("3"), 0);
}

TEST_F(VirtualKeys, ANewSlotIsSkippedWhenTheTableIsFull) {
    // Slot 127 is the only free one, so key A takes it and key B finds none and is dropped without
    // disturbing A.
    for (int32_t i = 0; i < kVirtualKeySlotCount; ++i) virtualKeys[i].flags = kVirtualKeyActive;
    virtualKeys[127].flags = 0;
    IniFile ini;
    ASSERT_TRUE(ini.openFromText("[VirtualKeys]\nCount=2\n[VirtualKey0]\nKey=A\n[VirtualKey1]\nKey=B\n"));
    readVirtualKeyConfig(&ini);
    EXPECT_EQ(virtualKeys[127].keyCode, 'A');
    EXPECT_EQ(findFreeVirtualKey(), -1);
}

TEST_F(VirtualKeys, TouchesPressHoldAndReleaseKeysAndButtons) {
    struct Step {
        std::vector<std::pair<int32_t, int32_t>> touches;
        const char* keys;  // VK_LEFT and button 2 of device 0: pressed, down, released
    };
    // Key 37 covers x 10 to 39 and y 20 to 59, so (39, 59) is its last point and still holds it.
    // Button 2's finger moves from touch 1 to touch 0 between the second and third steps and the
    // button stays down, so the state belongs to the key and not to the touch.
    const Step steps[] = {
        {{{15, 25}}, "key 100 button 000"},
        {{{39, 59}, {120, 10}}, "key 010 button 100"},
        {{{120, 10}}, "key 001 button 010"},
        {{{40, 25}, {150, 10}}, "key 000 button 001"},  // right and bottom edges are outside
        {{}, "key 000 button 000"},
    };
    for (const Step& s : steps) {
        for (size_t t = 0; t < s.touches.size(); ++t) touch(int32_t(t), s.touches[t].first, s.touches[t].second);
        updateInputForStep();
        char text[40];
        std::snprintf(text, sizeof text, "key %d%d%d button %d%d%d", isKeyPressed(37), isKeyDown(37),
                      isKeyReleased(37), isMouseButtonPressed(2, 0), isMouseButtonDown(2, 0),
                      isMouseButtonReleased(2, 0));
        EXPECT_STREQ(text, s.keys);
        for (const TouchRecord& r : inputState.touches) EXPECT_EQ(r.state, 0u);
    }
}

TEST_F(VirtualKeys, TouchPositionsPassThroughTheWorldMatrix) {
    // Window pixels at half scale, moved by (5, 5).
    inputHooks.readWorldMatrix = [](float m[16]) {
        // The scale is in elements 0 and 5 and the offset in 12 and 13: x = 20 x 0.5 + 5 = 15 and
        // y = 40 x 0.5 + 5 = 25, which falls on key 37.
        static const float matrix[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 5, 5, 0, 1};
        std::memcpy(m, matrix, sizeof matrix);
    };
    touch(3, 20, 40);  // (15, 25)
    updateInputForStep();
    EXPECT_TRUE(isKeyPressed(37));
    touch(0, 10, 20);  // (10, 15): above the key
    updateInputForStep();
    EXPECT_TRUE(isKeyReleased(37));
}

TEST_F(VirtualKeys, BadCodesFromASavedGameIndexNothing) {
    // The touches below do hit both keys, so the update has to reject the codes themselves before
    // using them as indexes.
    virtualKeys[0].keyCode = 5000;
    virtualKeys[1].mouseButton = -7;
    touch(0, 15, 25);
    touch(1, 120, 10);
    updateInputForStep();
    for (int32_t code = 0; code < kKeyCodeCount; ++code) EXPECT_FALSE(isKeyPressed(code));
    EXPECT_FALSE(isMouseButtonPressed(1, 0));
}

// The caller owns the buffer and must delete it. It starts at 16 bytes and grows as more is
// written.
Buffer* newStream() {
    auto* b = new Buffer();
    b->initAllocated(16, BufferKind::Grow, 1);
    return b;
}

TEST_F(VirtualKeys, SavedTablesRoundTripAndBadOnesLeaveTheTableAlone) {
    virtualKeys[0].flags = kVirtualKeyActive | kVirtualKeyVisible;
    virtualKeys[0].value2 = -9;
    std::vector<std::string> before;
    for (int32_t i = 0; i < kVirtualKeySlotCount; ++i) before.push_back(keyText(virtualKeys[i]));

    Buffer* saved = newStream();
    saveVirtualKeys(*saved);
    // Two 32-bit numbers, version and slot count, come before 44 bytes for each slot: 8 + 128 x 44
    // = 5640.
    EXPECT_EQ(saved->position, 8 + kVirtualKeySlotCount * 44);
    const uint8_t* bytes = saved->data();
    EXPECT_EQ(bytes[0] | bytes[1] << 8, 851);
    EXPECT_EQ(bytes[4] | bytes[5] << 8, 128);
    EXPECT_EQ(bytes[8], 3);  // slot 0's flags, 16 bits

    clearVirtualKeys();
    EXPECT_EQ(virtualKeys[0].flags, 0);
    saved->seek(BufferSeekBase::Start, 0);
    ASSERT_TRUE(loadVirtualKeys(*saved));
    for (int32_t i = 0; i < kVirtualKeySlotCount; ++i) EXPECT_EQ(keyText(virtualKeys[i]), before[i]) << i;

    // Streams that must change nothing: another version, too many slots, cut short.
    struct BadCase {
        const char* name;
        int32_t version, count;
        int32_t keepBytes;  // -1: all
    };
    // The last row keeps the header, all of the first slot and 20 bytes of the second, 72 bytes in
    // all. A load that stored slots as it read them would already have overwritten slot 0 by the
    // time the data ran out.
    const BadCase bad[] = {{"version 850", 850, 1, -1}, {"version 0", 0, 0, -1}, {"129 slots", 851, 129, -1},
                           {"negative count", 851, -1, -1}, {"cut inside a slot", 851, 2, 8 + 44 + 20}};
    for (const BadCase& c : bad) {
        SCOPED_TRACE(c.name);
        Buffer* s = newStream();
        Value v = Value::makeReal(c.version);
        s->write(BufferType::S32, v);
        v = Value::makeReal(c.count);
        s->write(BufferType::S32, v);
        for (int32_t i = 0; i < 2 * 44; ++i) {
            v = Value::makeReal(1);
            s->write(BufferType::U8, v);
        }
        int32_t size = c.keepBytes < 0 ? s->position : c.keepBytes;
        Buffer cut;
        cut.initAllocated(size, BufferKind::Fixed, 1);
        std::memcpy(cut.data(), s->data(), size_t(size));
        EXPECT_FALSE(loadVirtualKeys(cut));
        for (int32_t i = 0; i < kVirtualKeySlotCount; ++i) ASSERT_EQ(keyText(virtualKeys[i]), before[i]) << i;
        EXPECT_EQ(virtualKeySlotCount, kVirtualKeySlotCount);
        delete s;
    }

    // A table of fewer slots replaces the count; the slots beyond are free.
    Buffer* small = newStream();
    // The lowered count makes the save write two slots. It is put back before the load, so the 2
    // seen afterwards comes from the stream.
    virtualKeySlotCount = 2;
    saveVirtualKeys(*small);
    virtualKeySlotCount = kVirtualKeySlotCount;
    small->seek(BufferSeekBase::Start, 0);
    ASSERT_TRUE(loadVirtualKeys(*small));
    EXPECT_EQ(virtualKeySlotCount, 2);
    EXPECT_EQ(keyText(virtualKeys[1]), before[1]);
    EXPECT_EQ(virtualKeys[2].flags, 0);
    // The search stops at the loaded count, so slot 2 is not offered although its flags are zero.
    EXPECT_EQ(findFreeVirtualKey(), -1);  // both slots in use
    delete small;
    delete saved;
}

}  // namespace
