/*
 * Encodes RGBA pixels into a compact byte stream, optionally packs that stream with bzip2, and
 * writes the texture group and embedded image chunks. The encoder walks the pixels once, carrying
 * the previous pixel and a 64-entry table of recent colours, and tries the shortest forms first.
 * The chunk writers reserve offset words and fill them in once the target position is known,
 * either in a second pass or through a deferred callback.
 */
#include "kvb/Textures.h"

#include <bzlib.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); }
void Put32(std::vector<uint8_t>& v, uint32_t x) { Put16(v, x & 0xFFFF), Put16(v, x >> 16); }

// True when d fits a signed field of that many bits: 2 bits take -2 to 1, 5 bits take -16 to 15.
bool Fits(int d, int bits) { return d >= -(1 << (bits - 1)) && d < (1 << (bits - 1)); }
// The difference wraps modulo 256, so going from 255 to 2 counts as +3 and can still use a short
// form.
int Delta(uint8_t to, uint8_t from) { return int(int8_t(uint8_t(to - from))); }

}  // namespace

std::vector<uint8_t> EncodeFIOQ(const uint8_t* rgba, int width, int height) {
  std::vector<uint8_t> out{'f', 'i', 'o', 'q'};
  Put16(out, uint32_t(width));
  Put16(out, uint32_t(height));
  // Placeholder for the total length, which is patched at byte 8 once the stream is finished.
  Put32(out, 0);
  // The starting previous pixel is opaque black, so an image that opens with that colour begins
  // with a run. The table starts as zeros.
  uint8_t p[4] = {0, 0, 0, 255};
  uint8_t table[64][4] = {};
  const size_t n = size_t(width) * size_t(height);
  size_t i = 0;
  while (i < n) {
    const uint8_t* q = rgba + i * 4;
    if (memcmp(q, p, 4) == 0) {
      size_t run = 1;
      while (i + run < n && run < 8224 && memcmp(rgba + (i + run) * 4, p, 4) == 0) ++run;
      if (run <= 32) {
        out.push_back(uint8_t(0x40 | (run - 1)));
      } else {
        // Long runs store run - 33 in 13 bits, which gives the 8224 limit (33 + 8191). A run of
        // 300 leaves 267 and is written as 0x61 0x0B.
        const size_t r = run - 33;
        out.push_back(uint8_t(0x60 | (r >> 8)));
        out.push_back(uint8_t(r & 0xFF));
      }
      i += run;
      continue;
    }
    // The XOR of the four channels picks the slot. Different colours can share one, so the full
    // pixel is compared before the one-byte index form is used.
    const int slot = (q[0] ^ q[1] ^ q[2] ^ q[3]) & 63;
    if (memcmp(table[slot], q, 4) == 0) {
      out.push_back(uint8_t(slot));
      memcpy(p, q, 4);
      ++i;
      continue;
    }
    const int d0 = Delta(q[0], p[0]), d1 = Delta(q[1], p[1]), d2 = Delta(q[2], p[2]), d3 = Delta(q[3], p[3]);
    // One byte when alpha is unchanged and each colour delta fits 2 bits: deltas 1, -1, 0 give
    // 0x9C.
    if (d3 == 0 && Fits(d0, 2) && Fits(d1, 2) && Fits(d2, 2)) {
      out.push_back(uint8_t(0x80 | (d0 & 3) << 4 | (d1 & 3) << 2 | (d2 & 3)));
    } else if (d3 == 0 && Fits(d0, 5) && Fits(d1, 4) && Fits(d2, 4)) {
      out.push_back(uint8_t(0xC0 | (d0 & 31)));
      out.push_back(uint8_t((d1 & 15) << 4 | (d2 & 15)));
    } else if (Fits(d0, 5) && Fits(d1, 5) && Fits(d2, 5) && Fits(d3, 5)) {
      // Four 5-bit deltas make 20 bits: the top four share the tag byte and the other sixteen fill
      // two bytes.
      const uint32_t bits = uint32_t(d0 & 31) << 15 | uint32_t(d1 & 31) << 10 | uint32_t(d2 & 31) << 5 | uint32_t(d3 & 31);
      out.push_back(uint8_t(0xE0 | (bits >> 16)));
      out.push_back(uint8_t(bits >> 8));
      out.push_back(uint8_t(bits));
    } else {
      // The low four bits of the tag mark which channels changed, red as 8 down to alpha as 1, and
      // just those bytes follow. A change in alpha alone gives 0xF1 and the alpha value.
      uint8_t tag = 0xF0;
      for (int k = 0; k < 4; ++k)
        if (q[k] != p[k]) tag |= uint8_t(8 >> k);
      out.push_back(tag);
      for (int k = 0; k < 4; ++k)
        if (q[k] != p[k]) out.push_back(q[k]);
    }
    // Run and index hits skip the table update, as neither brings in a new colour; here both the
    // previous pixel and its slot must change.
    memcpy(p, q, 4);
    memcpy(table[slot], p, 4);
    ++i;
  }
  const uint32_t length = uint32_t(out.size());
  memcpy(&out[8], &length, 4);
  return out;
}

std::vector<uint8_t> EncodeZOQ(const uint8_t* rgba, int width, int height) {
  std::vector<uint8_t> inner = EncodeFIOQ(rgba, width, height);
  std::vector<uint8_t> out{'2', 'z', 'o', 'q'};
  Put16(out, uint32_t(width));
  Put16(out, uint32_t(height));
  Put32(out, uint32_t(inner.size()));
  // bzip2's worst case is 1% growth plus 600 bytes. The call replaces this capacity with the real
  // packed size, which bounds the insert below.
  unsigned int packedSize = unsigned(inner.size() + inner.size() / 100 + 600);
  std::vector<char> packed(packedSize);
  if (BZ2_bzBuffToBuffCompress(packed.data(), &packedSize, reinterpret_cast<char*>(inner.data()),
                               unsigned(inner.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("2zoq: bzip2 compression failed");
  out.insert(out.end(), packed.begin(), packed.begin() + packedSize);
  return out;
}

namespace {

// A list {int32 count; int32 items[count]} somewhere after the records; its offset is patched in.
void WriteList(Out& out, size_t slot, const std::vector<int32_t>& items) {
  out.Patch32(slot, out.Pos());
  out.I32(int32_t(items.size()));
  for (int32_t v : items) out.I32(v);
}

}  // namespace

// TGIN: version 1, a count, the records' offsets, the 32-byte records, then their lists.
void WriteTextureGroups(const GameBuilder& b, Out& out) {
  out.I32(1);
  out.I32(int32_t(b.textureGroups.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.textureGroups.size(); ++i) slots.push_back(out.Reserve32());
  std::vector<std::array<size_t, 4>> lists;
  for (size_t i = 0; i < b.textureGroups.size(); ++i) {
    const TextureGroupRecord& g = b.textureGroups[i];
    out.Patch32(slots[i], out.Pos());
    out.Text(g.name);
    out.Text(g.directory);
    out.Text(g.extension);
    out.I32(g.type);
    // Braced initialisers are evaluated left to right, so the four slots lie in the order pages,
    // sprites, fonts, tilesets that the second pass relies on.
    lists.push_back({out.Reserve32(), out.Reserve32(), out.Reserve32(), out.Reserve32()});
  }
  for (size_t i = 0; i < b.textureGroups.size(); ++i) {
    const TextureGroupRecord& g = b.textureGroups[i];
    WriteList(out, lists[i][0], g.pages);
    WriteList(out, lists[i][1], g.sprites);
    WriteList(out, lists[i][2], g.fonts);
    WriteList(out, lists[i][3], g.tilesets);
  }
}

// EMBI: version 1, a count, then {name, TPAG entry} offset pairs.
void WriteEmbeddedImages(const GameBuilder& b, Out& out) {
  out.I32(1);
  out.I32(int32_t(b.embeddedImages.size()));
  for (const EmbeddedImageRecord& e : b.embeddedImages) {
    out.Text(e.name);
    const size_t slot = out.Reserve32();
    const int32_t page = e.page;
    // Slot and page are captured by value because the callback may run after this loop's locals
    // are gone. An index outside texturePagePos leaves the slot as reserved.
    out.Later([slot, page](Out& o) {
      if (page >= 0 && size_t(page) < o.texturePagePos.size()) o.Patch32(slot, o.texturePagePos[size_t(page)]);
    });
  }
}

}  // namespace kvb
