// Script arrays: element helpers of compiled code, lengths, equality, creation and copying
// (array_get, array_set, array_create, array_copy ...); in-place changes, sorting, shuffling and
// searching; and the walks with callbacks and the set operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builtins/MathArgs.h"
#include "foundation/ds/DsCompare.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Random.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "vm/Bytecode.h"
#include "vm/Code_Function.h"
#include "vm/VMArith.h"
#include "vm/VMCall.h"
#include "vm/VM_Error.h"
#include "foundation/values/RealToInt.h"

namespace {

using math::Bool;
using math::Real;
using math::Window;

// Starting state of the local values that COPY_RValue or a call writes and RValue_SetUndefined
// later releases. An uninitialised cell would have a random kind, and could be released as if it
// held something.
constexpr RValue kUndefined = {{.v64 = 0}, 0, VALUE_UNDEFINED};

// Equality with the tolerance g_VMCompareEpsilon; any answer of CompareRValues other than 0 counts
// as different.
bool Equal(const RValue* a, const RValue* b) { return CompareRValues(a, b, false, g_VMCompareEpsilon) == 0; }

CObjectBase* Obj(CInstance* p) { return reinterpret_cast<CObjectBase*>(p); }

// ---- Element helpers of compiled code ----

// Argument 0 of the element helpers: an array value, or an element reference the interpreter
// pushed for an indexed write. In wallpaper mode a reference counts only with the current stamp,
// and every check moves the stamp on.
RValue* Target(RValue* arg) {
  if (RValue_Kind(arg) != VALUE_PTR) return arg;
  if (g_RefStamp.wallpaperMode) {
    const bool current = arg->flags == g_RefStamp.stamp;
    g_RefStamp.stamp += 16;
    // Null tells the callers that the reference is out of date; they must test for it before
    // reading the kind, and they raise their not-an-array message.
    if (!current) return nullptr;
  }
  return static_cast<RValue*>(arg->ptr);
}

// Turns a recorded out-of-range access into the built-in's message.
void ReportIndexError(const char* format) {
  if (!g_IndexError.flag) return;
  const int32_t index = g_IndexError.index, bound = g_IndexError.bound;
  // The record is copied and cleared before raising, so it is gone even when RaiseError does not
  // return. The format must take two integers, the index first and the bound second.
  g_IndexError = {};
  RaiseError(format, index, bound);
}

void ArrayGet(RValue& result, int argc, RValue* args, bool mayReference) {
  RValue* target = Target(&args[0]);
  if (!target || target->kind != VALUE_ARRAY) {
    // With no usable target the message shows the kind of the argument itself, which is then the
    // kind of a reference.
    const uint32_t kind = target ? target->kind : args[0].kind;
    RaiseError("array_get :: argument 0 is not an array %d(%08x)", kind, kind);
    return;
  }
  if (!target->pArray || argc < 2) {
    RaiseError("array_get :: takes 2 arguments");
    return;
  }
  // Only the helper of compiled code may ask for a reference to the element, through a third
  // argument; array_get ignores extra arguments and gives the value.
  const bool asReference = mayReference && argc > 2 && QZGB(args, 2);
  g_IndexError = {};
  // Masking off the sign bit turns -1 into 2147483647, so a negative index is handled as one that
  // is too large. The error record was cleared just before, so what is reported next comes from
  // this read.
  RValue_GetIndexed(&result, target, nullptr, QZGI32(args, 1) & 0x7FFFFFFF, asReference, false);
  ReportIndexError("array_get :: Index [%d] out of range [%d]");
}

void F_ArrayGetCompiled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArrayGet(result, argc, args, true); }
void F_ArrayGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArrayGet(result, argc, args, false); }

// What a write returns: nothing, the value just written (as ++x does), or the value that was there
// before (as x++ does).
enum SetResult { SET_NONE, SET_PRE, SET_POST };

// Shared body of the three one-dimensional writes; args are the array or a reference to it, the
// index and the value. The form decides only what goes into the result and which message is
// raised.
void ArraySet(RValue& result, int argc, RValue* args, SetResult form, const char* name) {
  RValue* target = Target(&args[0]);
  if (argc != 3 || !target || target->kind != VALUE_ARRAY || !target->pArray) {
    // The count message is used only when the target is an array but the count is wrong. With
    // three arguments the post form has its own wording for a bad target, and all other cases say
    // that argument 0 is not an array.
    if (argc != 3 && target && target->kind == VALUE_ARRAY)
      RaiseError("%s :: takes 3 arguments", name);
    else if (form == SET_POST && argc == 3 && target)
      RaiseError("trying to index a variable which is not an array");
    else
      RaiseError("%s :: argument 0 is not an array", name);
    return;
  }
  const int32_t index = QZGI32(args, 1);
  g_IndexError = {};
  // The old value has to be read before the write replaces it. An index out of range ends the call
  // here, so the post form never grows the array, as there is no old value to return.
  if (form == SET_POST) {
    RValue_GetIndexed(&result, target, nullptr, index, false, false);
    if (g_IndexError.flag) {
      ReportIndexError("array_set_post :: variable Index [%d] out of range [%d]");
      return;
    }
  }
  Array_SetElement(target, &args[2], nullptr, index);
  // Cleared by hand and not through ReportIndexError, because this message takes the name of the
  // built-in besides the two numbers.
  if (g_IndexError.flag) {
    g_IndexError = {};
    RaiseError("%s :: variable Index [%d] out of range [%d]", name, index, target->pArray->m_Length);
    return;
  }
  if (form == SET_PRE) COPY_RValue(&result, &args[2]);
}

void F_ArraySet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArraySet(result, argc, args, SET_NONE, "array_set"); }
void F_ArraySetPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArraySet(result, argc, args, SET_PRE, "array_set_pre"); }
void F_ArraySetPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ArraySet(result, argc, args, SET_POST, "array_set_post"); }

// Reads row a[i] without copying the array (its own owner stands in for the current one).
struct OwnOwner {
  // Arrays are copied on write when their owner differs from g_ArrayOwner, so the array's own
  // owner is put in place for the scope. A null array or an owner of 0 leaves the current one. The
  // destructor puts the saved owner back on every way out, an error thrown inside the scope
  // included.
  explicit OwnOwner(const ArrayRef* a) : saved(g_ArrayOwner) {
    if (a && a->m_Owner) g_ArrayOwner = a->m_Owner;
  }
  ~OwnOwner() { g_ArrayOwner = saved; }
  int64_t saved;
};

void F_ArrayGet2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  RValue* target = Target(&args[0]);
  const bool isArray = target && target->kind == VALUE_ARRAY;
  if (argc != 3 || !isArray || !target->pArray) {
    // The wording follows the target: a real array means that the argument count was wrong.
    RaiseError(isArray ? "array_get_2D :: takes 3 arguments" : "array_get_2D :: argument 0 is not an array");
    return;
  }
  RValue row = kUndefined;
  g_IndexError = {};
  {
    // The scope ends right after the row is read, so the inner read below runs under the caller's
    // owner again.
    OwnOwner own(target->pArray);
    RValue_GetIndexed(&row, target, nullptr, QZGI32(args, 1), false, false);
  }
  if (!g_IndexError.flag && row.kind != VALUE_ARRAY) {
    RValue_SetUndefined(&row);
    RaiseError("array_get_2D :: first referenced entry is not an array");
    return;
  }
  if (!g_IndexError.flag) RValue_GetIndexed(&result, &row, nullptr, QZGI32(args, 2), false, false);
  // The row is a counted copy, released before the index error is reported so that it is not kept
  // alive if the report does not return. The same record serves both reads: when the row index
  // fails, the inner read is skipped and that first error is the one reported.
  RValue_SetUndefined(&row);
  ReportIndexError("array_get_2d :: variable Index [%d] out of range [%d]");
}

// Shared body of the two-dimensional writes; args are the array, the row index, the column index
// and the value. Two names come in because the messages spell the built-in in two ways.
void ArraySet2D(RValue& result, int argc, RValue* args, SetResult form, const char* name, const char* rowName) {
  if (argc != 4) {
    RaiseError("%s :: takes 4 arguments", name);
    return;
  }
  RValue* target = Target(&args[0]);
  if (!target || target->kind != VALUE_ARRAY) {
    RaiseError("%s :: argument 0 is not an array", name);
    return;
  }
  RValue row = kUndefined;
  g_IndexError = {};
  {
    OwnOwner own(target->pArray);
    // Asks for a reference to the row's cell and not a copy of the row, since the write below must
    // land in the array that the outer array holds.
    RValue_GetIndexed(&row, target, nullptr, QZGI32(args, 1), true, true);
  }
  if (g_IndexError.flag) {
    ReportIndexError((std::string(name) + " :: variable Index [%d] out of range [%d]").c_str());
    return;
  }
  RValue* cell = static_cast<RValue*>(row.ptr);
  if (row.kind != VALUE_PTR || !cell || cell->kind != VALUE_ARRAY) {
    RaiseError("%s :: first referenced entry is not an array", rowName);
    return;
  }
  const int32_t j = QZGI32(args, 2);
  // As in the one-dimensional form, the old value is read first and a bad column index ends the
  // call before anything is written.
  if (form == SET_POST) {
    RValue_GetIndexed(&result, cell, nullptr, j, false, false);
    if (g_IndexError.flag) {
      ReportIndexError((std::string(name) + " :: variable Index [%d] out of range [%d]").c_str());
      return;
    }
  }
  Array_SetElement(cell, &args[3], nullptr, j);
  ReportIndexError((std::string(name) + " :: variable Index [%d] out of range [%d]").c_str());
  if (form == SET_PRE) COPY_RValue(&result, &args[3]);
}

void F_ArraySet2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArraySet2D(result, argc, args, SET_NONE, "array_set_2d", "array_set_2D");
}
void F_ArraySet2DPre(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArraySet2D(result, argc, args, SET_PRE, "array_set_2d_pre", "array_set_2D_pre");
}
void F_ArraySet2DPost(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArraySet2D(result, argc, args, SET_POST, "array_set_2d_post", "array_set_2D_post");
}

// Sets the owner id that later array writes are judged by and that array_shuffle gives to its new
// array. It stays in force until it is set again; OwnOwner changes it only for a scope.
void F_ArraySetOwner(RValue&, CInstance*, CInstance*, int, RValue* args) { g_ArrayOwner = QZGI64(args, 0); }

// ---- Lengths, equality, creation and copying ----

int32_t LengthOf(const RValue& v) { return math::IsArray(v) ? v.pArray->m_Length : 0; }

void F_ArrayLength(RValue& result, CInstance*, CInstance*, int, RValue* args) { Real(result, LengthOf(args[0])); }

void F_ArrayLength2D(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  const int32_t n = QZGI32(args, 1);
  // The range test also covers the type: a non-array has length 0, so no n passes and
  // args[0].pArray is not touched. A row that is no array gives 0.
  if (n < 0 || n >= LengthOf(args[0])) return;
  result.val = LengthOf(args[0].pArray->m_Items[n]);
}

void F_ArrayHeight2D(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The height of a two-dimensional array is the number of its rows, that is, the length of the
  // outer array.
  Real(result, argc == 1 ? LengthOf(args[0]) : 0);
}

bool ArraysEqual(const ArrayRef* a, const ArrayRef* b) {
  // An array equals itself without a look at its elements. A null array counts as empty below, so
  // it equals any array of length 0.
  if (a == b) return true;
  const int32_t n = a ? a->m_Length : 0;
  if (n != (b ? b->m_Length : 0)) return false;
  for (int32_t i = 0; i < n; ++i) {
    const RValue& x = a->m_Items[i];
    const RValue& y = b->m_Items[i];
    // Two nested arrays are compared by content, element by element and to any depth. An array
    // against a value of another kind goes to the plain comparison.
    if (RValue_Kind(&x) == VALUE_ARRAY && RValue_Kind(&y) == VALUE_ARRAY) {
      if (!ArraysEqual(x.pArray, y.pArray)) return false;
    } else if (!Equal(&x, &y)) {
      return false;
    }
  }
  return true;
}

void F_ArrayEquals(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Bool(result, false);
  if (argc != 2) RaiseError("array_equals :: takes 2 arguments");
  if (argc < 2) return;
  ArrayRef* a = QZGArray(args, 0);
  ArrayRef* b = QZGArray(args, 1);
  if (a && b) Bool(result, ArraysEqual(a, b));
}

void F_ArrayCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  math::NewArray(result);
  const int32_t size = argc > 0 ? QZGI32(args, 0) : 0;
  if (size <= 0) return;
  RValue zero = {{.val = 0}, 0, VALUE_REAL};
  if (argc < 2) {
    // One write to the last cell brings the array to its full size. A size of 0 or less returned
    // above with an empty array.
    Array_SetElement(&result, &zero, nullptr, size - 1);
    return;
  }
  // Filled from the top down, so that the first write sizes the storage and the others find their
  // cells in place.
  for (int32_t i = size - 1; i >= 0; --i) Array_SetElement(&result, &args[1], nullptr, i);
}

void F_ArrayCopy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 5) {
    RaiseError("array_copy :: takes 5 arguments");
    return;
  }
  ArrayRef* dest = QZGArray(args, 0, true);
  ArrayRef* src = QZGArray(args, 2);
  if (!dest || !src || !src->m_Length) return;
  double destIndex = QZGR(args, 1), srcIndex = QZGR(args, 3), length = QZGR(args, 4);
  const int32_t n = src->m_Length;
  // A negative source index counts from the end and is then held inside the array. With 5
  // elements, index -2 starts at 3; length 10 then copies 2 elements, and length -3 reads 3, 2, 1.
  const double start = std::trunc(srcIndex >= 0 ? std::min(srcIndex, double(n - 1)) : std::max(srcIndex + n, 0.0));
  const int32_t s = std::isnan(start) ? 0 : int32_t(start);
  const bool backwards = length < 0;
  const double count = std::trunc(backwards ? std::min(-length, double(s + 1)) : std::min(length, double(n - s)));
  // Written as a negation so that a NaN length, for which every comparison is false, also copies
  // nothing.
  if (!(count > 0)) return;
  // A negative destination counts from the end and stops at 0: with length 5, -1 means cell 4 and
  // -9 means cell 0. A destination past the end is allowed and makes the array grow.
  if (destIndex < 0) destIndex = std::max(destIndex + dest->m_Length, 0.0);
  // Clamped before it becomes an integer: a script may pass any number. A range that ends past
  // the largest index copies nothing (no array could grow that far anyway).
  const int64_t d = Real_ToInt32(destIndex);
  const int32_t k = int32_t(count);
  if (d + k - 1 > INT32_MAX) return;
  auto from = [&](int32_t i) { return backwards ? s - i : s + i; };
  // A borrowed view of the destination, since Array_SetElement takes a value and not an ArrayRef.
  // It adds no reference and so must not be released.
  RValue cell = {{.pArray = dest}, 0, VALUE_ARRAY};
  // One element: the source is copied first, as the write may move the storage when source and
  // destination are one array. A write that fails (the array cannot grow that far) ends the copy;
  // its index error is the copy's own affair and must not reach the next instruction.
  auto put = [&](int32_t i, const RValue* item) {
    RValue value = kUndefined;
    COPY_RValue(&value, item);
    const bool stored = Array_SetElement(&cell, &value, nullptr, int32_t(d + i));
    RValue_SetUndefined(&value);
    if (!stored) g_IndexError = {};
    return stored;
  };

  if (dest == src) {
    // The range of cells read, lowest first, whatever the direction: starting at 3 and reading 2
    // backwards covers cells 2 to 3.
    const int64_t lowSrc = backwards ? s - k + 1 : s, highSrc = lowSrc + k - 1;
    const bool overlaps = d <= highSrc && d + k - 1 >= lowSrc;
    if (overlaps && backwards) {
      // Read in reverse into the same range: no order of single moves is right, so the source
      // range is taken whole before any of it is overwritten.
      std::vector<RValue> taken(size_t(k), kUndefined);
      for (int32_t i = 0; i < k; ++i) COPY_RValue(&taken[size_t(i)], &src->m_Items[from(i)]);
      // The write sits in the loop condition, so a failed one ends the loop; the copies taken are
      // released after it either way. For [1, 2, 3, 4] with destination 0, source 3 and length -4
      // the result is [4, 3, 2, 1].
      for (int32_t i = k - 1; i >= 0 && put(i, &taken[size_t(i)]); --i) {}
      for (RValue& v : taken) RValue_SetUndefined(&v);
      return;
    }
    // With [1, 2, 3, 4], destination 0, source 1 and length 3, cells 0, 1 and 2 get 2, 3 and 4,
    // which leaves [2, 3, 4, 4]. Going from the top down would overwrite 3 before it was read.
    if (d < lowSrc) {
      // Towards lower indices: forwards, so every source element is read before the write that
      // lands on it. The destination ends below the source's end, so the array does not grow.
      for (int32_t i = 0; i < k; ++i) {
        if (from(i) >= src->m_Length || !put(i, &src->m_Items[from(i)])) break;
      }
      return;
    }
  }
  // From the last element down: a copy towards higher indices within one array reads each
  // element before it is overwritten, and the destination is sized once, by its first write.
  for (int32_t i = k - 1; i >= 0; --i) {
    const int32_t f = from(i);
    if (f < 0 || f >= src->m_Length) continue;
    if (!put(i, &src->m_Items[f])) break;
  }
}

// ---- Changes in place ----

void F_ArrayResize(RValue&, CInstance*, CInstance*, int, RValue* args) {
  ArrayRef* a = QZGArray(args, 0, true);
  // A negative size is taken as 0 and empties the array.
  if (a) ScriptArray_Resize(a, std::max(QZGI32(args, 1), 0));
}

void F_ArrayPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = QZGArray(args, 0, true);
  if (!a) return;
  // Marks the array as one that grows by pushes, so the flag must be set before the writes below
  // make it grow.
  a->m_Flags |= ARRAY_FLAG_GROW_BY_HALF;
  OwnOwner own(a);
  const int32_t length = a->m_Length;
  // The length is taken before the loop because the first write changes it. Pushing x and y onto 3
  // elements writes y to cell 4, then x to cell 3, so the array grows once and the arguments keep
  // their order.
  for (int32_t k = argc - 1; k >= 1; --k) RValue_SetIndexed(&args[0], &args[k], nullptr, length + k - 1);
}

void F_ArrayPop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ArrayRef* a = QZGArray(args, 0, true);
  if (!a || !a->m_Length) return;
  RValue* last = &a->m_Items[a->m_Length - 1];
  // The result gets its own counted copy before the cell is released; in the other order the value
  // could be gone before it was copied. An empty array leaves the result alone.
  COPY_RValue(&result, last);
  RValue_SetUndefined(last);
  --a->m_Length;
}

void F_ArrayShift(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ArrayRef* a = QZGArray(args, 0, true);
  if (!a || !a->m_Length) return;
  COPY_RValue(&result, &a->m_Items[0]);
  RValue_SetUndefined(&a->m_Items[0]);
  // The cells are moved bit for bit, so no reference counts change. The last cell then still holds
  // the same bits as its neighbour and is overwritten without a release, as releasing it would
  // drop a value the array still uses.
  memmove(a->m_Items, a->m_Items + 1, size_t(a->m_Length - 1) * sizeof(RValue));
  a->m_Items[a->m_Length - 1] = {{.v64 = 0}, 0, VALUE_UNSET};
  --a->m_Length;
}

void F_ArrayInsert(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 3) {
    RaiseError("array_insert :: takes at least 3 arguments.");
    return;
  }
  ArrayRef* a = QZGArray(args, 0, true);
  if (!a) return;
  const int32_t L = a->m_Length, k = argc - 2;
  int64_t index = QZGI32(args, 1);
  // An index below the start is held at the front, and other negative ones count from the end. An
  // index past the end is kept and leaves a gap: inserting one value at 5 into 3 elements gives
  // length 6.
  if (index < -L) index = -L;
  if (index < 0) index += L;
  const int64_t newLength = std::max<int64_t>(L, index) + k;
  // The sum is made in 64 bits so that it cannot overflow. A result over the cell limit leaves the
  // array unchanged.
  if (newLength > ARRAY_MAX_CELLS) return;
  ScriptArray_Resize(a, int32_t(newLength));
  if (index < L) {
    // Must come after the resize, which may move the storage and makes the room. Inserting 2
    // values at 1 into 3 elements moves cells 1 and 2 to 3 and 4.
    memmove(a->m_Items + index + k, a->m_Items + index, size_t(L - index) * sizeof(RValue));
    // The opened cells still hold the bits of values that were moved up. They are zeroed and not
    // released, so that the writes below do not release values that now live higher up.
    memset(a->m_Items + index, 0, size_t(k) * sizeof(RValue));
  }
  // The writes go through args[0], so the array's own owner is set first; otherwise they could
  // land in a copy and not in the array just resized.
  OwnOwner own(a);
  for (int32_t v = k - 1; v >= 0; --v) RValue_SetIndexed(&args[0], &args[2 + v], nullptr, int32_t(index + v));
}

void F_ArrayDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 3) {
    RaiseError("array_delete :: takes 3 arguments.");
    return;
  }
  ArrayRef* a = QZGArray(args, 0, true);
  if (!a) return;
  const double index = QZGR(args, 1), number = QZGR(args, 2);
  const int32_t L = a->m_Length;
  // The negated test also turns away NaN, and for an empty array no index passes.
  if (!(index >= -L && index < L)) {
    KV_LOG("array_delete :: index is not within the array bounds.\n");
    return;
  }
  Window w;
  math::WindowOf(index, number, L, &w);
  // A negative number deletes backwards from the index: with 5 elements, index 3 and number -2 the
  // window is cells 3 and 2, so first is 2 and n is 2. One cell then moves down and the length
  // becomes 3.
  const int32_t first = w.Lowest(), n = w.count;
  if (n <= 0) return;
  // The order matters: the values are released while they are still in their cells, then the tail
  // moves over them. The cells left at the end hold duplicate bits, so they are zeroed without
  // being released.
  for (int32_t i = first; i < first + n; ++i) RValue_SetUndefined(&a->m_Items[i]);
  memmove(a->m_Items + first, a->m_Items + first + n, size_t(L - first - n) * sizeof(RValue));
  memset(a->m_Items + L - n, 0, size_t(n) * sizeof(RValue));
  a->m_Length = L - n;
}

// ---- Sorting ----

// A bottom-up merge sort over two buffers of n values moved bit for bit. It never reads or
// writes outside them whatever the comparison answers, and it leaves the array itself alone, so
// an error thrown by a comparison loses nothing. Returns the buffer that holds the result.
template <class Less>
RValue* MergeSort(RValue* a, RValue* b, int32_t n, Less less) {
  // Runs of kRun sorted by insertion first; every step back is bounded by the run's start.
  constexpr int64_t kRun = 16;
  for (int64_t lo = 0; lo < n; lo += kRun) {
    const int64_t hi = std::min<int64_t>(lo + kRun, n);
    for (int64_t i = lo + 1; i < hi; ++i) {
      const RValue v = a[i];
      int64_t j = i;
      for (; j > lo && less(v, a[j - 1]); --j) a[j] = a[j - 1];
      a[j] = v;
    }
  }
  RValue* src = a;
  RValue* dst = b;
  // The positions are 64-bit, so doubling the width or adding two widths to lo cannot overflow for
  // any int32 n. A run without a partner has mid equal to hi and is simply copied across.
  for (int64_t width = kRun; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = std::min<int64_t>(lo + width, n), hi = std::min<int64_t>(lo + 2 * width, n);
      int64_t i = lo, j = mid, out = lo;
      while (i < mid && j < hi) dst[out++] = less(src[j], src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[out++] = src[i++];
      while (j < hi) dst[out++] = src[j++];
    }
    std::swap(src, dst);
  }
  return src;
}

// Whether array_sort's order argument asks for the plain order rather than naming a comparator.
// A bool always does. A number does when it is no script or extension index: games compiled
// without a bool kind pass true and false as 1 and 0, and taking those for the built-ins of that
// index would call an unrelated built-in on every pair; a number from the script base up is how
// such games pass a script, and stays a function.
bool SortsByOrder(const RValue* order) {
  switch (RValue_Kind(order)) {
    case VALUE_BOOL: return true;
    // The negated form makes NaN ask for the plain order too, instead of being taken for a
    // function.
    case VALUE_REAL: return !(order->val >= double(SCRIPT_BASE));
    case VALUE_INT32: return int32_t(order->v64) < SCRIPT_BASE;
    case VALUE_INT64: return int64_t(order->v64) < SCRIPT_BASE;
    default: return false;
  }
}

void F_ArraySort(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  ArrayRef* a = QZGArray(args, 0, true);
  if (!a || a->m_Length < 2) return;
  const int32_t n = a->m_Length;
  if (SortsByOrder(&args[1])) {
    const bool ascending = QZGB(args, 1);
    std::vector<RValue> buffers(2 * size_t(n));
    // The values are sorted as raw bits and copied back over the same cells. Each one returns
    // exactly once, so no reference count has to change.
    memcpy(buffers.data(), a->m_Items, size_t(n) * sizeof(RValue));
    const RValue* sorted = MergeSort(buffers.data(), buffers.data() + n, n, [ascending](const RValue& x, const RValue& y) {
      // Two reals go straight to the number comparison, the common case, and skip the general one;
      // both use the same tolerance. True as the order argument sorts upwards and false downwards.
      const int c = x.kind == VALUE_REAL && y.kind == VALUE_REAL ? CompareNumbers(x.val, y.val, g_VMCompareEpsilon)
                                                                 : CompareRValues(&x, &y, false, g_VMCompareEpsilon);
      return ascending ? c < 0 : (c != 0 && c != -2 ? c > 0 : false);
    });
    memcpy(a->m_Items, sorted, size_t(n) * sizeof(RValue));
    return;
  }
  RValue* function = QZGMethod(args, 1, Obj(self), Obj(other));
  if (!function) return;
  // The comparison may change the array: the sort orders counted copies (moved bit for bit in
  // scratch buffers, so an error thrown by the comparison releases each copy once) and writes
  // them back into what the array holds afterwards.
  struct Copies {
    std::vector<RValue> values;
    ~Copies() {
      for (RValue& v : values) RValue_SetUndefined(&v);
    }
  } copies;
  copies.values.assign(size_t(n), kUndefined);
  // These copies own the references for the whole sort. The scratch buffers hold the same bits
  // without owning them and so must never be released.
  for (int32_t i = 0; i < n; ++i) COPY_RValue(&copies.values[size_t(i)], &a->m_Items[i]);
  std::vector<RValue> scratch(2 * size_t(n));
  memcpy(scratch.data(), copies.values.data(), size_t(n) * sizeof(RValue));
  // A copy of the callable's bits, with no reference of its own, and therefore not released here.
  RValue callee = *function;
  const RValue* sorted = MergeSort(scratch.data(), scratch.data() + n, n, [&](const RValue& x, const RValue& y) {
    RValue answer = kUndefined;
    RValue* pair[2] = {const_cast<RValue*>(&x), const_cast<RValue*>(&y)};
    CallMethodValue(Obj(self), Obj(other), &answer, 2, &callee, pair);
    const int32_t order = RValue_ToInt32(&answer);
    RValue_SetUndefined(&answer);
    // Only a negative answer puts x before y; zero and positive answers both leave the present
    // order.
    return order < 0;
  });
  // The comparison may have shortened the array, so no more cells are written than it still has.
  // COPY_RValue gives each cell its own reference, and Copies then releases the ones it held.
  const int32_t length = std::min(n, a->m_Length);
  for (int32_t i = 0; i < length; ++i) COPY_RValue(&a->m_Items[i], &sorted[i]);
}

// ---- Shuffling ----

// max(8 n, 1) exchanges of two random places of the range [f, f + n).
void Shuffle(RValue* items, int32_t f, int32_t n) {
  if (n <= 0) return;
  for (int64_t swaps = std::max<int64_t>(8 * int64_t(n), 1); swaps > 0; --swaps) {
    // Drawn in two separate statements so that the order of the random numbers is fixed, and a
    // given seed gives the same shuffle. Both draws may hit the same cell, which changes nothing.
    const int32_t i = f + int32_t(Random_IntMod(n));
    const int32_t j = f + int32_t(Random_IntMod(n));
    std::swap(items[i], items[j]);
  }
}

// The window of argument 0 by the offset and length arguments from index `from`; false after
// the built-in's bounds line.
bool WindowArgs(int argc, RValue* args, int32_t from, const ArrayRef* a, const char* name, Window* w) {
  const int32_t n = a ? a->m_Length : 0;
  // A missing offset means 0 and a missing length the whole array. The length is read only when an
  // offset was also passed, since it is the argument after it.
  const double offset = argc > from ? QZGR(args, from) : 0;
  const double length = argc > from + 1 ? QZGR(args, from + 1) : n;
  if (math::WindowOf(offset, length, n, w)) return true;
  KV_LOG("%s :: index is not within the array bounds.\n", name);
  return false;
}

void F_ArrayShuffleExt(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = QZGArray(args, 0, true);
  Window w;
  if (!a || !WindowArgs(argc, args, 1, a, "array_shuffle_ext", &w)) return;
  // An exchange takes place inside one block of cells, so the direction of the window does not
  // matter; only its lowest cell and its count are used.
  Shuffle(a->m_Items, w.Lowest(), w.count);
}

void F_ArrayShuffle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = QZGArray(args, 0);
  Window w;
  if (!a || !WindowArgs(argc, args, 1, a, "array_shuffle", &w)) return;
  math::NewArray(result);
  // An empty window returns the new empty array. Otherwise that array is released and replaced by
  // a copy of the range, and the shuffle works on the copy, so the argument keeps its order.
  if (w.count <= 0) return;
  ArrayRef* made = ArrayRef_NewFromRange(a, g_ArrayOwner, w.Lowest(), w.count);
  RValue_SetUndefined(&result);
  result = {{.pArray = made}, 0, VALUE_ARRAY};
  Shuffle(made->m_Items, 0, made->m_Length);
}

void F_ArrayFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ArrayRef* a = QZGArray(args, 0);
  if (a && a->m_Length) COPY_RValue(&result, &a->m_Items[0]);
}

void F_ArrayLast(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  ArrayRef* a = QZGArray(args, 0);
  if (a && a->m_Length) COPY_RValue(&result, &a->m_Items[a->m_Length - 1]);
}

// ---- Searching ----

// The first index of the window whose element equals one of the values, or -1.
int32_t FindInWindow(const ArrayRef* a, const Window& w, const RValue* values, int32_t count) {
  for (int32_t k = 0; k < w.count; ++k) {
    // The answer is an index into the array and not a position in the window. A window with a
    // negative length is searched downwards, so it finds the highest match first: for 7 in [7, 1,
    // 7] from offset 2 with length -3 that is 2.
    const int32_t i = w.start + k * w.step;
    for (int32_t v = 0; v < count; ++v)
      if (Equal(&a->m_Items[i], &values[v])) return i;
  }
  return -1;
}

void F_ArrayGetIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  ArrayRef* a = QZGArray(args, 0);
  Window w;
  if (!a || argc < 2 || !WindowArgs(argc, args, 2, a, "array_get_index", &w)) return;
  result.val = FindInWindow(a, w, &args[1], 1);
}

void F_ArrayContains(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Bool(result, false);
  ArrayRef* a = QZGArray(args, 0);
  Window w;
  if (!a || argc < 2 || !WindowArgs(argc, args, 2, a, "array_contains", &w)) return;
  Bool(result, FindInWindow(a, w, &args[1], 1) >= 0);
}

void F_ArrayContainsExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Bool(result, false);
  ArrayRef* a = QZGArray(args, 0);
  ArrayRef* values = argc > 1 ? QZGArray(args, 1) : nullptr;
  if (!a || !values) return;
  const bool all = argc > 2 && QZGB(args, 2);
  Window w;
  if (!WindowArgs(argc, args, 3, a, "array_contains_ext", &w)) return;
  // With no values to look for, the answer is true in both modes, even for an empty window.
  if (!values->m_Length) return Bool(result, true);
  if (!all) return Bool(result, FindInWindow(a, w, values->m_Items, values->m_Length) >= 0);
  // Elements of the window that equal some value, counted against the number of values.
  int32_t matched = 0;
  for (int32_t k = 0; k < w.count; ++k) {
    const RValue* e = &a->m_Items[w.start + k * w.step];
    for (int32_t v = 0; v < values->m_Length; ++v)
      if (Equal(e, &values->m_Items[v])) {
        ++matched;
        break;
      }
  }
  Bool(result, matched == values->m_Length);
}

// ---- Walks with callbacks ----

// A walk of argument 0 with the callable of argument 1. Each step reads the element from the
// array's current storage; a step whose index the callbacks have cut off ends the walk.
struct Walk {
  ArrayRef* array = nullptr;
  RValue callee = kUndefined;
  Window window = {0, 1, 0};
  CObjectBase* self = nullptr;
  CObjectBase* other = nullptr;

  // Reads the array, the callable and the window, in that order. False means there is nothing to
  // walk, so callers with a default answer put it in the result before calling. The array pointer
  // is borrowed from the argument, and the window is fixed here: elements that callbacks append
  // beyond it are not visited.
  bool Begin(CInstance* s, CInstance* o, int argc, RValue* args, int32_t windowFrom, const char* name, bool mutate) {
    self = Obj(s);
    other = Obj(o);
    array = QZGArray(args, 0, mutate);
    if (!array || argc < 2) return false;
    RValue* function = QZGMethod(args, 1, self, other);
    if (!function) return false;
    callee = *function;
    return WindowArgs(argc, args, windowFrom, array, name, &window);
  }
  int32_t IndexAt(int32_t k) const { return window.start + k * window.step; }
  bool Has(int32_t k) const { return k < window.count && IndexAt(k) < array->m_Length; }
  // Calls the function with (extra..., a copy of element i, i); the answer goes to out.
  void Call(int32_t i, RValue* out, const RValue* accumulator = nullptr) {
    RValue call[3] = {kUndefined, kUndefined, {{.val = double(i)}, 0, VALUE_REAL}};
    int32_t at = 0;
    // With an accumulator the call has three arguments (accumulator, element, index), otherwise
    // two (element, index). The element is copied because the callback may change or shrink the
    // array while it runs.
    if (accumulator) COPY_RValue(&call[at++], accumulator);
    COPY_RValue(&call[at++], &array->m_Items[i]);
    call[at++] = {{.val = double(i)}, 0, VALUE_REAL};
    // Releases the previous answer, which lets a caller pass the same value for every step, as
    // array_foreach does.
    RValue_SetUndefined(out);
    // Releases all three slots when the scope ends, also when the callback throws. Slots that were
    // not filled are undefined or a plain number, so releasing them does nothing.
    struct Release {
      RValue* values;
      ~Release() {
        for (int32_t k = 0; k < 3; ++k) RValue_SetUndefined(&values[k]);
      }
    } release{call};
    JS_CallMethodValue(self, other, out, &callee, at, call);
  }
  bool Truthy(int32_t i) {
    RValue answer = kUndefined;
    Call(i, &answer);
    const bool truthy = RValue_ToBool(&answer);
    RValue_SetUndefined(&answer);
    return truthy;
  }
};

void F_ArrayFindIndex(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // The answer is the index in the array, or -1 when no callback gave a true value; the walk stops
  // at the first that does.
  Real(result, -1);
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_find_index", false)) return;
  for (int32_t k = 0; walk.Has(k); ++k)
    if (walk.Truthy(walk.IndexAt(k))) return Real(result, walk.IndexAt(k));
}

void F_ArrayAny(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Bool(result, false);
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_any", false)) return;
  for (int32_t k = 0; walk.Has(k); ++k)
    if (walk.Truthy(walk.IndexAt(k))) return Bool(result, true);
}

void F_ArrayAll(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  // True is also the answer for an empty window, as no element failed the test.
  Bool(result, true);
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_all", false)) return;
  for (int32_t k = 0; walk.Has(k); ++k)
    if (!walk.Truthy(walk.IndexAt(k))) return Bool(result, false);
}

void F_ArrayForeach(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_for_each", false)) return;
  RValue answer = kUndefined;
  for (int32_t k = 0; walk.Has(k); ++k) walk.Call(walk.IndexAt(k), &answer);
  RValue_SetUndefined(&answer);
}

void F_ArrayReduce(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 3, "array_reduce", false)) return;
  int32_t k = 0;
  // An initial value starts the result and every element is visited. Without one the first element
  // of the window takes its place and the walk starts at the second: adding up [1, 2, 3] calls (1,
  // 2, 1) and (3, 3, 2) and gives 6.
  if (argc > 2) {
    COPY_RValue(&result, &args[2]);
  } else if (walk.Has(0)) {
    COPY_RValue(&result, &walk.array->m_Items[walk.IndexAt(0)]);
    k = 1;
  } else {
    RaiseError("array_reduce :: called with both empty array and no initial value");
    return;
  }
  for (; walk.Has(k); ++k) {
    // The result holds the running value between calls. The answer goes into a separate value
    // first and then replaces it.
    RValue next = kUndefined;
    walk.Call(walk.IndexAt(k), &next, &result);
    COPY_RValue(&result, &next);
    RValue_SetUndefined(&next);
  }
}

// Appends a copy of the value to the array a result value holds, counting in *count.
void Append(RValue& result, const RValue* value, int32_t* count) {
  RValue copy = kUndefined;
  COPY_RValue(&copy, value);
  Array_SetElement(&result, &copy, nullptr, (*count)++);
  RValue_SetUndefined(&copy);
}

void F_ArrayFilter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_filter", false)) return;
  math::NewArray(result);
  // Sized for the case that every element is kept, then cut to the number kept at the end.
  ScriptArray_Resize(result.pArray, walk.window.count);
  int32_t kept = 0;
  for (int32_t k = 0; walk.Has(k); ++k) {
    const int32_t i = walk.IndexAt(k);
    // The length is tested again after the callback, which may have cut off the very element it
    // was asked about.
    if (walk.Truthy(i) && i < walk.array->m_Length) Append(result, &walk.array->m_Items[i], &kept);
  }
  ScriptArray_Resize(result.pArray, kept);
}

void F_ArrayFilterExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Real(result, 0);
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_filter_ext", true)) return;
  int32_t kept = 0;
  for (int32_t k = 0; walk.Has(k); ++k) {
    const int32_t i = walk.IndexAt(k);
    if (!walk.Truthy(i) || i >= walk.array->m_Length) continue;
    // Kept elements move to the front of the window in the direction of the walk. The target is
    // never ahead of the element being read, so nothing is overwritten before its turn.
    const int32_t to = walk.IndexAt(kept++);
    if (to != i && to < walk.array->m_Length) COPY_RValue(&walk.array->m_Items[to], &walk.array->m_Items[i]);
  }
  // The array is not shortened; the result says how many cells at the front count. Keeping the
  // even numbers of [1, 2, 3, 4] leaves [2, 4, 3, 4] and gives 2.
  result.val = kept;
}

void F_ArrayMap(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (argc < 2) {
    math::NewArray(result);
    RaiseError("array_map : requires at least 2 arguments");
    return;
  }
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_map", false)) return;
  math::NewArray(result);
  ScriptArray_Resize(result.pArray, walk.window.count);
  for (int32_t k = 0; walk.Has(k); ++k) {
    RValue answer = kUndefined;
    walk.Call(walk.IndexAt(k), &answer);
    // Answers are stored by step and not by source index, so a backwards window gives a reversed
    // result: offset 3 with length -2 puts the answer for cell 3 at 0 and the one for cell 2 at 1.
    Array_SetElement(&result, &answer, nullptr, k);
    RValue_SetUndefined(&answer);
  }
}

void F_ArrayMapExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_map_ext", true)) return;
  // A borrowed view of the array for Array_SetElement, not released here.
  RValue cell = {{.pArray = walk.array}, 0, VALUE_ARRAY};
  int32_t k = 0;
  for (; walk.Has(k); ++k) {
    RValue answer = kUndefined;
    walk.Call(walk.IndexAt(k), &answer);
    // Each answer replaces the element it was made from, so callbacks that look at the array see
    // the earlier cells already changed.
    Array_SetElement(&cell, &answer, nullptr, walk.IndexAt(k));
    RValue_SetUndefined(&answer);
  }
  Real(result, k);
}

void F_ArrayCopyWhile(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  Walk walk;
  if (!walk.Begin(self, other, argc, args, 2, "array_copy_while", false)) return;
  math::NewArray(result);
  int32_t kept = 0;
  for (int32_t k = 0; walk.Has(k); ++k) {
    const int32_t i = walk.IndexAt(k);
    // Stops for good at the first false answer, where array_filter would go on to the next
    // element.
    if (!walk.Truthy(i) || i >= walk.array->m_Length) break;
    Append(result, &walk.array->m_Items[i], &kept);
  }
}

void F_ArrayCreateExt(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  math::NewArray(result);
  if (argc < 2) return;
  RValue* function = QZGMethod(args, 1, Obj(self), Obj(other));
  const int32_t size = QZGI32(args, 0);
  if (!function || size <= 0) return;
  RValue callee = *function;
  RValue zero = {{.val = 0}, 0, VALUE_REAL};
  // Brings the array to its full size before the first callback; each cell is then replaced by the
  // answer for its index.
  Array_SetElement(&result, &zero, nullptr, size - 1);
  for (int32_t i = 0; i < size; ++i) {
    RValue index = {{.val = double(i)}, 0, VALUE_REAL};
    RValue answer = kUndefined;
    JS_CallMethodValue(Obj(self), Obj(other), &answer, &callee, 1, &index);
    Array_SetElement(&result, &answer, nullptr, i);
    RValue_SetUndefined(&answer);
  }
}

// ---- Distinct values, reversal and concatenation ----

// The first occurrences of the window's values, by their hashes.
std::vector<int32_t> FirstOccurrences(const ArrayRef* a, const Window& w) {
  std::unordered_set<uint64_t> seen;
  std::vector<int32_t> kept;
  for (int32_t k = 0; k < w.count; ++k) {
    const int32_t i = w.start + k * w.step;
    if (seen.insert(RValue_ToHash(&a->m_Items[i])).second) kept.push_back(i);
  }
  return kept;
}

void F_ArrayUnique(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = QZGArray(args, 0);
  Window w;
  if (!a || !WindowArgs(argc, args, 1, a, "array_unique", &w)) return;
  math::NewArray(result);
  int32_t count = 0;
  for (int32_t i : FirstOccurrences(a, w)) Append(result, &a->m_Items[i], &count);
}

void F_ArrayUniqueExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  ArrayRef* a = QZGArray(args, 0, true);
  Window w;
  if (!a || !WindowArgs(argc, args, 1, a, "array_unique_ext", &w)) return;
  const std::vector<int32_t> kept = FirstOccurrences(a, w);
  std::vector<RValue> values(kept.size(), kUndefined);
  // Copies of all kept values are taken before any cell is written. The array keeps its length,
  // and the cells after the kept ones keep their old values: [1, 1, 2] becomes [1, 2, 2] and the
  // result is 2.
  for (size_t k = 0; k < kept.size(); ++k) COPY_RValue(&values[k], &a->m_Items[kept[k]]);
  for (size_t k = 0; k < kept.size(); ++k) {
    COPY_RValue(&a->m_Items[w.start + int32_t(k) * w.step], &values[k]);
    RValue_SetUndefined(&values[k]);
  }
  result.val = double(kept.size());
}

void F_ArrayReverse(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ArrayRef* a = QZGArray(args, 0);
  Window w;
  if (!a || !WindowArgs(argc, args, 1, a, "array_reverse", &w)) return;
  math::NewArray(result);
  // Read from the end of the window but written from cell 0 up. A backwards window is thus turned
  // round twice and comes out in ascending order.
  for (int32_t k = w.count - 1; k >= 0; --k) {
    RValue copy = kUndefined;
    COPY_RValue(&copy, &a->m_Items[w.start + k * w.step]);
    Array_SetElement(&result, &copy, nullptr, w.count - 1 - k);
    RValue_SetUndefined(&copy);
  }
}

void F_ArrayReverseExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  ArrayRef* a = QZGArray(args, 0, true);
  Window w;
  if (!a || !WindowArgs(argc, args, 1, a, "array_reverse_ext", &w)) return;
  // Whole cells are exchanged, so no reference counts change, and with an odd count the middle one
  // stays. [1, 2, 3, 4, 5] with offset 1 and length 3 becomes [1, 4, 3, 2, 5], and the result is
  // 3.
  for (int32_t k = 0; k < w.count / 2; ++k)
    std::swap(a->m_Items[w.start + k * w.step], a->m_Items[w.start + (w.count - 1 - k) * w.step]);
  result.val = w.count;
}

// The arrays of all arguments, or false (after the reader's message) when one is none.
bool ArrayArgs(int argc, RValue* args, const char* name, std::vector<ArrayRef*>* out) {
  if (argc < 2) {
    RaiseError("%s :: needs at least 2 arguments to operate on", name);
    return false;
  }
  for (int32_t i = 0; i < argc; ++i) {
    ArrayRef* a = QZGArray(args, i);
    if (!a) return false;
    out->push_back(a);
  }
  return true;
}

void F_ArrayConcat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  math::NewArray(result);
  std::vector<ArrayRef*> arrays;
  if (!ArrayArgs(argc, args, "array_concat", &arrays)) return;
  int64_t total = 0;
  for (const ArrayRef* a : arrays) total += a->m_Length;
  // The total is summed in 64 bits; over the cell limit the result stays an empty array.
  if (total > ARRAY_MAX_CELLS) return;
  // From the last element of the last array down: the storage is sized once.
  int32_t at = int32_t(total);
  // For [1, 2] and [3] the total is 3: cell 2 gets 3, cell 1 gets 2, then cell 0 gets 1.
  for (size_t k = arrays.size(); k-- > 0;)
    for (int32_t i = arrays[k]->m_Length - 1; i >= 0; --i) {
      RValue copy = kUndefined;
      COPY_RValue(&copy, &arrays[k]->m_Items[i]);
      Array_SetElement(&result, &copy, nullptr, --at);
      RValue_SetUndefined(&copy);
    }
}

void F_ArrayUnion(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  math::NewArray(result);
  std::vector<ArrayRef*> arrays;
  if (!ArrayArgs(argc, args, "array_union", &arrays)) return;
  std::unordered_set<uint64_t> seen;
  int32_t count = 0;
  for (const ArrayRef* a : arrays)
    for (int32_t i = 0; i < a->m_Length; ++i)
      if (seen.insert(RValue_ToHash(&a->m_Items[i])).second) Append(result, &a->m_Items[i], &count);
}

void F_ArrayIntersection(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  math::NewArray(result);
  std::vector<ArrayRef*> arrays;
  if (!ArrayArgs(argc, args, "array_intersection", &arrays)) return;
  // A counter per value: k once it was seen in each of the arrays 2 .. k+1.
  std::unordered_map<uint64_t, int32_t> counters;
  for (size_t k = 1; k < arrays.size(); ++k)
    for (int32_t i = 0; i < arrays[k]->m_Length; ++i) {
      const uint64_t h = RValue_ToHash(&arrays[k]->m_Items[i]);
      if (k == 1)
        counters[h] = 1;
      else if (auto it = counters.find(h); it != counters.end() && it->second == int32_t(k) - 1)
        it->second = int32_t(k);
    }
  // The count a value reaches when every array after the first has it. For [1, 2, 2, 3], [2, 3]
  // and [3, 2, 2] this is 2; 2 and 3 both reach it and the result is [2, 3].
  const int32_t everywhere = argc - 1;
  int32_t count = 0;
  for (int32_t i = 0; i < arrays[0]->m_Length; ++i) {
    auto it = counters.find(RValue_ToHash(&arrays[0]->m_Items[i]));
    if (it == counters.end() || it->second != everywhere) continue;
    Append(result, &arrays[0]->m_Items[i], &count);
    // Marks the value as used, so that a repeat in the first array is not added again. The order
    // of the result is that of the first array.
    it->second = -1;
  }
}

}  // namespace

namespace math {

// Two names share array_length's routine. The compiled and the plain form of array_get differ only
// in whether a reference may be asked for. Most entries that read argc for optional or repeated
// arguments are registered with -1.
void RegisterFunctions_MathArrays() {
  Function_Add("array_length", F_ArrayLength, 1);
  Function_Add("array_length_1d", F_ArrayLength, 1);
  Function_Add("array_length_2d", F_ArrayLength2D, 2);
  Function_Add("array_height_2d", F_ArrayHeight2D, 1);
  Function_Add("@@array_get@@", F_ArrayGetCompiled, 2);
  Function_Add("array_get", F_ArrayGet, 2);
  Function_Add("array_set", F_ArraySet, 3);
  Function_Add("array_set_pre", F_ArraySetPre, 3);
  Function_Add("array_set_post", F_ArraySetPost, 3);
  Function_Add("@@array_get_2D@@", F_ArrayGet2D, 2);
  Function_Add("array_set_2D", F_ArraySet2D, 3);
  Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3);
  Function_Add("array_set_2D_post", F_ArraySet2DPost, 3);
  Function_Add("array_equals", F_ArrayEquals, 2);
  Function_Add("array_create", F_ArrayCreate, -1);
  Function_Add("array_copy", F_ArrayCopy, 5);
  Function_Add("array_resize", F_ArrayResize, 2);
  Function_Add("array_push", F_ArrayPush, -1);
  Function_Add("array_pop", F_ArrayPop, 1);
  Function_Add("array_shift", F_ArrayShift, 1);
  Function_Add("array_insert", F_ArrayInsert, -1);
  Function_Add("array_delete", F_ArrayDelete, 3);
  Function_Add("array_sort", F_ArraySort, 2);
  Function_Add("array_shuffle", F_ArrayShuffle, -1);
  Function_Add("array_shuffle_ext", F_ArrayShuffleExt, -1);
  Function_Add("array_first", F_ArrayFirst, 1);
  Function_Add("array_last", F_ArrayLast, 1);
  Function_Add("array_create_ext", F_ArrayCreateExt, 2);
  Function_Add("array_find_index", F_ArrayFindIndex, -1);
  Function_Add("array_get_index", F_ArrayGetIndex, -1);
  Function_Add("array_contains", F_ArrayContains, -1);
  Function_Add("array_contains_ext", F_ArrayContainsExt, -1);
  Function_Add("array_any", F_ArrayAny, -1);
  Function_Add("array_all", F_ArrayAll, -1);
  Function_Add("array_foreach", F_ArrayForeach, -1);
  Function_Add("array_reduce", F_ArrayReduce, -1);
  Function_Add("array_filter", F_ArrayFilter, -1);
  Function_Add("array_filter_ext", F_ArrayFilterExt, -1);
  Function_Add("array_map", F_ArrayMap, -1);
  Function_Add("array_map_ext", F_ArrayMapExt, -1);
  Function_Add("array_copy_while", F_ArrayCopyWhile, -1);
  Function_Add("array_unique", F_ArrayUnique, -1);
  Function_Add("array_unique_ext", F_ArrayUniqueExt, -1);
  Function_Add("array_reverse", F_ArrayReverse, -1);
  Function_Add("array_reverse_ext", F_ArrayReverseExt, -1);
  Function_Add("array_concat", F_ArrayConcat, -1);
  Function_Add("array_union", F_ArrayUnion, -1);
  Function_Add("array_intersection", F_ArrayIntersection, -1);
  Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1);
}

}  // namespace math
