#pragma once
// A posed skeleton of the skeleton runtime: bones with current and world
// values, slots in draw order with colour and attachment, the skin in use, and
// the bounding polygons of its bounding-box attachments.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/skeleton/skeleton_data.h"

namespace platform {

// Screen coordinates (y grows downwards) for every later world transform; off
// by default (y grows upwards). One setting for the whole runtime.
void setSkeletonYDown(bool on);
bool skeletonYDown();

struct SkeletonBone {
    const SkeletonBoneData* data = nullptr;
    SkeletonBone* parent = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    // The world transform: world point = (a lx + b ly + worldX, c lx + d ly + worldY).
    double a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    void setToSetupPose();
    float worldRotation() const;  // degrees of the bone's x axis in world space
    float worldScaleX() const;
    float worldScaleY() const;
};

struct SkeletonSlot {
    const SkeletonSlotData* data = nullptr;
    SkeletonBone* bone = nullptr;
    const Skeleton* skeleton = nullptr;
    float r = 1, g = 1, b = 1, a = 1;
    const SkeletonAttachment* attachment = nullptr;
};

class Skeleton {
public:
    explicit Skeleton(const SkeletonData& data);
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    const SkeletonData& data;
    std::vector<std::unique_ptr<SkeletonBone>> bones;  // the data's order: parents first
    std::vector<std::unique_ptr<SkeletonSlot>> slots;  // the data's order
    std::vector<SkeletonSlot*> drawOrder;
    const SkeletonSkin* skin = nullptr;
    float r = 1, g = 1, b = 1, a = 1;
    float x = 0, y = 0;
    bool flipX = false, flipY = false;

    SkeletonBone* root() const { return bones.empty() ? nullptr : bones[0].get(); }
    SkeletonBone* findBone(std::string_view name) const;
    SkeletonSlot* findSlot(std::string_view name) const;
    int32_t findSlotIndex(std::string_view name) const;
    // The attachment of a slot by name: the current skin's, else the default skin's.
    const SkeletonAttachment* attachment(int32_t slotIndex, std::string_view name) const;
    // False (nothing changed) when no skin has that name.
    bool setSkinByName(std::string_view name);
    void setBonesToSetupPose();
    // Slot colours, set-up attachments and the data's draw order.
    void setSlotsToSetupPose();
    void updateWorldTransform();
};

// The world positions of an attachment's vertices in a slot: 8 floats for a
// region, 2 per vertex for the others. Nothing for a null attachment.
void computeAttachmentWorldVertices(const SkeletonAttachment& attachment, const SkeletonSlot& slot, float* out);
// How many floats computeAttachmentWorldVertices writes.
size_t attachmentWorldVertexFloats(const SkeletonAttachment& attachment);

// The bounding polygons of a posed skeleton.
class SkeletonBounds {
public:
    // Polygons of the slots holding bounding-box attachments; with box, also
    // the enclosing box (all zero without polygons).
    void update(const Skeleton& skeleton, bool box);
    // A polygon contains the point by the even-odd rule, or the point lies on
    // one of its edges.
    bool containsPoint(float px, float py) const;
    // The segment touches or crosses an edge of a polygon.
    bool intersectsSegment(float x1, float y1, float x2, float y2) const;

    std::vector<std::vector<float>> polygons;  // x, y pairs
    std::vector<const SkeletonBoundingBoxAttachment*> boxes;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

}  // namespace platform
