/*
 * Loads the atlas and skeleton of a skeletal sprite, either from two files side by side or from
 * one block of the data file, and lists the animations, skins and slots that were read. Both ways
 * in drop the old data, make the atlas and then hand over to readSkeleton, because the reader is
 * built on the atlas. The page image of a stored skeleton travels through the file-level pending
 * record, which is filled just while the atlas is made from text. A failed load can leave the
 * atlas or the reader set, so isComplete is the test for use.
 */
#include "data/skeleton_sprite.h"

#include <cstring>

#include "base/debug_output.h"
#include "data/skeleton_scramble.h"
#include "io/container_builders.h"
#include "io/value_containers.h"

namespace {

// One record for the whole program. It borrows its bytes from the caller's block and copies
// nothing.
PendingSkeletonImage pending;

// Holds the stored image as the pending one while an atlas is made from text.
struct PendingImageScope {
    PendingImageScope(const uint8_t* bytes, size_t size, int32_t width, int32_t height) {
        pending = {bytes, size, width, height};
    }
    // Clearing on scope exit keeps the pointer into the block from outliving the atlas call.
    ~PendingImageScope() { pending = {}; }
};

void appendString(ValueList* list, const std::string& text) {
    Value v;
    v.initString(text.c_str());
    list->add(v);
    v.release();
}

}  // namespace

const PendingSkeletonImage& pendingSkeletonImage() { return pending; }

bool isSkeletonFilePath(const char* path) {
    if (!path) return false;
    const size_t n = std::strlen(path), m = std::strlen(kSkeletonFileSuffix);
    // The suffix is compared byte for byte: "a.json" passes, "a.JSON" does not, and a bare ".json"
    // passes too.
    return n > 4 && n >= m && std::memcmp(path + n - m, kSkeletonFileSuffix, m) == 0;
}

void SkeletonData::dispose() {
    // The data's attachments point at the atlas's pages: the atlas goes last.
    data.reset();
    // The reader was built on the atlas as well, so it also has to go first.
    reader.reset();
    atlas.reset();
}

bool SkeletonData::initFromFile(const char* path) {
    const std::string full = path ? path : "";
    // Either kind of slash counts and the directory keeps its last one: "art/hero.json" gives
    // "art/" and "hero". Only the last dot is cut, so "hero.v2.json" gives "hero.v2".
    const size_t slash = full.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? std::string() : full.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
    const size_t dot = file.find_last_of('.');
    const std::string baseName = dot == std::string::npos ? file : file.substr(0, dot);
    pending = {};
    return loadFiles(baseName, directory);
}

bool SkeletonData::loadFiles(const std::string& baseName, const std::string& directory) {
    dispose();
    const std::string atlasPath = directory + baseName + kSkeletonAtlasExtension;
    std::string error;
    atlas = platform::createAtlasFromFile(atlasPath, error);
    if (!atlas) {
        debugOutputStream.print("Skeleton atlas not loaded: %s\n", error.c_str());
        return false;
    }
    if (!atlas->regions.empty()) {
        const platform::SkeletonAtlasRegion& r = *atlas->regions.front();
        debugOutputStream.print("Skeleton atlas region %s at %d, %d\n", r.name.c_str(), r.x, r.y);
    }
    const platform::SkeletonAtlasPage& page = *atlas->pages.front();
    debugOutputStream.print("Skeleton atlas page %s, %d x %d\n", page.name.c_str(), page.width, page.height);
    return readSkeleton(std::string(), directory + baseName + kSkeletonExtension, true);
}

bool SkeletonData::initFromStored(const uint8_t* block, int32_t skeletonLength, int32_t atlasLength,
                                  int32_t imageLength, int32_t imageWidth, int32_t imageHeight) {
    // The old data goes before the arguments are checked, so a refused block leaves this object
    // empty.
    dispose();
    if (!block || skeletonLength < 0 || atlasLength < 0 || imageLength < 0) return false;
    // Descrambling writes in place and the block is const, hence the copies. Each text gets its
    // own call because the keystream starts afresh with each text.
    std::string skeletonText(reinterpret_cast<const char*>(block), size_t(skeletonLength));
    std::string atlasText(reinterpret_cast<const char*>(block) + skeletonLength, size_t(atlasLength));
    scrambleSkeletonText(reinterpret_cast<uint8_t*>(skeletonText.data()), skeletonText.size());
    scrambleSkeletonText(reinterpret_cast<uint8_t*>(atlasText.data()), atlasText.size());
    std::string error;
    {
        // The image follows both texts: with lengths 100, 40 and 900 it starts at byte 140.
        PendingImageScope image(block + skeletonLength + atlasLength, size_t(imageLength), imageWidth, imageHeight);
        atlas = platform::createAtlasFromText(atlasText, kStoredAtlasDirectory, error);
    }
    if (!atlas) {
        debugOutputStream.print("Skeleton atlas not loaded: %s\n", error.c_str());
        return false;
    }
    return readSkeleton(skeletonText, std::string(), false);
}

// Needs atlas to be set; both callers return early when it is null. When the read fails the reader
// stays but data is null, which makes isComplete false.
bool SkeletonData::readSkeleton(const std::string& text, const std::string& skeletonPath, bool fromFile) {
    reader = std::make_unique<platform::SkeletonJsonReader>(*atlas);
    data = fromFile ? reader->readFile(skeletonPath) : reader->readText(text);
    for (const std::string& line : reader->warnings()) debugOutputStream.print("Skeleton: %s\n", line.c_str());
    if (!data) {
        debugOutputStream.print("Skeleton not loaded: %s\n", reader->error().c_str());
        return false;
    }
    debugOutputStream.print("Skeleton loaded: %zu bones, %zu slots, %zu skins, %zu animations\n",
                            data->bones.size(), data->slots.size(), data->skins.size(), data->animations.size());
    return true;
}

void SkeletonData::listAnimations(ValueList* list) const {
    if (!list || !data) return;
    for (const auto& animation : data->animations) appendString(list, animation->name);
}

void SkeletonData::listSkins(ValueList* list) const {
    if (!list || !data) return;
    for (const auto& skin : data->skins) appendString(list, skin->name);
}

void SkeletonData::listSlots(ValueList* list) const {
    if (!list || !data) return;
    for (const auto& slot : data->slots) {
        // A slot without a set-up attachment still gets its map, so the list has one entry per
        // slot in the data's order.
        const char* attachment = slot->attachmentName ? slot->attachmentName->c_str() : kSlotWithoutAttachment;
        const int32_t map = createMapFromPairs(3, "name", 0.0, slot->name.c_str(), "bone", 0.0,
                                               slot->bone->name.c_str(), "attachment", 0.0, attachment);
        list->add(Value::makeReal(map));
    }
}
