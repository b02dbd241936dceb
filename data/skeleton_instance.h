#pragma once
// The skeleton state of one instance whose sprite is skeletal: its own
// skeleton, animation state, bounding polygons and custom attachments, posed
// from the instance's frame number, position, scale and angle. Drawing lives in
// graphics/; instances own the states and call the collision tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/skeleton/animation_state.h"
#include "platform/skeleton/skeleton.h"
#include "platform/skeleton/skeleton_atlas.h"
#include "platform/skeleton/skeleton_data.h"

struct Instance;
class Sprite;
struct SkeletonData;

// What a state asks of the folders above data/. Null members: a frame rate of
// kSkeletonDefaultFrameRate, and no custom attachments made from sprites.
struct SkeletonInstanceHooks {
    // Frames per second of the running game (the frame timer's rate in layer
    // mode, else the current room's speed); 0 or less when there is no room.
    int32_t (*frameRate)() = nullptr;
    // The size of a texture id and its texel size (what turns pixels into
    // texture coordinates); false when it names no texture.
    bool (*textureSize)(int32_t texture, int32_t* width, int32_t* height, float* texelWidth,
                        float* texelHeight) = nullptr;
};
extern SkeletonInstanceHooks skeletonInstanceHooks;

// The frame rate without a room.
constexpr int32_t kSkeletonDefaultFrameRate = 30;
// The other event's subtype that runs before a skeleton is transformed, so that
// its code can move bones.
constexpr int32_t kAnimationUpdateEvent = 58;

// The frame rate that frame numbers are counted at.
int32_t skeletonFrameRate();

// A pose: frame number, position, scales and angle in degrees.
struct SkeletonPose {
    int32_t frame = 0;
    float x = 0, y = 0, xs = 1, ys = 1, angle = 0;
};

// An instance's box as the collision tests read and write it (pixels, inclusive).
struct SkeletonBox {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class SkeletonInstance {
public:
    SkeletonInstance() = default;
    ~SkeletonInstance() { free(); }
    SkeletonInstance(const SkeletonInstance&) = delete;
    SkeletonInstance& operator=(const SkeletonInstance&) = delete;

    int32_t lastFrame = 0;  // the frame of the last pose (0 after track 0 is set)
    uint8_t drawBounds = 0;  // the drawer also draws the bounding polygons
    float baseScaleX = 1, baseScaleY = 1;  // the root bone's scale when the skeleton was made
    int32_t customAttachmentCount = 0;
    std::vector<std::unique_ptr<platform::SkeletonRegionAttachment>> customAttachments;
    std::vector<std::unique_ptr<platform::SkeletonAtlas>> customAtlases;  // the one-region atlas behind each
    std::unique_ptr<platform::Skeleton> skeleton;
    std::unique_ptr<platform::SkeletonBounds> bounds;
    const platform::SkeletonAnimation* currentAnimation = nullptr;  // the last set on track 0; not owned
    std::unique_ptr<platform::SkeletonAnimationState> animationState;
    std::unique_ptr<platform::SkeletonAnimationStateData> animationStateData;
    const platform::SkeletonData* skeletonData = nullptr;  // not owned

    // A fresh state of the data: its first animation on track 0, its default
    // skin, set-up slots. False (and nothing made) when the data is incomplete.
    bool init(const SkeletonData& data);
    void free();
    // This state made again like other: animation, skin, custom attachments,
    // slot attachments, mixes, the draw-bounds flag and the pose.
    void copyFrom(const SkeletonInstance& other);
    // Whether init made everything a pose needs.
    bool ready() const { return skeleton && animationState && bounds; }

    // Poses the skeleton (angle in degrees). With an instance, its
    // animation-update event runs before the world transform, even when the pose
    // is unchanged.
    void updateSkeletonPose(int32_t frame, float x, float y, float xs, float ys, float angle, Instance* instance);
    void updateSkeletonPose(const SkeletonPose& pose, Instance* instance) {
        updateSkeletonPose(pose.frame, pose.x, pose.y, pose.xs, pose.ys, pose.angle, instance);
    }
    // Poses at a time in seconds of the current animation, without an instance.
    void poseAtTime(float seconds, float x, float y, float xs, float ys, float angle);

    // A null name means the first animation and is allowed on track 0 only; a
    // name the data lacks changes nothing.
    void setAnimation(const char* name, int32_t track);
    void setAnimationTrack0(const char* name) { setAnimation(name, 0); }
    void clearTrack(int32_t track);
    void setMix(const char* from, const char* to, float seconds);
    // Null: the default skin (none set when there is none). Slots go to set-up pose.
    void setSkin(const char* name);
    // Null empties the slot; else the first skin with the attachment for that
    // slot, else the first custom attachment of that name; else nothing.
    void setAttachment(const char* slotName, const char* attachmentName);
    // Names, the empty text when there is none.
    const char* skinName() const;
    const char* trackAnimationName(int32_t track) const;
    const char* slotAttachmentName(const char* slotName) const;
    // Seconds; a missing animation is logged and gives 0.
    float animationDuration(const char* name) const;
    // Length of the current animation in seconds, 0 without one.
    double animationSeconds() const;

    // Bone values exchanged through a script map; false when the bone or the
    // map does not exist.
    bool getBoneData(const char* boneName, int32_t mapId) const;
    bool setBoneData(const char* boneName, int32_t mapId);
    bool getBoneState(const char* boneName, int32_t mapId) const;
    bool setBoneState(const char* boneName, int32_t mapId);

    // A region attachment from a sprite's frame, kept among the custom
    // attachments; false when the sprite has no texture-page entries.
    bool attachmentFromSprite(const char* name, const Sprite& sprite, int32_t frame, float x, float y, float xs,
                              float ys, float rotation);
    void createCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                int32_t height, float u, float v, float u2, float v2, float x, float y, float xs,
                                float ys, float rotation);
    void addCustomAttachment(std::unique_ptr<platform::SkeletonRegionAttachment> attachment,
                             std::unique_ptr<platform::SkeletonAtlas> atlas);
    // A region attachment of another state made again on this one.
    void copyCustomAttachment(const platform::SkeletonRegionAttachment& attachment);

    // Collision tests (data/skeleton_collisions.cpp): each poses this state
    // without an instance first. updateBounds writes the box from the bounds'
    // enclosing box; false (nothing posed, box kept) when the bounds held no
    // polygon after the previous update.
    bool updateBounds(SkeletonBox& box, const SkeletonPose& pose);
    bool containsPoint(const SkeletonPose& pose, float px, float py);
    bool intersectsLine(const SkeletonPose& pose, float x1, float y1, float x2, float y2);
    bool intersectsRectangle(const SkeletonPose& pose, float x1, float y1, float x2, float y2);
    bool collidesWithSkeleton(const SkeletonPose& pose, SkeletonInstance& other, const SkeletonPose& otherPose);
    // The other instance shows sprite (its mask) with box otherBox at otherPose.
    bool collidesWithMask(const SkeletonPose& pose, Sprite* sprite, const SkeletonBox& otherBox,
                          const SkeletonPose& otherPose);
    bool intersectsEllipse(const SkeletonPose& pose, int32_t left, int32_t top, int32_t right, int32_t bottom);

private:
    // The pose; force poses even when nothing changed.
    void pose(int32_t frame, float x, float y, float xs, float ys, float angle, Instance* instance, bool force);
    bool initFrom(const platform::SkeletonData& data);
};

// Frees a state. One whose animation-update event is running (its code may
// change the instance's sprite) is freed when that pose ends.
void deleteSkeletonInstance(SkeletonInstance* state);
