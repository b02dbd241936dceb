#pragma once
// Paths: control points with speed factors, and the straight polyline of
// samples through them with each sample's distance along it, so a fraction of
// the path's length maps to a point quickly. The path table holds the paths
// added at run time (the data file's paths are not loaded yet).
#include <cstdint>
#include <vector>

// A speed factor of PathSpeedScale means the instance moves at its path speed.
constexpr float PathSpeedScale = 100;
// The speed factor of a point added without one, and of a path without samples.
constexpr float DefaultPathSpeedFactor = 100;

struct PathPoint {
    float x = 0;
    float y = 0;
    float speed = DefaultPathSpeedFactor;
};

struct PathSample {
    float x = 0;
    float y = 0;
    float speed = DefaultPathSpeedFactor;
    float distance = 0;  // along the samples from the first one
};

class Path {
public:
    // Appends a control point and rebuilds; its index.
    int32_t addPoint(float x, float y, float speed);
    void setClosed(bool closed);
    void clear();

    int32_t pointCount() const { return int32_t(points_.size()); }
    bool isClosed() const { return closed_; }
    float length() const { return length_; }
    float totalTime() const { return totalTime_; }
    const std::vector<PathSample>& samples() const { return samples_; }

    // The point and speed factor at a fraction of the length (clamped to the ends).
    PathSample pointAt(float t) const;
    float xAt(float t) const { return pointAt(t).x; }
    float yAt(float t) const { return pointAt(t).y; }

private:
    // Samples and totals after any change of the points or the closed flag.
    void rebuild();

    std::vector<PathPoint> points_;
    std::vector<PathSample> samples_;
    bool closed_ = true;  // a new path is closed
    float length_ = 0;
    float totalTime_ = 0;
};

// Appends a new empty path; its index.
int32_t addPath();
bool pathExists(int32_t index);
// Null for an index out of range or a deleted path.
Path* getPath(int32_t index);
// Destroys every path.
void clearPathTable();
