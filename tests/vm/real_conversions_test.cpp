// The shared real-to-integer conversions for every kind of real. The expected
// integers are what x86's cvttsd2si and cvtsd2si give (numpy's int32 casts agree).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vm/real_conversions.h"

namespace {

// Checks truncation and rounding of reals to 32-bit integers through one table. Each row holds a
// real and both expected integers, and the loop runs both conversions on it, so a row may be in
// range for one and out of range for the other.
struct Case {
    double real;
    int32_t truncated;
    int32_t rounded;
};

TEST(RealConversions, EveryRealGivesTheProcessorsInteger) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 2147483647.9 still
    // truncates to 2147483647, but rounds to 2147483648, which no int32_t holds.
    const Case cases[] = {
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {2.5, 2, 2},
        {3.5, 3, 4},
        {-2.5, -2, -2},
        {-2.7, -2, -3},
        {0.49999999999999994, 0, 0},
        {2147483647.0, 2147483647, 2147483647},
        {2147483647.9, 2147483647, OutOfRangeInteger},
        {2147483648.0, OutOfRangeInteger, OutOfRangeInteger},
        {-2147483648.0, -2147483647 - 1, -2147483647 - 1},
        {-2147483648.9, -2147483647 - 1, OutOfRangeInteger},
        {-2147483649.0, OutOfRangeInteger, OutOfRangeInteger},
        {1e300, OutOfRangeInteger, OutOfRangeInteger},
        {inf, OutOfRangeInteger, OutOfRangeInteger},
        {-inf, OutOfRangeInteger, OutOfRangeInteger},
        {nan, OutOfRangeInteger, OutOfRangeInteger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.real);
        EXPECT_EQ(truncateToInt32(c.real), c.truncated);
        EXPECT_EQ(roundToNearestInt32(c.real), c.rounded);
    }
}

}  // namespace
