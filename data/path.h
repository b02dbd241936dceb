#pragma once
// Paths: control points with speed factors, and the samples computed from them
// (a straight polyline through the points or a smooth curve through them) with
// each sample's distance along the samples, so a fraction of the path's length
// maps to a point quickly. The path table holds the data file's paths and the
// ones made at run time, each in a slot whose index is its id in scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "base/tracking_allocator.h"
#include "data/byte_reader.h"

class MemoryStream;

// A speed factor of PathSpeedScale means the instance moves at its path speed.
constexpr float PathSpeedScale = 100;
// The speed factor of a point added without one, and of a path without samples.
constexpr float DefaultPathSpeedFactor = 100;
// A curve half is subdivided further only while its start and control point lie
// more than this squared distance apart.
constexpr double PathSubdivisionThreshold = 4.0;
// Start values of the control points' bounding box before the first point.
constexpr float PathBoundsMinStart = 1.0e8f;
constexpr float PathBoundsMaxStart = -1.0e8f;
// Precision is clamped to this range; a new path has precision 4.
constexpr int32_t PathMaxPrecision = 8;
constexpr int32_t PathDefaultPrecision = 4;
// The record version of a path inside the older stream form.
constexpr int32_t PathStreamRecordVersion = 530;

enum class PathKind : int32_t { Straight = 0, Smooth = 1 };

struct PathPoint {
    float x = 0;
    float y = 0;
    float speed = DefaultPathSpeedFactor;
};
// The answer for a control-point index out of range.
constexpr PathPoint DefaultPathPoint{0, 0, DefaultPathSpeedFactor};

struct PathSample {
    float x = 0;
    float y = 0;
    float speed = DefaultPathSpeedFactor;
    float distance = 0;  // along the samples from the first one
};

// A new path is empty, straight, closed, precision 4. A change of the points,
// kind, closed flag or precision marks the samples and totals stale; they are
// rebuilt once when next read, so building a path point by point stays linear.
// A closed smooth path of precision 0 has no samples at all: its length is 0 and
// pointAt answers the default point.
class Path {
public:
    Path() = default;
    // Appends a control point; its index.
    int32_t addPoint(float x, float y, float speed);
    // Kind, closed flag and every point at once, rebuilt once (a route built point by point).
    void setPoints(int32_t kind, bool closed, std::vector<PathPoint> points);
    // i in 0..count (count appends); otherwise nothing.
    void insertPoint(int32_t i, float x, float y, float speed);
    void changePoint(int32_t i, float x, float y, float speed);
    void deletePoint(int32_t i);
    void setKind(int32_t kind);
    void setClosed(bool closed);
    void setPrecision(int32_t precision);
    void clear();
    void reverse();
    void shift(float dx, float dy);
    // Copies the other path's points after this path's (itself included).
    void append(const Path* other);
    void mirror();
    void flip();
    void rotate(float degrees);
    void scale(float sx, float sy);
    // Kind, closed flag, precision and points of the other path.
    void assign(const Path& other);
    // A PATH entry at a block offset of the chunk; false (reader failed) on bad bytes.
    bool readFromData(ByteReader& chunk, uint32_t entryOffset);
    // A path record of the older stream form; false on a bad record.
    bool readFromStream(MemoryStream* stream);

    int32_t pointCount() const { return int32_t(points_.size()); }
    int32_t kind() const { return kind_; }
    bool isClosed() const { return closed_; }
    int32_t precision() const { return precision_; }
    float length() const {
        refresh();
        return length_;
    }
    float totalTime() const {
        refresh();
        return totalTime_;
    }
    const std::vector<PathPoint>& points() const { return points_; }
    const std::vector<PathSample>& samples() const {
        refresh();
        return samples_;
    }
    // Control point i, or DefaultPathPoint out of range.
    PathPoint point(int32_t i) const;
    // Centre of the control points' bounding box.
    void boundsCentre(double* cx, double* cy) const;

    // The point and speed factor at a fraction of the length (clamped to the ends).
    PathSample pointAt(float t) const;
    float xAt(float t) const { return pointAt(t).x; }
    float yAt(float t) const { return pointAt(t).y; }
    float speedAt(float t) const { return pointAt(t).speed; }

private:
    // Marks the samples and totals stale after a change.
    void rebuild();
    // Builds stale samples and totals.
    void refresh() const;
    void buildStraightSamples() const;
    void buildSmoothSamples() const;
    void computeLengths() const;
    void appendSample(double x, double y, double speed) const;
    void subdivide(const double* s, const double* q, const double* e, int32_t depth) const;
    void insertRaw(size_t at, const PathPoint& p);
    // Moves every point by -C, applies change to the offsets, moves back and rebuilds.
    template <typename Change>
    void transformAboutCentre(Change change);

    std::vector<PathPoint> points_;
    mutable std::vector<PathSample> samples_;
    int32_t kind_ = 0;
    bool closed_ = true;
    int32_t precision_ = PathDefaultPrecision;
    mutable float length_ = 0;
    mutable float totalTime_ = 0;
    mutable bool stale_ = false;
};

// ---- the path table ----

void initPathTable();
// Destroys every path; count 0.
void clearPathTable();
bool loadPathChunk(ByteReader& chunk);
int32_t pathCount();
bool pathExists(int32_t index);
// Null for an index out of range or an empty slot.
Path* getPath(int32_t index);
// The slot's name; the shared empty text for a bad index or empty slot.
const char* pathName(int32_t index);
// The first occupied, named slot whose name equals the text; -1 when none.
int32_t findPathByName(const char* text);
// Appends a slot with a new empty path and a generated name; its index.
int32_t addPath();
// -1 for a bad or empty source; else the new slot's index.
int32_t duplicatePath(int32_t index);
// Empties the slot (never reused); false for a bad index or empty slot.
bool deletePath(int32_t index);
// Copies the source path into the target slot (made when empty, without a name).
// Self-assignment reports a non-fatal error; false for it and for bad indices.
bool assignPath(int32_t target, int32_t source);
// Clears the table and reads the older stream form (versions 420 and 800); false
// on a bad version, count or record (the paths read so far stay).
bool loadPathsFromStream(MemoryStream* stream);
