/*
 * Checks the conversions and arithmetic on colour words, which hold red in the low byte, then
 * green, then blue. Hue, saturation and value all run from 0 to 255, so hue is degrees * 255 /
 * 360. Results are compared exactly where they are packed words and within a tolerance where they
 * are floats.
 */
#include <gtest/gtest.h>

#include "foundation/text/Colour.h"

namespace {

struct HsvCase {
  uint32_t colour;
  float hue, saturation, value;
};

TEST(Colour, ToHSVOnTheByteScale) {
  // In the last case the largest channel is 153 and the smallest 51, so saturation is (153 - 51) /
  // 153 * 255 = 170.
  const HsvCase cases[] = {
      {0x000000FF, 0, 255, 255},          // red
      {0x0000FF00, 85, 255, 255},         // green: 120 degrees
      {0x00FF0000, 170, 255, 255},        // blue: 240 degrees
      {0x00FF00FF, 212.5f, 255, 255},     // magenta: 300 degrees
      {0x00FFFFFF, 0, 0, 255},
      {0x00000000, 0, 0, 0},
      {0x00336699, 21.25f, 170, 153},     // r 153, g 102, b 51: 30 degrees
  };
  for (const HsvCase& c : cases) {
    const ColourHSV hsv = Colour_ToHSV(c.colour);
    EXPECT_NEAR(hsv.hue, c.hue, 1e-3) << std::hex << c.colour;
    EXPECT_NEAR(hsv.saturation, c.saturation, 1e-3) << std::hex << c.colour;
    EXPECT_NEAR(hsv.value, c.value, 1e-3) << std::hex << c.colour;
  }
}

TEST(Colour, FromHSV) {
  // Without saturation the hue has no effect, and all three channels equal the value, 128 or 0x80.
  EXPECT_EQ(Colour_FromHSV(0, 0, 128), 0x00808080u);
  EXPECT_EQ(Colour_FromHSV(0, 255, 255), 0x000000FFu);
  EXPECT_EQ(Colour_FromHSV(85, 255, 255), 0x0000FF00u);
  EXPECT_EQ(Colour_FromHSV(170, 255, 255), 0x00FF0000u);
  EXPECT_EQ(Colour_FromHSV(255, 255, 255), 0x000000FFu);  // a full turn is red again
  EXPECT_EQ(Colour_FromHSV(0, 255, 1000), 0x000000FFu);   // channels clamp
  EXPECT_EQ(Colour_FromHSV(-1e30f, 255, 255) >> 24, 0u);  // out-of-range hue stays a colour word
}

TEST(Colour, HSVRoundTripsEveryHueStep) {
  for (uint32_t colour : {0x00336699u, 0x00102030u, 0x00FEDCBAu, 0x0000FF80u, 0x007F7F7Fu, 0x00010203u}) {
    // The hue keeps its fraction, such as 21.25; the exact match depends on not rounding it to a
    // whole step.
    const ColourHSV hsv = Colour_ToHSV(colour);
    EXPECT_EQ(Colour_FromHSV(hsv.hue, hsv.saturation, hsv.value), colour) << std::hex << colour;
  }
}

TEST(Colour, MergeRoundsTiesToEven) {
  EXPECT_EQ(Colour_Merge(0x00123456, 0x00ABCDEF, 0.0f), 0x00123456u);
  EXPECT_EQ(Colour_Merge(0x00123456, 0x00ABCDEF, 1.0f), 0x00ABCDEFu);
  // Halfway between 0 and 1, 3 and 5: 0.5, 1.5 and 2.5 round to 0, 2 and 2.
  EXPECT_EQ(Colour_Merge(0x00000000, 0x00050301, 0.5f), 0x00020200u);
  EXPECT_EQ(Colour_Merge(0x00000000, 0x00FFFFFF, 0.25f), 0x00404040u);  // 63.75
}

TEST(Colour, Multiply) {
  EXPECT_EQ(Colour_Multiply(0x00123456, 0x00FFFFFF), 0x00123456u);
  EXPECT_EQ(Colour_Multiply(0x00808080, 0x00808080), 0x00404040u);  // 64.25 truncated
  EXPECT_EQ(Colour_Multiply(0x00FF0000, 0x000000FF), 0u);
}

TEST(Colour, PackedBytesReadBackAsAColourWord) {
  const uint32_t packed = Colour_PackRGB(0x11, 0x22, 0x33);
  EXPECT_EQ(packed, 0x00112233u);
  // PackRGB puts red in the high byte, so in memory order the bytes are 0x33, 0x22, 0x11.
  // FromBytes takes its first byte as blue, which brings red back to the low byte.
  const uint8_t bytes[3] = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)};
  EXPECT_EQ(Colour_FromBytes(bytes), 0x00332211u);  // red 0x11 in the low byte
}

TEST(Colour, ClampRGB) {
  float rgb[3] = {-4.0f, 128.5f, 300.0f};
  // Works in place and leaves fractions alone: 128.5 is in range and is not rounded.
  Colour_ClampRGB(rgb);
  EXPECT_FLOAT_EQ(rgb[0], 0.0f);
  EXPECT_FLOAT_EQ(rgb[1], 128.5f);
  EXPECT_FLOAT_EQ(rgb[2], 255.0f);
}

}  // namespace
