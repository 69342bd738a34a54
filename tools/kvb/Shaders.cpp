// SHDR: a count, one offset per slot (0 for an empty slot), then the records: name, type word,
// eight source texts, the attribute names and, with bit 31 of the type, the block of data for
// other targets.
#include "kvb/Shaders.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

void WriteShaders(const GameBuilder& b, Out& out) {
  out.U32(uint32_t(b.shaders.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.shaders.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.shaders.size(); ++i) {
    const ShaderRecord& s = b.shaders[i];
    if (s.empty) continue;
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    out.Text(s.name);
    out.U32((s.type & 0x7FFFFFFFu) | (s.extra ? 0x80000000u : 0));
    out.Text(s.vertex);
    out.Text(s.fragment);
    for (const std::string& other : s.others) out.Text(other);
    out.U32(uint32_t(s.attributes.size()));
    for (const std::string& a : s.attributes) out.Text(a);
    if (!s.extra) continue;
    out.U32(s.blockCount);
    if (s.blockCount < 1) continue;
    std::vector<size_t> pairs;
    for (int k = 0; k < 4; ++k) {
      pairs.push_back(out.Reserve32());
      out.U32(uint32_t(s.blocks[k].size()));
    }
    for (int k = 0; k < 4; ++k) {
      if (s.blocks[k].empty()) continue;
      out.Patch32(pairs[size_t(k)], out.Pos());
      out.Bytes(s.blocks[k]);
    }
  }
}

}  // namespace kvb
