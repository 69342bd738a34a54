// DsPriority: the priority queue behind ds_priority, an unsorted array of (value, priority) pairs:
// add is constant time, every minimum or maximum a linear scan in which ties keep the lower index.
// A removal moves the last pair into the gap. Main thread only.
#pragma once
#include <cstdint>

#include "foundation/ds/DsContainerObject.h"

class DsPriority {
 public:
  DsPriority() = default;
  virtual ~DsPriority();
  DsPriority(const DsPriority&) = delete;
  DsPriority& operator=(const DsPriority&) = delete;

  void Clear();
  void Add(const RValue* value, const RValue* priority);
  // The first pair whose value equals value (ds precision) gets the new priority.
  void ChangePriority(const RValue* value, const RValue* priority);
  // The priority cell of the first pair whose value equals value, or null.
  RValue* FindPriority(const RValue* value) const;
  void DeleteValue(const RValue* value);
  // The value cell of the pair with the smallest / largest priority, or null when empty.
  RValue* FindMin() const;
  RValue* FindMax() const;
  // result becomes the number 0, then (unless empty) a copy of the chosen value; the pair goes.
  void DeleteMin(RValue* result);
  void DeleteMax(RValue* result);
  bool IsEmpty() const { return m_Count == 0; }
  int32_t GetCount() const { return m_Count; }
  void Copy(const DsPriority* source);
  void MarkValues(CObjectBase* self) const;
  void Write(char** text) const;
  bool Read(const char* text, bool legacy);

  int32_t m_Count = 0;
  int32_t m_ValuesCapacity = 0;
  RValue* m_pValues = nullptr;
  int32_t m_PrioritiesCapacity = 0;
  RValue* m_pPriorities = nullptr;
  DsContainerObject* m_pObject = nullptr;

 private:
  int32_t FindValue(const RValue* value) const;
  // The index of the pair with the smallest (sign -1) or largest (sign 1) priority; -1 when empty.
  int32_t Choose(int sign) const;
  void RemovePair(int32_t index);
  void DeleteChosen(RValue* result, int sign);
};
