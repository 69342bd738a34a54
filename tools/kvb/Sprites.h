// SPRT records for the builder: plain and extended (versions 0 to 3) records of every sprite
// type, with page entries, stored masks, a sequence and a nine-slice record.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "kvb/Sequences.h"

namespace kvb {

class GameBuilder;
class Out;

// The sprite's own sequence: a sequence record (kvb/Sequences.h) after one leading word.
struct SpriteSequence {
  std::string name{};
  int32_t loopMode = 0;
  float speed = 30.0f;
  int32_t speedType = 0;
  float length = 1.0f;
  int32_t xorigin = 0, yorigin = 0;
  float volume = 1.0f;
  std::vector<KeyframeRecord> messages{};  // broadcast messages
  std::vector<TrackRecord> tracks{};       // a sprite-frames track gives the frame timing
};

struct SpriteNineSlice {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t enabled = 1;
  int32_t modes[5] = {};  // left, top, right, bottom, centre
};

struct SpriteRecord {
  bool empty = false;                 // a zero offset: an empty slot
  std::string name{};
  int32_t width = 16, height = 16;
  int32_t bboxLeft = 0, bboxRight = 15, bboxBottom = 15, bboxTop = 0;
  int32_t transparent = 1, smooth = 0, preload = 1;
  int32_t bboxMode = 0, collisionKind = 1;
  int32_t xorigin = 0, yorigin = 0;

  // Plain record (extended false): type 0 with default speed. `zeroCount` writes the frame count
  // 0 in the header and the real count as the first word of the list.
  bool extended = false;
  bool zeroCount = false;
  int32_t version = 3;                // extended: 0..3
  int32_t type = 0;                   // extended: 0 bitmap, 1 SWF, 2 skeleton, 3 SVG
  float speed = 30.0f;
  int32_t speedType = 0;

  std::vector<int32_t> pages{};        // TPAG entry index per frame; -1 writes offset 0
  std::vector<uint8_t> masks{};        // type 0: stored mask bytes, back to back
  int32_t maskCount = 0;              // type 0: the stored mask count word

  // Types 1 and 3: vector data version (page entries follow from 8 for SWF, 1 for SVG) and the
  // data bytes. Type 2: skeleton version (0..1 one page, 2..3 a page count), texts, page words.
  int32_t dataVersion = 0;
  std::vector<uint8_t> data{};
  std::string json{}, atlas{};
  int32_t pageWords[3] = {0, 256, 256};
  int32_t pageCount = 1;
  // Versions 2 and 3: the page records (width, height, unused) after the texts; empty writes
  // pageCount records of pageWords' size. The texts are stored scrambled (kvb/Skeleton.h).
  std::vector<std::array<int32_t, 3>> pageRecords{};

  std::optional<SpriteSequence> sequence{};  // version 2 and later
  std::optional<SpriteNineSlice> nineSlice{}; // version 3 and later
};

// Stored mask bytes for a box of w x h pixels from rows of '#' (set) and '.' (clear).
std::vector<uint8_t> MaskBits(const std::vector<std::string>& rows);

void WriteSprites(const GameBuilder& b, Out& out);
// The SPRT chunk in the dump's words.
void DumpSprites(std::span<const uint8_t> file, uint64_t payload, uint64_t length, std::ostream& out);

}  // namespace kvb
