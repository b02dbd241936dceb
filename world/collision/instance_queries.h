#pragma once
// The "what is here" questions behind the instance and action built-ins:
// instances at a point, in a rectangle or an ellipse, on a segment, met by an
// instance placed elsewhere; free places; counts, nearest and furthest; and the
// stepwise moves that use them. Object targets go through the collision tree
// when its option is on, everything else walks the instance lists.
//
// A target (InstanceTarget) is -3 for every instance of the current room, 0 to
// 99999 for an object and its descendants, 100000 and above for one instance
// id; -1 and -2 are resolved by the built-ins; any other value finds nothing.
// The instance-target switch (world/instances/instance_scope.h) resolves them.
// Queries that need a self instance find nothing, call no place free and
// move nothing when self is null.
#include <cstdint>

struct Instance;

constexpr int32_t InstanceTargetAll = -3;
constexpr int32_t InstanceTargetFirstId = 100000;

enum class QueryPath { Nothing, Walk, Tree };
// The tree for an object target whose type has at least as many instances as
// the tree has levels (the option on and a tree made); no type: nothing.
QueryPath chooseQueryPath(int32_t target);

Instance* findInstanceAtPoint(Instance* self, double x, double y, int32_t target, bool precise, bool notMe);
Instance* findInstanceInRectangle(Instance* self, double x1, double y1, double x2, double y2, int32_t target,
                                  bool precise, bool notMe);
// The ellipse inscribed in the rectangle.
Instance* findInstanceInEllipse(Instance* self, double x1, double y1, double x2, double y2, int32_t target,
                                bool precise, bool notMe);
Instance* findInstanceOnLine(Instance* self, double x1, double y1, double x2, double y2, int32_t target, bool precise,
                             bool notMe);
// The first other instance that self would meet (precisely) standing at (x, y);
// self is moved there for the test and back after it.
Instance* findInstanceMeetingAt(Instance* self, double x, double y, int32_t target);
bool meetsTargetAt(Instance* self, int32_t target, double x, double y);
// No other instance (or no solid one) would meet self standing at (x, y).
bool isFreeOfInstancesAt(Instance* self, double x, double y);
bool isFreeOfSolidsAt(Instance* self, double x, double y);
// Always precise, walking the lists.
Instance* findInstanceCoveringPoint(double x, double y, int32_t target);
bool anyInstanceCoversPoint(double x, double y, int32_t target);

// Live, active instances; an object's count includes instances changed to it
// during the running phase and not yet in its lists. -1 and -2 count self and
// other when given.
int32_t countInstances(int32_t target, Instance* self = nullptr, Instance* other = nullptr);
// By the distance of the instance's position; ties give the earliest in list order.
Instance* findNearestInstance(double x, double y, int32_t target);
Instance* findFurthestInstance(double x, double y, int32_t target);

// Every instance whose shape holds the point is destroyed with its event, or
// changed to the object (a missing object is a non-fatal runtime error).
void destroyInstancesAtPoint(double x, double y);
void changeInstancesAtPoint(double x, double y, int32_t object, bool performEvents);

// Steps of one pixel along the direction (degrees), at most maxDistance of
// them (1,000 when it is 0 or less). With all set any instance blocks, else
// only solid ones.
void moveUntilContact(Instance* self, double direction, double maxDistance, bool all);
// True when the place it ends at is free.
bool stepOutOfContact(Instance* self, double direction, double maxDistance, bool all);
// Turns the motion away from what blocks it; the advanced form searches the
// directions around the current one.
void bounceOffSolids(Instance* self, bool advanced, bool all);
// The angular step, in degrees, of the advanced bounce's search.
constexpr double BounceSearchStep = 10;
