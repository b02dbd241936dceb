// Collision tests of a skeleton state against points, lines, rectangles,
// ellipses, masks and other skeletons, through its bounding polygons.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "data/collision_mask.h"
#include "data/skeleton_instance.h"
#include "data/sprite_table.h"
#include "platform/skeleton/skeleton.h"
#include "vm/real_conversions.h"

namespace {

// A scan bound from a real, truncated toward zero and kept well inside 64 bits.
int64_t scanBound(double v) {
    if (!(v == v)) return 0;
    return int64_t(std::clamp(std::trunc(v), -4.0e15, 4.0e15));
}

// The sine and cosine of minus an angle in degrees.
struct Turn {
    double c, s;
};
Turn turnBackBy(float degrees) {
    const double radians = -double(degrees) * std::numbers::pi / 180.0;
    return {std::cos(radians), std::sin(radians)};
}

// ((i - c) / r)^2 of the scan's ellipse; a zero radius admits only its centre line.
double ellipseTerm(int64_t i, int64_t c, int64_t r) {
    if (r == 0) return i == c ? 0.0 : 2.0;
    const double u = double(i - c) / double(r);
    return u * u;
}

// The whole pixel a truncated local coordinate falls in, when it lies in 0..limit-1.
bool truncatedPixel(double v, int32_t limit, int32_t& out) {
    if (!(v > -1.0 && v < double(limit))) return false;
    out = int32_t(v);
    return true;
}

// Every test first poses the state without an instance, in screen coordinates;
// false when the state has no skeleton to pose.
bool poseForTest(SkeletonInstance& state, const SkeletonPose& pose) {
    if (!state.ready()) return false;
    platform::setSkeletonYDown(true);
    state.updateSkeletonPose(pose, nullptr);
    return true;
}

}  // namespace

bool SkeletonInstance::updateBounds(SkeletonBox& box, const SkeletonPose& pose) {
    if (!ready() || bounds->polygons.empty() || !poseForTest(*this, pose)) return false;
    // A pose whose slots hold no bounding box now leaves the box as it was.
    if (bounds->polygons.empty()) return false;
    box.left = truncateToInt32(double(bounds->minX) + 0.5);
    box.top = truncateToInt32(double(bounds->minY) + 0.5);
    box.right = truncateToInt32(double(bounds->maxX) + 0.5);
    box.bottom = truncateToInt32(double(bounds->maxY) + 0.5);
    return true;
}

bool SkeletonInstance::containsPoint(const SkeletonPose& pose, float px, float py) {
    if (!poseForTest(*this, pose)) return false;
    return bounds->containsPoint(px, py);
}

bool SkeletonInstance::intersectsLine(const SkeletonPose& pose, float x1, float y1, float x2, float y2) {
    if (!poseForTest(*this, pose)) return false;
    return bounds->intersectsSegment(x1, y1, x2, y2);
}

bool SkeletonInstance::intersectsRectangle(const SkeletonPose& pose, float x1, float y1, float x2, float y2) {
    if (!poseForTest(*this, pose)) return false;
    // The diagonal first, then the four sides.
    const float segments[5][4] = {
        {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
    for (const auto& s : segments)
        if (bounds->intersectsSegment(s[0], s[1], s[2], s[3])) return true;
    return false;
}

bool SkeletonInstance::collidesWithSkeleton(const SkeletonPose& pose, SkeletonInstance& other,
                                            const SkeletonPose& otherPose) {
    if (!other.ready() || !poseForTest(*this, pose)) return false;
    other.updateSkeletonPose(otherPose, nullptr);
    for (const std::vector<float>& polygon : other.bounds->polygons) {
        const size_t n = polygon.size() / 2;
        for (size_t j = 0; j < n; ++j) {
            const size_t k = (j + 1) % n;
            if (bounds->intersectsSegment(polygon[2 * j], polygon[2 * j + 1], polygon[2 * k], polygon[2 * k + 1]))
                return true;
        }
    }
    return false;
}

bool SkeletonInstance::collidesWithMask(const SkeletonPose& pose, Sprite* sprite, const SkeletonBox& otherBox,
                                        const SkeletonPose& otherPose) {
    if (!ready() || !sprite || sprite->frameCount <= 0) return false;
    // A mask shrunk to nothing covers no pixel.
    if (otherPose.xs == 0 || otherPose.ys == 0 || !poseForTest(*this, pose)) return false;
    sprite->expandMasks();
    const CollisionMask* mask = nullptr;
    if (sprite->masksReady && sprite->maskCount > 0) {
        int32_t m = otherPose.frame % sprite->maskCount;
        if (m < 0) m += sprite->maskCount;
        mask = &sprite->masks[m];
    }
    const int64_t left = scanBound(std::max(double(bounds->minX), double(otherBox.left)));
    const int64_t right = scanBound(std::min(double(bounds->maxX), double(otherBox.right)));
    const int64_t top = scanBound(std::max(double(bounds->minY), double(otherBox.top)));
    const int64_t bottom = scanBound(std::min(double(bounds->maxY), double(otherBox.bottom)));
    const Turn t = turnBackBy(otherPose.angle);
    for (int64_t i = left; i <= right; ++i) {
        for (int64_t j = top; j <= bottom; ++j) {
            const double dx = double(i) - otherPose.x, dy = double(j) - otherPose.y;
            int32_t mx, my;
            if (!truncatedPixel((t.c * dx + t.s * dy) / otherPose.xs + sprite->xOrigin, sprite->width, mx)) continue;
            if (!truncatedPixel((t.c * dy - t.s * dx) / otherPose.ys + sprite->yOrigin, sprite->height, my)) continue;
            if (mask) {
                const int64_t at = int64_t(my) * sprite->width + mx;
                if (at >= mask->size || mask->bits[at] == 0) continue;
            }
            if (bounds->containsPoint(float(i), float(j))) return true;
        }
    }
    return false;
}

bool SkeletonInstance::intersectsEllipse(const SkeletonPose& pose, int32_t left, int32_t top, int32_t right,
                                         int32_t bottom) {
    if (!poseForTest(*this, pose)) return false;
    const double minX = bounds->minX, minY = bounds->minY, maxX = bounds->maxX, maxY = bounds->maxY;
    const int64_t i0 = scanBound(std::max(minX, double(left))), i1 = scanBound(std::min(maxX, double(right)));
    const int64_t j0 = scanBound(std::max(minY, double(top))), j1 = scanBound(std::min(maxY, double(bottom)));
    const int64_t cx = (int64_t(left) + right) / 2, cy = (int64_t(top) + bottom) / 2;
    const int64_t rx = (int64_t(right) - left) / 2, ry = (int64_t(bottom) - top) / 2;
    const double width = maxX - minX, height = maxY - minY;
    const double ox = double(skeleton->x) - minX, oy = double(skeleton->y) - minY;
    const bool plain = pose.xs == 1 && pose.ys == 1 && std::fabs(pose.angle) < kNoRotationEpsilon;
    // Without scale or rotation the box's own left and top, as whole pixels.
    const double baseX = double(truncateToInt32(double(pose.x) - ox - 0.5));
    const double baseY = double(truncateToInt32(double(pose.y) - oy - 0.5));
    const Turn t = turnBackBy(pose.angle);
    for (int64_t i = i0; i <= i1; ++i) {
        for (int64_t j = j0; j <= j1; ++j) {
            if (ellipseTerm(i, cx, rx) + ellipseTerm(j, cy, ry) > 1) continue;
            double a, b;
            if (plain) {
                a = double(i) - baseX;
                b = double(j) - baseY;
            } else {
                const double dx = double(i) - pose.x, dy = double(j) - pose.y;
                a = std::floor((t.c * dx + t.s * dy) / pose.xs + ox);
                b = std::floor((t.c * dy - t.s * dx) / pose.ys + oy);
            }
            // Written so that the NaN of a zero scale counts as outside.
            if (!(a >= 0 && a < width && b >= 0 && b < height)) continue;
            if (bounds->containsPoint(float(i), float(j))) return true;
        }
    }
    return false;
}
