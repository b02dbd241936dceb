/*
 * Plays skeleton animations on numbered tracks and writes the resulting pose into a skeleton's
 * bones and slots. Setting an animation replaces the track's entry and may keep the old one
 * attached as a fading predecessor, for a time looked up by animation pair. Updating moves the
 * clocks and drops a predecessor once its fade is over; applying only reads those clocks, so a
 * frame updates first and applies afterwards. Entries and mixes hold animations by raw pointer and
 * the state holds its data by reference, so all of these must outlive the state.
 */
#include "platform/skeleton/animation_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace platform {

namespace {

// The highest track index a state accepts.
constexpr int32_t kMaxTrack = 1023;

}  // namespace

bool SkeletonAnimationStateData::setMix(std::string_view from, std::string_view to, float duration) {
    const SkeletonAnimation* a = data.findAnimation(from);
    const SkeletonAnimation* b = data.findAnimation(to);
    if (!a || !b) return false;
    setMix(a, b, duration);
    return true;
}

// The pair is ordered: a mix from A to B says nothing about B to A. Overwriting a match keeps one
// record per pair, which lets the lookup stop at the first hit.
void SkeletonAnimationStateData::setMix(const SkeletonAnimation* from, const SkeletonAnimation* to, float duration) {
    for (SkeletonMix& mix : mixes)
        if (mix.from == from && mix.to == to) {
            mix.duration = duration;
            return;
        }
    mixes.push_back({from, to, duration});
}

// A recorded duration of 0 still counts as a match, so one pair can be made to switch at once even
// when the default mix is positive.
float SkeletonAnimationStateData::mix(const SkeletonAnimation* from, const SkeletonAnimation* to) const {
    for (const SkeletonMix& mix : mixes)
        if (mix.from == from && mix.to == to) return mix.duration;
    return defaultMix;
}

float SkeletonTrackEntry::animationTime() const {
    const float duration = animation ? animation->duration : 0.0f;
    if (duration <= 0) return 0;
    // With a duration of 2, a time of 5 wraps to 1, and a time of exactly 2 wraps to 0, so a loop
    // never shows its end time.
    if (loop) return float(std::fmod(double(time), double(duration)));
    return std::min(time, duration);
}

SkeletonTrackEntry* SkeletonAnimationState::setAnimation(int32_t track, const SkeletonAnimation* animation, bool loop) {
    if (track < 0 || track > kMaxTrack || !animation) return nullptr;
    // Tracks below a new one come into being empty: setting track 3 on a state with none makes
    // four slots, of which 0 to 2 stay null. The upper bound checked above keeps a stray index
    // from growing this vector without limit.
    if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1);
    auto entry = std::make_unique<SkeletonTrackEntry>();
    entry->animation = animation;
    entry->loop = loop;
    // The move leaves the slot null until the new entry is stored below. An empty track has
    // nothing to fade from, so its first animation starts at full weight.
    if (std::unique_ptr<SkeletonTrackEntry> old = std::move(tracks[size_t(track)])) {
        const float mix = data.mix(old->animation, animation);
        if (mix > 0) {
            // An entry replaced in mid-fade loses its own predecessor, so a track blends at most
            // two animations and the chain never grows.
            old->previous.reset();
            entry->previous = std::move(old);
            entry->mixDuration = mix;
        } else {
            notify(track, SkeletonTrackEvent::End);
        }
    }
    tracks[size_t(track)] = std::move(entry);
    notify(track, SkeletonTrackEvent::Start);
    return tracks[size_t(track)].get();
}

void SkeletonAnimationState::clearTrack(int32_t track) {
    if (track < 0 || size_t(track) >= tracks.size() || !tracks[size_t(track)]) return;
    // The slot is emptied before the listener hears of it, so the listener already finds the track
    // empty. A predecessor still fading goes with its entry.
    tracks[size_t(track)].reset();
    notify(track, SkeletonTrackEvent::End);
}

void SkeletonAnimationState::clearTracks() {
    for (size_t i = 0; i < tracks.size(); ++i) clearTrack(int32_t(i));
    tracks.clear();
}

void SkeletonAnimationState::notify(int32_t track, SkeletonTrackEvent event) {
    if (listener) listener(*this, track, event);
}

void SkeletonAnimationState::update(float seconds) {
    for (size_t i = 0; i < tracks.size(); ++i) {
        SkeletonTrackEntry* entry = tracks[i].get();
        if (!entry) continue;
        const float before = entry->time;
        entry->time += seconds;
        const float duration = entry->animation->duration;
        if (duration > 0) {
            // A loop completes when the step crosses a multiple of the duration: with duration 2,
            // going from 1.9 to 2.1 changes the floor from 0 to 1. A step across several multiples
            // still reports once. Without looping, only the step that reaches the end reports,
            // although time keeps growing.
            const bool completed = entry->loop ? std::floor(before / duration) != std::floor(entry->time / duration)
                                               : before < duration && entry->time >= duration;
            if (completed) notify(int32_t(i), SkeletonTrackEvent::Complete);
        }
        if (entry->previous) {
            // The predecessor keeps playing while it fades, but its passes through the end are not
            // reported.
            entry->previous->time += seconds;
            entry->mixTime += seconds;
            if (entry->mixTime >= entry->mixDuration) entry->previous.reset();
        }
    }
}

namespace {

// Identity offsets: no rotation added, no translation, scales times 1.
void identity(SkeletonBoneProperty property, float* v) {
    v[0] = property == SkeletonBoneProperty::Scale ? 1.0f : 0.0f;
    v[1] = v[0];
}

// Values are offsets from the set-up pose, not from the bone's current one, so applying repeatedly
// does not accumulate and a later track replaces an earlier one's value for the same property.
void setBone(SkeletonBone& bone, SkeletonBoneProperty property, const float* v) {
    const SkeletonBoneData& setup = *bone.data;
    switch (property) {
        case SkeletonBoneProperty::Rotate:
            bone.rotation = setup.rotation + v[0];
            break;
        case SkeletonBoneProperty::Translate:
            bone.x = setup.x + v[0];
            bone.y = setup.y + v[1];
            break;
        case SkeletonBoneProperty::Scale:
            bone.scaleX = setup.scaleX * v[0];
            bone.scaleY = setup.scaleY * v[1];
            break;
    }
}

void setAttachment(Skeleton& skeleton, const SkeletonAttachmentTimeline& timeline, int32_t key) {
    SkeletonSlot& slot = *skeleton.slots[size_t(timeline.slot)];
    const auto& name = timeline.names[size_t(key)];
    // A key without a name clears the slot's attachment.
    slot.attachment = name ? skeleton.attachment(timeline.slot, *name) : nullptr;
}

void applyAnimation(Skeleton& skeleton, const SkeletonAnimation& animation, float t) {
    // Sized for the four colour components; bone properties use at most the first two.
    float v[4];
    for (const SkeletonBoneTimeline& timeline : animation.boneTimelines) {
        sampleBoneTimeline(timeline, t, v);
        setBone(*skeleton.bones[size_t(timeline.bone)], timeline.property, v);
    }
    for (const SkeletonColourTimeline& timeline : animation.colourTimelines) {
        sampleColourTimeline(timeline, t, v);
        SkeletonSlot& slot = *skeleton.slots[size_t(timeline.slot)];
        slot.r = v[0];
        slot.g = v[1];
        slot.b = v[2];
        slot.a = v[3];
    }
    for (const SkeletonAttachmentTimeline& timeline : animation.attachmentTimelines) {
        const int32_t key = attachmentKeyAt(timeline, t);
        // A negative key means there is none to show at this time, so the slot keeps the
        // attachment it has.
        if (key >= 0) setAttachment(skeleton, timeline, key);
    }
}

// The previous entry's pose at weight 1 - alpha, the new one's at alpha; a
// property only one of them keys takes the set-up value on the other side.
void applyCrossfade(Skeleton& skeleton, const SkeletonAnimation& from, float fromTime, const SkeletonAnimation& to,
                    float toTime, float alpha) {
    struct Blend {
        float from[2], to[2];
    };
    // Keyed by bone and property so that timelines of both animations meet in one record; whatever
    // neither animation keys is absent and stays untouched on the skeleton.
    std::map<std::pair<int32_t, SkeletonBoneProperty>, Blend> bones;
    auto bone = [&](const SkeletonBoneTimeline& timeline) -> Blend& {
        auto [at, fresh] = bones.try_emplace({timeline.bone, timeline.property});
        // Both sides start at identity and sampling then overwrites its own side. A scale keyed
        // only by the new animation thus fades from 1 rather than from 0.
        if (fresh) {
            identity(timeline.property, at->second.from);
            identity(timeline.property, at->second.to);
        }
        return at->second;
    };
    for (const auto& timeline : from.boneTimelines) sampleBoneTimeline(timeline, fromTime, bone(timeline).from);
    for (const auto& timeline : to.boneTimelines) sampleBoneTimeline(timeline, toTime, bone(timeline).to);
    for (const auto& [key, blend] : bones) {
        float v[2];
        // Rotation adds a share of the angle that shortestAngle gives between the two, while other
        // properties blend linearly: from 10 to 20 at alpha 0.25 gives 12.5.
        for (int k = 0; k < 2; ++k)
            v[k] = key.second == SkeletonBoneProperty::Rotate
                       ? float(blend.from[k] + double(shortestAngle(blend.from[k], blend.to[k])) * alpha)
                       : float(blend.from[k] + (double(blend.to[k]) - blend.from[k]) * alpha);
        setBone(*skeleton.bones[size_t(key.first)], key.second, v);
    }

    std::map<int32_t, std::pair<std::array<float, 4>, std::array<float, 4>>> rgba;
    auto colour = [&](int32_t slot) -> std::pair<std::array<float, 4>, std::array<float, 4>>& {
        auto [at, fresh] = rgba.try_emplace(slot);
        if (fresh) {
            const SkeletonSlotData& setup = *skeleton.slots[size_t(slot)]->data;
            // Colours are absolute rather than offsets, so the side without a key falls back to
            // the slot's set-up colour.
            at->second.first = at->second.second = {setup.r, setup.g, setup.b, setup.a};
        }
        return at->second;
    };
    for (const auto& timeline : from.colourTimelines)
        sampleColourTimeline(timeline, fromTime, colour(timeline.slot).first.data());
    for (const auto& timeline : to.colourTimelines)
        sampleColourTimeline(timeline, toTime, colour(timeline.slot).second.data());
    for (const auto& [slotIndex, pair] : rgba) {
        SkeletonSlot& slot = *skeleton.slots[size_t(slotIndex)];
        float c[4];
        for (int k = 0; k < 4; ++k) c[k] = float(pair.first[k] + (double(pair.second[k]) - pair.first[k]) * alpha);
        slot.r = c[0];
        slot.g = c[1];
        slot.b = c[2];
        slot.a = c[3];
    }

    // Attachments switch at once: the new entry's keys win over the previous one's.
    for (const auto& timeline : from.attachmentTimelines) {
        const int32_t key = attachmentKeyAt(timeline, fromTime);
        if (key >= 0) setAttachment(skeleton, timeline, key);
    }
    for (const auto& timeline : to.attachmentTimelines) {
        const int32_t key = attachmentKeyAt(timeline, toTime);
        if (key >= 0) setAttachment(skeleton, timeline, key);
    }
}

}  // namespace

void SkeletonAnimationState::apply(Skeleton& skeleton) const {
    for (const auto& entry : tracks) {
        if (!entry) continue;
        const SkeletonTrackEntry* previous = entry->previous.get();
        if (previous && entry->mixDuration > 0) {
            // A fade of 0.4 seconds that has run for 0.1 gives the new animation weight 0.25.
            // Before the first update the weight is 0, which shows the old pose alone.
            const float alpha = std::min(1.0f, entry->mixTime / entry->mixDuration);
            applyCrossfade(skeleton, *previous->animation, previous->animationTime(), *entry->animation,
                           entry->animationTime(), alpha);
        } else {
            applyAnimation(skeleton, *entry->animation, entry->animationTime());
        }
    }
}

}  // namespace platform
