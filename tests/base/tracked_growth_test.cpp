// Growing a tracked array: the three forms keep the old block and its contents
// when the memory ceiling refuses, and clear (or not) what they add.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "base/tracking_allocator.h"
#include "tests/support/lowered_ceiling.h"

namespace {

using GrowForm = bool (*)(uint64_t*&, size_t);

// One signature for every way of growing, so each test runs the same checks over the table. The
// lambdas capture nothing and so convert to plain function pointers, which also hides the tag and
// line that the third form takes.
struct Form {
    const char* name;
    GrowForm grow;
    bool clears;
};

const Form kForms[] = {
    {"cleared", [](uint64_t*& items, size_t count) { return growTracked(items, count); }, true},
    {"uncleared", [](uint64_t*& items, size_t count) { return growTrackedUncleared(items, count); }, false},
    {"tagged", [](uint64_t*& items, size_t count) { return growTracked(items, count, "test", __LINE__); }, true},
};

// Item i holds the digit i + 1 in every hex place, so item 0 is 0x1111111111111111 and item 7 is
// 0x8888888888888888. None of the small counts used here yields 0, so kept items can't be mistaken
// for cleared ones. The caller frees the block with freeTracked.
uint64_t* filled(size_t count) {
    uint64_t* items = nullptr;
    if (!growTracked(items, count)) return nullptr;
    for (size_t i = 0; i < count; ++i) items[i] = 0x1111111111111111u * (i + 1);
    return items;
}

void expectFilled(const uint64_t* items, size_t count) {
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(items[i], 0x1111111111111111u * (i + 1)) << i;
}

}  // namespace

TEST(TrackedGrowth, ARefusedGrowthKeepsTheBlockItsContentsAndTheCounts) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        uint64_t* items = filled(8);
        ASSERT_NE(items, nullptr);
        // The baseline is taken after the block exists, so the counts below include it.
        uint64_t* const before = items;
        const size_t blocks = TrackingAllocator::blocksInUse();
        const size_t bytes = TrackingAllocator::bytesInUse();
        bool grown;
        {
            LoweredCeiling ceiling(4096);
            // 2^20 items of 8 bytes ask for 8 MiB, far over the 4096 ceiling, and the refusal must
            // be reported once.
            grown = form.grow(items, size_t(1) << 20);
            EXPECT_EQ(LoweredCeiling::reports, 1);
        }
        EXPECT_FALSE(grown);
        EXPECT_EQ(items, before);
        EXPECT_EQ(TrackingAllocator::blockSize(items), 8 * sizeof(uint64_t));
        EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks);
        EXPECT_EQ(TrackingAllocator::bytesInUse(), bytes);
        expectFilled(items, 8);
        freeTracked(items);
    }
}

TEST(TrackedGrowth, GrowthKeepsTheItemsAndClearsWhatTheClearedFormsAdd) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        uint64_t* items = filled(3);
        ASSERT_NE(items, nullptr);
        ASSERT_TRUE(form.grow(items, 4096));
        EXPECT_EQ(TrackingAllocator::blockSize(items), 4096 * sizeof(uint64_t));
        expectFilled(items, 3);
        // The uncleared form promises nothing about items 3 to 4095, so they are not read for it.
        if (form.clears) {
            for (size_t i = 3; i < 4096; ++i) ASSERT_EQ(items[i], 0u) << i;
        }
        // Shrinking keeps the first items.
        ASSERT_TRUE(form.grow(items, 2));
        expectFilled(items, 2);
        freeTracked(items);
    }
}

TEST(TrackedGrowth, FromNothingAndPastTheAddressableCount) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        uint64_t* items = nullptr;
        // A null pointer is a valid start: growing it allocates the first block.
        ASSERT_TRUE(form.grow(items, 5));
        ASSERT_NE(items, nullptr);
        EXPECT_EQ(TrackingAllocator::blockSize(items), 5 * sizeof(uint64_t));
        if (form.clears) {
            for (size_t i = 0; i < 5; ++i) EXPECT_EQ(items[i], 0u);
        }
        uint64_t* const before = items;
        // A count whose bytes do not fit in a size is refused before any request.
        EXPECT_FALSE(form.grow(items, SIZE_MAX / sizeof(uint64_t) + 1));
        // With a 64-bit size, the count above is 2^61 items, whose byte count wraps to 0, and this
        // one wraps to 2^64 - 8. Multiplying without a check would turn the first into a tiny
        // request.
        EXPECT_FALSE(form.grow(items, SIZE_MAX / 2));
        EXPECT_EQ(items, before);
        freeTracked(items);
    }
}
