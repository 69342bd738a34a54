/*
 * Keeps the pairs in two parallel arrays, where index i of the values belongs to index i of the
 * priorities, and answers queries by scanning them. FindValue locates a pair by value and Choose
 * by priority; lookups, priority changes and deletions build on those two, and deletions end in
 * RemovePair. Each array has its own capacity, so a walk over whole arrays uses the matching one.
 * Cells past m_Count must stay valid, since Clear frees the full capacity.
 */
#include "foundation/ds/DsPriority.h"

#include "foundation/ds/DsCompare.h"
#include "foundation/ds/DsStack.h"
#include "foundation/system/Support.h"

namespace {
constexpr int32_t kGrowStep = 16;
}

DsPriority::~DsPriority() { Clear(); }

void DsPriority::Clear() {
  m_Count = 0;
  for (int32_t i = 0; i < m_ValuesCapacity; ++i) RValue_Free(&m_pValues[i]);
  DsCells_Resize(&m_pValues, &m_ValuesCapacity, 0);
  for (int32_t i = 0; i < m_PrioritiesCapacity; ++i) RValue_Free(&m_pPriorities[i]);
  DsCells_Resize(&m_pPriorities, &m_PrioritiesCapacity, 0);
  DsContainerObject::Detach(&m_pObject);
}

void DsPriority::Add(const RValue* value, const RValue* priority) {
  const RValue v = *value, p = *priority;  // either may be a cell that the growth moves
  // Both arrays grow together; a half-done growth is finished by the next add.
  if (m_Count >= m_ValuesCapacity || m_Count >= m_PrioritiesCapacity) {
    const int64_t capacity = int64_t(m_Count) + kGrowStep;
    if (!DsCells_Resize(&m_pValues, &m_ValuesCapacity, capacity) ||
        !DsCells_Resize(&m_pPriorities, &m_PrioritiesCapacity, capacity))
      return;
  }
  if (KindIsCollected(v.kind) || KindIsCollected(p.kind)) DsContainerObject::Ensure(&m_pObject, DS_TYPE_PRIORITY, this);
  DsRootScope root(m_pObject);
  DsCell_Assign(&m_pValues[m_Count], &v);
  DsCell_Assign(&m_pPriorities[m_Count], &p);
  // The count rises only once both cells are filled, so scans and marking never meet half a pair.
  ++m_Count;
}

int32_t DsPriority::FindValue(const RValue* value) const {
  for (int32_t i = 0; i < m_Count; ++i)
    if (CompareRValues(&m_pValues[i], value, false, g_DsPrecision) == 0) return i;
  return -1;
}

void DsPriority::ChangePriority(const RValue* value, const RValue* priority) {
  const int32_t i = FindValue(value);
  if (i < 0) return;
  DsRootScope root(DsContainer_ObjectFor(priority, &m_pObject, DS_TYPE_PRIORITY, this));
  DsCell_Set(&m_pPriorities[i], priority);
}

RValue* DsPriority::FindPriority(const RValue* value) const {
  const int32_t i = FindValue(value);
  return i < 0 ? nullptr : &m_pPriorities[i];
}

// The last pair is copied bitwise over the gap and hands over its references, so its old cells are
// reset without being freed; freeing them would release what the moved pair still uses. With 5
// pairs, removing index 1 puts pair 4 there. When index is the last pair, the freed cells are
// copied onto themselves and then reset.
void DsPriority::RemovePair(int32_t index) {
  const int32_t last = --m_Count;
  RValue_Free(&m_pValues[index]);
  RValue_Free(&m_pPriorities[index]);
  m_pValues[index] = m_pValues[last];
  m_pPriorities[index] = m_pPriorities[last];
  m_pValues[last] = m_pPriorities[last] = {{0}, 0, VALUE_REAL};
}

void DsPriority::DeleteValue(const RValue* value) {
  const int32_t i = FindValue(value);
  if (i >= 0) RemovePair(i);
}

// Only a strictly better priority replaces the candidate: priorities 3, 1, 1 give index 1 for sign
// -1 and index 0 for sign 1.
int32_t DsPriority::Choose(int sign) const {
  if (m_Count == 0) return -1;
  int32_t candidate = 0;
  for (int32_t i = 1; i < m_Count; ++i) {
    const int r = CompareRValues(&m_pPriorities[i], &m_pPriorities[candidate], false, g_DsPrecision);
    if (sign < 0 ? r < 0 : r > 0) candidate = i;
  }
  return candidate;
}

RValue* DsPriority::FindMin() const {
  const int32_t i = Choose(-1);
  return i < 0 ? nullptr : &m_pValues[i];
}

RValue* DsPriority::FindMax() const {
  const int32_t i = Choose(1);
  return i < 0 ? nullptr : &m_pValues[i];
}

void DsPriority::DeleteChosen(RValue* result, int sign) {
  RValue_Free(result);
  *result = {{0}, 0, VALUE_REAL};
  const int32_t i = Choose(sign);
  if (i < 0) return;
  // The value is assigned to result before RemovePair frees the cell it came from.
  DsCell_Assign(result, &m_pValues[i]);
  RemovePair(i);
}

void DsPriority::DeleteMin(RValue* result) { DeleteChosen(result, -1); }
void DsPriority::DeleteMax(RValue* result) { DeleteChosen(result, 1); }

void DsPriority::Copy(const DsPriority* source) {
  if (!source) {
    Clear();
    return;
  }
  if (source == this) return;
  for (int32_t i = 0; i < m_Count; ++i) {
    DsCell_Zero(&m_pValues[i]);
    DsCell_Zero(&m_pPriorities[i]);
  }
  // The count stays 0 until both arrays are filled, so a failed resize leaves an empty queue.
  m_Count = 0;
  if (!DsCells_Resize(&m_pValues, &m_ValuesCapacity, source->m_ValuesCapacity) ||
      !DsCells_Resize(&m_pPriorities, &m_PrioritiesCapacity, source->m_PrioritiesCapacity))
    return;
  if (source->m_pObject) DsContainerObject::Ensure(&m_pObject, DS_TYPE_PRIORITY, this);
  DsRootScope root(m_pObject);
  for (int32_t i = 0; i < m_ValuesCapacity; ++i) DsCell_Assign(&m_pValues[i], &source->m_pValues[i]);
  for (int32_t i = 0; i < m_PrioritiesCapacity; ++i) DsCell_Assign(&m_pPriorities[i], &source->m_pPriorities[i]);
  m_Count = source->m_Count;
}

void DsPriority::MarkValues(CObjectBase* self) const {
  for (int32_t i = 0; i < m_Count; ++i) GC_MarkRValue(&m_pValues[i], self);
  for (int32_t i = 0; i < m_Count; ++i) GC_MarkRValue(&m_pPriorities[i], self);
}
