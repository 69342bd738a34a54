/*
 * Writes the effects payload as version, count and an offset table, then patches each table slot
 * with the file position where that entry's two text words begin.
 */
#include "kvb/Effects.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

void WriteEffects(const GameBuilder& b, Out& out) {
  const EffectsRecord& r = *b.effects;
  out.U32(r.version);
  out.U32(static_cast<uint32_t>(r.effects.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < r.effects.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < r.effects.size(); ++i) {
    const EffectRecord& e = r.effects[i];
    out.Patch32(slots[i], out.Pos());
    out.Text(e.name);
    out.Text(e.json);
  }
}

}  // namespace kvb
