/*
 * Edits lists of control points, turns them on demand into sampled polylines with running
 * distances, and keeps the table of paths that scripts address by index. An edit changes the
 * points or settings and marks the samples stale; readers of the samples go through refresh, which
 * builds straight or smooth samples and then their distances, and pointAt searches those
 * distances. The chunk loader, the stream loader and the run-time calls share one vector of slots.
 * A deleted path leaves an empty slot behind, so the other indices hold.
 */
#include "data/path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/debug_output.h"
#include "base/tracking_allocator.h"
#include "data/memory_stream.h"
#include "vm/builtins/constants.h"
#include "vm/runtime_error.h"

namespace {

constexpr const char* kAddedPathFormat = "__newpath%d";
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// A null path marks an empty slot: a zero offset in the chunk, an absent entry in the stream, or a
// deleted path.
struct PathSlot {
    std::unique_ptr<Path> path;
    std::string name;
};
// Growing the vector moves slots but not the heap-held Path objects, so a pointer from getPath
// lasts until its slot is emptied or the table cleared. Text from pathName has no such guarantee,
// as a short string may live inside the slot itself.
std::vector<PathSlot> table;

// Bytes the stream still holds past its position.
int64_t streamLeft(const MemoryStream* s) { return s->size() - s->position(); }

}  // namespace

// ---- edits ----

void Path::insertRaw(size_t at, const PathPoint& p) {
    // The vector grows geometrically, so adding n points one by one stays linear.
    points_.insert(points_.begin() + std::ptrdiff_t(at), p);
}

int32_t Path::addPoint(float x, float y, float speed) {
    insertRaw(points_.size(), PathPoint{x, y, speed});
    rebuild();
    return int32_t(points_.size() - 1);
}

void Path::setPoints(int32_t kind, bool closed, std::vector<PathPoint> points) {
    // Any kind but 1 is stored as 0, so 2 or -1 gives a straight path.
    kind_ = kind == 1 ? 1 : 0;
    closed_ = closed;
    points_ = std::move(points);
    rebuild();
}

void Path::insertPoint(int32_t i, float x, float y, float speed) {
    if (i < 0 || i > pointCount()) return;
    insertRaw(size_t(i), PathPoint{x, y, speed});
    rebuild();
}

void Path::changePoint(int32_t i, float x, float y, float speed) {
    if (i < 0 || i >= pointCount()) return;
    points_[size_t(i)] = PathPoint{x, y, speed};
    rebuild();
}

void Path::deletePoint(int32_t i) {
    if (i < 0 || i >= pointCount()) return;
    points_.erase(points_.begin() + i);
    rebuild();
}

void Path::setKind(int32_t kind) {
    kind_ = kind == 1 ? 1 : 0;
    rebuild();
}

void Path::setClosed(bool closed) {
    closed_ = closed;
    rebuild();
}

void Path::setPrecision(int32_t precision) {
    precision_ = std::clamp(precision, 0, PathMaxPrecision);
    rebuild();
}

// Kind, closed flag and precision survive; only the points and samples go.
void Path::clear() {
    points_ = {};
    samples_ = {};
    rebuild();
}

void Path::reverse() {
    if (points_.size() < 2) return;
    std::reverse(points_.begin(), points_.end());
    rebuild();
}

void Path::shift(float dx, float dy) {
    for (PathPoint& p : points_) {
        p.x += dx;
        p.y += dy;
    }
    rebuild();
}

// Takes only the points, with their speeds; this path keeps its own kind, closed flag and
// precision.
void Path::append(const Path* other) {
    if (!other || other->points_.empty()) return;
    // A copy first: appending a path to itself doubles its points.
    const std::vector<PathPoint> extra = other->points_;
    points_.insert(points_.end(), extra.begin(), extra.end());
    rebuild();
}

// The centre of the box, not the mean of the points: x values 0, 0 and 30 give 15, not 10. Without
// points the two start values cancel out and the answer is 0, 0.
void Path::boundsCentre(double* cx, double* cy) const {
    float minX = PathBoundsMinStart, minY = PathBoundsMinStart;
    float maxX = PathBoundsMaxStart, maxY = PathBoundsMaxStart;
    for (const PathPoint& p : points_) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    *cx = (double(minX) + maxX) / 2;
    *cy = (double(minY) + maxY) / 2;
}

// The change edits each offset in place through its references; speeds are untouched. The centre
// is taken once before the loop, because points already moved would shift the box for the rest.
template <typename Change>
void Path::transformAboutCentre(Change change) {
    if (points_.empty()) return;  // no meaningful centre
    double cx = 0, cy = 0;
    boundsCentre(&cx, &cy);
    for (PathPoint& p : points_) {
        double dx = p.x - cx, dy = p.y - cy;
        change(dx, dy);
        p.x = float(cx + dx);
        p.y = float(cy + dy);
    }
    rebuild();
}

void Path::mirror() {
    transformAboutCentre([](double& dx, double&) { dx = -dx; });
}

void Path::flip() {
    transformAboutCentre([](double&, double& dy) { dy = -dy; });
}

// A factor of 0 collapses that axis onto the centre, and a negative one mirrors it as well as
// scaling.
void Path::scale(float sx, float sy) {
    transformAboutCentre([sx, sy](double& dx, double& dy) {
        dx *= sx;
        dy *= sy;
    });
}

// With 90 degrees an offset of (10, 0) becomes about (0, -10), which is counterclockwise where y
// grows downward.
void Path::rotate(float degrees) {
    const double a = double(degrees) * kDegreesToRadians;
    const double c = std::cos(a), s = std::sin(a);
    transformAboutCentre([c, s](double& dx, double& dy) {
        // Both results come from the old offsets before either is overwritten.
        const double x = dx * c + dy * s, y = dy * c - dx * s;
        dx = x;
        dy = y;
    });
}

void Path::assign(const Path& other) {
    // The points are emptied before the copy below, so assigning a path to itself would lose them
    // without this return.
    if (&other == this) return;
    kind_ = other.kind_;
    closed_ = other.closed_;
    precision_ = other.precision_;
    points_ = {};
    points_ = other.points_;
    rebuild();
}

// An entry is five 4-byte fields (name offset, kind, closed, precision, count) followed directly
// by 12 bytes per point. For an entry at 100 the count lies at 116 and the points start at 120.
bool Path::readFromData(ByteReader& chunk, uint32_t entryOffset) {
    ByteReader entry = chunk.recordAt(entryOffset, 20, "path entry");
    if (entry.failed()) return false;
    entry.u32();  // the name, read by the table
    const int32_t kind = entry.i32();
    const bool closed = entry.u32() != 0;
    const int32_t precision = entry.i32();
    const uint32_t count = entry.u32();
    const uint32_t pointsAt = entryOffset + 20;
    // Dividing the room left avoids a 32-bit wrap in count * 12, and the min keeps the subtraction
    // from going below zero. With the chunk ending at 1000 and points at 940, 60 / 12 lets 5
    // points through and rejects 6.
    if (count > (chunk.end() - std::min(chunk.end(), pointsAt)) / 12) {
        chunk.fail(entryOffset + 16, "path of %u points (%u bytes) runs past the end of the chunk", count,
                   uint32_t(std::min<uint64_t>(uint64_t(count) * 12, UINT32_MAX)));
        return false;
    }
    ByteReader data = chunk.recordAt(pointsAt, count * 12, "path points");
    if (data.failed()) return false;
    points_.clear();
    points_.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        points_.push_back(PathPoint{data.f32At(i * 12), data.f32At(i * 12 + 4), data.f32At(i * 12 + 8)});
    // Kind as stored (only 1 is smooth); the precision is held to its range so a
    // bad file cannot ask for an unbounded subdivision.
    kind_ = kind;
    closed_ = closed;
    precision_ = std::clamp(precision, 0, PathMaxPrecision);
    rebuild();
    return !chunk.failed();
}

// The record is parsed into locals first, so a rejected one leaves this path as it was, though the
// stream position has moved on. The 20 bytes cover the five fields before the points.
bool Path::readFromStream(MemoryStream* stream) {
    if (!stream || streamLeft(stream) < 20) return false;
    const int32_t version = stream->readInt32();
    if (version != PathStreamRecordVersion) {
        debugErrorStream.print("Path stream: record version %d is not %d\n", version, PathStreamRecordVersion);
        return false;
    }
    const int32_t kind = stream->readInt32();
    const bool closed = stream->readBool();
    const int32_t precision = stream->readInt32();
    const int32_t count = stream->readInt32();
    // Three reals per point must be in the stream before anything is allocated.
    if (count < 0 || int64_t(count) * 24 > streamLeft(stream)) {
        debugErrorStream.print("Path stream: %d points do not fit in the %lld bytes left\n", count,
                               static_cast<long long>(streamLeft(stream)));
        return false;
    }
    std::vector<PathPoint> points(static_cast<size_t>(count));
    for (PathPoint& p : points) {
        p.x = float(stream->readReal());
        p.y = float(stream->readReal());
        p.speed = float(stream->readReal());
    }
    // Stored as read, so kind() can report values other than 0 and 1; refresh treats all but 1 as
    // straight.
    kind_ = kind;
    closed_ = closed;
    precision_ = std::clamp(precision, 0, PathMaxPrecision);
    points_ = std::move(points);
    rebuild();
    return true;
}

// ---- samples ----

PathPoint Path::point(int32_t i) const {
    if (i < 0 || i >= pointCount()) return DefaultPathPoint;
    return points_[size_t(i)];
}

// A smooth path makes up to 255 samples a point: room for more is met against
// the memory ceiling before it is taken. Past the ceiling no sample is added.
void Path::appendSample(double x, double y, double speed) const {
    if (samples_.size() == samples_.capacity()) {
        // Capacity doubles from 16, so the ceiling is asked only when the block is full: the 17th
        // sample asks for room for 32.
        const size_t grown = std::max<size_t>(16, samples_.capacity() * 2);
        // The new block is whole while the old one is still held.
        if (!roomInCeiling(grown * sizeof(PathSample))) return;
        samples_.reserve(grown);
    }
    // The distance is a placeholder until computeLengths fills it in.
    samples_.push_back(PathSample{float(x), float(y), float(speed), 0});
}

// A closed path repeats its first point as the last sample, so three points give four samples, and
// the closing edge counts towards the length.
void Path::buildStraightSamples() const {
    samples_.clear();
    if (points_.empty()) return;
    for (const PathPoint& p : points_) appendSample(p.x, p.y, p.speed);
    if (closed_) appendSample(points_[0].x, points_[0].y, points_[0].speed);
}

// Samples a quadratic Bezier curve from s to e with control point q, each an x, y, speed triple.
// The point m is the curve at its middle: 0, 8, 8 gives (0 + 16 + 8) / 4 = 6. Recursing left,
// adding m, then recursing right yields samples in curve order, which the distances rely on. The
// ends s and e are not added here, and depth p adds at most 2^p - 1 samples.
void Path::subdivide(const double* s, const double* q, const double* e, int32_t depth) const {
    if (depth == 0) return;
    double m[3];
    for (int k = 0; k < 3; ++k) m[k] = (s[k] + 2 * q[k] + e[k]) / 4;
    const double sqx = s[0] - q[0], sqy = s[1] - q[1];
    // Compares squared distances, so a half is split only while its end and q are more than 2
    // apart: 3 apart gives 9 and goes on, exactly 2 gives 4 and stops.
    if (sqx * sqx + sqy * sqy > PathSubdivisionThreshold) {
        double half[3];
        // The midpoint of s and q is the control point of the curve's first half, so the recursion
        // stays on the same curve.
        for (int k = 0; k < 3; ++k) half[k] = (s[k] + q[k]) / 2;
        subdivide(s, half, m, depth - 1);
    }
    appendSample(m[0], m[1], m[2]);
    const double qex = q[0] - e[0], qey = q[1] - e[1];
    if (qex * qex + qey * qey > PathSubdivisionThreshold) {
        double half[3];
        for (int k = 0; k < 3; ++k) half[k] = (q[k] + e[k]) / 2;
        subdivide(m, half, e, depth - 1);
    }
}

// Each control point b bends one curve that runs from the midpoint of a-b to the midpoint of b-c,
// so neighbouring curves meet at a shared midpoint without a corner. An open path adds its first
// and last control points as they are and curves only around the inner ones; with two points that
// leaves a straight line.
void Path::buildSmoothSamples() const {
    samples_.clear();
    const size_t n = points_.size();
    if (n == 0) return;
    if (!closed_) appendSample(points_[0].x, points_[0].y, points_[0].speed);
    const size_t last = closed_ ? n : n - 1;  // i runs 1..last-1 (open) or 1..n (closed)
    // The modulo wraps a closed path round: with three points, i = 3 uses points 2, 0 and 1.
    auto at = [&](size_t i) {
        const PathPoint& p = points_[i % n];
        return std::array<double, 3>{p.x, p.y, p.speed};
    };
    for (size_t i = 1; closed_ ? i <= last : i + 1 <= last; ++i) {
        const auto a = at(i - 1), b = at(i), c = at(i + 1);
        double s[3], e[3];
        for (int k = 0; k < 3; ++k) {
            s[k] = (a[k] + b[k]) / 2;
            e[k] = (b[k] + c[k]) / 2;
        }
        subdivide(s, b.data(), e, precision_);
    }
    if (!closed_) {
        appendSample(points_[n - 1].x, points_[n - 1].y, points_[n - 1].speed);
    } else if (!samples_.empty()) {
        // The loop closes on the first sample, not on the first control point, which the curve
        // generally only passes near.
        const PathSample first = samples_[0];
        appendSample(first.x, first.y, first.speed);
    }
}

// Needs the samples in path order. Time adds each segment's length over the mean of its two speed
// factors as a fraction of 100: 50 units between speeds 100 and 300 take 50 / 2 = 25.
void Path::computeLengths() const {
    // Reset before the empty check, so a path that lost its points reports 0 for both totals.
    length_ = 0;
    totalTime_ = 0;
    if (samples_.empty()) return;
    samples_[0].distance = 0;
    for (size_t i = 1; i < samples_.size(); ++i) {
        const PathSample& a = samples_[i - 1];
        PathSample& b = samples_[i];
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
        // The sum of squares and the root are each a single, as stored.
        const float d = float(std::sqrt(double(float(dx * dx + dy * dy))));
        length_ += d;
        b.distance = length_;
        totalTime_ = float(totalTime_ + double(d) / ((double(a.speed) + b.speed) / 2 / PathSpeedScale));
    }
}

void Path::rebuild() { stale_ = true; }

// Const readers land here too, which is why the samples, totals and flag are mutable. A new path
// starts out not stale, as its empty samples and zero totals already match its lack of points.
void Path::refresh() const {
    if (!stale_) return;
    stale_ = false;
    if (kind_ == 1) {
        buildSmoothSamples();
    } else {
        buildStraightSamples();
    }
    computeLengths();
}

// Finds the segment holding length * t and interpolates position and speed in it. With distances
// 0, 10, 30 and t = 0.5 the target is 15, the segment is 10 to 30 and f is 0.25. The distance in
// the answer stays that of the segment's start.
PathSample Path::pointAt(float t) const {
    refresh();
    PathSample out{0, 0, DefaultPathSpeedFactor, 0};
    const size_t n = samples_.size();
    if (n == 0) return out;
    // One sample or zero length leaves nothing to interpolate. From here on there are at least two
    // samples, so n - 2 below cannot wrap.
    if (n == 1 || length_ == 0 || t <= 0) return samples_.front();
    if (t >= 1) return samples_.back();
    const float target = length_ * t;
    // The first segment whose end lies past the target; four at a time while more
    // than four remain, so i stays a segment even when no distance lies past it (NaN).
    size_t i = 0;
    const size_t segments = n - 1;
    while (i + 4 < segments && !(target < samples_[i + 1].distance) && !(target < samples_[i + 2].distance) &&
           !(target < samples_[i + 3].distance) && !(target < samples_[i + 4].distance))
        i += 4;
    while (i < n - 2 && !(target < samples_[i + 1].distance)) ++i;
    out = samples_[i];
    const PathSample& next = samples_[i + 1];
    const float segment = next.distance - out.distance;
    // Samples at the same distance would make the next line divide by zero.
    if (segment == 0) return out;
    const float f = (target - out.distance) / segment;
    out.x = out.x + (next.x - out.x) * f;
    out.y = out.y + (next.y - out.y) * f;
    out.speed = out.speed + (next.speed - out.speed) * f;
    return out;
}

// ---- the table ----

void initPathTable() {
    table.clear();
    // Makes lookups of path names go through this table's own search.
    assetNameLookups[AssetNamePath] = findPathByName;
}

void clearPathTable() { table.clear(); }

// The chunk starts with a count and one offset per slot. After a bad entry the table keeps its
// full size: earlier paths stay, and the slots from the bad one on are empty.
bool loadPathChunk(ByteReader& chunk) {
    clearPathTable();
    const uint32_t n = chunk.count(4);
    std::vector<uint32_t> offsets(n);
    for (uint32_t i = 0; i < n; ++i) offsets[i] = chunk.u32();
    if (chunk.failed()) return false;
    table.resize(n);
    for (uint32_t i = 0; i < n && !chunk.failed(); ++i) {
        // A zero offset is an empty slot; skipping it without closing the gap keeps later paths at
        // their file index.
        if (!offsets[i]) continue;
        ByteReader entry = chunk.recordAt(offsets[i], 20, "path entry");
        if (entry.failed()) break;
        const uint32_t nameAt = entry.u32();
        const char* name = nameAt ? chunk.textAt(nameAt, "path name") : "";
        if (chunk.failed()) break;
        auto path = std::make_unique<Path>();
        // Reads the entry again from its own offset, so the name field consumed above does not
        // matter. The slot is filled only once the whole path has been read.
        if (!path->readFromData(chunk, offsets[i])) break;
        table[i].path = std::move(path);
        table[i].name = name ? name : "";
    }
    return !chunk.failed();
}

int32_t pathCount() { return int32_t(table.size()); }

bool pathExists(int32_t index) { return getPath(index) != nullptr; }

Path* getPath(int32_t index) {
    if (index < 0 || size_t(index) >= table.size()) return nullptr;
    return table[size_t(index)].path.get();
}

const char* pathName(int32_t index) {
    if (!pathExists(index)) return "";
    return table[size_t(index)].name.c_str();
}

int32_t findPathByName(const char* text) {
    if (!text) return -1;
    // Duplicate names resolve to the lowest index; the comparison is exact, case included.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].path && !table[i].name.empty() && table[i].name == text) return int32_t(i);
    return -1;
}

// The index is the old table size and also goes into the name: with 7 slots the new one is index
// 7, named "__newpath7". Deleted slots still count, so no number is handed out twice until the
// table is cleared.
int32_t addPath() {
    const int32_t index = int32_t(table.size());
    char name[256];
    std::snprintf(name, sizeof name, kAddedPathFormat, index);
    table.push_back(PathSlot{std::make_unique<Path>(), name});
    return index;
}

// The copy carries the generated name from addPath, not the source's name.
int32_t duplicatePath(int32_t index) {
    Path* source = getPath(index);
    if (!source) return -1;
    const int32_t copy = addPath();
    table[size_t(copy)].path->assign(*getPath(index));
    return copy;
}

bool deletePath(int32_t index) {
    if (!pathExists(index)) return false;
    // Overwriting the slot destroys its path, so pointers from getPath to it die here, while
    // higher indices stay put.
    table[size_t(index)] = PathSlot{};
    return true;
}

bool assignPath(int32_t target, int32_t source) {
    // The target may be an empty slot but must lie inside the table. The source is checked first,
    // so an empty slot assigned to itself returns false without raising the error.
    if (!pathExists(source) || target < 0 || size_t(target) >= table.size()) return false;
    if (target == source) {
        raiseRuntimeError("A path cannot be assigned to itself", false);
        return false;
    }
    PathSlot& slot = table[size_t(target)];
    if (!slot.path) slot.path = std::make_unique<Path>();
    // Only the path's contents are copied; a target that had a name keeps it.
    slot.path->assign(*table[size_t(source)].path);
    return true;
}

namespace {

// One slot of the older stream form: the presence flag, then name and record.
bool readStreamSlot(MemoryStream* stream) {
    if (streamLeft(stream) < 4) return false;
    if (!stream->readBool()) {
        // An absent path still takes a slot, which keeps the following indices in step with the
        // stream.
        table.emplace_back();
        return true;
    }
    char* name = nullptr;
    if (streamLeft(stream) < 4) return false;
    stream->readString(&name);
    const std::string text = name ? name : "";
    // The text was copied above, so the buffer readString handed out can be released before any
    // later return.
    freeTracked(name);
    auto path = std::make_unique<Path>();
    if (!path->readFromStream(stream)) return false;
    table.push_back(PathSlot{std::move(path), text});
    return true;
}

}  // namespace

bool loadPathsFromStream(MemoryStream* stream) {
    clearPathTable();
    if (!stream || streamLeft(stream) < 8) return false;
    const int32_t version = stream->readInt32();
    if (version != 420 && version != 800) {
        debugErrorStream.print("Path stream: version %d is neither 420 nor 800\n", version);
        return false;
    }
    const int32_t count = stream->readInt32();
    // Every slot takes at least four bytes.
    if (count < 0 || int64_t(count) * 4 > streamLeft(stream)) {
        debugErrorStream.print("Path stream: %d slots do not fit in the stream\n", count);
        return false;
    }
    // Each successful slot read appends exactly one slot, so slot i of the stream gets index i.
    for (int32_t i = 0; i < count; ++i) {
        // Version 420 stores slots one after another in the stream itself; version 800 wraps each
        // in its own compressed block.
        if (version == 420) {
            if (!readStreamSlot(stream)) return false;
            continue;
        }
        MemoryStream* slot = stream->readCompressedSubStream();
        if (!slot) {
            debugErrorStream.print("Path stream: slot %d is not a compressed block\n", i);
            return false;
        }
        const bool ok = readStreamSlot(slot);
        // Destroyed before the result is tested, so a failed slot releases its sub-stream too.
        MemoryStream::destroy(slot);
        if (!ok) return false;
    }
    return true;
}
