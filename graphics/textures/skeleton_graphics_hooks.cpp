#include "graphics/textures/skeleton_graphics_hooks.h"

#include <optional>
#include <vector>

#include "base/debug_output.h"
#include "base/path_layer.h"
#include "data/skeleton_instance.h"
#include "data/skeleton_sprite.h"
#include "graphics/images/image_decoders.h"
#include "graphics/textures/texture_table.h"

namespace {

// Skeleton and atlas texts and page images larger than this are refused.
constexpr uint64_t kSkeletonFileLimit = uint64_t(64) << 20;

std::optional<std::vector<uint8_t>> readGameFile(const std::string& path) {
    return saveFileExists(path) ? readSaveFile(path, kSkeletonFileLimit) : readBundleFile(path, kSkeletonFileLimit);
}

// The page's texture from PNG bytes; the page takes the image's size.
bool makePageTexture(platform::SkeletonAtlasPage& page, const uint8_t* bytes, size_t size) {
    int width = 0, height = 0;
    const uint32_t* pixels = decodePngCached(bytes, size, &width, &height, false);
    if (pixels && width > 0 && height > 0) {
        page.rendererHandle = createTextureFromPixels(width, height, reinterpret_cast<const uint8_t*>(pixels),
                                                      size_t(width) * size_t(height) * 4);
        page.width = width;
        page.height = height;
    } else {
        debugOutputStream.print("Skeleton atlas page %s is not a PNG image\n", page.name.c_str());
    }
    releaseCachedPng();
    return pixels && width > 0 && height > 0;
}

bool createPageTexture(platform::SkeletonAtlasPage& page, const std::string& path) {
    const PendingSkeletonImage& stored = pendingSkeletonImage();
    if (stored.bytes) {
        if (!makePageTexture(page, stored.bytes, stored.size)) return false;
        // The texture has the image's own size; a stored size that disagrees is only reported.
        if (stored.width != page.width || stored.height != page.height)
            debugOutputStream.print("Skeleton atlas page %s is %d x %d, not the stored %d x %d\n", page.name.c_str(),
                                    page.width, page.height, stored.width, stored.height);
        return true;
    }
    std::optional<std::vector<uint8_t>> bytes = readGameFile(path);
    if (!bytes) {
        debugOutputStream.print("Skeleton atlas page file %s cannot be read\n", path.c_str());
        return false;
    }
    return makePageTexture(page, bytes->data(), bytes->size());
}

// Texture id 0 is a texture like any other: -1 marks a page without one.
void disposePageTexture(platform::SkeletonAtlasPage& page) {
    if (page.rendererHandle >= 0) freeTexture(page.rendererHandle);
    page.rendererHandle = -1;
}

bool readFile(const std::string& path, std::string& contents) {
    std::optional<std::vector<uint8_t>> bytes = readGameFile(path);
    if (!bytes) return false;
    contents.assign(bytes->begin(), bytes->end());
    return true;
}

// A custom attachment's page is its texture, at the texture's own size.
bool textureSize(int32_t id, int32_t* width, int32_t* height, float* texelWidth, float* texelHeight) {
    if (id < 0 || id >= textureTable.count() || !textureTable.entries[size_t(id)]) return false;
    const TextureTableEntry& entry = *textureTable.entries[size_t(id)];
    *width = entry.imageWidth;
    *height = entry.imageHeight;
    *texelWidth = entry.texelWidth;
    *texelHeight = entry.texelHeight;
    return true;
}

}  // namespace

void installSkeletonGraphicsHooks() {
    platform::SkeletonFileCallbacks& c = platform::skeletonFileCallbacks;
    c.createPageTexture = createPageTexture;
    c.disposePageTexture = disposePageTexture;
    c.readFile = readFile;
    skeletonInstanceHooks.textureSize = textureSize;
}
