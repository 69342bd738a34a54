// SHDR: a count, one offset per slot (0 for an empty slot), then the records: name, type word,
// eight source texts, the attribute names and, with bit 31 of the type, the block of data for
// other targets.
#include "kvb/Shaders.h"

#include <cstdio>
#include <cstring>
#include <string>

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
    // Bit 31 is taken from extra and never from type, so the flag agrees with whether a block
    // follows: type 1 with extra gives 0x80000001.
    out.U32((s.type & 0x7FFFFFFFu) | (s.extra ? 0x80000000u : 0));
    out.Text(s.vertex);
    out.Text(s.fragment);
    for (const std::string& other : s.others) out.Text(other);
    out.U32(uint32_t(s.attributes.size()));
    for (const std::string& a : s.attributes) out.Text(a);
    if (!s.extra) continue;
    out.U32(s.blockCount);
    // A count below 1 ends the record right after that word, with no pairs.
    if (s.blockCount < 1) continue;
    std::vector<size_t> pairs;
    for (int k = 0; k < 4; ++k) {
      // Each pair is {offset, size}. The size is known already, but the offset has to wait until
      // all four pairs are out, since the data comes after them.
      pairs.push_back(out.Reserve32());
      out.U32(uint32_t(s.blocks[k].size()));
    }
    for (int k = 0; k < 4; ++k) {
      // An empty block keeps its pair with size 0 and gets no offset.
      if (s.blocks[k].empty()) continue;
      out.Patch32(pairs[size_t(k)], out.Pos());
      out.Bytes(s.blocks[k]);
    }
  }
}

namespace {

// Reads words and texts from a file image with bounds checks. A word outside the file reads as 0
// instead of failing, so a caller that must tell the two apart asks Has first.
class FileBytes {
 public:
  explicit FileBytes(std::span<const uint8_t> d) : d_(d) {}
  // Subtracting after the first test avoids at + n, which could wrap. In a 12-byte file, at = 10
  // leaves 2 bytes, so n = 4 is refused.
  bool Has(uint64_t at, uint64_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  uint32_t U32(uint64_t at) const {
    uint32_t v = 0;
    // memcpy allows a position that is not a multiple of 4.
    if (Has(at, 4)) memcpy(&v, d_.data() + at, 4);
    return v;
  }
  // A text's length, or -1 when it does not end inside the file.
  int64_t Length(uint32_t at) const {
    if (at >= d_.size()) return -1;
    const void* end = memchr(d_.data() + at, 0, d_.size() - at);
    return end ? static_cast<const uint8_t*>(end) - (d_.data() + at) : -1;
  }
  std::string Text(uint32_t at) const {
    if (at == 0) return "(none)";
    // The string constructor scans for a terminator by itself, so Length has to confirm first that
    // there is one inside the file.
    return Length(at) < 0 ? "(bad string offset)" : "\"" + std::string(reinterpret_cast<const char*>(d_.data() + at)) + "\"";
  }
  // A source text as its size.
  std::string Source(uint32_t at) const {
    if (at == 0) return "-";
    const int64_t n = Length(at);
    return n < 0 ? "(bad string offset)" : std::to_string(n) + " bytes";
  }

 private:
  std::span<const uint8_t> d_;
};

const char* const kSourceNames[8] = {"es vertex", "es fragment", "other 1", "other 2",
                                     "other 3",   "other 4",     "other 5", "other 6"};

void DumpShader(const FileBytes& f, uint32_t at, std::ostream& out) {
  // 44 bytes cover the name, the type, the eight texts and the attribute count: 4 + 4 + 32 + 4.
  if (!f.Has(at, 44)) {
    out << " -- record outside the file\n";
    return;
  }
  const uint32_t type = f.U32(at + 4);
  out << " " << f.Text(f.U32(at)) << " type " << (type & 0x7FFFFFFFu) << (type & 0x80000000u ? " +block" : "") << "\n";
  for (int k = 0; k < 8; ++k) {
    const uint32_t text = f.U32(at + 8 + 4 * uint64_t(k));
    if (text) out << "    " << kSourceNames[k] << ": " << f.Source(text) << "\n";
  }
  const uint32_t count = f.U32(at + 40);
  const uint64_t names = uint64_t(at) + 44;
  // The product is taken in 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32
  // bits and pass the test.
  if (!f.Has(names, uint64_t(count) * 4)) {
    out << "    (" << count << " attribute names do not fit the file)\n";
    return;
  }
  out << "    attributes (" << count << "):";
  for (uint32_t i = 0; i < count; ++i) out << " " << f.Text(f.U32(names + 4 * uint64_t(i)));
  out << "\n";
  if (!(type & 0x80000000u)) return;
  const uint64_t block = names + uint64_t(count) * 4;
  if (!f.Has(block, 4)) {
    out << "    (block count outside the file)\n";
    return;
  }
  const uint32_t v = f.U32(block);
  out << "    block count " << v;
  if (v >= 1) {
    if (!f.Has(block + 4, 32)) {
      out << " (pairs outside the file)\n";
      return;
    }
    for (int k = 0; k < 4; ++k) {
      // The pairs start after the block count, so pair 1 has its offset at block + 12 and its size
      // at block + 16.
      const uint32_t offset = f.U32(block + 4 + 8 * uint64_t(k)), size = f.U32(block + 8 + 8 * uint64_t(k));
      // An offset of 0 marks a block without data, so it is not checked against the file.
      out << " [" << offset << ", " << size << (offset && !f.Has(offset, size) ? " outside the file" : "") << "]";
    }
  }
  out << "\n";
}

}  // namespace

void DumpShaders(std::span<const uint8_t> file, uint64_t payload, uint64_t length, std::ostream& out) {
  const FileBytes f(file);
  if (length < 4 || !f.Has(payload, 4)) {
    out << "  (too short for a count)\n";
    return;
  }
  const uint32_t n = f.U32(payload);
  // The test above guarantees a length of at least 4, so the subtraction cannot wrap. A length of
  // 12 has room for two offsets.
  if (uint64_t(n) * 4 > length - 4) {
    out << "  (" << n << " offsets do not fit the chunk)\n";
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // The table is found through payload, but the offsets in it count from the start of the file.
    const uint32_t at = f.U32(payload + 4 + 4 * uint64_t(i));
    char where[16];
    // "0x", eight digits and the terminator need 11 of the 16 characters.
    snprintf(where, sizeof where, "0x%08X", at);
    out << "  shader " << i << " at " << where;
    if (at == 0) out << " (empty slot)\n";
    else DumpShader(f, at, out);
  }
}

}  // namespace kvb
