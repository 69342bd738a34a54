// A rollback session's save and load of one frame against memcpy in the same run: a room of
// 1,000 managed instances, each with ten number members, written into a saved state and read
// back in place (the sync test does both every frame), against copying the state's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BlankGame.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "net/rollback/RollbackState.h"

namespace {

constexpr int kInstances = 1000;
constexpr int kMembers = 10;

struct Game {
  Game() {
    if (!BlankGame_Start()) abort();
    Object_Get(0)->m_Flags |= OBJECT_MANAGED;
    Rollback_InitState();
    for (int k = 0; k < kInstances; ++k) {
      CInstance* i = Instance_CreateDepth(0, 0, nullptr, nullptr, float(k % 100), float(k / 100));
      for (int m = 0; m < kMembers; ++m) i->AddReal(("member" + std::to_string(m)).c_str(), k * 0.5 + m, 0);
    }
    if (!Rollback_SaveGameState(&state, &size, &ids, &idSize)) abort();
  }
  uint8_t* state = nullptr;
  int32_t size = 0;
  int32_t* ids = nullptr;
  int32_t idSize = 0;
};

Game& TheGame() {
  static Game game;
  return game;
}

void BM_RollbackSaveState(benchmark::State& s) {
  Game& g = TheGame();
  for (auto _ : s) {
    uint8_t* bytes;
    int32_t size, idSize;
    int32_t* ids;
    Rollback_SaveGameState(&bytes, &size, &ids, &idSize);
    benchmark::DoNotOptimize(bytes);
    free(bytes);
    free(ids);
  }
  s.counters["bytes"] = g.size;
  s.SetBytesProcessed(int64_t(s.iterations()) * g.size);
}

void BM_RollbackLoadState(benchmark::State& s) {
  Game& g = TheGame();
  for (auto _ : s) {
    if (!Rollback_LoadGameState(g.state, g.size, g.ids, g.idSize)) s.SkipWithError("load failed");
    benchmark::ClobberMemory();
  }
  s.counters["bytes"] = g.size;
  s.SetBytesProcessed(int64_t(s.iterations()) * g.size);
}

// The baseline: the same number of bytes copied.
void BM_MemcpyStateBytes(benchmark::State& s) {
  Game& g = TheGame();
  std::vector<uint8_t> out(size_t(g.size));
  for (auto _ : s) {
    memcpy(out.data(), g.state, size_t(g.size));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  s.counters["bytes"] = g.size;
  s.SetBytesProcessed(int64_t(s.iterations()) * g.size);
}

BENCHMARK(BM_RollbackSaveState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RollbackLoadState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyStateBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
