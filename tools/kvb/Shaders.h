// SHDR records for the builder: GLSL ES sources, the attribute names and the optional block of
// data for other targets.
#pragma once
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct ShaderRecord {
  bool empty = false;  // a zero offset: an empty slot
  std::string name;
  uint32_t type = 1;  // the target type, without bit 31
  std::string vertex, fragment;  // the OpenGL ES sources ("" writes offset 0)
  std::string others[6];         // sources for other targets
  std::vector<std::string> attributes;
  // Bit 31 of the type word: a count V follows the names, then (V >= 1) four {offset, size}
  // pairs of binary data.
  bool extra = false;
  uint32_t blockCount = 0;
  std::vector<uint8_t> blocks[4];
};

void WriteShaders(const GameBuilder& b, Out& out);
// The SHDR payload of a whole file image, one line per slot and per attribute list; offsets that
// leave the file are said, never followed.
void DumpShaders(std::span<const uint8_t> file, uint64_t payload, uint64_t length, std::ostream& out);

}  // namespace kvb
