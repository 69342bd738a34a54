// game_save_buffer against memcpy in the same run: a room of 5,000 instances, each with ten
// member variables, saved whole into a grow buffer (game state, globals, cameras, the room with
// its layers and every instance record), against copying the same instance fields and member
// values with memcpy into a std::vector.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BlankGame.h"
#include "foundation/values/RValue.h"
#include "instance/Instance.h"
#include "io/Buffer.h"
#include "runner/GameSave.h"
#include "runner/Run_Update.h"

namespace {

constexpr int kInstances = 5000;
constexpr int kMembers = 10;

struct Game {
  Game() {
    if (!BlankGame_Start()) abort();
    for (int k = 0; k < kInstances; ++k) {
      CInstance* i = Instance_CreateDepth(0, 0, nullptr, nullptr, float(k % 100), float(k / 100));
      for (int m = 0; m < kMembers; ++m) *i->FindOrAllocSlot(m) = {{.val = k * 0.5 + m}, 0, VALUE_REAL};
    }
    buffer = Buffer_Create(1 << 20, eBufferKind_Grow, 1);
  }
  int32_t buffer = -1;
};

Game& TheGame() {
  static Game game;
  return game;
}

void BM_GameSaveBuffer(benchmark::State& state) {
  Game& g = TheGame();
  IBuffer* b = Buffer_Get(g.buffer);
  for (auto _ : state) {
    b->Seek(0, 0);
    Game_SaveToBuffer(g.buffer);
    benchmark::DoNotOptimize(b->m_pData);
  }
  state.counters["bytes"] = double(b->m_Position);
  state.counters["instances"] = kInstances;
}

// The baseline: the same instance fields and member values copied out with memcpy.
void BM_MemcpyFields(benchmark::State& state) {
  TheGame();
  std::vector<CInstance*> instances;
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) instances.push_back(i);
  // The script-visible fields from the id to the path state, as they lie in the instance.
  const CInstance* first = instances.front();
  const size_t kFields = size_t(reinterpret_cast<const uint8_t*>(&first->m_pPathTimeline) -
                                reinterpret_cast<const uint8_t*>(&first->m_ID));
  std::vector<uint8_t> out(instances.size() * (kFields + kMembers * (sizeof(int32_t) + sizeof(RValue))));
  for (auto _ : state) {
    uint8_t* p = out.data();
    for (CInstance* i : instances) {
      memcpy(p, &i->m_ID, kFields);
      p += kFields;
      for (auto& entry : *i->m_pMembers) {
        memcpy(p, &entry.key, sizeof(int32_t));
        memcpy(p + sizeof(int32_t), entry.value, sizeof(RValue));
        p += sizeof(int32_t) + sizeof(RValue);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}

BENCHMARK(BM_GameSaveBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFields)->Unit(benchmark::kMillisecond);

}  // namespace
