/*
 * Keeps items in one contiguous array whose cells are moved bytewise when it grows, shifts or is
 * sorted, with an explicit reset wherever a shift leaves a duplicate cell. Writers that may grow
 * the array first use Stable to protect a value lying in the array itself, then secure room
 * through Grow, then store under a DsRootScope. Clearing and destruction meet in DestroyNested,
 * which works with the handle tables to destroy marked containers.
 */
#include "foundation/ds/DsList.h"

#include <cstring>

#include "foundation/ds/DsCompare.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsSort.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/text/Random.h"
#include "foundation/system/Support.h"

namespace {
constexpr int32_t kGrowStep = 16;
}

DsList::~DsList() {
  DestroyNested();
  KV_FREE(m_pCells);
  m_pCells = nullptr;
  m_Capacity = 0;
  DsContainerObject::Detach(&m_pObject);
}

// Also shrinks: Copy passes the source's capacity, which may be the smaller one. New cells are
// zeroed to keep the rule that cells past the count hold the number 0.
bool DsList::Grow(int64_t capacity) {
  if (capacity > INT32_MAX) return false;
  void* cells = KV_REALLOC(m_pCells, size_t(capacity) * sizeof(RValue));
  if (!cells) return false;
  m_pCells = static_cast<RValue*>(cells);
  if (capacity > m_Capacity) memset(m_pCells + m_Capacity, 0, size_t(capacity - m_Capacity) * sizeof(RValue));
  m_Capacity = int32_t(capacity);
  return true;
}

// Add(GetItem(0)) on a full list could otherwise read freed memory after the growth. The copy is
// bitwise and takes no reference.
const RValue* DsList::Stable(const RValue* value, RValue* local) const {
  if (value < m_pCells || value >= m_pCells + m_Capacity) return value;
  *local = *value;
  return local;
}

void DsList::Add(const RValue* value) {
  RValue local;
  value = Stable(value, &local);
  if (m_Count >= m_Capacity) {
    // An eighth of the capacity once that exceeds 16: capacity 400 grows by 50, capacity 100 by
    // 16.
    const int32_t step = m_Capacity / 8 > kGrowStep ? m_Capacity / 8 : kGrowStep;
    if (!Grow(int64_t(m_Count) + step)) return;
  }
  DsRootScope root(ObjectFor(value));
  DsCell_Assign(&m_pCells[m_Count], value);
  ++m_Count;
}

void DsList::Insert(int32_t index, const RValue* value) {
  if (index < 0 || index > m_Count) return;
  RValue local;
  value = Stable(value, &local);
  if (m_Count >= m_Capacity && !Grow(int64_t(m_Count) + kGrowStep)) return;
  memmove(&m_pCells[index + 1], &m_pCells[index], size_t(m_Count - index) * sizeof(RValue));
  // After the shift this cell still has the bits of the item now at index + 1; resetting it
  // without a release leaves that reference with one owner.
  m_pCells[index] = {{0}, 0, VALUE_UNSET};
  DsRootScope root(ObjectFor(value));
  DsCell_Assign(&m_pCells[index], value);
  ++m_Count;
}

RValue* DsList::Set(int32_t index, const RValue* value, RValue* oldValue) {
  if (index < 0) {
    Foundation_RaiseError("DS_LIST index is negative (%d)\n", index);
    return nullptr;
  }
  RValue local;
  value = Stable(value, &local);
  // Set(7) on a list of 3 makes the count 8, and cells 3 to 6 already hold 0.
  const int64_t count = index >= m_Count ? int64_t(index) + 1 : m_Count;
  if (count >= m_Capacity && !Grow(count + kGrowStep)) return nullptr;
  m_Count = int32_t(count);
  RValue* cell = &m_pCells[index];
  DsRootScope root(ObjectFor(value));
  if (oldValue) {
    RValue_Free(oldValue);
    DsCell_Assign(oldValue, cell);
  }
  DsCell_Set(cell, value);
  return oldValue;
}

void DsList::Replace(int32_t index, const RValue* value) {
  if (index < 0 || index >= m_Count) {
    Foundation_RaiseError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
    return;
  }
  RValue* cell = &m_pCells[index];
  // The old item is released last, so a value that lives inside it survives until it has been
  // stored.
  const RValue old = *cell;
  *cell = {{0}, 0, VALUE_UNDEFINED};
  DsRootScope root(ObjectFor(value));
  DsCell_Assign(cell, value == cell ? &old : value);
  RValue released = old;
  RValue_Free(&released);
}

void DsList::Delete(int32_t index) {
  if (index < 0 || index >= m_Count) return;
  RValue_Free(&m_pCells[index]);
  memmove(&m_pCells[index], &m_pCells[index + 1], size_t(m_Count - index - 1) * sizeof(RValue));
  // The shift left the last cell a duplicate, so it is overwritten, not freed.
  m_pCells[--m_Count] = {{0}, 0, VALUE_REAL};
}

int32_t DsList::FindIndex(const RValue* value) const {
  for (int32_t i = 0; i < m_Count; ++i)
    if (CompareRValues(&m_pCells[i], value, false, g_DsPrecision) == 0) return i;
  return -1;
}

void DsList::Sort(bool ascending) {
  if (m_Count < 2) return;
  const int direction = ascending ? 1 : -1;
  const RValue* cells = m_pCells;
  std::vector<int32_t> order(static_cast<size_t>(m_Count));
  for (int32_t i = 0; i < m_Count; ++i) order[size_t(i)] = i;
  // Sorts positions, not cells: ascending, the items 30, 10, 20 give the order 1, 2, 0.
  DsMergeSort(order, [cells, direction](int32_t a, int32_t b) {
    return DsCompare(&cells[a], &cells[b], g_DsPrecision) * direction < 0;
  });
  // Cells move whole: no reference changes hands.
  std::vector<RValue> sorted(static_cast<size_t>(m_Count));
  for (int32_t i = 0; i < m_Count; ++i) sorted[size_t(i)] = cells[order[size_t(i)]];
  memcpy(m_pCells, sorted.data(), sorted.size() * sizeof(RValue));
}

void DsList::Shuffle() {
  // Eight swaps of random pairs per item, so 10 items take 80. An empty list never reaches
  // Random_IntMod(0).
  for (int64_t i = 0; i < 8 * int64_t(m_Count); ++i) {
    const uint32_t a = Random_IntMod(m_Count);
    const uint32_t b = Random_IntMod(m_Count);
    std::swap(m_pCells[a], m_pCells[b]);
  }
}

void DsList::Copy(const DsList* source) {
  if (!source) {
    DestroyNested();
    return;
  }
  if (source == this) return;
  for (int32_t i = 0; i < m_Count; ++i) DsCell_Zero(&m_pCells[i]);
  m_Count = 0;
  if (source->m_Capacity == 0) {
    KV_FREE(m_pCells);
    m_pCells = nullptr;
    m_Capacity = 0;
    return;
  }
  // With the count already 0, a failed growth leaves an empty list.
  if (!Grow(source->m_Capacity)) return;
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_LIST, this);
  DsRootScope root(m_pObject);
  for (int32_t i = 0; i < m_Capacity; ++i) DsCell_Assign(&m_pCells[i], &source->m_pCells[i]);
  m_Count = source->m_Count;
}

void DsList::DestroyNested() {
  DsMutexLock lock;
  m_Clearing = true;
  for (int32_t i = 0; i < m_Count; ++i) {
    RValue* cell = &m_pCells[i];
    if (cell->kind & (KIND_MARK_LIST | KIND_MARK_MAP)) {
      Ds_ClaimNested(cell);
      cell->kind &= ~(KIND_MARK_LIST | KIND_MARK_MAP);
    }
    RValue_SetUndefined(cell);
  }
  if (m_pCells) memset(m_pCells, 0, size_t(m_Capacity) * sizeof(RValue));
  m_Count = 0;
  DsContainerObject::Detach(&m_pObject);
  // m_Clearing is still set here, so a nested container marked with this list's handle cannot
  // claim it while it is being cleared.
  Ds_DrainClaimed();
  m_Clearing = false;
}

void DsList::MarkValues(CObjectBase* self) const {
  for (int32_t i = 0; i < m_Count; ++i) GC_MarkRValue(&m_pCells[i], self);
}
