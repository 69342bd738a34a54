/*
 * Writes values to a typed stream and reads them back, walking nested arrays recursively with a
 * depth limit. Each value starts with its kind word, which decides what payload follows. Reading
 * builds the value in place and keeps whatever it got before a failure, so the result can hold
 * kinds without their payload. A loaded value therefore has to pass through
 * RValue_LoadedValueUsable before it is stored, or through RValue_DropLoaded to be discarded.
 */
#include <algorithm>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "foundation/values/TypedBuffer.h"

namespace {

// Arrays may hold themselves; nesting deeper than this is written as undefined and refused on read.
constexpr int kMaxNesting = 1024;

RValue Number(double d) { return {{.val = d}, 0, VALUE_REAL}; }

RValue Int64(int64_t i) {
  RValue v = {{.v64 = i}, 0, VALUE_INT64};
  return v;
}

// The int32 of a value read back: what the buffer's reads yield (int32, int64, number).
int32_t ToInt32(const RValue& v) {
  switch (v.kind & KIND_MASK) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<int32_t>(v.v64);
    case VALUE_REAL:
    // The range test keeps the cast defined; NaN fails both comparisons and gives INT32_MIN like
    // any number out of range.
    case VALUE_BOOL: return (v.val >= -2147483648.0 && v.val < 2147483648.0) ? static_cast<int32_t>(v.val) : INT32_MIN;
    default: return 0;
  }
}

void Serialise(const RValue* v, ITypedBuffer* b, int depth) {
  uint32_t kind = v->kind;
  // The outermost value has depth 0, so an array at depth 1023 is still written while arrays among
  // its elements become undefined. This also ends the recursion for an array that contains itself.
  if (kind == VALUE_ARRAY && depth >= kMaxNesting) kind = VALUE_UNDEFINED;
  // A double holds every 32-bit kind word exactly, marks included.
  RValue scratch = Number(kind);
  b->Write(eBuffer_U32, &scratch);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      scratch = Number(v->val);
      b->Write(eBuffer_F64, &scratch);
      break;
    case VALUE_STRING: b->WriteString(RValue_GetString(v)); break;
    case VALUE_ARRAY: {
      const ArrayRef* a = v->pArray;
      // A null array or one without storage is written with count 0, so the count always matches
      // the elements that follow.
      const int32_t n = a && a->m_Items ? a->m_Length : 0;
      scratch = Number(n);
      b->Write(eBuffer_S32, &scratch);
      for (int32_t i = 0; i < n; ++i) Serialise(&a->m_Items[i], b, depth + 1);
      break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      // Passed as an int64 because a double would lose bits of payloads beyond 2^53.
      scratch = Int64(v->v64);
      b->Write(eBuffer_U64, &scratch);
      break;
    case VALUE_INT32:
      scratch = Number(v->v32);
      b->Write(eBuffer_S32, &scratch);
      break;
    default: break;
  }
}

bool ReadTyped(ITypedBuffer* b, int32_t type, RValue* out) {
  *out = Number(0);
  return b->Read(type, out) == 0;
}

bool DeSerialise(RValue* v, ITypedBuffer* b, int depth);

bool DeSerialiseArray(RValue* v, ITypedBuffer* b, int depth) {
  RValue count;
  if (!ReadTyped(b, eBuffer_S32, &count)) return false;
  // A negative count is read as an empty array, not as a failure.
  const int64_t n = std::max<int64_t>(0, ToInt32(count));
  ArrayRef* a = ArrayRef_New();
  // Attached before the limits are tested, so a refused array still leaves v with a valid record
  // that can be released.
  v->pArray = a;
  if (n > ARRAY_MAX_CELLS || depth >= kMaxNesting) return false;
  // Room grows with what is actually read, so a corrupt count cannot claim gigabytes up front.
  for (int64_t i = 0; i < n; ++i) {
    if (i == a->m_Capacity) {
      // From a capacity of 0, a count of 3000 grows the room to 1024, 2048 and then 3000, while a
      // count of 10 takes 10 at once.
      const int64_t capacity = std::min(n, std::max<int64_t>(1024, 2 * int64_t(a->m_Capacity)));
      void* items = MemoryManager::ReAlloc(a->m_Items, size_t(capacity) * sizeof(RValue), "Files/Code/Code_Main", __LINE__, true);
      if (!items) return false;
      a->m_Items = static_cast<RValue*>(items);
      a->m_Capacity = int32_t(capacity);
    }
    RValue* e = &a->m_Items[i];
    const bool ok = DeSerialise(e, b, depth + 1);
    // The length is raised even when the element failed, since DeSerialise has already set its
    // kind and payload; whatever it holds is then found by the later cleaning and release.
    a->m_Length = int32_t(i + 1);
    if ((e->kind & KIND_MASK) == VALUE_ARRAY && e->pArray) GC_WriteBarrier(a->m_pObject, e->pArray->m_pObject);
    if (!ok) return false;
  }
  return true;
}

bool DeSerialise(RValue* v, ITypedBuffer* b, int depth) {
  // Payload and kind are set before the first read, so a failure leaves undefined. The zero
  // payload also matters once the kind is stored: RValue_SetString releases the old string and
  // must find null there.
  v->v64 = 0;
  v->kind = VALUE_UNDEFINED;
  RValue read;
  if (!ReadTyped(b, eBuffer_S32, &read)) return false;
  // Read as signed and cast back, which keeps the bits: 0x80000002 arrives as a negative int32 and
  // becomes 0x80000002 again.
  const uint32_t kind = static_cast<uint32_t>(ToInt32(read));
  v->kind = kind;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (!ReadTyped(b, eBuffer_F64, &read)) return false;
      v->val = read.val;
      return true;
    case VALUE_STRING: {
      char* text = b->ReadString();
      RValue_SetString(v, text);
      MemoryManager::Free(text);
      return true;
    }
    case VALUE_ARRAY: return DeSerialiseArray(v, b, depth);
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
      if (!ReadTyped(b, eBuffer_U64, &read)) return false;
      v->v64 = read.v64;
      return true;
    case VALUE_INT32:
      if (!ReadTyped(b, eBuffer_S32, &read)) return false;
      v->v32 = ToInt32(read);
      return true;
    // Other kinds, such as structs, have no payload in the stream; they keep their kind word with
    // payload 0, and reading goes on.
    default: return true;
  }
}

}  // namespace

void RValue_Serialise(const RValue* value, ITypedBuffer* buffer) { Serialise(value, buffer, 0); }

bool RValue_DeSerialise(RValue* value, ITypedBuffer* buffer) { return DeSerialise(value, buffer, 0); }

namespace {

bool UsableKind(const RValue* v) {
  // The whole kind word: the value code reads parts of it, and a stream may set any bits.
  switch (v->kind) {
    case VALUE_REAL:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
    case VALUE_UNSET: return true;
    case VALUE_STRING: return v->pRefString != nullptr;
    // The pointer is null when the element count could not be read.
    case VALUE_ARRAY: return v->pArray != nullptr;
    default: return false;
  }
}

// A value that is not usable holds no payload of its own: the reader gives it none.
void Forget(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

}  // namespace

// Changes elements in place: an array of 1, a struct and "a" becomes 1, undefined and "a". An
// unusable outermost value is only reported, and the caller must deal with it.
bool RValue_LoadedValueUsable(RValue* value) {
  if (!UsableKind(value)) return false;
  if (value->kind != VALUE_ARRAY) return true;
  ArrayRef* a = value->pArray;
  for (int32_t k = 0; k < a->m_Length; ++k)
    if (!RValue_LoadedValueUsable(&a->m_Items[k])) Forget(&a->m_Items[k]);
  return true;
}

void RValue_DropLoaded(RValue* value) {
  // The test also cleans nested elements, so it has to run before the release. A loaded ptr is not
  // deleted, because SetUndefined frees only the counted kinds.
  if (RValue_LoadedValueUsable(value))
    RValue_SetUndefined(value);
  else
    Forget(value);
}
