// Results that every built-in family writes: a number, a bool and a reference handle. The result
// arrives preset to undefined, so nothing is released before it is overwritten.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

namespace builtins {

inline void Real(RValue& result, double d) { result = {{.val = d}, 0, VALUE_REAL}; }
inline void Bool(RValue& result, bool b) { result = {{.val = b ? 1.0 : 0.0}, 0, VALUE_BOOL}; }
inline void Handle(RValue& result, uint32_t type, int32_t index) {
  result = {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF};
}

}  // namespace builtins
