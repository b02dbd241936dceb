// libFuzzer target over the legacy stream form of the sprite list: the input is the stream.
#include <cstddef>
#include <cstdint>

#include "base/debug_output.h"
#include "data/memory_stream.h"
#include "data/sprite_table.h"
#include "graphics/images/sprite_making.h"
#include "graphics/textures/sprite_graphics_hooks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    consoleEchoOff = true;
    // Frame images are freed, measured and read through these, as in the runtime.
    installSpriteGraphicsHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryStream stream;
    stream.writeBytes(data, int64_t(size));
    stream.setPosition(0);
    loadSpritesFromStream(&stream);
    // Whatever was read answers its queries and its masks can be tested.
    for (int32_t i = 0; i < spriteCount(); ++i)
        if (Sprite* s = getSprite(i)) {
            const int32_t box[4] = {0, 0, s->width, s->height};
            if (s->frameCount > 0) s->maskContainsPoint(0, box, 0, 0, 1, 1, 0, s->width / 2, s->height / 2);
            delete[] s->frameBounds(0);
        }
    resetSprites();
    return 0;
}
