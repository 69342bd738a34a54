// CompareRValues: the three-way comparison of two script values that the ds containers use for
// equality (searches, map keys, priorities) and ordering (sorts, minimum and maximum).
#pragma once
#include "foundation/RValue.h"

// Results: -1 first less, 0 equal, 1 first greater, -2 incomparable (a NaN, or undefined against
// a number-like value). Callers treat every negative result as less and every non-zero one as
// different. Numbers within tolerance of each other are equal; the containers pass the ds
// precision (g_DsPrecision, Support.h). With raiseArray set, an array against a number-like value
// raises "Illegal array use"; unset against most kinds raises "Cannot compare unset variables".
int CompareRValues(const RValue* a, const RValue* b, bool raiseArray, double tolerance);
