/*
 * Checks the conversion of doubles to their shortest text that reads back to the same bits. Fixed
 * tables pin the layout, the placing of the decimal point and the behaviour with small buffers; a
 * random test then compares the results with strtod and snprintf. Both notations follow one rule
 * on k, the number of significant digits, and the position of the point: exponential when the
 * point is below -5 or above k + 20, plain otherwise.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "foundation/text/NumberText.h"

namespace {

// The size passed must not exceed the 256 bytes of the local buffer. A null result becomes a
// visible text, so an unexpected refusal fails the comparison instead of crashing, and the
// returned pointer must stand on the terminating zero.
std::string Text(double value, int bufferSize = 256) {
  char buffer[256];
  char* end = DoubleToText(buffer, value, bufferSize);
  if (!end) return "(null)";
  EXPECT_EQ(size_t(end - buffer), strlen(buffer));
  return buffer;
}

TEST(NumberText, Layout) {
  // The rows sit on both sides of each change of notation. 1e20 has k = 1 and its point at 21, not
  // above 21, so it is written out; 1e21 has its point at 22 and turns exponential. NaN loses its
  // sign, but negative zero keeps it.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {100, "100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {123456789, "123456789"},
      {9007199254740992.0, "9007199254740992"},
      {0.00001, "0.00001"},
      {0.00000125, "0.00000125"},
      {0.000001, "0.000001"},
      {-0.000001234, "-0.000001234"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.2345e-300, "-1.2345e-300"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1500000000000000000000"},  // p = 22 is not above k + 20
      {1.5e22, "1.5e+22"},
      {1.23e22, "12300000000000000000000"},
      {1e300, "1e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {0.0, "0"},
      {-0.0, "-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value), c.text) << c.text;
}

TEST(NumberText, FormatDecimalDigitsPlacesThePoint) {
  // The digits stand for 0.123 times ten to the power of point: 2 gives 12.3, and 5 pads with
  // zeros to 12300. With three digits the upper limit is 23, so 24 is the first exponential row.
  struct Case {
    int point;
    bool negative;
    const char* text;
  } cases[] = {
      {-6, false, "1.23e-7"},  {-5, false, "0.00000123"}, {0, false, "0.123"},
      {2, true, "-12.3"},      {3, false, "123"},         {5, false, "12300"},
      {23, false, "12300000000000000000000"},             {24, true, "-1.23e+23"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    char* end = FormatDecimalDigits(buffer, "123", 3, c.point, c.negative, sizeof buffer);
    ASSERT_NE(end, nullptr) << c.text;
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(*end, '\0');
  }
  char buffer[16];
  ASSERT_NE(FormatDecimalDigits(buffer, "5", 1, 1, false, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "5");
}

// A text that does not fit gives null and an empty buffer, and nothing is written past the
// size given.
TEST(NumberText, SmallBuffers) {
  // Some limits are stricter than the text needs: 0.30000000000000004 has 19 characters but is
  // refused below 23 bytes. The exponential row is exact, with 12 characters and the terminating
  // zero in 13.
  struct Case {
    double value;
    int size;
    const char* text;  // null: does not fit
  } cases[] = {
      {0.5, 9, nullptr},  // below 10
      {0.5, 10, "0.5"},
      {0.30000000000000004, 22, nullptr},  // 17 digits + 6 > 22
      {0.30000000000000004, 23, "0.30000000000000004"},
      {1e20, 21, nullptr},  // 21 characters and the terminating zero
      {1e20, 22, "100000000000000000000"},
      {-1.2345e-300, 12, nullptr},
      {-1.2345e-300, 13, "-1.2345e-300"},
      {-INFINITY, 10, "-Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), 10, "NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " in " << c.size);
    char buffer[64];
    // The filler makes a write past the given size visible, since the real buffer is larger than
    // the size passed.
    memset(buffer, '#', sizeof buffer);
    char* end = DoubleToText(buffer, c.value, c.size);
    if (c.text) {
      ASSERT_NE(end, nullptr);
      EXPECT_STREQ(buffer, c.text);
    } else {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(buffer[0], '\0');
    }
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << i;
  }
}

bool ReadsBackAs(const char* text, double value) {
  double back = strtod(text, nullptr);
  // Comparing bits tells -0 from 0, which == would treat as equal.
  return memcmp(&back, &value, sizeof value) == 0;
}

// Significant digits of a text in either notation.
int SignificantDigits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // Digits of the exponent do not count. Leading and trailing zeros go too, so both 12300 and
    // 0.00000123 have 3.
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return int(digits.size());
}

double RandomDouble(std::mt19937_64& rng) {
  switch (rng() % 3) {
    case 0: {  // any finite bit pattern
      // Bit patterns that form an infinity, a NaN or a zero are drawn again.
      for (;;) {
        uint64_t bits = rng();
        double value;
        memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value) && value != 0) return value;
      }
    }
    case 1: {  // the range where both notations meet
      double exponent = std::uniform_real_distribution<double>(-9, 25)(rng);
      return std::pow(10.0, exponent) * (rng() % 2 ? 1 : -1);
    }
    default: {  // short decimals and integers
      double value = double(rng() % 10000000 + 1);
      return value / std::pow(10.0, double(rng() % 9));
    }
  }
}

TEST(NumberText, RandomDoublesReadBackWithTheShortestDigits) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 100000; ++i) {
    double value = RandomDouble(rng);
    std::string text = Text(value);
    ASSERT_TRUE(ReadsBackAs(text.c_str(), value)) << text;

    // No correctly rounded text with one digit fewer reads back, and the notation follows the
    // position of the point (exponential when it is below -5 or above k + 20).
    int k = SignificantDigits(text);
    char shorter[64];
    // The precision counts digits after the point, so k - 2 prints k - 1 digits. With k = 1 it
    // would be negative, which snprintf takes as the default of six.
    if (k > 1) {
      snprintf(shorter, sizeof shorter, "%.*e", k - 2, value);
      ASSERT_FALSE(ReadsBackAs(shorter, value)) << text << " vs " << shorter;
    }
    char scientific[64];
    snprintf(scientific, sizeof scientific, "%.*e", k - 1, value);
    // 123.456 prints as 1.23456e+02, and 2 + 1 puts the point after three digits.
    int point = atoi(strchr(scientific, 'e') + 1) + 1;
    bool exponential = text.find('e') != std::string::npos;
    ASSERT_EQ(exponential, point < -5 || point > k + 20) << text;
  }
}

}  // namespace
