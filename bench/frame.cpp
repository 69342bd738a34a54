// The frame tick and the asynchronous drain against baselines in the same run: a tick with nothing
// to do against the clock reads it makes; 10,000 events posted from 4 threads and drained in one
// frame against the same traffic through a mutex-guarded vector of std::unordered_map events.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Time.h"
#include "io/AsyncRequest.h"
#include "runner/HostState.h"
#include "runner/Run_Async.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Room.h"

namespace {

// Runs during static initialisation, before any benchmark body; the comma expression only gives
// the call a value to initialise the constant with.
const bool g_poolsOn = (MemoryManager::Init(), true);

// kThreads must divide kEvents: each thread posts 10,000 / 4 = 2,500, and a remainder would be
// dropped, failing the count check after the drain.
constexpr int kThreads = 4, kEvents = 10'000;
int g_Dispatched = 0;

// Google Benchmark may call a benchmark function several times while settling its iteration count,
// so the function-local static keeps the hooks and timing state from being installed again.
void SetUpRunner() {
  static const bool once = [] {
    AsyncRequest_InstallPostHook();
    // The hook only counts, so drain times include no event handler work.
    SetAsyncDispatchHook([](int32_t) { ++g_Dispatched; });
    Run_InstallRoomState();
    g_TimingMethod = 2;
    g_GameSpeed.Reset(0);
    Run_ResetFrameTiming();
    return true;
  }();
  static_cast<void>(once);
}

void BM_IdleTick(benchmark::State& state) {
  SetUpRunner();
  for (auto _ : state) benchmark::DoNotOptimize(Runner_Tick());
}
BENCHMARK(BM_IdleTick);

void BM_ClockRead_Baseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Time_GetMicroseconds());
}
BENCHMARK(BM_ClockRead_Baseline);

// Joins every thread before returning, so a drain that follows sees all the posts. The threads
// share one post by reference, so it must be callable concurrently.
template <typename Post>
void Produce(Post post) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &post] {
      // Numbers are distinct across threads, with gaps: thread 0 posts 0 to 2,499, thread 1 posts
      // 10,000 to 12,499.
      for (int i = 0; i < kEvents / kThreads; ++i) post(t * kEvents + i);
    });
  for (std::thread& t : threads) t.join();
}

void BM_Post10kFrom4ThreadsAndDrain(benchmark::State& state) {
  SetUpRunner();
  for (auto _ : state) {
    Produce([](int n) { AsyncEventMap_Post(CreateDsMap(1, "n", double(n), nullptr), 72); });
    g_Dispatched = 0;
    Run_ProcessAsyncEvents();
    if (g_Dispatched != kEvents) state.SkipWithError("events lost");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
// Wall time is used because the posting threads' CPU time is not in the main thread's.
BENCHMARK(BM_Post10kFrom4ThreadsAndDrain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Drain10k(benchmark::State& state) {
  SetUpRunner();
  for (auto _ : state) {
    Produce([](int n) { AsyncEventMap_Post(CreateDsMap(1, "n", double(n), nullptr), 72); });
    g_Dispatched = 0;
    const int64_t start = Time_GetMicroseconds();
    Run_ProcessAsyncEvents();
    // The library expects seconds: 2,500 us is reported as 0.0025. Thread start-up and posting
    // stay outside the figure.
    state.SetIterationTime(double(Time_GetMicroseconds() - start) / 1e6);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Drain10k)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same traffic with standard containers: a locked vector of event maps, drained and freed.
void BM_Post10kFrom4ThreadsAndDrain_Baseline(benchmark::State& state) {
  std::mutex lock;
  std::vector<std::unordered_map<std::string, double>*> pending;
  for (auto _ : state) {
    Produce([&](int n) {
      // Built before the lock is taken, so threads contend only for the push.
      auto* event = new std::unordered_map<std::string, double>{{"n", double(n)}};
      std::lock_guard<std::mutex> guard(lock);
      pending.push_back(event);
    });
    std::lock_guard<std::mutex> guard(lock);
    for (auto* event : pending) {
      benchmark::DoNotOptimize(event->find("n"));
      delete event;
    }
    // The pointers are already deleted; clearing stops the next iteration freeing them again.
    pending.clear();
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Post10kFrom4ThreadsAndDrain_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
