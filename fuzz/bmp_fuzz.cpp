// libFuzzer target over the BMP reader of DibImage: the input is the file.
#include <cstddef>
#include <cstdint>

#include "base/debug_output.h"
#include "data/memory_stream.h"
#include "graphics/images/dib_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream stream{int64_t(size)};
    stream.writeBytes(data, int64_t(size));
    stream.setPosition(0);
    DibImage image;
    image.loadBmp(&stream);
    // Touch every row the image claims, and copy it.
    if (image.block()) {
        volatile uint32_t sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int i = 0; i < image.rowSize(); ++i) sum = sum + image.rowPointer()[y * image.rowSize() + i];
        DibImage copy;
        copy.assignFrom(image);
    }
    return 0;
}
