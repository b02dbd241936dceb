#include "vm/memory_ceiling.h"

#include <cstdio>

#include "base/debug_output.h"
#include "base/main_thread.h"
#include "base/process_control.h"
#include "base/tracking_allocator.h"
#include "vm/runtime_error.h"
#include "vm/value.h"

namespace {

// Other threads only see their request fail; the game ends on the main thread,
// here: the request never comes back to its caller, so no code runs on with a
// block it was refused, whatever it would do next.
void reportMemoryCeiling(size_t inUse, size_t requested) {
    if (!isMainThread()) return;
    char what[256];
    const size_t ceiling = memoryCeiling();
    if (requested == 0)
        std::snprintf(what, sizeof what,
                      "with %zu bytes in use: the memory ceiling of %zu MiB is reached "
                      "(start playform with -memorylimit MIB to change it)",
                      inUse, ceiling >> 20);
    else if (ceiling == 0 || (requested <= ceiling && inUse <= ceiling - requested))
        std::snprintf(what, sizeof what, "asking for %zu bytes with %zu in use: the machine has no more memory",
                      requested, inUse);
    else
        std::snprintf(what, sizeof what,
                      "asking for %zu bytes with %zu in use: the memory ceiling of %zu MiB is reached "
                      "(start playform with -memorylimit MIB to change it)",
                      requested, inUse, ceiling >> 20);
    // An error already ending the game, or a quiet evaluation, shows no report.
    const bool reported = !gameAborting && !quietEvaluation;
    raiseOutOfMemory(what);
    if (!reported) debugErrorStream.print("out of memory %s\n", what);
    endProcessNow(BuiltinErrorExitCode);
}

}  // namespace

void installMemoryCeiling(int32_t mebibytes) {
    setMemoryCeiling(mebibytes > 0 ? size_t(mebibytes) << 20 : defaultMemoryCeiling());
    memoryCeilingPassed = reportMemoryCeiling;
}
