// The atlas text reader over arbitrary text: an atlas or an error text, never
// a crash or an over-read; every region it accepts lies on its page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/skeleton/skeleton_atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::unique_ptr<platform::SkeletonAtlas> atlas =
        platform::createAtlasFromText(std::string_view(reinterpret_cast<const char*>(data), size), "", error);
    if (!atlas) return 0;
    for (const auto& region : atlas->regions)
        if (region->u < 0 || region->v < 0 || region->u2 > 1 || region->v2 > 1) std::abort();
    return 0;
}
