#pragma once
// Step planners: move an instance one step toward a goal, straight on or by
// trying directions around the straight one, and plan such walks in advance as
// paths on a copy of the instance's position. The object argument is an object
// index (its instances and its descendants' block) or -3 (solid instances, or
// every instance with check all).
#include <cstdint>

class Path;
struct Instance;

struct MotionPotentialSettings {
    float maximumRotation = 30;  // degrees a step may turn from the current direction
    float rotationStep = 10;     // degrees between tried directions
    float lookAhead = 3;         // the point this many steps ahead must be free too
    bool turnOnTheSpot = true;   // a blocked instance turns by the maximum rotation
};
extern MotionPotentialSettings motionPotentialSettings;

bool motionPlaceFree(Instance* instance, float x, float y, int32_t object, bool checkAll);
// Degrees from the first point to the second in [0, 360), counter-clockwise
// with y growing downward; equal points give 0.
float directionTowards(float x1, float y1, float x2, float y2);
// The smallest absolute difference of two directions, in [0, 180].
float angleDifference(float a, float b);

bool motionLinearStep(Instance* instance, float goalX, float goalY, float step, int32_t object, bool checkAll);
bool motionLinearPath(Instance* instance, Path* path, float goalX, float goalY, float step, int32_t object,
                      bool checkAll);
// Each of the first three below 1 becomes 1.
void setMotionPotentialSettings(float maximumRotation, float rotationStep, float lookAhead, bool turnOnTheSpot);
bool motionPotentialStep(Instance* instance, float goalX, float goalY, float step, int32_t object, bool checkAll);
bool motionPotentialPath(Instance* instance, Path* path, float goalX, float goalY, float step, float lengthFactor,
                         int32_t object, bool checkAll);
