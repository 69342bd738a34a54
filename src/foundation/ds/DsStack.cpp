/*
 * Keeps a stack of values in one array whose live cells are those below m_Count. Push and Pop work
 * at the top end, while Clear and Copy replace the whole contents. Cells above the count are left
 * as the number 0, so the array can be resized or copied whole without touching stale values.
 */
#include "foundation/ds/DsStack.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"

namespace {
constexpr int32_t kGrowStep = 16;
}

bool DsCells_Resize(RValue** cells, int32_t* capacity, int64_t newCapacity) {
  if (newCapacity > INT32_MAX || newCapacity < 0) return false;
  if (newCapacity == 0) {
    KV_FREE(*cells);
    *cells = nullptr;
    *capacity = 0;
    return true;
  }
  void* grown = KV_REALLOC(*cells, size_t(newCapacity) * sizeof(RValue));
  if (!grown) return false;
  *cells = static_cast<RValue*>(grown);
  // Growing from 16 to 32 clears cells 16 to 31; Copy walks the whole capacity and so reads unused
  // cells too.
  if (newCapacity > *capacity) memset(*cells + *capacity, 0, size_t(newCapacity - *capacity) * sizeof(RValue));
  *capacity = int32_t(newCapacity);
  return true;
}

// The value changes owner by a plain struct copy, so the cell must be reset or the same value
// would be released twice.
void DsCell_MoveOut(RValue* cell, RValue* result) {
  RValue_Free(result);
  *result = *cell;
  *cell = {{0}, 0, VALUE_REAL};
}

DsStack::~DsStack() { Clear(); }

void DsStack::Push(const RValue* value) {
  const RValue local = *value;  // the value may be a cell that the growth moves
  // The first push makes 16 cells and the 17th makes 32. When the growth fails the value is
  // dropped and the count stays.
  if (m_Count >= m_Capacity && !DsCells_Resize(&m_pCells, &m_Capacity, int64_t(m_Count) + kGrowStep)) return;
  DsRootScope root(DsContainer_ObjectFor(&local, &m_pObject, DS_TYPE_STACK, this));
  DsCell_Assign(&m_pCells[m_Count], &local);
  ++m_Count;
}

bool DsStack::Pop(RValue* result) {
  if (!m_Count) return false;
  DsCell_MoveOut(&m_pCells[--m_Count], result);
  return true;
}

void DsStack::Clear() {
  for (int32_t i = 0; i < m_Count; ++i) RValue_Free(&m_pCells[i]);
  m_Count = 0;
  DsCells_Resize(&m_pCells, &m_Capacity, 0);
  DsContainerObject::Detach(&m_pObject);
}

void DsStack::Copy(const DsStack* source) {
  if (!source) {
    Clear();
    return;
  }
  // Without this test a self-copy would zero its own cells before reading them.
  if (source == this) return;
  for (int32_t i = 0; i < m_Count; ++i) DsCell_Zero(&m_pCells[i]);
  m_Count = 0;
  if (!DsCells_Resize(&m_pCells, &m_Capacity, source->m_Capacity)) return;
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_STACK, this);
  DsRootScope root(m_pObject);
  for (int32_t i = 0; i < m_Capacity; ++i) DsCell_Assign(&m_pCells[i], &source->m_pCells[i]);
  m_Count = source->m_Count;
}

void DsStack::MarkValues(CObjectBase* self) const {
  for (int32_t i = 0; i < m_Count; ++i) GC_MarkRValue(&m_pCells[i], self);
}
