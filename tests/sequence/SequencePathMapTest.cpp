// The walk's path stack and the maps keyed by copies of it.
#include <gtest/gtest.h>

#include <vector>

#include "sequence/SequencePlayback.h"

namespace {

TEST(SequencePath, PushPopBalancesAndNeverGoesBelowZero) {
  const int32_t before = g_SequencePath.count;
  int a = 0, b = 0, c = 0;
  {
    SequencePathScope s1(&a);
    SequencePathScope s2(&b);
    SequencePathScope s3(&c);  // grows past the first capacities
    ASSERT_EQ(g_SequencePath.count, before + 3);
    EXPECT_EQ(g_SequencePath.items[before + 2], uint64_t(uintptr_t(&c)));
  }
  EXPECT_EQ(g_SequencePath.count, before);
  SequencePathStack empty;
  empty.Pop();
  EXPECT_EQ(empty.count, 0);
}

TEST(SequencePath, MapsKeepOwnedCopiesOfThePath) {
  SequencePathMap<SequenceInstanceRecord> map{8, SequencePathMap_FreeKey<SequenceInstanceRecord>};
  int seq = 0, track = 0, key1 = 0, key2 = 0;
  SequencePathScope s(&seq);
  SequencePathScope t(&track);
  {
    SequencePathScope k(&key1);
    SequenceInstanceRecord r;
    r.instanceId = 100001;
    SequencePathMap_Set(map, g_SequencePath.View(), r);
  }
  {
    SequencePathScope k(&key2);  // the same depth, another keyframe: another record
    EXPECT_EQ(map.Find(g_SequencePath.View()), nullptr);
    EXPECT_EQ(FindSlotByArrayKey(map, g_SequencePath.View()), -1);
    SequenceInstanceRecord r;
    r.instanceId = 100002;
    SequencePathMap_Set(map, g_SequencePath.View(), r);
  }
  SequencePathScope k(&key1);  // the path rebuilt: the stack's storage was overwritten meanwhile
  SequenceInstanceRecord* found = map.Find(g_SequencePath.View());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->instanceId, 100001);
  EXPECT_GE(FindSlotByArrayKey(map, g_SequencePath.View()), 0);
  EXPECT_EQ(FindSlotByArrayHash(map, g_SequencePath.View()), FindSlotByArrayKey(map, g_SequencePath.View()));
  // Setting an existing path overwrites the value and keeps one entry.
  SequenceInstanceRecord again;
  again.instanceId = 7;
  SequencePathMap_Set(map, g_SequencePath.View(), again);
  EXPECT_EQ(map.count, 2);
  EXPECT_EQ(map.Find(g_SequencePath.View())->instanceId, 7);
  EXPECT_TRUE(map.Remove(g_SequencePath.View()));
  EXPECT_EQ(map.count, 1);
  map.Clear();  // frees the remaining owned key (checked by the sanitizer build)
}

// Paths into one sequence: a shared run of leading items, then a keyframe and a payload apart.
// Every path of every length is found by its items and by its hash alone, and the path one item
// short of a stored one is not.
TEST(SequencePath, ManyPathsSharingTheirLeadingItemsAreEachFound) {
  static uint64_t objects[4096];
  for (int32_t length : {1, 2, 4, 7, 8, 9, 12, 33}) {
    SequencePathMap<SequenceInstanceRecord> map{8, SequencePathMap_FreeKey<SequenceInstanceRecord>};
    std::vector<std::vector<uint64_t>> paths;
    for (int32_t n = 0; n < 1024; ++n) {
      std::vector<uint64_t> p;
      for (int32_t i = 0; i + 2 < length; ++i) p.push_back(uint64_t(uintptr_t(&objects[4000 + i])));
      if (length >= 2) p.push_back(uint64_t(uintptr_t(&objects[n * 2])));
      p.push_back(uint64_t(uintptr_t(&objects[n * 2 + 1])));
      paths.push_back(p);
      SequenceInstanceRecord r;
      r.instanceId = n;
      SequencePathMap_Set(map, SequencePathKey{length, paths.back().data()}, r);
    }
    ASSERT_EQ(map.count, 1024);
    for (int32_t n = 0; n < 1024; ++n) {
      const std::vector<uint64_t> copy = paths[size_t(n)];  // other storage, as the walk's stack is
      const SequencePathKey key{length, copy.data()};
      const int32_t slot = FindSlotByArrayKey(map, key);
      ASSERT_GE(slot, 0) << length << " " << n;
      EXPECT_EQ(map.entries[slot].value.instanceId, n) << length << " " << n;
      // The hash alone finds this slot, or an earlier one of a path with the very same hash.
      const int32_t byHash = FindSlotByArrayHash(map, key);
      ASSERT_GE(byHash, 0) << length << " " << n;
      if (byHash != slot) {
        EXPECT_EQ(map.entries[byHash].hash, map.entries[slot].hash) << length << " " << n;
      }
      EXPECT_EQ(FindSlotByArrayKey(map, SequencePathKey{length - 1, copy.data()}), -1) << length << " " << n;
    }
    map.Clear();
  }
}

}  // namespace
