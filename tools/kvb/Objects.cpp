/*
 * Writes the OBJT chunk from the builder's objects and prints the same chunk back from a finished
 * file. The writer reserves a slot for each offset and patches it with the current output position
 * just before the target is written, so tables precede what they point to. The dump follows those
 * offsets through bounds-checked reads, and reports a broken part in the text instead of stopping.
 * Writer and dump each spell out the record layout by hand, so a field added to one must be added
 * to the other.
 */
#include "kvb/Objects.h"

#include <cstdio>
#include <cstring>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"
#include "kvb/InstrText.h"

namespace kvb {

namespace {

constexpr uint32_t kActionRecordSize = 40;  // the code index sits at byte 32

void WriteEventLists(const ObjectRecord& o, Out& out) {
  // An event with a type outside the lists would match no pass of the loop below and vanish
  // silently, so it is rejected before anything is written.
  for (const ObjectEvent& e : o.events)
    if (e.type < 0 || static_cast<uint32_t>(e.type) >= o.eventTypes)
      throw Error("OBJT: object '" + o.name + "' has an event of type " + std::to_string(e.type) +
                  " beyond its " + std::to_string(o.eventTypes) + " lists");
  out.U32(o.eventTypes);
  std::vector<size_t> typeSlots;
  for (uint32_t t = 0; t < o.eventTypes; ++t) typeSlots.push_back(out.Reserve32());
  // A type without events still gets its own list, a lone count of 0, so its offset is patched
  // like the others.
  for (uint32_t t = 0; t < o.eventTypes; ++t) {
    out.Patch32(typeSlots[t], out.Pos());
    std::vector<const ObjectEvent*> ofType;
    // Events keep their order from the record within a type, and two with the same number are both
    // written.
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
        // Only the first action carries the code index; with `actions` at 0 this loop never runs
        // and `code` is not stored.
        out.I32(a == 0 ? e.code : -1);
        // 32 zero bytes and the 4-byte index make 36, so 4 more fill the record.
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
    // The count sits at byte 68, ahead of the version 9 fields, so its place is the same in both
    // physics layouts.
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
  // The event table follows the record directly with no offset to it, so a reader has to work out
  // its start from the version and the vertex count.
  WriteEventLists(o, out);
}

}  // namespace

void WriteObjects(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.objects.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.objects.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.objects.size(); ++i) {
    // An empty slot still counts, so the objects after it keep their index.
    if (!b.objects[i]) continue;
    out.Patch32(slots[i], out.Pos());
    WriteObject(b, *b.objects[i], out);
  }
}

namespace {

// Bounds-checked reads of the file being dumped.
struct FileReader {
  std::span<const uint8_t> d;
  // Testing `at` first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow: with 100 bytes, at 96 and n 8 fail because only 4 remain.
  bool Has(uint64_t at, uint64_t n) const { return at <= d.size() && n <= d.size() - at; }
  // Does no check itself, so call Has first; memcpy allows offsets that are not aligned.
  uint32_t U32(uint64_t at) const {
    uint32_t v = 0;
    memcpy(&v, d.data() + at, 4);
    return v;
  }
  float F32(uint64_t at) const {
    float v;
    memcpy(&v, d.data() + at, 4);
    return v;
  }
  // The search for a terminator comes before the string is built, because that constructor would
  // otherwise read past the end of the data.
  std::string Name(uint32_t at) const {
    if (at == 0) return "(none)";
    if (at >= d.size()) return "(outside the file)";
    const void* end = memchr(d.data() + at, 0, d.size() - at);
    if (!end) return "(unterminated)";
    return "\"" + std::string(reinterpret_cast<const char*>(d.data() + at)) + "\"";
  }
};

std::string Num(const char* fmt, double v) {
  char text[64];
  snprintf(text, sizeof text, fmt, v);
  return text;
}

void DumpEvents(const FileReader& f, uint64_t at, std::ostream& out) {
  if (!f.Has(at, 4)) {
    out << "    (event table outside the file)\n";
    return;
  }
  const uint32_t types = f.U32(at);
  // The count is widened before multiplying: 0x40000000 lists times 4 would wrap to 0 in 32 bits
  // and pass the check.
  if (!f.Has(at + 4, uint64_t(types) * 4)) {
    out << "    (" << types << " event lists do not fit the file)\n";
    return;
  }
  for (uint32_t t = 0; t < types; ++t) {
    const uint32_t list = f.U32(at + 4 + 4 * uint64_t(t));
    const uint32_t n = f.Has(list, 4) ? f.U32(list) : 0;
    if (!f.Has(list, 4) || !f.Has(list + 4, uint64_t(n) * 4)) {
      out << "    type " << t << ": (list outside the file)\n";
      continue;
    }
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t entry = f.U32(list + 4 + 4 * uint64_t(k));
      out << "    event " << t << "," ;
      if (!f.Has(entry, 8)) {
        out << "? (entry outside the file)\n";
        continue;
      }
      const uint32_t actions = f.U32(entry + 4);
      out << int32_t(f.U32(entry)) << " actions " << actions;
      const uint32_t first = actions && f.Has(entry + 8, 4) ? f.U32(entry + 8) : 0;
      if (actions && f.Has(first, 36))
        out << " code " << int32_t(f.U32(first + 32));
      else if (actions)
        out << " (action outside the file)";
      out << "\n";
    }
  }
}

}  // namespace

void DumpObjects(std::span<const uint8_t> file, uint64_t payload, uint64_t length, int version, std::ostream& out) {
  const FileReader f{file};
  if (length < 4 || !f.Has(payload, 4)) {
    out << "  (too short for a count)\n";
    return;
  }
  const uint32_t n = f.U32(payload);
  // `length` is at least 4 here, so the subtraction cannot wrap. A length of 12 leaves room for
  // two offsets, and a count of 3 is refused.
  if (uint64_t(n) * 4 > length - 4) {
    out << "  (" << n << " offsets do not fit the chunk)\n";
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = f.U32(payload + 4 + 4 * uint64_t(i));
    out << "  object " << i;
    if (at == 0) {
      out << " (none)\n";
      continue;
    }
    // Offsets count from the start of the file, not of the chunk, so the nine fixed words are
    // checked against the whole file.
    if (!f.Has(at, 36)) {
      out << " (record outside the file)\n";
      continue;
    }
    out << " " << f.Name(f.U32(at)) << " sprite " << int32_t(f.U32(at + 4)) << " visible " << f.U32(at + 8)
        << " managed " << f.U32(at + 12) << " solid " << f.U32(at + 16) << " depth " << int32_t(f.U32(at + 20))
        << " persistent " << f.U32(at + 24) << " parent " << int32_t(f.U32(at + 28)) << " mask "
        << int32_t(f.U32(at + 32)) << "\n";
    uint64_t events = at + 36;
    if (version >= 6) {
      // Nine physics words bring the 36 bytes to 72, and the three of version 9 bring them to 84.
      const uint64_t fixed = version >= 9 ? 84 : 72;
      if (!f.Has(at, fixed)) {
        out << "    (physics block outside the file)\n";
        continue;
      }
      const int32_t vertices = int32_t(f.U32(at + 68));
      out << "    physics " << f.U32(at + 36) << " sensor " << f.U32(at + 40) << " shape " << int32_t(f.U32(at + 44))
          << " density " << Num("%g", f.F32(at + 48)) << " restitution " << Num("%g", f.F32(at + 52)) << " group "
          << int32_t(f.U32(at + 56)) << " damping " << Num("%g", f.F32(at + 60)) << "/" << Num("%g", f.F32(at + 64))
          << " vertices " << vertices;
      if (version >= 9)
        out << " friction " << Num("%g", f.F32(at + 72)) << " awake " << f.U32(at + 76) << " kinematic "
            << f.U32(at + 80);
      out << "\n";
      if (vertices < 0 || !f.Has(at + fixed, uint64_t(vertices) * 8)) {
        out << "    (vertices outside the file)\n";
        continue;
      }
      // Each vertex is two floats, so three vertices put the event table at byte 96 of a version 6
      // record and at 108 in version 9.
      events = at + fixed + uint64_t(vertices) * 8;
    }
    DumpEvents(f, events, out);
  }
}

}  // namespace kvb
