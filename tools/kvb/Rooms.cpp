/*
 * Writes the room chunk: a count, one offset per slot, then for each present room a fixed 100-byte
 * record followed by the lists it points to. A list's offset is not known when the fixed part goes
 * out, so words are reserved first and patched once the list exists. WriteRooms drives WriteRoom,
 * which calls WriteLayer for the layers that are present. EncodeTileRuns stands apart: it packs
 * tilemap cells into the kind of byte stream that WriteLayer copies as given.
 */
#include "kvb/Rooms.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

// The limits are tested in ascending order, so each range needs only its upper bound: version 9
// fails the first test and gives 100, and any version from 14 up gives 128.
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
  // Aligning comes before the position is taken, so the returned offset names the count and not
  // the padding. The callback must write exactly one word per call for the count to match.
  out.Align4();
  const uint32_t at = out.Pos();
  out.U32(static_cast<uint32_t>(count));
  for (size_t k = 0; k < count; ++k) entry(k);
  return at;
}

// A list of records {count; offsets}, each record written by `record` where its offset points.
template <class T, class Record>
uint32_t RecordList(Out& out, const std::vector<T>& items, Record record) {
  // An empty list writes nothing at all and yields offset 0, whereas List on its own would still
  // write a zero count.
  if (items.empty()) return 0;
  std::vector<size_t> slots;
  const uint32_t at = List(out, items.size(), [&](size_t) { slots.push_back(out.Reserve32()); });
  for (size_t k = 0; k < items.size(); ++k) {
    out.Align4();
    out.Patch32(slots[k], out.Pos());
    record(items[k]);
  }
  return at;
}

// The part common to all types takes 48 bytes plus 12 per property, so with two properties the
// type data starts 72 bytes into the record.
void WriteLayer(const RoomLayer& l, Out& out) {
  out.Text(l.name);
  out.I32(l.id);
  out.I32(l.type);
  out.I32(l.depth);
  out.F32(l.x);
  out.F32(l.y);
  out.F32(l.hspeed);
  out.F32(l.vspeed);
  out.U32(l.visible);
  out.U32(l.effectEnabled);
  out.Text(l.effectType);
  out.U32(static_cast<uint32_t>(l.properties.size()));
  for (const RoomLayerProperty& p : l.properties) {
    out.I32(p.type);
    out.Text(p.name);
    // An absent value still takes its word, which keeps every property three words long.
    if (p.value)
      out.Text(*p.value);
    else
      out.U32(0);
  }
  switch (l.type) {
    case kLayerBackground: {
      const RoomLayerBackground& b = l.background;
      out.U32(b.visible);
      out.U32(b.foreground);
      out.I32(b.sprite);
      out.U32(b.htiled);
      out.U32(b.vtiled);
      out.U32(b.stretch);
      out.U32(b.colour);
      out.F32(b.imageIndex);
      out.F32(b.imageSpeed);
      out.I32(b.speedType);
      break;
    }
    case kLayerInstances:
      out.U32(static_cast<uint32_t>(l.instances.size()));
      for (int32_t id : l.instances) out.I32(id);
      break;
    case kLayerAssets: {
      // The five list offsets must be adjacent, so all are reserved before any list is written.
      // Only the first position is kept; the others lie 4 bytes apart, which puts the particle
      // list (k = 3) at lists + 12.
      const size_t lists = out.Reserve32();
      for (int k = 0; k < 4; ++k) out.Reserve32();
      const auto patch = [&](int k, uint32_t at) { out.Patch32(lists + 4 * size_t(k), at); };
      // RecordList runs as an argument, so the list is fully written before patch stores its
      // offset. The index given to patch fixes which list a word stands for, so it must not change
      // with the order of these calls.
      patch(0, RecordList(out, l.tiles, [&](const RoomLayerTile& t) {
              for (int32_t w : {t.x, t.y, t.sprite, t.left, t.top, t.width, t.height, t.depth, t.id}) out.I32(w);
              out.F32(t.xScale);
              out.F32(t.yScale);
              out.U32(t.colour);
            }));
      patch(1, RecordList(out, l.sprites, [&](const RoomLayerSprite& s) {
              out.Text(s.name);
              out.I32(s.sprite);
              out.I32(s.x);
              out.I32(s.y);
              out.F32(s.xScale);
              out.F32(s.yScale);
              out.U32(s.colour);
              out.F32(s.imageSpeed);
              out.I32(s.speedType);
              out.F32(s.imageIndex);
              out.F32(s.angle);
            }));
      patch(2, RecordList(out, l.sequences, [&](const RoomLayerSequence& s) {
              out.Text(s.name);
              out.I32(s.sequence);
              out.I32(s.x);
              out.I32(s.y);
              out.F32(s.xScale);
              out.F32(s.yScale);
              out.U32(s.colour);
              out.F32(s.speed);
              out.I32(s.speedType);
              out.F32(s.headPosition);
              out.F32(s.angle);
            }));
      patch(3, RecordList(out, l.particles, [&](const RoomLayerParticle& p) {
              out.Text(p.name);
              out.I32(p.system);
              out.I32(p.asset);
              out.I32(p.x);
              out.I32(p.y);
              out.F32(p.xScale);
              out.F32(p.yScale);
              out.U32(p.colour);
              out.F32(p.angle);
            }));
      patch(4, RecordList(out, l.texts, [&](const RoomLayerText& t) {
              out.Text(t.name);
              out.I32(t.x);
              out.I32(t.y);
              out.I32(t.font);
              out.F32(t.xScale);
              out.F32(t.yScale);
              out.F32(t.angle);
              out.U32(t.colour);
              out.F32(t.xOrigin);
              out.F32(t.yOrigin);
              out.Text(t.text);
              out.I32(t.alignment);
              for (float f : {t.charSpacing, t.lineSpacing, t.paragraphSpacing, t.frameWidth, t.frameHeight}) out.F32(f);
              out.U32(t.wrap);
              out.I32(t.wrapMode);
              out.I32(t.origin);
            }));
      break;
    }
    case kLayerTilemap:
      out.I32(l.tileset);
      out.I32(l.cellsWide);
      out.I32(l.cellsHigh);
      // A run is one control byte plus whole words, so the stream can end off a 4-byte boundary: a
      // single repeat run of 5 bytes is padded to 8.
      out.Bytes(l.cellStream);
      out.Align4();
      break;
    // Effect layers (type 6) end up here as well; their effect name and properties already went
    // out in the common part.
    default: break;
  }
}

}  // namespace

// Works greedily from left to right, taking a repeat run wherever two equal cells meet and a
// literal run otherwise. The cells 7 7 7 1 2 5 5 become 0x82 and 7, then 0x02 with 1 and 2, then
// 0x81 and 5: 19 bytes for 28 bytes of cells. No cells give an empty stream.
std::vector<uint8_t> EncodeTileRuns(std::span<const uint32_t> cells) {
  std::vector<uint8_t> out;
  // Shifting puts the low byte first whatever the byte order of the host.
  auto word = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  size_t i = 0;
  while (i < cells.size()) {
    // The limit of 128 keeps the control byte within 0xFF. Of 129 equal cells, 128 go into one run
    // and the last one opens the next.
    size_t same = 1;
    while (i + same < cells.size() && same < 128 && cells[i + same] == cells[i]) ++same;
    if (same >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 + same - 1));
      word(cells[i]);
      i += same;
      continue;
    }
    // Words up to the next pair of equal words (at most 127) go as one literal run.
    size_t n = 1;
    while (i + n < cells.size() && n < 127 && !(i + n + 1 < cells.size() && cells[i + n] == cells[i + n + 1])) ++n;
    // n is between 1 and 127, so the top bit stays clear and marks the run as literal. The first
    // word can be taken unchecked because same == 1 means it is the last cell or differs from the
    // next.
    out.push_back(static_cast<uint8_t>(n));
    for (size_t k = 0; k < n; ++k) word(cells[i + k]);
    i += n;
  }
  return out;
}

namespace {

void WriteRoom(const RoomRecord& r, Out& out) {
  out.Align4();
  // Base for the patches below, taken after the alignment so that record + 40 is the word reserved
  // for the backgrounds.
  const size_t record = out.bytes().size();
  out.Text(r.name);
  out.Text(r.caption);
  out.I32(r.width);
  out.I32(r.height);
  out.I32(r.speed);
  out.U32(r.persistent);
  out.Zeros(8);
  out.I32(r.creationCode);
  // Masking keeps high flag bits from leaking into the version half: flags 1 with version 4 gives
  // 0x00040001.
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

  // List writes its count even when it is zero, so this offset points at a real list in either
  // case. The entries themselves are all 0 offsets.
  patch(40, List(out, r.backgrounds, [&](size_t) { out.U32(0); }));
  std::vector<size_t> viewSlots;
  patch(44, List(out, r.views.size(), [&](size_t) { viewSlots.push_back(out.Reserve32()); }));
  // A view is 14 words, so positions stay on 4-byte boundaries after the aligned list without
  // another Align4.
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
    // An order that is present but empty is written as a zero count; only nullopt falls back to
    // the instance ids.
    if (r.creationOrder) {
      order = *r.creationOrder;
    } else {
      for (const RoomInstance& i : r.instances) order.push_back(i.id);
    }
    patch(56, List(out, order.size(), [&](size_t k) { out.I32(order[k]); }));
  }
  std::vector<size_t> layerSlots;
  patch(92, List(out, r.layers.size(), [&](size_t) { layerSlots.push_back(out.Reserve32()); }));
  for (size_t k = 0; k < r.layers.size(); ++k) {
    // A missing layer is still counted and keeps its slot, so the indices of later layers do not
    // shift.
    if (r.layers[k].missing) continue;
    out.Align4();
    out.Patch32(layerSlots[k], out.Pos());
    WriteLayer(r.layers[k], out);
  }
  // Sequences come with their own chunk's records: the list is empty for now.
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
    // Aligning before the offset is patched makes it match where the record starts; the Align4
    // inside WriteRoom then adds nothing.
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    WriteRoom(*b.rooms[i], out);
  }
}

}  // namespace kvb
