/*
 * Turns termination signals and requests from other threads into bits of one atomic word, which
 * the main thread acts on at its safe points. Requests add bits with fetch_or, so reasons raised
 * together stay side by side until cleared.
 */
#include "base/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "base/allocation_count.h"
#include "base/main_thread.h"
#include "base/process_control.h"

std::atomic<uint32_t> interruptWord{0};

namespace {

volatile sig_atomic_t terminationSignalsSeen = 0;

void onTerminationSignal(int signal) {
    // Only write and _exit are called here, as both may be used in a signal handler; a second
    // SIGINT (2) ends with status 130.
    if (terminationSignalsSeen) {
        static const char kLine[] = "playform: interrupted again, ending at once\n";
        (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        ::_exit(128 + signal);
    }
    terminationSignalsSeen = 1;
    interruptWord.fetch_or(interrupt_reason::Close, std::memory_order_relaxed);
}

}  // namespace

void requestInterrupt(uint32_t reasons) { interruptWord.fetch_or(reasons, std::memory_order_relaxed); }

void clearInterrupt(uint32_t reasons) { interruptWord.fetch_and(~reasons, std::memory_order_relaxed); }

bool serviceInterrupt() {
    const uint32_t word = interruptWord.load(std::memory_order_relaxed);
    if (word == 0) return false;
    if (!isMainThread()) return (word & interrupt_reason::Close) != 0;
    if (word & interrupt_reason::Memory) {
        // Cleared before the check, so a request that arrives during it stays set for the next
        // safe point.
        clearInterrupt(interrupt_reason::Memory);
        // Reports (and ends the game) when the count or the resident size is still past.
        checkMemoryCeilingNow();
    }
    if (word & interrupt_reason::Close) {
        // Close stays set, so later safe points also return true until it is cleared.
        requestHostStop();
        return true;
    }
    return false;
}

void installTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the starter ignores (nohup, a background job) stays ignored.
        struct sigaction previous {};
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}
