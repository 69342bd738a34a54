// Track-path keys: copies of the playback walk's chain of object references (sequence, track,
// keyframe, payload, ...), so that records kept per occurrence of a track in nested sequences can
// be told apart in a hash map.
#pragma once
#include <cstdint>

struct SequencePathKey {
  int32_t count = 0;
  const uint64_t* items = nullptr;  // 8-byte object references
};

// The one-item-at-a-time form of the key's hash (the reference for the blocked one below).
uint32_t HashIntArray_Scalar(const SequencePathKey& key);

namespace track_path_hash {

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

}  // namespace track_path_hash

// The hash of keys of 16 items or more (HashIntArray_Items' loop over blocks).
uint32_t HashIntArray_Long(const uint64_t* items, int32_t n);

// The key's hash: every item's low word shifted both ways by its position and folded in. Done
// eight items at a time; the result is that of HashIntArray_Scalar. The short keys paths are
// (under 16 items) are hashed inline: a call, with the key stored and read back, would cost as
// much as their hash.
[[gnu::always_inline]] inline uint32_t HashIntArray_Items(const uint64_t* items, int32_t n) {
  using namespace track_path_hash;
  if (n <= 0) return 0;
  if (n < 8) return Part8<0>(items, n);
  if (n < 16) return Block8<0>(items) ^ Part8<8>(items + 8, n - 8);
  return HashIntArray_Long(items, n);
}
inline uint32_t HashIntArray(const SequencePathKey& key) { return HashIntArray_Items(key.items, key.count); }

// Equal counts and every item equal in all 8 bytes; empty keys are equal. The items are compared
// in one pass without a branch per item: a lookup's key matches the stored one all through, and a
// call to a library compare costs more than a short path's items.
inline bool SequencePathKey_Equal(const SequencePathKey& a, const SequencePathKey& b) {
  if (a.count != b.count) return false;
  uint64_t differ = 0;
  for (int32_t i = 0; i < a.count; ++i) differ |= a.items[i] ^ b.items[i];
  return differ == 0;
}
