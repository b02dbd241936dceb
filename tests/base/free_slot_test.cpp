// Slot tables reuse the lowest freed slot, append when none is free, and stay
// right when the table was emptied under the hint.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/free_slot.h"

namespace {

struct Table {
    std::vector<bool> used;
    size_t hint = 0;
    size_t take() {
        const size_t k = takeFreeSlot(hint, used.size(), [this](size_t at) { return !used[at]; });
        if (k == used.size()) used.push_back(true);
        else used[k] = true;
        return k;
    }
    void release(size_t k) {
        used[k] = false;
        releaseFreeSlot(hint, k);
    }
};

TEST(FreeSlot, TheLowestFreedSlotIsTakenFirstAndAFullTableAppends) {
    Table t;
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(t.take(), k);
    t.release(4);
    t.release(1);
    t.release(3);
    EXPECT_EQ(t.take(), 1u);
    EXPECT_EQ(t.take(), 3u);
    EXPECT_EQ(t.take(), 4u);
    EXPECT_EQ(t.take(), 6u);
}

TEST(FreeSlot, ATableEmptiedUnderTheHintStartsAgainAtZero) {
    Table t;
    for (int k = 0; k < 5; ++k) t.take();
    t.used.clear();  // as a table cleared without telling its hint
    EXPECT_EQ(t.take(), 0u);
    EXPECT_EQ(t.take(), 1u);
}

TEST(FreeSlot, NoFreeSlotAtTheLargestCountLeavesTheHintInRange) {
    int32_t hint = INT32_MAX - 1;
    const int32_t k = takeFreeSlot(hint, int32_t(INT32_MAX), [](int32_t) { return false; });
    EXPECT_EQ(k, INT32_MAX);
    EXPECT_EQ(hint, INT32_MAX);
}

}  // namespace
