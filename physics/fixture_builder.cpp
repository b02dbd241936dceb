#include "physics/fixture_builder.h"

#include <unordered_map>

#include "physics/fixture_defaults.h"
#include "vm/runtime_error.h"

namespace {
int32_t lastFixtureId = 0;
std::unordered_map<int32_t, FixtureBuilder*>& builders() {
    static std::unordered_map<int32_t, FixtureBuilder*> table;
    return table;
}
}  // namespace

FixtureBuilder::FixtureBuilder() : friction(fixtureDefaultFriction) {}

void FixtureBuilder::setCircle(float r) {
    shape = FixtureShape::Circle;
    radius = r;
    pointCount = 0;
}

void FixtureBuilder::setPolygon() {
    shape = FixtureShape::Polygon;
    pointCount = 0;
}

bool FixtureBuilder::addPoint(float x, float y) {
    if (pointCount >= MaxPolygonPoints) {
        (void)showError("A physics polygon takes at most 8 points; the point is not added", false);
        return false;
    }
    pointX[pointCount] = x;
    pointY[pointCount] = y;
    ++pointCount;
    return true;
}

FixtureBuilder* createFixtureBuilder() {
    auto* builder = new FixtureBuilder();
    builder->id = ++lastFixtureId;
    builders()[builder->id] = builder;
    return builder;
}

FixtureBuilder* findFixtureBuilder(int32_t id) {
    auto it = builders().find(id);
    return it == builders().end() ? nullptr : it->second;
}

bool destroyFixtureBuilder(int32_t id) {
    auto it = builders().find(id);
    if (it == builders().end()) return false;
    delete it->second;
    builders().erase(it);
    return true;
}
