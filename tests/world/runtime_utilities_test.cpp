// The game loop's small helpers: pointer lists and arrays, integer arrays,
// the calendar clock, the debugger hold and the instance's one-line accessors.
#include <gtest/gtest.h>

#include <ctime>

#include "base/tracking_allocator.h"
#include "tests/support/lowered_ceiling.h"
#include "world/instances/instance.h"
#include "world/loop/runtime_utilities.h"
#include "world/rooms/game_control.h"

namespace {

// Running total of entries handed to freeText; a test sets it to 0 and then checks cumulative
// counts rather than one call's share.
int gFreed = 0;
void freeText(void* text) {
    ++gFreed;
    freeTracked(text);
}

}  // namespace

TEST(RuntimeUtilities, PointerListsStartWithRoomForThirtyTwo) {
    PointerList list;
    list.init();
    EXPECT_EQ(list.capacity, 32);
    EXPECT_EQ(list.count, 0);
    ASSERT_NE(list.items, nullptr);
    list.items[0] = &list;
    list.count = 1;
    list.clear();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.capacity, 32);
    list.count = 1;
    // The block passes to the caller, who must free it; the list keeps a null items pointer, so it
    // needs init again before it can hold anything.
    void** taken = list.clearTakingItems();
    EXPECT_EQ(taken[0], &list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
    freeTracked(taken);
    list.init();
    list.free();
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.capacity, 0);
}

TEST(RuntimeUtilities, PointerArraysFreeTheirEntriesWhenShrunkOrCleared) {
    PointerArray a;
    a.resize(3, freeText);
    ASSERT_EQ(a.size(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.at(i), nullptr);
        a.items[i] = duplicateString("entry");
    }
    gFreed = 0;
    // Shrinking from 3 to 1 frees entries 1 and 2 and leaves entry 0 in place; going on to 0 frees
    // that one too and drops the block.
    a.resize(1, freeText);
    EXPECT_EQ(gFreed, 2);
    EXPECT_STREQ(static_cast<char*>(a.at(0)), "entry");
    a.resize(0, freeText);
    EXPECT_EQ(gFreed, 3);
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.count, 0);
    a.resize(2, freeText);
    a.items[1] = duplicateString("x");
    // Only slot 1 was filled, so the total goes from 3 to 4: the null in slot 0 is not passed to
    // freeText.
    a.clear(freeText);
    EXPECT_EQ(gFreed, 4);
    EXPECT_EQ(a.count, 0);
}

// Growth the memory ceiling refuses leaves either array as it was: count,
// block and entries; shrinking needs no room and still goes ahead.
TEST(RuntimeUtilities, ArraysTheCeilingRefusesToGrowKeepTheirEntries) {
    // These addresses are only distinct markers. They are not heap blocks, so the pointer array is
    // resized and cleared here without a free function.
    static char entries[3];
    PointerArray pointers;
    IntArray integers;
    ASSERT_TRUE(pointers.resize(3));
    ASSERT_TRUE(integers.resize(3));
    for (int32_t i = 0; i < 3; ++i) {
        pointers.items[i] = &entries[i];
        integers.write(i, 10 + i);
    }
    void** const pointerBlock = pointers.items;
    bool pointersGrown, integersGrown, shrunk;
    {
        LoweredCeiling ceiling(1);
        pointersGrown = pointers.resize(100000);
        integersGrown = integers.resize(100000);
        shrunk = integers.resize(2);
        // The two refused growths make one report each; the shrink to 2 adds none. The count is
        // read while the lowered ceiling is still in force.
        EXPECT_EQ(LoweredCeiling::reports, 2);
    }
    EXPECT_FALSE(pointersGrown);
    EXPECT_FALSE(integersGrown);
    EXPECT_TRUE(shrunk);
    EXPECT_EQ(pointers.count, 3);
    EXPECT_EQ(pointers.items, pointerBlock);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pointers.at(i), &entries[i]) << i;
    EXPECT_EQ(integers.count, 2);
    EXPECT_EQ(integers.read(0), 10);
    EXPECT_EQ(integers.read(1), 11);
    EXPECT_EQ(integers.read(2), 0);
    // Slot 2 held 12 before the shrink. Growing back over it must give 0, so growth has to zero
    // reused slots as well as new ones.
    ASSERT_TRUE(integers.resize(4));
    EXPECT_EQ(integers.read(2), 0);
    EXPECT_EQ(integers.read(3), 0);
    pointers.clear();
    integers.free();
}

TEST(RuntimeUtilities, IntArraysReadZeroOutsideTheirCount) {
    IntArray a;
    a.resize(3);
    a.write(0, 7);
    a.write(2, -4);
    a.write(3, 99);  // outside: nothing
    EXPECT_EQ(a.read(0), 7);
    EXPECT_EQ(a.read(1), 0);
    EXPECT_EQ(a.read(2), -4);
    EXPECT_EQ(a.read(3), 0);
    EXPECT_EQ(a.read(-1), 0);
    a.clearAt(0);
    EXPECT_EQ(a.read(0), 0);
    a.free();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(a.read(0), 0);
}

TEST(RuntimeUtilities, CalendarTimeAndDebuggerHold) {
    const int64_t before = int64_t(std::time(nullptr));
    const int64_t now = currentCalendarTime();
    EXPECT_GE(now, before);
    // The clock may tick between the two readings, so up to five seconds of drift is accepted.
    EXPECT_LE(now, before + 5);
    gameGlobals.debuggerHold = false;
    holdForDebugger();
    EXPECT_TRUE(gameGlobals.debuggerHold);
    // The flag lives in the shared game globals, so it is put back for the tests that run
    // afterwards.
    gameGlobals.debuggerHold = false;
}

TEST(RuntimeUtilities, InstanceAccessors) {
    Instance i(100001, 0);
    EXPECT_FALSE(i.enteredAsPersistent());
    i.setEnteredAsPersistent(true);
    EXPECT_TRUE(i.enteredAsPersistent());
    // The accessor's bool is stored as a number in carriedOver, where true is 1.
    EXPECT_EQ(i.carriedOver, 1);
    i.setPreviousPathPosition(0.25f);
    EXPECT_EQ(i.pathPreviousPosition, 0.25f);
    EXPECT_EQ(i.creationCode, nullptr);
}
