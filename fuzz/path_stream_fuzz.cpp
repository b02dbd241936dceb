// libFuzzer target over the older stream form of the path table: the input is the stream.
#include <cstddef>
#include <cstdint>

#include "base/debug_output.h"
#include "data/memory_stream.h"
#include "data/path.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream stream;
    stream.writeBytes(data, int64_t(size));
    stream.setPosition(0);
    loadPathsFromStream(&stream);
    // Whatever was read answers its queries.
    for (int32_t i = 0; i < pathCount(); ++i)
        if (const Path* p = getPath(i)) p->pointAt(0.5f);
    clearPathTable();
    return 0;
}
