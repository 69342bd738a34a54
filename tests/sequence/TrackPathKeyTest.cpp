// Track-path keys: the hash's fixed values, the blocked hash against the one-item loop, and
// equality on all eight bytes of every item.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sequence/TrackPathKey.h"

namespace {

// Checks the hash and the equality of track-path keys built from plain lists of 64-bit items. Key
// returns a view into the vector, not a copy, so the vector must outlive it.
SequencePathKey Key(const std::vector<uint64_t>& items) { return {int32_t(items.size()), items.data()}; }

TEST(TrackPathKeys, HashesOfKnownKeys) {
  struct Case {
    std::vector<uint64_t> items;
    uint32_t hash;
  };
  const Case cases[] = {
      {{1}, 0x01000000u},
      {{1, 1}, 0x01800000u},
      {{0xFFFFFFFFu}, 0xFFFFFFFFu},
      {std::vector<uint64_t>(32, 1), 0xFFFFFFFEu},
      {{}, 0u},
      {{0x1234567800000001ull}, 0x01000000u},  // the upper word is not hashed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HashIntArray(Key(c.items)), c.hash) << c.items.size();
    EXPECT_EQ(HashIntArray_Scalar(Key(c.items)), c.hash) << c.items.size();
  }
}

TEST(TrackPathKeys, EightAtATimeEqualsTheOneItemLoop) {
  std::mt19937_64 random(59);
  // Lengths 0 to 41 cover the empty key, whole blocks of eight and each possible remainder from 1
  // to 7, up to five blocks and one item.
  for (int32_t n = 0; n <= 41; ++n) {
    std::vector<uint64_t> items(static_cast<size_t>(n), 0);
    for (uint64_t& item : items) item = random();
    EXPECT_EQ(HashIntArray(Key(items)), HashIntArray_Scalar(Key(items))) << n;
  }
}

TEST(TrackPathKeys, KeysAreEqualOnlyOnAllEightBytes) {
  const std::vector<uint64_t> a{7, 0x100000009ull}, b{7, 0x200000009ull}, c{7}, empty, empty2;
  // The second items differ just in their upper words, 1 and 2, which the hash skips. The keys
  // collide, so equality has to tell them apart.
  EXPECT_EQ(HashIntArray(Key(a)), HashIntArray(Key(b)));
  EXPECT_FALSE(SequencePathKey_Equal(Key(a), Key(b)));
  EXPECT_TRUE(SequencePathKey_Equal(Key(a), Key(a)));
  EXPECT_FALSE(SequencePathKey_Equal(Key(a), Key(c)));
  EXPECT_TRUE(SequencePathKey_Equal(Key(empty), Key(empty2)));
}

}  // namespace
