/*
 * Moves an instance toward a goal one step at a time, either straight on or by trying directions
 * ever further from the straight one. The path functions run the same steps on the instance
 * itself, add a point after each, and then put its position and direction back. Before a move, the
 * steps ask motionPlaceFree whether the new place is clear. The potential functions read one
 * shared set of settings, so changing it affects the later steps of all instances.
 */
#include "world/collision/motion_planners.h"

#include <cmath>
#include <numbers>

#include "data/path.h"
#include "world/collision/instance_queries.h"
#include "world/instances/instance.h"

MotionPotentialSettings motionPotentialSettings;

namespace {

// A potential path gives up after more than this many steps in a row that add no length.
constexpr int32_t kMaxStalls = 100;

// fmod keeps the sign, so -30 stays -30 and then becomes 330. Adding 360 to a tiny negative value
// can round to exactly 360, which the last line turns into 0.
float wrap360(float a) {
    a = std::fmod(a, 360.0f);
    if (a < 0) a += 360.0f;
    return a >= 360.0f ? 0.0f : a;
}

// The instance's place and direction, put back after a plan.
struct SavedPlace {
    // Reads the place when constructed, so it must be made before the first planned step.
    explicit SavedPlace(Instance* i) : instance(i), x(i->x), y(i->y), direction(i->direction) {}
    void restore() const {
        instance->setPosition(x, y);
        instance->setDirection(direction);
    }
    Instance* instance;
    float x, y, direction;
};

// Takes the current position as the first point, so it must run before the instance is moved.
void startPlannedPath(Path* path, const Instance* instance) {
    path->clear();
    path->setKind(int32_t(PathKind::Straight));
    path->setClosed(false);
    path->addPoint(instance->x, instance->y, DefaultPathSpeedFactor);
}

// Turns to the direction and takes the step when both the look-ahead point and the step point are free.
bool tryDirection(Instance* self, float a, float step, int32_t object, bool checkAll) {
    const MotionPotentialSettings& s = motionPotentialSettings;
    a = wrap360(a);
    // Tested before any collision query. Facing 0 with a limit of 30, directions 20 and 340 pass
    // and 45 is refused.
    if (angleDifference(a, self->direction) > s.maximumRotation) return false;
    const float radians = a * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(radians), sn = std::sin(radians);
    // The sine is subtracted because angles run counter-clockwise while y grows downward. With
    // step 4 and lookAhead 3, the point tested lies 12 pixels ahead.
    const float aheadX = self->x + c * step * s.lookAhead, aheadY = self->y - sn * step * s.lookAhead;
    if (!motionPlaceFree(self, aheadX, aheadY, object, checkAll)) return false;
    const float stepX = self->x + c * step, stepY = self->y - sn * step;
    if (!motionPlaceFree(self, stepX, stepY, object, checkAll)) return false;
    self->setDirection(a);
    self->setPosition(stepX, stepY);
    return true;
}

}  // namespace

// checkAll matters only for the target -3; an object target ignores it.
bool motionPlaceFree(Instance* instance, float x, float y, int32_t object, bool checkAll) {
    if (object == InstanceTargetAll) {
        return checkAll ? isFreeOfInstancesAt(instance, x, y) : isFreeOfSolidsAt(instance, x, y);
    }
    return !meetsTargetAt(instance, object, x, y);
}

float directionTowards(float x1, float y1, float x2, float y2) {
    if (x1 == x2 && y1 == y2) return 0;
    // The y difference is reversed to suit y growing downward: from (0, 0) to (0, -10) it is 10,
    // which gives 90, straight up.
    const float degrees = std::atan2(y1 - y2, x2 - x1) * 180.0f / std::numbers::pi_v<float>;
    return wrap360(degrees);
}

float angleDifference(float a, float b) {
    float d = std::fabs(wrap360(a) - wrap360(b));
    // Takes the shorter way round: 10 and 350 differ by 340 one way and by 20 the other, so the
    // result is 20.
    if (d > 180.0f) d = 360.0f - d;
    return d;
}

// The result tells whether the goal lay within one step, not whether the instance moved.
bool motionLinearStep(Instance* self, float goalX, float goalY, float step, int32_t object, bool checkAll) {
    if (!self) return false;
    if (self->x == goalX && self->y == goalY) return true;
    const float dx = goalX - self->x, dy = goalY - self->y;
    const float distance = std::sqrt(dx * dx + dy * dy);
    const bool reached = step >= distance;
    // Scales the offset to the step length: a goal 30 right and 40 down is 50 away, so a step of
    // 10 moves 6 right and 8 down.
    const float targetX = reached ? goalX : self->x + dx * step / distance;
    const float targetY = reached ? goalY : self->y + dy * step / distance;
    if (motionPlaceFree(self, targetX, targetY, object, checkAll)) {
        self->setDirection(directionTowards(self->x, self->y, targetX, targetY));
        self->setPosition(targetX, targetY);
    }
    return reached;
}

bool motionLinearPath(Instance* self, Path* path, float goalX, float goalY, float step, int32_t object,
                      bool checkAll) {
    // Written as a negation so that a NaN step is refused as well.
    if (!self || !path || !(step > 0)) return false;
    const SavedPlace saved(self);
    startPlannedPath(path, self);
    for (;;) {
        const float beforeX = self->x, beforeY = self->y;
        if (motionLinearStep(self, goalX, goalY, step, object, checkAll)) break;
        // The next step would start from the same place and be blocked again, so the loop would
        // not end. The points added so far stay in the path.
        if (self->x == beforeX && self->y == beforeY) {
            saved.restore();
            return false;
        }
        path->addPoint(self->x, self->y, DefaultPathSpeedFactor);
    }
    path->addPoint(goalX, goalY, DefaultPathSpeedFactor);
    saved.restore();
    return true;
}

void setMotionPotentialSettings(float maximumRotation, float rotationStep, float lookAhead, bool turnOnTheSpot) {
    MotionPotentialSettings& s = motionPotentialSettings;
    // Written so that NaN also becomes 1.
    s.maximumRotation = maximumRotation >= 1 ? maximumRotation : 1;
    // Must stay above 0, because the search loop in motionPotentialStep advances by it.
    s.rotationStep = rotationStep >= 1 ? rotationStep : 1;
    s.lookAhead = lookAhead >= 1 ? lookAhead : 1;
    s.turnOnTheSpot = turnOnTheSpot;
}

bool motionPotentialStep(Instance* self, float goalX, float goalY, float step, int32_t object, bool checkAll) {
    if (!self) return false;
    if (self->x == goalX && self->y == goalY) return true;
    const float dx = goalX - self->x, dy = goalY - self->y;
    // Within one step of the goal, the turn limit and the look-ahead do not apply, and the result
    // is true whether or not the goal was free.
    if (std::sqrt(dx * dx + dy * dy) <= step) {
        if (motionPlaceFree(self, goalX, goalY, object, checkAll)) {
            self->setDirection(directionTowards(self->x, self->y, goalX, goalY));
            self->setPosition(goalX, goalY);
        }
        return true;
    }
    const MotionPotentialSettings& s = motionPotentialSettings;
    const float towards = directionTowards(self->x, self->y, goalX, goalY);
    // Tries the clockwise side first at each offset: towards 90 with a rotation step of 10, the
    // order after 90 itself is 80, 100, 70, 110. The first direction that passes is taken, and
    // false means the goal is not reached yet.
    for (float offset = 0; offset < 180.0f; offset += s.rotationStep) {
        if (tryDirection(self, towards - offset, step, object, checkAll)) return false;
        if (tryDirection(self, towards + offset, step, object, checkAll)) return false;
    }
    // Turning brings other directions within maximumRotation, so a later step may get through.
    if (s.turnOnTheSpot) self->setDirection(self->direction + s.maximumRotation);
    return false;
}

bool motionPotentialPath(Instance* self, Path* path, float goalX, float goalY, float step, float lengthFactor,
                         int32_t object, bool checkAll) {
    if (!self || !path || !(lengthFactor >= 1) || !(step > 0)) return false;
    const float dx = goalX - self->x, dy = goalY - self->y;
    // The longest path accepted: a goal 100 away with a factor of 4 allows a length of 400.
    const float allowed = std::sqrt(dx * dx + dy * dy) * lengthFactor;
    const SavedPlace saved(self);
    startPlannedPath(path, self);
    bool found = false;
    float lastLength = path->length();
    int32_t stalls = 0;
    for (;;) {
        if (motionPotentialStep(self, goalX, goalY, step, object, checkAll)) {
            path->addPoint(goalX, goalY, DefaultPathSpeedFactor);
            found = true;
            break;
        }
        path->addPoint(self->x, self->y, DefaultPathSpeedFactor);
        const float length = path->length();
        if (length > allowed) break;
        // A step that only turned the instance adds its position again and no length. A hundred of
        // these in a row are accepted and the next one ends the plan; any gain in length resets
        // the count.
        if (length == lastLength) {
            if (++stalls > kMaxStalls) break;
        } else {
            stalls = 0;
        }
        lastLength = length;
    }
    saved.restore();
    return found;
}
