// FONT records for the builder: both record layouts (chosen by the header's format version),
// glyphs with kerning pairs, and the three signed-distance-field shaders a game ships for SDF
// fonts.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kvb/Shaders.h"

namespace kvb {

class GameBuilder;
class Out;

struct FontGlyphRecord {
  bool null = false;  // a zero offset in the glyph list
  uint16_t ch = 0;
  int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0, yoffset = 0;
  std::vector<std::pair<int16_t, int16_t>> kerning{};  // preceding character, amount
  // Overrides the written pair count (a count the pairs do not back, for load-error tests).
  int32_t pairCountWord = -1;
};

struct FontRecord {
  bool empty = false;  // a zero offset: an empty slot
  std::string name{}, faceName{};
  float size = 12.0f;  // versions 16 and below write it as an integer
  int32_t bold = 0, italic = 0;
  uint32_t rangeWord = 32;
  int32_t last = 127;
  int32_t page = -1;  // TPAG entry, -1 writes offset 0
  float xscale = 1.0f, yscale = 1.0f;
  int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0, lineHeight = 0;  // versions above 16
  std::vector<FontGlyphRecord> glyphs{};
  // Overrides the written glyph count (a count the offsets do not back, for load-error tests).
  int32_t glyphCountWord = -1;
};

void WriteFonts(const GameBuilder& b, Out& out);

// "__qz_sdf_shader", "__qz_sdf_effect_shader" and "__qz_sdf_blur_shader": small GLSL ES programs
// that declare the uniforms SDF text sets and draw the sampled alpha as coverage.
std::vector<ShaderRecord> SdfShaders();

}  // namespace kvb
