/*
 * Builds the tag list in first-seen order, then reserves one offset per tagged asset and patches
 * it as that asset's record is written.
 */
#include "kvb/Tags.h"

#include <algorithm>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

void WriteTags(const GameBuilder& b, Out& out) {
  const TagsRecord& t = *b.tags;
  std::vector<std::string> texts;
  for (const AssetTagRecord& a : t.assets)
    for (const std::string& tag : a.tags)
      if (std::find(texts.begin(), texts.end(), tag) == texts.end()) texts.push_back(tag);
  out.U32(t.version);
  out.U32(static_cast<uint32_t>(texts.size()));
  for (const std::string& text : texts) out.Text(text);
  out.U32(static_cast<uint32_t>(t.assets.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < t.assets.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < t.assets.size(); ++i) {
    const AssetTagRecord& a = t.assets[i];
    out.Patch32(slots[i], out.Pos());
    // Packs the kind into the top byte and the index into the low 24 bits: kind 1, index 5 gives
    // 0x01000005. The mask keeps a negative index from overwriting the kind.
    out.U32((static_cast<uint32_t>(a.kind) << 24) | (static_cast<uint32_t>(a.index) & 0xFFFFFFu));
    out.U32(static_cast<uint32_t>(a.tags.size()));
    for (const std::string& tag : a.tags) out.Text(tag);
  }
}

}  // namespace kvb
