// The memory manager's pools against the platform heap, on 1 and 4 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>

#include "foundation/memory/MemoryManager.h"

namespace {

const bool g_poolsOn = (MemoryManager::Init(), true);

// The engine always runs worker threads. Until a process first starts a second thread, glibc takes
// its locks (and malloc its arena lock) by a cheaper path, which would flatter the 1-thread figures;
// one short-lived thread puts the process in the engine's state.
const bool g_multiThreaded = [] {
  std::thread([] {}).join();
  return true;
}();

struct Pools {
  static void* Alloc(size_t size) { return KV_ALLOC_NOCLEAR(size); }
  static void Free(void* p) { KV_FREE(p); }
};
struct PoolsCleared {
  static void* Alloc(size_t size) { return KV_ALLOC(size); }
  static void Free(void* p) { KV_FREE(p); }
};
struct Malloc {
  static void* Alloc(size_t size) { return malloc(size); }
  static void Free(void* p) { free(p); }
};
struct Calloc {
  static void* Alloc(size_t size) { return calloc(1, size); }
  static void Free(void* p) { free(p); }
};

// One block at a time: allocate, release.
template <class Heap>
void BM_Pair(benchmark::State& state) {
  const size_t size = state.range(0);
  for (auto _ : state) {
    void* p = Heap::Alloc(size);
    benchmark::DoNotOptimize(p);
    Heap::Free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

// 256 blocks allocated, then released oldest first.
template <class Heap>
void BM_Batch(benchmark::State& state) {
  const size_t size = state.range(0);
  void* blocks[256];
  for (auto _ : state) {
    for (void*& p : blocks) {
      p = Heap::Alloc(size);
      benchmark::DoNotOptimize(p);
    }
    for (void* p : blocks) Heap::Free(p);
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

// 256 blocks of mixed sizes, released oldest first, so that consecutive releases land in the
// blocks of different classes.
template <class Heap>
void BM_Mixed(benchmark::State& state) {
  constexpr size_t kSizes[8] = {16, 64, 512, 24, 100, 256, 8, 40};
  void* blocks[256];
  for (auto _ : state) {
    for (size_t i = 0; i < 256; ++i) {
      blocks[i] = Heap::Alloc(kSizes[i % 8]);
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (void* p : blocks) Heap::Free(p);
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime(); }

BENCHMARK_TEMPLATE(BM_Pair, Pools)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pair, Malloc)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Batch, Pools)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Batch, Malloc)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Mixed, Pools)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Mixed, Malloc)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Pair, PoolsCleared)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pair, Calloc)->Apply(Sizes);

}  // namespace
