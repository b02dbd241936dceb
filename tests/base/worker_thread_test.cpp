// The worker-thread holder: the running flag, waiting, the stop request and a
// start that cannot make a thread.
#include <gtest/gtest.h>

#include <atomic>

#include "base/worker_thread.h"

namespace {

std::atomic<int> gate{0};

// The argument is read after the gate opens or a stop is requested, so the caller must keep it
// alive until wait returns. The returned value ends up in the holder's result.
int32_t waitForGate(WorkerThread* holder, void* argument) {
    while (!gate.load() && !holder->stopRequested()) sleepMilliseconds(1);
    return *static_cast<int32_t*>(argument);
}

TEST(WorkerThread, RunningLastsUntilTheBodyReturnsAndWaitJoinsIt) {
    WorkerThread t;
    t.init();
    EXPECT_FALSE(t.running());
    int32_t value = 42;
    gate = 0;
    ASSERT_TRUE(t.start(waitForGate, &value));
    EXPECT_TRUE(t.running());
    sleepMilliseconds(5);
    EXPECT_TRUE(t.running()) << "the body still waits";
    gate = 1;
    t.wait();
    EXPECT_FALSE(t.running());
    EXPECT_EQ(t.result, 42);
    // The holder starts again after a body has returned.
    value = 7;
    // The gate is still open from the first run, so this body returns without waiting.
    ASSERT_TRUE(t.start(waitForGate, &value));
    t.wait();
    EXPECT_EQ(t.result, 7);
    EXPECT_EQ(t.threadId, 2);
}

TEST(WorkerThread, AStopRequestReachesTheBody) {
    WorkerThread t;
    t.init();
    int32_t value = 1;
    gate = 0;
    ASSERT_TRUE(t.start(waitForGate, &value));
    // The gate stays shut, so the stop request alone can end the loop; otherwise wait would hang.
    t.requestStop();
    t.wait();
    EXPECT_FALSE(t.running());
    EXPECT_TRUE(t.stopRequested());
}

TEST(WorkerThread, AFailedStartLeavesTheHolderIdle) {
    WorkerThread t;
    t.init();
    failingWorkerThreadStarts = 1;
    int32_t value = 0;
    EXPECT_FALSE(t.start(waitForGate, &value));
    EXPECT_FALSE(t.running());
    // Waiting with no thread started must return at once.
    t.wait();
    gate = 1;
    // The one forced failure is used up, so the same holder can start without another init.
    EXPECT_TRUE(t.start(waitForGate, &value));
    t.wait();
}

}  // namespace
