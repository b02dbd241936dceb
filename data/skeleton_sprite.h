#pragma once
// The skeleton data of a skeletal sprite: the skeleton runtime's reader, the
// skeleton data it read and the atlas it used, loaded from a skeleton file
// with its atlas beside it, or from the block of a SPRT entry. Page textures
// are made by graphics/ through skeletonPageHooks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/skeleton/skeleton_atlas.h"
#include "platform/skeleton/skeleton_data.h"
#include "platform/skeleton/skeleton_json.h"

struct Instance;
class ValueList;
namespace platform {
class Skeleton;
class SkeletonBounds;
}  // namespace platform

// The fixed texts of skeleton files: the suffix that marks a sprite file as a
// skeleton, the extensions of the two files, the directory given to an atlas
// made from stored text, and what a slot without a set-up attachment lists.
constexpr const char* kSkeletonFileSuffix = ".json";
constexpr const char* kSkeletonExtension = ".json";
constexpr const char* kSkeletonAtlasExtension = ".atlas";
constexpr const char* kStoredAtlasDirectory = "";
constexpr const char* kSlotWithoutAttachment = "(none)";

// The page image of a skeleton stored in the data file, read while its atlas
// is made: PNG bytes and the size the entry gives.
struct PendingSkeletonImage {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    int32_t width = 0, height = 0;
};
const PendingSkeletonImage& pendingSkeletonImage();

struct SkeletonData {
    SkeletonData() = default;
    ~SkeletonData() { dispose(); }
    SkeletonData(const SkeletonData&) = delete;
    SkeletonData& operator=(const SkeletonData&) = delete;

    std::unique_ptr<platform::SkeletonJsonReader> reader;
    std::unique_ptr<platform::SkeletonData> data;
    std::unique_ptr<platform::SkeletonAtlas> atlas;

    // A skeleton file (path ending in the skeleton extension) and the atlas
    // of the same base name beside it; a path without a directory names the
    // bundle's top directory. True when complete.
    bool initFromFile(const char* path);
    // The data-file form: skeletonLength bytes of skeleton text, atlasLength of
    // atlas text and imageLength of page PNG, one after another in block (which
    // the caller has checked holds them all). The texts are descrambled into
    // copies. True when complete.
    bool initFromStored(const uint8_t* block, int32_t skeletonLength, int32_t atlasLength, int32_t imageLength,
                        int32_t imageWidth, int32_t imageHeight);
    // directory + baseName + the atlas extension, then + the skeleton extension.
    bool loadFiles(const std::string& baseName, const std::string& directory);
    bool isComplete() const { return reader && data && atlas; }
    void dispose();

    // Appends every animation name / skin name as a string; nothing for no list.
    void listAnimations(ValueList* list) const;
    void listSkins(ValueList* list) const;
    // Appends for every slot the id of a new map with name, bone and attachment.
    void listSlots(ValueList* list) const;

    // Drawing (graphics/draw2d/skeleton_drawing.cpp). Colours are engine
    // colours 0x00BBGGRR, angles degrees; a null animation name means the first
    // animation, a null skin name the default skin.
    // The posed skeleton's regions and meshes into the vertex batch, each
    // vertex coloured by its slot, the skeleton, the colour and the alpha.
    void drawSkeleton(const platform::Skeleton& skeleton, int32_t colour, float alpha) const;
    // Poses the instance's state (a temporary one without an instance) with the
    // names, switched only when they differ from its own, and draws it.
    void draw(Instance* instance, const char* animation, const char* skin, int32_t frame, float x, float y, float xs,
              float ys, float angle, int32_t colour, float alpha) const;
    // Sprite drawing's skeleton drawer: the instance whose sprite is being drawn
    // (drawingInstance) poses its own state, its animation-update event
    // included, and draws its bounds too when it asks for them.
    void drawForInstance(int32_t frame, float x, float y, float xs, float ys, float angle, int32_t colour,
                         float alpha) const;
    // A temporary state posed at a time in seconds, drawn.
    void drawAtTime(const char* animation, const char* skin, float seconds, float x, float y, float xs, float ys,
                    float angle, int32_t colour, float alpha) const;
    // A temporary state posed at a frame; its bounds drawn.
    void drawBoundsAt(const char* animation, int32_t frame, float x, float y, float xs, float ys, float angle) const;
    // The enclosing box and every polygon as one-pixel lines in the draw colour.
    static void drawBounds(const platform::SkeletonBounds& bounds);

private:
    bool readSkeleton(const std::string& text, const std::string& skeletonPath, bool fromFile);
};

// Whether a sprite file's path names a skeleton file.
bool isSkeletonFilePath(const char* path);

