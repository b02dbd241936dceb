/*
 * Gives an instance its integer collision box, keeps its two forms of motion in step, moves it
 * along paths and tests points, shapes and other instances against it. The setters only store a
 * value and mark the box stale; the shape tests refresh the box before they read it, and hand the
 * old one to the collision tree so that the tree can follow. Motion is held both as speed with
 * direction and as hspeed with vspeed, and a change to one pair is carried over to the other. Each
 * test rejects on the box first and goes on to mask pixels or the skeleton only when a precise
 * answer is wanted.
 */
#include "world/instances/instance_motion.h"

#include <algorithm>
#include <cmath>

#include "data/path.h"
#include "data/skeleton_instance.h"
#include "data/sprite_table.h"
#include "vm/real_conversions.h"
#include "world/builtins/variable_conversions.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// A box edge from a real: truncated or rounded (ties to even), kept inside the
// 32-bit range so a huge scale or a NaN cannot overflow the conversion.
int32_t boxEdge(double v, bool truncate) {
    double r = truncate ? std::trunc(v) : std::nearbyint(v);
    // Only a NaN differs from itself. It has to be caught here, since it would pass both range
    // checks below and reach the cast, which is undefined for it.
    if (!(r == r)) return 0;
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return int32_t(r);
}

// Turns an exclusive far edge into an inclusive one. INT32_MIN stays as it is, because subtracting
// from it would overflow.
int32_t decremented(int32_t v) { return v == INT32_MIN ? v : v - 1; }

// One axis of an unrotated box: the near edge from the origin, the far edge
// from the stored near edge, swapped when a negative scale mirrors them.
void placeAxis(int32_t low, int32_t high, int32_t origin, float scale, float position, bool truncate, int32_t& outLow,
               int32_t& outHigh) {
    // The bounds are inclusive, hence the + 1. With low 0, high 31, origin 16, scale 1 and
    // position 100, size is 32, a is 84 and b is 116, stored as 84 to 115. With scale -1, a is 116
    // and b is 84, and the swap gives 84 to 115 again.
    double size = double(high) - double(low) + 1;
    int32_t a = boxEdge((double(low) - origin) * scale + position, truncate);
    // Measured from the already rounded a, so a fraction in the position cannot change the width
    // of the box.
    int32_t b = boxEdge(size * scale + a, truncate);
    if (b < a) std::swap(a, b);
    outLow = a;
    // A scale of 0 makes b equal to a, which leaves the high edge one below the low edge.
    outHigh = decremented(b);
}

}  // namespace

// A mask index of 0 or more that finds no sprite does not fall back to the sprite index, so
// callers must handle null.
Sprite* maskSpriteOf(const Instance& instance) {
    return getSprite(instance.maskIndex >= 0 ? instance.maskIndex : instance.spriteIndex);
}

// Only an angle of exactly 0 takes the per-axis route; 360 goes through the sine and cosine. There
// the far edge is rounded from its own position and not from the near edge, so the width can vary
// with the fraction of the position.
InstanceBox placedMaskBox(const Sprite& sprite, float x, float y, float xScale, float yScale, float angle, bool truncate) {
    InstanceBox box;
    if (angle == 0) {
        placeAxis(sprite.bboxLeft, sprite.bboxRight, sprite.xOrigin, xScale, x, truncate, box.left, box.right);
        placeAxis(sprite.bboxTop, sprite.bboxBottom, sprite.yOrigin, yScale, y, truncate, box.top, box.bottom);
        return box;
    }
    // Offsets of the mask's edges from the origin, with the far ones exclusive. A negative scale
    // can make x0 greater than x1, which the min and max calls below absorb.
    double x0 = (double(std::min(sprite.bboxLeft, sprite.bboxRight)) - sprite.xOrigin) * xScale;
    double x1 = (double(std::max(sprite.bboxLeft, sprite.bboxRight)) - sprite.xOrigin + 1) * xScale;
    double y0 = (double(std::min(sprite.bboxTop, sprite.bboxBottom)) - sprite.yOrigin) * yScale;
    double y1 = (double(std::max(sprite.bboxTop, sprite.bboxBottom)) - sprite.yOrigin + 1) * yScale;
    double theta = double(angle) * kDegreesToRadians;
    // A corner lands at x + c * px + s * py and y + c * py - s * px. The two terms vary
    // independently, so adding their separate extremes gives the extremes over all four corners.
    // At 90 degrees, offsets 0 to 32 across and 0 to 10 down become x to x + 9 and y - 32 to y -
    // 1.
    double c = std::cos(theta), s = std::sin(theta);
    // The exact axis-aligned box of the rotated rectangle (y grows downwards).
    box.left = boxEdge(x + std::min(c * x0, c * x1) + std::min(s * y0, s * y1), truncate);
    box.right = decremented(boxEdge(x + std::max(c * x0, c * x1) + std::max(s * y0, s * y1), truncate));
    box.top = boxEdge(y + std::min(c * y0, c * y1) - std::max(s * x0, s * x1), truncate);
    box.bottom = decremented(boxEdge(y + std::max(c * y0, c * y1) - std::min(s * x0, s * x1), truncate));
    return box;
}

// An equal value returns early and keeps the current box. Otherwise the box is only marked stale,
// and refreshBoundingBox acts on that mark at the next shape test.
void Instance::setXScale(float value) {
    if (value == imageXScale) return;
    imageXScale = value;
    boundsDirty = 1;
    markMoved();
}

void Instance::setYScale(float value) {
    if (value == imageYScale) return;
    imageYScale = value;
    boundsDirty = 1;
    markMoved();
}

void Instance::setAngle(float value) {
    if (value == imageAngle) return;
    imageAngle = value;
    boundsDirty = 1;
    markMoved();
}

// Recomputes whether or not the box is marked stale. The old box is saved first because the tree
// update needs it; with updateTree false, the tree is not told of the change here.
void Instance::computeBoundingBox(bool updateTree) {
    const InstanceBox old{bboxLeft, bboxTop, bboxRight, bboxBottom};
    // A posed skeleton's box is its bounds, which shape tests and tree searches must agree on.
    if (!(skeletonState() && takeSkeletonBounds())) computeMaskBox();
    boundsDirty = 0;
    if (updateTree) updateInstanceInCollisionTree(this, old);
}

// Fills the box and preciseCollision but leaves boundsDirty alone, so both callers clear it
// afterwards.
void Instance::computeMaskBox() {
    const Sprite* sprite = maskSpriteOf(*this);
    if (!sprite) {
        // Without a sprite the box is the single pixel at the position, truncated whatever the
        // collision tree option says: x of -3.7 gives -3.
        int32_t px = boxEdge(x, true), py = boxEdge(y, true);
        bboxLeft = bboxRight = px;
        bboxTop = bboxBottom = py;
        preciseCollision = 0;
        return;
    }
    InstanceBox box = placedMaskBox(*sprite, x, y, imageXScale, imageYScale, imageAngle, collisionTreeOption());
    bboxLeft = box.left;
    bboxTop = box.top;
    bboxRight = box.right;
    bboxBottom = box.bottom;
    preciseCollision = sprite->precise ? 1 : 0;
}

// ---------------------------------------------------------------- position and motion

namespace {

// A recomputed motion value this close to an integer becomes that integer.
constexpr double MotionSnapTolerance = 1e-5;

// Removes the residue of the trigonometry. The cosine of 90 degrees comes out near 6e-17, so speed
// 4 in that direction would otherwise leave a tiny hspeed that fails comparisons with 0. NaN and
// infinities fail the test and are returned unchanged.
double snapped(double value) {
    const double nearest = std::nearbyint(value);
    return std::fabs(value - nearest) < MotionSnapTolerance ? nearest : value;
}

// Into 0 to 360. Reduced in one step, so huge values and infinities end too
// (an infinity gives NaN, as the remainder of one does).
float wrappedDegrees(double degrees) {
    // fmod keeps the sign of its argument, so -90 stays -90 here and becomes 270 in the next step.
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0) wrapped += 360.0;
    if (wrapped == 0) wrapped = 0;  // no negative zero
    float result = float(wrapped);
    // Narrowing can round up to 360: -1e-9 wraps to 359.999999999, whose nearest float is 360, and
    // this brings it to 0.
    if (result >= 360.0f) result -= 360.0f;
    return result;
}

}  // namespace

void Instance::setPosition(float newX, float newY) {
    if (newX == x && newY == y) return;
    x = newX;
    y = newY;
    boundsDirty = 1;
    markMoved();
}

void Instance::setMask(int32_t index) {
    if (index == maskIndex) return;
    maskIndex = index;
    boundsDirty = 1;
    markMoved();
}

// The direction is stored already wrapped, so -90 is kept as 270. The components are then rebuilt
// from the unchanged speed.
void Instance::setDirection(float degrees) {
    direction = wrappedDegrees(double(degrees));
    updateHorizontalVertical();
}

// The direction is untouched, so an instance set to speed 0 still remembers where it was heading.
// A negative speed is kept as such: -4 with direction 0 gives hspeed -4.
void Instance::setSpeed(float value) {
    if (value == speed) return;
    speed = value;
    updateHorizontalVertical();
}

// Goes through updateDirectionAndSpeed, so the resulting speed is a length and not negative,
// unlike one given to setSpeed.
void Instance::setHorizontalSpeed(float value) {
    if (value == hspeed) return;
    hspeed = value;
    updateDirectionAndSpeed();
}

void Instance::setVerticalSpeed(float value) {
    if (value == vspeed) return;
    vspeed = value;
    updateDirectionAndSpeed();
}

void Instance::updateHorizontalVertical() {
    const double radians = double(direction) * kDegreesToRadians;
    hspeed = float(snapped(double(speed) * std::cos(radians)));
    // The sign is flipped because y grows downwards: speed 4 at direction 90 gives vspeed -4.
    vspeed = float(snapped(-double(speed) * std::sin(radians)));
    boundsDirty = 1;
    markMoved();
}

// Derives the polar pair from hspeed and vspeed, which are left exactly as they were. With both at
// 0 the direction becomes 0 and the former heading is lost.
void Instance::updateDirectionAndSpeed() {
    const double h = hspeed;
    const double v = vspeed;
    double degrees;
    if (h == 0) {
        degrees = v > 0 ? 270 : v < 0 ? 90 : 0;
    } else {
        const double a = std::atan2(v, h) / kDegreesToRadians;
        // atan2 measures with y downwards, so its sign is reversed. An hspeed of 3 and vspeed of
        // -4 give a of about -53.13, hence direction 53.13 and speed 5; with vspeed 4 the
        // direction is 306.87.
        degrees = a <= 0 ? -a : 360 - a;
    }
    direction = wrappedDegrees(snapped(degrees));
    // The sum of squares is a single before the root is taken.
    speed = float(snapped(std::sqrt(double(narrowToSingle(h * h + v * v)))));
    boundsDirty = 1;
    markMoved();
}

// Clearing the flag does not call markMoved; only setting it does.
void Instance::setBoundsDirty(bool flag) {
    boundsDirty = flag ? 1 : 0;
    if (flag) markMoved();
}

// Adds a vector to the current motion. The sums in hspeed and vspeed are not snapped to integers;
// only the direction and speed derived from them are.
void Instance::addMotion(float degrees, float amount) {
    const double radians = double(degrees) * kDegreesToRadians;
    hspeed = float(double(hspeed) + double(amount) * std::cos(radians));
    vspeed = float(double(vspeed) - double(amount) * std::sin(radians));
    updateDirectionAndSpeed();
}

// Friction works along the current direction and comes first; gravity is then added to the
// components that friction has just refreshed.
void Instance::applyFrictionAndGravity() {
    if (friction != 0 && speed != 0) {
        // Friction moves the speed towards 0 from either side. Speed 0.3 with friction 0.5 gives
        // -0.2, which has changed sign and so becomes 0 below. A negative friction speeds the
        // instance up.
        const float next = speed > 0 ? speed - friction : speed + friction;
        // Friction stops the instance; it never turns it round.
        if ((speed > 0 && next < 0) || (speed < 0 && next > 0)) {
            speed = 0;
        } else if (next != speed) {
            speed = next;
        }
        updateHorizontalVertical();
    }
    if (gravity != 0) addMotion(gravityDirection, gravity);
}

// ---------------------------------------------------------------- paths

namespace {

// A path with a length to follow; null otherwise.
Path* followablePath(int32_t index) {
    if (index < 0) return nullptr;
    Path* path = getPath(index);
    // The positive length is what lets advanceOnPath divide by it.
    return path && path->length() > 0 ? path : nullptr;
}

}  // namespace

// A negative index ends the current path and leaves the other path fields as they were. An index
// without a followable path also ends with pathIndex at -1.
void Instance::startPath(int32_t index, float newSpeed, float scale, float orientation, bool relative,
                         int32_t endAction) {
    pathIndex = index;
    if (index < 0) return;
    Path* path = followablePath(index);
    if (!path) {
        pathIndex = -1;
        return;
    }
    pathSpeed = newSpeed;
    // Positions run from 0 to 1 along the path, so a negative speed begins at the far end.
    pathPosition = pathPreviousPosition = newSpeed < 0 ? 1 : 0;
    pathScale = scale;
    // A negative scale leaves no path active, although the speed, position and scale have been
    // stored by now.
    if (scale < 0) {
        pathIndex = -1;
        return;
    }
    pathOrientation = orientation;
    pathEndAction = endAction;
    // The origin is the place where the path's point at position 0 lies. A relative start puts it
    // at the instance. An absolute one moves the instance to its starting point but still takes
    // the origin from position 0, even when travel begins at 1.
    if (relative) {
        pathOriginX = x;
        pathOriginY = y;
    } else {
        const PathSample start = path->pointAt(pathPosition);
        setPosition(start.x, start.y);
        const PathSample origin = path->pointAt(0);
        pathOriginX = origin.x;
        pathOriginY = origin.y;
    }
}

// Moves the instance one step along its path. The result is true when a nonzero path speed reached
// or passed either end, even if the end action keeps the path running, and false when there is no
// path or no usable step.
bool Instance::advanceOnPath() {
    Path* path = followablePath(pathIndex);
    if (!path) return false;
    const double theta = double(pathOrientation) * kDegreesToRadians;
    const double c = std::cos(theta), s = std::sin(theta);
    const PathSample here = path->pointAt(pathPosition);
    // The step is a fraction of the whole path. Dividing by the scale keeps the distance covered
    // the same on a larger path: scale 2 halves the fraction.
    const double step = double(pathSpeed) * (double(here.speed) / (double(pathScale) * PathSpeedScale)) / path->length();
    // A scale of 0 (or a NaN one) gives no usable step: the instance stays put.
    if (!std::isfinite(step)) return false;
    float position = float(double(pathPosition) + step);
    bool ended = false;
    if (position >= 1 || position <= 0) {
        ended = pathSpeed != 0;
        switch (pathEndAction) {
            case 0:
                // Clearing pathIndex makes the next call return at once. With a path speed of 0
                // the path stays active at its end.
                if (pathSpeed != 0) {
                    position = 1;
                    pathIndex = -1;
                }
                break;
            case 1:
                // Starts the next lap from the same origin and keeps the overshoot: 1.05 becomes
                // 0.05 and -0.05 becomes 0.95.
                position = position < 0 ? position + 1 : position - 1;
                break;
            case 2: {
                // Shifts the origin by the rotated and scaled vector from first to last point, so
                // the next lap starts where this one ended. For an unrotated path from (0, 0) to
                // (100, 0) at scale 1, the origin moves 100 to the right while 1.05 becomes 0.05.
                const PathSample first = path->pointAt(0), last = path->pointAt(1);
                const double dx = double(last.x) - first.x, dy = double(last.y) - first.y;
                const double ox = (dx * c + dy * s) * pathScale, oy = (dy * c - dx * s) * pathScale;
                if (position < 0) {
                    pathOriginX = float(pathOriginX - ox);
                    pathOriginY = float(pathOriginY - oy);
                    position += 1;
                } else {
                    pathOriginX = float(pathOriginX + ox);
                    pathOriginY = float(pathOriginY + oy);
                    position -= 1;
                }
                break;
            }
            case 3:
                // Reflects the overshoot and turns back: 1.05 becomes 0.95 with a negative speed,
                // -0.05 becomes 0.05 with a positive one. The sign is set through fabs and not
                // toggled, so it always points away from the end just reached.
                if (position < 0) {
                    position = -position;
                    pathSpeed = std::fabs(pathSpeed);
                } else {
                    position = 2 - position;
                    pathSpeed = -std::fabs(pathSpeed);
                }
                break;
            default:
                position = 1;
                pathIndex = -1;
                break;
        }
    }
    pathPosition = position;

    // The offset from the path's first point is rotated, scaled and added to the origin. An offset
    // of (10, 0) with orientation 90 and scale 1 ends 10 above the origin.
    const PathSample at = path->pointAt(position), first = path->pointAt(0);
    const double dx = double(at.x) - first.x, dy = double(at.y) - first.y;
    const float nx = float(pathOriginX + (dx * c + dy * s) * pathScale);
    const float ny = float(pathOriginY + (dy * c - dx * s) * pathScale);
    // The displacement is stored as motion for a moment, only so that the direction is derived
    // from it.
    if (nx - x != hspeed) {
        hspeed = nx - x;
        updateDirectionAndSpeed();
    }
    if (ny - y != vspeed) {
        vspeed = ny - y;
        updateDirectionAndSpeed();
    }
    // The direction of the path movement stays, with no speed of its own.
    if (speed != 0) {
        // Zeroing the speed through updateHorizontalVertical also clears hspeed and vspeed, while
        // the direction just derived survives.
        speed = 0;
        updateHorizontalVertical();
    }
    if (nx != x || ny != y) {
        x = nx;
        y = ny;
        boundsDirty = 1;
        markMoved();
    }
    return ended;
}

// ---------------------------------------------------------------- shape tests

namespace {

// A mask sprite that can be tested: it exists and has frames.
Sprite* testableMask(const Instance& instance) {
    Sprite* sprite = maskSpriteOf(instance);
    return sprite && sprite->frameCount > 0 ? sprite : nullptr;
}

// What the per-pixel tests take of an instance: its frame, box and whole-number position.
struct MaskPlacement {
    int32_t frame;
    // In the order left, top, right, bottom, all inclusive.
    int32_t box[4];
    int32_t x, y;
};

// The frame is always truncated, so an image index of 2.9 means frame 2; the position is truncated
// or rounded as the caller asks.
MaskPlacement placementOf(const Instance& i, bool truncatePosition) {
    MaskPlacement p{truncateToInt32(i.imageIndex), {i.bboxLeft, i.bboxTop, i.bboxRight, i.bboxBottom}, 0, 0};
    p.x = truncatePosition ? truncateToInt32(i.x) : roundToNearestInt32(i.x);
    p.y = truncatePosition ? truncateToInt32(i.y) : roundToNearestInt32(i.y);
    return p;
}

// The exclusive right and bottom edges of the inclusive box.
double rightEdge(const Instance& i) { return double(i.bboxRight) + 1; }
// Computed as a double, so adding 1 to an edge of INT32_MAX cannot overflow.
double bottomEdge(const Instance& i) { return double(i.bboxBottom) + 1; }

// The instance's frame, position, scales and angle as a skeleton pose.
SkeletonPose skeletonPoseOf(const Instance& i) {
    return SkeletonPose{truncateToInt32(i.imageIndex), i.x, i.y, i.imageXScale, i.imageYScale, i.imageAngle};
}

// The two inclusive boxes share a pixel.
bool boxesOverlap(const Instance& a, const Instance& b) {
    // Boxes that merely adjoin do not overlap: 0 to 9 has its exclusive edge at 10, and a box
    // starting at 10 is not below that.
    return b.bboxLeft < rightEdge(a) && a.bboxLeft < rightEdge(b) && b.bboxTop < bottomEdge(a) &&
           a.bboxTop < bottomEdge(b);
}

// The rectangle's bounds miss the box.
bool boxRejects(const Instance& i, double x1, double y1, double x2, double y2) {
    // The corners may come in any order. For a box from 0 to 9, a rectangle starting at 9.5 still
    // meets it and one starting at 10 does not.
    const double minX = std::min(x1, x2), maxX = std::max(x1, x2);
    const double minY = std::min(y1, y2), maxY = std::max(y1, y2);
    return rightEdge(i) <= minX || i.bboxLeft > maxX || bottomEdge(i) <= minY || i.bboxTop > maxY;
}

}  // namespace

bool pointInEllipse(const InstanceBox& r, double x, double y) {
    // The sums are taken in 64 bits because two 32-bit edges can overflow. Box 0 to 10 gives
    // centre 5 and radius 5, so the point (0, 5) lies exactly on the rim and counts as inside. The
    // integer halving makes a box 0 to 1 flat.
    const int64_t cx = (int64_t(r.left) + r.right) / 2, cy = (int64_t(r.top) + r.bottom) / 2;
    const int64_t rx = (int64_t(r.right) - r.left) / 2, ry = (int64_t(r.bottom) - r.top) / 2;
    // A flat ellipse holds no point (the division would be by 0).
    if (rx == 0 || ry == 0) return false;
    const double u = (x - double(cx)) / double(rx), v = (y - double(cy)) / double(ry);
    return u * u + v * v <= 1;
}

// Dereferences skeleton, so both callers check skeletonState() first. When the skeleton reports no
// bounds, the instance's own box is left unchanged for the mask to fill.
bool Instance::takeSkeletonBounds() {
    SkeletonBox box{bboxLeft, bboxTop, bboxRight, bboxBottom};
    if (!skeleton->updateBounds(box, skeletonPoseOf(*this))) return false;
    bboxLeft = box.left;
    bboxTop = box.top;
    bboxRight = box.right;
    bboxBottom = box.bottom;
    boundsDirty = 0;
    preciseCollision = 1;
    return true;
}

void Instance::refreshBoundingBox() {
    // A skeleton's bounds follow its animation, so they are taken again at every test.
    const InstanceBox old{bboxLeft, bboxTop, bboxRight, bboxBottom};
    if (skeletonState() && takeSkeletonBounds()) {
        // The collision tree keeps up with a box the skeleton moved.
        if (old.left != bboxLeft || old.top != bboxTop || old.right != bboxRight || old.bottom != bboxBottom)
            updateInstanceInCollisionTree(this, old);
        return;
    }
    // A box that is not stale needs neither a new computation nor a tree update.
    if (!boundsDirty) return;
    // Without skeleton bounds (none posed, or no skeleton) the mask gives the box.
    computeMaskBox();
    boundsDirty = 0;
    updateInstanceInCollisionTree(this, old);
}

bool Instance::containsPoint(double px, double py, bool precise) {
    if (destroyed) return false;
    refreshBoundingBox();
    // The right and bottom edges are exclusive, so a fractional point such as 9.5 is inside a box
    // ending at 9, and 10 is not.
    if (px >= rightEdge(*this) || px < bboxLeft || py >= bottomEdge(*this) || py < bboxTop) return false;
    Sprite* mask = testableMask(*this);
    if (!mask) return false;
    // The sprite's own precise flag decides here, not preciseCollision, so a skeleton whose mask
    // sprite is not precise is answered by the box.
    if (!precise || !mask->precise) return true;
    if (skeleton) return skeleton->containsPoint(skeletonPoseOf(*this), float(px), float(py));
    const MaskPlacement p = placementOf(*this, false);
    return mask->maskContainsPoint(p.frame, p.box, p.x, p.y, imageXScale, imageYScale, imageAngle,
                                   roundToNearestInt32(px), roundToNearestInt32(py));
}

bool Instance::intersectsRectangle(double x1, double y1, double x2, double y2, bool precise) {
    if (destroyed) return false;
    refreshBoundingBox();
    if (boxRejects(*this, x1, y1, x2, y2)) return false;
    // The box answer comes before the mask lookup, so an instance without a sprite can still be
    // hit through its one-pixel box.
    if (!precise || !preciseCollision) return true;
    Sprite* mask = testableMask(*this);
    if (!mask) return false;
    if (skeleton)
        return skeleton->intersectsRectangle(skeletonPoseOf(*this), float(x1), float(y1), float(x2), float(y2));
    const MaskPlacement p = placementOf(*this, false);
    // The mask test gets sorted corners, since the caller's may be in any order.
    const int32_t rectangle[4] = {roundToNearestInt32(std::min(x1, x2)), roundToNearestInt32(std::min(y1, y2)),
                                  roundToNearestInt32(std::max(x1, x2)), roundToNearestInt32(std::max(y1, y2))};
    return mask->maskHitsRectangle(p.frame, p.box, p.x, p.y, imageXScale, imageYScale, imageAngle, rectangle);
}

bool Instance::intersectsEllipse(double x1, double y1, double x2, double y2, bool precise) {
    if (destroyed) return false;
    refreshBoundingBox();
    if (boxRejects(*this, x1, y1, x2, y2)) return false;
    const int32_t left = roundToNearestInt32(x1), right = roundToNearestInt32(x2);
    const int32_t top = roundToNearestInt32(y1), bottom = roundToNearestInt32(y2);
    // pointInEllipse holds no point of a flat ellipse, so one that rounds to a line or a pixel is
    // tested as a rectangle.
    if (left == right || top == bottom) return intersectsRectangle(x1, y1, x2, y2, precise);
    const InstanceBox ellipse{left, top, right, bottom};
    const double cx = (x1 + x2) * 0.5, cy = (y1 + y2) * 0.5;
    // The bounds are known to overlap by now, so a box that spans the centre column or row must
    // touch the ellipse. Any other box lies in one quadrant, where its corners decide. For an
    // ellipse 0 to 100 both ways and a box 90 to 99 both ways, the nearest corner gives 0.64 +
    // 0.64, which is over 1, so they miss.
    const bool meets = (cx >= bboxLeft && cx <= bboxRight) || (cy >= bboxTop && cy <= bboxBottom) ||
                       pointInEllipse(ellipse, bboxLeft, bboxTop) || pointInEllipse(ellipse, bboxRight, bboxTop) ||
                       pointInEllipse(ellipse, bboxLeft, bboxBottom) || pointInEllipse(ellipse, bboxRight, bboxBottom);
    if (!meets) return false;
    if (!precise || !preciseCollision) return true;
    if (skeleton) return skeleton->intersectsEllipse(skeletonPoseOf(*this), left, top, right, bottom);
    Sprite* mask = testableMask(*this);
    if (!mask) return false;
    const MaskPlacement p = placementOf(*this, false);
    const int32_t rectangle[4] = {left, top, right, bottom};
    return mask->maskHitsEllipse(p.frame, p.box, p.x, p.y, imageXScale, imageYScale, imageAngle, rectangle);
}

bool Instance::intersectsLine(double x1, double y1, double x2, double y2, bool precise) {
    if (destroyed) return false;
    refreshBoundingBox();
    if (boxRejects(*this, x1, y1, x2, y2)) return false;
    // Orders the ends by x so that the left and right clipping below each know which end to move.
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Clips the segment to the box's columns, moving y along the slope. A line from (0, 0) to (20,
    // 20) against columns 10 to 15 becomes (10, 10) to (16, 16). The divisor cannot be 0: a
    // vertical line outside the columns was already rejected, and one inside needs no clipping.
    if (bboxLeft > x1) {
        y1 += (bboxLeft - x1) * (y2 - y1) / (x2 - x1);
        x1 = bboxLeft;
    }
    if (rightEdge(*this) < x2) {
        y2 += (rightEdge(*this) - x2) * (y2 - y1) / (x2 - x1);
        x2 = rightEdge(*this);
    }
    // The segment now covers only the box's columns, so it misses when both ends lie above the box
    // or both below it.
    if (y1 < bboxTop && y2 < bboxTop) return false;
    if (y1 >= bottomEdge(*this) && y2 >= bottomEdge(*this)) return false;
    if (!precise || !preciseCollision) return true;
    Sprite* mask = testableMask(*this);
    if (!mask) return false;
    if (skeleton) return skeleton->intersectsLine(skeletonPoseOf(*this), float(x1), float(y1), float(x2), float(y2));
    const MaskPlacement p = placementOf(*this, false);
    return mask->maskHitsLine(p.frame, p.box, p.x, p.y, imageXScale, imageYScale, imageAngle, roundToNearestInt32(x1),
                              roundToNearestInt32(y1), roundToNearestInt32(x2), roundToNearestInt32(y2));
}

bool Instance::collidesWith(Instance* other, bool precise) {
    if (!other || other == this || destroyed || other->destroyed) return false;
    // Skeletons branch off before the refresh because skeletonCollidesWith refreshes both boxes
    // itself. The one with the skeleton is passed first, as that function expects.
    if (skeletonState()) return skeletonCollidesWith(this, other, precise);
    if (other->skeletonState()) return skeletonCollidesWith(other, this, precise);
    refreshBoundingBox();
    other->refreshBoundingBox();
    if (!boxesOverlap(*this, *other)) return false;
    Sprite* mine = testableMask(*this);
    Sprite* theirs = testableMask(*other);
    if (!mine || !theirs) return false;
    // One precise mask is enough to require the pixel test; the box answer stands only when
    // neither is precise.
    if (!precise || (!mine->precise && !theirs->precise)) return true;
    // Positions follow the same option as the edges in computeMaskBox, so the pixels line up with
    // the boxes they are tested in.
    const bool truncate = collisionTreeOption();
    const MaskPlacement a = placementOf(*this, truncate), b = placementOf(*other, truncate);
    return mine->masksOverlap(a.frame, a.box, a.x, a.y, imageXScale, imageYScale, imageAngle, theirs, b.frame, b.box,
                              b.x, b.y, other->imageXScale, other->imageYScale, other->imageAngle);
}

bool Instance::skeletonCollidesWith(Instance* a, Instance* b, bool precise) {
    a->refreshBoundingBox();
    b->refreshBoundingBox();
    if (!boxesOverlap(*a, *b)) return false;
    Sprite* theirs = testableMask(*b);
    if (!theirs) return false;
    // The first instance's precision comes from its drawn sprite and not its mask sprite. That
    // sprite may be missing, which counts as not precise.
    const Sprite* mine = getSprite(a->spriteIndex);
    if (!precise || (!(mine && mine->precise) && !theirs->precise)) return true;
    if (!a->skeleton) return true;
    if (b->skeleton) return a->skeleton->collidesWithSkeleton(skeletonPoseOf(*a), *b->skeleton, skeletonPoseOf(*b));
    // The second instance has no skeleton here, so its mask sprite is tested within its box.
    const SkeletonBox box{b->bboxLeft, b->bboxTop, b->bboxRight, b->bboxBottom};
    return a->skeleton->collidesWithMask(skeletonPoseOf(*a), theirs, box, skeletonPoseOf(*b));
}
