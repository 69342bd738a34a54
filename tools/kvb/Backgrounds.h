// BGND records for the builder: backgrounds with their texture-page entry and, from tileset
// format 2 on, the tile layout and the tile table (tile count x frame count tile ids, the frames
// of tile t at t x frame count).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct BackgroundRecord {
  std::string name{};
  bool transparent = false, smooth = false, preload = false;
  int32_t texturePage = -1;  // TPAG entry, -1: none
  int32_t format = 2;        // below 2 the record ends after this word
  int32_t tileWidth = 16, tileHeight = 16;
  int32_t tileHSep = 0, tileVSep = 0;
  int32_t borderX = 0, borderY = 0;
  int32_t columns = 1;
  int32_t frameCount = 1;
  int32_t tileCount = 0;
  int32_t tilesetSprite = -1;
  int64_t frameLength = 0;  // microseconds
  std::vector<uint32_t> tileIds{};  // written as given (tests may write fewer than declared)
};

// Empty slots (nullopt) are written as offset 0.
void WriteBackgrounds(const GameBuilder& b, Out& out);

}  // namespace kvb
