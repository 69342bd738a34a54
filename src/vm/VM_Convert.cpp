/*
 * Reads text as int32, int64, double or bool, and reduces a tagged RValue to an int32.
 * ParseIntText does the integer work for both widths; ParseNumberString passes 0x and 0b texts to
 * the int64 parser and the rest to strtod, and String_ParseBool tries a number before the words.
 * ToValue wraps a parser with the failure flag and the optional raise, and returns whatever the
 * parser stored.
 */
#include "vm/VM_Convert.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "foundation/ErrorHook.h"
#include "foundation/ObjectBase.h"
#include "foundation/RValue.h"
#include "vm/VMStack.h"
#include "vm/VM_Instance.h"

uint8_t StrictNumberParsing = 1;

namespace {

bool IsRunStart(char c, int base) {
  if (base == 16) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  if (base == 2) return c == '0' || c == '1';
  return c >= '0' && c <= '9';
}

// Digits of one base with '_' separators between runs: "1_000", "0xFF_FF", "0b1_0". Works in
// unsigned arithmetic of the result's width so overflow wraps instead of being undefined.
template <class U>
bool ParseIntText(const char* text, U* out, bool requireWhole) {
  int base = 10;
  const char* p = text;
  if (p[0] == '0' && p[1] == 'x') base = 16, p += 2;
  else if (p[0] == '0' && p[1] == 'b') base = 2, p += 2;
  char* end = const_cast<char*>(p);
  U value = sizeof(U) == 4 ? U(strtol(p, &end, base)) : U(strtoull(p, &end, base));
  // Taken before the separator loop: "_5" has no digits in front of its '_', so it fails even
  // though the loop still makes the value 5.
  const bool read = end != p;
  while (*end == '_') {
    const char* run = end;
    while (*run == '_') ++run;
    // A separator with no digit after it is left unread, so "10_" gives 10 but fails when the
    // whole text is required.
    if (!IsRunStart(*run, base)) break;
    char* runEnd;
    const U runValue = U(strtoull(run, &runEnd, base));
    // Scaling by the characters of the run, not by its value, keeps leading zeros: "12_005"
    // becomes 12 * 1000 + 5 = 12005.
    for (const char* d = run; d < runEnd; ++d) value *= U(base);
    value += runValue;
    end = runEnd;
  }
  *out = value;
  return read && (!requireWhole || *end == '\0');
}

}  // namespace

bool String_ParseInt32(const char* text, int32_t* out) {
  uint32_t v = 0;
  const bool ok = text && ParseIntText(text, &v, true);
  *out = int32_t(v);
  return ok;
}

bool String_ParseInt64(const char* text, int64_t* out) {
  uint64_t v = 0;
  // Follows the option, unlike the int32 parser, which insists on the whole text: with it off,
  // "12abc" succeeds as 12.
  const bool ok = text && ParseIntText(text, &v, StrictNumberParsing == 1);
  *out = int64_t(v);
  return ok;
}

bool ParseNumberString(const char* text, double* out) {
  *out = 0.0;
  if (!text) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'b')) {
    int64_t v;
    // Goes through 64 signed bits, so "0xFFFFFFFFFFFFFFFF" becomes -1.0.
    const bool ok = String_ParseInt64(text, &v);
    *out = double(v);
    return ok;
  }
  char* end;
  *out = strtod(text, &end);
  // The prefix is tried after strtod has consumed nothing; "ref 5" then reads as 5.
  if (end == text && strncmp(text, "ref ", 4) == 0) {
    *out = strtod(text + 4, &end);
    if (end == text + 4) return false;
  } else if (end == text) {
    return false;
  }
  return StrictNumberParsing != 1 || *end == '\0';
}

bool String_ParseBool(const char* text, bool* out) {
  double d;
  // A number decides by the 0.5 threshold, so "0.5" is false and "0.6" true; the words are
  // compared when this parse fails.
  if (ParseNumberString(text, &d)) {
    *out = d > 0.5;
    return true;
  }
  *out = false;
  if (!text) return false;
  if (strcasecmp(text, "true") == 0) return *out = true;
  return strcasecmp(text, "false") == 0;
}

namespace {
template <class T, class Parse>
T ToValue(const char* text, bool raise, bool* failed, Parse parse, const char* what) {
  T value{};
  *failed = !parse(text, &value);
  if (*failed && raise) Foundation_RaiseError("unable to convert string \"%s\" to %s", text ? text : "", what);
  return value;
}
}  // namespace

double String_ToReal(const char* text, bool raise, bool* failed) {
  return ToValue<double>(text, raise, failed, ParseNumberString, "float");
}
int64_t String_ToInt64(const char* text, bool raise, bool* failed) {
  return ToValue<int64_t>(text, raise, failed, String_ParseInt64, "int64");
}
bool String_ToBool(const char* text, bool raise, bool* failed) {
  return ToValue<bool>(text, raise, failed, String_ParseBool, "bool");
}

int32_t RValue_ToInt32(const RValue* value) {
  switch (value->kind & KIND_MASK) {
    case VALUE_REAL: case VALUE_BOOL: return Trunc32(value->val);
    // Integer kinds hand over their 32-bit field with no range check, unlike reals.
    case VALUE_INT32: case VALUE_REF: case VALUE_INT64: case VALUE_PTR: return value->v32;
    case VALUE_STRING: {
      const char* text = RValue_GetString(value);
      int32_t out;
      if (!String_ParseInt32(text, &out)) {
        Foundation_RaiseError("unable to convert string \"%s\" to integer", text ? text : "");
        // Reached when the raise returns; the partly parsed number is dropped in favour of 0.
        return 0;
      }
      return out;
    }
    case VALUE_ARRAY: Foundation_RaiseError("I32 argument is array"); return 0;
    case VALUE_UNDEFINED: Foundation_RaiseError("I32 argument is undefined"); return 0;
    case VALUE_UNSET: Foundation_RaiseError("I32 argument is unset"); return 0;
    case VALUE_OBJECT:
      // A null object or one that is not an instance falls through to the type error.
      if (value->pObj && value->pObj->m_Kind == OBJECT_KIND_INSTANCE) return g_VMInstances.getId(value->pObj);
      [[fallthrough]];
    default: Foundation_RaiseError("I32 argument incorrect type %d", int(value->kind & KIND_MASK)); return 0;
  }
}
