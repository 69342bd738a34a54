#include "sequence/TrackPathKey.h"

namespace {

// Item i's contribution: its low word shifted right by k = (i + 7) mod 32 or'ed with it shifted
// left by 31 - k (one short of a rotation, kept as stored maps hash it).
inline uint32_t Fold(uint64_t item, uint32_t i) {
  const uint32_t e = uint32_t(item);
  const uint32_t k = (i + 7u) & 31u;
  return (e >> k) | (e << (31u - k));
}

}  // namespace

uint32_t HashIntArray_Scalar(const SequencePathKey& key) {
  uint32_t h = 0;
  for (int32_t i = 0; i < key.count; ++i) h ^= Fold(key.items[i], uint32_t(i));
  return h;
}

// Eight items whose first index is Base modulo 32: the shift amounts are constants, so each item
// is a load, two immediate shifts, an or and an xor, with no branch and no dependence between
// items but the final fold.
template <uint32_t Base>
inline uint32_t Block8(const uint64_t* p) {
  uint32_t h = 0;
  for (uint32_t j = 0; j < 8; ++j) h ^= Fold(p[j], Base + j);
  return h;
}

uint32_t HashIntArray(const SequencePathKey& key) {
  if (key.count <= 0) return 0;
  const uint64_t* items = key.items;
  const int32_t n = key.count;
  uint32_t h = 0;
  int32_t i = 0;
  for (; i + 32 <= n; i += 32)
    h ^= Block8<0>(items + i) ^ Block8<8>(items + i + 8) ^ Block8<16>(items + i + 16) ^ Block8<24>(items + i + 24);
  for (; i + 8 <= n; i += 8) {
    switch (i & 31) {
      case 0: h ^= Block8<0>(items + i); break;
      case 8: h ^= Block8<8>(items + i); break;
      case 16: h ^= Block8<16>(items + i); break;
      default: h ^= Block8<24>(items + i); break;
    }
  }
  for (; i < n; ++i) h ^= Fold(items[i], uint32_t(i));
  return h;
}

bool SequencePathKey_Equal(const SequencePathKey& a, const SequencePathKey& b) {
  if (a.count != b.count) return false;
  for (int32_t i = 0; i < a.count; ++i)
    if (a.items[i] != b.items[i]) return false;
  return true;
}
