// Room start and the destroy pass. A room start with 5,000 placed instances (no events) against
// filling a std::vector with 5,000 records of the same size; destroying 1,000 of 5,000 instances
// (marking them and running the destroy pass) against std::erase_if over 5,000 pointers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "room/Room.h"
#include "room/Room_Instances.h"
#include "room/Room_Main.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Error.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kPlaced = 5'000;
constexpr int kDestroyed = 1'000;

// A game of 8 objects without events and one room placing 5,000 instances over them.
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
    for (int k = 0; k < 8; ++k) {
      kvb::ObjectRecord o;
      o.name = "obj" + std::to_string(k);
      b.objects.push_back(o);
    }
    kvb::RoomRecord room;
    room.name = "rm_big";
    for (int i = 0; i < kPlaced; ++i) {
      kvb::RoomInstance placed;
      placed.object = i % 8;
      placed.id = 100001 + i;
      placed.x = i % 640;
      placed.y = i / 640;
      room.instances.push_back(placed);
    }
    b.rooms = {room};
    b.header.roomOrder = {0};
    b.header.lastInstanceId = 200000;
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
  }
};

Game& TheGame() {
  static Game game;
  return game;
}

// A fresh copy of the room made current, its 5,000 instances created and started, then the room
// left again (outside the timing).
void BM_RoomStart5000(benchmark::State& state) {
  TheGame();
  for (auto _ : state) {
    Run_StartRoom(0, false);
    benchmark::DoNotOptimize(Run_Room->instanceCount);
    state.PauseTiming();
    Run_EndRoom(false);
    GC_CollectAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPlaced);
}
BENCHMARK(BM_RoomStart5000)->Unit(benchmark::kMicrosecond);

// The baseline: 5,000 records of an instance's size appended to a vector.
struct Record {
  unsigned char bytes[sizeof(CInstance)];
};
void BM_RoomStart5000_VectorBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Record> records;
    for (int i = 0; i < kPlaced; ++i) {
      Record r;
      memset(r.bytes, i & 0xFF, sizeof r.bytes);
      records.push_back(r);
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlaced);
}
BENCHMARK(BM_RoomStart5000_VectorBaseline)->Unit(benchmark::kMicrosecond);

// Every fifth instance of the started room is destroyed (events, mark) and the destroy pass takes
// the 1,000 out of the room.
void BM_Destroy1000Of5000(benchmark::State& state) {
  TheGame();
  for (auto _ : state) {
    state.PauseTiming();
    Run_StartRoom(0, false);
    std::vector<CInstance*> doomed;
    int k = 0;
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext, ++k)
      if (k % 5 == 0) doomed.push_back(i);
    state.ResumeTiming();
    for (CInstance* i : doomed) Instance_Destroy(i);
    Run_Room->ProcessDeferredDestroys(false);
    benchmark::DoNotOptimize(Run_Room->instanceCount);
    state.PauseTiming();
    Run_EndRoom(false);
    GC_CollectAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDestroyed);
}
BENCHMARK(BM_Destroy1000Of5000)->Unit(benchmark::kMicrosecond);

// The baseline: the same 1,000 pointers flagged and erased from a vector of 5,000.
void BM_Destroy1000Of5000_EraseIfBaseline(benchmark::State& state) {
  std::vector<std::pair<int, bool>> store(kPlaced);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<int, bool>*> items;
    for (int i = 0; i < kPlaced; ++i) {
      store[size_t(i)] = {i, false};
      items.push_back(&store[size_t(i)]);
    }
    state.ResumeTiming();
    for (int i = 0; i < kPlaced; i += 5) items[size_t(i)]->second = true;
    std::erase_if(items, [](const std::pair<int, bool>* p) { return p->second; });
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kDestroyed);
}
BENCHMARK(BM_Destroy1000Of5000_EraseIfBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
