// Track-path keys: copies of the playback walk's chain of object references (sequence, track,
// keyframe, payload, ...), so that records kept per occurrence of a track in nested sequences can
// be told apart in a hash map.
#pragma once
#include <cstdint>

struct SequencePathKey {
  int32_t count = 0;
  const uint64_t* items = nullptr;  // 8-byte object references
};

// The key's hash: every item's low word shifted both ways by its position and folded in. Done
// eight items at a time; the result is that of HashIntArray_Scalar.
uint32_t HashIntArray(const SequencePathKey& key);
// The one-item-at-a-time form (the reference for the blocked one).
uint32_t HashIntArray_Scalar(const SequencePathKey& key);
// Equal counts and every item equal in all 8 bytes; empty keys are equal.
bool SequencePathKey_Equal(const SequencePathKey& a, const SequencePathKey& b);
