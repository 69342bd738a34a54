// The accessor conventions shared by the script properties of the sequence family. A getter gets
// (self, other, result, 1, [index]) and a setter (self, other, scratch, 1, [value, index]); the
// index is an int64 value, ARRAY_INDEX_NONE when the script gave none.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

class SequenceKeyframeStore;
class SequenceTrack;

namespace seqprop {

// The console line of an enumerated setter given a value out of its range.
void OutOfBounds(const char* property, const char* owner, const RValue* value);
// The keyframes of a store as a new array (no index allowed); -1 without a store.
void GetKeyframes(RValue* result, int32_t index, const SequenceKeyframeStore* store);
// The same read where an element may be asked for: the whole list, or the keyframe at `index`
// (an error outside the list); -1 without a store.
void GetKeyframesIndexed(RValue* result, int32_t index, const SequenceKeyframeStore* store);
// Replaces a store's keyframes with an array of keyframe structs, in array order.
void SetKeyframes(const RValue* value, int32_t index, SequenceKeyframeStore* store);
// A linked list of tracks as a new array, or one track by index.
void GetTrackList(RValue* result, int32_t index, SequenceTrack* first);
// The tracks of an array written to a tracks property; false when nothing is to change. A list
// that holds a track twice, or (for the sub-tracks of `parent`) the parent itself or one of its
// parents, is refused with an error: the tree would hold a cycle.
bool ReadTrackList(const RValue* value, int32_t index, std::vector<SequenceTrack*>& out,
                   const SequenceTrack* parent = nullptr);

inline int32_t GetIndex(RValue* args) { return args ? int32_t(RValue_ToInt64(&args[0])) : ARRAY_INDEX_NONE; }
inline int32_t SetIndex(RValue* args) { return int32_t(RValue_ToInt64(&args[1])); }

// A scalar property refuses an index: true when the access may go on.
inline bool Scalar(int32_t index) {
  if (index == ARRAY_INDEX_NONE) return true;
  RaiseError("trying to index a property which is not an array");
  return false;
}

inline void Real(RValue* r, double v) {
  RValue_SetUndefined(r);
  *r = {{.val = v}, 0, VALUE_REAL};
}
inline void Int32(RValue* r, int32_t v) {
  RValue_SetUndefined(r);
  *r = {{.v32 = v}, 0, VALUE_INT32};
}
inline void Struct(RValue* r, CObjectBase* o) {
  RValue_SetUndefined(r);
  if (o)
    *r = {{.pObj = o}, 0, VALUE_OBJECT};
  else
    *r = {{.val = -1}, 0, VALUE_REAL};
}
inline void Text(RValue* r, const char* text) {
  RValue_SetUndefined(r);
  RValue_SetString(r, text);
}
// A new script array of n elements, filled by fill(i, element).
template <class Fill>
void NewArray(RValue* r, int32_t n, Fill fill) {
  RValue_SetUndefined(r);
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  *r = {{.pArray = a}, 0, VALUE_ARRAY};
  ScriptArray_Resize(a, n);
  for (int32_t i = 0; i < n; ++i) fill(i, ArrayRef_Item(a, i));
}
inline void SetElement(RValue* item, CObjectBase* o) { *item = {{.pObj = o}, 0, VALUE_OBJECT}; }

// The struct a value holds, or null.
inline CObjectBase* StructOf(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT ? v->pObj : nullptr; }
inline bool IsStructOfKind(const RValue* v, int32_t kind) {
  CObjectBase* o = StructOf(v);
  return o && o->m_Kind == kind;
}

// Reads a list property of child objects: a new array, or one element by index.
template <class T>
void GetList(RValue* result, int32_t index, const std::vector<T*>& items, const char* outOfRange) {
  const int32_t n = int32_t(items.size());
  if (index == ARRAY_INDEX_NONE) {
    NewArray(result, n, [&](int32_t i, RValue* item) { SetElement(item, items[size_t(i)]); });
    return;
  }
  if (index < 0 || index >= n) {
    RaiseError(outOfRange, index, n);
    return;
  }
  Struct(result, items[size_t(index)]);
}

// The elements of an array written to a list property, checked for their object kind. False
// when the write does nothing: not an array (silently), or an error raised (wrong element).
template <class T>
bool ReadList(const RValue* value, int32_t kind, const char* invalidArray, const char* badEntry, std::vector<T*>& out) {
  if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return false;
  ArrayRef* a = value->pArray;
  const int32_t n = ArrayRef_Length(a);
  if (n > 0 && !a->m_Items) {
    RaiseError("%s", invalidArray);
    return false;
  }
  out.clear();
  for (int32_t i = 0; i < n; ++i) {
    const RValue* item = ArrayRef_Item(a, i);
    if (!IsStructOfKind(item, kind)) {
      RaiseError(badEntry, i);
      return false;
    }
    out.push_back(static_cast<T*>(item->pObj));
  }
  return true;
}

// Replaces an owner's list: with the collector off, old children not kept are destroyed.
template <class T>
void ReplaceList(CObjectBase* owner, std::vector<T*>& list, const std::vector<T*>& next, bool collectorOwns) {
  if (!collectorOwns)
    for (T* old : list)
      if (old && std::find(next.begin(), next.end(), old) == next.end()) delete old;
  list = next;
  for (T* child : list) GC_WriteBarrier(owner, child);
}

}  // namespace seqprop
