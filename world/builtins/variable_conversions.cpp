#include "world/builtins/variable_conversions.h"

#include <cmath>
#include <limits>

#include "vm/builtin_registry.h"

namespace {

constexpr double LargestSingle = double(std::numeric_limits<float>::max());
// The largest single plus half its last place: from here on rounding gives an infinity.
constexpr double SingleInfinityEdge = 3.4028235677973366e38;

}  // namespace

float narrowToSingle(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(d);
    if (magnitude > LargestSingle) {
        const float edge = magnitude < SingleInfinityEdge ? std::numeric_limits<float>::max()
                                                          : std::numeric_limits<float>::infinity();
        return d < 0 ? -edge : edge;
    }
    return float(d);
}

bool variableTruth(Value& value) { return double(variableInt(value)) > truthThreshold; }
