/*
 * Computes attachment geometry, samples animation timelines and looks up skeleton data by name. A
 * region attachment takes its measurements from an atlas region, bakes them into four corner
 * offsets with updateOffset, and computeWorldVertices then carries these through a bone's matrix.
 * Bone matrices must be up to date before any world vertices are asked for. The samplers share
 * keyBefore and handle empty timelines and times outside the keys themselves, because keyBefore
 * cannot.
 */
#include "platform/skeleton/skeleton_data.h"

#include <algorithm>
#include <cmath>

#include "platform/skeleton/skeleton.h"

namespace platform {

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// Works in double and rounds to float only at the end, so errors do not build up along the way.
void toWorld(const SkeletonBone& bone, double lx, double ly, float* out) {
    out[0] = float(bone.a * lx + bone.b * ly + bone.worldX);
    out[1] = float(bone.c * lx + bone.d * ly + bone.worldY);
}

}  // namespace

// Copies the region's numbers but leaves the corner offsets as they were, so updateOffset must
// follow. The page is kept as a plain pointer and has to outlive its use here.
void SkeletonRegionAttachment::setRegion(const SkeletonAtlasRegion& region) {
    page = region.page;
    regionOffsetX = float(region.offsetX);
    regionOffsetY = float(region.offsetY);
    regionWidth = float(region.width);
    regionHeight = float(region.height);
    regionOriginalWidth = float(region.originalWidth);
    regionOriginalHeight = float(region.originalHeight);
    // Corners bottom-left, top-left, top-right, bottom-right of the image; a
    // rotated region has its top edge along the right side of its page rectangle.
    if (region.rotated) {
        const float uv[8] = {region.u, region.v, region.u2, region.v, region.u2, region.v2, region.u, region.v2};
        std::copy(uv, uv + 8, uvs);
    } else {
        // v grows downwards on the page, so the image's bottom corners take v2.
        const float uv[8] = {region.u, region.v2, region.u, region.v, region.u2, region.v, region.u2, region.v2};
        std::copy(uv, uv + 8, uvs);
    }
}

// To be run again after any change to the region, size, scale, rotation or position, since
// computeWorldVertices reads only the stored offsets.
void SkeletonRegionAttachment::updateOffset() {
    // Units per image pixel: width 100 over an original width of 50 gives 2 at scaleX 1. An
    // original size of 0 gives 0, collapsing the image instead of dividing by zero.
    const double sx = regionOriginalWidth > 0 ? double(width) / regionOriginalWidth * scaleX : 0.0;
    const double sy = regionOriginalHeight > 0 ? double(height) / regionOriginalHeight * scaleY : 0.0;
    // The full image is centred on the origin and the trimmed border is skipped. With width 100,
    // sx = 2, an x offset of 5 and a region width of 40, left is -50 + 10 = -40 and right is 40.
    const double left = -double(width) / 2 * scaleX + regionOffsetX * sx;
    const double right = left + regionWidth * sx;
    // The offset counts down from the image's top while y grows upwards here, hence the minus.
    const double top = double(height) / 2 * scaleY - regionOffsetY * sy;
    const double bottom = top - regionHeight * sy;
    const double c = std::cos(rotation * kDegrees), s = std::sin(rotation * kDegrees);
    const double corners[8] = {left, bottom, left, top, right, top, right, bottom};
    for (int k = 0; k < 4; ++k) {
        const double px = corners[2 * k], py = corners[2 * k + 1];
        // Rotates about the attachment's centre first and moves to x, y after; the other order
        // would swing the position around the bone.
        offset[2 * k] = float(px * c - py * s + x);
        offset[2 * k + 1] = float(px * s + py * c + y);
    }
}

// Writes 8 floats in the corner order that uvs also uses, so the two arrays pair up by index.
void SkeletonRegionAttachment::computeWorldVertices(const SkeletonBone& bone, float* out) const {
    for (int k = 0; k < 4; ++k) toWorld(bone, offset[2 * k], offset[2 * k + 1], out + 2 * k);
}

void SkeletonBoundingBoxAttachment::computeWorldVertices(const SkeletonBone& bone, float* out) const {
    // k + 1 in the condition keeps a pair complete, so a stray last float is not read as a vertex.
    for (size_t k = 0; k + 1 < vertices.size(); k += 2) toWorld(bone, vertices[k], vertices[k + 1], out + k);
}

void SkeletonMeshAttachment::computeWorldVertices(const SkeletonSlot& slot, float* out) const {
    for (size_t k = 0; k + 1 < vertices.size(); k += 2) toWorld(*slot.bone, vertices[k], vertices[k + 1], out + k);
}

// Blends each vertex over several bones of the slot's skeleton, so the slot's own bone plays no
// part. Bone indices must be valid for that skeleton.
void SkeletonSkinnedMeshAttachment::computeWorldVertices(const SkeletonSlot& slot, float* out) const {
    const auto& bones = slot.skeleton->bones;
    for (size_t v = 0; v < weights.size(); ++v) {
        double wx = 0, wy = 0;
        for (const Weight& w : weights[v]) {
            const SkeletonBone& bone = *bones[size_t(w.bone)];
            // Weights are used as they are, without normalising: positions 10 and 20 weighted 0.25
            // and 0.75 give 17.5. Weights that do not add up to 1 would pull the vertex towards or
            // away from the world origin.
            wx += (bone.a * w.x + bone.b * w.y + bone.worldX) * w.weight;
            wy += (bone.c * w.x + bone.d * w.y + bone.worldY) * w.weight;
        }
        out[2 * v] = float(wx);
        out[2 * v + 1] = float(wy);
    }
}

void mapMeshUVs(const SkeletonAtlasRegion& region, const std::vector<float>& regionUVs, std::vector<float>& uvs) {
    uvs.resize(regionUVs.size());
    const float w = region.u2 - region.u, h = region.v2 - region.v;
    for (size_t k = 0; k + 1 < regionUVs.size(); k += 2) {
        const float s = regionUVs[k], t = regionUVs[k + 1];
        // Follows the same turn as setRegion: the image's top-left (0, 0) maps to (u2, v), and
        // going down the image moves left on the page.
        if (region.rotated) {
            uvs[k] = region.u + (1 - t) * w;
            uvs[k + 1] = region.v + s * h;
        } else {
            uvs[k] = region.u + s * w;
            uvs[k + 1] = region.v + t * h;
        }
    }
}

// The key uses the name held at this moment. An attachment already stored for that slot and name
// is destroyed, so pointers to it must no longer be in use.
void SkeletonSkin::addAttachment(int32_t slotIndex, std::unique_ptr<SkeletonAttachment> attachment) {
    std::string key = attachment->name;
    attachments_[{slotIndex, std::move(key)}] = std::move(attachment);
}

SkeletonAttachment* SkeletonSkin::attachment(int32_t slotIndex, std::string_view name) const {
    auto found = attachments_.find(std::pair<int32_t, std::string>(slotIndex, std::string(name)));
    return found == attachments_.end() ? nullptr : found->second.get();
}

// The result lies in -180 up to but not including 180. From 350 to 10 the difference is -340,
// floor gives -1, and the result is 20; an exact half turn comes out as -180.
float shortestAngle(float from, float to) {
    double d = double(to) - double(from);
    d -= 360.0 * std::floor((d + 180.0) / 360.0);
    return float(d);
}

namespace {

// The key index i with times[i] <= t < times[i + 1], and the fraction between them.
size_t keyBefore(const std::vector<float>& times, float t, double& fraction) {
    // Needs times[0] <= t < the last time: an earlier t would make after - 1 wrap, a later one
    // would read past the end. For times 0, 1, 3 and t = 2, after is 2, i is 1 and the fraction is
    // 0.5.
    const size_t after = size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    const size_t i = after - 1;
    const double span = double(times[i + 1]) - times[i];
    fraction = span > 0 ? (double(t) - times[i]) / span : 0.0;
    return i;
}

}  // namespace

// Writes one float for rotation and two for the other properties. Times outside the keys hold the
// first or last value, and a timeline without keys leaves out untouched.
void sampleBoneTimeline(const SkeletonBoneTimeline& timeline, float t, float* out) {
    const size_t n = timeline.times.size();
    const size_t k = timeline.property == SkeletonBoneProperty::Rotate ? 1 : 2;
    if (!n) return;
    if (t <= timeline.times[0] || n == 1) {
        std::copy_n(timeline.values.begin(), k, out);
        return;
    }
    if (t >= timeline.times[n - 1]) {
        std::copy_n(timeline.values.begin() + std::ptrdiff_t((n - 1) * k), k, out);
        return;
    }
    double p = 0;
    const size_t i = keyBefore(timeline.times, t, p);
    const float* a = &timeline.values[i * k];
    const float* b = &timeline.values[(i + 1) * k];
    if (timeline.property == SkeletonBoneProperty::Rotate) {
        // Takes the short way round: halfway from 350 to 10 gives 360, where plain blending would
        // give 180. The angle is not wrapped back into a range.
        out[0] = float(a[0] + shortestAngle(a[0], b[0]) * p);
        return;
    }
    for (size_t j = 0; j < k; ++j) out[j] = float(a[j] + (double(b[j]) - a[j]) * p);
}

// Same end handling as the bone sampler, with four values per key blended independently.
void sampleColourTimeline(const SkeletonColourTimeline& timeline, float t, float* out) {
    const size_t n = timeline.times.size();
    if (!n) return;
    if (t <= timeline.times[0] || n == 1) {
        std::copy_n(timeline.values.begin(), 4, out);
        return;
    }
    if (t >= timeline.times[n - 1]) {
        std::copy_n(timeline.values.begin() + std::ptrdiff_t((n - 1) * 4), 4, out);
        return;
    }
    double p = 0;
    const size_t i = keyBefore(timeline.times, t, p);
    for (size_t j = 0; j < 4; ++j) {
        const float a = timeline.values[i * 4 + j], b = timeline.values[(i + 1) * 4 + j];
        out[j] = float(a + (double(b) - a) * p);
    }
}

// Attachments switch at a key and do not blend. For times 0.5 and 1, t = 0.2 gives -1, meaning no
// key yet, and t = 1 gives 1; of several keys at the same time the last one counts.
int32_t attachmentKeyAt(const SkeletonAttachmentTimeline& timeline, float t) {
    const auto after = std::upper_bound(timeline.times.begin(), timeline.times.end(), t);
    return int32_t(after - timeline.times.begin()) - 1;
}

const SkeletonBoneData* SkeletonData::findBone(std::string_view name) const {
    for (const auto& bone : bones)
        if (bone->name == name) return bone.get();
    return nullptr;
}

const SkeletonSlotData* SkeletonData::findSlot(std::string_view name) const {
    const int32_t i = findSlotIndex(name);
    return i < 0 ? nullptr : slots[size_t(i)].get();
}

// The index is valid for a Skeleton's slots as well, since these are built in the same order. With
// repeated names the first slot wins.
int32_t SkeletonData::findSlotIndex(std::string_view name) const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->name == name) return int32_t(i);
    return -1;
}

SkeletonSkin* SkeletonData::findSkin(std::string_view name) const {
    for (const auto& skin : skins)
        if (skin->name == name) return skin.get();
    return nullptr;
}

const SkeletonAnimation* SkeletonData::findAnimation(std::string_view name) const {
    for (const auto& animation : animations)
        if (animation->name == name) return animation.get();
    return nullptr;
}

// The result points into the atlas, which must outlive it. error_ is written only on failure, so
// after a success it may still hold an older message.
const SkeletonAtlasRegion* SkeletonAtlasAttachmentLoader::region(const std::string& path) {
    const SkeletonAtlasRegion* found = atlas_.findRegion(path);
    if (!found) error_ = "region not found in atlas: " + path;
    return found;
}

// Searches the atlas by path, while name is what the attachment is called. Size and placement are
// not set here, so updateOffset has to run once they are. The skin has no influence on the result.
std::unique_ptr<SkeletonRegionAttachment> SkeletonAtlasAttachmentLoader::newRegionAttachment(const SkeletonSkin&,
                                                                                             const std::string& name,
                                                                                             const std::string& path) {
    const SkeletonAtlasRegion* found = region(path);
    if (!found) return nullptr;
    auto attachment = std::make_unique<SkeletonRegionAttachment>(name);
    attachment->path = path;
    attachment->setRegion(*found);
    return attachment;
}

}  // namespace platform
