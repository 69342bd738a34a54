/*
 * Checks DsMap: which keys count as equal, how they hash, the order of iteration, lookup of
 * neighbours, deletion, copying, nested containers and the handle table services. A key's hash,
 * masked by the bucket count less one, picks a bucket, and entries within a bucket keep the order
 * they were added in. Tests that need a predictable order therefore build a map with a single
 * bucket. Add, Set and Replace differ in what they do when the key is already there, and the first
 * tests pin that down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/text/CRC32.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"

namespace {

class Maps : public DsWorld {
 protected:
  // Keys in iteration order, as numbers.
  static std::vector<double> Keys(const DsMap& map) {
    // Reads key.val alone, so the result is meaningful only for maps whose keys are real numbers.
    std::vector<double> keys;
    map.ForEach([&](const DsMapPair* p) { keys.push_back(p->key.val); });
    return keys;
  }
  // Goes through Add, so putting a key that is already present leaves the old value in place.
  static void Put(DsMap& map, double key, double value) {
    const RValue k = Num(key), v = Num(value);
    map.Add(&k, &v);
  }
};

TEST_F(Maps, OneKeyForTheNumberInt32Int64BoolAndRef) {
  DsMap map;
  const RValue one = Num(1), v = Num(10);
  EXPECT_TRUE(map.Add(&one, &v));
  // The reference has index 1 and matches too: its type plays no part in the comparison, only its
  // index does.
  const RValue same[] = {Int32(1), Int64(1), Bool(1), Ref(REFID_DS_LIST, 1)};
  for (const RValue& key : same) {
    // Add reports false for a key that is present and keeps the entry, so the count stays at 1
    // after four more attempts.
    EXPECT_FALSE(map.Add(&key, &v)) << RValue_KindName(&key);
    ASSERT_NE(map.Find(&key), nullptr) << RValue_KindName(&key);
    EXPECT_EQ(map.Find(&key)->value.val, 10);
  }
  EXPECT_EQ(map.GetCount(), 1);
}

TEST_F(Maps, ReplaceTakesTheGivenKeyCell) {
  DsMap map;
  const RValue one = Num(1), int1 = Int32(1), a = Num(5), b = Num(6);
  map.Add(&one, &a);
  RValue old = Undefined();
  map.Replace(&int1, &b, &old);
  ASSERT_EQ(map.GetCount(), 1);
  // Replace overwrites the key cell as well as the value: the entry was added under a real 1 and
  // now carries an int32 1.
  EXPECT_EQ(map.FindFirst()->key.kind, uint32_t(VALUE_INT32));
  EXPECT_EQ(map.FindFirst()->value.val, 6);
  EXPECT_EQ(old.val, 5);
  const RValue two = Num(2);
  map.Replace(&two, &a, &old);
  EXPECT_EQ(old.val, 5) << "an absent key gives the new value";
  EXPECT_EQ(map.GetCount(), 2);
}

TEST_F(Maps, ReplaceRefusesIllegalKeyKindsAndStoresAnyway) {
  DsMap map;
  const RValue v = Num(1);
  const RValue vec3 = {{0}, 0, VALUE_VEC3};
  map.Replace(&vec3, &v);
  // The error is raised, yet the entry is stored, which the count of 1 shows.
  EXPECT_EQ(Errors(), std::vector<std::string>{"Illegal key type for ds_map"});
  EXPECT_EQ(map.GetCount(), 1);
  // Cleared so that the check at the end covers the legal kinds alone.
  Errors().clear();
  Held s{Str("k")};
  const RValue legal[] = {Num(1), s.v, Undefined(), Int32(2), Int64(3), Bool(0), Ref(REFID_SPRITE, 9)};
  for (const RValue& key : legal) map.Replace(&key, &v);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Maps, SetKeepsTheKeyCell) {
  DsMap map;
  const RValue one = Num(1), int1 = Int32(1), a = Num(5), b = Num(6);
  // The return value tells whether the key was already there: false when the entry is new, true
  // when only its value changed.
  EXPECT_FALSE(map.Set(&one, &a));
  EXPECT_TRUE(map.Set(&int1, &b));
  // Unlike Replace, Set leaves the key cell as first stored, so it stays a real after a call with
  // an int32 key.
  EXPECT_EQ(map.FindFirst()->key.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(map.FindFirst()->value.val, 6);
}

TEST_F(Maps, KeyHashes) {
  Held key{Str("key")}, empty{Str("")}, missing{Str(nullptr)};
  double one = 1.0;
  EXPECT_EQ(DsMap::KeyHash(&key.v), CRC32_ComputeString("key"));
  EXPECT_EQ(DsMap::KeyHash(&empty.v), 0xFFFFFFFFu);
  // A text with a null pointer hashes to a fixed value instead of being read.
  EXPECT_EQ(DsMap::KeyHash(&missing.v), 0xFFFFFFFFu);
  const RValue u = Undefined(), unset = Unset(), n = Num(1), r = Ref(REFID_DS_MAP, 1);
  EXPECT_EQ(DsMap::KeyHash(&u), 0u);
  EXPECT_EQ(DsMap::KeyHash(&unset), 0u);
  // Numbers hash the eight bytes of their double. The reference below hashes its index as the same
  // double, which is why a reference and a number can find one entry.
  EXPECT_EQ(DsMap::KeyHash(&n), CRC32_Compute(&one, 8));
  EXPECT_EQ(DsMap::KeyHash(&r), CRC32_Compute(&one, 8));
  RValue s = NewStruct();
  // Structs hash the 64 bits of their payload, so the key is the object itself, not its contents.
  EXPECT_EQ(DsMap::KeyHash(&s), CRC32_Compute(&s.v64, 8));
  const RValue nul = {{0}, 0, VALUE_NULL};
  // Only the error is checked for the null kind; the hash it gives is left open.
  DsMap::KeyHash(&nul);
  EXPECT_EQ(Errors(), std::vector<std::string>{"REAL argument incorrect type null"});
}

TEST_F(Maps, IterationGoesByBucketThenInsertion) {
  DsMap map;
  Held k1{Str("a")}, k2{Str("b")};
  const RValue v = Num(0);
  // Three keys in one bucket of a one-bucket map, then the order of a 256-bucket map.
  DsMap* single = DsMap::New(1);
  ASSERT_NE(single, nullptr);
  // With one bucket the three keys share a chain, so they come back in the order added and not
  // sorted.
  for (double k : {5.0, 1.0, 3.0}) Put(*single, k, 0);
  EXPECT_EQ(Keys(*single), (std::vector<double>{5, 1, 3}));
  delete single;

  for (double k : {5.0, 1.0, 3.0, 250.0, 7.0}) Put(map, k, 0);
  std::vector<std::pair<uint32_t, double>> expected;
  for (double k : {5.0, 1.0, 3.0, 250.0, 7.0}) {
    const RValue key = Num(k);
    // The default map has 256 buckets, so the low eight bits of the hash give the bucket.
    expected.push_back({DsMap::KeyHash(&key) & 255, k});
  }
  // The sort must be stable: keys that fall in the same bucket have to stay in insertion order, as
  // they do in the map.
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<double> order;
  for (auto& e : expected) order.push_back(e.second);
  EXPECT_EQ(Keys(map), order);
  map.Add(&k1.v, &v);
  map.Add(&k2.v, &v);
  EXPECT_EQ(map.GetCount(), 7);
}

TEST_F(Maps, FirstLastNextAndPrevious) {
  // One bucket fixes the order at 10, 20, 30, whatever the hashes are.
  DsMap* map = DsMap::New(1);
  for (double k : {10.0, 20.0, 30.0}) Put(*map, k, k);
  EXPECT_EQ(map->FindFirst()->key.val, 10);
  EXPECT_EQ(map->FindLast()->key.val, 30);
  const RValue k10 = Num(10), k30 = Num(30), k99 = Num(99), i20 = Int32(20);
  EXPECT_EQ(map->FindNext(&k10)->key.val, 20);
  // The int32 20 finds the entry stored under the real 20, and the answer is the entry after it.
  EXPECT_EQ(map->FindNext(&i20)->key.val, 30);
  EXPECT_EQ(map->FindNext(&k30), nullptr);
  EXPECT_EQ(map->FindNext(&k99), nullptr);
  EXPECT_EQ(map->FindPrevious(&k30)->key.val, 20);
  EXPECT_EQ(map->FindPrevious(&k10), nullptr);
  EXPECT_EQ(map->FindPrevious(&k99), nullptr);
  // Previous compares keys without their hashes: a text that reads as 20 finds the entry.
  Held text{Str("20")};
  EXPECT_EQ(map->FindPrevious(&text.v)->key.val, 10);
  // FindNext does go by the hash. The text's hash comes from its characters, not from the double
  // 20, so no entry is found.
  EXPECT_EQ(map->FindNext(&text.v), nullptr);
  delete map;

  DsMap empty;
  EXPECT_EQ(empty.FindFirst(), nullptr);
  EXPECT_EQ(empty.FindLast(), nullptr);
}

TEST_F(Maps, AMapThatNeverHadEntriesAnswersEverythingAndAClearedOneStartsOver) {
  DsMap map;
  const RValue k1 = Num(1);
  EXPECT_EQ(map.Find(&k1), nullptr);
  // Deleting from a map without entries must be harmless, as must the searches around it and
  // copying such a map.
  map.Delete(&k1);
  EXPECT_EQ(map.FindNext(&k1), nullptr);
  EXPECT_EQ(map.FindPrevious(&k1), nullptr);
  EXPECT_TRUE(Keys(map).empty());
  DsMap copy;
  copy.Copy(&map);
  EXPECT_TRUE(Keys(copy).empty());

  // Keys 3 and 200 sit in buckets far apart; after a clear only the new keys are walked.
  for (double k : {200.0, 3.0, 1.0}) Put(map, k, k);
  EXPECT_EQ(Keys(map).size(), 3u);
  map.DestroyNested();
  EXPECT_TRUE(Keys(map).empty());
  EXPECT_EQ(map.FindFirst(), nullptr);
  // The old entries must not reappear beside the new one: iteration, FindLast and the count all
  // see only key 7.
  Put(map, 7, 7);
  EXPECT_EQ(Keys(map), std::vector<double>{7});
  EXPECT_EQ(map.FindLast()->key.val, 7);
  EXPECT_EQ(map.m_Count, 1);
}

TEST_F(Maps, DeleteUnlinksAndReleases) {
  DsMap* map = DsMap::New(1);
  Held key{Str("k")}, value{Str("v")};
  for (double k : {1.0, 2.0, 3.0}) Put(*map, k, k);
  map->Add(&key.v, &value.v);
  EXPECT_EQ(value.v.pRefString->m_RefCount, 2);
  const RValue two = Num(2);
  // Key 2 sits in the middle of the single chain, so its neighbours have to be joined. The second
  // call finds nothing and must not lower the count again.
  map->Delete(&two);
  map->Delete(&two);
  EXPECT_EQ(Keys(*map).size(), 3u);
  EXPECT_EQ(map->GetCount(), 3);
  map->Delete(&key.v);
  // Deleting an entry releases its key and its value, which leaves one reference each for the two
  // holders.
  EXPECT_EQ(value.v.pRefString->m_RefCount, 1);
  EXPECT_EQ(key.v.pRefString->m_RefCount, 1);
  EXPECT_EQ(Keys(*map), (std::vector<double>{1, 3}));
  delete map;
}

TEST_F(Maps, FewerThanOneBucketIsRefused) {
  EXPECT_EQ(DsMap::New(0), nullptr);
  EXPECT_EQ(DsMap::New(-256), nullptr);
  // The check has to come before the mask is worked out, as INT32_MIN less one does not fit in an
  // int32.
  EXPECT_EQ(DsMap::New(INT32_MIN), nullptr);
  DsMap* odd = DsMap::New(3);  // mask 2: buckets 0 and 2 only, never beyond the array
  for (int i = 0; i < 100; ++i) Put(*odd, i, i);
  EXPECT_EQ(odd->GetCount(), 100);
  EXPECT_EQ(odd->m_pBuckets[1].m_Count, 0);
  delete odd;
}

TEST_F(Maps, CopyRehashesIntoItsOwnBuckets) {
  DsMap source;
  for (int i = 0; i < 50; ++i) Put(source, i, i * 2);
  const RValue marked = Marked(KIND_MARK_LIST, 3), key = Num(100);
  source.Add(&key, &marked);
  // Four buckets against the source's 256: an entry's bucket differs between the two maps, so the
  // entries cannot be copied bucket by bucket.
  DsMap* copy = DsMap::New(4);
  Put(*copy, -1, -1);
  copy->Copy(&source);
  // The 50 numbers and the marked entry. The -1 put in beforehand is gone, as the lookup further
  // down confirms.
  EXPECT_EQ(copy->GetCount(), 51);
  for (int i = 0; i < 50; ++i) {
    const RValue k = Num(i);
    ASSERT_NE(copy->Find(&k), nullptr);
    EXPECT_EQ(copy->Find(&k)->value.val, i * 2);
  }
  // The mark is copied with the value, so both maps now name list 3; the list itself is not
  // duplicated.
  EXPECT_EQ(copy->Find(&key)->value.kind, VALUE_REAL | KIND_MARK_LIST);
  const RValue gone = Num(-1);
  EXPECT_EQ(copy->Find(&gone), nullptr);
  delete copy;
}

TEST_F(Maps, ClearingDestroysTheListAValueIsMarkedWith) {
  int32_t list;
  {
    DsMutexLock lock;
    list = g_DsLists.Add(new DsList());
  }
  DsMap map;
  const RValue key = Num(0), mark = Marked(KIND_MARK_LIST, list);
  map.Add(&key, &mark);
  map.DestroyNested();
  EXPECT_EQ(g_DsLists.Get(list), nullptr);
  EXPECT_EQ(map.GetCount(), 0);
  EXPECT_EQ(map.FindFirst(), nullptr);
  // A cleared map must accept entries again and count from zero.
  Put(map, 1, 1);
  EXPECT_EQ(map.GetCount(), 1);
}

TEST_F(Maps, DestroyingAnEmptySlotWarns) {
  const int32_t index = DsMap_New();
  EXPECT_TRUE(DsMap_Destroy(index));
  EXPECT_FALSE(DsMap_Destroy(index));
  EXPECT_EQ(Warnings(), std::vector<std::string>{"ds_map_destroy::Attempting to destroy a dsmap that is already null at index " +
                                                  std::to_string(index) + "\n"});
}

TEST_F(Maps, KeysAndValuesThatNeedTheCollectorSurviveCollections) {
  DsMap map;
  // These locals do not keep the structs alive. Once the map lets go, the last collection takes
  // the value although the variable still points to it.
  RValue key = NewStruct(), value = NewStruct();
  RValue arr = ArrayOf({Num(1)});
  map.Add(&key, &value);
  const RValue k2 = Num(2);
  map.Add(&k2, &arr);
  RValue_SetUndefined(&arr);  // the map holds the only reference now
  ASSERT_NE(map.m_pObject, nullptr);
  CollectAll();
  EXPECT_GE(key.pObj->m_GCIndex, 0);
  EXPECT_GE(value.pObj->m_GCIndex, 0);
  EXPECT_EQ(map.Find(&key)->value.pObj, value.pObj);
  EXPECT_EQ(map.Find(&k2)->value.pArray->m_Items[0].val, 1);
  map.DestroyNested();
  CollectAll();
  EXPECT_LT(value.pObj->m_GCIndex, 0);
}

TEST_F(Maps, EngineServicesAddThroughTheTable) {
  const int32_t index = DsMap_New();
  EXPECT_TRUE(DsMap_AddInt(index, "n", 5));
  EXPECT_TRUE(DsMap_AddCString(index, "t", "text"));
  EXPECT_EQ(DsMap_AddRealUnchecked(index, "r", 1.5), 1);
  // Adding an existing name gives 0 and keeps the first value, so 1.5 is found below and not 2.5.
  EXPECT_EQ(DsMap_AddRealUnchecked(index, "r", 2.5), 0);
  EXPECT_EQ(DsMap_AddStringUnchecked(index, "s", "x"), 1);
  EXPECT_EQ(DsMap_AddRealUnchecked(index + 1, "r", 1), 0) << "no map there";
  EXPECT_FALSE(DsMap_AddInt(-1, "n", 1));
  DsMap* map = g_DsMaps.Get(index);
  Held r{Str("r")}, t{Str("t")};
  EXPECT_EQ(map->Find(&r.v)->value.val, 1.5);
  EXPECT_EQ(Text(&map->Find(&t.v)->value), "text");
  // The names n, t, r and s; the repeated r and the calls on other indices added nothing here.
  EXPECT_EQ(map->GetCount(), 4);
}

}  // namespace
