/*
 * Hands out items at the head index and adds them at the tail index of one cell array. Enqueue
 * grows the array when the tail reaches the capacity, and Dequeue reclaims the space in front of
 * the head. Clear lowers m_Capacity but leaves m_Storage alone, so the destructor has to release
 * the cells itself.
 */
#include "foundation/ds/DsQueue.h"

#include <cstring>

#include "foundation/ds/DsStack.h"
#include "foundation/memory/MemoryManager.h"

namespace {
constexpr int32_t kGrowStep = 16;
// Below this many dequeued cells the queue never compacts.
constexpr int32_t kCompactHead = 15;
}  // namespace

DsQueue::~DsQueue() {
  Clear();
  DsCells_Resize(&m_pCells, &m_Storage, 0);
}

void DsQueue::Enqueue(const RValue* value) {
  const RValue local = *value;  // the value may be a cell that the growth moves
  if (m_Tail >= m_Capacity) {
    if (!DsCells_Resize(&m_pCells, &m_Storage, int64_t(m_Tail) + kGrowStep)) return;
    m_Capacity = m_Storage;
  }
  DsRootScope root(DsContainer_ObjectFor(&local, &m_pObject, DS_TYPE_QUEUE, this));
  DsCell_Assign(&m_pCells[m_Tail], &local);
  ++m_Tail;
}

bool DsQueue::Dequeue(RValue* result) {
  if (m_Head == m_Tail) return false;
  const int32_t h = m_Head++;
  // With tail 40 and h 20, 19 items move from cells 21..39 to 0..18. As h is at least half the
  // tail, the items left never reach cell h.
  if (h > kCompactHead && h >= m_Tail / 2) {
    // The items left move to the front; cell h lies beyond them and keeps the item taken.
    const int32_t left = m_Tail - h - 1;
    memmove(&m_pCells[0], &m_pCells[h + 1], size_t(left) * sizeof(RValue));
    // The items were moved bitwise, so their old cells are overwritten without a release.
    for (int32_t i = h + 1; i < m_Tail; ++i) m_pCells[i] = {{0}, 0, VALUE_REAL};
    m_Tail = left;
    m_Head = 0;
  }
  DsCell_MoveOut(&m_pCells[h], result);
  return true;
}

void DsQueue::Clear() {
  m_Tail = m_Head = 0;
  for (int32_t i = 0; i < m_Capacity; ++i) RValue_SetUndefined(&m_pCells[i]);
  m_Capacity = 0;
  DsContainerObject::Detach(&m_pObject);
}

void DsQueue::Copy(const DsQueue* source) {
  if (!source) {
    Clear();
    return;
  }
  if (source == this) return;
  for (int32_t i = 0; i < m_Capacity; ++i) DsCell_Zero(&m_pCells[i]);
  m_Tail = m_Head = m_Capacity = 0;
  if (source->m_Capacity > m_Storage && !DsCells_Resize(&m_pCells, &m_Storage, source->m_Capacity)) return;
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_QUEUE, this);
  DsRootScope root(m_pObject);
  for (int32_t i = 0; i < source->m_Capacity; ++i) DsCell_Assign(&m_pCells[i], &source->m_pCells[i]);
  // Cells were copied to the same positions, so head and tail carry over unchanged.
  m_Tail = source->m_Tail;
  m_Head = source->m_Head;
  m_Capacity = source->m_Capacity;
}

void DsQueue::MarkValues(CObjectBase* self) const {
  for (int32_t i = m_Head; i < m_Tail; ++i) GC_MarkRValue(&m_pCells[i], self);
}
