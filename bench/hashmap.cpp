// The engine hash map against std::unordered_map: 10^6 inserts into an empty map, then 10^6
// successful finds, with int keys and with pointer keys (64-byte objects in shuffled order).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/ds/HashMap.h"

namespace {

// Runs the same templates over two thin wrappers, EngineMap and StdMap, which give both maps one
// Insert and one Find returning a pointer to the value or null. Keys picks the key set from the
// key type, and every key is stored as its own value. The key sets are built once from fixed
// seeds, so both maps see the same keys in the same order.
constexpr int kCount = 1000000;

const std::vector<int32_t>& IntKeys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 rng(1);
    std::unordered_set<int32_t> seen;
    std::vector<int32_t> out;
    // Draws until a million distinct keys are kept; a repeated draw is skipped, so every timed
    // insert adds an entry.
    while (out.size() < size_t(kCount))
      if (int32_t k = int32_t(rng()); seen.insert(k).second) out.push_back(k);
    return out;
  }();
  return keys;
}

const std::vector<void*>& PtrKeys() {
  // Static because the keys are addresses into it and must stay valid for every benchmark. Only
  // the addresses matter; the bytes are not read.
  static std::vector<char> objects(size_t(kCount) * 64);
  static const std::vector<void*> keys = [] {
    std::vector<void*> out;
    for (int i = 0; i < kCount; ++i) out.push_back(&objects[size_t(i) * 64]);
    std::shuffle(out.begin(), out.end(), std::mt19937(2));
    return out;
  }();
  return keys;
}

template <class K>
struct EngineMap {
  std::conditional_t<std::is_pointer_v<K>, PtrHashMap<K, K>, IntHashMap<K>> map;
  void Insert(K key) { map.Insert(key, key); }
  K* Find(K key) { return map.Find(key); }
};

template <class K>
struct StdMap {
  std::unordered_map<K, K> map;
  void Insert(K key) { map.insert_or_assign(key, key); }
  K* Find(K key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }
};

template <class K>
const std::vector<K>& Keys() {
  if constexpr (std::is_pointer_v<K>) return PtrKeys();
  else return IntKeys();
}

template <template <class> class Map, class K>
void Insert(benchmark::State& state) {
  const auto& keys = Keys<K>();
  for (auto _ : state) {
    // Built and destroyed inside the loop, so the time includes growth from empty and freeing the
    // map.
    Map<K> m;
    for (K key : keys) m.Insert(key);
    benchmark::DoNotOptimize(m.map);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

template <template <class> class Map, class K>
void Find(benchmark::State& state) {
  const auto& keys = Keys<K>();
  Map<K> m;
  for (K key : keys) m.Insert(key);
  std::vector<K> order(keys);
  // Looks the keys up in a different order from their insertion, so a map that stores entries in
  // insertion order gains nothing from it.
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  for (auto _ : state) {
    size_t found = 0;
    // Counting the hits gives each lookup a used result, so none can be dropped.
    for (K key : order) found += m.Find(key) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

BENCHMARK(Insert<EngineMap, int32_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert<StdMap, int32_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(Find<EngineMap, int32_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(Find<StdMap, int32_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert<EngineMap, void*>)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert<StdMap, void*>)->Unit(benchmark::kMillisecond);
BENCHMARK(Find<EngineMap, void*>)->Unit(benchmark::kMillisecond);
BENCHMARK(Find<StdMap, void*>)->Unit(benchmark::kMillisecond);

}  // namespace
