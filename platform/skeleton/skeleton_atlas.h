#pragma once
// Texture atlases of the skeleton runtime: pages (one image each) and the named
// regions packed on them, read from the atlas text of docs/skeleton-format.md.
// Page images are not loaded here: the program's callbacks create and dispose
// a page's texture and read the files the runtime names.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SkeletonAtlasPage {
    std::string name;
    int32_t width = 0, height = 0;
    int32_t rendererHandle = -1;  // the program's texture for the page, -1 for none
};

struct SkeletonAtlasRegion {
    std::string name;
    SkeletonAtlasPage* page = nullptr;
    int32_t x = 0, y = 0;               // top-left of the packed rectangle on the page
    int32_t width = 0, height = 0;      // the packed image as drawn (before any rotation on the page)
    int32_t originalWidth = 0, originalHeight = 0;  // the untrimmed image
    int32_t offsetX = 0, offsetY = 0;   // where the packed image sits in the untrimmed one (from its top-left)
    bool rotated = false;               // stored turned 90 degrees clockwise on the page
    float u = 0, v = 0, u2 = 0, v2 = 0; // the packed rectangle on the page, 0..1
};

class SkeletonAtlas {
public:
    SkeletonAtlas() = default;
    ~SkeletonAtlas();
    SkeletonAtlas(const SkeletonAtlas&) = delete;
    SkeletonAtlas& operator=(const SkeletonAtlas&) = delete;

    // The first region of that name, else null.
    const SkeletonAtlasRegion* findRegion(std::string_view name) const;

    std::vector<std::unique_ptr<SkeletonAtlasPage>> pages;
    std::vector<std::unique_ptr<SkeletonAtlasRegion>> regions;
    // Pages whose textures this atlas created (and disposes with itself).
    bool ownsPageTextures = true;
};

// What the program does for the runtime. Null members: pages get no texture,
// files cannot be read.
struct SkeletonFileCallbacks {
    // Loads the page image at path (the atlas's directory + the page's name);
    // sets the page's renderer handle and may set its width and height. False
    // when the image cannot be had: the atlas is not made.
    bool (*createPageTexture)(SkeletonAtlasPage& page, const std::string& path) = nullptr;
    void (*disposePageTexture)(SkeletonAtlasPage& page) = nullptr;
    // A whole file; false when it cannot be read.
    bool (*readFile)(const std::string& path, std::string& contents) = nullptr;
};
extern SkeletonFileCallbacks skeletonFileCallbacks;

// Limits of what an atlas may hold.
constexpr size_t kSkeletonAtlasMaxPages = 256;
constexpr size_t kSkeletonAtlasMaxRegions = 65536;
constexpr int32_t kSkeletonAtlasMaxSide = 65536;

// The atlas of an atlas text; page images are looked up as directory + page
// name. Null with error set for a malformed text.
std::unique_ptr<SkeletonAtlas> createAtlasFromText(std::string_view text, const std::string& directory,
                                                   std::string& error);
// The same for the file at path (read through the readFile callback), its
// directory being the path up to its last separator.
std::unique_ptr<SkeletonAtlas> createAtlasFromFile(const std::string& path, std::string& error);

// A page and a region made by hand (a region of a texture the program already
// has); the region's texture coordinates are given, not computed.
std::unique_ptr<SkeletonAtlasPage> newAtlasPage(const std::string& name, int32_t rendererHandle, int32_t width,
                                                int32_t height);
std::unique_ptr<SkeletonAtlasRegion> newAtlasRegion(const std::string& name, SkeletonAtlasPage* page, float u,
                                                    float v, float u2, float v2, int32_t width, int32_t height);
// An atlas of one page and one region that does not own the page's texture.
std::unique_ptr<SkeletonAtlas> newOnePageAtlas(std::unique_ptr<SkeletonAtlasPage> page,
                                               std::unique_ptr<SkeletonAtlasRegion> region);

}  // namespace platform
