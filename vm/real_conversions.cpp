#include "vm/real_conversions.h"

#include <cmath>

int32_t truncateToInt32(double d) {
    // Every real strictly between -2^31 - 1 and 2^31 truncates into range.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return OutOfRangeInteger;
    return int32_t(d);
}

int32_t roundToNearestInt32(double d) {
    // The default rounding mode rounds halves to the even neighbour.
    const double r = std::nearbyint(d);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return OutOfRangeInteger;
    return int32_t(r);
}
