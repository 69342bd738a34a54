/*
 * Mixes the input into h one 4-byte word at a time, then the 1 to 3 leftover bytes as one short
 * word, then the length and a final scramble.
 */
#include "foundation/text/MurmurHash3.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "MurmurHash3 reads words little-endian");

namespace {

constexpr uint32_t kC1 = 0xcc9e2d51, kC2 = 0x1b873593;

uint32_t MixKey(uint32_t k) { return std::rotl(k * kC1, 15) * kC2; }

uint32_t FinalMix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  return h ^ (h >> 16);
}

}  // namespace

uint32_t MurmurHash3_32(const void* bytes, uint32_t length, uint32_t seed) {
  auto p = static_cast<const uint8_t*>(bytes);
  uint32_t h = seed;
  for (uint32_t n = length / 4; n > 0; --n, p += 4) {
    uint32_t k;
    // The input may start at any address, so the word is copied out.
    memcpy(&k, p, 4);
    h = std::rotl(h ^ MixKey(k), 13) * 5 + 0xe6546b64;
  }
  uint32_t k = 0;
  // Length 7 enters at case 3; a multiple of 4 skips the switch.
  switch (length & 3) {
    case 3: k ^= uint32_t{p[2]} << 16; [[fallthrough]];
    case 2: k ^= uint32_t{p[1]} << 8; [[fallthrough]];
    case 1: k ^= p[0]; h ^= MixKey(k);
  }
  return FinalMix(h ^ length);
}
