// What the maths unit's built-ins share: writing results of each kind, the argument windows over
// arrays and strings, and the registration routines of its families.
#pragma once
#include <cstdint>

#include "builtins/BuiltinResult.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/RValue.h"
#include "vm/VM_Args.h"

namespace math {

using builtins::Bool;
using builtins::Handle;
using builtins::Real;
// The result becomes a new empty array with the current owner.
inline void NewArray(RValue& result) {
  RValue_SetUndefined(&result);
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  result = {{.pArray = a}, 0, VALUE_ARRAY};
}
inline bool IsKind(const RValue& v, uint32_t kind) { return v.kind == kind; }
inline bool IsArray(const RValue& v) { return RValue_Kind(&v) == VALUE_ARRAY && v.pArray; }

// A walk over n items read from an offset and a length: start is the first item visited, step
// +1 or -1, count the number visited.
struct Window {
  int32_t start;
  int32_t step;
  int32_t count;
  // The lowest index of the window.
  int32_t Lowest() const { return step > 0 ? start : start - count + 1; }
};
// The offset and length rule of the array and string walks over n items: false when the offset
// lies outside (the caller reports it); n = 0 gives an empty window.
bool WindowOf(double offset, double length, int32_t n, Window* out);

// Families, registered in the unit's order by RegisterFunctions_Math.
void RegisterFunctions_MathTypes();
void RegisterFunctions_MathTypeNames();
void RegisterFunctions_MathArrays();
void RegisterFunctions_MathNumbers();
void RegisterFunctions_MathString();
void RegisterFunctions_MathNumberConversions();
void RegisterFunctions_MathStrings();
// Pieces of the string families that the fixed order interleaves.
void RegisterFunctions_MathStringAccess();
void RegisterFunctions_MathStringCount();
void RegisterFunctions_MathStringExt();
void RegisterFunctions_MathGeometry();
// Forgets the cached methods (each run makes its own scripts).
void ClearMethodCache();

}  // namespace math
