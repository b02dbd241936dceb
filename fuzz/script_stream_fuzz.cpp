// libFuzzer target over the script table's text stream: the input is the stream.
#include <cstddef>
#include <cstdint>

#include "base/debug_output.h"
#include "data/memory_stream.h"
#include "data/script_stream.h"
#include "vm/script_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream stream;
    stream.writeBytes(data, int64_t(size));
    stream.setPosition(0);
    if (readScriptTable(stream)) {
        // Whatever was read must write back out.
        MemoryStream out;
        writeScriptTable(out, 400);
    }
    freeScripts();
    return 0;
}
