/*
 * Hashes a path of object references to 32 bits by xoring one fold per item. The blocked form must
 * match the scalar one, since shifts repeat every 32 positions.
 */
#include "sequence/TrackPathKey.h"

uint32_t HashIntArray_Scalar(const SequencePathKey& key) {
  uint32_t h = 0;
  for (int32_t i = 0; i < key.count; ++i) h ^= track_path_hash::Fold(key.items[i], uint32_t(i));
  return h;
}

uint32_t HashIntArray_Long(const uint64_t* items, int32_t n) {
  using namespace track_path_hash;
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
  // Under 8 items remain; 45 items leave i at 40, so Part8<8> takes the last five.
  switch (i & 31) {
    case 0: return h ^ Part8<0>(items + i, n - i);
    case 8: return h ^ Part8<8>(items + i, n - i);
    case 16: return h ^ Part8<16>(items + i, n - i);
    default: return h ^ Part8<24>(items + i, n - i);
  }
}
