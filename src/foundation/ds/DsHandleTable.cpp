/*
 * Stores containers under integer handles and destroys them together with the containers nested
 * inside. Map and list operations look a slot up under the ds mutex, which must be recursive
 * because destruction calls back into locked routines. Nested destruction has two phases: a clear
 * hands each marked cell to Ds_ClaimNested, which empties the slot and queues the container, then
 * Ds_DrainClaimed deletes what is queued. A deleted list or map runs its own clear and so may
 * queue more, which the same drain picks up.
 */
#include "foundation/ds/DsHandleTable.h"

#include <cstring>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/values/ConvertHooks.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/Mutex.h"
#include "foundation/system/WarningHook.h"

DsHandleTable<DsList> g_DsLists;
DsHandleTable<DsMap> g_DsMaps;
DsHandleTable<DsGrid> g_DsGrids;
DsHandleTable<DsQueue> g_DsQueues;
DsHandleTable<DsStack> g_DsStacks;
DsHandleTable<DsPriority> g_DsPriorities;

namespace {

constexpr int32_t kTableStep = 16;

// Built on first use, so a lock taken during another file's static initialisation still finds a
// constructed mutex.
Mutex& DsMutex() {
  static Mutex mutex(MutexName::Ds);
  return mutex;
}

// Containers claimed by nested destruction, waiting for the outermost clear to delete them.
struct Claimed {
  // One of the two is set and the other null, so the drain can delete both without a test.
  DsList* list;
  DsMap* map;
};
std::vector<Claimed> s_Claimed;
bool s_Draining = false;

// The handle a marked cell holds. Marks are set by scripts on any item, so a value with no
// sensible index names nothing instead of raising in the middle of a clear.
bool MarkedIndex(const RValue* cell, int32_t* index) {
  switch (cell->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: *index = Convert_TruncToInt32(cell->val); return true;
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
    case VALUE_PTR: *index = cell->v32; return true;
    case VALUE_STRING: {
      bool failed = false;
      *index = int32_t(Convert_StringToInt64(RValue_GetString(cell), false, &failed));
      return !failed;
    }
    default: return false;
  }
}

// Emptying the slot at the moment of the claim prevents a double delete: if two cells are both
// marked with handle 3, the first takes the container and the second finds null. A container with
// m_Clearing set is refused, which ends cycles that lead back to it.
template <class T>
T* TakeForDestruction(DsHandleTable<T>& table, int32_t index) {
  if (index < 0 || index >= table.m_Count) return nullptr;
  T* container = table.m_pItems[index];
  if (!container || container->m_Clearing) return nullptr;
  table.Empty(index);
  return container;
}

template <class T>
void DeleteAll(DsHandleTable<T>& table) {
  for (int32_t i = 0; i < table.m_Count; ++i) {
    delete table.m_pItems[i];
    table.Empty(i);
  }
}

}  // namespace

void DsMutex_Lock() { DsMutex().Lock(); }
void DsMutex_Unlock() { DsMutex().Unlock(); }

// The slot returned is still null, so a second call before the caller stores something gives the
// same index again.
template <class T>
int32_t DsHandleTable<T>::FindFreeIndex() {
  for (int32_t i = m_FreeHint; i < m_Count; ++i)
    if (!m_pItems[i]) return m_FreeHint = i;
  if (m_Count >= m_Capacity) {
    const int64_t capacity = int64_t(m_Count) + kTableStep;
    if (capacity > INT32_MAX) return -1;
    void* items = KV_REALLOC(m_pItems, size_t(capacity) * sizeof(T*));
    if (!items) return -1;
    m_pItems = static_cast<T**>(items);
    // Get accepts indexes up to the capacity, so the fresh slots must read as null. With 16 of 16
    // slots full, slots 16 to 31 are cleared and 16 is returned.
    memset(m_pItems + m_Capacity, 0, size_t(capacity - m_Capacity) * sizeof(T*));
    m_Capacity = int32_t(capacity);
  }
  m_FreeHint = m_Count;
  return m_Count++;
}

template <class T>
int32_t DsHandleTable<T>::Add(T* container) {
  const int32_t index = FindFreeIndex();
  if (index >= 0) m_pItems[index] = container;
  return index;
}

template struct DsHandleTable<DsList>;
template struct DsHandleTable<DsMap>;
template struct DsHandleTable<DsGrid>;
template struct DsHandleTable<DsQueue>;
template struct DsHandleTable<DsStack>;
template struct DsHandleTable<DsPriority>;

int32_t DsMap_FindFreeIndex() {
  DsMutexLock lock;
  return g_DsMaps.FindFreeIndex();
}

bool DsMap_Destroy(int32_t index) {
  DsMutexLock lock;
  if (index < 0 || index >= g_DsMaps.m_Count) return false;
  DsMap* map = g_DsMaps.m_pItems[index];
  if (!map) {
    Foundation_RaiseWarning("ds_map_destroy::Attempting to destroy a dsmap that is already null at index %d\n", index);
    return false;
  }
  // Emptied first: a marked value inside that leads back here finds nothing to destroy.
  g_DsMaps.Empty(index);
  delete map;
  return true;
}

bool DsList_Destroy(int32_t index) {
  DsMutexLock lock;
  if (index < 0 || index >= g_DsLists.m_Count || !g_DsLists.m_pItems[index]) return false;
  DsList* list = g_DsLists.m_pItems[index];
  g_DsLists.Empty(index);
  delete list;
  return true;
}

int32_t DsMap_New() {
  auto* map = new DsMap();
  DsMutexLock lock;
  const int32_t index = g_DsMaps.Add(map);
  if (index < 0) delete map;
  return index;
}

namespace {

// ds_map_add of key -> (text, or the number when there is no text) on the map in slot index:
// 1 added, 0 key present, -1 no map there.
int32_t AddToMap(int32_t index, const char* key, const char* text, double number) {
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(index);
  if (!map) return -1;
  return map->AddCString(key, text, number) ? 1 : 0;
}

}  // namespace

// A key already present (0) still counts as success here; the Unchecked pair below reports it as
// 0, the same as a missing map.
bool DsMap_AddInt(int32_t index, const char* key, int32_t value) { return AddToMap(index, key, nullptr, value) >= 0; }

bool DsMap_AddCString(int32_t index, const char* key, const char* text) {
  return AddToMap(index, key, text ? text : "", 0.0) >= 0;
}

int32_t DsMap_AddRealUnchecked(int32_t index, const char* key, double value) {
  return AddToMap(index, key, nullptr, value) > 0;
}

int32_t DsMap_AddStringUnchecked(int32_t index, const char* key, const char* text) {
  return AddToMap(index, key, text ? text : "", 0.0) > 0;
}

void Ds_DestroyAll() {
  DsMutexLock lock;
  // Destroying one map can empty later slots through its marks, hence the test of each slot;
  // without it DsMap_Destroy would warn about a null one.
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i)
    if (g_DsMaps.m_pItems[i]) DsMap_Destroy(i);
  for (int32_t i = 0; i < g_DsLists.m_Count; ++i)
    if (g_DsLists.m_pItems[i]) DsList_Destroy(i);
  DeleteAll(g_DsStacks);
  DeleteAll(g_DsQueues);
  DeleteAll(g_DsPriorities);
  DeleteAll(g_DsGrids);
  g_AsyncLoad = -1;
}

void Ds_ClaimNested(const RValue* cell) {
  int32_t index;
  if (!(cell->kind & (KIND_MARK_LIST | KIND_MARK_MAP)) || !MarkedIndex(cell, &index)) return;
  if (cell->kind & KIND_MARK_MAP) {
    if (DsMap* map = TakeForDestruction(g_DsMaps, index)) s_Claimed.push_back({nullptr, map});
  } else if (DsList* list = TakeForDestruction(g_DsLists, index)) {
    s_Claimed.push_back({list, nullptr});
  }
}

void Ds_DrainClaimed() {
  if (s_Draining) return;
  s_Draining = true;
  while (!s_Claimed.empty()) {
    // Copied and popped before the deletes, because those may push to s_Claimed and move its
    // storage. For list A holding B holding C, deleting B queues C and B's own drain returns at
    // once, so deep nesting costs no stack depth.
    const Claimed c = s_Claimed.back();
    s_Claimed.pop_back();
    delete c.list;
    delete c.map;
  }
  s_Draining = false;
}
