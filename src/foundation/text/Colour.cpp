/*
 * Works on colours one 8-bit channel at a time, with red in the lowest byte. The HSV pair goes
 * through floats from 0 to 1 and hue in degrees, scaling to and from 255 at its edges, while
 * merging and multiplying stay on the 0 to 255 scale.
 */
#include "foundation/text/Colour.h"

#include <algorithm>
#include <cmath>

namespace {

float Clamp255(float x) { return std::clamp(x, 0.0f, 255.0f); }

uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

// The integer part of x * 255 + 0.5, clamped to a channel (clamped first: scripts can pass
// values that no integer holds).
uint32_t ChannelFromUnit(float x) {
  const float y = x * 255.0f + 0.5f;
  // The negated test also catches NaN, whose conversion to an integer would be undefined.
  if (!(y >= 0.0f)) return 0;
  return y >= 255.0f ? 255 : static_cast<uint32_t>(y);
}

}  // namespace

// The mask stops high bits of b from reaching a: b = 0x1FF contributes 0xFF00.
uint32_t Colour_PackRGB(uint32_t a, uint32_t b, uint32_t c) { return (a << 16) | ((b << 8 | c) & 0xFFFF); }

uint32_t Colour_FromBytes(const uint8_t p[3]) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

void Colour_ClampRGB(float rgb[3]) {
  for (int i = 0; i < 3; ++i) rgb[i] = Clamp255(rgb[i]);
}

ColourHSV Colour_ToHSV(uint32_t colour) {
  const float r = Channel(colour, 0) / 255.0f, g = Channel(colour, 8) / 255.0f, b = Channel(colour, 16) / 255.0f;
  const float max = std::max({r, g, b}), min = std::min({r, g, b});
  const float delta = max - min;
  const float s = max == 0.0f ? 0.0f : delta / max;
  float h = 0.0f;
  // Black and greys have s = 0 and keep hue 0, so delta is above zero in the divisions below.
  if (s != 0.0f) {
    if (r == max)
      h = (g - b) * 60.0f / delta;
    else if (g == max)
      h = (b - r) * 60.0f / delta + 120.0f;
    else
      h = (r - g) * 60.0f / delta + 240.0f;
    // Red-to-magenta hues come out negative: full red and blue without green give -60, which
    // becomes 300.
    if (h < 0.0f) h += 360.0f;
  }
  return {Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(max * 255.0f)};
}

uint32_t Colour_FromHSV(float hue, float saturation, float value) {
  const float s = saturation / 255.0f, v = value / 255.0f;
  float r = v, g = v, b = v;
  if (s != 0.0f) {
    float h = hue * 360.0f / 255.0f;
    // Hue 255 is exactly 360 degrees and must fall in sector 0, as hue 0 does.
    if (h == 360.0f) h = 0.0f;
    h /= 60.0f;
    const float whole = std::trunc(h);
    // A hue outside the six sectors becomes -1 before any cast that could overflow, and shares the
    // default branch with sector 5.
    const int i = whole >= 0.0f && whole <= 5.0f ? static_cast<int>(whole) : -1;
    const float f = h - whole;
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (i) {
      case 0: r = v, g = t, b = p; break;
      case 1: r = q, g = v, b = p; break;
      case 2: r = p, g = v, b = t; break;
      case 3: r = p, g = q, b = v; break;
      case 4: r = t, g = p, b = v; break;
      default: r = v, g = p, b = q; break;
    }
  }
  return ChannelFromUnit(r) | ChannelFromUnit(g) << 8 | ChannelFromUnit(b) << 16;
}

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount) {
  uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    // Halfway between 0 and 255 is 127.5, which rounds to the even 128; halfway between 0 and 1
    // rounds to 0.
    const float mixed = std::fma(static_cast<float>(Channel(colour2, shift)), amount,
                                 static_cast<float>(Channel(colour1, shift)) * (1.0f - amount));
    result |= static_cast<uint32_t>(std::lrint(mixed)) << shift;  // ties to even
  }
  return result & 0xFFFFFF;
}

uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2) {
  uint32_t result = 0;
  // The division truncates: 128 times 128 gives 16384 / 255 = 64, while 255 leaves the other
  // channel unchanged.
  for (int shift = 0; shift <= 16; shift += 8)
    result += Channel(colour1, shift) * Channel(colour2, shift) / 255 << shift;
  return result;
}
