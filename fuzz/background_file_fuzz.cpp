// libFuzzer target over backgrounds loaded from files: the input is written as
// an image file in the bundle (the first byte picks its name: .png, .jpg or
// .gif) and added and replaced as a background; the decoders see it by its
// bytes, whatever the name says.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/background.h"
#include "data/sprite_table.h"
#include "graphics/images/image_decoders.h"
#include "graphics/images/pixel_image.h"
#include "graphics/textures/background_graphics_hooks.h"

namespace {
std::string gBundle;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/playform-background-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    gBundle = pattern;
    setDataFileDirectory(gBundle);
    installBackgroundGraphicsHooks();
    backgroundImageHooks.maxTextureSize = [] { return 1024; };
    spriteGraphicsHooks = SpriteGraphicsHooks{};
    spriteGraphicsHooks.deleteImage = [](PixelImage* image) { delete image; };
    spriteGraphicsHooks.imageSize = [](const PixelImage* image, int32_t* w, int32_t* h) {
        *w = image->width();
        *h = image->height();
        return true;
    };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const names[] = {"image.png", "image.jpg", "image.gif"};
    const char* name = names[data[0] % 3];
    std::ofstream(gBundle + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(data + 1),
                                                                std::streamsize(size - 1));
    resetBackgroundTable();
    imageBytesUsed = 0;  // each run starts with the whole budget
    const int32_t index = addBackgroundFromFile(name, (data[0] & 4) != 0, (data[0] & 8) != 0, true);
    if (index >= 0) (void)replaceBackgroundFromFile(index, name, (data[0] & 16) != 0, false, false);
    shutdownBackgrounds();
    return 0;
}
