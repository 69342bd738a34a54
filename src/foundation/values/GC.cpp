#include "foundation/values/GC.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/JSObject.h"
#include "foundation/threads/MainThread.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/MethodObject.h"
#include "foundation/threads/Mutex.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/system/Time.h"

// ---- Settings and state ----

bool g_GCEnabled = true;
bool g_GCAutoCollect = true;
bool g_GCThreadedFree = true;
bool g_GCThreadedFreePending = true;
bool g_GCDroppedReferenceHint = true;
bool g_GCHeadless = false;
int64_t g_GCTargetFrameTime = 100;
int64_t g_GCFrameStartTime = 0;
int64_t g_GCFrameEndWork = 0;

GCState g_GC;
CObjectBase* g_GlobalObject = nullptr;
ObjectContainer* g_pRootObjectContainer = nullptr;

namespace {

constexpr GCGeneration kFreshGeneration = {nullptr, nullptr, 0, 0, INT32_MAX, -1, -1, 0, 0, 0, 0, 4096.0f, 0, 0};

constexpr int64_t kFrameReserve = 2000;
constexpr int32_t kClockCheckInterval = 32;
constexpr int32_t kHeavyPushes = 512;
constexpr int32_t kPrefetchDistance = 8;
constexpr float kWorkMultiplier = 3.0f;
constexpr float kWorkSmoothing = 0.02f;
constexpr int32_t kTracedThreshold = 200;
constexpr int64_t kTraversalThreshold = 500;
constexpr float kGrowthLimit = 2.0f;
constexpr float kCollectedPerTracedLimit = 4.0f;
constexpr float kRatioLimit = 0.5f;
constexpr float kRatioGrowth = 1.1f;
constexpr float kTimeRatioLimit = 2.0f;
constexpr float kInitialCollectRatio = 4096.0f;
constexpr int64_t kThreadHorizon = 40000;
constexpr double kSleepShrink = 0.7;
constexpr double kSleepAdjust = 0.02;

const char kAllocMessage[] =
    "You are allocating a struct/array on a thread - this can also be caused by putting an object\\array into a "
    "data structure (i.e. a ds_map) on a thread";
const char kCopyMessage[] = "You are copying a struct/array to another struct/array or a data structure on a thread";

template <class T>
void GrowArray(T*& items, int32_t& capacity, int32_t needed) {
  if (needed <= capacity) return;
  int32_t next = capacity ? capacity : 1;
  while (next < needed) next *= 2;
  items = static_cast<T*>(KV_REALLOC(items, size_t(next) * sizeof(T)));
  capacity = next;
}

// ---- Object table ----

struct ObjectTable {
  CObjectBase** entries = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t lastIndex = 0;
  int32_t* ranges = nullptr;  // pairs {next free index, last index of the range}
  int32_t rangeTop = 0;       // pairs on the stack
  uint32_t* occupied = nullptr;
  int32_t occupiedWords = 0;

  bool IsOccupied(int32_t i) const { return (occupied[i >> 5] >> (i & 31)) & 1; }
  void SetOccupied(int32_t i) { occupied[i >> 5] |= 1u << (i & 31); }
  void ClearOccupied(int32_t i) { occupied[i >> 5] &= ~(1u << (i & 31)); }
  void PushRange(int32_t first, int32_t last) {
    // The stack holds one pair per entry; an index that finds no room is found later by the scan.
    if (rangeTop >= capacity) return;
    ranges[rangeTop * 2] = first;
    ranges[rangeTop * 2 + 1] = last;
    ++rangeTop;
  }
};
ObjectTable s_Table;

void Table_Resize(int32_t newCapacity) {
  const int32_t old = s_Table.capacity;
  s_Table.entries = static_cast<CObjectBase**>(KV_REALLOC(s_Table.entries, size_t(newCapacity) * sizeof(CObjectBase*)));
  memset(s_Table.entries + old, 0, size_t(newCapacity - old) * sizeof(CObjectBase*));
  s_Table.ranges = static_cast<int32_t*>(KV_REALLOC(s_Table.ranges, size_t(newCapacity) * 2 * sizeof(int32_t)));
  const int32_t words = (newCapacity + 31) / 32;
  s_Table.occupied = static_cast<uint32_t*>(KV_REALLOC(s_Table.occupied, size_t(words) * sizeof(uint32_t)));
  memset(s_Table.occupied + s_Table.occupiedWords, 0, size_t(words - s_Table.occupiedWords) * sizeof(uint32_t));
  s_Table.occupiedWords = words;
  s_Table.capacity = newCapacity;
  s_Table.PushRange(old, newCapacity - 1);
}

int32_t Table_PopFreeIndex() {
  while (s_Table.rangeTop > 0) {
    int32_t* top = &s_Table.ranges[(s_Table.rangeTop - 1) * 2];
    const int32_t index = top[0];
    if (index >= top[1])
      --s_Table.rangeTop;
    else
      ++top[0];
    if (index >= 0 && index < s_Table.capacity && !s_Table.IsOccupied(index)) return index;
  }
  return -1;
}

int32_t Table_ScanFreeIndex() {
  int32_t start = s_Table.lastIndex;
  if (start < 0 || start >= s_Table.capacity) start = 0;
  for (int32_t n = 0; n < s_Table.capacity; ++n) {
    const int32_t i = (start + n) % s_Table.capacity;
    if (!s_Table.IsOccupied(i)) return i;
  }
  return -1;
}

void Table_Place(CObjectBase* object, int32_t index) {
  s_Table.entries[index] = object;
  s_Table.SetOccupied(index);
  object->m_GCIndex = index;
}

void Table_Vacate(int32_t index) {
  s_Table.entries[index] = nullptr;
  s_Table.ClearOccupied(index);
}

// ---- Mark stack, root stack, bitmap ----

struct MarkEntry {
  CObjectBase* object;
  bool root;
};
MarkEntry* s_MarkStack = nullptr;
int32_t s_MarkCount = 0;
int32_t s_MarkCapacity = 0;
int32_t s_MarkProcessed = 0;
int64_t s_MarkPushes = 0;  // pushes ever made: the weight of the entries processed

CObjectBase** s_RootStack = nullptr;
int32_t s_RootCount = 0;
int32_t s_RootCapacity = 0;

uint32_t* s_MarkBitmap = nullptr;
int32_t s_MarkWords = 0;

void PushMark(CObjectBase* object, bool root) {
  object->m_Flags |= OBJECT_FLAG_ON_MARK_STACK;
  if (s_MarkCount == s_MarkCapacity && s_MarkProcessed > 0 && s_MarkProcessed >= s_MarkCount / 2) {
    // Processed entries are done with: drop them rather than grow, so the stack holds only what
    // is still to be visited.
    memmove(s_MarkStack, s_MarkStack + s_MarkProcessed, size_t(s_MarkCount - s_MarkProcessed) * sizeof(MarkEntry));
    s_MarkCount -= s_MarkProcessed;
    s_MarkProcessed = 0;
  }
  GrowArray(s_MarkStack, s_MarkCapacity, s_MarkCount + 1);
  s_MarkStack[s_MarkCount++] = {object, root};
  ++s_MarkPushes;
}

void EmptyMarkStack() {
  for (int32_t i = s_MarkProcessed; i < s_MarkCount; ++i)
    if (s_MarkStack[i].object) s_MarkStack[i].object->m_Flags &= ~OBJECT_FLAG_ON_MARK_STACK;
  s_MarkCount = 0;
  s_MarkProcessed = 0;
}

void ResizeMarkBitmap(bool idle) {
  const int32_t words = (s_Table.capacity + 31) / 32;
  if (words > s_MarkWords) {
    s_MarkBitmap = static_cast<uint32_t*>(KV_REALLOC(s_MarkBitmap, size_t(words) * sizeof(uint32_t)));
    memset(s_MarkBitmap + s_MarkWords, 0, size_t(words - s_MarkWords) * sizeof(uint32_t));
    s_MarkWords = words;
  }
  if (idle && s_MarkBitmap) memset(s_MarkBitmap, 0, size_t(s_MarkWords) * sizeof(uint32_t));
}

// ---- Remembered sets ----

GCObjectSet* RememberedSet(int32_t generation) {
  GCGeneration& g = g_GCGenerations[generation];
  if (!g.m_pRemembered) g.m_pRemembered = new GCObjectSet(16);
  return g.m_pRemembered;
}

void ForgetRemembered(CObjectBase* object) {
  if (!(object->m_Flags & OBJECT_FLAG_REMEMBERED)) return;
  const int32_t from = (object->m_Flags & OBJECT_FLAG_REMEMBERED_MANY) ? 0 : object->m_Generation;
  for (int32_t g = from; g <= object->m_Generation && g < GC_NUM_GENERATIONS; ++g)
    if (g_GCGenerations[g].m_pRemembered) g_GCGenerations[g].m_pRemembered->Remove(object);
}

// ---- Hand-over to the collector thread ----

CObjectBase** s_Condemned = nullptr;  // this cycle's sweep, main thread only
int32_t s_CondemnedCount = 0;
int32_t s_CondemnedCapacity = 0;

CObjectBase** s_HandOver = nullptr;  // objects the thread frees
int32_t s_HandOverCount = 0;
int32_t s_HandOverCapacity = 0;
int32_t s_HandedCount = 0;
std::atomic<uint32_t> s_Requested{0};
std::atomic<uint32_t> s_Done{0};
std::atomic<int64_t> s_LastIterationTime{0};
GCDeferredList s_Deferred;

Thread* s_pThread = nullptr;

bool ThreadBusy() { return s_Done.load(std::memory_order_acquire) < s_Requested.load(std::memory_order_acquire); }

void WaitForThread() {
  while (ThreadBusy()) std::this_thread::yield();
}

int32_t s_DisposeSlotId = -1;

}  // namespace

GCGeneration g_GCGenerations[GC_NUM_GENERATIONS] = {kFreshGeneration, kFreshGeneration, kFreshGeneration,
                                                     kFreshGeneration, kFreshGeneration};

// ---- Generations ----

void GCGeneration::AddObject(CObjectBase* object) {
  RememberedSet(int32_t(this - g_GCGenerations))->Insert(object, object);
}

void GCGeneration::AddRemembered(CObjectBase* object) {
  AddObject(object);
  object->m_Flags |= OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_REMEMBERED_MANY;
}

void GCGeneration::RemoveObject(CObjectBase* object) {
  if (m_pRemembered) m_pRemembered->Remove(object);
}

// ---- Hand-over record ----

void GCDeferredList::AddValue(RValue* cell, bool returnToPool) {
  if (m_ValueCount == m_ValueCapacity) {
    int32_t capacity = m_ValueCapacity;
    GrowArray(m_pValues, capacity, m_ValueCount + 1);
    m_pReturnToPool = static_cast<uint8_t*>(KV_REALLOC(m_pReturnToPool, size_t(capacity)));
    m_ValueCapacity = capacity;
  }
  m_pValues[m_ValueCount] = cell;
  m_pReturnToPool[m_ValueCount] = returnToPool;
  ++m_ValueCount;
}

void GCDeferredList::AddArray(ScriptArray* array) {
  GrowArray(m_pArrays, m_ArrayCapacity, m_ArrayCount + 1);
  m_pArrays[m_ArrayCount++] = array;
}

void GCDeferredList::AddCell(RValue* cell) {
  RValuePool_NextFree(cell) = m_CellHead;
  if (!m_CellHead) m_CellTail = cell;
  m_CellHead = cell;
  ++m_CellCount;
}

void GCDeferredList::AddReturned(int32_t kind, CObjectBase* object) {
  object->m_pPoolNext = m_ReturnedHead[kind];
  object->m_pPoolPrev = nullptr;
  if (m_ReturnedHead[kind])
    m_ReturnedHead[kind]->m_pPoolPrev = object;
  else
    m_ReturnedTail[kind] = object;
  m_ReturnedHead[kind] = object;
}

// ---- Objects ----

int32_t GC_RegisterObject(CObjectBase* object) {
  if (!g_GCEnabled) return -1;
  CheckMainThread(kAllocMessage);
  if (s_Table.capacity == 0) Table_Resize(128);
  if (s_Table.count == s_Table.capacity) Table_Resize((s_Table.capacity * 3 + 3) / 2);
  int32_t index = Table_PopFreeIndex();
  if (index < 0) index = Table_ScanFreeIndex();
  Table_Place(object, index);
  s_Table.lastIndex = index;
  ++s_Table.count;
  return index;
}

void GC_UnregisterObject(CObjectBase* object) {
  const int32_t index = object->m_GCIndex;
  if (index < 0 || index >= s_Table.capacity || s_Table.entries[index] != object) return;
  // An object that the interpreter frees directly may still wait on the mark stack.
  if (object->m_Flags & OBJECT_FLAG_ON_MARK_STACK)
    for (int32_t i = s_MarkProcessed; i < s_MarkCount; ++i)
      if (s_MarkStack[i].object == object) s_MarkStack[i].object = nullptr;
  Table_Vacate(index);
  s_Table.PushRange(index, index);
  s_Table.lastIndex = std::min(s_Table.lastIndex, index);
  --s_Table.count;
  object->m_GCIndex = -1;
  object->m_Generation = 0;
}

void GC_ExtendGenerationRange(GCGeneration* generation, int32_t index) {
  if (index < 0) return;
  generation->m_LowestIndex = std::min(generation->m_LowestIndex, index);
  generation->m_HighestIndex = std::max(generation->m_HighestIndex, index);
}

int32_t GC_GetNewObjectGeneration() { return g_GC.newObjectGeneration; }
void GC_SetNewObjectGeneration(int32_t generation) { g_GC.newObjectGeneration = generation; }
int32_t GC_ObjectCount() { return s_Table.count; }
int32_t GC_TableCapacity() { return s_Table.capacity; }

int32_t GC_DisposeSlotId() {
  if (s_DisposeSlotId < 0 && g_pfnCodeVariableLookup) s_DisposeSlotId = g_pfnCodeVariableLookup("@@Dispose@@");
  return s_DisposeSlotId;
}

namespace {
// While marking, a value stored into an object already visited in this cycle would be missed.
bool NeedsMarkNow(const CObjectBase* container, const CObjectBase* value) {
  const uint32_t stamp = g_GC.stamp;
  return value->m_CreationStamp != stamp && value->m_VisitStamp < stamp && value->m_Generation <= g_GC.collecting &&
         (container->m_VisitStamp >= stamp || container->m_CreationStamp == stamp);
}
}  // namespace

void GC_WriteBarrier(CObjectBase* container, CObjectBase* value) {
  if (!g_GCEnabled) return;
  CheckMainThread(kCopyMessage);
  if (!container || !value) return;
  if (g_GC.state == 1 && NeedsMarkNow(container, value)) GC_MarkObject(value, true, container);
  if (container->m_Generation <= value->m_Generation) return;
  value->m_Flags |= OBJECT_FLAG_REMEMBERED;
  RememberedSet(value->m_Generation)->Insert(value, value);
  for (int32_t g = value->m_Generation + 1; g < container->m_Generation; ++g) {
    container->m_Flags |= OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_REMEMBERED_MANY;
    RememberedSet(g)->Insert(container, container);
  }
}

void GC_NoteDroppedReference(CObjectBase* object) {
  if (object) g_GC.highestDropped = std::max(g_GC.highestDropped, object->m_Generation);
}

void GC_ForgetNewObject(CObjectBase* object) {
  if (!g_GCEnabled || !object) return;
  for (int32_t g = 0; g <= object->m_Generation && g < GC_NUM_GENERATIONS; ++g)
    if (g_GCGenerations[g].m_pRemembered) g_GCGenerations[g].m_pRemembered->Remove(object);
}

void GC_PushRoot(CObjectBase* object) {
  if (!g_GCEnabled) return;
  GrowArray(s_RootStack, s_RootCapacity, s_RootCount + 1);
  s_RootStack[s_RootCount++] = object;
}

void GC_PopRoots(int32_t n) { s_RootCount = std::max(0, s_RootCount - n); }

CObjectBase* GC_TopRoot() { return s_RootCount ? s_RootStack[s_RootCount - 1] : nullptr; }

int32_t GC_RootDepth() { return s_RootCount; }

void GC_SetRootDepth(int32_t depth) { s_RootCount = std::clamp(depth, 0, s_RootCount); }

void GC_MarkObject(CObjectBase* object, bool force, CObjectBase*) {
  if (!object || (object->m_Flags & OBJECT_FLAG_ON_MARK_STACK) || object->m_VisitStamp >= g_GC.stamp) return;
  if (!force && object->m_Generation > g_GC.markingLimit) return;
  PushMark(object, force);
}

void GC_MarkRValue(const RValue* value, CObjectBase* container) {
  CObjectBase* object;
  switch (value->kind & KIND_MASK) {
    case VALUE_ARRAY: object = value->pArray ? value->pArray->m_pObject : nullptr; break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR: object = value->pObj; break;
    default: return;
  }
  GC_MarkObject(object, false, container);
}

void GC_CreateGlobalObject(uint32_t slots) {
  const int32_t generation = GC_GetNewObjectGeneration();
  GC_SetNewObjectGeneration(GC_NUM_GENERATIONS - 1);
  g_GlobalObject = CObjectBase::Alloc(slots, VALUE_UNSET, OBJECT_KIND_STRUCT);
  g_pRootObjectContainer = new ObjectContainer();
  g_GlobalObject->AddObject("@@ObjectContainer@@", g_pRootObjectContainer, 0);
  if (g_GCEnabled) g_GCGenerations[GC_NUM_GENERATIONS - 1].AddRemembered(g_GlobalObject);
  GC_SetNewObjectGeneration(generation);
}

void GC_AddRoot(CObjectBase* object) {
  if (!g_pRootObjectContainer || !object) return;
  g_pRootObjectContainer->m_Objects.Insert(object, object);
  GC_WriteBarrier(g_pRootObjectContainer, object);
}

void GC_RemoveRoot(CObjectBase* object) {
  if (!object) return;
  if (object->m_Kind == OBJECT_KIND_INSTANCE && g_pfnInstanceReleasePhysics) g_pfnInstanceReleasePhysics(object);
  if (!g_pRootObjectContainer) return;
  GCObjectSet& set = g_pRootObjectContainer->m_Objects;
  set.Remove(object);
  if (set.capacity > 4 * set.count) set.Compact(8);
}

// ---- The step of a cycle ----

namespace {

// Marking walks objects scattered over the heap: fetch the objects a few entries ahead, and the
// member maps of nearer ones, so that the misses overlap.
void PrefetchObject(const CObjectBase* o) {
  if (!o) return;  // an empty table slot
  __builtin_prefetch(o);
  __builtin_prefetch(reinterpret_cast<const char*>(o) + 64);
}

void PrefetchMarkEntries(int32_t at) {
  if (at + kPrefetchDistance < s_MarkCount) {
    if (const CObjectBase* o = s_MarkStack[at + kPrefetchDistance].object) PrefetchObject(o);
  }
  if (at + kPrefetchDistance / 2 < s_MarkCount) {
    if (const CObjectBase* o = s_MarkStack[at + kPrefetchDistance / 2].object)
      if (o->m_pMembers) __builtin_prefetch(o->m_pMembers->entries);
  }
}

void ProcessMarkEntry(MarkEntry entry) {
  CObjectBase* object = entry.object;
  if (!object) return;
  if (entry.root) g_GC.rootVisit = true;
  object->Mark(s_MarkBitmap, s_MarkWords * 32);
  g_GC.rootVisit = false;
  object->m_Flags &= ~OBJECT_FLAG_ON_MARK_STACK;
}

void StartCycle(int32_t g) {
  g_GC.collecting = g;
  ++g_GC.stamp;
  GCGeneration& gen = g_GCGenerations[g];
  gen.m_PrevTraversalTime = gen.m_TraversalTime;
  gen.m_TraversalTime = 0;
  int32_t low = INT32_MAX, high = -1;
  for (int32_t i = 0; i <= g; ++i) {
    low = std::min(low, g_GCGenerations[i].m_LowestIndex);
    high = std::max(high, g_GCGenerations[i].m_HighestIndex);
  }
  g_GC.sweepLow = low;
  g_GC.sweepEnd = high + 1;
  EmptyMarkStack();
  g_GC.state = 1;
  g_GC.tracedCount = 0;
  g_GC.markingLimit = g;
  if (gen.m_pRemembered)
    for (auto& e : *gen.m_pRemembered) GC_MarkObject(e.key, true, nullptr);
}

int64_t StepBudget(int64_t now) {
  int64_t budget = g_GCTargetFrameTime;
  if (budget >= 0) return budget;
  budget = -budget;
  const double fps = g_GameSpeed.GetTarget();
  if (fps > 0 && g_GameSpeed.GetFixedStep()) {
    const int64_t rest = g_GCFrameStartTime + int64_t(1000000.0 / fps) - now - g_GCFrameEndWork - kFrameReserve;
    budget = std::max(budget, rest);
  }
  return budget;
}

void PushStepRoots(int32_t g) {
  GCGeneration& gen = g_GCGenerations[g];
  gen.m_RootCount = 0;
  if (g_pfnCollectFixedRoots) {
    CObjectBase* fixed[3];
    const int32_t n = std::min(g_pfnCollectFixedRoots(fixed, 3), 3);
    for (int32_t i = 0; i < n; ++i) {
      GrowArray(gen.m_pRoots, gen.m_RootCapacity, gen.m_RootCount + 1);
      gen.m_pRoots[gen.m_RootCount++] = fixed[i];
    }
  }
  for (int32_t i = 0; i < gen.m_RootCount; ++i) GC_MarkObject(gen.m_pRoots[i], true, nullptr);
}

int32_t WorkEstimate() {
  int32_t h = 0;
  if (g_GC.prevTableCount >= 0) {
    const float added = float(std::max(0, s_Table.count - g_GC.prevTableCount));
    g_GC.workEstimate = g_GC.workEstimate * (1.0f - kWorkSmoothing) + kWorkMultiplier * added * kWorkSmoothing;
    h = int32_t(g_GC.workEstimate);
  }
  g_GC.prevTableCount = s_Table.count;
  return h;
}

// Appends every occupied, unmarked index of the sweep range to the condemned list; returns the
// number of marked survivors met.
int32_t Sweep() {
  s_CondemnedCount = 0;
  int32_t survivors = 0;
  const int32_t low = std::max(0, g_GC.sweepLow);
  const int32_t end = std::min(g_GC.sweepEnd, s_Table.capacity);
  for (int32_t w = low >> 5; w * 32 < end; ++w) {
    const uint32_t marked = s_MarkBitmap[w];
    uint32_t dead = s_Table.occupied[w] & ~marked;
    survivors += __builtin_popcount(s_Table.occupied[w] & marked);
    if (marked == 0xFFFFFFFFu) continue;
    while (dead) {
      const int32_t i = w * 32 + __builtin_ctz(dead);
      dead &= dead - 1;
      if (i < low || i >= end) continue;
      GrowArray(s_Condemned, s_CondemnedCapacity, s_CondemnedCount + 1);
      s_Condemned[s_CondemnedCount++] = s_Table.entries[i];
    }
  }
  return survivors;
}

bool CondemnedThisCycle(const CObjectBase* o, int32_t g) { return o->m_CreationStamp != g_GC.stamp && o->m_Generation <= g; }

// Calls the dispose method of each condemned struct once; true when any was called.
bool CallDisposeMethods(int32_t g) {
  if (GC_DisposeSlotId() < 0) return false;
  bool called = false;
  for (int32_t i = 0; i < s_CondemnedCount; ++i) {
    CObjectBase* o = s_Condemned[i];
    if (!CondemnedThisCycle(o, g) || (o->m_Flags & OBJECT_FLAG_DISPOSED)) continue;
    RValue* method = o->FindDisposeMethod();
    if (!method) continue;
    RValue result = {{0}, 0, VALUE_UNDEFINED};
    RValue callee = *method;
    JS_CallMethodValue2(o, &result, &callee, 0, nullptr);
    RValue_SetUndefined(&result);
    o->m_Flags |= OBJECT_FLAG_DISPOSED;
    called = true;
  }
  return called;
}

bool ThreadFreeing(bool forced) { return g_GCThreadedFree && !forced && s_pThread; }

ScriptArray** s_DeadArrays = nullptr;
int32_t s_DeadArrayCount = 0;
int32_t s_DeadArrayCapacity = 0;

int32_t FreeCondemned(int32_t g, bool forced) {
  int32_t collected = 0;
  const bool threaded = ThreadFreeing(forced);
  s_DeadArrayCount = 0;
  for (int32_t i = s_CondemnedCount - 1; i >= 0; --i) {
    if (i >= kPrefetchDistance) PrefetchObject(s_Condemned[i - kPrefetchDistance]);
    CObjectBase* o = s_Condemned[i];
    if (!CondemnedThisCycle(o, g)) continue;
    ForgetRemembered(o);
    ++collected;
    if (threaded) {
      o->ReleaseExtraRefs();
      GC_UnregisterObject(o);
      GrowArray(s_HandOver, s_HandOverCapacity, s_HandOverCount + 1);
      s_HandOver[s_HandOverCount++] = o;
    } else if (o->m_Kind == OBJECT_KIND_ARRAY) {
      GrowArray(s_DeadArrays, s_DeadArrayCapacity, s_DeadArrayCount + 1);
      s_DeadArrays[s_DeadArrayCount++] = static_cast<ScriptArray*>(o);
    } else {
      CObjectBase::Recycle(o, false);
    }
  }
  // Releasing a value that holds an array lowers that array's count: dead arrays go only after
  // every dead value has let go of them (the thread gets the same order by deleting arrays a turn later).
  for (int32_t i = 0; i < s_DeadArrayCount; ++i) s_DeadArrays[i]->ReleaseContents();
  for (int32_t i = 0; i < s_DeadArrayCount; ++i) CObjectBase::Recycle(s_DeadArrays[i], false);
  return collected;
}

// Survivors of generations 0..g-2 rise one generation: so do their remembered sets.
void PromoteRememberedSets(int32_t g) {
  GCGeneration* gens = g_GCGenerations;
  GCObjectSet* youngest = RememberedSet(g - 2);
  GCObjectSet* target = RememberedSet(g - 1);
  for (auto& e : *youngest) target->Insert(e.key, e.value);
  for (int32_t j = g - 2; j >= 1; --j) gens[j].m_pRemembered = gens[j - 1].m_pRemembered;
  youngest->Clear();
  gens[0].m_pRemembered = youngest;
}

// Promotes the survivors of the young generations and packs the young index range down.
void PromoteAndCompact(int32_t g, int32_t a, int32_t firstCondemned) {
  int32_t low = INT32_MAX, high = -1;
  for (int32_t i = 0; i <= a; ++i) {
    low = std::min(low, g_GCGenerations[i].m_LowestIndex);
    high = std::max(high, g_GCGenerations[i].m_HighestIndex);
    g_GCGenerations[i].m_LowestIndex = INT32_MAX;
    g_GCGenerations[i].m_HighestIndex = -1;
  }
  const int32_t start = std::max(0, std::min(firstCondemned, low));
  high = std::min(high, s_Table.capacity - 1);
  int32_t placed = start - 1;
  for (int32_t i = start; i <= high; ++i) {
    if (i + kPrefetchDistance <= high) PrefetchObject(s_Table.entries[i + kPrefetchDistance]);
    if (!s_Table.IsOccupied(i)) continue;
    CObjectBase* o = s_Table.entries[i];
    if (o->m_Generation < g - 1) ++o->m_Generation;
    placed = std::min(placed + 1, i);
    if (placed < i) {
      Table_Vacate(i);
      Table_Place(o, placed);
    }
    GC_ExtendGenerationRange(&g_GCGenerations[o->m_Generation], placed);
  }
  s_Table.rangeTop = 0;
  const int32_t from = std::max(0, placed);
  if (from < s_Table.capacity) s_Table.PushRange(from, s_Table.capacity - 1);
}

void UpdateStatistics(int32_t g, int32_t counter, int32_t collected, int64_t spent) {
  GCGeneration& gen = g_GCGenerations[g];
  const int32_t traced = g_GC.tracedCount;
  if (gen.m_LastCollection < 0) {
    gen.m_RefTraced = traced;
    gen.m_RefCollected = collected;
  } else if (counter > gen.m_LastCollection + 1) {
    for (int32_t h = g + 1; h < GC_NUM_GENERATIONS; ++h) {
      if (g_GCGenerations[h].m_LastCollection <= gen.m_LastCollection) continue;
      gen.m_RefTraced = traced;
      gen.m_CollectRatio = traced ? float(collected) / float(traced) : kInitialCollectRatio;
    }
  }
  gen.m_LastCollection = counter;
  gen.m_Traced = traced;
  gen.m_TraversalTime += spent;
}

// One step of the cycle collecting generations 0..g.
void CollectStep(int32_t g, int32_t counter, bool forced) {
  ResizeMarkBitmap(g_GC.state == 0);
  const int64_t stepStart = Time_GetMicroseconds();
  if (g_GC.state == 0 && g >= GC_NUM_GENERATIONS) {
    g_GC.timeFromFrameStart = stepStart - g_GCFrameStartTime;
    return;
  }
  if (g_GC.state == 0) StartCycle(g);
  g = g_GC.collecting;
  GCGeneration& gen = g_GCGenerations[g];

  const int64_t deadline = stepStart + StepBudget(stepStart);
  g_GC.timeFromFrameStart = stepStart - g_GCFrameStartTime;
  PushStepRoots(g);
  const int32_t h = WorkEstimate();

  int32_t k = 0;
  int64_t pushesAtCheck = s_MarkPushes;
  while (s_MarkProcessed < s_MarkCount) {
    PrefetchMarkEntries(s_MarkProcessed);
    ProcessMarkEntry(s_MarkStack[s_MarkProcessed++]);
    ++k;
    if (forced) continue;
    // The clock is read every 32 entries once the step has done the work the allocation rate
    // asks for; past the first 32, also after every 512 pushes, since a large array is one entry.
    if (k < kClockCheckInterval) continue;
    const bool heavy = s_MarkPushes - pushesAtCheck >= kHeavyPushes;
    if (!heavy && (k < h || k % kClockCheckInterval != 0)) continue;
    pushesAtCheck = s_MarkPushes;
    const int64_t now = Time_GetMicroseconds();
    if (now > deadline) {
      gen.m_TraversalTime += now - stepStart;
      return;
    }
  }
  s_MarkCount = s_MarkProcessed = 0;

  const int64_t now = Time_GetMicroseconds();
  if (k > 0 && !forced && gen.m_TraversalTime > 0 && now - gen.m_TraversalTime + gen.m_PrevTraversalTime > deadline) {
    gen.m_TraversalTime += now - stepStart;
    return;
  }

  if (g_GCThreadedFree && s_pThread) {
    if (!forced && ThreadBusy()) {
      gen.m_TraversalTime += Time_GetMicroseconds() - stepStart;
      return;
    }
    WaitForThread();
    GC_FlushDeferredReleases();
    s_HandOverCount = 0;
  }
  g_GCThreadedFree = g_GCThreadedFreePending;
  g_GC.markingLimit = GC_NUM_GENERATIONS;

  const int32_t sweepLength = std::max(0, g_GC.sweepEnd - g_GC.sweepLow);
  const int32_t survivors = Sweep();
  const int32_t firstCondemned = s_CondemnedCount ? s_Condemned[0]->m_GCIndex : INT32_MAX;

  if (CallDisposeMethods(g)) {
    g_GC.state = 2;
    g_GC.sweepLow = g_GC.sweepEnd = 0;
    return;
  }

  gen.m_Collected = 0;
  const int32_t collected = FreeCondemned(g, forced);
  gen.m_Collected = collected;
  s_CondemnedCount = 0;

  if (ThreadFreeing(forced)) {
    if (s_HandOverCount > 0 || s_Deferred.m_ArrayCount > 0) {
      s_HandedCount = s_HandOverCount;
      s_Requested.fetch_add(1, std::memory_order_release);
    } else {
      s_LastIterationTime.store(0);
    }
  }

  if (g >= 2) PromoteRememberedSets(g);
  const bool sparse = sweepLength > 0 && (survivors == 0 || float(sweepLength) / float(survivors) > 2.0f);
  if (g >= 2 || sparse) PromoteAndCompact(g, g >= 2 ? g - 2 : g, firstCondemned);

  UpdateStatistics(g, counter, collected, Time_GetMicroseconds() - stepStart);
  g_GC.state = 0;
  g_GC.sweepLow = g_GC.sweepEnd = 0;
  g_GC.cycleCompletedThisFrame = true;
}

int32_t ChooseAfter(int32_t g) {
  GCGeneration& gen = g_GCGenerations[g];
  if (gen.m_Traced <= kTracedThreshold && gen.m_TraversalTime <= kTraversalThreshold) return 0;
  const float reference = float(gen.m_RefTraced - gen.m_RefCollected);
  const float growth = reference < 1.0f ? 0.0f : float(gen.m_Traced - gen.m_Collected) / reference;
  if (growth > kGrowthLimit) {
    if (g < 3) return g + 1;
    g_GCGenerations[3].m_RefTraced = g_GCGenerations[3].m_Traced;
    return 3;
  }
  if (g <= 2 && gen.m_Traced >= 1) {
    const float r = gen.m_CollectRatio;
    if (r == 0.0f) return g + 1;
    if (r > 0.0f) {
      const float q = float(gen.m_Collected) / float(gen.m_Traced);
      gen.m_CollectRatio = r * kRatioGrowth;
      if (q < kCollectedPerTracedLimit && q / r < kRatioLimit) return g + 1;
    }
  }
  if (g == 1 || g == 2) {
    const int64_t younger = g_GCGenerations[g - 1].m_TraversalTime;
    if (younger >= 1 && float(gen.m_TraversalTime) / float(younger) > kTimeRatioLimit) return g + 1;
  }
  return 0;
}

void ChooseGeneration() {
  if (!g_GCDroppedReferenceHint) return;
  g_GC.nextGeneration = std::max(g_GC.nextGeneration, std::min(g_GC.highestDropped, 2) + 1);
  g_GC.highestDropped = -1;
}

void CompactRememberedSets() {
  for (int32_t g = 0; g < g_GC.nextGeneration && g < GC_NUM_GENERATIONS; ++g) {
    GCObjectSet* set = g_GCGenerations[g].m_pRemembered;
    if (set && set->capacity > 16 && set->capacity > 16 * set->count) set->Compact(16);
  }
}

void RunStep(bool forced) {
  const int32_t g = g_GC.nextGeneration;
  CollectStep(g, g_GC.counter, forced);
  switch (g_GC.state) {
    case 2:
      g_GC.lastCollected = g;
      ++g_GC.counter;
      g_GC.state = 0;
      break;
    case 1: break;
    default:
      if (g >= GC_NUM_GENERATIONS) break;
      g_GC.lastCollected = g;
      g_GC.nextGeneration = ChooseAfter(g);
      ++g_GC.counter;
      break;
  }
}

}  // namespace

void GC_Collect(int32_t requested) {
  g_GC.cycleCompletedThisFrame = false;
  if (!g_GCEnabled) return;
  requested = std::min(requested, GC_NUM_GENERATIONS - 1);
  // With automatic collection off only a pending gc_collect request runs.
  if (!g_GCAutoCollect && !g_GC.collectRequested) return;
  const bool forced = requested >= 0 || g_GC.collectRequested;
  if (!forced) {
    if (g_GC.state != 0) {
      RunStep(false);
      return;
    }
    ChooseGeneration();
  } else {
    g_GC.state = 0;
    g_GC.collectRequested = false;
    if (requested >= 0)
      g_GC.nextGeneration = requested;
    else
      ChooseGeneration();
  }
  CompactRememberedSets();
  RunStep(forced);
}

void GC_RequestCollection() {
  g_GC.collectRequested = true;
  g_GC.nextGeneration = 3;
}

void GC_CollectAll() {
  if (!g_GCEnabled || g_GCHeadless) return;
  const bool automatic = g_GCAutoCollect;
  g_GCAutoCollect = true;
  GC_Collect(GC_NUM_GENERATIONS - 1);
  g_GCAutoCollect = automatic;
  if (g_GCThreadedFree) {
    WaitForThread();
    GC_FlushDeferredReleases();
  }
}

void GC_FlushDeferredReleases() {
  GCDeferredList& d = s_Deferred;
  for (int32_t kind = 0; kind < GC_NUM_OBJECT_KINDS; ++kind) {
    if (!d.m_ReturnedHead[kind]) continue;
    CObjectBase::SplicePool(kind, d.m_ReturnedHead[kind], d.m_ReturnedTail[kind]);
    d.m_ReturnedHead[kind] = d.m_ReturnedTail[kind] = nullptr;
  }
  for (int32_t i = d.m_ValueCount - 1; i >= 0; --i) {
    RValue* cell = d.m_pValues[i];
    switch (cell->kind & KIND_MASK) {
      case VALUE_STRING: RValue_Free(cell); break;
      case VALUE_ARRAY:
        if (ArrayCopyOnWrite && cell->pArray) --cell->pArray->m_RefCount;
        break;
      default: KV_LOG("Invalid rval found in decref list\n"); break;
    }
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
    if (d.m_pReturnToPool[i]) d.AddCell(cell);
  }
  d.m_ValueCount = 0;
  RValuePool_SpliceFreeList(d.m_CellHead, d.m_CellTail, d.m_CellCount);
  d.m_CellHead = d.m_CellTail = nullptr;
  d.m_CellCount = 0;
}

// ---- The collector thread ----

namespace {

void DeleteCondemnedArrays() {
  GCDeferredList& d = s_Deferred;
  for (int32_t i = d.m_ArrayCount - 1; i >= 0; --i) {
    ScriptArray* a = d.m_pArrays[i];
    if (!a) {
      KV_LOG("NULL array found in free list\n");
      continue;
    }
    if (!a->m_pArray) KV_LOG("Array in free list is malformed\n");
    delete a;
  }
  d.m_ArrayCount = 0;
}

void CollectorThreadMain(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  bool first = true, second = false;
  int64_t previousTurnStart = 0;
  double sleep = 0;
  while (!thread->IsTerminateRequested()) {
    const int64_t turnStart = Time_GetMicroseconds();
    const bool busy = ThreadBusy();
    int64_t deadline = 0;
    if (!first) {
      // The rate comes from the game's data: anything outside a sane range (NaN included) must
      // not reach the integer conversion.
      const double rate = g_GameSpeed.GetFPS();
      const int32_t fps = rate >= 2 ? int32_t(std::min(rate, 1000000.0)) : 1;
      const int64_t period = 1000000 / fps;
      const int64_t horizon = std::min({busy ? turnStart - previousTurnStart : period, period, kThreadHorizon});
      deadline = turnStart + horizon;
    }
    if (busy) {
      DeleteCondemnedArrays();
      for (int32_t i = 0; i < s_HandedCount; ++i) CObjectBase::RecycleToList(s_HandOver[i], false, &s_Deferred);
      s_Done.fetch_add(1, std::memory_order_release);
    }
    const int64_t now = Time_GetMicroseconds();
    if (!first) {
      s_LastIterationTime.store(now - turnStart);
      const double left = double(deadline - now);
      if (second) {
        sleep = 0;
      } else {
        const double shrunk = kSleepShrink * left;
        sleep = shrunk < sleep ? shrunk : sleep + kSleepAdjust * (left - sleep);
      }
      if (sleep < 0) sleep = 0;
      g_GameSpeed.Sleep(int64_t(sleep));
    }
    second = first;
    first = false;
    previousTurnStart = now;
  }
}

}  // namespace

void GC_StartThread() {
  if (s_pThread) return;
  s_pThread = new Thread();
  if (!s_pThread->Start(CollectorThreadMain, nullptr, "GC Thread")) {
    delete s_pThread;  // freeing stays on the main thread
    s_pThread = nullptr;
  }
}

void GC_StopThread() {
  if (!s_pThread) return;
  WaitForThread();
  s_pThread->RequestTerminate();
  s_pThread->Join();
  delete s_pThread;
  s_pThread = nullptr;
}

// ---- Whole-program operations ----

void GC_ReleaseGlobals() {
  WaitForThread();
  GC_FlushDeferredReleases();
  if (g_GlobalObject) GC_ForgetNewObject(g_GlobalObject);
  g_GlobalObject = nullptr;
  g_pRootObjectContainer = nullptr;
  g_pStructPrototype = nullptr;
  g_pStructObjectPrototype = nullptr;
  g_pFunctionPrototype = nullptr;
}

void GC_Shutdown() {
  WaitForThread();
  GC_FlushDeferredReleases();
  g_GC.nextGeneration = 0;
  g_GC.counter = 0;
  for (GCGeneration& gen : g_GCGenerations) {
    if (gen.m_pRemembered) gen.m_pRemembered->Clear();
    GCObjectSet* set = gen.m_pRemembered;
    CObjectBase** roots = gen.m_pRoots;
    const int32_t rootCapacity = gen.m_RootCapacity;
    gen = kFreshGeneration;
    gen.m_pRemembered = set;
    gen.m_pRoots = roots;
    gen.m_RootCapacity = rootCapacity;
  }
}

// ---- Statistics ----

void GC_GetStats(GCStats* stats) {
  const int32_t g = g_GC.lastCollected;
  const bool fresh = g_GC.cycleCompletedThisFrame && g >= 0 && g < GC_NUM_GENERATIONS;
  stats->objectsTouched = fresh ? g_GCGenerations[g].m_Traced : 0;
  stats->objectsCollected = fresh ? g_GCGenerations[g].m_Collected : 0;
  stats->traversalTime = fresh ? g_GCGenerations[g].m_TraversalTime : 0;
  stats->collectionTime = s_LastIterationTime.load();
  stats->gcFrame = g_GC.counter;
  stats->generationCollected = g;
  stats->numGenerations = GC_NUM_GENERATIONS;
  for (int32_t& n : stats->numObjectsInGeneration) n = 0;
  for (int32_t i = 0; i < s_Table.capacity; ++i) {
    const CObjectBase* o = s_Table.entries[i];
    if (o && o->m_Generation >= 0 && o->m_Generation < GC_NUM_GENERATIONS) ++stats->numObjectsInGeneration[o->m_Generation];
  }
}

void GC_MakeStatsStruct(RValue* result) {
  GCStats s;
  GC_GetStats(&s);
  RValue_SetUndefined(result);
  RValue_NewStruct(result);
  InitStructObject(result, nullptr, nullptr, 0, nullptr);
  CObjectBase* o = result->pObj;
  GC_PushRoot(o);
  o->AddReal("objects_touched", s.objectsTouched, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("objects_collected", s.objectsCollected, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddInt64("traversal_time", s.traversalTime, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddInt64("collection_time", s.collectionTime, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("gc_frame", s.gcFrame, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("generation_collected", s.generationCollected, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("num_generations", s.numGenerations, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue counts = {{0}, 0, VALUE_UNDEFINED};
  for (int32_t g = GC_NUM_GENERATIONS - 1; g >= 0; --g) {
    RValue n = {{0}, 0, VALUE_REAL};
    n.val = s.numObjectsInGeneration[g];
    RValue_SetIndexed(&counts, &n, o, g);
  }
  o->AddRValue("num_objects_in_generation", &counts, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue_SetUndefined(&counts);
  GC_PopRoots(1);
}
