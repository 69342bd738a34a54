// Room drawing and the mouse stage over 10,000 instances. Room_Draw of 10,000 instances with a
// Draw event spread over 20 layers (every pass of the frame, no device behind it) against the
// same Draw events run in a plain loop over the instances; the mouse stage with 10,000
// instances that have a "No Button" event and are not under the pointer against a raw loop of
// the same point-in-box tests.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "io/IO_Main.h"
#include "kvb/GameBuilder.h"
#include "room/Camera.h"
#include "room/Room.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "runner/Input_Dispatch.h"
#include "runner/Run_Room.h"
#include "runner/RunnerSeam.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kInstances = 10'000;
constexpr int kLayers = 20;

// Object 0 draws (an empty Draw event); object 1 has an empty "No Button" mouse event.
struct World {
  World() {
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
    kvb::ObjectRecord drawer, clicker;
    drawer.name = "drawer";
    drawer.events = {{8, 0, b.AddCode("kvl_Object_drawer_Draw_0", "exit\n")}};
    clicker.name = "clicker";
    clicker.events = {{6, 3, b.AddCode("kvl_Object_clicker_Mouse_3", "exit\n")}};
    b.objects = {drawer, clicker};
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
    Room_StartEmpty(0);
    CLayerManager::InitPools();
    CCameraManager::Reset();
    for (int k = 0; k < kInstances; ++k) {
      CInstance* i = Run_Room->CreateInstance(0, float(k % 100), float(k / 100));
      CLayerManager::RemoveInstance(Run_Room, i);
      i->m_Depth = float((k % kLayers) * 10);
      CLayerManager::AddInstance(Run_Room, i);
      drawers.push_back(i);
      CInstance* c = Run_Room->CreateInstance(1, float(k % 100), float(k / 100));
      c->ComputeBoundingBox(true);
      clickers.push_back(c);
    }
    memset(&g_IOKeys, 0, sizeof g_IOKeys);
    g_IOInputState.rawX[0] = g_IOInputState.rawY[0] = -500;  // under no instance
  }
  std::vector<CInstance*> drawers, clickers;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_RoomDraw10000On20Layers(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) Room_Draw();
  benchmark::DoNotOptimize(w.drawers.data());
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_RoomDraw10000On20Layers)->Unit(benchmark::kMicrosecond);

void BM_RoomDraw10000On20Layers_PlainLoopBaseline(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state)
    for (CInstance* i : w.drawers) PerformEventInstance(i, i, 8, 0);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_RoomDraw10000On20Layers_PlainLoopBaseline)->Unit(benchmark::kMicrosecond);

void BM_MouseStage10000(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) Input_DispatchMouseEvents();
  benchmark::DoNotOptimize(w.clickers.data());
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_MouseStage10000)->Unit(benchmark::kMicrosecond);

void BM_MouseStage10000_PointInBoxBaseline(benchmark::State& state) {
  World& w = TheWorld();
  const float x = -500, y = -500;
  for (auto _ : state) {
    int hits = 0;
    for (CInstance* i : w.clickers)
      hits += x >= i->m_BBoxLeft && x <= i->m_BBoxRight && y >= i->m_BBoxTop && y <= i->m_BBoxBottom;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_MouseStage10000_PointInBoxBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
