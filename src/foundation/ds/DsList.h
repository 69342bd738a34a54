// DsList: the growable list of value cells behind ds_list. Items are cells [0, count); cells from
// the count up to the capacity hold the number 0 and no reference. An item may carry the nested
// list or map mark (KIND_MARK_LIST / KIND_MARK_MAP) with the nested container's handle as its
// value: clearing or destroying the list destroys the containers so marked.
#pragma once
#include <cstdint>

#include "foundation/ds/DsContainerObject.h"

class DsList {
 public:
  DsList() = default;
  virtual ~DsList();
  DsList(const DsList&) = delete;
  DsList& operator=(const DsList&) = delete;

  void Add(const RValue* value);
  // Inserts before index; 0 <= index <= count, else nothing.
  void Insert(int32_t index, const RValue* value);
  // Stores at index, the list growing to index + 1 with the number 0 in between; a negative
  // index raises "DS_LIST index is negative (%d)\n". When oldValue is given it receives a copy of
  // the item replaced and is returned.
  RValue* Set(int32_t index, const RValue* value, RValue* oldValue = nullptr);
  // Replaces an existing item; any other index raises
  // "ds_list_replace :: Trying to access an out-of-bounds index [| %d]".
  void Replace(int32_t index, const RValue* value);
  // Removes the item at index (out of range: nothing).
  void Delete(int32_t index);
  // The lowest index of an item equal to value (ds precision), else -1.
  int32_t FindIndex(const RValue* value) const;
  RValue* GetItem(int32_t index) const { return index >= 0 && index < m_Count ? &m_pCells[index] : nullptr; }
  int32_t GetCount() const { return m_Count; }
  bool IsEmpty() const { return m_Count == 0; }
  void Sort(bool ascending);
  void Shuffle();
  // Takes copies of the source's items and capacity (marks included); null clears the list. The
  // containers that the old items' marks referred to are not destroyed.
  void Copy(const DsList* source);
  // The list clear: destroys the containers that marked items refer to, empties the list.
  void DestroyNested();
  void MarkValues(CObjectBase* self) const;

  // The ds text form: a new text (free with KV_FREE) / the list replaced by the text's items
  // (false, list untouched, for a text that is not a list).
  void Write(char** text) const;
  bool Read(const char* text, bool legacy);

  int32_t m_Count = 0;
  int32_t m_Capacity = 0;
  RValue* m_pCells = nullptr;
  bool m_Clearing = false;  // a clear is under way: nested destruction must not come back here
  DsContainerObject* m_pObject = nullptr;

 private:
  bool Grow(int64_t capacity);
  // value itself, or a copy in local when it lies in the cells that a growth may move.
  const RValue* Stable(const RValue* value, RValue* local) const;
  CObjectBase* ObjectFor(const RValue* value) { return DsContainer_ObjectFor(value, &m_pObject, DS_TYPE_LIST, this); }
};
