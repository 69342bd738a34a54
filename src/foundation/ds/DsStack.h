// DsStack: the stack of value cells behind ds_stack (bottom at index 0). Main thread only.
#pragma once
#include <cstdint>

#include "foundation/ds/DsContainerObject.h"

class DsStack {
 public:
  DsStack() = default;
  virtual ~DsStack();
  DsStack(const DsStack&) = delete;
  DsStack& operator=(const DsStack&) = delete;

  void Push(const RValue* value);
  // Moves the top item into result (released first); false, result untouched, when empty.
  bool Pop(RValue* result);
  RValue* Top() const { return m_Count ? &m_pCells[m_Count - 1] : nullptr; }
  bool IsEmpty() const { return m_Count == 0; }
  int32_t GetCount() const { return m_Count; }
  void Clear();
  // Takes copies of the source's cells; null clears.
  void Copy(const DsStack* source);
  void MarkValues(CObjectBase* self) const;
  void Write(char** text) const;
  bool Read(const char* text, bool legacy);

  int32_t m_Count = 0;
  int32_t m_Capacity = 0;
  RValue* m_pCells = nullptr;
  DsContainerObject* m_pObject = nullptr;
};

// Cells of the stack, queue and priority queue grow 16 at a time. Resizes *cells from capacity to
// newCapacity cells (new ones the number 0); false, nothing changed, past 32-bit counts or
// without memory.
bool DsCells_Resize(RValue** cells, int32_t* capacity, int64_t newCapacity);
// Moves a container's cell into result (released first); the cell is left the number 0.
void DsCell_MoveOut(RValue* cell, RValue* result);
