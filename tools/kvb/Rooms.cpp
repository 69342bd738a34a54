#include "kvb/Rooms.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

uint32_t HeaderRoomOrderOffset(uint8_t version) {
  if (version <= 7) return 44;
  if (version <= 9) return 100;
  if (version == 10) return 104;
  if (version == 11) return 112;
  if (version == 12) return 120;
  if (version == 13) return 124;
  return 128;
}

namespace {

constexpr uint32_t kRecordSize = 100;

// A list {count; count words}, the words written by `entry`; its file offset.
template <class Entry>
uint32_t List(Out& out, size_t count, Entry entry) {
  out.Align4();
  const uint32_t at = out.Pos();
  out.U32(static_cast<uint32_t>(count));
  for (size_t k = 0; k < count; ++k) entry(k);
  return at;
}

void WriteRoom(const RoomRecord& r, Out& out) {
  out.Align4();
  const size_t record = out.bytes().size();
  out.Text(r.name);
  out.Text(r.caption);
  out.I32(r.width);
  out.I32(r.height);
  out.I32(r.speed);
  out.U32(r.persistent);
  out.Zeros(8);
  out.I32(r.creationCode);
  out.U32((r.flags & 0xFFFF) | (static_cast<uint32_t>(r.version) << 16));
  out.Reserve32();                        // 40: backgrounds
  out.Reserve32();                        // 44: views
  out.Reserve32();                        // 48: instances
  out.Reserve32();                        // 52: tiles
  out.Reserve32();                        // 56: creation order
  out.U32(r.physics);
  out.Zeros(16);
  out.F32(r.gravityX);
  out.F32(r.gravityY);
  out.F32(r.pixelsPerMetre);
  out.Reserve32();  // 92: layers
  out.Reserve32();  // 96: sequences
  const auto patch = [&](uint32_t at, uint32_t value) { out.Patch32(record + at, value); };

  patch(40, List(out, r.backgrounds, [&](size_t) { out.U32(0); }));
  std::vector<size_t> viewSlots;
  patch(44, List(out, r.views.size(), [&](size_t) { viewSlots.push_back(out.Reserve32()); }));
  for (size_t k = 0; k < r.views.size(); ++k) {
    const RoomView& v = r.views[k];
    out.Patch32(viewSlots[k], out.Pos());
    for (int32_t w : {int32_t(v.visible), v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth, v.portHeight,
                      v.borderX, v.borderY, v.speedX, v.speedY, v.follow})
      out.I32(w);
  }
  std::vector<size_t> instanceSlots;
  patch(48, List(out, r.instances.size(), [&](size_t) { instanceSlots.push_back(out.Reserve32()); }));
  for (size_t k = 0; k < r.instances.size(); ++k) {
    const RoomInstance& i = r.instances[k];
    out.Patch32(instanceSlots[k], out.Pos());
    out.I32(i.x);
    out.I32(i.y);
    out.I32(i.object);
    out.I32(i.id);
    out.I32(i.creationCode);
    out.F32(i.xScale);
    out.F32(i.yScale);
    out.F32(i.imageSpeed);
    out.I32(i.imageIndex);
    out.U32(i.colour);
    out.F32(i.angle);
    out.I32(i.preCreateCode);
  }
  patch(52, List(out, r.tiles, [&](size_t) { out.U32(0); }));
  if (r.version >= 4) {
    std::vector<int32_t> order;
    if (r.creationOrder) {
      order = *r.creationOrder;
    } else {
      for (const RoomInstance& i : r.instances) order.push_back(i.id);
    }
    patch(56, List(out, order.size(), [&](size_t k) { out.I32(order[k]); }));
  }
  // Layers and sequences come with their own chunks' records: the lists are empty for now.
  patch(92, List(out, 0, [](size_t) {}));
  patch(96, List(out, 0, [](size_t) {}));
  static_assert(kRecordSize == 100);
}

}  // namespace

void WriteRooms(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.rooms.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.rooms.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.rooms.size(); ++i) {
    if (!b.rooms[i]) continue;
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    WriteRoom(*b.rooms[i], out);
  }
}

}  // namespace kvb
