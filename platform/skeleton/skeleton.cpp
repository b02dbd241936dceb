/*
 * Turns shared skeleton data into one posed instance and answers geometry questions about it. The
 * constructor builds bones and slots in the data's order, so an index into the data is also an
 * index here. Posing changes local bone values; updateWorldTransform then composes them into world
 * matrices, which the vertex functions and SkeletonBounds::update read. Calling those before
 * updateWorldTransform gives positions of the previous pose. SkeletonBounds keeps a copy of the
 * polygons, so its point and segment tests answer for the last update.
 */
#include "platform/skeleton/skeleton.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// Read when updateWorldTransform runs, so a change shows in a skeleton only after its next call.
bool yDownSetting = false;

}  // namespace

void setSkeletonYDown(bool on) { yDownSetting = on; }
bool skeletonYDown() { return yDownSetting; }

void SkeletonBone::setToSetupPose() {
    x = data->x;
    y = data->y;
    rotation = data->rotation;
    scaleX = data->scaleX;
    scaleY = data->scaleY;
}

// (a, c) is where the bone's x axis ends up, so a = 0, c = 1 gives 90. The result lies within
// -180..180, whatever number of turns the local rotation holds.
float SkeletonBone::worldRotation() const { return float(std::atan2(c, a) / kDegrees); }
// The length of a matrix column, hence never negative: a bone scaled by -2 reads 2 here, and the
// mirroring shows only in the matrix.
float SkeletonBone::worldScaleX() const { return float(std::sqrt(a * a + c * c)); }
float SkeletonBone::worldScaleY() const { return float(std::sqrt(b * b + d * d)); }

// Keeps a reference to d and pointers into it, so the data must outlive the skeleton. World
// matrices stay at identity until the first updateWorldTransform.
Skeleton::Skeleton(const SkeletonData& d) : data(d) {
    bones.reserve(d.bones.size());
    for (const auto& boneData : d.bones) {
        auto bone = std::make_unique<SkeletonBone>();
        bone->data = boneData.get();
        // Looks the parent up among the bones made so far. This needs parents to come before their
        // children and each index to equal the bone's position in the data.
        if (boneData->parent) bone->parent = bones[size_t(boneData->parent->index)].get();
        bone->setToSetupPose();
        bones.push_back(std::move(bone));
    }
    slots.reserve(d.slots.size());
    for (const auto& slotData : d.slots) {
        auto slot = std::make_unique<SkeletonSlot>();
        slot->data = slotData.get();
        slot->bone = bones[size_t(slotData->bone->index)].get();
        // The way back to all bones, which skinned meshes need. The pointer stays right because a
        // skeleton cannot be copied.
        slot->skeleton = this;
        slots.push_back(std::move(slot));
    }
    // Must follow the loop above, as it walks the finished slots. No skin is set yet, so names
    // resolve in the default skin.
    setSlotsToSetupPose();
}

SkeletonBone* Skeleton::findBone(std::string_view name) const {
    for (const auto& bone : bones)
        if (bone->data->name == name) return bone.get();
    return nullptr;
}

SkeletonSlot* Skeleton::findSlot(std::string_view name) const {
    const int32_t i = findSlotIndex(name);
    return i < 0 ? nullptr : slots[size_t(i)].get();
}

int32_t Skeleton::findSlotIndex(std::string_view name) const { return data.findSlotIndex(name); }

// The fallback works per attachment: a skin that replaces only some of them still shows the
// default skin's others.
const SkeletonAttachment* Skeleton::attachment(int32_t slotIndex, std::string_view name) const {
    if (skin)
        if (const SkeletonAttachment* found = skin->attachment(slotIndex, name)) return found;
    return data.defaultSkin ? data.defaultSkin->attachment(slotIndex, name) : nullptr;
}

// Only switches the skin used for later lookups. Slots keep the attachments they hold until
// setSlotsToSetupPose or another assignment replaces them.
bool Skeleton::setSkinByName(std::string_view name) {
    const SkeletonSkin* found = data.findSkin(name);
    if (!found) return false;
    skin = found;
    return true;
}

void Skeleton::setBonesToSetupPose() {
    for (auto& bone : bones) bone->setToSetupPose();
}

void Skeleton::setSlotsToSetupPose() {
    // Rebuilt from nothing in the order of slots, which undoes any reordering and avoids double
    // entries.
    drawOrder.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
        SkeletonSlot& slot = *slots[i];
        const SkeletonSlotData& setup = *slot.data;
        slot.r = setup.r;
        slot.g = setup.g;
        slot.b = setup.b;
        slot.a = setup.a;
        // A slot without a set-up name ends up empty, and so does one whose name is in neither the
        // current nor the default skin.
        slot.attachment = setup.attachmentName ? attachment(int32_t(i), *setup.attachmentName) : nullptr;
        drawOrder.push_back(&slot);
    }
}

// One forward pass is enough because parents stand before children: a parent's matrix is already
// new when its child reads it.
void Skeleton::updateWorldTransform() {
    const double fx = flipX ? -1.0 : 1.0;
    // The two flips cancel out: flipY together with y-down gives 1.0, either one alone gives -1.0.
    const double fy = flipY != yDownSetting ? -1.0 : 1.0;
    for (auto& bonePtr : bones) {
        SkeletonBone& bone = *bonePtr;
        const double r = bone.rotation * kDegrees;
        const double cs = std::cos(r), sn = std::sin(r);
        // Scale first, then rotation. For rotation 90, scaleX 2 and scaleY 1 this gives la = 0, lb
        // = -1, lc = 2, ld = 0, so the x axis points up at double length.
        const double la = cs * bone.scaleX, lb = -sn * bone.scaleY;
        const double lc = sn * bone.scaleX, ld = cs * bone.scaleY;
        // Parent matrix times local matrix. With p->a = 2, p->b = 0 and p->worldX = 10, a child at
        // x = 3 lands at 16.
        if (const SkeletonBone* p = bone.parent) {
            bone.a = p->a * la + p->b * lc;
            bone.b = p->a * lb + p->b * ld;
            bone.c = p->c * la + p->d * lc;
            bone.d = p->c * lb + p->d * ld;
            bone.worldX = p->a * bone.x + p->b * bone.y + p->worldX;
            bone.worldY = p->c * bone.x + p->d * bone.y + p->worldY;
        } else {
            // Flips and the skeleton's own position enter only at parentless bones; children
            // inherit them through the parent's matrix.
            bone.a = fx * la;
            bone.b = fx * lb;
            bone.c = fy * lc;
            bone.d = fy * ld;
            bone.worldX = fx * bone.x + x;
            bone.worldY = fy * bone.y + y;
        }
    }
}

// Callers size their buffer with this, so each case has to agree with what the matching
// computeWorldVertices writes. Skinned meshes hold one weights entry per vertex, hence the factor
// 2.
size_t attachmentWorldVertexFloats(const SkeletonAttachment& attachment) {
    switch (attachment.type) {
        case SkeletonAttachmentType::Region:
            return 8;
        case SkeletonAttachmentType::BoundingBox:
            return static_cast<const SkeletonBoundingBoxAttachment&>(attachment).vertices.size();
        case SkeletonAttachmentType::Mesh:
            return static_cast<const SkeletonMeshAttachment&>(attachment).vertices.size();
        case SkeletonAttachmentType::SkinnedMesh:
            return 2 * static_cast<const SkeletonSkinnedMeshAttachment&>(attachment).weights.size();
    }
    return 0;
}

// The type tag alone picks the cast, so it must match the object's real class. The caller provides
// room for attachmentWorldVertexFloats floats.
void computeAttachmentWorldVertices(const SkeletonAttachment& attachment, const SkeletonSlot& slot, float* out) {
    switch (attachment.type) {
        case SkeletonAttachmentType::Region:
            static_cast<const SkeletonRegionAttachment&>(attachment).computeWorldVertices(*slot.bone, out);
            break;
        case SkeletonAttachmentType::BoundingBox:
            static_cast<const SkeletonBoundingBoxAttachment&>(attachment).computeWorldVertices(*slot.bone, out);
            break;
        case SkeletonAttachmentType::Mesh:
            static_cast<const SkeletonMeshAttachment&>(attachment).computeWorldVertices(slot, out);
            break;
        case SkeletonAttachmentType::SkinnedMesh:
            static_cast<const SkeletonSkinnedMeshAttachment&>(attachment).computeWorldVertices(slot, out);
            break;
    }
}

void SkeletonBounds::update(const Skeleton& skeleton, bool box) {
    polygons.clear();
    boxes.clear();
    for (const SkeletonSlot* slot : skeleton.drawOrder) {
        if (!slot->attachment || slot->attachment->type != SkeletonAttachmentType::BoundingBox) continue;
        const auto& bounding = static_cast<const SkeletonBoundingBoxAttachment&>(*slot->attachment);
        std::vector<float> polygon(bounding.vertices.size());
        bounding.computeWorldVertices(*slot->bone, polygon.data());
        // Pushed together with the polygon, so boxes[i] is the attachment that polygons[i] came
        // from.
        boxes.push_back(&bounding);
        polygons.push_back(std::move(polygon));
    }
    // Without box the four limits keep their former values.
    if (!box) return;
    minX = minY = maxX = maxY = 0;
    bool first = true;
    for (const auto& polygon : polygons) {
        for (size_t k = 0; k + 1 < polygon.size(); k += 2) {
            const float px = polygon[k], py = polygon[k + 1];
            // The first point seeds the limits, otherwise the zeros above would count as a point:
            // x values 5 and 8 must give 5..8, not 0..8.
            if (first) {
                minX = maxX = px;
                minY = maxY = py;
                first = false;
            }
            minX = std::min(minX, px);
            minY = std::min(minY, py);
            maxX = std::max(maxX, px);
            maxY = std::max(maxY, py);
        }
    }
}

namespace {

// Points nearer than this (scaled by the coordinates' size) count as touching:
// a point on an edge, a segment ending on one.
constexpr double kTouch = 1e-6;

// Projects the point onto the line and clamps to the segment's ends. For (5, 3) and the segment
// (0, 0)-(4, 0), t is 20 / 16 = 1.25, clamped to 1, and the distance is measured to (4, 0). A
// segment of zero length counts as its start point.
double pointSegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// The tolerance grows with the largest coordinate, about 0.001 at 1000, since float input gets
// coarser there. The added 1 keeps it above zero at the origin.
double scaleOf(double a, double b, double c, double d) {
    return kTouch * (1.0 + std::max({std::fabs(a), std::fabs(b), std::fabs(c), std::fabs(d)}));
}

// Twice the signed area of the triangle a, b, c: the sign tells on which side of the line ab the
// point c lies, and 0 means on it.
double orient(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

bool segmentsMeet(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const double o1 = orient(ax, ay, bx, by, cx, cy), o2 = orient(ax, ay, bx, by, dx, dy);
    const double o3 = orient(cx, cy, dx, dy, ax, ay), o4 = orient(cx, cy, dx, dy, bx, by);
    // A true crossing: each segment has its ends strictly on opposite sides of the other. Touching
    // ends and overlapping collinear segments fail this and are caught by the distances below.
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) return true;
    const double eps = scaleOf(ax, ay, bx, by) + scaleOf(cx, cy, dx, dy);
    return pointSegmentDistance(cx, cy, ax, ay, bx, by) <= eps || pointSegmentDistance(dx, dy, ax, ay, bx, by) <= eps ||
           pointSegmentDistance(ax, ay, cx, cy, dx, dy) <= eps || pointSegmentDistance(bx, by, cx, cy, dx, dy) <= eps;
}

bool polygonContains(const std::vector<float>& polygon, double px, double py) {
    const size_t n = polygon.size() / 2;
    bool inside = false;
    // j trails i and starts at the last vertex, so the closing edge is tested too.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = polygon[2 * i], yi = polygon[2 * i + 1];
        const double xj = polygon[2 * j], yj = polygon[2 * j + 1];
        if (pointSegmentDistance(px, py, xi, yi, xj, yj) <= scaleOf(px, py, xi, yi)) return true;
        // Counts edges crossed by a ray towards larger x. The first condition also rules out yj ==
        // yi, so the division never meets zero. In a square 0..4 the point (2, 2) crosses only the
        // edge at x = 4 and is inside.
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

}  // namespace

bool SkeletonBounds::containsPoint(float px, float py) const {
    for (const auto& polygon : polygons)
        if (polygon.size() >= 2 && polygonContains(polygon, px, py)) return true;
    return false;
}

// Tests edges only, so a segment lying wholly inside a polygon gives false; containsPoint on one
// of its ends covers that case.
bool SkeletonBounds::intersectsSegment(float x1, float y1, float x2, float y2) const {
    for (const auto& polygon : polygons) {
        const size_t n = polygon.size() / 2;
        for (size_t i = 0, j = n - 1; i < n; j = i++)
            if (segmentsMeet(x1, y1, x2, y2, polygon[2 * j], polygon[2 * j + 1], polygon[2 * i], polygon[2 * i + 1]))
                return true;
    }
    return false;
}

}  // namespace platform
