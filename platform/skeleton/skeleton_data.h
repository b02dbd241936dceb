#pragma once
// Skeleton data of the skeleton runtime: bones (parents first), slots, skins
// holding attachments per slot and name, and keyed animations. Read once from
// a skeleton file (platform/skeleton/skeleton_json.h) and shared by every
// skeleton posed from it. The math is written down in docs/skeleton-format.md.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/skeleton/skeleton_atlas.h"

namespace platform {

class Skeleton;
struct SkeletonBone;
struct SkeletonSlot;

struct SkeletonBoneData {
    std::string name;
    const SkeletonBoneData* parent = nullptr;  // always an earlier bone
    int32_t index = 0;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;  // rotation in degrees
};

struct SkeletonSlotData {
    std::string name;
    const SkeletonBoneData* bone = nullptr;
    int32_t index = 0;
    float r = 1, g = 1, b = 1, a = 1;
    std::optional<std::string> attachmentName;  // the set-up attachment
};

enum class SkeletonAttachmentType : int32_t { Region = 0, BoundingBox = 1, Mesh = 2, SkinnedMesh = 3 };

struct SkeletonAttachment {
    SkeletonAttachment(SkeletonAttachmentType t, std::string n) : type(t), name(std::move(n)) {}
    virtual ~SkeletonAttachment() = default;
    const SkeletonAttachmentType type;
    std::string name;
    std::string path;  // the atlas region's name
};

// A textured rectangle placed in its bone's space.
struct SkeletonRegionAttachment : SkeletonAttachment {
    explicit SkeletonRegionAttachment(std::string n) : SkeletonAttachment(SkeletonAttachmentType::Region, std::move(n)) {}
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    // From the atlas region.
    const SkeletonAtlasPage* page = nullptr;
    float regionOffsetX = 0, regionOffsetY = 0, regionWidth = 0, regionHeight = 0;
    float regionOriginalWidth = 0, regionOriginalHeight = 0;
    float uvs[8] = {};     // per corner (bottom-left, top-left, top-right, bottom-right)
    float offset[8] = {};  // the corners in bone space (updateOffset)
    void setRegion(const SkeletonAtlasRegion& region);
    // Corners in bone space from the placement and the region.
    void updateOffset();
    // The four corners in world space, 8 floats.
    void computeWorldVertices(const SkeletonBone& bone, float* out) const;
};

// A polygon in its bone's space used for collisions (never drawn).
struct SkeletonBoundingBoxAttachment : SkeletonAttachment {
    explicit SkeletonBoundingBoxAttachment(std::string n)
        : SkeletonAttachment(SkeletonAttachmentType::BoundingBox, std::move(n)) {}
    std::vector<float> vertices;  // x, y pairs
    void computeWorldVertices(const SkeletonBone& bone, float* out) const;
};

// A textured triangle mesh in its slot bone's space.
struct SkeletonMeshAttachment : SkeletonAttachment {
    explicit SkeletonMeshAttachment(std::string n) : SkeletonAttachment(SkeletonAttachmentType::Mesh, std::move(n)) {}
    const SkeletonAtlasPage* page = nullptr;
    std::vector<float> vertices;   // x, y pairs
    std::vector<float> regionUVs;  // per vertex, 0..1 inside the region
    std::vector<float> uvs;        // per vertex, on the page
    std::vector<int32_t> triangles;
    void computeWorldVertices(const SkeletonSlot& slot, float* out) const;
    int32_t vertexCount() const { return int32_t(regionUVs.size() / 2); }
};

// A textured mesh whose vertices are weighted over several bones.
struct SkeletonSkinnedMeshAttachment : SkeletonAttachment {
    explicit SkeletonSkinnedMeshAttachment(std::string n)
        : SkeletonAttachment(SkeletonAttachmentType::SkinnedMesh, std::move(n)) {}
    struct Weight {
        int32_t bone = 0;  // skeleton bone index
        float x = 0, y = 0, weight = 0;
    };
    const SkeletonAtlasPage* page = nullptr;
    std::vector<std::vector<Weight>> weights;  // per vertex
    std::vector<float> regionUVs;
    std::vector<float> uvs;
    std::vector<int32_t> triangles;
    void computeWorldVertices(const SkeletonSlot& slot, float* out) const;
    int32_t vertexCount() const { return int32_t(weights.size()); }
};

// Page texture coordinates of mesh vertices from their region coordinates.
void mapMeshUVs(const SkeletonAtlasRegion& region, const std::vector<float>& regionUVs, std::vector<float>& uvs);

class SkeletonSkin {
public:
    explicit SkeletonSkin(std::string n) : name(std::move(n)) {}
    std::string name;
    void addAttachment(int32_t slotIndex, std::unique_ptr<SkeletonAttachment> attachment);
    // The attachment of that slot and name, else null.
    SkeletonAttachment* attachment(int32_t slotIndex, std::string_view name) const;
    const std::map<std::pair<int32_t, std::string>, std::unique_ptr<SkeletonAttachment>, std::less<>>& entries() const {
        return attachments_;
    }

private:
    std::map<std::pair<int32_t, std::string>, std::unique_ptr<SkeletonAttachment>, std::less<>> attachments_;
};

// A bone timeline changes one property: rotate (degrees added to the set-up
// rotation), translate (added to set-up x, y) or scale (multiplying the set-up scales).
enum class SkeletonBoneProperty : int32_t { Rotate = 0, Translate = 1, Scale = 2 };
struct SkeletonBoneTimeline {
    int32_t bone = 0;
    SkeletonBoneProperty property = SkeletonBoneProperty::Rotate;
    std::vector<float> times;
    std::vector<float> values;  // 1 per key (rotate) or 2 (translate, scale)
};
struct SkeletonColourTimeline {
    int32_t slot = 0;
    std::vector<float> times;
    std::vector<float> values;  // r, g, b, a per key
};
struct SkeletonAttachmentTimeline {
    int32_t slot = 0;
    std::vector<float> times;
    std::vector<std::optional<std::string>> names;  // none clears the slot
};

class SkeletonAnimation {
public:
    std::string name;
    float duration = 0;  // seconds: the last key of any timeline
    std::vector<SkeletonBoneTimeline> boneTimelines;
    std::vector<SkeletonColourTimeline> colourTimelines;
    std::vector<SkeletonAttachmentTimeline> attachmentTimelines;
};

// The rotation difference to - from folded into [-180, 180).
float shortestAngle(float from, float to);
// A bone timeline's value(s) at time t (clamped to the first and last keys;
// rotation the short way round between keys); out takes 1 or 2 floats.
void sampleBoneTimeline(const SkeletonBoneTimeline& timeline, float t, float* out);
void sampleColourTimeline(const SkeletonColourTimeline& timeline, float t, float* out);
// The key in force at t (the last at or before it), -1 before the first key.
int32_t attachmentKeyAt(const SkeletonAttachmentTimeline& timeline, float t);

class SkeletonData {
public:
    std::vector<std::unique_ptr<SkeletonBoneData>> bones;
    std::vector<std::unique_ptr<SkeletonSlotData>> slots;
    std::vector<std::unique_ptr<SkeletonSkin>> skins;
    SkeletonSkin* defaultSkin = nullptr;  // one of skins, or null
    std::vector<std::unique_ptr<SkeletonAnimation>> animations;

    const SkeletonBoneData* findBone(std::string_view name) const;
    const SkeletonSlotData* findSlot(std::string_view name) const;
    int32_t findSlotIndex(std::string_view name) const;  // -1 when absent
    SkeletonSkin* findSkin(std::string_view name) const;
    const SkeletonAnimation* findAnimation(std::string_view name) const;
};

// Makes attachments whose images come from one atlas. A new region or mesh
// attachment is null (with error set) when the atlas has no region of its path.
class SkeletonAtlasAttachmentLoader {
public:
    explicit SkeletonAtlasAttachmentLoader(const SkeletonAtlas& atlas) : atlas_(atlas) {}
    std::unique_ptr<SkeletonRegionAttachment> newRegionAttachment(const SkeletonSkin& skin, const std::string& name,
                                                                  const std::string& path);
    const SkeletonAtlasRegion* region(const std::string& path);
    const std::string& error() const { return error_; }

private:
    const SkeletonAtlas& atlas_;
    std::string error_;
};

}  // namespace platform
