// The skeleton file reader over arbitrary text, against a fixed atlas: every
// input gives data or an error text, never a crash or an over-read. Data that
// reads is posed (animations applied, world transform, attachments in the
// world, bounds) so the indices the reader checked are used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/skeleton/animation_state.h"
#include "platform/skeleton/skeleton.h"
#include "platform/skeleton/skeleton_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform;
    static const std::unique_ptr<SkeletonAtlas> atlas = [] {
        std::string error;
        return createAtlasFromText(
            "page hero.png 64 32\nregion torso 0 0 16 24\nregion head 16 0 12 12 16 16 2 3\n"
            "region arm 32 0 6 20 rotated\nregion cape 16 16 16 16\n",
            "", error);
    }();
    SkeletonJsonReader reader(*atlas);
    std::unique_ptr<SkeletonData> skeletonData =
        reader.readText(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!skeletonData) return 0;
    Skeleton skeleton(*skeletonData);
    for (const auto& skin : skeletonData->skins) skeleton.setSkinByName(skin->name);
    skeleton.setSlotsToSetupPose();
    SkeletonAnimationStateData stateData(*skeletonData);
    SkeletonAnimationState state(stateData);
    for (size_t i = 0; i < skeletonData->animations.size() && i < 4; ++i) {
        state.setAnimation(0, skeletonData->animations[i].get(), true);
        state.update(0.37f);
        state.apply(skeleton);
    }
    skeleton.updateWorldTransform();
    std::vector<float> world;
    for (const SkeletonSlot* slot : skeleton.drawOrder) {
        if (!slot->attachment) continue;
        world.resize(attachmentWorldVertexFloats(*slot->attachment));
        computeAttachmentWorldVertices(*slot->attachment, *slot, world.data());
    }
    SkeletonBounds bounds;
    bounds.update(skeleton, true);
    bounds.containsPoint(1, 2);
    bounds.intersectsSegment(-100, -100, 100, 100);
    return 0;
}
