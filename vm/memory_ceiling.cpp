#include "vm/memory_ceiling.h"

#include <cstdio>

#include "base/main_thread.h"
#include "base/tracking_allocator.h"
#include "vm/value.h"

namespace {

// Other threads only see their request fail; the game ends on the main thread.
void reportMemoryCeiling(size_t inUse, size_t requested) {
    if (!isMainThread()) return;
    char what[256];
    std::snprintf(what, sizeof what,
                  "asking for %zu bytes with %zu in use: the memory ceiling of %zu MiB is reached "
                  "(start playform with -memorylimit MIB to change it)",
                  requested, inUse, memoryCeiling() >> 20);
    raiseOutOfMemory(what);
}

}  // namespace

void installMemoryCeiling(int32_t mebibytes) {
    setMemoryCeiling(mebibytes > 0 ? size_t(mebibytes) << 20 : defaultMemoryCeiling());
    memoryCeilingPassed = reportMemoryCeiling;
}
