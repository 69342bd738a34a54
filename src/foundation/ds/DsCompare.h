// CompareRValues: the three-way comparison of two script values that the ds containers use for
// equality (searches, map keys, priorities) and ordering (sorts, minimum and maximum).
#pragma once
#include <cmath>

#include "foundation/values/RValue.h"

// Results: -1 first less, 0 equal, 1 first greater, -2 incomparable (a NaN, or undefined against
// a number-like value). Callers treat every negative result as less and every non-zero one as
// different. Numbers within tolerance of each other are equal; the containers pass the ds
// precision (g_DsPrecision, Support.h). With raiseArray set, an array against a number-like value
// raises "Illegal array use"; unset against most kinds raises "Cannot compare unset variables".
int CompareRValues(const RValue* a, const RValue* b, bool raiseArray, double tolerance);

// CompareRValues of two numbers (or bools): equal infinities 0, a NaN difference -2, within
// tolerance 0, else the sign. Inline for the sorts' inner loops.
inline int CompareNumbers(double a, double b, double tolerance) {
  if (std::isinf(a) && std::isinf(b) && std::signbit(a) == std::signbit(b)) return 0;
  const double d = a - b;
  if (std::isnan(d)) return -2;
  if (std::fabs(d) <= tolerance) return 0;
  return d < 0 ? -1 : 1;
}

// CompareRValues with the ds precision, plain numbers compared in line.
inline int DsCompare(const RValue* a, const RValue* b, double precision) {
  if (a->kind == VALUE_REAL && b->kind == VALUE_REAL) return CompareNumbers(a->val, b->val, precision);
  return CompareRValues(a, b, false, precision);
}
