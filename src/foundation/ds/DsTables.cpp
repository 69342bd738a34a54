/*
 * Gives the rest of the program access to the handle tables, where a container is named by its
 * slot index and a null slot means no container. Two templates do the shared work: one hands out a
 * table's slot array, the other scans it for a usage report. The remaining functions look up a
 * list, add to a map or create a grid. Only the map function takes the ds mutex itself.
 */
#include "foundation/ds/DsTables.h"

#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/ErrorHook.h"

namespace {

// Walks the slots handed out and skips null ones. With slots live, null, live, null it returns 2,
// with highest 2 and length 4.
template <class T>
int32_t Usage(const DsHandleTable<T>& table, int32_t* highest, int32_t* length) {
  int32_t live = 0;
  *highest = -1;
  for (int32_t i = 0; i < table.m_Count; ++i) {
    if (!table.m_pItems[i]) continue;
    ++live;
    *highest = i;
  }
  *length = table.m_Count;
  return live;
}

template <class T>
T** Slots(const DsHandleTable<T>& table, int32_t* length) {
  *length = table.m_Count;
  return table.m_pItems;
}

}  // namespace

DsList* DsList_Get(int32_t index) {
  DsList* list = g_DsLists.Get(index);
  if (!list) Foundation_RaiseError("Data structure with index does not exist.");
  return list;
}

int32_t DsList_FindFreeIndex() { return g_DsLists.FindFreeIndex(); }

DsStack** DsStack_GetTable(int32_t* length) { return Slots(g_DsStacks, length); }
DsQueue** DsQueue_GetTable(int32_t* length) { return Slots(g_DsQueues, length); }
DsPriority** DsPriority_GetTable(int32_t* length) { return Slots(g_DsPriorities, length); }
DsGrid** DsGrid_GetTable(int32_t* length) { return Slots(g_DsGrids, length); }

int32_t DsStack_GetUsage(int32_t* highest, int32_t* length) { return Usage(g_DsStacks, highest, length); }
int32_t DsQueue_GetUsage(int32_t* highest, int32_t* length) { return Usage(g_DsQueues, highest, length); }
int32_t DsList_GetUsage(int32_t* highest, int32_t* length) { return Usage(g_DsLists, highest, length); }
int32_t DsMap_GetUsage(int32_t* highest, int32_t* length) { return Usage(g_DsMaps, highest, length); }
int32_t DsPriority_GetUsage(int32_t* highest, int32_t* length) { return Usage(g_DsPriorities, highest, length); }
int32_t DsGrid_GetUsage(int32_t* highest, int32_t* length) { return Usage(g_DsGrids, highest, length); }

bool DsMap_AddValue(int32_t index, const char* key, const RValue* value) {
  // Held from the lookup to the return, so the map is found and filled under one lock.
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(index);
  if (!map) return false;
  RValue keyValue = {{0}, 0, VALUE_UNDEFINED};
  // A null key is stored under the empty string.
  String_New(&keyValue, key ? key : "");
  map->Add(&keyValue, value);
  RValue_Free(&keyValue);
  // True says only that the map exists; it is also the answer when the key was present and kept
  // its old value.
  return true;
}

void DsGrid_New(RValue* result, int32_t width, int32_t height) {
  RValue_SetUndefined(result);
  *result = {{.v64 = MakeReferenceHandle(REFID_DS_GRID, -1)}, 0, VALUE_REF};
  if (width < 0 || height < 0) {
    Foundation_RaiseError("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
    return;
  }
  auto* grid = new DsGrid(width, height);
  const int32_t index = g_DsGrids.Add(grid);
  // No slot was obtained, so the grid is still owned here and is deleted; result keeps the index
  // -1 set at the start.
  if (index < 0) {
    delete grid;
    return;
  }
  result->v64 = MakeReferenceHandle(REFID_DS_GRID, index);
}
