#include "foundation/values/ArrayRef.h"

#include <cstdarg>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/system/ErrorHook.h"

IndexErrorRecord g_IndexError = {0, 0, 0, 0, -1};
int64_t g_ArrayOwner = 0;
CObjectBase* g_CurrentContainer = nullptr;
CObjectBase* g_CurrentElementContainer = nullptr;
RefStampState g_RefStamp = {false, 0};

namespace {

// Items of many megabytes grow through the memory manager's resize, which moves them by their
// pages within mappings of their own backed by 2 MiB pages: the old cells are neither copied nor
// faulted in again, and only the room the array reaches is touched. Growing into a fresh block
// each time touched every block of the series (some 2.6 times the final size, 54 MB for a
// million cells filled one at a time).
constexpr size_t kLargeGrowthBytes = size_t(4) << 20;

// Grows the items to hold newCapacity cells, the new cells cleared. False, with nothing changed,
// when that passes the 32-bit size bound or memory runs out.
bool GrowItems(ArrayRef* a, int64_t newCapacity) {
  if (newCapacity > ARRAY_MAX_CELLS) return false;
  const size_t bytes = size_t(newCapacity) * sizeof(RValue);
  // The new cells are cleared once: a large block's by the memory manager, which knows which of
  // its new pages come from the system already zero (clearing those would touch the room the
  // array has not reached yet); a smaller block's below, as it comes back uncleared.
  const bool large = bytes >= kLargeGrowthBytes;
  void* items = large ? MemoryManager::ReAllocGrowing(a->m_Items, bytes, "Files/Code/VM_Exec", __LINE__)
                      : MemoryManager::ReAlloc(a->m_Items, bytes, "Files/Code/VM_Exec", __LINE__, false);
  if (!items) return false;
  a->m_Items = static_cast<RValue*>(items);
  if (!large) memset(a->m_Items + a->m_Capacity, 0, size_t(newCapacity - a->m_Capacity) * sizeof(RValue));
  a->m_Capacity = int32_t(newCapacity);
  return true;
}

// The capacity a write past the end grows the items to: the new length, or, once the array holds
// kTightCells cells (or asked to grow by half), half as much again as it held when that is more,
// so that filling an array one element at a time costs O(n) moves in all rather than a copy of
// the whole array per element. Small arrays stay tight. The length stays exact.
constexpr int32_t kTightCells = 16;
int64_t GrownCapacity(const ArrayRef* a, int64_t length) {
  if (a->m_Capacity < kTightCells && !(a->m_Flags & ARRAY_FLAG_GROW_BY_HALF)) return length;
  const int64_t half = int64_t(a->m_Capacity) * 3 / 2;
  return half > length ? std::min<int64_t>(half, ARRAY_MAX_CELLS) : length;
}

void SetIndexError(int32_t index, int32_t bound) { g_IndexError = {1, index, 0, bound, -1}; }

// The container of arrays that an element read makes or copies.
CObjectBase* ReadContainer() { return g_CurrentContainer ? g_CurrentContainer : g_GlobalObject; }

// Releases what the cell held and makes it hold a new empty array.
ArrayRef* MakeCellNewArray(RValue* cell) {
  if (KindIsRefCounted(cell->kind)) RValue_Free(cell);
  ArrayRef* a = ArrayRef_New();
  cell->pArray = a;
  cell->kind = VALUE_ARRAY;
  return a;
}

bool CellHoldsArray(const RValue* cell) { return (cell->kind & KIND_MASK) == VALUE_ARRAY; }

bool FailRead(RValue* result, const RValue* cell, int32_t index) {
  const ArrayRef* a = CellHoldsArray(cell) ? cell->pArray : nullptr;
  SetIndexError(index, a ? a->m_Length : 0);
  result->v64 = 0;
  result->kind = VALUE_REAL;
  return false;
}

}  // namespace

int32_t ScriptArray_Resize(ArrayRef* a, int32_t length) {
  if (length < 0) length = 0;
  for (int32_t i = length; i < a->m_Length; ++i) RValue_SetUndefined(&a->m_Items[i]);
  if (length > a->m_Capacity && !GrowItems(a, length)) return 1;
  a->m_Length = length;
  return 1;
}

void ArrayRef_ReleaseSole(ArrayRef* a) {
  a->m_Flags &= uint8_t(~ARRAY_FLAG_SOLE);
  RValue* const items = a->m_Items;
  for (int32_t i = 0; i < a->m_Length; ++i)
    if (KindIsRefCounted(items[i].kind)) RValue_Free(&items[i]);
  a->m_Items = nullptr;
  a->m_Length = a->m_Capacity = 0;
  KV_FREE(items);
}

// ---- ScriptArray ----

ScriptArray::ScriptArray() : CObjectBase(0, VALUE_UNSET) {
  m_pArray = new ArrayRef{};
  m_pArray->m_pObject = this;
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_ARRAY;
}

ScriptArray::~ScriptArray() {
  ArrayRef* a = m_pArray;
  for (int32_t i = 0; i < a->m_Length; ++i) RValue_SetUndefined(&a->m_Items[i]);
  KV_FREE(a->m_Items);
  delete a;
  m_pArray = nullptr;
}

bool ScriptArray::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  GC_MarkArrayElements(this, 0);
  return true;
}

void ScriptArray::ReleaseContents() {
  FreeMembers(false, nullptr);
  ArrayRef* a = m_pArray;
  for (int32_t i = 0; i < a->m_Length; ++i) RValue_SetUndefined(&a->m_Items[i]);
  a->m_Length = 0;
}

void ScriptArray::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

// On the collector thread, strings and arrays are left for the main thread to release; the
// array itself is deleted by the thread's next turn, after the main thread has released them.
void ScriptArray::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  ArrayRef* a = m_pArray;
  for (int32_t i = 0; i < a->m_Length; ++i) {
    RValue* e = &a->m_Items[i];
    const uint32_t kind = e->kind & KIND_MASK;
    if (list && (kind == VALUE_STRING || kind == VALUE_ARRAY))
      list->AddValue(e, false);
    else
      RValue_SetUndefined(e);
  }
  a->m_Length = 0;
  if (list)
    list->AddArray(this);
  else
    delete this;
}

// ---- Creation ----

ArrayRef* ArrayRef_New() {
  ArrayRef* a = (new ScriptArray())->m_pArray;
  if (ArrayCopyOnWrite) {
    a->m_RefCount = 1;
    a->m_Owner = 0;
  }
  return a;
}

ArrayRef* Array_NewResult(RValue* result, int32_t count) {
  RValue_SetUndefined(result);
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  *result = {{.pArray = a}, 0, VALUE_ARRAY};
  ScriptArray_Resize(a, count);
  return a;
}

void CreateRealArray(RValue* result, int32_t count, ...) {
  ArrayRef* a = ArrayRef_New();
  ScriptArray_Resize(a, count);
  va_list values;
  va_start(values, count);
  for (int32_t i = 0; i < count; ++i) a->m_Items[i] = {{.val = va_arg(values, double)}, 0, VALUE_REAL};
  va_end(values);
  RValue_Free(result);
  *result = {{.pArray = a}, 0, VALUE_ARRAY};
}

ArrayRef* ArrayRef_NewFromRange(ArrayRef* source, int64_t owner, int32_t start, int32_t count) {
  if (!source) return nullptr;
  if (count == ARRAY_COUNT_ALL) count = source->m_Length;
  // Callers keep the range inside the source; a range that is not is cut to it.
  if (start < 0) start = 0;
  if (int64_t(start) + count > source->m_Length) count = start < source->m_Length ? source->m_Length - start : 0;
  if (count < 0) count = 0;

  ArrayRef* a = ArrayRef_New();
  a->m_Owner = owner;
  if (count > 0 && GrowItems(a, count)) {
    a->m_Length = count;
    GC_PushRoot(a->m_pObject);
    for (int32_t i = 0; i < count; ++i) COPY_RValue(&a->m_Items[i], &source->m_Items[start + i]);
    GC_PopRoots(1);
  }
  if (ArrayCopyOnWrite) --source->m_RefCount;
  return a;
}

// ---- Element access ----

RValue* Array_GetElementPtr(RValue* value, int32_t i) {
  if ((value->kind & KIND_MASK) == VALUE_UNSET) {
    Foundation_RaiseError("ARRAY argument is unset");
    return nullptr;
  }
  if (!CellHoldsArray(value) || i < 0) return nullptr;
  ArrayRef* a = value->pArray;
  if (!a || i >= a->m_Length) return nullptr;
  return &a->m_Items[i];
}

bool RValue_GetIndexed(RValue* result, RValue* cell, CObjectBase* self, int32_t index, bool forWrite, bool grow) {
  if (index == ARRAY_INDEX_NONE) {
    if (RValue_HoldsPropertyAccessor(cell)) {
      Property_Get(result, cell, self, index);
      return true;
    }
    if (cell->kind == VALUE_ARRAY && ArrayCopyOnWrite && cell->pArray) ArrayRef_ClaimOwner(cell->pArray);
    COPY_RValue(result, cell);
    return true;
  }

  if (!CellHoldsArray(cell)) {
    if (!forWrite) {
      if (!RValue_HoldsPropertyAccessor(cell)) Foundation_RaiseError("trying to index a variable which is not an array");
      Property_Get(result, cell, self, index);
      return true;
    }
    ArrayRef* made = MakeCellNewArray(cell);
    GC_WriteBarrier(ReadContainer(), made->m_pObject);
  }

  ArrayRef* a = cell->pArray;
  if (a) ArrayRef_ClaimOwner(a);
  if (index < 0 || !a) return FailRead(result, cell, index);

  if (forWrite && grow) {
    // Copy before growing: an array that another owner holds must never change.
    if (ArrayCopyOnWrite && a->m_Owner != g_ArrayOwner) {
      a = ArrayRef_NewFromRange(a, g_ArrayOwner, 0, ARRAY_COUNT_ALL);
      cell->pArray = a;
      GC_WriteBarrier(ReadContainer(), a->m_pObject);
    }
    if (index >= a->m_Length) {
      const int64_t length = int64_t(index) + 1;
      if (length > a->m_Capacity && !GrowItems(a, GrownCapacity(a, length))) return FailRead(result, cell, index);
      a->m_Length = int32_t(length);
    }
  }

  if (index >= a->m_Length || !a->m_Items) return FailRead(result, cell, index);
  RValue* e = &a->m_Items[index];
  if (!forWrite) {
    Property_Get(result, e, self, index);
    g_CurrentElementContainer = nullptr;
    return true;
  }
  if (!CellHoldsArray(e) || !e->pArray) {
    ArrayRef* made = MakeCellNewArray(e);
    GC_WriteBarrier(a->m_pObject, made->m_pObject);
  }
  result->ptr = e;
  result->flags = g_RefStamp.stamp;
  result->kind = VALUE_PTR;
  g_CurrentElementContainer = a->m_pObject;
  return true;
}

void RValue_SetIndexed(RValue* cell, RValue* value, CObjectBase* self, int32_t index) {
  if (index == ARRAY_INDEX_NONE && !CellHoldsArray(cell)) {
    Property_Set(cell, value, self, index);
    return;
  }
  if (cell->kind == VALUE_OBJECT) {
    if (RValue_HoldsPropertyAccessor(cell)) {
      Property_Set(cell, value, self, index);
      return;
    }
    // The struct reference is simply dropped: the collector owns structs.
    cell->kind = VALUE_ARRAY;
    cell->pArray = nullptr;
  } else if (index == ARRAY_INDEX_NONE) {
    COPY_RValue(cell, value);
    return;
  } else if (!CellHoldsArray(cell)) {
    if (KindIsRefCounted(cell->kind)) RValue_Free(cell);
    cell->kind = VALUE_ARRAY;
    cell->pArray = nullptr;
  }

  ArrayRef* a = cell->pArray;
  if (!a) {
    a = ArrayRef_New();
    cell->pArray = a;
    GC_WriteBarrier(GC_TopRoot(), a->m_pObject);
  } else if (ArrayCopyOnWrite && a->m_Owner != g_ArrayOwner && a->m_RefCount != 1) {
    a = ArrayRef_NewFromRange(a, g_ArrayOwner, 0, ARRAY_COUNT_ALL);
    cell->pArray = a;
    CObjectBase* top = GC_TopRoot();
    GC_WriteBarrier(top ? top : g_GlobalObject, a->m_pObject);
  }
  ArrayRef_ClaimOwner(a);
  Array_SetElement(cell, value, self, index);
}

bool Array_SetElement(RValue* cell, RValue* value, CObjectBase* self, int32_t index) {
  ArrayRef* a = cell->pArray;
  if (!a) {
    SetIndexError(index, 0);
    return false;
  }
  if (a->m_Flags & ARRAY_FLAG_IMMUTABLE) Foundation_RaiseError("Unable to write to immutable array");
  if (index >= a->m_Length) {
    const int64_t length = int64_t(index) + 1;
    if (length > a->m_Capacity) {
      const int64_t capacity = GrownCapacity(a, length);
      RValue* oldItems = a->m_Items;
      const int32_t oldCapacity = a->m_Capacity;
      if (!GrowItems(a, capacity)) {
        SetIndexError(index, a->m_Length);
        return false;
      }
      // The value may be an element of this very array: follow it into the new block.
      if (value >= oldItems && value < oldItems + oldCapacity) value = a->m_Items + (value - oldItems);
    }
    a->m_Length = int32_t(length);
  }
  if (index < 0) {
    SetIndexError(index, a->m_Length);
    return false;
  }
  GC_PushRoot(a->m_pObject);
  Property_Set(&a->m_Items[index], value, self, index);
  GC_PopRoots(1);
  return true;
}
