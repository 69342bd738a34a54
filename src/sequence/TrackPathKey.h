// Track-path keys: copies of the playback walk's chain of object references (sequence, track,
// keyframe, payload, ...), so that records kept per occurrence of a track in nested sequences can
// be told apart in a hash map.
#pragma once
#include <cstdint>
#include <cstring>

struct SequencePathKey {
  int32_t count = 0;
  const uint64_t* items = nullptr;  // 8-byte object references
};

// The one-item-at-a-time form of the key's hash (the reference for the blocked one below).
uint32_t HashIntArray_Scalar(const SequencePathKey& key);

// The key's hash: every item's low word shifted both ways by its position and folded in. Done
// eight items at a time; the result is that of HashIntArray_Scalar. The items and their count go
// to the call in registers: a key handed over by reference is stored and read straight back,
// which costs more than a short path's hash.
uint32_t HashIntArray_Items(const uint64_t* items, int32_t count);
inline uint32_t HashIntArray(const SequencePathKey& key) { return HashIntArray_Items(key.items, key.count); }

// Equal counts and every item equal in all 8 bytes; empty keys are equal. Compared as one block
// of bytes: a lookup's key matches the stored one all through, and paths differ, when they do,
// in their last items.
inline bool SequencePathKey_Equal(const SequencePathKey& a, const SequencePathKey& b) {
  if (a.count != b.count) return false;
  return a.count <= 0 || std::memcmp(a.items, b.items, size_t(a.count) * sizeof(uint64_t)) == 0;
}

