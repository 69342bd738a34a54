// DsQueue: the queue of value cells behind ds_queue. Items are cells [head, tail); dequeued cells
// before the head hold the number 0. The storage compacts at dequeue time once the head has
// passed 15 and half the tail. Main thread only.
#pragma once
#include <cstdint>

#include "foundation/ds/DsContainerObject.h"

class DsQueue {
 public:
  DsQueue() = default;
  virtual ~DsQueue();
  DsQueue(const DsQueue&) = delete;
  DsQueue& operator=(const DsQueue&) = delete;

  void Enqueue(const RValue* value);
  // Moves the oldest item into result (released first); false, result untouched, when empty.
  bool Dequeue(RValue* result);
  RValue* Head() const { return m_Head < m_Tail ? &m_pCells[m_Head] : nullptr; }
  RValue* Tail() const { return m_Head < m_Tail ? &m_pCells[m_Tail - 1] : nullptr; }
  bool IsEmpty() const { return m_Head == m_Tail; }
  int32_t GetSize() const { return m_Tail - m_Head; }
  // Empties the queue; the storage stays for the next enqueue.
  void Clear();
  void Copy(const DsQueue* source);
  void MarkValues(CObjectBase* self) const;
  void Write(char** text) const;
  bool Read(const char* text, bool legacy);

  int32_t m_Tail = 0;
  int32_t m_Head = 0;
  int32_t m_Capacity = 0;
  int32_t m_Storage = 0;  // cells allocated (the capacity can be lower after a clear)
  RValue* m_pCells = nullptr;
  DsContainerObject* m_pObject = nullptr;
};
