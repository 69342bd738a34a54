/*
 * Ranks two script values by reducing each kind word to a small class and choosing a rule for the
 * pair. Pairs of numbers and bools, and pairs of strings, take short paths in CompareRValues;
 * other pairs go to CompareRare, a ladder of tests in which the first match decides. The helpers
 * treat NaN, rounding and unparsable text differently, so one cannot stand in for another. No
 * state is kept, but the order of the ladder matters, because its last line takes whatever the
 * earlier tests let through.
 */
#include "foundation/ds/DsCompare.h"

#include <cmath>
#include <cstring>

#include "foundation/values/ConvertHooks.h"
#include "foundation/system/ErrorHook.h"

namespace {

// The kinds the comparison tells apart.
enum Class { kNumber, kBool, kInt32, kRef, kInt64, kString, kArray, kPtr, kStruct, kUndefined, kUnset, kOther };

// The mask drops the extra bits of the kind word, so a marked value gets the same class as an
// unmarked one.
Class ClassOf(uint32_t kindWord) {
  switch (kindWord & KIND_MASK) {
    case VALUE_REAL: return kNumber;
    case VALUE_BOOL: return kBool;
    case VALUE_INT32: return kInt32;
    case VALUE_REF: return kRef;
    case VALUE_INT64: return kInt64;
    case VALUE_STRING: return kString;
    case VALUE_ARRAY: return kArray;
    case VALUE_PTR: return kPtr;
    case VALUE_OBJECT: return kStruct;
    case VALUE_UNDEFINED: return kUndefined;
    case VALUE_UNSET: return kUnset;
    default: return kOther;
  }
}

constexpr unsigned Bit(Class c) { return 1u << c; }
// The number-like kinds that undefined, arrays and unset values are tested against.
constexpr unsigned kNumberLike = Bit(kNumber) | Bit(kStruct) | Bit(kInt32) | Bit(kInt64) | Bit(kBool) | Bit(kRef);
bool Is(Class c, unsigned set) { return (Bit(c) & set) != 0; }

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Number against number; nanResult for a NaN difference.
int CompareDoubles(double a, double b, double tolerance, int nanResult) {
  const int r = CompareNumbers(a, b, tolerance);
  return r == -2 ? nanResult : r;
}

// A NaN difference compares equal here: the test is "not greater than the tolerance".
int CompareNumberInt64(double a, double b, double tolerance) {
  // An int64 arrives here already converted to double, so beyond 2^53 neighbours can merge:
  // 9007199254740993 becomes 9007199254740992, equal to that number even at tolerance 0.
  const double d = a - b;
  if (!(std::fabs(d) > tolerance)) return 0;
  return d < 0 ? -1 : 1;
}

// Number against int32 or ref, in single precision.
int CompareFloats(float a, float b, double tolerance) {
  // Both sides were rounded to float by the caller: number 16777216 against int32 16777217 leaves
  // a difference of 0, hence equal.
  const float d = a - b;
  if (!(std::fabs(double(d)) > tolerance)) return 0;
  return d < 0 ? -1 : 1;
}

int32_t Low32(const RValue* v) { return v->v32; }
// The 32-bit view of an int32 or ref, the 64-bit view of an int64.
int64_t Integer(const RValue* v, Class c) { return c == kInt64 ? v->v64 : int64_t(Low32(v)); }

int CompareStrings(const RValue* a, const RValue* b) {
  if (a->pRefString == b->pRefString) return 0;
  const char* ta = RValue_GetString(a);
  const char* tb = RValue_GetString(b);
  if (ta && tb) {
    const int r = strcmp(ta, tb);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // At least one text is null here. Null equals empty, and a non-empty text gives 1 whichever side
  // it is on.
  const char* present = ta ? ta : tb;
  return present && *present ? 1 : 0;
}

// A number-like value against a text, the text parsed for the occasion. Returns the result with
// the text on the side it came from; a failed parse gives 1 either way.
int CompareWithText(const RValue* value, Class c, const char* text, bool textFirst, double tolerance) {
  bool failed = false;
  int r;
  switch (c) {
    case kNumber: {
      const double t = Convert_StringToReal(text, false, &failed);
      if (failed) return 1;
      // The operands are swapped instead of negating the result: a NaN has to give 1 on both
      // sides, and negation would turn that into -1.
      return textFirst ? CompareDoubles(t, value->val, tolerance, 1) : CompareDoubles(value->val, t, tolerance, 1);
    }
    case kInt32:
    case kRef: {
      // The parsed integer is cut to its low 32 bits before the test; the integer cases ignore the
      // tolerance.
      const int32_t t = int32_t(Convert_StringToInt64(text, false, &failed));
      if (failed) return 1;
      r = Sign(Low32(value), t);
      break;
    }
    case kInt64: {
      const int64_t t = Convert_StringToInt64(text, false, &failed);
      if (failed) return 1;
      r = Sign(value->v64, t);
      break;
    }
    default: {  // bool
      const int32_t t = Convert_StringToBool(text, false, &failed) ? 1 : 0;
      if (failed) return 1;
      r = Sign(Convert_TruncToInt32(value->val), t);
      break;
    }
  }
  // r ranks the value against the text. An int32 7 against a text parsed as 5 gives 1, so with the
  // text first the answer is -1.
  return textFirst ? -r : r;
}

// Every pair that the common cases of CompareRValues leave.
int CompareRare(const RValue* a, const RValue* b, Class ca, Class cb, bool raiseArray, double tolerance) {
  // As a set of bits the pair has no order, so one test covers array against undefined and the
  // reverse.
  const unsigned pair = Bit(ca) | Bit(cb);
  const bool integerA = ca == kInt32 || ca == kRef, integerB = cb == kInt32 || cb == kRef;

  if (ca == kUndefined && cb == kUndefined) return 0;
  if ((ca == kNumber && cb == kInt64) || (ca == kInt64 && cb == kNumber))
    return CompareNumberInt64(ca == kNumber ? a->val : double(a->v64), cb == kNumber ? b->val : double(b->v64), tolerance);
  if ((ca == kNumber && integerB) || (integerA && cb == kNumber))
    return CompareFloats(ca == kNumber ? float(a->val) : float(Low32(a)), cb == kNumber ? float(b->val) : float(Low32(b)),
                         tolerance);
  // Two refs are left to the next line, which compares their full 64 bits.
  if (integerA && integerB && !(ca == kRef && cb == kRef)) return Sign(Low32(a), Low32(b));
  if ((ca == kInt64 || ca == kRef) && ca == cb) return Sign(a->v64, b->v64);
  if ((integerA && cb == kInt64) || (ca == kInt64 && integerB)) return Sign(Integer(a, ca), Integer(b, cb));
  if (ca == kBool && integerB) return Sign(Convert_TruncToInt32(a->val), Low32(b));
  if (integerA && cb == kBool) return Sign(Low32(a), Convert_TruncToInt32(b->val));
  if (ca == kBool && cb == kInt64) return Sign(Convert_TruncToInt64(a->val), b->v64);
  if (ca == kInt64 && cb == kBool) return Sign(a->v64, Convert_TruncToInt64(b->val));
  if (ca == kString && (cb == kNumber || cb == kBool || integerB || cb == kInt64))
    return CompareWithText(b, cb, RValue_GetString(a), true, tolerance);
  if (cb == kString && (ca == kNumber || ca == kBool || integerA || ca == kInt64))
    return CompareWithText(a, ca, RValue_GetString(b), false, tolerance);
  if (ca == cb && (ca == kPtr || ca == kStruct)) return a->ptr == b->ptr ? 0 : (a->ptr < b->ptr ? 1 : -1);
  // Identity decides: the result is 0 only when both sides hold the same non-null array, and
  // elements are not looked at.
  if (ca == kArray && cb == kArray) return !a->pArray ? 1 : (a->pArray == b->pArray ? 0 : 1);
  // A null array equals undefined.
  if (pair == (Bit(kArray) | Bit(kUndefined))) return (ca == kArray ? a : b)->pArray ? 1 : 0;
  // -2 comes back whichever side is undefined, so swapping the operands does not flip the answer.
  if ((ca == kUndefined && Is(cb, kNumberLike)) || (cb == kUndefined && Is(ca, kNumberLike))) return -2;
  if ((ca == kArray && Is(cb, kNumberLike)) || (cb == kArray && Is(ca, kNumberLike))) {
    if (raiseArray) Foundation_RaiseError("Illegal array use");
    return 1;
  }
  // Strings, pointers, structs and undefined need checking against this set: structs are in it
  // through kNumberLike, the other three fall to the last line.
  constexpr unsigned kUnsetAgainst = kNumberLike | Bit(kArray) | Bit(kUnset);
  if ((ca == kUnset && Is(cb, kUnsetAgainst)) || (cb == kUnset && Is(ca, kUnsetAgainst))) {
    Foundation_RaiseError("Cannot compare unset variables");
    return 0;
  }
  // A number ranks below a struct or pointer, and the reverse order gives 1. Other leftover pairs
  // give 1 both ways, which means different rather than greater.
  return ca == kNumber ? -1 : 1;
}

}  // namespace

int CompareRValues(const RValue* a, const RValue* b, bool raiseArray, double tolerance) {
  const Class ca = ClassOf(a->kind), cb = ClassOf(b->kind);
  if ((ca == kNumber || ca == kBool) && (cb == kNumber || cb == kBool)) return CompareNumbers(a->val, b->val, tolerance);
  if (ca == kString && cb == kString) return CompareStrings(a, b);
  return CompareRare(a, b, ca, cb, raiseArray, tolerance);
}
