// The ds handle tables: one per container kind, slot index = the handle scripts see (as a ref
// with the kind's type id). A destroyed container's slot is set to null and reused, lowest first.
// The one recursive "DsMutex" guards the tables; the ds_list and ds_map operations take it, the
// other kinds are main-thread only.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class DsList;
class DsMap;
class DsGrid;
class DsQueue;
class DsStack;
class DsPriority;

void DsMutex_Lock();
void DsMutex_Unlock();

class DsMutexLock {
 public:
  DsMutexLock() { DsMutex_Lock(); }
  ~DsMutexLock() { DsMutex_Unlock(); }
  DsMutexLock(const DsMutexLock&) = delete;
  DsMutexLock& operator=(const DsMutexLock&) = delete;
};

template <class T>
struct DsHandleTable {
  T** m_pItems = nullptr;
  int32_t m_Count = 0;     // slots in use (live or emptied)
  int32_t m_Capacity = 0;  // slots allocated; those from the count on are null
  int32_t m_FreeHint = 0;  // no slot below it is empty: the search for a free one starts here

  // The container in slot index, or null (index outside the table, or an empty slot).
  T* Get(int32_t index) const { return index >= 0 && index < m_Capacity ? m_pItems[index] : nullptr; }
  // The lowest empty slot below the count; else a new slot at the end (the table grows by 16).
  // -1 when the table cannot grow. The caller stores the container.
  int32_t FindFreeIndex();
  // Empties a slot (the container is the caller's).
  void Empty(int32_t index) {
    m_pItems[index] = nullptr;
    if (index < m_FreeHint) m_FreeHint = index;
  }
  // Stores a new container in the lowest free slot; its index, or -1 (the container is then the
  // caller's to delete).
  int32_t Add(T* container);
};

extern DsHandleTable<DsList> g_DsLists;
extern DsHandleTable<DsMap> g_DsMaps;
extern DsHandleTable<DsGrid> g_DsGrids;
extern DsHandleTable<DsQueue> g_DsQueues;
extern DsHandleTable<DsStack> g_DsStacks;
extern DsHandleTable<DsPriority> g_DsPriorities;

// FindFreeIndex of the map table under the ds mutex.
int32_t DsMap_FindFreeIndex();

// The routine of ds_map_destroy: destroys the map in slot index (and the containers its marks
// refer to) and empties the slot. An empty slot gives the warning "ds_map_destroy::Attempting to
// destroy a dsmap that is already null at index %d\n". True when a map was destroyed.
bool DsMap_Destroy(int32_t index);
// The routine of ds_list_destroy: the same for a list; an empty slot does nothing.
bool DsList_Destroy(int32_t index);

// Engine services that build maps for scripts.
// A new empty ds_map's index (-1 when the table cannot grow).
int32_t DsMap_New();
// key -> the number value / a copy of the text, added as ds_map_add does (a present key keeps its
// value). False when index names no map.
bool DsMap_AddInt(int32_t index, const char* key, int32_t value);
bool DsMap_AddCString(int32_t index, const char* key, const char* text);
// Under the ds mutex: key -> the number / a copy of the text; 1 added, 0 key present or no map.
int32_t DsMap_AddRealUnchecked(int32_t index, const char* key, double value);
int32_t DsMap_AddStringUnchecked(int32_t index, const char* key, const char* text);

// The end of a run: every container destroyed, every slot emptied, async_load back to -1.
void Ds_DestroyAll();

// Nested destruction (the list and map clears): takes the container that a marked cell refers to
// out of its table for destruction once the clear that found it has finished. Containers being
// cleared and emptied slots are left alone. Call under the ds mutex.
void Ds_ClaimNested(const RValue* cell);
// Destroys every claimed container (their own marks claiming further ones). Only the outermost
// clear under way drains; nested calls return at once.
void Ds_DrainClaimed();
