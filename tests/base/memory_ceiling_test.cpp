// The memory ceiling of the tracking allocator: every way a block grows and
// every charge for memory held elsewhere meets it, the report runs once per
// refused request, and what is freed or refunded makes room again.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/tracking_allocator.h"

namespace {

std::vector<size_t> reports;

class MemoryCeiling : public testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        memoryCeilingPassed = [](size_t, size_t requested) { reports.push_back(requested); };
        setMemoryCeiling(TrackingAllocator::bytesInUse() + chargedMemory() + (1 << 20));
    }
    void TearDown() override {
        setMemoryCeiling(0);
        memoryCeilingPassed = nullptr;
    }
};

TEST_F(MemoryCeiling, EveryGrowthMeetsTheCeilingAndFreedMemoryMakesRoom) {
    void* half = TrackingAllocator::allocate(512 << 10, "test", __LINE__);
    ASSERT_NE(half, nullptr);
    struct Case {
        const char* what;
        void* (*request)(void* held);
    } cases[] = {
        {"allocate", [](void*) { return TrackingAllocator::allocate(600 << 10, "test", __LINE__); }},
        {"allocateZeroed", [](void*) { return TrackingAllocator::allocateZeroed(600 << 10, "test", __LINE__); }},
        {"reallocate", [](void* held) { return TrackingAllocator::reallocate(held, 1200 << 10, "test", __LINE__); }},
        {"reallocateUncleared",
         [](void* held) { return TrackingAllocator::reallocateUncleared(held, 1200 << 10, "test", __LINE__); }},
        {"charge", [](void*) { return chargeMemory(600 << 10) ? static_cast<void*>(&reports) : nullptr; }},
    };
    for (const Case& c : cases) {
        reports.clear();
        EXPECT_EQ(c.request(half), nullptr) << c.what;
        ASSERT_EQ(reports.size(), 1u) << c.what;
    }
    // A shrinking reallocation never meets the ceiling; the room it frees is used again.
    reports.clear();
    half = TrackingAllocator::reallocate(half, 256 << 10, "test", __LINE__);
    ASSERT_NE(half, nullptr);
    void* more = TrackingAllocator::allocate(600 << 10, "test", __LINE__);
    EXPECT_NE(more, nullptr);
    TrackingAllocator::free(more);
    ASSERT_TRUE(chargeMemory(600 << 10));
    EXPECT_FALSE(chargeMemory(600 << 10));
    refundMemory(600 << 10);
    EXPECT_TRUE(chargeMemory(600 << 10));
    refundMemory(600 << 10);
    TrackingAllocator::free(half);
    EXPECT_EQ(reports, (std::vector<size_t>{600 << 10}));  // only the charge refused above
}

// The report may allocate (the error path builds its text) without meeting
// the ceiling again; a request refused on another thread reports there too.
// A block its owner keeps for reuse leaves the counts, and counting it again
// meets the ceiling as a new block of its size would.
TEST_F(MemoryCeiling, AForgottenBlockLeavesTheCountsAndComesBackUnderTheCeiling) {
    const size_t bytes = TrackingAllocator::bytesInUse();
    const size_t blocks = TrackingAllocator::blocksInUse();
    void* kept = TrackingAllocator::allocate(600 << 10, "test", __LINE__);
    ASSERT_NE(kept, nullptr);
    TrackingAllocator::forget(kept);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytes);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks);

    void* other = TrackingAllocator::allocate(600 << 10, "test", __LINE__);
    ASSERT_NE(other, nullptr) << "the forgotten block takes no room";
    EXPECT_FALSE(TrackingAllocator::remember(kept));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytes + (600 << 10));
    TrackingAllocator::free(other);

    EXPECT_TRUE(TrackingAllocator::remember(kept));
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytes + (600 << 10));
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks + 1);
    TrackingAllocator::forget(kept);
    TrackingAllocator::freeForgotten(kept);
    EXPECT_EQ(TrackingAllocator::bytesInUse(), bytes);
    EXPECT_EQ(TrackingAllocator::blocksInUse(), blocks);
}

TEST_F(MemoryCeiling, TheReportMayAllocateAndOtherThreadsAreRefused) {
    memoryCeilingPassed = [](size_t, size_t requested) {
        reports.push_back(requested);
        void* text = TrackingAllocator::allocate(4 << 20, "report", __LINE__);
        EXPECT_NE(text, nullptr);
        TrackingAllocator::free(text);
    };
    EXPECT_EQ(TrackingAllocator::allocate(2 << 20, "test", __LINE__), nullptr);
    void* fromWorker = &reports;
    std::thread([&] { fromWorker = TrackingAllocator::allocate(2 << 20, "worker", __LINE__); }).join();
    EXPECT_EQ(fromWorker, nullptr);
    EXPECT_EQ(reports, (std::vector<size_t>{2 << 20, 2 << 20}));
}

}  // namespace
