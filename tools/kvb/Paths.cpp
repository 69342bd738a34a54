/*
 * Writes the path chunk in two passes: a count and one reserved word per slot, then each present
 * path, whose position is patched into its slot.
 */
#include "kvb/Paths.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

void WritePaths(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.paths.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.paths.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.paths.size(); ++i) {
    if (!b.paths[i]) continue;
    const PathRecord& p = *b.paths[i];
    out.Patch32(slots[i], out.Pos());
    // With the name as one offset word, two points give 20 + 2 * 12 = 44 bytes.
    out.Text(p.name);
    out.I32(p.kind);
    out.I32(p.closed);
    out.I32(p.precision);
    out.U32(static_cast<uint32_t>(p.points.size()));
    for (const PathPointRecord& point : p.points) {
      out.F32(point.x);
      out.F32(point.y);
      out.F32(point.speed);
    }
  }
}

}  // namespace kvb
