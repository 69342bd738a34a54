// Texture data for the builder: TGIN texture groups, EMBI embedded images, and an encoder of
// the engine's "fioq" images with their bzip2-packed form "2zoq" (written from the format's
// table, independently of the runner's decoder).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

// One TGIN group record. Lists hold TXTR record numbers (pages) or asset indices.
struct TextureGroupRecord {
  std::string name, directory, extension;
  int32_t type = 0;  // 0 default, 1 dynamic
  std::vector<int32_t> pages, sprites, fonts, tilesets;
};

// One EMBI record: a name and a TPAG entry index (-1 writes offset 0).
struct EmbeddedImageRecord {
  std::string name;
  int32_t page = -1;
};

// An RGBA image (width x height x 4 bytes, rows top first) as a "fioq" file.
std::vector<uint8_t> EncodeFIOQ(const uint8_t* rgba, int width, int height);
// The same image bzip2-packed behind a "2zoq" header.
std::vector<uint8_t> EncodeZOQ(const uint8_t* rgba, int width, int height);

void WriteTextureGroups(const GameBuilder& b, Out& out);
void WriteEmbeddedImages(const GameBuilder& b, Out& out);

}  // namespace kvb
