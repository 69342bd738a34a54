// Loading the object types of the OBJT chunk (records, parents, inherited events, collision
// events with children) for 20,000 objects chained parent to child, against the same 20,000
// objects without parents, and against a raw resolution of the same chain: a std::unordered_map
// table per object filled from its parent's, parents first. The root defines 8 alarm events and
// every object a Step of its own, so each table ends with 9 entries. Then the per-event object lists that
// game start makes from those tables, against filling vectors from the raw tables.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/threads/MainThread.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kObjects = 20'000;
constexpr int kRootEvents = 8;

struct Image {
  std::vector<uint8_t> bytes;
  uint32_t payload = 0, length = 0;
};

// Object k is the parent of object k + 1 when chained; events have no code. With `rootCollision`
// the root also collides with the root (so with every object of the chain), and the collision
// pair set is built.
Image Build(bool chained, bool rootCollision = false) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  if (rootCollision) b.header.optionMask |= uint64_t(1) << 57;
  for (int k = 0; k < kObjects; ++k) {
    kvb::ObjectRecord o;
    o.name = "obj" + std::to_string(k);
    o.parent = chained && k > 0 ? k - 1 : -1;
    if (k == 0)
      for (int e = 0; e < kRootEvents; ++e) o.events.push_back({2, e, -1});  // alarms
    o.events.push_back({3, 0, -1});  // each its own Step
    if (rootCollision && k == 0) o.events.push_back({4, 0, -1});
    b.objects.push_back(o);
  }
  Image image;
  image.bytes = b.Build();
  const kvb::ChunkPlace* objt = b.LastLayout().Find("OBJT");
  if (!objt) abort();
  image.payload = objt->payload;
  image.length = objt->length;
  return image;
}

void Prepare() {
  static const bool ready = [] {
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    SetRaiseErrorHook([](const char* message) { fprintf(stderr, "%s", message); });
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    return true;
  }();
  (void)ready;
}

// Makes the image the loaded file, its header read by the pre-pass.
void UseImage(const Image& image) {
  Prepare();
  auto* block = static_cast<uint8_t*>(KV_ALLOC(image.bytes.size()));
  memcpy(block, image.bytes.data(), image.bytes.size());
  WAD_SetFile(block, image.bytes.size());
  Function_Clear();  // the pre-pass registers the built-ins again
  if (!WAD_PrePass(g_pGameFile, g_GameFileSize)) abort();
}

// Loads the image's objects once per iteration; the objects are freed outside the timing.
void LoadObjects(benchmark::State& state, const Image& image) {
  UseImage(image);
  for (auto _ : state) {
    Object_Init();
    if (!Object_Load(g_pGameFile + image.payload, image.length)) state.SkipWithError("the loader refused the file");
    benchmark::DoNotOptimize(Object_Get(kObjects - 1));
    state.PauseTiming();
    if (Object_Get(kObjects - 1)->m_Events.count != (state.range(0) ? kRootEvents + 1 : 1))
      state.SkipWithError("the last object's table is not what the chain gives");
    Object_FreeAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_LoadObjects20000(benchmark::State& state) {
  static const Image chained = Build(true), flat = Build(false);
  LoadObjects(state, state.range(0) ? chained : flat);
}
BENCHMARK(BM_LoadObjects20000)->ArgName("chained")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The chain whose root collides with the root: every object collides with every other (4e8
// answers), loaded and given its event lists, collision flags and pair set as game start does.
// Each table holds its Step, the root's alarms and the one inherited collision event; the pair
// set one pair per object.
void BM_LoadChainCollidingWithItsRoot20000(benchmark::State& state) {
  static const Image image = Build(true, true);
  UseImage(image);
  for (auto _ : state) {
    Object_Init();
    if (!Object_Load(g_pGameFile + image.payload, image.length)) state.SkipWithError("the loader refused the file");
    Object_BuildEventLists();
    benchmark::DoNotOptimize(g_CollisionPairs.size());
    state.PauseTiming();
    CObjectType* last = Object_Get(kObjects - 1);
    if (last->m_Events.count != kRootEvents + 2 || !(last->m_Flags & OBJECT_COLLISION_EVENTS) ||
        last->GetEvent(4, kObjects - 1) != Object_Get(0)->GetEvent(4, 0) || g_CollisionPairs.size() != size_t(kObjects))
      state.SkipWithError("the chain's collision tables are not what the root's event gives");
    Object_FreeEventLists();
    Object_FreeAll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_LoadChainCollidingWithItsRoot20000)->Unit(benchmark::kMillisecond);

// What a collision dispatch asks of that chain: object k's event with object j, for objects
// spread over the chain (the answer is found up j's parents, at the root).
void BM_CollisionLookupInTheChain20000(benchmark::State& state) {
  static const Image image = Build(true, true);
  UseImage(image);
  Object_Init();
  if (!Object_Load(g_pGameFile + image.payload, image.length)) abort();
  const int32_t depth = int32_t(state.range(0));
  CObjectType* self = Object_Get(kObjects / 2);
  const CEvent* expected = Object_Get(0)->GetEvent(4, 0);
  for (auto _ : state)
    if (self->GetEvent(4, depth) != expected) state.SkipWithError("the root's event does not answer");
  Object_FreeAll();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CollisionLookupInTheChain20000)->ArgName("depth")->Arg(0)->Arg(4)->Arg(64)->Arg(kObjects - 1);

// The inheritance of the chain with one std::unordered_map per object, each filled with its own
// event and then with what its parent's table holds and it lacks.
using RawTable = std::unordered_map<int64_t, int*>;
int g_RawEvents[kRootEvents + 1];  // stand-ins for the event records

std::vector<RawTable> InheritRaw() {
  std::vector<RawTable> tables(kObjects);
  for (int k = 0; k < kObjects; ++k) {
    RawTable& table = tables[size_t(k)];
    table.emplace(EventKey(3, 0), &g_RawEvents[0]);
    if (k == 0) {
      for (int e = 0; e < kRootEvents; ++e) table.emplace(EventKey(2, e), &g_RawEvents[e + 1]);
      continue;
    }
    for (const auto& [key, event] : tables[size_t(k - 1)]) table.emplace(key, event);  // keeps its own
  }
  return tables;
}

void BM_InheritChain20000_UnorderedMapBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<RawTable> tables = InheritRaw();
    benchmark::DoNotOptimize(tables.back().size());
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_InheritChain20000_UnorderedMapBaseline)->Unit(benchmark::kMillisecond);

// The per-event object lists of the loaded chain, made at game start: 8 alarm lists of 20,000
// objects (the Steps have no code, so they are not listed).
void BM_EventLists20000(benchmark::State& state) {
  static const Image chained = Build(true);
  Prepare();
  auto* block = static_cast<uint8_t*>(KV_ALLOC(chained.bytes.size()));
  memcpy(block, chained.bytes.data(), chained.bytes.size());
  WAD_SetFile(block, chained.bytes.size());
  Function_Clear();
  if (!WAD_PrePass(g_pGameFile, g_GameFileSize)) abort();
  Object_Init();
  if (!Object_Load(g_pGameFile + chained.payload, chained.length)) abort();
  for (auto _ : state) {
    Object_BuildEventLists();
    benchmark::DoNotOptimize(Object_EventList(2, 0).count);
  }
  if (Object_EventList(2, kRootEvents - 1).count != kObjects) state.SkipWithError("a list misses objects");
  Object_FreeEventLists();
  Object_FreeAll();
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_EventLists20000)->Unit(benchmark::kMillisecond);

// The baseline: the same alarm lists filled from the std::unordered_map tables into vectors
// (grown by the standard library, not 5 entries at a time).
void BM_EventLists20000_VectorBaseline(benchmark::State& state) {
  static const std::vector<RawTable> tables = InheritRaw();
  std::vector<std::vector<int32_t>> lists(size_t(EVENT_TYPE_COUNT) * EVENT_NUMBER_COUNT);
  for (auto _ : state) {
    for (auto& list : lists) list.clear();
    for (int k = 0; k < kObjects; ++k)
      for (const auto& [key, event] : tables[size_t(k)])
        if ((key >> 32) == 2) lists[size_t(2 * EVENT_NUMBER_COUNT) + size_t(uint32_t(key))].push_back(k);
    benchmark::DoNotOptimize(lists[2 * EVENT_NUMBER_COUNT].size());
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_EventLists20000_VectorBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
