// Track-path lookups as the sequence drawing makes them: a sequence instance's map of records
// keyed by copies of the path (sequence, track, keyframe, payload, ...) searched with the current
// path, by FindSlotByArrayKey (hash, then the items compared) and FindSlotByArrayHash (the hash
// alone), against std::unordered_map on std::vector<void*> keys with a hash of the same items.
// Paths of 4, 8 and 12 items share their leading items, as paths into one sequence do; maps of
// 64 and 1024 entries. Prints each look-up against std::unordered_map and the ratio.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "sequence/SequencePlayback.h"

namespace {

// Paths of `length` items: all share their first length - 2 items (the sequence and the tracks
// above), the last two (keyframe and payload) tell them apart.
std::vector<std::vector<void*>> Paths(int32_t count, int32_t length) {
  static std::vector<char> objects(1 << 20);
  std::mt19937 rng(7);
  auto object = [&] { return static_cast<void*>(&objects[(rng() % (objects.size() / 64)) * 64]); };
  std::vector<void*> prefix;
  for (int32_t i = 0; i < length - 2; ++i) prefix.push_back(object());
  std::vector<std::vector<void*>> out;
  for (int32_t n = 0; n < count; ++n) {
    std::vector<void*> p = prefix;
    p.push_back(&objects[size_t(n) * 128]);
    p.push_back(&objects[size_t(n) * 128 + 64]);
    out.push_back(std::move(p));
  }
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

std::vector<uint64_t> Items(const std::vector<void*>& path) {
  std::vector<uint64_t> items;
  for (void* p : path) items.push_back(uint64_t(uintptr_t(p)));
  return items;
}

struct VectorHash {
  size_t operator()(const std::vector<void*>& v) const {
    uint64_t h = 1469598103934665603ull;
    for (void* p : v) h = (h ^ uint64_t(uintptr_t(p))) * 1099511628211ull;
    return size_t(h ^ (h >> 29));
  }
};

template <bool ByHash>
void BM_PathMap(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0)), length = int32_t(state.range(1));
  const auto paths = Paths(count, length);
  SequencePathMap<SequenceInstanceRecord> map{8, SequencePathMap_FreeKey<SequenceInstanceRecord>};
  std::vector<std::vector<uint64_t>> keys;
  for (int32_t i = 0; i < count; ++i) {
    keys.push_back(Items(paths[size_t(i)]));
    SequenceInstanceRecord r;
    r.instanceId = i;
    SequencePathMap_Set(map, SequencePathKey{length, keys.back().data()}, r);
  }
  // The lookups use other copies of the items, as the drawing's path stack is.
  std::vector<std::vector<uint64_t>> probes = keys;
  int64_t found = 0;
  size_t i = 0;
  for (auto _ : state) {
    const SequencePathKey key{length, probes[i].data()};
    const int32_t slot = ByHash ? FindSlotByArrayHash(map, key) : FindSlotByArrayKey(map, key);
    found += map.entries[slot].value.instanceId;
    if (++i == probes.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
  map.Clear();
}

void BM_StdUnorderedMap(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  const auto paths = Paths(count, int32_t(state.range(1)));
  std::unordered_map<std::vector<void*>, int32_t, VectorHash> map;
  for (int32_t i = 0; i < count; ++i) map.emplace(paths[size_t(i)], i);
  const std::vector<std::vector<void*>> probes = paths;
  int64_t found = 0;
  size_t i = 0;
  for (auto _ : state) {
    found += map.find(probes[i])->second;
    if (++i == probes.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int64_t count : {64, 1024})
    for (int64_t length : {4, 8, 12}) b->Args({count, length});
  b->ArgNames({"entries", "items"});
}

BENCHMARK(BM_PathMap<false>)->Name("FindSlotByArrayKey")->Apply(Shapes);
BENCHMARK(BM_PathMap<true>)->Name("FindSlotByArrayHash")->Apply(Shapes);
BENCHMARK(BM_StdUnorderedMap)->Name("std_unordered_map")->Apply(Shapes);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::Main(argc, argv,
                           {{"FindSlotByArrayKey", "std_unordered_map"}, {"FindSlotByArrayHash", "std_unordered_map"}});
}
