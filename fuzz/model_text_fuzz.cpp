// libFuzzer target over the model text reader: arbitrary bytes loaded as a
// model text file, then written back and read again, which must give the
// same commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/debug_output.h"
#include "graphics/draw3d/models_3d.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    Model3D model;
    if (!model.loadTextBytes(data, size)) return 0;
    const std::string text = model.text();
    Model3D again;
    if (!again.loadTextBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size()) || again.text() != text)
        std::abort();
    return 0;
}
