// SPRT: a count, one offset per slot (0 for an empty slot), then the records with their page
// entry offsets, stored masks and type data; sequence and nine-slice records follow each record.
#include "kvb/Sprites.h"
#include "kvb/Skeleton.h"

#include <cstdio>
#include <cstring>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

// Each row starts on a fresh byte and its leftmost pixel is the highest bit. "#.#" gives 0xA0, and
// a row of 10 pixels takes 2 bytes, the last 6 bits staying 0.
std::vector<uint8_t> MaskBits(const std::vector<std::string>& rows) {
  std::vector<uint8_t> bytes;
  for (const std::string& row : rows) {
    std::vector<uint8_t> line((row.size() + 7) / 8, 0);
    for (size_t c = 0; c < row.size(); ++c)
      if (row[c] == '#') line[c / 8] |= uint8_t(0x80 >> (c % 8));
    bytes.insert(bytes.end(), line.begin(), line.end());
  }
  return bytes;
}

namespace {

// Offsets of TPAG entries, patched once every chunk is written.
void PageOffsets(const std::vector<int32_t>& pages, Out& out) {
  for (int32_t page : pages) {
    // A negative index means a frame with no page entry, written as offset 0.
    if (page < 0) {
      out.U32(0);
      continue;
    }
    const size_t at = out.Reserve32();
    // The lambda captures by value because it runs after this function has returned. The index can
    // be checked only then, once the entry positions are known.
    out.Later([at, page](Out& o) {
      if (size_t(page) >= o.texturePagePos.size()) throw Error("SPRT: a frame names a missing TPAG entry");
      o.Patch32(at, o.texturePagePos[size_t(page)]);
    });
  }
}

void WriteTypeData(const SpriteRecord& s, Out& out) {
  switch (s.type) {
    case 0:
      out.I32(int32_t(s.pages.size()));
      PageOffsets(s.pages, out);
      out.I32(s.maskCount);
      out.Bytes(s.masks);
      break;
    case 1:
    case 3:
      out.I32(s.dataVersion);
      // The frame list exists only from data version 8 for type 1 and from version 1 for type 3.
      // Older data follows the version word directly.
      if (s.dataVersion >= (s.type == 1 ? 8 : 1)) {
        out.I32(int32_t(s.pages.size()));
        PageOffsets(s.pages, out);
      }
      out.Bytes(s.data);
      break;
    case 2:
      out.I32(int32_t(s.pages.size()));
      PageOffsets(s.pages, out);
      out.I32(s.dataVersion);
      out.I32(0);
      // The plain lengths serve for the stored texts too, since scrambling keeps one byte per
      // byte.
      out.I32(int32_t(s.json.size()));
      out.I32(int32_t(s.atlas.size()));
      if (s.dataVersion <= 1)
        for (int32_t w : s.pageWords) out.I32(w);
      else
        out.I32(s.pageRecords.empty() ? s.pageCount : int32_t(s.pageRecords.size()));
      {
        // The texts are scrambled separately, so the key starts from the seed again for the atlas.
        const std::string json = ScrambleSkeletonText(s.json), atlas = ScrambleSkeletonText(s.atlas);
        out.Bytes({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
        out.Bytes({reinterpret_cast<const uint8_t*>(atlas.data()), atlas.size()});
      }
      if (s.dataVersion >= 2) {
        // Without page records of its own, the sprite repeats the same two page words for each
        // page, so a pageCount of 2 writes two equal triples. The number of triples has to match
        // the count written above.
        if (s.pageRecords.empty())
          for (int32_t i = 0; i < s.pageCount; ++i) out.I32(s.pageWords[1]), out.I32(s.pageWords[2]), out.I32(0);
        for (const auto& r : s.pageRecords) out.I32(r[0]), out.I32(r[1]), out.I32(r[2]);
      }
      break;
    default: break;
  }
}

void WriteSequence(const SpriteSequence& q, Out& out) {
  // Fields not copied below keep the defaults of SequenceRecord.
  out.I32(1);  // the word before the record
  SequenceRecord r{.name = q.name, .loopMode = q.loopMode, .speed = q.speed, .speedType = q.speedType,
                   .length = q.length, .xorigin = q.xorigin, .yorigin = q.yorigin, .volume = q.volume};
  r.messages = q.messages;
  r.tracks = q.tracks;
  WriteSequenceRecord(r, out);
}

void WriteRecord(const SpriteRecord& s, Out& out) {
  out.Text(s.name);
  for (int32_t v : {s.width, s.height, s.bboxLeft, s.bboxRight, s.bboxBottom, s.bboxTop, s.transparent, s.smooth,
                    s.preload, s.bboxMode, s.collisionKind, s.xorigin, s.yorigin})
    out.I32(v);
  if (!s.extended) {
    // A reader takes a first word of 0 as a prefix with the real count after it. An empty frame
    // list therefore needs the prefix, or its own 0 would be taken for it and the mask count for
    // the frame count.
    if (s.zeroCount || s.pages.empty()) out.I32(0);
    out.I32(int32_t(s.pages.size()));
    PageOffsets(s.pages, out);
    out.I32(s.maskCount);
    out.Bytes(s.masks);
    return;
  }
  // The -1 stands where a plain record has its frame count and marks the extended form.
  out.I32(-1);
  out.I32(s.version);
  out.I32(s.type);
  out.F32(s.speed);
  out.I32(s.speedType);
  // Offset words of the sequence (version 2 up) and nine-slice (version 3 up) records; 0 = none.
  const size_t sequenceSlot = s.version >= 2 ? out.Reserve32() : 0;
  // A slot of 0 means the word was not reserved, which cannot clash with a real position because
  // the record's earlier words come before it. Both words must be reserved before the type data,
  // as their place is fixed.
  const size_t nineSlot = s.version >= 3 ? out.Reserve32() : 0;
  WriteTypeData(s, out);
  // A sequence on a sprite below version 2 is left out, there being no word to point to it.
  if (sequenceSlot && s.sequence) {
    out.Align4();
    out.Patch32(sequenceSlot, out.Pos());
    WriteSequence(*s.sequence, out);
  }
  if (nineSlot && s.nineSlice) {
    out.Align4();
    out.Patch32(nineSlot, out.Pos());
    const SpriteNineSlice& n = *s.nineSlice;
    for (int32_t v : {n.left, n.top, n.right, n.bottom, n.enabled}) out.I32(v);
    for (int32_t m : n.modes) out.I32(m);
  }
}

}  // namespace

void WriteSprites(const GameBuilder& b, Out& out) {
  out.U32(uint32_t(b.sprites.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.sprites.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.sprites.size(); ++i) {
    if (b.sprites[i].empty) continue;
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    WriteRecord(b.sprites[i], out);
  }
}

// ---- Dump ----

namespace {

// Bounds-checked reads over the file image. A number outside the file reads as 0 and a bad string
// gives a message, so the dump can go on with damaged offsets.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> d) : d_(d) {}
  // Subtracting avoids the overflow of at + n: with at 8 and n 2^64 - 4 the sum would wrap to 4
  // and seem to fit.
  bool Has(uint64_t at, uint64_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  int32_t I32(uint64_t at) const {
    int32_t v = 0;
    if (Has(at, 4)) memcpy(&v, d_.data() + at, 4);
    return v;
  }
  float F32(uint64_t at) const {
    float v = 0;
    if (Has(at, 4)) memcpy(&v, d_.data() + at, 4);
    return v;
  }
  std::string Text(uint32_t at) const {
    if (at == 0) return "(none)";
    // The terminator must lie within the file, since the string built below reads up to it.
    if (at >= d_.size() || !memchr(d_.data() + at, 0, d_.size() - at)) return "(bad string offset)";
    return "\"" + std::string(reinterpret_cast<const char*>(d_.data() + at)) + "\"";
  }

 private:
  std::span<const uint8_t> d_;
};

std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// A frame list: the count at `at`, then the offsets. Returns the position after it, or 0.
uint64_t DumpPages(const Bytes& f, uint64_t at, std::ostream& out) {
  if (!f.Has(at, 4)) return 0;
  const int32_t n = f.I32(at);
  out << "    frames " << n << ":";
  // The sign is tested first, then the size is taken in 64 bits, so a large count cannot wrap.
  if (n < 0 || !f.Has(at + 4, uint64_t(n) * 4)) {
    out << " -- list outside the file\n";
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) out << " " << Hex(uint32_t(f.I32(at + 4 + 4 * uint64_t(i))));
  out << "\n";
  return at + 4 + uint64_t(n) * 4;
}

void DumpMasks(const Bytes& f, uint64_t at, std::ostream& out) {
  if (!f.Has(at, 4)) return;
  out << "    stored masks " << f.I32(at) << " at " << Hex(uint32_t(at + 4)) << "\n";
}

void DumpRecord(const Bytes& f, uint64_t at, std::ostream& out) {
  // Fifteen words: the name, thirteen numbers and the count or marker at offset 56. The box is
  // stored as left, right, bottom, top, which is why the offsets printed below are out of order.
  if (!f.Has(at, 60)) {
    out << " -- record outside the file\n";
    return;
  }
  out << ": " << f.Text(uint32_t(f.I32(at))) << "\n";
  out << "    size " << f.I32(at + 4) << "x" << f.I32(at + 8) << " box left " << f.I32(at + 12) << " top "
      << f.I32(at + 24) << " right " << f.I32(at + 16) << " bottom " << f.I32(at + 20) << "\n";
  out << "    transparent " << f.I32(at + 28) << " smooth " << f.I32(at + 32) << " preload " << f.I32(at + 36)
      << " box mode " << f.I32(at + 40) << " collision kind " << f.I32(at + 44) << " origin " << f.I32(at + 48)
      << "," << f.I32(at + 52) << "\n";
  const int32_t count = f.I32(at + 56);
  if (count != -1) {
    out << "    plain record\n";
    // After a 0 the list with its own count starts at offset 60; otherwise the word is the count
    // and the offsets start there. A negative count other than -1 becomes a huge size that Has
    // refuses, which gives 0 and skips the masks.
    const uint64_t next = count == 0 ? DumpPages(f, at + 60, out) : [&] {
      if (!f.Has(at + 60, uint64_t(count) * 4)) return uint64_t(0);
      out << "    frames " << count << ":";
      for (int32_t i = 0; i < count; ++i) out << " " << Hex(uint32_t(f.I32(at + 60 + 4 * uint64_t(i))));
      out << "\n";
      return at + 60 + uint64_t(count) * 4;
    }();
    if (next) DumpMasks(f, next, out);
    return;
  }
  if (!f.Has(at, 76)) {
    out << "    extended record -- outside the file\n";
    return;
  }
  const int32_t version = f.I32(at + 60), type = f.I32(at + 64);
  out << "    extended record version " << version << " type " << type << " speed " << f.F32(at + 68)
      << " speed type " << f.I32(at + 72) << "\n";
  // The type data moves with the optional words: it starts at 76 for version 1, 80 for version 2
  // and 84 from version 3.
  uint64_t data = at + 76;
  if (version >= 2) out << "    sequence at " << Hex(uint32_t(f.I32(at + 76))) << "\n", data += 4;
  if (version >= 3) out << "    nine-slice at " << Hex(uint32_t(f.I32(at + 80))) << "\n", data += 4;
  if (type == 0) {
    if (const uint64_t next = DumpPages(f, data, out)) DumpMasks(f, next, out);
  } else if (type == 2) {
    const uint64_t next = DumpPages(f, data, out);
    // The word at next + 4 is the constant 0 that WriteTypeData puts before the two lengths, so it
    // is passed over.
    if (next && f.Has(next, 16))
      out << "    skeleton version " << f.I32(next) << " json " << f.I32(next + 8) << " bytes atlas "
          << f.I32(next + 12) << " bytes\n";
  } else if (type == 1 || type == 3) {
    out << "    vector data version " << f.I32(data) << "\n";
  }
}

}  // namespace

void DumpSprites(std::span<const uint8_t> file, uint64_t payload, uint64_t length, std::ostream& out) {
  const Bytes f(file);
  if (length < 4 || !f.Has(payload, 4)) {
    out << "  (too short for a count)\n";
    return;
  }
  const uint32_t n = uint32_t(f.I32(payload));
  // Multiplying in 64 bits matters: a count of 0x40000000 times 4 would be 0 in 32 bits and pass.
  if (uint64_t(n) * 4 > length - 4) {
    out << "  (" << n << " offsets do not fit the chunk)\n";
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The offset counts from the start of the file, not of the chunk, so it goes to DumpRecord as
    // it is.
    const uint32_t at = uint32_t(f.I32(payload + 4 + 4 * uint64_t(i)));
    out << "  sprite " << i << " at " << Hex(at);
    if (at == 0)
      out << " (none)\n";
    else
      DumpRecord(f, at, out);
  }
}

}  // namespace kvb
