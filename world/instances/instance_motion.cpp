#include "world/instances/instance_motion.h"

#include <algorithm>
#include <cmath>

#include "data/sprite_table.h"
#include "world/builtins/variable_conversions.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// A box edge from a real: truncated or rounded (ties to even), kept inside the
// 32-bit range so a huge scale or a NaN cannot overflow the conversion.
int32_t boxEdge(double v, bool truncate) {
    double r = truncate ? std::trunc(v) : std::nearbyint(v);
    if (!(r == r)) return 0;
    if (r <= -2147483648.0) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return int32_t(r);
}

int32_t decremented(int32_t v) { return v == INT32_MIN ? v : v - 1; }

// One axis of an unrotated box: the near edge from the origin, the far edge
// from the stored near edge, swapped when a negative scale mirrors them.
void placeAxis(int32_t low, int32_t high, int32_t origin, float scale, float position, bool truncate, int32_t& outLow,
               int32_t& outHigh) {
    double size = double(high) - double(low) + 1;
    int32_t a = boxEdge((double(low) - origin) * scale + position, truncate);
    int32_t b = boxEdge(size * scale + a, truncate);
    if (b < a) std::swap(a, b);
    outLow = a;
    outHigh = decremented(b);
}

}  // namespace

Sprite* maskSpriteOf(const Instance& instance) {
    return getSprite(instance.maskIndex >= 0 ? instance.maskIndex : instance.spriteIndex);
}

InstanceBox placedMaskBox(const Sprite& sprite, float x, float y, float xScale, float yScale, float angle, bool truncate) {
    InstanceBox box;
    if (angle == 0) {
        placeAxis(sprite.bboxLeft, sprite.bboxRight, sprite.xOrigin, xScale, x, truncate, box.left, box.right);
        placeAxis(sprite.bboxTop, sprite.bboxBottom, sprite.yOrigin, yScale, y, truncate, box.top, box.bottom);
        return box;
    }
    double x0 = (double(std::min(sprite.bboxLeft, sprite.bboxRight)) - sprite.xOrigin) * xScale;
    double x1 = (double(std::max(sprite.bboxLeft, sprite.bboxRight)) - sprite.xOrigin + 1) * xScale;
    double y0 = (double(std::min(sprite.bboxTop, sprite.bboxBottom)) - sprite.yOrigin) * yScale;
    double y1 = (double(std::max(sprite.bboxTop, sprite.bboxBottom)) - sprite.yOrigin + 1) * yScale;
    double theta = double(angle) * kDegreesToRadians;
    double c = std::cos(theta), s = std::sin(theta);
    // The exact axis-aligned box of the rotated rectangle (y grows downwards).
    box.left = boxEdge(x + std::min(c * x0, c * x1) + std::min(s * y0, s * y1), truncate);
    box.right = decremented(boxEdge(x + std::max(c * x0, c * x1) + std::max(s * y0, s * y1), truncate));
    box.top = boxEdge(y + std::min(c * y0, c * y1) - std::max(s * x0, s * x1), truncate);
    box.bottom = decremented(boxEdge(y + std::max(c * y0, c * y1) - std::min(s * x0, s * x1), truncate));
    return box;
}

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

void Instance::computeBoundingBox(bool updateTree) {
    CollisionBox old{bboxLeft, bboxTop, bboxRight, bboxBottom};
    const Sprite* sprite = maskSpriteOf(*this);
    if (!sprite) {
        int32_t px = boxEdge(x, true), py = boxEdge(y, true);
        bboxLeft = bboxRight = px;
        bboxTop = bboxBottom = py;
        preciseCollision = 0;
    } else {
        InstanceBox box = placedMaskBox(*sprite, x, y, imageXScale, imageYScale, imageAngle, collisionTreeOption());
        bboxLeft = box.left;
        bboxTop = box.top;
        bboxRight = box.right;
        bboxBottom = box.bottom;
        preciseCollision = sprite->precise ? 1 : 0;
    }
    boundsDirty = 0;
    if (updateTree) updateInstanceInCollisionTree(this, old);
}

// ---------------------------------------------------------------- position and motion

namespace {

// A recomputed motion value this close to an integer becomes that integer.
constexpr double MotionSnapTolerance = 1e-5;

double snapped(double value) {
    const double nearest = std::nearbyint(value);
    return std::fabs(value - nearest) < MotionSnapTolerance ? nearest : value;
}

// Into 0 to 360. Reduced in one step, so huge values and infinities end too
// (an infinity gives NaN, as the remainder of one does).
float wrappedDegrees(double degrees) {
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0) wrapped += 360.0;
    if (wrapped == 0) wrapped = 0;  // no negative zero
    float result = float(wrapped);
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

void Instance::setDirection(float degrees) {
    direction = wrappedDegrees(double(degrees));
    updateHorizontalVertical();
}

void Instance::setSpeed(float value) {
    if (value == speed) return;
    speed = value;
    updateHorizontalVertical();
}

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
    vspeed = float(snapped(-double(speed) * std::sin(radians)));
    boundsDirty = 1;
    markMoved();
}

void Instance::updateDirectionAndSpeed() {
    const double h = hspeed;
    const double v = vspeed;
    double degrees;
    if (h == 0) {
        degrees = v > 0 ? 270 : v < 0 ? 90 : 0;
    } else {
        const double a = std::atan2(v, h) / kDegreesToRadians;
        degrees = a <= 0 ? -a : 360 - a;
    }
    direction = wrappedDegrees(snapped(degrees));
    // The sum of squares is a single before the root is taken.
    speed = float(snapped(std::sqrt(double(narrowToSingle(h * h + v * v)))));
    boundsDirty = 1;
    markMoved();
}
