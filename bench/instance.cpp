// Event dispatch and the Update order against baselines in the same run: PerformEvent (one probe
// of the object's event table, the current-event state, the recursion guard) against running the
// same event code found through a std::unordered_map; Run_Update over 10,000 instances with Step
// events against a raw loop that runs the same code for each of them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/RValue.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "room/Room.h"
#include "room/Room_Instances.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kCalls = 1'000'000;  // events per benchmark iteration
constexpr int kInstances = 10'000;

// A game of 64 objects, each with Step, Alarm 0 and User Event 0 running a short piece of code;
// 10,000 instances spread over them in an empty room.
struct Game {
  Game() {
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    Run_InstallRoomState();
    Instance_InstallServices();
    Event_InstallServices();
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    const int code = b.AddCode("kvl_event", "push.i 1\npush.i 2\nadd.i.i\npopz.i\nexit\n");
    for (int k = 0; k < 64; ++k) {
      kvb::ObjectRecord o;
      o.name = "obj" + std::to_string(k);
      o.events = {{3, 0, code}, {2, 0, code}, {7, 10, code}};
      b.objects.push_back(o);
    }
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
    Room_StartEmpty(0);
    for (int i = 0; i < kInstances; ++i) instances.push_back(Instance_CreateDepth(i % 64, 0, nullptr, nullptr, 0, 0));
    for (int k = 0; k < 64; ++k)
      for (int type : {3, 2, 7}) {
        const int number = type == 7 ? 10 : 0;
        byKey[(int64_t(k) << 40) | (int64_t(type) << 32) | number] = Object_Get(k)->GetEvent(type, number);
      }
    eventCode = Object_Get(0)->GetEvent(3, 0)->m_pCode;
  }
  std::vector<CInstance*> instances;
  std::unordered_map<int64_t, CEvent*> byKey;
  CCode* eventCode = nullptr;
};

Game& TheGame() {
  static Game game;
  return game;
}

void BM_PerformEvent(benchmark::State& state) {
  Game& g = TheGame();
  for (auto _ : state) {
    for (int k = 0; k < kCalls; ++k) {
      CInstance* i = g.instances[size_t(k % kInstances)];
      PerformEvent(i, i, i->m_ObjectIndex, EVENT_OTHER, 10);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_PerformEvent)->Unit(benchmark::kMillisecond);

// The same code, found by (object, type, number) in a std::unordered_map and run directly.
void BM_PerformEvent_UnorderedMapBaseline(benchmark::State& state) {
  Game& g = TheGame();
  for (auto _ : state) {
    for (int k = 0; k < kCalls; ++k) {
      CInstance* i = g.instances[size_t(k % kInstances)];
      auto found = g.byKey.find((int64_t(i->m_ObjectIndex) << 40) | (int64_t(EVENT_OTHER) << 32) | 10);
      if (found != g.byKey.end() && found->second->m_pCode) Event_RunCode(found->second, i, i);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_PerformEvent_UnorderedMapBaseline)->Unit(benchmark::kMillisecond);

void BM_RunUpdate(benchmark::State& state) {
  Game& g = TheGame();
  for (auto _ : state) Run_Update();
  state.SetItemsProcessed(state.iterations() * int64_t(g.instances.size()));
}
BENCHMARK(BM_RunUpdate)->Unit(benchmark::kMillisecond);

// A raw loop over the instances running the Step code of each.
void BM_RunUpdate_RawLoopBaseline(benchmark::State& state) {
  Game& g = TheGame();
  for (auto _ : state) {
    for (CInstance* i : g.instances) {
      RValue result{};
      Code_ExecuteEvent(i, i, g.eventCode, &result);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(g.instances.size()));
}
BENCHMARK(BM_RunUpdate_RawLoopBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
