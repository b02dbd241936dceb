/*
 * Lets other threads queue log lines under a lock, which the main thread later takes and writes to
 * the error stream in the order they came.
 */
#include "base/main_thread.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/debug_output.h"

namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id gMainThreadId = std::this_thread::get_id();

std::mutex& leftLinesLock() {
    // Allocated and not deleted, so the lock outlives static destruction for threads still running
    // at exit.
    static std::mutex* lock = new std::mutex();
    return *lock;
}

std::vector<std::string>& leftLines() {
    static std::vector<std::string>* lines = new std::vector<std::string>();
    return *lines;
}

}  // namespace

bool isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

void leaveLogLineForMainThread(const char* text) {
    std::lock_guard<std::mutex> hold(leftLinesLock());
    leftLines().emplace_back(text ? text : "");
}

void printLeftLogLines() {
    if (!isMainThread()) return;
    std::vector<std::string> lines;
    {
        // Swapped out under the lock, so the writing itself holds up no other thread.
        std::lock_guard<std::mutex> hold(leftLinesLock());
        lines.swap(leftLines());
    }
    for (const std::string& line : lines) {
        debugErrorStream.write(line.c_str());
        debugErrorStream.write("\n");
    }
}
