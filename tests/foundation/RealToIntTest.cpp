// Script reals as integers: truncation toward zero, the type's ends for anything beyond them
// (infinities included) and 0 for NaN, where a plain cast is undefined.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/values/RealToInt.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RealToInt, TruncatesInsideAndSaturatesOutside) {
  // One real goes to three types, each with its own ends: -2.9 drops its fraction and gives -2,
  // but the unsigned type bottoms out at 0.
  struct Case {
    double d;
    int32_t i32;
    int64_t i64;
    uint32_t u32;
  } cases[] = {
      {0.0, 0, 0, 0},
      {-0.0, 0, 0, 0},
      {2.9, 2, 2, 2},
      {-2.9, -2, -2, 0},
      {kNaN, 0, 0, 0},
      {-kNaN, 0, 0, 0},
      {kInf, INT32_MAX, INT64_MAX, UINT32_MAX},
      {-kInf, INT32_MIN, INT64_MIN, 0},
      {1e300, INT32_MAX, INT64_MAX, UINT32_MAX},
      {-1e300, INT32_MIN, INT64_MIN, 0},
      {1e-300, 0, 0, 0},
      // The last values inside each range, and the first outside.
      {2147483647.9, INT32_MAX, 2147483647, 2147483647},
      {2147483648.0, INT32_MAX, 2147483648, 2147483648u},
      {-2147483648.9, INT32_MIN, -2147483648, 0},
      {-2147483649.0, INT32_MIN, -2147483649, 0},
      {4294967295.5, INT32_MAX, 4294967295, UINT32_MAX},
      {4294967296.0, INT32_MAX, 4294967296, UINT32_MAX},
      {9223372036854774784.0, INT32_MAX, 9223372036854774784, UINT32_MAX},  // the double just below 2^63
      {9223372036854775808.0, INT32_MAX, INT64_MAX, UINT32_MAX},
      {-9223372036854775808.0, INT32_MIN, INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Real_ToInt32(c.d), c.i32) << c.d;
    // INT64_MAX has no exact double and rounds up to 2^63, so a range check must already treat
    // 2^63 itself as too large; casting it would be undefined.
    EXPECT_EQ(Real_ToInt64(c.d), c.i64) << c.d;
    EXPECT_EQ(Real_ToUInt32(c.d), c.u32) << c.d;
  }
}

TEST(RealToInt, RoundingTakesHalvesAwayFromZeroThenSaturates) {
  // The range applies to the rounded value: 2147483647.5 becomes 2147483648, one past the end, and
  // is held at INT32_MAX, while 2147483647.4 rounds down to exactly that value.
  struct Case {
    double d;
    int32_t want;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.4, 0}, {kNaN, 0}, {kInf, INT32_MAX},
               {-kInf, INT32_MIN}, {2147483647.4, INT32_MAX}, {2147483647.5, INT32_MAX}, {-2147483648.5, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(Real_RoundToInt32(c.d), c.want) << c.d;
}

TEST(RealToInt, OtherWidthsFollowTheSameRule) {
  // 255.9 is above the largest uint8_t but truncates to 255 by itself; 256.0 is the first value
  // that has to be held back.
  EXPECT_EQ(Real_To<uint8_t>(255.9), 255);
  EXPECT_EQ(Real_To<uint8_t>(256.0), 255);
  EXPECT_EQ(Real_To<uint8_t>(-1.0), 0);
  EXPECT_EQ(Real_To<int16_t>(-40000.0), INT16_MIN);
  EXPECT_EQ(Real_To<uint64_t>(1e30), UINT64_MAX);
  EXPECT_EQ(Real_To<uint64_t>(kNaN), 0u);
  // Evaluated while compiling, so Real_ToInt32 must stay constexpr.
  static_assert(Real_ToInt32(-7.7) == -7, "usable in constant expressions");
}

}  // namespace
