// libFuzzer target over the JPEG decoder: the input is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "graphics/images/image_decoders.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imageBytesUsed = 0;  // each run starts with the whole image memory budget
    // An exactly sized copy, so any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    int width = 0, height = 0;
    TrackingAllocator::free(decodeJpeg(bytes.data(), bytes.size(), &width, &height));
    return 0;
}
