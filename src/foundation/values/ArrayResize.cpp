/*
 * Resizes a script array in place, clearing the dropped elements first and reallocating only when
 * the capacity is too small.
 */
#include "foundation/values/ArrayResize.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"

int32_t ScriptArray_Resize(ArrayRef* a, int32_t length) {
  if (length < 0) length = 0;
  // The capacity stays: shrinking from 10 to 4 and then growing to 8 shows cells 4 to 7 as
  // undefined.
  for (int32_t i = length; i < a->m_Length; ++i) RValue_SetUndefined(&a->m_Items[i]);
  if (length > a->m_Capacity) {
    void* items = MemoryManager::ReAlloc(a->m_Items, size_t(length) * sizeof(RValue), __FILE__, __LINE__, false);
    if (!items) return 1;
    a->m_Items = static_cast<RValue*>(items);
    // Zero bits are the real 0.
    memset(a->m_Items + a->m_Capacity, 0, size_t(length - a->m_Capacity) * sizeof(RValue));
    a->m_Capacity = length;
  }
  a->m_Length = length;
  return 1;
}
