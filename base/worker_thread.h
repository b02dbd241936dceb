#pragma once
// A thread holder for background work (audio loading and streaming, the
// debugger's keep-alive poll): the body runs on its own thread with the holder
// as its first argument; the running flag says whether it has returned yet.
// Fields the body shares with the main thread are guarded by the holder's mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct WorkerThread {
    using Body = int32_t (*)(WorkerThread* holder, void* argument);

    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Waits for a body still running.
    ~WorkerThread();

    // Clears the flags (the holder must not be running).
    void init();
    // Runs body (this, argument) on a new thread; false when no thread could be
    // made. A body that ran before is waited for first.
    bool start(Body body, void* argument);
    // Returns once the body has returned (at once when none was started).
    void wait();
    bool running() const { return runningFlag.load(std::memory_order_acquire) != 0; }
    void requestStop();
    bool stopRequested();

    std::mutex mutex;
    int32_t threadId = 0;  // numbers the holder's threads, from 1
    int32_t result = 0;    // what the last body returned

private:
    uint8_t stopFlag = 0;  // under mutex
    std::atomic<uint8_t> runningFlag{0};
    std::thread thread;
};

// Test seam: while above 0, each start fails as if no thread could be made and
// the count drops by one.
extern std::atomic<int32_t> failingWorkerThreadStarts;

void sleepMilliseconds(int32_t milliseconds);
