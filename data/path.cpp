#include "data/path.h"

#include <cmath>
#include <memory>

namespace {
std::vector<std::unique_ptr<Path>> paths;
}  // namespace

int32_t Path::addPoint(float x, float y, float speed) {
    points_.push_back(PathPoint{x, y, speed});
    rebuild();
    return int32_t(points_.size() - 1);
}

void Path::setClosed(bool closed) {
    closed_ = closed;
    rebuild();
}

void Path::clear() {
    points_.clear();
    points_.shrink_to_fit();
    rebuild();
}

void Path::rebuild() {
    samples_.clear();
    for (const PathPoint& p : points_) samples_.push_back(PathSample{p.x, p.y, p.speed, 0});
    if (closed_ && !points_.empty()) samples_.push_back(samples_.front());
    length_ = 0;
    totalTime_ = 0;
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

PathSample Path::pointAt(float t) const {
    PathSample out{0, 0, DefaultPathSpeedFactor, 0};
    const size_t n = samples_.size();
    if (n == 0) return out;
    if (n == 1 || length_ == 0 || t <= 0) return samples_.front();
    if (t >= 1) return samples_.back();
    const float target = length_ * t;
    size_t i = 0;
    while (i < n - 2 && !(target < samples_[i + 1].distance)) ++i;
    out = samples_[i];
    const PathSample& next = samples_[i + 1];
    const float segment = next.distance - out.distance;
    if (segment == 0) return out;
    const double f = (double(target) - out.distance) / segment;
    out.x = float(out.x + (double(next.x) - out.x) * f);
    out.y = float(out.y + (double(next.y) - out.y) * f);
    out.speed = float(out.speed + (double(next.speed) - out.speed) * f);
    return out;
}

int32_t addPath() {
    paths.push_back(std::make_unique<Path>());
    return int32_t(paths.size() - 1);
}

bool pathExists(int32_t index) { return getPath(index) != nullptr; }

Path* getPath(int32_t index) {
    if (index < 0 || size_t(index) >= paths.size()) return nullptr;
    return paths[size_t(index)].get();
}

void clearPathTable() { paths.clear(); }
