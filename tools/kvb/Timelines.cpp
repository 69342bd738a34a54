/*
 * Writes timelines as nested offset tables: chunk to timeline, moment to event entry, entry to
 * action records. At each level the offset words are reserved first and patched just before their
 * target is written.
 */
#include "kvb/Timelines.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

constexpr uint32_t kActionRecordSize = 40;  // the code index sits at byte 32

void WriteEntry(const TimelineMoment& m, Out& out) {
  out.I32(m.time);
  out.U32(m.actions);
  std::vector<size_t> actionSlots;
  for (uint32_t a = 0; a < m.actions; ++a) actionSlots.push_back(out.Reserve32());
  for (uint32_t a = 0; a < m.actions; ++a) {
    out.Patch32(actionSlots[a], out.Pos());
    out.Zeros(32);
    out.I32(a == 0 ? m.code : -1);
    // Pads the action to 40 bytes: 32 zeros, the 4-byte code index, then 4 more. Actions after the
    // first carry -1, so a moment runs one CODE entry at most.
    out.Zeros(kActionRecordSize - 36);
  }
}

void WriteTimeline(const TimelineRecord& t, Out& out) {
  out.Text(t.name);
  out.U32(static_cast<uint32_t>(t.moments.size()));
  std::vector<size_t> entrySlots;
  for (const TimelineMoment& m : t.moments) {
    out.I32(m.time);
    entrySlots.push_back(out.Reserve32());
  }
  for (size_t k = 0; k < t.moments.size(); ++k) {
    // The moment keeps its time in the table, but its offset word stays as reserved.
    if (t.moments[k].noEntry) continue;
    out.Patch32(entrySlots[k], out.Pos());
    WriteEntry(t.moments[k], out);
  }
}

}  // namespace

void WriteTimelines(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.timelines.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.timelines.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.timelines.size(); ++i) {
    if (!b.timelines[i]) continue;
    out.Patch32(slots[i], out.Pos());
    WriteTimeline(*b.timelines[i], out);
  }
}

}  // namespace kvb
