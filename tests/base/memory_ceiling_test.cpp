// The memory ceiling of the one count: every way a tracked block, an operator
// new block or a C library's block grows, and every charge for memory held
// elsewhere meets it, the report runs once per refused request, and what is
// freed or refunded makes room again. Other threads are counted, not refused,
// until the main thread's check; the resident size backs the count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "base/allocation_count.h"
#include "base/interrupt.h"
#include "base/tracking_allocator.h"

namespace {

std::vector<size_t> reports;

class MemoryCeiling : public testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        memoryCeilingPassed = [](size_t, size_t requested) { reports.push_back(requested); };
        setMemoryCeiling(memoryInUse() + (1 << 20));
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

// Every form of operator new and the C libraries' hooks add what they hold to
// the count and give it back when freed.
TEST_F(MemoryCeiling, EveryFormOfNewAndTheHooksAreCounted) {
    constexpr size_t kSize = 256 << 10;
    struct Form {
        const char* what;
        void* (*make)();
        void (*drop)(void*);
    } forms[] = {
        {"new", [] { return ::operator new(kSize); }, [](void* p) { ::operator delete(p); }},
        {"new[]", [] { return ::operator new[](kSize); }, [](void* p) { ::operator delete[](p, kSize); }},
        {"nothrow", [] { return ::operator new(kSize, std::nothrow); }, [](void* p) { ::operator delete(p, kSize); }},
        {"aligned", [] { return ::operator new(kSize, std::align_val_t(256)); },
         [](void* p) { ::operator delete(p, std::align_val_t(256)); }},
        {"aligned nothrow[]", [] { return ::operator new[](kSize, std::align_val_t(64), std::nothrow); },
         [](void* p) { ::operator delete[](p, kSize, std::align_val_t(64)); }},
        {"vector", [] { return static_cast<void*>(new std::vector<char>(kSize)); },
         [](void* p) { delete static_cast<std::vector<char>*>(p); }},
        {"malloc hook", [] { return countedMalloc(kSize); }, countedFree},
        {"calloc hook", [] { return countedCalloc(kSize / 8, 8); }, countedFree},
        {"realloc hook", [] { return countedRealloc(countedMalloc(16), kSize); }, countedFree},
    };
    for (const Form& f : forms) {
        const size_t before = heapBytesInUse();
        void* block = f.make();
        ASSERT_NE(block, nullptr) << f.what;
        EXPECT_GE(heapBytesInUse() - before, kSize) << f.what;
        EXPECT_LT(heapBytesInUse() - before, kSize + 4096) << f.what;
        f.drop(block);
        EXPECT_EQ(heapBytesInUse(), before) << f.what;
    }
    EXPECT_TRUE(reports.empty());
}

// On the main thread a request past the ceiling reports first and never
// returns a block: the throwing forms throw, the others give null.
TEST_F(MemoryCeiling, ARequestPastTheCeilingOnTheMainThreadIsRefused) {
    constexpr size_t kSize = 2 << 20;
    EXPECT_THROW((void)::operator new(kSize), std::bad_alloc);
    EXPECT_THROW((void)::operator new[](kSize, std::align_val_t(64)), std::bad_alloc);
    EXPECT_EQ(::operator new(kSize, std::nothrow), nullptr);
    EXPECT_EQ(countedMalloc(kSize), nullptr);
    void* small = countedMalloc(64);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(countedRealloc(small, kSize), nullptr);
    countedFree(small);
    // Each report names the growth asked for: a reallocation, what it adds.
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(std::vector<size_t>(reports.begin(), reports.begin() + 4), std::vector<size_t>(4, kSize));
    EXPECT_GT(reports[4], kSize - 256);
    EXPECT_LT(reports[4], kSize);
    EXPECT_FALSE(fitsInMemoryCeiling(kSize));
    EXPECT_TRUE(fitsInMemoryCeiling(64 << 10));
    EXPECT_EQ(reports.size(), 5u) << "asking whether it fits reports nothing";
}

// Another thread's block is counted and given, never refused mid-call; the
// main thread's next check reports that the count passed the ceiling.
TEST_F(MemoryCeiling, AnotherThreadIsCountedAndTheMainThreadsCheckEndsTheGame) {
    // Past the ceiling this thread may not allocate: what is checked is kept aside until the block goes.
    const std::vector<size_t> oneCountReport{0};
    std::vector<char>* held = nullptr;
    std::thread([&] { held = new std::vector<char>(2 << 20); }).join();
    ASSERT_NE(held, nullptr);
    const bool quietUntilChecked = reports.empty();
    const bool past = memoryInUse() > memoryCeiling();
    checkMemoryCeilingNow();
    const bool reported = reports == oneCountReport;
    delete held;
    EXPECT_TRUE(quietUntilChecked);
    EXPECT_TRUE(past);
    EXPECT_TRUE(reported);
    reports.clear();
    checkMemoryCeilingNow();
    EXPECT_TRUE(reports.empty());
}

// Memory no hook sees (a raw malloc here) is caught by the resident size once
// it passes the idle size (taken before the game's code runs) by ceiling +
// margin: by the main thread's check, and by the watchdog thread, which sets
// the interrupt word for the next safe point to report.
TEST_F(MemoryCeiling, TheResidentSizeBacksTheCount) {
    const size_t ceiling = memoryCeiling();
    forgetIdleResidentSize();
    takeIdleResidentSize();
    const size_t idle = residentBytes();
    ASSERT_GT(idle, 0u);
    checkMemoryCeilingNow(true);
    EXPECT_TRUE(reports.empty());
    const size_t unseen = ceiling + residentMargin(ceiling) + (16 << 20);
    auto* raw = static_cast<char*>(std::malloc(unseen));
    ASSERT_NE(raw, nullptr);
    std::memset(raw, 1, unseen);
    EXPECT_GE(residentBytes(), idle + unseen - (8 << 20));
    checkMemoryCeilingNow();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], 0u);
    // The watchdog sees it too, whatever the main thread is doing; its report comes at the safe point.
    reports.clear();
    startMemoryWatchdog();
    for (int k = 0; k < 2000 && !(interruptWord.load() & interrupt_reason::Memory); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopMemoryWatchdog();
    EXPECT_TRUE(interruptWord.load() & interrupt_reason::Memory);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(serviceInterrupt());
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(interruptWord.load(), 0u);
    std::free(raw);
    // Back under the ceiling, the watchdog asks nothing.
    reports.clear();
    startMemoryWatchdog();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopMemoryWatchdog();
    EXPECT_EQ(interruptWord.load(), 0u);
    forgetIdleResidentSize();
}

// The resident size agrees with the kernel's VmRSS line in /proc/self/status.
TEST(ResidentSize, AgreesWithTheKernelsStatusLine) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    ASSERT_NE(status, nullptr);
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(status);
    ASSERT_GT(kib, 0);
    const double ours = double(residentBytes()) / 1024;
    EXPECT_NEAR(ours, double(kib), double(kib) * 0.05 + 1024);
}

}  // namespace
