// Script arrays: growable vectors of RValue. An array value points at an ArrayRef, owned by a
// ScriptArray object through which the collector finds and frees it. While ArrayCopyOnWrite is on,
// array values count their references and each array remembers an owner; a write by another
// owner into a shared array first copies it.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

constexpr uint8_t ARRAY_FLAG_IMMUTABLE = 0x1;
constexpr uint8_t ARRAY_FLAG_GROW_BY_HALF = 0x2;
// Made by an element store into a function's local slot, and never copied out of it since: the
// slot is the array's only holder, so when the slot lets go of it (the function returns, or the
// local takes another value) its items go back at once instead of at the collector's next cycle
// (ArrayRef_ReleaseSole). The interpreter sets and clears it.
constexpr uint8_t ARRAY_FLAG_SOLE = 0x4;

// The index argument meaning the whole value, no element.
constexpr int32_t ARRAY_INDEX_NONE = INT32_MIN;
// ArrayRef_NewFromRange: the whole source.
constexpr int32_t ARRAY_COUNT_ALL = INT32_MAX;
// Items of one array stay within 32 bits of bytes.
constexpr int64_t ARRAY_MAX_CELLS = int64_t(UINT32_MAX) / int64_t(sizeof(RValue));

struct ArrayRef {
  ScriptArray* m_pObject;
  RValue* m_Items;  // m_Capacity cells, or null before the first element
  int64_t m_Owner;  // the owner for copy-on-write (an object or the interpreter's owner value), 0 = none
  int32_t m_RefCount;
  uint8_t m_Flags;
  int32_t m_Length;
  int32_t m_Capacity;
};

class ScriptArray final : public CObjectBase {
 public:
  ScriptArray();
  ~ScriptArray() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;
  // Releases members and elements (length 0) but keeps the object and its record.
  void ReleaseContents();

  ArrayRef* m_pArray;
};

// Filled by the array routines when an index is bad; the callers build the message from it and
// clear it.
struct IndexErrorRecord {
  uint8_t flag;
  int32_t index;
  int32_t index2;
  int32_t bound;
  int32_t bound2;
};
extern IndexErrorRecord g_IndexError;

// The current array owner: the self of the running code (or a value the interpreter sets).
// Arrays without an owner take it; copy-on-write compares with it.
extern int64_t g_ArrayOwner;
// The object whose member a variable read is reading, published by the interpreter; the
// container of arrays that an element read creates or copies (the global object when null).
extern CObjectBase* g_CurrentContainer;
// The array object into which the latest element reference points.
extern CObjectBase* g_CurrentElementContainer;
// The element-reference stamp: element references carry it in their flags word.
struct RefStampState {
  bool wallpaperMode;
  uint32_t stamp;
};
extern RefStampState g_RefStamp;

inline int64_t ArrayOwnerOf(const CObjectBase* object) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(object)); }
inline void ArrayRef_ClaimOwner(ArrayRef* a) {
  if (!a->m_Owner) a->m_Owner = g_ArrayOwner;
}

ArrayRef* ArrayRef_New();
// Releases a sole array's elements and gives back its items: it stays, empty, for the collector,
// which frees the object itself once nothing reaches it.
void ArrayRef_ReleaseSole(ArrayRef* a);
// Sets the length (below 0: 0). Elements past the new length are released and left undefined;
// growing past the capacity takes exactly the new length, the new elements real 0 (a length the
// array cannot take leaves it as it was). Always 1.
int32_t ScriptArray_Resize(ArrayRef* array, int32_t length);
ArrayRef* ArrayRef_NewFromRange(ArrayRef* source, int64_t owner, int32_t start, int32_t count);
inline int32_t ArrayRef_Length(const ArrayRef* a) { return a->m_Length; }
inline RValue* ArrayRef_Item(ArrayRef* a, int32_t i) { return &a->m_Items[i]; }
// The result (its old value released) becomes a new array of the count reals that follow, in
// order; the variable arguments are doubles.
void CreateRealArray(RValue* result, int32_t count, ...);
// The result (its old value released) becomes a new array of `count` cells holding real 0, owned
// by the current owner, for the caller to fill; returns the array.
ArrayRef* Array_NewResult(RValue* result, int32_t count);

// Cell i of the array a value holds, or null (an unset value raises "ARRAY argument is unset").
RValue* Array_GetElementPtr(RValue* value, int32_t i);
// Reads the whole value (ARRAY_INDEX_NONE) or element index into result; with forWrite, yields an
// element reference (a ptr value) to the element, turned into an array, for a nested write.
bool RValue_GetIndexed(RValue* result, RValue* cell, CObjectBase* self, int32_t index, bool forWrite, bool grow);
// Writes the whole value or element index.
void RValue_SetIndexed(RValue* cell, RValue* value, CObjectBase* self, int32_t index);
// Writes element index of the array the cell holds, growing it.
bool Array_SetElement(RValue* cell, RValue* value, CObjectBase* self, int32_t index);
