// The layer manager's hot paths. 10^6 element lookups by id in a room of 4,096 elements against
// std::unordered_map::find over the same ids; 10,000 instances put on layers by depth (50
// depths, so 50 dynamic layers) against 10,000 std::multimap inserts keyed by depth.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kElements = 4'096;
constexpr int kLookups = 1'000'000;
constexpr int kInstances = 10'000;
constexpr int kDepths = 50;

// A game of one object without events, an empty room current and the layer pools filled.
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
    kvb::ObjectRecord o;
    o.name = "obj";
    b.objects = {o};
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
    Room_StartEmpty(0);
    CLayerManager::InitPools();
    // The lookup room: sprites spread over 8 layers.
    for (int k = 0; k < 8; ++k) layers.push_back(CLayerManager::AddLayer(Run_Room, k * 10, "l"));
    for (int k = 0; k < kElements; ++k) {
      CLayerSpriteElement* e = CLayerManager::AllocSpriteElement();
      ids.push_back(CLayerManager::AddNewElement(Run_Room, layers[size_t(k % 8)], e, false));
    }
    std::mt19937 random(7);
    for (int k = 0; k < kLookups; ++k) order.push_back(ids[random() % ids.size()]);
    for (int k = 0; k < kInstances; ++k) {
      auto* i = new CInstance(200001 + k, 0, false, 0, 0);
      i->m_Depth = float(1000 + (k % kDepths) * 10);
      instances.push_back(i);
    }
  }
  std::vector<CLayer*> layers;
  std::vector<int32_t> ids, order;
  std::vector<CInstance*> instances;
};

World& TheWorld() {
  static World world;
  return world;
}

void BM_ElementLookup1M(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t id : w.order) sum += CLayerManager::GetElementFromID(Run_Room, id)->m_Kind;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_ElementLookup1M)->Unit(benchmark::kMillisecond);

void BM_ElementLookup1M_UnorderedMapBaseline(benchmark::State& state) {
  World& w = TheWorld();
  std::unordered_map<int32_t, CLayerElementBase*> map;
  for (int32_t id : w.ids) map.emplace(id, CLayerManager::GetElementFromID(Run_Room, id));
  for (auto _ : state) {
    int64_t sum = 0;
    for (int32_t id : w.order) sum += map.find(id)->second->m_Kind;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_ElementLookup1M_UnorderedMapBaseline)->Unit(benchmark::kMillisecond);

// Each instance finds (or makes) the dynamic layer of its depth and joins it; all leave again
// outside the timing, which removes the 50 layers.
void BM_AddInstances10000By50Depths(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    for (CInstance* i : w.instances) CLayerManager::AddInstance(Run_Room, i);
    benchmark::DoNotOptimize(Run_Room->m_LayerCount);
    state.PauseTiming();
    for (CInstance* i : w.instances) CLayerManager::RemoveInstance(Run_Room, i);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_AddInstances10000By50Depths)->Unit(benchmark::kMicrosecond);

void BM_AddInstances10000By50Depths_MultimapBaseline(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    std::multimap<int32_t, CInstance*> byDepth;
    for (CInstance* i : w.instances) byDepth.emplace(int32_t(i->m_Depth), i);
    benchmark::DoNotOptimize(byDepth.size());
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_AddInstances10000By50Depths_MultimapBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
