#include "sequence/TrackPathKey.h"

namespace {

// Item i's contribution: its low word shifted right by k = (i + 7) mod 32 or'ed with it shifted
// left by 31 - k (one short of a rotation, kept as stored maps hash it).
inline uint32_t Fold(uint64_t item, uint32_t i) {
  const uint32_t e = uint32_t(item);
  const uint32_t k = (i + 7u) & 31u;
  return (e >> k) | (e << (31u - k));
}

// Eight items whose first index is Base modulo 32: the shift amounts are constants, so each item
// is a load, two immediate shifts, an or and an xor, with no branch and no dependence between
// items but the final fold. The loop is unrolled by request: -O2 keeps it a loop, and the
// shifts by a variable amount.
template <uint32_t Base>
inline uint32_t Block8(const uint64_t* p) {
  uint32_t h = 0;
#pragma GCC unroll 8
  for (uint32_t j = 0; j < 8; ++j) h ^= Fold(p[j], Base + j);
  return h;
}

// The first m (< 8) items of such a block, with the same constant shifts: a shift by a variable
// amount is the slow part of a one-at-a-time tail.
template <uint32_t Base>
inline uint32_t Part8(const uint64_t* p, int32_t m) {
  uint32_t h = 0;
  switch (m) {
    case 7: h ^= Fold(p[6], Base + 6); [[fallthrough]];
    case 6: h ^= Fold(p[5], Base + 5); [[fallthrough]];
    case 5: h ^= Fold(p[4], Base + 4); [[fallthrough]];
    case 4: h ^= Fold(p[3], Base + 3); [[fallthrough]];
    case 3: h ^= Fold(p[2], Base + 2); [[fallthrough]];
    case 2: h ^= Fold(p[1], Base + 1); [[fallthrough]];
    case 1: h ^= Fold(p[0], Base + 0); [[fallthrough]];
    default: break;
  }
  return h;
}

}  // namespace

uint32_t HashIntArray_Scalar(const SequencePathKey& key) {
  uint32_t h = 0;
  for (int32_t i = 0; i < key.count; ++i) h ^= Fold(key.items[i], uint32_t(i));
  return h;
}

uint32_t HashIntArray_Items(const uint64_t* items, int32_t n) {
  if (n <= 0) return 0;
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
  switch (i & 31) {
    case 0: return h ^ Part8<0>(items + i, n - i);
    case 8: return h ^ Part8<8>(items + i, n - i);
    case 16: return h ^ Part8<16>(items + i, n - i);
    default: return h ^ Part8<24>(items + i, n - i);
  }
}
