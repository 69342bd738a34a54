// The value conversions and result writers that the built-in variables share.
#pragma once
#include <cmath>
#include <cstdint>

#include "foundation/values/RValue.h"
#include "vm/VM_Args.h"
#include "foundation/values/RealToInt.h"

namespace variable {

// Results: the old value is released and the whole value written.
inline void SetValue(RValue* result, RValue value) {
  if (KindIsRefCounted(result->kind)) RValue_Free(result);
  *result = value;
}
inline void SetReal(RValue* result, double d) { SetValue(result, RValue{{.val = d}, 0, VALUE_REAL}); }
inline void SetRef(RValue* result, uint32_t type, int32_t index) {
  SetValue(result, RValue{{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF});
}
inline void SetUndefined(RValue* result) { SetValue(result, RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}); }
inline void SetStruct(RValue* result, CObjectBase* o) { SetValue(result, RValue{{.pObj = o}, 0, VALUE_OBJECT}); }
// A new string value (null text: an empty string).
inline void SetText(RValue* result, const char* text) {
  if (KindIsRefCounted(result->kind)) RValue_Free(result);
  result->kind = VALUE_UNDEFINED;
  RValue_SetString(result, text ? text : "");
}

// real: numbers as they are, other kinds through RValue_ToReal.
inline double Real(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
// Rounded to the nearest integer, ties to even, saturated to 32 bits.
inline int32_t RoundInt(double d) {
  d = std::nearbyint(d);
  if (!(d >= double(INT32_MIN))) return d != d ? 0 : INT32_MIN;
  return d > double(INT32_MAX) ? INT32_MAX : int32_t(d);
}
// int, flag, float and the instance forms flag≠0 and int(float).
inline int32_t Int(const RValue* v) { return RoundInt(Real(v)); }
inline bool Flag(const RValue* v) { return Int(v) > 0; }
inline float Float(const RValue* v) { return float(Real(v)); }
inline int32_t IntOfFloat(const RValue* v) { return RoundInt(Float(v)); }
inline bool FlagNonZero(const RValue* v) { return IntOfFloat(v) != 0; }
// The value truncated toward zero and saturated to 32 bits.
inline int32_t Truncate(double d) { return Real_ToInt32(d); }

}  // namespace variable
