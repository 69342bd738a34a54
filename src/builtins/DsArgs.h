// What every ds_* built-in shares: reading a handle against its kind's table, and writing counts,
// flags, handles and copies of container cells into the result. A handle error raised while
// errors are only captured leaves the built-in with no container: it then does nothing more.
#pragma once
#include <cstdint>

#include "builtins/BuiltinResult.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/values/RValue.h"
#include "vm/VM_Args.h"

namespace ds {

// The slot index of a handle argument: a ref of the kind, or a plain number (older scripts). A
// ref of another kind, undefined or a struct raises the incorrect-type error; an index outside
// the table or naming a free slot raises the invalid-reference error.
template <class T>
inline int32_t Index(RValue* args, int32_t i, uint32_t type, const DsHandleTable<T>& table) {
  return QZGRefChecked(args, i, type, table.m_Count, reinterpret_cast<void* const*>(table.m_pItems));
}
// The container a handle argument names, or null after a captured error.
template <class T>
inline T* Get(RValue* args, int32_t i, uint32_t type, const DsHandleTable<T>& table) {
  return table.Get(Index(args, i, type, table));
}
// The index only tested against the table's length (the destroy built-ins accept a free slot).
template <class T>
inline int32_t IndexInRange(RValue* args, int32_t i, uint32_t type, const DsHandleTable<T>& table) {
  return QZGRefChecked(args, i, type, table.m_Count, nullptr);
}

using builtins::Bool;
using builtins::Handle;
using builtins::Real;

// A copy of a cell, marks kept (null leaves the result as it is).
inline void Copy(RValue& result, const RValue* cell) {
  if (cell) COPY_RValue(&result, cell);
}
// A copy of a cell with the nested-container marks cleared: what the list and map lookups hand out.
inline void CopyUnmarked(RValue& result, const RValue* cell) {
  if (!cell) return;
  COPY_RValue(&result, cell);
  result.kind &= ~(KIND_MARK_LIST | KIND_MARK_MAP);
}

// The container's text form as a new string.
template <class T>
inline void WriteText(RValue& result, const T* container) {
  char* text = nullptr;
  container->Write(&text);
  RValue_SetString(&result, text ? text : "");
  FreeBlock(text);
}

// The legacy flag of the *_read built-ins: an optional third argument above 0.
inline bool LegacyFlag(int argc, RValue* args) { return argc > 2 && QZGI32(args, 2) > 0; }

// A new container in the lowest free slot of its table; the handle (index -1 when the table
// cannot grow).
template <class T>
inline void Create(RValue& result, uint32_t type, DsHandleTable<T>& table, T* container) {
  const int32_t index = table.Add(container);
  if (index < 0) delete container;
  Handle(result, type, index);
}

// Destroys the container of a live handle and empties its slot.
template <class T>
inline void Destroy(RValue* args, uint32_t type, DsHandleTable<T>& table) {
  const int32_t index = Index(args, 0, type, table);
  T* container = table.Get(index);
  if (!container) return;
  table.Empty(index);
  delete container;
}

}  // namespace ds
