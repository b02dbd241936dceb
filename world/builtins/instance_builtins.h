#pragma once
// The instance family of built-ins: placing and moving self, finding,
// counting, creating, changing and destroying instances, putting instances to
// sleep and waking them, room and game requests, a pause and pure geometry
// tests; with the typed forms that other families call directly.
#include <cstdint>

struct Instance;

constexpr int32_t kInstanceBuiltinCount = 94;

// Registers the 94 entries in their fixed order (the first family registered).
void registerInstanceBuiltins();
// The name of row n (0 to 93), null outside.
const char* instanceBuiltinName(int32_t row);

// Choices of the family: the placement tolerance of the grid test and the
// threshold its vertical grid must pass, and the distance reported when no
// instance is there to measure.
constexpr double kGridTolerance = 1e-4;
constexpr double kVerticalGridThreshold = 0;
constexpr double kNoBoxDistance = 1e10;
// The none answer of the n-th active id past the list's end.
constexpr int32_t kNoInstance = -4;
// Random placement gives up after this many tries.
constexpr int32_t kRandomPlacementTries = 100;

// What the pause sleeps with; tests put a recording clock here.
struct InstanceBuiltinHooks {
    void (*sleep)(int64_t microseconds) = nullptr;  // null: sleepPrecise
};
extern InstanceBuiltinHooks instanceBuiltinHooks;

// ---- typed forms: each does exactly what its built-in does

void setInstanceMotion(Instance* self, float direction, float speed);
// -1 and -2 answer for self and other (1 when present, live and active).
int32_t countInstancesFor(Instance* self, Instance* other, int32_t target);
// The new instance's id, -1 when nothing was made.
int32_t spawnInstanceId(int32_t object, float x, float y);
bool pointWithinTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
bool pointWithinCircle(float px, float py, float cx, float cy, float r);
// 0 apart, 1 the source inside the destination, 2 overlapping.
int32_t rectangleVersusRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                 float dy2);
int32_t rectangleVersusTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                                float x3, float y3);
int32_t rectangleVersusCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r);
// The circle against the rectangle: 0 apart, 2 overlapping, 1 when the centre
// also lies farther than r from each of the four edge lines.
int32_t circleVersusRectangle(float cx, float cy, float r, float sx1, float sy1, float sx2, float sy2);
// -1 is self and -2 the other instance; the point is whole with the collision tree.
bool instancePointTouches(Instance* self, Instance* other, double x, double y, int32_t target);
// The microseconds the pause of milliseconds sleeps, before the sleep's own cap.
int64_t pauseMicroseconds(int32_t milliseconds);
