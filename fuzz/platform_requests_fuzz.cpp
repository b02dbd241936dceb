// libFuzzer target over the platform-request file: the bytes are read as a
// saved queue. Every record read must come back in the queue's file image,
// which is the input's longest run of whole records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/debug_output.h"
#include "host/platform_requests.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    clearPlatformRequests();
    const int32_t read = queuePlatformRequestsFromBytes(data, size);
    if (read < 0 || read != platformRequests.count) std::abort();
    const std::vector<uint8_t> image = platformRequestFileImage();
    // Past the queue's limit the reader stops taking requests, so the image is a prefix.
    if (image.size() > size || (image.size() > 0 && std::memcmp(image.data(), data, image.size()) != 0)) std::abort();
    clearPlatformRequests();
    return 0;
}
