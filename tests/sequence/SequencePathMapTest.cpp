// The walk's path stack and the maps keyed by copies of it.
#include <gtest/gtest.h>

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

}  // namespace
