/*
 * Finds, counts, destroys and changes instances by point, shape, distance or trial position, and
 * moves or turns self by repeated tests for free places. Rectangle, ellipse, line and meeting
 * queries let chooseQueryPath pick between walking the target's instances and searching the
 * collision tree; the tree search then picks the match the walk would have met first. A tree
 * search needs refreshStaleBoxes before it and passes its state through the globals
 * QueryObjectFilter, QueryFoundInstance and QueryPlaceFree, so one query must end before another
 * begins. Trial positions go through withSelfAt, on which the contact and bounce moves rest by way
 * of placeFree.
 */
#include "world/collision/instance_queries.h"

#include <cmath>
#include <limits>

#include "data/object_type.h"
#include "vm/runtime_error.h"
#include "world/collision/collision_tree.h"
#include "world/instances/instance.h"
#include "world/instances/instance_operations.h"
#include "world/instances/instance_scope.h"
#include "world/rooms/room.h"

namespace {

constexpr double DegreesToRadians = 3.14159265358979323846 / 180.0;
// The steps a contact move takes when no distance is given.
constexpr int32_t DefaultContactSteps = 1000;

// A range check only: negative targets and instance ids fail it, and whether the object exists is
// left to chooseQueryPath.
bool isObjectTarget(int32_t target) { return target >= 0 && target < InstanceTargetFirstId; }

// The walk form: the first live instance of the target, other than self when
// notMe is set, that passes the test. Under not-me an id that is self's own finds nothing.
template <class Test>
Instance* walkFind(Instance* self, int32_t target, bool notMe, Test test) {
    if (notMe && self && target >= InstanceTargetFirstId && target == self->id) return nullptr;
    // An id other than self's own cannot lead to self, so the walk compares instances only for the
    // wider targets.
    const bool skipSelf = notMe && target < InstanceTargetFirstId;
    Instance* found = nullptr;
    walkTargetInstances(target, nullptr, nullptr, 0, [&](Instance* i) {
        // True keeps the walk going, false ends it, so the first match is the answer.
        if ((skipSelf && i == self) || !test(i)) return true;
        found = i;
        return false;
    });
    return found;
}

// A tree search meets candidates in node order, which follows the tree's
// shape; the answer is the walk's: of the candidates that match, the one
// earliest in the target's instance list.
struct EarliestMatch {
    const ObjectInstanceList* list;
    Instance* best = nullptr;
    // Above any real order; the test of best in offer lets the first match in without a
    // comparison.
    uint64_t bestOrder = UINT64_MAX;

    // match is one of the query callbacks, which make a matching candidate the found instance.
    template <class Match>
    void offer(Instance* candidate, Match match) {
        const uint64_t order = list->orderOf(candidate);
        // Order is compared before the exact test, which is thus spared for a candidate that could
        // not win. With matches met at orders 5, 2 and 9, the first is taken, the second replaces
        // it and the third is never tested.
        if (best && order >= bestOrder) return;
        // Cleared because a match is recognised only by what the callback leaves here; a value
        // from an earlier candidate or query must not linger.
        QueryFoundInstance = nullptr;
        match();
        if (QueryFoundInstance != candidate) return;
        best = candidate;
        bestOrder = order;
    }
};

// The object must exist, as its list is taken without a null check. Callers come here only after
// chooseQueryPath answered Tree, which it does only for an object it found.
EarliestMatch earliestOf(int32_t target) { return EarliestMatch{&findObjectByIndex(target)->allInstances}; }

// What a tree search hands its callback besides the candidate.
struct ShapeSearch {
    ShapeQuery query;
    // Null excludes nobody.
    Instance* excluded;  // self under not-me
    EarliestMatch earliest;
};

// Returns true even after a match, since a later node may hold an instance earlier in the list;
// the line, ellipse and meeting callbacks go on for the same reason.
bool rectangleCallback(Instance* candidate, void* context) {
    auto* s = static_cast<ShapeSearch*>(context);
    if (candidate != s->excluded) s->earliest.offer(candidate, [&] { matchRectangleCandidate(candidate, &s->query); });
    return true;
}

bool lineCallback(Instance* candidate, void* context) {
    auto* s = static_cast<ShapeSearch*>(context);
    if (candidate != s->excluded) s->earliest.offer(candidate, [&] { matchLineCandidate(candidate, &s->query); });
    return true;
}

bool ellipseCallback(Instance* candidate, void* context) {
    auto* s = static_cast<ShapeSearch*>(context);
    if (candidate != s->excluded) s->earliest.offer(candidate, [&] { matchEllipseCandidate(candidate, &s->query); });
    return true;
}

struct MeetingSearch {
    Instance* self;
    EarliestMatch earliest;
};

bool meetingCallback(Instance* candidate, void* context) {
    auto* s = static_cast<MeetingSearch*>(context);
    s->earliest.offer(candidate, [&] { matchInstanceCandidate(candidate, s->self); });
    return true;
}

// Here the context is self alone: any blocker settles the question, so no order is kept, and the
// answer is read from QueryPlaceFree after the search.
bool blockingCallback(Instance* candidate, void* self) {
    return placeBlockedByCandidate(candidate, static_cast<Instance*>(self));
}

bool solidBlockingCallback(Instance* candidate, void* self) {
    return placeBlockedBySolidCandidate(candidate, static_cast<Instance*>(self));
}

enum class TreeShape { Rectangle, Ellipse, Line };

// The tree search of a rectangle, ellipse or line query. The tree hands over
// every entry whose box the exact test can accept (the shape's real bounds,
// floored), and the exact test with the query's own coordinates decides.
Instance* treeFind(Instance* self, double x1, double y1, double x2, double y2, int32_t target, bool precise, bool notMe,
                   TreeShape shape) {
    // Must come before the search, which would otherwise pass over instances whose entries still
    // lie under old boxes.
    refreshStaleBoxes();
    ShapeSearch search{ShapeQuery{x1, y1, x2, y2, uint8_t(precise ? 1 : 0)}, notMe ? self : nullptr, earliestOf(target)};
    // ShapeQuery has no field for the target, so it goes through this global, set before the first
    // callback runs.
    QueryObjectFilter = target;
    switch (shape) {
        case TreeShape::Line: collisionTree->searchSegmentReaching(x1, y1, x2, y2, lineCallback, &search); break;
        case TreeShape::Rectangle:
            collisionTree->searchRect(rectReachedBy(x1, y1, x2, y2), rectangleCallback, &search);
            break;
        case TreeShape::Ellipse:
            collisionTree->searchRect(rectReachedBy(x1, y1, x2, y2), ellipseCallback, &search);
            break;
    }
    // The last candidate tested may have failed and left null here, or matched without being the
    // earliest, so the global is set again to the chosen one.
    QueryFoundInstance = search.earliest.best;
    return QueryFoundInstance;
}

// Self stands at (x, y) while the test runs and goes back to where it was.
template <class Test>
auto withSelfAt(Instance* self, double x, double y, Test test) {
    // The float position is copied as it stands, so going back restores it exactly, while the
    // trial position is narrowed to float just as a real move to it would be.
    const float ox = self->x, oy = self->y;
    self->setPosition(float(x), float(y));
    auto result = test();
    self->setPosition(ox, oy);
    return result;
}

// False for a null self. With the tree, the search is limited to entries overlapping self's box at
// the trial position; without it, the room's active instances are tried in turn until one
// collides.
bool isFreeAt(Instance* self, double x, double y, bool solidOnly) {
    if (!self) return false;
    if (collisionTreeOption() && collisionTree) {
        // Done while self is still at its real place, so the trial position does not enter the
        // tree through this refresh.
        refreshStaleBoxes();
        return withSelfAt(self, x, y, [&] {
            // The search rectangle is read from the stored bounds, which must first follow the
            // trial position, or the pose of a skeletal instance.
            if (self->boundsDirty || self->skeletonState()) self->computeBoundingBox(true);
            // Set to free before the search; only a blocking candidate changes the answer.
            QueryPlaceFree = 1;
            collisionTree->searchRect(instanceRect(*self), solidOnly ? solidBlockingCallback : blockingCallback, self);
            return QueryPlaceFree != 0;
        });
    }
    return withSelfAt(self, x, y, [&] {
        // With no room there is nothing to block the place.
        if (!currentRoom) return true;
        for (Instance* i = currentRoom->activeInstances.head; i; i = i->nextInRoom) {
            if (i == self || (solidOnly && !i->solid)) continue;
            if (i->collidesWith(self, true)) return false;
        }
        return true;
    });
}

bool placeFree(Instance* self, double x, double y, bool all) {
    return all ? isFreeOfInstancesAt(self, x, y) : isFreeOfSolidsAt(self, x, y);
}

// Turns a distance into a number of one-pixel steps, rounded to the nearest whole one. In the
// default rounding mode 2.5 gives 2, and 0.4 gives 0, so no step is taken at all.
int32_t contactSteps(double maxDistance) {
    // Written as a negation so that NaN, like zero and negative distances, takes the default.
    if (!(maxDistance > 0)) return DefaultContactSteps;
    const double steps = std::nearbyint(maxDistance);
    // Converting a double beyond the int32_t range is undefined, so large and infinite distances
    // are capped first.
    return steps >= 2147483647.0 ? INT32_MAX : int32_t(steps);
}

// Nearest (furthest false) or furthest by squared distance; the earliest wins
// ties. All instances or an object's; an id is not searched.
Instance* findByDistance(double x, double y, int32_t target, bool nearest) {
    if (!currentRoom || target >= InstanceTargetFirstId) return nullptr;
    float nearestBest = std::numeric_limits<float>::max();
    // Below any squared distance, so an instance exactly at the point can still be the furthest.
    double furthestBest = -1;
    Instance* best = nullptr;
    walkTargetInstances(target, nullptr, nullptr, 0, [&](Instance* i) {
        const double dx = double(i->x) - x, dy = double(i->y) - y;
        const double d = dx * dx + dy * dy;
        if (nearest ? d < double(nearestBest) : d > furthestBest) {
            best = i;
            if (nearest) {
                nearestBest = float(d);
            } else {
                furthestBest = d;
            }
        }
        return true;
    });
    return best;
}

}  // namespace

// Targets that are not object indices walk, as does everything with the option off. A missing
// object gives Nothing, and is checked before the tree so that the answer is the same whether or
// not a tree exists yet.
QueryPath chooseQueryPath(int32_t target) {
    if (!collisionTreeOption() || !isObjectTarget(target)) return QueryPath::Walk;
    ObjectType* type = findObjectByIndex(target);
    if (!type) return QueryPath::Nothing;
    if (!collisionTree) return QueryPath::Walk;
    // An object with fewer instances than the tree has levels above its leaves is cheaper to walk:
    // at height 3, two instances are walked and three are searched for. At height 0 even an object
    // with no instances takes the tree.
    return type->allInstances.count >= collisionTree->height() ? QueryPath::Tree : QueryPath::Walk;
}

// Walks whatever the option says, so neither the tree nor the query globals are touched.
Instance* findInstanceAtPoint(Instance* self, double x, double y, int32_t target, bool precise, bool notMe) {
    return walkFind(self, target, notMe, [&](Instance* i) { return i->containsPoint(x, y, precise); });
}

// Callers should use the returned instance: QueryFoundInstance is written on the tree path but not
// by walkFind.
Instance* findInstanceInRectangle(Instance* self, double x1, double y1, double x2, double y2, int32_t target,
                                  bool precise, bool notMe) {
    switch (chooseQueryPath(target)) {
        case QueryPath::Nothing: return nullptr;
        case QueryPath::Tree: return treeFind(self, x1, y1, x2, y2, target, precise, notMe, TreeShape::Rectangle);
        case QueryPath::Walk: break;
    }
    return walkFind(self, target, notMe, [&](Instance* i) { return i->intersectsRectangle(x1, y1, x2, y2, precise); });
}

Instance* findInstanceInEllipse(Instance* self, double x1, double y1, double x2, double y2, int32_t target,
                                bool precise, bool notMe) {
    switch (chooseQueryPath(target)) {
        case QueryPath::Nothing: return nullptr;
        case QueryPath::Tree: return treeFind(self, x1, y1, x2, y2, target, precise, notMe, TreeShape::Ellipse);
        case QueryPath::Walk: break;
    }
    return walkFind(self, target, notMe, [&](Instance* i) { return i->intersectsEllipse(x1, y1, x2, y2, precise); });
}

Instance* findInstanceOnLine(Instance* self, double x1, double y1, double x2, double y2, int32_t target, bool precise,
                             bool notMe) {
    switch (chooseQueryPath(target)) {
        case QueryPath::Nothing: return nullptr;
        case QueryPath::Tree: return treeFind(self, x1, y1, x2, y2, target, precise, notMe, TreeShape::Line);
        case QueryPath::Walk: break;
    }
    return walkFind(self, target, notMe, [&](Instance* i) { return i->intersectsLine(x1, y1, x2, y2, precise); });
}

// Self is never its own answer on the walk, which runs under not-me; a target that is self's own
// id therefore finds nothing.
Instance* findInstanceMeetingAt(Instance* self, double x, double y, int32_t target) {
    if (!self) return nullptr;
    const QueryPath path = chooseQueryPath(target);
    if (path == QueryPath::Nothing) return nullptr;
    if (path == QueryPath::Tree) {
        // As in isFreeAt, the refresh comes before self is moved.
        refreshStaleBoxes();
        return withSelfAt(self, x, y, [&] {
            if (self->boundsDirty || self->skeletonState()) self->computeBoundingBox(false);
            QueryObjectFilter = target;
            MeetingSearch search{self, earliestOf(target)};
            collisionTree->searchRect(instanceRect(*self), meetingCallback, &search);
            QueryFoundInstance = search.earliest.best;
            return QueryFoundInstance;
        });
    }
    return withSelfAt(self, x, y, [&] {
        return walkFind(self, target, true, [&](Instance* i) { return i->collidesWith(self, true); });
    });
}

// A null self gives false here and in the free-place tests too, so neither is simply the other's
// negation.
bool meetsTargetAt(Instance* self, int32_t target, double x, double y) {
    return findInstanceMeetingAt(self, x, y, target) != nullptr;
}

bool isFreeOfInstancesAt(Instance* self, double x, double y) { return isFreeAt(self, x, y, false); }

bool isFreeOfSolidsAt(Instance* self, double x, double y) { return isFreeAt(self, x, y, true); }

Instance* findInstanceCoveringPoint(double x, double y, int32_t target) {
    return walkFind(nullptr, target, false, [&](Instance* i) { return i->containsPoint(x, y, true); });
}

bool anyInstanceCoversPoint(double x, double y, int32_t target) {
    return findInstanceCoveringPoint(x, y, target) != nullptr;
}

int32_t countInstances(int32_t target, Instance* self, Instance* other) {
    // An object's count takes the instances changed to it during the running
    // phase, not yet in its lists.
    constexpr uint32_t walk =
        TargetWalk::SelfAndOther | TargetWalk::ObjectChangesPending | TargetWalk::RequireObjectType;
    // The test accepts each instance, so the walk runs to its end and its return value is the
    // count; a negative return becomes 0.
    const int32_t n = walkTargetInstances(target, self, other, walk, [](Instance*) { return true; });
    return n > 0 ? n : 0;
}

Instance* findNearestInstance(double x, double y, int32_t target) { return findByDistance(x, y, target, true); }

Instance* findFurthestInstance(double x, double y, int32_t target) { return findByDistance(x, y, target, false); }

void destroyInstancesAtPoint(double x, double y) {
    if (!currentRoom) return;
    for (Instance* i = currentRoom->activeInstances.head; i;) {
        // Taken first: a destroy event may add instances around this one.
        Instance* next = i->nextInRoom;
        // An instance already being destroyed is passed over, so its destruction is not started
        // twice.
        if (!i->destroying && i->containsPoint(x, y, true)) destroyInstance(i);
        i = next;
    }
}

void changeInstancesAtPoint(double x, double y, int32_t object, bool performEvents) {
    // Checked before the room, so a bad object index is reported even when no room is current.
    if (!objectExists(object)) {
        raiseRuntimeError(formatMessageWithNumber("Changing instances to an object that does not exist: ", object).c_str(),
                          false);
        return;
    }
    if (!currentRoom) return;
    for (Instance* i = currentRoom->activeInstances.head; i;) {
        // Read before the change, so the walk does not depend on the links the instance has after
        // it.
        Instance* next = i->nextInRoom;
        if (i->containsPoint(x, y, true)) changeInstanceObject(i, object, performEvents);
        i = next;
    }
}

// Moves self one pixel at a time and stops at the last free place. If the fourth step would be
// blocked, self ends three steps along; if it is blocked where it starts, it does not move.
void moveUntilContact(Instance* self, double direction, double maxDistance, bool all) {
    if (!self) return;
    const int32_t steps = contactSteps(maxDistance);
    const double radians = direction * DegreesToRadians;
    // The sine is negated because y grows downwards: 90 degrees gives (0, -1), which is up.
    const double ux = std::cos(radians), uy = -std::sin(radians);
    if (!placeFree(self, self->x, self->y, all)) return;
    for (int32_t k = 0; k < steps; ++k) {
        const double nx = self->x + ux, ny = self->y + uy;
        if (!placeFree(self, nx, ny, all)) break;
        // placeFree has put self back by now, so the step is taken for real, to the same float
        // position that was tested.
        self->setPosition(float(nx), float(ny));
    }
}

// The reverse of moveUntilContact: steps on while the place is blocked, testing before each step,
// so a self that starts free stays put. The result tells whether the final place is free, as the
// steps may run out first.
bool stepOutOfContact(Instance* self, double direction, double maxDistance, bool all) {
    if (!self) return false;
    const int32_t steps = contactSteps(maxDistance);
    const double radians = direction * DegreesToRadians;
    const double ux = std::cos(radians), uy = -std::sin(radians);
    for (int32_t taken = 0; taken < steps && !placeFree(self, self->x, self->y, all); ++taken)
        self->setPosition(float(self->x + ux), float(self->y + uy));
    return placeFree(self, self->x, self->y, all);
}

void bounceOffSolids(Instance* self, bool advanced, bool all) {
    if (!self) return;
    bool collided = false;
    if (!placeFree(self, self->x, self->y, all)) {
        // Both modes then test from the previous position, since x0 and y0 are read after this.
        self->setPosition(self->previousX, self->previousY);
        collided = true;
    }
    const double x0 = self->x, y0 = self->y;
    if (advanced) {
        const double s = BounceSearchStep;
        // The heading is rounded to a multiple of the search step, and the directions tried are
        // whole steps away from it.
        const double a0 = std::nearbyint(double(self->direction) / s) * s;
        const double speed = self->speed;
        auto freeAlong = [&](double degrees) {
            const double r = degrees * DegreesToRadians;
            return placeFree(self, x0 + speed * std::cos(r), y0 - speed * std::sin(r), all);
        };
        double a1 = a0, a2 = a0;
        // Looks for the nearest free direction on one side, then on the other, each at the
        // distance self covers in one step at its speed. If none of the 35 is free, the last one
        // tried is used.
        for (int32_t i = 1; i <= 35; ++i) {
            a1 = a0 - i * s;
            if (freeAlong(a1)) break;
            collided = true;
        }
        bool upFree = false;
        for (int32_t j = 1; j <= 35; ++j) {
            a2 = a0 + j * s;
            if (freeAlong(a2)) {
                upFree = true;
                break;
            }
            collided = true;
        }
        // Nothing was in the way: self stood free and the first direction on each side was free,
        // so the heading is kept.
        if (upFree && !collided) return;
        // Reflects the heading about the blocked arc. Heading 300 towards a flat floor, with 180
        // and 360 the nearest free directions, gives 360 + 180 + 180 - 300 = 420, which is 60
        // degrees. When self was set back but both first neighbours are free, the sum is a0 + 180,
        // straight back.
        self->setDirection(float(a1 + a2 + 180 - a0));
        return;
    }
    const float h = self->hspeed, v = self->vspeed;
    // Each axis is tried alone and then both together, to tell which side was hit. With speeds 4
    // and 3 the places are (x0 + 4, y0), (x0, y0 + 3) and (x0 + 4, y0 + 3).
    const bool horizontalFree = placeFree(self, x0 + h, y0, all);
    const bool verticalFree = placeFree(self, x0, y0 + v, all);
    const bool diagonalFree = placeFree(self, x0 + h, y0 + v, all);
    if (!horizontalFree) {
        self->setHorizontalSpeed(-h);
        if (!verticalFree) self->setVerticalSpeed(-v);
    } else if (verticalFree) {
        // Each axis is free but the diagonal is not: a corner is met head-on, so both speeds turn
        // round.
        if (!diagonalFree) {
            self->setHorizontalSpeed(-h);
            self->setVerticalSpeed(-v);
        }
    } else {
        self->setVerticalSpeed(-v);
    }
}
