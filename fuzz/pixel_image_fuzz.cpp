// libFuzzer target over the stream form of PixelImage (saved games hold it): the
// input is the stream. A valid image is touched whole, keyed, smoothed and written
// back, and must read back the same.
#include <cstddef>
#include <cstdint>

#include "base/debug_output.h"
#include "data/memory_stream.h"
#include "graphics/images/pixel_image.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream stream{int64_t(size)};
    stream.writeBytes(data, int64_t(size));
    stream.setPosition(0);
    PixelImage image;
    image.constructFromStream(&stream);
    // The operations run on images of up to a million pixels; larger ones are only read.
    if (image.valid() && int64_t(image.width()) * image.height() <= (1 << 20)) {
        volatile uint32_t sum = 0;
        for (int64_t i = 0, n = int64_t(image.width()) * image.height(); i < n; ++i) sum = sum + image.pixels()[i];
        image.keyOutBottomLeftColour();
        image.smoothTransparentEdges();
        (void)image.computeOpaqueBounds();
        MemoryStream out;
        image.writeToStream(&out);
        out.setPosition(0);
        PixelImage back;
        back.constructFromStream(&out);
        if (!back.valid() || back.width() != image.width() || back.height() != image.height()) __builtin_trap();
        for (int64_t i = 0, n = int64_t(image.width()) * image.height(); i < n; ++i)
            if (back.pixels()[i] != image.pixels()[i]) __builtin_trap();
    }
    return 0;
}
