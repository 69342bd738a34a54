#include "kvb/Objects.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"
#include "kvb/InstrText.h"

namespace kvb {

namespace {

constexpr uint32_t kActionRecordSize = 40;  // the code index sits at byte 32

void WriteEventLists(const ObjectRecord& o, Out& out) {
  for (const ObjectEvent& e : o.events)
    if (e.type < 0 || static_cast<uint32_t>(e.type) >= o.eventTypes)
      throw Error("OBJT: object '" + o.name + "' has an event of type " + std::to_string(e.type) +
                  " beyond its " + std::to_string(o.eventTypes) + " lists");
  out.U32(o.eventTypes);
  std::vector<size_t> typeSlots;
  for (uint32_t t = 0; t < o.eventTypes; ++t) typeSlots.push_back(out.Reserve32());
  for (uint32_t t = 0; t < o.eventTypes; ++t) {
    out.Patch32(typeSlots[t], out.Pos());
    std::vector<const ObjectEvent*> ofType;
    for (const ObjectEvent& e : o.events)
      if (e.type == static_cast<int32_t>(t)) ofType.push_back(&e);
    out.U32(static_cast<uint32_t>(ofType.size()));
    std::vector<size_t> entrySlots;
    for (size_t k = 0; k < ofType.size(); ++k) entrySlots.push_back(out.Reserve32());
    for (size_t k = 0; k < ofType.size(); ++k) {
      const ObjectEvent& e = *ofType[k];
      out.Patch32(entrySlots[k], out.Pos());
      out.I32(e.number);
      out.U32(e.actions);
      std::vector<size_t> actionSlots;
      for (uint32_t a = 0; a < e.actions; ++a) actionSlots.push_back(out.Reserve32());
      for (uint32_t a = 0; a < e.actions; ++a) {
        out.Patch32(actionSlots[a], out.Pos());
        out.Zeros(32);
        out.I32(a == 0 ? e.code : -1);
        out.Zeros(kActionRecordSize - 36);
      }
    }
  }
}

void WriteObject(const GameBuilder& b, const ObjectRecord& o, Out& out) {
  const uint8_t version = b.header.version;
  out.Text(o.name);
  out.I32(o.sprite);
  out.U32(o.visible);
  out.U32(o.managed);
  out.U32(o.solid);
  out.I32(o.depth);
  out.U32(o.persistent);
  out.I32(o.parent);
  out.I32(o.mask);
  if (version >= 6) {
    out.U32(o.physics);
    out.U32(o.sensor);
    out.I32(o.shape);
    out.F32(o.density);
    out.F32(o.restitution);
    out.I32(o.group);
    out.F32(o.linearDamping);
    out.F32(o.angularDamping);
    out.U32(static_cast<uint32_t>(o.vertices.size()));
    if (version >= 9) {
      out.F32(o.friction);
      out.U32(o.awake);
      out.U32(o.kinematic);
    }
    for (const auto& [x, y] : o.vertices) {
      out.F32(x);
      out.F32(y);
    }
  }
  WriteEventLists(o, out);
}

}  // namespace

void WriteObjects(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.objects.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.objects.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.objects.size(); ++i) {
    if (!b.objects[i]) continue;
    out.Patch32(slots[i], out.Pos());
    WriteObject(b, *b.objects[i], out);
  }
}

}  // namespace kvb
