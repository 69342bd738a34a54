// The value conversions of the object model: to number (with the language's number text), to a
// primitive through "toString" and "valueOf", and to text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/InstanceBase.h"
#include "foundation/values/JSObject.h"
#include "foundation/text/NumberText.h"
#include "foundation/values/RefString.h"
#include "WhiteSpaceTable.inc"

namespace {

// Exponent and mantissa bits are all set, which is a NaN when the same eight bytes are read as a
// double. It is stored through v64, so a kind of VALUE_REAL set earlier stays valid.
constexpr int64_t kNaNBits = 0x7FFFFFFFFFFFFFFF;

inline bool IsPrimitiveKind(uint32_t kind) {
  switch (kind) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32:
    case VALUE_INT64: case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: return true;
    default: return false;
  }
}

// Overwrites the output without releasing what it held.
inline void SetNumber(RValue* out, double d) {
  out->val = d;
  out->flags = 0;
  out->kind = VALUE_REAL;
}

// Decodes one UTF-8 sequence at p (which is not at the end); a malformed byte is returned as
// U+FFFD (not white space) with length 1.
uint32_t DecodeUtf8(const unsigned char* p, int* length) {
  const uint32_t c = p[0];
  // The lead byte's high bits give the length. For E2 80 A8, E2 >> 4 is 14, so three bytes are
  // used: 2, then 2 << 6 | 0 = 0x80, then 0x80 << 6 | 0x28 = 0x2028.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (int i = 1; i < n; ++i) {
    // The text's terminating zero is not a continuation byte either, so a sequence cut short stops
    // here before anything past the end is read.
    if ((p[i] & 0xC0) != 0x80) n = 0;
    if (!n) break;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (!n) {
    *length = 1;
    return 0xFFFD;
  }
  *length = n;
  return cp;
}

const unsigned char* SkipWhiteSpace(const unsigned char* p) {
  while (*p) {
    int length;
    if (!JS_IsWhiteSpace(DecodeUtf8(p, &length))) break;
    p += length;
  }
  return p;
}

inline int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number text of the language: white space around, hexadecimal after "0x", the infinities,
// and what strtod reads.
void ParseNumberText(RValue* out, const char* text, bool int64Flag) {
  // Null, empty and blank texts return with this zero. The branches below that set only the value
  // bits rely on the real kind and cleared flags written here.
  SetNumber(out, 0.0);
  if (!text || !*text) return;
  const unsigned char* p = SkipWhiteSpace(reinterpret_cast<const unsigned char*>(text));
  if (!*p) return;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    // A prefix with no digit after it, as in "0x" or "0xg", is NaN.
    if (HexDigit(p[2]) < 0) {
      out->v64 = kNaNBits;
      return;
    }
    uint64_t value = 0;
    for (p += 2; HexDigit(*p) >= 0; ++p) value = value * 16 + uint64_t(HexDigit(*p));
    // Without int64Flag, "0x7FFFFFFF" gives the real 2147483647, while "0x80000000" is above
    // INT32_MAX and gives an int64. With the flag even "0x10" gives the int64 16.
    if (value <= uint64_t(INT32_MAX) && !int64Flag) {
      out->val = double(value);
    } else {
      out->v64 = int64_t(value);
      out->kind = VALUE_INT64;
    }
  } else if (!strncmp(reinterpret_cast<const char*>(p), "+Infinity", 9)) {
    out->val = HUGE_VAL;
    p += 9;
  } else if (!strncmp(reinterpret_cast<const char*>(p), "-Infinity", 9)) {
    out->val = -HUGE_VAL;
    p += 9;
  } else if (!strncmp(reinterpret_cast<const char*>(p), "Infinity", 8)) {
    out->val = HUGE_VAL;
    p += 8;
  } else if (*p == '+' || *p == '-' || *p == '.' || (*p >= '0' && *p <= '9')) {
    char* end;
    // When strtod reads nothing, as for a lone "-", end stays at p and the leftover check below
    // turns the result into NaN.
    out->val = strtod(reinterpret_cast<const char*>(p), &end);
    p = reinterpret_cast<const unsigned char*>(end);
  }
  // Only white space may follow the number: "12 " stays 12, but "12abc" becomes NaN. Text that
  // matched no branch, such as "abc", still has p at its first character and ends here too.
  if (*SkipWhiteSpace(p)) out->v64 = kNaNBits;
}

// Calls member `name` of the object when it is a function object. 0: a primitive result is in
// the output; 2: an exception found a handler; -1: go on with the next member.
int32_t TryConversionMethod(CObjectBase* object, RValue* out, const char* name) {
  RValue member;
  JS_Get(object, &member, name);
  if (!JS_IsCallable(&member)) return -1;
  auto* f = static_cast<CMethodObject*>(member.pObj);
  // A bound self takes the object's place as self, and the object is still passed as other, as
  // JS_CallMethodValue does.
  CObjectBase* self = RValue_Kind(&f->m_BoundSelf) == VALUE_OBJECT ? f->m_BoundSelf.pObj : object;
  RValue result = g_undefinedRV;
  if (JS_Call(self, object, &result, f, 0, nullptr) == 2) {
    RValue_Free(&result);
    return 2;
  }
  // An object returned by the method does not count as a conversion; it is released and the caller
  // may try another member.
  if (!IsPrimitiveKind(RValue_Kind(&result))) {
    RValue_Free(&result);
    return -1;
  }
  // The output's old value is released by the copy, so it must be initialised. The local reference
  // is then given up.
  COPY_RValue(out, &result);
  RValue_Free(&result);
  return 0;
}

void SetText(RValue* out, const char* text) {
  // Marks the output as holding nothing to release, since callers may pass one with stale bits.
  out->kind = VALUE_UNDEFINED;
  RValue_SetString(out, text);
}

void NumberText(RValue* out, double d) {
  if (d != d) return SetText(out, "NaN");
  if (std::isinf(d)) return SetText(out, d > 0 ? "Infinity" : "-Infinity");
  // Negative zero compares equal to 0 as well, so it prints without a sign.
  if (d == 0) return SetText(out, "0");
  char buffer[256];
  DoubleToText(buffer, d, sizeof buffer);
  SetText(out, buffer);
}

}  // namespace

bool JS_IsWhiteSpace(uint32_t cp) {
  if (cp < 0xA1) return (cp >= 9 && cp <= 13) || cp == 32 || cp == 0xA0;
  if (cp == 0x2028) return true;
  const auto* end = kWhiteSpaceRanges + std::size(kWhiteSpaceRanges);
  // Finds the first range that starts after cp, so only the row before it can contain cp. This
  // needs the table sorted by range start, without overlaps.
  const auto* row = std::upper_bound(kWhiteSpaceRanges, end, cp,
                                     [](uint32_t c, const uint32_t(&range)[2]) { return c < range[0]; });
  // When cp lies before every range there is no previous row, so that test must come before
  // row[-1] is read.
  return row != kWhiteSpaceRanges && cp <= row[-1][1];
}

bool Real_IsNonFinite(const double* value) {
  uint64_t bits;
  memcpy(&bits, value, sizeof bits);
  // All eleven exponent bits set means an infinity or a NaN; 1.0, with bits 0x3FF0000000000000,
  // fails the test.
  return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

bool JS_IsCallable(const RValue* value) {
  const uint32_t kind = RValue_Kind(value);
  // Unset is not a primitive kind, so it is named here to keep a missing member from raising the
  // error below.
  if (IsPrimitiveKind(kind) || kind == VALUE_UNSET) return false;
  if (kind == VALUE_OBJECT) return JS_IsFunctionObject(value->pObj);
  Foundation_RaiseError("unhandled type for JS_IsCallable %d", int(kind));
  return false;
}

// Primitives convert directly. Other objects are first reduced to a primitive, which goes through
// this function once more; since that value is no longer an object, the recursion ends there.
int32_t JS_ToNumber(RValue* out, const RValue* value, bool int64Flag) {
  switch (RValue_Kind(value)) {
    case VALUE_REAL: case VALUE_BOOL: SetNumber(out, value->val); return 0;
    case VALUE_INT32: case VALUE_REF: SetNumber(out, value->v32); return 0;
    // Beyond 2^53 the double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
    case VALUE_INT64: SetNumber(out, double(value->v64)); return 0;
    case VALUE_NULL: case VALUE_UNDEFINED: SetNumber(out, 0.0); return 0;
    case VALUE_STRING: ParseNumberText(out, RValue_GetString(value), int64Flag); return 0;
    case VALUE_OBJECT: break;
    default: return 0;
  }
  CObjectBase* object = value->pObj;
  if (!object) {  // an empty struct reference converts as null
    SetNumber(out, 0.0);
    return 0;
  }
  if (object->m_Kind == OBJECT_KIND_INSTANCE) {
    SetNumber(out, static_cast<CInstanceBase*>(object)->m_ID);
    return 0;
  }
  RValue primitive = g_undefinedRV;
  int32_t answer = F_JS_ToPrimitive(&primitive, value, 0);
  // The nested call passes false, so hexadecimal text returned by an object's method follows the
  // default rule whatever int64Flag was. An answer of 2 is passed on unchanged.
  if (answer == 0 && JS_ToNumber(out, &primitive, false) != 0) answer = 1;
  RValue_Free(&primitive);
  return answer;
}

int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint) {
  const uint32_t kind = RValue_Kind(value);
  if (IsPrimitiveKind(kind)) {
    COPY_RValue(out, value);
    return 0;
  }
  if (kind == VALUE_OBJECT) {
    if (value->pObj) return JS_Object_DefaultValue(value->pObj, out, hint);
    // An empty object reference becomes null. It goes through the copy routine so that the
    // output's old value is released.
    RValue null{{.v64 = 0}, 0, VALUE_NULL};
    COPY_RValue(out, &null);
    return 0;
  }
  Foundation_RaiseError("unhandled type for F_JS_ToPrimitive (%d)", int(kind));
  return 1;
}

// String order tries "toString", then "valueOf", and answers 1 if neither gives a primitive.
// Otherwise only "valueOf" is tried and failure gives NaN with answer 0, so a struct without
// "valueOf" converts to NaN. Hints other than 0, 1, 7 and 10 choose string order only for class
// "Date".
int32_t JS_Object_DefaultValue(CObjectBase* object, RValue* out, int32_t hint) {
  bool stringOrder = hint == 1;
  if (hint != 0 && hint != 1 && hint != 7 && hint != 10)
    stringOrder = object->m_pClassName && !strcmp(object->m_pClassName, "Date");
  if (stringOrder) {
    const int32_t answer = TryConversionMethod(object, out, "toString");
    if (answer >= 0) return answer;
    const int32_t second = TryConversionMethod(object, out, "valueOf");
    return second >= 0 ? second : 1;
  }
  const int32_t answer = TryConversionMethod(object, out, "valueOf");
  if (answer >= 0) return answer;
  RValue_Free(out);
  out->v64 = 0x7FF8000000000000;
  out->flags = 0;
  out->kind = VALUE_REAL;
  return 0;
}

int32_t JS_ToString(RValue* out, const RValue* value) {
  // This happens before the value is read, so out and value must not be the same RValue. When an
  // object cannot be converted, the output is left unset.
  out->kind = VALUE_UNSET;
  switch (RValue_Kind(value)) {
    case VALUE_STRING:
      *out = g_undefinedRV;
      COPY_RValue(out, value);
      return 0;
    case VALUE_UNDEFINED: SetText(out, "undefined"); return 0;
    case VALUE_NULL: SetText(out, "null"); return 0;
    case VALUE_BOOL: SetText(out, value->val == 0.0 ? "false" : "true"); return 0;
    case VALUE_REAL: NumberText(out, value->val); return 0;
    case VALUE_INT32: case VALUE_REF: NumberText(out, value->v32); return 0;
    // The detour through double rounds integers beyond 2^53, so their last digits may change in
    // the text.
    case VALUE_INT64: NumberText(out, double(value->v64)); return 0;
    case VALUE_OBJECT: break;
    default: SetText(out, "[[unknown]]"); return 0;
  }
  RValue primitive = g_undefinedRV;
  int32_t answer = F_JS_ToPrimitive(&primitive, value, 1);
  if (answer == 0 && JS_ToString(out, &primitive) == 1) answer = 1;
  RValue_Free(&primitive);
  return answer;
}
