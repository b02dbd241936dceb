// libFuzzer target over the stream form of an older-layer sound (versions 600
// with a zlib block and 800 with a plain one).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "audio/legacy_sounds.h"
#include "base/debug_output.h"
#include "data/memory_stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    MemoryStream stream{int64_t(size)};
    if (size) std::memcpy(stream.data(), data, size);
    LegacySound sound;
    if (sound.readFromStream(&stream) && sound.fileData) {
        // What was read is whole: its bytes can be walked to the end.
        volatile uint8_t sum = 0;
        for (int64_t i = 0; i < sound.fileData->size(); ++i) sum = uint8_t(sum + sound.fileData->data()[i]);
    }
    return 0;
}
