/*
 * Turns an offset and length into the cells of an array they select, and hooks the maths unit into
 * the program. Function_Math_Install only stores function pointers; the built-ins themselves are
 * registered when the stored RegisterFunctions_Math is run, which first clears the method cache.
 */
#include "builtins/Function_Math.h"

#include <algorithm>
#include <cmath>

#include "builtins/MathArgs.h"
#include "foundation/formats/JSON.h"
#include "vm/Code_Function.h"
#include "vm/VM_Services.h"

namespace math {

// Offset 0 is accepted even for an empty array, and NaN counts as 0. With n = 5, offset -2 starts
// at 3; length 10 is then cut to 2 cells, while length -3 visits 3, 2, 1. False means the offset
// lies outside the array, and then out is not written.
bool WindowOf(double offset, double length, int32_t n, Window* out) {
  if (offset != 0 && !std::isnan(offset) && (offset < -n || offset >= n)) return false;
  *out = {0, 1, 0};
  if (n <= 0) return true;
  const double start = offset >= 0 ? std::min(offset, double(n - 1)) : std::max(offset + n, 0.0);
  out->start = std::isnan(start) ? 0 : int32_t(start);
  if (length >= 0 || std::isnan(length)) {
    const double count = std::isnan(length) ? 0 : std::min(length, double(n - out->start));
    out->count = int32_t(count);
  } else {
    out->count = int32_t(std::min(-length, double(out->start + 1)));
    out->step = -1;
  }
  return true;
}

}  // namespace math

void RegisterFunctions_Math() {
  using namespace math;
  ClearMethodCache();
  RegisterFunctions_MathTypes();
  RegisterFunctions_MathTypeNames();
  RegisterFunctions_MathArrays();
  RegisterFunctions_MathNumbers();
  RegisterFunctions_MathString();
  RegisterFunctions_MathNumberConversions();
  RegisterFunctions_MathStrings();
  RegisterFunctions_MathGeometry();
}

void Function_Math_Install() {
  g_RegisterFunctions[REG_MATH] = RegisterFunctions_Math;
  g_pfnMethodBuiltin = F_Method;
  g_JSONHooks.refExists = Ref_IsValid;
}
