/*
 * Turns script values into the C++ types that native code wants, and back into text. The QZG
 * readers take an argument list with an index counted from 0 and name the running built-in in
 * their errors; the RValue_To converters take a single value. Both choose by the value's kind, and
 * the code after a RaiseError returns a fallback such as 0, -1 or null. RValue_ToString goes down
 * into arrays and structs, with a shared set of the containers being written to stop cycles. Text
 * and cells made on the way live in the nursery, a locked bump allocator, so their pointers must
 * not be kept past Nursery_Reset.
 */
#include "vm/VM_Args.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "foundation/values/ArrayRef.h"
#include "foundation/text/CRC32.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/IntToText.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/Mutex.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VMCall.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Error.h"
#include "vm/VM_Services.h"
#include "foundation/values/RealToInt.h"

// At 1, the int64 and real parsers refuse text with anything after the number; at another value
// they take the leading number, so "12abc" reads as 12. Int32 parsing asks for the whole text
// either way.
uint8_t StrictNumberParsing = 1;
// Above 0 while the contents of an array are being written: strings then get quotes, which a
// string converted by itself does not.
int32_t g_ToStringQuoteDepth = 0;
// RValue_ToString calls now running, nested ones included.
int32_t g_ToStringNestingDepth = 0;

namespace {

// Depends on g_pCurrentBuiltin being the built-in whose arguments are read.
const char* BuiltinName() { return Function_GetName(g_pCurrentBuiltin); }

inline uint32_t KindOf(const RValue* v) { return v->kind & KIND_MASK; }

// InstanceId hands pObj on unchecked, so it may be called only after this has returned true.
inline bool IsInstanceStruct(const RValue* v) {
  return KindOf(v) == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_INSTANCE;
}
inline int32_t InstanceId(const RValue* v) { return g_VMInstances.getId(v->pObj); }

// Looks at the first character alone: "12abc" passes, while "-5" and ".5" do not.
inline bool IsDigitText(const RValue* v) {
  if (KindOf(v) != VALUE_STRING || !v->pRefString || !v->pRefString->m_Text) return false;
  const char c = v->pRefString->m_Text[0];
  return c >= '0' && c <= '9';
}

// Truncations toward zero that saturate (NaN gives 0).
inline int64_t Sat64(double d) { return Real_ToInt64(d); }
inline int32_t Sat32(double d) { return Real_ToInt32(d); }
inline uint32_t SatU32(double d) { return Real_ToUInt32(d); }

// A number for the text of a digit string, to be read again.
RValue TextNumber(const RValue* v, bool int64) {
  RValue n = {{.v64 = 0}, 0, VALUE_REAL};
  // The readers call themselves on n, so it must come back with a kind other than string; a string
  // of digits would send them round again.
  JS_ToNumber(&n, v, int64);
  return n;
}

// Out of line and cold, so that the readers' usual paths stay small. The index counts from 0 in
// the code and from 1 in the message.
[[gnu::noinline, gnu::cold]] void TypeError(const char* fmt, int32_t index, const RValue* v) {
  RaiseError(fmt, BuiltinName(), index + 1, RValue_KindName(v));
}

}  // namespace

// ---- Readers ----

bool QZGB(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  // A real is true only above 0.5, so 0.5 and -1 are false, and the integer kinds likewise need a
  // value above 0. Pointers and objects are true when not null. A string is an error here, while
  // RValue_ToBool parses it.
  switch (KindOf(v)) {
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_PTR: case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64) > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_BOOL: return v->val != 0.0;
    default: TypeError("%s argument %d incorrect type (%s) expecting a Boolean (QZGB)", index, v); return false;
  }
}

namespace {

// QZGI32 and QZGU32 share everything but the number rule and the message.
template <bool Unsigned>
uint32_t ReadInt32(const RValue* v, int32_t index) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL:
      // A negative number is truncated as signed and then wraps, so -2 gives 4294967294; a
      // positive one saturates, so 5e9 gives 4294967295.
      if constexpr (Unsigned) return v->val < 0 ? uint32_t(Sat32(v->val)) : SatU32(v->val);
      // Saturates at 64 bits and then keeps the low 32, so 4294967297.0 gives 1 and not the
      // largest int32.
      return uint32_t(Sat64(v->val));
    case VALUE_INT32: case VALUE_INT64: case VALUE_REF: return uint32_t(v->v64);
    case VALUE_OBJECT:
      if (IsInstanceStruct(v)) return uint32_t(InstanceId(v));
      break;
    case VALUE_STRING:
      if (IsDigitText(v)) {
        const RValue n = TextNumber(v, false);
        return ReadInt32<Unsigned>(&n, index);
      }
      break;
    default: break;
  }
  TypeError(Unsigned ? "%s argument %d incorrect type (%s) expecting a Number (QZGU32)"
                     : "%s argument %d incorrect type (%s) expecting a Number (QZGI32)",
            index, v);
  return 0;
}

}  // namespace

int32_t QZGI32(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  // Must follow the same rule as the real case of ReadInt32, or a number would read differently
  // here than the same number given as digit text.
  if (KindOf(v) == VALUE_REAL) [[likely]]
    return int32_t(uint32_t(Sat64(v->val)));
  if (KindOf(v) == VALUE_INT32) return v->v32;
  return int32_t(ReadInt32<false>(v, index));
}

uint32_t QZGU32(RValue* args, int32_t index) { return ReadInt32<true>(&args[index], index); }

namespace {
int64_t ReadInt64(const RValue* v, int32_t index) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return Sat64(v->val);
    // Taken from the low 32 bits and sign-extended, so an int32 -1 stays -1 whatever the payload's
    // upper half holds.
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64);
    case VALUE_INT64: return v->v64;
    case VALUE_OBJECT:
      if (IsInstanceStruct(v)) return InstanceId(v);
      break;
    case VALUE_STRING:
      if (IsDigitText(v)) {
        const RValue n = TextNumber(v, true);
        return ReadInt64(&n, index);
      }
      break;
    default: break;
  }
  TypeError("%s argument %d incorrect type (%s) expecting a Number", index, v);
  return 0;
}

double ReadReal(const RValue* v, int32_t index) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return v->val;
    case VALUE_INT32: case VALUE_REF: return double(int32_t(v->v64));
    // Beyond 2^53 the conversion rounds: 9007199254740993 becomes 9007199254740992.
    case VALUE_INT64: return double(v->v64);
    case VALUE_STRING:
      if (IsDigitText(v)) {
        const RValue n = TextNumber(v, false);
        return ReadReal(&n, index);
      }
      break;
    default: break;
  }
  TypeError("%s argument %d incorrect type (%s) expecting a Number (QZGR)", index, v);
  return 0.0;
}

// Needs a digit right after the minus, so "-5" passes and "-.5" does not. Reading t[1] stays
// inside the text, because a '-' in t[0] means the terminator comes later.
bool IsNegativeNumberText(const RValue* v) {
  if (KindOf(v) != VALUE_STRING || !v->pRefString || !v->pRefString->m_Text) return false;
  const char* t = v->pRefString->m_Text;
  return t[0] == '-' && t[1] >= '0' && t[1] <= '9';
}

// Follows ReadReal's number rules, but also takes an instance, by its id, and digit text with a
// leading minus.
float ReadFloat(const RValue* v, int32_t index) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return float(v->val);
    case VALUE_INT32: case VALUE_REF: return float(int32_t(v->v64));
    case VALUE_INT64: return float(v->v64);
    case VALUE_OBJECT:
      if (IsInstanceStruct(v)) return float(InstanceId(v));
      break;
    case VALUE_STRING:
      if (IsDigitText(v) || IsNegativeNumberText(v)) {
        const RValue n = TextNumber(v, false);
        return ReadFloat(&n, index);
      }
      break;
    default: break;
  }
  TypeError("%s argument %d incorrect type (%s) expecting a Number (QZGF)", index, v);
  return 0.0f;
}
}  // namespace

int64_t QZGI64(RValue* args, int32_t index) { return ReadInt64(&args[index], index); }

double QZGR_Convert(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  // Answers an int32 before the general switch, with the value that switch would give.
  if (KindOf(v) == VALUE_INT32) return v->v32;
  return ReadReal(v, index);
}

float QZGF_Convert(RValue* args, int32_t index) { return ReadFloat(&args[index], index); }

// Takes the pointer kind alone; a number, even 0, is an error. A null pointer value is returned
// without one, so a null result does not by itself mean failure.
void* QZGPtr(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  if (KindOf(v) == VALUE_PTR) return v->ptr;
  TypeError("%s argument %d incorrect type (%s) expecting a Pointer", index, v);
  return nullptr;
}

int64_t QZGNumberOrPtr(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  switch (KindOf(v)) {
    case VALUE_REAL: return Sat64(v->val);
    case VALUE_PTR: case VALUE_INT64: return v->v64;
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64);
    // A number -1 gives the same result as a failure, so callers cannot tell the two apart by the
    // value.
    default: TypeError("%s argument %d incorrect type (%s) expecting a Number or Pointer", index, v); return -1;
  }
}

// Text of a string value is handed over as RValue_GetString gives it, with "" for null. Other
// kinds are written into a temporary buffer and copied to the nursery, so callers must not free
// the result.
const char* QZGS(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  switch (KindOf(v)) {
    case VALUE_STRING: {
      const char* text = RValue_GetString(v);
      return text ? text : "";
    }
    case VALUE_REAL: case VALUE_ARRAY: case VALUE_PTR: case VALUE_UNDEFINED: case VALUE_OBJECT: case VALUE_INT32:
    case VALUE_INT64: case VALUE_BOOL: case VALUE_REF: {
      // The capacity must equal the size allocated next, since TextBuffer_Append goes by it to
      // decide when to grow.
      TextBuffer buffer = {nullptr, nullptr, 16};
      buffer.start = buffer.pos = static_cast<char*>(MemoryManager::Alloc(16, "Files/Code/Code_Main", __LINE__, true));
      RValue_ToString(&buffer, v);
      char* copy = static_cast<char*>(Nursery_Alloc(buffer.capacity));
      // After an append pos stands on the terminating zero, so the + 1 takes it along.
      memcpy(copy, buffer.start, size_t(buffer.pos - buffer.start) + 1);
      TextBuffer_Free(&buffer);
      return copy;
    }
    default: TypeError("%s argument %d incorrect type (%s) expecting a String (QZGS)", index, v); return "";
  }
}

ArrayRef* QZGArray(RValue* args, int32_t index, bool mustBeMutable) {
  const RValue* v = &args[index];
  if (KindOf(v) != VALUE_ARRAY) {
    RaiseError("%s :: argument %d is not an array", BuiltinName(), index);
    return nullptr;
  }
  // An array value with a null pointer passes this test and is returned as null with no error
  // raised, so callers must allow for that too.
  if (mustBeMutable && v->pArray && (v->pArray->m_Flags & ARRAY_FLAG_IMMUTABLE)) {
    RaiseError("%s :: argument %d cannot be an immutable array", BuiltinName(), index);
    return nullptr;
  }
  return v->pArray;
}

CObjectBase* QZGStruct(RValue* args, int32_t index) {
  const RValue* v = &args[index];
  if (v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_Kind != OBJECT_KIND_INSTANCE) return v->pObj;
  // An instance is an object as well, so m_Kind tells it apart and it gets a message of its own.
  if (IsInstanceStruct(v))
    RaiseError("%s argument %d cannot be an instance", BuiltinName(), index + 1);
  else
    TypeError("%s argument %d incorrect type (%s) needs to be a struct", index, v);
  return nullptr;
}

// A ref must carry the wanted type and comes back as its whole handle, which the two functions
// below narrow to an index. Kinds without a case go through QZGI32, so a plain number works as an
// index. allowInvalid drops the error for a wrong type, undefined or an object; the result is -1
// either way.
int64_t QZGRef(RValue* args, int32_t index, uint32_t typeId, bool allowInvalid) {
  const RValue* v = &args[index];
  switch (KindOf(v)) {
    case VALUE_REF:
      if (ReferenceHandle_Type(v->v64) == typeId) return v->v64;
      if (!allowInvalid)
        RaiseError("%s argument %d incorrect type (%s) expecting a %s", BuiltinName(), index + 1,
                   RefType_Name(ReferenceHandle_Type(v->v64)), RefType_Name(typeId));
      return -1;
    case VALUE_UNDEFINED: case VALUE_OBJECT:
      if (!allowInvalid)
        RaiseError("%s argument %d incorrect type (%s) expecting a %s", BuiltinName(), index + 1, RValue_KindName(v),
                   RefType_Name(typeId));
      return -1;
    default: return QZGI32(args, index);
  }
}

int32_t QZGRefChecked(RValue* args, int32_t index, uint32_t typeId, int32_t max, void* const* table, bool skipCheck,
                      bool allowInvalid) {
  const int32_t i = int32_t(QZGRef(args, index, typeId, allowInvalid));
  // The range test comes first, so table[i] is read only for 0 <= i < max. allowInvalid quiets
  // QZGRef alone: the -1 it gives still fails here unless skipCheck is set.
  if (!skipCheck && (i < 0 || i >= max || (table && !table[i])))
    RaiseError("%s argument %d invalid reference to (%s) - requested %d max is %d", BuiltinName(), index + 1,
               RefType_Name(typeId), i, max);
  return i;
}

int32_t QZGRefValidated(RValue* args, int32_t index, uint32_t typeId, bool (*validator)(int32_t), bool skip,
                        bool allowInvalid) {
  const int32_t i = int32_t(QZGRef(args, index, typeId, allowInvalid));
  // A null validator means no check. It can be handed the -1 of a refused value, so it must cope
  // with a negative index.
  if (validator && !skip && !validator(i))
    RaiseError("%s argument %d invalid reference to (%s) - requested %d", BuiltinName(), index + 1, RefType_Name(typeId), i);
  return i;
}

RValue* QZGMethod(RValue* args, int32_t index, CObjectBase* self, CObjectBase* other) {
  RValue* v = &args[index];
  if (!RValue_IsMethodOrFunction(v)) {
    RaiseError("%s :: argument %d is neither a method or a function", BuiltinName(), index);
    return nullptr;
  }
  // An object goes back as the caller's own argument; a function given by number is first bound
  // into a new method value.
  if (v->kind == VALUE_OBJECT) return v;
  RValue made[2] = {{{.v64 = 0}, 0, VALUE_UNDEFINED}, {{.val = double(RValue_ToInt32(v))}, 0, VALUE_REAL}};
  // The cell comes from the nursery, so the returned pointer holds until the next Nursery_Reset.
  // Its memory may hold old bytes, hence the undefined value written before the built-in receives
  // it as its result.
  auto* method = static_cast<RValue*>(Nursery_Alloc(sizeof(RValue)));
  *method = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  g_pfnMethodBuiltin(*method, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), 2, made);
  return method;
}

void RequireInstanceSelf(CObjectBase* self) {
  if (!self || self->m_Kind != OBJECT_KIND_INSTANCE)
    RaiseError("%s() must be called in an instance context", BuiltinName());
}

// ---- Converters ----

int32_t RValue_ToInt32(const RValue* v) {
  // An out-of-range real saturates, unlike in QZGI32: 4294967297.0 gives 2147483647 here and 1
  // there. Text must be a whole integer, so "12" and "0x1F" convert and "12.5" raises the error.
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return Sat32(v->val);
    case VALUE_STRING: {
      int32_t out = 0;
      const char* text = RValue_GetString(v);
      if (String_ParseInt32(text, &out)) return out;
      RaiseError("unable to convert string \"%s\" to integer", text ? text : "");
      return 0;
    }
    case VALUE_INT32: case VALUE_REF: case VALUE_INT64: case VALUE_PTR: return int32_t(v->v64);
    case VALUE_ARRAY: RaiseError("I32 argument is array"); return 0;
    case VALUE_UNDEFINED: RaiseError("I32 argument is undefined"); return 0;
    case VALUE_OBJECT:
      if (IsInstanceStruct(v)) return InstanceId(v);
      break;
    case VALUE_UNSET: RaiseError("I32 argument is unset"); return 0;
    default: break;
  }
  RaiseError("I32 argument incorrect type %d", int(KindOf(v)));
  return 0;
}

// Text goes through ParseNumberString, so fractions and the 0x and 0b forms are understood.
// Undefined, arrays and pointers have no case of their own and end at the last error, which names
// the kind.
double RValue_ToReal(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return v->val;
    case VALUE_STRING: {
      double out = 0;
      const char* text = RValue_GetString(v);
      if (ParseNumberString(text, &out)) return out;
      RaiseError("unable to convert string \"%s\" to number", text ? text : "");
      return 0.0;
    }
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64);
    case VALUE_INT64: return double(v->v64);
    case VALUE_OBJECT:
      if (IsInstanceStruct(v)) return InstanceId(v);
      break;
    case VALUE_UNSET: RaiseError("REAL argument is unset"); return 0.0;
    default: break;
  }
  RaiseError("REAL argument incorrect type %s", RValue_KindName(v));
  return 0.0;
}

int64_t RValue_ToInt64(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return Sat64(v->val);
    case VALUE_STRING: {
      int64_t out = 0;
      const char* text = RValue_GetString(v);
      // Integer text only: "12.5" fails when StrictNumberParsing is 1 and otherwise gives its
      // leading 12.
      if (String_ParseInt64(text, &out)) return out;
      RaiseError("unable to convert string \"%s\" to int64", text ? text : "");
      return 0;
    }
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64);
    case VALUE_INT64: case VALUE_PTR: return v->v64;
    case VALUE_ARRAY: RaiseError("INT64 argument is array"); return 0;
    case VALUE_UNDEFINED: RaiseError("I64 argument is undefined"); return 0;
    case VALUE_OBJECT:
      if (IsInstanceStruct(v)) return InstanceId(v);
      break;
    case VALUE_UNSET: RaiseError("I64 argument is unset"); return 0;
    default: break;
  }
  RaiseError("I64 argument incorrect type %d", int(KindOf(v)));
  return 0;
}

bool RValue_ToBool(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return v->val > 0.5;
    case VALUE_STRING: {
      const char* text = RValue_GetString(v);
      // A string without text is false with no error, while text that cannot be read raises one.
      if (!text) return false;
      bool out = false;
      if (String_ParseBool(text, &out)) return out;
      RaiseError("unable to convert string \"%s\" to bool", text);
      return false;
    }
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64) > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_PTR: case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_ARRAY: RaiseError("bool argument is array"); return false;
    case VALUE_UNDEFINED: return false;
    case VALUE_UNSET: RaiseError("bool argument is unset"); return false;
    default: RaiseError("bool argument incorrect type %d", int(KindOf(v))); return false;
  }
}

int64_t RValue_ToPtr(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_REAL: case VALUE_BOOL: return Sat64(v->val);
    case VALUE_STRING: {
      const char* text = RValue_GetString(v);
      // Base 16 takes the digits with or without 0x, so "1f" and "0x1f" both give 31. Text that
      // does not start with a hexadecimal number gives 0 without an error.
      return text ? strtoll(text, nullptr, 16) : 0;
    }
    case VALUE_INT32: case VALUE_REF: return int32_t(v->v64);
    case VALUE_INT64: case VALUE_PTR: case VALUE_ARRAY: case VALUE_OBJECT: return v->v64;
    case VALUE_UNDEFINED: RaiseError("PTR argument is undefined"); return 0;
    case VALUE_UNSET: RaiseError("PTR argument is unset"); return 0;
    default: RaiseError("PTR argument incorrect type %d", int(KindOf(v))); return 0;
  }
}

// Strings hash by their contents, so equal texts held in different strings agree. Numbers hash by
// payload: an int32 1 gives 1, a real 1.0 its bit pattern 0x3FF0000000000000, so the two do not
// match.
uint64_t RValue_ToHash(const RValue* v) {
  switch (KindOf(v)) {
    case VALUE_STRING:
      return v->pRefString ? uint64_t(CRC32_ComputeString(v->pRefString->m_Text)) : 0;
    case VALUE_INT32: return uint64_t(int64_t(v->v32));
    case VALUE_UNDEFINED: return 1;
    case VALUE_UNSET: RaiseError("HASH argument is unset"); return uint64_t(v->v64);
    default: return uint64_t(v->v64);
  }
}

// ---- Text ----

void TextBuffer_Append(TextBuffer* buffer, const char* text) {
  // Measured before the block can move, since pos points into the old one; pos is rebuilt from the
  // new start at the end.
  const size_t used = buffer->start ? size_t(buffer->pos - buffer->start) : 0;
  const size_t added = strlen(text);
  if (!buffer->start || used + added + 1 > buffer->capacity) {
    // Doubles, or takes the exact need when that is larger: 10 characters in 16 bytes plus 30 more
    // need 41, which beats 32.
    const size_t capacity = std::max(size_t(buffer->capacity) * 2, used + added + 1);
    buffer->start = static_cast<char*>(
        MemoryManager::ReAlloc(buffer->start, capacity, "Files/Code/Code_Main", __LINE__, true));
    buffer->capacity = uint32_t(capacity);
  }
  memcpy(buffer->start + used, text, added + 1);
  buffer->pos = buffer->start + used + added;
}

void TextBuffer_Free(TextBuffer* buffer) {
  // The buffer is left empty with a null start, from which TextBuffer_Append can begin again.
  KV_FREE(buffer->start);
  *buffer = {nullptr, nullptr, 0};
}

namespace {

// Addresses of the arrays and structs now being written, kept sorted for binary search. Meeting
// one that is still in the set means a cycle.
struct RecursionSet {
  const void** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  // The place where p is, or where it has to go in. It can equal count, so callers check that
  // before reading the item.
  int32_t LowerBound(const void* p) const {
    return int32_t(std::lower_bound(items, items + count, p) - items);
  }
};
RecursionSet g_Recursion;

// Whole numbers print without a fraction and others with two decimals: 3.0 gives 3 and 2.5 gives
// 2.50.
void AppendNumber(TextBuffer* buffer, double d) {
  char text[512];
  if (d != d) {
    TextBuffer_Append(buffer, "NaN");
  } else if (std::isinf(d)) {
    TextBuffer_Append(buffer, d < 0 ? "-inf" : "inf");
  } else if (d > -9223372036854775808.0 && d < 9223372036854775808.0 && d == double(int64_t(d))) {
    // The condition tests the bounds before it casts, because converting a double outside int64's
    // range is undefined; such numbers take the branch below.
    snprintf(text, 256, "%lld", static_cast<long long>(int64_t(d)));
    TextBuffer_Append(buffer, text);
  } else {
    // The largest double has 309 digits before the point, so 512 bytes hold it with sign, decimals
    // and terminator.
    snprintf(text, sizeof text, "%.2f", d);
    TextBuffer_Append(buffer, text);
  }
}

// The array is in the set only while its elements are written: one that contains itself gives the
// warning, while one that appears twice side by side is written in full both times. A null array
// gives the warning too.
void AppendArray(TextBuffer* buffer, const RValue* value) {
  ArrayRef* array = value->pArray;
  if (!array || RecursionGuard_Contains(array)) {
    TextBuffer_Append(buffer, "\"Warning: recursive array found\"");
    return;
  }
  RecursionGuard_Add(array);
  TextBuffer_Append(buffer, "[ ");
  if (array->m_Items && array->m_Length >= 1) {
    for (int32_t i = 0; i < array->m_Length; ++i) {
      if (i) TextBuffer_Append(buffer, ",");
      RValue item = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      RValue_GetIndexed(&item, const_cast<RValue*>(value), nullptr, i, false, false);
      RValue_ToString(buffer, &item);
      RValue_SetUndefined(&item);
    }
  }
  TextBuffer_Append(buffer, " ]");
  RecursionGuard_Remove(array);
}

// The object's own member wins, then the nearest prototype's. The limit of 64 objects ends the
// walk even if the chain loops.
const RValue* FindInChain(const CObjectBase* object, const char* name) {
  for (int depth = 0; object && depth < 64; object = object->m_pPrototype, ++depth)
    if (const RValue* cell = object->FindMember(name)) return cell;
  return nullptr;
}

// A struct's text is what its toString returns; without a callable toString, or when the result is
// not a string, nothing is appended.
void AppendStruct(TextBuffer* buffer, const RValue* value) {
  CObjectBase* object = value->pObj;
  if (RecursionGuard_Contains(object)) {
    TextBuffer_Append(buffer, "\"Warning: recursive struct found\"");
    return;
  }
  // Stays in the set during the call, so a toString that converts its own struct gets the warning
  // instead of recursing without end.
  RecursionGuard_Add(object);
  const RValue* member = FindInChain(object, "toString");
  if (member && JS_IsCallable(member)) {
    // Conversions made inside toString start from depth 0, so their strings are unquoted as at top
    // level. The saved depth then goes back for the container around this struct.
    const int32_t savedDepth = g_ToStringQuoteDepth;
    g_ToStringQuoteDepth = 0;
    RValue callee = *member;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    JS_CallMethodValue2(object, &result, &callee, 0, nullptr);
    if (KindOf(&result) == VALUE_STRING && RValue_GetString(&result)) TextBuffer_Append(buffer, RValue_GetString(&result));
    RValue_SetUndefined(&result);
    g_ToStringQuoteDepth = savedDepth;
  }
  RecursionGuard_Remove(object);
}

void AppendRef(TextBuffer* buffer, int64_t handle) {
  char text[1300];
  const uint32_t type = ReferenceHandle_Type(handle);
  const int32_t index = ReferenceHandle_Index(handle);
  // The name is looked up only for types whose top byte is 1, by index and the type's low 24 bits.
  // With no look-up function, a negative index or no name found, the number is printed instead.
  const char* asset = (type >> 24) == 0x01 && index >= 0 && g_pfnAssetGetName
                          ? g_pfnAssetGetName(index, int32_t(type & 0xFFFFFF))
                          : nullptr;
  if (asset)
    snprintf(text, sizeof text, "ref %s %s", RefType_Name(type), asset);
  else
    snprintf(text, sizeof text, "ref %s %d", RefType_Name(type), index);
  TextBuffer_Append(buffer, text);
}

}  // namespace

void RValue_ToString(TextBuffer* buffer, const RValue* value) {
  ++g_ToStringNestingDepth;
  char text[256];
  switch (KindOf(value)) {
    case VALUE_REAL: AppendNumber(buffer, value->val); break;
    case VALUE_STRING:
      // A string without text appends nothing, not even quotes.
      if (const char* s = RValue_GetString(value)) {
        if (g_ToStringQuoteDepth > 0) TextBuffer_Append(buffer, "\"");
        TextBuffer_Append(buffer, s);
        if (g_ToStringQuoteDepth > 0) TextBuffer_Append(buffer, "\"");
      }
      break;
    case VALUE_ARRAY:
      // Must be matched by the decrement below: a count left above 0 would put quotes around later
      // top-level strings. An array of "a" and 1 prints as [ "a",1 ].
      ++g_ToStringQuoteDepth;
      AppendArray(buffer, value);
      --g_ToStringQuoteDepth;
      break;
    case VALUE_PTR:
      if (value->ptr) {
        snprintf(text, sizeof text, "%p", value->ptr);
        TextBuffer_Append(buffer, text);
      } else {
        TextBuffer_Append(buffer, "null");
      }
      break;
    case VALUE_UNDEFINED: TextBuffer_Append(buffer, "undefined"); break;
    case VALUE_OBJECT:
      if (!value->pObj) {
        TextBuffer_Append(buffer, "null");
        break;
      }
      ++g_ToStringQuoteDepth;
      AppendStruct(buffer, value);
      --g_ToStringQuoteDepth;
      break;
    case VALUE_INT32:
      snprintf(text, sizeof text, "%d", value->v32);
      TextBuffer_Append(buffer, text);
      break;
    case VALUE_INT64:
      snprintf(text, sizeof text, "%lld", static_cast<long long>(value->v64));
      TextBuffer_Append(buffer, text);
      break;
    case VALUE_BOOL: TextBuffer_Append(buffer, value->val != 0.0 ? "1" : "0"); break;
    case VALUE_REF: AppendRef(buffer, value->v64); break;
    case VALUE_UNSET: RaiseError("STRING argument is unset"); break;
    default: break;
  }
  --g_ToStringNestingDepth;
}

void RecursionGuard_Add(const void* p) {
  RecursionSet& set = g_Recursion;
  if (set.count == set.capacity) {
    // Grows by half from 10: 15, then 22.
    const int32_t capacity = set.capacity ? set.capacity + set.capacity / 2 : 10;
    set.items = static_cast<const void**>(KV_REALLOC(set.items, size_t(capacity) * sizeof(void*)));
    set.capacity = capacity;
  }
  const int32_t at = set.LowerBound(p);
  // Opens a gap at the sorted place. Duplicates are not looked for here; the container writers ask
  // RecursionGuard_Contains first.
  memmove(set.items + at + 1, set.items + at, size_t(set.count - at) * sizeof(void*));
  set.items[at] = p;
  ++set.count;
}

void RecursionGuard_Remove(const void* p) {
  RecursionSet& set = g_Recursion;
  const int32_t at = set.LowerBound(p);
  if (at >= set.count || set.items[at] != p) {
    KV_LOG("This should not happen\n");
    return;
  }
  // Closes the gap so the rest stays sorted and contiguous, as LowerBound needs.
  memmove(set.items + at, set.items + at + 1, size_t(set.count - at - 1) * sizeof(void*));
  --set.count;
}

bool RecursionGuard_Contains(const void* p) {
  const int32_t at = g_Recursion.LowerBound(p);
  return at < g_Recursion.count && g_Recursion.items[at] == p;
}

// ---- Number and boolean text ----

namespace {

bool IsRunStart(char c, int base) {
  if (base == 16) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  if (base == 2) return c == '0' || c == '1';
  return c >= '0' && c <= '9';
}

// Reads "0x", "0b" or decimal text with '_' between digit runs. T is the width of the
// intermediate values. Success: a character was read and, when whole, the text was consumed.
template <class T>
bool ParseIntText(const char* text, T* out, bool whole) {
  using U = std::make_unsigned_t<T>;
  int base = 10;
  const char* p = text;
  if (text[0] == '0' && text[1] == 'x') base = 16, p += 2;
  else if (text[0] == '0' && text[1] == 'b') base = 2, p += 2;
  char* end;
  U value = sizeof(T) == 8 ? U(strtoull(p, &end, base)) : U(strtol(p, &end, base));
  const bool read = end != p;
  while (*end == '_') {
    const char* run = end;
    while (*run == '_') ++run;
    // Digits must follow the underscores; otherwise end stays on the first of them, so "12_" fails
    // when the whole text is asked for.
    if (!IsRunStart(*run, base)) break;
    char* runEnd;
    const U part = U(strtoll(run, &runEnd, base));
    // Moves the value up one place for each digit of the new run: "12_345" goes from 12 to 12000,
    // then adds 345. The arithmetic is unsigned, so too long a number wraps instead of overflowing
    // a signed type.
    for (const char* d = run; d < runEnd; ++d) value = U(value * U(base));
    value = U(value + part);
    end = runEnd;
  }
  *out = T(value);
  // The output has been written even when this is false, so callers must go by the result.
  return read && (!whole || *end == 0);
}

}  // namespace

bool String_ParseInt32(const char* text, int32_t* out) {
  if (!text) return false;
  return ParseIntText<int32_t>(text, out, true);
}

bool String_ParseInt64(const char* text, int64_t* out) {
  if (!text) return false;
  return ParseIntText<int64_t>(text, out, StrictNumberParsing == 1);
}

bool ParseNumberString(const char* text, double* out) {
  if (!text) return false;
  // These go to the integer parser because strtod knows no binary form and does not join runs
  // split by underscores.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'b')) {
    int64_t v = 0;
    const bool ok = String_ParseInt64(text, &v);
    *out = double(v);
    return ok;
  }
  char* end;
  *out = strtod(text, &end);
  // Lets "ref 12" give 12; a word after the prefix, as in "ref sprite 12", fails.
  if (end == text && strncmp(text, "ref ", 4) == 0) {
    *out = strtod(text + 4, &end);
    if (end == text + 4) return false;
  } else if (end == text) {
    return false;
  }
  // When strict, even a trailing space fails, although the number is already in the output.
  return StrictNumberParsing != 1 || *end == 0;
}

bool String_ParseBool(const char* text, bool* out) {
  if (!text) return false;
  double d;
  // Numbers are tried before the words, and only above 0.5 are they true: "1" is true and "0.5"
  // false.
  if (ParseNumberString(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  if (strcasecmp(text, "true") == 0) return *out = true, true;
  if (strcasecmp(text, "false") == 0) return *out = false, true;
  return false;
}

// Callers must test the flag and not the value: under strict parsing "12abc" sets it and still
// returns 12. The pointer to it must not be null.
double String_ToReal(const char* text, bool raise, bool* failed) {
  *failed = false;
  double out = 0.0;
  if (ParseNumberString(text, &out)) return out;
  *failed = true;
  if (raise) RaiseError("unable to convert string \"%s\" to float", text ? text : "");
  return out;
}

// The same holds here: a failed parse can return the digits read before the text went wrong.
int64_t String_ToInt64(const char* text, bool raise, bool* failed) {
  *failed = false;
  int64_t out = 0;
  if (String_ParseInt64(text, &out)) return out;
  *failed = true;
  if (raise) RaiseError("unable to convert string \"%s\" to int64", text ? text : "");
  return out;
}

// A failure gives false, as String_ParseBool writes its output only when it succeeds.
bool String_ToBool(const char* text, bool raise, bool* failed) {
  *failed = false;
  bool out = false;
  if (String_ParseBool(text, &out)) return out;
  *failed = true;
  if (raise) RaiseError("unable to convert string \"%s\" to bool", text ? text : "");
  return out;
}

char* IntToString(int32_t value, char* buffer, int32_t base) { return IntToText(value, buffer, base); }

// ---- Nursery ----

namespace {

// main is the block kept from one reset to the next. current and left describe the free part of
// the block in use, be it main or the newest overflow block. last is the one allocation
// Nursery_Free can take back, and target is the size main gets at the next reset.
struct Nursery {
  uint8_t* main = nullptr;
  size_t mainSize = 0;
  uint8_t* current = nullptr;
  size_t left = 0;
  void* last = nullptr;
  size_t target = 64 * 1024;
  uint8_t* overflow = nullptr;  // chain linked through each block's first eight bytes
};
Nursery g_Nursery;
Mutex g_NurseryMutex{MutexName::Nursery};

// Holds the mutex for its scope, so early returns release it as well.
struct NurseryLock {
  NurseryLock() { g_NurseryMutex.Lock(); }
  ~NurseryLock() { g_NurseryMutex.Unlock(); }
};

uint8_t* NurseryBlock(size_t size) { return static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true)); }

}  // namespace

void* Nursery_Alloc(size_t n) {
  NurseryLock lock;
  Nursery& s = g_Nursery;
  // Rounds up to a multiple of 8, so 13 bytes take 16 and current keeps its 8-byte alignment.
  n = (n + 7) & ~size_t(7);
  if (s.left < n) {
    // Grows by half, or to one and a half times a request too big for that. Before the first reset
    // there is no main block, so the first request lands here and 65536 becomes 98304. What was
    // left of the previous block stays unused until the reset.
    s.target = s.target * 3 / 2 >= n ? s.target * 3 / 2 : n * 3 / 2;
    uint8_t* block = NurseryBlock(s.target + 8);
    // The link to the previous overflow block fills the first 8 bytes, hence the + 8 in the size
    // and in current; left counts only the usable part.
    memcpy(block, &s.overflow, 8);
    s.overflow = block;
    s.current = block + 8;
    s.left = s.target;
  }
  void* p = s.current;
  s.current += n;
  s.left -= n;
  s.last = p;
  return p;
}

void Nursery_Free(void* block) {
  NurseryLock lock;
  Nursery& s = g_Nursery;
  // Only the latest allocation can go back, and only once, since last is then cleared; other
  // pointers are ignored and their room returns at the reset.
  if (!block || block != s.last) return;
  s.left += size_t(s.current - static_cast<uint8_t*>(block));
  s.current = static_cast<uint8_t*>(block);
  s.last = nullptr;
}

// Ends the life of all memory handed out so far, so no pointer from Nursery_Alloc may be used
// afterwards.
void Nursery_Reset() {
  NurseryLock lock;
  Nursery& s = g_Nursery;
  while (s.overflow) {
    uint8_t* next;
    // The link must be read before the block that holds it is freed.
    memcpy(&next, s.overflow, 8);
    KV_FREE(s.overflow);
    s.overflow = next;
  }
  // True on the first reset and whenever overflow raised the target. The new main has the size of
  // the last overflow block, so a similar load then fits without another one; otherwise main is
  // reused as it is.
  if (s.target != s.mainSize) {
    KV_FREE(s.main);
    s.main = NurseryBlock(s.target);
    s.mainSize = s.target;
  }
  s.current = s.main;
  s.left = s.mainSize;
  s.last = nullptr;
}
