// A font of fixed-width letters for text drawing tests: 'a' to 'z' advance 10 (8 x 11 glyphs),
// the space 5, lines 11 high, glyphs on texture page 0. Widths are then easy to count by hand.
#pragma once

#include <cstdint>
#include <string>

#include "kvb/Fonts.h"

inline kvb::FontRecord LetterFont(const std::string& name) {
  kvb::FontRecord font;
  font.name = name;
  font.lineHeight = 11;
  font.page = 0;
  kvb::FontGlyphRecord space;
  space.ch = ' ';
  space.shift = 5;
  font.glyphs.push_back(space);
  for (char c = 'a'; c <= 'z'; ++c) {
    kvb::FontGlyphRecord g;
    g.ch = uint16_t(c);
    g.shift = 10;
    g.w = 8;
    g.h = 11;
    font.glyphs.push_back(g);
  }
  return font;
}
