// The byte sink that chunk writers fill, and the table of chunk writers.
//
// Adding a chunk: give GameBuilder the data (a member and an Add... method), write a function
// `void WriteXXXX(const GameBuilder&, Out&)` that emits the payload, and add a row to the table
// in Chunks.cpp at the tag's place in the default file order. Offsets to strings go through
// `Out::Text`; anything that depends on where a later chunk lands goes through `Out::Later`.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace kvb {

class GameBuilder;

class Out {
 public:
  explicit Out(GameBuilder& builder) : builder_(builder) {}

  uint32_t Pos() const;
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v);
  void F32(float v);
  void Zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  void Bytes(std::span<const uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Tag(std::string_view tag);
  void Align4() { Zeros((4 - bytes_.size() % 4) % 4); }

  size_t Reserve32();
  void Patch32(size_t at, uint32_t v);
  uint32_t Read32(size_t at) const;

  // A u32 file offset of the text in the string table (0 for an empty text); the text is
  // interned, and the offset filled once the STRG chunk has been written.
  void Text(std::string_view text);

  // Runs after every chunk has been written (positions of later chunks are then known).
  void Later(std::function<void(Out&)> fix) { later_.push_back(std::move(fix)); }
  void RunLater();

  std::vector<uint8_t>& bytes() { return bytes_; }

  // Positions that one chunk writer leaves for others.
  std::vector<uint32_t> stringPos;     // text of each string (STRG)
  std::vector<uint32_t> blockPos;      // words of each code block (CODE)
  std::vector<uint32_t> codeEntryPos;  // each CODE entry
  std::vector<uint32_t> texturePagePos;  // each TPAG entry

 private:
  GameBuilder& builder_;
  std::vector<uint8_t> bytes_;
  std::vector<std::function<void(Out&)>> later_;
};

struct ChunkWriter {
  const char* tag;
  bool (*present)(const GameBuilder&);          // written by default when true
  void (*write)(const GameBuilder&, Out&);
};

// In the default file order.
std::span<const ChunkWriter> StandardChunkWriters();

}  // namespace kvb
