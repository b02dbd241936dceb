#include "data/skeleton_instance.h"

#include "data/skeleton_sprite.h"
#include "data/sprite_table.h"

SkeletonInstanceHooks skeletonInstanceHooks;

int32_t skeletonFrameRate() {
    const int32_t rate = skeletonInstanceHooks.frameRate ? skeletonInstanceHooks.frameRate() : 0;
    return rate > 0 ? rate : kSkeletonDefaultFrameRate;
}

bool SkeletonInstance::init(const SkeletonData&) { return false; }
void SkeletonInstance::free() {}
void SkeletonInstance::copyFrom(const SkeletonInstance&) {}
void SkeletonInstance::updateSkeletonPose(int32_t, float, float, float, float, float, Instance*) {}
void SkeletonInstance::poseAtTime(float, float, float, float, float, float) {}
void SkeletonInstance::setAnimation(const char*, int32_t) {}
void SkeletonInstance::clearTrack(int32_t) {}
void SkeletonInstance::setMix(const char*, const char*, float) {}
void SkeletonInstance::setSkin(const char*) {}
void SkeletonInstance::setAttachment(const char*, const char*) {}
const char* SkeletonInstance::skinName() const { return ""; }
const char* SkeletonInstance::trackAnimationName(int32_t) const { return ""; }
const char* SkeletonInstance::slotAttachmentName(const char*) const { return ""; }
float SkeletonInstance::animationDuration(const char*) const { return 0; }
double SkeletonInstance::animationSeconds() const { return 0; }
bool SkeletonInstance::getBoneData(const char*, int32_t) const { return false; }
bool SkeletonInstance::setBoneData(const char*, int32_t) { return false; }
bool SkeletonInstance::getBoneState(const char*, int32_t) const { return false; }
bool SkeletonInstance::setBoneState(const char*, int32_t) { return false; }
bool SkeletonInstance::attachmentFromSprite(const char*, const Sprite&, int32_t, float, float, float, float, float) {
    return false;
}
void SkeletonInstance::createCustomAttachment(const char*, const char*, int32_t, int32_t, int32_t, float, float, float,
                                              float, float, float, float, float, float) {}
void SkeletonInstance::addCustomAttachment(std::unique_ptr<platform::SkeletonRegionAttachment>,
                                           std::unique_ptr<platform::SkeletonAtlas>) {}
void SkeletonInstance::copyCustomAttachment(const platform::SkeletonRegionAttachment&) {}
void SkeletonInstance::pose(int32_t, float, float, float, float, float, Instance*, bool) {}
