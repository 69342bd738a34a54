// FEDS for the builder: effect descriptions by name. Each entry names an effect and holds its
// description as JSON text; a name or text left empty is written as offset 0 (none).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct EffectRecord {
  std::string name;
  std::string json;
};

struct EffectsRecord {
  uint32_t version = 1;  // the first word; the runner does not read it
  std::vector<EffectRecord> effects;
};

void WriteEffects(const GameBuilder& b, Out& out);

}  // namespace kvb
