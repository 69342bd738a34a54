// The memory manager's pools against the platform heap, on 1 and 4 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "foundation/MemoryManager.h"

namespace {

const bool g_poolsOn = (MemoryManager::Init(), true);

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

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(16)->Arg(64)->Arg(512)->Threads(1)->Threads(4)->UseRealTime(); }

BENCHMARK_TEMPLATE(BM_Pair, Pools)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pair, Malloc)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Batch, Pools)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Batch, Malloc)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pair, PoolsCleared)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Pair, Calloc)->Apply(Sizes);

}  // namespace
