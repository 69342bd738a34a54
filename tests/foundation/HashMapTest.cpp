#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/ds/HashMap.h"

// Later users rely on these sizes: the member-map entry is 16 bytes, the pointer entry 24.
using MemberEntry = HashMapEntry<int32_t, void*>;
static_assert(sizeof(MemberEntry) == 16);
static_assert(offsetof(MemberEntry, key) == 8 && offsetof(MemberEntry, hash) == 12);
static_assert(sizeof(HashMapEntry<void*, void*>) == 24);
static_assert(sizeof(SlotIdHashMap<void*>) == 24);
static_assert(sizeof(PtrHashMap<void*, void*>) == 40);

namespace {

using MemberMap = SlotIdHashMap<void*>;
using PtrSet = PtrHashMap<void*, void*>;

void* Ptr(uintptr_t address) { return reinterpret_cast<void*>(address); }

// Every live entry is found in its own slot, the Robin Hood order holds (an entry is at most
// one step further from home than the one before it, and at home after an empty slot), and
// the count matches the occupied slots.
template <class Map>
void ExpectConsistent(const Map& map) {
  int32_t live = 0;
  for (int32_t slot = 0; slot < map.capacity; ++slot) {
    const auto& e = map.entries[slot];
    if (e.hash == 0) continue;
    ++live;
    EXPECT_EQ(e.hash >> 31, 0u);
    EXPECT_EQ(map.FindSlot(e.key), slot);
    uint32_t before = (uint32_t(slot) - 1) & map.mask;
    const auto& b = map.entries[before];
    uint32_t distance = map.Distance(slot, e.hash);
    if (b.hash == 0) EXPECT_EQ(distance, 0u) << "slot " << slot;
    else EXPECT_LE(distance, map.Distance(before, b.hash) + 1) << "slot " << slot;
  }
  EXPECT_EQ(live, map.count);
}

// The value under key, or nothing; a failing lookup fails the test instead of crashing it.
template <class Map, class K>
auto ValueOf(Map& map, K key) {
  auto* value = map.Find(key);
  return value ? std::optional(*value) : std::nullopt;
}

template <class Map>
std::vector<decltype(Map::Entry::key)> KeysInSlotOrder(Map& map) {
  std::vector<decltype(Map::Entry::key)> keys;
  for (auto& e : map) keys.push_back(e.key);
  return keys;
}

// Records every delete callback.
template <class K, class V>
struct DeleteLog {
  static inline std::vector<std::pair<K, V>> calls;
  static void Record(K* key, V* value) { calls.emplace_back(*key, *value); }
};

TEST(HashMap, KeyHashes) {
  EXPECT_EQ(HashMap_HashIntKey(0), 1u);
  EXPECT_EQ(HashMap_HashIntKey(1), 0x9E3779B2u);
  EXPECT_EQ(HashMap_HashIntKey(-1), 0x61C88650u);
  EXPECT_EQ(HashMap_HashPtrKey(Ptr(0x40)), 8u);
  EXPECT_EQ(HashMap_HashPtrKey(Ptr(0x1000)), 449u);
  EXPECT_EQ(HashMap_HashPtrKey(Ptr(0x100000000040)), 8u);  // 32-bit arithmetic
  EXPECT_EQ(HashMapSlotIdKey::Hash(100000), 100001u);

  // The map stores them with bit 31 cleared.
  IntHashMap<int> ints;
  ints.Insert(1, 10);
  EXPECT_EQ(ints.entries[ints.FindSlot(1)].hash, 0x1E3779B2u);
  PtrSet ptrs;
  ptrs.Insert(Ptr(0x7f1234567880), nullptr);
  EXPECT_EQ(ptrs.entries[ptrs.FindSlot(Ptr(0x7f1234567880))].hash, 0x7DB9752Fu);
}

TEST(HashMap, InitialHeaders) {
  MemberMap members;
  EXPECT_EQ(members.capacity, 8);
  EXPECT_EQ(members.mask, 7u);
  EXPECT_EQ(members.growThreshold, 4);
  EXPECT_EQ(members.count, 0);
  PtrSet remembered(16);
  EXPECT_EQ(remembered.growThreshold, 9);
  EXPECT_EQ(remembered.shrinkThreshold, 6);
  EXPECT_EQ(remembered.longestProbe, 0);
  EXPECT_EQ(remembered.deleteCallback, nullptr);
}

// Growth is decided before the count is raised: a map grows on the insertion made while its
// count is above the threshold, so capacity 8 holds 5 members and the 6th doubles it.
TEST(HashMap, GrowsOnTheInsertionAfterPassingSixTenths) {
  MemberMap members;
  for (int32_t id = 0; id < 5; ++id) members.Insert(id, Ptr(0x10 * (id + 1)));
  EXPECT_EQ(members.capacity, 8);
  members.Insert(5, Ptr(0x60));
  EXPECT_EQ(members.capacity, 16);
  EXPECT_EQ(members.growThreshold, 9);
  EXPECT_EQ(members.count, 6);
  for (int32_t id = 0; id < 6; ++id) EXPECT_EQ(ValueOf(members, id), Ptr(0x10 * (id + 1)));

  PtrSet remembered(16);
  for (uintptr_t i = 1; i <= 10; ++i) remembered.Insert(Ptr(i << 6), nullptr);
  EXPECT_EQ(remembered.capacity, 16);
  remembered.Insert(Ptr(11 << 6), nullptr);
  EXPECT_EQ(remembered.capacity, 32);
  EXPECT_EQ(remembered.shrinkThreshold, 12);
  ExpectConsistent(remembered);
}

TEST(HashMap, InsertingAPresentKeyReplacesTheValue) {
  using Log = DeleteLog<int32_t, int>;
  Log::calls.clear();
  IntHashMap<int> map(8, Log::Record);
  map.Insert(7, 70);
  map.Insert(8, 80);
  map.Insert(7, 71);
  EXPECT_EQ(map.count, 2);
  EXPECT_EQ(ValueOf(map, 7), 71);
  EXPECT_EQ(Log::calls, (std::vector<std::pair<int32_t, int>>{{7, 70}}));

  MemberMap members;
  members.Insert(100000, Ptr(1));
  members.Insert(100000, Ptr(2));
  EXPECT_EQ(members.count, 1);
  EXPECT_EQ(ValueOf(members, 100000), Ptr(2));
}

TEST(HashMap, RemovalShiftsTheDisplacedEntriesBack) {
  // Ids 7, 15 and 23 all start at slot 0 (hash id + 1), 0 at slot 1 and 2 at slot 3.
  MemberMap members;
  for (int32_t id : {7, 15, 23, 0, 2}) members.Insert(id, Ptr(0x100 + id));
  ASSERT_EQ(KeysInSlotOrder(members), (std::vector<int32_t>{7, 15, 23, 0, 2}));
  EXPECT_EQ(members.entries[4].key, 2);

  EXPECT_TRUE(members.Remove(15));
  EXPECT_FALSE(members.Remove(15));
  EXPECT_EQ(members.count, 4);
  EXPECT_EQ(KeysInSlotOrder(members), (std::vector<int32_t>{7, 23, 0, 2}));
  EXPECT_EQ(members.entries[3].key, 2);
  EXPECT_EQ(members.entries[4].hash, 0u);
  for (int32_t id : {7, 23, 0, 2}) EXPECT_EQ(ValueOf(members, id), Ptr(0x100 + id));
  EXPECT_EQ(members.Find(15), nullptr);
  ExpectConsistent(members);

  // The shift stops at an entry already in its home slot.
  EXPECT_TRUE(members.Remove(0));
  EXPECT_EQ(members.entries[2].hash, 0u);
  EXPECT_EQ(members.entries[3].key, 2);
  ExpectConsistent(members);
}

// A search for an absent key ends at the first resident closer to home than the search,
// which is also what ends it in a map with no empty slot left.
TEST(HashMap, FindStopsEarlyInAFullMap) {
  MemberMap members(2);
  members.Insert(1, Ptr(1));  // slot 0
  members.Insert(2, Ptr(2));  // slot 1
  ASSERT_EQ(members.count, members.capacity);
  EXPECT_EQ(members.Find(3), nullptr);
  EXPECT_EQ(members.Find(4), nullptr);
  EXPECT_EQ(ValueOf(members, 2), Ptr(2));
}

TEST(HashMap, RemovalCallsTheDeleteCallback) {
  using Log = DeleteLog<void*, void*>;
  Log::calls.clear();
  PtrSet set(16, Log::Record);
  set.Insert(Ptr(0x40), Ptr(1));
  set.Insert(Ptr(0x80), Ptr(2));
  EXPECT_TRUE(set.Remove(Ptr(0x40)));
  EXPECT_FALSE(set.Remove(Ptr(0x40)));
  EXPECT_EQ(Log::calls, (std::vector<std::pair<void*, void*>>{{Ptr(0x40), Ptr(1)}}));
}

// Addresses k * 4096 all hash to slot 1 of a 64-slot map, so the 18th takes 17 steps.
TEST(HashMap, LongProbesGrowAMapThatIsMoreThanFourTenthsFull) {
  PtrSet set(64);
  ASSERT_EQ(set.shrinkThreshold, 25);
  ASSERT_EQ(set.growThreshold, 38);
  std::vector<void*> keys;
  for (uintptr_t k = 1; k <= 18; ++k) keys.push_back(Ptr(k * 4096));
  for (uintptr_t k = 1; k <= 9; ++k) keys.push_back(Ptr(0x40 * (20 + k)));  // slots 20 and up
  for (size_t i = 0; i < 26; ++i) set.Insert(keys[i], nullptr);
  EXPECT_EQ(set.longestProbe, 17);
  EXPECT_EQ(set.capacity, 64);
  set.Insert(keys[26], nullptr);
  EXPECT_EQ(set.capacity, 128);
  EXPECT_EQ(set.count, 27);
  for (void* key : keys) EXPECT_NE(set.FindSlot(key), -1);
  ExpectConsistent(set);
}

TEST(HashMap, CompactRebuildsSparseMapsDownToTheMinimum) {
  struct Case {
    int32_t capacity, count, minimum, compacted;
  } cases[] = {
      {64, 3, 16, 16},   // a remembered set never goes below 16
      {64, 3, 8, 8},     // 3 x 1.6666666 -> 4, raised to 8
      {64, 3, 2, 4},
      {128, 39, 8, 64},  // 64.9999974 -> 64
      {128, 20, 8, 64},  // 33 -> 64
      {32, 10, 8, 16},   // 16 -> 16
      {64, 30, 16, 64},  // 49 -> 64: no change
      {64, 0, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.count << " min " << c.minimum);
    PtrSet set(c.capacity);
    for (uintptr_t i = 1; i <= uintptr_t(c.count); ++i) set.Insert(Ptr(i << 6), Ptr(i));
    set.Compact(c.minimum);
    EXPECT_EQ(set.capacity, c.compacted);
    EXPECT_EQ(set.count, c.count);
    EXPECT_EQ(set.growThreshold, int32_t(c.compacted * 0.6f));
    EXPECT_EQ(set.shrinkThreshold, int32_t(c.compacted * 0.4f));
    for (uintptr_t i = 1; i <= uintptr_t(c.count); ++i)
      EXPECT_EQ(ValueOf(set, Ptr(i << 6)), Ptr(i));
    ExpectConsistent(set);
  }
}

TEST(HashMap, ClearCallsBackForEveryEntryAndKeepsTheCapacity) {
  using Log = DeleteLog<int32_t, int>;
  Log::calls.clear();
  IntHashMap<int> map(8, Log::Record);
  for (int32_t k = 0; k < 12; ++k) map.Insert(k, -k);
  ASSERT_EQ(map.capacity, 32);
  map.Clear();
  std::sort(Log::calls.begin(), Log::calls.end());
  ASSERT_EQ(Log::calls.size(), 12u);
  for (int32_t k = 0; k < 12; ++k) EXPECT_EQ(Log::calls[k], std::make_pair(k, -k));
  EXPECT_EQ(map.capacity, 32);
  EXPECT_EQ(map.count, 0);
  EXPECT_EQ(map.longestProbe, 0);
  EXPECT_EQ(map.growThreshold, 19);
  EXPECT_EQ(map.shrinkThreshold, 12);
  EXPECT_EQ(map.begin(), map.end());
  map.Insert(3, 30);
  EXPECT_EQ(ValueOf(map, 3), 30);
  EXPECT_EQ(map.Find(4), nullptr);
}

TEST(HashMap, IterationFollowsSlotOrderAcrossGrowth) {
  MemberMap members;
  for (int32_t id : {6, 0, 3}) members.Insert(id, nullptr);  // slots 7, 1, 4
  EXPECT_EQ(KeysInSlotOrder(members), (std::vector<int32_t>{0, 3, 6}));

  // 31 and 15 share slot 0 at capacities 8 and 16; growth re-inserts in old slot order, so
  // 31 stays ahead of 15.
  MemberMap colliding;
  for (int32_t id : {31, 15, 1, 2, 3}) colliding.Insert(id, nullptr);
  colliding.Insert(4, nullptr);
  ASSERT_EQ(colliding.capacity, 16);
  EXPECT_EQ(colliding.entries[0].key, 31);
  EXPECT_EQ(colliding.entries[1].key, 15);
}

TEST(HashMap, DrainEmptiesInOnePass) {
  MemberMap members;
  for (int32_t id : {7, 15, 23, 0, 2}) members.Insert(id, Ptr(0x100 + id));
  std::vector<int32_t> visited;
  members.Drain([&](int32_t id, void* value) {
    EXPECT_EQ(value, Ptr(0x100 + id));
    visited.push_back(id);
  });
  EXPECT_EQ(visited, (std::vector<int32_t>{7, 15, 23, 0, 2}));
  EXPECT_EQ(members.count, 0);
  EXPECT_EQ(members.capacity, 8);
  for (int32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(members.entries[slot].hash, 0u);
  members.Insert(15, Ptr(1));
  EXPECT_EQ(ValueOf(members, 15), Ptr(1));
  EXPECT_EQ(members.Find(7), nullptr);
}

// key x 0x9E3779B1 + 1 has its low 31 bits zero for two keys; they must not look empty.
TEST(HashMap, KeysWhoseHashClearsToZeroAreKept) {
  const uint32_t a = 0x9E3779B1u;
  uint32_t inverse = a;
  for (int i = 0; i < 5; ++i) inverse *= 2 - a * inverse;
  const int32_t zeroKeys[] = {int32_t(0x7FFFFFFFu * inverse), int32_t(0xFFFFFFFFu * inverse)};
  for (int32_t key : zeroKeys) ASSERT_EQ(HashMap_HashIntKey(key) & 0x7FFFFFFFu, 0u);

  IntHashMap<int> map;
  map.Insert(0, 1);  // hash 1, the same home slot
  map.Insert(zeroKeys[0], 2);
  map.Insert(zeroKeys[1], 3);
  EXPECT_EQ(map.count, 3);
  EXPECT_EQ(ValueOf(map, 0), 1);
  EXPECT_EQ(ValueOf(map, zeroKeys[0]), 2);
  EXPECT_EQ(ValueOf(map, zeroKeys[1]), 3);
  ExpectConsistent(map);
  EXPECT_TRUE(map.Remove(zeroKeys[0]));
  EXPECT_EQ(ValueOf(map, zeroKeys[1]), 3);
  ExpectConsistent(map);
}

// Random inserts, replaces, removes, finds, compactions and clears against std::unordered_map,
// checking the delete callback's arguments and the map's structure along the way.
template <class K, class V, class Map>
void RunAgainstModel(Map& map, K (*makeKey)(uint32_t), uint32_t keyRange, uint32_t seed) {
  using Log = DeleteLog<K, V>;
  constexpr bool kFull = Map::kFull;
  std::mt19937 rng(seed);
  std::unordered_map<K, V> model;
  std::vector<std::pair<K, V>> expected;
  Log::calls.clear();
  for (int op = 0; op < 200000; ++op) {
    K key = makeKey(rng() % keyRange);
    uint32_t roll = rng() % 10000;
    auto it = model.find(key);
    if (roll < 4500) {
      V value = V(rng() | 1);
      if (it != model.end()) expected.emplace_back(key, it->second);
      map.Insert(key, value);
      model[key] = value;
    } else if (roll < 7000) {
      if (it != model.end()) expected.emplace_back(key, it->second);
      EXPECT_EQ(map.Remove(key), it != model.end());
      model.erase(key);
    } else if (roll < 9990) {
      V* found = map.Find(key);
      ASSERT_EQ(found != nullptr, it != model.end());
      if (found) {
        EXPECT_EQ(*found, it->second);
      }
    } else if (roll < 9999) {
      map.Compact(8);
    } else {
      for (auto& [k, v] : model) expected.emplace_back(k, v);
      map.Clear();
      model.clear();
    }
    if constexpr (kFull) {
      std::sort(Log::calls.begin(), Log::calls.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(Log::calls, expected) << "op " << op;
    }
    Log::calls.clear();
    expected.clear();
    if (op % 5000 == 0 || op == 199999) {
      ASSERT_EQ(map.count, int32_t(model.size()));
      ExpectConsistent(map);
      std::unordered_map<K, V> seen;
      for (auto& e : map) seen.emplace(e.key, e.value);
      ASSERT_EQ(seen, model);
    }
  }
}

TEST(HashMap, RandomIntKeysMatchUnorderedMap) {
  IntHashMap<int64_t> map(8, DeleteLog<int32_t, int64_t>::Record);
  RunAgainstModel<int32_t, int64_t>(map, [](uint32_t i) { return int32_t(i * 2654435761u); },
                                    6000, 1);
}

TEST(HashMap, RandomPointerKeysMatchUnorderedMap) {
  PtrHashMap<void*, uintptr_t> set(16, DeleteLog<void*, uintptr_t>::Record);
  RunAgainstModel<void*, uintptr_t>(
      set, [](uint32_t i) { return Ptr(0x7f3a12000000 + uintptr_t(i) * 96); }, 6000, 2);
}

TEST(HashMap, RandomSlotIdsMatchUnorderedMap) {
  SlotIdHashMap<uintptr_t> members;
  RunAgainstModel<int32_t, uintptr_t>(members, [](uint32_t i) { return int32_t(100000 + i); },
                                      3000, 3);
}

}  // namespace
