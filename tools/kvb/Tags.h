// TAGS for the builder: the tags of each tagged asset. Every distinct text goes once into the
// tag list; each asset entry points at the same string offsets.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct AssetTagRecord {
  int32_t kind = 0;  // 0 object, 1 sprite, 3 room, 4 path, 5 script, ...
  int32_t index = 0;
  std::vector<std::string> tags;
};

struct TagsRecord {
  uint32_t version = 1;
  std::vector<AssetTagRecord> assets;
};

void WriteTags(const GameBuilder& b, Out& out);

}  // namespace kvb
