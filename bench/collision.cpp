// Collisions against baselines in the same run. The collision-event pass over 2,000 and 10,000
// moving instances (half of each of two objects with a collision event between them) against an
// all-pairs box test of the same instances after the same moves; place_meeting for 5,000
// instances against a linear scan of the room's instances with the same instance test.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Collision.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "room/Room.h"
#include "room/Room_Collision.h"
#include "room/Room_Instances.h"
#include "room/Room_Main.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

enum { OBJ_A, OBJ_B, OBJ_PLAIN };

// Objects a and b collide with each other (empty events); plain has no events.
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
    kvb::ObjectRecord a, other, plain;
    a.name = "obj_a", other.name = "obj_b", plain.name = "obj_plain";
    a.events = {{4, OBJ_B, b.AddCode("kvl_Object_obj_a_Collision_1", "exit\n")}};
    other.events = {{4, OBJ_A, b.AddCode("kvl_Object_obj_b_Collision_0", "exit\n")}};
    b.objects = {a, other, plain};
    kvb::RoomRecord room;
    room.name = "rm_bench";
    b.rooms = {room};
    b.header.roomOrder = {0};
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
    sprite = Sprite_New("spr_bench");
    CSprite* s = Sprite_Get(sprite);
    s->width = s->height = 16;
    s->bbox_right = s->bbox_bottom = 15;
    s->num_subimages = 1;
    s->collision_kind = COLLISION_RECTANGLE;
  }
  int32_t sprite = -1;
};

Game& TheGame() {
  static Game game;
  return game;
}

// A fresh room with n instances of the objects given, spread so that each overlaps a few others.
std::vector<CInstance*> Populate(int n, int objectA, int objectB) {
  Game& g = TheGame();
  Room_EndCurrent();
  Collision_ResetTrees();
  Room_StartEmpty(0);
  std::mt19937 random(25);
  const float side = std::sqrt(float(n)) * 24;
  std::uniform_real_distribution<float> at(0, side);
  std::vector<CInstance*> out;
  for (int k = 0; k < n; ++k) {
    CInstance* i = Instance_CreateDepth(k % 2 ? objectB : objectA, 0, nullptr, nullptr, at(random), at(random));
    i->SetSpriteIndex(g.sprite);
    i->ComputeBoundingBox(true);
    out.push_back(i);
  }
  return out;
}

// Every instance steps one pixel, alternately right and left.
void Move(std::vector<CInstance*>& instances, int64_t frame) {
  const float dx = (frame & 1) ? -1.0f : 1.0f;
  for (CInstance* i : instances) {
    i->m_XPrevious = i->m_X, i->m_YPrevious = i->m_Y;
    i->SetPosition(i->m_X + dx, i->m_Y);
  }
}

void BM_CollisionPass(benchmark::State& state) {
  std::vector<CInstance*> instances = Populate(int(state.range(0)), OBJ_A, OBJ_B);
  int64_t frame = 0;
  for (auto _ : state) {
    Move(instances, frame++);
    Collision_ProcessEvents();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(instances.size()));
}

// The baseline: the same moves, then every pair of an a and a b tested box against box.
void BM_AllPairsBoxTest(benchmark::State& state) {
  std::vector<CInstance*> instances = Populate(int(state.range(0)), OBJ_A, OBJ_B);
  int64_t frame = 0, pairs = 0;
  for (auto _ : state) {
    Move(instances, frame++);
    for (CInstance* i : instances) i->ComputeBoundingBox(false);
    for (size_t p = 0; p < instances.size(); ++p) {
      const CInstance* a = instances[p];
      for (size_t q = p + 1; q < instances.size(); ++q) {
        const CInstance* b = instances[q];
        if (a->m_ObjectIndex == b->m_ObjectIndex) continue;
        pairs += a->m_BBoxLeft < b->m_BBoxRight && b->m_BBoxLeft < a->m_BBoxRight && a->m_BBoxTop < b->m_BBoxBottom &&
                 b->m_BBoxTop < a->m_BBoxBottom;
      }
    }
  }
  benchmark::DoNotOptimize(pairs);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(instances.size()));
}

constexpr int kPlacers = 5'000;

// Each instance asks whether it would meet any instance one pixel to its right.
void BM_PlaceMeeting5000(benchmark::State& state) {
  std::vector<CInstance*> instances = Populate(kPlacers, OBJ_PLAIN, OBJ_PLAIN);
  int64_t met = 0;
  for (auto _ : state)
    for (CInstance* i : instances) met += Collision_PlaceMeeting(i, -3, i->m_X + 1, i->m_Y);
  benchmark::DoNotOptimize(met);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPlacers);
}

// The baseline: each instance moved there, the room's list scanned with the same instance test.
void BM_PlaceMeetingLinearScan5000(benchmark::State& state) {
  std::vector<CInstance*> instances = Populate(kPlacers, OBJ_PLAIN, OBJ_PLAIN);
  int64_t met = 0;
  for (auto _ : state)
    for (CInstance* i : instances) {
      const float x = i->m_X;
      i->SetPosition(x + 1, i->m_Y);
      i->ComputeBoundingBox(false);
      for (CInstance* j = Run_Room->m_pActiveFirst; j; j = j->m_pNext)
        if (j != i && j->CollisionInstance(i, false)) {
          ++met;
          break;
        }
      i->SetPosition(x, i->m_Y);
      i->ComputeBoundingBox(false);
    }
  benchmark::DoNotOptimize(met);
  state.SetItemsProcessed(int64_t(state.iterations()) * kPlacers);
}

}  // namespace

BENCHMARK(BM_CollisionPass)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPairsBoxTest)->Arg(2'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceMeeting5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlaceMeetingLinearScan5000)->Unit(benchmark::kMicrosecond);
