// Collision tests of a skeleton state against points, lines, rectangles,
// ellipses, masks and other skeletons, through its bounding polygons.
#include "data/skeleton_instance.h"

bool SkeletonInstance::updateBounds(SkeletonBox&, const SkeletonPose&) { return false; }

bool SkeletonInstance::containsPoint(const SkeletonPose&, float, float) { return false; }

bool SkeletonInstance::intersectsLine(const SkeletonPose&, float, float, float, float) { return false; }

bool SkeletonInstance::intersectsRectangle(const SkeletonPose&, float, float, float, float) { return false; }

bool SkeletonInstance::collidesWithSkeleton(const SkeletonPose&, SkeletonInstance&, const SkeletonPose&) {
    return false;
}

bool SkeletonInstance::collidesWithMask(const SkeletonPose&, const Sprite*, const SkeletonBox&, const SkeletonPose&) {
    return false;
}

bool SkeletonInstance::intersectsEllipse(const SkeletonPose&, int32_t, int32_t, int32_t, int32_t) { return false; }
