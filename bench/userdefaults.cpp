// The studio's standard user defaults against a std::unordered_map under one std::mutex: 10^6
// operations, half number writes and half number reads over 64 keys, shared by 4 threads. The
// store pays for its typed values (numbers, texts, lists) on top of the same lock.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extension/studio/UserDefaults.h"

namespace {

// Times one mixed load on two stores that offer the same Set and Get, so the single template Run
// drives both. Run makes the store and fetches the shared key list before timing starts. Each
// timed pass then starts the threads, lets them work on that one store and joins them, so thread
// start-up is part of both figures.
constexpr int kOperations = 1000000, kThreads = 4, kKeys = 64;

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kKeys; ++i) out.push_back("studio_key_" + std::to_string(i));
    return out;
  }();
  return keys;
}

struct LockedMap {
  std::mutex lock;
  std::unordered_map<std::string, double> map;
  void Set(const std::string& key, double v) {
    std::lock_guard<std::mutex> hold(lock);
    map[key] = v;
  }
  double Get(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock);
    // Uses find rather than operator[], so that reading an absent key does not insert it.
    auto it = map.find(key);
    return it == map.end() ? 0 : it->second;
  }
};

struct Store {
  UserDefaults& defaults = UserDefaults::Standard();
  void Set(const std::string& key, double v) { defaults.SetDouble(key, v); }
  double Get(const std::string& key) { return defaults.GetDouble(key); }
};

template <class S>
void Run(benchmark::State& state) {
  S store;
  const std::vector<std::string>& keys = Keys();
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&store, &keys, t] {
        double sum = 0;
        for (int i = 0; i < kOperations / kThreads; ++i) {
          // Seven shares no factor with 64, so 64 steps take a thread through all the keys. With t
          // = 0, even i writes keys 0, 14, 28 and odd i reads 7, 21, 35, which threads 1 and 3
          // write.
          const std::string& key = keys[size_t((i * 7 + t) % kKeys)];
          if (i & 1) sum += store.Get(key);
          else store.Set(key, double(i));
        }
        benchmark::DoNotOptimize(sum);
      });
    for (std::thread& thread : threads) thread.join();
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}

void BM_UnorderedMapUnderMutex(benchmark::State& state) { Run<LockedMap>(state); }
void BM_UserDefaults(benchmark::State& state) { Run<Store>(state); }

// Wall time, because the work runs in the spawned threads and the main thread's CPU clock would
// miss it.
BENCHMARK(BM_UnorderedMapUnderMutex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UserDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
