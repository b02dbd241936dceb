#pragma once
// Animation state of the skeleton runtime: tracks each playing one animation,
// looping or not, with the previous entry crossfaded into the new one over the
// mix duration that the state data gives for the pair.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/skeleton/skeleton.h"

namespace platform {

struct SkeletonMix {
    const SkeletonAnimation* from = nullptr;
    const SkeletonAnimation* to = nullptr;
    float duration = 0;
};

class SkeletonAnimationStateData {
public:
    explicit SkeletonAnimationStateData(const SkeletonData& d) : data(d) {}
    const SkeletonData& data;
    std::vector<SkeletonMix> mixes;
    float defaultMix = 0;
    // False when either name names no animation.
    bool setMix(std::string_view from, std::string_view to, float duration);
    void setMix(const SkeletonAnimation* from, const SkeletonAnimation* to, float duration);
    float mix(const SkeletonAnimation* from, const SkeletonAnimation* to) const;
};

struct SkeletonTrackEntry {
    const SkeletonAnimation* animation = nullptr;
    bool loop = false;
    float time = 0;  // seconds since it was set
    std::unique_ptr<SkeletonTrackEntry> previous;  // being faded out
    float mixTime = 0, mixDuration = 0;
    // The animation's time: wrapped for a loop, else held at the end.
    float animationTime() const;
};

class SkeletonAnimationState;
enum class SkeletonTrackEvent : int32_t { Start = 0, End = 1, Complete = 2 };
using SkeletonStateListener = void (*)(SkeletonAnimationState& state, int32_t track, SkeletonTrackEvent event);

class SkeletonAnimationState {
public:
    explicit SkeletonAnimationState(const SkeletonAnimationStateData& d) : data(d) {}
    const SkeletonAnimationStateData& data;
    std::vector<std::unique_ptr<SkeletonTrackEntry>> tracks;  // null: an empty track
    void* userData = nullptr;
    SkeletonStateListener listener = nullptr;

    // Plays the animation on the track (made when missing); the entry it
    // replaces fades out over the state data's mix for the pair.
    SkeletonTrackEntry* setAnimation(int32_t track, const SkeletonAnimation* animation, bool loop);
    // Empties the track at once (no fade).
    void clearTrack(int32_t track);
    void clearTracks();
    // Advances every track by seconds (a fade ends once its mix time is reached).
    void update(float seconds);
    // Poses the skeleton's bones and slots as the tracks say, lower tracks first.
    void apply(Skeleton& skeleton) const;

private:
    void notify(int32_t track, SkeletonTrackEvent event);
};

}  // namespace platform
