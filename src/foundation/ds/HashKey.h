// Key hashes of the engine's HashMap for 64-bit keys (event tables, the method cache). Like the
// map's other hashes they add 1, so that the key 0 does not land on the empty marker.
#pragma once
#include <cstdint>

// The high half of the key times the 64-bit golden-ratio constant, plus 1: HashKey64(0) is 1.
inline uint32_t HashKey64(int64_t key) {
  return uint32_t((uint64_t(key) * 0x9E3779B97F4A7C55ull) >> 32) + 1;
}

struct HashMapKey64 {
  static uint32_t Hash(int64_t key) { return HashKey64(key); }
  static bool Equal(int64_t a, int64_t b) { return a == b; }
};

// The 32-bit key hash of the room and layer maps: key times the 32-bit golden-ratio constant,
// plus 1. Users mask it to 31 bits, so HashKey32(0) is 1 and HashKey32(1) masked is 0x1E3779B2.
inline uint32_t HashKey32(int32_t key) { return uint32_t(key) * 0x9E3779B1u + 1; }
