/*
 * Runs one body at a time on its own thread and lets the owner wait for it, ask it to stop and
 * read its result. A start joins the earlier thread, clears the stop flag and raises the running
 * flag before the new thread exists. Stopping is cooperative: a request only sets a flag, which
 * the body has to poll through stopRequested.
 */
#include "base/worker_thread.h"

#include <chrono>
#include <system_error>

std::atomic<int32_t> failingWorkerThreadStarts{0};

WorkerThread::~WorkerThread() { wait(); }

void WorkerThread::init() {
    std::lock_guard<std::mutex> lock(mutex);
    stopFlag = 0;
    result = 0;
}

bool WorkerThread::start(Body body, void* argument) {
    // Assigning over a joinable std::thread would terminate the program, even when its body has
    // already returned.
    wait();
    if (failingWorkerThreadStarts.load() > 0) {
        --failingWorkerThreadStarts;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopFlag = 0;
    }
    // Set before the thread exists, so a caller that checks at once sees it running.
    runningFlag.store(1, std::memory_order_release);
    try {
        thread = std::thread([this, body, argument] {
            int32_t value = body(this, argument);
            {
                std::lock_guard<std::mutex> lock(mutex);
                result = value;
            }
            // Lowered after the result is stored, so a caller that sees running() turn false can
            // also see that result.
            runningFlag.store(0, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        runningFlag.store(0, std::memory_order_release);
        return false;
    }
    ++threadId;
    return true;
}

void WorkerThread::wait() {
    if (thread.joinable()) thread.join();
}

void WorkerThread::requestStop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopFlag = 1;
}

bool WorkerThread::stopRequested() {
    std::lock_guard<std::mutex> lock(mutex);
    return stopFlag != 0;
}

void sleepMilliseconds(int32_t milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
