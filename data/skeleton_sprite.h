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

class ValueList;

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

private:
    bool readSkeleton(const std::string& text, const std::string& skeletonPath, bool fromFile);
};

// Whether a sprite file's path names a skeleton file.
bool isSkeletonFilePath(const char* path);

