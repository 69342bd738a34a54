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

uint32_t HashIntArray(const SequencePathKey& key) {
  if (key.count <= 0) return 0;
  // Eight lanes with no data-dependent branch, so the compiler can keep the block in vector
  // registers; the lanes are folded together at the end, which XOR allows in any order.
  uint32_t lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const uint64_t* items = key.items;
  int32_t i = 0;
  for (; i + 8 <= key.count; i += 8)
    for (uint32_t j = 0; j < 8; ++j) lanes[j] ^= Fold(items[i + int32_t(j)], uint32_t(i) + j);
  uint32_t h = 0;
  for (uint32_t lane : lanes) h ^= lane;
  for (; i < key.count; ++i) h ^= Fold(items[i], uint32_t(i));
  return h;
}

bool SequencePathKey_Equal(const SequencePathKey& a, const SequencePathKey& b) {
  if (a.count != b.count) return false;
  for (int32_t i = 0; i < a.count; ++i)
    if (a.items[i] != b.items[i]) return false;
  return true;
}
